/*
 * Supplies the generic test devices that `zynsim usb --chip` can create by name, each a
 * SimDeviceModel answering the simulated bus. BaseModel holds the shared part: the descriptors,
 * built from a product ID, an endpoint list and optional padding, plus default answers that accept
 * every OUT transfer and NAK every IN packet. The derived models override only the callbacks they
 * need, and EchoModel keeps its IN data in PacketQueues. Models that produce IN data call
 * bus_->wake() after an OUT so that a waiting IN transfer is polled again.
 * registerGenericSimDevices publishes one factory per name.
 */
#include "sim/usbbus/generic_devices.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {
namespace {

// Vendor ID written into every device descriptor these models build.
constexpr std::uint16_t kTestVendor = 0x1209;

// Built once on first use. BaseModel takes the vector by value, so each model gets its own copy of
// this list: interrupt IN 0x81 and three bulk pairs, all with 64-byte packets.
const std::vector<SimEndpoint>& standardEndpoints() {
    static const std::vector<SimEndpoint> endpoints = {
        {0x81, SimEndpointType::kInterrupt, 64}, {0x01, SimEndpointType::kBulk, 64},
        {0x82, SimEndpointType::kBulk, 64},      {0x02, SimEndpointType::kBulk, 64},
        {0x83, SimEndpointType::kBulk, 64},      {0x03, SimEndpointType::kBulk, 64}};
    return endpoints;
}

// Packets waiting on one IN endpoint.
class PacketQueue {
  public:
    // Splits one transfer into packets of at most packetSize bytes, so 150 bytes at 64 become 64,
    // 64 and 22. An empty transfer queues nothing, so onIn keeps answering NAK.
    void pushTransfer(std::span<const std::uint8_t> data, std::size_t packetSize) {
        for (std::size_t pos = 0; pos < data.size(); pos += packetSize) {
            const auto n = std::min(packetSize, data.size() - pos);
            packets_.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                  data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        }
    }
    // Hands out one queued packet per IN poll. If `out` is smaller than the packet, the rest is
    // dropped together with it.
    SimReply pop(std::span<std::uint8_t> out) {
        if (packets_.empty()) {
            return SimReply::nak();
        }
        const auto& p = packets_.front();
        const auto n = std::min(out.size(), p.size());
        std::memcpy(out.data(), p.data(), n);
        packets_.pop_front();
        return SimReply::done(static_cast<std::uint32_t>(n));
    }
    void clear() { packets_.clear(); }

  private:
    std::deque<std::vector<std::uint8_t>> packets_;
};

class BaseModel : public SimDeviceModel {
  public:
    // `padding` is passed to buildConfigurationDescriptor only to make the configuration
    // descriptor longer.
    BaseModel(std::uint16_t product, std::vector<SimEndpoint> endpoints, std::uint16_t padding = 0)
        : product_(product), endpoints_(std::move(endpoints)), padding_(padding) {}
    // Every model that calls bus_->wake() relies on this pointer being set by attach.
    void attach(SimBusContext& bus) override { bus_ = &bus; }
    std::vector<std::uint8_t> deviceDescriptor() const override {
        return buildDeviceDescriptor(kTestVendor, product_);
    }
    std::vector<std::uint8_t> configurationDescriptor() const override {
        return buildConfigurationDescriptor(endpoints_, padding_);
    }
    SimReply onOut(std::uint8_t, std::span<const std::uint8_t> data) override {
        return SimReply::done(static_cast<std::uint32_t>(data.size()));
    }
    SimReply onIn(std::uint8_t, std::span<std::uint8_t>) override { return SimReply::nak(); }

  protected:
    SimBusContext* bus_ = nullptr;

  private:
    std::uint16_t product_;
    std::vector<SimEndpoint> endpoints_;
    std::uint16_t padding_;
};

// Loops each OUT endpoint back to an IN endpoint, through its own queue.
class EchoModel final : public BaseModel {
  public:
    EchoModel() : BaseModel(0x0001, standardEndpoints()) {}
    SimReply onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override {
        if (endpoint == 0x02) {
            bulk_.pushTransfer(data, 64);
        } else if (endpoint == 0x03) {
            ep3_.pushTransfer(data, 64);
        } else if (endpoint == 0x01) {
            // Whatever the length of the write on 0x01, the interrupt side gets exactly one 8-byte
            // packet: the first 8 bytes, zero-filled when the write is shorter.
            std::array<std::uint8_t, 8> packet{};
            std::memcpy(packet.data(), data.data(), std::min<std::size_t>(8, data.size()));
            interrupt_.pushTransfer(packet, 8);
        }
        // Wakes the bus even for endpoints that queue nothing; the extra re-poll only gets NAKs
        // again.
        bus_->wake();
        return SimReply::done(static_cast<std::uint32_t>(data.size()));
    }
    SimReply onIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) override {
        switch (endpoint) {
            case 0x82:
                return bulk_.pop(packet);
            case 0x83:
                return ep3_.pop(packet);
            case 0x81:
                return interrupt_.pop(packet);
            default:
                return SimReply::nak();
        }
    }
    // A port reset throws away every echo that has not been read yet.
    void onPortReset() override {
        bulk_.clear();
        ep3_.clear();
        interrupt_.clear();
    }

  private:
    PacketQueue bulk_;
    PacketQueue ep3_;
    PacketQueue interrupt_;
};

// Counts the writes on 0x02 that have not been answered yet. After three writes, three reads of
// 0x82 each get 00 00, and the fourth read is NAKed.
class AckModel final : public BaseModel {
  public:
    AckModel() : BaseModel(0x0002, standardEndpoints()) {}
    SimReply onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override {
        if (endpoint == 0x02) {
            ++acks_;
            bus_->wake();
        }
        return SimReply::done(static_cast<std::uint32_t>(data.size()));
    }
    SimReply onIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) override {
        // A packet buffer of fewer than 2 bytes is NAKed without using up an ack.
        if (endpoint != 0x82 || acks_ == 0 || packet.size() < 2) {
            return SimReply::nak();
        }
        --acks_;
        packet[0] = 0;
        packet[1] = 0;
        return SimReply::done(2);
    }

  private:
    std::uint64_t acks_ = 0;
};

// Keeps a running byte count and a hash of everything written to 0x02; other OUT endpoints are
// accepted and ignored.
class SinkModel final : public BaseModel {
  public:
    SinkModel() : BaseModel(0x0003, standardEndpoints()) {}
    SimReply onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override {
        if (endpoint == 0x02) {
            for (auto byte : data) {
                // For each byte: XOR it in, then multiply, with the product wrapping at 32 bits.
                hash_ = (hash_ ^ byte) * 16777619u;
            }
            count_ += static_cast<std::uint32_t>(data.size());
        }
        return SimReply::done(static_cast<std::uint32_t>(data.size()));
    }
    SimReply onControl(const SimSetupPacket& setup, std::span<std::uint8_t> data) override {
        // 0xC0 is a device-to-host vendor request to the device. With fewer than 8 bytes of room
        // the request falls back to the bus's standard answer.
        if (setup.bmRequestType == 0xC0 && setup.bRequest == 0x53 && data.size() >= 8) {
            for (int i = 0; i < 4; ++i) {
                // Both values go out little-endian: a count of 300 (0x12C) gives the bytes 2C 01
                // 00 00 before the four hash bytes.
                data[i] = static_cast<std::uint8_t>(count_ >> (8 * i));
                data[4 + i] = static_cast<std::uint8_t>(hash_ >> (8 * i));
            }
            return SimReply::done(8);
        }
        return SimReply::notHandled();
    }

  private:
    std::uint32_t count_ = 0;
    std::uint32_t hash_ = 2166136261u;
};

// Inherits the NAK for IN and also NAKs OUT, so transfers either way wait until the driver times
// them out or aborts them.
class SilentModel final : public BaseModel {
  public:
    SilentModel() : BaseModel(0x0004, standardEndpoints()) {}
    SimReply onOut(std::uint8_t, std::span<const std::uint8_t>) override { return SimReply::nak(); }
};

// Answers vendor requests and replaces the standard GET_STATUS answer.
class StatusModel final : public BaseModel {
  public:
    StatusModel() : BaseModel(0x0007, standardEndpoints()) {}
    SimReply onControl(const SimSetupPacket& setup, std::span<std::uint8_t> data) override {
        if (setup.bmRequestType == 0xC0 && setup.bRequest == 0x52) {
            const std::array<std::uint8_t, 8> status = {0x5A, 0xFF, 0, 0, 0, 0, 0, 0};
            // Copies only as many status bytes as wLength allows.
            const auto n = std::min(data.size(), status.size());
            std::memcpy(data.data(), status.data(), n);
            return SimReply::done(static_cast<std::uint32_t>(n));
        }
        if (setup.bmRequestType == 0x40 && setup.bRequest == 0x50) {
            // Keeps at most 64 bytes but reports the whole data stage as accepted. A 100-byte
            // write stores 64, and a later C0/50 read with wLength 16 gets the first 16 of them.
            stored_.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min<std::size_t>(64, data.size())));
            return SimReply::done(static_cast<std::uint32_t>(data.size()));
        }
        if (setup.bmRequestType == 0xC0 && setup.bRequest == 0x50) {
            const auto n = std::min(data.size(), stored_.size());
            std::memcpy(data.data(), stored_.data(), n);
            return SimReply::done(static_cast<std::uint32_t>(n));
        }
        // Standard device GET_STATUS, answered here instead of by the bus.
        if (setup.bmRequestType == 0x80 && setup.bRequest == 0x00 && data.size() >= 2) {
            data[0] = 0x01;  // self-powered
            data[1] = 0x00;
            return SimReply::done(2);
        }
        return SimReply::notHandled();
    }

  private:
    std::vector<std::uint8_t> stored_;
};

}  // namespace

// Return values are ignored. On a second call every name is already taken, so each registration
// reports false and the first set of factories stays in place.
void registerGenericSimDevices() {
    registerSimDeviceModel("echo", "bulk, endpoint 3 and interrupt echo",
                           [] { return std::make_unique<EchoModel>(); });
    registerSimDeviceModel("ack", "answers every bulk write with 2 bytes 00 00",
                           [] { return std::make_unique<AckModel>(); });
    registerSimDeviceModel("sink", "swallows bulk writes, reports count and hash",
                           [] { return std::make_unique<SinkModel>(); });
    registerSimDeviceModel("silent", "never answers", [] { return std::make_unique<SilentModel>(); });
    // The only model whose IN endpoint has an 8-byte packet limit; it has no interrupt endpoint.
    registerSimDeviceModel("small-ep82", "bulk IN 0x82 with an 8-byte max packet", [] {
        return std::make_unique<BaseModel>(
            0x0005,
            std::vector<SimEndpoint>{{0x82, SimEndpointType::kBulk, 8}, {0x02, SimEndpointType::kBulk, 64}});
    });
    registerSimDeviceModel("big-config", "a 256-byte configuration descriptor", [] {
        // 9 + 9 + 6 * 7 = 60 bytes of real descriptors, padded to 256.
        return std::make_unique<BaseModel>(0x0006, standardEndpoints(), 196);
    });
    registerSimDeviceModel("status", "device status and vendor request responder",
                           [] { return std::make_unique<StatusModel>(); });
}

}  // namespace zyn::sim
