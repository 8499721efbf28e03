/*
 * Copies each job log line into the target log once, then appends only the new tail to that copy
 * when the job's line grows.
 */
#include "isptool/app/job_lines.h"

namespace zyn::isp {

void JobLineCopy::added(std::size_t index, const LogLine& line) {
    const std::size_t copy = device_ != 0 ? to_.AddDeviceLine(device_, line.colour, line.text)
                                          : to_.AddLogLine(line.colour, "%s", line.text.c_str());
    copied_[index] = {copy, line.text};
}

void JobLineCopy::changed(std::size_t index, const LogLine& line) {
    auto copied = copied_.find(index);
    // A line without a copy, or one rewritten rather than extended, is copied whole again; copied
    // "Erase", now "Erase ok", appends " ok".
    if (copied == copied_.end() || !line.text.starts_with(copied->second.second)) {
        added(index, line);
        return;
    }
    to_.AppendToLogLine(copied->second.first, "%s", line.text.substr(copied->second.second.size()).c_str());
    copied->second.second = line.text;
}

}  // namespace zyn::isp
