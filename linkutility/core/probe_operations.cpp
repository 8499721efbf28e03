/*
 * Carries out each probe operation as a fixed sequence of library calls, reporting every step
 * through the port and ending with a result picture. Most operations open the probe, set the chip
 * type and, before touching flash, require read protection to be off. execute() is the shared core
 * for erase, program, verify and reset, and it keeps the success and total counters under
 * counterMutex_. Library return codes are compared with the named constants: 2 for no probe, 3 and
 * 4 for protection on and off, and 4 again from download for a file without an image.
 */
#include "linkutility/core/probe_operations.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <variant>
#include <vector>

#include "linkutility/core/firmware_file.h"
#include "linkutility/core/kx32f103_flash_routine.h"
#include "linkutility/core/memory_read_plan.h"

namespace zyn::linkutility {
namespace {

using namespace std::chrono_literals;

// Return codes of checkReadPro; kNoProbe also comes back from the protection switches when no
// probe answers.
constexpr int kProtectionOn = 3;
constexpr int kProtectionOff = 4;
constexpr int kNoProbe = 2;
// Shares the value 4 with kProtectionOff, but is only compared with download()'s result.
constexpr int kNoImage = 4;

const char* const kConnectFailed = "Failed to connect with ZYN-Link!";

// Formats into a 128-byte buffer, and vsnprintf cuts longer text.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[128];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace

// The counters are read under the same mutex execute() updates them with.
int ProbeOperations::successCount() const {
    std::lock_guard lock(counterMutex_);
    return successCount_;
}

int ProbeOperations::totalCount() const {
    std::lock_guard lock(counterMutex_);
    return totalCount_;
}

void ProbeOperations::clearLog() {
    std::lock_guard lock(counterMutex_);
    successCount_ = 0;
    totalCount_ = 0;
    port_.setResultCollect("Succ:0 | Total:0");
}

// Shows the final picture and returns it, so callers can end with a single return.
ResultPicture ProbeOperations::finish(ResultPicture picture) {
    port_.showPicture(picture);
    return picture;
}

bool ProbeOperations::openProbe() {
    if (api_.openDevice() != 0) {
        connectFailed();
        return false;
    }
    return true;
}

// The documented line, then why and where to look further.
void ProbeOperations::connectFailed() {
    port_.log(kConnectFailed);
    port_.log(api_.openFailureCause() + "; `zynisp doctor --for probe` checks the probe's access");
}

ProbeOperations::Prologue ProbeOperations::setChipType() {
    port_.log("Begin to set chip type...");
    // The settings index is passed shifted up by one.
    if (api_.setChipType(chipType(), settings.clockSpeedIndex + 1) != 0) {
        port_.log("Failed!");
        return Prologue::failed;
    }
    port_.log("Succeed");
    return Prologue::ok;
}

ResultPicture ProbeOperations::connect() {
    // The probe is opened before the display is reset; the result only picks the message and the
    // picture afterwards.
    int result = api_.openDevice();
    port_.showPicture(ResultPicture::busy);
    for (auto row : {InfoRow::uid, InfoRow::version, InfoRow::flashSize, InfoRow::readProtect}) {
        port_.setInfoValue(row, "");
    }
    port_.setProtectState(ProtectState::plain);
    port_.clearMemory();
    if (result == 0) {
        port_.log("Succeed to connect with ZYN-Link!");
    } else {
        connectFailed();
    }
    return finish(result == 0 ? ResultPicture::success : ResultPicture::failure);
}

ResultPicture ProbeOperations::disconnect() {
    // closeDevice's return value is not looked at, so disconnect always reports success.
    api_.closeDevice();
    port_.showPicture(ResultPicture::busy);
    for (auto row : {InfoRow::uid, InfoRow::version, InfoRow::flashSize, InfoRow::readProtect}) {
        port_.setInfoValue(row, "");
    }
    port_.clearMemory();
    port_.log("Succeed to disconnect with ZYN-Link!");
    return finish(ResultPicture::success);
}

// Runs the steps in a fixed order (erase, then program and/or verify, then reset) and stops at the
// first failure. It returns 0 or the code of the failing step: 2 erase, 5 program and verify, 3
// program, 4 verify, 6 reset. The total counts every call; the success count counts only result 0.
int ProbeOperations::execute(int flags, bool protectAfterwards) {
    {
        std::lock_guard lock(counterMutex_);
        ++totalCount_;
    }
    const bool program = flags & kFlagProgram;
    const bool verify = flags & kFlagVerify;
    // Only chip type 4 gets the KX32F103 flash routine; for any other type the library receives
    // null pointers and length 0.
    auto routineDescriptor = chipType() == 4 ? kx32f103RoutineDescriptor() : std::span<const std::uint8_t>{};
    auto routineCode = chipType() == 4 ? kx32f103RoutineCode() : std::span<const std::uint8_t>{};
    // Download mode 0 programs, 1 verifies, and 2 does both in one pass.
    auto download = [&](int mode) {
        const int result = api_.download(
            mode, chipType(), settings.addressIndex, settings.firmwarePath.c_str(),
            routineDescriptor.empty() ? nullptr : routineDescriptor.data(),
            static_cast<int>(routineDescriptor.size()), routineCode.empty() ? nullptr : routineCode.data(),
            static_cast<int>(routineCode.size()));
        if (result == kNoImage) {
            // "Failed!" alone would not say which file or why.
            port_.log(firmwareFileProblem(settings.firmwarePath));
        }
        return result;
    };
    // Runs one step: logs its start, then "Succeed" or "Failed!".
    auto step = [&](const char* begin, auto call) {
        port_.log(begin);
        bool ok = call() == 0;
        port_.log(ok ? "Succeed" : "Failed!");
        return ok;
    };

    int result = 0;
    // An erase failure skips the whole else-if chain; after a successful erase, or with no erase
    // asked, only one download branch runs. With erase and program asked: the erase succeeds,
    // program && verify is false, and the program branch downloads with mode 0.
    if ((flags & kFlagErase) && !step("Begin to Erase...", [&] { return api_.clear(); })) {
        result = 2;
    } else if (program && verify) {
        if (!step("Begin to Program & Verify...", [&] { return download(2); })) {
            result = 5;
        }
    } else if (program && !step("Begin to Program...", [&] { return download(0); })) {
        result = 3;
    } else if (verify && !step("Begin to Verify...", [&] { return download(1); })) {
        result = 4;
    }
    const bool reset = flags & kFlagReset;
    if (result == 0 && reset && !step("Begin to Reset...", [&] { return api_.reset(); })) {
        result = 6;
    }
    // With the setting on, protection is switched on; with it off and neither program nor verify
    // asked, it is switched off. After a reset the chip gets 3 seconds before the probe is opened
    // again.
    if (result == 0 && protectAfterwards) {
        // Its outcome does not change the operation's result.
        if (settings.enableProtectAfterwards) {
            if (reset) {
                port_.pause(3s);
            }
            // This reopens the probe and shows its own picture; the caller's finish() then
            // replaces that picture with the operation's outcome.
            enableReadProtection();
        } else if (!program && !verify) {
            if (reset) {
                port_.pause(3s);
            }
            disableReadProtection();
        }
    }
    std::string collect;
    {
        std::lock_guard lock(counterMutex_);
        if (result == 0) {
            ++successCount_;
        }
        // The counter text is built under the lock, so both numbers come from the same moment.
        collect = format("Succ:%d | Toatal:%d", successCount_, totalCount_);
    }
    port_.log(result == 0 ? "Operation is Succeesful" : "Operation is Failed");
    port_.setResultCollect(collect);
    return result;
}

// Erase and reset skip the read-protect check that programming needs.
ResultPicture ProbeOperations::singleStep(int flags) {
    port_.showPicture(ResultPicture::busy);
    if (!openProbe() || setChipType() == Prologue::failed) {
        return finish(ResultPicture::failure);
    }
    return finish(execute(flags, false) == 0 ? ResultPicture::success : ResultPicture::failure);
}

ResultPicture ProbeOperations::eraseChip() {
    return singleStep(kFlagErase);
}

ResultPicture ProbeOperations::resetChip() {
    return singleStep(kFlagReset);
}

ResultPicture ProbeOperations::programOrVerify(int flags) {
    port_.showPicture(ResultPicture::busy);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    if (settings.firmwarePath.empty()) {
        port_.log("Please choose firmware at first!");
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return finish(ResultPicture::failure);
    }
    // Any code other than "off" refuses, a failed query included.
    if (api_.checkReadPro() != kProtectionOff) {
        port_.log("Please disable read-protect before program!");
        return finish(ResultPicture::failure);
    }
    return finish(execute(flags, false) == 0 ? ResultPicture::success : ResultPicture::failure);
}

ResultPicture ProbeOperations::program() {
    return programOrVerify(kFlagProgram);
}

ResultPicture ProbeOperations::verify() {
    return programOrVerify(kFlagVerify);
}

ResultPicture ProbeOperations::executeChecked(int flags, bool protectAfterwards) {
    port_.showPicture(ResultPicture::busy);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    // Only program and verify need a firmware file and unprotected flash, so erase and reset alone
    // run on a protected chip.
    const bool needsFirmware = flags & (kFlagProgram | kFlagVerify);
    if (needsFirmware && settings.firmwarePath.empty()) {
        port_.log("Please choose firmware at first!");
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return finish(ResultPicture::failure);
    }
    if (needsFirmware && api_.checkReadPro() != kProtectionOff) {
        port_.log("Please disable read-protect before program or verify!");
        return finish(ResultPicture::failure);
    }
    return finish(execute(flags, protectAfterwards) == 0 ? ResultPicture::success : ResultPicture::failure);
}

ResultPicture ProbeOperations::queryChipInfo() {
    port_.showPicture(ResultPicture::busy);
    for (auto row : {InfoRow::uid, InfoRow::version, InfoRow::flashSize}) {
        port_.setInfoValue(row, "");
    }
    // Pauses 1 s with the rows blanked before opening the probe.
    port_.pause(1s);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return ResultPicture::busy;
    }
    if (api_.checkReadPro() != kProtectionOff) {
        port_.log("Please disable read-protect before query chip info!");
        return ResultPicture::busy;
    }
    port_.log("Begin to get chip version...");
    int version = 0;
    if (api_.getDeviceVersion(version) != 0) {
        port_.log("Failed!");
        return finish(ResultPicture::failure);
    }
    port_.log("Succeed");
    // A version of 23 shows as "V2.3": the tens digit, then the units.
    port_.setInfoValue(InfoRow::version, format("V%01d.%01d", version / 10, version % 10));
    port_.log("Begin to get chip UID & flash size...");
    std::uint8_t info[16] = {};
    int infoLength = 0;
    // The info block must be exactly 16 bytes; any other length counts as failure.
    if (api_.getChipInfo(info, infoLength) != 0 || infoLength != 16) {
        port_.log("Failed!");
        return finish(ResultPicture::failure);
    }
    port_.showPicture(ResultPicture::success);
    port_.log("Succeed");
    // Bytes 2 and 3 hold the size in KB, high byte first: 0x00 and 0x40 give "64 KB".
    port_.setInfoValue(InfoRow::flashSize, format("%d KB", info[2] * 256 + info[3]));
    // The UID is printed from byte 7 down to 4, then from 11 down to 8, so each group of four
    // appears high byte first.
    port_.setInfoValue(InfoRow::uid, format("%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x", info[7], info[6],
                                            info[5], info[4], info[11], info[10], info[9], info[8]));
    return ResultPicture::success;
}

ResultPicture ProbeOperations::protectionSwitch(bool enable) {
    port_.log(enable ? "Begin to enable chip read-protect..." : "Begin to disable chip read-protect...");
    int result = enable ? api_.enableReadPro() : api_.disableReadPro();
    // kNoProbe gets the connect-failure lines instead of a bare "Failed!".
    if (result == kNoProbe) {
        connectFailed();
        return finish(ResultPicture::failure);
    }
    if (result != 0) {
        port_.log("Failed!");
        return finish(ResultPicture::failure);
    }
    port_.showPicture(ResultPicture::success);
    port_.log("Succeed");
    port_.setInfoValue(InfoRow::readProtect, enable ? "Enable" : "Disable");
    port_.setProtectState(enable ? ProtectState::enabled : ProtectState::disabled);
    return ResultPicture::success;
}

ResultPicture ProbeOperations::queryReadProtection() {
    port_.showPicture(ResultPicture::busy);
    port_.setInfoValue(InfoRow::readProtect, "");
    port_.setProtectState(ProtectState::plain);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return ResultPicture::busy;
    }
    port_.log("Begin to query chip read-protect...");
    // Codes other than the three named ones, 0 included, are reported as failure.
    switch (api_.checkReadPro()) {
        case kNoProbe:
            connectFailed();
            return finish(ResultPicture::failure);
        case kProtectionOn:
            port_.showPicture(ResultPicture::success);
            port_.log("Succeed,the read-protect is Enable!");
            port_.setInfoValue(InfoRow::readProtect, "Enable");
            port_.setProtectState(ProtectState::enabled);
            return ResultPicture::success;
        case kProtectionOff:
            port_.showPicture(ResultPicture::success);
            port_.log("Succeed,the read-protect is Disable!");
            port_.setInfoValue(InfoRow::readProtect, "Disable");
            port_.setProtectState(ProtectState::disabled);
            return ResultPicture::success;
        default:
            port_.log("Failed!");
            return finish(ResultPicture::failure);
    }
}

ResultPicture ProbeOperations::enableReadProtection() {
    port_.showPicture(ResultPicture::busy);
    port_.setInfoValue(InfoRow::readProtect, "");
    port_.setProtectState(ProtectState::plain);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return ResultPicture::busy;
    }
    return protectionSwitch(true);
}

ResultPicture ProbeOperations::disableReadProtection() {
    port_.showPicture(ResultPicture::busy);
    port_.setInfoValue(InfoRow::readProtect, "");
    port_.setProtectState(ProtectState::plain);
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return ResultPicture::busy;
    }
    return protectionSwitch(false);
}

ResultPicture ProbeOperations::readChipFlash(const std::string& addressText, const std::string& sizeText) {
    port_.showPicture(ResultPicture::busy);
    port_.clearMemory();
    if (!openProbe()) {
        return finish(ResultPicture::failure);
    }
    // The request is checked only after the probe has opened, and the buffer is allocated before
    // the chip type is set, so a refused or unallocatable read never touches the chip.
    auto planned = planMemoryRead(addressText, sizeText);
    if (auto* refusal = std::get_if<std::string>(&planned)) {
        port_.log(*refusal);
        return finish(ResultPicture::failure);
    }
    const auto& plan = std::get<MemoryReadPlan>(planned);
    std::vector<std::uint8_t> data;
    try {
        // readLength is a multiple of 4, and any bytes the probe does not deliver stay zero.
        data.assign(plan.readLength, 0);
    } catch (const std::bad_alloc&) {
        port_.log("Failed to malloc!");
        return finish(ResultPicture::failure);
    }
    if (setChipType() == Prologue::failed) {
        return finish(ResultPicture::failure);
    }
    if (api_.checkReadPro() != kProtectionOff) {
        port_.log("Please disable read-protect before read chip flash!");
        return finish(ResultPicture::failure);
    }
    port_.log("Begin to read chip memory...");
    std::uint32_t count = 0;
    if (api_.readDevMemory(plan.alignedStart, plan.readLength, data.data(), count) != 0) {
        port_.log("Failed!");
        return finish(ResultPicture::failure);
    }
    // A short read still counts as success, and its length is logged.
    port_.log(count == plan.readLength ? std::string("Succeed!")
                                       : format("Succeed(Read Len:%d bytes)!", static_cast<int>(count)));
    auto memory = reverseWordBytes(data);
    // Example: start 0x8000002 and size 5 read 8 bytes from 0x8000000 and show bytes 2 to 6,
    // labelled from 0x8000002.
    port_.showMemory(plan.start, std::span(memory).subspan(plan.showOffset(), plan.size));
    return finish(ResultPicture::success);
}

}  // namespace zyn::linkutility
