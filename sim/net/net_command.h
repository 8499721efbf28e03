#pragma once
// `zynsim net`: a networked KX56x lab chip (UDP discovery, TCP download).

namespace CLI {
class App;
}

namespace zyn::sim {

void addNetCommand(CLI::App& app);

}  // namespace zyn::sim
