// The LZW decoder: codes least significant bit first, a table of strings
// kept as places in the output (every code with a string is one copy), and
// quick runs of the ordinary codes between the rare ones.
#include "gif/Lzw.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gif/Gif.h"
#include "platform/CpuFeatures.h"
#include "platform/KeptScratch.h"

namespace gif {
namespace {

struct LzwEntry {
    uint32_t pos; // the place where the string was last written
    uint32_t len;
};

// Places of the output: on a 32-bit processor a byte's address itself, so
// that reading a string adds nothing and the loops keep one register more;
// on a 64-bit one the offset from the start of the buffer (the kLzwRoom
// before the output), which keeps table entries at 8 bytes.
constexpr bool kAddressPlaces = sizeof(uintptr_t) == sizeof(uint32_t);

struct Places {
    uintptr_t origin; // the buffer's start; unused for address places
    uint8_t* At(uint32_t place) const
    {
        return reinterpret_cast<uint8_t*>((kAddressPlaces ? 0 : origin) + place);
    }
    // The place of the buffer's first byte.
    uint32_t First() const { return kAddressPlaces ? uint32_t(origin) : 0; }
};

// Copies a string that appeared earlier in the output. The source may
// overlap the destination (the previous string + its first byte), in which
// case the copy must run forward byte by byte.
inline void CopyString(Places out, uint32_t dst, uint32_t src, uint32_t len, uint64_t capacity)
{
    uint8_t* d = out.At(dst);
    const uint8_t* s = out.At(src);
    if (dst - src >= 8 && dst + uint64_t(len) + 8 <= capacity) {
        for (uint32_t i = 0; i < len; i += 8)
            std::memcpy(d + i, s + i, 8);
    } else {
        for (uint32_t i = 0; i < len; ++i)
            d[i] = s[i];
    }
}

// A string of at most 16 bytes: 16 loaded, then stored, with no loop to
// mispredict. A table string ends at or before the place it is copied to,
// so the bytes it needs are read before any is overwritten, however close
// behind it lies; the bytes past the string are scratch.
inline void CopyShortString(uint8_t* dst, const uint8_t* src)
{
    std::memmove(dst, src, 16);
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
    // Whether the last run of ordinary codes was long: only then are eight
    // codes a step worth their start (see TakeEights).
    bool longRuns = false;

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

// What the caller knows of the table when a string is added.
enum class TableState {
    kFilling, // the next free code is below 4096
    kFull,    // the next free code is 4096
    kEither,
};

// Adds the previous string + one byte (the first byte of the string that
// follows it) as the next free code. A full table takes no more strings
// and keeps its 12-bit codes until a clear code comes (a deferred clear,
// which encoders write and GIF89a allows): an entry past the last is
// written and never read.
template <TableState State>
inline void AddString(LzwEntry* table, uint32_t* next, uint32_t prevPos, uint32_t prevLen)
{
    if (State == TableState::kFull)
        return;
    table[*next] = {prevPos, prevLen + 1};
    *next += State == TableState::kFilling ? 1 : uint32_t(*next < 4096);
}

// Codes that need no check but the ones made once for a run of them: a
// string of at most 16 bytes already in the table, ending at or before the
// limit, read with a quick load, at one width.
// The previous string is the one that ends at `pos`: its length is pos -
// prevPos.
struct QuickRun {
    Places base;
    LzwEntry* table;
    uint32_t pos, prevPos, next;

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
        CopyShortString(base.At(pos), base.At(e.pos));
        AddString<Full ? TableState::kFull : TableState::kFilling>(table, &next, prevPos, pos - prevPos);
        prevPos = pos;
        pos += e.len;
        return true;
    }
};

// Eight codes of W bits fill W bytes: with 32-bit words the codes of a
// width that does not fill three bytes exactly are taken eight a step, from
// a step's bit shift S (its first bit, modulo 8), which every step of the
// run shares, made a constant here so that every load and shift of the step
// is one too: two codes a load. From p while p <= pLast (a step's codes end
// at or before the run's stop, and its last load ends 32 - W bits past
// them, inside the data) and the output may take the step's 8 strings. The
// place of the first code not taken is returned as a bit of the data;
// *refused tells whether that code was refused or only not reached.
template <unsigned W, unsigned S, bool Full>
uint32_t TakeEights(QuickRun& q, const uint8_t* codes, const uint8_t* p, const uint8_t* pLast, uint32_t posLast,
                    bool* refused)
{
    constexpr uint32_t mask = (1u << W) - 1;
    for (; p <= pLast && q.pos <= posLast; p += W) {
#pragma GCC unroll 4
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned b = S + 2 * j * W;
            const uint32_t g = LoadLe<uint32_t>(p + (b >> 3)) >> (b & 7);
            if (!q.template Take<Full>(g & mask))
                return *refused = true, uint32_t(p - codes) * 8 + b;
            if (!q.template Take<Full>((g >> W) & mask))
                return *refused = true, uint32_t(p - codes) * 8 + b + W;
        }
    }
    return uint32_t(p - codes) * 8 + S;
}

template <unsigned W, bool Full>
uint32_t TakeEightsAt(unsigned shift, QuickRun& q, const uint8_t* codes, const uint8_t* p, const uint8_t* pLast,
                      uint32_t posLast, bool* refused)
{
    switch (shift) {
    case 0: return TakeEights<W, 0, Full>(q, codes, p, pLast, posLast, refused);
    case 1: return TakeEights<W, 1, Full>(q, codes, p, pLast, posLast, refused);
    case 2: return TakeEights<W, 2, Full>(q, codes, p, pLast, posLast, refused);
    case 3: return TakeEights<W, 3, Full>(q, codes, p, pLast, posLast, refused);
    case 4: return TakeEights<W, 4, Full>(q, codes, p, pLast, posLast, refused);
    case 5: return TakeEights<W, 5, Full>(q, codes, p, pLast, posLast, refused);
    case 6: return TakeEights<W, 6, Full>(q, codes, p, pLast, posLast, refused);
    default: return TakeEights<W, 7, Full>(q, codes, p, pLast, posLast, refused);
    }
}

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
    // posEnd is at least kLzwRoom - 16, above 16 * 7.
    if constexpr (kWordBytes == 4 && 24 % W == 0) {
        // Below 12 bits only after a long run (see TakeEights).
        if (W == 12 || reader.longRuns) {
            // A 32-bit word holds only two or three codes of these widths, but
            // they fill three bytes exactly: the shift is the same for every
            // load, and a step takes two loads, three bytes apart, while its
            // codes end at or before `stop`. Its loads then lie inside the
            // data: stop is at most quickBits, 24 bits before the data's end,
            // and a step's last load ends 8 bits past the step's codes.
            constexpr unsigned n3 = 24 / W;
            const Bits bit0 = *bitAt;
            const unsigned shift = unsigned(bit0 & 7);
            const uint8_t* const p0 = reader.codes + (bit0 >> 3);
            // The step from p = codes + k starts at bit 8 k + shift.
            if (stop < bit0 + 48)
                return;
            const uint8_t* const pLast = reader.codes + ((stop - 48 - shift) >> 3);
            const uint32_t posLast = posEnd - 16 * (2 * n3 - 1);
            const uint8_t* p = p0;
            while (p <= pLast && q.pos <= posLast) {
                const uint32_t g0 = LoadLe<uint32_t>(p) >> shift;
                const uint32_t g1 = LoadLe<uint32_t>(p + 3) >> shift;
#pragma GCC unroll 4
                for (unsigned i = 0; i < n3; ++i) {
                    if (!q.template Take<Full>((g0 >> (i * W)) & mask)) {
                        *bitAt = bit0 + Bits(p - p0) * 8 + i * W;
                        return;
                    }
                }
#pragma GCC unroll 4
                for (unsigned i = 0; i < n3; ++i) {
                    if (!q.template Take<Full>((g1 >> (i * W)) & mask)) {
                        *bitAt = bit0 + Bits(p - p0) * 8 + 24 + i * W;
                        return;
                    }
                }
                p += 6;
            }
            *bitAt = bit0 + Bits(p - p0) * 8;
            return;
        }
    }
    if constexpr (kWordBytes == 4 && 24 % W != 0) {
        // The codes short of a step are left to the groups below.
        const Bits bit0 = *bitAt;
        if (reader.longRuns && stop >= bit0 + 8 * W) {
            const unsigned shift = unsigned(bit0 & 7);
            const uint8_t* const pLast = reader.codes + ((stop - 8 * W - shift) >> 3);
            bool refused = false;
            *bitAt = TakeEightsAt<W, Full>(shift, q, reader.codes, reader.codes + (bit0 >> 3), pLast, posEnd - 16 * 7,
                                           &refused);
            if (refused)
                return;
        }
    }
    const Bits loadEnd = reader.bytes >= kWordBytes ? (Bits(reader.bytes) - (kWordBytes - 1)) * 8 : 0;
    Bits bit = *bitAt;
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
inline void TakeOrdinaryCodes(CodeReader<Bits>& reader, Places base, LzwEntry* table, uint32_t limit, uint32_t* posAt,
                              uint32_t* prevPosAt, uint32_t* nextAt)
{
    QuickRun q{base, table, *posAt, *prevPosAt, *nextAt};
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
    reader.longRuns = bit - reader.bitPos >= 16 * 12;
    reader.bitPos = bit;
    *posAt = q.pos;
    *prevPosAt = q.prevPos;
    *nextAt = q.next;
    reader.Widen(q.next);
}

// The table at the start of an image: the single-byte strings (their bytes
// in the kLzwRoom before the output: 16 of them when the image's literal
// codes reach no further, the bytes past them being scratch; copies of a
// size known here are a few vector moves, where one of the literals' own
// count would be a string move slow to start), and the clear and end codes.
void StartTable(Places base, LzwEntry* table, uint32_t clear)
{
    if (clear <= 16)
        std::memcpy(base.At(base.First()), kLiteralBytes, 16);
    else
        std::memcpy(base.At(base.First()), kLiteralBytes, 256);
    // Minimum code sizes above 8 give literal codes past 255: their byte is
    // the code's low 8 bits.
    const uint32_t literals = clear < 4096 ? clear : 4096;
    if (kAddressPlaces) {
        const uint32_t first = base.First();
        for (uint32_t k = 0; k < literals; ++k)
            table[k] = {first + (k & 0xFF), 1};
    } else {
        std::memcpy(table, kLiteralEntries, (literals < 256 ? literals : 256) * sizeof(LzwEntry));
        for (uint32_t k = 256; k < literals; ++k)
            table[k] = {k & 0xFF, 1};
    }
    // The clear and end codes look like long strings, which the quick run
    // leaves to the code by code steps (with a minimum code size of 12 they
    // lie past the literals, where the quick run never goes).
    if (clear < 4096)
        table[clear] = table[clear + 1] = {0, 0xFFFFFFFFu};
}

// Where one decode stands: the place the output has reached and the
// previous string, which ends there (its length is pos - prevPos).
struct LzwAt {
    uint32_t pos;
    uint32_t prevPos;
    uint32_t next;
};

// A code after the first, neither clear nor end: its string, or for the
// code with no string yet the previous string + its own first byte, which
// is exactly the entry being added. false when it would pass the limit.
inline bool TakeString(uint32_t code, Places base, LzwEntry* table, uint32_t limit, uint64_t capacity, bool slack,
                       LzwAt* at)
{
    const uint32_t prevLen = at->pos - at->prevPos;
    uint32_t len;
    if (code < at->next) {
        // A single byte or a table string alike: both are a copy.
        const LzwEntry e = table[code];
        len = e.len;
        if (len > limit - at->pos)
            return false;
        if (len <= 16 && slack)
            CopyShortString(base.At(at->pos), base.At(e.pos));
        else
            CopyString(base, at->pos, e.pos, len, capacity);
    } else {
        len = prevLen + 1;
        if (len > limit - at->pos)
            return false;
        CopyString(base, at->pos, at->prevPos, len, capacity);
    }
    AddString<TableState::kEither>(table, &at->next, at->prevPos, prevLen);
    at->prevPos = at->pos;
    at->pos += len;
    return true;
}

// The decoder proper, with bit positions of type Bits. `capacity` >=
// outSize is how far the buffer may be written (scratch past outSize is
// overwritten freely); the kLzwRoom bytes before `out` are scratch too.
template <typename Bits>
int DecodeLzwWith(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                  size_t capacity, size_t* reached)
{
    const uint32_t clear = 1u << minCodeSize;
    const uint32_t endCode = clear + 1;
    const Places base{uintptr_t(out - kLzwRoom)};
    const uint32_t first = base.First() + kLzwRoom; // the output's first place
    // The end of the buffer as a place (the caller checked that it fits in
    // 32 bits).
    const uint64_t end = uint64_t(base.First()) + kLzwRoom + capacity;
    // Room for the writes past the last entry: a full table writes entry
    // 4096, and a minimum code size of 12 starts the next free code at 4098.
    LzwEntry table[4099];
    StartTable(base, table, clear);
    CodeReader<Bits> reader(codes, codeBytes, minCodeSize);
    LzwAt at{first, first, clear + 2};
    const uint32_t limit = first + uint32_t(outSize);
    // Sixteen bytes may be written from any place below the limit.
    const bool slack = end >= uint64_t(limit) + 16;
    uint32_t code;
    int status = kGifOk;
    for (;;) {
        // The first code, at the start and after every clear code.
        if (!reader.Next(&code))
            break; // the data ended: what was decoded stands
        if (code == clear) {
            reader.Restart();
            at.next = clear + 2;
            continue;
        }
        if (code >= endCode || at.pos >= limit) {
            status = code >= endCode ? kGifFirstCode : kGifTooManyPixels;
            break;
        }
        *base.At(at.pos) = uint8_t(code);
        at.prevPos = at.pos++;
        reader.Widen(at.next);
        for (;;) {
            if (slack && reader.width <= 12)
                TakeOrdinaryCodes(reader, base, table, limit, &at.pos, &at.prevPos, &at.next);
            if (!reader.Next(&code))
                return *reached = at.pos - first, kGifOk;
            // The clear and end codes with one test.
            if (code - clear < 2) {
                if (code == endCode)
                    return *reached = at.pos - first, kGifOk;
                reader.Restart();
                at.next = clear + 2;
                break;
            }
            if (!TakeString(code, base, table, limit, end, slack, &at))
                return *reached = at.pos - first, kGifTooManyPixels;
            reader.Widen(at.next);
        }
    }
    *reached = at.pos - first;
    return status;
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

} // namespace

int DecodeLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
              size_t capacity, size_t* reached)
{
    *reached = 0;
    if (!LzwMinCodeSizeValid(minCodeSize))
        return kGifMinCodeSize;
    if (outSize > 0xFFFFFFF0u - kLzwRoom || capacity > 0xFFFFFFF0u - kLzwRoom)
        return kGifBudget;
    // Address places: the buffer's end (and 16 bytes past it) fits in 32
    // bits, as any real buffer's does.
    if (kAddressPlaces && uint64_t(uintptr_t(out)) + capacity + 16 > 0xFFFFFFFFu)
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

Scratch::Scratch(size_t before, bool keptBlock) : room(before), kept(keptBlock)
{
    if (room + kLzwSlack < kInline) {
        data = local + room;
        capacity = kInline - room;
    }
}

void Scratch::FreeHeap()
{
    if (!heap)
        return; // the usual case: a free of null is a call into the heap on Windows
    if (kept)
        platform::GiveScratch(heap, heapBytes);
    else
        std::free(heap);
    heap = nullptr;
}

bool Scratch::Reserve(size_t n)
{
    if (n + kLzwSlack <= capacity)
        return true;
    const size_t want = n + kLzwSlack;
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

size_t LzwOutputBound(int minCodeSize, size_t codeBytes)
{
    // Code k after a clear gives at most k bytes: the first one, and then
    // a string of the table (each made one longer than a string before it)
    // or the previous string and one byte. No string of a table of 4096
    // is longer than 4097. Codes are at least minCodeSize + 1 bits wide.
    const int width = minCodeSize + 1 > 0 ? minCodeSize + 1 : 1;
    const uint64_t codes = uint64_t(codeBytes) * 8 / unsigned(width) + 1;
    const uint64_t ramp = codes < 4097 ? codes : 4097;
    const uint64_t total = ramp * (ramp + 1) / 2 + (codes - ramp) * 4097;
    return total < uint64_t(SIZE_MAX) ? size_t(total) : SIZE_MAX;
}

size_t LzwClipBytes(int minCodeSize, size_t codeBytes, size_t pixels, size_t kept)
{
    const size_t bound = LzwOutputBound(minCodeSize, codeBytes);
    const size_t output = bound < pixels ? bound : pixels;
    return output > kept ? output : kept;
}

int DecodeLzwClip(int minCodeSize, const uint8_t* codes, size_t codeBytes, size_t imageWidth, size_t pixels,
                  size_t keepW, size_t keepH, Scratch* buffer, size_t* reached)
{
    *reached = 0;
    if (!buffer->Reserve(LzwClipBytes(minCodeSize, codeBytes, pixels, keepW * keepH)))
        return kGifMemory;
    return DecodeLzwClip(minCodeSize, codes, codeBytes, imageWidth, pixels, keepW, keepH, buffer->data,
                         buffer->capacity, reached);
}

int DecodeLzwClip(int minCodeSize, const uint8_t* codes, size_t codeBytes, size_t imageWidth, size_t pixels,
                  size_t keepW, size_t keepH, uint8_t* data, size_t capacity, size_t* reached)
{
    *reached = 0;
    if (capacity < LzwClipBytes(minCodeSize, codeBytes, pixels, keepW * keepH))
        return kGifMemory;
    // The bound holds every byte the codes can give, so only the image's
    // own size stops them with too many pixels.
    const size_t bound = LzwOutputBound(minCodeSize, codeBytes);
    const int status =
        DecodeLzw(minCodeSize, codes, codeBytes, data, bound < pixels ? bound : pixels, capacity, reached);
    if (status != kGifOk)
        return status;
    // Row y moves from y x imageWidth down to y x keepW: never onto a byte
    // of a later row before it is moved (keepW <= imageWidth).
    for (size_t y = 0; y < keepH; ++y) {
        const size_t from = y * imageWidth;
        const size_t given = *reached > from ? *reached - from : 0;
        const size_t n = given < keepW ? given : keepW;
        std::memmove(data + y * keepW, data + from, n);
        std::memset(data + y * keepW + n, 0, keepW - n);
    }
    return kGifOk;
}

} // namespace gif

int DecodeGifLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                 size_t* reached)
{
    // Through scratch with the room the decoder needs before its output.
    gif::Scratch scratch(gif::kLzwRoom);
    if (!scratch.Reserve(outSize))
        return *reached = 0, kGifMemory;
    const int status = gif::DecodeLzw(minCodeSize, codes, codeBytes, scratch.data, outSize, scratch.capacity, reached);
    if (*reached)
        std::memcpy(out, scratch.data, *reached);
    return status;
}
