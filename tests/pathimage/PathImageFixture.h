// Shared pieces of the path-image tests: ".gsa" and GIF writers, an
// assertion recorder, and a fixture with the reference Display and VFile
// installed as the library's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/FoundationTempDir.h"
#include "HostModules.h"
#include "ResourceModule2.h"
#include "frame/LibStatics.h"
#include "pathimage/Image.h"
#include "platform/Platform.h"
#include "refhost/RefHost.h"

namespace pathimage_test {

// One ".gsa" file: every tile of the given format, the pixel of frame f at
// picture position (x, y) given by `pixel` (16 or 32 bits by format).
struct GsaSpec {
    int tileW, tileH, width, height, frames;
    int attrib;
    std::function<uint32_t(int f, int x, int y)> pixel;
};
std::string GsaBytes(const GsaSpec& recipe);

// The value of pixel (x, y) of frame f in the pictures the tests use:
// distinct for every position and frame, in the low 16 bits too.
uint32_t Pattern(int f, int x, int y);

// A record of tiles made with CreateImage, pixel values from `pixel` (at
// picture positions) in the given direct format; the caller destroys it.
TImageAni* MakeRecord(int tileW, int tileH, int width, int height, int frames, int attrib,
                      const std::function<uint32_t(int f, int x, int y)>& pixel = Pattern);

// A GIF of `frames` images of w x h pixels; pixel (x, y) of image f has
// palette index (x + 2y + 5f) % 7, palette entry i is (40i, 255 - 30i, 10i).
std::string GifBytes(int w, int h, int frames);

struct Assertion {
    std::string expression;
    std::string file;
    int line;
};
bool operator==(const Assertion& a, const Assertion& b);
void PrintTo(const Assertion& a, std::ostream* os);

// Catches every ReportAssertion through the dialog road while alive.
class AssertionRecorder {
public:
    AssertionRecorder();
    ~AssertionRecorder();
    std::vector<Assertion> Take();

private:
    static platform::MessageBoxResult Hook(const char* text, const char* caption);
};

class PathImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes as a file of the temporary folder and returns its path.
    std::string WriteFile(const std::string& name, const std::string& bytes);
    std::string WriteGsa(const std::string& name, const GsaSpec& recipe) { return WriteFile(name, GsaBytes(recipe)); }

    CImage* ByPath(const std::string& path, int bGray, int bStream, int bKeepAni)
    {
        return static_cast<CImage*>(CreateIImageByPath(&display, path.c_str(), bGray, bStream, bKeepAni));
    }

    std::vector<refhost::DrawCall> CallsNamed(const std::string& what) const;

    refhost::RefDisplay display;
    refhost::RefVFile vfile{""}; // names are absolute paths into dir
    TempDir dir;
    AssertionRecorder asserts;
};

} // namespace pathimage_test
