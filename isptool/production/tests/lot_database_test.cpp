// The SQLite lot database: numbers taken all or none and never twice,
// void numbers handed out again only when asked, records kept whole.

#include "isptool/production/lot_database.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/temp_dir.h"

namespace zyn::isp::production {
namespace {

using Numbers = std::vector<std::uint64_t>;

// Each test gets a fresh temporary folder. open connects to lot.db inside it, so two opens in one
// test share one file.
class LotDatabaseTest : public ::testing::Test {
  protected:
    std::unique_ptr<LotDatabase> open() {
        std::string error;
        auto db = LotDatabase::open((dir / "lot.db").string(), error);
        EXPECT_TRUE(db) << error;
        return db;
    }
    // Takes numbers for lot L1 and station s1. The default range starts at 1000, steps by 1 and
    // ends at the largest 32-bit value.
    Numbers take(LotDatabase& db, std::size_t count, bool reuseVoid = false,
                 NumberRange range = {1000, 1, 0xFFFFFFFF}) {
        std::string error;
        return db.takeNumbers("L1", "s1", range, count, reuseVoid, error);
    }
    // Builds a record with every field filled. Its times are whole milliseconds so that they
    // compare equal after a round trip, and started is ended minus the duration.
    static DeviceRecord device(std::uint64_t number, bool success) {
        DeviceRecord r;
        r.lot = "L1";
        r.station = "s1";
        r.identity = "0102030405060708";
        r.path = "/run/zyn/usb/1";
        r.number = number;
        r.numberText = std::to_string(number);
        r.image = "app.hex";
        r.sha1 = std::string(40, 'A');
        r.chip = "KX561";
        r.success = success;
        r.failedStep = success ? "" : "Verify failed";
        r.ended = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'780'000'000'123));
        r.duration = std::chrono::milliseconds(812);
        r.started = r.ended - r.duration;
        return r;
    }
    test::TempDir dir;
};

TEST_F(LotDatabaseTest, NumbersFollowEachOtherAndSurviveReopening) {
    {
        auto db = open();
        EXPECT_EQ(take(*db, 3), (Numbers{1000, 1001, 1002}));
    }
    auto db = open();
    // The second take continues from the last number taken, 1002, with the new step, giving 1007
    // and 1012.
    EXPECT_EQ(take(*db, 2, false, {1000, 5, 0xFFFFFFFF}), (Numbers{1007, 1012}));
    EXPECT_TRUE(LotDatabase::isDatabase((dir / "lot.db").string()));
}

TEST_F(LotDatabaseTest, OutOfNumbersTakesNoneAndSaysSo) {
    auto db = open();
    std::string error;
    // The range {1, 1, 4} holds exactly four numbers, so a request for five is refused as a whole,
    // and the error gives both counts.
    EXPECT_TRUE(db->takeNumbers("L1", "s1", {1, 1, 4}, 5, false, error).empty());
    EXPECT_NE(error.find("out of numbers: lot L1 has 4 left of the 5"), std::string::npos) << error;
    // Nothing was taken by the refused round.
    EXPECT_EQ(take(*db, 4, false, {1, 1, 4}), (Numbers{1, 2, 3, 4}));
    EXPECT_TRUE(db->numbers("L1", error).size() == 4);
    // The largest number a range holds is given, and none after it, whatever the step.
    EXPECT_EQ(take(*db, 1, false, {10, 7, 17}), (Numbers{10}));
    EXPECT_EQ(take(*db, 1, false, {10, 7, 17}), (Numbers{17}));
    EXPECT_TRUE(take(*db, 1, false, {10, 7, 17}).empty());
    // A range that ends at the largest signed 64-bit value still gives a number.
    EXPECT_TRUE(take(*db, 1, false, {0, 1, 0xFFFFFFFFFFFFFFFF / 2}).size() == 1);
}

TEST_F(LotDatabaseTest, AFailedDevicesNumberIsVoidAndComesBackOnlyWhenAsked) {
    auto db = open();
    const Numbers first = take(*db, 2);
    std::string error;
    ASSERT_TRUE(db->record(device(first[0], true), error)) << error;
    ASSERT_TRUE(db->record(device(first[1], false), error)) << error;
    const auto states = db->numbers("L1", error);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].second, "used");
    EXPECT_EQ(states[1].second, "void");
    // Without reuseVoid the void 1001 is skipped. With it, 1001 comes first and then the next new
    // number, 1003.
    EXPECT_EQ(take(*db, 1), (Numbers{1002}));
    EXPECT_EQ(take(*db, 2, true), (Numbers{1001, 1003}));
}

TEST_F(LotDatabaseTest, NumbersGivenBackUnusedComeFirst) {
    auto db = open();
    const Numbers first = take(*db, 3);
    std::string error;
    ASSERT_TRUE(db->giveBack("L1", {first[1]}, error)) << error;
    // 1001, given back unused, is handed out before the next new number; 1002 is still taken, so
    // the next new one is 1003.
    EXPECT_EQ(take(*db, 2), (Numbers{1001, 1003}));
}

TEST_F(LotDatabaseTest, ARecordReadsBackWhole) {
    auto db = open();
    const Numbers n = take(*db, 1);
    std::string error;
    const DeviceRecord written = device(n[0], false);
    ASSERT_TRUE(db->record(written, error)) << error;
    const auto read = db->records("L1", error);
    ASSERT_EQ(read.size(), 1u) << error;
    const DeviceRecord& r = read[0];
    EXPECT_EQ(r.lot, written.lot);
    EXPECT_EQ(r.station, written.station);
    EXPECT_EQ(r.identity, written.identity);
    EXPECT_EQ(r.path, written.path);
    EXPECT_EQ(r.number, written.number);
    EXPECT_EQ(r.numberText, written.numberText);
    EXPECT_EQ(r.image, written.image);
    EXPECT_EQ(r.sha1, written.sha1);
    EXPECT_EQ(r.chip, written.chip);
    // The written record sets no interface, yet the one read back says usb, the word in its path.
    EXPECT_EQ(r.interface, "usb");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.failedStep, written.failedStep);
    EXPECT_EQ(r.started, written.started);
    EXPECT_EQ(r.ended, written.ended);
    EXPECT_EQ(r.duration, written.duration);
    EXPECT_TRUE(db->records("other lot", error).empty());
    // An empty lot name does not filter, so the one record comes back.
    EXPECT_EQ(db->records("", error).size(), 1u);
}

// Two connections to one file, as two processes of one bench: no number twice.
TEST_F(LotDatabaseTest, ConnectionsTakingAtOnceNeverShareANumber) {
    auto a = open();
    auto b = open();
    Numbers fromA, fromB;
    // Each connection takes 20 rounds of two numbers at the same time. 80 distinct numbers in the
    // combined set means no number went to both.
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            const Numbers n = take(*b, 2);
            fromB.insert(fromB.end(), n.begin(), n.end());
        }
    });
    for (int i = 0; i < 20; ++i) {
        const Numbers n = take(*a, 2);
        fromA.insert(fromA.end(), n.begin(), n.end());
    }
    other.join();
    std::set<std::uint64_t> all(fromA.begin(), fromA.end());
    all.insert(fromB.begin(), fromB.end());
    EXPECT_EQ(fromA.size(), 40u);
    EXPECT_EQ(fromB.size(), 40u);
    EXPECT_EQ(all.size(), 80u);
}

TEST_F(LotDatabaseTest, AFileThatIsNoDatabaseIsRefused) {
    const auto text = dir.write("lot.csv", std::string_view("time,interface\n"));
    EXPECT_FALSE(LotDatabase::isDatabase(text.string()));
    std::string error;
    EXPECT_FALSE(LotDatabase::open(text.string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(LotDatabase::isDatabase("postgresql://localhost/lots"));
}

}  // namespace
}  // namespace zyn::isp::production
