/*
 * Turns the bytes of a file into a tree of named fields, with one function per file kind.
 * DetectKind picks the kind from the leading bytes or, failing that, from the name, and
 * InspectBytes hands the bytes to the function for that kind. Each function wraps them in a Reader
 * whose position advances with the reads, so the order of the reads is the file's layout and must
 * stay as it is. Broken content ends in Fail, which does not return, so a caller gets a complete
 * document or none.
 */
#include "FileInfo.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "Cli.h"
#include "GifReason.h"
#include "Writers.h"
#include "gif/Blocks.h"
#include "gif/Gif.h"
#include "idimage/FrameFile.h"
#include "record/ResFile.h"
#include "surface/NakedStream.h"

namespace resmod {
namespace {

// Reads with a description of the place, so that a short file says where it
// ended.
class Reader {
public:
    // The kind is kept as a bare pointer and must outlive the Reader; the callers here pass string
    // literals.
    Reader(ByteView b, const std::string& name, const char* kind) : m_r(b), m_name(name), m_kind(kind) {}

    int32_t I32(const std::string& what)
    {
        int32_t v;
        // Short does not return, so v is set whenever the return below is reached.
        if (!m_r.I32(v))
            Short(what, 4);
        return v;
    }
    // The cast keeps the bits: a word read as -1 comes out as 0xFFFFFFFF.
    uint32_t U32(const std::string& what) { return uint32_t(I32(what)); }
    uint32_t U16(const std::string& what)
    {
        uint32_t v;
        if (!m_r.U16(v))
            Short(what, 2);
        return v;
    }
    uint32_t U8(const std::string& what)
    {
        uint32_t v;
        if (!m_r.U8(v))
            Short(what, 1);
        return v;
    }
    void Skip(int64_t n, const std::string& what)
    {
        // Tested before the cast to size_t below, which would turn -1 into a huge length and
        // report the file as truncated instead of invalid.
        if (n < 0)
            Bad(Format("%s would be %lld bytes long", what.c_str(), (long long)n));
        if (!m_r.Has(size_t(n)))
            Short(what, n);
        m_r.Skip(size_t(n));
    }
    // A count of items of unit bytes each that must fit in the bytes left.
    void Count(int64_t count, int64_t unit, const std::string& what)
    {
        if (count < 0)
            Bad(Format("%s counts %lld items", what.c_str(), (long long)count));
        // Nothing is consumed here. Called ahead of a loop, it stops a false count before nodes
        // are built for it: 1000 items of 4 bytes with 100 bytes left fail at once with 3900 more
        // bytes needed.
        if (count * unit > int64_t(m_r.left()))
            Short(what, count * unit);
    }
    // The offset counts from the start of the file, not from the current position, so this can
    // also move backwards.
    void Seek(int64_t at, const std::string& what)
    {
        if (at < 0 || !m_r.Seek(size_t(at)))
            Bad(Format("%s points to byte %lld, past the end (%zu bytes)", what.c_str(), (long long)at, m_r.size()));
    }
    size_t pos() const { return m_r.pos(); }
    size_t left() const { return m_r.left(); }
    size_t size() const { return m_r.size(); }
    const uint8_t* at(size_t offset) const { return m_r.at(offset); }

    // need counts from the current position, and the bytes still left are subtracted for the
    // message: a 4-byte read with 1 byte left reports 3 more. A caller that knows the missing
    // amount itself has to add left() first, as Ani does.
    [[noreturn]] void Short(const std::string& what, int64_t need)
    {
        Fail(kExitContent, Format("%s: truncated %s: ends at byte %zu in %s (%lld more bytes needed)", m_name.c_str(),
                                  m_kind, m_r.size(), what.c_str(), (long long)(need - int64_t(m_r.left()))));
    }
    [[noreturn]] void Bad(const std::string& what)
    {
        Fail(kExitContent, Format("%s: invalid %s: %s", m_name.c_str(), m_kind, what.c_str()));
    }

private:
    ByteReader m_r;
    std::string m_name;
    const char* m_kind;
};

// One naked surface stream: its head into fields of node, its rows skipped.
void Surface(Reader& in, Node& node, const std::string& prefix, const std::string& what)
{
    // Separate declarators are initialised from left to right, which keeps the four words in file
    // order. As arguments of a single call their order would be unspecified.
    int32_t w = in.I32(what + " head"), h = in.I32(what + " head"), pitch = in.I32(what + " head"),
            attrib = in.I32(what + " head");
    const int side = surface::kNakedMaxSide;
    if (w < 0 || h < 0 || w > side || h > side)
        in.Bad(Format("%s is %dx%d, outside 0..%d", what.c_str(), w, h, side));
    if (pitch < 0)
        in.Bad(Format("%s has a negative pitch %d", what.c_str(), pitch));
    // Only a head of four zero words counts as no surface. Its format is shown as "none", and its
    // rows come to 0 bytes, so the skip below does nothing.
    const bool null = w == 0 && h == 0 && pitch == 0 && attrib == 0;
    // The sides in the head count units of k by k pixels. With k = 4, a head of 16x8 is shown as
    // 64x32 pixels.
    const int k = AttribUnitPixels(attrib);
    node.Add(prefix + "format", null ? "none" : AttribName(attrib));
    node.Add(prefix + "w", w);
    node.Add(prefix + "h", h);
    node.Add(prefix + "pitch", pitch);
    node.Add(prefix + "pixels", Format("%dx%d", w * k, h * k));
    // The pitch covers one row of units, so the rows take pitch * h bytes, whatever k is. The
    // pitch has no upper bound above, hence the 64-bit product: 2000000000 * 4 would overflow an
    // int, while here it reaches Skip intact and fails as truncated.
    in.Skip(int64_t(pitch) * h, what + " rows");
}

// The version decides which optional parts exist, through the flags of FrameFieldsOf. Each flag
// must guard the same words here as in the file, since one word read too many or too few shifts
// everything after it.
Node Frame(ByteView bytes, const std::string& name)
{
    Reader in(bytes, name, "frame file");
    Node doc = Document("frame");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    // These are the two words DetectKind compares; they are not checked again here.
    in.Skip(8, "the head");
    const uint32_t version = in.U32("the head");
    const FrameFileFields has = FrameFieldsOf(version);
    const int32_t headSize = in.I32("the head"), frames = in.I32("the head"), dirs = in.I32("the head");
    // These stay 0 for a version without the frame words, so the document has the same head fields
    // for every version.
    int32_t word7 = 0, points = 0, second = 0;
    if (has.frameWords) {
        word7 = in.I32("the head");
        points = in.I32("the head");
        second = in.I32("the head");
    }
    // Checked after the whole head is read, so a head that ends early is reported as truncated
    // even when its version is unknown too.
    if (!IsFrameFileVersion(version))
        in.Bad(Format("version 0x%x is not one of 0x%x..0x%x", version, unsigned(kFrameVersionFirst),
                      unsigned(kFrameVersionNewest)));
    if (frames < 0 || dirs < 0)
        in.Bad(Format("the head counts %s in %s", Plural(frames, "frame").c_str(), Plural(dirs, "direction").c_str()));
    if (points < 0 || points > kFramePoints)
        in.Bad(Format("the head gives %d points per frame; a frame has room for %d", points, kFramePoints));
    doc.AddHex("version", version);
    doc.Add("head_size", headSize);
    doc.Add("frames", frames);
    doc.Add("directions", dirs);
    // The divisor is at least 1, so a head with 0 directions does not divide by zero. 32 frames in
    // 8 directions give 4.
    doc.Add("frames_per_direction", frames / std::max(dirs, 1));
    doc.Add("head_word7", word7);
    doc.Add("point_count", points);
    doc.Add("second_surface", second != 0);
    // The info block starts where the file's own head size says, not where the reads above
    // stopped, so a longer head is stepped over.
    in.Seek(headSize, "the head size");

    Node info = Node::Object();
    const char* infoNames[6] = {"width", "height", "info3", "info4", "column_step", "column_count"};
    int32_t infoWords[6];
    for (int i = 0; i < 6; ++i) {
        infoWords[i] = in.I32("the info block");
        info.Add(infoNames[i], infoWords[i]);
    }
    doc.Add("info", info);
    const int32_t columns = infoWords[5];
    // The last info word is the length of the column table. Count refuses a negative or oversized
    // value before the loop trusts it.
    in.Count(columns, 4, "the column table");
    Node cols = Node::Array();
    for (int32_t i = 0; i < columns; ++i)
        cols.Push(Node::Int(in.I32("the column table")));
    doc.Add("columns", cols);
    if (has.pairs) {
        // The stored count is shown as it is, but the loop reads between 0 and kFramePairs pairs,
        // so the list can be shorter than pair_count. Each pair adds two numbers to one flat list.
        int32_t pairs = in.I32("the pair count");
        doc.Add("pair_count", pairs);
        Node list = Node::Array();
        for (int32_t i = 0; i < std::clamp(pairs, 0, kFramePairs); ++i) {
            list.Push(Node::Int(in.I32("the pairs")));
            list.Push(Node::Int(in.I32("the pairs")));
        }
        doc.Add("pairs", list);
    }
    if (has.spans) {
        int32_t spans = in.I32("the span count");
        in.Count(spans, kFrameSpanBytes, "the spans");
        doc.Add("spans", spans);
        in.Skip(int64_t(spans) * kFrameSpanBytes, "the spans");
    }
    if (has.imageWord)
        doc.Add("image_word", in.I32("the image word"));

    Node list = Node::Array();
    const int32_t perDir = frames / std::max(dirs, 1);
    // The frame count cannot be checked against the file size up front, because frames differ in
    // size. Each pass reads at least the 8 bytes of left and top, so a count that is too high ends
    // in Short at the first frame that does not fit.
    for (int32_t i = 0; i < frames; ++i) {
        const std::string where = Format("frame %d", i);
        Node f = Node::Object();
        f.Add("index", i);
        // Frames are stored direction by direction. With 32 frames in 8 directions perDir is 4,
        // and frame 13 belongs to direction 3. perDir is 0 when there are fewer frames than
        // directions, hence the test.
        f.Add("dir", perDir > 0 ? i / perDir : 0);
        f.Add("left", in.I32(where));
        f.Add("top", in.I32(where));
        if (has.dirTable)
            f.Add("word5", in.I32(where));
        Surface(in, f, "", where + "'s main surface");
        if (has.frameWords) {
            f.Add("word6", in.I32(where));
            f.Add("word7", in.I32(where));
            f.Add("word11", in.I32(where));
            Node pts = Node::Array();
            // A point is two words: 3 points become a flat list of 6 numbers.
            for (int32_t p = 0; p < points * 2; ++p)
                pts.Push(Node::Int(in.I32(where + "'s points")));
            f.Add("points", pts);
            // The flag comes from the file's head, so either all frames have a second surface or
            // none has.
            if (second) {
                f.Add("second_left", in.I32(where));
                f.Add("second_top", in.I32(where));
                Surface(in, f, "second_", where + "'s second surface");
            }
        }
        list.Push(f);
    }
    doc.Add("frame_list", list);
    // The same flag that adds word5 to each frame also adds this table after the last frame, three
    // words per direction.
    if (has.dirTable) {
        Node dl = Node::Array();
        for (int32_t d = 0; d < dirs; ++d) {
            Node rec = Node::Object();
            const std::string where = Format("the direction table (direction %d)", d);
            rec.Add("frames", in.I32(where));
            rec.Add("word2", in.I32(where));
            rec.Add("word3", in.I32(where));
            dl.Push(rec);
        }
        doc.Add("direction_list", dl);
    }
    // Bytes after the last known part are reported and are not an error.
    doc.Add("trailing_bytes", int64_t(in.left()));
    return doc;
}

Node Ext(ByteView bytes, const std::string& name)
{
    Reader in(bytes, name, "ext file");
    Node doc = Document("ext");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    in.Skip(8, "the head");
    int32_t frames = in.I32("the head");
    in.Skip(4, "the head");
    int32_t per = in.I32("the head");
    in.Skip(4, "the head");
    doc.Add("frames", frames);
    doc.Add("points_per_frame", per);
    // When ExtPointsRead says no, the points are neither read nor checked against the file size,
    // and frame_points stays an empty list.
    const bool used = ExtPointsRead(per, frames);
    doc.Add("used", used);
    Node list = Node::Array();
    if (used) {
        // A point takes two 4-byte words: 10 frames of 4 points need 320 bytes.
        in.Count(int64_t(frames) * per, 8, "the points");
        for (int32_t f = 0; f < frames; ++f) {
            Node pts = Node::Array();
            for (int32_t p = 0; p < per * 2; ++p)
                pts.Push(Node::Int(in.I32("the points")));
            list.Push(pts);
        }
    }
    doc.Add("frame_points", list);
    return doc;
}

Node Ani(ByteView bytes, const std::string& name)
{
    Reader in(bytes, name, ".gsa file");
    Node doc = Document("gsa");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    in.Skip(8, "the head");
    doc.AddHex("version", in.U32("the head"));
    doc.Add("head_size", in.I32("the head"));
    int32_t tw = in.I32("the head"), th = in.I32("the head"), w = in.I32("the head"), h = in.I32("the head"),
            frames = in.I32("the head");
    // The tile sides are divisors below, so 0 is refused for them, while a width, height or frame
    // count of 0 is accepted and gives no tiles.
    if (tw <= 0 || th <= 0 || w < 0 || h < 0 || frames < 0)
        in.Bad(Format("tile %dx%d, size %dx%d, %s", tw, th, w, h, Plural(frames, "frame").c_str()));
    // Rounds up, so a partly filled tile at the edge counts: width 100 with tiles of 64 gives (100
    // + 63) / 64 = 2 columns, and width 0 gives 63 / 64 = 0.
    const int64_t cols = (int64_t(w) + tw - 1) / tw, rows = (int64_t(h) + th - 1) / th;
    const int64_t tiles = cols * rows * frames;
    doc.Add("tile_width", tw);
    doc.Add("tile_height", th);
    doc.Add("width", w);
    doc.Add("height", h);
    doc.Add("frames", frames);
    doc.Add("columns", cols);
    doc.Add("rows", rows);
    doc.Add("tiles", tiles);
    // Only reported: a head outside the limits is still read to the end.
    doc.Add("loadable", AniHeadWithinLimits(tw, th, w, h, frames));
    if (tiles > 0) {
        Node tile = Node::Object();
        Surface(in, tile, "", "tile 0");
        doc.Add("tile", tile);
        // Only tile 0 is read, and its head and rows together are taken as the size of every tile.
        // This relies on kAniHeadSize being exactly the bytes read before the tile.
        const int64_t stride = int64_t(in.pos()) - kAniHeadSize;
        const int64_t need = kAniHeadSize + stride * tiles;
        const int64_t size = int64_t(bytes.size());
        if (need > size) {
            // The tile, counted from 0, in which the file ends: with a stride of 4112 and 10000
            // bytes after the head, tile 2.
            const long long t = (size - kAniHeadSize) / std::max<int64_t>(stride, 1);
            // Short subtracts the bytes left after tile 0, so they are added here and the message
            // shows need - size.
            in.Short(Format("tile %lld of %lld", t, (long long)tiles), need - size + int64_t(in.left()));
        }
        doc.Add("trailing_bytes", int64_t(bytes.size()) - need);
    }
    return doc;
}

Node Gif(ByteView bytes, const std::string& name)
{
    // The blocks as the library's reader walks them: a refusal in its words.
    const GifVerdict verdict = GifBlocksVerdict(bytes);
    if (!verdict.loads) {
        const char* how = verdict.ended ? "truncated" : "invalid";
        Fail(kExitContent, Format("%s: %s GIF file: %s", name.c_str(), how, verdict.reason.c_str()), verdict.reason);
    }
    Reader in(bytes, name, "GIF file");
    Node doc = Document("gif");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    in.Skip(6, "the signature");
    // The offset is absolute: bytes 3 to 5 of the file, such as "89a" from "GIF89a".
    doc.Add("version", std::string(reinterpret_cast<const char*>(in.at(3)), 3));
    const uint32_t w = in.U16("the screen descriptor"), h = in.U16("the screen descriptor");
    const uint32_t packed = in.U8("the screen descriptor"), background = in.U8("the screen descriptor");
    // The pixel aspect ratio, read only to move on to the colour table.
    in.U8("the screen descriptor");
    doc.Add("width", int64_t(w));
    doc.Add("height", int64_t(h));
    // The top bit says whether there is a table, the low three bits give its size: 0xF7 means 2 <<
    // 7 = 256 colours, so 768 bytes are skipped below.
    const int globalColours = (packed & 0x80) ? 2 << (packed & 7) : 0;
    doc.Add("global_colours", globalColours);
    doc.Add("background", int64_t(background));
    in.Skip(globalColours * 3, "the global colour table");

    // What the walk accepted, read for what it shows: the list ends where
    // the walk ends, at the trailer or at the end of the file (the walk
    // takes a file that ends inside an extension or after a block).
    Node list = Node::Array();
    bool loop = false;
    gif::Control control;
    const uint8_t* const data = bytes.data();
    const size_t size = bytes.size();
    // From here on this offset does the walking and the Reader stays behind at the first block.
    size_t pos = in.pos();
    while (pos < size) {
        const uint8_t b = data[pos++];
        if (b == 0x3B)
            break;
        if (b == 0x00)
            continue;
        // pos is already past the 0x21. The peek needs 13 bytes: the label 0xFF, the length 11 and
        // the 11 bytes it covers, of which the first eight are compared. It leaves pos alone,
        // since ReadExtension has to start at the label.
        if (b == 0x21) {
            // The one extension the reader passes over that is shown here:
            // an application block naming the looping extension.
            if (size - pos >= 13 && data[pos] == 0xFF && data[pos + 1] == 11 &&
                std::memcmp(data + pos + 2, "NETSCAPE", 8) == 0)
                loop = true;
            if (gif::ReadExtension(data, size, &pos, &control) != gif::ExtensionRead::kRead)
                break;
            continue;
        }
        // An image (0x2C): its descriptor and table, then its data passed over.
        GifImageInfo image;
        if (!gif::ReadImageDescriptor(data, size, &pos, control, &image))
            break;
        Node f = Node::Object();
        f.Add("index", int64_t(list.items().size()));
        f.Add("left", int64_t(image.left));
        f.Add("top", int64_t(image.top));
        f.Add("width", int64_t(image.width));
        f.Add("height", int64_t(image.height));
        f.Add("local_colours", image.localTable ? image.localTableEntries : 0);
        f.Add("interlaced", image.interlaced);
        f.Add("control", control.present);
        // The wire's value, 0-7, as the file holds it.
        f.Add("disposal", int((control.packed >> 2) & 7));
        f.Add("transparent", image.transparentFlag);
        f.Add("transparent_index", int(control.transparentIndex));
        f.Add("delay", int(control.delay));
        list.Push(f);
        // A control block applies only to the next image. Without this reset, a later image that
        // has none would show the delay and transparency of an earlier one.
        control = gif::Control{};
        ++pos; // the minimum code size
        // The callback drops the data, as only the position after it is needed. The image is
        // already in the list, so it is shown even if its data ends the walk.
        if (!gif::ReadSubBlocks(data, size, &pos, [](const uint8_t*, size_t) {}))
            break;
    }
    doc.Add("frames", int64_t(list.items().size()));
    doc.Add("loop", loop);
    doc.Add("frame_list", list);
    return doc;
}

Node Res(ByteView bytes, const std::string& name)
{
    Reader in(bytes, name, "resource file");
    Node doc = Document("resource");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    in.Skip(4, "the head");
    const int32_t version = in.I32("the head");
    const int64_t head = ResHeadBytes(version);
    // The head's length depends on the version, so it is checked once that is known and before the
    // library's reader runs. If the head takes 32 bytes and the file has 20, need is 32 - 8 = 24
    // with 12 left, and the message asks for 12 more.
    if (int64_t(bytes.size()) < head)
        in.Short("the head", head - int64_t(in.pos()));
    // The library's reader; a head it refuses (a DataOffset of 0 or less) is
    // still shown as read, and its check below says why it is not valid.
    ResHeadAll all;
    ReadResHeadBytes(bytes.data(), bytes.size(), &all);
    const ResHead& h = all.resHead;
    const int32_t unit = h.Unit, count = h.Count;
    const int64_t dataOffset = ResDataOffset(all);
    doc.Add("version", version);
    doc.Add("unit", unit);
    doc.Add("count", count);
    doc.Add("head_bytes", head);
    doc.Add("data_offset", dataOffset);
    if (version >= 3)
        doc.Add("res_version", h.ResVersion);
    if (version >= 4) {
        // The field has a fixed size and may lack a terminator, so the string is built from its
        // full length and then cut at the first zero; without one, the whole field is kept.
        std::string enc(h.ResEncording, sizeof h.ResEncording);
        doc.Add("encoding", enc.substr(0, enc.find('\0')));
    }
    // Widened before multiplying, since unit and count are both 32-bit values from the file.
    const int64_t expected = dataOffset + int64_t(unit) * count;
    doc.Add("expected_size", expected);
    const bool valid = CheckResHead(&all, int64_t(bytes.size())) == kResCheckOk;
    doc.Add("valid", valid);
    if (!valid)
        in.Bad(Format("the head promises %lld bytes (%lld + %d x %d) but the file has %zu", (long long)expected,
                      (long long)dataOffset, unit, count, bytes.size()));
    return doc;
}

Node MetaLib(ByteView bytes, const std::string& name)
{
    Reader in(bytes, name, "metadata library");
    Node doc = Document("metalib");
    doc.AddName("file", name);
    doc.Add("size", int64_t(bytes.size()));
    const uint32_t magic = in.U16("the head"), build = in.U16("the head"), headSize = in.U32("the head"),
                   total = in.U32("the head");
    doc.Add("magic", int64_t(magic));
    doc.Add("build", int64_t(build));
    doc.Add("head_size", int64_t(headSize));
    doc.Add("total_size", int64_t(total));
    // The stored total may be larger than the file, so the sum stops at the smaller of the two;
    // the mismatch itself is reported by the check below.
    const uint32_t x = MetaLibChecksum(bytes.data(), std::min<size_t>(total, bytes.size()));
    doc.AddHex("checksum", x);
    // The library's check, its result in words.
    std::string problem;
    switch (CheckMetaLib(bytes.data(), bytes.size())) {
    case kMetaLibOk: break;
    case kMetaLibBadSize: problem = Format("TotalSize %u differs from the file's %zu bytes", total, bytes.size()); break;
    case kMetaLibBadMagic:
        problem = Format("magic %u and build %u, not %u and %u", magic, build, unsigned(kMetaMagic), unsigned(kMetaBuild));
        break;
    case kMetaLibBadHeadSize: problem = Format("head size %u, not %u", headSize, unsigned(kMetaHeadSize)); break;
    // Every other result is described as a checksum failure, so a new result code of CheckMetaLib
    // needs its own case above.
    default: problem = Format("the XOR of its words is 0x%08x, not 0", x); break;
    }
    doc.Add("valid", problem.empty());
    if (!problem.empty())
        in.Bad(problem);
    return doc;
}

} // namespace

// Signatures are tried first and the name last, so a GIF whose name ends in "ext" is still a GIF.
// Each size test stands before the read it guards, which lets files of any length through, even
// empty ones.
FileKind DetectKind(ByteView bytes, const std::string& name)
{
    if (bytes.size() >= 8 && Word(bytes.data()) == kFrameCopyRight && Word(bytes.data() + 4) == kFrameFileID)
        return FileKind::Frame;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kAniCopyRight, 4) == 0 &&
        std::memcmp(bytes.data() + 4, kAniFileKind, 4) == 0)
        return FileKind::Ani;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "GIF8", 4) == 0)
        return FileKind::Gif;
    if (bytes.size() >= 4 && int32_t(Word(bytes.data())) == kResMagic)
        return FileKind::Res;
    // Two bytes, low byte first: 0x34 0x12 reads as 0x1234. The shortest signature is tried after
    // the longer ones, as it matches by chance most easily.
    if (bytes.size() >= 2 && (bytes[0] | bytes[1] << 8) == kMetaMagic)
        return FileKind::MetaLib;
    if (EndsWithNoCase(name, "ext"))
        return FileKind::Ext;
    return FileKind::Unknown;
}

const char* KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Frame: return "frame file";
    case FileKind::Ext: return "ext file";
    case FileKind::Ani: return ".gsa animation";
    case FileKind::Gif: return "GIF file";
    case FileKind::Res: return "resource file";
    case FileKind::MetaLib: return "metadata library";
    default: return "file of unknown kind";
    }
}

// The kind is taken as given and not detected again, so a wrong one shows up as an error or odd
// values from that kind's function. Unknown falls through to the failures below.
Node InspectBytes(ByteView bytes, const std::string& name, FileKind kind)
{
    switch (kind) {
    case FileKind::Frame: return Frame(bytes, name);
    case FileKind::Ext: return Ext(bytes, name);
    case FileKind::Ani: return Ani(bytes, name);
    case FileKind::Gif: return Gif(bytes, name);
    case FileKind::Res: return Res(bytes, name);
    case FileKind::MetaLib: return MetaLib(bytes, name);
    default: break;
    }
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        Fail(kExitContent, Format("%s: a PNG picture, not a file of the library (resmod pack makes .gsa and frame "
                                  "files from PNG files)", name.c_str()));
    // Up to eight leading bytes as hex digits for the message, such as "504b0304"; an empty file
    // leaves this empty and is described as starting with nothing.
    std::string head;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 8); ++i)
        head += Format("%02x", bytes[i]);
    Fail(kExitContent, Format("%s: not a file kind resmod knows (%zu bytes, starting %s)", name.c_str(), bytes.size(),
                              head.empty() ? "with nothing" : head.c_str()));
}

} // namespace resmod
