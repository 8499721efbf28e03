// zynisp --json and the exit statuses, end to end against lab USB chips:
// every output line is one JSON event, a download reports its device, its
// steps, progress, coloured log lines, the device's result and a summary,
// and the chip holds the image.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "isptool/cli/tests/zynisp_test.h"
#include "platform/cli/exit_codes.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lines of one event kind that also contain `part`.
std::vector<std::string> events(const std::string& out, const std::string& event,
                                const std::string& part = {}) {
    // Keeps each output line that begins with {"event":"<event>" and contains `part`. An empty
    // `part` matches every line of that kind, because find("") returns 0. The quote written after
    // the event name means "device" cannot match an event named, say, "devices".
    std::vector<std::string> found;
    for (const auto& line : test::splitLines(out)) {
        if (line.starts_with("{\"event\":\"" + event + "\"") && line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Fixture that adds a USB lab chip posing as a KX561 to ZynispTest; `extra` arguments go straight
// to the lab chip.
class ZynispJson : public ZynispTest {
  protected:
    std::unique_ptr<test::LabChip> usbChip(std::vector<std::string> extra = {}) {
        return startLab(test::LabLink::kUsb, "KX561", std::move(extra));
    }
};

// Downloads a 3000-byte pattern with --json and the own protocol. It then counts the events one
// successful device must give.
TEST_F(ZynispJson, DownloadReportsEveryStepAsOneJsonLine) {
    auto lab = usbChip();
    const Bytes code = test::patternBytes(3000, 9);
    const auto bin = dir.write("app.bin", code);
    auto r = zynisp({"--json", "download", bin.string(), "--chip", "KX561", "--own-protocol"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& line : test::splitLines(r.out)) {
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
    }
    // The trailing comma after 1 keeps device number 10 or 11 from matching.
    EXPECT_EQ(events(r.out, "device", "\"number\":1,").size(), 1u) << r.out;
    EXPECT_EQ(events(r.out, "device", "\"bootloader\":").size(), 1u) << r.out;
    EXPECT_EQ(events(r.out, "step", "\"step\":\"download\",\"state\":\"started\"").size(), 1u) << r.out;
    EXPECT_EQ(events(r.out, "step", "\"state\":\"ended\",\"success\":true").size(), 1u) << r.out;
    // Progress can come in many events, so only one reaching 100 percent is required.
    EXPECT_FALSE(events(r.out, "progress", "\"percent\":100").empty()) << r.out;
    EXPECT_FALSE(events(r.out, "log", "\"colour\":\"green\"").empty()) << r.out;
    EXPECT_FALSE(
        events(r.out, "log", "\"text\":\"1# device download is complete\",\"colour\":\"blue\"").empty())
        << r.out;
    EXPECT_EQ(events(r.out, "result", "\"number\":1,\"success\":true").size(), 1u) << r.out;
    const auto summary = events(r.out, "summary");
    ASSERT_EQ(summary.size(), 1u) << r.out;
    EXPECT_EQ(
        summary[0],
        R"({"event":"summary","command":"download","exit":0,"result":"success","total":1,"succ":1,"failure":0})");
    // The summary must be the very last line, not only present somewhere.
    EXPECT_EQ(test::splitLines(r.out).back(), summary[0]);
    const Bytes flash = lab->flash();
    // This size check guards the offset reads on the next line, which would run past the flash
    // otherwise.
    ASSERT_GE(flash.size(), code.size());
    // The first 24 bytes are skipped because they hold the header word at offset 20 to 23. The
    // download may set option bits in that word, so it can differ from the file.
    EXPECT_TRUE(std::equal(code.begin() + 24, code.end(), flash.begin() + 24));
}

TEST_F(ZynispJson, ListGivesADeviceEventPerBootLoader) {
    auto lab = usbChip();
    auto r = zynisp({"--json", "list", "--chip", "KX561"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The lab chip's boot loader shows up under dir/run/usb/, so the path check ties the listed
    // device to this test's chip.
    const auto devices = events(r.out, "device", "\"path\":\"" + (dir / "run").string() + "/usb/");
    EXPECT_EQ(devices.size(), 1u) << r.out;
}

// The suite's exit statuses, each from the situation that gives it.
TEST_F(ZynispJson, ExitStatusesFollowTheTable) {
    // One image serves every case below; its contents never reach a chip.
    const auto bin = dir.write("app.bin", test::patternBytes(2000, 4));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    // These cases run before any lab chip is started. That is why "no boot loader" finds no device
    // and gives kExitNoDevice rather than a device failure.
    const Case noDevice[] = {
        {"unknown option", {"download", bin.string(), "--no-such-option"}, platform::kExitBadInput},
        {"unknown chip", {"download", bin.string(), "--chip", "NOPE"}, platform::kExitBadInput},
        {"missing file",
         {"download", (dir / "none.bin").string(), "--chip", "KX561"},
         platform::kExitBadInput},
        {"no boot loader",
         {"download", bin.string(), "--chip", "KX561", "--own-protocol"},
         platform::kExitNoDevice},
    };
    // These runs are not given --json; only their exit statuses are checked.
    for (const auto& c : noDevice) {
        auto r = zynisp(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.what << "\n" << r.out << r.err;
    }
    // A chip that stops answering fails its device.
    auto lab = usbChip({"--fault", "no-answer@frame=4"});
    // The lab's fault option makes the chip fall silent from frame 4, partway through the
    // download.
    auto failed = zynisp({"--json", "download", bin.string(), "--chip", "KX561", "--own-protocol"});
    EXPECT_EQ(failed.exitCode, platform::kExitDeviceFailed) << failed.out << failed.err;
    // A failed device must still give exactly one summary, naming device-failed, and exactly one
    // failed result.
    EXPECT_EQ(events(failed.out, "summary", "\"result\":\"device-failed\"").size(), 1u) << failed.out;
    EXPECT_EQ(events(failed.out, "result", "\"success\":false").size(), 1u) << failed.out;
}

TEST_F(ZynispJson, InterruptedRunHasItsStatus) {
    // Slowing the lab chip, together with the 6000-byte image, keeps the download running long
    // enough for the signal to land mid-way.
    auto lab = usbChip({"--slow", "20"});
    const auto bin = dir.write("app.bin", test::patternBytes(6000, 2));
    test::BackgroundProcess first(
        command({"--json", "download", bin.string(), "--chip", "KX561", "--own-protocol"}), env());
    // Waiting for the first progress event ensures SIGINT arrives during the transfer, not before
    // the tool has started.
    ASSERT_TRUE(first.waitForOutput("\"percent\":")) << first.output();
    // stop() sends the signal and returns the process's exit status.
    EXPECT_EQ(first.stop(SIGINT), platform::kExitInterrupted) << first.output();
    EXPECT_EQ(events(first.output(), "summary", "\"result\":\"interrupted\"").size(), 1u) << first.output();
}

// Commands that print values, paths or tables print them as events too, and
// every run, one without a command as well, ends with its summary.
TEST_F(ZynispJson, EveryCommandKeepsOneEventALine) {
    // A Wine prefix whose registry names the Keil folder.
    std::filesystem::create_directories(dir / "wine" / "drive_c" / "Keil" / "UV4");
    // TOOLS.INI with two sections, so keil-install has a file to add its entry to.
    dir.write("wine/drive_c/Keil/TOOLS.INI", "[UV2]\nA=1\n[C51]\nB=2\n");
    std::filesystem::create_directories(dir / "wine" / "dosdevices");
    // The relative link makes dosdevices/c: resolve to drive_c, mapping the C: drive onto the fake
    // Keil folder.
    std::filesystem::create_directory_symlink("../drive_c", dir / "wine" / "dosdevices" / "c:");
    // A Wine-style registry file whose C51 key carries the Path value.
    dir.write("wine/system.reg", "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"C:\\\\keil\\\\C51\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string event;  // an event the command must give ("" for none)
        std::string part;   // and what it holds
    } cases[] = {
        {{"config", "--show", "--chip", "KX552", "--boot-pin", "1"},
         "option",
         R"("name":"wKX55xCfg","value":")"},
        {{"config", "--show", "--chip", "KX561"}, "option", R"("name":"record")"},
        {{"config", "--save", (dir / "saved.ini").string(), "--chip", "KX561"},
         "saved",
         R"("file":")" + (dir / "saved.ini").string() + "\""},
        {{"search", "--list-adapters"}, "adapter", R"("name":"lo")"},
        {{"keil-install"}, "keil", R"("folder":")" + (dir / "wine").string()},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        // --json comes before the command word, as a global option.
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto e = env();
        // Only keil-install reads WINEPREFIX among these cases, but every run gets it.
        e["WINEPREFIX"] = (dir / "wine").string();
        const auto r = test::runProgram(command(args), e);
        // The run with no arguments is labelled "no command" in failure messages.
        const std::string what = c.args.empty() ? "no command" : c.args.front();
        const auto lines = test::splitLines(r.out);
        // Even the no-command run must print at least one line, its summary.
        ASSERT_FALSE(lines.empty()) << what << r.err;
        for (const auto& line : lines) {
            EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << what << ": " << line;
        }
        EXPECT_TRUE(lines.back().starts_with("{\"event\":\"summary\"")) << what << ": " << r.out;
        // The no-command case has no expected event, so its exit status is left unchecked. Only
        // its line shapes and final summary are tested.
        if (!c.event.empty()) {
            EXPECT_EQ(r.exitCode, 0) << what << r.err;
            EXPECT_FALSE(events(r.out, c.event, c.part).empty()) << what << ": " << r.out;
        }
    }
}

}  // namespace
}  // namespace zyn::isp
