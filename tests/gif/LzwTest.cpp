// The LZW decoder of gif/Lzw.h on its own: the screen's part of an image as
// a clip of the whole output, and the bound that clip's scratch is held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gif/Gif.h"
#include "gif/Lzw.h"
#include "support/AniGifWriter.h"

namespace {

struct Decoded {
    int status;
    std::vector<uint8_t> out; // the bytes the codes reached
};

Decoded Whole(const std::string& packed, int minCodeSize, size_t pixels)
{
    gif::Scratch scratch(gif::kLzwRoom);
    if (!scratch.Reserve(pixels))
        return {kGifMemory, {}};
    size_t reached = 0;
    const int status = gif::DecodeLzw(minCodeSize, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                                      scratch.data, pixels, scratch.capacity, &reached);
    return {status, std::vector<uint8_t>(scratch.data, scratch.data + reached)};
}

// The columns below keepW of the rows below keepH of the whole output,
// bytes it does not reach 0.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& whole, size_t width, size_t keepW, size_t keepH)
{
    std::vector<uint8_t> part(keepW * keepH, 0);
    for (size_t y = 0; y < keepH; ++y)
        for (size_t x = 0; x < keepW; ++x)
            if (y * width + x < whole.size())
                part[y * keepW + x] = whole[y * width + x];
    return part;
}

// Codes that make every string one byte longer than the one before (each
// code the next free one), then `repeats` times the longest string, with
// no clear code once the table is full: the most bytes codes can give.
std::vector<uint16_t> LongestStrings(int minCodeSize, int repeats)
{
    const uint16_t clear = uint16_t(1u << minCodeSize);
    std::vector<uint16_t> codes{clear, 0};
    for (uint32_t next = clear + 2u; next < 4096; ++next)
        codes.push_back(uint16_t(next));
    for (int k = 0; k < repeats; ++k)
        codes.push_back(4095);
    codes.push_back(uint16_t(clear + 1));
    return codes;
}

} // namespace

TEST(Lzw, TheClipIsTheWholeOutputCut)
{
    std::mt19937 rng(11);
    // Noise of a few indices (long strings) and of all 256 (a full table).
    for (int colours : {4, 256}) {
        const size_t width = 37, height = 23;
        std::vector<uint8_t> image(width * height);
        for (uint8_t& v : image)
            v = uint8_t(rng() % colours);
        const int minCodeSize = colours == 4 ? 2 : 8;
        const std::string packed = anigif::PackCodes(anigif::LzwCodes(image, minCodeSize), minCodeSize);
        struct Stream {
            const char* what;
            std::string bytes;
        } streams[] = {
            {"whole", packed},
            {"cut short", packed.substr(0, packed.size() / 3)},
        };
        struct Keep {
            size_t w, h;
        } keeps[] = {{0, 0}, {1, 1}, {width - 1, height / 2}, {5, height - 1}, {width - 1, height - 1}};
        for (const Stream& s : streams) {
            const Decoded whole = Whole(s.bytes, minCodeSize, image.size());
            ASSERT_EQ(whole.status, kGifOk) << GifStatusName(whole.status);
            for (const Keep& k : keeps) {
                SCOPED_TRACE(testing::Message() << colours << " colours, " << s.what << ", keep " << k.w << " x "
                                                << k.h);
                gif::Scratch scratch(gif::kLzwRoom);
                size_t reached = 0;
                const int status = gif::DecodeLzwClip(minCodeSize, reinterpret_cast<const uint8_t*>(s.bytes.data()),
                                                      s.bytes.size(), width, image.size(), k.w, k.h, &scratch,
                                                      &reached);
                ASSERT_EQ(status, kGifOk) << GifStatusName(status);
                EXPECT_EQ(reached, whole.out.size());
                EXPECT_EQ(std::vector<uint8_t>(scratch.data, scratch.data + k.w * k.h),
                          Cut(whole.out, width, k.w, k.h));
            }
        }
    }
}

TEST(Lzw, TheClipRefusesWhatTheWholeDecoderRefuses)
{
    // Minimum code size 2 (clear 4, end 5, first free 6): a bad first code,
    // one after a clear, and four pixels into images of 3, 4 and 16.
    const std::vector<std::vector<uint16_t>> streams = {{4, 5}, {4, 1, 4, 7, 5}, {4, 1, 2, 6, 5}};
    std::vector<int> seen;
    for (const std::vector<uint16_t>& codes : streams)
        for (size_t pixels : {3, 4, 16}) {
            SCOPED_TRACE(testing::Message() << codes.size() << " codes, " << pixels << " pixels");
            const std::string packed = anigif::PackCodes(codes, 2);
            const int whole = Whole(packed, 2, pixels).status;
            gif::Scratch scratch(gif::kLzwRoom);
            size_t reached = 0;
            EXPECT_EQ(gif::DecodeLzwClip(2, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), pixels,
                                         pixels, 2, 1, &scratch, &reached),
                      whole);
            seen.push_back(whole);
        }
    for (int status : {kGifOk, kGifFirstCode, kGifTooManyPixels})
        EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << GifStatusName(status);
    gif::Scratch scratch(gif::kLzwRoom);
    const uint8_t none = 0;
    size_t reached = 0;
    EXPECT_EQ(gif::DecodeLzwClip(13, &none, 0, 1, 1, 1, 1, &scratch, &reached), kGifMinCodeSize);
}

TEST(Lzw, TheOutputBoundHoldsForTheLongestStrings)
{
    // An image far larger than its data, of which a screen keeps one
    // pixel: the clip decodes no more than the codes can give, and every
    // byte they give fits under the bound.
    for (int minCodeSize : {2, 8, 11}) {
        for (int repeats : {0, 1, 300}) {
            SCOPED_TRACE(testing::Message() << "minimum code size " << minCodeSize << ", " << repeats
                                            << " repeats of the longest string");
            const std::vector<uint16_t> codes = LongestStrings(minCodeSize, repeats);
            const std::string packed = anigif::PackCodes(codes, minCodeSize);
            const size_t bound = gif::LzwOutputBound(minCodeSize, packed.size());
            const size_t pixels = size_t(60000) * 60000;
            ASSERT_EQ(gif::LzwClipBytes(minCodeSize, packed.size(), pixels, 1), std::min(bound, pixels));
            gif::Scratch scratch(gif::kLzwRoom);
            size_t reached = 0;
            const int status = gif::DecodeLzwClip(minCodeSize, reinterpret_cast<const uint8_t*>(packed.data()),
                                                  packed.size(), 60000, pixels, 1, 1, &scratch, &reached);
            ASSERT_EQ(status, kGifOk) << GifStatusName(status);
            // 1 + 2 + ... for the growing strings, then the longest again.
            const size_t grown = codes.size() - 2 - size_t(repeats);
            const size_t longest = grown;
            EXPECT_EQ(reached, grown * (grown + 1) / 2 + size_t(repeats) * longest);
            EXPECT_LE(reached, bound);
            EXPECT_EQ(scratch.data[0], 0);
            // The scratch is held to the bound, not to the image.
            EXPECT_LE(scratch.capacity, bound + gif::kLzwSlack);
        }
    }
}

TEST(Lzw, EveryMinimumCodeSizeDecodesInAReusedBuffer)
{
    // One buffer for images of changing minimum code sizes, noise in its
    // room before the output each time: each image's literal codes must find
    // their own bytes there, low code sizes as well as the ones past 8, whose
    // literals repeat the low 8 bits.
    std::mt19937 rng(29);
    gif::Scratch out(gif::kLzwRoom);
    const size_t width = 41, height = 19;
    ASSERT_TRUE(out.Reserve(width * height));
    for (const int minCodeSize : {8, 2, 8, 12, 3, 12, 1, 9, 4, 5, 7, 8}) {
        SCOPED_TRACE(testing::Message() << "minimum code size " << minCodeSize);
        const uint32_t colours = minCodeSize >= 8 ? 256 : 1u << minCodeSize;
        std::vector<uint8_t> image(width * height);
        for (uint8_t& v : image)
            v = uint8_t(rng() % 4 ? rng() % 2 : rng() % colours); // long strings and a fuller table
        const std::string packed = anigif::PackCodes(anigif::LzwCodes(image, minCodeSize), minCodeSize);
        std::memset(out.data - gif::kLzwRoom, 0xA5, gif::kLzwRoom);
        size_t reached = 0;
        const int status = gif::DecodeLzw(minCodeSize, reinterpret_cast<const uint8_t*>(packed.data()),
                                          packed.size(), out.data, image.size(), out.capacity, &reached);
        ASSERT_EQ(status, kGifOk) << GifStatusName(status);
        EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + reached), image);
    }
}
