// Random traffic from the host thread while the loader runs (meant for the
// ThreadSanitizer build as much as the plain one): afterwards, and at every
// pause on the way, the library's containers agree with the test's own
// bookkeeping of the references it holds.
#include <algorithm>
#include <random>
#include <set>

#include "ImageLibFixture.h"

using namespace imagelibtest;

namespace {

constexpr unsigned kIDs = 300;
constexpr int kOperations = 12000;

bool Missing(unsigned n)
{
    return n % 7 == 0;
}

class StressTest : public ImageLibTest {
protected:
    // Checks the snapshot against the references held by the test.
    void CheckInvariants(const ImageLibSnapshot& s, const std::map<unsigned, int>& held, bool loaderDone)
    {
        std::set<unsigned> queued(s.queue.begin(), s.queue.end());
        EXPECT_EQ(queued.size(), s.queue.size()) << "an ID stands twice in the queue";
        EXPECT_EQ(s.immediateID, 0u) << "an immediate load outlived its call";
        std::map<unsigned, const ImageLibSnapshot::Entry*> cache;
        for (const auto& e : s.cache) {
            cache[e.id] = &e;
            EXPECT_EQ(queued.count(e.id), 0u) << "cached and queued: " << std::hex << e.id;
            const unsigned n = e.id & 0xFFFF;
            EXPECT_EQ(e.failed, Missing(n)) << std::hex << e.id;
        }
        for (unsigned n = 1; n <= kIDs; ++n) {
            const unsigned id = ItemID(n);
            auto h = held.find(id);
            const int mine = h == held.end() ? 0 : h->second;
            auto c = cache.find(id);
            if (mine > 0) {
                ASSERT_NE(c, cache.end()) << "held but not cached: " << n;
                EXPECT_EQ(c->second->ref, mine + 1) << n;
            } else if (c != cache.end() && !c->second->failed) {
                EXPECT_EQ(c->second->ref, 1) << n;
            }
        }
        if (loaderDone) {
            EXPECT_TRUE(s.queue.empty());
        }
    }
};

TEST_F(StressTest, RandomTrafficKeepsEveryInvariant)
{
    AssertionRecorder asserts;
    for (unsigned n = 1; n <= kIDs; ++n) {
        if (!Missing(n))
            Put(ItemID(n), 1 + n % 3);
    }
    std::mt19937 rng(20240611);
    std::map<unsigned, int> held; // references the test holds, by ID
    std::vector<unsigned> heldIDs;
    int immediates = 0, pauses = 0, withdrawals = 0;

    auto take = [&](unsigned id, int result) {
        const int mine = held[id];
        if (Missing(id & 0xFFFF)) {
            EXPECT_EQ(result, 0);
            return;
        }
        if (mine > 0) {
            ASSERT_EQ(result, mine + 2) << "a held image is cached";
        }
        if (result == 0)
            return;
        ASSERT_EQ(result, mine + 2);
        if (++held[id] == 1)
            heldIDs.push_back(id);
    };

    for (int op = 0; op < kOperations; ++op) {
        const unsigned id = ItemID(1 + rng() % kIDs);
        const unsigned kind = rng() % 100;
        if (kind < 40) {
            take(id, m_pLib->RequestImage(id));
        } else if (kind < 48) {
            const int result = m_pLib->LoadImageImmediate(id);
            ++immediates;
            if (!Missing(id & 0xFFFF)) {
                ASSERT_GT(result, 0) << "an immediate load of a present file succeeds";
            }
            take(id, result);
        } else if (kind < 80) {
            if (heldIDs.empty())
                continue;
            const size_t pick = rng() % heldIDs.size();
            const unsigned h = heldIDs[pick];
            ASSERT_EQ(m_pLib->ReleaseImage(h), held[h]);
            if (--held[h] == 0) {
                heldIDs[pick] = heldIDs.back();
                heldIDs.pop_back();
            }
        } else if (kind < 97) {
            FakeClock::Advance(rng() % 3000);
            m_pLib->Update(0);
        } else {
            // Hold every open: once the loader waits in the gate (or has
            // nothing to do) nothing can be stored, so the snapshot is exact
            // and a queued ID can be withdrawn without racing the loader.
            ++pauses;
            m_gate.HoldAll();
            ASSERT_TRUE(Eventually([&] { return m_gate.AnyWaiting() || m_pLib->WaitLoaderIdle(0); }));
            ImageLibSnapshot s = Snap();
            CheckInvariants(s, held, false);
            for (unsigned q : s.queue) {
                if (rng() % 2)
                    continue;
                EXPECT_EQ(m_pLib->ReleaseImage(q), 0);
                ++withdrawals;
            }
            ImageLibSnapshot after = Snap();
            EXPECT_LE(after.queue.size(), s.queue.size());
            m_gate.LetAll();
        }
        if (HasFatalFailure())
            break;
    }
    ASSERT_TRUE(Idle());
    CheckInvariants(Snap(), held, true);
    EXPECT_TRUE(asserts.Expressions().empty());
    EXPECT_GT(immediates, 0);
    EXPECT_GT(pauses, 0);
    EXPECT_GT(withdrawals, 0);
}

} // namespace
