/*
 * Checks functionFsDescriptors and endpointAddresses directly on the lab chip's configuration: the
 * 16-byte header fields, the byte-for-byte copy of the interface and endpoint descriptors, the
 * order of addresses, and how a cut-short descriptor ends the walk.
 */
#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>

#include "sim/gadget/functionfs_device.h"

namespace zyn::sim::gadget {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian 32-bit field. The top byte is cast so the 24-bit shift is not done on a signed
    // int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The lab chip's endpoints, followed by a vendor descriptor FunctionFS must not get.
std::vector<std::uint8_t> labChipConfiguration() {
    const SimEndpoint endpoints[] = {
        {0x81, SimEndpointType::kInterrupt, 8, 1},
        {0x01, SimEndpointType::kBulk, 64},
        {0x82, SimEndpointType::kBulk, 64},
        {0x02, SimEndpointType::kBulk, 64},
    };
    return buildConfigurationDescriptor(endpoints, 6);
}

TEST(FunctionFsDescriptors, CarryTheInterfaceAndEndpointsAtFullSpeedWithTheirOwnAddresses) {
    const auto configuration = labChipConfiguration();
    const auto block = functionFsDescriptors(configuration);
    // A 16-byte header, the 9-byte interface and four 7-byte endpoints: 53 bytes in all.
    ASSERT_EQ(block.size(), 16u + 9u + 4u * 7u);
    EXPECT_EQ(le32(block, 0), static_cast<std::uint32_t>(FUNCTIONFS_DESCRIPTORS_MAGIC_V2));
    EXPECT_EQ(le32(block, 4), block.size());
    EXPECT_EQ(le32(block, 8), static_cast<std::uint32_t>(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_VIRTUAL_ADDR));
    EXPECT_EQ(le32(block, 12), 5u);  // one interface, four endpoints
    // The descriptors themselves, byte for byte as the configuration has them.
    EXPECT_TRUE(std::equal(block.begin() + 16, block.end(), configuration.begin() + 9));
}

TEST(FunctionFsDescriptors, EndpointAddressesComeInDescriptorOrder) {
    EXPECT_EQ(endpointAddresses(labChipConfiguration()), (std::vector<std::uint8_t>{0x81, 0x01, 0x82, 0x02}));
}

TEST(FunctionFsDescriptors, ATruncatedDescriptorEndsTheWalk) {
    auto configuration = labChipConfiguration();
    // 28 bytes remain: the configuration header, the interface, the first endpoint and 3 bytes of
    // the second. The walk stops there, leaving one address and a count of 2.
    configuration.resize(9 + 9 + 7 + 3);  // the second endpoint cut short
    EXPECT_EQ(endpointAddresses(configuration), (std::vector<std::uint8_t>{0x81}));
    EXPECT_EQ(le32(functionFsDescriptors(configuration), 12), 2u);
}

}  // namespace
}  // namespace zyn::sim::gadget
