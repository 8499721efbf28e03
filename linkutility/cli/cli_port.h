#pragma once
// The command line's face for the operations: log lines with the utility's
// time stamp on stdout, chip information as plain lines, memory as a hex
// dump or into a file.

#include <cstdio>
#include <filesystem>
#include <optional>

#include "linkutility/core/operation_port.h"

namespace zyn::linkutility {

class CliPort final : public OperationPort {
  public:
    std::optional<std::filesystem::path> memoryFile;
    bool memoryWriteFailed = false;

    void log(const std::string& message) override;
    void showPicture(ResultPicture) override {}
    void setResultCollect(const std::string&) override {}
    void setInfoValue(InfoRow row, const std::string& value) override;
    void setProtectState(ProtectState) override {}
    void showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    void clearMemory() override {}
    void pause(std::chrono::milliseconds duration) override;
};

}  // namespace zyn::linkutility
