// The lab bus's full-speed frame timing: the frame arithmetic on a clock of
// the test's own, and the bus keeping the packet limit and the order of
// transfers (counted per frame, never timed).
#include "sim/usbbus/bus_frames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/usbbus/sim_device_model.h"
#include "sim/usbbus/sim_lower_device.h"

namespace zyn::sim {
namespace {

using Clock = BusFrames::Clock;
using std::chrono::microseconds;

// An origin one hour past the clock's epoch leaves room for negative offsets such as at(-5).
const Clock::time_point kOrigin = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point at(std::int64_t us) {
    return kOrigin + microseconds(us);
}

// Starting 250 µs into frame 0 still gives frame 0 all 19 packets. 100 packets fill frames 0–4
// with 19 each (95), which leaves 5 for frame 5.
TEST(BusFrames, AStreamOfPacketsGetsNineteenAFrame) {
    BusFrames frames(kOrigin);
    auto now = at(250);  // the stream starts inside frame 0
    std::map<std::uint64_t, int> perFrame;
    for (int packet = 0; packet < 100;) {
        if (frames.takePacket(now)) {
            ++perFrame[frames.frameAt(now)];
            ++packet;
        } else {
            // A refused packet moves the test's own clock to the next frame's start, so no real
            // time passes.
            now = frames.nextFrame(now);
        }
    }
    const std::map<std::uint64_t, int> expected = {{0, 19}, {1, 19}, {2, 19}, {3, 19}, {4, 19}, {5, 5}};
    EXPECT_EQ(perFrame, expected);
}

TEST(BusFrames, FramesAndReportTimes) {
    const BusFrames frames(kOrigin);
    struct Case {
        std::int64_t us;
        std::uint64_t frame;
        std::int64_t reportedUs;
    };
    for (const Case& c :
         std::vector<Case>{{-5, 0, 1000}, {0, 0, 1000}, {999, 0, 1000}, {1000, 1, 2000}, {2500, 2, 3000}}) {
        EXPECT_EQ(frames.frameAt(at(c.us)), c.frame) << c.us;
        EXPECT_EQ(frames.reportTime(at(c.us)), at(c.reportedUs)) << c.us;
    }
}

TEST(BusFrames, PacketsOfATransfer) {
    for (const auto& [bytes, packets] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0, 1}, {1, 1}, {64, 1}, {65, 2}, {264, 5}, {4096, 64}}) {
        EXPECT_EQ(BusFrames::packetsFor(bytes), packets) << bytes;
    }
}

TEST(BusFrames, ALateCallerCountsIntoTheRunningFrame) {
    BusFrames frames(kOrigin);
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(frames.takePacket(at(3100)));
    }
    // A reading from 2900 µs, before frame 3 began, still counts against full frame 3. Only a time
    // in frame 4 gets new room.
    EXPECT_FALSE(frames.takePacket(at(2900))) << "frame 3 is full; an earlier reading adds no room";
    EXPECT_TRUE(frames.takePacket(at(4000)));
}

// A device whose OUT endpoint takes everything and notes the bus frame each
// transfer reached it in.
class FrameNotingSink final : public SimDeviceModel {
  public:
    std::vector<std::uint8_t> deviceDescriptor() const override {
        return buildDeviceDescriptor(0x1209, 0x00F0);
    }
    std::vector<std::uint8_t> configurationDescriptor() const override {
        const std::vector<SimEndpoint> endpoints = {{0x02, SimEndpointType::kBulk, 64},
                                                    {0x82, SimEndpointType::kBulk, 64}};
        return buildConfigurationDescriptor(endpoints);
    }
    // This runs once the whole OUT transfer reaches the model, so the frame it records is the
    // frame of the transfer's last packet.
    SimReply onOut(std::uint8_t, std::span<const std::uint8_t> data) override {
        if (bus != nullptr) {
            outFrames.push_back(bus->lastPacketFrame());
        }
        return SimReply::done(static_cast<std::uint32_t>(data.size()));
    }
    // IN always NAKs; the tests use only the OUT endpoint.
    SimReply onIn(std::uint8_t, std::span<std::uint8_t>) override { return SimReply::nak(); }

    driver::SimLowerDevice* bus = nullptr;
    std::vector<std::uint64_t> outFrames;  // one per transfer, in the bus's order
};

class FramedBus : public ::testing::Test {
  protected:
    // selectConfiguration(1) makes submit accept endpoints 0x02 and 0x82. bus is set only after
    // construction, but no transfer can reach onOut before then.
    void plug(driver::SimBusTiming timing) {
        auto model = std::make_unique<FrameNotingSink>();
        sink_ = model.get();
        lower_ = std::make_unique<driver::SimLowerDevice>(std::move(model), timing);
        sink_->bus = lower_.get();
        std::vector<driver::PipeInfo> pipes;
        ASSERT_EQ(lower_->selectConfiguration(1, 0, 0, 4096, pipes), driver::kStatusSuccess);
    }

    // Submits `count` OUT transfers of `bytes` each at once; returns after
    // all completed.
    void writeAtOnce(int count, std::uint32_t bytes) {
        data_.assign(static_cast<std::size_t>(count), std::vector<std::uint8_t>(bytes, 0x5A));
        for (int i = 0; i < count; ++i) {
            auto request = std::make_shared<driver::UsbRequest>();
            request->endpoint = 0x02;
            request->buffer = std::span(data_[static_cast<std::size_t>(i)]);
            // The callback records the bus frame at delivery and whether it ran on the submitting
            // thread, which lets the tests tell inline completion from delivery on the bus thread.
            request->complete = [this, i](driver::NtStatus status, std::uint32_t moved) {
                std::lock_guard guard(lock_);
                done_.push_back(
                    {i, status, moved, lower_->busFrame(), std::this_thread::get_id() == submitter_});
                cond_.notify_all();
            };
            ASSERT_EQ(lower_->submit(request), driver::kStatusPending);
        }
        std::unique_lock guard(lock_);
        // The 20-second limit only stops a hang; the checks count frames, not elapsed time.
        ASSERT_TRUE(cond_.wait_for(guard, std::chrono::seconds(20),
                                   [&] { return done_.size() == static_cast<std::size_t>(count); }));
    }

    struct Done {
        int index;
        driver::NtStatus status;
        std::uint32_t moved;
        std::uint64_t frame;
        bool onSubmitter;  // completed inside submit, on the submitting thread
    };
    FrameNotingSink* sink_ = nullptr;
    std::unique_ptr<driver::SimLowerDevice> lower_;
    std::vector<std::vector<std::uint8_t>> data_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::vector<Done> done_;
    // This is set while the fixture is built on the test's thread, which is also the thread that
    // submits.
    const std::thread::id submitter_ = std::this_thread::get_id();
};

TEST_F(FramedBus, SmallTransfersKeepTheirOrderAndNineteenPacketsAFrame) {
    plug(driver::SimBusTiming::kFullSpeedFrames);
    writeAtOnce(60, 64);
    ASSERT_EQ(sink_->outFrames.size(), 60u);
    std::map<std::uint64_t, int> perFrame;
    for (auto frame : sink_->outFrames) {
        ++perFrame[frame];
    }
    for (const auto& [frame, packets] : perFrame) {
        EXPECT_LE(packets, 19) << "frame " << frame;
    }
    // 60 packets at 19 per frame need at least ceil(60/19) = 4 frames.
    EXPECT_GE(perFrame.size(), 4u) << "60 packets need at least four frames";
    for (std::size_t i = 0; i < done_.size(); ++i) {
        EXPECT_EQ(done_[i].index, static_cast<int>(i)) << "completions in submission order";
        EXPECT_EQ(done_[i].status, driver::kStatusSuccess);
        EXPECT_EQ(done_[i].moved, 64u);
        // With frame timing, finish parks each completion in finished_, so the bus thread delivers
        // it, never submit.
        EXPECT_FALSE(done_[i].onSubmitter) << "a transfer is reported at its frame's end, not at once";
        EXPECT_GT(done_[i].frame, sink_->outFrames[i]) << "reported from the frame after the one it moved in";
    }
}

TEST_F(FramedBus, ALargeTransferSpansTheFramesItsPacketsNeed) {
    plug(driver::SimBusTiming::kFullSpeedFrames);
    const std::uint64_t first = lower_->busFrame();
    writeAtOnce(1, 4096);  // 64 packets: at least four frames
    ASSERT_EQ(sink_->outFrames.size(), 1u);
    // 64 packets at 19 per frame span at least four frames, so the last packet moves at least
    // three frames after the starting one.
    EXPECT_GE(sink_->outFrames[0], first + 3);
    EXPECT_GT(done_[0].frame, sink_->outFrames[0]);
    EXPECT_EQ(done_[0].moved, 4096u);
}

TEST_F(FramedBus, WithoutFrameTimingALoneTransferCompletesAtOnce) {
    plug(driver::SimBusTiming::kInstant);
    writeAtOnce(3, 64);
    for (const auto& d : done_) {
        // With instant timing each transfer finishes before the next submit, so every submit finds
        // its endpoint alone, serves it inline, and runs the callback before returning.
        EXPECT_TRUE(d.onSubmitter);
        EXPECT_EQ(d.moved, 64u);
    }
}

}  // namespace
}  // namespace zyn::sim
