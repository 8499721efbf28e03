#pragma once

namespace CLI {
class App;
}

namespace zyn::sim {

// `zynsim gadget usb|probe`: lab devices as real USB gadgets (Linux).
void addGadgetCommand(CLI::App& app);

}  // namespace zyn::sim
