// The production line end to end with several lab USB chips at once, some
// of them faulty: download --all and the station. Every good chip must hold
// the image, every faulty one must be counted failed, and the lot log must
// have one matching line per chip.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <thread>

#include "isptool/cli/tests/zynisp_test.h"
#include "platform/cli/exit_codes.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> fields(const std::string& csvLine) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t comma; (comma = csvLine.find(',', start)) != std::string::npos; start = comma + 1) {
        out.push_back(csvLine.substr(start, comma - start));
    }
    out.push_back(csvLine.substr(start));
    return out;
}

class ZynispProduction : public ZynispTest {
  protected:
    // Lab chip `stem` (its memory files DIR/<stem>flash.bin), faulty with extra options.
    std::unique_ptr<test::LabChip> chip(const std::string& stem, std::vector<std::string> extra = {}) {
        return startLab(test::LabLink::kUsb, "KX561", std::move(extra), stem);
    }
    // The lab chip holds the image (the tool ORs its option word into bytes 20..23).
    static bool holds(const Bytes& flash, const Bytes& image) {
        return flash.size() >= image.size() &&
               std::equal(image.begin() + 24, image.end(), flash.begin() + 24);
    }
    // Lot log lines by device path: the result column.
    std::map<std::string, std::string> lotResults(const std::filesystem::path& lot,
                                                  const std::string& image) const {
        std::map<std::string, std::string> results;
        const auto all = test::splitLines(test::readText(lot));
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(all.front(), "time,interface,device,path,bootloader,image,sha1,result,duration_ms");
        for (std::size_t i = 1; i < all.size(); ++i) {
            const auto f = fields(all[i]);
            EXPECT_EQ(f.size(), 9u) << all[i];
            if (f.size() == 9) {
                EXPECT_EQ(f[1], "usb");
                EXPECT_EQ(f[5], image);
                EXPECT_EQ(f[6].size(), 40u);
                EXPECT_TRUE(results.emplace(f[3], f[7]).second) << "twice: " << f[3];
            }
        }
        return results;
    }
};

TEST_F(ZynispProduction, AllDownloadsEveryChipAtOnceAndCountsTheFaultyOnes) {
    std::vector<std::unique_ptr<test::LabChip>> good;
    for (const char* stem : {"a-", "b-", "c-"}) {
        good.push_back(chip(stem));
    }
    auto unplugged = chip("d-", {"--fault", "unplug@frame=5"});
    auto silent = chip("e-", {"--fault", "no-answer@frame=4"});
    const Bytes code = test::patternBytes(6000, 11);
    const auto bin = dir.write("app.bin", code);
    const auto lot = dir / "lot.csv";
    auto r = test::runProgram(command({"download", bin.string(), "--all", "--chip", "KX561", "--own-protocol",
                                       "--lot-log", lot.string()}),
                              env());
    EXPECT_EQ(r.exitCode, platform::kExitDeviceFailed) << r.out << r.err;
    EXPECT_NE(r.out.find("Total download:5, 3 succeed, 2 failed"), std::string::npos) << r.out;

    const auto results = lotResults(lot, bin.string());
    EXPECT_EQ(results.size(), 5u);
    for (auto& lab : good) {
        EXPECT_EQ(results.count(lab->devicePath()) ? results.at(lab->devicePath()) : "none", "success")
            << lab->devicePath();
        EXPECT_TRUE(holds(lab->flash(), code));
    }
    for (auto* lab : {unplugged.get(), silent.get()}) {
        EXPECT_EQ(results.count(lab->devicePath()) ? results.at(lab->devicePath()) : "none", "failure")
            << lab->devicePath();
        EXPECT_FALSE(holds(lab->flash(), code));
    }
}

TEST_F(ZynispProduction, StationDownloadsEachChipAsItArrivesUntilCtrlC) {
    const Bytes code = test::patternBytes(4000, 3);
    const auto hex = dir.write("app.hex", test::hexImage(code, 0));
    const auto lot = dir / "lot.csv";
    test::BackgroundProcess station(command({"--json", "station", hex.string(), "--chip", "KX561",
                                             "--own-protocol", "--lot-log", lot.string()}),
                                    env());
    ASSERT_TRUE(station.waitForOutput("Waiting for devices")) << station.output();
    auto waitForLotLines = [&](std::size_t count) {
        for (int i = 0; i < 200 && test::splitLines(test::readText(lot)).size() < count + 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return test::splitLines(test::readText(lot)).size() == count + 1;
    };
    auto first = chip("a-");
    ASSERT_TRUE(waitForLotLines(1)) << station.output();
    auto faulty = chip("b-", {"--fault", "unplug@frame=5"});
    ASSERT_TRUE(waitForLotLines(2)) << station.output();
    // A chip already done is not downloaded again while it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(test::splitLines(test::readText(lot)).size(), 3u);
    EXPECT_EQ(station.stop(SIGINT), platform::kExitDeviceFailed) << station.output();

    const auto results = lotResults(lot, hex.string());
    EXPECT_EQ(results.at(first->devicePath()), "success");
    EXPECT_EQ(results.at(faulty->devicePath()), "failure");
    EXPECT_NE(
        station.output().find(
            R"({"event":"summary","command":"station","exit":1,"result":"device-failed","total":2,"succ":1,"failure":1})"),
        std::string::npos)
        << station.output();
    EXPECT_TRUE(holds(first->flash(), code));
}

// A chip that misses the station's polls for a while (its host stopped, then
// going on) has never left the bus: it is not downloaded a second time.
TEST_F(ZynispProduction, StationDownloadsAChipOncePerArrival) {
    const Bytes code = test::patternBytes(4000, 8);
    const auto bin = dir.write("app.bin", code);
    const auto lot = dir / "lot.csv";
    test::BackgroundProcess station(command({"--json", "station", bin.string(), "--chip", "KX561",
                                             "--own-protocol", "--lot-log", lot.string()}),
                                    env());
    ASSERT_TRUE(station.waitForOutput("Waiting for devices")) << station.output();
    auto lab = chip("a-");
    auto lotLines = [&] { return test::splitLines(test::readText(lot)).size(); };
    for (int i = 0; i < 200 && lotLines() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(lotLines(), 2u) << station.output();
    lab->signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // longer than a poll's wait for an answer
    lab->signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(lotLines(), 2u) << station.output();
    station.stop(SIGINT);
    EXPECT_TRUE(holds(lab->flash(), code));
}

// A chip's lot line is on disk once its own result is known, not when the
// whole round ends: a station killed while another chip still runs keeps it.
TEST_F(ZynispProduction, LotLineOutlivesAStationKilledMidRound) {
    auto quick = chip("a-");
    auto slow = chip("b-", {"--fault", "no-answer@chunk=2"});  // its worker waits for an answer
    const Bytes code = test::patternBytes(4000, 5);
    const auto bin = dir.write("app.bin", code);
    const auto lot = dir / "lot.csv";
    test::BackgroundProcess station(
        command({"station", bin.string(), "--chip", "KX561", "--own-protocol", "--lot-log", lot.string()}),
        env());
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = test::splitLines(test::readText(lot)).size() == 2;
    }
    ASSERT_TRUE(written) << station.output();
    EXPECT_EQ(station.output().find("Total download:2"), std::string::npos) << station.output();
    station.stop(SIGKILL);
    const auto results = lotResults(lot, bin.string());
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(results.count(quick->devicePath()) ? results.at(quick->devicePath()) : "none", "success");
    EXPECT_TRUE(holds(quick->flash(), code));
}

// A lot line that cannot be written counts its chip failed in the events and
// the summary, and the station starts no further chip.
TEST_F(ZynispProduction, StationStopsWhenALotLineCannotBeWritten) {
    auto lab = chip("a-");
    const Bytes code = test::patternBytes(4000, 6);
    const auto bin = dir.write("app.bin", code);
    const auto lot = dir / "lot-is-a-folder";
    std::filesystem::create_directory(lot);
    auto r = test::runProgram(command({"--json", "station", bin.string(), "--chip", "KX561", "--own-protocol",
                                       "--lot-log", lot.string()}),
                              env(), std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, platform::kExitDeviceFailed) << r.out << r.err;
    EXPECT_NE(r.out.find(R"({"event":"result","number":1,"success":false,)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("total":1,"succ":0,"failure":1})"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cannot write the lot log " + lot.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the station stops: a lot line could not be written"), std::string::npos) << r.err;
    EXPECT_TRUE(holds(lab->flash(), code));
}

// The device table has 16 entries: the 16th device downloads like any other,
// and a 17th chip is named as not listed instead of being left out silently.
TEST_F(ZynispProduction, SixteenDevicesDownloadAndASeventeenthIsNamed) {
    std::vector<std::unique_ptr<test::LabChip>> labs;
    for (int i = 0; i < 17; ++i) {
        labs.push_back(chip("c" + std::to_string(100 + i) + "-"));
    }
    const Bytes code = test::patternBytes(3000, 22);
    const auto bin = dir.write("app.bin", code);
    auto all = zynisp({"download", bin.string(), "--all", "--chip", "KX561", "--own-protocol"});
    EXPECT_EQ(all.exitCode, platform::kExitSuccess) << all.out << all.err;
    EXPECT_NE(all.out.find("Total download:16, 16 succeed, 0 failed"), std::string::npos) << all.out;
    // Each device's lines are printed whole with its number in front: a line
    // never carries another device's text.
    std::map<int, int> erased;
    for (const std::string& line : test::splitLines(all.out)) {
        if (line.empty() || line[0] != '[') {
            continue;
        }
        const int device = std::stoi(line.substr(1));
        const std::string text = line.substr(line.find("] ") + 2);
        if (text.find("# device") != std::string::npos) {
            EXPECT_EQ(text.rfind(std::to_string(device) + "# device", 0), 0u) << line;
        }
        EXPECT_EQ(text.find("complete", text.find("complete") + 1), std::string::npos) << line;
        erased[device] += text == "Erasing... complete" ? 1 : 0;
    }
    EXPECT_EQ(erased.size(), 16u) << all.out;
    for (const auto& [device, count] : erased) {
        EXPECT_EQ(count, 1) << device;
    }

    const Bytes other = test::patternBytes(3000, 23);
    const auto one = dir.write("one.bin", other);
    auto single =
        zynisp({"--json", "download", one.string(), "--chip", "KX561", "--own-protocol", "--device", "16"});
    ASSERT_EQ(single.exitCode, platform::kExitSuccess) << single.out << single.err;
    const auto event = single.out.find(R"("event":"device","interface":"usb","number":16,)");
    ASSERT_NE(event, std::string::npos) << single.out;
    const auto pathAt = single.out.find(R"("path":")", event) + 8;
    const std::string sixteenth = single.out.substr(pathAt, single.out.find('"', pathAt) - pathAt);

    int named = 0;
    for (auto& lab : labs) {
        const bool left =
            (all.out + all.err)
                .find(lab->devicePath() + " is not listed: the device table is full (16 devices)") !=
            std::string::npos;
        named += left ? 1 : 0;
        const Bytes flash = lab->flash();
        const Bytes& expected = lab->devicePath() == sixteenth ? other : code;
        EXPECT_EQ(holds(flash, expected), !left) << lab->devicePath();
    }
    EXPECT_EQ(named, 1) << all.out << all.err;
}

TEST_F(ZynispProduction, RoundsRefuseWhatTheyCannotDo) {
    const auto bin = dir.write("app.bin", test::patternBytes(1000, 1));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {"no chip listed", {"download", bin.string(), "--all", "--chip", "KX561"}, platform::kExitNoDevice},
        {"lot log without --all",
         {"download", bin.string(), "--chip", "KX561", "--lot-log", "x.csv"},
         platform::kExitBadInput},
        {"not USB",
         {"download", bin.string(), "--all", "--chip", "KX561", "--interface", "serial"},
         platform::kExitBadInput},
        {"station not USB",
         {"station", bin.string(), "--chip", "KX561", "--interface", "net"},
         platform::kExitBadInput},
    };
    for (const auto& c : cases) {
        auto r = test::runProgram(command(c.args), env());
        EXPECT_EQ(r.exitCode, c.exit) << c.what << "\n" << r.out << r.err;
    }
    // A missing image starts nothing, also with chips waiting.
    auto lab = chip("a-");
    auto r = test::runProgram(command({"download", (dir / "none.bin").string(), "--all", "--chip", "KX561"}),
                              env());
    EXPECT_EQ(r.exitCode, platform::kExitBadInput) << r.out << r.err;
    EXPECT_NE(r.err.find("File not exist"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zyn::isp
