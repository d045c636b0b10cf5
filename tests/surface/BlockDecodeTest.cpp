// The block decoders against libsquish, which decodes with the same
// arithmetic except that its DXT3 and DXT5 colour halves always take the
// four-colour mode. Ours apply the c0 > c1 test there too, so such halves
// must equal squish's DXT1 decoding of the colour half instead.
#include <gtest/gtest.h>

#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "ResourceModule2.h"
#include "surface/BlockDecode.h"
#include "surface/SurfaceFormat.h"

namespace {

using surface::FindBlockDecoder;

struct Format {
    const char* name;
    int attrib;
    int squishFlag;
};
const Format kFormats[] = {
    {"DXT1", kAttribDXT1, squish::kDxt1},
    {"DXT3", kAttribDXT3, squish::kDxt3},
    {"DXT5", kAttribDXT5, squish::kDxt5},
};

int BlockBytes(int attrib) { return AttribUnitBytes(attrib); }

// Block rows with padding after each row, so that the decoder must step by
// the pitch and not by the row's width.
struct BlockSurface {
    int attrib, blocksW, blocksH;
    ptrdiff_t pitch;
    std::vector<uint8_t> bytes;
    uint8_t* Block(int i, int j) { return bytes.data() + j * pitch + i * BlockBytes(attrib); }
};

BlockSurface MakeBlocks(int attrib, int blocksW, int blocksH)
{
    BlockSurface s{attrib, blocksW, blocksH, blocksW * BlockBytes(attrib) + 24, {}};
    s.bytes.assign(static_cast<size_t>(s.pitch) * blocksH, 0x5A);
    return s;
}

uint16_t Word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
const uint8_t* ColourHalf(int attrib, const uint8_t* block) { return attrib == kAttribDXT1 ? block : block + 8; }

// Random blocks; every fourth colour half gets c1 = c0 and the others are
// left to chance, which orders them either way about equally often.
BlockSurface RandomBlocks(int attrib, int blocksW, int blocksH, uint32_t seed)
{
    BlockSurface s = MakeBlocks(attrib, blocksW, blocksH);
    std::mt19937 rng(seed);
    int n = 0;
    for (int j = 0; j < blocksH; ++j)
        for (int i = 0; i < blocksW; ++i, ++n) {
            uint8_t* b = s.Block(i, j);
            for (int k = 0; k < BlockBytes(attrib); ++k)
                b[k] = static_cast<uint8_t>(rng());
            if (n % 4 == 0) {
                uint8_t* c = b + (attrib == kAttribDXT1 ? 0 : 8);
                c[2] = c[0];
                c[3] = c[1];
            }
        }
    return s;
}

// The decoded pixels with their pitch; the padding after each row is
// checked to be untouched.
struct Picture {
    int w, h;
    ptrdiff_t pitch;
    std::vector<uint8_t> bytes;
    uint32_t At8888(int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, bytes.data() + y * pitch + x * 4, 4);
        return v;
    }
    uint16_t At16(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, bytes.data() + y * pitch + x * 2, 2);
        return v;
    }
};

Picture Decode(const BlockSurface& s, int target, platform::CpuCode code = platform::CpuCodeInUse())
{
    const int bpp = AttribUnitBytes(target);
    const int w = 4 * s.blocksW, h = 4 * s.blocksH;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * bpp;
    Picture p{w, h, rowBytes + 12, {}};
    p.bytes.assign(static_cast<size_t>(p.pitch) * h, 0xCD);
    surface::BlockDecoder decode = FindBlockDecoder(s.attrib, target, code);
    EXPECT_NE(decode, nullptr);
    if (!decode)
        return p;
    decode(p.bytes.data(), p.pitch, s.bytes.data(), s.pitch, s.blocksW, s.blocksH);
    for (int y = 0; y < h; ++y)
        for (ptrdiff_t k = rowBytes; k < p.pitch; ++k)
            if (p.bytes[y * p.pitch + k] != 0xCD) {
                ADD_FAILURE() << "padding of row " << y << " written";
                return p;
            }
    return p;
}

struct OracleCounts {
    int fourColour = 0, equal = 0, threeColour = 0; // c0 > c1, c0 = c1, c0 < c1
    int differFromSquish = 0; // pixels of c0 <= c1 halves where squish differs
};

// Compares every pixel of the 8888 decoding with squish, block by block.
OracleCounts CompareWithSquish(const Format& f, BlockSurface& s)
{
    OracleCounts counts;
    const Picture p = Decode(s, kAttrib8888);
    for (int j = 0; j < s.blocksH; ++j)
        for (int i = 0; i < s.blocksW; ++i) {
            const uint8_t* block = s.Block(i, j);
            const uint8_t* colour = ColourHalf(f.attrib, block);
            const uint16_t c0 = Word16(colour), c1 = Word16(colour + 2);
            (c0 > c1 ? counts.fourColour : c0 == c1 ? counts.equal : counts.threeColour)++;
            uint8_t want[64], wantColour[64];
            squish::Decompress(want, block, f.squishFlag);
            squish::Decompress(wantColour, colour, squish::kDxt1);
            for (int k = 0; k < 16; ++k) {
                uint8_t a, r, g, b;
                ReduceHi8888(p.At8888(4 * i + k % 4, 4 * j + k / 4), &a, &r, &g, &b);
                const uint8_t got[4] = {r, g, b, a};
                const uint8_t* sq = want + 4 * k;
                // Colours of DXT3/DXT5 halves with c0 <= c1 follow the DXT1 rule.
                const uint8_t* rgb = (f.attrib == kAttribDXT1 || c0 > c1) ? sq : wantColour + 4 * k;
                if (std::memcmp(got, rgb, 3) != 0 || got[3] != sq[3]) {
                    ADD_FAILURE() << f.name << " block " << i << "," << j << " pixel " << k << ": got rgba "
                                  << int(r) << "," << int(g) << "," << int(b) << "," << int(a) << " want "
                                  << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]) << "," << int(sq[3])
                                  << " (c0 " << c0 << ", c1 " << c1 << ")";
                    return counts;
                }
                if (f.attrib != kAttribDXT1 && c0 <= c1 && std::memcmp(got, sq, 3) != 0)
                    ++counts.differFromSquish;
            }
        }
    return counts;
}

TEST(BlockDecodeOracle, RandomBlocksMatchSquish)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        BlockSurface s = RandomBlocks(f.attrib, 400, 250, 0xB10C + f.attrib); // 100,000 blocks
        const OracleCounts counts = CompareWithSquish(f, s);
        EXPECT_GT(counts.fourColour, 20000);
        EXPECT_GT(counts.equal, 20000);
        EXPECT_GT(counts.threeColour, 20000);
        // The pixels where a decoder that copied squish's four-colour mode
        // for these halves would have failed above: there must be many.
        if (f.attrib != kAttribDXT1) {
            EXPECT_GT(counts.differFromSquish, 100000);
        }
    }
}

// Every alpha pair (a0, a1), the sixteen pixels taking the indexes 0..7
// twice, over random colour halves.
TEST(BlockDecodeOracle, EveryDxt5AlphaPairMatchesSquish)
{
    BlockSurface s = RandomBlocks(kAttribDXT5, 256, 256, 0xA1FA);
    uint64_t indexes = 0;
    for (int k = 0; k < 16; ++k)
        indexes |= static_cast<uint64_t>(k & 7) << (3 * k);
    for (int a0 = 0; a0 < 256; ++a0)
        for (int a1 = 0; a1 < 256; ++a1) {
            uint8_t* b = s.Block(a1, a0);
            b[0] = static_cast<uint8_t>(a0);
            b[1] = static_cast<uint8_t>(a1);
            for (int k = 0; k < 6; ++k)
                b[2 + k] = static_cast<uint8_t>(indexes >> (8 * k));
        }
    CompareWithSquish(kFormats[2], s);
}

// The 16-bit targets pack each decoded pixel as the exported conversions do:
// 1555 from (a & 0x80), 4444 from the top nibbles; both codes, on a width
// that leaves blocks over after groups of eight.
TEST(BlockDecode, SixteenBitTargetsPackTheDecodedPixels)
{
    for (const Format& f : kFormats)
        for (platform::CpuCode code : {platform::CpuCodeInUse(), platform::CpuCode::kPortable}) {
            SCOPED_TRACE(testing::Message() << f.name << " " << platform::CpuCodeName(code));
            BlockSurface s = RandomBlocks(f.attrib, 67, 32, 0x1616 + f.attrib);
            const Picture full = Decode(s, kAttrib8888);
            const Picture p1555 = Decode(s, kAttrib1555, code);
            const Picture p4444 = Decode(s, kAttrib4444, code);
            for (int y = 0; y < full.h; ++y)
                for (int x = 0; x < full.w; ++x) {
                    uint8_t a, r, g, b;
                    ReduceHi8888(full.At8888(x, y), &a, &r, &g, &b);
                    ASSERT_EQ(p1555.At16(x, y), ComposeHi1555(a & 0x80, r, g, b)) << x << "," << y;
                    ASSERT_EQ(p4444.At16(x, y), ComposeHi4444(a, r, g, b)) << x << "," << y;
                }
        }
}

TEST(BlockDecode, DecodersExistOnlyFromBlocksToDirectFormats)
{
    for (int from = -1; from <= 6; ++from)
        for (int to = -1; to <= 6; ++to) {
            const bool want = from >= kAttribDXT1 && from <= kAttribDXT5 && to >= kAttrib1555 && to <= kAttrib8888;
            EXPECT_EQ(FindBlockDecoder(from, to) != nullptr, want) << from << " -> " << to;
        }
}

} // namespace
