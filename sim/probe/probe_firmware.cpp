/*
 * Emulates probe firmware as a state machine over HID reports with 64-byte payloads, and handle()
 * routes each report by the current phase. In the command phase a request carries marker 0x81 at
 * byte 1 and a command at byte 2. Commands 0x01 and 0x05 store the address and length that the
 * flash operations of command 0x02 use. Operation 5 passes through the descriptor and code phases
 * to load and check the flash routine that programming needs; operations 2 and 3 enter the data
 * phase, which consumes raw payload reports until the length is used up. Replies, an unplug
 * request and a flash-changed flag are gathered in a FirmwareOutput, and each rule in faults_
 * fires once.
 */
#include "sim/probe/probe_firmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zyn::sim {

using platform::HidReport;

namespace {

constexpr std::uint8_t kRequestMarker = 0x81;
constexpr std::size_t kPayload = 64;

// Acknowledgement statuses.
constexpr std::uint8_t kBlockOk = 1;
constexpr std::uint8_t kProgramFailed = 3;
constexpr std::uint8_t kProgramDone = 4;
constexpr std::uint8_t kVerifyFailed = 5;
constexpr std::uint8_t kVerifyDone = 7;

// Layout of the flash routine descriptor (eleven little-endian words).
constexpr std::size_t kDescriptorWords = 11;
constexpr std::size_t kEntryCount = 5;
constexpr std::size_t kBreakpointWord = 5;
constexpr std::size_t kLoadAddressWord = 9;
constexpr std::size_t kCodeSizeWord = 10;
constexpr std::uint32_t kRoutineCodeSize = 0x234;

// Success reply: 0x82 at byte 1, the command echoed at byte 2, the count of values at byte 3 and
// the values from byte 4. Byte 0 and the rest stay zero.
HidReport reply(std::uint8_t command, std::initializer_list<std::uint8_t> values) {
    HidReport r{};
    r[1] = 0x82;
    r[2] = command;
    r[3] = static_cast<std::uint8_t>(values.size());
    std::copy(values.begin(), values.end(), r.begin() + 4);
    return r;
}

HidReport errorReply() {
    HidReport r{};
    r[1] = 0x81;
    r[2] = 0x55;
    r[3] = 0x01;
    r[4] = 0x01;
    return r;
}

// Status report used during a data transfer, with the status at byte 4.
HidReport acknowledgement(std::uint8_t status) {
    HidReport r{};
    r[1] = 0x41;
    r[2] = 0x01;
    r[3] = 0x01;
    r[4] = status;
    return r;
}

// Reads four bytes most significant first, so 12 34 56 78 at at gives 0x12345678.
std::uint32_t bigEndian(const HidReport& r, std::size_t at) {
    return std::uint32_t{r[at]} << 24 | std::uint32_t{r[at + 1]} << 16 | std::uint32_t{r[at + 2]} << 8 |
           r[at + 3];
}

}  // namespace

FirmwareOutput ProbeFirmware::handle(const HidReport& report) {
    FirmwareOutput out;
    switch (phase_) {
        case Phase::routineDescriptor:
            handleRoutineDescriptor(report);
            break;
        case Phase::routineCode:
            handleRoutineCode(report);
            break;
        case Phase::data:
            handleData(report, out);
            break;
        case Phase::command:
            // A stray data report outside a transfer is dropped, as the
            // firmware cannot tell what it belonged to.
            if (report[1] == kRequestMarker) {
                handleRequest(report, out);
            }
            break;
    }
    return out;
}

// Takes the first rule, in injection order, that has no command or names this one, and removes it
// so that it fires once.
std::optional<FaultRule> ProbeFirmware::takeFault(std::uint8_t command) {
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [&](const FaultRule& rule) { return !rule.command || *rule.command == command; });
    if (it == faults_.end()) {
        return std::nullopt;
    }
    FaultRule rule = *it;
    faults_.erase(it);
    return rule;
}

void ProbeFirmware::handleRequest(const HidReport& request, FirmwareOutput& out) {
    const std::uint8_t command = request[2];
    // A fault is applied before any state changes, so a dropped or failed request leaves address,
    // length and the arming as they were.
    if (auto fault = takeFault(command)) {
        switch (fault->fault) {
            case ProbeFault::noReply:
                return;
            case ProbeFault::errorReply:
                out.reports.push_back(errorReply());
                return;
            case ProbeFault::unplug:
                out.unplug = true;
                return;
        }
    }
    // Arming by operation 4 lasts only until the next request; any command other than 0x02 cancels
    // it.
    if (command != 0x02) {
        programAndVerifyArmed_ = false;
    }
    switch (command) {
        case 0x01:
            address_ = bigEndian(request, 4);
            out.reports.push_back(reply(0x01, {0x01}));
            break;
        case 0x05:
            length_ = bigEndian(request, 4);
            out.reports.push_back(reply(0x05, {0x01}));
            break;
        case 0x02:
            handleFlashOperation(request[4], out);
            break;
        case 0x06:
            handleReadProtection(request[4], out);
            // Flagged as a flash change whenever sub-request 2 was asked for, whatever the reply.
            out.flashChanged = request[4] == 2;
            break;
        case 0x0B:
            routineReady_ = false;  // a reset stops the routine; the next download loads it again
            out.reports.push_back(reply(0x0B, {0x01}));
            out.reports.back()[3] = 0x01;
            break;
        case 0x0C: {
            std::uint8_t type = request[4];
            std::uint8_t speed = request[5];
            // Only types 1 to 4 and speeds 1 to 3 are echoed back; anything else gets the error
            // reply.
            bool known = type >= 1 && type <= 4 && speed >= 1 && speed <= 3;
            out.reports.push_back(known ? reply(0x0C, {type, speed}) : errorReply());
            break;
        }
        case 0x0D:
            out.reports.push_back(reply(0x0D, {kVersionMajor, kVersionMinor}));
            break;
        case 0x11: {
            // Flash size in KiB (big-endian) where a length byte would stand,
            // then the unique ID.
            HidReport r{};
            r[1] = 0x82;
            r[2] = 0x11;
            r[3] = static_cast<std::uint8_t>(target_.flashSizeKb() >> 8);
            r[4] = static_cast<std::uint8_t>(target_.flashSizeKb());
            std::copy(target_.uniqueId().begin(), target_.uniqueId().end(), r.begin() + 5);
            out.reports.push_back(r);
            break;
        }
        case 0xFF:
            break;  // switches the probe to its RV mode: no reply
        default:
            out.reports.push_back(errorReply());
            break;
    }
}

// Sub-request 1 reports 1 when read-protected and 2 when not. Sub-request 2 lifts protection and 3
// sets it, each answering with its own status value.
void ProbeFirmware::handleReadProtection(std::uint8_t request, FirmwareOutput& out) {
    switch (request) {
        case 1:
            out.reports.push_back(reply(0x06, {static_cast<std::uint8_t>(target_.readProtected() ? 1 : 2)}));
            break;
        case 2:
            target_.disableReadProtection();
            out.reports.push_back(reply(0x06, {0x03}));
            break;
        case 3:
            target_.enableReadProtection();
            out.reports.push_back(reply(0x06, {0x05}));
            break;
        default:
            out.reports.push_back(errorReply());
            break;
    }
}

void ProbeFirmware::handleFlashOperation(std::uint8_t operation, FirmwareOutput& out) {
    // Shared start of program and verify transfers. The address/length pair must map into flash,
    // the length must be nonzero and the target unprotected; programming also needs a loaded
    // routine, verification does not. The page set is cleared so that each page is erased at most
    // once per transfer.
    auto startData = [&](DataMode mode) {
        auto offset = ProbeTarget::flashOffset(address_, length_);
        bool needsRoutine = mode != DataMode::verify;
        if (!offset || length_ == 0 || target_.readProtected() || (needsRoutine && !routineReady_)) {
            out.reports.push_back(errorReply());
            return;
        }
        out.reports.push_back(reply(0x02, {operation}));
        phase_ = Phase::data;
        dataMode_ = mode;
        dataOffset_ = *offset;
        dataLeft_ = length_;
        dataReports_ = 0;
        dataFailed_ = false;
        erasedPages_.clear();
    };
    switch (operation) {
        case 1:
            if (target_.readProtected()) {
                out.reports.push_back(errorReply());
                break;
            }
            target_.eraseAll();
            out.flashChanged = true;
            out.reports.push_back(reply(0x02, {0x01}));
            break;
        case 2:
            // Program-and-verify is used only when operation 4 armed it on the request just
            // before.
            startData(programAndVerifyArmed_ ? DataMode::programAndVerify : DataMode::program);
            break;
        case 3:
            startData(DataMode::verify);
            break;
        case 4: {
            auto offset = ProbeTarget::flashOffset(address_, length_);
            if (!offset || length_ == 0 || target_.readProtected() || !routineReady_) {
                out.reports.push_back(errorReply());
                break;
            }
            // The transfer starts with the flash operation 2 that follows.
            programAndVerifyArmed_ = true;
            out.reports.push_back(reply(0x02, {0x04}));
            // Returns early so the reset at the end of this method does not clear the flag just
            // set.
            return;
        }
        case 5:
            routineReady_ = false;
            // The next report is taken as the routine descriptor, whatever it holds.
            phase_ = Phase::routineDescriptor;
            out.reports.push_back(reply(0x02, {0x05}));
            break;
        case 6:
            startMemoryRead(out);
            break;
        default:
            out.reports.push_back(errorReply());
            break;
    }
    // Every operation except 4 ends with the arming cleared, including 2, which has just used it.
    programAndVerifyArmed_ = false;
}

void ProbeFirmware::handleRoutineDescriptor(const HidReport& report) {
    // Words 0 to 4 are entry points, word 5 the breakpoint, words 6 to 8 further SRAM addresses,
    // word 9 the load address and word 10 the code size.
    descriptor_.assign(kDescriptorWords, 0);
    for (std::size_t i = 0; i < kDescriptorWords; ++i) {
        std::memcpy(&descriptor_[i], report.data() + 1 + 4 * i, 4);  // little-endian host
    }
    routineSize_ = descriptor_[kCodeSizeWord];
    routineCode_.clear();
    // Without a believable size the code reports cannot be counted; the
    // routine stays unusable and later reports are read as commands.
    phase_ = routineSize_ > 0 && routineSize_ <= ProbeTarget::kSramSize ? Phase::routineCode : Phase::command;
}

void ProbeFirmware::handleRoutineCode(const HidReport& report) {
    // Each code report adds up to 64 bytes from byte 1, the last one only what is still missing.
    // For example, the 0x234-byte (564) routine takes eight full reports and one of 52 bytes.
    std::size_t take = std::min<std::size_t>(kPayload, routineSize_ - routineCode_.size());
    routineCode_.insert(routineCode_.end(), report.begin() + 1,
                        report.begin() + 1 + static_cast<std::ptrdiff_t>(take));
    if (routineCode_.size() < routineSize_) {
        return;
    }
    phase_ = Phase::command;
    const std::uint32_t load = descriptor_[kLoadAddressWord];
    auto inRoutine = [&](std::uint32_t thumbAddress) {
        // Entry points are Thumb addresses: the low bit must be set, and the address without it
        // must fall inside the loaded code.
        return (thumbAddress & 1) && thumbAddress - 1 >= load && thumbAddress - 1 < load + routineSize_;
    };
    auto inSram = [](std::uint32_t a) {
        return a >= ProbeTarget::kSramBase && a <= ProbeTarget::kSramBase + ProbeTarget::kSramSize;
    };
    // The routine must be exactly kRoutineCodeSize bytes loaded at the start of SRAM. Words 6 to 8
    // must point into SRAM at or past the code's end.
    bool valid = routineSize_ == kRoutineCodeSize && load == ProbeTarget::kSramBase;
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        valid = valid && inRoutine(descriptor_[i]);
    }
    // The breakpoint must be the load address with the Thumb bit, that is, the routine's first
    // halfword.
    valid = valid && descriptor_[kBreakpointWord] == load + 1;
    for (std::size_t i = kBreakpointWord + 1; i < kLoadAddressWord; ++i) {
        valid = valid && inSram(descriptor_[i]) && descriptor_[i] >= load + routineSize_;
    }
    // The routine returns into its first halfword, which must be a BKPT.
    valid = valid && routineCode_[1] == 0xBE;
    // A routine failing any check, or one that writeSram refuses, leaves routineReady_ false, and
    // later program requests get the error reply.
    routineReady_ = valid && target_.writeSram(load, routineCode_);
}

void ProbeFirmware::handleData(const HidReport& report, FirmwareOutput& out) {
    // Each data report carries up to 64 bytes from byte 1; the final one carries only the
    // remaining length.
    const std::uint32_t take = std::min<std::uint32_t>(kPayload, dataLeft_);
    std::span<const std::uint8_t> bytes(report.data() + 1, take);
    // After a failure the rest of this transfer's reports are still counted but no longer touch
    // flash.
    if (!dataFailed_) {
        if (dataMode_ == DataMode::verify) {
            auto current = target_.flash().subspan(dataOffset_, take);
            dataFailed_ = !std::equal(bytes.begin(), bytes.end(), current.begin());
        } else {
            // The flash routine erases each page before its first write.
            for (std::uint32_t page = dataOffset_ / ProbeTarget::kPageSize;
                 page <= (dataOffset_ + take - 1) / ProbeTarget::kPageSize; ++page) {
                if (erasedPages_.insert(page).second) {
                    target_.erasePage(page * ProbeTarget::kPageSize);
                }
            }
            dataFailed_ = !target_.program(dataOffset_, bytes);
            if (dataMode_ == DataMode::programAndVerify && !dataFailed_) {
                auto current = target_.flash().subspan(dataOffset_, take);
                dataFailed_ = !std::equal(bytes.begin(), bytes.end(), current.begin());
            }
        }
    }
    dataOffset_ += take;
    dataLeft_ -= take;
    ++dataReports_;
    const bool last = dataLeft_ == 0;
    const bool verifying = dataMode_ == DataMode::verify;
    // Example with length 200, split as 64, 64, 64 and 8: programming acknowledges after reports 2
    // and 4, while verification acknowledges after all four.
    if (!verifying && !last && dataReports_ % 2 != 0) {
        return;  // the host reads an acknowledgement after every second report
    }
    // A failure status wins over done, and done is sent only for the last report.
    std::uint8_t status = kBlockOk;
    if (dataFailed_) {
        status = verifying ? kVerifyFailed : kProgramFailed;
    } else if (last) {
        status = verifying ? kVerifyDone : kProgramDone;
    }
    out.reports.push_back(acknowledgement(status));
    if (last || dataFailed_) {
        phase_ = Phase::command;  // the host stops at a failure status
        // Programming counts as a flash change even when it failed, since pages may already have
        // been erased and written.
        out.flashChanged = !verifying;
    }
}

void ProbeFirmware::startMemoryRead(FirmwareOutput& out) {
    // Whole words are read from the target and sent most significant byte first.
    const std::uint64_t wordBytes = (std::uint64_t{length_} + 3) / 4 * 4;
    // Refused when the length is zero or the rounded range would run past the 32-bit address
    // space.
    auto memory = length_ == 0 || wordBytes > 0x100000000ull - address_
                      ? std::nullopt
                      : target_.read(address_, static_cast<std::uint32_t>(wordBytes));
    if (!memory) {
        out.reports.push_back(errorReply());
        return;
    }
    // The byte order inside each 4-byte word is reversed before sending.
    for (std::size_t i = 0; i + 3 < memory->size(); i += 4) {
        std::reverse(memory->begin() + static_cast<std::ptrdiff_t>(i),
                     memory->begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    out.reports.push_back(reply(0x02, {0x06}));
    // After the reply come ceil(length/64) data reports, each holding up to 64 bytes from byte 1.
    for (std::uint32_t sent = 0; sent < length_; sent += kPayload) {
        HidReport data{};
        std::uint32_t take = std::min<std::uint32_t>(kPayload, length_ - sent);
        std::copy_n(memory->begin() + sent, take, data.begin() + 1);
        out.reports.push_back(data);
    }
}

// Text before the first colon names the fault. Without a colon the rule keeps no command and
// matches any.
std::optional<FaultRule> parseProbeFault(const std::string& text) {
    auto colon = text.find(':');
    std::string kind = text.substr(0, colon);
    FaultRule rule{ProbeFault::noReply, std::nullopt};
    if (kind == "no-reply") {
        rule.fault = ProbeFault::noReply;
    } else if (kind == "error-reply") {
        rule.fault = ProbeFault::errorReply;
    } else if (kind == "unplug") {
        rule.fault = ProbeFault::unplug;
    } else {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        std::string code = text.substr(colon + 1);
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal or leading-zero octal. The whole text must be
        // consumed and fit in one byte, and an empty code after the colon is rejected.
        unsigned long value = std::strtoul(code.c_str(), &end, 0);
        if (code.empty() || *end != '\0' || value > 0xFF) {
            return std::nullopt;
        }
        rule.command = static_cast<std::uint8_t>(value);
    }
    return rule;
}

}  // namespace zyn::sim
