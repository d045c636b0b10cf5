/*
 * Builds GIF files in memory from plain descriptions, for tests that need exact control over the
 * bytes. Build writes the head, then a block for each image, then the trailer if wanted. Pixel
 * indices pass through LzwCodes, which picks the codes, PackCodes, which turns them into bits, and
 * SubBlocks, which cuts those into counted blocks. An image that brings its own data skips these
 * steps. The code size must be the same all along the way, since the clear and end codes and the
 * starting width derive from it.
 */
#include "AniGifWriter.h"


namespace anigif {
namespace {

// Low byte first, as GIF stores its numbers: 0x0102 is written as 02 01.
void Put16(std::string* s, unsigned v)
{
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
}

// Entries of a colour table written for n colours, and its size bits.
int TableBits(size_t n)
{
    // The size bits stand for 2 << bits entries, so 5 colours give bits = 2 and a table of 8. The
    // cap of 7 limits a table to 256.
    int bits = 0;
    while ((2u << bits) < n && bits < 7)
        ++bits;
    return bits;
}

void PutTable(std::string* s, const std::vector<Rgb>& table)
{
    // Writes exactly as many entries as the size bits announce, padded with black; otherwise a
    // reader would take the bytes that follow for colours, or colours for what follows. Colours
    // beyond 256 are left out.
    const size_t entries = size_t(2) << TableBits(table.size());
    for (size_t i = 0; i < entries; ++i) {
        const Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
        s->push_back(char(c.r));
        s->push_back(char(c.g));
        s->push_back(char(c.b));
    }
}

} // namespace

// Extends the current string w while string plus next byte is already known, else emits w and
// learns the longer string. With minCodeSize 2, the indices 1 1 1 1 give 4 (clear), 1, 6, 1, 5
// (end). Each index must be below 1 << minCodeSize, or it would be mistaken for a control code or
// a learned string.
std::vector<uint16_t> LzwCodes(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull, bool endCode)
{
    const unsigned clear = 1u << minCodeSize;
    std::vector<uint16_t> codes{uint16_t(clear)};
    // child[code x 256 + byte]: the code of string(code) + byte, 0 = none.
    // Only the slots in use are cleared again at a clear code.
    std::vector<uint16_t> child(size_t(4096) * 256, 0);
    std::vector<size_t> used;
    // The two codes after the roots are clear and end, so learned strings start at clear + 2. This
    // is also why 0 can mean "none" in child.
    unsigned next = clear + 2;
    if (!indices.empty()) {
        unsigned w = indices[0];
        for (size_t i = 1; i < indices.size(); ++i) {
            const uint8_t k = indices[i];
            const size_t slot = size_t(w) * 256 + k;
            if (child[slot]) {
                w = child[slot];
                continue;
            }
            codes.push_back(uint16_t(w));
            // Codes have at most 12 bits, so the table is full at 4096. Without clearWhenFull it
            // then stays frozen and coding goes on with the strings already learned.
            if (next < 4096) {
                child[slot] = uint16_t(next++);
                used.push_back(slot);
            } else if (clearWhenFull) {
                codes.push_back(uint16_t(clear));
                for (size_t u : used)
                    child[u] = 0;
                used.clear();
                next = clear + 2;
            }
            w = k;
        }
        codes.push_back(uint16_t(w));
    }
    if (endCode)
        codes.push_back(uint16_t(clear + 1));
    return codes;
}

// Follows the table as a decoder would build it, to widen the codes at the same moment. For the
// codes 4, 1, 6, 1, 5 at minCodeSize 2, next reaches 8 after the second 1, so the end code takes 4
// bits and the output is 8C 53.
std::string PackCodes(const std::vector<uint16_t>& codes, int minCodeSize)
{
    const unsigned clear = 1u << minCodeSize;
    std::string out;
    uint64_t bits = 0;
    int count = 0;
    int width = minCodeSize + 1;
    unsigned next = clear + 2;
    bool first = true;
    for (uint16_t code : codes) {
        bits |= uint64_t(code & ((1u << width) - 1)) << count;
        count += width;
        while (count >= 8) {
            out.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
        // The clear code itself is still written at the old width; the reset applies from the code
        // after it.
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1)
            continue;
        // The first code after a clear adds no entry, because a decoder needs a previous string to
        // extend. Its table thus runs one entry behind that of LzwCodes.
        if (first)
            first = false;
        else if (next < 4096)
            ++next;
        if (next >= (1u << width) && width < 12)
            ++width;
    }
    // The last bits are sent in a byte of their own, with zeros above them.
    if (count > 0)
        out.push_back(char(bits & 0xFF));
    return out;
}

// Each block starts with its length in one byte, so blockSize must be 1 to 255; 0 would never
// advance. With 255, 600 bytes become blocks of 255, 255 and 90. Empty input gives just the
// terminator.
std::string SubBlocks(const std::string& bytes, size_t blockSize)
{
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += blockSize) {
        const size_t n = bytes.size() - at < blockSize ? bytes.size() - at : blockSize;
        out.push_back(char(n));
        out.append(bytes, at, n);
    }
    out.push_back('\0');
    return out;
}

std::string ImageData(const std::vector<uint16_t>& codes, int minCodeSize)
{
    return std::string(1, char(minCodeSize)) + SubBlocks(PackCodes(codes, minCodeSize));
}

std::string Head(const Gif& gif)
{
    std::string s = "GIF" + gif.version;
    Put16(&s, gif.width);
    Put16(&s, gif.height);
    const bool table = !gif.globalTable.empty();
    s.push_back(char(table ? 0x80 | TableBits(gif.globalTable.size()) : 0));
    s.push_back(char(gif.background));
    s.push_back('\0');
    if (table)
        PutTable(&s, gif.globalTable);
    return s;
}

std::string Control(int disposal, bool transparent, uint8_t index, uint16_t delay)
{
    std::string s = "\x21\xF9\x04";
    // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 1 with
    // transparency gives 0x05.
    s.push_back(char(((disposal & 7) << 2) | (transparent ? 1 : 0)));
    Put16(&s, delay);
    s.push_back(char(index));
    s.push_back('\0');
    return s;
}

std::string ImageBlock(const Image& image, int globalEntries)
{
    std::string s;
    if (image.control)
        s += Control(image.disposal, image.transparent, image.transparentIndex, image.delay);
    s.push_back('\x2C');
    Put16(&s, image.left);
    Put16(&s, image.top);
    Put16(&s, image.width);
    Put16(&s, image.height);
    const bool local = !image.localTable.empty();
    s.push_back(char((local ? 0x80 | TableBits(image.localTable.size()) : 0) | (image.interlaced ? 0x40 : 0)));
    if (local)
        PutTable(&s, image.localTable);
    // Supplied data goes out unchanged and the indices are ignored, so it must bring its own code
    // size byte and block terminator, as ImageData produces them.
    if (!image.data.empty()) {
        s += image.data;
        return s;
    }
    int minCodeSize = image.minCodeSize;
    if (minCodeSize == 0) {
        const size_t entries = local ? image.localTable.size() : size_t(globalEntries);
        // Just enough bits for the table: 16 entries give 3 + 1 = 4. Two entries would give 1, but
        // GIF's smallest code size is 2.
        minCodeSize = TableBits(entries) + 1;
        if (minCodeSize < 2)
            minCodeSize = 2;
    }
    s += ImageData(LzwCodes(image.indices, minCodeSize), minCodeSize);
    return s;
}

std::string Comment(const std::string& text)
{
    return "\x21\xFE" + SubBlocks(text);
}

std::string Build(const Gif& gif)
{
    std::string s = Head(gif);
    for (const Image& image : gif.images)
        s += ImageBlock(image, int(gif.globalTable.size()));
    if (gif.trailer)
        s.push_back('\x3B');
    return s;
}

// The same arguments always give the same bytes, since the noise comes from seed alone. The seed
// runs on from frame to frame, so the noise differs between them.
std::string NoisyAnimation(int frames, int width, int height, bool deferredClear, uint32_t seed)
{
    Gif gif;
    gif.width = uint16_t(width);
    gif.height = uint16_t(height);
    for (int i = 0; i < 256; ++i)
        gif.globalTable.push_back({uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
    for (int f = 0; f < frames; ++f) {
        Image image;
        image.width = uint16_t(width);
        image.height = uint16_t(height);
        image.control = true;
        image.disposal = 1;
        image.delay = 4;
        image.minCodeSize = 8;
        image.indices.resize(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                // A slope that shifts with f, plus noise of 0 to 8. At 100 x 50 with x = 10, f =
                // 2, y = 5 it is 24 + 4 = 28 before the noise. Values past 255 wrap, which is
                // harmless as the table has 256 colours.
                const int v = (x + f) * 200 / (width ? width : 1) + y * 40 / (height ? height : 1);
                image.indices[size_t(y) * width + x] = uint8_t(v + int((seed >> 16) % 9));
            }
        // Encoded here and not left to ImageBlock, which has no way to pass on the choice about
        // clearing a full table.
        image.data = ImageData(LzwCodes(image.indices, 8, !deferredClear), 8);
        gif.images.push_back(std::move(image));
    }
    return Build(gif);
}

} // namespace anigif
