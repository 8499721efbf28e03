// The own ISP workers' time per command exchange, downloading into lab chips
// the benchmark starts itself:
// - USB: a 64 KiB KX561 download through libkx375 and zynsim usb, per exchange,
//   against the 1 ms full-speed USB frame. Below 1 means a whole exchange
//   (tool, library, daemon and lab chip together) fits in less than a frame.
// - USB with the lab bus's frame timing (zynsim usb --bus-timing): the same
//   download against the time the bus allows for its transfers (the frames
//   their packets need, each reported from the next frame on). Near 1 means
//   the tool never makes the bus wait.
// - Serial: a 64 KiB KX561 download over a pty paced at 115200 baud, against the
//   wire time of the bytes that crossed it. Near 1 means the tool keeps the
//   line busy.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>

#include "bench/support/quiet_session_port.h"
#include "bench/support/ratio_reporter.h"
#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"
#include "platform/serial/serial_port.h"
#include "sim/bootloader/lab_options.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace zyn::isp;

constexpr std::uint32_t kUsbSlot = 0;
constexpr std::size_t kUsbImage = 64 * 1024;
constexpr std::size_t kSerialImage = 64 * 1024;
constexpr double kSerialBaud = 115200;

// Counts the exchanges (frames written), the bytes moved both ways and the
// USB frames the transfers need at least: a transfer's packets at 19 a
// frame, and the next transfer starts in the frame it is reported in.
class CountingLink : public IspLink {
  public:
    explicit CountingLink(IspLink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) override {
        ++frames;
        const bool ok = inner_.write(data, length, written);
        bytes += written;
        busFrames += framesFor(written);
        return ok;
    }
    bool read(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        const bool ok = inner_.read(data, length, got);
        bytes += got;
        busFrames += framesFor(got);
        return ok;
    }
    void prepareFrame() override { inner_.prepareFrame(); }

    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::size_t busFrames = 0;

  private:
    static std::size_t framesFor(std::size_t bytes) {
        const std::size_t packets = bytes == 0 ? 1 : (bytes + 63) / 64;
        return (packets + 18) / 19;
    }
    IspLink& inner_;
};

// A session with the chip selected, as the workers see it.
struct Session {
    explicit Session(const std::string& chipName) {
        const ChipDesc* chip = findChip(zyn::sim::labCatalogue(), chipName);
        state.g_pCurChip = chip;
        state.g_dwSeriesIdx = chip != nullptr ? chip->McuType : 0;
        session = std::make_unique<DownloadSession>(state, log, port, nullptr, nullptr, SessionRoutines{});
        session->dwDevIndex = 1;
    }
    IspState state;
    RecordLog log;
    zyn::bench::QuietPort port;
    std::unique_ptr<DownloadSession> session;
};

std::vector<std::uint8_t> imageOf(std::size_t size) {
    auto image = zyn::test::patternBytes(size, 5);
    image.resize(roundUp4(size), 0);
    return image;
}

void BM_FullSpeedUsbFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(0.001);
    }
}
BENCHMARK(BM_FullSpeedUsbFrame)->UseManualTime();

// One iteration is one whole download; its time is reported per exchange.
void BM_UsbExchangeKX56x(benchmark::State& state) {
    Session s("KX561");
    auto usb = makeUsbLink(kUsbSlot);
    std::size_t frames = 0;
    for (auto _ : state) {
        CountingLink link(*usb);
        IspExchange ex = makeExchange(*s.session, link, FrameVariant::kKX56xUsb);
        auto image = imageOf(kUsbImage);
        Progress progress{0, progressTotalKX56x(kUsbImage, false)};
        s.session->BeginRound();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = UsbDeviceKX56x(*s.session, ex, progress, image, kUsbImage);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        frames = link.frames;
        state.SetIterationTime(took.count() / static_cast<double>(link.frames));
    }
    state.counters["exchanges"] = static_cast<double>(frames);
}
BENCHMARK(BM_UsbExchangeKX56x)->UseManualTime()->Iterations(5);

std::uint32_t gTimedUsb = 0;  // handle of the lab chip on the timed bus
double gUsbBusSeconds = 0;    // per download, measured by the timed benchmark

// One iteration is one whole download on the timed bus.
void BM_UsbDownloadKX56xFramed(benchmark::State& state) {
    Session s("KX561");
    auto usb = makeUsbLink(gTimedUsb);
    for (auto _ : state) {
        CountingLink link(*usb);
        IspExchange ex = makeExchange(*s.session, link, FrameVariant::kKX56xUsb);
        auto image = imageOf(kUsbImage);
        Progress progress{0, progressTotalKX56x(kUsbImage, false)};
        s.session->BeginRound();
        if (!UsbDeviceKX56x(*s.session, ex, progress, image, kUsbImage)) {
            state.SkipWithError("download failed");
            break;
        }
        gUsbBusSeconds = static_cast<double>(link.busFrames) * 0.001;
        state.counters["bus_frames"] = static_cast<double>(link.busFrames);
    }
}
BENCHMARK(BM_UsbDownloadKX56xFramed)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The frames the same transfers need on the bus, nothing else.
void BM_UsbBusTimeKX56x(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(gUsbBusSeconds);
    }
}
BENCHMARK(BM_UsbBusTimeKX56x)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

std::string gSerialPort;
double gSerialWireSeconds = 0;  // per download, measured by the serial benchmark

void BM_SerialDownloadKX56x(benchmark::State& state) {
    Session s("KX561");
    if (!OpenSerialPort(*s.session, gSerialPort)) {
        state.SkipWithError("cannot open the lab's port");
        return;
    }
    for (auto _ : state) {
        auto serial = makeSerialLink(*s.session->hComPort);
        CountingLink link(*serial);
        IspExchange ex = makeExchange(*s.session, link, FrameVariant::kKX56xSerial);
        auto image = imageOf(kSerialImage);
        Progress progress{0, progressTotalKX56x(kSerialImage, false)};
        s.session->BeginRound();
        if (!SerialDeviceKX56x(*s.session, ex, s.session->hComPort.get(), progress, {image, kSerialImage})) {
            state.SkipWithError("download failed");
            break;
        }
        gSerialWireSeconds = static_cast<double>(link.bytes) * 10 / kSerialBaud;
    }
    s.session->hComPort.reset();
}
BENCHMARK(BM_SerialDownloadKX56x)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The same bytes at 10 bits each, nothing else.
void BM_SerialWireTime(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(gSerialWireSeconds);
    }
}
BENCHMARK(BM_SerialWireTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    zyn::test::TempDir dir;
    ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
    zyn::test::LabChip usbLab(zyn::test::LabLink::kUsb, "KX561", dir.path(), {{}, {}, "usb-"});
    zyn::test::LabChip timedLab(zyn::test::LabLink::kUsb, "KX561", dir.path(),
                                {{"--bus-timing"}, {}, "timed-"});
    zyn::test::LabChip serialLab(zyn::test::LabLink::kSerial, "KX561", dir.path(),
                                 {{"--pace"}, {}, "serial-"});
    gSerialPort = serialLab.link().string();
    if (!usbLab.ready() || !timedLab.ready() || !serialLab.ready()) {
        return 1;
    }
    // Positions follow start order: the instant chip is device 0.
    const int timed = zyn::platform::openDeviceInterface(timedLab.devicePath());
    if (KX375OpenDevice(kUsbSlot) == KX375_INVALID_HANDLE || timed == zyn::platform::kInvalidDeviceHandle) {
        return 1;
    }
    gTimedUsb = static_cast<std::uint32_t>(timed);
    KX375SetTimeout(kUsbSlot, 1000, 1000);
    KX375SetTimeout(gTimedUsb, 1000, 1000);
    benchmark::Initialize(&argc, argv);
    const int rc = zyn::bench::runWithRatios({{"BM_UsbExchangeKX56x", "BM_FullSpeedUsbFrame",
                                               "KX56x USB download, time per exchange, instant lab bus"},
                                              {"BM_UsbDownloadKX56xFramed", "BM_UsbBusTimeKX56x",
                                               "64 KiB KX56x USB download, lab bus frame timing", 1.1},
                                              {"BM_SerialDownloadKX56x", "BM_SerialWireTime",
                                               "64 KiB KX56x serial download, paced 115200 baud", 1.03}});
    KX375CloseDevice(kUsbSlot);
    zyn::platform::closeDeviceInterface(timed);
    usbLab.stop();
    timedLab.stop();
    serialLab.stop();
    return rc;
}
