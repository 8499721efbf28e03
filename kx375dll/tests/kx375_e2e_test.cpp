// libkx375 against devices published in a private runtime directory: the
// lab's USB devices (zynsim usb, one process each: the generic test devices
// and lab chips) and zynlinkd itself.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "driver/core/device_command.h"
#include "driver/lower/lower_device.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"
#include "platform/devif/devif_wire.h"
#include "platform/devif/event_loop.h"
#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using zyn::test::BackgroundProcess;
using zyn::test::LabChip;
using zyn::test::LabChipOptions;
using zyn::test::LabLink;
using zyn::test::programPath;
using zyn::test::runProgram;
using zyn::test::TempDir;

constexpr std::uint32_t kAll = 0xFFFFFFFF;

class Kx375E2e : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("ZYN_RUNTIME_DIR", runtime_.c_str(), 1); }

    // Plugs one lab USB device into the runtime folder: a generic test device
    // (echo, ack, silent, status ...) or a lab chip, each its own process.
    LabChip& plug(const std::string& model, std::vector<std::string> args = {},
                  std::vector<std::string> launcher = {}) {
        ::setenv("ZYN_RUNTIME_DIR", runtime_.c_str(), 1);
        LabChipOptions options;
        options.args = std::move(args);
        options.env = {{"ZYN_RUNTIME_DIR", runtime_.string()}};
        options.stem = "lab" + std::to_string(labs_.size()) + "-";
        options.launcher = std::move(launcher);
        options.memoryFiles = model.rfind("KX", 0) == 0;
        labs_.push_back(std::make_unique<LabChip>(LabLink::kUsb, model, dir_.path(), options));
        EXPECT_TRUE(labs_.back()->ready()) << labs_.back()->output();
        return *labs_.back();
    }
    void start(const std::vector<std::string>& models) {
        for (const auto& model : models) {
            plug(model);
        }
    }

    void TearDown() override {
        for (uint32_t slot = 0; slot < 16; ++slot) {
            KX375CloseDevice(slot);
        }
        for (auto& lab : labs_) {
            EXPECT_EQ(lab->stop(), 0) << lab->output();
        }
        if (daemon_) {
            EXPECT_EQ(daemon_->stop(), 0) << daemon_->output();
        }
    }

    uint32_t openSlot(uint32_t slot) {
        const auto handle = KX375OpenDevice(slot);
        EXPECT_NE(handle, KX375_INVALID_HANDLE);
        return slot;
    }

    TempDir dir_;
    std::filesystem::path runtime_ = dir_.path();
    std::vector<std::unique_ptr<LabChip>> labs_;
    std::unique_ptr<zyn::test::Zynlinkd> daemon_;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return v;
}

TEST_F(Kx375E2e, ReadsAskForAWholePacketAndDropTheRest) {
    start({"echo"});
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetTimeout(dev, 300, 300));
    auto data = pattern(64);
    std::vector<std::uint8_t> in(64, 0xEE);

    uint32_t len = 64;
    ASSERT_TRUE(KX375WriteData(dev, data.data(), &len));
    EXPECT_EQ(len, 64u);
    len = 0;
    ASSERT_TRUE(KX375ReadData(dev, in.data(), &len));  // asks 64, keeps none
    EXPECT_EQ(len, 0u);
    len = 64;
    ASSERT_TRUE(KX375ReadData(dev, in.data(), &len));  // cut off by the time-out: success, nothing
    EXPECT_EQ(len, 0u);

    len = 64;
    ASSERT_TRUE(KX375WriteData(dev, data.data(), &len));
    len = 10;
    ASSERT_TRUE(KX375ReadData(dev, in.data(), &len));
    ASSERT_EQ(len, 10u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 10, data.begin()));
    len = 64;
    ASSERT_TRUE(KX375ReadData(dev, in.data(), &len));
    EXPECT_EQ(len, 0u);  // the other 54 bytes are gone
}

TEST_F(Kx375E2e, LargeWriteSendsAtMost4096) {
    start({"echo"});
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetTimeout(dev, 1000, 1000));
    auto data = pattern(5000);
    uint32_t len = 5000;
    ASSERT_TRUE(KX375WriteData(dev, data.data(), &len));
    EXPECT_EQ(len, 4096u);
    std::vector<std::uint8_t> in(5000);
    len = 5000;
    ASSERT_TRUE(KX375ReadData(dev, in.data(), &len));
    ASSERT_EQ(len, 4096u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 4096, data.begin()));
}

TEST_F(Kx375E2e, SilentDeviceReadEndsAtItsTimeoutWithStatus0x102) {
    start({"silent"});
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetTimeout(dev, 200, 200));
    std::uint8_t buffer[64];
    uint32_t len = 64;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(KX375ReadData(dev, buffer, &len));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(len, 0u);
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 3s);

    std::uint8_t record[72] = {6, 0, 0, 0, 64, 0, 0, 0};
    EXPECT_EQ(KX375DriverCommand(dev, record), 8u);
    EXPECT_EQ(record[0] | (record[1] << 8), 0x102);
}

TEST_F(Kx375E2e, DriverCommandFailuresReachTheCaller) {
    start({"echo"});
    const uint32_t dev = openSlot(0);
    std::uint8_t classRequest[16] = {4, 0, 0, 0, 8, 0, 0, 0, 0x21, 0x09, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(KX375DriverCommand(dev, classRequest), 0u);
    std::uint8_t endpoint9[8] = {0x08, 0, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(KX375DriverCommand(dev, endpoint9), 0u);
    std::uint8_t reserved[8] = {0, 0, 0x03, 0, 0, 0, 0, 0};
    EXPECT_EQ(KX375DriverCommand(dev, reserved), 8u);
    EXPECT_EQ(KX375DriverCommand(kAll, reserved), 0u);
    EXPECT_EQ(KX375QueryBufUpload(dev), -1);
    EXPECT_EQ(KX375QueryBufDownload(dev), -1);
    ASSERT_TRUE(KX375SetBufUpload(dev, 1));
    EXPECT_EQ(KX375QueryBufUpload(dev), 0);
    EXPECT_FALSE(KX375AbortEndPWrite(dev, 0));
    EXPECT_FALSE(KX375AbortEndPWrite(dev, 9));
    EXPECT_TRUE(KX375AbortEndPWrite(dev, 3));
    std::uint8_t b[4];
    uint32_t len = 4;
    EXPECT_FALSE(KX375ReadEndP(dev, 9, b, &len));
    EXPECT_EQ(len, 4u);  // a refused endpoint leaves the length alone
}

TEST_F(Kx375E2e, OpenSkipsAnExclusiveDeviceAndAnyCloseEndsExclusivity) {
    start({"echo", "echo"});
    auto* name = KX375GetDeviceName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name).find("vid_1209&pid_0001"), std::string::npos);
    EXPECT_EQ(KX375GetDeviceName(2), nullptr);
    EXPECT_EQ(KX375GetDeviceName(16), nullptr);
    EXPECT_EQ(KX375OpenDevice(16), KX375_INVALID_HANDLE);

    const int mine = zyn::platform::openDeviceInterface(name);
    ASSERT_GE(mine, 16);
    const int second = zyn::platform::openDeviceInterface(name);
    ASSERT_GE(second, 16);
    ASSERT_TRUE(KX375SetExclusive(static_cast<uint32_t>(mine), 1));
    std::uint32_t status = 0;
    EXPECT_EQ(zyn::platform::openDeviceInterface(name, &status), zyn::platform::kInvalidDeviceHandle);
    EXPECT_EQ(status, 0xC0000022u);

    EXPECT_EQ(KX375OpenDevice(0), KX375_INVALID_HANDLE);
    EXPECT_EQ(KX375OpenDevice(kAll), reinterpret_cast<KX375_HANDLE>(1));

    zyn::platform::closeDeviceInterface(second);  // any close ends exclusive mode
    EXPECT_NE(KX375OpenDevice(0), KX375_INVALID_HANDLE);
    zyn::platform::closeDeviceInterface(mine);
}

TEST_F(Kx375E2e, StatusDescriptorsAndIds) {
    start({"status"});
    EXPECT_EQ(KX375GetDrvVersion(), 0u);  // no slot open
    EXPECT_EQ(KX375GetUsbID(0), 0x00071209u);
    EXPECT_FALSE(KX375CloseDevice(0));  // GetUsbID left the slot closed
    const uint32_t dev = openSlot(0);
    EXPECT_EQ(KX375GetDrvVersion(), 0x28u);
    uint32_t status = 0;
    ASSERT_TRUE(KX375GetStatus(dev, &status));
    EXPECT_EQ(status, 0x065Au);
    std::uint8_t descriptor[64];
    uint32_t len = sizeof(descriptor);
    ASSERT_TRUE(KX375GetConfigDescr(dev, descriptor, &len));
    EXPECT_EQ(len, 9u + 9u + 6u * 7u);
    EXPECT_EQ(descriptor[1], 0x02);
    EXPECT_EQ(KX375GetVersion(), 0x23u);
}

std::atomic<int> interruptCalls{0};
std::atomic<std::uint8_t> interruptFirst{0};
void onInterrupt(std::uint8_t* packet) {
    interruptFirst = packet[0];
    ++interruptCalls;
}

TEST_F(Kx375E2e, InterruptRoutineRunsUntilCloseReturns) {
    start({"echo"});
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetIntRoutine(dev, onInterrupt));
    std::uint8_t packet[8] = {0x5C, 1, 2, 3, 4, 5, 6, 7};
    uint32_t len = 8;
    // The interrupt thread opens its own handle; wait until its read is in place.
    for (int i = 0; i < 400 && interruptCalls.load() == 0; ++i) {
        len = 8;
        ASSERT_TRUE(KX375WriteAuxData(dev, packet, &len));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(interruptCalls.load(), 0);
    EXPECT_EQ(interruptFirst.load(), 0x5C);
    ASSERT_TRUE(KX375CloseDevice(dev));
    const int after = interruptCalls.load();
    const int other = zyn::platform::openDeviceInterface(KX375GetDeviceName(0));
    ASSERT_GE(other, 16);
    len = 8;
    ASSERT_TRUE(KX375WriteAuxData(static_cast<uint32_t>(other), packet, &len));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(interruptCalls.load(), after);
    zyn::platform::closeDeviceInterface(other);
}

// The interrupt thread holds a handle of its own. Stopping it must not
// depend on the slot's handle: a slot whose path was looked up but never
// opened (the ISP tool's way: it opens the path itself) used to keep the
// stop polling an abort through the invalid slot handle for ever.
TEST_F(Kx375E2e, InterruptThreadOfASlotThatWasNeverOpenedStopsAtOnce) {
    auto& echo = plug("echo");
    const char* name = KX375GetDeviceName(0);
    ASSERT_NE(name, nullptr);
    interruptCalls = 0;
    ASSERT_TRUE(KX375SetIntRoutine(0, onInterrupt));
    const int own = zyn::platform::openDeviceInterface(name);
    ASSERT_GE(own, 16);
    std::uint8_t packet[8] = {0x11};
    for (int i = 0; i < 400 && interruptCalls.load() == 0; ++i) {
        uint32_t len = 8;
        ASSERT_TRUE(KX375WriteAuxData(static_cast<uint32_t>(own), packet, &len));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(interruptCalls.load(), 0);  // its next read now waits in the driver

    auto stopped = std::async(std::launch::async, [] { return KX375SetIntRoutine(0, nullptr); });
    const bool inTime = stopped.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the interrupt thread did not stop";
    if (!inTime) {
        echo.signal(SIGHUP);  // the cable pulled ends the read, and the hang
    }
    EXPECT_TRUE(stopped.get());
    const int after = interruptCalls.load();
    uint32_t len = 8;
    KX375WriteAuxData(static_cast<uint32_t>(own), packet, &len);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(interruptCalls.load(), after);
    zyn::platform::closeDeviceInterface(own);
}

// The interrupt thread started and stopped again and again: every start and
// stop succeeds (how fast a stop wakes the thread is kx375_bench's measure).
TEST_F(Kx375E2e, InterruptThreadStartsAndStopsAgainAndAgain) {
    plug("echo");
    const uint32_t dev = openSlot(0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(KX375SetIntRoutine(dev, onInterrupt));
        ASSERT_TRUE(KX375SetIntRoutine(dev, nullptr));
    }
}

// The slot table used from several threads at once: opening and closing a
// slot, looking its name up, reading its status and starting and stopping
// its interrupt thread. (Run it under ThreadSanitizer, the tsan preset, to
// see the table's races; without a lock two threads could also join the
// same interrupt thread, which ends the process.)
TEST_F(Kx375E2e, SlotTableCanBeUsedFromSeveralThreadsAtOnce) {
    plug("echo");    // device 0: vid_1209&pid_0001
    plug("status");  // device 1: pid_0007
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    auto loop = [&](auto body) {
        return std::thread([&stop, &rounds, body] {
            while (!stop.load()) {
                body();
                ++rounds;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(loop([] {
        KX375OpenDevice(0);
        KX375CloseDevice(0);
    }));
    threads.push_back(loop([] {
        KX375SetIntRoutine(0, onInterrupt);
        KX375SetIntRoutine(0, nullptr);
    }));
    threads.push_back(loop([] {
        KX375SetIntRoutine(0, onInterrupt);
        KX375CloseDevice(0);
    }));
    threads.push_back(loop([] {
        const char* name = KX375GetDeviceName(0);
        EXPECT_TRUE(name != nullptr && std::string(name).find("vid_1209&pid_0001") != std::string::npos);
        std::uint8_t descriptor[18];
        uint32_t len = sizeof descriptor;
        KX375GetDeviceDescr(0, descriptor, &len);
        KX375GetDrvVersion();
    }));
    threads.push_back(loop([] { EXPECT_EQ(KX375GetUsbID(1), 0x00071209u); }));
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GT(rounds.load(), 20);
    ASSERT_TRUE(KX375SetIntRoutine(0, nullptr));
    KX375CloseDevice(0);
    const int after = interruptCalls.load();
    const int other = zyn::platform::openDeviceInterface(KX375GetDeviceName(0));
    ASSERT_GE(other, 16);
    std::uint8_t packet[8] = {1};
    uint32_t len = 8;
    ASSERT_TRUE(KX375WriteAuxData(static_cast<uint32_t>(other), packet, &len));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(interruptCalls.load(), after) << "no interrupt thread is left running";
    zyn::platform::closeDeviceInterface(other);
}

TEST_F(Kx375E2e, AbortFromAnotherThreadEndsAPendingRead) {
    start({"silent"});
    const uint32_t dev = openSlot(0);
    std::atomic<bool> done{false};
    uint32_t len = 64;
    int result = 0;
    std::thread reader([&] {
        std::uint8_t buffer[64];
        result = KX375ReadData(dev, buffer, &len);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 100 && !done; ++i) {
        EXPECT_TRUE(KX375AbortRead(dev));
        std::this_thread::sleep_for(20ms);
    }
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(len, 0u);
}

std::vector<std::uint32_t> notified;
std::vector<std::thread::id> notifiedOn;
void onNotify(std::uint32_t event) {
    notified.push_back(event);
    notifiedOn.push_back(std::this_thread::get_id());
}

// A thread that runs its event loop gets the routine called on it.
TEST_F(Kx375E2e, NotificationsAreFilteredAndCarryEventCodes) {
    auto& loop = zyn::platform::EventLoop::forThisThread();
    EXPECT_TRUE(KX375SetDeviceNotify(3, nullptr, nullptr));  // never set: still fine
    ASSERT_TRUE(KX375SetDeviceNotify(20, "vid_1209&pid_0001", onNotify));
    auto pump = [&](std::size_t count) {
        for (int i = 0; i < 100 && notified.size() < count; ++i) {
            loop.runFor(20ms);
        }
        loop.runFor(50ms);
    };
    auto& ack = plug("ack");
    auto& echo = plug("echo");
    EXPECT_NE(echo.devicePath().find("vid_1209&pid_0001#sim-0002"), std::string::npos) << echo.devicePath();
    pump(1);
    EXPECT_EQ(notified, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(echo.stop(), 0) << echo.output();  // orderly removal
    pump(3);
    EXPECT_EQ(notified, (std::vector<std::uint32_t>{3, 1, 0}));
    ack.signal(SIGHUP);  // cable pulled
    EXPECT_TRUE(ack.waitForOutput("usb ack unplugged")) << ack.output();
    pump(4);
    EXPECT_EQ(notified.size(), 3u);  // another product: filtered out
    EXPECT_EQ(notifiedOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_TRUE(KX375SetDeviceNotify(15, nullptr, nullptr));
}

// An outside C program that runs no event loop of ours: it registers, then
// only sleeps. It hears a lab chip arrive and leave on a thread of the library
// and returns from main cleanly with the notification still registered.
TEST_F(Kx375E2e, ProgramWithoutEventLoopIsNotifiedAndExitsCleanly) {
    BackgroundProcess program({programPath("kx375_notify_consumer").string()},
                              {{"ZYN_RUNTIME_DIR", runtime_.string()}});
    ASSERT_TRUE(program.waitForOutput("registered\n")) << program.output();
    auto& chip = plug("KX561");
    ASSERT_EQ(chip.stop(), 0) << chip.output();  // orderly removal
    const std::string summary = program.waitForLine("arrival ", 15s);
    EXPECT_EQ(summary, "arrival 1 removal-pending 1 removal 1 on-main-thread 0") << program.output();
    EXPECT_EQ(program.waitForExit(), 0) << program.output();
}

TEST_F(Kx375E2e, UnplugFailsTheOpenHandle) {
    auto& echo = plug("echo");
    const uint32_t dev = openSlot(0);
    echo.signal(SIGHUP);
    ASSERT_TRUE(echo.waitForOutput("usb echo unplugged")) << echo.output();
    std::uint8_t buffer[8] = {};
    uint32_t len = 8;
    EXPECT_FALSE(KX375WriteData(dev, buffer, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(KX375GetDeviceName(0), nullptr);
}

TEST_F(Kx375E2e, PowerDownAndUpKeepTheDeviceServing) {
    auto& echo = plug("echo");
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetTimeout(dev, 1000, 1000));
    auto roundTrip = [&] {
        auto data = pattern(64);
        std::vector<std::uint8_t> in(64);
        uint32_t len = 64;
        return KX375WriteData(dev, data.data(), &len) && len == 64 && KX375ReadData(dev, in.data(), &len) &&
               len == 64 && in == data;
    };
    ASSERT_TRUE(roundTrip());
    echo.signal(SIGUSR1);
    ASSERT_TRUE(echo.waitForOutput("usb echo powered down")) << echo.output();
    echo.signal(SIGUSR2);
    ASSERT_TRUE(echo.waitForOutput("usb echo powered up")) << echo.output();
    EXPECT_TRUE(roundTrip());
    EXPECT_NE(KX375GetDeviceName(0), nullptr);
}

TEST_F(Kx375E2e, ReadPendingWhenTheDeviceGoesAwayFails) {
    struct Case {
        int signal;
        const char* line;
    };
    const Case cases[] = {{SIGUSR1, "usb silent powered down"}, {SIGHUP, "usb silent unplugged"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto& silent = plug("silent");
        const uint32_t dev = openSlot(0);  // pipe 6 has no time-out: only the device's fate ends the read
        auto read = std::async(std::launch::async, [dev] {
            std::uint8_t buffer[64];
            uint32_t len = 64;
            const int ok = KX375ReadData(dev, buffer, &len);
            return std::make_pair(ok, len);
        });
        std::this_thread::sleep_for(100ms);  // lets the read reach the driver first
        silent.signal(c.signal);
        ASSERT_TRUE(silent.waitForOutput(c.line)) << silent.output();
        // A hang guard, not a speed limit: the answer is on its way once the line is out.
        if (read.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the read outlived " << c.line;
            silent.stop();  // the removal ends it
        }
        const auto [ok, len] = read.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(len, 0u);
        KX375CloseDevice(0);
        EXPECT_EQ(silent.stop(), 0) << silent.output();
        labs_.clear();
    }
}

TEST_F(Kx375E2e, LabChipUnpluggedByAFaultLeavesTheBus) {
    auto& lab = plug("KX559", {"--fault", "unplug@frame=1"});
    EXPECT_NE(KX375GetDeviceName(0), nullptr);
    const uint32_t dev = openSlot(0);
    ASSERT_TRUE(KX375SetTimeout(dev, 300, 300));
    std::vector<std::uint8_t> readVersion(64, 0);
    readVersion[0] = 0xBB;
    uint32_t length = 2;
    ASSERT_TRUE(KX375WriteData(dev, readVersion.data(), &length));
    EXPECT_TRUE(lab.waitForOutput("usb KX559 unplugged")) << lab.output();
    EXPECT_EQ(KX375GetDeviceName(0), nullptr);
    std::uint8_t answer[64];
    length = sizeof answer;
    EXPECT_FALSE(KX375ReadData(dev, answer, &length));
}

// Several lab devices side by side: each process takes the lowest free
// position, and a position frees when its process ends.
TEST_F(Kx375E2e, LabDevicesTakeTheLowestFreePosition) {
    auto& first = plug("echo");
    auto& second = plug("echo");
    EXPECT_NE(first.devicePath().find("#sim-0001"), std::string::npos) << first.devicePath();
    EXPECT_NE(second.devicePath().find("#sim-0002"), std::string::npos) << second.devicePath();
    EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);  // even a killed process frees it
    auto& third = plug("echo");                     // in place of the socket the killed one left
    EXPECT_NE(third.devicePath().find("#sim-0001"), std::string::npos) << third.devicePath();
    EXPECT_EQ(third.devicePath(), std::string(KX375GetDeviceName(0)));
    labs_.erase(labs_.begin());
}

// zynlinkd carries no lab: it refuses the lab's options and commands.
TEST_F(Kx375E2e, ZynlinkdServesNoLabDevices) {
    for (const char* option : {"--sim", "--lab-option"}) {
        const auto refused = runProgram({programPath("zynlinkd").string(), "--runtime-dir", runtime_.string(),
                                         "--no-usb", option, "KX561"});
        EXPECT_EQ(refused.exitCode, 2) << option;
        EXPECT_NE(refused.err.find("zynsim usb --chip NAME"), std::string::npos) << refused.err;
    }
    daemon_ = std::make_unique<zyn::test::Zynlinkd>(runtime_);
    ASSERT_TRUE(daemon_->ready()) << daemon_->output();
    EXPECT_EQ(daemon_->ctl({"list"}).out, "ok 0\n");
    const auto plugged = daemon_->ctl({"plug", "echo"});
    EXPECT_NE(plugged.exitCode, 0);
    EXPECT_NE(plugged.out.find("zynsim usb --chip NAME"), std::string::npos) << plugged.out;
    EXPECT_EQ(KX375GetDeviceName(0), nullptr);
}

// Requests one connection keeps pending are capped; more are refused at once
// and the device goes on serving.
TEST_F(Kx375E2e, PendingRequestsOfAConnectionAreCapped) {
    namespace wire = zyn::platform::wire;
    auto& silent = plug("silent");
    const int fd = zyn::platform::connectTrustedSocket(silent.devicePath());
    ASSERT_GE(fd, 0);
    std::uint8_t created[4];
    ASSERT_TRUE(zyn::platform::readFully(fd, created, sizeof(created)));
    ASSERT_EQ(wire::getU32(created), zyn::driver::kStatusSuccess);
    // Bulk reads of a silent device without a time-out: they pend until closed.
    const std::uint32_t over = 5;
    for (std::uint32_t tag = 1; tag <= wire::kMaxPendingPerConnection + over; ++tag) {
        std::uint8_t record[8];
        wire::putU32(record, zyn::driver::kCmdBulkRead);
        wire::putU32(record + 4, zyn::driver::kMaxTransferLength);
        const auto header = wire::encode(wire::RequestHeader{
            tag, zyn::driver::kIoctlDeviceCommand, sizeof(record), 8 + zyn::driver::kMaxTransferLength});
        ASSERT_TRUE(zyn::platform::writeFully(fd, header.data(), header.size()));
        ASSERT_TRUE(zyn::platform::writeFully(fd, record, sizeof(record)));
    }
    std::vector<std::uint32_t> refused;
    for (std::uint32_t i = 0; i < over; ++i) {
        pollfd pfd{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << "no answer to the requests over the cap";  // hang guard
        std::uint8_t raw[wire::kAnswerHeader];
        ASSERT_TRUE(zyn::platform::readFully(fd, raw, sizeof(raw)));
        const auto answer = wire::decodeAnswer(raw);
        EXPECT_EQ(answer.status, zyn::driver::kStatusInsufficientResources);
        EXPECT_EQ(answer.count, 0u);
        refused.push_back(answer.tag);
    }
    std::vector<std::uint32_t> overCap(over);
    std::iota(overCap.begin(), overCap.end(), wire::kMaxPendingPerConnection + 1);
    EXPECT_EQ(refused, overCap);
    // Another handle is served while this one is full, and this one after closing.
    const uint32_t dev = openSlot(0);
    std::uint8_t descriptor[9] = {};
    uint32_t got = sizeof(descriptor);
    EXPECT_TRUE(KX375GetConfigDescr(dev, descriptor, &got));
    EXPECT_EQ(got, 9u);
    ::close(fd);
    std::uint8_t buffer[64];
    uint32_t len = 64;
    ASSERT_TRUE(KX375SetTimeout(dev, 100, 100));
    EXPECT_TRUE(KX375ReadData(dev, buffer, &len));
    EXPECT_EQ(len, 0u);
}

// The control socket serves each client in turn only when it has sent its
// line: clients that connect and trickle bytes hold nobody up.
TEST_F(Kx375E2e, ControlAnswersWhileIdleClientsHoldConnections) {
    daemon_ = std::make_unique<zyn::test::Zynlinkd>(runtime_);
    ASSERT_TRUE(daemon_->ready()) << daemon_->output();
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(zyn::platform::connectTrustedSocket(runtime_ / "zynlinkd.ctl"));
        ASSERT_GE(idle.back(), 0);
    }
    std::atomic<bool> listed{false};
    std::thread trickle([&] {
        while (!listed) {
            for (int fd : idle) {
                ::send(fd, "l", 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    auto list = std::async(std::launch::async, [&] { return daemon_->ctl({"list"}); });
    const bool answered = list.wait_for(60s) == std::future_status::ready;  // hang guard
    EXPECT_TRUE(answered) << "ctl list was held up by idle clients";
    listed = true;
    trickle.join();
    for (int fd : idle) {
        ::close(fd);
    }
    const auto result = list.get();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "ok 0\n");
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(Kx375E2e, DaemonAndLabMakeTheirFoldersAndSocketsPrivateUnderAnOpenUmask) {
    runtime_ = dir_ / "run";
    const mode_t old = ::umask(0);
    daemon_ = std::make_unique<zyn::test::Zynlinkd>(runtime_);
    plug("echo");
    ::umask(old);
    ASSERT_TRUE(daemon_->ready()) << daemon_->output();
    const char* device = KX375GetDeviceName(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(modeOf(runtime_), 0700u);
    EXPECT_EQ(modeOf(runtime_ / "usb"), 0700u);
    EXPECT_EQ(modeOf(runtime_ / "lab"), 0700u);
    EXPECT_EQ(modeOf(runtime_ / "zynlinkd.ctl"), 0600u);
    EXPECT_EQ(modeOf(device), 0600u);
}

// Anyone can make /tmp/zyn-<uid> before its user does and serve devices from
// it. Needs root, to run that daemon as nobody.
TEST_F(Kx375E2e, DaemonOfAnotherUserInItsOwnFolderIsNotUsed) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0 || !std::filesystem::exists(setpriv)) {
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    }
    runtime_ = dir_ / "run";
    std::filesystem::create_directory(runtime_);
    ASSERT_EQ(::chown(runtime_.c_str(), 65534, 65534), 0);
    ::chmod(dir_.path().c_str(), 0711);  // nobody passes through to its folder
    const std::vector<std::string> asNobody{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    zyn::test::Zynlinkd foreign(runtime_, asNobody);
    ASSERT_TRUE(foreign.ready()) << foreign.output();
    auto& foreignLab = plug("echo", {}, asNobody);
    ASSERT_TRUE(foreignLab.ready()) << foreignLab.output();
    std::vector<std::string> served;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_ / "usb")) {
        served.push_back(entry.path().string());
    }
    ASSERT_EQ(served.size(), 1u);

    ::setenv("ZYN_RUNTIME_DIR", runtime_.c_str(), 1);
    EXPECT_EQ(KX375GetDeviceName(0), nullptr);
    EXPECT_EQ(KX375OpenDevice(kAll), KX375_INVALID_HANDLE);
    std::uint32_t status = 0;
    EXPECT_EQ(zyn::platform::openDeviceInterface(served[0], &status), zyn::platform::kInvalidDeviceHandle);
    const auto control = foreign.ctl({"list"});
    EXPECT_NE(control.exitCode, 0);
    EXPECT_NE(control.err.find("not using " + runtime_.string() + ": it belongs to uid 65534"),
              std::string::npos)
        << control.err;
    EXPECT_EQ(foreign.stop(), 0) << foreign.output();
}

}  // namespace
