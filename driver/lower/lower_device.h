#pragma once
// The lower-device contract: what the driver core needs from the USB bus
// beneath one device. A backend (libusb for real hardware, the simulated bus
// for lab devices) implements it once per device; everything above it is
// portable.
//
// Porting guide
// -------------
// - submit() is asynchronous. When it accepts the request it answers
//   kStatusPending and later completes it exactly once by calling
//   request.complete(status, transferred), from any thread (its event
//   thread, a worker, or inline from submit() itself). After complete() the
//   backend must not touch the request again. When it refuses the request
//   at once it answers the error and never calls complete().
// - cancel() asks for early completion of one submitted request; the request
//   then completes with kStatusCancelled and the bytes moved so far. It is a
//   no-op for a request that already completed. It must not block on the
//   completion.
// - abortPipe(), resetPipe(), resetPort(), readPortStatus() and
//   selectConfiguration() are synchronous and bounded in time. abortPipe()
//   returns only after every request pending on that endpoint completed.
//   The core may call them from several threads at once; the backend
//   serialises them as it needs.
// - Statuses are the driver's 32-bit status values below; a backend maps
//   its own errors onto them (device gone -> kStatusDeviceNotConnected,
//   stall -> kStatusUnsuccessful, time-out of a request -> kStatusIoTimeout).
// - Endpoint addresses name pipes: 0x81 is IN 1, 0x02 is OUT 2. Endpoint 0
//   is the control pipe and is reached through control requests only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zyn::driver {

using NtStatus = std::uint32_t;

inline constexpr NtStatus kStatusSuccess = 0x00000000;
inline constexpr NtStatus kStatusTimeout = 0x00000102;
inline constexpr NtStatus kStatusPending = 0x00000103;
inline constexpr NtStatus kStatusBufferOverflow = 0x80000005;
inline constexpr NtStatus kStatusDeviceRemoved = 0x80000010;  // the port reports the device gone
inline constexpr NtStatus kStatusUnsuccessful = 0xC0000001;
inline constexpr NtStatus kStatusInvalidParameter = 0xC000000D;
inline constexpr NtStatus kStatusNoSuchDevice = 0xC000000E;
inline constexpr NtStatus kStatusNoMedia = 0xC000000F;
inline constexpr NtStatus kStatusNotImplemented = 0xC0000002;
inline constexpr NtStatus kStatusInvalidDeviceRequest = 0xC0000010;
inline constexpr NtStatus kStatusEndOfFile = 0xC0000011;
inline constexpr NtStatus kStatusAccessDenied = 0xC0000022;
inline constexpr NtStatus kStatusBufferTooSmall = 0xC0000023;
inline constexpr NtStatus kStatusInsufficientResources = 0xC000009A;
inline constexpr NtStatus kStatusDeviceDataError = 0xC000009C;
inline constexpr NtStatus kStatusDeviceNotConnected = 0xC000009D;
inline constexpr NtStatus kStatusDeviceNotReady = 0xC00000A3;
inline constexpr NtStatus kStatusIoTimeout = 0xC00000B5;
inline constexpr NtStatus kStatusDeviceDoesNotExist = 0xC00000C0;
inline constexpr NtStatus kStatusCancelled = 0xC0000120;
inline constexpr NtStatus kStatusDeletePending = 0xC0000184;

// Errors have both top bits set; warnings (0x8...) also fail an I/O control.
constexpr bool isError(NtStatus s) {
    return (s & 0xC0000000u) == 0xC0000000u;
}
constexpr bool failsIoControl(NtStatus s) {
    return (s & 0x80000000u) != 0;
}

// Port status bits answered by readPortStatus().
inline constexpr std::uint32_t kPortEnabled = 0x1;
inline constexpr std::uint32_t kPortConnected = 0x2;

struct SetupPacket {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
};

// One request to the bus. The core owns the buffer; it stays valid until
// complete() has been called.
struct UsbRequest {
    enum class Kind : std::uint8_t { kControl, kBulkOrInterrupt };
    Kind kind = Kind::kBulkOrInterrupt;
    std::uint8_t endpoint = 0;  // bulk/interrupt only; bit 7 = IN
    SetupPacket setup{};        // control only; data stage in `buffer`
    std::span<std::uint8_t> buffer;
    std::function<void(NtStatus status, std::uint32_t transferred)> complete;
};

enum class EndpointType : std::uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

struct PipeInfo {
    std::uint8_t endpointAddress;
    EndpointType type;
    std::uint16_t maxPacketSize;
    std::uint32_t maxTransferSize;
};

class LowerDevice {
  public:
    virtual ~LowerDevice() = default;

    virtual NtStatus submit(std::shared_ptr<UsbRequest> request) = 0;
    virtual void cancel(const std::shared_ptr<UsbRequest>& request) = 0;

    virtual NtStatus abortPipe(std::uint8_t endpoint) = 0;
    // Clears a halted endpoint (synchronous reset pipe with clear stall).
    virtual NtStatus resetPipe(std::uint8_t endpoint) = 0;
    virtual NtStatus resetPort() = 0;
    // kPortEnabled / kPortConnected bits.
    virtual NtStatus readPortStatus(std::uint32_t& portStatus) = 0;

    // Selects `configurationValue` with interface `interfaceNumber` (setting
    // `alternateSetting`) and answers its pipes; maxTransferSize is what the
    // core asked. configurationValue 0 deconfigures and answers no pipe.
    virtual NtStatus selectConfiguration(std::uint8_t configurationValue, std::uint8_t interfaceNumber,
                                         std::uint8_t alternateSetting, std::uint32_t maxTransferSize,
                                         std::vector<PipeInfo>& pipes) = 0;
};

}  // namespace zyn::driver
