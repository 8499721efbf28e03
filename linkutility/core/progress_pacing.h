#pragma once
// How the progress bar moves while a worker runs, with no word from the
// worker until it ends: a 300 ms tick adds one step up to 90; from there
// each step waits a further second, and the bar stops at 98 so that it never
// shows done before the worker sets 100.

#include <chrono>

namespace zyn::linkutility {

constexpr std::chrono::milliseconds kProgressTick{300};

// The bar's position after `elapsed` since the worker started.
int pacedProgress(std::chrono::milliseconds elapsed);

}  // namespace zyn::linkutility
