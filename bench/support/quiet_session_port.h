#pragma once
// A session port that shows nothing: the benchmarks time the workers, not
// a view.

#include <cstdint>
#include <string>

#include "isptool/core/session_port.h"

namespace zyn::bench {

class QuietPort : public isp::SessionPort {
  public:
    isp::SessionViewState viewState() override { return {}; }
    isp::ImageSources imageSources() override { return {}; }
    void showCounter(Counter, std::uint32_t) override {}
    void setProgress(int) override {}
    void setStatusText(const std::string&) override {}
    void setRunning(bool) override {}
    void showMessage(const std::string&) override {}
};

}  // namespace zyn::bench
