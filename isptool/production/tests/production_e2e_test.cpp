// Serial numbers end to end: zynisp rounds over lab USB chips with a lot
// database, SQLite and a PostgreSQL server the test starts itself. Each chip
// must hold its own copy of the image with its own number, and no number may
// go to two chips, also across stations and a station killed mid-download.

#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "isptool/cli/tests/zynisp_test.h"
#include "isptool/core/file_digest.h"
#include "isptool/production/lot_database.h"
#include "platform/cli/exit_codes.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Where the serial number goes; it matches the --serial-at 0x3FF0 passed to the tool, and the
// 0x4000-byte images leave room for its four bytes.
constexpr std::uint32_t kAt = 0x3FF0;

// Reads four bytes at `at` as little-endian, the way le32 writes them. The top byte is widened to
// uint32 first, so shifting it by 24 never reaches a signed int's sign bit. The caller must ensure
// flash holds at + 4 bytes.
std::uint32_t le32At(const Bytes& flash, std::uint32_t at) {
    return flash[at] | (flash[at + 1] << 8) | (flash[at + 2] << 16) |
           (static_cast<std::uint32_t>(flash[at + 3]) << 24);
}

// Takes the image by value and returns a copy with `number` written little-endian at kAt: the
// bytes a chip given that number should hold. The image must be at least kAt + 4 bytes long.
Bytes patched(Bytes image, std::uint32_t number) {
    for (int i = 0; i < 4; ++i) {
        image[kAt + i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return image;
}

// The chip holds the image (the tool ORs its option word into bytes 20..23).
bool holds(const Bytes& flash, const Bytes& image) {
    // Flash may be longer than the image but not shorter, and it must match everywhere outside
    // bytes 20..23.
    return flash.size() >= image.size() && std::equal(image.begin(), image.begin() + 20, flash.begin()) &&
           std::equal(image.begin() + 24, image.end(), flash.begin() + 24);
}

// A PostgreSQL server of the test's own: a cluster in a private folder,
// reached only through a unix socket there, stopped and removed at the end.
class PostgresServer {
  public:
    PostgresServer() {
        glob_t found{};
        // glob returns its matches sorted, and the last one is taken, so with several installed
        // versions the one that sorts last is used.
        if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            bin_ = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path();
        }
        globfree(&found);
        // Without the binaries missing() is true, and the fixture skips the test instead of
        // failing it.
        if (bin_.empty()) {
            return;
        }
        // mkdtemp fills in the Xs in place, so folder then names the directory it created.
        char folder[] = "/tmp/zyn-pg-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        folder_ = folder;
        // initdb refuses root: the cluster then belongs to the postgres user.
        if (::geteuid() == 0) {
            const passwd* pg = ::getpwnam("postgres");
            if (pg == nullptr || ::chown(folder, pg->pw_uid, pg->pw_gid) != 0) {
                return;
            }
            // Each existing runuser path is stored in turn, so the later one wins when both exist;
            // run() prefixes every server command with it.
            for (const char* runuser : {"/usr/sbin/runuser", "/sbin/runuser"}) {
                if (std::filesystem::exists(runuser)) {
                    runAs_ = {runuser, "-u", "postgres", "--"};
                }
            }
            if (runAs_.empty()) {
                failure_ = "runuser is missing: root cannot start the cluster as postgres";
                return;
            }
        }
        const std::string data = (folder_ / "data").string();
        // Trust authentication for user zyn lets the tests connect over the socket without a
        // password, as the user in url().
        auto init = run({(bin_ / "initdb").string(), "-D", data, "-U", "zyn", "--auth=trust", "-E", "UTF8"});
        if (init.exitCode != 0) {
            failure_ = "initdb: " + init.out + init.err;
            return;
        }
        // -k puts the socket in the private folder and listen_addresses='' opens no TCP port, so
        // 5432 only names the socket file there. -w waits until the server accepts connections,
        // and fsync=off speeds up this throwaway cluster.
        auto start =
            run({(bin_ / "pg_ctl").string(), "-D", data, "-l", (folder_ / "log").string(), "-w", "-o",
                 "-k " + folder_.string() + " -p 5432 -c listen_addresses='' -c fsync=off", "start"});
        if (start.exitCode != 0) {
            // The server log is appended because pg_ctl's own output rarely says why startup
            // failed.
            failure_ = "pg_ctl start: " + start.out + start.err + test::readText(folder_ / "log");
            return;
        }
        running_ = true;
    }
    // An immediate stop is enough because the whole folder is removed next; the error_code
    // overload keeps remove_all from throwing inside the destructor.
    ~PostgresServer() {
        if (running_) {
            run({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate", "-w",
                 "stop"});
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    bool missing() const { return bin_.empty(); }
    bool running() const { return running_; }
    const std::string& failure() const { return failure_; }
    // A libpq connection URI whose host is the socket folder, so clients connect through the unix
    // socket.
    std::string url() const {
        return "postgresql:///postgres?host=" + folder_.string() + "&port=5432&user=zyn";
    }

  private:
    // LANG=C keeps the tools' messages in one fixed language for failure_.
    test::ProcessResult run(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), runAs_.begin(), runAs_.end());
        return test::runProgram(argv, {{"LANG", "C"}});
    }
    std::filesystem::path bin_;
    std::filesystem::path folder_;
    std::vector<std::string> runAs_;
    std::string failure_;
    bool running_ = false;
};

// Fixture that provides lab USB chips, serial-numbered download rounds and readers of lot L1 in a
// lot database; dir, env() and command() come from ZynispTest.
class ProductionSerials : public ZynispTest {
  protected:
    // A lab USB chip on the bus of `runtime` (one bus per station).
    std::unique_ptr<test::LabChip> chip(const std::string& stem, const std::string& runtime = "run",
                                        std::vector<std::string> extra = {}) {
        // Chips built with the same runtime folder as a station's environment are the ones that
        // station sees on its bus.
        auto environment = env();
        environment["ZYN_RUNTIME_DIR"] = (dir / runtime).string();
        auto lab = std::make_unique<test::LabChip>(test::LabLink::kUsb, "KX561", dir.path(),
                                                   test::LabChipOptions{std::move(extra), environment, stem});
        EXPECT_TRUE(lab->ready()) << lab->output();
        return lab;
    }
    test::Environment stationEnv(const std::string& runtime) const {
        auto environment = env();
        environment["ZYN_RUNTIME_DIR"] = (dir / runtime).string();
        return environment;
    }
    // Builds the argv for one download to every chip on the bus, numbering from 1000 at 0x3FF0 as
    // le32 into lot L1 of db; `more` adds per-station options.
    std::vector<std::string> round(const std::string& image, const std::string& db,
                                   std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "download", image,  "--all",       "--chip", "KX561",           "--own-protocol",
            "--serial", "1000", "--serial-at", "0x3FF0", "--serial-format", "le32",
            "--lot-db", db,     "--lot",       "L1"};
        args.insert(args.end(), more.begin(), more.end());
        return command(args);
    }
    // Keys every L1 record by device path and flags any path recorded twice; if the database
    // cannot be opened, the failed expectation is reported and the map stays empty.
    static std::map<std::string, production::DeviceRecord> recordsByPath(const std::string& db) {
        std::string error;
        auto lot = production::LotDatabase::open(db, error);
        EXPECT_TRUE(lot) << error;
        std::map<std::string, production::DeviceRecord> out;
        for (auto& r : lot ? lot->records("L1", error) : std::vector<production::DeviceRecord>{}) {
            EXPECT_TRUE(out.emplace(r.path, r).second) << "twice: " << r.path;
        }
        return out;
    }
    // Maps each number handed out in lot L1 to its state text, which the tests compare with used,
    // void and taken.
    static std::map<std::uint64_t, std::string> numberStates(const std::string& db) {
        std::string error;
        auto lot = production::LotDatabase::open(db, error);
        std::map<std::uint64_t, std::string> out;
        for (const auto& [n, state] : lot->numbers("L1", error)) {
            out[n] = state;
        }
        return out;
    }
    // Every chip holds the image with its own number, and the database says so.
    void expectNumbered(std::vector<std::unique_ptr<test::LabChip>>& chips, const Bytes& code,
                        const std::map<std::string, production::DeviceRecord>& records,
                        std::set<std::uint32_t>& seen) {
        // The caller owns seen, so a number may appear only once across all the chips checked,
        // including any numbers already put in it.
        for (auto& lab : chips) {
            const std::string path = lab->devicePath();
            const Bytes flash = lab->flash();
            ASSERT_GE(flash.size(), kAt + 4u);
            const std::uint32_t number = le32At(flash, kAt);
            EXPECT_TRUE(seen.insert(number).second) << "number given twice: " << number;
            // The record's sha1 must be the digest of the patched bytes the chip holds, not of the
            // plain image.
            EXPECT_TRUE(holds(flash, patched(code, number))) << path;
            ASSERT_TRUE(records.contains(path)) << path;
            const auto& r = records.at(path);
            EXPECT_TRUE(r.success) << path;
            EXPECT_EQ(r.number, number) << path;
            EXPECT_EQ(r.sha1, sha1Hex(patched(code, number))) << path;
            EXPECT_EQ(r.identity.size(), 16u) << r.identity;  // the chip's UID
        }
    }
};

TEST_F(ProductionSerials, EightChipsGetConsecutiveNumbersRecordedInSqlite) {
    std::vector<std::unique_ptr<test::LabChip>> chips;
    for (int i = 0; i < 8; ++i) {
        chips.push_back(chip("c" + std::to_string(i) + "-"));
    }
    const Bytes code = test::patternBytes(0x4000, 21);
    const auto image = dir.write("app.hex", test::hexImage(code, 0));
    const auto db = (dir / "lot.db").string();
    const auto lot = dir / "lot.csv";
    auto r = test::runProgram(round(image.string(), db, {"--lot-log", lot.string()}), env());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    const auto records = recordsByPath(db);
    EXPECT_EQ(records.size(), 8u);
    std::set<std::uint32_t> seen;
    expectNumbered(chips, code, records, seen);
    // Numbers run consecutively from 1000 with step 1, so the eight chips take 1000 through 1007,
    // whatever order they finish in.
    EXPECT_EQ(seen, (std::set<std::uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
    for (const auto& [n, state] : numberStates(db)) {
        EXPECT_EQ(state, "used") << n;
    }
    // The lot log names each device's number and the digest of its own bytes.
    const auto lines = test::splitLines(test::readText(lot));
    // One header line plus one line per chip; the header carries the serial and device_id columns
    // because numbering is on.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0],
              "time,interface,device,path,bootloader,image,sha1,result,duration_ms,serial,device_id");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        bool found = false;
        for (const auto& [path, rec] : records) {
            // Lines are matched by content, not by order: the sha1 must be followed by success,
            // and the line must end with that record's number and identity.
            found = found || (lines[i].find("," + rec.sha1 + ",success,") != std::string::npos &&
                              lines[i].ends_with("," + rec.numberText + "," + rec.identity));
        }
        EXPECT_TRUE(found) << lines[i];
    }

    const auto png = dir / "lot.png";
    // The lot is reported twice, from the database as JSON with a chart and from the CSV log as
    // text, and both must count eight successes.
    auto report = zynisp({"lot", "report", db, "--json", "--plot", png.string()});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    EXPECT_NE(report.out.find(R"("devices":8,"succeeded":8,"failed":0,"yield":1.0000)"), std::string::npos)
        << report.out;
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    auto fromLog = zynisp({"lot", "report", lot.string()});
    EXPECT_NE(fromLog.out.find("Devices: 8, 8 succeeded, 0 failed\nYield: 100.0%"), std::string::npos)
        << fromLog.out;
}

TEST_F(ProductionSerials, AFailedChipsNumberIsVoidAndNotGivenAgain) {
    std::vector<std::unique_ptr<test::LabChip>> good;
    good.push_back(chip("a-"));
    good.push_back(chip("b-"));
    // This chip drops off the bus at frame 5, so the round has one failure and exits with the
    // device-failed code.
    auto faulty = chip("f-", "run", {"--fault", "unplug@frame=5"});
    const Bytes code = test::patternBytes(0x4000, 4);
    const auto image = dir.write("app.bin", code);
    const auto db = (dir / "lot.db").string();
    auto first = test::runProgram(round(image.string(), db), env());
    EXPECT_EQ(first.exitCode, platform::kExitDeviceFailed) << first.out << first.err;
    const std::string faultyPath = faulty->devicePath();
    // With the faulty chip gone, only the two good chips take part in the second round.
    faulty.reset();  // off the bus

    auto records = recordsByPath(db);
    ASSERT_TRUE(records.contains(faultyPath));
    const auto voidNumber = records.at(faultyPath).number;
    ASSERT_TRUE(voidNumber);
    EXPECT_FALSE(records.at(faultyPath).success);
    EXPECT_FALSE(records.at(faultyPath).failedStep.empty());
    // The failed chip's number is marked void and is not returned for reuse.
    EXPECT_EQ(numberStates(db).at(*voidNumber), "void");

    // The next round takes fresh numbers.
    auto second = test::runProgram(round(image.string(), db), env());
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    const auto states = numberStates(db);
    // The first round drew three numbers and the second drew two, hence five states in total.
    EXPECT_EQ(states.size(), 5u);
    EXPECT_EQ(states.at(*voidNumber), "void");
    std::set<std::uint32_t> seen;
    for (auto& lab : good) {
        const std::uint32_t number = le32At(lab->flash(), kAt);
        EXPECT_NE(number, *voidNumber);
        EXPECT_GE(number, 1003u);  // the second round's
        EXPECT_TRUE(seen.insert(number).second);
    }
}

// The station numbers chip after chip; Ctrl-C cuts a stuck chip short and
// its number is void, the numbers before it used.
TEST_F(ProductionSerials, StationNumbersEachArrivalAndCtrlCLeavesTheCutChipVoid) {
    const Bytes code = test::patternBytes(0x4000, 6);
    const auto image = dir.write("app.bin", code);
    const auto db = (dir / "lot.db").string();
    // 500:10 starts at 500 and steps by 10, so the first chip gets 500 and the next one 510.
    test::BackgroundProcess station(
        command({"--json", "station", image.string(), "--chip", "KX561", "--own-protocol", "--serial",
                 "500:10", "--serial-at", "0x3FF0", "--lot-db", db, "--lot", "L1"}),
        env());
    ASSERT_TRUE(station.waitForOutput("Waiting for devices")) << station.output();
    auto first = chip("a-");
    // Polls up to 200 times at 50 ms, about ten seconds, until the first chip has a record, so the
    // stuck chip is sure to arrive second.
    for (int i = 0; i < 200 && recordsByPath(db).size() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto stuck = chip("s-", "run", {"--fault", "no-answer@frame=6"});
    // Waits until the stuck chip's number has been drawn before interrupting the station.
    for (int i = 0; i < 200 && numberStates(db).size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(station.waitForOutput("2# device starts downloading")) << station.output();
    // SIGINT stands in for Ctrl-C, and the station must exit with the interrupted code.
    EXPECT_EQ(station.stop(SIGINT), platform::kExitInterrupted) << station.output();

    // Exactly two numbers exist afterwards: the finished chip's stays used and the cut chip's
    // turns void.
    EXPECT_EQ(numberStates(db), (std::map<std::uint64_t, std::string>{{500, "used"}, {510, "void"}}));
    const auto records = recordsByPath(db);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(stuck->devicePath()).number, 510u);
    EXPECT_FALSE(records.at(stuck->devicePath()).success);
    const Bytes flash = first->flash();
    EXPECT_EQ(le32At(flash, kAt), 500u);
    EXPECT_TRUE(holds(flash, patched(code, 500)));
}

TEST_F(ProductionSerials, OutOfNumbersTouchesNoChip) {
    auto lab = chip("a-");
    auto other = chip("b-");
    const Bytes code = test::patternBytes(0x4000, 9);
    const auto image = dir.write("app.bin", code);
    // The start is the largest 32-bit value, so only one number is left for the two chips; with no
    // --lot given, the lot is named default.
    auto r = zynisp({"download", image.string(), "--all", "--chip", "KX561", "--own-protocol", "--serial",
                     "4294967295", "--serial-at", "0x3FF0", "--lot-db", (dir / "lot.db").string()});
    EXPECT_EQ(r.exitCode, platform::kExitBadInput) << r.out << r.err;
    EXPECT_NE(r.err.find("out of numbers: lot default has 1 left of the 2 this round needs"),
              std::string::npos)
        << r.err;
    // The round must refuse before any download starts, so every byte of the image range on both
    // chips still reads erased, 0xFF.
    EXPECT_EQ(r.out.find("starts downloading"), std::string::npos) << r.out;
    for (auto* chipUnderTest : {lab.get(), other.get()}) {
        const Bytes flash = chipUnderTest->flash();
        EXPECT_TRUE(
            std::all_of(flash.begin(), flash.begin() + 0x4000, [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST_F(ProductionSerials, BadSettingsAreRefusedBeforeTheStationWaits) {
    // The image is only 0x100 bytes, so 0x3FF0 lies outside it, and 0x14 is byte 20, which starts
    // the option word at 20..23.
    const auto image = dir.write("app.bin", test::patternBytes(0x100, 9));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string db = (dir / "lot.db").string();
    const Case cases[] = {
        {{"--serial", "1", "--serial-at", "0x3FF0", "--lot-db", db}, "lie outside the image"},
        {{"--serial", "1", "--serial-at", "0x14", "--lot-db", db}, "overlap the option word"},
        {{"--serial", "1", "--serial-at", "0x10"}, "need --lot-db"},
        {{"--serial", "1", "--lot-db", db}, "need --serial-at"},
        {{"--serial", "1:0", "--serial-at", "0x10", "--lot-db", db}, "--serial takes START"},
        {{"--serial", "1", "--serial-at", "0x10", "--serial-format", "mac", "--lot-db", db},
         "--mac-pool goes with"},
    };
    // Each case must fail with the bad-input code and its own message before the station starts
    // waiting for devices.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"station", image.string(), "--chip", "KX561", "--own-protocol"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = zynisp(args);
        EXPECT_EQ(r.exitCode, platform::kExitBadInput) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Waiting for devices"), std::string::npos) << r.out;
    }
}

class ProductionPostgres : public ProductionSerials {
  protected:
    // Each test's fixture builds its own server; missing binaries skip the test, while a server
    // that failed to start fails it and shows the reason.
    void SetUp() override {
        if (server.missing()) {
            GTEST_SKIP() << "PostgreSQL's initdb and pg_ctl are not installed (/usr/lib/postgresql/*/bin): "
                            "scripts/install-deps.sh installs them";
        }
        ASSERT_TRUE(server.running()) << server.failure();
    }
    PostgresServer server;
};

TEST_F(ProductionPostgres, TwoStationsOnOneLotNeverShareANumber) {
    std::vector<std::unique_ptr<test::LabChip>> chips;
    for (const char* station : {"runA", "runB"}) {
        for (int i = 0; i < 8; ++i) {
            chips.push_back(chip(std::string(station) + std::to_string(i) + "-", station));
        }
    }
    const Bytes code = test::patternBytes(0x4000, 13);
    const auto image = dir.write("app.bin", code);
    // Both stations run at the same time against one server and one lot, each on its own bus of
    // eight chips.
    test::BackgroundProcess a(round(image.string(), server.url(), {"--station", "A"}), stationEnv("runA"));
    test::BackgroundProcess b(round(image.string(), server.url(), {"--station", "B"}), stationEnv("runB"));
    EXPECT_EQ(a.waitForExit(std::chrono::seconds(60)), 0) << a.output();
    EXPECT_EQ(b.waitForExit(std::chrono::seconds(60)), 0) << b.output();

    const auto records = recordsByPath(server.url());
    EXPECT_EQ(records.size(), 16u);
    std::set<std::uint32_t> seen;
    expectNumbered(chips, code, records, seen);
    // Sixteen distinct numbers from 1000 to 1015 mean the two stations shared one unbroken range
    // with no overlap.
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(*seen.begin(), 1000u);
    EXPECT_EQ(*seen.rbegin(), 1015u);
    std::map<std::string, int> perStation;
    for (const auto& [path, r] : records) {
        ++perStation[r.station];
    }
    EXPECT_EQ(perStation, (std::map<std::string, int>{{"A", 8}, {"B", 8}}));
}

TEST_F(ProductionPostgres, AStationKilledMidDownloadLeavesNoNumberGivenTwice) {
    // A chip that stops answering holds its station in the middle of the download.
    auto stuck = chip("s-", "runA", {"--fault", "no-answer@frame=6"});
    const Bytes code = test::patternBytes(0x4000, 17);
    const auto image = dir.write("app.bin", code);
    std::vector<std::string> args = {
        "station",    image.string(), "--chip",      "KX561",     "--own-protocol",
        "--serial",   "1000",         "--serial-at", "0x3FF0",    "--lot-db",
        server.url(), "--lot",        "L1",          "--station", "A"};
    {
        test::BackgroundProcess station(command(args), stationEnv("runA"));
        ASSERT_TRUE(station.waitForOutput("starts downloading")) << station.output();
        // SIGKILL gives the station no chance to clean up; stop reports the death as 128 plus the
        // signal number.
        EXPECT_EQ(station.stop(SIGKILL), 128 + SIGKILL);
    }
    const auto taken = numberStates(server.url());
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.begin()->second, "taken");  // committed before the download, never recorded

    std::vector<std::unique_ptr<test::LabChip>> chips;
    for (int i = 0; i < 3; ++i) {
        chips.push_back(chip("b" + std::to_string(i) + "-", "runB"));
    }
    auto r = test::runProgram(round(image.string(), server.url(), {"--station", "B"}), stationEnv("runB"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // seen starts with the killed station's number, so expectNumbered fails if station B gives it
    // to a chip; four entries mean three fresh numbers.
    std::set<std::uint32_t> seen = {static_cast<std::uint32_t>(taken.begin()->first)};
    expectNumbered(chips, code, recordsByPath(server.url()), seen);
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace zyn::isp
