// The tool's own writers: frame files and their "ext" companions (surfaces
// through the library's NakedWriteImage), GIF files, resource files, the
// metadata library, and surfaces made from pictures; GIF files and S3TC
// blocks through giflib and libsquish.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LibHost.h"
#include "Picture.h"
#include "record/ResFile.h"

namespace resmod {

using Point = std::pair<int32_t, int32_t>;

struct FrameOut {
    int32_t left = 0, top = 0;
    int32_t word5 = 0, word6 = 0, word7 = 0, word11 = 0;
    const TImage* main = nullptr; // null: the null image
    std::vector<Point> points;    // the first pointCount are written, missing ones as 0
    int32_t left2 = 0, top2 = 0;
    const TImage* second = nullptr;
};

struct FrameFileOut {
    uint32_t version = kFrameVersionNewest;
    int32_t dirCount = 1;
    int32_t headWord7 = 0;
    int32_t pointCount = 0;
    bool secondImage = false;
    int32_t width = 0, height = 0, info3 = 0, info4 = 0, columnStep = 0;
    std::vector<int32_t> columns;
    std::vector<std::array<int32_t, 2>> pairs; // at most 5
    int32_t imageWord = 0;
    std::vector<FrameOut> frames;
    // Per direction: frame count and two words; empty: (frames / dirs, 0, 0).
    std::vector<std::array<int32_t, 3>> dirs;
};

// The bytes of a frame file of f.version: a 36-byte head with head size 36,
// the fields that version has and nothing else, span count 0.
std::vector<uint8_t> BuildFrameFile(const LibExports& api, const FrameFileOut& f);

// An "ext" file: the 24-byte head (frames described at 8, points per frame
// at 16), then points per frame x 8 bytes for each frame.
std::vector<uint8_t> BuildExtFile(int32_t pointsPerFrame, const std::vector<std::vector<Point>>& framePoints);

struct GifImageOut {
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> index; // w x h palette indexes
    bool control = true;        // a graphic control extension before the image
    int disposal = 1;
    bool transparent = false;
    int transparentIndex = 0;
    int delay = 10; // hundredths of a second
};

struct GifOut {
    int w = 0, h = 0;
    std::vector<Rgba> palette; // 2 to 256 entries (padded to a power of two)
    int background = 0;
    bool loop = false; // the looping application extension
    std::vector<GifImageOut> images;
};

// GIF89a with a global colour table, written by giflib's encoder.
std::vector<uint8_t> BuildGif(const GifOut& gif);

// A resource file: a head of the version's size (ResHeadBytes; from version
// 6 on the records at dataOffset, at least after the head), then the records.
std::vector<uint8_t> BuildResFile(int32_t version, int32_t unit, const std::vector<uint8_t>& records,
                                  int32_t dataOffset = kResHeadFull);

// A metadata library: the 32-byte head (726, 11, 32, TotalSize), the body
// padded to whole words, and a fix-up word in the head so that the XOR of
// all words is 0.
std::vector<uint8_t> BuildMetaLib(const std::string& body);

// S3TC blocks (attrib DXT1 or DXT5) of a picture whose sides are multiples
// of 4, encoded by libsquish with its cluster fit. Only the top-left usedW x
// usedH pixels are the image; the rest pads it to whole tiles and is left
// out of the fit (a block of padding alone comes out clear).
std::vector<uint8_t> EncodeDxt(const Picture& p, int attrib, int usedW, int usedH);
// The 8-bit value of a 5-bit or 6-bit channel, as the block decoder expands it.
constexpr uint8_t Expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
constexpr uint8_t Expand6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }

// A surface of the picture in attrib (0-2 packed with the library's
// ComposeHi functions, 3 and 5 encoded as blocks), made by CreateImage.
// usedW x usedH (default: all of it) is the image, the rest padding (see
// EncodeDxt). Destroy it with api.DestroyImage.
TImage* MakeSurface(const LibExports& api, const Picture& p, int attrib, int usedW = -1, int usedH = -1);

const char* AttribName(int attrib);
// "8888", "4444", "1555", "dxt1", "dxt5" (any case); -1 for anything else.
int AttribByName(const std::string& name);

} // namespace resmod
