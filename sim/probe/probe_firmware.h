#pragma once
// The lab probe's firmware: takes the host's reports one at a time and
// answers with the replies, acknowledgements and memory data reports of the
// probe's protocol, acting on the target chip. Faults can be injected to
// try the host's error handling.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/hid/hid_device.h"
#include "sim/probe/probe_target.h"

namespace zyn::sim {

enum class ProbeFault {
    noReply,     // the request is swallowed: no action, no reply
    errorReply,  // the request is answered with the error reply, no action
    unplug,      // the probe disappears from the bus
};

// Fires once, on the next request with the command code (any command when unset).
struct FaultRule {
    ProbeFault fault;
    std::optional<std::uint8_t> command;
};

// "KIND" or "KIND:COMMAND" (no-reply|error-reply|unplug, COMMAND in C
// notation, e.g. "error-reply:0x0C"); nullopt when malformed.
std::optional<FaultRule> parseProbeFault(const std::string& text);

struct FirmwareOutput {
    std::vector<platform::HidReport> reports;
    bool unplug = false;
    bool flashChanged = false;
};

class ProbeFirmware {
  public:
    static constexpr std::uint8_t kVersionMajor = 2;
    static constexpr std::uint8_t kVersionMinor = 1;

    explicit ProbeFirmware(ProbeTarget& target) : target_(target) {}

    FirmwareOutput handle(const platform::HidReport& report);
    void injectFault(FaultRule rule) { faults_.push_back(rule); }
    // A new host starts with a request: whatever transfer the last one left
    // unfinished is over.
    void hostChanged() { phase_ = Phase::command; }

  private:
    enum class Phase { command, routineDescriptor, routineCode, data };
    enum class DataMode { program, verify, programAndVerify };

    void handleRequest(const platform::HidReport& request, FirmwareOutput& out);
    void handleFlashOperation(std::uint8_t operation, FirmwareOutput& out);
    void handleReadProtection(std::uint8_t request, FirmwareOutput& out);
    void handleRoutineDescriptor(const platform::HidReport& report);
    void handleRoutineCode(const platform::HidReport& report);
    void handleData(const platform::HidReport& report, FirmwareOutput& out);
    void startMemoryRead(FirmwareOutput& out);
    std::optional<FaultRule> takeFault(std::uint8_t command);

    ProbeTarget& target_;
    std::vector<FaultRule> faults_;
    Phase phase_ = Phase::command;

    std::uint32_t address_ = 0;
    std::uint32_t length_ = 0;
    bool programAndVerifyArmed_ = false;

    // Flash routine: descriptor words, the code received so far, validity.
    std::vector<std::uint32_t> descriptor_;
    std::vector<std::uint8_t> routineCode_;
    std::uint32_t routineSize_ = 0;
    bool routineReady_ = false;

    // Data phase of program / verify.
    DataMode dataMode_ = DataMode::program;
    std::uint32_t dataOffset_ = 0;  // flash offset of the next byte
    std::uint32_t dataLeft_ = 0;
    std::uint32_t dataReports_ = 0;
    bool dataFailed_ = false;
    std::set<std::uint32_t> erasedPages_;
};

}  // namespace zyn::sim
