// Composition onto the logical screen: the disposal steps on one canvas,
// an image's clip, draw and fill, the road's tile shape and the whole-file
// read that the decoded GIF and the roads share.
#include "gif/Compose.h"

#include <cstdlib>
#include <cstring>

#include "host/HostModules.h"
#include "platform/CpuFeatures.h"

// The i686 baseline has no SSE: there the keyed select has an SSE2 copy of
// its own, chosen at run time. On x86-64 SSE2 is the baseline and that copy
// is the select. Elsewhere the compiler vectorises the plain loop by itself.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__i386__) && !defined(__SSE2__)
#define RM2_GIF_SSE2_CLONE 1
#define RM2_GIF_SSE2_BASE 0
#include <emmintrin.h>
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define RM2_GIF_SSE2_CLONE 0
#define RM2_GIF_SSE2_BASE 1
#include <emmintrin.h>
#else
#define RM2_GIF_SSE2_CLONE 0
#define RM2_GIF_SSE2_BASE 0
#endif

namespace {

#if !RM2_GIF_SSE2_BASE
// row[x] = src[x] unless src[x] is the key, for x < n. A select rather than
// a conditional store, so that it vectorises.
void KeyedRowPortable(uint8_t* row, const uint8_t* src, size_t n, uint8_t key)
{
    for (size_t x = 0; x < n; ++x)
        row[x] = src[x] == key ? row[x] : src[x];
}
#endif

#if RM2_GIF_SSE2_CLONE || RM2_GIF_SSE2_BASE
#define RM2_SSE2 __attribute__((target("sse2")))
RM2_SSE2 inline __m128i KeyedSelect(__m128i s, __m128i d, __m128i k)
{
    const __m128i keep = _mm_cmpeq_epi8(s, k);
    return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s));
}

// A byte selected twice stays as it is, so a row's last bytes are one block
// that overlaps the blocks before it rather than a byte at a time; that
// block is read before the others are written, so that no read waits on a
// store it overlaps.
RM2_SSE2 void KeyedRowSse2(uint8_t* row, const uint8_t* src, size_t n, uint8_t key)
{
    const __m128i k = _mm_set1_epi8(char(key));
    if (n < 8) {
        for (size_t x = 0; x < n; ++x)
            row[x] = src[x] == key ? row[x] : src[x];
        return;
    }
    if (n < 16) {
        const __m128i last = KeyedSelect(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + n - 8)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + n - 8)), k);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row),
                         KeyedSelect(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), k));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + n - 8), last);
        return;
    }
    const __m128i last = KeyedSelect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + n - 16)), k);
    for (size_t x = 0; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                         KeyedSelect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n - 16), last);
}
#endif

using KeyedRow = void (*)(uint8_t* row, const uint8_t* src, size_t n, uint8_t key);

#if RM2_GIF_SSE2_CLONE
// The select of the level in use (SSE2 comes with the SSSE3 level).
KeyedRow FindKeyedRow()
{
    if (platform::HasCpuCode(platform::CpuCode::kSsse3))
        return &KeyedRowSse2;
    return &KeyedRowPortable;
}
#endif

} // namespace

bool ClipGifImage(const GifImageInfo& info, int screenW, int screenH, int* w, int* h)
{
    if (info.left >= screenW || info.top >= screenH)
        return false;
    *w = info.width < screenW - info.left ? info.width : screenW - info.left;
    *h = info.height < screenH - info.top ? info.height : screenH - info.top;
    return *w > 0 && *h > 0;
}

void DrawGifImage(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, const uint8_t* indices, bool keyed,
               uint8_t key)
{
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return;
    // An image as wide as the screen is one run of bytes (and a narrow, tall
    // screen would otherwise cost a call per pixel).
    size_t runs = size_t(h), run = size_t(w);
    if (w == screenW && info.width == screenW) {
        runs = 1;
        run = size_t(w) * size_t(h);
    }
    // Chosen once, at the first call; a direct call where there is no
    // choice.
#if RM2_GIF_SSE2_CLONE
    static const KeyedRow keyedRow = FindKeyedRow();
#elif RM2_GIF_SSE2_BASE
    constexpr KeyedRow keyedRow = &KeyedRowSse2;
#else
    constexpr KeyedRow keyedRow = &KeyedRowPortable;
#endif
    for (size_t y = 0; y < runs; ++y) {
        const uint8_t* src = indices + y * info.width;
        uint8_t* row = dst + (info.top + y) * size_t(screenW) + info.left;
        if (!keyed) {
            std::memcpy(row, src, run);
            continue;
        }
        keyedRow(row, src, run, key);
    }
}

#if RM2_GIF_SSE2_BASE
namespace {

// memset of a row of n bytes, a few stores for a short one: 16-byte blocks,
// the last overlapping the one before.
inline void FillRow(uint8_t* row, size_t n, __m128i v16)
{
    if (n < 16) {
        if (n < 8) {
            std::memset(row, _mm_cvtsi128_si32(v16) & 0xFF, n);
            return;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), v16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + n - 8), v16);
        return;
    }
    if (n > 256) {
        std::memset(row, _mm_cvtsi128_si32(v16) & 0xFF, n);
        return;
    }
    for (size_t x = 0; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), v16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n - 16), v16);
}

} // namespace
#endif

void FillGifRect(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, uint8_t value)
{
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return;
#if RM2_GIF_SSE2_BASE
    const __m128i v16 = _mm_set1_epi8(char(value));
    for (int y = 0; y < h; ++y)
        FillRow(dst + size_t(info.top + y) * screenW + info.left, size_t(w), v16);
#else
    for (int y = 0; y < h; ++y)
        std::memset(dst + size_t(info.top + y) * screenW + info.left, value, size_t(w));
#endif
}

namespace gif {

FrameStep StepOf(const GifImageInfo& info)
{
    if (!info.hasControl)
        return FrameStep::kThisFrameOnly;
    switch (info.disposal) {
    case GifDisposal::kNotSpecified:
    case GifDisposal::kKeep: return FrameStep::kDraw;
    case GifDisposal::kBackground: return FrameStep::kDrawThenFill;
    case GifDisposal::kPrevious: return FrameStep::kThisFrameOnly;
    case GifDisposal::kUndrawn: break;
    }
    return FrameStep::kUndrawn;
}

// (Most files need neither block, and a free of null is a call into the
// heap on Windows.)
Canvas::~Canvas()
{
    if (m_canvas)
        std::free(m_canvas);
    if (m_saved)
        std::free(m_saved);
}

uint64_t Canvas::Bytes(const GifScreen& screen)
{
    return (screen.imageCount > 1 ? 2 : 1) * uint64_t(screen.width) * uint64_t(screen.height);
}

bool Canvas::Before(const GifScreen& screen, const GifImageInfo& info, const uint8_t* indices, int index,
                    bool restore)
{
    const size_t bytes = size_t(screen.width) * size_t(screen.height);
    if (!m_canvas) {
        m_canvas = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
        if (!m_canvas)
            return false;
        std::memset(m_canvas, screen.background, bytes);
    }
    const bool keyed = info.hasControl && info.transparentFlag;
    if (index == 0 && keyed)
        std::memset(m_canvas, info.transparentIndex, bytes);
    if (restore) {
        if (!m_saved)
            m_saved = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
        if (!m_saved)
            return false;
        Save(screen, info, false);
    }
    if (StepOf(info) != FrameStep::kUndrawn)
        DrawGifImage(m_canvas, screen.width, screen.height, info, indices, keyed, info.transparentIndex);
    return true;
}

void Canvas::After(const GifScreen& screen, const GifImageInfo& info, FrameStep step, bool restore)
{
    if (step == FrameStep::kDrawThenFill)
        FillGifRect(m_canvas, screen.width, screen.height, info, screen.background);
    if (restore)
        Save(screen, info, true);
}

void Canvas::Save(const GifScreen& screen, const GifImageInfo& info, bool restore)
{
    int w, h;
    if (!ClipGifImage(info, screen.width, screen.height, &w, &h))
        return;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = m_canvas + size_t(info.top + y) * screen.width + size_t(info.left);
        uint8_t* aside = m_saved + size_t(y) * size_t(w);
        if (restore)
            std::memcpy(row, aside, size_t(w));
        else
            std::memcpy(aside, row, size_t(w));
    }
}

void GifTileShape(int width, int height, int* tileW, int* tileH)
{
    const int s = ChooseTileSize(width, height);
    const bool whole = s >= width && s >= height;
    *tileW = whole ? width : s;
    *tileH = whole ? height : s;
}

FileBytes::FileBytes(const char* path)
{
    IVFileStream* file = path ? OpenVFile(path, "rb") : nullptr;
    if (!file)
        return;
    Read(file);
    file->Close();
}

FileBytes::~FileBytes()
{
    if (m_heap)
        std::free(m_heap);
}

void FileBytes::Read(IVFileStream* file)
{
    const int total = file->GetSize();
    const int at = file->Tell();
    if (total < 0 || at < 0 || at > total)
        return;
    const size_t n = size_t(total - at);
    uint8_t* bytes = n <= sizeof m_small ? m_small : static_cast<uint8_t*>(std::malloc(n));
    if (bytes != m_small)
        m_heap = bytes;
    if (bytes && (!n || file->Read(bytes, int(n)))) {
        m_data = bytes;
        m_size = n;
    }
}

} // namespace gif

int ChooseTileSize(int width, int height)
{
    // Every screen a GIF gives (at most 65535 a side): the size whose grid
    // covers the least area (its waste less the same width x height), with
    // 32-bit roundings and one 32 x 32-bit product a size (64-bit divisions
    // are library calls on a 32-bit processor). The ties go to the larger
    // size, as below.
    if (width >= 0 && height >= 0 && width <= (1 << 20) && height <= (1 << 20)) {
        const uint32_t w = uint32_t(width), h = uint32_t(height);
        int best = 32;
        uint64_t bestArea = UINT64_MAX;
        for (uint32_t s = 32; s <= 512; s *= 2) {
            const uint64_t area = uint64_t((w + s - 1) & ~(s - 1)) * ((h + s - 1) & ~(s - 1));
            if (area <= bestArea) {
                best = int(s);
                bestArea = area;
            }
        }
        return best;
    }
    static const int kSizes[] = {32, 64, 128, 256, 512};
    int best = kSizes[0];
    long long bestWaste = -1;
    for (int s : kSizes) {
        const long long cols = (static_cast<long long>(width) + s - 1) / s;
        const long long rows = (static_cast<long long>(height) + s - 1) / s;
        const long long waste = cols * rows * s * s - static_cast<long long>(width) * height;
        if (bestWaste < 0 || waste <= bestWaste) {
            best = s;
            bestWaste = waste;
        }
    }
    return best;
}
