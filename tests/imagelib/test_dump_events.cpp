// The dump file, the event map, the factory and the start.
#include <sstream>

#include "ImageLibFixture.h"

#include "frame/LibStatics.h"
#include "idimage/IDImage.h"
#include "pathimage/Image.h"

using namespace imagelibtest;

namespace {

// Each of the three closing blocks of a dump starts with this rule of 59 dashes, so the length is
// part of the expected text.
const std::string kSep(59, '-');

// The file is written in text mode: lines end in CR LF on Windows.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the LF, so the CR is still at the end here. The empty check comes
        // first because back() on an empty string is undefined.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The three closing blocks of one dump.
std::vector<std::string> Tail(int cached, int garbage, int pathImages, int loaded, std::vector<std::string> garbageLines = {})
{
    std::vector<std::string> out = {kSep, "m_IDImagSet.size() = " + std::to_string(cached), "", "", ""};
    out.insert(out.end(), garbageLines.begin(), garbageLines.end());
    // The blank lines are written as std::string() because the loop needs a braced list whose
    // elements all have one type.
    for (const std::string& l : {kSep, "m_IDImageGarbage.size() = " + std::to_string(garbage), std::string(), std::string(),
                                 std::string(), kSep,
                                 "g_IImageSet.size() = " + std::to_string(pathImages) +
                                     ", Loaded Image size = " + std::to_string(loaded),
                                 std::string(), std::string(), std::string()})
        out.push_back(l);
    return out;
}

// Gives each test a temporary working directory, because the log is expected at the relative path
// Dump/ImageLib.log. SetUp makes the Dump folder, which the library does not create itself.
class DumpTest : public ImageLibTest {
protected:
    void SetUp() override
    {
        ImageLibTest::SetUp();
        std::filesystem::create_directories(m_cwd.Path() / "Dump");
    }
    // Returns the whole log, not just the newest dump, so a second call in one test also yields
    // the lines of the first.
    std::vector<std::string> Dump()
    {
        ScopedWorkingDirectory here(m_cwd.Path());
        m_pLib->DumpImages();
        return Lines(m_cwd.Read("Dump/ImageLib.log"));
    }
    TempDir m_cwd;
};

TEST_F(DumpTest, EmptyLibrary)
{
    EXPECT_EQ(Dump(), Tail(0, 0, 0, 0));
}

// Two cached IDs, the first of which failed: the index counts the failed
// entry although it has no line.
TEST_F(DumpTest, FailedAndLoadedImage)
{
    // No file is put for this ID, so its load fails, yet the entry stays in the cache.
    const unsigned failed = ItemID(1), loaded = ItemID(2);
    Put(loaded);
    EXPECT_EQ(m_pLib->LoadImageImmediate(failed), 0);
    EXPECT_EQ(m_pLib->LoadImageImmediate(loaded), 2);
    std::vector<std::string> expected = {"1 file=item\\item\\item0002.gso"};
    for (const std::string& l : Tail(2, 0, 0, 0))
        expected.push_back(l);
    EXPECT_EQ(Dump(), expected);
    // One image line plus the 15 lines of the tail.
    EXPECT_EQ(expected.size(), 16u);
}

TEST_F(DumpTest, LaterDumpIsAppendedWithGarbageAndPathImages)
{
    const unsigned parked = ItemID(3), kept = ItemID(4);
    Put(parked);
    Put(kept);
    // The library is still empty here, so this is a bare 15-line tail that must reappear unchanged
    // at the top of the later log.
    std::vector<std::string> first = Dump();

    ASSERT_EQ(m_pLib->LoadImageImmediate(parked), 2);
    // Back to one reference, the library's own, which lets the pass take this image. The other
    // image keeps its second reference and so stays cached.
    ASSERT_EQ(m_pLib->ReleaseImage(parked), 1);
    ASSERT_EQ(m_pLib->LoadImageImmediate(kept), 2);
    TImage* inUse = m_pLib->GetImageFrame(parked, 0, 0)->pImage;
    // A use count above zero stands for a surface still in use, so the pass moves the image to the
    // garbage list instead of destroying it.
    inUse->nUseCount = 1;
    // 20000 ms exceeds both the 2000 ms between passes and the 10 s an image must be idle.
    FakeClock::Advance(20000);
    m_pLib->Update(0);
    ASSERT_EQ(Snap().garbage.size(), 1u);

    m_root.Write("tiny.gif", TinyGif());
    // Both path images enter g_IImageSet, but only the second is loaded, which gives the 2 and the
    // 1 in the tail below.
    CImage* plain = new CImage;
    CImage* reload = static_cast<CImage*>(CreateIImageByPath(&m_display, "tiny.gif", 0, 0, 0));
    ASSERT_NE(reload, nullptr);
    reload->EnsureLoaded();

    std::vector<std::string> expected = first;
    expected.push_back("0 file=item\\item\\item0004.gso");
    // The garbage lines have an index of their own, so it starts at 0 again after the cached
    // image's 0.
    for (const std::string& l : Tail(1, 1, 2, 1, {"0 file=item\\item\\item0003.gso"}))
        expected.push_back(l);
    EXPECT_EQ(Dump(), expected);

    inUse->nUseCount = 0;
    plain->Release();
    reload->Release();
}

TEST_F(DumpTest, LongFileNameIsCutTo255Characters)
{
    const unsigned id = ItemID(5);
    Put(id);
    ASSERT_EQ(m_pLib->LoadImageImmediate(id), 2);
    ASSERT_EQ(m_pLib->ReleaseImage(id), 1);
    TImage* inUse = m_pLib->GetImageFrame(id, 0, 0)->pImage;
    inUse->nUseCount = 1;
    FakeClock::Advance(20000);
    m_pLib->Update(0);
    ASSERT_EQ(Snap().garbage.size(), 1u);
    // The snapshot's garbage list points to the library's own images, so the new name shows up in
    // the dump.
    Snap().garbage[0]->SetFileName(std::string(250, 'n').c_str());

    std::vector<std::string> lines = Dump();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "0 file=" + std::string(248, 'n'));
    inUse->nUseCount = 0;
}

TEST_F(DumpTest, NoDumpFolderWritesNothing)
{
    std::filesystem::remove_all(m_cwd.Path() / "Dump");
    ScopedWorkingDirectory here(m_cwd.Path());
    m_pLib->DumpImages();
    EXPECT_FALSE(m_cwd.Exists("Dump/ImageLib.log"));
    EXPECT_FALSE(m_cwd.Exists("Dump"));
}

// Leaves the library registered for events but not started, so the tests send the start event
// themselves.
class EventTest : public ImageLibTest {
protected:
    bool StartsInSetUp() const override { return false; }
};

TEST_F(EventTest, RegisterAndUnregisterTheThreeRows)
{
    // The fixture has already registered the library, so its rows are removed first. The new rows
    // must then carry the module ID set below.
    m_pLib->UnregisterEvents(&m_kernel.events);
    EXPECT_TRUE(m_kernel.events.Subscriptions().empty());
    m_pLib->SetModuleID(7);
    EXPECT_EQ(m_pLib->RegisterEvents(&m_kernel.events), 0);
    const auto subs = m_kernel.events.Subscriptions();
    ASSERT_EQ(subs.size(), 3u);
    const int keys[3][2] = {{2, 100}, {2, 4}, {4700, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subs[i].key1, keys[i][0]);
        EXPECT_EQ(subs[i].key2, keys[i][1]);
        EXPECT_EQ(subs[i].moduleID, 7);
        EXPECT_EQ(subs[i].listener, ImageLibEventListener(m_pLib));
    }
    EXPECT_EQ(m_pLib->UnregisterEvents(&m_kernel.events), 0);
    EXPECT_TRUE(m_kernel.events.Subscriptions().empty());
}

TEST_F(EventTest, OnlyTheStartEventStartsAndOnlyTwoFourReleasesTheGifCache)
{
    struct Case {
        int key1, key2;
    };
    // Both keys must match, in order: the list has pairs with one right key and the two effective
    // pairs swapped. {4700, 2} is a registered row, yet it changes nothing checked here.
    const Case ignored[] = {{4700, 2}, {1, 1}, {2, 0}, {0, 100}, {100, 2}, {4, 2}};
    for (const Case& c : ignored) {
        SCOPED_TRACE(std::to_string(c.key1) + "," + std::to_string(c.key2));
        EXPECT_EQ(m_kernel.events.Send(c.key1, c.key2), 0);
        EXPECT_FALSE(Snap().started);
        EXPECT_EQ(m_display.LiveSurfaces(), 0);
        EXPECT_EQ(GetLibDisplay(), nullptr);
    }

    // Cleared so that the VFile found after the start can only have come from the start itself.
    SetLibVFile(nullptr);
    EXPECT_EQ(m_kernel.events.Send(2, 100), 0);
    EXPECT_TRUE(Snap().started);
    EXPECT_EQ(GetLibDisplay(), &m_display);
    EXPECT_EQ(GetLibVFile(), m_vfile) << "the start finds the VFile again";
    const int cache = m_display.LiveSurfaces();
    EXPECT_GT(cache, 0) << "the static GIF cache holds its surfaces";

    for (const Case& c : ignored)
        EXPECT_EQ(m_kernel.events.Send(c.key1, c.key2), 0);
    EXPECT_EQ(m_display.LiveSurfaces(), cache);

    EXPECT_EQ(m_kernel.events.Send(2, 4), 0);
    EXPECT_EQ(m_display.LiveSurfaces(), 0);

    // A second start brings the cache back and keeps the one loader.
    const unsigned id = ItemID(1);
    Put(id);
    // Requested before the second start, so the image must survive it. The extra surface is its
    // single frame, and one open of the file shows that it was loaded once.
    m_pLib->RequestImage(id);
    EXPECT_EQ(m_kernel.events.Send(2, 100), 0);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_display.LiveSurfaces(), cache + 1);
    EXPECT_EQ(m_pLib->RequestImage(id), 2);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
}

TEST_F(EventTest, RequestsBeforeTheStartDoNothing)
{
    const unsigned id = ItemID(1);
    // The file exists, so the zeros below come from the missing start and not from a failed load.
    // The immediate load must also return rather than wait.
    Put(id);
    EXPECT_EQ(m_pLib->RequestImage(id), 0);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 0);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    EXPECT_EQ(m_pLib->GetImageRef(id), 0);
    EXPECT_EQ(m_pLib->Update(0), 0);
    EXPECT_TRUE(Snap().queue.empty());
    EXPECT_EQ(m_vfile->TotalOpens(), 0);
}

TEST(ImageLibFactory, FindsTheVFileOfTheRegistryAtCreation)
{
    refhost::RefKernel kernel;
    refhost::RefVFile vfile("");
    SetLibVFile(nullptr);

    // No "VFile" registered: the answer, null, is kept.
    SetLibVFile(&vfile);
    IImageLib* lib = CreateGameImageLib(&kernel, &kernel.registry, "ImageLib");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(GetLibVFile(), nullptr);
    EXPECT_STREQ(lib->GetName(), "ImageLib");
    EXPECT_EQ(lib->GetModuleID(), -1);
    EXPECT_EQ(lib->GetOwner(), &kernel.registry);
    // The singleton holds the implementation type, so the interface pointer is cast before the
    // comparison.
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, static_cast<CGameImageLib*>(lib));
    lib->Release();
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);

    kernel.registry.Register("VFile", &vfile);
    lib = CreateGameImageLib(&kernel, &kernel.registry, "ImageLib");
    EXPECT_EQ(GetLibVFile(), &vfile);
    lib->Release();

    // Without a kernel the library-wide VFile stays as it was, and the start
    // still runs the loader.
    refhost::RefVFile other("");
    SetLibVFile(&other);
    lib = CreateGameImageLib(nullptr, nullptr, "ImageLib");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(GetLibVFile(), &other);
    KernelEvent start{2, 100};
    // There is no kernel to send the event, so it goes straight to the listener.
    ImageLibEventListener(lib)->OnEvent(&start);
    EXPECT_EQ(GetLibVFile(), &other);
    EXPECT_TRUE(static_cast<CGameImageLib*>(lib)->Snapshot().started);
    KernelEvent release{2, 4};
    ImageLibEventListener(lib)->OnEvent(&release);
    lib->Release();
    // Both VFiles are locals of this test, so neither the registry nor the library-wide pointer
    // may keep one after it ends.
    kernel.registry.Unregister("VFile");
    SetLibVFile(nullptr);
}

// A second library takes the singleton over; its end clears the pointer, so
// the end of the first finds it null, asserts and still completes.
TEST(ImageLibSingleton, OnlyTheEndOfAReplacedLibraryAsserts)
{
    AssertionRecorder asserts;
    IImageLib* first = CreateGameImageLib(nullptr, nullptr, "ImageLib");
    IImageLib* second = CreateGameImageLib(nullptr, nullptr, "ImageLib");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, static_cast<CGameImageLib*>(second));

    // The order matters: releasing the second library first is what leaves the pointer null for
    // the first.
    second->Release();
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);
    EXPECT_TRUE(asserts.Expressions().empty()) << "a library that holds the singleton ends quietly";

    first->Release();
    EXPECT_EQ(CSingleton<CGameImageLib>::m_pSingleton, nullptr);
    EXPECT_EQ(asserts.Expressions(), std::vector<std::string>{"m_pSingleton"});
}

TEST(ImageLibFaces, UpdateAbleAndListenerAreTheSameObject)
{
    IImageLib* lib = CreateGameImageLib(nullptr, nullptr, "ImageLib");
    CGameImageLib* impl = static_cast<CGameImageLib*>(lib);
    // Each base of the object can lie at a different address, so the comparison is made against
    // the cast base pointer.
    EXPECT_EQ(ImageLibUpdateAble(lib), static_cast<IUpdateAble*>(impl));
    EXPECT_EQ(ImageLibEventListener(lib), static_cast<IEventListener*>(impl));
    EXPECT_EQ(ImageLibUpdateAble(lib)->Update(0), 0);
    lib->Release();
}

} // namespace
