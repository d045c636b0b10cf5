// The test writer of frame files.
#include "FrameFileWriter.h"

namespace framefile {

namespace {

// Appends fields in call order with no padding and no counts of its own, so the order of calls is
// the file layout.
class Bytes {
public:
    void Word(int32_t v)
    {
        // Shifting the unsigned form gives fixed bytes for negative values too: -2 goes out as FE
        // FF FF FF.
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            m_out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    // Takes exactly four characters and leaves out the terminating zero, so the argument must hold
    // at least four.
    void Text(const char* four) { m_out.insert(m_out.end(), four, four + 4); }
    void Raw(const std::vector<uint8_t>& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
    void Stream(const Surface& s)
    {
        Word(s.w);
        Word(s.h);
        Word(s.pitch);
        Word(s.attrib);
        Raw(s.rows);
    }
    // Moves the buffer out, which makes this the last call on the object.
    std::vector<uint8_t> Take() { return std::move(m_out); }

private:
    std::vector<uint8_t> m_out;
};

} // namespace

Surface MakeSurface(int w, int h, int attrib, uint8_t seed)
{
    Surface s;
    s.w = w;
    s.h = h;
    s.attrib = attrib;
    s.pitch = w * AttribUnitBytes(attrib);
    s.rows.resize(static_cast<size_t>(s.pitch) * static_cast<size_t>(h));
    // i * 7 alone repeats every 256 bytes; i >> 8 shifts each further run by one, so rows with a
    // pitch of 256 still differ. With seed 1, byte 0 is 1 and byte 256 is 2.
    for (size_t i = 0; i < s.rows.size(); ++i)
        s.rows[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return s;
}

std::vector<uint8_t> Build(const File& f)
{
    Bytes out;
    out.Text("VUF\x1a");
    out.Text("DIMG");
    out.Word(static_cast<int32_t>(f.version));
    out.Word(f.headSize);
    // The optional is tested, not its value, so a count set to 0 is written as 0 even when there
    // are frames.
    out.Word(f.frameCount ? *f.frameCount : static_cast<int32_t>(f.frames.size()));
    out.Word(f.dirCount);
    // The two texts and four words so far make 24 bytes; these three words bring the head to 36.
    if (!f.shortHead) {
        // Writers fill these three even below kFrameVersionFrameWords; readers skip them there.
        out.Word(f.version >= kFrameVersionFrameWords ? f.headWord7 : 0);
        out.Word(f.version >= kFrameVersionFrameWords ? f.pointCount : 0);
        out.Word(f.version >= kFrameVersionFrameWords ? f.secondImage : 0);
    }
    out.Raw(f.headExtra);

    out.Word(f.width);
    out.Word(f.height);
    out.Word(f.info3);
    out.Word(f.info4);
    out.Word(f.columnStep);
    out.Word(f.columnCount ? *f.columnCount : static_cast<int32_t>(f.columns.size()));
    for (int32_t c : f.columns)
        out.Word(c);
    if (f.version >= kFrameVersionPairs) {
        // The count comes from pairCount, not from pairs.size(), so a sound file needs both set to
        // match.
        out.Word(f.pairCount);
        for (const auto& p : f.pairs) {
            out.Word(p[0]);
            out.Word(p[1]);
        }
    }
    if (f.version >= kFrameVersionSpans) {
        out.Word(f.spanCount ? *f.spanCount : static_cast<int32_t>(f.spans.size()));
        for (const Span& s : f.spans) {
            out.Word(s.start);
            out.Word(s.end);
            out.Word(s.y);
        }
    }
    if (f.version >= kFrameVersionImageWord)
        out.Word(f.imageWord);

    for (const Frame& fr : f.frames) {
        out.Word(fr.left);
        out.Word(fr.top);
        if (f.version >= kFrameVersionDirTable)
            out.Word(fr.word5);
        out.Stream(fr.main);
        // In these versions a frame ends with its main surface; its points and second surface are
        // dropped even if filled in.
        if (f.version < kFrameVersionFrameWords)
            continue;
        out.Word(fr.word6);
        out.Word(fr.word7);
        out.Word(fr.word11);
        // All points go out whatever f.pointCount says, which lets the head disagree with the
        // body.
        for (const Point& p : fr.points) {
            out.Word(p.x);
            out.Word(p.y);
        }
        if (f.secondImage) {
            out.Word(fr.left2);
            out.Word(fr.top2);
            out.Stream(fr.second);
        }
    }
    // The table follows the last frame and is independent of dirCount in the head.
    if (f.version >= kFrameVersionDirTable) {
        for (const auto& d : f.dirs) {
            out.Word(d[0]);
            out.Word(d[1]);
            out.Word(d[2]);
        }
    }
    out.Raw(f.trailer);
    return out.Take();
}

std::vector<uint8_t> BuildExt(int32_t framesDescribed, int32_t pointsPerFrame,
                              const std::vector<std::vector<Point>>& framePoints)
{
    Bytes out;
    out.Word(0x7478652e); // the two leading words are not read
    out.Word(1);
    out.Word(framesDescribed);
    out.Word(0);
    out.Word(pointsPerFrame);
    out.Word(0);
    for (const auto& points : framePoints)
        for (const Point& p : points) {
            out.Word(p.x);
            out.Word(p.y);
        }
    return out.Take();
}

int32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v = 0;
    // at() throws std::out_of_range when the word would run past the end. Bytes 01 02 00 00 give
    // 513.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<int32_t>(v);
}

} // namespace framefile
