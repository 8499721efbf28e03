// Transfers, descriptors, pipes and settings: each export becomes one (in
// one case two) device command records sent to the driver.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "driver/core/device_command.h"
#include "kx375dll/slot_table.h"
#include "platform/devif/device_interface.h"
#include "platform/devif/devif_wire.h"

namespace zyn::kx375 {
namespace {

using namespace zyn::driver;
// Transfers up to this many bytes use the on-stack record area. Descriptor and interrupt reads are
// also capped to it, so they never need the heap.
constexpr std::uint32_t kLocalData = 1024;
// The 8-byte record header (command word, then length word) plus the 64 parameter bytes that a
// small command carries.
constexpr std::uint32_t kSmallRecord = 72;
// Time-outs from 0x80000000 on are none; 0 is stored as 1 ms, as the driver does.
constexpr std::uint32_t kNoTimeout = 0x80000000u;

// Writes `v` least significant byte first. For example, 0x12345678 becomes 78 56 34 12.
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
// The top byte is widened before shifting, so a byte of 0x80 or more cannot reach the sign bit of
// an int.
std::uint32_t getU32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The record area of a transfer: local up to 1024 data bytes, else one heap
// area of 4104 bytes; when that fails the transfer shrinks to 1024.
struct Area {
    // Can lower `length`, and the caller must use the lowered value. For example, 5000 becomes
    // kMaxTransferLength, or 1024 when the heap allocation fails.
    explicit Area(std::uint32_t& length) {
        if (length > kLocalData) {
            length = std::min(length, kMaxTransferLength);
            heap.reset(new (std::nothrow) std::uint8_t[kRecordHeaderSize + kMaxTransferLength]);
            if (!heap) {
                length = kLocalData;
            }
        }
    }
    // Once the heap block exists it is used, and the local array stays idle.
    std::uint8_t* data() { return heap ? heap.get() : local; }
    std::uint8_t local[kRecordHeaderSize + kLocalData] = {};
    std::unique_ptr<std::uint8_t[]> heap;
};

// Asks the driver for at least `minimum` bytes but copies out no more than the caller's (possibly
// shrunk) length; the rest of the answer is dropped.
bool readRecord(std::uint32_t device, std::uint32_t command, void* buffer, std::uint32_t* ioLength,
                std::uint32_t minimum) {
    std::uint32_t length = *ioLength;
    Area area(length);
    std::uint8_t* r = area.data();
    // For example, with *ioLength of 10 and a minimum of 64, the driver is asked for 64. If 64
    // arrive, only 10 are kept and the other 54 are lost. A length of 0 still asks for 64.
    const std::uint32_t ask = std::max(length, minimum);
    putU32(r, command);
    putU32(r + 4, ask);
    // Only the header goes in. The output size leaves room for the header plus every byte asked
    // for.
    if (!sendRecord(handleOf(device), r, kRecordHeaderSize, ask + kRecordHeaderSize)) {
        *ioLength = 0;
        return false;
    }
    // The driver returns its byte count in the length word. Clamping to both sizes keeps the copy
    // inside the caller's buffer and the area.
    const std::uint32_t n = std::min({getU32(r + 4), length, ask});
    std::memcpy(buffer, r + kRecordHeaderSize, n);
    *ioLength = n;
    return true;
}

// Sends at most the shrunk length. The caller learns how many bytes the driver took from the
// length word of its answer, which may be less than it passed in.
bool writeRecord(std::uint32_t device, std::uint32_t command, const void* buffer, std::uint32_t* ioLength) {
    std::uint32_t length = *ioLength;
    Area area(length);
    std::uint8_t* r = area.data();
    putU32(r, command);
    putU32(r + 4, length);
    // Only the clamped length is read from the caller's buffer.
    std::memcpy(r + kRecordHeaderSize, buffer, length);
    // The answer is just the header, whose length word carries the count written.
    if (!sendRecord(handleOf(device), r, length + kRecordHeaderSize, kRecordHeaderSize)) {
        *ioLength = 0;
        return false;
    }
    *ioLength = getU32(r + 4);
    return true;
}

// A record of up to 64 parameter bytes, sent with input and output 72.
bool smallCommand(std::uint32_t device, std::uint32_t command, const void* data, std::uint32_t length,
                  std::uint8_t* answer = nullptr) {
    // Zero-filled, so parameter bytes beyond `length` go out as zeros.
    std::uint8_t r[kSmallRecord] = {};
    putU32(r, command);
    putU32(r + 4, length);
    // Commands without parameters pass null data, which memcpy must not receive even with a zero
    // size.
    if (length > 0) {
        std::memcpy(r + kRecordHeaderSize, data, length);
    }
    // The full 72 bytes go both ways whatever `length` is, so parameters never exceed 64 bytes.
    if (!sendRecord(handleOf(device), r, kSmallRecord, kSmallRecord)) {
        return false;
    }
    // The copy includes the header, so the answer's data starts at kRecordHeaderSize.
    if (answer != nullptr) {
        std::memcpy(answer, r, kSmallRecord);
    }
    return true;
}

// The pipe number travels as four little-endian parameter bytes.
bool pipeCommand(std::uint32_t device, std::uint32_t command, std::uint32_t pipe) {
    std::uint8_t data[4];
    putU32(data, pipe);
    return smallCommand(device, command, data, 4);
}

// Sends the one-byte query mode and reads the first answer word as a signed value. It returns -1
// when the command fails.
std::int32_t query(std::uint32_t device, std::uint32_t command) {
    const std::uint8_t mode = kBufferingQuery;
    std::uint8_t answer[kSmallRecord];
    if (!smallCommand(device, command, &mode, 1, answer)) {
        return -1;
    }
    return static_cast<std::int32_t>(getU32(answer + kRecordHeaderSize));
}

// Endpoints 1 to 8 map to command or pipe offsets 0 to 7.
bool validEndpoint(std::uint32_t n) {
    return n >= 1 && n <= 8;
}

std::uint32_t storedTimeout(std::uint32_t ms) {
    return ms == 0 ? 1 : ms;
}

// The driver's time-outs until a handle sets its own.
constexpr platform::HandleTimeouts kDriverTimeouts{kNoTimeout, kNoTimeout, 2000, kNoTimeout};
// The driver ends a control transfer after 5 s; its other commands are quicker.
constexpr std::chrono::milliseconds kCommandWork{5000};

// How long the host may take to answer `command`: a transfer its pipe's
// time-out, anything else the longest command; plus the margin. A transfer
// without a time-out waits as long as it takes.
std::chrono::milliseconds answerLimit(int handle, std::uint32_t command) {
    // A handle with no recorded time-outs is treated as using the driver's defaults.
    const auto t = platform::handleTimeouts(handle).value_or(kDriverTimeouts);
    std::optional<std::uint32_t> pipe;
    if (command == kCmdInterruptRead) {
        pipe = t.interrupt;
    } else if (command == kCmdBulkRead) {
        pipe = t.read;
    } else if (command == kCmdBulkWrite) {
        pipe = t.write;
    } else if (command == kCmdAuxWrite) {
        pipe = t.aux;
    } else if ((command >= kCmdEndpointReadBase && command < kCmdEndpointReadBase + 8) ||
               (command >= kCmdEndpointWriteBase && command < kCmdEndpointWriteBase + 8)) {
        pipe = std::max(t.read, t.write);  // the driver gives endpoint pipes one of the two
    }
    // Commands that are not transfers get the longest command time plus the margin.
    if (!pipe) {
        return kCommandWork + platform::kHostAnswerMargin;
    }
    // A stored time-out of 0x80000000 or more means the transfer has none.
    if (*pipe >= kNoTimeout) {
        return platform::kNoAnswerLimit;
    }
    // For example, a pipe time-out of 300 gives 300 ms plus the margin; a stored 0 counts as 1 ms.
    return std::chrono::milliseconds(std::max<std::uint32_t>(*pipe, 1)) + platform::kHostAnswerMargin;
}

}  // namespace

// The answer limit is worked out from the command word before the call, because the same buffer
// receives the answer. A negative handle fails without any device call.
bool sendRecord(int handle, std::uint8_t* record, std::uint32_t inSize, std::uint32_t outSize) {
    std::uint32_t returned = 0;
    return handle >= 0 &&
           platform::deviceIoControl(handle, kIoctlDeviceCommand, record, inSize, record, outSize, &returned,
                                     nullptr, answerLimit(handle, getU32(record)));
}

}  // namespace zyn::kx375

using namespace zyn::kx375;
using namespace zyn::driver;

extern "C" {

// Passes the caller's record through unchanged. Its length word at bytes 4 to 7 sets both sizes to
// length + 8. It returns the driver's byte count, or 0 on any failure.
uint32_t KX375DriverCommand(uint32_t iIndex, void* ioCommand) {
    const int handle = handleOf(iIndex);
    if (handle < 0 || ioCommand == nullptr) {
        return 0;
    }
    auto* record = static_cast<std::uint8_t*>(ioCommand);
    const std::uint32_t length =
        record[4] | (record[5] << 8) | (record[6] << 16) | (static_cast<std::uint32_t>(record[7]) << 24);
    // Stops a record larger than the wire allows. It also stops length + 8 from wrapping around
    // near 0xFFFFFFFF.
    if (length > zyn::platform::wire::kMaxIoSize - 8) {
        return 0;
    }
    std::uint32_t returned = 0;
    if (!zyn::platform::deviceIoControl(handle, kIoctlDeviceCommand, record, length + 8, record, length + 8,
                                        &returned, nullptr, answerLimit(handle, getU32(record)))) {
        return 0;
    }
    return returned;
}

int KX375ResetDevice(uint32_t iIndex) {
    return smallCommand(iIndex, kCmdResetDevice, nullptr, 0);
}

// Sends a standard USB GET_DESCRIPTOR request (device descriptor, index 0) through the
// control-transfer command. wLength is the caller's length, capped at 1024.
int KX375GetDeviceDescr(uint32_t iIndex, void* oBuffer, uint32_t* ioLength) {
    // The record is local, so the length is capped to what the local record can hold.
    std::uint32_t length = std::min<std::uint32_t>(*ioLength, kLocalData);
    std::uint8_t r[kRecordHeaderSize + kLocalData] = {};
    putU32(r, kCmdControlTransfer);
    // The parameter is the 8-byte setup packet itself.
    putU32(r + 4, 8);
    const std::uint8_t setup[8] = {0x80,
                                   0x06,
                                   0x00,
                                   0x01,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(length >> 8)};
    std::memcpy(r + 8, setup, 8);
    if (!sendRecord(handleOf(iIndex), r, kSmallRecord, length + kRecordHeaderSize)) {
        *ioLength = 0;
        return 0;
    }
    const std::uint32_t n = std::min(getU32(r + 4), length);
    std::memcpy(oBuffer, r + kRecordHeaderSize, n);
    *ioLength = n;
    return 1;
}

// Uses the driver's own configuration descriptor command, so no setup packet is needed. It returns
// up to the caller's length, capped at 1024.
int KX375GetConfigDescr(uint32_t iIndex, void* oBuffer, uint32_t* ioLength) {
    std::uint32_t length = std::min<std::uint32_t>(*ioLength, kLocalData);
    std::uint8_t r[kRecordHeaderSize + kLocalData] = {};
    putU32(r, kCmdGetConfigDescriptor);
    putU32(r + 4, length);
    if (!sendRecord(handleOf(iIndex), r, kRecordHeaderSize, length + kRecordHeaderSize)) {
        *ioLength = 0;
        return 0;
    }
    const std::uint32_t n = std::min(getU32(r + 4), length);
    std::memcpy(oBuffer, r + kRecordHeaderSize, n);
    *ioLength = n;
    return 1;
}

// Sends a vendor IN control request (0xC0, request 0x52, 8 bytes) and packs two answer bytes into
// the status.
int KX375GetStatus(uint32_t iIndex, uint32_t* iStatus) {
    const std::uint8_t setup[8] = {0xC0, 0x52, 0, 0, 0, 0, 8, 0};
    std::uint8_t answer[kSmallRecord];
    if (!smallCommand(iIndex, kCmdControlTransfer, setup, 8, answer)) {
        return 0;
    }
    *iStatus = (static_cast<std::uint32_t>(answer[9] & 0x06) << 8) | answer[8];
    return 1;
}

// A bulk read always asks for a whole 64-byte packet.
int KX375ReadData(uint32_t iIndex, void* oBuffer, uint32_t* ioLength) {
    return readRecord(iIndex, kCmdBulkRead, oBuffer, ioLength, 64);
}

int KX375WriteData(uint32_t iIndex, void* iBuffer, uint32_t* ioLength) {
    return writeRecord(iIndex, kCmdBulkWrite, iBuffer, ioLength);
}

int KX375WriteAuxData(uint32_t iIndex, void* iBuffer, uint32_t* ioLength) {
    return writeRecord(iIndex, kCmdAuxWrite, iBuffer, ioLength);
}

// Capping at 1024 keeps the read in the local area; it asks for at least 8 bytes.
int KX375ReadInter(uint32_t iIndex, void* oBuffer, uint32_t* ioLength) {
    *ioLength = std::min<std::uint32_t>(*ioLength, kLocalData);
    return readRecord(iIndex, kCmdInterruptRead, oBuffer, ioLength, 8);
}

// An endpoint outside 1 to 8 is refused before *ioLength is touched, so the length stays as the
// caller set it.
int KX375ReadEndP(uint32_t iIndex, uint32_t iPipeNum, void* oBuffer, uint32_t* ioLength) {
    if (!validEndpoint(iPipeNum)) {
        return 0;
    }
    return readRecord(iIndex, kCmdEndpointReadBase + iPipeNum - 1, oBuffer, ioLength, 64);
}

int KX375WriteEndP(uint32_t iIndex, uint32_t iPipeNum, void* iBuffer, uint32_t* ioLength) {
    if (!validEndpoint(iPipeNum)) {
        return 0;
    }
    return writeRecord(iIndex, kCmdEndpointWriteBase + iPipeNum - 1, iBuffer, ioLength);
}

// One 72-byte record serves a bulk write of up to 64 bytes and then a bulk read asking for 64. The
// count from the write is not reported.
int KX375WriteRead(uint32_t iIndex, void* iBuffer, void* oBuffer, uint32_t* ioLength) {
    const std::uint32_t length = std::min<std::uint32_t>(*ioLength, 64);
    std::uint8_t r[kSmallRecord] = {};
    putU32(r, kCmdBulkWrite);
    putU32(r + 4, length);
    std::memcpy(r + 8, iBuffer, length);
    const int handle = handleOf(iIndex);
    // If the read then fails, *ioLength becomes 0 even though the write went through.
    if (!sendRecord(handle, r, length + 8, length + 8)) {
        *ioLength = 0;
        return 0;
    }
    putU32(r, kCmdBulkRead);
    putU32(r + 4, 64);
    if (!sendRecord(handle, r, kSmallRecord, kSmallRecord)) {
        *ioLength = 0;
        return 0;
    }
    // The reply is clamped to 64 whatever *ioLength was on entry.
    const std::uint32_t n = std::min<std::uint32_t>(getU32(r + 4), 64);
    std::memcpy(oBuffer, r + 8, n);
    *ioLength = n;
    return 1;
}

int KX375AbortInter(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdAbortPipe, kPipeInterrupt);
}
int KX375AbortRead(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdAbortPipe, kPipeBulkIn);
}
int KX375AbortWrite(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdAbortPipe, kPipeBulkOut);
}
// Endpoint n has read pipe kPipeEndpointBase + 2(n-1) and write pipe one above it. For example,
// endpoint 3 gives base + 4 and base + 5.
int KX375AbortEndPRead(uint32_t iIndex, uint32_t iPipeNum) {
    return validEndpoint(iPipeNum) &&
           pipeCommand(iIndex, kCmdAbortPipe, kPipeEndpointBase + 2 * (iPipeNum - 1));
}
int KX375AbortEndPWrite(uint32_t iIndex, uint32_t iPipeNum) {
    return validEndpoint(iPipeNum) &&
           pipeCommand(iIndex, kCmdAbortPipe, kPipeEndpointBase + 1 + 2 * (iPipeNum - 1));
}
int KX375ResetInter(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdResetPipe, kPipeInterrupt);
}
int KX375ResetRead(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdResetPipe, kPipeBulkIn);
}
int KX375ResetWrite(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdResetPipe, kPipeBulkOut);
}
int KX375ResetAux(uint32_t iIndex) {
    return pipeCommand(iIndex, kCmdResetPipe, kPipeAuxOut);
}

// Once the driver accepts, the handle's recorded time-outs are updated so answerLimit matches the
// driver. Aux and interrupt keep their recorded or default values.
int KX375SetTimeout(uint32_t iIndex, uint32_t iWriteTimeout, uint32_t iReadTimeout) {
    std::uint8_t data[8];
    putU32(data, iWriteTimeout);
    putU32(data + 4, iReadTimeout);
    if (!smallCommand(iIndex, kCmdSetTimeouts, data, 8)) {
        return 0;
    }
    const int handle = handleOf(iIndex);
    auto t = zyn::platform::handleTimeouts(handle).value_or(kDriverTimeouts);
    t.write = storedTimeout(iWriteTimeout);
    t.read = storedTimeout(iReadTimeout);
    zyn::platform::setHandleTimeouts(handle, t);
    return 1;
}

// Records all four time-outs for the handle, each 0 stored as 1, as it does for the driver.
int KX375SetTimeoutEx(uint32_t iIndex, uint32_t iWriteTimeout, uint32_t iReadTimeout, uint32_t iAuxTimeout,
                      uint32_t iInterTimeout) {
    std::uint8_t data[16];
    putU32(data, iWriteTimeout);
    putU32(data + 4, iReadTimeout);
    putU32(data + 8, iAuxTimeout);
    putU32(data + 12, iInterTimeout);
    if (!smallCommand(iIndex, kCmdSetTimeouts, data, 16)) {
        return 0;
    }
    zyn::platform::setHandleTimeouts(handleOf(iIndex),
                                     {storedTimeout(iWriteTimeout), storedTimeout(iReadTimeout),
                                      storedTimeout(iAuxTimeout), storedTimeout(iInterTimeout)});
    return 1;
}

// Any non-zero value turns exclusive mode on.
int KX375SetExclusive(uint32_t iIndex, uint32_t iExclusive) {
    const std::uint8_t on = iExclusive != 0 ? 1 : 0;
    return smallCommand(iIndex, kCmdSetExclusive, &on, 1);
}

// Any non-zero value starts buffering, and zero stops it.
int KX375SetBufUpload(uint32_t iIndex, uint32_t iEnableOrClear) {
    const std::uint8_t mode = iEnableOrClear != 0 ? kBufferingStart : kBufferingStop;
    return smallCommand(iIndex, kCmdUploadBuffer, &mode, 1);
}

// Returns -1 when the driver refuses the query. After buffering is started it returns the driver's
// answer word, for example 0.
int32_t KX375QueryBufUpload(uint32_t iIndex) {
    return query(iIndex, kCmdUploadBuffer);
}

int KX375SetBufDownload(uint32_t iIndex, uint32_t iEnableOrClear) {
    const std::uint8_t mode = iEnableOrClear != 0 ? kBufferingStart : kBufferingStop;
    return smallCommand(iIndex, kCmdDownloadBuffer, &mode, 1);
}

int32_t KX375QueryBufDownload(uint32_t iIndex) {
    return query(iIndex, kCmdDownloadBuffer);
}

}  // extern "C"
