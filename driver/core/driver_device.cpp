// Device lifecycle: add device, plug and play, configuration, power, removal
// and the handle operations create, clean-up and close.

#include "driver/core/driver_device.h"

#include "driver/core/config_descriptor.h"
#include "driver/core/device_command.h"

namespace zyn::driver {
namespace {
using namespace std::chrono_literals;
constexpr std::uint32_t kDefaultAuxTimeoutMs = 2000;
constexpr std::size_t kIndexAux = 3;
constexpr std::size_t kSlotBase = 4;
}  // namespace

// Aux OUT gets a 2 s default time-out and all upload nodes begin free. The watchdog and power
// threads start at once and live until joinThreads.
DriverDevice::DriverDevice(std::shared_ptr<LowerDevice> lower, std::function<void(bool)> enableInterface)
    : lower_(std::move(lower)), enableInterface_(std::move(enableInterface)), uploadNodes_(kUploadNodes) {
    pipes_[kIndexAux].timeoutMs = kDefaultAuxTimeoutMs;
    for (std::size_t i = 0; i < kUploadNodes; ++i) {
        uploadFree_.push_back(i);
    }
    watchdog_ = std::thread([this] { watchdogThread(); });
    powerThread_ = std::thread([this] { powerThread(); });
}

DriverDevice::~DriverDevice() {
    // removeDevice runs unless removal has finished already, judged by the removing flag and by
    // both threads having been joined.
    if (!removing_.load() || watchdog_.joinable() || powerThread_.joinable()) {
        removeDevice();
    }
}

void DriverDevice::signalAll() {
    watchdogEvent_.set();
    senderEvent_.set();
    powerEvent_.set();
}

void DriverDevice::clearPipeTable() {
    for (auto& pipe : pipes_) {
        pipe.endpoint = 0;
    }
    bulkInMaxPacket_ = 0;
}

NtStatus DriverDevice::configure() {
    clearPipeTable();
    std::array<std::uint8_t, 255> descriptor{};
    std::uint32_t got = 0;
    // A standard GET_DESCRIPTOR first reads the 9-byte configuration header to learn the total
    // length; both reads are time-limited.
    NtStatus st = syncControl({0x80, 0x06, 0x0200, 0, 9}, std::span(descriptor).first(9), got, true);
    if (failsIoControl(st)) {
        return st;
    }
    const auto total = configurationTotalLength(std::span(descriptor).first(got));
    // Larger configurations than the 255-byte area are not ours to serve.
    if (!total || *total >= 256 || *total < 9) {
        return kStatusDeviceDataError;
    }
    st = syncControl({0x80, 0x06, 0x0200, 0, *total}, std::span(descriptor).first(*total), got, true);
    if (failsIoControl(st)) {
        return st;
    }
    const auto iface = parseFirstInterface(std::span(descriptor).first(got));
    if (!iface) {
        return kStatusDeviceDataError;
    }
    std::vector<PipeInfo> pipes;
    st = lower_->selectConfiguration(iface->configurationValue, iface->interfaceNumber,
                                     iface->alternateSetting, kMaxTransferLength, pipes);
    if (failsIoControl(st)) {
        return st;
    }
    NtStatus result = kStatusSuccess;
    for (const auto& pipe : pipes) {
        const std::uint8_t address = pipe.endpointAddress;
        const std::uint8_t number = address & 0x0F;
        if (number < 1 || number > 8) {
            continue;
        }
        const bool in = (address & 0x80) != 0;
        // Each endpoint 1-8 fills its slot: IN n at 4+2(n-1), OUT n one above, e.g. 0x83 goes to
        // slot 8. The fixed addresses 0x81, 0x82, 0x02 and 0x01 also fill indices 0-3, in the
        // order of commands 5-8.
        pipes_[kSlotBase + 2 * (number - 1) + (in ? 0 : 1)].endpoint = address;
        switch (address) {
            case 0x81:
                pipes_[0].endpoint = address;
                break;
            case 0x01:
                pipes_[3].endpoint = address;
                break;
            case 0x82:
                pipes_[1].endpoint = address;
                bulkInMaxPacket_ = pipe.maxPacketSize;
                // Packet sizes of 8 or less, or a bulk IN size beyond one upload node, make the
                // result kStatusNoSuchDevice, but the table stays filled and the loop goes on.
                if (pipe.maxPacketSize <= 8 || pipe.maxPacketSize > kUploadNodeSize) {
                    result = kStatusNoSuchDevice;
                }
                break;
            case 0x02:
                pipes_[2].endpoint = address;
                if (pipe.maxPacketSize <= 8) {
                    result = kStatusNoSuchDevice;
                }
                break;
            default:
                break;
        }
    }
    return result;
}

NtStatus DriverDevice::deconfigure() {
    // A disconnected port is left alone.
    if (portDisconnected(kStatusSuccess)) {
        return kStatusNoSuchDevice;
    }
    // Once the pipes are gone nothing would complete what still pends on them.
    for (auto& pipe : pipes_) {
        if (pipe.pending.load() > 0) {
            abortPipe(pipe);
        }
    }
    std::vector<PipeInfo> none;
    // Configuration 0 with no pipes deconfigures the device; its status is not checked.
    lower_->selectConfiguration(0, 0, 0, 0, none);
    clearPipeTable();
    return kStatusSuccess;
}

NtStatus DriverDevice::startDevice() {
    // Configuration is tried twice before the start fails. Only a successful one sets D0, started
    // and the flags and wakes the threads.
    NtStatus st = configure();
    if (failsIoControl(st)) {
        st = configure();
        if (failsIoControl(st)) {
            return st;
        }
    }
    power_ = DevicePower::kD0;
    started_ = true;
    removing_ = false;
    watchdogEvent_.set();
    senderEvent_.set();
    publishInterface(true, false);
    return kStatusSuccess;
}

void DriverDevice::publishInterface(bool enabled, bool removing) {
    std::lock_guard guard(interfaceLock_);
    // removing_ changes under interfaceLock_ together with the published state, so calls from
    // different threads do not interleave the two.
    removing_ = removing;
    enableInterface_(enabled);
}

NtStatus DriverDevice::queryStop() {
    // A stop is refused while any request counted in outstanding_ is in progress.
    if (outstanding_.load() > 0) {
        return kStatusUnsuccessful;
    }
    started_ = false;
    return kStatusSuccess;
}

void DriverDevice::cancelStop() {
    started_ = true;
    watchdogEvent_.set();
    senderEvent_.set();
}

void DriverDevice::stopDevice() {
    started_ = false;
    deconfigure();
}

void DriverDevice::queryRemove() {
    publishInterface(false, true);
}

void DriverDevice::surpriseRemoval() {
    gone_ = true;
    publishInterface(false, true);
}

void DriverDevice::cancelRemove() {
    publishInterface(true, false);
}

void DriverDevice::removeDevice() {
    publishInterface(false, true);
    started_ = false;
    for (auto& pipe : pipes_) {
        // Every pipe's submit time is set to kAbortMarker, and a ringCapacity_ of 0 makes the
        // sender's running test fail.
        pipe.submittedNs = kAbortMarker;
    }
    {
        std::lock_guard guard(ringLock_);
        ringCapacity_ = 0;
    }
    watchdogEvent_.set();
    senderEvent_.set();

    // Up to 10 rounds of 20 ms let outstanding requests end. From round 6 pending pipes are
    // aborted, and in rounds 9 and 10 they are reset.
    for (int round = 1; round <= 10 && outstanding_.load() > 0; ++round) {
        std::this_thread::sleep_for(20ms);
        if (round >= 6) {
            for (auto& pipe : pipes_) {
                if (pipe.pending.load() > 0) {
                    round <= 8 ? abortPipe(pipe) : resetPipe(pipe);
                }
            }
        }
    }
    // stopDownload is repeated until it succeeds, so the sender is gone before teardown.
    while (failsIoControl(stopDownload())) {
    }

    // Tear-down.
    stopUpload(false);
    // Clearing loaded_ ends the power and sender loops before the threads are joined.
    loaded_ = false;
    joinThreads();
}

void DriverDevice::joinThreads() {
    // Events are set before each join because the threads sleep on them. The sender is joined
    // under senderThreadLock_, the same lock a download start takes.
    for (std::thread* t : {&watchdog_, &powerThread_}) {
        if (t->joinable()) {
            signalAll();
            t->join();
        }
    }
    std::lock_guard threadGuard(senderThreadLock_);
    if (sender_.joinable()) {
        senderEvent_.set();
        sender_.join();
    }
}

void DriverDevice::setPower(DevicePower state) {
    std::unique_lock guard(powerLock_);
    if (state == DevicePower::kD3) {
        started_ = false;
    }
    // power_ changes at once, so deviceControl refuses requests in D3 before the power thread has
    // acted; a D3 request also clears started_ first.
    power_ = state;
    pendingPower_ = state;
    // Each request takes a ticket, and the caller waits until the power thread has counted that
    // many completions or is no longer joinable.
    const std::uint64_t ticket = ++powerRequests_;
    guard.unlock();
    powerEvent_.set();
    guard.lock();
    powerDone_.wait(guard, [&] { return powerCompleted_ >= ticket || !powerThread_.joinable(); });
}

void DriverDevice::powerThread() {
    while (loaded_.load() && !removing_.load()) {
        powerEvent_.wait();
        std::optional<DevicePower> request;
        {
            std::lock_guard guard(powerLock_);
            // The request is taken and cleared under powerLock_; a wake-up without one just loops.
            request.swap(pendingPower_);
        }
        if (!request) {
            continue;
        }
        if (*request == DevicePower::kD3) {
            if (uploadWanted_.load()) {
                stopUpload(true);
            }
            // Going to D3, stale sender wake-ups are dropped. Then, every 20 ms until no block is
            // in flight, the bulk OUT pipe is aborted (rounds 1-25) or reset (26-30), with the
            // watchdog woken at rounds 11 and 21, before deconfiguring.
            senderEvent_.reset();
            for (int round = 1; round <= 30; ++round) {
                {
                    std::lock_guard guard(ringLock_);
                    if (blocksInFlight_.empty()) {
                        break;
                    }
                }
                round <= 25 ? abortPipe(pipes_[2]) : resetPipe(pipes_[2]);
                if (round == 11 || round == 21) {
                    watchdogEvent_.set();
                }
                std::this_thread::sleep_for(20ms);
            }
            deconfigure();
        } else {
            // Coming back takes up to 8 checks for the port, clearing gone_ each time and pausing
            // 20 ms, or 80 ms after the sixth.
            for (int attempt = 1; attempt <= 8; ++attempt) {
                gone_ = false;
                if (!portDisconnected(kStatusSuccess)) {
                    break;
                }
                std::this_thread::sleep_for(attempt == 6 ? 80ms : 20ms);
            }
            // A failed configure is retried once after 20 ms. The retry's result is not checked,
            // and the device is marked started either way.
            if (failsIoControl(configure())) {
                std::this_thread::sleep_for(20ms);
                configure();
            }
            started_ = true;
            if (uploadWanted_.load()) {
                startUpload();
            }
            watchdogEvent_.set();
            senderEvent_.set();
        }
        {
            std::lock_guard guard(powerLock_);
            ++powerCompleted_;
        }
        powerDone_.notify_all();
    }
    // On exit every issued ticket counts as done, so no setPower caller keeps waiting.
    std::lock_guard guard(powerLock_);
    powerCompleted_ = powerRequests_;
    powerDone_.notify_all();
}

NtStatus DriverDevice::create() {
    // The count is raised before the exclusive check and lowered again on refusal, so an exclusive
    // handle keeps others out.
    const std::uint32_t count = ++openCount_;
    if (exclusive_.load() && count > 1) {
        --openCount_;
        return kStatusAccessDenied;
    }
    watchdogEvent_.set();
    senderEvent_.set();
    return kStatusSuccess;
}

void DriverDevice::close() {
    exclusive_ = false;
    std::uint32_t count = openCount_.load();
    // The decrement stops at 0, so an extra close cannot wrap the count.
    while (count > 0 && !openCount_.compare_exchange_weak(count, count - 1)) {
    }
    stopUpload(false);
    // The watchdog publishes the interface again once no handle is open.
    watchdogEvent_.set();
}

void DriverDevice::cleanup() {
    // This acts only when the last handle is cleaned up with requests still in progress. Up to 10
    // rounds of 20 ms wake the watchdog and abort pending pipes from round 7, stopping early once
    // nothing is outstanding or the port is gone; any pipe still pending is then reset.
    if (outstanding_.load() > 0 && openCount_.load() == 1) {
        for (int round = 1; round <= 10; ++round) {
            watchdogEvent_.set();
            std::this_thread::sleep_for(20ms);
            if (outstanding_.load() == 0 || portDisconnected(kStatusSuccess)) {
                break;
            }
            if (round >= 7) {
                for (auto& pipe : pipes_) {
                    if (pipe.pending.load() > 0) {
                        abortPipe(pipe);
                    }
                }
            }
        }
        for (auto& pipe : pipes_) {
            if (pipe.pending.load() > 0) {
                resetPipe(pipe);
            }
        }
    }
}

std::uint32_t DriverDevice::pipeTimeoutMs(std::uint32_t pipeId) const {
    // PipeIds 5-8 map to indices 0-3, and 16-31 to the endpoint slots at 4-19, e.g. 18 gives index
    // 6, the IN side of endpoint 2; any other id gives 0.
    if (pipeId >= kPipeInterrupt && pipeId <= kPipeAuxOut) {
        return pipes_[pipeId - kPipeInterrupt].timeoutMs.load();
    }
    if (pipeId >= kPipeEndpointBase && pipeId < kPipeEndpointBase + 16) {
        return pipes_[kSlotBase + pipeId - kPipeEndpointBase].timeoutMs.load();
    }
    return 0;
}

}  // namespace zyn::driver
