/*
 * Brings the library up on the reference host before each test and takes it down afterwards,
 * comparing what is still alive with a baseline taken in between. The baseline counts the surfaces
 * that exist once the static GIF cache is up, so tests measure leaks against it and not against
 * zero. The free functions supply the sweeps with input: cut offsets, file bytes and sorted file
 * lists.
 */
#include "RobustFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ResourceModule2.h"

namespace robust {

void RobustTest::SetUp()
{
    tree = new refhost::RefVFile(dir.Path().generic_string());
    SetLibDisplay(&display);
    SetLibVFile(&files);
    // Runs once the Display and VFile are installed and before the baseline is read, so that the
    // cache's own surfaces are not taken for leaks.
    InitializeStaticGifAni();
    baseSurfaces = display.LiveSurfaces();
}

void RobustTest::TearDown()
{
    // Must come before the cache is finalized: the check expects exactly baseSurfaces, and after
    // finalizing the count has to be 0.
    ExpectNothingLeft("at the end");
    FinalizeStaticGifAni();
    EXPECT_EQ(display.LiveSurfaces(), 0);
    SetLibVFile(nullptr);
    SetLibDisplay(nullptr);
    delete tree;
}

std::string RobustTest::Put(const std::string& name, const std::string& bytes)
{
    dir.Write(name, bytes);
    return (dir.Path() / name).generic_string();
}

void RobustTest::ExpectNothingLeft(const std::string& when)
{
    EXPECT_EQ(display.LiveSurfaces(), baseSurfaces) << "surfaces left " << when;
    EXPECT_EQ(display.LiveHandles(), 0) << "handles left " << when;
    EXPECT_EQ(files.OpenStreams() + tree->OpenStreams(), 0) << "streams left open " << when;
    EXPECT_TRUE(g_IImagePathMap[0].empty() && g_IImagePathMap[1].empty()) << "path images registered " << when;
    EXPECT_TRUE(g_IImageSet->empty()) << "path images alive " << when;
}

std::vector<size_t> CutOffsets(size_t size)
{
    std::vector<size_t> cuts;
    const size_t dense = std::min(size, kDenseHead);
    for (size_t n = 0; n < dense; ++n)
        cuts.push_back(n);
    const size_t tailStart = size > kTail ? size - kTail : 0;
    if (tailStart > dense) {
        // For size 4096, dense is 512 and tailStart 4064, so step is 3552 / 256 = 13 and the cuts
        // run 512, 525, up to 4061. The max keeps step from being 0, which would loop forever.
        const size_t step = std::max<size_t>(1, (tailStart - dense) / kSpread);
        for (size_t n = dense; n < tailStart; n += step)
            cuts.push_back(n);
    }
    // Starting at the larger of the two avoids repeating offsets of the dense head. For size 100
    // this adds just 100, and for size 0 just 0.
    for (size_t n = std::max(dense, tailStart); n <= size; ++n)
        cuts.push_back(n);
    return cuts;
}

std::string SourceDir()
{
    const char* dir = std::getenv("RM2_SOURCE_DIR");
    // A std::string must not be built from a null pointer, which getenv returns for an unset
    // variable.
    return dir ? dir : "";
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesUnder(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            out.push_back(entry.path().generic_string());
    // Directory iteration has no fixed order; sorting keeps runs, and the shards built on this
    // list, repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace robust
