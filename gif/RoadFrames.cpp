// Composition frame by frame for both roads, while the walk hands over the
// images: the canvas of gif/Compose.h (with a copy of an image's rectangle
// while it is drawn over the canvas only for the frame being made), and one
// 256-entry table per frame from palette index to the
// finished 4444 pixel (colours inverted, alpha 0 at the transparent index).
// The result is the same as composing every frame first (GifComposer) and
// then taking colour bytes, inverting them and writing them into the tiles
// one pixel at a time.
#include "gif/RoadFrames.h"

#include <cstring>

#include "platform/CpuFeatures.h"
#include "surface/PixelPack.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_TABLE_X86 1
#include <tmmintrin.h>
#else
#define RM2_TABLE_X86 0
#endif

namespace gif {
namespace {

#if RM2_TABLE_X86
// FrameTable's entries [0, count) for count a multiple of 8, eight a step:
// two loads of sixteen bytes (entries 0-4 and 5-7 of the step, the second
// from its eighth byte), each shuffled into 16-bit lanes of red and blue
// (red in the high byte) and of green; the three bytes of each entry stay
// inside the 3 x count bytes of the table.
__attribute__((target("ssse3"))) void FrameTableSsse3(const uint8_t* table, int count, uint16_t* out)
{
    // Lanes 0-4 from the first load, 5-7 from the second (at byte 8 of
    // the step: entry 5 is its byte 7); -1 leaves a byte 0.
    const __m128i rbA = _mm_setr_epi8(2, 0, 5, 3, 8, 6, 11, 9, 14, 12, -1, -1, -1, -1, -1, -1);
    const __m128i rbB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, 7, 12, 10, 15, 13);
    const __m128i gA = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
    const __m128i gB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1);
    const __m128i rbMask = _mm_set1_epi16(0x0F0F), gMask = _mm_set1_epi16(0x00F0), ones = _mm_set1_epi16(-1);
    for (int k = 0; k < count; k += 8) {
        const uint8_t* c = table + 3 * k;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
        const __m128i rb = _mm_or_si128(_mm_shuffle_epi8(a, rbA), _mm_shuffle_epi8(b, rbB));
        const __m128i g = _mm_or_si128(_mm_shuffle_epi8(a, gA), _mm_shuffle_epi8(b, gB));
        // Red's top four bits to 8-11, blue's to 0-3, green's stay at 4-7.
        const __m128i p = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(rb, 4), rbMask), _mm_and_si128(g, gMask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(p, ones));
    }
}
#endif

Rect ScreenPart(const GifImageInfo& info, int screenW, int screenH)
{
    Rect r;
    int w, h;
    if (!ClipGifImage(info, screenW, screenH, &w, &h))
        return r;
    r.x0 = info.left;
    r.y0 = info.top;
    r.x1 = info.left + w;
    r.y1 = info.top + h;
    return r;
}

// The 4444 pixel of every palette index of one frame. Entries the table
// does not give are black, as in a decoded palette.
void FrameTable(const uint8_t* table, int entries, uint8_t key, uint16_t out[256])
{
    const int given = entries < 256 ? entries : 256;
    // The top four bits of 255 - v are 15 less those of v: the inverted
    // colour with full alpha is every bit of the 16 flipped in the packed
    // top bits of the colour.
    static_assert(surface::Pack4444Alpha(255) == 0xF000 && surface::Pack4444Rgb(255, 255, 255) == 0x0FFF,
                  "alpha in the top four bits, the colour in the twelve below");
    int k = 0;
#if RM2_TABLE_X86
    static const bool shuffles = platform::HasCpuCode(platform::CpuCode::kSsse3);
    if (shuffles && given >= 8) {
        // The last step's second load ends at byte 3 x count - 1 at most.
        const int count = given & ~7;
        FrameTableSsse3(table, count, out);
        k = count;
    }
#endif
    // Four entries from three words (r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3,
    // first byte lowest) at a time.
    auto word = [](const uint8_t* c) {
        return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    };
    for (; k + 4 <= given; k += 4) {
        const uint8_t* c = table + 3 * k;
        const uint32_t w0 = word(c), w1 = word(c + 4), w2 = word(c + 8);
        const uint32_t p0 = (w0 & 0xF0) << 4 | ((w0 >> 8) & 0xF0) | ((w0 >> 20) & 0x0F);
        const uint32_t p1 = ((w0 >> 20) & 0xF00) | (w1 & 0xF0) | ((w1 >> 12) & 0x0F);
        const uint32_t p2 = ((w1 >> 12) & 0xF00) | ((w1 >> 24) & 0xF0) | ((w2 >> 4) & 0x0F);
        const uint32_t p3 = ((w2 >> 4) & 0xF00) | ((w2 >> 16) & 0xF0) | (w2 >> 28);
        out[k] = uint16_t(~p0);
        out[k + 1] = uint16_t(~p1);
        out[k + 2] = uint16_t(~p2);
        out[k + 3] = uint16_t(~p3);
    }
    for (; k < given; ++k) {
        const uint8_t* c = table + 3 * k;
        out[k] = uint16_t(~((uint32_t(c[0] & 0xF0) << 4) | uint32_t(c[1] & 0xF0) | uint32_t(c[2] >> 4)));
    }
    const uint16_t black = uint16_t(surface::Pack4444Alpha(255) | surface::Pack4444Rgb(255, 255, 255));
    for (int k = given < 0 ? 0 : given; k < 256; ++k)
        out[k] = black;
    out[key] = uint16_t(out[key] & ~surface::Pack4444Alpha(255));
}

} // namespace

// Writes the part `area` of the frame (screen coordinates) into a tile whose
// top-left pixel is screen pixel (x0, y0). `table` holds
// surface::kRowTableEntries entries.
void WriteArea(TImage* tile, int x0, int y0, const Rect& area, const uint8_t* frame, int screenW,
               const uint16_t* table)
{
    static const surface::IndexRowWriter writeRows = surface::FindIndexRowWriter();
    writeRows(frame + size_t(area.y0) * size_t(screenW) + size_t(area.x0), size_t(screenW), area.x1 - area.x0,
              area.y1 - area.y0, table,
              TImagePixels(tile) + size_t(area.y0 - y0) * size_t(tile->pitch) + size_t(area.x0 - x0) * 2,
              size_t(tile->pitch));
}
int FrameByFrame::OnImage(const GifImageInfo& info, const uint8_t* indices, size_t)
{
    const uint8_t* table = info.localTable ? info.localTable : m_screen.globalTable;
    const int entries = info.localTable ? info.localTableEntries : m_screen.globalTableEntries;
    // A frame without any colour table has no colours to give.
    if (!table)
        return kGifNoPalette;
    const uint8_t key = info.hasControl ? info.transparentIndex : 0;
    // The entries that differ from the previous frame's; all of them for
    // the first frame. The same colour table (of the file's bytes) and
    // transparent index give the same table.
    m_changedCount = 0;
    if (m_index > 0 && table == m_tableFrom && entries == m_tableEntries && key != m_tableKey) {
        // Only the transparent index moved: every entry but the transparent
        // one has full alpha, so the old one gets it back and the new one
        // loses it, and those two are the entries that changed.
        const uint16_t alpha = uint16_t(surface::Pack4444Alpha(255));
        m_colours[m_tableKey] = uint16_t(m_colours[m_tableKey] | alpha);
        m_colours[key] = uint16_t(m_colours[key] & ~alpha);
        m_changedEntries[0] = m_tableKey;
        m_changedEntries[1] = key;
        m_changedCount = 2;
        m_tableKey = key;
    } else if (m_index == 0 || table != m_tableFrom || entries != m_tableEntries || key != m_tableKey) {
        uint16_t colours[256];
        FrameTable(table, entries, key, colours);
        if (m_index == 0)
            m_changedCount = 256; // the entries themselves are not needed then
        else if (std::memcmp(colours, m_colours, sizeof colours) != 0)
            for (int k = 0; k < 256 && m_changedCount <= kFewEntries; ++k)
                if (colours[k] != m_colours[k])
                    m_changedEntries[m_changedCount++] = uint8_t(k);
        std::memcpy(m_colours, colours, sizeof colours);
        m_tableFrom = table;
        m_tableEntries = entries;
        m_tableKey = key;
    }

    const Rect rect = ScreenPart(info, m_screen.width, m_screen.height);
    // What changed since the previous frame: this image's rectangle,
    // and the previous one's when its disposal changed the canvas
    // after it (filled, or put back since it showed in its own frame
    // only).
    const Rect changed[2] = {m_previous, rect};
    m_previous = ChangesAfterItsFrame(StepOf(info)) ? rect : Rect{};
    const int index = m_index++;
    return m_canvas.Compose(m_screen, info, indices, index, [&](const uint8_t* frame) {
        m_frame = frame;
        return OnFrame(index, changed);
    });
}

} // namespace gif
