#pragma once
// How the utility's operations reach the screen: the dialog implements this
// on its UI thread, the command line prints, tests record.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace zyn::linkutility {

enum class ResultPicture { busy, success, failure };

// Colour state of the Read-Protect row.
enum class ProtectState { plain = 0, disabled = 1, enabled = 2 };

enum class InfoRow { uid, version, flashSize, readProtect };

class OperationPort {
  public:
    virtual ~OperationPort() = default;
    virtual void log(const std::string& message) = 0;
    virtual void showPicture(ResultPicture picture) = 0;
    virtual void setResultCollect(const std::string& text) = 0;
    virtual void setInfoValue(InfoRow row, const std::string& value) = 0;
    virtual void setProtectState(ProtectState state) = 0;
    // The Chip Flash view: the bytes read, in memory order, from the address asked.
    virtual void showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
    virtual void clearMemory() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace zyn::linkutility
