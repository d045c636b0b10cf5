// The housekeeping pass on the fake clock: its pace, idle release, the
// garbage list, failed entries and the review of the path-image table.
#include "ImageLibFixture.h"

#include "frame/LibStatics.h"
#include "pathimage/Image.h"

using namespace imagelibtest;

namespace {

class HousekeepingTest : public ImageLibTest {
protected:
    // Moves the clock to t and runs Update; true when a pass ran.
    bool UpdateAt(uint32_t t)
    {
        FakeClock::Set(t);
        const int before = Snap().passCount;
        EXPECT_EQ(m_pLib->Update(0), 0);
        return Snap().passCount != before;
    }

    // Caches id (one frame unless told otherwise) with only the library's
    // reference left; its last use is the current tick.
    void CacheOnly(unsigned id, int frames = 1)
    {
        Put(id, frames);
        ASSERT_EQ(m_pLib->LoadImageImmediate(id), 2);
        ASSERT_EQ(m_pLib->ReleaseImage(id), 1);
    }
};

TEST_F(HousekeepingTest, PassRunsAtMostEvery2000Milliseconds)
{
    const uint32_t t = kStartTick; // the start set the last pass
    EXPECT_FALSE(UpdateAt(t + 1999));
    EXPECT_TRUE(UpdateAt(t + 2000));
    EXPECT_FALSE(UpdateAt(t + 2000));
    EXPECT_FALSE(UpdateAt(t + 3999));
    EXPECT_TRUE(UpdateAt(t + 4000));
    FakeClock::Set(t + 9000);
    m_pLib->CollectGarbage();
    EXPECT_FALSE(UpdateAt(t + 10999)) << "CollectGarbage itself counts as the pass";
}

// The 2000 ms pace and the 10 s idle rule on elapsed (unsigned) times, also
// where the tick counter wraps at 2^32.
class IdleReleaseTest : public HousekeepingTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(IdleReleaseTest, ImageOnlyTheLibraryHoldsGoesAfterTenIdleSeconds)
{
    const uint32_t base = GetParam();
    const unsigned id = ItemID(1);
    UpdateAt(base); // align the pass with base
    CacheOnly(id, 2);
    ASSERT_EQ(Surfaces(), 2);

    EXPECT_FALSE(UpdateAt(base + 1999));
    EXPECT_TRUE(UpdateAt(base + 2000));
    EXPECT_TRUE(UpdateAt(base + 10000));
    EXPECT_NE(Cached(id), nullptr) << "exactly 10 s idle is not yet more than 10 s";
    EXPECT_FALSE(UpdateAt(base + 10001));
    EXPECT_NE(Cached(id), nullptr);
    EXPECT_TRUE(UpdateAt(base + 12000));
    EXPECT_EQ(Cached(id), nullptr);
    EXPECT_EQ(Surfaces(), 0);
    EXPECT_TRUE(Snap().garbage.empty());

    // A request that finds the image counts as its last use.
    CacheOnly(id);
    FakeClock::Set(base + 17000);
    ASSERT_EQ(m_pLib->RequestImage(id), 2);
    ASSERT_EQ(m_pLib->ReleaseImage(id), 1);
    EXPECT_TRUE(UpdateAt(base + 26000));
    EXPECT_NE(Cached(id), nullptr);
    EXPECT_TRUE(UpdateAt(base + 28000));
    EXPECT_EQ(Cached(id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ticks, IdleReleaseTest,
                         ::testing::Values(uint32_t{200000},    // far from the wrap
                                           uint32_t{0xFFFFFF00}, // the 2000 ms rule crosses it
                                           uint32_t{0xFFFFE000}  // the 10 s rule crosses it
                                           ));

TEST_F(HousekeepingTest, ImageHeldByTheHostIsNeverReleased)
{
    const unsigned id = ItemID(1);
    Put(id);
    ASSERT_EQ(m_pLib->LoadImageImmediate(id), 2);
    for (uint32_t t : {kStartTick + 20000, kStartTick + 1000000, kStartTick + 0x80000000u})
        EXPECT_TRUE(UpdateAt(t));
    ASSERT_NE(Cached(id), nullptr);
    EXPECT_EQ(Cached(id)->ref, 2);
    EXPECT_EQ(Surfaces(), 1);
}

TEST_F(HousekeepingTest, ImageWithSurfaceInUseIsParkedUntilTheSurfaceIsFree)
{
    const unsigned id = ItemID(1);
    CacheOnly(id, 2);
    TImage* inUse = m_pLib->GetImageFrame(id, 0, 0)->pImage;
    ASSERT_NE(inUse, nullptr);
    inUse->nUseCount = 1;

    EXPECT_TRUE(UpdateAt(kStartTick + 20000));
    EXPECT_EQ(Cached(id), nullptr);
    EXPECT_EQ(Snap().garbage.size(), 1u);
    EXPECT_EQ(Surfaces(), 1) << "the free surface goes at once, the used one stays";

    // The ID is loaded anew while the old image waits in the garbage list.
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 2);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 2);
    EXPECT_EQ(Surfaces(), 3);

    EXPECT_TRUE(UpdateAt(kStartTick + 22000));
    EXPECT_EQ(Snap().garbage.size(), 1u) << "retried on every pass while in use";
    inUse->nUseCount = 0;
    EXPECT_TRUE(UpdateAt(kStartTick + 24000));
    EXPECT_TRUE(Snap().garbage.empty());
    EXPECT_EQ(Surfaces(), 2);
    EXPECT_NE(Cached(id), nullptr);
}

TEST_F(HousekeepingTest, FailedEntrySurvivesEveryPass)
{
    const unsigned id = ItemID(66);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 0);
    for (uint32_t step = 1; step <= 12; ++step)
        EXPECT_TRUE(UpdateAt(kStartTick + step * 100000));
    ASSERT_NE(Cached(id), nullptr);
    EXPECT_TRUE(Cached(id)->failed);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
}

TEST_F(HousekeepingTest, OverReleasedImageIsReleasedAfterTheAssertion)
{
    AssertionRecorder asserts;
    const unsigned id = ItemID(1);
    CacheOnly(id);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    EXPECT_TRUE(UpdateAt(kStartTick + 20000));
    EXPECT_EQ(Cached(id), nullptr);
    EXPECT_EQ(Surfaces(), 0);
    EXPECT_EQ(asserts.Expressions(), std::vector<std::string>{"pimage->m_dwRef == 1"});
}

// Passes one to nine leave g_IImageSet alone; the tenth drops null and idle
// non-reloadable entries and unloads idle reloadable images, keeping them.
TEST_F(HousekeepingTest, TenthPassReviewsThePathImageTable)
{
    ASSERT_NE(g_IImageSet, nullptr);
    m_root.Write("tiny.gif", TinyGif());
    const uint32_t t = kStartTick;
    const uint32_t tenth = t + 20000;

    CImage* idlePlain = new CImage;   // not reloadable
    CImage* edgePlain = new CImage;   // idle exactly 10000 ms at the tenth pass
    CImage* freshPlain = new CImage;  // used 9999 ms before the tenth pass
    CImage* idleReload = static_cast<CImage*>(CreateIImageByPath(&m_display, "tiny.gif", 0, 0, 0));
    CImage* freshReload = static_cast<CImage*>(CreateIImageByPath(&m_display, "tiny.gif", 1, 0, 0));
    ASSERT_NE(idleReload, nullptr);
    ASSERT_NE(freshReload, nullptr);
    ASSERT_TRUE(idleReload->IsReloadable());
    idleReload->EnsureLoaded();
    freshReload->EnsureLoaded();
    ASSERT_TRUE(idleReload->IsLoaded());
    ASSERT_TRUE(freshReload->IsLoaded());
    (*g_IImageSet)[nullptr] = t;
    for (auto& entry : *g_IImageSet)
        entry.second = t;
    const size_t entries = g_IImageSet->size();
    ASSERT_EQ(entries, 6u);

    for (int pass = 1; pass <= 9; ++pass) {
        ASSERT_TRUE(UpdateAt(t + 2000u * pass));
        EXPECT_EQ(g_IImageSet->size(), entries) << "pass " << pass;
        EXPECT_TRUE(idleReload->IsLoaded()) << "pass " << pass;
    }
    (*g_IImageSet)[edgePlain] = tenth - 10000;
    (*g_IImageSet)[freshPlain] = tenth - 9999;
    (*g_IImageSet)[freshReload] = tenth - 9999;

    ASSERT_TRUE(UpdateAt(tenth));
    EXPECT_EQ(g_IImageSet->count(nullptr), 0u);
    EXPECT_EQ(g_IImageSet->count(idlePlain), 0u);
    EXPECT_EQ(g_IImageSet->count(edgePlain), 0u);
    EXPECT_EQ(g_IImageSet->count(freshPlain), 1u);
    EXPECT_EQ(g_IImageSet->count(idleReload), 1u);
    EXPECT_EQ(g_IImageSet->count(freshReload), 1u);
    EXPECT_FALSE(idleReload->IsLoaded());
    EXPECT_TRUE(freshReload->IsLoaded());
    EXPECT_EQ(Snap().passCount, 0);

    // Removing entries never destroys the path images.
    for (CImage* image : {idlePlain, edgePlain, freshPlain, idleReload, freshReload})
        image->Release();
    EXPECT_EQ(m_display.LiveHandles(), 0);
}

} // namespace
