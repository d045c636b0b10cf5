// A writer of frame files and "ext" files for tests, written from the file
// layout alone and sharing no code with the library's saver, so that one
// mistake made on both sides cannot pass unseen. Every count is written as
// given, so damaged files are as easy to describe as sound ones. It takes
// the names of the versions from the public header, but decides for itself
// which fields each version has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IIDImage.h"

namespace framefile {

// One naked surface stream. The null image is all zero with no rows.
struct Surface {
    int32_t w = 0;
    int32_t h = 0;
    int32_t pitch = 0;
    int32_t attrib = 0;
    std::vector<uint8_t> rows; // written as they are; h x pitch bytes for a sound stream

    bool IsNull() const { return w == 0 && h == 0 && pitch == 0 && attrib == 0 && rows.empty(); }
};

// A surface of w x h units (pixels, or 4x4 blocks for attributes 3-5) with
// packed rows, filled with bytes derived from seed.
Surface MakeSurface(int w, int h, int attrib, uint8_t seed);

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Frame {
    int32_t left = 0;
    int32_t top = 0;
    int32_t word5 = 0; // kFrameVersionDirTable and later
    Surface main;
    int32_t word6 = 0; // kFrameVersionFrameWords and later, as the three below
    int32_t word7 = 0;
    int32_t word11 = 0;
    std::vector<Point> points; // written whole; the head's point count is separate
    int32_t left2 = 0;         // with a second surface
    int32_t top2 = 0;
    Surface second;
};

struct Span {
    int32_t start = 0;
    int32_t end = 0;
    int32_t y = 0;
};

struct File {
    uint32_t version = kFrameVersionNewest;
    int32_t headSize = 36;
    bool shortHead = false; // write only the first 24 head bytes (then headSize should be 24)
    std::optional<int32_t> frameCount; // default: frames.size()
    int32_t dirCount = 1;
    int32_t headWord7 = 0;
    int32_t pointCount = 0;
    int32_t secondImage = 0;
    std::vector<uint8_t> headExtra; // bytes between the head and the body (headSize should count them)

    int32_t width = 0;
    int32_t height = 0;
    int32_t info3 = 0;
    int32_t info4 = 0;
    int32_t columnStep = 0;
    std::optional<int32_t> columnCount; // default: columns.size()
    std::vector<int32_t> columns;

    int32_t pairCount = 0;
    std::vector<std::array<int32_t, 2>> pairs; // written whole

    std::optional<int32_t> spanCount; // default: spans.size()
    std::vector<Span> spans;

    int32_t imageWord = 0;
    std::vector<Frame> frames;
    std::vector<std::array<int32_t, 3>> dirs; // written whole

    // Raw bytes put after everything else.
    std::vector<uint8_t> trailer;
};

// The bytes of the file: the head fields in place, the fields each version
// has, nothing else.
std::vector<uint8_t> Build(const File& file);

// An "ext" file: the 24-byte head with the described frame count at offset 8
// and the points per frame at 16, then the points of each frame, written
// whole.
std::vector<uint8_t> BuildExt(int32_t framesDescribed, int32_t pointsPerFrame,
                              const std::vector<std::vector<Point>>& framePoints);

// The little-endian 32-bit word at a byte offset.
int32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset);

} // namespace framefile
