/*
 * Opens a USB programmer through the platform device interface, accepts it only if its device
 * descriptor carries the expected vendor and product IDs, sets the read and write timeouts, and
 * returns it as a ByteLink. UsbLink owns the handle from the moment it is built and closes it in
 * its destructor, so the early return after a failed descriptor check still releases the device.
 * Its write sends one whole frame through the KX375 API, and its read keeps requesting until the
 * buffer is full or the device stops supplying bytes.
 */
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"
#include "sim/isplib/byte_link.h"

namespace zyn::isplib {
namespace {

constexpr int kVendorId = 0x4B58;
constexpr int kProductId = 0x55E0;

class UsbLink : public ByteLink {
  public:
    explicit UsbLink(int handle) : handle_(handle) {}
    ~UsbLink() override { platform::closeDeviceInterface(handle_); }
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // Succeeds only when the API reports success and the count it writes back equals the frame
    // size; a partial write counts as failure.
    bool write(std::span<const std::uint8_t> frame) override {
        auto n = static_cast<std::uint32_t>(frame.size());
        // The API takes a non-const buffer; a write only reads it.
        return KX375WriteData(device(), const_cast<std::uint8_t*>(frame.data()), &n) != 0 &&
               n == frame.size();
    }

    // The count is passed in as the space left and comes back as the bytes delivered. An API
    // failure yields nullopt, while a zero or impossible count ends the loop and returns the bytes
    // gathered so far, which may be fewer than requested.
    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
        std::size_t got = 0;
        while (got < buffer.size()) {
            auto n = static_cast<std::uint32_t>(buffer.size() - got);
            if (KX375ReadData(device(), buffer.data() + got, &n) == 0) {
                return std::nullopt;
            }
            if (n == 0 || n > buffer.size() - got) {
                break;
            }
            got += n;
        }
        return got;
    }

  private:
    // The KX375 calls take the handle as an unsigned 32-bit value.
    std::uint32_t device() const { return static_cast<std::uint32_t>(handle_); }
    int handle_;
};

}  // namespace

std::unique_ptr<ByteLink> openUsbLink(const std::string& path, std::uint32_t timeoutMs) {
    const int handle = platform::openDeviceInterface(path);
    if (handle == platform::kInvalidDeviceHandle) {
        return nullptr;
    }
    // The link is created before the checks so that its destructor closes the handle on every
    // later failure.
    auto link = std::make_unique<UsbLink>(handle);
    const auto device = static_cast<std::uint32_t>(handle);
    // 18 bytes is the size of a standard USB device descriptor. idVendor sits at offset 8 and
    // idProduct at offset 10, both little-endian, which is why at least 12 bytes must arrive.
    std::uint8_t descriptor[18] = {};
    std::uint32_t length = sizeof(descriptor);
    if (KX375GetDeviceDescr(device, descriptor, &length) == 0 || length < 12 ||
        (descriptor[8] | descriptor[9] << 8) != kVendorId ||
        (descriptor[10] | descriptor[11] << 8) != kProductId) {
        return nullptr;
    }
    KX375SetTimeout(device, timeoutMs, timeoutMs);
    return link;
}

}  // namespace zyn::isplib
