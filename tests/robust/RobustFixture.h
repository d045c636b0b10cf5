// What the robustness tests share: the reference Display and two VFiles
// installed as the library's own (one taking names as given, for absolute
// paths into the test's folder; one rooted at that folder, for the relative
// names of ID images), the static GIF cache, and the check that a test
// leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "HostModules.h"
#include "SampleFiles.h"
#include "frame/LibStatics.h"
#include "refhost/RefHost.h"
#include "support/FoundationTempDir.h"

namespace fuzzsample {
// Test names and failure messages show a sample by its name.
inline void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.name; }
} // namespace fuzzsample

namespace robust {

class RobustTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes under the test's folder; the absolute path.
    std::string Put(const std::string& name, const std::string& bytes);
    // Surfaces, handles, streams and path images beyond what SetUp made.
    void ExpectNothingLeft(const std::string& when);

    TempDir dir;
    refhost::RefDisplay display;
    refhost::RefVFile files{""}; // the library-wide VFile: absolute names
    refhost::RefVFile* tree = nullptr; // rooted at dir
    int baseSurfaces = 0; // the static GIF cache's
};

// The offsets a file of `size` bytes is cut at, in ascending order and
// ending with `size` itself: every offset up to kDenseHead, then about
// kSpread more spread evenly, then the last kTail. Files up to about
// kDenseHead + kSpread + kTail bytes are thus cut at every offset; the
// corpus GIFs of a few kilobytes are sampled densely where their head and
// tables lie and every k-th byte after, which keeps a sweep well under a
// second.
constexpr size_t kDenseHead = 512;
constexpr size_t kSpread = 256;
constexpr size_t kTail = 32;
std::vector<size_t> CutOffsets(size_t size);

// The repository's folder (RM2_SOURCE_DIR, set by ctest), or empty.
std::string SourceDir();
std::string ReadFileBytes(const std::string& path);
// Regular files under a folder, recursively, sorted; none when absent.
std::vector<std::string> FilesUnder(const std::string& folder);

} // namespace robust
