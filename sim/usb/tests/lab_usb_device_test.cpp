/*
 * Drives LabUsbBootLoader models directly through onOut and onIn, with CountingBus standing in for
 * the bus and only counting wake-ups and departures. The fixture makes each named LabUsbChip once
 * per test and plugs new models from it, so memory carries over a replug. exchange splits a frame
 * into 64-byte OUT transfers, then polls IN, sleeping 1 ms per NAK, until enough bytes arrive, a
 * stall comes or 1000 polls pass.
 */
#include "sim/usb/lab_usb_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "platform/trace/debug_trace.h"
#include "sim/bootloader/lab_series.h"
#include "sim/usb/lab_usb_devices.h"

namespace zyn::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct CountingBus : SimBusContext {
    std::atomic<int> wakes{0};
    std::atomic<int> departures{0};
    void wake() override { ++wakes; }
    void wakeAfter(std::chrono::milliseconds) override { ++wakes; }
    void leaveBus() override { ++departures; }
};

class LabUsbTest : public ::testing::Test {
  protected:
    // The chips of the tests, each with the options zynsim usb would take.
    static LabOptions optionsFor(const std::string& name) {
        // Each test chip gets one fixed option: an unplug fault on frame 3 for KX559, a 30 ms slow
        // answer for KX557, and read protection for KX32F102.
        LabOptions o;
        o.chip = name;
        if (name == "KX559") {
            o.faults = {"unplug@frame=3"};
        } else if (name == "KX557") {
            o.slowMs = 30;
        } else if (name == "KX32F102") {
            o.readProtected = true;
        }
        return o;
    }

    // Plugs a model of the named chip; the same chip on every plug of a test.
    std::unique_ptr<SimDeviceModel> plug(const char* name) {
        // The map lookup adds an empty entry the first time, so make runs once per name and later
        // plugs reuse that chip.
        auto& chip = chips[name];
        if (!chip) {
            std::string error;
            chip = LabUsbChip::make(optionsFor(name), error);
            EXPECT_TRUE(chip) << name << ": " << error;
            if (!chip) {
                return nullptr;
            }
        }
        auto model = chip->plug();
        // Attached so that wake-ups and leaving the bus land in this fixture's counters.
        model->attach(bus);
        return model;
    }

    // Sends one frame the way write buffering does (64-byte transfers) and
    // collects `want` answer bytes packet by packet.
    static Bytes exchange(SimDeviceModel& m, const Bytes& frame, std::size_t want) {
        // A 263-byte frame goes as 64, 64, 64, 64 and 7 bytes, and a frame under 64 bytes goes as
        // one short transfer.
        for (std::size_t at = 0; at < frame.size(); at += 64) {
            auto n = std::min<std::size_t>(64, frame.size() - at);
            auto r = m.onOut(0x02, std::span(frame).subspan(at, n));
            EXPECT_EQ(r.kind, SimReply::Kind::kDone);
        }
        Bytes answer;
        // The 1000-poll cap, with 1 ms sleeps, bounds a missing answer at about a second or more.
        // A stall ends the wait early.
        for (int polls = 0; answer.size() < want && polls < 1000; ++polls) {
            std::uint8_t packet[64];
            auto r = m.onIn(0x82, packet);
            if (r.kind == SimReply::Kind::kDone) {
                answer.insert(answer.end(), packet, packet + r.length);
            } else if (r.kind == SimReply::Kind::kStall) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return answer;
    }

    CountingBus bus;
    std::map<std::string, std::unique_ptr<LabUsbChip>> chips;
};

TEST_F(LabUsbTest, EveryCatalogueChipHasAUsbBootLoaderWithTheBootLoaderIds) {
    for (const char* name : {"KX561", "KX559C", "KX545", "KX579C", "KX32F103", "KX32V101"}) {
        std::string error;
        LabOptions options;
        options.chip = name;
        EXPECT_TRUE(LabUsbChip::make(options, error)) << name << ": " << error;
    }
    for (const auto& chip : labCatalogue()) {
        if (labSeriesFacts(chip)) {
            std::string error;
            LabOptions options;
            options.chip = chip.name;
            EXPECT_TRUE(LabUsbChip::make(options, error)) << chip.name << ": " << error;
        }
    }

    auto m = plug("KX561");
    auto d = m->deviceDescriptor();
    ASSERT_EQ(d.size(), 18u);
    // idVendor and idProduct are little-endian at offsets 8 and 10 of the standard 18-byte device
    // descriptor.
    EXPECT_EQ(d[8] | d[9] << 8, 0x4B58);
    EXPECT_EQ(d[10] | d[11] << 8, 0x55E0);
    auto c = m->configurationDescriptor();
    Bytes endpoints;
    // Walks the descriptors by their own length bytes, collecting the address of each one of type
    // 5 (endpoint). A zero length stops the walk, which would otherwise not advance.
    for (std::size_t i = 0; i + 1 < c.size(); i += c[i]) {
        if (c[i] == 0) {
            break;
        }
        if (c[i + 1] == 5) {
            endpoints.push_back(c[i + 2]);
        }
    }
    EXPECT_EQ(endpoints, (Bytes{0x81, 0x01, 0x82, 0x02}));
}

TEST_F(LabUsbTest, Kx56xIdentifyInformationAndDownloadAcrossReplug) {
    auto m = plug("KX563");
    // 263 bytes, so the last 7 bytes form the short packet that ends the transfer.
    Bytes identify(263, 0);
    identify[0] = 0xA2;
    std::string text = "USB DBG KX563 & ISP";
    std::copy(text.begin(), text.end(), identify.begin() + 1);
    EXPECT_EQ(exchange(*m, identify, 2), (Bytes{0, 0}));
    auto info = exchange(*m, {0xAF, 0x00}, 18);
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(info[14], 0x42);

    EXPECT_EQ(exchange(*m, {0xA6, 0, 0, 0, 0}, 2), (Bytes{0, 0}));
    EXPECT_EQ(exchange(*m, {0xA9, 0, 0, 0, 0}, 2), (Bytes{0, 0}));
    Bytes program{0xA8, 0x00, 0x01, 0, 0, 0, 0};
    program.resize(263, 0x5C);
    EXPECT_EQ(exchange(*m, program, 2), (Bytes{0, 0}));
    // Only the model is destroyed; the chip stays in the fixture's map, so the second model sees
    // the programmed flash.
    m.reset();  // unplugged

    auto again = plug("KX563");
    EXPECT_EQ(exchange(*again, {0xA6, 0, 0, 0, 0}, 2), (Bytes{0, 0}));
    Bytes verify = program;
    verify[0] = 0xA7;
    EXPECT_EQ(exchange(*again, verify, 2), (Bytes{0, 0})) << "flash kept across the replug";
}

TEST_F(LabUsbTest, Kx55xDataFlashReadComesAsWholeMemoryInPackets) {
    auto m = plug("KX555");  // 2 KB DataFlash
    Bytes identify{0xA2, 0x13};
    std::string text = "USB DBG KX559 & ISP";
    identify.insert(identify.end(), text.begin(), text.end());
    // Padded to 63 bytes, so the frame goes as one short packet.
    identify.resize(63, 0);
    EXPECT_EQ(exchange(*m, identify, 2), (Bytes{0x55, 0x00}));
    // The 2048-byte answer is read back as 32 IN packets of 64 bytes.
    auto df = exchange(*m, {0xB7, 0x00}, 2048);
    EXPECT_EQ(df, Bytes(2048, 0x00)) << "the KX555's DataFlash erases to zero";
    EXPECT_EQ(exchange(*m, Bytes{0xBB, 0x00}, 2), (Bytes{0x22, 0x00}));
}

TEST_F(LabUsbTest, ReadProtectedKx32ModelRefusesTheKeyUntilUnprotected) {
    auto m = plug("KX32F102");
    auto options = exchange(*m, {0xC0, 0x00, 0x00}, 14);
    ASSERT_EQ(options.size(), 14u);
    EXPECT_EQ(options[2], 0x00);
    EXPECT_EQ(exchange(*m, {0xA6, 1, 2, 3, 4}, 2), (Bytes{1, 0}));
    EXPECT_EQ(exchange(*m, {0xC2, 0x00, 0x00}, 2), (Bytes{0, 0}));
    EXPECT_EQ(exchange(*m, {0xA6, 1, 2, 3, 4}, 2), (Bytes{0, 0}));
}

TEST_F(LabUsbTest, DebugStartGoesToTheTrace) {
    std::vector<std::string> lines;
    // plug passes no notice routine, so the notice goes to the debug trace, which is captured here
    // and detached before the check.
    platform::setDebugTraceSink([&](std::string_view line) { lines.emplace_back(line); });
    auto m = plug("KX569");
    EXPECT_EQ(exchange(*m, {0xC3, 0x00, 0x00}, 2), (Bytes{0, 0}));
    platform::setDebugTraceSink({});
    EXPECT_EQ(lines, std::vector<std::string>{"KX569 debug started"});
}

TEST_F(LabUsbTest, DebugStartGoesToTheNoticeRoutineWhenGiven) {
    std::string error;
    LabOptions options;
    options.chip = "KX575";
    auto chip = LabUsbChip::make(options, error);
    ASSERT_TRUE(chip) << error;
    std::vector<std::string> lines;
    auto m = chip->plug([&](const std::string& line) { lines.push_back(line); });
    // Plugged through the LabUsbChip directly so that a notice routine can be passed, which means
    // attach is done by hand.
    m->attach(bus);
    EXPECT_EQ(exchange(*m, {0xC3, 0x00, 0x00}, 2), (Bytes{0, 0}));
    EXPECT_EQ(lines, std::vector<std::string>{"KX575 debug started"});
}

TEST_F(LabUsbTest, SlowChipHoldsItsAnswerBack) {
    auto m = plug("KX557");
    Bytes frame{0xBB, 0x00};
    m->onOut(0x02, frame);
    std::uint8_t packet[64];
    // Polled right away, inside KX557's 30 ms delay, the answer is held back; 60 ms later it is
    // delivered.
    EXPECT_EQ(m->onIn(0x82, packet).kind, SimReply::Kind::kNak);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(m->onIn(0x82, packet).kind, SimReply::Kind::kDone);
    EXPECT_GT(bus.wakes.load(), 0);
}

TEST_F(LabUsbTest, UnpluggedChipLeavesTheBusAndStallsEveryPipe) {
    auto m = plug("KX559");
    Bytes frame{0xBB, 0x00};
    EXPECT_EQ(exchange(*m, frame, 2).size(), 2u);
    EXPECT_EQ(exchange(*m, frame, 2).size(), 2u);
    EXPECT_EQ(bus.departures.load(), 0);
    // The unplug comes with frame 3: its answer is still delivered, and the model leaves the bus
    // once.
    EXPECT_EQ(exchange(*m, frame, 2).size(), 2u) << "frame 3 is still answered";
    EXPECT_EQ(bus.departures.load(), 1);
    // Later frames stall without a second departure, and IN stalls once the queue is empty.
    EXPECT_EQ(m->onOut(0x02, frame).kind, SimReply::Kind::kStall);
    EXPECT_EQ(bus.departures.load(), 1);
    std::uint8_t packet[64];
    EXPECT_EQ(m->onIn(0x82, packet).kind, SimReply::Kind::kStall);
}

TEST_F(LabUsbTest, OptionsAreCheckedWhenGiven) {
    std::string error;
    LabOptions unknown;
    unknown.chip = "KX999";
    EXPECT_FALSE(LabUsbChip::make(unknown, error));
    // A version of 1.0 for a KX565, read protection on a chip without a protection byte, and an
    // unknown fault each make make fail. The fault's error names the fault.
    LabOptions version;
    version.chip = "KX565";
    version.version = "1.0";
    EXPECT_FALSE(LabUsbChip::make(version, error));
    LabOptions noProtectionByte;
    noProtectionByte.chip = "KX561";
    noProtectionByte.readProtected = true;
    EXPECT_FALSE(LabUsbChip::make(noProtectionByte, error)) << "no read protection byte";
    LabOptions fault;
    fault.chip = "KX565";
    fault.faults = {"explode"};
    EXPECT_FALSE(LabUsbChip::make(fault, error));
    EXPECT_NE(error.find("explode"), std::string::npos);
}

}  // namespace
}  // namespace zyn::sim
