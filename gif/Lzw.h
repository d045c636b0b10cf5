// The one LZW decoder of the GIF code: codes already stripped of their
// sub-block lengths into palette indices, and the part of an image that a
// screen keeps as a clip of that decoder's output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gif {

// The largest minimum code size an image's data may give: its codes are
// then 13 bits wide at first, past the 12 the table can index.
constexpr int kLzwMaxMinCodeSize = 12;
constexpr bool LzwMinCodeSizeValid(int minCodeSize) { return minCodeSize >= 0 && minCodeSize <= kLzwMaxMinCodeSize; }

// Writable bytes kept past the end of decode buffers so that short strings
// can be copied eight or sixteen bytes at a time.
constexpr size_t kLzwSlack = 16;

// Bytes the decoder needs before its output: the single-byte strings are
// kept there, so that every code with a string is one copy.
constexpr uint32_t kLzwRoom = 264;

// Growable scratch buffer with kLzwSlack writable bytes past its size and
// `room` before it. Up to kInline bytes in all are kept in the object
// itself, so that a small image costs no heap block; past that a malloc'd
// block of exactly what is asked (the budget counts the largest image, not
// a doubling past it). Growing does not keep the contents: every user
// writes the buffer anew after Reserve. A kept buffer's block comes from,
// and goes back to, the scratch kept from one load to the next
// (platform/KeptScratch.h).
struct Scratch {
    static constexpr size_t kInline = 8192;
    explicit Scratch(size_t before = 0, bool keptBlock = false);
    ~Scratch() { FreeHeap(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool Reserve(size_t n);

    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t room;
    bool kept;
    uint8_t* heap = nullptr;
    size_t heapBytes = 0;
    alignas(16) uint8_t local[kInline];

private:
    void FreeHeap();
};

// Decodes into out[0 .. outSize), of which *reached bytes come from the
// codes. `capacity` >= outSize is how far the buffer may be written
// (scratch past outSize is overwritten freely), and the kLzwRoom bytes
// before `out` are scratch too. Returns a GifStatus: kGifOk also when the
// codes end without an end code; kGifMinCodeSize, kGifFirstCode,
// kGifTooManyPixels, or kGifBudget for an output past 32-bit positions.
int DecodeLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
              size_t capacity, size_t* reached);

// At least as many bytes as `codeBytes` of codes can decode to (a string
// grows by at most one byte a code, and none is longer than the table
// allows): the output of an image much larger than its data is held to it.
size_t LzwOutputBound(int minCodeSize, size_t codeBytes);

// The bytes one image's clip holds: its output as far as the codes can
// reach (at most the image), and at least the `kept` bytes of its part.
size_t LzwClipBytes(int minCodeSize, size_t codeBytes, size_t pixels, size_t kept);

// The columns below keepW of the rows below keepH of an image `imageWidth`
// wide and `pixels` in all: decoded by DecodeLzw into `buffer` (reserved to
// LzwClipBytes, with kLzwRoom before it), then the part moved to its start
// keepW to a row (bytes the codes do not reach 0). *reached counts the
// image's pixels the codes reached.
int DecodeLzwClip(int minCodeSize, const uint8_t* codes, size_t codeBytes, size_t imageWidth, size_t pixels,
                  size_t keepW, size_t keepH, Scratch* buffer, size_t* reached);
// The same into `data`, with kLzwRoom before it, `capacity` bytes of which
// may be written, at least LzwClipBytes (kGifMemory when fewer).
int DecodeLzwClip(int minCodeSize, const uint8_t* codes, size_t codeBytes, size_t imageWidth, size_t pixels,
                  size_t keepW, size_t keepH, uint8_t* data, size_t capacity, size_t* reached);

} // namespace gif
