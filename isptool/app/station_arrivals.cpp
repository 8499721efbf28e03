/*
 * Narrows a scan's listed devices to those not yet done for this arrival, after forgetting done
 * paths that have left the bus.
 */
#include "isptool/app/station_arrivals.h"

namespace zyn::isp {

std::vector<api::UsbDevice> StationArrivals::fresh(const std::vector<api::UsbDevice>& listed,
                                                   const std::vector<std::string>& onBus) {
    const std::set<std::string> present(onBus.begin(), onBus.end());
    // Forgetting these first lets a chip replugged at the same path count as fresh again.
    std::erase_if(done_, [&](const std::string& path) { return !present.contains(path); });
    std::vector<api::UsbDevice> fresh;
    for (const api::UsbDevice& device : listed) {
        if (!done_.contains(device.path)) {
            fresh.push_back(device);
        }
    }
    return fresh;
}

}  // namespace zyn::isp
