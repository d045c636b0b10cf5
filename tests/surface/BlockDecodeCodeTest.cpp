// Each instruction set's decoders that this processor runs against the
// portable ones, bit for bit, on all nine pairs: random blocks and blocks at
// the edges of both colour modes and both DXT5 alpha modes, on widths that
// leave blocks over after the groups of eight (SSSE3), sixteen (AVX2) and
// thirty-two (AVX-512) the fast code takes at once.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ResourceModule2.h"
#include "surface/BlockDecode.h"
#include "surface/SurfaceFormat.h"

namespace {

using platform::CpuCode;
using surface::FindBlockDecoder;

// Random bytes for one block, then often its colour words (and the DXT5
// alpha ends) set to equal or extreme values.
void Mutate(std::mt19937& rng, int attrib, uint8_t* b)
{
    const int bytes = AttribUnitBytes(attrib);
    for (int k = 0; k < bytes; ++k)
        b[k] = static_cast<uint8_t>(rng());
    uint8_t* c = attrib == kAttribDXT1 ? b : b + 8;
    static const uint16_t kEnds[] = {0x0000, 0xFFFF, 0x0001, 0xFFFE, 0x8000, 0x7FFF, 0xF800, 0x07E0, 0x001F};
    auto setWord = [](uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    switch (rng() % 6) {
    case 0: // c0 = c1: the three-colour mode with equal ends
        c[2] = c[0];
        c[3] = c[1];
        break;
    case 1: // extreme ends in either order
        setWord(c, kEnds[rng() % std::size(kEnds)]);
        setWord(c + 2, kEnds[rng() % std::size(kEnds)]);
        break;
    default:
        break;
    }
    if (attrib == kAttribDXT5) {
        static const uint8_t kAlphaEnds[] = {0, 255, 1, 254, 127, 128};
        switch (rng() % 5) {
        case 0:
            b[1] = b[0];
            break;
        case 1:
            b[0] = kAlphaEnds[rng() % std::size(kAlphaEnds)];
            b[1] = kAlphaEnds[rng() % std::size(kAlphaEnds)];
            break;
        default:
            break;
        }
    }
}

struct Size {
    int blocksW, blocksH;
};
const Size kSizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 4}, {13, 5}, {16, 1}, {24, 3}, {31, 2}, {32, 1}, {57, 2}, {64, 40}, {131, 17}};

// The codes other than the portable one that this processor runs.
std::vector<CpuCode> FastCodes()
{
    std::vector<CpuCode> codes;
    for (CpuCode code : {CpuCode::kSsse3, CpuCode::kAvx2, CpuCode::kAvx512})
        if (platform::HasCpuCode(code))
            codes.push_back(code);
    return codes;
}

TEST(BlockDecodeCode, FastEqualsPortableOnEveryPair)
{
    if (FastCodes().empty())
        GTEST_SKIP() << "this build or processor decodes with the portable code only";
    for (CpuCode code : FastCodes()) {
        uint32_t seed = 0xC0DE;
        for (int from : {kAttribDXT1, kAttribDXT3, kAttribDXT5})
            for (int to : {kAttrib1555, kAttrib4444, kAttrib8888})
                for (const Size& size : kSizes) {
                    SCOPED_TRACE(testing::Message() << platform::CpuCodeName(code) << ", attrib " << from << " -> " << to << ", "
                                                    << size.blocksW << " x " << size.blocksH << " blocks");
                    const int blockBytes = AttribUnitBytes(from);
                    const ptrdiff_t srcPitch = size.blocksW * blockBytes + 8;
                    std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * size.blocksH);
                    std::mt19937 rng(++seed);
                    for (int j = 0; j < size.blocksH; ++j)
                        for (int i = 0; i < size.blocksW; ++i)
                            Mutate(rng, from, src.data() + j * srcPitch + i * blockBytes);
                    const ptrdiff_t dstPitch = 4 * size.blocksW * AttribUnitBytes(to) + 6;
                    const size_t dstBytes = static_cast<size_t>(dstPitch) * 4 * size.blocksH;
                    std::vector<uint8_t> fast(dstBytes, 0xA5), portable(dstBytes, 0xA5);
                    FindBlockDecoder(from, to, code)(fast.data(), dstPitch, src.data(), srcPitch, size.blocksW,
                                                     size.blocksH);
                    FindBlockDecoder(from, to, CpuCode::kPortable)(
                        portable.data(), dstPitch, src.data(), srcPitch, size.blocksW, size.blocksH);
                    for (size_t k = 0; k < dstBytes; ++k)
                        if (fast[k] != portable[k]) {
                            FAIL() << "byte " << k << " (row " << k / dstPitch << ", offset " << k % dstPitch
                                   << "): fast " << int(fast[k]) << ", portable " << int(portable[k]);
                        }
                }
    }
}

// The output at every start mod 64 and on pitches that are and are not a
// whole number of 64-byte lines: the fast codes may take a few columns apart
// to bring their stores onto line boundaries, so the start and the pitch
// choose which blocks each part decodes (on a surface narrower than those
// columns too). Every byte of the buffer is compared, before the start and
// past each row's width too.
// One decode by `code` and one by the portable code into buffers that start
// on a line, at `start` bytes into them, compared over the whole buffer.
testing::AssertionResult SameAtStart(CpuCode code, int from, int to, const std::vector<uint8_t>& src, int blocksW,
                                     int blocksH, ptrdiff_t dstPitch, int start)
{
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(blocksW) * AttribUnitBytes(from);
    const size_t bytes = static_cast<size_t>(dstPitch) * 4 * blocksH + 128;
    std::vector<uint8_t> fast(bytes + 64, 0xA5), portable(fast.size(), 0xA5);
    uint8_t* const f = fast.data() + (64 - reinterpret_cast<uintptr_t>(fast.data()) % 64) % 64;
    uint8_t* const p = portable.data() + (64 - reinterpret_cast<uintptr_t>(portable.data()) % 64) % 64;
    FindBlockDecoder(from, to, code)(f + start, dstPitch, src.data(), srcPitch, blocksW, blocksH);
    FindBlockDecoder(from, to, CpuCode::kPortable)(p + start, dstPitch, src.data(), srcPitch, blocksW, blocksH);
    for (size_t k = 0; k < bytes; ++k)
        if (f[k] != p[k])
            return testing::AssertionFailure() << "byte " << k << " of the buffer: fast " << int(f[k]) << ", portable "
                                               << int(p[k]);
    return testing::AssertionSuccess();
}

TEST(BlockDecodeCode, FastEqualsPortableAtEveryStartAndPitch)
{
    if (FastCodes().empty())
        GTEST_SKIP() << "this build or processor decodes with the portable code only";
    constexpr int kH = 2;
    for (CpuCode code : FastCodes())
        for (int blocksW : {3, 75})
            for (int from : {kAttribDXT1, kAttribDXT3, kAttribDXT5}) {
                std::vector<uint8_t> src(static_cast<size_t>(blocksW) * AttribUnitBytes(from) * kH);
                std::mt19937 rng(0xA11C + from);
                for (int k = 0; k < blocksW * kH; ++k)
                    Mutate(rng, from, src.data() + k * AttribUnitBytes(from));
                for (int to : {kAttrib1555, kAttrib4444, kAttrib8888}) {
                    const ptrdiff_t lines = (4 * blocksW * AttribUnitBytes(to) + 63) / 64 * 64;
                    for (ptrdiff_t dstPitch : {lines, lines + 64, lines + 32, lines + 16, lines + 8, lines + 6})
                        for (int start = 0; start < 64; ++start)
                            ASSERT_TRUE(SameAtStart(code, from, to, src, blocksW, kH, dstPitch, start))
                                << platform::CpuCodeName(code) << ", attrib " << from << " -> " << to << ", " << blocksW
                                << " blocks wide, pitch " << dstPitch << ", start " << start << " mod 64";
                }
            }
}

// Every DXT5 alpha pair (a0, a1), each block's pixels taking the indexes
// 0..7 twice: the fast alpha arithmetic over its whole input range.
TEST(BlockDecodeCode, FastEqualsPortableOnEveryDxt5AlphaPair)
{
    if (FastCodes().empty())
        GTEST_SKIP() << "this build or processor decodes with the portable code only";
    constexpr int kW = 256, kH = 256;
    std::vector<uint8_t> src(static_cast<size_t>(kW) * kH * 16);
    std::mt19937 rng(0xA1FA);
    uint64_t indexes = 0;
    for (int k = 0; k < 16; ++k)
        indexes |= static_cast<uint64_t>(k & 7) << (3 * k);
    for (int a0 = 0; a0 < 256; ++a0)
        for (int a1 = 0; a1 < 256; ++a1) {
            uint8_t* b = src.data() + (static_cast<size_t>(a0) * kW + a1) * 16;
            b[0] = static_cast<uint8_t>(a0);
            b[1] = static_cast<uint8_t>(a1);
            for (int k = 0; k < 6; ++k)
                b[2 + k] = static_cast<uint8_t>(indexes >> (8 * k));
            for (int k = 8; k < 16; ++k)
                b[k] = static_cast<uint8_t>(rng());
        }
    for (CpuCode code : FastCodes())
        for (int to : {kAttrib1555, kAttrib4444, kAttrib8888}) {
            SCOPED_TRACE(testing::Message() << platform::CpuCodeName(code) << ", attrib " << to);
            const ptrdiff_t pitch = 4 * kW * AttribUnitBytes(to);
            std::vector<uint8_t> fast(static_cast<size_t>(pitch) * 4 * kH), portable(fast.size());
            FindBlockDecoder(kAttribDXT5, to, code)(fast.data(), pitch, src.data(), kW * 16, kW, kH);
            FindBlockDecoder(kAttribDXT5, to, CpuCode::kPortable)(portable.data(), pitch, src.data(), kW * 16, kW,
                                                                    kH);
            EXPECT_TRUE(fast == portable);
        }
}

} // namespace
