// The network worker's frames against a lab network chip (zynsim net) on
// loopback: Key, Erase, the Program and Verify chunks of a 64 KiB image and
// End, each a 4116-byte frame and its 512-byte acknowledge on the chip's TCP
// connection; against a plain TCP exchange of as many frames and
// acknowledges of the same sizes in the same run. Near 1 means the tool and
// its socket handling add nothing a plain exchange does not have (no
// Nagle stalls, no extra copies that show). Search and Connect are done
// before the clock runs. The same frames answered by a thread instead of
// the lab chip show the tool's share without the chip's own time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench/support/quiet_session_port.h"
#include "bench/support/ratio_reporter.h"
#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/isp_frames.h"
#include "isptool/protocols/net/net_download.h"
#include "isptool/protocols/net/net_exchange.h"
#include "platform/devif/unix_socket.h"
#include "sim/bootloader/lab_options.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace zyn::isp;

constexpr std::size_t kImage = 64 * 1024;

struct NetSession {
    NetSession() {
        const ChipDesc* chip = findChip(zyn::sim::labCatalogue(), "KX565");
        state.g_pCurChip = chip;
        state.g_dwSeriesIdx = chip != nullptr ? chip->McuType : 0;
        session = std::make_unique<DownloadSession>(state, log, port, nullptr, nullptr, SessionRoutines{});
    }
    IspState state;
    RecordLog log;
    zyn::bench::QuietPort port;
    std::unique_ptr<DownloadSession> session;
    NetContext net;
    zyn::platform::NetSocket listener;
};

NetSession* gNet = nullptr;

// A UDP port U whose TCP neighbour U + 1 is free too: the tool's pair.
std::uint16_t freeToolPorts() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
        const std::uint16_t port = ntohs(a.sin_port);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        a.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        const bool free = port < 65535 && ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(tcp);
        ::close(udp);
        if (free) {
            return port;
        }
    }
    return 0;
}

// The worker's frames of one download on `conn`: their time, or a negative
// value when one was not acknowledged. `exchanges` gets their count.
double timeFrames(zyn::platform::NetSocket& conn, std::size_t& exchanges) {
    std::vector<std::uint8_t> frame(kNetFrameSize, 0);
    auto image = zyn::test::patternBytes(kImage, 9);
    NetExchange ex{gNet->log, conn, std::span<std::uint8_t, kNetFrameSize>(frame.data(), kNetFrameSize)};
    Progress progress{0, progressTotalNet(kImage, false)};
    DownloadKey key{};
    const auto start = std::chrono::steady_clock::now();
    // As the worker does: the image goes out scrambled with the fresh key.
    const bool ok = SendNetControlCommand(ex, kNetCodeKey, progress, key) &&
                    SendNetControlCommand(ex, kNetCodeErase, progress, key) &&
                    (ScrambleImage(image, image.size(), key), true) &&
                    TransferNetImage(ex, kNetCodeProgram, image, progress) &&
                    TransferNetImage(ex, kNetCodeVerifyNoConfig, image, progress) &&
                    SendNetControlCommand(ex, kNetCodeEnd, progress, key);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    gNet->log.Clear();
    exchanges = progress.counter;
    return ok ? took.count() : -1;
}

// One download to the lab chip: Start and Connect (not timed), the frames
// (timed), Stop. Negative when it failed.
double downloadToLabChip(std::size_t& exchanges) {
    NetSession& n = *gNet;
    n.session->dwNetDevIndex = 0;
    if (NetCommand(*n.session, n.net, kNetStart) != 0) {
        return -1;
    }
    zyn::platform::NetSocket conn = ConnectDevice(*n.session, n.net, n.listener);
    const double took = conn.valid() ? timeFrames(conn, exchanges) : -1;
    conn.close();
    NetCommand(*n.session, n.net, kNetStop);
    n.log.Clear();
    return took;
}

// A loopback TCP connection to a thread that reads whole frames and answers
// each with an acknowledge of error code 0, for `use` to time.
template <typename Use>
double withAnsweringThread(const sockaddr_in& to, Use use) {
    std::thread chip([to] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            std::vector<std::uint8_t> in(kNetFrameSize);
            std::vector<std::uint8_t> ack(kNetAckSize, 0);
            ack[0] = static_cast<std::uint8_t>(kNetReplyMagic);
            ack[1] = static_cast<std::uint8_t>(kNetReplyMagic >> 8);
            while (zyn::platform::readFully(fd, in.data(), in.size())) {
                zyn::platform::writeFully(fd, ack.data(), ack.size());
            }
        }
        ::close(fd);
    });
    const double took = use();
    chip.join();
    return took;
}

sockaddr_in loopbackAddress(const zyn::platform::NetEndpoint& endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

// The tool alone: the same frames through the worker's exchange on a
// connection the tool accepted, answered by a thread instead of the lab chip.
double framesToAnsweringThread(zyn::platform::NetSocket& listener) {
    return withAnsweringThread(loopbackAddress(listener.localEndpoint()), [&] {
        zyn::platform::NetEndpoint peer;
        zyn::platform::NetSocket conn = listener.waitReadable(std::chrono::seconds(2))
                                            ? listener.accept(peer, std::chrono::seconds(2))
                                            : zyn::platform::NetSocket();
        std::size_t exchanges = 0;
        return conn.valid() ? timeFrames(conn, exchanges) : -1.0;
    });
}

// `exchanges` frames and acknowledges over a plain loopback TCP connection
// (default options, new as the chip's is for every download, connecting not
// timed) to the answering thread.
double plainTcpExchange(int listener, std::size_t exchanges) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len);
    return withAnsweringThread(local, [&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return -1.0;
        }
        std::vector<std::uint8_t> frame(kNetFrameSize, 0x5A);
        std::vector<std::uint8_t> ack(kNetAckSize);
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (std::size_t i = 0; i < exchanges && ok; ++i) {
            ok = zyn::platform::writeFully(fd, frame.data(), frame.size()) &&
                 zyn::platform::readFully(fd, ack.data(), ack.size());
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ::close(fd);
        return ok ? took.count() : -1.0;
    });
}

// Medians over the downloads of the three, measured side by side.
double gLabChipSeconds = 0;
double gAnsweringThreadSeconds = 0;
double gPlainTcpSeconds = 0;

// Each iteration: one download to the lab chip, the same frames to the
// answering thread, as many frames over a plain connection; so all three see
// the same machine however busy it is then.
void BM_NetDownloadsSideBySide(benchmark::State& state) {
    zyn::platform::NetSocket toolListener;
    NetSettings settings = gNet->net.settings;
    settings.tcpPort = 0;
    const int plainListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (CreateNetSocket(settings, zyn::platform::NetSocket::Kind::kTcp, toolListener) != 0 ||
        toolListener.listen(1) != 0 ||
        ::bind(plainListener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(plainListener, 1) != 0) {
        ::close(plainListener);
        state.SkipWithError("cannot listen");
        return;
    }
    std::vector<double> lab;
    std::vector<double> thread;
    std::vector<double> plain;
    for (auto _ : state) {
        std::size_t exchanges = 0;
        lab.push_back(downloadToLabChip(exchanges));
        thread.push_back(framesToAnsweringThread(toolListener));
        plain.push_back(plainTcpExchange(plainListener, exchanges));
        if (lab.back() < 0 || thread.back() < 0 || plain.back() < 0) {
            state.SkipWithError("a download failed");
            break;
        }
        state.SetIterationTime(lab.back() + thread.back() + plain.back());
    }
    ::close(plainListener);
    gLabChipSeconds = zyn::bench::median(lab);
    gAnsweringThreadSeconds = zyn::bench::median(thread);
    gPlainTcpSeconds = zyn::bench::median(plain);
}
BENCHMARK(BM_NetDownloadsSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void replay(benchmark::State& state, double seconds) {
    for (auto _ : state) {
        state.SetIterationTime(seconds);
    }
}
// The frames of one download to the lab chip.
void BM_NetDownloadKX56x(benchmark::State& state) {
    replay(state, gLabChipSeconds);
}
// The same frames to the answering thread.
void BM_NetFramesToAnsweringThread(benchmark::State& state) {
    replay(state, gAnsweringThreadSeconds);
}
// As many frames and acknowledges over a plain connection.
void BM_TcpExchange(benchmark::State& state) {
    replay(state, gPlainTcpSeconds);
}
BENCHMARK(BM_NetDownloadKX56x)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetFramesToAnsweringThread)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpExchange)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zyn::test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    zyn::test::LabChip lab(zyn::test::LabLink::kNet, "KX565", dir.path(),
                           {{"--bind", "0.0.0.0", "--udp-port", "0", "--identity", "02A0000000B10000"}});
    if (!lab.ready() || lab.udpPort() == 0) {
        return 1;
    }
    NetSession net;
    gNet = &net;
    auto& settings = net.net.settings;
    settings.adapterAddress = 0x7F000001;
    settings.broadcast = 0x7FFFFFFF;
    settings.udpPort = freeToolPorts();
    settings.tcpPort = static_cast<std::uint16_t>(settings.udpPort + 1);
    settings.devicePort = lab.udpPort();
    settings.replyTimeout = std::chrono::milliseconds(300);
    settings.connectWait = std::chrono::milliseconds(100);
    if (settings.udpPort == 0 ||
        CreateNetSocket(settings, zyn::platform::NetSocket::Kind::kTcp, net.listener) != 0 ||
        net.listener.listen(2) != 0) {
        return 1;
    }
    zyn::platform::NetSocket search;
    if (!StartNetSearch(net.net, net.log, search)) {
        return 1;
    }
    SearchNetDevices(net.net, net.log, net.state, nullptr, search);
    if (net.net.devices.empty()) {
        std::fprintf(stderr, "the lab chip was not found\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    const int rc =
        zyn::bench::runWithRatios({{"BM_NetDownloadKX56x", "BM_TcpExchange",
                                    "64 KiB network download frames to the lab chip, loopback", 1.1},
                                   {"BM_NetFramesToAnsweringThread", "BM_TcpExchange",
                                    "the same frames to a thread answering as the chip"}});
    lab.stop();
    return rc;
}
