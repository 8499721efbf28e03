// zynisp search / download / verify --interface net against lab chips
// (zynsim net) and hand-driven devices on loopback, as a user runs them.
// Every test has its own ports, its own 127.x.y.z device addresses and its
// own profile, so tests run side by side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "isptool/core/app_profile.h"
#include "isptool/protocols/net/net_frames.h"
#include "platform/profile/user_profile.h"
#include "sim/bootloader/tests/lab_test_chips.h"
#include "sim/net/net_discovery.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BackgroundProcess;
using test::programPath;

// Opens a UDP socket bound to every local address on `port`; port 0 takes any free port.
// SO_REUSEADDR lets a FakeDevice share the devices' port with lab chips, and SO_BROADCAST is
// always set. Returns -1 when the bind fails.
int udpSocket(std::uint16_t port, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (reuse) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads back the bound port, which is how a port-0 socket learns the port it got.
std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A UDP port U whose TCP neighbour U + 1 is free too: the tool's pair.
std::uint16_t freeToolPorts() {
    // Up to 50 tries: take a free UDP port U, then check that TCP U+1 can be bound. For example, U
    // = 40000 needs TCP 40001. Both sockets are closed before U is returned. After 50 misses the
    // test fails and 0 is returned.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = udpSocket(0, false);
        const std::uint16_t port = portOf(udp);
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        // U = 65535 is rejected because U + 1 would wrap to 0 in 16 bits.
        const bool free = port < 65535 && ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(tcp);
        ::close(udp);
        if (free) {
            return port;
        }
    }
    ADD_FAILURE() << "no free port pair";
    return 0;
}

// Seeding with the size makes an image of a given size the same on every run. Each byte is the low
// 8 bits of one draw.
Bytes randomImage(std::size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(gen());
    }
    return b;
}

// What a KX56x chip holds after the tool's download of `image` with option
// word 0: the header word at offset 20 carries bit 30; the rest is erased.
Bytes expectedFlash(Bytes image, std::size_t flashSize) {
    // The header word at 20 to 23 is little-endian, so bit 30 is bit 6 of byte 23. For example,
    // 0x12 becomes 0x52.
    image[23] |= 0x40;
    // Flash past the image stays erased, so the expected flash is the image padded with 0xFF up to
    // the chip's size.
    image.resize(flashSize, 0xFF);
    return image;
}

// One test's network: the tool's ports, the devices' port, its profile.
struct NetBench {
    test::TempDir dir;
    // Picked once when the bench is built; the tool listens for TCP on toolPort + 1.
    std::uint16_t toolPort = freeToolPorts();
    std::uint16_t devicePort = 0;  // set by the first device
    // Derived from the process id, so test processes running side by side get different 127.x.y
    // addresses.
    unsigned subnet = static_cast<unsigned>(::getpid());

    // A loopback address of this test: 127.a.b.n.
    std::string address(int n) const {
        // Second octet 1 + (subnet >> 8) % 250, third subnet & 0xFF. For example, pid 70000 gives
        // 70000 >> 8 = 273, 273 % 250 + 1 = 24, and 70000 & 0xFF = 112, so 127.24.112.n.
        return "127." + std::to_string(1 + (subnet >> 8) % 250) + "." + std::to_string(subnet & 0xFF) + "." +
               std::to_string(n);
    }
    // Dereferences without a check; address(n) always gives valid dotted text for the small n used
    // here.
    std::uint32_t hostAddress(int n) const { return *platformAddress(address(n)); }
    // Parses dotted text to a host-order number, or nullopt when inet_pton rejects it.
    static std::optional<std::uint32_t> platformAddress(const std::string& text) {
        in_addr a{};
        if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
            return std::nullopt;
        }
        return ntohl(a.s_addr);
    }

    test::Environment env() const {
        return {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"ZYN_NET_BROADCAST", "127.255.255.255"},
                {"ZYN_NET_TOOL_PORT", std::to_string(toolPort)},
                {"ZYN_NET_DEVICE_PORT", std::to_string(devicePort)},
                {"ZYN_NET_REPLY_TIMEOUT_MS", "400"}};
    }
    // The same ini file the tool uses under this bench's XDG_CONFIG_HOME, so tests can seed and
    // read its net settings.
    platform::UserProfile profile() const {
        return platform::UserProfile(dir / "config" / "ZYN" / "ZYNISPTool.ini");
    }

    // A lab chip of this test, keeping its memory in files of its own.
    std::unique_ptr<test::LabChip> startLab(const std::string& chip, const std::string& identity, int host,
                                            std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--bind", "0.0.0.0",     "--udp-port", std::to_string(devicePort),
                                      "--ip",   address(host), "--identity", identity};
        args.insert(args.end(), extra.begin(), extra.end());
        auto lab = std::make_unique<test::LabChip>(
            test::LabLink::kNet, chip, dir.path(),
            test::LabChipOptions{args, {}, "lab" + std::to_string(host) + "-"});
        EXPECT_TRUE(lab->ready()) << lab->output();
        // The first device started decides the port for every later device and for the tool.
        if (devicePort == 0) {
            devicePort = lab->udpPort();
            EXPECT_NE(devicePort, 0) << lab->output();
        }
        return lab;
    }

    test::ProcessResult zynisp(std::vector<std::string> args) const {
        args.insert(args.begin(), {programPath("zynisp").string(), "--lang", "en"});
        return test::runProgram(args, env());
    }
    std::vector<std::string> netArgs() const {
        // The adapter is given as the loopback address, and the own protocol is forced.
        return {"--interface", "net", "--adapter", "127.0.0.1", "--own-protocol"};
    }
};

// A device played by the test: answers as the lab's discovery logic does,
// except where `filter` says otherwise; records every command it hears.
class FakeDevice {
  public:
    using Filter =
        std::function<bool(std::uint32_t command, sim::UdpAction& action, std::vector<Bytes>& extra)>;

    // identityHex is read two hex digits per byte into 8 identity bytes. For example,
    // "02D0000000010000" gives 02 D0 00 00 00 01 00 00. Fewer than 16 hex digits makes substr or
    // stoi throw.
    FakeDevice(NetBench& bench, const std::string& identityHex, int host, Filter filter)
        : spec_(sim::test::labSpec("KX565")), filter_(std::move(filter)) {
        for (std::size_t i = 0; i < 8; ++i) {
            spec_.identity[i] =
                static_cast<std::uint8_t>(std::stoi(identityHex.substr(2 * i, 2), nullptr, 16));
        }
        const std::uint32_t ip = bench.hostAddress(host);
        address_.ip = {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                       static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
        discovery_ = std::make_unique<sim::NetDiscovery>(spec_, address_);
        // SO_REUSEADDR lets this socket share the devices' port with lab chips already bound
        // there.
        fd_ = udpSocket(bench.devicePort, true);
        EXPECT_GE(fd_, 0);
        if (bench.devicePort == 0) {
            bench.devicePort = portOf(fd_);
        }
        // The thread starts last, once every member it reads is set.
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is seen within one 50 ms poll, so the join waits at most about that long. The socket
    // is closed only after the thread has ended.
    ~FakeDevice() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Returns a copy taken under the lock, because the serving thread appends to the list.
    std::vector<std::uint32_t> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    const sim::LabChipSpec& spec() const { return spec_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout lets the loop check stop_ even when nothing arrives.
            if (::poll(&p, 1, 50) != 1) {
                continue;
            }
            std::uint8_t buffer[1024];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const auto n =
                ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Datagrams under 20 bytes are ignored and not recorded.
            if (n < 20) {
                continue;
            }
            // Only bytes 4 and 5 are read, as a little-endian 16-bit command number.
            const std::uint32_t command = buffer[4] | buffer[5] << 8;
            {
                std::lock_guard lock(mutex_);
                heard_.push_back(command);
            }
            // The lab's discovery logic builds the normal answer first. The filter can then change
            // it, add extra datagrams, or return false to drop the answer.
            sim::UdpAction action = discovery_->handle(std::span(buffer, static_cast<std::size_t>(n)));
            std::vector<Bytes> extra;
            if (!filter_(command, action, extra)) {
                action.reply.clear();
            }
            // Extra datagrams go out before the real answer, so forged replies reach the tool
            // first.
            for (auto& datagram : extra) {
                ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            if (!action.reply.empty()) {
                ::sendto(fd_, action.reply.data(), action.reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         len);
            }
        }
    }

    sim::LabChipSpec spec_;
    sim::NetDeviceAddress address_;
    std::unique_ptr<sim::NetDiscovery> discovery_;
    Filter filter_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> heard_;
};

// A reply datagram from anyone: status, identity, and a right or wrong checksum.
Bytes forgedReply(std::uint32_t status, const std::array<std::uint8_t, 8>& identity, bool rightChecksum) {
    // Fields are little-endian: magic at 0, status at 4, identity at 8 to 15, and 24 at 16. Byte
    // 40 marks a search answer for the chip. kNetReplySize must be at least 512 for the write at
    // 508.
    Bytes r(kNetReplySize, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, kNetReplyMagic);
    put(4, status);
    std::copy(identity.begin(), identity.end(), r.begin() + 8);
    put(16, 24);
    r[20 + 20] = 0x65;  // a search answer for the selected chip
    // 0x65 is the checksum this reply counts as right, and 0x1234 one it counts as wrong.
    put(508, rightChecksum ? 0x65 : 0x1234);
    return r;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character past each match, so overlapping matches count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Strangers connecting to the tool's listening port from other loopback
// addresses (127.a.b.100 on): `parallel` at a time, each connecting again as
// soon as the tool refuses it, `total` connections in all. Begun when the
// tool searches, they connect as soon as it listens and fill its accept queue
// (backlog 2) well before it asks the device to connect, so the device's
// first attempt finds no room and comes again a second later, behind every
// stranger.
class StrangerFlood {
  public:
    // left_ holds how many connections may still be made in total; each one is claimed before it
    // is opened.
    StrangerFlood(const NetBench& bench, int parallel, int total)
        : bench_(bench), parallel_(parallel), left_(total) {}
    ~StrangerFlood() {
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }
    // Called from a device thread on every Search it hears; the exchange lets only the first call
    // start threads. At most `parallel` threads start, and fewer if `total` is smaller.
    void begin() {
        if (begun_.exchange(true)) {
            return;
        }
        for (int i = 0; i < parallel_ && claim(); ++i) {
            threads_.emplace_back([this, i] { run(i, connectStranger(i)); });
        }
    }
    // Stranger i uses 127.a.b.(100 + i), away from the device hosts used by the tests.
    std::string address(int i) const { return bench_.address(100 + i); }

  private:
    // Takes one connection from the count, retrying when compare_exchange_weak fails or loses a
    // race. It returns false once the count has reached 0.
    bool claim() {
        int left = left_.load();
        while (left > 0 && !left_.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }
    // Connects, trying again until the tool listens; -1 when stopped first.
    int connectStranger(int i) const {
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        ::inet_pton(AF_INET, address(i).c_str(), &from.sin_addr);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(bench_.toolPort + 1));
        while (!stop_) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                return fd;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Waits until the tool closes the connection, then connects again.
    void run(int i, int fd) {
        while (fd >= 0) {
            bool closed = false;
            while (!stop_ && !closed) {
                pollfd p{fd, POLLIN, 0};
                char c;
                closed = ::poll(&p, 1, 50) == 1 && ::recv(fd, &c, 1, 0) <= 0;
            }
            ::close(fd);
            fd = closed && !stop_ && claim() ? connectStranger(i) : -1;
        }
    }

    const NetBench& bench_;
    const int parallel_;
    std::atomic<int> left_;
    std::atomic<bool> begun_{false};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Four lab chips answer. The chip on host 3 reuses A's identity, so the search must list A once.
// The KX564 must be left out because KX565 is the selected chip.
TEST(ZynispNet, SearchListsEachDeviceOnceAndOnlyTheSelectedChip) {
    NetBench bench;
    auto a = bench.startLab("KX565",
                            "02A000000001"
                            "0000",
                            1);
    auto b = bench.startLab("KX565",
                            "02A000000002"
                            "0000",
                            2);
    auto aAgain = bench.startLab("KX565",
                                 "02A000000001"
                                 "0000",
                                 3);  // A answers twice
    auto other = bench.startLab("KX564",
                                "02A000000004"
                                "0000",
                                4);  // another chip type

    const auto r = bench.zynisp(
        {"search", "--chip", "KX565", "--interface", "net", "--adapter", "lo", "--own-protocol"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, ".typeKX565: "), 2) << r.out;
    EXPECT_NE(r.out.find("Device 02-A0-00-00-00-01 found,(BTV:02.20)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("02-A0-00-00-00-02"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("02-A0-00-00-00-04"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("searching ended 2 device found"), std::string::npos) << r.out;
}

TEST(ZynispNet, BadSettingsAndChipsWithoutNetworkAreRefused) {
    NetBench bench;
    // Port 9 is given so that a search reaching the network would get no answer. Each case must
    // therefore fail on its own error.
    bench.devicePort = 9;  // nothing answers: every case stops before a search
    struct Case {
        std::vector<std::string> args;
        test::Environment env;
        const char* error;
    };
    // Each case lists an error text the tool must print on stderr. A tool port of 65535 leaves no
    // room for the TCP port above it.
    const std::vector<Case> cases = {
        {{"search", "--chip", "KX552", "--adapter", "lo"}, {}, "KX552 has no network download"},
        {{"search", "--chip", "KX565", "--adapter", "no-such-nic0"}, {}, "no network adapter no-such-nic0"},
        {{"search", "--chip", "KX565", "--adapter", "lo", "--own-protocol"},
         {{"ZYN_NET_BROADCAST", "256.1.1.1"}},
         "ZYN_NET_BROADCAST"},
        {{"search", "--chip", "KX565", "--adapter", "lo", "--own-protocol"},
         {{"ZYN_NET_TOOL_PORT", "65535"}},
         "ZYN_NET_TOOL_PORT"},
    };
    for (const Case& c : cases) {
        auto env = bench.env();
        // Case variables override the bench's, on top of its full environment.
        for (const auto& [k, v] : c.env) {
            env[k] = v;
        }
        auto argv = c.args;
        argv.insert(argv.begin(), {programPath("zynisp").string(), "--lang", "en"});
        const auto r = test::runProgram(argv, env);
        EXPECT_NE(r.exitCode, 0) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST(ZynispNet, DownloadAndVerifyFillTheChipAndWalkThePorts) {
    NetBench bench;
    auto lab = bench.startLab("KX565",
                              "02B000000001"
                              "0000",
                              1);
    const Bytes image = randomImage(10000);
    const auto file = bench.dir.write("app.bin", image);
    // The profile is seeded with port 39999 so the test can watch how the stored port changes
    // between runs.
    bench.profile().writeInt(kSectionNetSetting, kKeyPort, 39999);

    auto args = bench.netArgs();
    const auto download = bench.zynisp([&] {
        std::vector<std::string> a{"download", file.string(), "--chip", "KX565", "--device", "1"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }());
    ASSERT_EQ(download.exitCode, 0) << download.out << download.err;
    // The download connects on the seeded 39999 and leaves 20002 in the profile. The verify then
    // connects on 20002 and stores 20003.
    EXPECT_NE(download.out.find(bench.address(1) + ":39999 is connected"), std::string::npos) << download.out;
    EXPECT_NE(download.out.find("1# device download end"), std::string::npos) << download.out;
    EXPECT_EQ(bench.profile().getInt(kSectionNetSetting, kKeyPort, 0), 20002);

    std::vector<std::string> verifyArgs{"verify", file.string(), "--chip", "KX565"};
    verifyArgs.insert(verifyArgs.end(), args.begin(), args.end());
    const auto verify = bench.zynisp(verifyArgs);
    ASSERT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(bench.address(1) + ":20002 is connected"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("Total verified:1, 1 succeed, 0 failed"), std::string::npos) << verify.out;
    EXPECT_EQ(bench.profile().getInt(kSectionNetSetting, kKeyPort, 0), 20003);

    ASSERT_EQ(lab->stop(), 0) << lab->output();
    // 131072 bytes is the KX565's flash; the expected image has the header bit set and the rest
    // erased.
    EXPECT_EQ(lab->flash(), expectedFlash(image, 131072));
}

TEST(ZynispNet, NetworkErrorCodeInAnAcknowledgeFailsTheDevice) {
    NetBench bench;
    // The lab chip answers frame 3 with an acknowledge carrying error code 10. The tool must
    // report it on stderr and count the device failed.
    auto lab = bench.startLab("KX565",
                              "02C000000001"
                              "0000",
                              1, {"--fault", "wrong-ack@frame=3:code=10"});
    const auto file = bench.dir.write("app.bin", randomImage(5000));
    std::vector<std::string> a{"download", file.string(), "--chip", "KX565"};
    for (const auto& x : bench.netArgs())
        a.push_back(x);
    const auto r = bench.zynisp(a);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("型号不匹配"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1# device download failure"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Total download:1, 0 succeed, 1 failed"), std::string::npos) << r.out;
}

TEST(ZynispNet, SetAddressWithoutAnswerFailsBeforeAnyConnection) {
    NetBench bench;
    // The device answers only Search. Its SetAddress goes unanswered.
    FakeDevice device(
        bench, "02D0000000010000", 1,
        [](std::uint32_t command, sim::UdpAction&, std::vector<Bytes>&) { return command == kNetSearch; });
    const auto file = bench.dir.write("app.bin", randomImage(100));
    std::vector<std::string> a{"download", file.string(), "--chip", "KX565", "--set-ip", bench.address(50)};
    for (const auto& x : bench.netArgs())
        a.push_back(x);
    const auto r = bench.zynisp(a);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("Set ip failure"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("1# device download failure"), std::string::npos) << r.err;
    // Only Search and SetAddress may be heard. An unanswered SetAddress must stop the run before
    // Start.
    EXPECT_EQ(device.heard(), (std::vector<std::uint32_t>{kNetSearch, kNetSetAddress}))
        << "no Start, no Connect (so no TCP), no Stop or Run";
    // The requested address is still stored in the profile as a signed 32-bit value of its
    // host-order number.
    EXPECT_EQ(bench.profile().getInt(kSectionNetSetting, kKeyIpAddress, 0),
              static_cast<std::int32_t>(bench.hostAddress(50)));
}

TEST(ZynispNet, DeviceThatNeverConnectsFailsAfterTenWaits) {
    NetBench bench;
    // The device answers every command but never opens the TCP connection.
    FakeDevice device(bench, "02E0000000010000", 1,
                      [](std::uint32_t, sim::UdpAction& action, std::vector<Bytes>&) {
                          action.connectFromPort.reset();  // answers Connect, never connects
                          return true;
                      });
    const auto file = bench.dir.write("app.bin", randomImage(100));
    std::vector<std::string> a{"download", file.string(), "--chip", "KX565", "--run"};
    for (const auto& x : bench.netArgs())
        a.push_back(x);
    const auto r = bench.zynisp(a);
    EXPECT_NE(r.exitCode, 0);
    // The ten dots in the expected line are the ten waits for the device to connect.
    EXPECT_NE(r.out.find("Wait device connect..........failure"), std::string::npos) << r.out;
    // With --run, Run still follows the failed wait.
    EXPECT_EQ(device.heard(), (std::vector<std::uint32_t>{kNetSearch, kNetStart, kNetConnect, kNetRun}));
}

TEST(ZynispNet, ForgedRepliesAndAStrangerConnectionDoNotCount) {
    NetBench bench;
    auto lab = bench.startLab("KX565",
                              "02F000000001"
                              "0000",
                              1);
    // Identity bytes of the lab chip, and of the rogue whose replies claim to be another device.
    const std::array<std::uint8_t, 8> real{0x02, 0xF0, 0, 0, 0, 1, 0, 0};
    const std::array<std::uint8_t, 8> stranger{0x02, 0xF0, 0, 0, 0, 9, 0, 0};
    // Atomic because the rogue's thread sets it while the test thread reads it after the run.
    std::atomic<int> strangerFd{-1};
    const std::uint16_t listenPort = static_cast<std::uint16_t>(bench.toolPort + 1);
    const std::string strangerAddress = bench.address(99);
    // Beside the real device: a search answer with a wrong checksum, replies
    // of another identity and of the right one with a wrong checksum, each
    // telling of a failure, and a stranger who connects before the device.
    FakeDevice rogue(
        bench, "02F0000000090000", 9, [&](std::uint32_t command, sim::UdpAction&, std::vector<Bytes>& extra) {
            // A search gives a stranger's status-0 reply with a wrong checksum. Every other
            // command gives a stranger's status-3 reply with a right checksum.
            extra.push_back(forgedReply(command == kNetSearch ? 0 : 3, stranger, command != kNetSearch));
            if (command != kNetSearch) {
                // This reply claims to be the real chip, with status 7, but carries a wrong
                // checksum.
                extra.push_back(forgedReply(7, real, false));
            }
            // Only the first Start opens the stranger's connection, from 127.a.b.99. It reaches
            // the tool's listening port before the real device.
            if (command == kNetStart && strangerFd < 0) {
                strangerFd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in from{}, to{};
                from.sin_family = to.sin_family = AF_INET;
                ::inet_pton(AF_INET, strangerAddress.c_str(), &from.sin_addr);
                ::bind(strangerFd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(listenPort);
                ::connect(strangerFd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            return false;  // the rogue never answers as a device
        });
    const Bytes image = randomImage(9000);
    const auto file = bench.dir.write("app.bin", image);
    std::vector<std::string> a{"download", file.string(), "--chip", "KX565"};
    for (const auto& x : bench.netArgs())
        a.push_back(x);
    const auto r = bench.zynisp(a);
    // The stranger's socket stays open until the tool has finished, so its connection lasts
    // through the whole download.
    if (strangerFd >= 0) {
        ::close(strangerFd);
    }
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The rogue's forged search answer must not be counted, leaving only the lab chip.
    EXPECT_NE(r.out.find("searching ended 1 device found"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Connection from " + strangerAddress), std::string::npos) << r.err;
    // The failure texts the forged statuses would cause must not appear in the error output.
    EXPECT_EQ(r.err.find("编程失败"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("同步码错误"), std::string::npos) << r.err;
    ASSERT_EQ(lab->stop(), 0);
    EXPECT_EQ(lab->flash(), expectedFlash(image, 131072));
}

// Strangers refused while the tool waits for the device do not use up its
// waits: the lab chip is served behind them (often only at its second try, a
// second later) and holds the image, and a device that never connects still
// gets all ten waits of half a second, beside 12 refusals.
TEST(ZynispNet, RefusedStrangersDoNotUseUpTheDevicesConnectWaits) {
    // Twelve connections in all, three at a time; each case below builds a fresh bench and flood.
    constexpr int kStrangers = 12;
    const Bytes image = randomImage(9000);
    struct Case {
        const char* name;
        bool labChip;
    };
    for (const Case c : {Case{"lab chip", true}, Case{"device that never connects", false}}) {
        SCOPED_TRACE(c.name);
        NetBench bench;
        const auto file = bench.dir.write("app.bin", image);
        StrangerFlood flood(bench, 3, kStrangers);
        // The flood starts on the first broadcast Search, so strangers connect as soon as the tool
        // listens.
        auto beginOnSearch = [&flood](std::uint32_t command) {
            if (command == kNetSearch) {
                flood.begin();
            }
        };
        std::unique_ptr<test::LabChip> lab;
        std::unique_ptr<FakeDevice> device;
        // A lab chip cannot run test code, so a silent FakeDevice on host 9 starts the flood for
        // it.
        if (c.labChip) {
            lab = bench.startLab("KX565",
                                 "02F100000001"
                                 "0000",
                                 1);
            // Hears the broadcast Search beside the chip; never answers.
            device = std::make_unique<FakeDevice>(
                bench, "02F1000000090000", 9,
                [&](std::uint32_t command, sim::UdpAction&, std::vector<Bytes>&) {
                    beginOnSearch(command);
                    return false;
                });
        } else {
            device = std::make_unique<FakeDevice>(
                bench, "02F1000000010000", 1,
                [&](std::uint32_t command, sim::UdpAction& action, std::vector<Bytes>&) {
                    beginOnSearch(command);
                    action.connectFromPort.reset();  // answers Connect, never connects
                    return true;
                });
        }
        std::vector<std::string> a{"download", file.string(), "--chip", "KX565"};
        for (const auto& x : bench.netArgs())
            a.push_back(x);
        const auto r = bench.zynisp(a);
        // address(10) is a prefix of the strangers' 127.a.b.100, .101 and .102. This one count
        // therefore covers every stranger's refusal.
        const int refused = countOf(r.err, "Connection from " + bench.address(10));
        if (c.labChip) {
            // The three queued ahead of the chip at least; the rest may come
            // after it and are then never taken.
            EXPECT_GE(refused, 3) << r.err;
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(bench.address(1) + ":"), std::string::npos) << r.out;
            ASSERT_EQ(lab->stop(), 0) << lab->output();
            EXPECT_EQ(lab->flash(), expectedFlash(image, 131072));
        } else {
            // A device that never connects keeps the tool waiting through all ten waits, long
            // enough to refuse all twelve strangers.
            EXPECT_EQ(refused, kStrangers) << r.err;
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.out.find("Wait device connect..........failure"), std::string::npos) << r.out;
        }
    }
}

TEST(ZynispNet, ForgedAcknowledgeOfAnAbsentDeviceIsNoSuccess) {
    NetBench bench;
    const std::array<std::uint8_t, 8> real{0x02, 0xF1, 0, 0, 0, 1, 0, 0};
    // The device answers the search only; someone else answers its Start
    // with "done" from another identity and with a broken checksum.
    FakeDevice device(bench, "02F1000000010000", 1,
                      [&](std::uint32_t command, sim::UdpAction&, std::vector<Bytes>& extra) {
                          // Both "done" replies to Start are forged: one from identity ...02 with
                          // a right checksum, one from the real identity with a wrong checksum.
                          // Neither may count as success.
                          if (command == kNetStart) {
                              extra.push_back(forgedReply(0, {0x02, 0xF1, 0, 0, 0, 2, 0, 0}, true));
                              extra.push_back(forgedReply(0, real, false));
                          }
                          // The device itself answers only Search, so Start gets no valid reply.
                          return command == kNetSearch;
                      });
    const auto file = bench.dir.write("app.bin", randomImage(100));
    std::vector<std::string> a{"download", file.string(), "--chip", "KX565"};
    for (const auto& x : bench.netArgs())
        a.push_back(x);
    const auto r = bench.zynisp(a);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("1# device download failure"), std::string::npos) << r.err;
    // A failed Start must end the device before Connect is sent.
    EXPECT_EQ(device.heard(), (std::vector<std::uint32_t>{kNetSearch, kNetStart}))
        << "no Connect after a failed Start";
}

// Library mode: the chip chosen by its MAC among two takes the image and is
// named in the status line; the other keeps its erased flash, and a verify
// without DataFlash file says nothing about the DataFlash.
TEST(ZynispNet, LibraryModeProgramsTheChipChosenByMacAndNoOther) {
    NetBench bench;
    auto first = bench.startLab("KX561",
                                "02A600000001"
                                "0000",
                                1);
    auto second = bench.startLab("KX561",
                                 "02A600000002"
                                 "0000",
                                 2);
    Bytes image = randomImage(6000);
    // With the header word all ones, the flash needs no adjustment for option bits, unlike
    // expectedFlash.
    std::fill_n(image.begin() + 20, 4,
                std::uint8_t{0xFF});  // the option word the library ORs in changes nothing
    const auto file = bench.dir.write("app.bin", image);

    for (const char* command : {"download", "verify"}) {
        SCOPED_TRACE(command);
        // The same arguments serve download and verify. --mac picks the chip on host 2.
        const auto r = bench.zynisp({command, file.string(), "--chip", "KX561", "--interface", "net",
                                     "--adapter", "127.0.0.1", "--library", "--mac", "02-A6-00-00-00-02"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Linked Device is: KX561\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("DevI"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Verify dataflash"), std::string::npos) << r.out;
    }

    // Chips are stopped before their flash is read.
    ASSERT_EQ(second->stop(), 0) << second->output();
    ASSERT_EQ(first->stop(), 0) << first->output();
    // 65536 bytes is the KX561's flash. The chosen chip holds the image padded with 0xFF, and the
    // other stays fully erased.
    image.resize(65536, 0xFF);
    EXPECT_EQ(second->flash(), image);
    EXPECT_EQ(first->flash(), Bytes(65536, 0xFF));
}

// Two network namespaces joined by a veth pair: the tool's real broadcast
// to 255.255.255.255 on the default ports, from the adapter it is given.
class NetNamespaces {
  public:
    NetNamespaces() {
        // Takes the first ip binary found among the usual paths.
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (::access(path, X_OK) == 0) {
                ip_ = path;
                break;
            }
        }
        // The pid, cut to five digits, gives names like zvt12345 that fit the kernel's
        // 15-character limit on interface names.
        const std::string id = std::to_string(::getpid() % 100000);
        tool = "zynT" + id;
        device = "zynD" + id;
        // Without root or ip, nothing is created and ready_ stays false. The test then skips on
        // privileged().
        if (::geteuid() != 0 || ip_.empty()) {
            return;
        }
        // The && chain stops at the first failed ip command, leaving ready_ false. Each step's
        // failure is also reported by run().
        ready_ = run({"netns", "add", tool}) && run({"netns", "add", device}) &&
                 run({"link", "add", "zvt" + id, "netns", tool, "type", "veth", "peer", "name", "zvd" + id,
                      "netns", device}) &&
                 run({"-n", tool, "addr", "add", toolAddress + "/24", "dev", "zvt" + id}) &&
                 run({"-n", device, "addr", "add", deviceAddress + "/24", "dev", "zvd" + id}) &&
                 run({"-n", tool, "link", "set", "zvt" + id, "up"}) &&
                 run({"-n", device, "link", "set", "zvd" + id, "up"}) &&
                 run({"-n", tool, "link", "set", "lo", "up"}) &&
                 run({"-n", device, "link", "set", "lo", "up"});
    }
    ~NetNamespaces() {
        if (!ip_.empty() && ::geteuid() == 0) {
            run({"netns", "del", tool});
            run({"netns", "del", device});
        }
    }
    bool privileged() const { return ::geteuid() == 0 && !ip_.empty(); }
    bool ready() const { return ready_; }
    // Prefixes "ip netns exec <ns>" to argv. With an empty argv it gives just that prefix.
    std::vector<std::string> in(const std::string& ns, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {ip_, "netns", "exec", ns});
        return argv;
    }

    std::string tool, device;
    const std::string toolAddress = "10.77.1.1";
    const std::string deviceAddress = "10.77.1.2";

  private:
    // Runs ip with `args` and marks the test failed on a nonzero status.
    bool run(std::vector<std::string> args) const {
        args.insert(args.begin(), ip_);
        const auto r = test::runProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0;
    }
    std::string ip_;
    bool ready_ = false;
};

TEST(ZynispNet, RealBroadcastBetweenNetworkNamespaces) {
    NetNamespaces ns;
    if (!ns.privileged()) {
        GTEST_SKIP()
            << "needs root (CAP_NET_ADMIN) and iproute2 to create network namespaces; CI runs it as root";
    }
    ASSERT_TRUE(ns.ready());
    test::TempDir dir;
    test::LabChip lab(test::LabLink::kNet, "KX565", dir.path(),
                      test::LabChipOptions{
                          {"--ip", ns.deviceAddress, "--mask", "255.255.255.0", "--identity", "02AB00000001"},
                          {},
                          "",
                          ns.in(ns.device, {})});
    ASSERT_TRUE(lab.ready()) << lab.output();
    const Bytes image = randomImage(6000);
    const auto file = dir.write("app.bin", image);
    const auto r = test::runProgram(
        ns.in(ns.tool, {programPath("zynisp").string(), "--lang", "en", "download", file.string(), "--chip",
                        "KX565", "--interface", "net", "--adapter", ns.toolAddress, "--own-protocol"}),
        {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"ZYN_NET_REPLY_TIMEOUT_MS", "500"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Device 02-AB-00-00-00-01 found"), std::string::npos) << r.out;
    // The address stands apart from the wait line it is appended to.
    EXPECT_NE(r.out.find(" " + ns.deviceAddress + ":20002 is connected"), std::string::npos) << r.out;
    ASSERT_EQ(lab.stop(), 0) << lab.output();
    // The expected flash is built with expectedFlash, as in the loopback tests.
    EXPECT_EQ(lab.flash(), expectedFlash(image, 131072));
}

}  // namespace
}  // namespace zyn::isp
