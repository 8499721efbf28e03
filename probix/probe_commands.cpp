/*
 * Builds the probe's command sequences on top of ProbeLink. Each public function sends one request
 * through exchange(), or a fixed series of them, and turns the reply into a library result code.
 * The anonymous-namespace helpers shape the common checks: answers() tests the success marker and
 * the echoed command, and echoes() also tests the echoed value at byte 4. downloadImage and
 * readMemory follow the same order: set the address, set the length, start the flash operation,
 * and only then move raw 64-byte data reports out or in. Nothing is kept between calls, so every
 * call starts a fresh sequence on the link it is given.
 */
#include "probix/probe_commands.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace zyn::probix {

using platform::HidReport;

namespace {

constexpr std::uint8_t kSetAddress = 0x01;
constexpr std::uint8_t kFlashOperation = 0x02;
constexpr std::uint8_t kSetLength = 0x05;
constexpr std::uint8_t kReadProtection = 0x06;
constexpr std::uint8_t kResetTarget = 0x0B;
constexpr std::uint8_t kSetChipType = 0x0C;
constexpr std::uint8_t kGetVersion = 0x0D;
constexpr std::uint8_t kGetChipInfo = 0x11;
constexpr std::uint8_t kSwitchToRv = 0xFF;

constexpr std::uint8_t kEraseAll = 1;
constexpr std::uint8_t kProgram = 2;
constexpr std::uint8_t kVerify = 3;
constexpr std::uint8_t kProgramAndVerify = 4;
constexpr std::uint8_t kLoadRoutine = 5;
constexpr std::uint8_t kReadMemory = 6;

// Acknowledgement statuses of a download.
constexpr std::uint8_t kProgramFailed = 3;
constexpr std::uint8_t kProgramDone = 4;
constexpr std::uint8_t kVerifyFailed = 5;
constexpr std::uint8_t kVerifyDone = 7;

constexpr std::chrono::milliseconds kRoutineSettle{200};
constexpr int kSilentWaitsEndingRead = 3;

// A reply answers a command when byte 1 carries the success marker and byte 2 repeats the command;
// byte 0 is never examined.
bool answers(const HidReport& reply, std::uint8_t command) {
    return reply[1] == kSuccessMarker && reply[2] == command;
}

// Builds an accept predicate for exchange(). The reply must answer the command and carry value at
// byte 4, so a probe that answers but echoes another value yields the caller's failure code.
auto echoes(std::uint8_t command, std::uint8_t value) {
    return [=](const HidReport& reply) { return answers(reply, command) && reply[4] == value; };
}

// Sends the address big-endian, most significant byte first, so 0x08000000 goes out as 08 00 00
// 00. A reply that is not the expected echo yields 5.
int setAddress(ProbeLink& link, std::uint32_t address) {
    return link.exchange(kSetAddress,
                         {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
                         5, echoes(kSetAddress, 0x01));
}

// Same layout as setAddress: a length of 200 goes out as 00 00 00 C8, and a refusal yields 5.
int setLength(ProbeLink& link, std::uint32_t length) {
    return link.exchange(kSetLength,
                         {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)},
                         5, echoes(kSetLength, 0x01));
}

// failureCode lets each caller choose the code for a refused operation: 1 for erase and routine
// load, 6 for the download steps, 5 for the memory read. The probe must echo the operation byte at
// byte 4.
int flashOperation(ProbeLink& link, std::uint8_t operation, int failureCode) {
    return link.exchange(kFlashOperation, {operation}, failureCode, echoes(kFlashOperation, operation));
}

// Enabling and disabling share one request whose parameter picks the direction. The probe confirms
// with a different value, so done is passed separately from request.
int protectionSwitch(ProbeLink& link, std::uint8_t request, std::uint8_t done) {
    int result = link.exchange(kReadProtection, {request}, 1, echoes(kReadProtection, done));
    if (result == 0) {
        resetTarget(link);  // the new state takes effect from a reset; its outcome does not count
    }
    return result;
}

// Result code of an acknowledgement, or -1 to go on sending.
int acknowledgementResult(const HidReport& reply, DownloadMode mode, bool last) {
    // Anything other than an acknowledgement with 0x01 at byte 2 ends the download, with 10001 for
    // the probe's error reply or 6 otherwise.
    if (reply[1] != kAckMarker || reply[2] != 0x01) {
        return rejectedReplyCode(reply, 6);
    }
    const std::uint8_t status = reply[4];
    // Each mode has its own failed and done statuses. A status belonging to the other mode, or any
    // other value, is neither success nor failure.
    if (mode == DownloadMode::verify) {
        if (status == kVerifyFailed) {
            return 6;
        }
        if (status == kVerifyDone) {
            return 0;
        }
    } else {
        if (status == kProgramFailed) {
            return 6;
        }
        if (status == kProgramDone) {
            return 0;
        }
    }
    // An unrecognised status on the last report still counts as success because nothing is left to
    // send; on earlier reports -1 means keep sending.
    return last ? 0 : -1;
}

}  // namespace

int getDeviceVersion(ProbeLink& link, int& version) {
    HidReport reply{};
    // The predicate accepts every reply, so exchange() can only fail on a time-out. The error
    // reply and the real answer are therefore told apart below.
    int result = link.exchange(
        kGetVersion, {0x01}, 0, [](const HidReport&) { return true; }, &reply);
    if (result != 0) {
        return result;
    }
    // Mapped here because the catch-all predicate kept exchange() from recognising the error reply
    // itself.
    if (isErrorReply(reply)) {
        return 10001;
    }
    // Any other reply leaves version unchanged and still returns 0. Major 2 and minor 3 at bytes 4
    // and 5 give 23.
    if (answers(reply, kGetVersion)) {
        version = reply[4] * 10 + reply[5];
    }
    return 0;
}

// Both values are truncated to a byte before sending and the reply must echo both, so a chipType
// of 257 is sent, and compared, as 1.
int setChipType(ProbeLink& link, int chipType, int clockSpeed) {
    auto type = static_cast<std::uint8_t>(chipType);
    auto speed = static_cast<std::uint8_t>(clockSpeed);
    return link.exchange(kSetChipType, {type, speed}, 1, [=](const HidReport& reply) {
        return answers(reply, kSetChipType) && reply[4] == type && reply[5] == speed;
    });
}

int checkReadProtection(ProbeLink& link) {
    HidReport reply{};
    // Only states 1 and 2 at byte 4 are accepted. The copied reply is read only after exchange()
    // returned 0, so reply[4] is then one of those two values.
    int result = link.exchange(
        kReadProtection, {0x01}, 1,
        [](const HidReport& r) { return answers(r, kReadProtection) && (r[4] == 1 || r[4] == 2); }, &reply);
    if (result != 0) {
        return result;
    }
    // State 1 maps to 3 (protection on) and state 2 to 4 (off), the codes the exported function
    // documents.
    return reply[4] == 1 ? 3 : 4;
}

int enableReadProtection(ProbeLink& link) {
    return protectionSwitch(link, 0x03, 0x05);
}

int disableReadProtection(ProbeLink& link) {
    return protectionSwitch(link, 0x02, 0x03);
}

int resetTarget(ProbeLink& link) {
    // A reset counts as done only with 1 at both byte 3 and byte 4, in addition to the marker and
    // the echoed command.
    return link.exchange(kResetTarget, {0x00}, 1, [](const HidReport& r) {
        return answers(r, kResetTarget) && r[3] == 1 && r[4] == 1;
    });
}

int eraseChip(ProbeLink& link) {
    return flashOperation(link, kEraseAll, 1);
}

int getChipInfo(ProbeLink& link, ChipInfo& info) {
    // The record is passed on unchecked; only a time-out fails.
    HidReport reply{};
    int result = link.exchange(
        kGetChipInfo, {0x01}, 0, [](const HidReport&) { return true; }, &reply);
    // Tests for 10002 rather than non-zero: with a catch-all predicate exchange() returns only 0
    // or 10002.
    if (result == 10002) {
        return result;
    }
    // Copies reply bytes 1 to 16, skipping byte 0, into the 16-byte record.
    std::memcpy(info.bytes, reply.data() + 1, sizeof info.bytes);
    return 0;
}

int resetToRv(ProbeLink& link) {
    // No reply is read, so the result is 0 as soon as the write completes within its time-out.
    return link.sendRequest(kSwitchToRv, {0x52}) ? 0 : 10002;
}

// Chip type 1 maps choice 1 to 0x20000000 and any other choice to 0x08000000. Types 3 and 4 give
// their address only for choice 0, and every other combination gives 0.
std::uint32_t downloadStartAddress(int chipType, int addressChoice) {
    switch (chipType) {
        case 1:
            return addressChoice == 1 ? 0x20000000 : 0x08000000;
        case 3:
            return addressChoice == 0 ? 0x00008000 : 0;
        case 4:
            return addressChoice == 0 ? 0x08000000 : 0;
        default:
            return 0;
    }
}

bool loadFlashRoutine(ProbeLink& link, const FlashRoutine& routine) {
    // An empty descriptor or empty code is refused before anything is sent. Otherwise the sequence
    // is the load-routine operation, then the descriptor in one data report, then the code.
    if (routine.descriptor.empty() || routine.code.empty()) {
        return false;
    }
    if (flashOperation(link, kLoadRoutine, 1) != 0) {
        return false;
    }
    // A descriptor longer than 64 bytes has only its first 64 sent.
    if (!link.sendData(routine.descriptor.first(std::min(routine.descriptor.size(), kPayloadSize)))) {
        return false;
    }
    // A 100-byte routine goes out as reports of 64 and 36 bytes, and sendData zero-fills the rest
    // of the short one.
    for (std::size_t offset = 0; offset < routine.code.size(); offset += kPayloadSize) {
        if (!link.sendData(
                routine.code.subspan(offset, std::min(kPayloadSize, routine.code.size() - offset)))) {
            return false;
        }
    }
    return true;
}

int downloadImage(ProbeLink& link, DownloadMode mode, std::uint32_t startAddress,
                  std::span<const std::uint8_t> image, const FlashRoutine& routine) {
    // The order is: routine (programming modes only), settle, address, length, operation, data.
    // The address and length are set before the operation request, as readMemory also does.
    if (mode != DownloadMode::verify) {
        if (!loadFlashRoutine(link, routine)) {
            // Returned both when the probe refuses the routine and when the caller supplied none,
            // since loadFlashRoutine rejects empty spans.
            return 104;
        }
        std::this_thread::sleep_for(kRoutineSettle);  // the probe starts the routine on the target
    }
    if (int r = setAddress(link, startAddress); r != 0) {
        return r;
    }
    if (int r = setLength(link, static_cast<std::uint32_t>(image.size())); r != 0) {
        return r;
    }
    // Program-and-verify first requests its own operation (4), then additionally the program
    // operation below.
    const std::uint8_t operation = mode == DownloadMode::verify    ? kVerify
                                   : mode == DownloadMode::program ? kProgram
                                                                   : kProgramAndVerify;
    if (int r = flashOperation(link, operation, 6); r != 0) {
        return r;
    }
    if (mode == DownloadMode::programAndVerify) {
        if (int r = flashOperation(link, kProgram, 6); r != 0) {
            return r;
        }
    }

    // Ceiling division: a 200-byte image needs 4 reports of 64, 64, 64 and 8 bytes.
    const std::size_t reports = (image.size() + kPayloadSize - 1) / kPayloadSize;
    // Counting from 1 makes index % 2 == 0 true on the 2nd, 4th, and so on. In program mode a
    // 200-byte image therefore waits for replies after reports 2 and 4, and in verify mode after
    // each report.
    for (std::size_t index = 1; index <= reports; ++index) {
        std::size_t offset = (index - 1) * kPayloadSize;
        if (!link.sendData(image.subspan(offset, std::min(kPayloadSize, image.size() - offset)))) {
            return 10002;
        }
        const bool last = index == reports;
        // Outside verify mode the probe acknowledges every second report.
        if (mode == DownloadMode::verify || index % 2 == 0 || last) {
            HidReport reply{};
            // Each acknowledgement is awaited for the normal exchange time-out; a missing one
            // fails the download with 10002.
            if (!link.readReply(reply)) {
                return 10002;
            }
            // Any non-negative result ends the download at once, success included, so a done
            // status before the last report stops sending there.
            if (int r = acknowledgementResult(reply, mode, last); r >= 0) {
                return r;
            }
        }
    }
    return 0;  // an empty image sends nothing
}

int readMemory(ProbeLink& link, std::uint32_t start, std::span<std::uint8_t> buffer,
               std::uint32_t& readLength) {
    // The reply count is the caller's buffer size, which the API has already checked to be
    // non-zero.
    const auto length = static_cast<std::uint32_t>(buffer.size());
    if (int r = setAddress(link, start); r != 0) {
        return r;
    }
    if (int r = setLength(link, length); r != 0) {
        return r;
    }
    if (int r = flashOperation(link, kReadMemory, 5); r != 0) {
        return r;
    }
    std::uint32_t received = 0;
    int silentWaits = 0;
    HidReport report{};
    // The loop ends only after three consecutive short waits without data. Any data report resets
    // the count, so a steady stream is read to the end.
    while (silentWaits < kSilentWaitsEndingRead) {
        if (!link.readData(report, kMemoryDataTimeout)) {
            ++silentWaits;
            continue;
        }
        silentWaits = 0;
        // When this report holds the rest, only length - received bytes are copied. For length 100
        // the first report copies 64 bytes, and the second copies 36 and returns with readLength
        // 100.
        if (received + kPayloadSize >= length) {
            std::memcpy(buffer.data() + received, report.data() + 1, length - received);
            readLength = length;
            return 0;
        }
        std::memcpy(buffer.data() + received, report.data() + 1, kPayloadSize);
        received += kPayloadSize;
    }
    // Silence before the end still returns 0. readLength tells the caller how many bytes arrived,
    // for example 64 of 100.
    readLength = std::min(received, length);
    return 0;
}

}  // namespace zyn::probix
