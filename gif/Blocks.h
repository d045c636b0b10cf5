// The blocks of a GIF file, one reader for each kind: the header and the
// logical screen, extensions (the graphic control one read, the others
// passed over), image descriptors and their data. Every reader works on the
// bytes of a whole file in memory and moves *pos past what it read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/Gif.h"
#include "gif/Lzw.h"

namespace gif {

// Calls each(bytes, n) for each data sub-block from data[*pos] on, and
// moves *pos past the terminator (the empty sub-block). false, with *pos
// unchanged, when the file ends first.
template <class Each>
bool ReadSubBlocks(const uint8_t* data, size_t size, size_t* pos, Each each)
{
    size_t p = *pos;
    for (;;) {
        if (p >= size)
            return false;
        const size_t n = data[p++];
        if (n == 0)
            break;
        if (size - p < n)
            return false;
        each(data + p, n);
        p += n;
    }
    *pos = p;
    return true;
}

// The wire's disposal method (bits 2-4 of the control extension's packed
// byte) as the composers read it.
GifDisposal DisposalOf(uint8_t packed);

// The fields of the graphic control extension that the next image takes.
struct Control {
    bool present = false;
    uint8_t packed = 0;
    uint8_t transparentIndex = 0;
    uint16_t delay = 0; // hundredths of a second; shown by the tool, not used in composing
};

// What an extension reader met.
enum class ExtensionRead {
    kRead,      // read whole; *pos is past it
    kFileEnds,  // the file ends inside it: the walk ends there
    kBadLabel,  // a label other than 0x01, 0xF9, 0xFE, 0xFF at *pos - 1
};

// "GIF" and a version not above "89a", the logical screen descriptor and
// the global colour table: the screen (without the counts of the counting
// pass) and the position of the first block, or a refusal.
int ReadHead(const uint8_t* data, size_t size, GifScreen* screen, size_t* pos, GifRefusal* why);

// An extension from its label at data[*pos]; a graphic control extension
// sets *control (a sub-block of exactly four bytes carries its fields, the
// last one wins).
ExtensionRead ReadExtension(const uint8_t* data, size_t size, size_t* pos, Control* control);

// An image descriptor and its local colour table from data[*pos], past the
// 0x2C, with the control extension that came before it; false when the
// file ends inside them or right after them.
bool ReadImageDescriptor(const uint8_t* data, size_t size, size_t* pos, const Control& control,
                         GifImageInfo* info);

// One image's data sub-blocks from data[*pos] (past the minimum code size)
// gathered into `codes`, *codeBytes of them with kLzwSlack zero bytes
// after; kGifData when the file does not go on after every sub-block, the
// terminator included.
int GatherSubBlocks(const uint8_t* data, size_t size, size_t* pos, Scratch* codes, size_t* codeBytes);
// Its two steps: the bytes the sub-blocks from data[pos] hold (false for
// kGifData), then those bytes copied to `out`, which takes them and
// kLzwSlack more (zero after them), *pos moved past the terminator; returns
// out.
bool MeasureSubBlocks(const uint8_t* data, size_t size, size_t pos, size_t* codeBytes);
uint8_t* CopySubBlocks(const uint8_t* data, size_t size, size_t* pos, uint8_t* out);

} // namespace gif
