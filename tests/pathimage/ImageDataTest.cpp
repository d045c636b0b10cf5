// Path images made from GIF bytes: the temporary file they are read
// through, the static road, and what the temporary name may find.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "PathImageFixture.h"
#include "platform/Platform.h"
#include "support/Win32Compat.h"

using namespace pathimage_test;

namespace {

#ifdef _WIN32
// The Windows runs make no links, so plain stat serves.
int lstat(const char* path, struct stat* st) { return stat(path, st); }
#endif

// Each test points the process's temporary folder at its own directory and records, through the
// open hook, every file the library opens while loading. The factories write the caller's bytes to
// a file named after the buffer's address, read it and remove it, so a test takes the name from
// TempGifName with the very pointer it passes on. Checks then compare what the hook saw during the
// load with what is left on disk afterwards. The variable and the hook outlast a single test
// object, so TearDown has to undo both.
class ImageDataTest : public PathImageTest {
protected:
    void SetUp() override
    {
        PathImageTest::SetUp();
        // The temporary files of this process go into its own folder.
        const char* old = std::getenv(portable::kTempDirVariable);
        // An unset variable and an empty one both leave oldTmpDir empty; this flag is what tells
        // them apart when TearDown restores the value. The text is copied into a string because
        // changing the environment can invalidate the pointer from getenv.
        hadTmpDir = old != nullptr;
        oldTmpDir = old ? old : "";
        SetTempDir(dir.Path().string());
        gif = GifBytes(10, 10, 1);
        vfile.SetOpenHook([this](const std::string& name) { OnOpen(name); });
    }
    void TearDown() override
    {
        // The hook's lambda holds this, so it has to be gone before the fixture object is
        // destroyed.
        vfile.SetOpenHook(nullptr);
        portable::SetEnvironment(portable::kTempDirVariable, hadTmpDir ? oldTmpDir.c_str() : nullptr);
        PathImageTest::TearDown();
    }

    static void SetTempDir(const std::string& d) { portable::SetEnvironment(portable::kTempDirVariable, d.c_str()); }

    // What the temporary file looked like while the library read it.
    void OnOpen(const std::string& name)
    {
        struct stat st;
        // If lstat fails, these starting values stay: not regular, mode 0, size -1. They match no
        // expected value, so a file that was already missing at open time shows up as a failed
        // check.
        Seen seen{name, false, 0, -1};
        // lstat looks at the name itself, so a link is recorded as a link and regular stays false
        // even when its target is a plain file.
        if (lstat(name.c_str(), &st) == 0) {
            seen.regular = S_ISREG(st.st_mode);
            // The mask drops the file type bits and keeps the permission bits with setuid, setgid
            // and sticky, so a comparison with 0600 also rules those three out.
            seen.mode = int(st.st_mode & 07777);
            seen.size = long(st.st_size);
        }
        opened.push_back(seen);
    }

    struct Seen {
        std::string name;
        bool regular;
        int mode;
        long size;
    };

    // A dangling link counts as existing here, because lstat does not look for the target.
    bool Exists(const std::string& name)
    {
        struct stat st;
        return lstat(name.c_str(), &st) == 0;
    }

    std::string gif;
    std::vector<Seen> opened;
    bool hadTmpDir = false;
    std::string oldTmpDir;
};

TEST_F(ImageDataTest, SameBufferTwiceGivesTwoImagesAndNoFileStays)
{
    const std::string name = TempGifName(gif.data());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(name.rfind(dir / "tamblo_", 0), 0u) << name;
    IImage* a = CreateIImageByData(&display, gif.data(), int(gif.size()), 12345, 0);
    EXPECT_FALSE(Exists(name));
    IImage* b = CreateIImageByData(&display, gif.data(), int(gif.size()), 0, 1);
    EXPECT_FALSE(Exists(name));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);

    // Read through the one temporary name: created for its owner only,
    // a plain file holding the bytes (the kept record reads it again).
    ASSERT_EQ(opened.size(), 3u);
    for (const Seen& s : opened) {
        EXPECT_EQ(s.name, name);
        EXPECT_TRUE(s.regular);
#ifndef _WIN32 // no owner-only mode bits there: the per-user temporary directory
        EXPECT_EQ(s.mode, 0600);
#endif
        EXPECT_EQ(s.size, long(gif.size()));
    }

    CImage* ca = static_cast<CImage*>(a);
    CImage* cb = static_cast<CImage*>(b);
    EXPECT_EQ(ca->GetWidth(), 10);
    EXPECT_EQ(ca->Handles().size(), 1u);
    EXPECT_NE(ca->Handles()[0], 0u);
    EXPECT_TRUE(ca->IsLoaded());
    EXPECT_FALSE(ca->IsReloadable());
    EXPECT_TRUE(ca->Path().empty());
    EXPECT_EQ(ca->GetAnimation(), nullptr);
    // Palette entries 0 and 1, inverted, as 4444.
    ASSERT_NE(cb->GetAnimation(), nullptr);
    EXPECT_EQ(cb->GetRawPixel(0, 0, 0), 0xFF0Fu);
    EXPECT_EQ(cb->GetRawPixel(1, 0, 0), 0xFD1Fu);
    // Checked while both images are still alive: images made from bytes enter neither path map.
    EXPECT_TRUE(g_IImagePathMap[0].empty());
    EXPECT_TRUE(g_IImagePathMap[1].empty());
    a->Release();
    b->Release();
}

TEST_F(ImageDataTest, StaticRoadTakesOneSmallImageOnly)
{
    // The static road is used between this call and FinalizeStaticGifAni at the end, once around
    // all the cases.
    InitializeStaticGifAni();
    struct Case {
        const char* name;
        std::string bytes;
        bool made;
    };
    const Case cases[] = {
        {"one image", GifBytes(10, 10, 1), true},
        {"two images", GifBytes(10, 10, 2), false},
        {"wider than 256", GifBytes(257, 10, 1), false},
        {"not a GIF", "GIF junk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        IImage* image = CreateStaticIImageByData(&display, c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(image != nullptr, c.made);
        EXPECT_FALSE(Exists(TempGifName(c.bytes.data())));
        // The refused cases open the file once too, so the refusal comes from what was read and
        // the file still has to be cleaned up.
        EXPECT_EQ(opened.size(), 1u);
        if (image) {
            CImage* ci = static_cast<CImage*>(image);
            EXPECT_EQ(ci->GetWidth(), 10);
            EXPECT_EQ(ci->Handles().size(), 1u);
            EXPECT_EQ(ci->GetAnimation(), nullptr); // the cache's record is not kept
            image->Release();
        }
        // Holds for both outcomes: a made image has left the set through Release, and a refused
        // one must not stay registered.
        EXPECT_TRUE(g_IImageSet->empty());
    }
    FinalizeStaticGifAni();
}

TEST_F(ImageDataTest, LeftoverUnderTheTemporaryNameIsNeverFollowed)
{
    // gif is not changed in this test, so its address and therefore this name stay the same, and
    // what each case leaves there collides with the load that follows.
    const std::string name = TempGifName(gif.data());
    const std::string victim = dir / "victim.txt";
    struct Case {
        const char* name;
        // Runs just before the load and puts the obstacle under the temporary name. A failed
        // ASSERT inside such a lambda leaves only the lambda, not the test.
        std::function<void()> leave;
        bool made;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"read-only file",
         [&] {
             dir.Write(std::filesystem::path(name).filename().string(), "old junk");
             chmod(name.c_str(), 0400);
         },
         true},
#ifndef _WIN32 // links need a privilege on Windows, and Wine does not make them
        {"link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); }, true},
        {"dangling link", [&] { ASSERT_EQ(symlink((dir / "nowhere").c_str(), name.c_str()), 0); }, true},
#endif
        {"directory", [&] { std::filesystem::create_directory(name); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("victim.txt", "keep me");
        // The victim is made read-only so that both kinds of damage show: changed contents, and a
        // mode reset to something other than 0444.
        chmod(victim.c_str(), 0444);
        c.leave();
        opened.clear();
        IImage* image = CreateIImageByData(&display, gif.data(), int(gif.size()), 0, 0);
        EXPECT_EQ(image != nullptr, c.made);
        if (image) {
            ASSERT_EQ(opened.size(), 1u);
            // For the link cases this proves that the link was replaced by a plain file before the
            // library opened the name.
            EXPECT_TRUE(opened[0].regular);
#ifndef _WIN32 // no owner-only mode bits there: the per-user temporary directory
            EXPECT_EQ(opened[0].mode, 0600);
#endif
            EXPECT_FALSE(Exists(name));
            image->Release();
        } else {
            EXPECT_TRUE(opened.empty()); // nothing was read
        }
        EXPECT_EQ(dir.Read("victim.txt"), "keep me");
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        // Creating the file through the dangling link would have made its target appear.
        EXPECT_FALSE(Exists(dir / "nowhere"));
        std::error_code ec;
        // Only the directory case should still have something here. For a link, remove_all deletes
        // the link and not the target, and the error_code form does not throw.
        std::filesystem::remove_all(name, ec);
        // Makes the victim writable again, since the next case rewrites it.
        chmod(victim.c_str(), 0644);
    }
}

TEST_F(ImageDataTest, TemporaryFileThatCannotBeMadeFailsTheLoad)
{
    // The folder is never created, so the temporary file cannot be made. Both roads must then fail
    // before any read, and must not create the folder themselves.
    SetTempDir((dir / "missing").c_str());
    EXPECT_EQ(CreateIImageByData(&display, gif.data(), int(gif.size()), 0, 1), nullptr);
    EXPECT_EQ(CreateStaticIImageByData(&display, gif.data(), int(gif.size())), nullptr);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST_F(ImageDataTest, BadBytesOrArgumentsGiveNoImage)
{
    const std::string junk = "GIF89a but nothing more";
    const std::string twoFrames = GifBytes(4, 4, 2);
    struct Case {
        const char* name;
        Display* display;
        const void* data;
        int len;
    };
    // The "cut short" case passes the full buffer with half its length, so the loader has to
    // respect len and not run on to the real end of the data.
    const Case cases[] = {
        {"not a GIF", &display, junk.data(), int(junk.size())},
        {"cut short", &display, gif.data(), int(gif.size() / 2)},
        {"no bytes", &display, gif.data(), 0},
        {"negative length", &display, gif.data(), -1},
        {"null data", &display, nullptr, 10},
        {"no display", nullptr, gif.data(), int(gif.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateIImageByData(c.display, c.data, c.len, 0, 1), nullptr);
        EXPECT_TRUE(g_IImageSet->empty());
        // The null case has no buffer whose address could give a file name to look for.
        if (c.data) {
            EXPECT_FALSE(Exists(TempGifName(c.data)));
        }
    }
    // Through the whole-file road a GIF of two images is fine.
    IImage* two = CreateIImageByData(&display, twoFrames.data(), int(twoFrames.size()), 0, 0);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetNumFrame(), 2);
    two->Release();
}

TEST_F(ImageDataTest, NameCarriesTheLowAddressBitsAsASignedNumber)
{
    struct Case {
        uintptr_t address;
        const char* file;
    };
    // The low 32 bits are printed as a signed decimal, padded with zeros to eight characters
    // including the sign: 0x1234 is 4660 and gives 00004660, while 0xFFFFFFFE is -2 and gives
    // -0000002. Longer numbers such as -2147483648 are not cut.
    std::vector<Case> cases = {{0x1234, "tamblo_00004660.gif"}, {0x7FFFFFFF, "tamblo_2147483647.gif"},
                               {0x80000000u, "tamblo_-2147483648.gif"}, {0xFFFFFFFEu, "tamblo_-0000002.gif"}};
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Bit 40 is set on top of 0x1234, and the name stays the same because the high half of the
    // address is ignored.
    cases.push_back({uintptr_t(0x1234) | uintptr_t(1) << 32 << 8, "tamblo_00004660.gif"});
    cases.push_back({uintptr_t(0xFFFFFFFEu) | uintptr_t(0xAB) << 16 << 16, "tamblo_-0000002.gif"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // These addresses belong to no buffer, so the name has to come from the number alone,
        // without reading through the pointer. The temporary directory already ends in a
        // separator, as nothing is put between the two parts.
        EXPECT_EQ(TempGifName(reinterpret_cast<const void*>(c.address)), platform::GetTempDirectory() + c.file);
    }
}

} // namespace

TEST_F(ImageDataTest, AGifBombMakesNoImageOnAnyRoad)
{
    // 64 images of 1 x 1 on a 2000 x 2000 screen, under a kilobyte: its
    // frames' tiles are far past the GIF budget, so every road refuses it
    // before a surface is made, and the byte factory's second load too.
    std::string bomb("GIF89a\xD0\x07\xD0\x07\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19);
    for (int i = 0; i < 64; ++i) {
        // Image i sits at position (i, i). Each block is 15 bytes, so the whole file is 19 + 64 *
        // 15 + 1 = 980 bytes.
        const char block[] = {'\x2C', char(i), 0, char(i), 0, 1, 0, 1, 0, 0, 2, 2, '\x44', '\x01', 0};
        bomb.append(block, sizeof block);
    }
    bomb.push_back('\x3B');
    ASSERT_LT(bomb.size(), 1024u);
    const std::string path = WriteFile("bomb.gif", bomb);
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(CreateIImageByData(&display, bomb.data(), int(bomb.size()), 0, keep), nullptr);
        EXPECT_EQ(CreateIImageByPath(&display, path.c_str(), 0, 0, keep), nullptr);
    }
    EXPECT_EQ(CreateGrayIImageByPath(&display, path.c_str(), 50), nullptr);
    // The count covers all the loads above together, so a surface made and released again would
    // show as well.
    EXPECT_EQ(display.SurfacesCreated(), 0);
    EXPECT_TRUE(g_IImageSet->empty());
}
