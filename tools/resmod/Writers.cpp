#include "Writers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bytes.h"
#include "Cli.h"

namespace resmod {
namespace {

// A FILE* over memory, so that NakedWriteImage writes into the same bytes as
// the words around it.
class MemFile {
public:
    MemFile() : m_file(open_memstream(&m_buf, &m_size))
    {
        if (!m_file)
            Fail(kExitFile, "cannot open a memory stream");
    }
    ~MemFile()
    {
        if (m_file)
            std::fclose(m_file);
        std::free(m_buf);
    }
    FILE* get() { return m_file; }
    void Word(int32_t v)
    {
        uint32_t u = uint32_t(v);
        uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        std::fwrite(b, 1, 4, m_file);
    }
    std::vector<uint8_t> Take()
    {
        bool bad = std::ferror(m_file) != 0;
        std::fclose(m_file);
        m_file = nullptr;
        if (bad)
            Fail(kExitFile, "cannot write to a memory stream");
        return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(m_buf), reinterpret_cast<uint8_t*>(m_buf) + m_size);
    }

private:
    char* m_buf = nullptr;
    size_t m_size = 0;
    FILE* m_file;
};

void WriteSurface(const LibExports& api, MemFile& out, const TImage* s)
{
    if (s)
        api.NakedWriteImage(s, out.get());
    else
        api.writeNullImg(out.get());
}

} // namespace

std::vector<uint8_t> BuildFrameFile(const LibExports& api, const FrameFileOut& f)
{
    const uint32_t v = f.version;
    const FrameFileFields has = FrameFieldsOf(v);
    MemFile out;
    out.Word(int32_t(kCopyRight));
    out.Word(int32_t(kFrameKind));
    out.Word(int32_t(v));
    out.Word(36);
    out.Word(int32_t(f.frames.size()));
    out.Word(f.dirCount);
    out.Word(has.frameWords ? f.headWord7 : 0);
    out.Word(has.frameWords ? f.pointCount : 0);
    out.Word(has.frameWords ? (f.secondImage ? 1 : 0) : 0);

    out.Word(f.width);
    out.Word(f.height);
    out.Word(f.info3);
    out.Word(f.info4);
    out.Word(f.columnStep);
    out.Word(int32_t(f.columns.size()));
    for (int32_t c : f.columns)
        out.Word(c);
    if (has.pairs) {
        size_t n = std::min<size_t>(f.pairs.size(), 5);
        out.Word(int32_t(n));
        for (size_t i = 0; i < n; ++i) {
            out.Word(f.pairs[i][0]);
            out.Word(f.pairs[i][1]);
        }
    }
    if (has.spans)
        out.Word(0); // spans are never written
    if (has.imageWord)
        out.Word(f.imageWord);

    for (const FrameOut& fr : f.frames) {
        out.Word(fr.left);
        out.Word(fr.top);
        if (has.dirTable)
            out.Word(fr.word5);
        WriteSurface(api, out, fr.main);
        if (!has.frameWords)
            continue;
        out.Word(fr.word6);
        out.Word(fr.word7);
        out.Word(fr.word11);
        for (int i = 0; i < f.pointCount; ++i) {
            Point p = size_t(i) < fr.points.size() ? fr.points[size_t(i)] : Point{0, 0};
            out.Word(p.first);
            out.Word(p.second);
        }
        if (f.secondImage) {
            out.Word(fr.left2);
            out.Word(fr.top2);
            WriteSurface(api, out, fr.second);
        }
    }
    if (has.dirTable) {
        const int32_t dirs = std::max(f.dirCount, 0);
        const int32_t perDir = int32_t(f.frames.size()) / std::max(f.dirCount, 1);
        for (int32_t d = 0; d < dirs; ++d) {
            std::array<int32_t, 3> rec = size_t(d) < f.dirs.size() ? f.dirs[size_t(d)]
                                                                   : std::array<int32_t, 3>{perDir, 0, 0};
            out.Word(rec[0]);
            out.Word(rec[1]);
            out.Word(rec[2]);
        }
    }
    return out.Take();
}

std::vector<uint8_t> BuildExtFile(int32_t pointsPerFrame, const std::vector<std::vector<Point>>& framePoints)
{
    ByteWriter w;
    w.I32(0);
    w.I32(0);
    w.I32(int32_t(framePoints.size()));
    w.I32(0);
    w.I32(pointsPerFrame);
    w.I32(0);
    for (const auto& pts : framePoints)
        for (int i = 0; i < pointsPerFrame; ++i) {
            Point p = size_t(i) < pts.size() ? pts[size_t(i)] : Point{0, 0};
            w.I32(p.first);
            w.I32(p.second);
        }
    return std::move(w.bytes());
}

namespace {

// Packs LZW codes least significant bit first into data sub-blocks.
class CodePacker {
public:
    explicit CodePacker(ByteWriter& out) : m_out(out) {}
    void Put(uint32_t code, int width)
    {
        m_acc |= uint64_t(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            Byte(uint8_t(m_acc));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    void Finish()
    {
        if (m_bits > 0)
            Byte(uint8_t(m_acc));
        m_acc = 0;
        m_bits = 0;
        Flush();
        m_out.U8(0); // block terminator
    }

private:
    void Byte(uint8_t b)
    {
        m_block[m_n++] = b;
        if (m_n == 255)
            Flush();
    }
    void Flush()
    {
        if (m_n == 0)
            return;
        m_out.U8(uint32_t(m_n));
        m_out.Bytes(m_block, m_n);
        m_n = 0;
    }
    ByteWriter& m_out;
    uint64_t m_acc = 0;
    int m_bits = 0;
    uint8_t m_block[255];
    size_t m_n = 0;
};

// LZW as a GIF decoder expects it: the decoder's table lags one entry behind
// the encoder's, so the code width grows when the decoder's next free code
// reaches the next power of two, and the encoder clears before its own table
// would pass 4095 entries.
void EncodeLzw(ByteWriter& out, const std::vector<uint8_t>& index, int minCodeSize)
{
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    out.U8(uint32_t(minCodeSize));
    CodePacker packer(out);
    std::vector<int32_t> table(4096 * 256, -1); // (prefix code, byte) -> code
    int width = minCodeSize + 1;
    uint32_t encNext = clear + 2, decNext = clear + 2;
    bool first = true;
    auto reset = [&] {
        std::fill(table.begin(), table.end(), -1);
        width = minCodeSize + 1;
        encNext = decNext = clear + 2;
        first = true;
    };
    auto emit = [&](uint32_t code) {
        packer.Put(code, width);
        if (first) {
            first = false;
            return;
        }
        ++decNext;
        if (decNext == (1u << width) && width < 12)
            ++width;
    };
    packer.Put(clear, width);
    if (index.empty()) {
        packer.Put(end, width);
        packer.Finish();
        return;
    }
    int32_t prefix = index[0];
    for (size_t i = 1; i < index.size(); ++i) {
        uint8_t c = index[i];
        int32_t& slot = table[size_t(prefix) * 256 + c];
        if (slot >= 0) {
            prefix = slot;
            continue;
        }
        emit(uint32_t(prefix));
        if (encNext < 4096) {
            slot = int32_t(encNext++);
        }
        if (encNext == 4096) {
            packer.Put(clear, width);
            reset();
        }
        prefix = c;
    }
    emit(uint32_t(prefix));
    packer.Put(end, width);
    packer.Finish();
}

} // namespace

std::vector<uint8_t> BuildGif(const GifOut& gif)
{
    size_t entries = 2;
    int bits = 1;
    while (entries < gif.palette.size() && entries < 256) {
        entries *= 2;
        ++bits;
    }
    ByteWriter w;
    w.Text("GIF89a");
    w.U16(uint32_t(gif.w));
    w.U16(uint32_t(gif.h));
    w.U8(0x80 | uint32_t((bits - 1) << 4) | uint32_t(bits - 1));
    w.U8(uint32_t(gif.background));
    w.U8(0);
    for (size_t i = 0; i < entries; ++i) {
        Rgba c = i < gif.palette.size() ? gif.palette[i] : kClear;
        w.U8(c.r);
        w.U8(c.g);
        w.U8(c.b);
    }
    if (gif.loop) {
        w.U8(0x21);
        w.U8(0xFF);
        w.U8(11);
        w.Text("NETSCAPE2.0");
        w.U8(3);
        w.U8(1);
        w.U16(0);
        w.U8(0);
    }
    const int minCode = std::max(2, bits);
    for (const GifImageOut& im : gif.images) {
        if (im.control) {
            w.U8(0x21);
            w.U8(0xF9);
            w.U8(4);
            w.U8(uint32_t((im.disposal & 7) << 2) | (im.transparent ? 1u : 0u));
            w.U16(uint32_t(im.delay));
            w.U8(uint32_t(im.transparentIndex));
            w.U8(0);
        }
        w.U8(0x2C);
        w.U16(uint32_t(im.left));
        w.U16(uint32_t(im.top));
        w.U16(uint32_t(im.w));
        w.U16(uint32_t(im.h));
        w.U8(0);
        EncodeLzw(w, im.index, minCode);
    }
    w.U8(0x3B);
    return std::move(w.bytes());
}

std::vector<uint8_t> BuildResFile(int32_t version, int32_t unit, const std::vector<uint8_t>& records,
                                  int32_t dataOffset)
{
    const int32_t count = unit > 0 ? int32_t(records.size() / size_t(unit)) : 0;
    int32_t head = version <= 4 ? 96 : version == 5 ? 132 : std::max(dataOffset, 136);
    ByteWriter w;
    w.U32(kResMagic);
    w.I32(version);
    w.I32(unit);
    w.I32(count);
    w.Zeros(size_t(head) - 16);
    auto put = [&](size_t at, const std::string& text) {
        std::memcpy(&w.bytes()[at], text.data(), std::min<size_t>(text.size(), 31));
    };
    if (version >= 3)
        w.PatchU32(52, 1); // ResVersion
    if (version >= 4)
        put(64, "GBK"); // ResEncording
    if (version >= 6)
        w.PatchU32(132, uint32_t(head));
    w.Bytes(records.data(), records.size());
    return std::move(w.bytes());
}

std::vector<uint8_t> BuildMetaLib(const std::string& body)
{
    ByteWriter w;
    w.U16(kMetaMagic);
    w.U16(kMetaBuild);
    w.U32(kMetaHeadSize);
    w.U32(0); // TotalSize, below
    w.Zeros(20);
    w.Text(body);
    while (w.size() % 4)
        w.U8(0);
    w.PatchU32(8, uint32_t(w.size()));
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= w.size(); i += 4)
        x ^= Word(&w.bytes()[i]);
    w.PatchU32(28, x); // the fix-up word: the XOR of every word is now 0
    return std::move(w.bytes());
}

namespace {

uint16_t Pack565(Rgba c) { return uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3)); }

Rgba Unpack565(uint16_t v)
{
    return {Expand5(v >> 11), Expand6((v >> 5) & 63), Expand5(v & 31), 255};
}

int Distance(Rgba a, Rgba b)
{
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The colour half: c0 > c1 always (four-colour mode, whatever the format),
// or c0 == c1 with every index 0. transparentIndex3 selects DXT1's
// three-colour mode for blocks with transparent pixels.
void ColourHalf(const Rgba px[16], bool allowTransparent, uint8_t out[8])
{
    bool anyClear = false;
    uint16_t lo = 0xFFFF, hi = 0;
    for (int i = 0; i < 16; ++i) {
        if (allowTransparent && px[i].a < 128) {
            anyClear = true;
            continue;
        }
        uint16_t v = Pack565(px[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (hi < lo)
        lo = hi = 0; // every pixel transparent
    uint16_t c0 = hi, c1 = lo;
    if (anyClear)
        std::swap(c0, c1); // c0 <= c1: index 3 is transparent black
    Rgba pal[4] = {Unpack565(c0), Unpack565(c1), {}, {}};
    int colours = 2;
    if (c0 > c1) {
        for (int k = 0; k < 3; ++k) {
            const uint8_t* a = &pal[0].r;
            const uint8_t* b = &pal[1].r;
            (&pal[2].r)[k] = uint8_t((2 * a[k] + b[k]) / 3);
            (&pal[3].r)[k] = uint8_t((a[k] + 2 * b[k]) / 3);
        }
        colours = 4;
    } else if (c0 != c1) {
        pal[2] = {uint8_t((pal[0].r + pal[1].r) / 2), uint8_t((pal[0].g + pal[1].g) / 2),
                  uint8_t((pal[0].b + pal[1].b) / 2), 255};
        colours = 3;
    } else {
        colours = 1;
    }
    uint32_t idx = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t best = 0;
        if (anyClear && px[i].a < 128) {
            best = 3;
        } else {
            int bestD = Distance(px[i], pal[0]);
            for (int k = 1; k < colours; ++k) {
                int d = Distance(px[i], pal[k]);
                if (d < bestD) {
                    bestD = d;
                    best = uint32_t(k);
                }
            }
        }
        idx |= best << (2 * i);
    }
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    for (int k = 0; k < 4; ++k)
        out[4 + k] = uint8_t(idx >> (8 * k));
}

void AlphaHalf(const Rgba px[16], uint8_t out[8])
{
    uint8_t a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        a0 = std::max(a0, px[i].a);
        a1 = std::min(a1, px[i].a);
    }
    int pal[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    int values = 1;
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k)
            pal[k + 1] = ((7 - k) * a0 + k * a1) / 7;
        values = 8;
    }
    uint64_t idx = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0, bestD = 1 << 30;
        for (int k = 0; k < values; ++k) {
            int d = std::abs(px[i].a - pal[k]);
            if (d < bestD) {
                bestD = d;
                best = k;
            }
        }
        idx |= uint64_t(best) << (3 * i);
    }
    out[0] = a0;
    out[1] = a1;
    for (int k = 0; k < 6; ++k)
        out[2 + k] = uint8_t(idx >> (8 * k));
}

template <class F>
std::vector<uint8_t> EncodeBlocks(const Picture& p, size_t blockBytes, F encode)
{
    if (p.w % 4 || p.h % 4)
        Fail(kExitContent, Format("a %dx%d picture cannot be cut into 4x4 blocks", p.w, p.h));
    std::vector<uint8_t> out;
    out.reserve(size_t(p.w / 4) * size_t(p.h / 4) * blockBytes);
    for (int by = 0; by < p.h; by += 4)
        for (int bx = 0; bx < p.w; bx += 4) {
            Rgba px[16];
            for (int i = 0; i < 16; ++i)
                px[i] = p.Get(bx + i % 4, by + i / 4);
            uint8_t block[16];
            encode(px, block);
            out.insert(out.end(), block, block + blockBytes);
        }
    return out;
}

} // namespace

std::vector<uint8_t> EncodeDxt1(const Picture& p)
{
    return EncodeBlocks(p, 8, [](const Rgba px[16], uint8_t* b) { ColourHalf(px, true, b); });
}

std::vector<uint8_t> EncodeDxt5(const Picture& p)
{
    return EncodeBlocks(p, 16, [](const Rgba px[16], uint8_t* b) {
        AlphaHalf(px, b);
        ColourHalf(px, false, b + 8);
    });
}

TImage* MakeSurface(const LibExports& api, const Picture& p, int attrib)
{
    const bool block = IsBlockAttrib(attrib);
    TImage* s = block ? api.CreateImage(p.w / 4, p.h / 4, attrib) : api.CreateImage(p.w, p.h, attrib);
    if (!s)
        Fail(kExitFile, Format("the display gave no %dx%d %s surface", p.w, p.h, AttribName(attrib)));
    uint8_t* rows = TImagePixels(s);
    if (block) {
        std::vector<uint8_t> blocks = attrib == kAttribDXT1 ? EncodeDxt1(p) : EncodeDxt5(p);
        const size_t rowBytes = size_t(p.w / 4) * size_t(AttribUnitBytes(attrib));
        for (int by = 0; by < p.h / 4; ++by)
            std::memcpy(rows + size_t(by) * size_t(s->pitch), &blocks[size_t(by) * rowBytes], rowBytes);
        return s;
    }
    for (int y = 0; y < p.h; ++y) {
        uint8_t* row = rows + size_t(y) * size_t(s->pitch);
        for (int x = 0; x < p.w; ++x) {
            Rgba c = p.Get(x, y);
            if (attrib == kAttrib8888) {
                uint32_t v = api.ComposeHi8888(c.a, c.r, c.g, c.b);
                std::memcpy(row + size_t(x) * 4, &v, 4);
            } else {
                uint16_t v = attrib == kAttrib4444 ? api.ComposeHi4444(c.a, c.r, c.g, c.b)
                                                   : api.ComposeHi1555(c.a, c.r, c.g, c.b);
                std::memcpy(row + size_t(x) * 2, &v, 2);
            }
        }
    }
    return s;
}

const char* AttribName(int attrib)
{
    switch (attrib) {
    case kAttrib1555: return "1555";
    case kAttrib4444: return "4444";
    case kAttrib8888: return "8888";
    case kAttribDXT1: return "DXT1";
    case kAttribDXT3: return "DXT3";
    case kAttribDXT5: return "DXT5";
    default: return "unknown";
    }
}

int AttribByName(const std::string& name)
{
    std::string n;
    for (char c : name)
        n += char(std::tolower(static_cast<unsigned char>(c)));
    if (n == "1555")
        return kAttrib1555;
    if (n == "4444")
        return kAttrib4444;
    if (n == "8888")
        return kAttrib8888;
    if (n == "dxt1")
        return kAttribDXT1;
    if (n == "dxt5")
        return kAttribDXT5;
    return -1;
}

} // namespace resmod
