// Block decoding: one pass over the blocks, the palettes of a block packed
// once in the target format, then one table look-up (and for DXT3/DXT5 one
// OR with the pixel's alpha) per pixel. Where the processor has SSSE3 the
// palettes of eight blocks are built at once and the pixels picked by byte
// shuffles; where it has AVX2 sixteen blocks' palettes, and where it has
// AVX-512 BW thirty-two.
//
// The pick has two forms, and the reason is measured. A 16-bit target's
// palettes of two blocks fill a 16-byte part and one byte shuffle picks a row
// of both; an 8888 palette fills a part alone. SSSE3 takes each row's shuffle
// control from PickControlTable by the row's index byte (one load a row):
// computing it instead, as the wider codes do, took 9.8x the time of memset
// against 7.4x (DXT1 to 4444) and 6.5x against 5.1x (DXT1 to 8888). The
// wider codes compute the controls (BlockDecodeLanes.inc), because their rows
// span two or four parts, each with index bytes of its own, so a look-up
// would cost a load and an insert per part and row; for 8888 they pick with a
// dword permute across the register, whose control is one variable shift and
// one mask of the index word.
#include "surface/BlockDecode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "surface/SurfaceFormat.h"

// Byte shuffles from SSSE3, AVX2 and AVX-512 BW, compiled for them function
// by function and chosen at run time by the level platform::CpuCodeInUse()
// gives.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_BLOCK_SSSE3 1
// GCC 12's 512-bit intrinsics start from a self-initialised "undefined"
// register, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define RM2_BLOCK_SSSE3 0
#endif

namespace surface {
namespace {

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks and pixels are read as little-endian words");
#endif

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Colour channels of one palette entry in three 21-bit lanes of a 64-bit
// word: b in bits 0-20, g in 21-41, r in 42-62. Sums of three channels and
// their quotient products stay inside a lane, so one add, multiply or shift
// serves all three channels.
constexpr int kLaneG = 21;
constexpr int kLaneR = 42;

// The 5- and 6-bit channels expanded to 8 bits by repeating their top bits,
// already in their lanes.
struct ExpandTables {
    uint64_t r[32], g[64], b[32];
    constexpr ExpandTables() : r(), g(), b()
    {
        for (uint64_t v = 0; v < 32; ++v) {
            b[v] = (v << 3) | (v >> 2);
            r[v] = b[v] << kLaneR;
        }
        for (uint64_t v = 0; v < 64; ++v)
            g[v] = ((v << 2) | (v >> 4)) << kLaneG;
    }
};
constexpr ExpandTables kExpand{};

inline uint64_t ColourLanes(uint32_t c) { return kExpand.b[c & 31] | kExpand.g[(c >> 5) & 63] | kExpand.r[c >> 11]; }

// The three targets: pixel type, the packing of an alpha, and the packing of
// a colour in lanes (the same bits as Pack*Rgb of its three channels).
struct To8888 {
    static constexpr int kAttrib = kAttrib8888;
    using Pixel = uint32_t;
    static constexpr Pixel Alpha(uint32_t a) { return Pack8888Alpha(a); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>((l & 0xFF) | ((l >> (kLaneG - 8)) & 0xFF00) | ((l >> (kLaneR - 16)) & 0xFF0000));
    }
};
struct To4444 {
    static constexpr int kAttrib = kAttrib4444;
    using Pixel = uint16_t;
    static constexpr Pixel Alpha(uint32_t a) { return static_cast<Pixel>(Pack4444Alpha(a)); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>(((l >> 4) & 0xF) | ((l >> kLaneG) & 0xF0) | ((l >> (kLaneR - 4)) & 0xF00));
    }
};
struct To1555 {
    static constexpr int kAttrib = kAttrib1555;
    using Pixel = uint16_t;
    static constexpr Pixel Alpha(uint32_t a) { return static_cast<Pixel>(Pack1555Alpha(a)); }
    static constexpr Pixel Rgb(uint64_t l)
    {
        return static_cast<Pixel>(((l >> 3) & 0x1F) | ((l >> (kLaneG - 2)) & 0x3E0) | ((l >> (kLaneR - 7)) & 0x7C00));
    }
};

// A DXT3 alpha: the 4-bit value n stands for n x kDxt3AlphaScale, the nibble
// repeated, which still fits a byte. The vector decoders multiply by it too.
constexpr uint32_t kDxt3AlphaScale = 17;
static_assert(15 * kDxt3AlphaScale == 255, "the largest 4-bit alpha is opaque");

// The 4-bit alphas of DXT3, packed.
template <class T>
struct Alpha4Table {
    typename T::Pixel v[16];
    constexpr Alpha4Table() : v()
    {
        for (uint32_t n = 0; n < 16; ++n)
            v[n] = T::Alpha(n * kDxt3AlphaScale);
    }
};
template <class T>
constexpr Alpha4Table<T> kAlpha4{};

// The four colours of a colour half (the 64-bit word of the half), packed.
// With withAlpha the opaque colours carry alpha 255 (DXT1); without it the
// palette holds colour only and the alpha half supplies alpha. Both modes are
// computed and one is selected by mask: on real data the c0 > c1 test is
// no better than a coin for the branch predictor.
template <class T, bool withAlpha>
inline void ColourPalette(uint64_t half, typename T::Pixel pal[4])
{
    using Pixel = typename T::Pixel;
    const uint32_t c0 = static_cast<uint32_t>(half & 0xFFFF);
    const uint32_t c1 = static_cast<uint32_t>((half >> 16) & 0xFFFF);
    const uint64_t l0 = ColourLanes(c0);
    const uint64_t l1 = ColourLanes(c1);
    const uint64_t four = 0 - static_cast<uint64_t>(c0 > c1);
    const uint64_t l2 = (Div3Lanes(2 * l0 + l1) & four) | (((l0 + l1) >> 1) & kLaneMask8 & ~four);
    const uint64_t l3 = Div3Lanes(l0 + 2 * l1) & four; // else transparent black
    const Pixel opaque = withAlpha ? T::Alpha(255) : Pixel(0);
    pal[0] = static_cast<Pixel>(T::Rgb(l0) | opaque);
    pal[1] = static_cast<Pixel>(T::Rgb(l1) | opaque);
    pal[2] = static_cast<Pixel>(T::Rgb(l2) | opaque);
    pal[3] = static_cast<Pixel>(T::Rgb(l3) | (opaque & static_cast<Pixel>(four)));
}

// The eight alphas of a DXT5 alpha half, packed; both modes computed and one
// selected by mask, as for the colours.
template <class T>
inline void AlphaPalette(uint32_t a0, uint32_t a1, typename T::Pixel pal[8])
{
    const uint32_t seven = 0 - static_cast<uint32_t>(a0 > a1);
    const uint32_t five = ~seven;
    pal[0] = T::Alpha(a0);
    pal[1] = T::Alpha(a1);
    pal[2] = T::Alpha((Div7(6 * a0 + a1) & seven) | (Div5(4 * a0 + a1) & five));
    pal[3] = T::Alpha((Div7(5 * a0 + 2 * a1) & seven) | (Div5(3 * a0 + 2 * a1) & five));
    pal[4] = T::Alpha((Div7(4 * a0 + 3 * a1) & seven) | (Div5(2 * a0 + 3 * a1) & five));
    pal[5] = T::Alpha((Div7(3 * a0 + 4 * a1) & seven) | (Div5(a0 + 4 * a1) & five));
    pal[6] = T::Alpha(Div7(2 * a0 + 5 * a1) & seven);           // else 0
    pal[7] = T::Alpha((Div7(a0 + 6 * a1) & seven) | (255 & five)); // else 255
}

template <class T>
inline void StoreRow(uint8_t* row, typename T::Pixel p0, typename T::Pixel p1, typename T::Pixel p2,
                     typename T::Pixel p3)
{
    const typename T::Pixel px[4] = {p0, p1, p2, p3};
    std::memcpy(row, px, sizeof px);
}

template <class T>
inline void Dxt1Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    const uint64_t colour = Load64(block);
    ColourPalette<T, true>(colour, pal);
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3], pal[(idx >> 2) & 3], pal[(idx >> 4) & 3], pal[(idx >> 6) & 3]);
}

template <class T>
inline void Dxt3Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    const uint64_t colour = Load64(block + 8);
    ColourPalette<T, false>(colour, pal);
    const auto& alpha = kAlpha4<T>.v;
    uint64_t a = Load64(block);
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, a >>= 16, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3] | alpha[a & 15], pal[(idx >> 2) & 3] | alpha[(a >> 4) & 15],
                    pal[(idx >> 4) & 3] | alpha[(a >> 8) & 15], pal[(idx >> 6) & 3] | alpha[(a >> 12) & 15]);
}

template <class T>
inline void Dxt5Block(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    typename T::Pixel pal[4];
    typename T::Pixel alpha[8];
    const uint64_t colour = Load64(block + 8);
    ColourPalette<T, false>(colour, pal);
    const uint64_t ahalf = Load64(block);
    AlphaPalette<T>(static_cast<uint32_t>(ahalf & 0xFF), static_cast<uint32_t>((ahalf >> 8) & 0xFF), alpha);
    uint64_t a = ahalf >> 16;
    uint32_t idx = static_cast<uint32_t>(colour >> 32);
    for (int y = 0; y < 4; ++y, idx >>= 8, a >>= 12, dst += dstPitch)
        StoreRow<T>(dst, pal[idx & 3] | alpha[a & 7], pal[(idx >> 2) & 3] | alpha[(a >> 3) & 7],
                    pal[(idx >> 4) & 3] | alpha[(a >> 6) & 7], pal[(idx >> 6) & 3] | alpha[(a >> 9) & 7]);
}

template <class T, int kAttrib>
inline void PortableBlock(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (kAttrib == kAttribDXT1)
        Dxt1Block<T>(dst, dstPitch, block);
    else if constexpr (kAttrib == kAttribDXT3)
        Dxt3Block<T>(dst, dstPitch, block);
    else
        Dxt5Block<T>(dst, dstPitch, block);
}

// The top byte of a target's packed alpha, the form in which the vector
// decoders pick alphas: one byte per pixel, widened into the pixel (the 16-bit
// targets), or placed in its top byte (8888).
template <class T>
struct AlphaHighByte {
    using Pixel = uint8_t;
    static constexpr Pixel Alpha(uint32_t a)
    {
        return static_cast<Pixel>(T::Alpha(a) >> (8 * (sizeof(typename T::Pixel) - 1)));
    }
};

#if RM2_BLOCK_SSSE3
// For an index byte (four 2-bit indexes, pixel 0 lowest), the byte shuffle
// control that copies entry e of a palette of kEntryBytes-byte entries to each
// pixel: bytes kEntryBytes x e + kBase up.
template <int kEntryBytes, int kBase>
struct PickControlTable {
    alignas(16) uint8_t v[256][4 * kEntryBytes];
    constexpr PickControlTable() : v()
    {
        for (int b = 0; b < 256; ++b)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < kEntryBytes; ++k)
                    v[b][kEntryBytes * x + k] = static_cast<uint8_t>(kEntryBytes * ((b >> (2 * x)) & 3) + kBase + k);
    }
};
// The 16-bit targets' palettes of two blocks lie in the low and the high
// eight bytes of a register; an 8888 palette fills one.
constexpr PickControlTable<2, 0> kPickControls16{};
constexpr PickControlTable<2, 8> kPickControls16High{};
constexpr PickControlTable<4, 0> kPickControls8888{};

#define RM2_SSSE3 __attribute__((target("ssse3")))
#define RM2_AVX2 __attribute__((target("avx2")))

namespace lanes128 {
#define RM2_V __m128i
#define RM2_OP(name) _mm_##name
#define RM2_SI(name) _mm_##name##_si128
#define RM2_REPEAT(pattern) (pattern)
#define RM2_TARGET RM2_SSSE3
#define RM2_MASK_COMPARES 0
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes128

namespace lanes256 {
#define RM2_V __m256i
#define RM2_OP(name) _mm256_##name
#define RM2_SI(name) _mm256_##name##_si256
#define RM2_REPEAT(pattern) _mm256_broadcastsi128_si256(pattern)
#define RM2_TARGET RM2_AVX2
#define RM2_MASK_COMPARES 0
#define RM2_PICK32(table, control) _mm256_permutevar8x32_epi32(table, control)
#define RM2_DWORD_PERM(imm) (imm)
#define RM2_PART_ENTRY0 _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes256

#define RM2_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace lanes512 {
#define RM2_V __m512i
#define RM2_OP(name) _mm512_##name
#define RM2_SI(name) _mm512_##name##_si512
#define RM2_REPEAT(pattern) _mm512_broadcast_i32x4(pattern)
#define RM2_TARGET RM2_AVX512
#define RM2_MASK_COMPARES 1
#define RM2_PICK32(table, control) _mm512_permutexvar_epi32(control, table)
#define RM2_DWORD_PERM(imm) static_cast<_MM_PERM_ENUM>(imm)
#define RM2_PART_ENTRY0 _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12)
#include "surface/BlockDecodeLanes.inc"
} // namespace lanes512

// Eight bytes into the low half of a 128-bit value.
RM2_SSSE3 inline __m128i LowQuarter(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Eight blocks with SSSE3, one block a register (DXT1 ones in the low
// half): the palettes of all eight at
// once, then each tile row of two blocks (16-bit targets) or of one (8888)
// one register row.
template <class T, int kAttrib>
RM2_SSSE3 inline void Ssse3EightBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    __m128i raw[8];
    for (int k = 0; k < 8; ++k)
        raw[k] = kAttrib == kAttribDXT1 ? LowQuarter(block + 8 * k)
                                        : _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    if constexpr (std::is_same_v<T, To8888>)
        lanes128::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
    else
        lanes128::DecodeLoaded<T, kAttrib>(tile, dstPitch, raw);
}

// AVX2 for DXT1, DXT3 and DXT5 into the 16-bit targets: the palettes of sixteen
// blocks at once, then four blocks per pass with each tile row of all four
// one 32-byte row. The 256-bit shuffles act on each 128-bit half apart, so
// the sixteen blocks are loaded with blocks 4g, 4g + 1 in the low halves and
// 4g + 2, 4g + 3 in the high halves; after the palette transpose, group g's
// palettes lie in the halves where its pixels go.
RM2_AVX2 inline __m256i LoadTwo(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

template <class T, int kAttrib>
RM2_AVX2 inline void Avx2SixteenBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (std::is_same_v<T, To8888>) {
        // Two neighbouring blocks a register, one per half; DXT1 ones in
        // both quarters of their half.
        __m256i raw[8];
        for (int k = 0; k < 8; ++k)
            raw[k] = kAttrib == kAttribDXT1
                         ? _mm256_permute4x64_epi64(
                               _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k))),
                               _MM_SHUFFLE(1, 1, 0, 0))
                         : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
        lanes256::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
    } else {
        __m256i raw[8];
        for (int k = 0; k < 8; ++k) {
            const int first = 4 * (k / 2) + k % 2;
            if constexpr (kAttrib == kAttribDXT1) {
                // An 8-byte block in the low quarter of its half.
                raw[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(LowQuarter(block + 8 * first)),
                                                 LowQuarter(block + 8 * (first + 2)), 1);
            } else {
                const uint8_t* b = block + 16 * first;
                raw[k] = LoadTwo(b, b + 32);
            }
        }
        lanes256::DecodeLoaded<T, kAttrib>(tile, dstPitch, raw);
    }
}

// AVX-512 the same way with 512-bit registers: the palettes of thirty-two
// blocks at once, then eight blocks per pass. Register k of a group of eight
// blocks holds blocks 0, 2, 4, 6 of the group in its four 16-byte parts (k
// even) or blocks 1, 3, 5, 7 (k odd), so that after the palette transpose
// each part holds the palettes of two neighbouring blocks, where their pixels
// go.
// Register k of an 8888 group again, as Avx512ThirtyTwoBlocks loads it.
template <int kAttrib>
RM2_AVX512 inline void Avx512Load8888(const uint8_t* block, int k, __m512i one[1])
{
    if constexpr (kAttrib == kAttribDXT1)
        one[0] = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3),
                                          _mm512_castsi256_si512(
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k))));
    else
        one[0] = _mm512_loadu_si512(block + 64 * k);
}

// Registers 2g and 2g + 1 of the 16-bit targets' group from its blocks.
template <int kAttrib>
RM2_AVX512 inline void Avx512LoadPair(const uint8_t* block, int g, __m512i pair[2])
{
    const uint8_t* b = block + 8 * kAttribFormats[kAttrib].unitBytes * g;
    if constexpr (kAttrib == kAttribDXT1) {
        // Each 8-byte block in both quarters of its part.
        const __m512i v = _mm512_loadu_si512(b);
        pair[0] = _mm512_unpacklo_epi64(v, v);
        pair[1] = _mm512_unpackhi_epi64(v, v);
    } else {
        const __m512i v0 = _mm512_loadu_si512(b), v1 = _mm512_loadu_si512(b + 64);
        pair[0] = _mm512_shuffle_i64x2(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
        pair[1] = _mm512_shuffle_i64x2(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

// The same pair as the picks need it. A DXT1 pick reads no more than the
// two blocks' index words, dwords 1 and 3 of each part of the load itself.
template <int kAttrib>
RM2_AVX512 inline void Avx512PickPair(const uint8_t* block, int g, __m512i pair[2])
{
    if constexpr (kAttrib == kAttribDXT1) {
        const __m512i v = _mm512_loadu_si512(block + 8 * kAttribFormats[kAttrib].unitBytes * g);
        pair[0] = v;
        pair[1] = v;
    } else {
        Avx512LoadPair<kAttrib>(block, g, pair);
    }
}

template <class T, int kAttrib>
RM2_AVX512 inline void Avx512ThirtyTwoBlocks(uint8_t* tile, ptrdiff_t dstPitch, const uint8_t* block)
{
    if constexpr (std::is_same_v<T, To8888>) {
        // Four neighbouring blocks a register, one per part, as for AVX2.
        __m512i raw[8];
        const __m512i twice = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
        for (int k = 0; k < 8; ++k)
            raw[k] = kAttrib == kAttribDXT1
                         ? _mm512_permutexvar_epi64(twice, _mm512_castsi256_si512(_mm256_loadu_si256(
                                                               reinterpret_cast<const __m256i*>(block + 32 * k))))
                         : _mm512_loadu_si512(block + 64 * k);
#if defined(__i386__)
        // Loaded again for the picks where that measured faster: DXT1.
        if constexpr (kAttrib == kAttribDXT1)
            lanes512::Decode8888Loaded<kAttrib, &Avx512Load8888<kAttrib>>(tile, dstPitch, raw, block);
        else
#endif
            lanes512::Decode8888Loaded<kAttrib>(tile, dstPitch, raw);
#if defined(__i386__)
    } else if constexpr (kAttrib == kAttribDXT1) {
        // With eight vector registers, DXT1's lanes take the colour words
        // (dwords 0 and 2 of each part) of the four loads straight, two
        // loads a register, and the picks load their pairs again. (Slower
        // on x86-64, where the registers are kept.)
        __m512 v[4];
        for (int g = 0; g < 4; ++g)
            v[g] = _mm512_castsi512_ps(_mm512_loadu_si512(block + 8 * kAttribFormats[kAttrib].unitBytes * g));
        const __m512i w03 = _mm512_castps_si512(_mm512_shuffle_ps(v[0], v[1], _MM_SHUFFLE(2, 0, 2, 0)));
        const __m512i w47 = _mm512_castps_si512(_mm512_shuffle_ps(v[2], v[3], _MM_SHUFFLE(2, 0, 2, 0)));
        lanes512::DecodeLanes<T, kAttrib, &Avx512PickPair<kAttrib>>(tile, dstPitch, lanes512::Dxt1Lanes(w03, w47),
                                                                    nullptr, block);
    } else if constexpr (kAttrib == kAttribDXT3) {
        // DXT3 the same way: the colour words (dword 2 of each block) of
        // two loads are gathered by one two-source permute into the lanes
        // of register pairs 2g and 2g + 1 as Avx512LoadPair lays them out,
        // and two groups are merged by a blend, without the eight loaded
        // registers.
        const __m512i words =
            _mm512_setr_epi32(2, 6, 2, 6, 10, 14, 10, 14, 18, 22, 18, 22, 26, 30, 26, 30);
        __m512i w[2];
        for (int h = 0; h < 2; ++h) {
            const uint8_t* b = block + 256 * h;
            const __m512i lo = _mm512_permutex2var_epi32(_mm512_loadu_si512(b), words, _mm512_loadu_si512(b + 64));
            const __m512i hi =
                _mm512_permutex2var_epi32(_mm512_loadu_si512(b + 128), words, _mm512_loadu_si512(b + 192));
            w[h] = _mm512_mask_blend_epi32(0xCCCC, lo, hi);
        }
        lanes512::DecodeLanes<T, kAttrib, &Avx512PickPair<kAttrib>>(tile, dstPitch, lanes512::Dxt1Lanes(w[0], w[1]),
                                                                    nullptr, block);
#endif
    } else {
        __m512i raw[8];
        for (int g = 0; g < 4; ++g)
            Avx512LoadPair<kAttrib>(block, g, raw + 2 * g);
#if defined(__i386__)
        lanes512::DecodeLoaded<T, kAttrib, &Avx512PickPair<kAttrib>>(tile, dstPitch, raw, block);
#else
        lanes512::DecodeLoaded<T, kAttrib>(tile, dstPitch, raw);
#endif
    }
}
#endif

template <class T, int kAttrib>
void DecodeSurface(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW, int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    constexpr ptrdiff_t kTileBytes = 4 * static_cast<ptrdiff_t>(sizeof(typename T::Pixel));
    for (int j = 0; j < blocksH; ++j, src += srcPitch, dst += 4 * dstPitch) {
        const uint8_t* block = src;
        uint8_t* tile = dst;
        for (int i = 0; i < blocksW; ++i, block += kBlockBytes, tile += kTileBytes)
            PortableBlock<T, kAttrib>(tile, dstPitch, block);
    }
}

#if RM2_BLOCK_SSSE3
// Groups of kGroup blocks through kStep, every block row; returns the
// columns done. Inlined into each code's walk, so that kStep is compiled
// there with its instruction set.
template <class T, int kAttrib, int kGroup, void (*kStep)(uint8_t*, ptrdiff_t, const uint8_t*)>
__attribute__((always_inline)) inline int WalkGroups(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                                     ptrdiff_t srcPitch, int blocksW, int blocksH)
{
    constexpr ptrdiff_t kBlockBytes = kAttribFormats[kAttrib].unitBytes;
    constexpr ptrdiff_t kTileBytes = 4 * sizeof(typename T::Pixel);
    const int wide = blocksW / kGroup * kGroup;
    for (int j = 0; j < blocksH; ++j)
        for (int i = 0; i < wide; i += kGroup)
            kStep(dst + 4 * j * dstPitch + i * kTileBytes, dstPitch, src + j * srcPitch + i * kBlockBytes);
    return wide;
}

// Each code's walk: its groups, then the code below it over the columns left
// at the right (SSSE3: the portable code).
template <class T, int kAttrib>
RM2_SSSE3 void DecodeSurfaceSsse3(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW,
                                  int blocksH)
{
    const int wide = WalkGroups<T, kAttrib, 8, &Ssse3EightBlocks<T, kAttrib>>(dst, dstPitch, src, srcPitch, blocksW, blocksH);
    DecodeSurface<T, kAttrib>(dst + wide * 4 * sizeof(typename T::Pixel), dstPitch,
                              src + wide * kAttribFormats[kAttrib].unitBytes, srcPitch, blocksW - wide, blocksH);
}

template <class T, int kAttrib>
RM2_AVX2 void DecodeSurfaceAvx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int blocksW,
                                int blocksH)
{
    const int wide = WalkGroups<T, kAttrib, 16, &Avx2SixteenBlocks<T, kAttrib>>(dst, dstPitch, src, srcPitch, blocksW, blocksH);
    DecodeSurfaceSsse3<T, kAttrib>(dst + wide * 4 * sizeof(typename T::Pixel), dstPitch,
                                   src + wide * kAttribFormats[kAttrib].unitBytes, srcPitch, blocksW - wide, blocksH);
}

template <class T, int kAttrib>
RM2_AVX512 void DecodeSurfaceAvx512(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                                    int blocksW, int blocksH)
{
    const int wide =
        WalkGroups<T, kAttrib, 32, &Avx512ThirtyTwoBlocks<T, kAttrib>>(dst, dstPitch, src, srcPitch, blocksW, blocksH);
    DecodeSurfaceAvx2<T, kAttrib>(dst + wide * 4 * sizeof(typename T::Pixel), dstPitch,
                                  src + wide * kAttribFormats[kAttrib].unitBytes, srcPitch, blocksW - wide, blocksH);
}
#endif

// The decoders, one per code, block attribute and direct attribute, in the
// order of the enums: DecoderIndex gives a decoder's place.
constexpr int kBlockKinds = kAttribDXT5 - kAttribDXT1 + 1;
constexpr int kDirectKinds = kAttrib8888 + 1;
static_assert(IsBlockAttrib(kAttribDXT1) && IsBlockAttrib(kAttribDXT1 + kBlockKinds - 1) &&
                  !IsBlockAttrib(kAttribDXT1 - 1) && !IsBlockAttrib(kAttribDXT1 + kBlockKinds),
              "the block attributes are kBlockKinds values from kAttribDXT1");
static_assert(IsDirectAttrib(0) && IsDirectAttrib(kDirectKinds - 1) && !IsDirectAttrib(kDirectKinds),
              "the direct attributes are 0 to kDirectKinds - 1");
static_assert(static_cast<int>(platform::CpuCode::kAvx512) + 1 == platform::kCpuCodeCount, "a row per code");

// The targets, at the places of their attributes.
using Targets = std::tuple<To1555, To4444, To8888>;
static_assert(std::tuple_size_v<Targets> == kDirectKinds, "a target per direct attribute");

constexpr int DecoderIndex(platform::CpuCode code, int blockAttrib, int directAttrib)
{
    return (static_cast<int>(code) * kBlockKinds + blockAttrib - kAttribDXT1) * kDirectKinds + directAttrib;
}

template <int kIndex>
constexpr BlockDecoder DecoderAt()
{
    constexpr auto kCode = static_cast<platform::CpuCode>(kIndex / (kBlockKinds * kDirectKinds));
    constexpr int kAttrib = kAttribDXT1 + kIndex / kDirectKinds % kBlockKinds;
    using T = std::tuple_element_t<kIndex % kDirectKinds, Targets>;
    static_assert(T::kAttrib == kIndex % kDirectKinds, "each target at the place of its attribute");
    static_assert(DecoderIndex(kCode, kAttrib, T::kAttrib) == kIndex, "DecoderIndex is the inverse");
#if RM2_BLOCK_SSSE3
    if constexpr (kCode == platform::CpuCode::kAvx512)
        return &DecodeSurfaceAvx512<T, kAttrib>;
    else if constexpr (kCode == platform::CpuCode::kAvx2)
        return &DecodeSurfaceAvx2<T, kAttrib>;
    else if constexpr (kCode == platform::CpuCode::kSsse3)
        return &DecodeSurfaceSsse3<T, kAttrib>;
    else
#endif
        return &DecodeSurface<T, kAttrib>;
}

template <size_t... kIndexes>
constexpr std::array<BlockDecoder, sizeof...(kIndexes)> MakeDecoders(std::index_sequence<kIndexes...>)
{
    return {DecoderAt<static_cast<int>(kIndexes)>()...};
}

// Off x86 every code's row holds the portable decoders.
constexpr auto kDecoders =
    MakeDecoders(std::make_index_sequence<platform::kCpuCodeCount * kBlockKinds * kDirectKinds>());

} // namespace

BlockDecoder FindBlockDecoder(int blockAttrib, int directAttrib, platform::CpuCode code)
{
    if (!IsBlockAttrib(blockAttrib) || !IsDirectAttrib(directAttrib))
        return nullptr;
    return kDecoders[static_cast<size_t>(DecoderIndex(std::min(code, platform::CpuCodeInUse()), blockAttrib, directAttrib))];
}

} // namespace surface
