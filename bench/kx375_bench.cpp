// Round trip of one 64-byte write and its 2-byte answer through libkx375 and
// the lab's USB bus (zynsim usb), against a plain Unix-socket echo of the same sizes; and bulk
// write throughput with and without the driver's write buffering.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "bench/support/ratio_reporter.h"
#include "kx375dll/kx375.h"
#include "platform/devif/unix_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

std::uint32_t gAck = 0;   // slot of the device that answers every write with 2 bytes
std::uint32_t gSink = 1;  // slot of the device that swallows writes

void BM_UnixSocketEcho(benchmark::State& state) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::thread peer([fd = pair[1]] {
        std::uint8_t in[64];
        const std::uint8_t out[2] = {0, 0};
        while (zyn::platform::readFully(fd, in, sizeof(in))) {
            zyn::platform::writeFully(fd, out, sizeof(out));
        }
    });
    std::uint8_t frame[64] = {};
    std::uint8_t answer[2];
    for (auto _ : state) {
        zyn::platform::writeFully(pair[0], frame, sizeof(frame));
        zyn::platform::readFully(pair[0], answer, sizeof(answer));
    }
    ::shutdown(pair[0], SHUT_RDWR);
    peer.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_UnixSocketEcho);

void BM_Kx375WriteRead(benchmark::State& state) {
    std::uint8_t frame[64] = {};
    std::uint8_t answer[64];
    for (auto _ : state) {
        std::uint32_t len = 64;
        KX375WriteData(gAck, frame, &len);
        len = 2;
        KX375ReadData(gAck, answer, &len);
        if (len != 2) {
            state.SkipWithError("no answer");
            break;
        }
    }
}
BENCHMARK(BM_Kx375WriteRead);

void writeStream(benchmark::State& state, bool buffered) {
    KX375SetBufDownload(gSink, buffered ? 1 : 0);
    std::uint8_t frame[64] = {};
    for (auto _ : state) {
        std::uint32_t len = 64;
        while (!KX375WriteData(gSink, frame, &len)) {
            std::this_thread::yield();  // ring full: the sender catches up
            len = 64;
        }
    }
    while (buffered && KX375QueryBufDownload(gSink) > 0) {
        std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
    KX375SetBufDownload(gSink, 0);
}

void BM_WriteUnbuffered(benchmark::State& state) {
    writeStream(state, false);
}
void BM_WriteBuffered(benchmark::State& state) {
    writeStream(state, true);
}
BENCHMARK(BM_WriteUnbuffered);
BENCHMARK(BM_WriteBuffered);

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
    if (!ack.ready() || !sink.ready()) {
        return 1;
    }
    // Devices enumerate by name: ack has product 0x0002, sink 0x0003.
    if (KX375OpenDevice(gAck) == KX375_INVALID_HANDLE || KX375OpenDevice(gSink) == KX375_INVALID_HANDLE) {
        return 1;
    }
    KX375SetTimeout(gAck, 1000, 1000);
    KX375SetTimeout(gSink, 1000, 1000);
    benchmark::Initialize(&argc, argv);
    const int rc = zyn::bench::runWithRatios(
        {{"BM_Kx375WriteRead", "BM_UnixSocketEcho"}, {"BM_WriteBuffered", "BM_WriteUnbuffered"}});
    KX375CloseDevice(gAck);
    KX375CloseDevice(gSink);
    ack.stop();
    sink.stop();
    return rc;
}
