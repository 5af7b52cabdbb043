/*
 * Feeds fixed samples and fixed process-status text to the calculations that turn a storm run into
 * figures, and compares the results with values worked out by hand. Nothing is measured here, so
 * the results do not depend on the machine. The parts are independent: percentiles, memory and
 * switch counts, CPU ticks, and the verdict on memory growth.
 */
#include "StormFigures.h"

#include <gtest/gtest.h>

#include <vector>

TEST(StormFigures, PercentilesTakeTheNearestRank) {
    const std::vector<double> hundred = [] {
        std::vector<double> v;
        for (int i = 1; i <= 100; ++i) v.push_back(i);
        return v;
    }();
    struct Case {
        std::vector<double> sorted;
        double q;
        double expected;
    } cases[] = {
        {hundred, 0.50, 50}, {hundred, 0.95, 95}, {hundred, 0.99, 99}, {hundred, 1.0, 100},
        {{7}, 0.99, 7},      {{1, 2}, 0.5, 1},    {{1, 2}, 0.99, 2},    {{1, 2, 3}, 0.01, 1},
    };
    // The rank is q times the size, rounded up: 0.5 of two values is rank 1, and 0.01 of three is
    // 0.03, so also rank 1.
    for (const auto& c : cases) EXPECT_EQ(storm::percentile(c.sorted, c.q), c.expected) << c.q << " of " << c.sorted.size();
    EXPECT_FALSE(storm::percentile({}, 0.5));
}

TEST(StormFigures, StatusSplitsPrivateFromSharedMemory) {
    const auto m = storm::parseStatus("Name:\tKeyloomDiscord\nVmHWM:\t   21800 kB\nVmRSS:\t   13700 kB\n"
                                      "RssAnon:\t    2200 kB\nRssFile:\t   11400 kB\nRssShmem:\t     100 kB\n"
                                      "voluntary_ctxt_switches:\t12\nnonvoluntary_ctxt_switches:\t3\n");
    EXPECT_EQ(m.peakKb, 21800);
    EXPECT_EQ(m.rssKb, 13700);
    EXPECT_EQ(m.anonKb, 2200);
    // Shared memory is file plus shmem pages: 11400 + 100.
    EXPECT_EQ(m.sharedKb(), 11500);
    EXPECT_EQ(m.voluntarySwitches + m.involuntarySwitches, 15);
    EXPECT_EQ(storm::parseStatus("garbage\n").rssKb, 0);
}

TEST(StormFigures, CpuTicksAreCountedAfterTheCommandName) {
    // A command name with blanks and a parenthesis must not shift the fields.
    EXPECT_EQ(storm::parseCpuTicks("42 (a b) c) S 1 2 3 4 5 6 7 8 9 10 250 30 0 0"), 280u);
    EXPECT_FALSE(storm::parseCpuTicks("42 (short) S 1 2"));
    EXPECT_FALSE(storm::parseCpuTicks("no parenthesis"));
}

TEST(StormFigures, SoakFailsOnlyWhenTheFloorRisesAfterTheFirstMinute) {
    std::vector<double> flat(600, 2000);
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] += (i % 7) * 8;  // a few pages of noise
    for (std::size_t i = 0; i < 30; ++i) flat[i] = 1200 + i * 20;         // warming up is not growth
    const auto steady = storm::privateGrowth(flat);
    EXPECT_TRUE(steady.enoughSamples);
    EXPECT_FALSE(steady.grew(64)) << steady.growthKb;

    std::vector<double> leaking(600);
    // At one sample a second, 0.25 kB each makes 15 kB a minute, or about 135 kB over the nine
    // minutes after warm-up, well past 64.
    for (std::size_t i = 0; i < leaking.size(); ++i) leaking[i] = 2000 + i * 0.25;  // 15 kB a minute
    const auto leak = storm::privateGrowth(leaking);
    EXPECT_TRUE(leak.grew(64)) << leak.growthKb;
    EXPECT_NEAR(leak.slopeKbPerMinute, 15, 0.01);

    EXPECT_FALSE(storm::privateGrowth(std::vector<double>(100, 2000)).enoughSamples);
}
