// zynisp dataflash against lab chips over every path: what is written is
// what the chip's DataFlash file holds afterwards, and what is read equals it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "isptool/cli/tests/zynisp_test.h"
#include "platform/cli/exit_codes.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ZynispDataFlash : public ZynispTest {
  protected:
    // A lab chip keeping its DataFlash in dir/dataflash.bin (serial: at dir/tty).
    std::unique_ptr<test::LabChip> labChip(const std::string& chip, const std::string& interface) {
        return startLab(interface == "usb" ? test::LabLink::kUsb : test::LabLink::kSerial, chip);
    }
};

TEST_F(ZynispDataFlash, WrittenDataIsWhatTheChipHoldsAndWhatIsRead) {
    struct Case {
        const char* chip;
        const char* interface;
        const char* routing;
        std::size_t size;
    } cases[] = {
        {"KX561", "usb", "--own-protocol", 2048},    {"KX552", "usb", "--own-protocol", 1024},
        {"KX561", "serial", "--own-protocol", 2048}, {"KX552", "serial", "--own-protocol", 1024},
        {"KX571", "usb", "--library", 4096},         {"KX541", "serial", "--library", 1024},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " over " + c.interface + " " + c.routing);
        std::filesystem::remove(dir / "dataflash.bin");
        auto lab = labChip(c.chip, c.interface);
        const Bytes data = test::patternBytes(c.size, ++seed);
        const auto file = dir.write("data.bin", data);
        std::vector<std::string> target{"--chip", c.chip, "--interface", c.interface, c.routing};
        if (std::string(c.interface) == "serial") {
            target.insert(target.end(), {"--port", (dir / "tty").string()});
        }
        std::vector<std::string> write{"dataflash", "write", file.string()};
        write.insert(write.end(), target.begin(), target.end());
        const auto w = zynisp(write);
        ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
        EXPECT_NE(w.out.find("Write EEPROM succ"), std::string::npos) << w.out;

        const auto out = dir / "read.bin";
        std::vector<std::string> read{"dataflash", "read", out.string()};
        read.insert(read.end(), target.begin(), target.end());
        const auto r = zynisp(read);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(test::readBytes(out), data);

        ASSERT_EQ(lab->stop(), 0);
        const Bytes held = test::readBytes(dir / "dataflash.bin");
        ASSERT_GE(held.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), held.begin()));
    }
}

// Over the network (the own protocol): the device is found by a search,
// connects back, and its DataFlash goes both ways in 4 KB blocks.
TEST_F(ZynispDataFlash, NetworkDeviceTakesAndGivesItsDataFlash) {
    // The tool's UDP port and its TCP neighbour, both free.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
    const std::uint16_t toolPort = ntohs(any.sin_port);
    ::close(probe);

    test::LabChip lab(test::LabLink::kNet, "KX565", dir.path(),
                      test::LabChipOptions{{"--bind", "0.0.0.0", "--ip", "127.0.0.1", "--udp-port", "0",
                                            "--identity", "025A59000042"},
                                           env()});
    ASSERT_TRUE(lab.ready()) << lab.output();
    test::Environment netEnv = env();
    netEnv["ZYN_NET_BROADCAST"] = "127.255.255.255";
    netEnv["ZYN_NET_TOOL_PORT"] = std::to_string(toolPort);
    netEnv["ZYN_NET_DEVICE_PORT"] = std::to_string(lab.udpPort());
    netEnv["ZYN_NET_REPLY_TIMEOUT_MS"] = "400";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::programPath("zynisp").string(), "--lang", "en", "dataflash"});
        args.insert(args.end(),
                    {"--chip", "KX565", "--interface", "net", "--adapter", "127.0.0.1", "--own-protocol"});
        return test::runProgram(args, netEnv);
    };
    const Bytes data = test::patternBytes(4096, 77);
    const auto w = run({"write", dir.write("data.bin", data).string()});
    ASSERT_EQ(w.exitCode, 0) << w.out << w.err;
    const auto r = run({"read", (dir / "read.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(test::readBytes(dir / "read.bin"), data);
    EXPECT_EQ(lab.dataFlash(), data);
}

// A serial KX56x chip that goes silent or answers short in a DataFlash
// transfer: the transfer fails once its 4 KiB block's time on the wire plus a
// margin has passed (the port's per-byte allowance alone would wait some
// 410 s, past the run's limit here). A key byte the chip misreads makes the
// write fail too, where the read-back under the same key used to agree.
TEST_F(ZynispDataFlash, SerialTransferFaultsFailInsteadOfHangingOrPassing) {
    struct Case {
        const char* operation;
        const char* fault;
    } cases[] = {
        {"read", "drop-byte@byte=20"},     {"read", "short-ack@cmd=B7"},  {"read", "no-answer@cmd=B7"},
        {"write", "short-ack@cmd=B7"},     {"write", "no-answer@cmd=B7"}, {"write", "corrupt-byte@byte=16"},
        {"write", "corrupt-byte@byte=18"},
    };
    const Bytes data = test::patternBytes(2048, 7);
    const auto file = dir.write("data.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " with " + c.fault);
        std::filesystem::remove(dir / "dataflash.bin");
        auto lab = startLab(test::LabLink::kSerial, "KX561", {"--fault", c.fault});
        const std::string path =
            std::string(c.operation) == "read" ? (dir / "read.bin").string() : file.string();
        const auto r = zynisp({"dataflash", c.operation, path, "--chip", "KX561", "--interface", "serial",
                               "--port", (dir / "tty").string(), "--own-protocol"});
        EXPECT_EQ(r.exitCode, platform::kExitDeviceFailed) << r.out << r.err;
        ASSERT_EQ(lab->stop(), 0);
        if (std::string(c.fault).rfind("corrupt-byte", 0) == 0) {
            // The failure is real: the chip descrambled the data with a wrong key.
            Bytes held = test::readBytes(dir / "dataflash.bin");
            held.resize(data.size());
            EXPECT_NE(held, data);
        }
    }
}

// A file that is not the DataFlash's size is refused before any device is
// opened, and nothing is written.
TEST_F(ZynispDataFlash, AFileOfTheWrongSizeIsRefused) {
    auto lab = labChip("KX552", "serial");
    const auto file = dir.write("data.bin", test::patternBytes(1000, 3));
    const auto w = zynisp({"dataflash", "write", file.string(), "--chip", "KX552", "--interface", "serial",
                           "--port", (dir / "tty").string(), "--own-protocol"});
    EXPECT_NE(w.exitCode, 0);
    EXPECT_NE(w.err.find("holds 1000 bytes"), std::string::npos) << w.err;
    ASSERT_EQ(lab->stop(), 0);
    const Bytes held = test::readBytes(dir / "dataflash.bin");
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace zyn::isp
