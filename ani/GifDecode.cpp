// GIF reading: the block walk (counting pass, reading pass) and the LZW
// decoder, on the bytes of a whole file in memory.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ani/ImageAni.h"
#include "platform/CpuFeatures.h"
#include "platform/KeptScratch.h"

namespace {

// Writable bytes kept past the end of decode buffers so that short strings
// can be copied eight bytes at a time.
constexpr size_t kSlack = 16;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

struct LzwEntry {
    uint32_t pos; // where the string was last written in the output
    uint32_t len;
};

// Copies a string that appeared earlier in the output. The source may
// overlap the destination (the previous string + its first byte), in which
// case the copy must run forward byte by byte.
inline void CopyString(uint8_t* out, uint32_t dst, uint32_t src, uint32_t len, size_t capacity)
{
    if (dst - src >= 8 && dst + size_t(len) + 8 <= capacity) {
        uint8_t* d = out + dst;
        const uint8_t* s = out + src;
        for (uint32_t i = 0; i < len; i += 8)
            std::memcpy(d + i, s + i, 8);
    } else {
        for (uint32_t i = 0; i < len; ++i)
            out[dst + i] = out[src + i];
    }
}

// A little-endian word of 4 or 8 bytes.
template <typename Word>
Word LoadLe(const uint8_t* p)
{
    Word v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof v == 8)
        v = __builtin_bswap64(v);
    else
        v = __builtin_bswap32(v);
#endif
    return v;
}

// LZW codes, least significant bit first, and the code width rules: the
// width starts at the minimum code size + 1, grows while the next free code
// reaches 2^width up to 12 bits, and a clear code starts it again. `Bits`
// counts bit positions and is the word of the group loads: uint64_t, or
// uint32_t on a 32-bit processor, where 64-bit shifts and sums take
// register pairs (for data short enough, see kNarrowBitsBytes).
template <typename Bits>
struct CodeReader {
    const uint8_t* codes;
    size_t bytes;
    Bits bitPos = 0; // wider than the bytes * 8 it counts to
    // A code starting below this bit is read with one 4-byte load: it lies
    // in those bytes however it is aligned (7 + 13 bits), and whole.
    Bits quickBits;
    int minCodeSize;
    unsigned width;
    uint32_t widthLimit;

    CodeReader(const uint8_t* data, size_t codeBytes, int minCode)
        : codes(data), bytes(codeBytes), quickBits(codeBytes >= 4 ? (Bits(codeBytes) - 3) * 8 : 0),
          minCodeSize(minCode), width(minCode + 1), widthLimit(1u << (minCode + 1))
    {
    }
    // The code at a bit below quickBits, of the given width mask.
    uint32_t At(Bits bit, uint32_t mask) const
    {
        return (LoadLe<uint32_t>(codes + (bit >> 3)) >> (bit & 7)) & mask;
    }
    // The next code; false when fewer bits are left than the width.
    bool Next(uint32_t* code)
    {
        if (bitPos < quickBits) {
            *code = At(bitPos, widthLimit - 1);
        } else {
            if (Bits(bytes) * 8 - bitPos < width)
                return false;
            uint32_t v = 0;
            for (size_t at = size_t(bitPos >> 3), k = 0; at + k < bytes && k < 4; ++k)
                v |= uint32_t(codes[at + k]) << (8 * k);
            *code = (v >> (bitPos & 7)) & (widthLimit - 1);
        }
        bitPos += width;
        return true;
    }
    void Restart()
    {
        width = minCodeSize + 1;
        widthLimit = 1u << width;
    }
    // Checked after the first code too: with a minimum code size of 0 or 1
    // the first free code already reaches the next width.
    void Widen(uint32_t next)
    {
        if (next >= widthLimit && width < 12) {
            ++width;
            widthLimit <<= 1;
        }
    }
};

// The bit positions' type that suits the processor: its pointer width.
using NarrowBits = std::conditional_t<(UINTPTR_MAX > 0xFFFFFFFFu), uint64_t, uint32_t>;
// Code data up to this size counts its bits in 32 bits with room to spare
// (the bit positions reach bytes * 8 + 12, a run's stop at most 4096 codes
// of 12 bits past one); longer data takes 64-bit positions.
constexpr size_t kNarrowBitsBytes = (size_t(0xFFFFFFFFu) >> 3) - (1u << 16);

// Bytes the decoder needs before its output: the single-byte strings are
// kept there, so that every code with a string is one copy.
constexpr uint32_t kLiteralRoom = 264;

// The single-byte strings, made once: every image starts its table with
// them.
struct Literals {
    uint8_t bytes[256];
    LzwEntry entries[256];
    Literals()
    {
        for (uint32_t k = 0; k < 256; ++k) {
            bytes[k] = uint8_t(k);
            entries[k] = {k, 1};
        }
    }
};
const Literals kLiterals;
const uint8_t* const kLiteralBytes = kLiterals.bytes;
const LzwEntry* const kLiteralEntries = kLiterals.entries;

// Codes that need no check but the ones made once for a run of them: a
// string of at most 16 bytes already in the table, ending at or before the
// limit, read with a quick load, at one width.
struct QuickRun {
    uint8_t* base;
    LzwEntry* table;
    uint32_t pos, prevPos, prevLen, next;

    // One code; false, with nothing done, for any other kind (a clear or
    // end code, the next free code, a long string). A full table (12-bit
    // codes, next free code 4096) has no next free code to meet and takes
    // no more strings.
    template <bool Full>
    bool Take(uint32_t code)
    {
        if (!Full && code >= next)
            return false;
        // The clear and end codes have a length no string reaches.
        const LzwEntry e = table[code];
        if (e.len > 16)
            return false;
        // A table string ends at or before pos, so the 16 bytes are read
        // before any of them is overwritten, however close behind it lies.
        uint64_t a, b;
        std::memcpy(&a, base + e.pos, 8);
        std::memcpy(&b, base + e.pos + 8, 8);
        std::memcpy(base + pos, &a, 8);
        std::memcpy(base + pos + 8, &b, 8);
        if (!Full)
            table[next++] = {prevPos, prevLen + 1};
        prevPos = pos;
        prevLen = e.len;
        pos += e.len;
        return true;
    }
};

// Codes of a width known here, several from one load of a Bits word (at
// most 57 or 25 bits after a shift of up to 7), while the whole group lies
// before `stop` and each of its strings may take 16 bytes before posEnd.
// *bitAt is left at the first code not taken.
template <unsigned W, bool Full, typename Bits>
void TakeGroups(QuickRun& q, const CodeReader<Bits>& reader, Bits* bitAt, Bits stop, uint32_t posEnd)
{
    constexpr unsigned kWordBytes = sizeof(Bits);
    constexpr unsigned kUsable = kWordBytes * 8 - 7;
    constexpr unsigned n = kUsable / W < 8 ? kUsable / W : 8;
    constexpr uint32_t mask = (1u << W) - 1;
    const Bits loadEnd = reader.bytes >= kWordBytes ? (Bits(reader.bytes) - (kWordBytes - 1)) * 8 : 0;
    Bits bit = *bitAt;
    // posEnd is at least kLiteralRoom - 16, above 16 * 7.
    while (bit < loadEnd && bit + n * W <= stop && q.pos <= posEnd - 16 * (n - 1)) {
        const Bits group = LoadLe<Bits>(reader.codes + (bit >> 3)) >> (bit & 7);
#pragma GCC unroll 8
        for (unsigned i = 0; i < n; ++i) {
            if (!q.template Take<Full>(uint32_t(group >> (i * W)) & mask)) {
                *bitAt = bit + i * W;
                return;
            }
        }
        bit += n * W;
    }
    *bitAt = bit;
}

// The codes of one run: in groups where the width allows, then one at a
// time.
template <bool Full, typename Bits>
void TakeRun(QuickRun& q, const CodeReader<Bits>& reader, Bits* bitAt, Bits stop, uint32_t posEnd)
{
    switch (Full ? 12 : reader.width) {
    case 6: TakeGroups<6, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 7: TakeGroups<7, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 8: TakeGroups<8, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 9: TakeGroups<9, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 10: TakeGroups<10, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 11: TakeGroups<11, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    case 12: TakeGroups<12, Full, Bits>(q, reader, bitAt, stop, posEnd); break;
    default: break;
    }
    const unsigned width = reader.width;
    const uint32_t mask = reader.widthLimit - 1;
    Bits bit = *bitAt;
    while (bit < stop && q.pos <= posEnd && q.template Take<Full>(reader.At(bit, mask)))
        bit += width;
    *bitAt = bit;
}

// Ordinary codes from the reader's position on, until the first that is
// anything else, the image about to be full, the last bytes of the data or
// the width growing; that code is left unread for the code by code steps.
// The buffer must take 16 bytes written from any position below `limit`.
template <typename Bits>
inline void TakeOrdinaryCodes(CodeReader<Bits>& reader, uint8_t* base, LzwEntry* table, uint32_t limit, uint32_t* posAt,
                              uint32_t* prevPosAt, uint32_t* prevLenAt, uint32_t* nextAt)
{
    QuickRun q{base, table, *posAt, *prevPosAt, *prevLenAt, *nextAt};
    Bits bit = reader.bitPos;
    const uint32_t posEnd = limit - 16;
    // Below 12 bits the width grows once the next free code reaches
    // widthLimit; at 12 the table is full there (4096) and then takes no
    // more strings.
    if (q.next < reader.widthLimit) {
        const Bits widen = bit + Bits(reader.widthLimit - q.next) * reader.width;
        TakeRun<false>(q, reader, &bit, widen < reader.quickBits ? widen : reader.quickBits, posEnd);
    } else if (q.next == 4096 && reader.width == 12) {
        TakeRun<true>(q, reader, &bit, reader.quickBits, posEnd);
    } else {
        return;
    }
    reader.bitPos = bit;
    *posAt = q.pos;
    *prevPosAt = q.prevPos;
    *prevLenAt = q.prevLen;
    *nextAt = q.next;
    reader.Widen(q.next);
}

// The decoder proper, with bit positions of type Bits. `capacity` >=
// outSize is how far the buffer may be written (scratch past outSize is
// overwritten freely); the kLiteralRoom bytes before `out` are scratch too.
// Positions count from those bytes.
template <typename Bits>
int DecodeLzwWith(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                  size_t capacity, size_t* reached)
{

    const uint32_t clear = 1u << minCodeSize;
    const uint32_t endCode = clear + 1;
    uint8_t* const base = out - kLiteralRoom;
    capacity += kLiteralRoom;
    // Room for the writes past the last entry: a full table writes entry
    // 4096, and a minimum code size of 12 starts the next free code at 4098.
    LzwEntry table[4099];
    std::memcpy(base, kLiteralBytes, 256);
    // Minimum code sizes above 8 give literal codes past 255: their byte is
    // the code's low 8 bits.
    const uint32_t literals = clear < 4096 ? clear : 4096;
    std::memcpy(table, kLiteralEntries, (literals < 256 ? literals : 256) * sizeof(LzwEntry));
    for (uint32_t k = 256; k < literals; ++k)
        table[k] = {k & 0xFF, 1};
    // The clear and end codes look like long strings, which the quick run
    // leaves to the code by code steps (with a minimum code size of 12 they
    // lie past the literals, where the quick run never goes).
    if (clear < 4096)
        table[clear] = table[endCode] = {0, 0xFFFFFFFFu};
    CodeReader<Bits> reader(codes, codeBytes, minCodeSize);
    uint32_t next = clear + 2;
    uint32_t pos = kLiteralRoom;
    uint32_t prevPos = 0;
    uint32_t prevLen = 0;
    const uint32_t limit = kLiteralRoom + uint32_t(outSize);
    // Sixteen bytes may be written from any position below the limit.
    const bool slack = capacity >= size_t(limit) + 16;
    uint32_t code;

    for (;;) {
        // The first code, at the start and after every clear code.
        if (!reader.Next(&code))
            break; // the data ended: what was decoded stands
        if (code == clear) {
            reader.Restart();
            next = clear + 2;
            continue;
        }
        if (code >= endCode)
            return *reached = pos - kLiteralRoom, kGifFirstCode;
        if (pos >= limit)
            return *reached = pos - kLiteralRoom, kGifTooManyPixels;
        base[pos] = uint8_t(code);
        prevPos = pos;
        prevLen = 1;
        ++pos;
        reader.Widen(next);

        for (;;) {
            if (slack && reader.width <= 12)
                TakeOrdinaryCodes(reader, base, table, limit, &pos, &prevPos, &prevLen, &next);
            if (!reader.Next(&code))
                return *reached = pos - kLiteralRoom, kGifOk;
            // The clear and end codes with one test.
            if (code - clear < 2) {
                if (code == endCode)
                    return *reached = pos - kLiteralRoom, kGifOk;
                reader.Restart();
                next = clear + 2;
                break;
            }
            uint32_t len;
            if (code < next) {
                // A single byte or a table string alike: both are a copy.
                // Most strings are short: 16 bytes loaded, then stored, with
                // no loop to mispredict. A table string ends at or before
                // pos, so the bytes it needs are read before any is
                // overwritten, however close behind it lies.
                const LzwEntry e = table[code];
                len = e.len;
                if (len > limit - pos)
                    return *reached = pos - kLiteralRoom, kGifTooManyPixels;
                if (len <= 16 && slack) {
                    uint64_t a, b;
                    std::memcpy(&a, base + e.pos, 8);
                    std::memcpy(&b, base + e.pos + 8, 8);
                    std::memcpy(base + pos, &a, 8);
                    std::memcpy(base + pos + 8, &b, 8);
                } else {
                    CopyString(base, pos, e.pos, len, capacity);
                }
            } else {
                // No string yet: the previous string + its own first byte,
                // which is exactly the entry being added.
                len = prevLen + 1;
                if (len > limit - pos)
                    return *reached = pos - kLiteralRoom, kGifTooManyPixels;
                CopyString(base, pos, prevPos, len, capacity);
            }
            // A full table takes no more strings and keeps its 12-bit codes
            // until a clear code comes (a deferred clear, which encoders
            // write and GIF89a allows): an entry past the last is written
            // and never read.
            table[next] = {prevPos, prevLen + 1};
            next += next < 4096;
            prevPos = pos;
            prevLen = len;
            pos += len;
            reader.Widen(next);
        }
    }
    *reached = pos - kLiteralRoom;
    return kGifOk;
}

// The i686 baseline has no SSE: there the decoder with 32-bit positions
// also comes compiled for SSE2 (its 8- and 16-byte string copies in one
// register each), everything it calls inlined into it, and runs where the
// processor's level has SSE2 (the SSSE3 level and up).
#if (defined(__GNUC__) && !defined(__clang__)) && defined(__i386__) && !defined(__SSE2__)
#define RM2_LZW_SSE2_CLONE 1
__attribute__((target("sse2"), flatten)) int DecodeLzwNarrowSse2(int minCodeSize, const uint8_t* codes,
                                                                 size_t codeBytes, uint8_t* out, size_t outSize,
                                                                 size_t capacity, size_t* reached)
{
    return DecodeLzwWith<NarrowBits>(minCodeSize, codes, codeBytes, out, outSize, capacity, reached);
}
#else
#define RM2_LZW_SSE2_CLONE 0
#endif

int DecodeLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
              size_t capacity, size_t* reached)
{
    *reached = 0;
    if (minCodeSize > 12 || minCodeSize < 0)
        return kGifMinCodeSize;
    if (outSize > 0xFFFFFFF0u - kLiteralRoom || capacity > 0xFFFFFFF0u - kLiteralRoom)
        return kGifBudget;
    if constexpr (sizeof(NarrowBits) < sizeof(uint64_t)) {
        if (codeBytes <= kNarrowBitsBytes) {
#if RM2_LZW_SSE2_CLONE
            static const bool sse2 = platform::HasCpuCode(platform::CpuCode::kSsse3);
            if (sse2)
                return DecodeLzwNarrowSse2(minCodeSize, codes, codeBytes, out, outSize, capacity, reached);
#endif
            return DecodeLzwWith<NarrowBits>(minCodeSize, codes, codeBytes, out, outSize, capacity, reached);
        }
    }
    return DecodeLzwWith<uint64_t>(minCodeSize, codes, codeBytes, out, outSize, capacity, reached);
}

// The decoder for an image that reaches past the screen: strings are
// followed through their prefix codes instead of copied from earlier output,
// so only the pixels kept (columns below keepW of rows below keepH, stored
// keepW to a row) need memory. The codes are checked exactly as DecodeLzw
// checks them; *reached counts the image's pixels.
int DecodeLzwKept(int minCodeSize, const uint8_t* codes, size_t codeBytes, size_t imageWidth, size_t pixels,
                  size_t keepW, size_t keepH, uint8_t* out, size_t* reached)
{
    *reached = 0;
    if (minCodeSize > 12 || minCodeSize < 0)
        return kGifMinCodeSize;
    const uint32_t clear = 1u << minCodeSize;
    const uint32_t endCode = clear + 1;
    uint16_t prefix[4096];
    uint8_t suffix[4096];
    uint8_t firstByte[4096];
    uint32_t length[4096];
    uint8_t stack[4096];
    for (uint32_t k = 0; k < clear && k < 4096; ++k) {
        suffix[k] = firstByte[k] = uint8_t(k);
        length[k] = 1;
    }

    CodeReader<uint64_t> reader(codes, codeBytes, minCodeSize);
    uint32_t next = clear + 2;
    bool first = true;
    // The previous string: a code, then `extra` copies of its first byte
    // (only once the table is full and a code has no string).
    uint32_t prev = 0;
    size_t extra = 0;
    size_t pos = 0, x = 0, y = 0;
    auto put = [&](uint8_t v) {
        if (x < keepW && y < keepH)
            out[y * keepW + x] = v;
        if (++x == imageWidth) {
            x = 0;
            ++y;
        }
    };
    auto putString = [&](uint32_t code) {
        unsigned n = 0;
        while (code >= clear) {
            stack[n++] = suffix[code];
            code = prefix[code];
        }
        put(uint8_t(code));
        while (n)
            put(stack[--n]);
    };
    for (;;) {
        uint32_t code;
        if (!reader.Next(&code))
            break;
        if (code == clear) {
            reader.Restart();
            next = clear + 2;
            first = true;
            continue;
        }
        if (first) {
            if (code >= endCode)
                return *reached = pos, kGifFirstCode;
            if (pos >= pixels)
                return *reached = pos, kGifTooManyPixels;
            put(uint8_t(code));
            ++pos;
            prev = code;
            extra = 0;
            first = false;
        } else if (code == endCode) {
            break;
        } else {
            const size_t prevLen = length[prev] + extra;
            if (code < next) {
                if (length[code] > pixels - pos)
                    return *reached = pos, kGifTooManyPixels;
                putString(code);
                pos += length[code];
                if (next < 4096) {
                    prefix[next] = uint16_t(prev);
                    suffix[next] = firstByte[code];
                    firstByte[next] = firstByte[prev];
                    length[next] = length[prev] + 1;
                    ++next;
                }
                prev = code;
                extra = 0;
            } else {
                // No string yet: the previous string + its own first byte.
                if (prevLen + 1 > pixels - pos)
                    return *reached = pos, kGifTooManyPixels;
                putString(prev);
                for (size_t k = 0; k <= extra; ++k)
                    put(firstByte[prev]);
                pos += prevLen + 1;
                if (next < 4096) {
                    prefix[next] = uint16_t(prev);
                    suffix[next] = firstByte[prev];
                    firstByte[next] = firstByte[prev];
                    length[next] = length[prev] + 1;
                    prev = next++;
                } else {
                    ++extra;
                }
            }
        }
        reader.Widen(next);
    }
    *reached = pos;
    return kGifOk;
}

// Growable scratch buffer with kSlack writable bytes past its size and
// `room` before it. Up to kInline bytes in all are kept in the object
// itself, so that a small image costs no heap block; past that a malloc'd
// block of exactly what is asked (the budget counts the largest image, not
// a doubling past it). Growing does not keep the contents: every user
// writes the buffer anew after Reserve. A kept buffer's block comes from,
// and goes back to, the scratch kept from one load to the next.
struct Buffer {
    static constexpr size_t kInline = 8192;
    explicit Buffer(size_t before = 0, bool keptBlock = false) : room(before), kept(keptBlock)
    {
        if (room + kSlack < kInline) {
            data = local + room;
            capacity = kInline - room;
        }
    }
    ~Buffer() { FreeHeap(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    void FreeHeap()
    {
        if (!heap)
            return; // the usual case: a free of null is a call into the heap on Windows
        if (kept)
            platform::GiveScratch(heap, heapBytes);
        else
            std::free(heap);
        heap = nullptr;
    }
    bool Reserve(size_t n)
    {
        if (n + kSlack <= capacity)
            return true;
        const size_t want = n + kSlack;
        FreeHeap();
        heap = static_cast<uint8_t*>(kept ? platform::TakeScratch(room + want, &heapBytes) : std::malloc(room + want));
        if (!heap) {
            data = nullptr;
            capacity = 0;
            return false;
        }
        data = heap + room;
        capacity = want;
        return true;
    }

    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t room;
    bool kept;
    uint8_t* heap = nullptr;
    size_t heapBytes = 0;
    alignas(16) uint8_t local[kInline];
};

// LZW into a caller's buffer, through scratch with the room the decoder
// needs before its output.
int DecodeLzwInto(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                  size_t* reached)
{
    Buffer scratch(kLiteralRoom);
    if (!scratch.Reserve(outSize))
        return *reached = 0, kGifMemory;
    const int status = DecodeLzw(minCodeSize, codes, codeBytes, scratch.data, outSize, scratch.capacity, reached);
    if (*reached)
        std::memcpy(out, scratch.data, *reached);
    return status;
}

// Passes over data sub-blocks up to and including the empty one. false when
// the file ends before the terminator.
bool SkipSubBlocks(const uint8_t* data, size_t size, size_t* pos)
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
        p += n;
    }
    *pos = p;
    return true;
}

// Reads one image's sub-blocks into `codes`. The file must go on after every
// sub-block, the terminator included: an image's data is always followed by
// at least one more byte.
int GatherSubBlocks(const uint8_t* data, size_t size, size_t* pos, Buffer* codes, size_t* codeBytes)
{
    size_t p = *pos;
    size_t total = 0;
    // First find the extent, then copy in one go.
    size_t q = p;
    for (;;) {
        if (q >= size)
            return kGifData;
        const size_t n = data[q++];
        if (q >= size || size - q < n)
            return kGifData;
        if (n == 0)
            break;
        total += n;
        q += n;
    }
    if (!codes->Reserve(total))
        return kGifMemory;
    // Sixteen bytes a move: a copy of a size known to be below 256 is made
    // into a string move, slow to start for every sub-block. The moves read
    // up to 15 bytes past a sub-block where the file goes on that far, and
    // write as far past it, into the next sub-block's place or the slack.
    uint8_t* const out = codes->data;
    size_t at = 0;
    for (;;) {
        const size_t n = data[p++];
        if (n == 0)
            break;
        if (size - p >= n + 15) {
            for (size_t k = 0; k < n; k += 16)
                std::memcpy(out + at + k, data + p + k, 16);
        } else {
            std::memcpy(out + at, data + p, n);
        }
        at += n;
        p += n;
    }
    std::memset(codes->data + at, 0, kSlack);
    *pos = p;
    *codeBytes = total;
    return kGifOk;
}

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

struct Control {
    bool present = false;
    uint8_t packed = 0;
    uint8_t transparentIndex = 0;
};

// One pass over the blocks after the head. Without a sink the images are
// counted and their data skipped.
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

int WalkBlocks(const uint8_t* data, size_t size, size_t pos, const GifScreen& screen, IGifImageSink* sink,
               size_t imageBudget, int* imageCount, GifRefusal* why, size_t* largestImage = nullptr,
               size_t* largestKept = nullptr)
{
    Buffer codes;
    Buffer indices(kLiteralRoom, true);
    Control control;
    int count = 0;
    while (pos < size) {
        const uint8_t block = data[pos++];
        if (block == 0x3B)
            break;
        if (block == 0x00)
            continue;
        if (block == 0x21) {
            if (pos >= size)
                break;
            const uint8_t label = data[pos++];
            if (label != 0x01 && label != 0xF9 && label != 0xFE && label != 0xFF)
                return Refuse(why, kGifExtension, -1, pos - 1, label);
            if (label == 0xF9) {
                control = Control();
                control.present = true;
                // Only a sub-block of exactly four bytes carries the fields;
                // the last one wins.
                size_t p = pos;
                bool complete = true;
                for (;;) {
                    if (p >= size) {
                        complete = false;
                        break;
                    }
                    const size_t n = data[p++];
                    if (n == 0)
                        break;
                    if (size - p < n) {
                        complete = false;
                        break;
                    }
                    if (n == 4) {
                        control.packed = data[p];
                        control.transparentIndex = data[p + 3];
                    }
                    p += n;
                }
                if (!complete)
                    break; // the walk ends at the end of the file
                pos = p;
            } else if (!SkipSubBlocks(data, size, &pos)) {
                break;
            }
            continue;
        }
        if (block != 0x2C)
            return Refuse(why, kGifBlock, -1, pos - 1, block);

        const size_t start = pos - 1;
        if (size - pos < 9)
            return Refuse(why, kGifImageHeader, count, start);
        GifImageInfo info{};
        info.left = Le16(data + pos);
        info.top = Le16(data + pos + 2);
        info.width = Le16(data + pos + 4);
        info.height = Le16(data + pos + 6);
        const uint8_t packed = data[pos + 8];
        pos += 9;
        info.interlaced = (packed & 0x40) != 0;
        if (why) {
            why->width = info.width;
            why->height = info.height;
        }
        if (!ReadColourTable(data, size, packed, &pos, &info.localTable, &info.localTableEntries) || pos >= size)
            return Refuse(why, kGifImageHeader, count, start);
        const size_t dataStart = pos;
        info.hasControl = control.present;
        info.disposal = uint8_t((control.packed >> 2) & 7);
        info.transparentFlag = (control.packed & 1) != 0;
        info.transparentIndex = control.transparentIndex;
        control = Control();

        if (!sink) {
            ++pos; // minimum code size
            const bool ended = SkipSubBlocks(data, size, &pos);
            if (!ended || pos >= size) {
                if (why)
                    why->dataEnded = ended;
                return Refuse(why, kGifData, count, dataStart);
            }
            ++count;
            size_t keptW, keptH;
            KeptPart(info, screen.width, screen.height, &keptW, &keptH);
            const size_t pixels = size_t(info.width) * info.height;
            if (largestImage && pixels > *largestImage)
                *largestImage = pixels;
            if (largestKept && keptW * keptH > *largestKept)
                *largestKept = keptW * keptH;
            continue;
        }

        const int minCodeSize = data[pos++];
        if (minCodeSize > 12)
            return Refuse(why, kGifMinCodeSize, count, dataStart, unsigned(minCodeSize));
        size_t codeBytes = 0;
        int status = GatherSubBlocks(data, size, &pos, &codes, &codeBytes);
        if (status != kGifOk)
            return Refuse(why, status, count, dataStart);
        const size_t pixels = size_t(info.width) * info.height;
        size_t keptW, keptH;
        KeptPart(info, screen.width, screen.height, &keptW, &keptH);
        size_t reached = 0;
        if (sink->KeepsScreenPartOnly() && keptW * keptH < pixels) {
            // Only the part on the screen is held; the sink sees an image of
            // that size at the same place.
            if (keptW * keptH > imageBudget)
                return Refuse(why, kGifBudget, count, start);
            if (!indices.Reserve(keptW * keptH))
                return Refuse(why, kGifMemory, count, start);
            std::memset(indices.data, 0, keptW * keptH);
            status = DecodeLzwKept(minCodeSize, codes.data, codeBytes, info.width, pixels, keptW, keptH,
                                   indices.data, &reached);
            if (status != kGifOk)
                return Refuse(why, status, count, dataStart);
            info.width = uint16_t(keptW);
            info.height = uint16_t(keptH);
            reached = keptW * keptH;
        } else {
            if (pixels > imageBudget)
                return Refuse(why, kGifBudget, count, start);
            if (!indices.Reserve(pixels))
                return Refuse(why, kGifMemory, count, start);
            status = DecodeLzw(minCodeSize, codes.data, codeBytes, indices.data, pixels, indices.capacity, &reached);
            if (status != kGifOk)
                return Refuse(why, status, count, dataStart);
            std::memset(indices.data + reached, 0, pixels - reached);
        }
        status = sink->OnImage(info, indices.data, reached);
        if (status != kGifOk)
            return Refuse(why, status, count, start);
        ++count;
    }
    *imageCount = count;
    return kGifOk;
}

} // namespace

const char* GifStatusName(int status)
{
    static const char* const names[] = {
        "ok", "open", "signature", "version", "header", "block", "extension", "no image", "image header",
        "data", "minimum code size", "first code", "too many pixels", "budget", "memory", "no palette",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == kGifNoPalette + 1, "one name per status");
    return status >= 0 && status <= kGifNoPalette ? names[status] : "?";
}

bool SkipGifSubBlocks(const uint8_t* data, size_t size, size_t* pos) { return SkipSubBlocks(data, size, pos); }

int DecodeGifLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                 size_t* reached)
{
    return DecodeLzwInto(minCodeSize, codes, codeBytes, out, outSize, reached);
}

int DecodeGifImageData(const uint8_t* data, size_t size, size_t* pos, uint8_t* out, size_t outSize,
                       size_t* reached)
{
    *reached = 0;
    size_t p = *pos;
    if (p >= size)
        return kGifData;
    const int minCodeSize = data[p++];
    if (minCodeSize > 12)
        return kGifMinCodeSize;
    Buffer codes;
    size_t codeBytes = 0;
    int status = GatherSubBlocks(data, size, &p, &codes, &codeBytes);
    if (status != kGifOk)
        return status;
    *pos = p;
    return DecodeLzwInto(minCodeSize, codes.data, codeBytes, out, outSize, reached);
}

int WalkGif(const uint8_t* data, size_t size, IGifImageSink* sink, GifRefusal* why)
{
    if (!data || size < 3 || std::memcmp(data, "GIF", 3) != 0)
        return Refuse(why, kGifSignature, -1, 0);
    if (size < 6 || std::memcmp(data + 3, "89a", 3) > 0)
        return Refuse(why, kGifVersion, -1, 3);
    // Width and height, then the packed byte, background and aspect; the
    // file must go on after each group, so after the 13th byte.
    if (size <= 13)
        return Refuse(why, kGifHeader, -1, 6);
    GifScreen screen{};
    screen.width = Le16(data + 6);
    screen.height = Le16(data + 8);
    const uint8_t packed = data[10];
    screen.background = data[11];
    size_t pos = 13;
    if (!ReadColourTable(data, size, packed, &pos, &screen.globalTable, &screen.globalTableEntries))
        return Refuse(why, kGifHeader, -1, 13);

    int count = 0;
    int status =
        WalkBlocks(data, size, pos, screen, nullptr, 0, &count, why, &screen.largestImage, &screen.largestKept);
    if (status != kGifOk)
        return status;
    if (count == 0)
        return Refuse(why, kGifNoImage, -1, pos);
    screen.imageCount = count;

    size_t imageBudget = kGifSizeBudget;
    if (sink) {
        status = sink->OnScreen(screen, &imageBudget);
        if (status != kGifOk)
            return Refuse(why, status, -1, 0);
    }
    int read = 0;
    status = WalkBlocks(data, size, pos, screen, sink, imageBudget, &read, why);
    if (status == kGifOk && read != count)
        status = Refuse(why, kGifBlock, read, 0);
    return status;
}
