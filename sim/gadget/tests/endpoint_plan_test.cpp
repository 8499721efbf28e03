/*
 * Tests endpoint planning for a gadget controller. A configuration descriptor is built for the lab
 * chip's four endpoints and planned with planForUdc or planAsDescribed. The plan's descriptors are
 * walked back into endpoints, and the kernel's first-fit endpoint assignment is replayed on them.
 * The check is that each endpoint gets exactly the number its own address carries. The last test
 * checks the FunctionFS header built from a plan.
 */
#include "sim/gadget/endpoint_plan.h"

#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>

#include "sim/gadget/functionfs_device.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim::gadget {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lab chip's endpoints, followed by a vendor descriptor the function must not get.
Bytes labChipConfiguration() {
    // 0x81 and 0x82 are IN addresses (bit 7 set), while 0x01 and 0x02 are OUT.
    const SimEndpoint endpoints[] = {
        {0x81, SimEndpointType::kInterrupt, 8, 1},
        {0x01, SimEndpointType::kBulk, 64},
        {0x82, SimEndpointType::kBulk, 64},
        {0x02, SimEndpointType::kBulk, 64},
    };
    // The tests read the result as a 9-byte configuration header, a 9-byte interface descriptor,
    // then 7-byte endpoint descriptors from offset 18.
    return buildConfigurationDescriptor(endpoints, 6);
}

// The first 7 bytes of one planned endpoint descriptor, with the plan's flag saying whether the
// chip's function serves it.
struct Endpoint {
    Bytes descriptor;
    bool served;
};

std::vector<Endpoint> endpointsOf(const EndpointPlan& plan) {
    std::vector<Endpoint> out;
    std::size_t index = 0;
    // The plan opens with the interface descriptor, whose first byte is its length, so the walk
    // starts after it. Each step adds the current descriptor's bLength: 9, 16, 23 and so on for
    // 7-byte endpoints.
    for (std::size_t at = plan.descriptors[0]; at < plan.descriptors.size(); at += plan.descriptors[at]) {
        out.push_back(
            {Bytes(plan.descriptors.begin() + at, plan.descriptors.begin() + at + 7), plan.served[index++]});
    }
    return out;
}

// What the kernel's endpoint assignment does with the descriptors in order:
// the first free endpoint of the controller's list that fits.
std::vector<std::uint8_t> assignedNumbers(const EndpointPlan& plan, const std::vector<UdcEndpoint>& udc) {
    // Marks controller endpoints already taken, so each one is given out at most once.
    std::vector<bool> claimed(udc.size(), false);
    std::vector<std::uint8_t> numbers;
    for (const auto& e : endpointsOf(plan)) {
        // Bit 7 of bEndpointAddress is the direction. Attribute bits 0-1 equal to 3 mean
        // interrupt.
        const bool in = e.descriptor[2] & 0x80;
        const bool interrupt = (e.descriptor[3] & 3) == 3;
        for (std::size_t u = 0; u < udc.size(); ++u) {
            // An interrupt endpoint takes any free endpoint of its direction, while the others
            // need one marked bulk; the first match in list order wins. An endpoint with no match
            // gets no number, which the size check catches.
            if (!claimed[u] && udc[u].in == in && (interrupt || udc[u].bulk)) {
                claimed[u] = true;
                numbers.push_back(udc[u].number);
                break;
            }
        }
    }
    return numbers;
}

TEST(EndpointPlan, OnDummyHcdEveryChipEndpointGetsItsOwnNumber) {
    const auto configuration = labChipConfiguration();
    const auto plan = planForUdc(configuration, dummyHcdEndpoints());
    ASSERT_TRUE(plan);
    const auto endpoints = endpointsOf(*plan);
    const auto numbers = assignedNumbers(*plan, dummyHcdEndpoints());
    ASSERT_EQ(numbers.size(), endpoints.size());
    std::vector<Bytes> served;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        // The low nibble of the address is the endpoint number the descriptor asks for.
        EXPECT_EQ(numbers[i], endpoints[i].descriptor[2] & 0x0F) << "endpoint " << i;
        if (endpoints[i].served) {
            served.push_back(endpoints[i].descriptor);
        }
    }
    // The chip's own four descriptors, byte for byte, and the interface announces them all.
    std::sort(served.begin(), served.end());
    std::vector<Bytes> own;
    // The chip's four endpoint descriptors, 7 bytes each, starting at 18. Both sides are sorted,
    // so order does not matter.
    for (std::size_t at = 18; at < 18 + 4 * 7; at += 7) {
        own.emplace_back(configuration.begin() + at, configuration.begin() + at + 7);
    }
    std::sort(own.begin(), own.end());
    EXPECT_EQ(served, own);
    // Byte 4 of the interface descriptor is bNumEndpoints. It must count every planned endpoint,
    // unserved ones included.
    EXPECT_EQ(plan->descriptors[4], endpoints.size());
    // Four served descriptors out of eight means the plan adds four endpoints the chip does not
    // serve.
    EXPECT_EQ(endpoints.size(), 8u);  // bulk IN 2 and bulk OUT 1 come late in dummy_hcd's list
}

TEST(EndpointPlan, AControllerWithoutTheNumberHasNoPlan) {
    const std::vector<UdcEndpoint> udc = {
        {1, true, true}, {3, false, true}, {4, true, true}, {5, false, true}};
    // The chip's addresses need endpoint numbers 1 and 2, and the test expects no plan from this
    // list.
    EXPECT_FALSE(planForUdc(labChipConfiguration(), udc));
}

TEST(EndpointPlan, AsDescribedKeepsTheDescriptorsAndLeavesOutTheRest) {
    const auto configuration = labChipConfiguration();
    const auto plan = planAsDescribed(configuration);
    ASSERT_TRUE(plan);
    // The plan is the interface descriptor plus four endpoint descriptors, 9 + 28 bytes from
    // offset 9. The trailing vendor descriptor is left out.
    EXPECT_EQ(plan->descriptors, Bytes(configuration.begin() + 9, configuration.begin() + 9 + 9 + 4 * 7));
    EXPECT_EQ(plan->served, std::vector<bool>(4, true));
    // A lone 9-byte configuration header, with no interface after it, yields no plan.
    EXPECT_FALSE(planAsDescribed(Bytes{9, 2, 9, 0, 0, 1, 0, 0x80, 50}));
}

TEST(FunctionFsDescriptors, FullSpeedBlockCountsEveryDescriptor) {
    const auto plan = planAsDescribed(labChipConfiguration());
    ASSERT_TRUE(plan);
    const auto block = functionFsDescriptors(plan->descriptors);
    auto le32 = [&](std::size_t at) {
        // The top byte is widened first, because a uint8_t promotes to int and shifting it by 24
        // could reach the sign bit.
        return block[at] | block[at + 1] << 8 | block[at + 2] << 16 |
               static_cast<std::uint32_t>(block[at + 3]) << 24;
    };
    ASSERT_EQ(block.size(), 16u + plan->descriptors.size());
    EXPECT_EQ(le32(0), static_cast<std::uint32_t>(FUNCTIONFS_DESCRIPTORS_MAGIC_V2));
    EXPECT_EQ(le32(4), block.size());
    EXPECT_EQ(le32(8), static_cast<std::uint32_t>(FUNCTIONFS_HAS_FS_DESC));
    EXPECT_EQ(le32(12), 5u);  // one interface, four endpoints
}

}  // namespace
}  // namespace zyn::sim::gadget
