#pragma once
// `zynsim usb`: one lab chip on the lab's simulated USB bus, hosted by the
// driver core and published in the runtime folder where libkx375 finds it.

namespace CLI {
class App;
}

namespace zyn::sim {

void addUsbCommand(CLI::App& app);

}  // namespace zyn::sim
