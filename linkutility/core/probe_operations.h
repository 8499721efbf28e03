#pragma once
// The utility's probe operations, free of any widget: each opens the probe,
// sets the chip type and speed, checks read protection where it matters,
// runs its steps and reports through the port. One operation at a time; the
// success and total counters live across operations.

#include <mutex>
#include <string>

#include "linkutility/core/operation_port.h"
#include "linkutility/core/probe_api.h"

namespace zyn::linkutility {

// Operation flags of Execute.
enum : int { kFlagReset = 1, kFlagVerify = 2, kFlagProgram = 4, kFlagErase = 8 };

struct OperationSettings {
    int chipSeriesIndex = 0;  // 0: KX32F103
    int clockSpeedIndex = 0;  // 0 High, 1 Middle, 2 Low
    int addressIndex = 0;     // 0: 0x08000000
    std::string firmwarePath;
    bool enableProtectAfterwards = true;  // "Enable  R-Protect" rather than "Disable  R-Protect"
};

class ProbeOperations {
  public:
    ProbeOperations(ProbeApi& api, OperationPort& port) : api_(api), port_(port) {}

    OperationSettings settings;

    // Each returns the result picture it leaves on screen.
    ResultPicture connect();
    ResultPicture disconnect();
    ResultPicture queryChipInfo();
    ResultPicture eraseChip();
    ResultPicture resetChip();
    ResultPicture program();
    ResultPicture verify();
    // protectAfterwards off leaves out the final read-protection step.
    ResultPicture executeChecked(int flags, bool protectAfterwards = true);
    ResultPicture queryReadProtection();
    ResultPicture enableReadProtection();
    ResultPicture disableReadProtection();
    ResultPicture readChipFlash(const std::string& addressText, const std::string& sizeText);
    void clearLog();

    int successCount() const;
    int totalCount() const;

  private:
    enum class Prologue { ok, failed };
    bool openProbe();
    void connectFailed();
    Prologue setChipType();
    int chipType() const { return settings.chipSeriesIndex == 0 ? 4 : settings.chipSeriesIndex; }
    int execute(int flags, bool protectAfterwards);
    ResultPicture singleStep(int flags);
    ResultPicture programOrVerify(int flags);
    ResultPicture finish(ResultPicture picture);
    ResultPicture protectionSwitch(bool enable);

    ProbeApi& api_;
    OperationPort& port_;
    mutable std::mutex counterMutex_;
    int successCount_ = 0;
    int totalCount_ = 0;
};

}  // namespace zyn::linkutility
