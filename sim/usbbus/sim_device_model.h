#pragma once
// Contract between the device lab's simulated USB bus (SimLowerDevice, under
// the driver core in zynsim usb) and the devices that plug into it (the
// generic test devices here, the chip boot loaders of sim/usb).
//
// A model is a plain object that answers the bus:
//   - it describes itself with a device descriptor and a configuration
//     descriptor (build them with the helpers below);
//   - it receives every bulk/interrupt OUT transfer whole, in one onOut call
//     (up to 4096 bytes; with write buffering the driver sends 64-byte
//     transfers, so a model must accept a frame split over several calls);
//   - it supplies bulk/interrupt IN data one packet at a time through onIn,
//     or answers "nothing yet" (NAK) so the transfer stays pending until the
//     model calls SimBusContext::wake(), the driver's time-out or an abort;
//   - it may answer control requests; requests it declines get the standard
//     answers of the bus (descriptors, device status, features).
//
// Threading: the bus never calls one model concurrently (callbacks may come
// from different threads, one at a time), so a model needs no lock for state
// touched only in its callbacks. Callbacks must not block. wake() and wakeAfter() may be called
// from any thread, including from inside a callback.
//
// Registration: a library of models calls registerSimDeviceModel() for each
// model (typically from one function such as registerGenericSimDevices() that
// the host program calls at start-up); `zynsim usb --chip NAME` creates a
// generic device through createSimDeviceModel().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::sim {

// bmAttributes transfer types of an endpoint descriptor.
enum class SimEndpointType : std::uint8_t { kBulk = 2, kInterrupt = 3 };

struct SimEndpoint {
    std::uint8_t address;  // 0x80 bit set for IN
    SimEndpointType type;
    std::uint16_t maxPacketSize;
    std::uint8_t interval = 1;  // interrupt polling interval, frames
};

struct SimSetupPacket {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
};

// Answer of a model to one packet or request.
struct SimReply {
    enum class Kind : std::uint8_t {
        kDone,       // accepted (OUT) or delivered `length` bytes (IN, control IN)
        kNak,        // nothing now; the transfer waits for wake()
        kStall,      // endpoint halts; the transfer fails until the pipe is reset
        kNotHandled  // control only: let the bus give the standard answer
    };
    Kind kind;
    std::uint32_t length;

    static SimReply done(std::uint32_t n) { return {Kind::kDone, n}; }
    static SimReply nak() { return {Kind::kNak, 0}; }
    static SimReply stall() { return {Kind::kStall, 0}; }
    static SimReply notHandled() { return {Kind::kNotHandled, 0}; }
};

// What the bus offers a model.
class SimBusContext {
  public:
    virtual ~SimBusContext() = default;
    // Re-polls every waiting transfer of the device (new IN data, OUT room).
    virtual void wake() = 0;
    // Same, after a delay (for models that "work" for a while).
    virtual void wakeAfter(std::chrono::milliseconds delay) = 0;
    // The device leaves the bus as if its cable were pulled (an injected
    // fault): the host removes it once the current callback has returned.
    virtual void leaveBus() = 0;
};

class SimDeviceModel {
  public:
    virtual ~SimDeviceModel() = default;

    // Called once when plugged, before any other callback; the context lives
    // as long as the model is plugged.
    virtual void attach(SimBusContext& bus) { (void)bus; }

    // 18-byte device descriptor (idVendor at offset 8, idProduct at 10).
    virtual std::vector<std::uint8_t> deviceDescriptor() const = 0;
    // Full configuration descriptor, wTotalLength bytes (configuration 1).
    virtual std::vector<std::uint8_t> configurationDescriptor() const = 0;

    // One whole OUT transfer on `endpoint`. kDone with the count accepted.
    virtual SimReply onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) = 0;

    // One IN packet on `endpoint`: write at most packet.size() bytes (never
    // more than the endpoint's max packet size) and answer kDone with the
    // count. A packet shorter than the max packet size ends the transfer.
    // Bytes of a longer packet that do not fit are the model's to drop.
    virtual SimReply onIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) = 0;

    // Control request on endpoint 0. For device-to-host requests write up
    // to data.size() (= wLength) bytes; for host-to-device ones data holds
    // the data stage. kNotHandled leaves it to the bus's standard answers.
    virtual SimReply onControl(const SimSetupPacket& setup, std::span<std::uint8_t> data) {
        (void)setup;
        (void)data;
        return SimReply::notHandled();
    }

    // Bus events. Port reset and configuration changes restart the device's
    // protocol state as the model sees fit.
    virtual void onPortReset() {}
    virtual void onClearHalt(std::uint8_t endpoint) { (void)endpoint; }
    virtual void onPower(bool powered) { (void)powered; }
    virtual void onUnplug() {}
};

using SimDeviceFactory = std::function<std::unique_ptr<SimDeviceModel>()>;

struct SimDeviceModelInfo {
    std::string name;
    std::string description;
};

// Registers a model under `name` (letters, digits, '-', '_', '.').
// Returns false when the name is taken or malformed. Thread-safe.
bool registerSimDeviceModel(std::string name, std::string description, SimDeviceFactory factory);

// A new instance of the named model, or null when no such model is registered.
std::unique_ptr<SimDeviceModel> createSimDeviceModel(std::string_view name);

// Registered models, sorted by name.
std::vector<SimDeviceModelInfo> listSimDeviceModels();

// Descriptor builders for models.
std::vector<std::uint8_t> buildDeviceDescriptor(std::uint16_t idVendor, std::uint16_t idProduct,
                                                std::uint16_t bcdDevice = 0x0100,
                                                std::uint8_t maxPacketSize0 = 64);
// One configuration (value 1) with one interface (number 0) holding the
// endpoints; `padding` extra bytes of a vendor-specific descriptor make the
// total length larger when a test needs a big descriptor.
std::vector<std::uint8_t> buildConfigurationDescriptor(std::span<const SimEndpoint> endpoints,
                                                       std::uint16_t padding = 0);

}  // namespace zyn::sim
