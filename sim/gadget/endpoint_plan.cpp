/*
 * Turns a configuration descriptor into the interface-plus-endpoints block a gadget function
 * announces. parse keeps the first interface descriptor and the endpoint descriptors that follow
 * it, up to the next interface descriptor. assemble writes the final endpoint count into the
 * interface and marks each endpoint as served or filler. planAsDescribed keeps the device's
 * endpoints unchanged. planForUdc replays the controller's first-fit assignment for every order of
 * the endpoints, filling passed-over controller endpoints, and keeps the order with the fewest
 * fillers.
 */
#include "sim/gadget/endpoint_plan.h"

#include <algorithm>
#include <numeric>

namespace zyn::sim::gadget {
namespace {

constexpr std::uint8_t kTypeInterface = 0x04;
constexpr std::uint8_t kTypeEndpoint = 0x05;
constexpr std::uint8_t kInterrupt = 3;

struct Parsed {
    std::vector<std::uint8_t> interface;
    std::vector<std::vector<std::uint8_t>> endpoints;
};

// The first interface (alternate setting 0) and its endpoints.
Parsed parse(std::span<const std::uint8_t> configuration) {
    Parsed out;
    // Skips the configuration descriptor by its own bLength, usually 9; empty input starts at 0
    // and never enters the loop.
    std::size_t at = configuration.empty() ? 0 : configuration[0];
    while (at + 2 <= configuration.size()) {
        const std::size_t length = configuration[at];
        // A length under 2 would never advance, and a longer one would run past the buffer.
        if (length < 2 || at + length > configuration.size()) {
            break;
        }
        const auto d = configuration.subspan(at, length);
        // Only the first interface descriptor with at least 9 bytes is kept; any later interface
        // descriptor ends parsing, so other interfaces and alternate settings are dropped.
        if (d[1] == kTypeInterface && out.interface.empty() && length >= 9) {
            out.interface.assign(d.begin(), d.end());
        } else if (d[1] == kTypeInterface) {
            break;
        } else if (d[1] == kTypeEndpoint && !out.interface.empty() && length >= 7) {
            out.endpoints.emplace_back(d.begin(), d.end());
        }
        at += length;
    }
    return out;
}

EndpointPlan assemble(std::vector<std::uint8_t> interface,
                      const std::vector<std::pair<std::vector<std::uint8_t>, bool>>& endpoints) {
    EndpointPlan plan;
    // Byte 4 is bNumEndpoints, set to the count including fillers; parse guarantees 9 bytes.
    interface[4] = static_cast<std::uint8_t>(endpoints.size());
    plan.descriptors = std::move(interface);
    for (const auto& [descriptor, served] : endpoints) {
        plan.descriptors.insert(plan.descriptors.end(), descriptor.begin(), descriptor.end());
        plan.served.push_back(served);
    }
    return plan;
}

// An unused endpoint of the controller's kind there.
std::vector<std::uint8_t> filler(const UdcEndpoint& e) {
    // Address with bit 7 for IN, type 2 bulk or 3 interrupt, wMaxPacketSize 64 little-endian,
    // interval 0 or 1; e.g. {5, true, false} gives 0x85, interrupt.
    return {7,
            kTypeEndpoint,
            static_cast<std::uint8_t>(e.number | (e.in ? 0x80 : 0)),
            static_cast<std::uint8_t>(e.bulk ? 2 : kInterrupt),
            64,
            0,
            static_cast<std::uint8_t>(e.bulk ? 0 : 1)};
}

}  // namespace

std::vector<UdcEndpoint> dummyHcdEndpoints() {
    return {{1, true, true},   {2, false, true},  {5, true, false}, {6, true, true},
            {7, false, true},  {10, true, false}, {11, true, true}, {12, false, true},
            {15, true, false}, {1, false, true},  {2, true, true}};
}

std::optional<EndpointPlan> planAsDescribed(std::span<const std::uint8_t> configuration) {
    auto parsed = parse(configuration);
    if (parsed.interface.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::vector<std::uint8_t>, bool>> endpoints;
    for (auto& e : parsed.endpoints) {
        endpoints.emplace_back(std::move(e), true);
    }
    return assemble(std::move(parsed.interface), endpoints);
}

std::optional<EndpointPlan> planForUdc(std::span<const std::uint8_t> configuration,
                                       std::span<const UdcEndpoint> udc) {
    const auto parsed = parse(configuration);
    if (parsed.interface.empty()) {
        return std::nullopt;
    }
    // Full addresses, direction bit included, used to reject fillers that would take a device
    // address.
    std::vector<std::uint8_t> wanted;
    for (const auto& e : parsed.endpoints) {
        wanted.push_back(e[2]);
    }
    std::vector<std::size_t> order(parsed.endpoints.size());
    // Starting sorted lets next_permutation visit all n! orders, e.g. 24 trials for 4 endpoints.
    std::iota(order.begin(), order.end(), 0);
    std::optional<std::vector<std::pair<std::vector<std::uint8_t>, bool>>> best;
    do {
        std::vector<bool> claimed(udc.size(), false);
        std::vector<std::pair<std::vector<std::uint8_t>, bool>> endpoints;
        bool ok = true;
        for (const auto index : order) {
            const auto& descriptor = parsed.endpoints[index];
            const bool in = (descriptor[2] & 0x80) != 0;
            // Interrupt endpoints fit any controller entry; all other types need a bulk one.
            const bool interrupt = (descriptor[3] & 0x03) == kInterrupt;
            bool placed = false;
            // The first unclaimed fitting entry is the one the kernel would hand out. E.g. after
            // 0x81 has taken {1, in}, a bulk 0x82 passes 2-out, 5-in interrupt-only, fills 6-in
            // and 11-in, and lands on the final {2, in}.
            for (std::size_t u = 0; u < udc.size() && !placed; ++u) {
                if (claimed[u] || udc[u].in != in || (!interrupt && !udc[u].bulk)) {
                    continue;
                }
                claimed[u] = true;
                if (udc[u].number == (descriptor[2] & 0x0F)) {
                    endpoints.emplace_back(descriptor, true);
                    placed = true;
                    continue;
                }
                // Claimed by a filler so the device's own number comes later; a
                // filler must not take a number the device itself uses.
                const auto fill = filler(udc[u]);
                if (std::find(wanted.begin(), wanted.end(), fill[2]) != wanted.end()) {
                    ok = false;
                    break;
                }
                endpoints.emplace_back(fill, false);
            }
            // !placed means the controller list ran out before the device's number came up.
            if (!ok || !placed) {
                ok = false;
                break;
            }
        }
        // The device's endpoints are the same in every order, so fewer descriptors means fewer
        // fillers; with strict <, the first order reaching the minimum is kept.
        if (ok && (!best || endpoints.size() < best->size())) {
            best = std::move(endpoints);
        }
    } while (std::next_permutation(order.begin(), order.end()));
    if (!best) {
        return std::nullopt;
    }
    return assemble(parsed.interface, *best);
}

}  // namespace zyn::sim::gadget
