// The scratch block kept from one load to the next: which block a taker
// gets, what stays kept, the bound, and takers on several threads; the same
// for the small block kept for the next small record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/KeptScratch.h"

namespace {

using platform::GiveScratch;
using platform::GiveSmall;
using platform::KeptSmallCapacity;
using platform::kKeptSmallBytes;
using platform::TakeSmallZeroed;
using platform::KeptScratchCapacity;
using platform::kKeptScratchBytes;
using platform::ReleaseKeptScratch;
using platform::TakeScratch;

class KeptScratch : public ::testing::Test {
protected:
    void SetUp() override { ReleaseKeptScratch(); }
    void TearDown() override { ReleaseKeptScratch(); }
};

TEST_F(KeptScratch, ReusesTheKeptBlockForWhatFitsIt)
{
    size_t capacity = 0;
    void* first = TakeScratch(100000, &capacity);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(capacity, 100000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), 0u);
    std::memset(first, 0xA5, capacity); // the whole capacity is the taker's
    GiveScratch(first, capacity);
    EXPECT_EQ(KeptScratchCapacity(), 100000u);

    // Equal and smaller asks get the same block with its whole capacity;
    // while it is out, nothing is kept.
    for (size_t ask : {size_t(100000), size_t(5000), size_t(0)}) {
        size_t got = 0;
        void* again = TakeScratch(ask, &got);
        EXPECT_EQ(again, first) << ask;
        EXPECT_EQ(got, 100000u) << ask;
        EXPECT_EQ(KeptScratchCapacity(), 0u) << ask;
        GiveScratch(again, got);
    }

    // A larger ask gets a block of its own; the small one stays kept until
    // the larger comes back and replaces it.
    size_t bigger = 0;
    void* big = TakeScratch(300000, &bigger);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(bigger, 300000u);
    EXPECT_EQ(KeptScratchCapacity(), 100000u);
    GiveScratch(big, bigger);
    EXPECT_EQ(KeptScratchCapacity(), 300000u);

    ReleaseKeptScratch();
    EXPECT_EQ(KeptScratchCapacity(), 0u);
}

TEST_F(KeptScratch, KeepsTheLargerOfTwoAndNothingPastTheBound)
{
    struct Case {
        size_t first, second, kept;
    };
    const Case cases[] = {
        {1000, 2000, 2000},                                     // the later, larger one replaces
        {2000, 1000, 2000},                                     // the smaller one is freed
        {kKeptScratchBytes, 1000, kKeptScratchBytes},           // the bound itself is kept
        {kKeptScratchBytes + 1, 0, 0},                          // past the bound: freed at once
        {1000, kKeptScratchBytes + 1, 1000},                    // and does not displace the kept one
    };
    for (const Case& c : cases) {
        ReleaseKeptScratch();
        std::vector<std::pair<void*, size_t>> blocks;
        for (size_t ask : {c.first, c.second}) {
            if (ask == 0)
                continue;
            size_t capacity = 0;
            void* block = TakeScratch(ask, &capacity);
            ASSERT_NE(block, nullptr);
            blocks.push_back({block, capacity});
        }
        for (auto& b : blocks)
            GiveScratch(b.first, b.second);
        EXPECT_EQ(KeptScratchCapacity(), c.kept) << c.first << " then " << c.second;
    }
    GiveScratch(nullptr, 100); // ignored
    size_t none = 1;
    EXPECT_EQ(TakeScratch(SIZE_MAX, &none), nullptr);
    EXPECT_EQ(none, 0u);
}

// Each taker fills its whole block with its own byte and finds it intact
// before giving it back: a block handed to two takers at once shows.
TEST_F(KeptScratch, TakersOnSeveralThreadsNeverShareABlock)
{
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &faults] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t ask = 64 + size_t((r * 7 + t * 13) % 5) * 1024;
                size_t capacity = 0;
                auto* block = static_cast<uint8_t*>(TakeScratch(ask, &capacity));
                if (!block || capacity < ask) {
                    ++faults[t];
                    continue;
                }
                const uint8_t mine = uint8_t(t + 1);
                std::memset(block, mine, capacity);
                for (size_t i = 0; i < capacity; i += 61)
                    if (block[i] != mine) {
                        ++faults[t];
                        break;
                    }
                GiveScratch(block, capacity);
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_LE(KeptScratchCapacity(), size_t(64 + 4 * 1024));
}

// A small block given back is the next small taker's, zeroed as far as it
// asks, when it holds that many; one at most is kept, none past the bound.
TEST_F(KeptScratch, SmallBlocksComeBackZeroedWhenTheyFit)
{
    struct Case {
        size_t given, ask;
        bool same;     // the taker gets the given block
        size_t keptAfter; // what is kept once the taker has its block
    };
    const Case cases[] = {
        {64, 64, true, 0},                       // the same size
        {64, 40, true, 0},                       // smaller
        {64, 0, true, 0},                        // 0 counts as 1
        {40, 64, false, 40},                     // larger: a new block, the kept one stays
        {kKeptSmallBytes, kKeptSmallBytes, true, 0}, // the bound itself is kept
        {kKeptSmallBytes + 1, 8, false, 0},      // past the bound: freed at once
    };
    for (const Case& c : cases) {
        ReleaseKeptScratch();
        auto* block = static_cast<uint8_t*>(std::malloc(c.given));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xA5, c.given);
        GiveSmall(block, c.given);
        auto* taken = static_cast<uint8_t*>(TakeSmallZeroed(c.ask));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken == block, c.same) << c.given << " for " << c.ask;
        for (size_t i = 0; i < (c.ask ? c.ask : 1); ++i)
            ASSERT_EQ(taken[i], 0) << c.given << " for " << c.ask << ", byte " << i;
        EXPECT_EQ(KeptSmallCapacity(), c.keptAfter) << c.given << " for " << c.ask;
        std::free(taken); // a taken block is a plain heap block
    }

    // Of two given back, the first stays kept and the second is freed.
    ReleaseKeptScratch();
    void* a = TakeSmallZeroed(32);
    void* b = TakeSmallZeroed(48);
    GiveSmall(a, 32);
    GiveSmall(b, 48);
    EXPECT_EQ(KeptSmallCapacity(), 32u);
    GiveSmall(nullptr, 32); // ignored
    ReleaseKeptScratch();
    EXPECT_EQ(KeptSmallCapacity(), 0u);
}

TEST_F(KeptScratch, SmallTakersOnSeveralThreadsNeverShareABlock)
{
    constexpr int kThreads = 4, kRounds = 5000;
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &faults] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t ask = 32 + size_t((r + t) % 3) * 16;
                auto* block = static_cast<uint8_t*>(TakeSmallZeroed(ask));
                if (!block) {
                    ++faults[t];
                    continue;
                }
                const uint8_t mine = uint8_t(t + 1);
                for (size_t i = 0; i < ask; ++i)
                    if (block[i] != 0) {
                        ++faults[t];
                        break;
                    }
                std::memset(block, mine, ask);
                for (size_t i = 0; i < ask; ++i)
                    if (block[i] != mine) {
                        ++faults[t];
                        break;
                    }
                GiveSmall(block, ask);
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
}

} // namespace
