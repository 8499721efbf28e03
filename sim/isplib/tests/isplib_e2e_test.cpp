// The stand-in ISP library called through its exports, as the ISP tool
// calls it, against lab chips started as real processes: USB chips (zynsim
// usb), serial chips on zynsim's pty, network chips on loopback. A test
// passes when the chip's memory files hold what was written.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "isptool/library/zyn55x_api.h"
#include "isptool/panels/isp_option_record.h"
#include "platform/net/net_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::isplib {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BackgroundProcess;
using test::programPath;
namespace rec = isp::isp_record;

// The log the library writes through the registered routines.
std::mutex logMutex;
// Shared by every test and by the library's logging calls. Each access holds logMutex.
std::vector<std::string> logLines;
// When set, the exact line "Program..." makes logLine request a stop from inside the library's own
// logging call.
bool stopOnProgramLine = false;
// Runs when the library starts to wait for a network device's connection.
std::function<void()> onWaitDeviceConnect;

void logLine(uint8_t, const char* text) {
    {
        std::lock_guard lock(logMutex);
        logLines.emplace_back(text);
        if (stopOnProgramLine && std::string(text) == "Program...") {
            ZYN55x_StopOp();
        }
    }
    // The connect hook runs after the lock has been released, so logMutex is never held while it
    // opens sockets.
    if (onWaitDeviceConnect && std::string(text) == "Wait device connect") {
        onWaitDeviceConnect();
    }
}

void logAppend(int32_t line, const char* text) {
    std::lock_guard lock(logMutex);
    // Only line number -1 appends, and it appends to the most recent entry. Any other number, or
    // an empty log, is ignored. This is how a step line and its appended result can be found later
    // as one entry.
    if (line == -1 && !logLines.empty()) {
        logLines.back() += text;
    }
}

bool logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    // Looks for an exact, whole-line match.
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
}

void clearLog() {
    std::lock_guard lock(logMutex);
    logLines.clear();
}

bool loggedStart(const std::string& start) {
    std::lock_guard lock(logMutex);
    // rfind(start, 0) finds a match only at position 0, so this is a prefix test.
    return std::any_of(logLines.begin(), logLines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Enumerator order gives 0, 1 and 2, which setOption writes unchanged as the record's interface
// code: 0 is USB, 1 serial, 2 network.
enum class Link { kUsb, kSerial, kNetwork };

struct LabCase {
    const char* name;
    const char* chip;
    Link link;
    std::uint8_t seriesCode;  // the record's: KX55x 0, KX56x 1
    std::uint8_t chipId;
    std::uint8_t family;
    std::uint32_t dataFlashSize;
    const char* mismatchLine;  // logged for an image that differs at byte 2000
    std::uint32_t baud = 0;    // KX57x download baud rate of the record
};

// A value the library would never write. If it survives EnumDevices, the library did not touch
// notServed.
constexpr uint32_t kNotServedPreset = 7;
// Byte 2000 is 0x7D0, so a mismatch at that byte is reported at offset 0x000007D0.
constexpr const char* kMismatchAt2000 = "Wrong head offset: 0x000007D0";

std::ostream& operator<<(std::ostream& out, const LabCase& c) {
    return out << c.name;
}

// A UDP port whose TCP neighbour is free too: the library's pair.
std::uint16_t freePortPair() {
    // Binding UDP to loopback port 0 gets a port from the system, and the TCP port just above it
    // is then tried. The check port < 65535 keeps port + 1 from wrapping.
    for (int attempt = 0; attempt < 50; ++attempt) {
        platform::NetSocket udp;
        platform::NetSocket tcp;
        if (platform::NetSocket::open(platform::NetSocket::Kind::kUdp, {0x7F000001, 0},
                                      std::chrono::milliseconds(100), udp) != 0) {
            continue;
        }
        const auto port = udp.localEndpoint().port;
        if (port < 65535 && platform::NetSocket::open(platform::NetSocket::Kind::kTcp,
                                                      {0x7F000001, static_cast<std::uint16_t>(port + 1)},
                                                      std::chrono::milliseconds(100), tcp) == 0) {
            return port;
        }
    }
    // After 50 failed attempts the test is marked failed, and 0 is returned so the caller can
    // still go on.
    ADD_FAILURE() << "no free port pair";
    return 0;
}

class IspLibraryE2e : public ::testing::TestWithParam<LabCase> {
  protected:
    void SetUp() override {
        // clearLog takes the lock by itself and releases it before the guard below locks again, so
        // the two locks are never nested. The flags are reset so that one test's hook cannot fire
        // in the next.
        clearLog();
        std::lock_guard lock(logMutex);
        stopOnProgramLine = false;
        onWaitDeviceConnect = nullptr;
    }
    void TearDown() override { onWaitDeviceConnect = nullptr; }

    // Starts the chip keeping its memory in dir/flash.bin and dir/dataflash.bin.
    void startLab(const LabCase& c, const std::string& version = "2.40", bool readProtected = false) {
        std::vector<std::string> args{"--version", version};
        test::LabLink link = test::LabLink::kUsb;
        // Each link gets its lab's location from the environment. USB uses the runtime directory,
        // serial uses a pty path under the temporary directory, and network uses ports exported
        // once the chip is up.
        switch (c.link) {
            case Link::kUsb:
                ::setenv("ZYN_RUNTIME_DIR", dir.path().c_str(), 1);
                args.insert(args.end(), {"--runtime-dir", dir.path().string()});
                if (readProtected) {
                    args.push_back("--read-protected");
                }
                break;
            case Link::kSerial:
                ::setenv("ZYN_SERIAL_PORTS", (dir / "tty").c_str(), 1);
                link = test::LabLink::kSerial;
                break;
            case Link::kNetwork:
                args.insert(args.end(), {"--bind", "0.0.0.0", "--udp-port", "0", "--ip", "127.0.0.9"});
                link = test::LabLink::kNet;
                break;
        }
        lab = std::make_unique<test::LabChip>(link, c.chip, dir.path(), test::LabChipOptions{args});
        ASSERT_TRUE(lab->ready()) << lab->output();
        // The chip's UDP port is known only once it is ready, so the network variables are set
        // after startup.
        if (c.link == Link::kNetwork) {
            ASSERT_NE(lab->udpPort(), 0) << lab->output();
            ::setenv("ZYN_NET_DEVICE_PORT", std::to_string(lab->udpPort()).c_str(), 1);
            ::setenv("ZYN_NET_TOOL_PORT", std::to_string(freePortPair()).c_str(), 1);
            ::setenv("ZYN_NET_BROADCAST", "127.255.255.255", 1);
            ::setenv("ZYN_NET_REPLY_TIMEOUT_MS", "400", 1);
        }
    }

    // The record the tool would hand over for the case's chip.
    void setOption(const LabCase& c, const std::function<void(isp::IspOptionRecord&)>& edit = {}) {
        isp::IspOptionRecord record;
        // Casting the Link value gives the record's interface code directly, because of the enum
        // order above.
        record.setU32(rec::kInterface, static_cast<std::uint32_t>(c.link));
        record.setU8(rec::kChipId, c.chipId);
        record.setU8(rec::kSeriesCode, c.seriesCode);
        record.setU32(rec::kBaudRate, c.baud);
        // Registering returns tokens, and the tokens are stored in the record. The library's log
        // lines then reach logLine and logAppend.
        record.setU32(rec::kLogRoutine, ZYN55x_RegisterLogLine(logLine));
        record.setU32(rec::kLogAppendRoutine, ZYN55x_RegisterLogAppend(logAppend));
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        // The adapter bytes 127, 0, 0, 1 read back through adapterAddress as 0x7F000001.
        for (std::size_t i = 0; i < 4; ++i) {
            record.setU8(rec::kAdapterAddress + i, loopback[i]);
        }
        // The edit runs after the defaults are set, so it can override any of them.
        if (edit) {
            edit(record);
        }
        ASSERT_EQ(ZYN55x_SetIspOption(record.bytes().data()), 1);
    }

    // The device of the lab in the library's table.
    int32_t findDevice(const LabCase& c, uint32_t& notServed) {
        std::uint8_t table[ZYN55X_MAX_DEVICES * ZYN55X_DEVICE_RECORD_SIZE] = {};
        std::uint8_t family = 0;
        std::uint8_t model = 0;
        // The preset lets a test tell "left alone" apart from 0.
        notServed = kNotServedPreset;
        const int32_t count = ZYN55x_EnumDevices(table, ZYN55X_MAX_DEVICES, &family, &model, &notServed);
        for (int32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = table + static_cast<std::size_t>(i) * ZYN55X_DEVICE_RECORD_SIZE;
            const std::string port(reinterpret_cast<const char*>(record + ZYN55X_RECORD_PORT_NAME));
            // On USB and network the first listed device is taken. On serial the record's port
            // name must match the lab's pty, because other serial ports can be listed too.
            if (c.link != Link::kSerial || port == (dir / "tty").string()) {
                EXPECT_EQ(record[1], c.family);
                return i;
            }
        }
        return -1;
    }

    Bytes stopLab(const char* file) {
        // Any name other than "dataflash.bin" returns the flash contents.
        return std::string(file) == "dataflash.bin" ? lab->dataFlash() : lab->flash();
    }

    test::TempDir dir;
    std::unique_ptr<test::LabChip> lab;
};

// What a chip holds after the image: KX56x chips carry the option word of
// an unprotected chip (0x00FFF000 and bit 30) in the header word.
Bytes expectedFlash(const LabCase& c, Bytes image) {
    // Series code 1 is KX56x. Its word is ORed in little-endian at bytes 20 to 23, so 00, F0, FF
    // and 40 are ORed into bytes 20, 21, 22 and 23.
    if (c.seriesCode == 1) {
        const std::uint32_t word = 0x40FFF000;
        for (int i = 0; i < 4; ++i) {
            image[20 + i] |= static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
    return image;
}

bool startsWith(const Bytes& memory, const Bytes& content) {
    // Chip memory is larger than the image, so only the leading bytes are compared.
    return memory.size() >= content.size() && std::equal(content.begin(), content.end(), memory.begin());
}

TEST_P(IspLibraryE2e, ProgramsVerifiesAndWritesDataFlash) {
    const LabCase& c = GetParam();
    startLab(c);
    setOption(c);
    uint32_t notServed = 0;
    const int32_t device = findDevice(c, notServed);
    ASSERT_GE(device, 0);
    // A serial listing probes nothing and leaves the caller's preset.
    EXPECT_EQ(notServed, c.link == Link::kSerial ? kNotServedPreset : 0u);

    std::uint8_t record[ZYN55X_DEVICE_RECORD_SIZE] = {};
    ASSERT_EQ(ZYN55x_GetIspDeviceInfor(device, record), 1);
    EXPECT_EQ(record[1], c.family);
    // The lab started with version "2.40" reports the bytes 0, 2, 4, 0.
    const std::uint8_t version240[4] = {0, 2, 4, 0};
    EXPECT_TRUE(std::equal(version240, version240 + 4, record + ZYN55X_RECORD_VERSION));

    // 3001 is odd, so the image ends partway through its last block.
    const Bytes image = test::patternBytes(3001, 5);
    ASSERT_EQ(ZYN55x_FlashProgramB(device, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
    EXPECT_TRUE(logged("Program... complete"));
    EXPECT_EQ(ZYN55x_FlashVerifyB(device, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
    Bytes wrong = image;
    // Flipping bit 4 of byte 2000 makes the mismatch fall exactly at kMismatchAt2000. The network
    // case logs the device's generic error instead.
    wrong[2000] ^= 0x10;
    EXPECT_EQ(ZYN55x_FlashVerifyB(device, wrong.data(), static_cast<uint32_t>(wrong.size()), 1, 0, 0, 0), 0);
    EXPECT_TRUE(logged(c.mismatchLine));

    // The pattern fills the whole DataFlash, so the read-back and the lab's file cover every byte.
    const Bytes data = test::patternBytes(c.dataFlashSize, 9);
    uint32_t length = c.dataFlashSize;
    ASSERT_EQ(ZYN55x_WriteDataFlash(device, 0, &length, data.data(), 0), 1);
    EXPECT_EQ(length, c.dataFlashSize);
    Bytes back(c.dataFlashSize);
    length = c.dataFlashSize;
    ASSERT_EQ(ZYN55x_ReadDataFlash(device, 0, &length, back.data()), 1);
    EXPECT_EQ(length, c.dataFlashSize);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ZYN55x_IspEnd(device, 1), 1);

    EXPECT_TRUE(startsWith(stopLab("flash.bin"), expectedFlash(c, image)));
    EXPECT_EQ(lab->dataFlash(), data);
}

// Each case's family byte matches familyByte for its series code. KX545 has code 2, giving 0x12,
// and KX561 has code 1, giving the fallback 0x10.
INSTANTIATE_TEST_SUITE_P(
    Labs, IspLibraryE2e,
    ::testing::Values(
        LabCase{"UsbKX561", "KX561", Link::kUsb, 1, 0x46, 0x10, 2048, kMismatchAt2000},
        LabCase{"UsbKX552", "KX552", Link::kUsb, 0, 0x52, 0x11, 1024, kMismatchAt2000},
        LabCase{"SerialKX561", "KX561", Link::kSerial, 1, 0x46, 0x10, 2048, kMismatchAt2000},
        LabCase{"SerialKX559", "KX559", Link::kSerial, 0, 0x59, 0x11, 4096, kMismatchAt2000},
        LabCase{"NetworkKX565", "KX565", Link::kNetwork, 1, 0x65, 0x10, 4096, "program or verify error"},
        LabCase{"SerialKX545", "KX545", Link::kSerial, 2, 0x45, 0x12, 2048, kMismatchAt2000},
        LabCase{"SerialKX575", "KX575", Link::kSerial, 3, 0x75, 0x13, 8192, kMismatchAt2000, 115200},
        LabCase{"UsbKX32F103", "KX32F103", Link::kUsb, 4, 0x30, 0x14, 1024, kMismatchAt2000},
        LabCase{"UsbKX32V103", "KX32V103", Link::kUsb, 5, 0x30, 0x15, 1024, kMismatchAt2000}),
    [](const ::testing::TestParamInfo<LabCase>& param) { return std::string(param.param.name); });

class IspLibraryUsbE2e : public IspLibraryE2e {};

TEST_F(IspLibraryUsbE2e, OldKX55xBootLoaderIsLeftToTheToolsOwnWorkers) {
    const LabCase c{"UsbKX552", "KX552", Link::kUsb, 0, 0x52, 0x11, 1024, kMismatchAt2000};
    // A "2.20" boot loader is still listed, but notServed comes back nonzero.
    startLab(c, "2.20");
    setOption(c);
    uint32_t notServed = 0;
    EXPECT_GE(findDevice(c, notServed), 0);
    EXPECT_NE(notServed, 0u);
}

TEST_F(IspLibraryUsbE2e, ABootLoaderOfAnotherSeriesIsNotListedUnderTheChosenChip) {
    const LabCase kx561{"UsbKX561", "KX561", Link::kUsb, 1, 0x46, 0x10, 2048, kMismatchAt2000};
    const LabCase kx32f{"UsbKX32F103", "KX32F103", Link::kUsb, 4, 0x30, 0x14, 1024, kMismatchAt2000};
    startLab(kx561);
    // The record names KX32F while the running lab is a KX561, so the listing finds nothing.
    // Setting a KX561 record afterwards finds the same lab without restarting it.
    setOption(kx32f);
    uint32_t notServed = 0;
    EXPECT_EQ(findDevice(kx32f, notServed), -1);
    setOption(kx561);
    EXPECT_GE(findDevice(kx561, notServed), 0);
}

TEST_F(IspLibraryUsbE2e, StopRequestFailsTheRunningProgramAtItsNextFrame) {
    const LabCase c{"UsbKX561", "KX561", Link::kUsb, 1, 0x46, 0x10, 2048, kMismatchAt2000};
    startLab(c);
    setOption(c);
    uint32_t notServed = 0;
    const int32_t device = findDevice(c, notServed);
    ASSERT_GE(device, 0);
    const Bytes image = test::patternBytes(1000, 2);
    {
        std::lock_guard lock(logMutex);
        // The stop is requested when "Program..." is logged, which happens after the erase. The
        // first 1000 flash bytes therefore stay 0xFF.
        stopOnProgramLine = true;
    }
    EXPECT_EQ(ZYN55x_FlashProgramB(device, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 0);
    EXPECT_TRUE(logged("Stop operation"));
    // The chip was erased but never programmed.
    const Bytes flash = stopLab("flash.bin");
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 1000, [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(IspLibraryUsbE2e, ReadProtectedKX32TakesAnImageOnlyAfterRemoveProtect) {
    const LabCase c{"UsbKX32F103", "KX32F103", Link::kUsb, 4, 0x30, 0x14, 1024, kMismatchAt2000};
    startLab(c, "2.40", true);
    // Options the image's download writes: DATA0 5A, DATA1 C3, WRP 01 02 04 08,
    // software watchdog, USBD pull-up.
    setOption(c, [](isp::IspOptionRecord& record) {
        record.setU8(rec::kData0, 0x5A);
        record.setU8(rec::kData1, 0xC3);
        const std::uint8_t wrp[4] = {0x01, 0x02, 0x04, 0x08};
        for (std::size_t i = 0; i < 4; ++i) {
            record.setU8(rec::kWrp + i, wrp[i]);
        }
        record.setFlag(rec::kSoftwareWatchdog, true);
        record.setFlag(rec::kUsbdPullUp, true);
    });
    uint32_t notServed = 0;
    const int32_t device = findDevice(c, notServed);
    ASSERT_GE(device, 0);
    std::uint8_t header[4] = {};
    std::uint8_t data[4] = {};
    std::uint8_t wrp[4] = {};
    // These buffers are left uninitialised, so the all-zero check on reserved24 further down
    // relies on ReadConfig having filled it.
    std::uint8_t reserved24[24];
    std::uint8_t reserved20[20];
    ASSERT_EQ(ZYN55xIsp_ReadConfig(device, header, data, wrp, reserved24, reserved20), 1);
    EXPECT_EQ(header[0], 0x00);  // protected

    const Bytes image = test::patternBytes(700, 4);
    // While read protection is on (header byte 0x00), programming fails. After the protection is
    // removed it succeeds, and the options from the record are written.
    EXPECT_EQ(ZYN55x_FlashProgramB(device, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 0);
    ASSERT_EQ(ZYN55x_IspRemoveProtect(device), 1);
    ASSERT_EQ(ZYN55x_FlashProgramB(device, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);

    ASSERT_EQ(ZYN55xIsp_ReadConfig(device, header, data, wrp, reserved24, reserved20), 1);
    EXPECT_EQ(header[0], 0xA5);
    // 0xE9 is the user byte kx32OptionBytes derives for these flags: 0xC0 | 0x20 | 0x08 | 0x01.
    EXPECT_EQ(header[2], 0xE9);  // bits 7-5 and 3 set, 4 cleared by the pull-up, watchdog bit 0
    EXPECT_EQ(data[0], 0x5A);
    // DATA0 and DATA1 are read back two bytes apart, at indices 0 and 2.
    EXPECT_EQ(data[2], 0xC3);
    EXPECT_EQ(Bytes(wrp, wrp + 4), (Bytes{0x01, 0x02, 0x04, 0x08}));
    EXPECT_TRUE(std::all_of(reserved24, reserved24 + 24, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(startsWith(stopLab("flash.bin"), image));
}

TEST_F(IspLibraryUsbE2e, KX57xStartsSimulation) {
    const LabCase c{"SerialKX575", "KX575", Link::kSerial, 3, 0x75, 0x13, 8192, kMismatchAt2000};
    startLab(c);
    setOption(c);
    uint32_t notServed = 0;
    const int32_t device = findDevice(c, notServed);
    ASSERT_GE(device, 0);
    ASSERT_EQ(ZYN55x_IspSumilat(device), 1);
    EXPECT_TRUE(lab->waitForOutput("KX575 debug started")) << lab->output();
}

// Network lab chips on loopback, each keeping its flash in dir/NAME.bin; a
// chip started with shareUdpPort answers on the port of the one before.
class IspLibraryNetE2e : public IspLibraryE2e {
  protected:
    // mismatchLine is empty because these tests never verify a wrong image.
    static constexpr LabCase kKX561{"NetworkKX561", "KX561", Link::kNetwork, 1, 0x46, 0x10, 2048, ""};

    std::unique_ptr<test::LabChip> netChip(const std::string& name, const std::string& ip,
                                           const std::string& identity, bool shareUdpPort) {
        auto chip = std::make_unique<test::LabChip>(
            test::LabLink::kNet, "KX561", dir.path(),
            test::LabChipOptions{
                {"--bind", "0.0.0.0", "--udp-port", shareUdpPort ? std::getenv("ZYN_NET_DEVICE_PORT") : "0",
                 "--ip", ip, "--identity", identity},
                {},
                name + "-"});
        EXPECT_TRUE(chip->ready()) << chip->output();
        // Only the first chip sets the network variables. A sharing chip answers on the same port,
        // and one broadcast reaches both.
        if (!shareUdpPort) {
            EXPECT_NE(chip->udpPort(), 0) << chip->output();
            ::setenv("ZYN_NET_DEVICE_PORT", std::to_string(chip->udpPort()).c_str(), 1);
            ::setenv("ZYN_NET_TOOL_PORT", std::to_string(freePortPair()).c_str(), 1);
            ::setenv("ZYN_NET_BROADCAST", "127.255.255.255", 1);
            ::setenv("ZYN_NET_REPLY_TIMEOUT_MS", "400", 1);
        }
        return chip;
    }

    // The library's records of the chips that answer a search.
    std::vector<Bytes> search() {
        std::uint8_t table[ZYN55X_MAX_DEVICES * ZYN55X_DEVICE_RECORD_SIZE] = {};
        std::uint8_t family = 0;
        std::uint8_t model = 0;
        // notServed is not checked in these tests.
        uint32_t notServed = 0;
        const int32_t count = ZYN55x_EnumDevices(table, ZYN55X_MAX_DEVICES, &family, &model, &notServed);
        std::vector<Bytes> records;
        for (int32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = table + static_cast<std::size_t>(i) * ZYN55X_DEVICE_RECORD_SIZE;
            records.emplace_back(record, record + ZYN55X_DEVICE_RECORD_SIZE);
        }
        return records;
    }

    static Bytes flashOf(std::unique_ptr<test::LabChip>& chip) { return chip->flash(); }
};

Bytes macOf(const std::string& hex) {
    Bytes mac;
    // Twelve hex digits become six bytes. "02A561000001" becomes 02 A5 61 00 00 01, which is how
    // the refusal line prints it.
    for (std::size_t i = 0; i < 12; i += 2) {
        mac.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return mac;
}

bool erased(const Bytes& memory) {
    // An empty memory also counts as erased.
    return std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST_F(IspLibraryNetE2e, TheSelectedOfTwoChipsIsProgrammedAndNoOther) {
    auto first = netChip("first", "127.0.0.31", "02A561000001", false);
    auto second = netChip("second", "127.0.0.32", "02A561000002", true);
    setOption(kKX561);
    const auto records = search();
    ASSERT_EQ(records.size(), 2u);
    // Answers come in no fixed order: find each chip in the table.
    const auto at = [&](const std::string& mac) {
        const Bytes identity = macOf(mac);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (std::equal(identity.begin(), identity.end(),
                           records[i].begin() + ZYN55X_RECORD_NET_IDENTITY)) {
                return static_cast<int32_t>(i);
            }
        }
        return int32_t{-1};
    };
    const int32_t firstAt = at("02A561000001");
    const int32_t secondAt = at("02A561000002");
    ASSERT_GE(firstAt, 0);
    ASSERT_GE(secondAt, 0);

    // The tool's record names the selected device, as the KX56x panel does.
    setOption(kKX561, [](isp::IspOptionRecord& record) {
        const Bytes mac = macOf("02A561000002");
        for (std::size_t i = 0; i < mac.size(); ++i) {
            record.setU8(rec::kNetDeviceIdentity + i, mac[i]);
        }
    });
    // The record names the second chip, so using the table position of the first is refused with
    // the logged line. The first chip's flash stays all 0xFF.
    const Bytes image = test::patternBytes(3000, 7);
    // A table position that holds another chip than the named one is refused.
    EXPECT_EQ(ZYN55x_FlashProgramB(firstAt, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0),
              0);
    EXPECT_TRUE(logged("Device 02-A5-61-00-00-01 is not the selected device 02-A5-61-00-00-02"));
    EXPECT_EQ(ZYN55x_FlashProgramB(secondAt, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0),
              1);

    EXPECT_TRUE(startsWith(flashOf(second), expectedFlash(kKX561, image)));
    EXPECT_TRUE(erased(flashOf(first)));
}

// A device's error code is logged in the record's language.
TEST_F(IspLibraryNetE2e, DeviceErrorCodesAreLoggedInTheRecordsLanguage) {
    struct Case {
        int code;
        bool chinese;
        const char* line;
    };
    const Case cases[] = {
        {2, false, "Erase failed"},
        {2, true, "擦除失败"},
        {10, false, "Device model incorrect"},
        {10, true, "型号不匹配"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clearLog();
        // Frame 1 is Key, frame 2 Erase.
        auto chip = std::make_unique<test::LabChip>(
            test::LabLink::kNet, "KX561", dir.path(),
            test::LabChipOptions{
                {"--bind", "0.0.0.0", "--udp-port", "0", "--ip", "127.0.0.34", "--identity", "02A561000004",
                 "--fault", "wrong-ack@frame=2:code=" + std::to_string(c.code)},
                {},
                "chip-"});
        ASSERT_TRUE(chip->ready()) << chip->output();
        ::setenv("ZYN_NET_DEVICE_PORT", std::to_string(chip->udpPort()).c_str(), 1);
        ::setenv("ZYN_NET_TOOL_PORT", std::to_string(freePortPair()).c_str(), 1);
        ::setenv("ZYN_NET_BROADCAST", "127.255.255.255", 1);
        ::setenv("ZYN_NET_REPLY_TIMEOUT_MS", "400", 1);
        setOption(kKX561, [&](isp::IspOptionRecord& record) { record.setFlag(rec::kLanguage, c.chinese); });
        ASSERT_EQ(search().size(), 1u);
        const Bytes image = test::patternBytes(2500, 9);
        EXPECT_EQ(ZYN55x_FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 0);
        EXPECT_TRUE(logged(c.line));
        // The erase was answered with an error, so the flash still reads as erased.
        EXPECT_TRUE(erased(flashOf(chip))) << "the erase was refused";
    }
}

TEST_F(IspLibraryNetE2e, AStrangerWhoConnectsFirstIsTurnedAway) {
    struct Case {
        const char* name;
        const char* deviceIp;  // what the device reports; it connects from there
        const char* strangerIp;
    };
    const Case cases[] = {
        {"from the device's own address", "127.0.0.33", "127.0.0.33"},
        {"to a device that reports no address", "0.0.0.0", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        auto chip = netChip("chip", c.deviceIp, "02A561000003", false);
        setOption(kKX561);
        ASSERT_EQ(search().size(), 1u);
        // The stranger is queued on the library's listening socket before
        // the device is asked to connect.
        int stranger = -1;
        // The hook runs on the "Wait device connect" line, before Connect is sent. The stranger is
        // therefore already queued on the listener when the device connects.
        onWaitDeviceConnect = [&] {
            stranger = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            sockaddr_in to{};
            from.sin_family = to.sin_family = AF_INET;
            ::inet_pton(AF_INET, c.strangerIp, &from.sin_addr);
            ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            // The library's TCP listener is the tool's UDP port plus one, the pair that
            // freePortPair reserved.
            to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(std::getenv("ZYN_NET_TOOL_PORT")) + 1));
            EXPECT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            EXPECT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        };
        const Bytes image = test::patternBytes(2500, 8);
        // Programming still succeeds. The refused stranger only uses up one wait round, and the
        // device is accepted after it.
        EXPECT_EQ(ZYN55x_FlashProgramB(0, image.data(), static_cast<uint32_t>(image.size()), 1, 0, 0, 0), 1);
        ::close(stranger);
        EXPECT_TRUE(loggedStart(std::string("Connection from ") + c.strangerIp + ":"));
        EXPECT_TRUE(startsWith(flashOf(chip), expectedFlash(kKX561, image)));
        // Both cases start a chip named "chip" in the same directory. Its flash file is removed
        // before the next case starts.
        std::filesystem::remove(chip->flashFile());
    }
}

}  // namespace
}  // namespace zyn::isplib
