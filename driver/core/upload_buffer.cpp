// Upload (read-ahead) buffering: two reads of one packet each stay in flight
// on the bulk IN pipe; completed packets queue up for bulk reads.

#include <cstring>

#include "driver/core/device_command.h"
#include "driver/core/driver_device.h"

namespace zyn::driver {

// A query answers the number of filled packets waiting, and fails while buffering is not running.
NtStatus DriverDevice::uploadCommand(std::uint8_t mode, std::uint32_t& answer) {
    switch (mode) {
        case kBufferingStart:
            return startUpload();
        case kBufferingQuery: {
            std::lock_guard guard(uploadLock_);
            if (!uploadRunning_) {
                return kStatusInsufficientResources;
            }
            answer = static_cast<std::uint32_t>(uploadFilled_.size());
            return kStatusSuccess;
        }
        case kBufferingStop:
            stopUpload(false);
            return kStatusSuccess;
        default:
            return kStatusInvalidParameter;
    }
}

// Slot 1 must have an endpoint. uploadWanted_ is set even when a run is already going.
NtStatus DriverDevice::startUpload() {
    if (pipes_[1].endpoint.load() == 0 || removing_.load()) {
        return kStatusNoSuchDevice;
    }
    uploadWanted_ = true;
    std::unique_lock guard(uploadLock_);
    if (uploadRunning_) {
        // A restart throws away what the previous run had queued.
        while (!uploadFilled_.empty()) {
            uploadFree_.push_back(uploadFilled_.front());
            uploadFilled_.pop_front();
        }
        return kStatusSuccess;
    }
    uploadLastStatus_ = kStatusSuccess;
    uploadRunning_ = true;
    // Two free nodes are counted in flight under the lock and submitted after unlocking. The
    // synchronous failure path in submitUploadRead takes uploadLock_ itself, and a std::mutex is
    // not recursive.
    std::size_t first[2];
    for (auto& node : first) {
        node = uploadFree_.front();
        uploadFree_.pop_front();
        ++uploadInFlight_;
    }
    guard.unlock();
    for (auto node : first) {
        submitUploadRead(node);
    }
    return kStatusSuccess;
}

void DriverDevice::submitUploadRead(std::size_t node) {
    auto usb = std::make_shared<UsbRequest>();
    usb->kind = UsbRequest::Kind::kBulkOrInterrupt;
    usb->endpoint = pipes_[1].endpoint.load();
    usb->buffer = std::span(uploadNodes_[node].data).first(bulkInMaxPacket_);
    // A failed read returns its node and is not replaced, so the pipeline shrinks. A good read is
    // queued and replaced by a free node while running, started and not removing.
    // uploadLastStatus_ records every completion, so a later success overwrites an error.
    usb->complete = [this, node](NtStatus st, std::uint32_t transferred) {
        std::optional<std::size_t> next;
        {
            std::lock_guard guard(uploadLock_);
            uploadLastStatus_ = st;
            if (failsIoControl(st)) {
                uploadFree_.push_back(node);
            } else {
                uploadNodes_[node].length = transferred;
                uploadFilled_.push_back(node);
                if (uploadRunning_ && started_.load() && !removing_.load() && !uploadFree_.empty()) {
                    next = uploadFree_.front();
                    uploadFree_.pop_front();
                    ++uploadInFlight_;
                }
            }
            if (--uploadInFlight_ == 0) {
                uploadIdle_.notify_all();
            }
        }
        if (next) {
            submitUploadRead(*next);
        }
    };
    // With no endpoint or a zero packet size no read is made. The node goes back to the free list
    // with kStatusNoSuchDevice as the last status, and the in-flight count drops as a completion
    // would.
    if (usb->endpoint == 0 || usb->buffer.empty() || lower_->submit(usb) != kStatusPending) {
        std::lock_guard guard(uploadLock_);
        uploadFree_.push_back(node);
        uploadLastStatus_ = kStatusNoSuchDevice;
        if (--uploadInFlight_ == 0) {
            uploadIdle_.notify_all();
        }
    }
}

// The order matters. Clearing uploadRunning_ under the lock stops completions from resubmitting.
// The abort runs unlocked because the aborted reads' completions take the lock. Queued packets are
// dropped only once nothing is in flight.
void DriverDevice::stopUpload(bool keepWanted) {
    if (!keepWanted) {
        uploadWanted_ = false;
    }
    std::unique_lock guard(uploadLock_);
    if (!uploadRunning_) {
        return;
    }
    uploadRunning_ = false;
    guard.unlock();
    abortPipe(pipes_[1]);
    guard.lock();
    uploadIdle_.wait(guard, [this] { return uploadInFlight_ == 0; });
    while (!uploadFilled_.empty()) {
        uploadFree_.push_back(uploadFilled_.front());
        uploadFilled_.pop_front();
    }
}

// Whole packets only. With 1024 bytes of room and 512-byte packets, two are copied; a packet that
// does not fit stops the copy and stays queued. Room of 0 yields success with no bytes.
NtStatus DriverDevice::readFromUpload(IoRequest& request, std::uint32_t wanted, std::uint32_t& answerLength) {
    if (removing_.load()) {
        return kStatusCancelled;
    }
    // Never copy past the answer room the caller gave.
    const std::uint32_t room =
        request.outputLength > kRecordHeaderSize ? request.outputLength - kRecordHeaderSize : 0;
    wanted = std::min({wanted, room, static_cast<std::uint32_t>(request.buffer.size() - kRecordHeaderSize)});
    std::vector<std::size_t> resubmit;
    {
        std::lock_guard guard(uploadLock_);
        // An error recorded by the last completion is returned before copying, even if packets are
        // queued.
        if (isError(uploadLastStatus_)) {
            return uploadLastStatus_;
        }
        std::uint32_t copied = 0;
        while (!uploadFilled_.empty() && copied < wanted) {
            const std::size_t node = uploadFilled_.front();
            const std::uint32_t n = uploadNodes_[node].length;
            if (copied + n > wanted) {
                break;
            }
            std::memcpy(request.buffer.data() + kRecordHeaderSize + copied, uploadNodes_[node].data.data(),
                        n);
            copied += n;
            uploadFilled_.pop_front();
            // A drained node is resubmitted at once while at most two reads are in flight and the
            // run continues, after the lock is released; otherwise it returns to the free list.
            if (uploadInFlight_ <= 2 && uploadRunning_) {
                ++uploadInFlight_;
                resubmit.push_back(node);
            } else {
                uploadFree_.push_back(node);
            }
        }
        answerLength = copied;
    }
    for (auto node : resubmit) {
        submitUploadRead(node);
    }
    return kStatusSuccess;
}

}  // namespace zyn::driver
