#pragma once
// Real USB devices through libusb-1.0. Transfers are submitted without a
// libusb time-out (the driver core's watchdog aborts them); completions run
// on the monitor's event thread.

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/lower/lower_device.h"

namespace zyn::driver {

// libusb transfer and call results as driver statuses.
NtStatus statusFromTransfer(libusb_transfer_status status);
NtStatus statusFromError(int error);
// "b001-p1.4" for bus 1, ports 1.4: unique among present devices.
std::string locationName(std::uint8_t bus, const std::uint8_t* ports, int depth);

class LibusbLowerDevice final : public LowerDevice {
  public:
    explicit LibusbLowerDevice(libusb_device_handle* handle);
    ~LibusbLowerDevice() override;

    void markGone() { gone_ = true; }

    NtStatus submit(std::shared_ptr<UsbRequest> request) override;
    void cancel(const std::shared_ptr<UsbRequest>& request) override;
    NtStatus abortPipe(std::uint8_t endpoint) override;
    NtStatus resetPipe(std::uint8_t endpoint) override;
    NtStatus resetPort() override;
    NtStatus readPortStatus(std::uint32_t& portStatus) override;
    NtStatus selectConfiguration(std::uint8_t configurationValue, std::uint8_t interfaceNumber,
                                 std::uint8_t alternateSetting, std::uint32_t maxTransferSize,
                                 std::vector<PipeInfo>& pipes) override;

  private:
    struct InFlight;
    static void LIBUSB_CALL onTransfer(libusb_transfer* transfer);

    libusb_device_handle* handle_;
    std::atomic<bool> gone_{false};
    int claimed_ = -1;
    std::mutex lock_;
    std::condition_variable idle_;
    std::map<libusb_transfer*, InFlight*> inFlight_;
};

}  // namespace zyn::driver
