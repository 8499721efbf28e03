// Feeds arbitrary text to the lot log reader (CSV and JSON lines) and
// reports on what it read; any crash or runaway is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isptool/production/lot_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zyn::isp::production;
    const LotLogRead read = readLotLog(std::string_view(reinterpret_cast<const char*>(data), size));
    const LotReport report = makeReport(read.records);
    reportText(report);
    reportJson(report);
    return 0;
}
