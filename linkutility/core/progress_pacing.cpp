#include "linkutility/core/progress_pacing.h"

#include <algorithm>

namespace zyn::linkutility {
namespace {

constexpr int kSlowFrom = 90;
constexpr int kStopAt = 98;
constexpr std::chrono::milliseconds kSlowPause{1000};

}  // namespace

int pacedProgress(std::chrono::milliseconds elapsed) {
    if (elapsed.count() <= 0) {
        return 0;
    }
    const auto ticks = elapsed / kProgressTick;
    if (ticks <= kSlowFrom) {
        return static_cast<int>(ticks);
    }
    // The tick after reaching 90 starts the first slow step; each one takes
    // the pause and the next tick.
    const auto slow = (elapsed - kSlowFrom * kProgressTick) / (kProgressTick + kSlowPause);
    return static_cast<int>(std::min<std::int64_t>(kSlowFrom + slow, kStopAt));
}

}  // namespace zyn::linkutility
