#pragma once
// Lab devices run until the user interrupts them (SIGINT or SIGTERM); then
// they save their memory and exit cleanly.

#include <chrono>

namespace zyn::sim {

// Installs the SIGINT / SIGTERM handlers. Call once before starting devices.
void installStopSignals();

// True once SIGINT or SIGTERM has arrived.
bool stopRequested();

// Sleeps until a stop signal arrives or the time passes; returns stopRequested().
bool waitForStop(std::chrono::milliseconds timeout);

}  // namespace zyn::sim
