#pragma once
// Read configuration for the KX32F and KX32V panels: asks the outside
// library for the chip's option bytes and shows them on the panel.

#include <cstdint>
#include <functional>

#include "isptool/panels/kx32_options.h"

namespace zyn::isp {

enum class ReadConfigResult {
    kOtherTab,  // the series on the tab is not this variant's: nothing done
    kFailed,    // the library could not read: the panel keeps its values
    kShown,
};

struct ReadConfigOutcome {
    ReadConfigResult result = ReadConfigResult::kOtherTab;
    bool readProtected = false;  // when shown: Download stays off, log the protect-mode line
};

// The library's read-configuration call on device 0; false when it fails.
using ReadOptionBytes = std::function<bool(KX32OptionBytes&)>;

// variant is kSeriesKX32F or kSeriesKX32V; tabSeries the series on the tab.
ReadConfigOutcome readKX32Configuration(std::int32_t tabSeries, std::int32_t variant, KX32Panel& panel,
                                        const ReadOptionBytes& read);

// Appended to the last log line when the read fails.
const char* readConfigFailureText(bool chinese);
// Logged in RGB(220, 0, 0) when the chip is read-protected.
const char* protectModeLine(bool chinese);

}  // namespace zyn::isp
