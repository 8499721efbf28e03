/*
 * Checks the configuration-descriptor parser against descriptors built by the simulator and
 * against hand-made broken byte strings.
 */
#include "driver/core/config_descriptor.h"

#include <gtest/gtest.h>

#include "sim/usbbus/sim_device_model.h"

namespace zyn::driver {
namespace {

TEST(ConfigDescriptor, FirstInterfaceAndItsEndpoints) {
    const sim::SimEndpoint endpoints[] = {{0x82, sim::SimEndpointType::kBulk, 64},
                                          {0x02, sim::SimEndpointType::kBulk, 512}};
    const auto bytes = sim::buildConfigurationDescriptor(endpoints, 300);
    EXPECT_EQ(configurationTotalLength(bytes), bytes.size());
    const auto iface = parseFirstInterface(bytes);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->configurationValue, 1);
    ASSERT_EQ(iface->endpoints.size(), 2u);
    EXPECT_EQ(iface->endpoints[1].maxPacketSize, 512);
}

TEST(ConfigDescriptor, MalformedInputIsRejectedOrCutShort) {
    // Empty input, a two-byte header, a first descriptor of type 4 instead of 2, and one that
    // announces 18 bytes but holds 11, its second descriptor having length zero.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {}, {9, 2}, {9, 4, 0, 0, 1, 1, 0, 0x80, 50}, {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 0, 4}};
    for (const auto& b : bad) {
        EXPECT_FALSE(parseFirstInterface(b));
    }
    // An endpoint descriptor running past the end is dropped.
    std::vector<std::uint8_t> cut = {9, 2, 25, 0,    1, 1, 0, 0x80, 50, 9,   4,
                                     0, 0, 1,  0xFF, 0, 0, 0, 7,    5,  0x82};
    const auto iface = parseFirstInterface(cut);
    ASSERT_TRUE(iface);
    EXPECT_TRUE(iface->endpoints.empty());
}

}  // namespace
}  // namespace zyn::driver
