// Download (write-behind) buffering: bulk writes go into a ring of 65-byte
// records (a length byte, then up to 64 data bytes) and return at once; the
// sender thread keeps up to 125 bulk OUT transfers in flight.

#include <cstring>

#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"

namespace zyn::driver {
namespace {
using namespace std::chrono_literals;
// Data bytes per ring record; kRecordSize adds the length byte in front.
constexpr std::uint32_t kRecordData = 64;
// Index of the bulk OUT pipe in pipes_.
constexpr std::size_t kBulkOutIndex = 2;
}  // namespace

NtStatus DriverDevice::downloadCommand(std::uint8_t mode, std::uint32_t& answer) {
    // Wakes the sender whatever the mode.
    senderEvent_.set();
    switch (mode) {
        case kBufferingStart: {
            if (pipes_[kBulkOutIndex].endpoint.load() == 0) {
                return kStatusNoSuchDevice;
            }
            std::unique_lock guard(ringLock_);
            // With a sender already running, start just empties the ring: the read position jumps
            // to the write position, which is wrapped to 0 when at the end.
            if (senderRunning_) {
                // A restart throws away what was not sent yet.
                if (ringWrite_ >= ringCapacity_) {
                    ringWrite_ = 0;
                }
                ringRead_ = ringWrite_;
                ringInUse_ = 0;
                return kStatusSuccess;
            }
            guard.unlock();
            {
                // senderThreadLock_ serialises thread creation with stopDownload and joinThreads.
                // senderRunning_ is set before the thread exists, so bulk writes already take the
                // ring path.
                std::lock_guard threadGuard(senderThreadLock_);
                if (sender_.joinable()) {
                    sender_.join();  // an earlier sender that ended by itself
                }
                guard.lock();
                senderRunning_ = true;
                guard.unlock();
                sender_ = std::thread([this] { senderThread(); });
            }
            // The sender allocates ring_ itself, so start polls for it for up to 50 rounds of 20
            // ms, about one second, and reports kStatusUnsuccessful if it never appears.
            for (int round = 0; round < 50; ++round) {
                guard.lock();
                if (!ring_.empty()) {
                    return kStatusSuccess;
                }
                guard.unlock();
                std::this_thread::sleep_for(20ms);
            }
            return kStatusUnsuccessful;
        }
        case kBufferingQuery: {
            std::lock_guard guard(ringLock_);
            if (!senderRunning_) {
                return kStatusInsufficientResources;
            }
            // The answer counts buffered records, in flight and still in the ring, e.g. 3 blocks
            // in flight and 130 bytes of ring in use (two 65-byte records) give 5.
            answer = static_cast<std::uint32_t>(blocksInFlight_.size()) + ringInUse_ / kRecordSize;
            return kStatusSuccess;
        }
        case kBufferingStop:
            return stopDownload();
        default:
            return kStatusInvalidParameter;
    }
}

NtStatus DriverDevice::stopDownload() {
    // Each round zeroes ringCapacity_, which fails the sender's running test, wakes the sender and
    // waits 20 ms. If the sender is still running, the bulk OUT pipe is aborted in rounds 1-31 and
    // reset in rounds 32-50; after round 50 the stop fails without joining.
    for (int round = 1; round <= 50; ++round) {
        {
            std::lock_guard guard(ringLock_);
            ringCapacity_ = 0;
            if (!senderRunning_) {
                break;
            }
        }
        senderEvent_.set();
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard guard(ringLock_);
            if (!senderRunning_) {
                break;
            }
        }
        round <= 31 ? abortPipe(pipes_[kBulkOutIndex]) : resetPipe(pipes_[kBulkOutIndex]);
        if (round == 50) {
            return kStatusUnsuccessful;
        }
    }
    std::lock_guard threadGuard(senderThreadLock_);
    if (sender_.joinable()) {
        sender_.join();
    }
    return kStatusSuccess;
}

NtStatus DriverDevice::writeToRing(const IoRequest& request, std::uint32_t length) {
    if (removing_.load()) {
        return kStatusCancelled;
    }
    // One write may not exceed kMaxTransferLength, and its data must lie inside the caller's
    // input.
    if (length > kMaxTransferLength || kRecordHeaderSize + length > request.inputLength) {
        return kStatusBufferTooSmall;
    }
    // Data is split into 64-byte records, e.g. 130 bytes need 3 records and 3 * kRecordSize bytes
    // of ring.
    const std::uint32_t records = (length + kRecordData - 1) / kRecordData;
    const std::uint32_t need = records * kRecordSize;
    {
        std::lock_guard guard(ringLock_);
        // An empty ring_ means the sender has not allocated it yet or has freed it already. A
        // write that does not fit whole is refused rather than split.
        if (ring_.empty() || need > ringCapacity_ - ringInUse_) {
            return kStatusBufferOverflow;
        }
        const std::uint8_t* source = request.buffer.data() + kRecordHeaderSize;
        for (std::uint32_t left = length; left > 0;) {
            // A record starts again at 0 once the write position reaches ringCapacity_, the same
            // rule the sender applies to the read position.
            if (ringWrite_ >= ringCapacity_) {
                ringWrite_ = 0;
            }
            const std::uint32_t n = std::min(left, kRecordData);
            ring_[ringWrite_] = static_cast<std::uint8_t>(n);
            std::memcpy(&ring_[ringWrite_ + 1], source, n);
            source += n;
            left -= n;
            ringWrite_ += kRecordSize;
            ringInUse_ += kRecordSize;
        }
    }
    senderEvent_.set();
    return kStatusSuccess;
}

void DriverDevice::submitBlock(std::size_t block, std::uint32_t length) {
    auto& b = blocks_[block];
    b.done = false;
    b.request = std::make_shared<UsbRequest>();
    b.request->kind = UsbRequest::Kind::kBulkOrInterrupt;
    b.request->endpoint = pipes_[kBulkOutIndex].endpoint.load();
    b.request->buffer = std::span(b.data).first(length);
    // Completion marks the block done under ringLock_ and wakes the sender or waitSenderBlocks
    // through blockDone_.
    b.request->complete = [this, block](NtStatus st, std::uint32_t) {
        {
            std::lock_guard guard(ringLock_);
            blocks_[block].done = true;
            blocks_[block].status = st;
        }
        blockDone_.notify_all();
    };
    // A cleared pipe table (endpoint 0), or a submission that does not pend, marks the block done
    // at once with that status, so waiters still see it finish. This is called with ringLock_
    // released, since these paths take it.
    const NtStatus st = b.request->endpoint == 0 ? kStatusNoSuchDevice : lower_->submit(b.request);
    if (st != kStatusPending) {
        std::lock_guard guard(ringLock_);
        b.done = true;
        b.status = st;
    }
}

// Needs ringLock_ held through lock. Drains in-flight blocks oldest first, giving each 1 ms and
// aborting the bulk OUT pipe whenever it has not finished, then returns them to the free list.
void DriverDevice::waitSenderBlocks(std::unique_lock<std::mutex>& lock) {
    while (!blocksInFlight_.empty()) {
        const std::size_t block = blocksInFlight_.front();
        if (blockDone_.wait_for(lock, 1ms, [&] { return blocks_[block].done; })) {
            blocksInFlight_.pop_front();
            blocks_[block].request.reset();
            blocksFree_.push_back(block);
            continue;
        }
        lock.unlock();
        abortPipe(pipes_[kBulkOutIndex]);
        lock.lock();
    }
}

void DriverDevice::senderThread() {
    std::unique_lock lock(ringLock_);
    // The sender owns the ring and the block set: it allocates them here under ringLock_ and frees
    // them on exit, and only here does capacity become non-zero.
    ring_.assign(kRingCapacity, 0);
    blocks_ = std::vector<SenderBlock>(kSenderBlocks);
    blocksFree_.clear();
    blocksInFlight_.clear();
    for (std::size_t i = 0; i < kSenderBlocks; ++i) {
        blocksFree_.push_back(i);
    }
    ringCapacity_ = kRingCapacity;
    ringRead_ = ringWrite_ = ringInUse_ = 0;

    // The loop ends on unload, on removal, or when stopDownload or removeDevice sets ringCapacity_
    // to 0.
    auto running = [this] { return loaded_.load() && !removing_.load() && ringCapacity_ != 0; };
    while (running()) {
        // While stopped, in-flight blocks are drained before waiting up to 1 s for a wake-up.
        if (!started_.load()) {
            waitSenderBlocks(lock);
        }
        lock.unlock();
        senderEvent_.waitFor(1s);
        lock.lock();
        bool disconnected = false;
        // Transfers go out only while started and in D0. Each record becomes one transfer, with
        // its length byte clamped to 64, and at most kSenderBlocks transfers are in flight.
        while (running() && started_.load() && power_.load() == DevicePower::kD0) {
            while (ringInUse_ > 0 && !blocksFree_.empty()) {
                if (ringRead_ >= ringCapacity_) {
                    ringRead_ = 0;
                }
                const std::size_t block = blocksFree_.front();
                blocksFree_.pop_front();
                const std::uint32_t n = std::min<std::uint32_t>(ring_[ringRead_], kRecordData);
                std::memcpy(blocks_[block].data.data(), &ring_[ringRead_ + 1], n);
                ringRead_ += kRecordSize;
                ringInUse_ -= kRecordSize;
                blocksInFlight_.push_back(block);
                lock.unlock();
                submitBlock(block, n);
                lock.lock();
            }
            // After the fill loop, nothing in flight means the ring is empty, so wait for a write
            // or a 1 s time-out.
            if (blocksInFlight_.empty()) {
                lock.unlock();
                senderEvent_.waitFor(1s);
                lock.lock();
                continue;
            }
            const std::size_t oldest = blocksInFlight_.front();
            // The sender waits on the oldest block only, then recycles it to the free list.
            blockDone_.wait(lock, [&] { return blocks_[oldest].done; });
            blocksInFlight_.pop_front();
            blocks_[oldest].request.reset();
            blocksFree_.push_back(oldest);
            const NtStatus st = blocks_[oldest].status;
            // A failed block ends the inner loop when the port is gone. Any other failure resets
            // the bulk OUT pipe unless the device is being removed, and sending goes on with the
            // next records.
            if (failsIoControl(st)) {
                lock.unlock();
                if (portDisconnected(st)) {
                    disconnected = true;
                } else if (!removing_.load()) {
                    resetPipe(pipes_[kBulkOutIndex]);
                }
                lock.lock();
                if (disconnected) {
                    break;
                }
            }
        }
        waitSenderBlocks(lock);
        lock.unlock();
        // The port is checked each time the inner loop ends; a disconnected port ends the thread.
        const bool gone = portDisconnected(kStatusSuccess);
        lock.lock();
        if (gone) {
            break;
        }
    }
    // On exit, in-flight blocks are drained before the ring is freed, and senderRunning_ drops
    // only after everything is released.
    waitSenderBlocks(lock);
    ring_.clear();
    ring_.shrink_to_fit();
    senderRunning_ = false;
    ringCapacity_ = 0;
    ringInUse_ = 0;
}

}  // namespace zyn::driver
