/*
 * Checks when cached pictures expire, using a clock that the tests move by hand.
 */
#include "images/QueryImageCache.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Images::QueryImageCache;

namespace {

class QueryImageCacheTest : public ::testing::Test {
protected:
    // The cache asks this lambda for the time, so adding to now is all it takes to let time pass.
    QueryImageCache::Clock::time_point now = QueryImageCache::Clock::time_point{} + 1000h;
    QueryImageCache cache{[this] { return now; }};
};

TEST_F(QueryImageCacheTest, EntriesExpireAfterAnHourWithoutUse) {
    cache.set("a", "A");
    cache.set("b", "B");
    // Key a is read at minutes 59 and 118 and is never idle for an hour. Key b is untouched for
    // 118 minutes, so the lookup of a sweeps it.
    now += 59min;
    EXPECT_EQ(cache.get("a"), "A");  // renews a
    now += 59min;
    EXPECT_EQ(cache.get("a"), "A");
    EXPECT_EQ(cache.size(), 1u) << "b was idle for 118 minutes and should have been swept";
    EXPECT_EQ(cache.get("b"), "");
    now += 61min;
    EXPECT_EQ(cache.get("a"), "A") << "the entry asked for is never swept by its own lookup";
    EXPECT_EQ(cache.get("missing"), "");
}

TEST_F(QueryImageCacheTest, EntryHitOnEveryRedrawNeverExpires) {
    cache.set("a", "A");
    for (int i = 0; i < 100; ++i) {
        now += 30min;
        ASSERT_EQ(cache.get("a"), "A") << "after " << i;
    }
}

TEST_F(QueryImageCacheTest, SetReplacesAndRenews) {
    cache.set("a", "old");
    now += 50min;
    cache.set("a", "new");
    now += 50min;
    cache.get("other");
    EXPECT_EQ(cache.get("a"), "new");
}

// The third argument false stops reads from renewing the entry: 50 + 11 = 61 minutes after set it
// is gone.
TEST_F(QueryImageCacheTest, PlaceholderOfAFailedFetchIsRetriedAfterAnHourEvenWhenReadOften) {
    cache.set("down", "placeholder", false);
    for (int i = 0; i < 5; ++i) {
        now += 10min;
        ASSERT_EQ(cache.get("down"), "placeholder");
    }
    now += 11min;
    EXPECT_EQ(cache.get("down"), "");
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
