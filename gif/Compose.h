// Composition of GIF images onto the logical screen, shared by the decoded
// GIF (OpenGif) and the roads: the disposal steps, the canvas they work on,
// an image's clip, draw and fill, the road's tile shape and the read of a
// whole file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/Gif.h"

class IVFileStream;

namespace gif {

// How an image enters the frames.
enum class FrameStep {
    kDraw,          // drawn onto the canvas, which its frame shows (disposal 0, 1)
    kDrawThenFill,  // the same, and its rectangle filled with the background after its frame (2)
    kThisFrameOnly, // drawn for its own frame only: the canvas under it is put back after (3,
                    // and an image without a control extension, drawn with all its bytes)
    kUndrawn,       // not drawn: its frame shows the canvas (4 to 7)
};
FrameStep StepOf(const GifImageInfo& info);

// Whether the canvas after an image's frame differs from that frame inside
// the image's rectangle.
constexpr bool ChangesAfterItsFrame(FrameStep step)
{
    return step == FrameStep::kDrawThenFill || step == FrameStep::kThisFrameOnly;
}

// The canvas of frame-by-frame composition: one screen of index bytes, and
// a copy of what an image drawn for its own frame only covers. Each is
// allocated when first needed.
class Canvas {
public:
    Canvas() = default;
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // What composing a file holds at most: the canvas and the saved copy;
    // a file of one image needs no saved copy (nothing comes after it).
    static uint64_t Bytes(const GifScreen& screen);

    // Image `index` of the screen's images composed by its step: show(frame)
    // is called with the finished frame (screen-sized index bytes) and its
    // status returned; kGifMemory when the canvas cannot be made.
    template <class Show>
    int Compose(const GifScreen& screen, const GifImageInfo& info, const uint8_t* indices, int index, Show show)
    {
        const FrameStep step = StepOf(info);
        // The only image, drawn over the whole screen: the frame is its own
        // index bytes (over a canvas of the transparent index the keyed
        // bytes would leave that index too), and no canvas is needed.
        if (screen.imageCount == 1 && step != FrameStep::kUndrawn && info.left == 0 && info.top == 0 &&
            info.width == screen.width && info.height == screen.height)
            return show(indices);
        // The canvas under the image is put back after its frame, unless no
        // image comes after it.
        const bool restore = step == FrameStep::kThisFrameOnly && index + 1 < screen.imageCount;
        if (!Before(screen, info, indices, index, restore))
            return kGifMemory;
        const int status = show(m_canvas);
        After(screen, info, step, restore);
        return status;
    }

private:
    bool Before(const GifScreen& screen, const GifImageInfo& info, const uint8_t* indices, int index, bool restore);
    void After(const GifScreen& screen, const GifImageInfo& info, FrameStep step, bool restore);
    // Copies the canvas under the image aside, or back with `restore`.
    void Save(const GifScreen& screen, const GifImageInfo& info, bool restore);

    uint8_t* m_canvas = nullptr;
    uint8_t* m_saved = nullptr;
};

// The road's tile: ChooseTileSize's square, or the whole screen when one
// such tile would cover it.
void GifTileShape(int width, int height, int* tileW, int* tileH);

// The whole file in memory, read through VFile from where the stream
// stands: a small file into the object itself (no heap block for it), a
// larger one into a malloc'd block. Null data when the file cannot be read.
class FileBytes {
public:
    explicit FileBytes(const char* path);
    explicit FileBytes(IVFileStream* file) { Read(file); }
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    void Read(IVFileStream* file);

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    uint8_t* m_heap = nullptr;
    uint8_t m_small[4096];
};

} // namespace gif
