// Round trip of one 64-byte write and its 2-byte answer through libkx375 and
// the lab's USB bus (zynsim usb), against a plain Unix-socket echo of the same
// sizes by another process; and a stream of 64-byte writes with and without the driver's write
// buffering, on the lab's instant bus and on its full-speed frame timing
// (zynsim usb --bus-timing), where buffering is what keeps the bus busy; and
// how long the interrupt thread takes to start and stop.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"
#include "platform/devif/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

// Handles of the lab's devices: ack answers every write with 2 bytes, sink
// swallows writes; "timed" ones keep full-speed frame timing.
std::uint32_t gAck = 0;
std::uint32_t gSink = 0;
std::uint32_t gTimedSink = 0;
constexpr int kStreamWrites = 256;

using Clock = std::chrono::steady_clock;

// The plain socket round trip: the same sizes to an echoing process of its
// own, as the driver host is one (a thread of this process would save the
// address-space switch no real exchange with a daemon can save).
class EchoProcess {
  public:
    EchoProcess() {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the parent has threads.
            ::close(pair[0]);
            std::uint8_t in[64];
            const std::uint8_t out[2] = {0, 0};
            while (zyn::platform::readFully(pair[1], in, sizeof(in)) &&
                   zyn::platform::writeFully(pair[1], out, sizeof(out))) {
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        fd_ = pair[0];
    }
    ~EchoProcess() {
        ::close(fd_);
        ::waitpid(pid_, nullptr, 0);
    }
    bool roundTrip() {
        std::uint8_t frame[64] = {};
        std::uint8_t answer[2];
        return zyn::platform::writeFully(fd_, frame, sizeof(frame)) &&
               zyn::platform::readFully(fd_, answer, sizeof(answer));
    }

  private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

constexpr int kBatch = 500;
constexpr int kBatches = 40;
// Medians over the batches of one plain round trip and of one exchange,
// measured side by side by BM_ExchangeAndEchoBatches.
double gEchoSeconds = 0;
double gExchangeSeconds = 0;

// Each iteration times a batch of plain round trips and then a batch of
// exchanges, so both see the same machine however busy it is then; each
// batch runs back to back, as a download's exchanges do. The medians over
// the batches leave out the batches another program's burst hit.
void BM_ExchangeAndEchoBatches(benchmark::State& state) {
    EchoProcess echo;
    std::uint8_t frame[64] = {};
    std::uint8_t answer[64];
    std::vector<double> echoes;
    std::vector<double> exchanges;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!echo.roundTrip()) {
                state.SkipWithError("no echo");
                return;
            }
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::uint32_t len = 64;
            KX375WriteData(gAck, frame, &len);
            len = 2;
            KX375ReadData(gAck, answer, &len);
            if (len != 2) {
                state.SkipWithError("no answer");
                return;
            }
        }
        const auto t2 = Clock::now();
        echoes.push_back(std::chrono::duration<double>(t1 - t0).count() / kBatch);
        exchanges.push_back(std::chrono::duration<double>(t2 - t1).count() / kBatch);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    gEchoSeconds = zyn::bench::median(echoes);
    gExchangeSeconds = zyn::bench::median(exchanges);
}
BENCHMARK(BM_ExchangeAndEchoBatches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kBatches);

// One exchange: KX375WriteData of 64 bytes, KX375ReadData of the 2-byte answer.
void BM_Kx375WriteRead(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(gExchangeSeconds);
    }
}
BENCHMARK(BM_Kx375WriteRead)->UseManualTime();

// One plain round trip of the same sizes.
void BM_UnixSocketEcho(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(gEchoSeconds);
    }
}
BENCHMARK(BM_UnixSocketEcho)->UseManualTime();

void BM_FullSpeedUsbFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(0.001);
    }
}
BENCHMARK(BM_FullSpeedUsbFrame)->UseManualTime();

// One iteration: kStreamWrites writes of 64 bytes, until the device has
// them all (a buffered stream is timed until its queue is empty).
void writeStream(benchmark::State& state, std::uint32_t device, bool buffered) {
    KX375SetBufDownload(device, buffered ? 1 : 0);
    std::uint8_t frame[64] = {};
    for (auto _ : state) {
        for (int i = 0; i < kStreamWrites; ++i) {
            std::uint32_t len = 64;
            while (!KX375WriteData(device, frame, &len)) {
                std::this_thread::yield();  // ring full: the sender catches up
                len = 64;
            }
        }
        while (buffered && KX375QueryBufDownload(device) > 0) {
            std::this_thread::yield();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kStreamWrites * 64);
    KX375SetBufDownload(device, 0);
}

void BM_WriteUnbuffered(benchmark::State& state) {
    writeStream(state, gSink, false);
}
void BM_WriteBuffered(benchmark::State& state) {
    writeStream(state, gSink, true);
}
void BM_WriteUnbufferedFramed(benchmark::State& state) {
    writeStream(state, gTimedSink, false);
}
void BM_WriteBufferedFramed(benchmark::State& state) {
    writeStream(state, gTimedSink, true);
}
BENCHMARK(BM_WriteUnbuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUnbufferedFramed)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WriteBufferedFramed)->Unit(benchmark::kMillisecond);

// Starting and stopping the interrupt thread of a device: a stop wakes the
// thread rather than waiting for its next poll step (20 ms, the baseline).
void noInterrupt(std::uint8_t*) {}
void BM_InterruptStartStop(benchmark::State& state) {
    for (auto _ : state) {
        KX375SetIntRoutine(gAck, noInterrupt);
        KX375SetIntRoutine(gAck, nullptr);
    }
}
BENCHMARK(BM_InterruptStartStop)->Unit(benchmark::kMillisecond);

void BM_InterruptPollStep(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(0.020);
    }
}
BENCHMARK(BM_InterruptPollStep)->UseManualTime();

// Opens a lab device's interface; 0 when it cannot.
std::uint32_t openLab(const zyn::test::LabChip& chip) {
    const int handle = zyn::platform::openDeviceInterface(chip.devicePath());
    if (handle == zyn::platform::kInvalidDeviceHandle) {
        return 0;
    }
    KX375SetTimeout(static_cast<std::uint32_t>(handle), 1000, 1000);
    return static_cast<std::uint32_t>(handle);
}

}  // namespace

int main(int argc, char** argv) {
    zyn::test::TempDir dir;
    ::setenv("ZYN_RUNTIME_DIR", dir.path().c_str(), 1);
    // The lab's generic test devices, each its own zynsim usb process.
    zyn::test::LabChipOptions options;
    options.env = {{"ZYN_RUNTIME_DIR", dir.path().string()}};
    options.memoryFiles = false;
    zyn::test::LabChip ack(zyn::test::LabLink::kUsb, "ack", dir.path(), options);
    zyn::test::LabChip sink(zyn::test::LabLink::kUsb, "sink", dir.path(), options);
    auto timedOptions = options;
    timedOptions.args = {"--bus-timing"};
    zyn::test::LabChip timedSink(zyn::test::LabLink::kUsb, "sink", dir.path(), timedOptions);
    if (!ack.ready() || !sink.ready() || !timedSink.ready()) {
        return 1;
    }
    gAck = openLab(ack);
    gSink = openLab(sink);
    gTimedSink = openLab(timedSink);
    if (gAck == 0 || gSink == 0 || gTimedSink == 0) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    const int rc = zyn::bench::runWithRatios(
        {{"BM_Kx375WriteRead", "BM_UnixSocketEcho",
          "USB exchange (64-byte write, 2-byte read) through libkx375", 2.0},
         {"BM_Kx375WriteRead", "BM_FullSpeedUsbFrame", "USB exchange through libkx375, share of a frame",
          0.05},
         {"BM_WriteBuffered", "BM_WriteUnbuffered", "64-byte writes buffered, instant lab bus"},
         {"BM_WriteBufferedFramed", "BM_WriteUnbufferedFramed",
          "64-byte writes buffered, lab bus frame timing", 0.2},
         {"BM_InterruptStartStop", "BM_InterruptPollStep",
          "interrupt thread started and stopped, share of a poll step", 0.5}});
    for (auto handle : {gAck, gSink, gTimedSink}) {
        zyn::platform::closeDeviceInterface(static_cast<int>(handle));
    }
    ack.stop();
    sink.stop();
    timedSink.stop();
    return rc;
}
