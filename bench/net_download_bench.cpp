// The network worker's frames against a lab network chip (zynsim net) on
// loopback: Key, Erase, the Program and Verify chunks of a 64 KiB image and
// End, each a 4116-byte frame and its 512-byte acknowledge on the chip's TCP
// connection; against a plain TCP exchange of as many frames and
// acknowledges of the same sizes in the same run. Near 1 means the tool and
// its socket handling add nothing a plain exchange does not have (no
// Nagle stalls, no extra copies that show). Search and Connect are done
// before the clock runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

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

class QuietPort : public SessionPort {
  public:
    SessionViewState viewState() override { return {}; }
    ImageSources imageSources() override { return {}; }
    void showCounter(Counter, std::uint32_t) override {}
    void setProgress(int) override {}
    void setStatusText(const std::string&) override {}
    void setRunning(bool) override {}
    void showMessage(const std::string&) override {}
};

struct NetSession {
    NetSession() {
        const ChipDesc* chip = findChip(zyn::sim::labCatalogue(), "KX565");
        state.g_pCurChip = chip;
        state.g_dwSeriesIdx = chip != nullptr ? chip->McuType : 0;
        session = std::make_unique<DownloadSession>(state, log, port, nullptr, nullptr, SessionRoutines{});
    }
    IspState state;
    RecordLog log;
    QuietPort port;
    std::unique_ptr<DownloadSession> session;
    NetContext net;
    zyn::platform::NetSocket listener;
};

NetSession* gNet = nullptr;
std::size_t gExchanges = 0;  // frames of one download, counted by the download benchmark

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

// One iteration: Start and Connect (not timed), the frames (timed), Stop.
void BM_NetDownloadKX56x(benchmark::State& state) {
    NetSession& n = *gNet;
    std::vector<std::uint8_t> frame(kNetFrameSize, 0);
    for (auto _ : state) {
        auto image = zyn::test::patternBytes(kImage, 9);
        n.session->dwNetDevIndex = 0;
        if (NetCommand(*n.session, n.net, kNetStart) != 0) {
            state.SkipWithError("Start failed");
            break;
        }
        zyn::platform::NetSocket conn = ConnectDevice(*n.session, n.net, n.listener);
        if (!conn.valid()) {
            state.SkipWithError("the chip did not connect");
            break;
        }
        NetExchange ex{n.log, conn, std::span<std::uint8_t, kNetFrameSize>(frame.data(), kNetFrameSize)};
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
        conn.close();
        NetCommand(*n.session, n.net, kNetStop);
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        gExchanges = progress.counter;
        state.SetIterationTime(took.count());
        n.log.Clear();
    }
}
BENCHMARK(BM_NetDownloadKX56x)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// As many 4116-byte frames and 512-byte acknowledges over a plain loopback
// TCP connection (default options) to a thread that answers each frame. Like
// the chip's, the connection is new for every download (its congestion
// control starts afresh); connecting is not timed.
void BM_TcpExchange(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread peer([listener] {
        std::vector<std::uint8_t> in(kNetFrameSize);
        const std::vector<std::uint8_t> ack(kNetAckSize, 0);
        for (;;) {
            const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (server < 0) {
                return;  // the listener was shut down
            }
            while (zyn::platform::readFully(server, in.data(), in.size())) {
                zyn::platform::writeFully(server, ack.data(), ack.size());
            }
            ::close(server);
        }
    });
    std::vector<std::uint8_t> frame(kNetFrameSize, 0x5A);
    std::vector<std::uint8_t> ack(kNetAckSize);
    for (auto _ : state) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            state.SkipWithError("no loopback connection");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < gExchanges; ++i) {
            zyn::platform::writeFully(client, frame.data(), frame.size());
            zyn::platform::readFully(client, ack.data(), ack.size());
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        ::close(client);
    }
    ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
}
BENCHMARK(BM_TcpExchange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
    const int rc = zyn::bench::runWithRatios(
        {{"BM_NetDownloadKX56x", "BM_TcpExchange", "64 KiB network download frames, loopback", 1.1}});
    lab.stop();
    return rc;
}
