#include "sim/usbbus/bus_frames.h"

namespace zyn::sim {

std::uint64_t BusFrames::frameAt(Clock::time_point t) const {
    if (t <= origin_) {
        return 0;
    }
    return static_cast<std::uint64_t>((t - origin_) / kFrame);
}

bool BusFrames::takePacket(Clock::time_point now) {
    // A caller that read the clock a little earlier counts into the frame
    // already running.
    const std::uint64_t frame = frameAt(now);
    if (frame > frame_) {
        frame_ = frame;
        used_ = 0;
    }
    if (used_ >= kPacketsPerFrame) {
        return false;
    }
    ++used_;
    return true;
}

}  // namespace zyn::sim
