// The recent-file list as the profile keeps it.

#include "isptool/shell/recent_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zyn::isp::shell {
namespace {

using Files = std::vector<std::string>;

// The cases pin the list's rules: newest first, four entries at most, and a path added again moves
// to the front instead of appearing twice. For example, adding /1 /2 /3 /1 gives /1 /3 /2.
TEST(RecentFiles, NewestFirstFourAtMostNoRepeats) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        Files added;
        Files expected;
    } cases[] = {
        {"empty", {}, {}},
        {"newest first", {"/a.hex", "/b.hex"}, {"/b.hex", "/a.hex"}},
        {"the fifth drops the oldest", {"/1", "/2", "/3", "/4", "/5"}, {"/5", "/4", "/3", "/2"}},
        {"a listed file moves up", {"/1", "/2", "/3", "/1"}, {"/1", "/3", "/2"}},
        {"the first again changes nothing", {"/1", "/2", "/2"}, {"/2", "/1"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case writes its own file (profile0.ini to profile4.ini), so no list carries over
        // from the case before it.
        platform::UserProfile profile(dir / ("profile" + std::to_string(n++) + ".ini"));
        RecentFiles recent(profile);
        for (const auto& f : c.added) {
            recent.add(f);
        }
        EXPECT_EQ(recent.list(), c.expected) << c.name;
        // Another run reads the same list back.
        platform::UserProfile again(profile.file());
        // The second profile opens the file the first one wrote, so this passes only if add()
        // stored the list there.
        EXPECT_EQ(RecentFiles(again).list(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zyn::isp::shell
