/*
 * Adapts libusb-1.0 to the driver's lower-device interface: each submitted request becomes an
 * asynchronous libusb transfer, tracked in a map under a mutex. Its completion callback converts
 * the libusb status, copies control-read data back, removes the entry and calls the request's
 * completion. Cancellation, pipe abort and the destructor all cancel transfers found in that map
 * and then wait on a condition variable that every completion signals. Configuration selection
 * claims one interface and reports its endpoints as pipes.
 */
#include "driver/backends/libusb/libusb_lower_device.h"

#include <cstring>
#include <vector>

namespace zyn::driver {

// Holds a reference to the request for as long as the transfer is pending; endpoint is 0 for
// control requests, which lets abortPipe(0) reach them.
struct LibusbLowerDevice::InFlight {
    LibusbLowerDevice* owner;
    std::shared_ptr<UsbRequest> request;
    std::vector<std::uint8_t> control;  // setup + data stage of control requests
    std::uint8_t endpoint;
};

NtStatus statusFromTransfer(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return kStatusSuccess;
        case LIBUSB_TRANSFER_CANCELLED:
            return kStatusCancelled;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return kStatusDeviceNotConnected;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return kStatusIoTimeout;
        case LIBUSB_TRANSFER_STALL:
        case LIBUSB_TRANSFER_OVERFLOW:
        case LIBUSB_TRANSFER_ERROR:
        default:
            return kStatusUnsuccessful;
    }
}

NtStatus statusFromError(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return kStatusSuccess;
        case LIBUSB_ERROR_NO_DEVICE:
            return kStatusDeviceNotConnected;
        case LIBUSB_ERROR_NOT_FOUND:
            return kStatusNoSuchDevice;
        case LIBUSB_ERROR_INVALID_PARAM:
            return kStatusInvalidParameter;
        case LIBUSB_ERROR_NO_MEM:
            return kStatusInsufficientResources;
        case LIBUSB_ERROR_TIMEOUT:
            return kStatusIoTimeout;
        case LIBUSB_ERROR_ACCESS:
            return kStatusAccessDenied;
        default:
            return kStatusUnsuccessful;
    }
}

std::string locationName(std::uint8_t bus, const std::uint8_t* ports, int depth) {
    std::string out =
        "b" + std::string(bus < 100 ? (bus < 10 ? "00" : "0") : "") + std::to_string(bus) + "-p";
    for (int i = 0; i < depth; ++i) {
        out += (i ? "." : "") + std::to_string(ports[i]);
    }
    return out;
}

LibusbLowerDevice::LibusbLowerDevice(libusb_device_handle* handle) : handle_(handle) {
    // With auto-detach on, claiming an interface detaches any kernel driver bound to it, and
    // releasing the interface reattaches that driver.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
}

LibusbLowerDevice::~LibusbLowerDevice() {
    std::vector<libusb_transfer*> pending;
    {
        std::unique_lock guard(lock_);
        for (auto& [transfer, flight] : inFlight_) {
            pending.push_back(transfer);
        }
    }
    for (auto* t : pending) {
        libusb_cancel_transfer(t);
    }
    {
        std::unique_lock guard(lock_);
        // Completions remove their own entries and signal idle_, so this blocks until libusb has
        // delivered every cancelled transfer; it therefore must not run on the thread that handles
        // libusb events.
        idle_.wait(guard, [this] { return inFlight_.empty(); });
    }
    if (claimed_ >= 0) {
        libusb_release_interface(handle_, claimed_);
    }
    libusb_close(handle_);
}

void LIBUSB_CALL LibusbLowerDevice::onTransfer(libusb_transfer* transfer) {
    auto* flight = static_cast<InFlight*>(transfer->user_data);
    LibusbLowerDevice* self = flight->owner;
    NtStatus st = statusFromTransfer(transfer->status);
    auto transferred = static_cast<std::uint32_t>(std::max(0, transfer->actual_length));
    // Bit 7 of the setup's request type marks a device-to-host control read, whose data libusb
    // places after the 8-byte setup packet; it is clamped to the request buffer, so 18 bytes read
    // into a 16-byte buffer report 16. Bulk transfers already wrote into the request buffer.
    if (!flight->control.empty() && (flight->control[0] & 0x80) && transferred > 0) {
        transferred =
            std::min<std::uint32_t>(transferred, static_cast<std::uint32_t>(flight->request->buffer.size()));
        std::memcpy(flight->request->buffer.data(), flight->control.data() + LIBUSB_CONTROL_SETUP_SIZE,
                    transferred);
    }
    // Taken out before the flight, which holds the request, is deleted; the callback then runs
    // with lock_ released, so it may submit again.
    auto complete = std::move(flight->request->complete);
    {
        std::lock_guard guard(self->lock_);
        self->inFlight_.erase(transfer);
    }
    libusb_free_transfer(transfer);
    delete flight;
    if (complete) {
        complete(st, transferred);
    }
    std::lock_guard guard(self->lock_);
    // Wakes the destructor and abortPipe, which recheck the map.
    self->idle_.notify_all();
}

NtStatus LibusbLowerDevice::submit(std::shared_ptr<UsbRequest> request) {
    if (gone_) {
        return kStatusDeviceNotConnected;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        return kStatusInsufficientResources;
    }
    auto* flight = new InFlight{this, request, {}, request->endpoint};
    if (request->kind == UsbRequest::Kind::kControl) {
        const auto& s = request->setup;
        // A request buffer shorter than wLength leaves the rest of an OUT data stage as the zeros
        // this resize fills in.
        flight->control.resize(LIBUSB_CONTROL_SETUP_SIZE + s.wLength);
        libusb_fill_control_setup(flight->control.data(), s.bmRequestType, s.bRequest, s.wValue, s.wIndex,
                                  s.wLength);
        if (!(s.bmRequestType & 0x80)) {
            std::memcpy(flight->control.data() + LIBUSB_CONTROL_SETUP_SIZE, request->buffer.data(),
                        std::min<std::size_t>(s.wLength, request->buffer.size()));
        }
        libusb_fill_control_transfer(transfer, handle_, flight->control.data(), onTransfer, flight, 0);
        flight->endpoint = 0;
    } else {
        libusb_fill_bulk_transfer(transfer, handle_, request->endpoint, request->buffer.data(),
                                  static_cast<int>(request->buffer.size()), onTransfer, flight, 0);
    }
    {
        std::lock_guard guard(lock_);
        // Registered before submitting so that a completion arriving at once on the event thread
        // finds its entry; a failed submit undoes this below.
        inFlight_[transfer] = flight;
    }
    const int rc = libusb_submit_transfer(transfer);
    if (rc != 0) {
        {
            std::lock_guard guard(lock_);
            inFlight_.erase(transfer);
        }
        libusb_free_transfer(transfer);
        delete flight;
        return statusFromError(rc);
    }
    // Success means only that the transfer is queued; its outcome reaches the request's completion
    // from onTransfer.
    return kStatusPending;
}

// Does not wait: each matching transfer later completes with kStatusCancelled.
void LibusbLowerDevice::cancel(const std::shared_ptr<UsbRequest>& request) {
    std::lock_guard guard(lock_);
    for (auto& [transfer, flight] : inFlight_) {
        if (flight->request == request) {
            libusb_cancel_transfer(transfer);
        }
    }
}

NtStatus LibusbLowerDevice::abortPipe(std::uint8_t endpoint) {
    std::unique_lock guard(lock_);
    for (auto& [transfer, flight] : inFlight_) {
        if (flight->endpoint == endpoint) {
            libusb_cancel_transfer(transfer);
        }
    }
    // The wait releases lock_ so completions can erase entries; it ends once no transfer for this
    // endpoint remains.
    idle_.wait(guard, [&] {
        for (auto& [transfer, flight] : inFlight_) {
            if (flight->endpoint == endpoint) {
                return false;
            }
        }
        return true;
    });
    return gone_ ? kStatusDeviceNotConnected : kStatusSuccess;
}

NtStatus LibusbLowerDevice::resetPipe(std::uint8_t endpoint) {
    return statusFromError(libusb_clear_halt(handle_, endpoint));
}

NtStatus LibusbLowerDevice::resetPort() {
    return statusFromError(libusb_reset_device(handle_));
}

// Nothing is asked of the bus: the status follows only the flag set by markGone.
NtStatus LibusbLowerDevice::readPortStatus(std::uint32_t& portStatus) {
    portStatus = gone_ ? 0 : (kPortConnected | kPortEnabled);
    return kStatusSuccess;
}

NtStatus LibusbLowerDevice::selectConfiguration(std::uint8_t configurationValue, std::uint8_t interfaceNumber,
                                                std::uint8_t alternateSetting, std::uint32_t maxTransferSize,
                                                std::vector<PipeInfo>& pipes) {
    pipes.clear();
    if (claimed_ >= 0) {
        libusb_release_interface(handle_, claimed_);
        claimed_ = -1;
    }
    // Configuration 0 only releases the interface and returns no pipes.
    if (configurationValue == 0) {
        return kStatusSuccess;
    }
    int active = 0;
    // The configuration is set only when it differs from the active one; if reading the active one
    // fails, it is left as it is.
    if (libusb_get_configuration(handle_, &active) == 0 && active != configurationValue) {
        if (const int rc = libusb_set_configuration(handle_, configurationValue); rc != 0) {
            return statusFromError(rc);
        }
    }
    if (const int rc = libusb_claim_interface(handle_, interfaceNumber); rc != 0) {
        return statusFromError(rc);
    }
    claimed_ = interfaceNumber;
    if (alternateSetting != 0) {
        libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting);
    }
    libusb_config_descriptor* config = nullptr;
    // From here an error returns with the interface still claimed and no pipes.
    if (const int rc = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config); rc != 0) {
        return statusFromError(rc);
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const auto& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const auto& alt = iface.altsetting[a];
            if (alt.bInterfaceNumber != interfaceNumber || alt.bAlternateSetting != alternateSetting) {
                continue;
            }
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const auto& ep = alt.endpoint[e];
                // The low two bits of bmAttributes give the transfer type and the low 11 bits of
                // wMaxPacketSize the packet size, so 0x1400 gives 1024.
                pipes.push_back({ep.bEndpointAddress, static_cast<EndpointType>(ep.bmAttributes & 0x03),
                                 static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF), maxTransferSize});
            }
        }
    }
    libusb_free_config_descriptor(config);
    return kStatusSuccess;
}

}  // namespace zyn::driver
