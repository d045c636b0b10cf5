// The GIF budget on every road: real files load, however far they compress
// (a corpus, a few hundred full-screen frames, a long screencast), and the
// small bombs of the fuzz regressions are refused before they hold more than
// a few megabytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/AniGifWriter.h"
#include "support/FoundationTempDir.h"
#include "support/Win32Compat.h"
#include "HostModules.h"
#include "IImage.h"
#include "ResourceModule2.h"
#include "gif/Gif.h"
#include "frame/LibStatics.h"
#include "pathimage/Image.h"
#include "refhost/RefHost.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RM2_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RM2_TEST_SANITIZED 1
#endif
#endif
#if defined(RM2_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

namespace {

// Surfaces kept by the reference Display (a second or foreign destroy stops
// the program); handles are numbers only, without a copy of the picture:
// the pictures are the host's, and a long animation's would take hundreds of
// megabytes here.
class LeanDisplay final : public refhost::RefDisplay {
public:
    uint32_t CreateHandle(const TImage* surface) override { return surface ? ++m_next : 0; }
    void UpdateHandle(uint32_t, int, int, const TImage*) override {}
    void ReleaseHandle(uint32_t) override {}

private:
    uint32_t m_next = 0;
};

std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A terminal being typed into: a first full frame of text lines, then each
// frame one word of 56 x 16 pixels at the cursor, as an optimising encoder
// cuts it out.
std::string Screencast(int frames, int width, int height)
{
    std::mt19937 rng(783);
    anigif::Gif gif;
    gif.width = uint16_t(width);
    gif.height = uint16_t(height);
    for (int i = 0; i < 16; ++i)
        gif.globalTable.push_back({uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(8 * i)});
    anigif::Image first;
    first.width = gif.width;
    first.height = gif.height;
    first.control = true;
    first.disposal = 1;
    first.indices.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            if (y % 16 < 12 && y < height / 3)
                first.indices[size_t(y) * width + x] = uint8_t(rng() % 3 == 0 ? 1 + rng() % 15 : 0);
    gif.images.push_back(std::move(first));
    const int perLine = (width - 56) / 56;
    for (int f = 1; f < frames; ++f) {
        anigif::Image word;
        word.left = uint16_t((f % perLine) * 56);
        word.top = uint16_t((f / perLine * 16) % (height - 16));
        word.width = 56;
        word.height = 16;
        word.control = true;
        word.disposal = 1;
        word.indices.resize(56 * 16);
        for (uint8_t& v : word.indices)
            v = uint8_t(rng() % 16);
        gif.images.push_back(std::move(word));
    }
    return anigif::Build(gif);
}

// Full-screen frames: bands that stay, and a block that moves over them.
std::string FullScreenFrames(int frames, int width, int height)
{
    anigif::Gif gif;
    gif.width = uint16_t(width);
    gif.height = uint16_t(height);
    for (int i = 0; i < 8; ++i)
        gif.globalTable.push_back({uint8_t(30 * i), uint8_t(200 - 20 * i), uint8_t(100 + 10 * i)});
    for (int f = 0; f < frames; ++f) {
        anigif::Image image;
        image.width = gif.width;
        image.height = gif.height;
        image.control = true;
        image.disposal = 1;
        image.indices.resize(size_t(width) * height);
        const int bx = (3 * f) % (width - 48), by = (2 * f) % (height - 48);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool block = x >= bx && x < bx + 48 && y >= by && y < by + 48;
                image.indices[size_t(y) * width + x] = uint8_t(block ? 7 : (x / 24 + y / 16) % 6);
            }
        gif.images.push_back(std::move(image));
    }
    return anigif::Build(gif);
}

class GifBudgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLibDisplay(&display);
        SetLibVFile(&vfile);
        InitializeStaticGifAni();
        // The byte factories' temporary files go into this test's own folder.
        const char* old = std::getenv(portable::kTempDirVariable);
        hadTmpDir = old != nullptr;
        oldTmpDir = old ? old : "";
        portable::SetEnvironment(portable::kTempDirVariable, dir.Path().string().c_str());
    }
    void TearDown() override
    {
        portable::SetEnvironment(portable::kTempDirVariable, hadTmpDir ? oldTmpDir.c_str() : nullptr);
        FinalizeStaticGifAni();
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        EXPECT_EQ(display.LiveSurfaces(), 0);
        EXPECT_EQ(vfile.OpenStreams(), 0);
        ASSERT_TRUE(g_IImageSet && g_IImagePathMap);
        EXPECT_TRUE(g_IImageSet->empty());
        EXPECT_TRUE(g_IImagePathMap[0].empty() && g_IImagePathMap[1].empty());
    }

    struct Road {
        const char* name;
        // Whether the road loaded the file at `path` (whose bytes are `bytes`);
        // what it made is given back.
        std::function<bool(GifBudgetTest*, const std::string& path, const std::string& bytes)> load;
    };
    static bool Image(IImage* image, bool kept)
    {
        if (!image)
            return false;
        const bool whole = !kept || image->GetAnimation();
        image->Release();
        return whole;
    }
    // Every road of a GIF file; the static one only where asked for (it
    // takes one image of at most 256 x 256).
    static std::vector<Road> Roads(bool withStatic)
    {
        std::vector<Road> roads = {
            {"LoadImageAni",
             [](GifBudgetTest*, const std::string& path, const std::string&) {
                 TImageAni* rec = LoadImageAni(path.c_str());
                 const bool loaded = rec != nullptr;
                 DestroyImageAni(&rec);
                 return loaded;
             }},
            {"CreateIImageByPath",
             [](GifBudgetTest* t, const std::string& path, const std::string&) {
                 return Image(CreateIImageByPath(&t->display, path.c_str(), 0, 0, 0), false);
             }},
            {"CreateIImageByPath, gray first tile, kept record",
             [](GifBudgetTest* t, const std::string& path, const std::string&) {
                 return Image(CreateIImageByPath(&t->display, path.c_str(), 1, 0, 1), true);
             }},
            {"CreateGrayIImageByPath",
             [](GifBudgetTest* t, const std::string& path, const std::string&) {
                 return Image(CreateGrayIImageByPath(&t->display, path.c_str(), 50), false);
             }},
            {"CreateIImageByData",
             [](GifBudgetTest* t, const std::string&, const std::string& bytes) {
                 return Image(CreateIImageByData(&t->display, bytes.data(), int(bytes.size()), 0, 0), false);
             }},
            {"CreateIImageByData, kept record",
             [](GifBudgetTest* t, const std::string&, const std::string& bytes) {
                 return Image(CreateIImageByData(&t->display, bytes.data(), int(bytes.size()), 0, 1), true);
             }},
        };
        if (withStatic)
            roads.push_back({"CreateStaticIImageByData", [](GifBudgetTest* t, const std::string&, const std::string& bytes) {
                                 return Image(CreateStaticIImageByData(&t->display, bytes.data(), int(bytes.size())),
                                              false);
                             }});
        return roads;
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        dir.Write(name, bytes);
        return dir / name;
    }

    LeanDisplay display;
    refhost::RefVFile vfile{""};
    TempDir dir;
    bool hadTmpDir = false;
    std::string oldTmpDir;
};

} // namespace

// Every file of the corpus that the GIF road reads at all (with no budget)
// loads on every road.
TEST_F(GifBudgetTest, EveryCorpusFileLoadsOnEveryRoad)
{
    const char* source = std::getenv("RM2_SOURCE_DIR");
    const fs::path corpus = source ? fs::path(source) / ".." / "shared" / "corpus" / "gif" : fs::path();
    if (corpus.empty() || !fs::is_directory(corpus))
        GTEST_SKIP() << "the GIF corpus ../shared/corpus/gif is absent or RM2_SOURCE_DIR is not set";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".gif")
            continue;
        const std::string bytes = ReadBytes(entry.path());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        TImageAni* unbounded = LoadGifAniMemory(data, bytes.size(), SIZE_MAX - 1, nullptr, GifTiles::kOwned);
        const bool readable = unbounded != nullptr;
        DestroyImageAni(&unbounded);
        if (!readable)
            continue;
        ++files;
        const std::string path = Write("corpus.gif", bytes);
        for (const Road& road : Roads(false))
            EXPECT_TRUE(road.load(this, path, bytes)) << road.name << ": " << entry.path();
    }
    EXPECT_GT(files, 50);
}

TEST_F(GifBudgetTest, LongAnimationsLoadOnEveryRoad)
{
    if (kSanitized)
        GTEST_SKIP() << "hundreds of megabytes of tiles: run in the dev build, not under a sanitizer";
    // 380 full-screen frames of 472 x 298: about 119 MB of tiles that each
    // entry owns, the kept record's too.
    const std::string frames = FullScreenFrames(380, 472, 298);
    const std::string framesPath = Write("frames.gif", frames);
    for (const Road& road : Roads(false))
        EXPECT_TRUE(road.load(this, framesPath, frames)) << road.name;

    // One flat picture of 4000 x 4000 pixels, about 12 KB: as far as LZW
    // with a clear at every full table compresses.
    anigif::Gif flat;
    flat.width = flat.height = 4000;
    flat.globalTable = {{10, 20, 30}, {200, 100, 0}};
    anigif::Image picture;
    picture.width = picture.height = 4000;
    picture.indices.assign(size_t(4000) * 4000, 1);
    flat.images.push_back(std::move(picture));
    const std::string flatBytes = anigif::Build(flat);
    EXPECT_LT(flatBytes.size(), size_t(16) << 10);
    const std::string flatPath = Write("flat.gif", flatBytes);
    for (const Road& road : Roads(false))
        EXPECT_TRUE(road.load(this, flatPath, flatBytes)) << road.name;

    // A screencast of 783 frames of 640 x 421, each after the first a word
    // typed at the cursor: the path images' working record holds about
    // 25 MB; LoadImageAni's record, where every entry owns its 64 x 64 tile,
    // about 450 MB.
    const std::string cast = Screencast(783, 640, 421);
    EXPECT_GT(cast.size(), size_t(400) << 10);
    EXPECT_LT(cast.size(), size_t(600) << 10);
    const std::string castPath = Write("cast.gif", cast);
    for (const Road& road : Roads(false)) {
        if (std::string(road.name).find("kept") != std::string::npos)
            continue;
        if (sizeof(void*) < 8 && std::string(road.name) == "LoadImageAni") {
            // A 32-bit process may not find the room: a failure is clean then.
            const int live = display.LiveSurfaces();
            TImageAni* rec = LoadImageAni(castPath.c_str());
            DestroyImageAni(&rec);
            EXPECT_EQ(display.LiveSurfaces(), live);
            continue;
        }
        EXPECT_TRUE(road.load(this, castPath, cast)) << road.name;
    }
}

TEST_F(GifBudgetTest, SmallBombsAreRefusedOnEveryRoadWithLittleMemory)
{
    const char* source = std::getenv("RM2_SOURCE_DIR");
    const fs::path regress = source ? fs::path(source) / "fuzz" / "regress" / "gif" : fs::path();
    if (regress.empty() || !fs::is_directory(regress))
        GTEST_SKIP() << "fuzz/regress/gif is absent or RM2_SOURCE_DIR is not set";
    std::vector<std::pair<std::string, std::string>> bombs;
    for (const auto& entry : fs::directory_iterator(regress))
        if (entry.path().extension() == ".gif" && fs::file_size(entry.path()) < 2048)
            bombs.push_back({entry.path().filename().string(), ReadBytes(entry.path())});
    ASSERT_GE(bombs.size(), 4u);
    const int made = display.SurfacesCreated(); // the static cache's
    auto refuseAll = [&] {
        bool refused = true;
        for (const auto& bomb : bombs) {
            const std::string path = Write(bomb.first, bomb.second);
            for (const Road& road : Roads(true))
                if (road.load(this, path, bomb.second)) {
                    ADD_FAILURE() << road.name << " loads " << bomb.first;
                    refused = false;
                }
        }
        EXPECT_EQ(display.SurfacesCreated(), made);
        return refused && display.SurfacesCreated() == made;
    };
#if defined(__linux__) && !defined(RM2_TEST_SANITIZED)
    // In a child process: the peak of its resident memory less what it
    // started with (the parent's pages) is what the roads took at most.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0, resident = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        const long startKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
        const bool refused = refuseAll();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long grownKiB = usage.ru_maxrss - startKiB;
        std::printf("the roads took at most %ld KiB over the %ld KiB the child began with\n", grownKiB, startKiB);
        std::fflush(nullptr);
        _exit(!refused ? 1 : grownKiB > 4096 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "a road loaded a bomb";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the roads took more than 4 MiB to refuse the bombs";
#else
    // The memory peak is measured in the dev build on Linux only.
    refuseAll();
#endif
}
