/*
 * Checks pacedProgress, which turns the time since an operation began into a progress bar position
 * that never shows done. It uses a table of step edges and a sweep over two minutes.
 */
#include "linkutility/core/progress_pacing.h"

#include <gtest/gtest.h>

namespace zyn::linkutility {
namespace {

using std::chrono::milliseconds;

// Steps come every 300 ms up to 90 at 27 000 ms, then every 1300 ms, so 28 299 ms still reads 90.
// The bar reaches 98 at 27 000 + 8 × 1300 = 37 400 ms and stays there, and negative times read as
// 0.
TEST(ProgressPacingTest, OneStepPerTickToNinetyThenOnePerTickAndSecondUpToNinetyEight) {
    struct Case {
        int elapsedMs;
        int position;
    } cases[] = {
        {0, 0},
        {299, 0},
        {300, 1},
        {599, 1},
        {600, 2},
        {26'999, 89},
        {27'000, 90},
        {27'300, 90},
        {28'299, 90},
        {28'300, 91},
        {29'599, 91},
        {29'600, 92},
        {27'000 + 8 * 1300 - 1, 97},
        {27'000 + 8 * 1300, 98},
        {27'000 + 9 * 1300, 98},
        {3'600'000, 98},
        {-5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pacedProgress(milliseconds(c.elapsedMs)), c.position) << c.elapsedMs << " ms";
    }
}

// The 7 ms sweep runs well past the 37 400 ms where 98 is reached, so the final value must be
// exactly 98, and no value on the way may drop or pass it.
TEST(ProgressPacingTest, NeverGoesBackAndNeverShowsDone) {
    int last = 0;
    for (int ms = 0; ms <= 120'000; ms += 7) {
        const int position = pacedProgress(milliseconds(ms));
        ASSERT_GE(position, last) << ms;
        ASSERT_LE(position, 98) << ms;
        last = position;
    }
    EXPECT_EQ(last, 98);
}

}  // namespace
}  // namespace zyn::linkutility
