// Transfers on the pipes, the per-pipe time-out watchdog, pipe abort and
// reset with their fall-backs, and the port check.

#include <algorithm>
#include <chrono>
#include <limits>

#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"

namespace zyn::driver {
namespace {
using namespace std::chrono_literals;

// Monotonic nanoseconds, so submission stamps and deadlines are not shifted by wall-clock changes.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Means that no pipe is timed. It is also stored in watchdogWakeNs_, so any timed submission
// compares earlier and wakes the watchdog.
constexpr std::int64_t kNothingTimed = std::numeric_limits<std::int64_t>::max();

// A value with the top bit set, such as the default 0xFFFFFFFF, means no time-out. For example,
// 2000 is timed and 0x80000000 is not.
bool hasTimeout(std::uint32_t ms) {
    return ms < 0x80000000u;
}

// A cancelled transfer or a disconnected device is not worth a pipe or port reset.
bool recoverable(NtStatus st) {
    return st != kStatusCancelled && st != kStatusDeviceNotConnected;
}

// Watchdog visiting order: pipes 7, 6, 8, 5, then the endpoint slots.
constexpr std::array<std::size_t, 20> kWatchOrder = {2,  1,  3,  0,  4,  5,  6,  7,  8,  9,
                                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
}  // namespace

// Named pipe ids map to slots 0..3 and endpoint ids to slots 4..19; any other id gives nullptr,
// which callers must check.
DriverDevice::Pipe* DriverDevice::pipeById(std::uint32_t pipeId) {
    if (pipeId >= kPipeInterrupt && pipeId <= kPipeAuxOut) {
        return &pipes_[pipeId - kPipeInterrupt];
    }
    if (pipeId >= kPipeEndpointBase && pipeId < kPipeEndpointBase + 16) {
        return &pipes_[4 + pipeId - kPipeEndpointBase];
    }
    return nullptr;
}

void DriverDevice::submitTransfer(std::shared_ptr<IoRequest> request, std::size_t pipeIndex, bool in) {
    Pipe& pipe = pipes_[pipeIndex];
    const std::uint8_t endpoint = pipe.endpoint.load();
    // The announced data length is the little-endian u32 in record bytes 4..7.
    const std::uint32_t length = static_cast<std::uint32_t>(request->buffer[4]) |
                                 (static_cast<std::uint32_t>(request->buffer[5]) << 8) |
                                 (static_cast<std::uint32_t>(request->buffer[6]) << 16) |
                                 (static_cast<std::uint32_t>(request->buffer[7]) << 24);
    NtStatus refused = kStatusSuccess;
    if (endpoint == 0) {
        refused = kStatusNoSuchDevice;
    } else if (length > kMaxTransferLength) {
        refused = kStatusInvalidParameter;
    } else if (kRecordHeaderSize + length > (in ? request->outputLength : request->inputLength)) {
        // The record must hold what it announces; never move bytes past it.
        refused = kStatusBufferTooSmall;
    }
    // A refusal still completes the record and drops outstanding_, so each request is balanced
    // exactly once on every path.
    if (refused != kStatusSuccess) {
        completeRecord(*request, refused, 0);
        --outstanding_;
        return;
    }

    auto usb = std::make_shared<UsbRequest>();
    usb->kind = UsbRequest::Kind::kBulkOrInterrupt;
    usb->endpoint = endpoint;
    usb->buffer = std::span(request->buffer).subspan(kRecordHeaderSize, length);
    // The captured request keeps alive the buffer the span points into until the completion runs.
    // The pipe is a member array element, so the reference lives as long as the device.
    usb->complete = [this, request, &pipe](NtStatus st, std::uint32_t transferred) {
        if (st == kStatusCancelled) {
            st = cutOffStatus();
        }
        // Only the last pending transfer clears the stamp. The compare-exchange fails if a newer
        // submission restamped the pipe meanwhile, keeping that deadline, and it never overwrites
        // an abort marker.
        if (pipe.pending.fetch_sub(1) == 1) {
            std::int64_t seen = pipe.submittedNs.load();
            if (seen != kAbortMarker) {
                pipe.submittedNs.compare_exchange_strong(seen, 0);
            }
        }
        // The answer is capped at the buffer's data part, after the 8 header bytes.
        completeRecord(*request, st,
                       std::min(transferred, static_cast<std::uint32_t>(request->buffer.size() - 8)));
        --outstanding_;
    };
    // The count rises before submitting, so a completion that runs at once on the lower device's
    // thread cannot underflow it.
    ++pipe.pending;
    // Only the latest submission time is kept per pipe; with a 2000 ms time-out the deadline is
    // the stamp plus 2,000,000,000 ns.
    if (const std::uint32_t timeout = pipe.timeoutMs.load(); hasTimeout(timeout)) {
        const std::int64_t now = nowNs();
        pipe.submittedNs = now;
        // Wake the watchdog only when this deadline comes before its next look.
        const std::int64_t wake = watchdogWakeNs_.load();
        // A wake of 0 means the watchdog is awake and scanning, so it is signalled anyway. A
        // stored kNothingTimed is later than any deadline.
        if (wake == 0 || now + std::int64_t{timeout} * 1000000 < wake) {
            watchdogEvent_.set();
        }
    }
    const NtStatus st = lower_->submit(usb);
    // On a synchronous failure the record is completed here, and the callback is cleared so this
    // path alone completes it. A recoverable failure then resets the pipe.
    if (st != kStatusPending) {
        usb->complete = nullptr;
        pipe.pending.fetch_sub(1);
        completeRecord(*request, st, 0);
        --outstanding_;
        if (recoverable(st)) {
            resetPipe(pipe);
        }
    }
}

// Each pass first finds the nearest deadline and sleeps until it, then aborts every pipe that is
// due. The loop ends on unload or removal.
void DriverDevice::watchdogThread() {
    while (loaded_.load() && !removing_.load()) {
        std::int64_t now = nowNs();
        // With nothing timed the watchdog sleeps until signalled (a timed
        // submission, a create, clean-up, a close or removal): an idle device
        // costs no wake-ups.
        std::int64_t wait = kNothingTimed;
        for (const auto& pipe : pipes_) {
            const std::int64_t submitted = pipe.submittedNs.load();
            const std::uint32_t timeout = pipe.timeoutMs.load();
            if (submitted == kAbortMarker) {
                // An abort marker forces a pass with no sleep at all.
                wait = 0;
            } else if (submitted != 0 && hasTimeout(timeout)) {
                // The remaining time may be negative for an overdue pipe, which also skips the
                // sleep.
                wait = std::min(wait, submitted + std::int64_t{timeout} * 1000000 - now);
            }
        }
        if (wait == kNothingTimed) {
            watchdogWakeNs_ = kNothingTimed;
            watchdogEvent_.wait();
        } else if (wait > 0) {
            watchdogWakeNs_ = now + wait;
            watchdogEvent_.waitFor(std::chrono::nanoseconds(wait));
        }
        // While this is 0, every timed submission signals the event, since the scan below may miss
        // its stamp.
        watchdogWakeNs_ = 0;
        if (!loaded_.load() || removing_.load()) {
            break;
        }
        // Each pass re-publishes the interface while the device is started and has no open
        // handles.
        if (openCount_.load() == 0 && started_.load()) {
            // Decided under the interface lock: a removal that began meanwhile
            // has withdrawn the interface, and it stays withdrawn.
            std::lock_guard guard(interfaceLock_);
            if (!removing_.load()) {
                enableInterface_(true);
            }
        }
        now = nowNs();
        // Pipes with nothing pending are skipped. The stamp is cleared before aborting, so one
        // deadline aborts a pipe once; the cut-off transfers complete as cancelled and are
        // reported through cutOffStatus.
        for (std::size_t index : kWatchOrder) {
            Pipe& pipe = pipes_[index];
            if (pipe.pending.load() == 0) {
                continue;
            }
            const std::int64_t submitted = pipe.submittedNs.load();
            const std::uint32_t timeout = pipe.timeoutMs.load();
            const bool due =
                submitted == kAbortMarker ||
                (submitted != 0 && hasTimeout(timeout) && now >= submitted + std::int64_t{timeout} * 1000000);
            if (due) {
                pipe.submittedNs = 0;
                abortPipe(pipe);
            }
        }
    }
}

// Only failures that fail the device control and are recoverable trigger recovery. After an abort
// a pipe reset is tried first, and its status is returned if it succeeds. Otherwise, and always
// after a pipe reset, the port is reset and the original failure returned.
NtStatus DriverDevice::recoverAfter(NtStatus failure, Pipe& pipe, bool wasAbort) {
    if (!failsIoControl(failure) || !recoverable(failure)) {
        return failure;
    }
    if (wasAbort) {
        const NtStatus reset = lower_->resetPipe(pipe.endpoint.load());
        if (!failsIoControl(reset)) {
            return reset;
        }
    }
    lower_->resetPort();
    return failure;
}

NtStatus DriverDevice::cutOffStatus() const {
    // Powered down or gone, the transfer failed; otherwise its time-out or an
    // abort cut it off, which the caller judges by the bytes moved.
    if (power_.load() == DevicePower::kD3) {
        return kStatusDeletePending;
    }
    return gone_.load() ? kStatusDeviceNotConnected : kStatusTimeout;
}

// Endpoint 0 means the device lacks this pipe, so nothing is sent to the bus.
NtStatus DriverDevice::abortPipe(Pipe& pipe) {
    const std::uint8_t endpoint = pipe.endpoint.load();
    if (endpoint == 0) {
        return kStatusNoSuchDevice;
    }
    return recoverAfter(lower_->abortPipe(endpoint), pipe, true);
}

NtStatus DriverDevice::resetPipe(Pipe& pipe) {
    const std::uint8_t endpoint = pipe.endpoint.load();
    if (endpoint == 0) {
        return kStatusNoSuchDevice;
    }
    return recoverAfter(lower_->resetPipe(endpoint), pipe, false);
}

// gone_ is sticky: once set, later calls answer true without asking the bus. In D3 the port is not
// queried and the answer is false.
bool DriverDevice::portDisconnected(NtStatus prompting) {
    if (gone_.load()) {
        return true;
    }
    switch (prompting) {
        case kStatusDeviceRemoved:
        case kStatusNoSuchDevice:
        case kStatusNoMedia:
        case kStatusDeviceNotConnected:
        case kStatusDeviceDoesNotExist:
            gone_ = true;
            return true;
        default:
            break;
    }
    if (power_.load() == DevicePower::kD3) {
        return false;
    }
    bool expected = false;
    // One port read runs at a time. A caller that finds it busy tries three times with two 20 ms
    // sleeps between, then answers with gone_ as it stands.
    for (int tries = 0; !portCheckRunning_.compare_exchange_strong(expected, true); ++tries) {
        expected = false;
        if (tries == 2) {
            return gone_.load();
        }
        std::this_thread::sleep_for(20ms);
    }
    std::uint32_t portStatus = 0;
    const NtStatus st = lower_->readPortStatus(portStatus);
    // The flag is cleared right after the read, whatever its outcome, so waiting callers can
    // proceed.
    portCheckRunning_ = false;
    if (!failsIoControl(st)) {
        if ((portStatus & kPortConnected) == 0) {
            gone_ = true;
            return true;
        }
        return false;
    }
    // The first group counts as disconnected for this call only; the second sets gone_ for good.
    // Other failures fall back on the port bits, which stay 0 unless the read filled them, and so
    // report disconnected.
    switch (st) {
        case kStatusInvalidDeviceRequest:
        case kStatusEndOfFile:
        case kStatusDeviceNotReady:
        case kStatusIoTimeout:
        case kStatusDeletePending:
            return true;
        case kStatusDeviceRemoved:
        case kStatusUnsuccessful:
        case kStatusNoSuchDevice:
        case kStatusNoMedia:
        case kStatusDeviceNotConnected:
        case kStatusDeviceDoesNotExist:
            gone_ = true;
            return true;
        default:
            return (portStatus & kPortConnected) == 0;
    }
}

}  // namespace zyn::driver
