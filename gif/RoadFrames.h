// What the two roads from a GIF file to 4444 tiles share: composition
// frame by frame onto one canvas, with one table per frame from palette
// index to the finished 4444 pixel, and the writing of a frame's part into
// a tile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/Compose.h"
#include "gif/Gif.h"
#include "surface/IndexRow.h"

namespace gif {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

inline Rect Intersect(const Rect& a, const Rect& b)
{
    Rect r;
    r.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
    r.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
    r.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    r.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    return r;
}

inline bool Contains(const Rect& outer, const Rect& inner)
{
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

// Writes the part `area` of the frame (screen coordinates) into a tile whose
// top-left pixel is screen pixel (x0, y0). `table` holds
// surface::kRowTableEntries entries.
void WriteArea(TImage* tile, int x0, int y0, const Rect& area, const uint8_t* frame, int screenW,
               const uint16_t* table);

// Composition frame by frame; a road receives each finished frame.
class FrameByFrame : public IGifImageSink {
public:
    FrameByFrame() { m_colours[256] = 0; }

    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t) override;
    bool KeepsScreenPartOnly() const override { return true; }

protected:
    // The screen; the bytes the road holds beside the decoder (canvas and
    // saved rectangle, each allocated when first needed) are counted by the
    // road with what it keeps, against its budget.
    int StartScreen(const GifScreen& screen)
    {
        m_screen = screen;
        return kGifOk;
    }
    // Frame `index` is in m_frame (screen-sized) and its table in
    // m_colours. It differs from the previous frame only inside `changed`
    // and where it shows one of the m_changedCount entries of
    // m_changedEntries; more than kFewEntries are not all listed (the count
    // is then above kFewEntries, not the number that changed).
    virtual int OnFrame(int index, const Rect changed[2]) = 0;
    static constexpr int kFewEntries = 16;

    GifScreen m_screen{};
    const uint8_t* m_frame = nullptr;
    uint16_t m_colours[surface::kRowTableEntries]; // all written for the first frame
    uint8_t m_changedEntries[256];
    int m_changedCount = 0;

private:
    Canvas m_canvas;
    // What m_colours was made from.
    const uint8_t* m_tableFrom = nullptr;
    int m_tableEntries = 0;
    uint8_t m_tableKey = 0;
    Rect m_previous;
    int m_index = 0;
};

// What a frame changed from the frame before: outside `changed` it shows
// the same pixels unless `colours` (an entry of its table changed; always
// for the first frame).
struct FrameChange {
    Rect changed[2];
    bool colours;
};

// The GIF road on a file read whole, its budget the file's less
// `heldBeside`. With `changes`, *changes is set to what each frame changed
// (imageCount of them, the caller's to free) when the road succeeds, and
// with `copied` too, *copied to one byte per entry (the caller's to free):
// 1 where the entry's surface is new and shows, outside the frame's changed
// rectangles, what its place's surface a frame before shows.
TImageAni* LoadGifAniBytes(const FileBytes& file, GifTiles tiles, size_t heldBeside,
                           FrameChange** changes = nullptr, uint8_t** copied = nullptr);

} // namespace gif
