/*
 * Checks chooseDataFlashPath against a table of cases. Each row gives the routing flag, whether
 * the tool's own USB enumeration found a device, the interface and the series, together with the
 * route it expects or none.
 */
#include <gtest/gtest.h>

#include "isptool/core/download_session.h"
#include "isptool/dataflash/dataflash_transfer.h"

namespace zyn::isp {
namespace {

TEST(DataFlashPath, FollowsTheRoutingTheInterfaceAndTheSeries) {
    const Route usb56{Family::kKX56x, Transport::kUsb}, usb55{Family::kKX55x, Transport::kUsb};
    const Route serial56{Family::kKX56x, Transport::kSerial}, serial55{Family::kKX55x, Transport::kSerial};
    const Route library{Family::kLibrary, Transport::kUsb}, net{Family::kNetwork, Transport::kNetwork};
    struct Case {
        bool library;
        bool ownUsbDevice;
        std::uint32_t interface;
        std::int32_t series;
        // None is expected for a series the own protocol doesn't speak: KX54x over USB without the
        // library gets no route, and the transfer then does nothing.
        std::optional<Route> path;
    } cases[] = {
        // Library mode: the own USB device of a KX56x or KX55x chip, else the library,
        // whatever the interface.
        {true, true, kInterfaceSerial, kSeriesKX56x, usb56},
        {true, true, kInterfaceNetwork, kSeriesKX55x, usb55},
        {true, true, kInterfaceUsb, kSeriesKX57x, library},
        {true, false, kInterfaceUsb, kSeriesKX56x, library},
        {true, false, kInterfaceSerial, kSeriesKX32F, library},
        // The own protocol: by interface, for the two series that speak it.
        {false, false, kInterfaceUsb, kSeriesKX56x, usb56},
        {false, false, kInterfaceUsb, kSeriesKX55x, usb55},
        {false, false, kInterfaceSerial, kSeriesKX56x, serial56},
        {false, false, kInterfaceSerial, kSeriesKX55x, serial55},
        {false, false, kInterfaceNetwork, kSeriesKX56x, net},
        {false, false, kInterfaceNetwork, kSeriesKX55x, net},
        {false, false, kInterfaceUsb, kSeriesKX54x, std::nullopt},
    };
    for (const auto& c : cases) {
        // The streamed values name the failing row, because a bare EXPECT_EQ inside the loop would
        // not say which case differed.
        EXPECT_EQ(chooseDataFlashPath(c.library, c.ownUsbDevice, c.interface, c.series), c.path)
            << c.library << " " << c.ownUsbDevice << " " << c.interface << " " << c.series;
    }
}

}  // namespace
}  // namespace zyn::isp
