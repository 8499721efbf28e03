#pragma once
// The utility's log line: local time "hh:mm:ss:mmm>> ", the message, CR LF.
// A line holds at most 10240 characters; longer messages are cut.

#include <chrono>
#include <string>
#include <string_view>

namespace zyn::linkutility {

constexpr std::size_t kMaxLogLine = 10240;

std::string formatLogLine(std::string_view message, std::chrono::system_clock::time_point when);

}  // namespace zyn::linkutility
