#include <gtest/gtest.h>

#include "isptool/core/download_session.h"
#include "isptool/dataflash/dataflash_transfer.h"

namespace zyn::isp {
namespace {

TEST(DataFlashPath, FollowsTheRoutingTheInterfaceAndTheSeries) {
    using P = DataFlashPath;
    struct Case {
        bool library;
        bool ownUsbDevice;
        std::uint32_t interface;
        std::int32_t series;
        P path;
    } cases[] = {
        // Library mode: the own USB device of a KX56x or KX55x chip, else the library,
        // whatever the interface.
        {true, true, kInterfaceSerial, kSeriesKX56x, P::kUsbKX56x},
        {true, true, kInterfaceNetwork, kSeriesKX55x, P::kUsbKX55x},
        {true, true, kInterfaceUsb, kSeriesKX57x, P::kLibrary},
        {true, false, kInterfaceUsb, kSeriesKX56x, P::kLibrary},
        {true, false, kInterfaceSerial, kSeriesKX32F, P::kLibrary},
        // The own protocol: by interface, for the two series that speak it.
        {false, false, kInterfaceUsb, kSeriesKX56x, P::kUsbKX56x},
        {false, false, kInterfaceUsb, kSeriesKX55x, P::kUsbKX55x},
        {false, false, kInterfaceSerial, kSeriesKX56x, P::kSerialKX56x},
        {false, false, kInterfaceSerial, kSeriesKX55x, P::kSerialKX55x},
        {false, false, kInterfaceNetwork, kSeriesKX56x, P::kNetwork},
        {false, false, kInterfaceNetwork, kSeriesKX55x, P::kNetwork},
        {false, false, kInterfaceUsb, kSeriesKX54x, P::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseDataFlashPath(c.library, c.ownUsbDevice, c.interface, c.series), c.path)
            << c.library << " " << c.ownUsbDevice << " " << c.interface << " " << c.series;
    }
}

}  // namespace
}  // namespace zyn::isp
