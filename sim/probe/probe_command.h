#pragma once
// `zynsim probe`: runs the lab's ZYN-Link probe and its KX32F103-like target.

#include <CLI/CLI.hpp>

namespace zyn::sim {

void addProbeCommand(CLI::App& app);

}  // namespace zyn::sim
