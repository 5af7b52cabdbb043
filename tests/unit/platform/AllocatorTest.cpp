// The allocator's settings hold for the whole process, so these tests run in a program of their
// own, with the settings made before any thread starts, as the plug-in's main does.
#include "platform/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::uintptr_t programBreak() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

// How many of the pages that the bytes [from, to) lie on are in memory.
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    from &= ~(page - 1);
    std::vector<unsigned char> resident((to - from + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return 0;
    return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; }));
}

class AllocatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Platform::keepHeapSmall(); }
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)  // g++
        GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#elif defined(__has_feature)  // clang
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#endif
#endif
    }
};

// A heap per thread holds what that thread freed; with one heap, a block allocated on another
// thread lies in the program's own heap, below the program break.
TEST_F(AllocatorTest, OtherThreadsAllocateFromTheOneHeap) {
    std::uintptr_t block = 0;
    std::thread([&] {
        void* p = std::malloc(200);
        block = reinterpret_cast<std::uintptr_t>(p);
        std::free(p);
    }).join();
    EXPECT_LT(block, programBreak()) << "the thread's block came from a heap of its own";
}

// Freeing a large block (a decoded picture) would raise the allocator's thresholds to twice its
// size: later large blocks would come from the heap, and megabytes freed at its top would stay in
// the process. With fixed thresholds both go back to the system.
TEST_F(AllocatorTest, FreedMemoryGoesBackAfterALargeBlock) {
    void* volatile picture = std::malloc(4 << 20);
    std::free(picture);

    const std::uintptr_t before = programBreak();
    void* volatile next = std::malloc(1 << 20);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(next), programBreak()) << "a large block came from the heap";
    std::free(next);

    std::vector<void*> blocks;
    blocks.reserve(3072);
    for (int i = 0; i < 3072; ++i) blocks.push_back(std::malloc(1024));  // 3 MiB from the heap
    ASSERT_GT(programBreak(), before + (2 << 20)) << "the blocks did not come from the heap";
    for (void* block : blocks) std::free(block);
    EXPECT_LT(programBreak(), before + (256 << 10)) << "freed memory stayed in the process";
}

// Blocks freed below one still in use leave a hole that trimming the heap's top never reaches;
// giving back the free pages returns it all the same.
TEST_F(AllocatorTest, FreePagesBelowABlockInUseGoBack) {
    std::vector<char*> blocks;
    blocks.reserve(3072);
    for (int i = 0; i < 3072; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(1024)));  // 3 MiB from the heap
        std::memset(blocks.back(), 1, 1024);
    }
    void* volatile pin = std::malloc(1024);  // holds the heap's top above them
    const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
    const auto from = reinterpret_cast<std::uintptr_t>(*low), to = reinterpret_cast<std::uintptr_t>(*high) + 1024;
    for (char* block : blocks) std::free(block);
    ASSERT_LT(reinterpret_cast<std::uintptr_t>(pin), programBreak());
    const std::size_t pages = residentPages(from, to);
    ASSERT_GT(pages, 600u) << "the freed blocks' pages were given back before asking";

    Platform::returnFreeMemory();
    EXPECT_LT(residentPages(from, to), pages / 10) << "the hole stayed in the process";
    std::free(pin);
}

} // namespace
#endif
