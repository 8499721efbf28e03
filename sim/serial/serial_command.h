#pragma once
// `zynsim serial`: a lab chip of any catalogue series on a pseudo-terminal.

namespace CLI {
class App;
}

namespace zyn::sim {

void addSerialCommand(CLI::App& app);

}  // namespace zyn::sim
