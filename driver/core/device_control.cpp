// The device control dispatch: one device command record per call.

#include <algorithm>
#include <cstring>

#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"

namespace zyn::driver {
namespace {
using namespace std::chrono_literals;

// Every request gets at least this much zero-filled room, so parameter reads
// and short answers never leave the buffer.
constexpr std::size_t kMinimumBuffer = 72;

// Little-endian read of four bytes; callers stay in range because deviceControl first grows the
// buffer to at least kMinimumBuffer bytes.
std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t offset) {
    return static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(b[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

void writeU32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
}  // namespace

// A failing status completes with no data and leaves the record untouched. Otherwise the record
// header takes the status and answer length, and the reported size is clamped to the caller's
// output room, e.g. a 1-byte version answer with 72 bytes of output gives 9.
void DriverDevice::completeRecord(IoRequest& request, NtStatus status, std::uint32_t answerLength) {
    if (failsIoControl(status)) {
        request.complete(status, 0);
        return;
    }
    writeU32(request.buffer, 0, status);
    writeU32(request.buffer, 4, answerLength);
    const std::uint32_t information =
        std::min<std::uint32_t>(kRecordHeaderSize + answerLength, request.outputLength);
    request.complete(status, information);
}

void DriverDevice::deviceControl(std::shared_ptr<IoRequest> request) {
    // A device in D3 is turned away after a 20 ms pause, before outstanding_ is raised, so this
    // path leaves that count alone.
    if (power_.load() == DevicePower::kD3) {
        std::this_thread::sleep_for(20ms);
        request->complete(kStatusDeletePending, 0);
        return;
    }
    // outstanding_ counts requests in progress; queryStop, removeDevice and cleanup look at it, so
    // every synchronous exit below lowers it again.
    ++outstanding_;
    // Zero-filled growth to the larger of 72 bytes and both lengths keeps the fixed-offset
    // parameter reads and answers below inside the buffer, even for short requests.
    if (request->buffer.size() <
        std::max<std::size_t>(kMinimumBuffer, std::max(request->inputLength, request->outputLength))) {
        request->buffer.resize(
            std::max<std::size_t>(kMinimumBuffer, std::max(request->inputLength, request->outputLength)));
    }
    if (request->ioControlCode != kIoctlDeviceCommand) {
        request->complete(kStatusInvalidDeviceRequest, 0);
        --outstanding_;
        return;
    }
    if (request->inputLength < kRecordHeaderSize) {
        request->complete(kStatusBufferTooSmall, 0);
        --outstanding_;
        return;
    }
    const std::uint32_t command = readU32(request->buffer, 0);
    const std::uint32_t length = readU32(request->buffer, 4);

    // Transfers pend and complete on the bus's thread unless a buffer serves them.
    std::optional<std::size_t> pipeIndex;
    bool in = false;
    // Commands 5 to 8 map to pipe indices 0 to 3 (interrupt, bulk in, bulk out, aux). Endpoint
    // command base+k maps to 4+2k for reads and 5+2k for writes, e.g. a write to endpoint 3
    // (0x20002) goes to index 9. Since k stays below 8, the highest index is 19.
    if (command >= kCmdInterruptRead && command <= kCmdAuxWrite) {
        pipeIndex = command - kCmdInterruptRead;
        in = command == kCmdInterruptRead || command == kCmdBulkRead;
    } else if (command >= kCmdEndpointReadBase && command < kCmdEndpointReadBase + 8) {
        pipeIndex = 4 + 2 * (command - kCmdEndpointReadBase);
        in = true;
    } else if (command >= kCmdEndpointWriteBase && command < kCmdEndpointWriteBase + 8) {
        pipeIndex = 5 + 2 * (command - kCmdEndpointWriteBase);
    }
    if (pipeIndex) {
        std::uint32_t answer = 0;
        NtStatus st = kStatusPending;
        // Bulk reads and writes are served from the upload or download buffer only while that
        // buffer runs; the running flag is checked under its lock, which is dropped before the
        // copy.
        if (command == kCmdBulkRead) {
            std::unique_lock guard(uploadLock_);
            if (uploadRunning_) {
                guard.unlock();
                st = readFromUpload(*request, length, answer);
            }
        } else if (command == kCmdBulkWrite) {
            std::unique_lock guard(ringLock_);
            if (senderRunning_) {
                guard.unlock();
                st = writeToRing(*request, length);
                answer = length;
            }
        }
        // Still pending means no buffer took the request, so it goes to submitTransfer and this
        // path returns without lowering outstanding_.
        if (st == kStatusPending) {
            submitTransfer(std::move(request), *pipeIndex, in);
            return;
        }
        completeRecord(*request, st, answer);
        --outstanding_;
        return;
    }

    std::uint32_t answerLength = 0;
    const NtStatus st = runCommand(*request, answerLength);
    completeRecord(*request, st, answerLength);
    --outstanding_;
}

NtStatus DriverDevice::runCommand(IoRequest& request, std::uint32_t& answerLength) {
    auto& b = request.buffer;
    const std::uint32_t command = readU32(b, 0);
    const std::uint32_t length = readU32(b, 4);
    switch (command) {
        case kCmdGetDriverVersion:
            b[8] = kDriverVersion;
            answerLength = 1;
            return kStatusSuccess;
        case kCmdGetConfigDescriptor: {
            // wLength is 16 bits, and the answer must fit after the 8-byte record header.
            if (length > 0xFFFF || kRecordHeaderSize + length > b.size()) {
                return kStatusBufferTooSmall;
            }
            // A standard GET_DESCRIPTOR for configuration descriptor 0, written into the record's
            // data area; false waits without the 5-second limit.
            const SetupPacket setup{0x80, 0x06, 0x0200, 0, static_cast<std::uint16_t>(length)};
            return syncControl(setup, std::span(b).subspan(8, length), answerLength, false);
        }
        case kCmdControlTransfer:
            return controlTransfer(request, answerLength);
        case kCmdSetExclusive:
            // The data byte turns exclusive mode on or off; the answer is the number of open
            // handles, as four bytes.
            exclusive_ = b[8] != 0;
            writeU32(b, 8, openCount_.load());
            answerLength = 4;
            return kStatusSuccess;
        case kCmdResetDevice:
            return lower_->resetPort();
        case kCmdResetPipe:
        case kCmdAbortPipe: {
            // The pipe is named by a PipeId in the first data word; an unknown one gives
            // kStatusNoSuchDevice.
            Pipe* pipe = pipeById(readU32(b, 8));
            if (pipe == nullptr) {
                return kStatusNoSuchDevice;
            }
            return command == kCmdResetPipe ? resetPipe(*pipe) : abortPipe(*pipe);
        }
        case kCmdSetTimeouts:
            return setTimeouts(request);
        case kCmdUploadBuffer:
        case kCmdDownloadBuffer: {
            std::uint32_t answer = 0;
            const NtStatus st =
                command == kCmdUploadBuffer ? uploadCommand(b[8], answer) : downloadCommand(b[8], answer);
            // The four-byte answer is written only on a status that does not fail the call, since
            // completeRecord sends nothing back otherwise.
            if (!failsIoControl(st)) {
                writeU32(b, 8, answer);
                answerLength = 4;
            }
            return st;
        }
        default:
            break;
    }
    // What is left here are commands at or above the endpoint read base. Within the read and write
    // ranges, an endpoint index k above 7 is refused.
    if (command >= kCmdEndpointReadBase) {
        const std::uint32_t k = command & 0xFFFF;
        if ((command & 0xFFFF0000) == kCmdEndpointReadBase ||
            (command & 0xFFFF0000) == kCmdEndpointWriteBase) {
            return k > 7 ? kStatusNoSuchDevice : kStatusSuccess;
        }
        return kStatusSuccess;  // reserved range: accepted, nothing done
    }
    return kStatusInvalidParameter;
}

NtStatus DriverDevice::setTimeouts(const IoRequest& request) {
    const auto& b = request.buffer;
    const std::uint32_t length = readU32(b, 4);
    if (length < 8) {
        return kStatusInvalidParameter;
    }
    // A zero time-out is stored as 1 ms.
    auto stored = [](std::uint32_t v) { return v == 0 ? 1u : v; };
    const std::uint32_t w0 = stored(readU32(b, 8));
    const std::uint32_t w1 = stored(readU32(b, 12));
    // The first word sets the bulk OUT pipe (index 2) and the second the bulk IN pipe (index 1). A
    // block of 16 bytes or more also sets aux OUT (index 3) and interrupt (index 0).
    pipes_[2].timeoutMs = w0;
    pipes_[1].timeoutMs = w1;
    if (length >= 16) {
        pipes_[3].timeoutMs = stored(readU32(b, 16));
        pipes_[0].timeoutMs = stored(readU32(b, 20));
    }
    // Every endpoint slot is overwritten too: even slots, which hold IN endpoints, take the first
    // word, and odd slots, the OUT endpoints, take the second.
    for (std::size_t slot = 0; slot < 16; ++slot) {
        pipes_[4 + slot].timeoutMs = slot % 2 == 0 ? w0 : w1;
    }
    return kStatusSuccess;
}

NtStatus DriverDevice::controlTransfer(IoRequest& request, std::uint32_t& answerLength) {
    auto& b = request.buffer;
    const SetupPacket in{b[8], b[9], static_cast<std::uint16_t>(b[10] | (b[11] << 8)),
                         static_cast<std::uint16_t>(b[12] | (b[13] << 8)),
                         static_cast<std::uint16_t>(b[14] | (b[15] << 8))};
    // Bits 5-6 of bmRequestType give the request type; only standard (0) and vendor (2) requests
    // are forwarded.
    const std::uint8_t type = (in.bmRequestType >> 5) & 0x03;
    auto dataIn = [&](std::uint16_t wanted) -> std::optional<std::span<std::uint8_t>> {
        if (kRecordHeaderSize + wanted > b.size()) {
            return std::nullopt;
        }
        return std::span(b).subspan(8, wanted);
    };
    if (type == 0) {
        SetupPacket setup{};
        switch (in.bRequest) {
            // Standard requests are rebuilt rather than passed through. 0 becomes a 2-byte device
            // GET_STATUS, and 1 and 3 go out host-to-device with no data and no answer. 6 fetches
            // the device descriptor when the wValue high byte is 1, otherwise configuration
            // descriptor 0, with the caller's wLength.
            case 0:
                setup = {0x80, 0x00, 0, 0, 2};
                break;
            case 1:
            case 3: {
                setup = {0x00, in.bRequest, in.wValue, in.wIndex, 0};
                const NtStatus st = syncControl(setup, {}, answerLength, true);
                answerLength = 0;
                return st;
            }
            case 6:
                setup = {0x80, 0x06, static_cast<std::uint16_t>((in.wValue >> 8) == 1 ? 0x0100 : 0x0200), 0,
                         in.wLength};
                break;
            default:
                return kStatusInvalidParameter;
        }
        auto data = dataIn(setup.wLength);
        if (!data) {
            return kStatusBufferTooSmall;
        }
        return syncControl(setup, *data, answerLength, true);
    }
    if (type == 2) {
        const bool deviceToHost = (in.bmRequestType & 0x80) != 0;
        // The type bits are forced to vendor while direction and the two low recipient bits are
        // kept, e.g. 0xC1 stays 0xC1 and 0x82 becomes 0xC2.
        const SetupPacket setup{static_cast<std::uint8_t>((in.bmRequestType & 0x83) | 0x40), in.bRequest,
                                in.wValue, in.wIndex, in.wLength};
        if (deviceToHost) {
            // Device-to-host data lands at offset 8, over the setup bytes already copied into in.
            auto data = dataIn(in.wLength);
            if (!data) {
                return kStatusBufferTooSmall;
            }
            return syncControl(setup, *data, answerLength, true);
        }
        // Host-to-device data follows the 8 setup bytes, so it starts at offset 16 and must lie
        // within the caller's input.
        if (16u + in.wLength > request.inputLength) {
            return kStatusBufferTooSmall;
        }
        return syncControl(setup, std::span(b).subspan(16, in.wLength), answerLength, true);
    }
    return kStatusInvalidParameter;
}

NtStatus DriverDevice::syncControl(const SetupPacket& setup, std::span<std::uint8_t> data,
                                   std::uint32_t& transferred, bool limited) {
    struct Wait {
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        NtStatus status = kStatusSuccess;
        std::uint32_t length = 0;
    };
    // The wait state is shared with the completion callback, so it stays alive for whichever of
    // the two finishes last.
    auto wait = std::make_shared<Wait>();
    auto usb = std::make_shared<UsbRequest>();
    usb->kind = UsbRequest::Kind::kControl;
    usb->setup = setup;
    usb->buffer = data;
    usb->complete = [wait](NtStatus st, std::uint32_t n) {
        {
            std::lock_guard guard(wait->lock);
            wait->done = true;
            wait->status = st;
            wait->length = n;
        }
        wait->cond.notify_all();
    };
    transferred = 0;
    // A status other than pending means the request ended at submission, so the callback is not
    // waited for.
    const NtStatus st = lower_->submit(usb);
    if (st != kStatusPending) {
        return st;
    }
    std::unique_lock guard(wait->lock);
    // Only limited calls give up after 5 seconds. The transfer is then cancelled and the wait goes
    // on until the completion has run, so the callback no longer touches the data span; the result
    // is kStatusIoTimeout with transferred left at 0.
    if (limited && !wait->cond.wait_for(guard, 5s, [&] { return wait->done; })) {
        guard.unlock();
        lower_->cancel(usb);
        guard.lock();
        wait->cond.wait(guard, [&] { return wait->done; });
        return kStatusIoTimeout;
    }
    wait->cond.wait(guard, [&] { return wait->done; });
    // The reported length is clamped to the span the caller gave.
    transferred = std::min<std::uint32_t>(wait->length, static_cast<std::uint32_t>(data.size()));
    return wait->status;
}

}  // namespace zyn::driver
