/*
 * Keeps process-wide tables of the tool's log routines so that a 32-bit token can stand for each
 * routine, and implements LibraryLog on top of them. A LibraryLog resolves its tokens once, when
 * it is built. step() opens a line, finish() appends the step's outcome through the append
 * routine, and lines logged while a step is open are held in waiting_ and shown in order after
 * that outcome.
 */
#include "sim/isplib/library_log.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zyn::isplib {
namespace {

template <typename Routine>
class RoutineRegistry {
  public:
    // A token is a list position plus one, so the first routine gets 1, and a routine already in
    // the list keeps its position. Both add and find run under the mutex.
    std::uint32_t add(Routine routine) {
        std::lock_guard lock(mutex_);
        auto found = std::find(routines_.begin(), routines_.end(), routine);
        if (found == routines_.end()) {
            found = routines_.insert(routines_.end(), routine);
        }
        return static_cast<std::uint32_t>(found - routines_.begin()) + 1;
    }
    Routine find(std::uint32_t token) {
        std::lock_guard lock(mutex_);
        // Token 0 and tokens past the end of the list give nullptr.
        return token >= 1 && token <= routines_.size() ? routines_[token - 1] : nullptr;
    }

  private:
    std::mutex mutex_;
    std::vector<Routine> routines_;
};

// A function-local static, so each registry is built on first use.
RoutineRegistry<ZYN55X_LOG_LINE>& lineRoutines() {
    static RoutineRegistry<ZYN55X_LOG_LINE> registry;
    return registry;
}

RoutineRegistry<ZYN55X_LOG_APPEND>& appendRoutines() {
    static RoutineRegistry<ZYN55X_LOG_APPEND> registry;
    return registry;
}

}  // namespace

std::uint32_t registerLogLine(ZYN55X_LOG_LINE routine) {
    return lineRoutines().add(routine);
}

std::uint32_t registerLogAppend(ZYN55X_LOG_APPEND routine) {
    return appendRoutines().add(routine);
}

LibraryLog::LibraryLog(std::uint32_t lineToken, std::uint32_t appendToken, bool chinese)
    : line_(lineRoutines().find(lineToken)), append_(appendRoutines().find(appendToken)), chinese_(chinese) {}

// Lines of every level wait while a step is open, not only errors. With no line routine the text
// is dropped.
void LibraryLog::line(LogLevel level, const std::string& text) const {
    if (stepOpen_) {
        waiting_.emplace_back(level, text);
    } else if (line_ != nullptr) {
        line_(static_cast<std::uint8_t>(level), text.c_str());
    }
}

void LibraryLog::step(const char* english, const char* chinese) const {
    finish(false);  // a step left open by a failure ends here
    line(LogLevel::kDefault, english, chinese);
    stepOpen_ = true;
}

void LibraryLog::line(LogLevel level, const char* english, const char* chinese) const {
    line(level, std::string(text(english, chinese)));
}

void LibraryLog::append(const char* english, const char* chinese) const {
    if (append_ != nullptr) {
        append_(-1, text(english, chinese));
    }
}

// Example: step("Erase...") followed by an error line and then finish(false) shows "Erase..." with
// " failure" appended, then the error line. stepOpen_ is cleared first, so line() shows the
// waiting lines instead of queuing them again.
bool LibraryLog::finish(bool ok) const {
    if (!stepOpen_) {
        return ok;
    }
    stepOpen_ = false;
    if (ok) {
        append(" complete", "完成");
    } else {
        append(" failure", "失败");
    }
    for (const auto& [level, text] : waiting_) {
        line(level, text);
    }
    waiting_.clear();
    return ok;
}

}  // namespace zyn::isplib
