#pragma once
// `zynsim serial`: a KX56x or KX55x lab chip on a pseudo-terminal.

namespace CLI {
class App;
}

namespace zyn::sim {

void addSerialCommand(CLI::App& app);

}  // namespace zyn::sim
