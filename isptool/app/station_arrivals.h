#pragma once
// Which listed USB boot loaders a station downloads next: each chip once per
// arrival. A chip is new again only once its device interface has left the
// bus; one that missed a scan's answer is not listed, yet still there, and
// is not taken for a new one. The command line's station and the window's
// production view both follow it.

#include <set>
#include <string>
#include <vector>

#include "isptool/api/programming.h"

namespace zyn::isp {

class StationArrivals {
  public:
    // The devices of `listed` not downloaded since they arrived; paths no
    // longer among `onBus` (the bus's device interfaces) are forgotten first.
    std::vector<api::UsbDevice> fresh(const std::vector<api::UsbDevice>& listed,
                                      const std::vector<std::string>& onBus);
    // The device at `path` is done for this arrival (downloaded, or held by
    // another program and reported once).
    void done(const std::string& path) { done_.insert(path); }
    bool isDone(const std::string& path) const { return done_.contains(path); }

  private:
    std::set<std::string> done_;
};

}  // namespace zyn::isp
