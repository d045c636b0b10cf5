// Destroying the library: the loader thread ends (or is left to finish on
// its own, never killed) and every image is freed.
#include "ImageLibFixture.h"

#include "frame/LibStatics.h"
#include "idimage/IDImage.h"
#include "pathimage/Image.h"

using namespace imagelibtest;

namespace {

class ShutdownTest : public ImageLibTest {};

class StopWait {
public:
    explicit StopWait(uint32_t ms) { CGameImageLib::SetStopWait(ms); }
    ~StopWait() { CGameImageLib::SetStopWait(2000); }
};

TEST_F(ShutdownTest, IdleLibraryEndsItsThreadAndFreesEveryImage)
{
    const unsigned held = ItemID(1), onlyLib = ItemID(2), overReleased = ItemID(3), failed = ItemID(4);
    const unsigned parkedFree = ItemID(5), parkedInUse = ItemID(6);
    for (unsigned id : {held, onlyLib, overReleased, parkedFree, parkedInUse})
        Put(id, 2);
    ASSERT_EQ(m_pLib->LoadImageImmediate(held), 2);
    ASSERT_EQ(m_pLib->LoadImageImmediate(onlyLib), 2);
    m_pLib->ReleaseImage(onlyLib);
    ASSERT_EQ(m_pLib->LoadImageImmediate(overReleased), 2);
    m_pLib->ReleaseImage(overReleased);
    m_pLib->ReleaseImage(overReleased);
    ASSERT_EQ(m_pLib->LoadImageImmediate(failed), 0);

    // Two images parked with a surface in use; one is freed before the end.
    TImage* surfaces[2];
    unsigned parked[2] = {parkedFree, parkedInUse};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_pLib->LoadImageImmediate(parked[i]), 2);
        m_pLib->ReleaseImage(parked[i]);
        surfaces[i] = m_pLib->GetImageFrame(parked[i], 0, 1)->pImage;
        surfaces[i]->nUseCount = 1;
    }
    FakeClock::Advance(20000);
    m_pLib->RequestImage(held); // keeps held fresh; the others are idle
    m_pLib->Update(0);
    ImageLibSnapshot s = Snap();
    ASSERT_EQ(s.garbage.size(), 2u);
    CIDImage* leftAlone = s.garbage[1];
    surfaces[0]->nUseCount = 0;

    CImage* path = new CImage;
    ASSERT_EQ(g_IImageSet->count(path), 1u);

    const int detached = CGameImageLib::DetachedLoaders();
    DestroyLib();
    EXPECT_EQ(CGameImageLib::DetachedLoaders(), detached) << "the idle loader ended within the wait";
    EXPECT_TRUE(CGameImageLib::WaitAllLoadersEnded(0));
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);
    EXPECT_TRUE(g_IImageSet->empty());

    // Only the surface still in use is left, with its image.
    EXPECT_EQ(m_display.LiveSurfaces(), 1);
    EXPECT_EQ(surfaces[1]->w, 2) << "the surface in use is untouched";
    surfaces[1]->nUseCount = 0;
    delete leftAlone;
    EXPECT_EQ(m_display.LiveSurfaces(), 0);
    path->Release(); // the path image itself was not touched
}

// A loader still busy with many queued IDs stops after the load in hand.
TEST_F(ShutdownTest, BusyLoaderStopsBetweenLoads)
{
    for (unsigned n = 1; n <= 60; ++n) {
        Put(ItemID(n), 3);
        m_pLib->RequestImage(ItemID(n));
    }
    const int detached = CGameImageLib::DetachedLoaders();
    DestroyLib();
    EXPECT_EQ(CGameImageLib::DetachedLoaders(), detached);
    EXPECT_TRUE(CGameImageLib::WaitAllLoadersEnded(0));
    EXPECT_EQ(m_display.LiveSurfaces(), 0);
    EXPECT_EQ(m_vfile->OpenStreams(), 0);
}

// A loader that does not come back from the host within the wait is left
// running on state of its own; when it does come back it discards what it
// loaded, frees it and ends.
TEST_F(ShutdownTest, StuckLoaderIsLeftToFinishAndItsLoadIsDiscarded)
{
    struct Case {
        const char* name;
        bool filePresent;
    };
    const Case cases[] = {{"load succeeds after the end", true}, {"load fails after the end", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_pLib) {
            m_pLib = static_cast<CGameImageLib*>(CreateGameImageLib(&m_kernel, &m_kernel.registry, "ImageLib"));
            KernelEvent start{2, 100};
            m_pLib->OnEvent(&start);
        }
        StopWait wait(0);
        const unsigned id = ItemID(c.filePresent ? 1 : 99);
        if (c.filePresent)
            Put(id, 4);
        m_gate.Hold(FileNameOf(id));
        m_pLib->RequestImage(id);
        ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(id)));

        const int detached = CGameImageLib::DetachedLoaders();
        DestroyLib(); // returns while the loader is still held in Open
        EXPECT_EQ(CGameImageLib::DetachedLoaders(), detached + 1);
        EXPECT_FALSE(CGameImageLib::WaitAllLoadersEnded(0));
        EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);
        const size_t logLines = m_kernel.log.Lines().size();

        m_gate.Let(FileNameOf(id));
        ASSERT_TRUE(CGameImageLib::WaitAllLoadersEnded(5000));
        EXPECT_EQ(m_display.LiveSurfaces(), 0) << "the late load was destroyed";
        EXPECT_EQ(m_vfile->OpenStreams(), 0);
        EXPECT_EQ(m_kernel.log.Lines().size(), logLines) << "nothing logged through a library that is gone";
    }
}

} // namespace
