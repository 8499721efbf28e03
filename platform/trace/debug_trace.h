#pragma once
// The debugger output of the tools. Lines reach stderr when the environment
// variable ZYN_DEBUG_TRACE is set to a non-empty value (or tracing is switched
// on by a program's flag); tests may install their own sink.

#include <functional>
#include <string_view>

namespace zyn::platform {

void debugOutput(std::string_view line);

void setDebugTraceEnabled(bool enabled);
bool debugTraceEnabled();

// Replaces the stderr sink; an empty function restores it. Installed sinks
// receive every line whether or not tracing is enabled.
void setDebugTraceSink(std::function<void(std::string_view)> sink);

}  // namespace zyn::platform
