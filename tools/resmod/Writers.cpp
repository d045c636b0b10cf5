/*
 * Turns values held in memory into the bytes of complete files, and pictures into library
 * surfaces. Each builder fills one growing buffer from front to back and hands it over at the end;
 * the resource and metadata builders also go back to patch head words. Frame files go through a
 * memory stream, because the library writes surfaces to a FILE*. Pictures take a separate path,
 * through a surface from CreateImage that is filled pixel by pixel or with blocks from EncodeDxt.
 * Failures leave through Fail, so a builder that returns has its full result.
 */
#include "Writers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <squish.h>

#include "Bytes.h"
#include "Cli.h"
#include "idimage/FrameFile.h"
#include "record/ResFile.h"

namespace resmod {
namespace {

// A FILE* over memory, so that NakedWriteImage writes into the same bytes as
// the words around it.
class MemFile {
public:
    // open_memstream keeps the addresses of m_buf and m_size and updates them on a flush or close,
    // so neither may be read while data is still buffered.
    MemFile() : m_file(open_memstream(&m_buf, &m_size))
    {
        if (!m_file)
            Fail(kExitFile, "cannot open a memory stream");
    }
    ~MemFile()
    {
        if (m_file)
            std::fclose(m_file);
        // The stream allocates its buffer with malloc and leaves it to the caller. It is freed
        // only after the close, which can still write to it.
        std::free(m_buf);
    }
    FILE* get() { return m_file; }
    void Word(int32_t v)
    {
        // Shifting an unsigned copy gives little-endian bytes on any host: 36 becomes 24 00 00 00
        // in hex, and -1 becomes FF FF FF FF.
        uint32_t u = uint32_t(v);
        uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        std::fwrite(b, 1, 4, m_file);
    }
    std::vector<uint8_t> Take()
    {
        // The error flag has to be read before the close, which destroys the stream.
        bool bad = std::ferror(m_file) != 0;
        std::fclose(m_file);
        // Null keeps the destructor from closing again. Neither Word nor the pointer from get()
        // may be used after this.
        m_file = nullptr;
        if (bad)
            Fail(kExitFile, "cannot write to a memory stream");
        return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(m_buf), reinterpret_cast<uint8_t*>(m_buf) + m_size);
    }

private:
    // These two stay declared before m_file: members are initialised in declaration order, and
    // their initialisers must not run after open_memstream has stored into them.
    char* m_buf = nullptr;
    size_t m_size = 0;
    FILE* m_file;
};

// A missing surface still puts a null image in its place, so the words after it stay where a
// reader looks for them.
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
    // The version alone decides which optional parts appear, in the head and in every frame alike.
    const uint32_t v = f.version;
    const FrameFileFields has = FrameFieldsOf(v);
    MemFile out;
    out.Word(int32_t(kFrameCopyRight));
    out.Word(int32_t(kFrameFileID));
    out.Word(int32_t(v));
    out.Word(kFrameHeadSize);
    out.Word(int32_t(f.frames.size()));
    out.Word(f.dirCount);
    // A version without frame words keeps these three words as 0, so the head is nine words, 36
    // bytes, in every version.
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
        // The clipped count is the one written, so it matches the pairs that follow: 7 pairs given
        // means a count of 5 and 5 pairs.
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
        // The head promises pointCount points for each frame. With pointCount 3, a frame holding
        // one point writes it and then (0, 0) twice; surplus points are dropped.
        for (int i = 0; i < f.pointCount; ++i) {
            Point p = size_t(i) < fr.points.size() ? fr.points[size_t(i)] : Point{0, 0};
            out.Word(p.first);
            out.Word(p.second);
        }
        // The flag in the head decides this, not fr.second: once it is set, a frame without a
        // second surface writes a null image.
        if (f.secondImage) {
            out.Word(fr.left2);
            out.Word(fr.top2);
            WriteSurface(api, out, fr.second);
        }
    }
    if (has.dirTable) {
        const int32_t dirs = std::max(f.dirCount, 0);
        // The divisor is at least 1, so a dirCount of 0 cannot divide by zero. 16 frames in 8
        // directions give 2 for each direction that has no record in f.dirs.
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
            // Every frame takes the same space, padded with zeros or cut. Two frames of 3 points
            // make 24 + 2 x 24 = 72 bytes.
            Point p = size_t(i) < pts.size() ? pts[size_t(i)] : Point{0, 0};
            w.I32(p.first);
            w.I32(p.second);
        }
    return std::move(w.bytes());
}

namespace {

// giflib's output callback. UserData is the ByteWriter given to EGifOpen, and returning n reports
// the whole chunk as written.
int AppendGifBytes(GifFileType* gif, const GifByteType* bytes, int n)
{
    static_cast<ByteWriter*>(gif->UserData)->Bytes(bytes, size_t(n));
    return n;
}

[[noreturn]] void GifFailed(int error)
{
    // giflib returns null for a code it has no text for, and null must not reach a %s.
    const char* why = GifErrorString(error);
    Fail(kExitFile, Format("giflib could not write the GIF: %s", why ? why : "unknown error"));
}

} // namespace

std::vector<uint8_t> BuildGif(const GifOut& gif)
{
    // giflib takes only power-of-two colour maps. 5 colours give 8 entries, the last three black;
    // colours past 256 are dropped.
    int entries = 2;
    while (size_t(entries) < gif.palette.size() && entries < 256)
        entries *= 2;
    std::vector<GifColorType> colours(size_t(entries), GifColorType{0, 0, 0});
    for (size_t i = 0; i < gif.palette.size() && i < colours.size(); ++i)
        colours[i] = {gif.palette[i].r, gif.palette[i].g, gif.palette[i].b};

    // Declared before the guard below, so it is destroyed after it: closing the GIF still writes
    // into this buffer.
    ByteWriter w;
    int error = 0;
    GifFileType* out = EGifOpen(&w, AppendGifBytes, &error);
    if (!out)
        GifFailed(error);
    // Closes the file on every road; a failure after the head is reported
    // by the step that failed.
    struct Close {
        // A reference to out rather than a copy, so setting out to null turns the guard off.
        GifFileType*& f;
        ~Close()
        {
            int ignored = 0;
            if (f)
                EGifCloseFile(f, &ignored);
        }
    } close{out};
    auto check = [&](int result) {
        if (result != GIF_OK)
            GifFailed(out->Error);
    };
    // Must come before the screen descriptor, because giflib writes the version stamp together
    // with it.
    EGifSetGifVersion(out, true);
    ColorMapObject* map = GifMakeMapObject(entries, colours.data());
    if (!map)
        GifFailed(E_GIF_ERR_NOT_ENOUGH_MEM);
    // giflib copies the map, so ours can be freed at once. The result is checked only after that,
    // so a failure does not leak the map.
    const int screen = EGifPutScreenDesc(out, gif.w, gif.h, map->BitsPerPixel, gif.background, map);
    GifFreeMapObject(map);
    check(screen);
    if (gif.loop) {
        // The looping application extension: loop for ever.
        const GifByteType loop[3] = {1, 0, 0};
        check(EGifPutExtensionLeader(out, APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(out, 11, "NETSCAPE2.0"));
        // The block holds the id 1 and then a 16-bit repeat count, low byte first, where 0 means
        // endless.
        check(EGifPutExtensionBlock(out, 3, loop));
        check(EGifPutExtensionTrailer(out));
    }
    for (const GifImageOut& im : gif.images) {
        // A control extension applies to the next image, so it has to be written just before that
        // image's descriptor.
        if (im.control) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = im.disposal & 7;
            gcb.DelayTime = im.delay;
            gcb.TransparentColor = im.transparent ? im.transparentIndex : NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(out, GRAPHICS_EXT_FUNC_CODE, int(n), ext));
        }
        check(EGifPutImageDesc(out, im.left, im.top, im.w, im.h, false, nullptr));
        // EGifPutLine takes a non-const buffer, hence the copy. The resize gives exactly w x h
        // pixels, filling a short image with index 0 and cutting a long one.
        std::vector<GifPixelType> index(im.index.begin(), im.index.end());
        index.resize(size_t(im.w) * size_t(im.h));
        if (!index.empty())
            check(EGifPutLine(out, index.data(), int(index.size())));
    }
    // The guard must find null from here on, or it would close the file twice. The bytes are
    // complete only after this close, which writes the GIF trailer.
    GifFileType* done = out;
    out = nullptr;
    if (EGifCloseFile(done, &error) != GIF_OK)
        GifFailed(error);
    return std::move(w.bytes());
}

std::vector<uint8_t> BuildResFile(int32_t version, int32_t unit, const std::vector<uint8_t>& records,
                                  int32_t dataOffset)
{
    // A unit of 0 or less gives a count of 0 instead of a division by zero.
    const int32_t count = unit > 0 ? int32_t(records.size() / size_t(unit)) : 0;
    // A head that stores its DataOffset has the records there, at least after the head.
    const bool storesOffset = ResHeadBytes(version) == kResHeadFull;
    const int32_t head = storesOffset ? std::max(dataOffset, kResHeadFull) : ResHeadBytes(version);
    ByteWriter w;
    w.U32(uint32_t(kResMagic));
    w.I32(version);
    w.I32(unit);
    w.I32(count);
    // The four words above take 16 bytes and zeros fill the rest of the head, so the patches below
    // land on bytes that exist.
    w.Zeros(size_t(head) - 16);
    // Copies no terminator; the zeros already in the head end the text.
    auto put = [&](size_t at, const std::string& text) {
        std::memcpy(&w.bytes()[at], text.data(), std::min<size_t>(text.size(), 31));
    };
    if (version >= 3)
        w.PatchU32(offsetof(ResHead, ResVersion), 1);
    if (version >= 4)
        put(offsetof(ResHead, ResEncording), "GBK");
    // Stores the offset after it was raised to the minimum, so the word matches where the records
    // really start.
    if (storesOffset)
        w.PatchU32(offsetof(ResHeadAll, resHeadExt), uint32_t(head));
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
    // A 5-byte body after the 32-byte head makes 37 bytes, padded here to 40.
    while (w.size() % 4)
        w.U8(0);
    // The order matters: the size counts the padding, and it is itself one of the words in the
    // XOR, so it must be in place before the checksum is taken.
    w.PatchU32(offsetof(MetaLibHead, TotalSize), uint32_t(w.size()));
    // The fix-up word, the head's last: the XOR of every word is now 0.
    w.PatchU32(kMetaHeadSize - 4, MetaLibChecksum(w.bytes().data(), w.size()));
    return std::move(w.bytes());
}

std::vector<uint8_t> EncodeDxt(const Picture& p, int attrib, int usedW, int usedH)
{
    if (p.w % 4 || p.h % 4)
        Fail(kExitContent, Format("a %dx%d picture cannot be cut into 4x4 blocks", p.w, p.h));
    const int flags = (attrib == kAttribDXT1 ? squish::kDxt1 : squish::kDxt5) | squish::kColourClusterFit;
    const size_t blockBytes = size_t(AttribUnitBytes(attrib));
    std::vector<uint8_t> out(size_t(p.w / 4) * size_t(p.h / 4) * blockBytes);
    uint8_t* block = out.data();
    for (int by = 0; by < p.h; by += 4)
        for (int bx = 0; bx < p.w; bx += 4, block += blockBytes) {
            uint8_t rgba[64];
            int mask = 0;
            // Pixels go row by row within the block: i = 6 is column 2, row 1, stored at rgba +
            // 24.
            for (int i = 0; i < 16; ++i) {
                const int x = bx + i % 4, y = by + i / 4;
                std::memcpy(rgba + 4 * i, &p.px[(size_t(y) * size_t(p.w) + size_t(x)) * 4], 4);
                // With usedW 6 and usedH 4, the block at bx = 4 keeps only its two left columns, a
                // mask of 0x3333.
                if (x < usedW && y < usedH)
                    mask |= 1 << i;
            }
            // A block of padding alone skips the encoder. The zeros already in out are clear in
            // DXT5, where they mean alpha 0, but in DXT1 they would be opaque black, so that
            // format needs its indexes set.
            if (mask)
                squish::CompressMasked(rgba, mask, block, flags);
            else if (attrib == kAttribDXT1)
                std::memset(block + 4, 0xFF, 4); // colours 0 and 0, every index 3: clear
        }
    return out;
}

TImage* MakeSurface(const LibExports& api, const Picture& p, int attrib, int usedW, int usedH)
{
    // Only a negative value means the whole side; 0 stays 0 and makes every pixel padding.
    if (usedW < 0)
        usedW = p.w;
    if (usedH < 0)
        usedH = p.h;
    const bool block = IsBlockAttrib(attrib);
    // For block formats the surface is measured in blocks: a 64x32 picture asks for 16x8.
    TImage* s = block ? api.CreateImage(p.w / 4, p.h / 4, attrib) : api.CreateImage(p.w, p.h, attrib);
    if (!s)
        Fail(kExitFile, Format("the display gave no %dx%d %s surface", p.w, p.h, AttribName(attrib)));
    uint8_t* rows = TImagePixels(s);
    if (block) {
        std::vector<uint8_t> blocks = EncodeDxt(p, attrib, usedW, usedH);
        const size_t rowBytes = size_t(p.w / 4) * size_t(AttribUnitBytes(attrib));
        // Copied row by row because the surface's pitch is its own and need not equal rowBytes.
        for (int by = 0; by < p.h / 4; ++by)
            std::memcpy(rows + size_t(by) * size_t(s->pitch), &blocks[size_t(by) * rowBytes], rowBytes);
        return s;
    }
    // The direct formats ignore usedW and usedH: padding pixels are packed as they stand in the
    // picture.
    for (int y = 0; y < p.h; ++y) {
        uint8_t* row = rows + size_t(y) * size_t(s->pitch);
        for (int x = 0; x < p.w; ++x) {
            Rgba c = p.Get(x, y);
            if (attrib == kAttrib8888) {
                // The library packs the channels, so its own bit layout is used; memcpy stores the
                // value without relying on alignment.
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

// DXT3 has a name in AttribName but gives -1 here; EncodeDxt produces only DXT1 and DXT5 blocks.
int AttribByName(const std::string& name)
{
    std::string n;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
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
