/*
 * Runs a SimDeviceModel as the device under a driver. The constructor caches the model's
 * descriptors and starts a bus thread. Control requests are answered at once, by the model or by
 * built-in standard replies. Bulk and interrupt transfers queue per endpoint and are served packet
 * by packet, either inline in submit when the endpoint is otherwise idle and its locks are free,
 * or by the bus thread when dirty_ is set or wakeAt_ passes. Locks go completionLock_, then
 * modelLock_, then queueLock_, and completions are gathered into a vector and fired with
 * modelLock_ and queueLock_ released.
 */
#include "sim/usbbus/sim_lower_device.h"

#include <algorithm>
#include <cstring>

#include "driver/core/config_descriptor.h"

namespace zyn::driver {

SimLowerDevice::SimLowerDevice(std::unique_ptr<sim::SimDeviceModel> model, SimBusTiming timing)
    : model_(std::move(model)) {
    // The frame clock starts at construction. Without frames_, takePacket always grants a packet
    // and finish delivers at once.
    if (timing == SimBusTiming::kFullSpeedFrames) {
        frames_.emplace(sim::BusFrames::Clock::now());
    }
    deviceDescriptor_ = model_->deviceDescriptor();
    configDescriptor_ = model_->configurationDescriptor();
    // Bytes 8–11 of a standard USB device descriptor are idVendor and idProduct, little-endian;
    // bytes 0x34,0x12 give 0x1234. A descriptor shorter than 12 bytes leaves both IDs at 0.
    if (deviceDescriptor_.size() >= 12) {
        vendorId_ = static_cast<std::uint16_t>(deviceDescriptor_[8] | (deviceDescriptor_[9] << 8));
        productId_ = static_cast<std::uint16_t>(deviceDescriptor_[10] | (deviceDescriptor_[11] << 8));
    }
    // The model is attached before the bus thread starts, so no serve reaches it earlier.
    model_->attach(*this);
    thread_ = std::thread([this] { busThread(); });
}

SimLowerDevice::~SimLowerDevice() {
    std::vector<Completion> completions;
    {
        std::lock_guard modelGuard(modelLock_);
        std::lock_guard guard(queueLock_);
        // Setting stopping_ and failing every queued or finished transfer under both locks leaves
        // nothing for the thread to serve. The completions fire only after the join, so no
        // callback overlaps the last serve.
        stopping_ = true;
        failAll(kStatusDeviceNotConnected, completions);
    }
    queueCond_.notify_all();
    thread_.join();
    fire(completions);
}

namespace {
// Completions being delivered on this thread: a transfer submitted from a
// completion routine goes to the bus thread, so it cannot complete before
// the completions delivered after the one that submitted it (a host
// controller completes an endpoint's transfers in order).
thread_local int firingDepth = 0;
// A serve running on this thread: a model that wakes the bus from its
// callback is looked after by that serve, not by another thread's wake-up.
thread_local int servingDepth = 0;
}  // namespace

// Callbacks run in vector order, which is the order the transfers were served; a request without a
// callback is skipped. The vector is emptied so the caller can reuse it.
void SimLowerDevice::fire(std::vector<Completion>& completions) {
    ++firingDepth;
    for (auto& [request, result] : completions) {
        auto complete = std::move(request->complete);
        if (complete) {
            complete(result.first, result.second);
        }
    }
    completions.clear();
    --firingDepth;
}

std::uint64_t SimLowerDevice::busFrame() const {
    return frames_ ? frames_->frameAt(sim::BusFrames::Clock::now()) : 0;
}

// A packet granted records its frame in lastPacketFrame_, so a model callback can tell which frame
// its packet moved in.
bool SimLowerDevice::takePacket() {
    if (!frames_) {
        return true;
    }
    const auto now = sim::BusFrames::Clock::now();
    if (frames_->takePacket(now)) {
        lastPacketFrame_ = frames_->frameAt(now);
        return true;
    }
    // The current frame has no room, so the bus thread is set to try again at the next frame's
    // start.
    wakeAt_ = std::min(wakeAt_, frames_->nextFrame(now));
    return false;
}

// With frame timing the completion waits in finished_ until reportTime, which the tests show as
// the next frame's start: a transfer finishing at 2500 µs is reported at 3000 µs.
void SimLowerDevice::finish(std::uint8_t endpoint, Completion completion,
                            std::vector<Completion>& completions) {
    if (!frames_) {
        completions.push_back(std::move(completion));
        return;
    }
    const auto at = frames_->reportTime(sim::BusFrames::Clock::now());
    finished_.push_back({std::move(completion), endpoint, at});
    wakeAt_ = std::min(wakeAt_, at);
}

// These completions are delivered now, ahead of their report time, and keep their served order.
void SimLowerDevice::takeFinished(std::optional<std::uint8_t> endpoint,
                                  std::vector<Completion>& completions) {
    for (auto it = finished_.begin(); it != finished_.end();) {
        if (!endpoint || it->endpoint == *endpoint) {
            completions.push_back(std::move(it->completion));
            it = finished_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimLowerDevice::failAll(NtStatus status, std::vector<Completion>& completions) {
    // What had finished is reported as it finished, ahead of what fails.
    takeFinished(std::nullopt, completions);
    // Each pending transfer fails with the bytes it has already moved (done). halted_ is left as
    // it is.
    for (auto& [endpoint, queue] : queues_) {
        for (auto& pending : queue) {
            completions.push_back({pending.request, {status, pending.done}});
        }
        queue.clear();
    }
}

// A second unplug returns early and does not call the model again.
void SimLowerDevice::unplug() {
    std::vector<Completion> completions;
    {
        std::lock_guard modelGuard(modelLock_);
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            return;
        }
        connected_ = false;
        failAll(kStatusDeviceNotConnected, completions);
        // onUnplug runs while queueLock_ is held, so the model must not call wake, wakeAfter or
        // leaveBus from it, because each of those takes that lock.
        model_->onUnplug();
    }
    fire(completions);
}

// dirty_ makes the bus thread serve all queues again, which resumes transfers that serveEndpoint
// left alone while powered_ was false.
void SimLowerDevice::setPowered(bool powered) {
    std::lock_guard modelGuard(modelLock_);
    {
        std::lock_guard guard(queueLock_);
        powered_ = powered;
        dirty_ = true;
    }
    // onPower runs under modelLock_ only, so the model may call wake from it.
    model_->onPower(powered);
    queueCond_.notify_all();
}

bool SimLowerDevice::anyWaiting() const {
    return std::any_of(queues_.begin(), queues_.end(), [](const auto& q) { return !q.second.empty(); });
}

// The model calls this, often from a callback. Within a serve on this thread, setting dirty_ is
// enough: submit checks dirty_ after its serve to decide whether to notify, and the bus thread
// checks it again before waiting.
void SimLowerDevice::wake() {
    {
        std::lock_guard guard(queueLock_);
        // Nothing waits: the next submission polls the model anyway.
        if (!anyWaiting()) {
            return;
        }
        dirty_ = true;
    }
    if (servingDepth == 0) {
        queueCond_.notify_all();
    }
}

// wakeAt_ only moves earlier, so the soonest of several requested wake-ups wins. The notify lets a
// sleeping bus thread pick up the new deadline.
void SimLowerDevice::wakeAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard guard(queueLock_);
        wakeAt_ = std::min(wakeAt_, std::chrono::steady_clock::now() + delay);
    }
    queueCond_.notify_all();
}

void SimLowerDevice::setLeaveBusHandler(std::function<void()> handler) {
    std::lock_guard guard(queueLock_);
    leaveBusHandler_ = std::move(handler);
}

// The handler is copied under the lock and run outside it, so it may call setLeaveBusHandler
// without deadlocking.
void SimLowerDevice::leaveBus() {
    std::function<void()> handler;
    {
        std::lock_guard guard(queueLock_);
        handler = leaveBusHandler_;
    }
    if (handler) {
        handler();
    }
}

// Control requests skip the queues. control runs under modelLock_, and the callback runs on the
// caller's thread before kStatusPending is returned; only a disconnected device makes the submit
// itself fail.
NtStatus SimLowerDevice::submit(std::shared_ptr<UsbRequest> request) {
    if (request->kind == UsbRequest::Kind::kControl) {
        std::uint32_t transferred = 0;
        NtStatus st;
        {
            std::lock_guard modelGuard(modelLock_);
            st = control(*request, transferred);
        }
        if (st == kStatusDeviceNotConnected) {
            return st;
        }
        auto complete = std::move(request->complete);
        complete(st, transferred);
        return kStatusPending;
    }
    const std::uint8_t endpoint = request->endpoint;
    bool alone = false;
    {
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            return kStatusDeviceNotConnected;
        }
        // Only endpoints of the selected configuration are accepted, so nothing queues before
        // selectConfiguration. A halted endpoint refuses new transfers until resetPipe.
        if (!maxPacket_.contains(endpoint)) {
            return kStatusInvalidParameter;
        }
        if (halted_.contains(endpoint)) {
            return kStatusUnsuccessful;
        }
        auto& queue = queues_[endpoint];
        queue.push_back({std::move(request), 0});
        alone = queue.size() == 1;
    }
    // A transfer that has its endpoint to itself is served right here, which
    // saves a thread hop per exchange; submissions from completion routines
    // go to the bus thread. The bus thread is woken only when it has work:
    // a transfer left to it, what a model's wake-up found waiting, or (with
    // frame timing) a report to deliver.
    bool wakeBus = true;
    std::unique_lock completionGuard(completionLock_, std::defer_lock);
    std::unique_lock modelGuard(modelLock_, std::defer_lock);
    // try_lock keeps submit from blocking behind the bus thread. If either lock is busy, or a
    // completion is being delivered on this thread, the transfer is left to the bus thread through
    // dirty_.
    if (alone && firingDepth == 0 && completionGuard.try_lock() && modelGuard.try_lock()) {
        std::vector<Completion> completions;
        ++servingDepth;
        serveEndpoint(endpoint, completions);
        --servingDepth;
        modelGuard.unlock();
        {
            std::lock_guard guard(queueLock_);
            // If the model's wake-up left nothing waiting, the flag is dropped, which spares the
            // bus thread a pass that would find no work.
            if (dirty_ && !anyWaiting()) {
                dirty_ = false;
            }
            // With frame timing the bus thread is always woken, because finish may have parked a
            // report or takePacket may have moved wakeAt_.
            wakeBus = dirty_ || frames_.has_value();
        }
        fire(completions);
    } else {
        std::lock_guard guard(queueLock_);
        dirty_ = true;
    }
    if (wakeBus) {
        queueCond_.notify_all();
    }
    return kStatusPending;
}

// Only a transfer still queued is cancelled, and only the first match is removed. One already in
// finished_ still reports its real result, and an unknown request is ignored.
void SimLowerDevice::cancel(const std::shared_ptr<UsbRequest>& request) {
    std::vector<Completion> completions;
    {
        std::lock_guard modelGuard(modelLock_);
        std::lock_guard guard(queueLock_);
        for (auto& [endpoint, queue] : queues_) {
            auto it = std::find_if(queue.begin(), queue.end(),
                                   [&](const Pending& p) { return p.request == request; });
            if (it != queue.end()) {
                completions.push_back({it->request, {kStatusCancelled, it->done}});
                queue.erase(it);
                break;
            }
        }
    }
    fire(completions);
}

// With the device connected, transfers of this endpoint that finished but were not yet reported
// are delivered first with their real status, and then the queued ones fail as cancelled. A
// disconnected device fails everything instead.
NtStatus SimLowerDevice::abortPipe(std::uint8_t endpoint) {
    std::vector<Completion> completions;
    {
        std::lock_guard modelGuard(modelLock_);
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            failAll(kStatusDeviceNotConnected, completions);
        } else {
            // queues_[endpoint] creates an empty queue for an endpoint not seen before.
            takeFinished(endpoint, completions);
            for (auto& pending : queues_[endpoint]) {
                completions.push_back({pending.request, {kStatusCancelled, pending.done}});
            }
            queues_[endpoint].clear();
        }
    }
    fire(completions);
    return connected_ ? kStatusSuccess : kStatusDeviceNotConnected;
}

// Clearing the halt and setting dirty_ lets the bus thread resume the transfers still queued on
// this endpoint.
NtStatus SimLowerDevice::resetPipe(std::uint8_t endpoint) {
    std::lock_guard modelGuard(modelLock_);
    {
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            return kStatusDeviceNotConnected;
        }
        halted_.erase(endpoint);
        dirty_ = true;
    }
    // onClearHalt runs after queueLock_ is released but while modelLock_ is still held.
    model_->onClearHalt(endpoint);
    queueCond_.notify_all();
    return kStatusSuccess;
}

// Pending transfers fail as cancelled, not as disconnected, and every halt is cleared. The
// selected configuration in maxPacket_ is kept.
NtStatus SimLowerDevice::resetPort() {
    std::vector<Completion> completions;
    {
        std::lock_guard modelGuard(modelLock_);
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            return kStatusDeviceNotConnected;
        }
        // onPortReset below runs with queueLock_ held, so the rule given for onUnplug applies to
        // it too.
        failAll(kStatusCancelled, completions);
        halted_.clear();
        model_->onPortReset();
    }
    fire(completions);
    return kStatusSuccess;
}

NtStatus SimLowerDevice::readPortStatus(std::uint32_t& portStatus) {
    std::lock_guard guard(queueLock_);
    // Only the connection is reported; powered_ has no effect on the port status.
    portStatus = connected_ ? (kPortConnected | kPortEnabled) : 0;
    return kStatusSuccess;
}

// The interface number and alternate setting are ignored; only the first interface of the cached
// configuration descriptor is used.
NtStatus SimLowerDevice::selectConfiguration(std::uint8_t configurationValue, std::uint8_t, std::uint8_t,
                                             std::uint32_t maxTransferSize, std::vector<PipeInfo>& pipes) {
    pipes.clear();
    std::lock_guard modelGuard(modelLock_);
    std::lock_guard guard(queueLock_);
    if (!connected_) {
        return kStatusDeviceNotConnected;
    }
    // Configuration 0 stops here with maxPacket_ empty, so submit then refuses every bulk and
    // interrupt endpoint.
    maxPacket_.clear();
    if (configurationValue == 0) {
        return kStatusSuccess;
    }
    const auto iface = parseFirstInterface(configDescriptor_);
    if (!iface || iface->configurationValue != configurationValue) {
        return kStatusInvalidParameter;
    }
    for (const auto& ep : iface->endpoints) {
        // Under the USB standard, the low two bits of bmAttributes give the transfer type.
        const auto type = static_cast<EndpointType>(ep.attributes & 0x03);
        pipes.push_back({ep.address, type, ep.maxPacketSize, maxTransferSize});
        maxPacket_[ep.address] = ep.maxPacketSize;
    }
    return kStatusSuccess;
}

// The model answers first; only kNotHandled falls through to the built-in replies. A NAK and a
// stall both come back as kStatusUnsuccessful.
NtStatus SimLowerDevice::control(UsbRequest& request, std::uint32_t& transferred) {
    {
        std::lock_guard guard(queueLock_);
        if (!connected_) {
            return kStatusDeviceNotConnected;
        }
    }
    const auto& s = request.setup;
    // The data stage is clipped to wLength: with a 255-byte buffer and wLength 18, the model sees
    // 18 bytes and transferred never exceeds 18.
    auto data = request.buffer.first(std::min<std::size_t>(request.buffer.size(), s.wLength));
    const sim::SimReply reply =
        model_->onControl({s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength}, data);
    switch (reply.kind) {
        case sim::SimReply::Kind::kDone:
            transferred = std::min<std::uint32_t>(reply.length, static_cast<std::uint32_t>(data.size()));
            return kStatusSuccess;
        case sim::SimReply::Kind::kNak:
        case sim::SimReply::Kind::kStall:
            return kStatusUnsuccessful;
        case sim::SimReply::Kind::kNotHandled:
            break;
    }
    auto copyOut = [&](const std::vector<std::uint8_t>& bytes) {
        transferred = static_cast<std::uint32_t>(std::min(bytes.size(), data.size()));
        std::memcpy(data.data(), bytes.data(), transferred);
        return kStatusSuccess;
    };
    // Standard GET_DESCRIPTOR: the device (type 1) and configuration (type 2) descriptors come
    // from the constructor's cached copies, cut to the data stage. Any other type fails.
    if (s.bmRequestType == 0x80 && s.bRequest == 0x06) {
        switch (s.wValue >> 8) {
            case 1:
                return copyOut(deviceDescriptor_);
            case 2:
                return copyOut(configDescriptor_);
            default:
                return kStatusUnsuccessful;
        }
    }
    // Any device-to-host GET_STATUS returns two zero bytes.
    if ((s.bmRequestType & 0x80) && s.bRequest == 0x00) {
        return copyOut({0x00, 0x00});
    }
    // Standard host-to-device CLEAR_FEATURE and SET_FEATURE succeed without doing anything; they
    // do not clear halted_.
    if ((s.bmRequestType & 0xE0) == 0 && (s.bRequest == 0x01 || s.bRequest == 0x03)) {
        return kStatusSuccess;
    }
    return kStatusUnsuccessful;
}

// The front entry's progress is read under queueLock_, the model is called without that lock, and
// then progress is written back or the entry is popped. The loop returns when the queue is empty,
// the device is unplugged or unpowered, the endpoint halts, or the front transfer has to wait.
// Later transfers stay behind a waiting one.
void SimLowerDevice::serveEndpoint(std::uint8_t endpoint, std::vector<Completion>& completions) {
    for (;;) {
        std::shared_ptr<UsbRequest> request;
        std::uint32_t done = 0;
        std::uint32_t packetsOut = 0;
        std::uint16_t maxPacket = 0;
        {
            std::lock_guard guard(queueLock_);
            auto& queue = queues_[endpoint];
            if (queue.empty() || !connected_ || !powered_ || halted_.contains(endpoint)) {
                return;
            }
            request = queue.front().request;
            done = queue.front().done;
            packetsOut = queue.front().packetsOut;
            // 64 is used only if the endpoint is missing from maxPacket_.
            maxPacket = maxPacket_.contains(endpoint) ? maxPacket_[endpoint] : 64;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(request->buffer.size());
        bool finished = false;
        bool failed = false;
        bool waiting = false;
        // An IN endpoint (bit 7 set) asks the model for one max-packet chunk at a time.
        if (endpoint & 0x80) {
            while (!finished && !waiting) {
                const std::uint32_t room = std::min<std::uint32_t>(length - done, maxPacket);
                if (room == 0) {
                    finished = true;
                    break;
                }
                {
                    std::lock_guard guard(queueLock_);
                    if (!takePacket()) {
                        waiting = true;
                        break;
                    }
                }
                const auto reply = model_->onIn(endpoint, request->buffer.subspan(done, room));
                if (reply.kind == sim::SimReply::Kind::kDone) {
                    const std::uint32_t n = std::min(reply.length, room);
                    done += n;
                    // A short packet ends the transfer. With maxPacket 64, a 200-byte buffer and
                    // replies of 64, 64 and 30 bytes, the transfer finishes with done = 158.
                    finished = n < maxPacket || done == length;
                } else if (reply.kind == sim::SimReply::Kind::kStall) {
                    failed = true;
                    break;
                } else {
                    // A NAK keeps the transfer at the front with its partial count; it is tried
                    // again on the next serve, for example after the model calls wake.
                    waiting = true;
                }
            }
        } else {
            // With frame timing the model gets the transfer once all its
            // packets have crossed; a refused one is offered again as its
            // last packet.
            const std::uint32_t packets = sim::BusFrames::packetsFor(length, maxPacket);
            {
                std::lock_guard guard(queueLock_);
                // packetsOut picks up from the saved count, so packets that crossed in earlier
                // frames are not counted again. A 264-byte transfer at 64 bytes per packet needs 5
                // packets.
                while (packetsOut < packets && takePacket()) {
                    ++packetsOut;
                }
            }
            // Without frames_ every packet is granted, so the model always gets the transfer here.
            if (frames_ && packetsOut < packets) {
                waiting = true;
            } else {
                const auto reply = model_->onOut(endpoint, request->buffer);
                if (reply.kind == sim::SimReply::Kind::kDone) {
                    done = std::min(reply.length, length);
                    finished = true;
                } else if (reply.kind == sim::SimReply::Kind::kStall) {
                    failed = true;
                } else {
                    waiting = true;
                    packetsOut = packets - 1;
                }
            }
        }
        std::lock_guard guard(queueLock_);
        auto& queue = queues_[endpoint];
        if (queue.empty() || queue.front().request != request) {
            return;  // cancelled meanwhile
        }
        if (waiting) {
            queue.front().done = done;
            queue.front().packetsOut = packetsOut;
            return;
        }
        queue.pop_front();
        if (failed) {
            // A stall halts the endpoint, so later transfers stay queued until resetPipe. The
            // failed transfer reports the bytes it moved before the stall.
            halted_.insert(endpoint);
            finish(endpoint, {request, {kStatusUnsuccessful, done}}, completions);
            return;
        }
        finish(endpoint, {request, {kStatusSuccess, done}}, completions);
    }
}

// queueLock_ is held except while reporting and serving. The list of non-empty endpoints is taken
// under the lock, and a queue that fills later is served on a later pass through dirty_.
void SimLowerDevice::busThread() {
    std::unique_lock guard(queueLock_);
    while (!stopping_) {
        // wakeAt_ may move earlier while waiting: each wait takes its latest value.
        while (!stopping_ && !dirty_ && std::chrono::steady_clock::now() < wakeAt_) {
            queueCond_.wait_until(guard, wakeAt_);
        }
        if (stopping_) {
            break;
        }
        dirty_ = false;
        // A deadline that has passed is used up and reset. One still ahead, reached early because
        // dirty_ was set, is kept.
        if (std::chrono::steady_clock::now() >= wakeAt_) {
            wakeAt_ = std::chrono::steady_clock::time_point::max();
        }
        std::vector<std::uint8_t> endpoints;
        for (const auto& [endpoint, queue] : queues_) {
            if (!queue.empty()) {
                endpoints.push_back(endpoint);
            }
        }
        guard.unlock();
        std::vector<Completion> completions;
        {
            // completionLock_ is held from reporting through firing, so an inline serve in submit
            // cannot complete a transfer in between and put completions out of order.
            std::lock_guard completionGuard(completionLock_);
            if (frames_) {
                // The transfers that finished in frames gone by, in order.
                std::vector<Completion> reported;
                {
                    std::lock_guard queueGuard(queueLock_);
                    const auto now = sim::BusFrames::Clock::now();
                    while (!finished_.empty() && finished_.front().at <= now) {
                        reported.push_back(std::move(finished_.front().completion));
                        finished_.pop_front();
                    }
                    if (!finished_.empty()) {
                        wakeAt_ = std::min(wakeAt_, finished_.front().at);
                    }
                }
                // Reports from earlier frames are delivered before any transfer served in this
                // pass.
                fire(reported);
            }
            {
                std::lock_guard modelGuard(modelLock_);
                ++servingDepth;
                for (auto endpoint : endpoints) {
                    // std::map order means endpoints are served in ascending address order.
                    serveEndpoint(endpoint, completions);
                }
                --servingDepth;
            }
            fire(completions);
        }
        guard.lock();
    }
}

}  // namespace zyn::driver
