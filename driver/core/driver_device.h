#pragma once
// One USB device served by the driver: the device object of the Windows
// driver, hosted in user space. The host (zynlinkd, or a test) feeds it
// plug-and-play and power events and the handle operations of its users
// (create, device control, clean-up, close); the device talks to the USB bus
// only through its LowerDevice.
//
// Threads: a watchdog and a power thread per device, and a download sender
// while write buffering runs. Device controls run on the caller's thread;
// transfers complete on the lower device's thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "driver/core/auto_reset_event.h"
#include "driver/lower/lower_device.h"

namespace zyn::driver {

// One device control call: the buffered system buffer of max(input, output)
// bytes, input at the front, the answer written over it.
struct IoRequest {
    std::uint32_t ioControlCode = 0;
    std::uint32_t inputLength = 0;
    std::uint32_t outputLength = 0;
    std::vector<std::uint8_t> buffer;
    // Called exactly once; `information` bytes of buffer are the answer.
    std::function<void(NtStatus status, std::uint32_t information)> complete;
};

enum class DevicePower : std::uint8_t { kD0 = 1, kD3 = 4 };

class DriverDevice {
  public:
    // enableInterface(true) publishes the device interface, (false) withdraws it.
    // It is called from the plug-and-play calls and from the watchdog (which
    // publishes again once the last handle is closed), one call at a time; once
    // a removal has begun only withdrawals come.
    DriverDevice(std::shared_ptr<LowerDevice> lower, std::function<void(bool)> enableInterface);
    ~DriverDevice();
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    // Plug and play.
    NtStatus startDevice();
    NtStatus queryStop();
    void cancelStop();
    void stopDevice();
    void queryRemove();
    void surpriseRemoval();
    void cancelRemove();
    // Cancels what is pending, stops the threads and withdraws the interface.
    // The object may be destroyed afterwards.
    void removeDevice();

    // Power: returns when the power thread has finished the change.
    void setPower(DevicePower state);

    // Handles.
    NtStatus create();
    void cleanup();
    void close();
    void deviceControl(std::shared_ptr<IoRequest> request);

    // State for the host and for tests.
    bool started() const { return started_.load(); }
    bool beingRemoved() const { return removing_.load(); }
    DevicePower power() const { return power_.load(); }
    std::uint32_t openCount() const { return openCount_.load(); }
    std::uint32_t pipeTimeoutMs(std::uint32_t pipeId) const;
    std::uint16_t bulkInMaxPacket() const { return bulkInMaxPacket_; }

    static constexpr std::uint32_t kUploadNodes = 10240;
    static constexpr std::uint32_t kUploadNodeSize = 512;
    static constexpr std::uint32_t kRingCapacity = 98540;  // 1516 records of 65 bytes
    static constexpr std::uint32_t kRecordSize = 65;
    static constexpr std::uint32_t kSenderBlocks = 125;

  private:
    // Pipes: 0..3 the named pipes 5, 6, 7, 8; 4..19 the endpoint slots 0..15.
    static constexpr std::size_t kPipeCount = 20;
    struct Pipe {
        std::atomic<std::uint8_t> endpoint{0};  // 0 = the device lacks it
        std::atomic<std::uint32_t> timeoutMs{0xFFFFFFFF};
        std::atomic<std::int64_t> submittedNs{0};  // 0 = not timed; kAbortMarker = abort now
        std::atomic<std::uint32_t> pending{0};
    };
    static constexpr std::int64_t kAbortMarker = -1;

    struct UploadNode {
        std::array<std::uint8_t, kUploadNodeSize> data{};
        std::uint32_t length = 0;
    };

    struct SenderBlock {
        std::array<std::uint8_t, 128> data{};
        std::shared_ptr<UsbRequest> request;
        bool done = false;
        NtStatus status = kStatusSuccess;
    };

    // driver_device.cpp: lifecycle, configuration, power.
    NtStatus configure();
    NtStatus deconfigure();
    void clearPipeTable();
    void powerThread();
    void joinThreads();
    void signalAll();

    // device_control.cpp: command dispatch.
    NtStatus runCommand(IoRequest& request, std::uint32_t& answerLength);
    void completeRecord(IoRequest& request, NtStatus status, std::uint32_t answerLength);
    NtStatus controlTransfer(IoRequest& request, std::uint32_t& answerLength);
    NtStatus setTimeouts(const IoRequest& request);
    NtStatus syncControl(const SetupPacket& setup, std::span<std::uint8_t> data, std::uint32_t& transferred,
                         bool limited);

    // transfers.cpp: transfers, watchdog, pipe abort and reset, port check.
    Pipe* pipeById(std::uint32_t pipeId);
    void submitTransfer(std::shared_ptr<IoRequest> request, std::size_t pipeIndex, bool in);
    void watchdogThread();
    NtStatus abortPipe(Pipe& pipe);
    NtStatus resetPipe(Pipe& pipe);
    NtStatus recoverAfter(NtStatus failure, Pipe& pipe, bool wasAbort);
    bool portDisconnected(NtStatus prompting);
    NtStatus cutOffStatus() const;

    // upload_buffer.cpp
    NtStatus uploadCommand(std::uint8_t mode, std::uint32_t& answer);
    NtStatus startUpload();
    void stopUpload(bool keepWanted);
    void submitUploadRead(std::size_t node);
    NtStatus readFromUpload(IoRequest& request, std::uint32_t wanted, std::uint32_t& answerLength);

    // download_buffer.cpp
    NtStatus downloadCommand(std::uint8_t mode, std::uint32_t& answer);
    NtStatus writeToRing(const IoRequest& request, std::uint32_t length);
    NtStatus stopDownload();
    void senderThread();
    void waitSenderBlocks(std::unique_lock<std::mutex>& lock);
    void submitBlock(std::size_t block, std::uint32_t length);

    std::shared_ptr<LowerDevice> lower_;
    std::function<void(bool)> enableInterface_;
    // Serialises enableInterface_ and the removal flag it is decided on, so
    // the watchdog's re-publish cannot land after a removal withdrew the
    // interface.
    std::mutex interfaceLock_;
    void publishInterface(bool enabled, bool removing);

    std::array<Pipe, kPipeCount> pipes_;
    std::uint16_t bulkInMaxPacket_ = 0;

    std::atomic<bool> loaded_{true};
    std::atomic<bool> started_{false};
    std::atomic<bool> removing_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> exclusive_{false};
    std::atomic<DevicePower> power_{DevicePower::kD0};
    std::atomic<std::uint32_t> openCount_{0};
    std::atomic<std::uint32_t> outstanding_{0};
    std::atomic<bool> portCheckRunning_{false};

    AutoResetEvent watchdogEvent_;
    std::atomic<std::int64_t> watchdogWakeNs_{0};  // when the watchdog looks next; 0 = now
    AutoResetEvent senderEvent_;
    AutoResetEvent powerEvent_;

    std::thread watchdog_;
    std::thread powerThread_;

    // Power requests handed to the power thread.
    std::mutex powerLock_;
    std::condition_variable powerDone_;
    std::optional<DevicePower> pendingPower_;
    std::uint64_t powerRequests_ = 0;
    std::uint64_t powerCompleted_ = 0;

    // Upload buffer.
    std::mutex uploadLock_;
    std::condition_variable uploadIdle_;
    std::vector<UploadNode> uploadNodes_;
    std::deque<std::size_t> uploadFree_;
    std::deque<std::size_t> uploadFilled_;
    std::uint32_t uploadInFlight_ = 0;
    bool uploadRunning_ = false;
    std::atomic<bool> uploadWanted_{false};
    NtStatus uploadLastStatus_ = kStatusSuccess;

    // Download ring and sender.
    std::mutex ringLock_;
    std::condition_variable blockDone_;
    std::vector<std::uint8_t> ring_;  // empty while no sender buffer exists
    std::uint32_t ringCapacity_ = 0;
    std::uint32_t ringWrite_ = 0;
    std::uint32_t ringRead_ = 0;
    std::uint32_t ringInUse_ = 0;
    std::vector<SenderBlock> blocks_;
    std::deque<std::size_t> blocksFree_;
    std::deque<std::size_t> blocksInFlight_;
    bool senderRunning_ = false;
    std::mutex senderThreadLock_;  // guards starting and joining sender_
    std::thread sender_;
};

}  // namespace zyn::driver
