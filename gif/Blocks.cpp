// The GIF block walk: the head, then a counting pass and a reading pass over
// the blocks, each block kind read by a function of its own.
#include "gif/Blocks.h"

#include <cstring>

namespace gif {
namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The colour table that a packed byte announces (bit 7, size in bits 0-2),
// left in the file bytes; false when the file ends inside it.
bool ReadColourTable(const uint8_t* data, size_t size, uint8_t packed, size_t* pos, const uint8_t** table,
                     int* entries)
{
    if (!(packed & 0x80))
        return true;
    const int n = 2 << (packed & 7);
    const size_t bytes = size_t(n) * 3;
    if (size - *pos < bytes)
        return false;
    *table = data + *pos;
    *entries = n;
    *pos += bytes;
    return true;
}

// A graphic control extension's sub-blocks from data[*pos]: only one of
// exactly four bytes carries the fields, and the last one wins.
bool ReadControl(const uint8_t* data, size_t size, size_t* pos, Control* control)
{
    *control = Control();
    control->present = true;
    return ReadSubBlocks(data, size, pos, [control](const uint8_t* block, size_t n) {
        if (n == 4) {
            control->packed = block[0];
            control->delay = uint16_t(block[1] | block[2] << 8);
            control->transparentIndex = block[3];
        }
    });
}

bool SkipSubBlocks(const uint8_t* data, size_t size, size_t* pos)
{
    return ReadSubBlocks(data, size, pos, [](const uint8_t*, size_t) {});
}

// The part of an image that a screen of screenW x screenH keeps: the
// columns and rows from its origin that lie on the screen.
void KeptPart(const GifImageInfo& info, int screenW, int screenH, size_t* w, size_t* h)
{
    *w = info.left < screenW ? size_t(info.width < screenW - info.left ? info.width : screenW - info.left) : 0;
    *h = info.top < screenH ? size_t(info.height < screenH - info.top ? info.height : screenH - info.top) : 0;
}

// `status`, described in *why (when given) as found at byte `at` of image
// `image` (-1: outside any) with the value read there.
int Refuse(GifRefusal* why, int status, int image, size_t at, unsigned value = 0)
{
    if (why) {
        why->image = image;
        why->offset = at;
        why->value = value;
    }
    return status;
}

// One pass over the blocks after the head: the extensions read as they
// come, each image descriptor handed over with its data still unread.
struct BlockWalk {
    BlockWalk(const uint8_t* bytes, size_t bytesSize, size_t at, GifRefusal* refusal)
        : data(bytes), size(bytesSize), pos(at), why(refusal)
    {
    }

    // The next image's descriptor into *info, *image set (and pos at its
    // minimum code size), or *image clear at the trailer or the end of the
    // file; a refusal of the file otherwise.
    int Next(GifImageInfo* info, bool* image)
    {
        *image = false;
        while (pos < size) {
            const uint8_t block = data[pos++];
            if (block == 0x3B)
                break;
            if (block == 0x00)
                continue;
            if (block == 0x21) {
                const ExtensionRead read = ReadExtension(data, size, &pos, &control);
                if (read == ExtensionRead::kFileEnds)
                    break;
                if (read == ExtensionRead::kBadLabel)
                    return Refuse(why, kGifExtension, -1, pos - 1, data[pos - 1]);
                continue;
            }
            if (block != 0x2C)
                return Refuse(why, kGifBlock, -1, pos - 1, block);
            return Descriptor(info, image);
        }
        return kGifOk;
    }

    int Descriptor(GifImageInfo* info, bool* image)
    {
        imageStart = pos - 1;
        const bool fields = size - pos >= 9; // the descriptor's fields, at least
        const bool read = ReadImageDescriptor(data, size, &pos, control, info);
        if (why && fields) {
            why->width = info->width;
            why->height = info->height;
        }
        if (!read)
            return RefuseImage(kGifImageHeader);
        dataStart = pos;
        control = Control();
        *image = true;
        return kGifOk;
    }

    // A refusal about the current image's data, or about the image as a
    // whole.
    int RefuseData(int status, unsigned value = 0) { return Refuse(why, status, count, dataStart, value); }
    int RefuseImage(int status) { return Refuse(why, status, count, imageStart); }

    const uint8_t* data;
    size_t size;
    size_t pos;
    GifRefusal* why;
    Control control;  // the control extension for the next image
    int count = 0;    // images handed over and done with
    size_t imageStart = 0;
    size_t dataStart = 0;
};

// The counting pass: every image's data passed over, the images counted,
// and the largest image and index bytes held noted in *screen.
int CountImages(const uint8_t* data, size_t size, size_t pos, GifScreen* screen, GifRefusal* why)
{
    BlockWalk walk(data, size, pos, why);
    GifImageInfo info{};
    bool image = false;
    for (;;) {
        const int status = walk.Next(&info, &image);
        if (status != kGifOk || !image)
            return screen->imageCount = walk.count, status;
        const int minCodeSize = data[walk.pos++];
        size_t codeBytes = 0;
        const bool ended = ReadSubBlocks(data, size, &walk.pos, [&codeBytes](const uint8_t*, size_t n) {
            codeBytes += n;
        });
        if (!ended || walk.pos >= size) {
            if (why)
                why->dataEnded = ended;
            return walk.RefuseData(kGifData);
        }
        ++walk.count;
        size_t keptW, keptH;
        KeptPart(info, screen->width, screen->height, &keptW, &keptH);
        const size_t pixels = size_t(info.width) * info.height;
        const size_t kept = keptW * keptH;
        const size_t held = kept < pixels ? LzwClipBytes(minCodeSize, codeBytes, pixels, kept) : pixels;
        screen->largestImage = pixels > screen->largestImage ? pixels : screen->largestImage;
        screen->largestHeld = held > screen->largestHeld ? held : screen->largestHeld;
    }
}

// The decoding side of the reading pass: the index bytes of one image at a
// time (for an image that reaches past the screen its output, then the part
// on the screen) in a block kept from one load to the next, reused from
// image to image, and its gathered codes: in the decoder itself when they
// are few, else in the kept block after the index bytes (a heap block of
// their own would come as fresh pages on each load under Wine and Windows).
struct ImageDecoder {
    Scratch codes;
    Scratch block{kLzwRoom, true};
};

// One image's data decoded and handed to the sink: the whole image, or the
// part on the screen for a sink that keeps only that.
int ReadImage(BlockWalk& walk, const GifScreen& screen, IGifImageSink* sink, size_t imageBudget, ImageDecoder* d,
              GifImageInfo* info)
{
    const int minCodeSize = walk.data[walk.pos++];
    if (!LzwMinCodeSizeValid(minCodeSize))
        return walk.RefuseData(kGifMinCodeSize, unsigned(minCodeSize));
    size_t codeBytes = 0;
    if (!MeasureSubBlocks(walk.data, walk.size, walk.pos, &codeBytes))
        return walk.RefuseData(kGifData);
    const size_t pixels = size_t(info->width) * info->height;
    size_t keptW, keptH;
    KeptPart(*info, screen.width, screen.height, &keptW, &keptH);
    const bool clip = sink->KeepsScreenPartOnly() && keptW * keptH < pixels;
    const size_t kept = clip ? keptW * keptH : pixels;
    const size_t held = clip ? LzwClipBytes(minCodeSize, codeBytes, pixels, kept) : pixels;
    if (held > imageBudget)
        return walk.RefuseImage(kGifBudget);
    // Codes in the block lie past the index bytes and the slack the decoder
    // may write, which ends its buffer's capacity.
    const bool inBlock = codeBytes > d->codes.capacity - kLzwSlack;
    const size_t codesAt = held + kLzwSlack;
    if (codeBytes > SIZE_MAX - kLzwRoom - 2 * kLzwSlack - codesAt ||
        !d->block.Reserve(inBlock ? codesAt + codeBytes : held))
        return walk.RefuseImage(kGifMemory);
    uint8_t* const indices = d->block.data;
    const uint8_t* const codes =
        CopySubBlocks(walk.data, walk.size, &walk.pos, inBlock ? indices + codesAt : d->codes.data);
    const size_t capacity = inBlock ? codesAt : d->block.capacity;
    size_t reached = 0;
    int status;
    if (clip) {
        // Only the part on the screen is handed over; the sink sees an
        // image of that size at the same place.
        status = DecodeLzwClip(minCodeSize, codes, codeBytes, info->width, pixels, keptW, keptH, indices, capacity,
                               &reached);
        info->width = uint16_t(keptW);
        info->height = uint16_t(keptH);
        reached = kept;
    } else {
        status = DecodeLzw(minCodeSize, codes, codeBytes, indices, pixels, capacity, &reached);
        if (status == kGifOk)
            std::memset(indices + reached, 0, pixels - reached);
    }
    if (status == kGifMemory)
        return walk.RefuseImage(status);
    if (status != kGifOk)
        return walk.RefuseData(status);
    status = sink->OnImage(*info, indices, reached);
    return status == kGifOk ? kGifOk : walk.RefuseImage(status);
}

// The reading pass: every image decoded and handed to the sink; *read
// counts them.
int ReadImages(const uint8_t* data, size_t size, size_t pos, const GifScreen& screen, IGifImageSink* sink,
               size_t imageBudget, int* read, GifRefusal* why)
{
    BlockWalk walk(data, size, pos, why);
    ImageDecoder decoder;
    GifImageInfo info{};
    bool image = false;
    for (;;) {
        int status = walk.Next(&info, &image);
        if (status == kGifOk && image)
            status = ReadImage(walk, screen, sink, imageBudget, &decoder, &info);
        if (status != kGifOk || !image)
            return *read = walk.count, status;
        ++walk.count;
    }
}

} // namespace

GifDisposal DisposalOf(uint8_t packed)
{
    const unsigned method = (packed >> 2) & 7;
    return method <= 3 ? GifDisposal(method) : GifDisposal::kUndrawn;
}

int ReadHead(const uint8_t* data, size_t size, GifScreen* screen, size_t* pos, GifRefusal* why)
{
    if (!data || size < 3 || std::memcmp(data, "GIF", 3) != 0)
        return Refuse(why, kGifSignature, -1, 0);
    if (size < 6 || std::memcmp(data + 3, "89a", 3) > 0)
        return Refuse(why, kGifVersion, -1, 3);
    // Width and height, then the packed byte, background and aspect; the
    // file must go on after each group, so after the 13th byte.
    if (size <= 13)
        return Refuse(why, kGifHeader, -1, 6);
    *screen = GifScreen{};
    screen->width = Le16(data + 6);
    screen->height = Le16(data + 8);
    const uint8_t packed = data[10];
    screen->background = data[11];
    *pos = 13;
    if (!ReadColourTable(data, size, packed, pos, &screen->globalTable, &screen->globalTableEntries))
        return Refuse(why, kGifHeader, -1, 13);
    return kGifOk;
}

ExtensionRead ReadExtension(const uint8_t* data, size_t size, size_t* pos, Control* control)
{
    if (*pos >= size)
        return ExtensionRead::kFileEnds;
    const uint8_t label = data[(*pos)++];
    if (label != 0x01 && label != 0xF9 && label != 0xFE && label != 0xFF)
        return ExtensionRead::kBadLabel;
    if (label == 0xF9)
        return ReadControl(data, size, pos, control) ? ExtensionRead::kRead : ExtensionRead::kFileEnds;
    return SkipSubBlocks(data, size, pos) ? ExtensionRead::kRead : ExtensionRead::kFileEnds;
}

bool ReadImageDescriptor(const uint8_t* data, size_t size, size_t* pos, const Control& control, GifImageInfo* info)
{
    *info = GifImageInfo{};
    if (size - *pos < 9)
        return false;
    const uint8_t* d = data + *pos;
    info->left = Le16(d);
    info->top = Le16(d + 2);
    info->width = Le16(d + 4);
    info->height = Le16(d + 6);
    const uint8_t packed = d[8];
    *pos += 9;
    info->interlaced = (packed & 0x40) != 0;
    info->hasControl = control.present;
    info->disposal = DisposalOf(control.packed);
    info->transparentFlag = (control.packed & 1) != 0;
    info->transparentIndex = control.transparentIndex;
    return ReadColourTable(data, size, packed, pos, &info->localTable, &info->localTableEntries) && *pos < size;
}

bool MeasureSubBlocks(const uint8_t* data, size_t size, size_t pos, size_t* codeBytes)
{
    size_t total = 0;
    if (!ReadSubBlocks(data, size, &pos, [&total](const uint8_t*, size_t n) { total += n; }) || pos >= size)
        return false;
    *codeBytes = total;
    return true;
}

uint8_t* CopySubBlocks(const uint8_t* data, size_t size, size_t* pos, uint8_t* out)
{
    // Sixteen bytes a move: a copy of a size known to be below 256 is made
    // into a string move, slow to start for every sub-block. The moves read
    // up to 15 bytes past a sub-block where the file goes on that far, and
    // write as far past it, into the next sub-block's place or the slack.
    const uint8_t* const fileEnd = data + size;
    size_t at = 0;
    ReadSubBlocks(data, size, pos, [&](const uint8_t* block, size_t n) {
        if (size_t(fileEnd - block) >= n + 15) {
            for (size_t k = 0; k < n; k += 16)
                std::memcpy(out + at + k, block + k, 16);
        } else {
            std::memcpy(out + at, block, n);
        }
        at += n;
    });
    std::memset(out + at, 0, kLzwSlack);
    return out;
}

int GatherSubBlocks(const uint8_t* data, size_t size, size_t* pos, Scratch* codes, size_t* codeBytes)
{
    // First find the extent, then copy in one go.
    size_t total = 0;
    if (!MeasureSubBlocks(data, size, *pos, &total))
        return kGifData;
    if (!codes->Reserve(total))
        return kGifMemory;
    CopySubBlocks(data, size, pos, codes->data);
    *codeBytes = total;
    return kGifOk;
}

} // namespace gif

const char* GifStatusName(int status)
{
    static const char* const names[] = {
        "ok",           "open",       "signature",         "version",    "header",
        "block",        "extension",  "no image",          "image header", "data",
        "minimum code size", "first code", "too many pixels", "budget",   "memory",
        "no palette",   "image count", "full",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == kGifFull + 1, "one name per status");
    return status >= 0 && status <= kGifFull ? names[status] : "?";
}

bool SkipGifSubBlocks(const uint8_t* data, size_t size, size_t* pos) { return gif::SkipSubBlocks(data, size, pos); }

int DecodeGifImageData(const uint8_t* data, size_t size, size_t* pos, uint8_t* out, size_t outSize,
                       size_t* reached)
{
    *reached = 0;
    size_t p = *pos;
    if (p >= size)
        return kGifData;
    const int minCodeSize = data[p++];
    if (!gif::LzwMinCodeSizeValid(minCodeSize))
        return kGifMinCodeSize;
    gif::Scratch codes;
    size_t codeBytes = 0;
    int status = gif::GatherSubBlocks(data, size, &p, &codes, &codeBytes);
    if (status != kGifOk)
        return status;
    *pos = p;
    return DecodeGifLzw(minCodeSize, codes.data, codeBytes, out, outSize, reached);
}

int WalkGif(const uint8_t* data, size_t size, IGifImageSink* sink, GifRefusal* why)
{
    GifScreen screen;
    size_t pos = 0;
    int status = gif::ReadHead(data, size, &screen, &pos, why);
    if (status != kGifOk)
        return status;
    status = gif::CountImages(data, size, pos, &screen, why);
    if (status != kGifOk)
        return status;
    if (screen.imageCount == 0)
        return gif::Refuse(why, kGifNoImage, -1, pos);
    if (!sink)
        return kGifOk;
    size_t imageBudget = kGifSizeBudget;
    status = sink->OnScreen(screen, &imageBudget);
    if (status != kGifOk)
        return gif::Refuse(why, status, -1, 0);
    int read = 0;
    status = gif::ReadImages(data, size, pos, screen, sink, imageBudget, &read, why);
    if (status == kGifOk && read != screen.imageCount)
        status = gif::Refuse(why, kGifImageCount, read, 0);
    return status;
}
