// The libusb backend's mappings, which need no hardware.

#include <gtest/gtest.h>

#include "driver/backends/libusb/libusb_lower_device.h"

namespace zyn::driver {
namespace {

TEST(LibusbBackend, TransferResultsBecomeDriverStatuses) {
    // Cancelled must stay cancelled: the core turns it into a cut-off transfer.
    EXPECT_EQ(statusFromTransfer(LIBUSB_TRANSFER_COMPLETED), kStatusSuccess);
    EXPECT_EQ(statusFromTransfer(LIBUSB_TRANSFER_CANCELLED), kStatusCancelled);
    EXPECT_EQ(statusFromTransfer(LIBUSB_TRANSFER_NO_DEVICE), kStatusDeviceNotConnected);
    EXPECT_EQ(statusFromTransfer(LIBUSB_TRANSFER_STALL), kStatusUnsuccessful);
    EXPECT_EQ(statusFromError(LIBUSB_ERROR_NO_DEVICE), kStatusDeviceNotConnected);
    EXPECT_EQ(statusFromError(LIBUSB_ERROR_ACCESS), kStatusAccessDenied);
}

TEST(LibusbBackend, LocationNamesAreUniquePerPort) {
    const std::uint8_t ports[] = {1, 4, 2};
    EXPECT_EQ(locationName(1, ports, 3), "b001-p1.4.2");
    EXPECT_EQ(locationName(12, ports, 1), "b012-p1");
    EXPECT_NE(locationName(1, ports, 2), locationName(2, ports, 2));
}

}  // namespace
}  // namespace zyn::driver
