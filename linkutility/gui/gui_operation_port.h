#pragma once
// The operations' port in the window. Operations run on a worker; every
// call is stamped (log lines get their time here) and queued to the panel's
// thread, so no worker ever waits for the window. Calls queued when the
// panel is gone are dropped. Pauses sleep on the worker.

#include "linkutility/core/operation_port.h"

namespace zyn::linkutility::gui {

class MainPanel;

class GuiOperationPort final : public OperationPort {
  public:
    explicit GuiOperationPort(MainPanel& panel) : panel_(panel) {}

    void log(const std::string& message) override;
    void showPicture(ResultPicture picture) override;
    void setResultCollect(const std::string& text) override;
    void setInfoValue(InfoRow row, const std::string& value) override;
    void setProtectState(ProtectState state) override;
    void showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    void clearMemory() override;
    void pause(std::chrono::milliseconds duration) override;

  private:
    template <class F>
    void post(F&& change);

    MainPanel& panel_;
};

}  // namespace zyn::linkutility::gui
