// Destroying the library: the loader thread ends (or is left to finish on
// its own, never killed) and every image is freed.
#include "ImageLibFixture.h"

#include <set>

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

// A host's VFile that hands out the reference VFile's streams and keeps the
// ones nobody closed, to free them itself at its own end (as a host frees
// whatever is left when it goes).
class KeepingVFile : public TModule<VFile> {
public:
    explicit KeepingVFile(VFile* inner) : m_pInner(inner) {}
    void Destroy() override {}
    IVFileStream* Open(const char* name, int flags) override
    {
        IVFileStream* stream = m_pInner->Open(name, flags);
        if (stream) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handedOut.push_back(stream);
        }
        return stream;
    }
    bool Exists(const char* name, int what) override { return m_pInner->Exists(name, what); }
    // Closes the streams handed out that the library has not closed; the
    // test knows which those are.
    void CloseLeftovers(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < count && !m_handedOut.empty(); ++i) {
            m_handedOut.back()->Close();
            m_handedOut.pop_back();
        }
    }

private:
    VFile* m_pInner;
    std::mutex m_mutex;
    std::vector<IVFileStream*> m_handedOut;
};

// A host's Display that keeps the surfaces made through it and not yet
// destroyed, to free them itself at its own end.
class KeepingDisplay : public TModule<Display> {
public:
    explicit KeepingDisplay(Display* inner) : m_pInner(inner) {}
    void Destroy() override {}
    uint32_t CreateHandle(const TImage* s) override { return m_pInner->CreateHandle(s); }
    void UpdateHandle(uint32_t h, int a, int b, const TImage* s) override { m_pInner->UpdateHandle(h, a, b, s); }
    void ReleaseHandle(uint32_t h) override { m_pInner->ReleaseHandle(h); }
    void DrawHandle(int x, int y, uint32_t h, int flags, PixelColor c) override { m_pInner->DrawHandle(x, y, h, flags, c); }
    void SetDisplayOrigin(float x, float y) override { m_pInner->SetDisplayOrigin(x, y); }
    void SetDisplayScale(float sx, float sy) override { m_pInner->SetDisplayScale(sx, sy); }
    void SetDisplayRotation(float r) override { m_pInner->SetDisplayRotation(r); }
    int GetNativeFormat() override { return m_pInner->GetNativeFormat(); }
    TImage* CreateSurface(int w, int h, int attrib) override
    {
        TImage* s = m_pInner->CreateSurface(w, h, attrib);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (s)
            m_live.insert(s);
        return s;
    }
    void DestroySurface(TImage** s) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_live.erase(*s);
        }
        m_pInner->DestroySurface(s);
    }
    void DestroyLeftovers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (TImage* s : m_live)
            m_pInner->DestroySurface(&s);
        m_live.clear();
    }

private:
    Display* m_pInner;
    std::mutex m_mutex;
    std::set<TImage*> m_live;
};

// A loader that does not come back from the host within the wait is left
// running on state of its own. Once the destructor has returned it makes no
// host call after the one it is held in: when Open returns, its stream is
// neither read nor closed (it is left to the host), no surface is asked for
// and nothing is logged; then it discards its load and ends. Held after its
// surfaces were made (at the "ext" file of a character), it leaves them to
// the host too.
TEST_F(ShutdownTest, StuckLoaderIsLeftToFinishAndItsLoadIsDiscarded)
{
    const unsigned character = (200u << 16) | 5u;
    auto extOf = [](unsigned id) {
        std::string name = FileNameOf(id);
        return name.substr(0, name.size() - 3) + "ext";
    };
    struct Case {
        const char* name;
        unsigned id;
        bool filePresent;
        bool holdAtExt;   // held at the companion file, after the surfaces
        int surfacesLeft; // to the host
    };
    const Case cases[] = {{"load succeeds after the end", ItemID(1), true, false, 0},
                          {"load fails after the end", ItemID(99), false, false, 0},
                          {"held after its surfaces were made", character, true, true, 4}};
    KeepingVFile keeping(m_vfile);
    KeepingDisplay keepingDisplay(&m_display);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_pLib) {
            m_pLib = static_cast<CGameImageLib*>(CreateGameImageLib(&m_kernel, &m_kernel.registry, "ImageLib"));
            KernelEvent start{2, 100};
            m_pLib->OnEvent(&start);
        }
        m_pLib->SetVFile(&keeping);
        SetLibDisplay(&keepingDisplay);
        StopWait wait(0);
        const unsigned id = c.id;
        if (c.filePresent) {
            Put(id, 4);
            const std::vector<uint8_t> ext = framefile::BuildExt(4, 1, {});
            m_root.Write(Path(id).substr(0, Path(id).size() - 3) + "ext", std::string(ext.begin(), ext.end()));
        }
        const std::string held = c.holdAtExt ? extOf(id) : FileNameOf(id);
        m_gate.Hold(held);
        m_pLib->RequestImage(id);
        ASSERT_TRUE(m_gate.WaitArrived(held));

        const int detached = CGameImageLib::DetachedLoaders();
        DestroyLib(); // returns while the loader is still held in Open
        EXPECT_EQ(CGameImageLib::DetachedLoaders(), detached + 1);
        EXPECT_FALSE(CGameImageLib::WaitAllLoadersEnded(0));
        EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);
        const size_t logLines = m_kernel.log.Lines().size();
        const int surfacesMade = m_display.SurfacesCreated();
        const int reads = m_vfile->TotalReads();
        const int opens = m_vfile->TotalOpens();

        m_gate.Let(held);
        ASSERT_TRUE(CGameImageLib::WaitAllLoadersEnded(5000));
        EXPECT_EQ(m_display.SurfacesCreated(), surfacesMade) << "no surface asked for after the end";
        EXPECT_EQ(m_vfile->TotalReads(), reads) << "no read after the end";
        EXPECT_EQ(m_vfile->TotalOpens(), opens + 1) << "only the open it was held in (counted as it ends)";
        EXPECT_EQ(m_display.LiveSurfaces(), c.surfacesLeft) << "the late load was discarded, no surface destroyed";
        EXPECT_EQ(m_vfile->OpenStreams(), c.filePresent ? 1 : 0) << "the stream is left to the host";
        EXPECT_EQ(m_kernel.log.Lines().size(), logLines) << "nothing logged through a library that is gone";
        keeping.CloseLeftovers(m_vfile->OpenStreams());
        keepingDisplay.DestroyLeftovers();
        EXPECT_EQ(m_vfile->OpenStreams(), 0);
        EXPECT_EQ(m_display.LiveSurfaces(), 0);
    }
    SetLibVFile(m_vfile);
    SetLibDisplay(&m_display);
}

} // namespace
