#pragma once
// Which endpoint numbers a gadget gets is the device controller's choice:
// the kernel hands a function, descriptor by descriptor, the first free
// endpoint of the controller's list that fits, and FunctionFS's virtual
// addresses do not survive enabling the endpoints (Linux 6.1). To give a
// lab device its own numbers (a chip's 0x81, 0x01, 0x82, 0x02) on a
// controller with fixed numbers, the plan orders the device's endpoint
// descriptors and puts unused bulk endpoints before those whose number
// comes later in the list, so each lands on its own number.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyn::sim::gadget {

struct UdcEndpoint {
    std::uint8_t number;
    bool in;
    bool bulk;  // takes bulk and interrupt endpoints; otherwise interrupt only
};

// dummy_hcd's numbered endpoints in the order the kernel hands them out.
std::vector<UdcEndpoint> dummyHcdEndpoints();

struct EndpointPlan {
    // The interface descriptor and the endpoint descriptors, in order.
    std::vector<std::uint8_t> descriptors;
    // Per endpoint descriptor in order: true for the device's own, false for a filler.
    std::vector<bool> served;
};

// The device's interface and endpoint descriptors as its configuration has
// them: nothing reordered, nothing added; nullopt without an interface.
std::optional<EndpointPlan> planAsDescribed(std::span<const std::uint8_t> configuration);

// A plan in which `udc` gives every endpoint of the configuration its own
// number, with the fewest fillers; nullopt when there is none.
std::optional<EndpointPlan> planForUdc(std::span<const std::uint8_t> configuration,
                                       std::span<const UdcEndpoint> udc);

}  // namespace zyn::sim::gadget
