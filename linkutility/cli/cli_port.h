#pragma once
// The command line's face for the operations: log lines with the utility's
// time stamp on stdout, chip information as plain lines, memory as a hex
// dump or into a file. With json, each of these is one JSON line instead
// (docs/json-events.md).

#include <cstdio>
#include <filesystem>
#include <optional>

#include "linkutility/core/operation_port.h"

namespace zyn::linkutility {

class CliPort final : public OperationPort {
  public:
    std::optional<std::filesystem::path> memoryFile;
    bool memoryWriteFailed = false;
    bool json = false;

    void log(const std::string& message) override;
    void showPicture(ResultPicture picture) override;
    void setResultCollect(const std::string& text) override;
    void setInfoValue(InfoRow row, const std::string& value) override;
    void setProtectState(ProtectState state) override;
    void showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    void clearMemory() override {}
    void pause(std::chrono::milliseconds duration) override;
};

}  // namespace zyn::linkutility
