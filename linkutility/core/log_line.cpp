/*
 * Builds one log line from a point in time and a message: hours, minutes and seconds come from
 * local time, and milliseconds from the time since the epoch.
 */
#include "linkutility/core/log_line.h"

#include <time.h>

#include <cstdio>

namespace zyn::linkutility {

std::string formatLogLine(std::string_view message, std::chrono::system_clock::time_point when) {
    auto seconds = std::chrono::system_clock::to_time_t(when);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    tm local{};
    localtime_r(&seconds, &local);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d:%03d>> ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    std::string line = prefix;
    // The prefix is 15 characters, so a message keeps at most 10240 - 15 - 2 = 10223 of them;
    // shorter messages are kept whole.
    line.append(message.substr(0, kMaxLogLine - line.size() - 2));
    line += "\r\n";
    return line;
}

}  // namespace zyn::linkutility
