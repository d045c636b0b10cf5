/*
 * Builds each sample in memory from fixed numbers: helpers fill description structs for frame
 * files and GIFs, the Build functions of the writers turn these into bytes, and the result is
 * paired with a file name. Tile files and naked streams are made surface by surface through
 * Naked(). Nothing is written to disk here and no state is kept between calls. FileNameOfID stands
 * apart, as it asks the library itself for a name.
 */
#include "SampleFiles.h"

#include <cstdint>

#include "ResourceModule2.h"
#include "Surface.h"
#include "support/AniGifWriter.h"
#include "support/FrameFileWriter.h"
#include "support/GsaWriter.h"
#include "support/RecordFiles.h"

namespace fuzzsample {

namespace {

std::string Str(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

using gsafile::Naked;

// The head values differ from frame to frame, so a mixed-up frame shows: frame 0 gets left -2, top
// 0 and word5 0x500, frame 3 gets 1, 9 and 0x503.
framefile::Frame MakeFrame(int i, framefile::Surface main)
{
    framefile::Frame f;
    f.left = i - 2;
    f.top = 3 * i;
    f.word5 = 0x500 + i;
    f.main = std::move(main);
    return f;
}

// A frame file of `frames` frames of w x h units in `attrib`, `dirs`
// directions, with the direction table.
framefile::File Frames(uint32_t version, int frames, int dirs, int w, int h, int attrib)
{
    framefile::File f;
    f.version = version;
    f.dirCount = dirs;
    f.width = 4 * w;
    f.height = 4 * h;
    f.columnStep = 2;
    f.columns = {1, 2, 3};
    for (int i = 0; i < frames; ++i)
        f.frames.push_back(MakeFrame(i, framefile::MakeSurface(w, h, attrib, uint8_t(17 * i + 1))));
    // Integer division shares the frames out, so frames should be a multiple of dirs: 4 frames in
    // 2 directions give {2, 0, 0} and {2, 1, -1}.
    for (int d = 0; d < dirs; ++d)
        f.dirs.push_back({frames / dirs, d, -d});
    return f;
}

// A ".gsa" file: every tile tileW x tileH pixels (or blocks of them) in
// `attrib`.
std::string Gsa(int tileW, int tileH, int width, int height, int frames, int attrib)
{
    const int unit = AttribUnitPixels(attrib);
    // Rounds up to whole units, so a partly filled unit still counts: with 4 pixels to a unit, 8
    // pixels make 2 units and 5 would too.
    const int w = (tileW + unit - 1) / unit;
    const int h = (tileH + unit - 1) / unit;
    // Counts the tiles in the order the writer asks for them, which makes the fill seeds 3, 8, 13
    // and so on. The lambda holds it by reference and must not outlive this call.
    int t = 0;
    return gsafile::Build(tileW, tileH, width, height, frames, [&](int, int, int) {
        return Naked(framefile::MakeSurface(w, h, attrib, uint8_t(t++ * 5 + 3)));
    });
}

// The casts wrap the channels modulo 256: with shift 1, entry 7 has red 281, stored as 25.
std::vector<anigif::Rgb> Palette(int n, int shift)
{
    std::vector<anigif::Rgb> p;
    for (int i = 0; i < n; ++i)
        p.push_back({uint8_t(40 * i + shift), uint8_t(255 - 30 * i), uint8_t(10 * i + shift)});
    return p;
}

// The modulo keeps each index below colours, which must not be zero or exceed the table used with
// the picture. With 4 colours and seed 1, the first rows begin 1, 2, 3, 0 and 3, 0, 1, 2.
anigif::Image Picture(int left, int top, int w, int h, int colours, int seed)
{
    anigif::Image im;
    im.left = uint16_t(left);
    im.top = uint16_t(top);
    im.width = uint16_t(w);
    im.height = uint16_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.indices.push_back(uint8_t((x + 2 * y + seed) % colours));
    return im;
}

// One picture filling a w x h screen, with a global table.
anigif::Gif OnePicture(int w, int h, int colours, int shift, int seed)
{
    anigif::Gif gif;
    gif.width = uint16_t(w);
    gif.height = uint16_t(h);
    gif.globalTable = Palette(colours, shift);
    gif.images.push_back(Picture(0, 0, w, h, colours, seed));
    return gif;
}

} // namespace

std::vector<Sample> FrameFiles()
{
    std::vector<Sample> out;
    out.push_back({"v10000-8888.gso", Str(framefile::Build(Frames(kFrameVersionFirst, 2, 1, 3, 2, kAttrib8888)))});
    out.push_back(
        {"v10001-1555-2dirs.gso", Str(framefile::Build(Frames(kFrameVersionDirTable, 4, 2, 2, 2, kAttrib1555)))});

    framefile::File second = Frames(kFrameVersionFrameWords, 2, 1, 2, 3, kAttrib4444);
    // The count is set apart from the lists, so it has to match the two points each frame receives
    // below.
    second.pointCount = 2;
    second.secondImage = 1;
    second.headWord7 = 77;
    for (size_t i = 0; i < second.frames.size(); ++i) {
        framefile::Frame& f = second.frames[i];
        f.points = {{1, 2}, {3, 4}};
        f.word6 = 6;
        f.word7 = 7;
        f.word11 = 11;
        f.left2 = 1;
        f.top2 = 2;
        f.second = framefile::MakeSurface(2, 2, i ? kAttribDXT1 : kAttrib8888, uint8_t(i + 9));
    }
    out.push_back({"v10002-points-second.gso", Str(framefile::Build(second))});

    framefile::File spans = Frames(kFrameVersionSpans, 1, 1, 2, 2, kAttrib8888);
    spans.spans = {{0, 3, 5}, {4, 9, 6}, {10, 12, 7}, {13, 20, 8}};
    out.push_back({"v10003-spans.gso", Str(framefile::Build(spans))});

    framefile::File pairs = Frames(kFrameVersionPairs, 2, 1, 1, 1, kAttrib4444);
    pairs.pairCount = 7;
    pairs.pairs = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    out.push_back({"v10004-pairs7.gso", Str(framefile::Build(pairs))});

    framefile::File blocks = Frames(kFrameVersionImageWord, 4, 1, 2, 1, kAttribDXT1);
    blocks.imageWord = 0x1234;
    blocks.pointCount = 1;
    // Frame 0 keeps its DXT1 surface, so one file mixes three block formats and a null image. The
    // head still says 8 x 4, from the 2 x 1 units given to Frames().
    blocks.frames[1].main = framefile::MakeSurface(1, 2, kAttribDXT3, 40);
    blocks.frames[2].main = framefile::MakeSurface(2, 2, kAttribDXT5, 50);
    blocks.frames[3].main = framefile::Surface{}; // the null image
    for (framefile::Frame& f : blocks.frames)
        f.points = {{5, 6}};
    out.push_back({"v10005-blocks.gso", Str(framefile::Build(blocks))});

    framefile::File longHead = Frames(kFrameVersionImageWord, 1, 1, 2, 2, kAttrib8888);
    longHead.headSize = 48;
    longHead.headExtra.assign(12, 0xEE);
    out.push_back({"v10005-longhead.gso", Str(framefile::Build(longHead))});
    return out;
}

// The first coordinate is the frame and the second counts from 1, so a point tells where it
// belongs: the last one of ExtFile(4) is {3, 3}.
std::string ExtFile(int frames)
{
    std::vector<std::vector<framefile::Point>> points;
    for (int f = 0; f < frames; ++f)
        points.push_back({{f, 1}, {f, 2}, {f, 3}});
    return Str(framefile::BuildExt(frames, 3, points));
}

std::vector<Sample> GsaFiles()
{
    return {
        {"tiled-8888.gsa", Gsa(4, 4, 8, 7, 2, kAttrib8888)},
        {"tiled-1555.gsa", Gsa(3, 2, 7, 4, 1, kAttrib1555)},
        {"single-dxt1.gsa", Gsa(8, 8, 8, 8, 2, kAttribDXT1)},
        {"tiled-dxt5.gsa", Gsa(4, 4, 8, 4, 1, kAttribDXT5)},
    };
}

std::vector<Sample> GifFiles()
{
    std::vector<Sample> out;

    out.push_back({"tiny.gif", anigif::Build(OnePicture(1, 1, 2, 0, 0))});

    // Every disposal, transparency and an image off the screen's edge.
    anigif::Gif anim;
    anim.width = 8;
    anim.height = 6;
    anim.background = 3;
    anim.globalTable = Palette(8, 5);
    // The images are 6 wide and start one column further right each time, so the one with left 3
    // ends at column 9 of an 8-wide screen. Image 1 carries a transparent index but has the flag
    // off.
    for (int i = 0; i < 4; ++i) {
        anigif::Image im = Picture(i, i / 2, 6, 5, 8, i);
        im.control = true;
        im.disposal = i;
        im.transparent = i != 1;
        im.transparentIndex = uint8_t(i + 1);
        anim.images.push_back(im);
    }
    anim.images.push_back(Picture(5, 4, 6, 4, 8, 9)); // no control, past the edge
    out.push_back({"anim-dispose.gif", anigif::Build(anim)});

    // No global table: each image brings its own; one is interlaced.
    anigif::Gif local;
    local.width = 5;
    local.height = 5;
    for (int i = 0; i < 2; ++i) {
        anigif::Image im = Picture(0, 0, 5, 5, 4, i);
        im.localTable = Palette(4, 20 * i);
        // An interlaced GIF stores 5 rows in the order 0, 4, 2, 1, 3, so this height gives each of
        // the four passes a row.
        im.interlaced = i == 1;
        local.images.push_back(im);
    }
    out.push_back({"local-tables.gif", anigif::Build(local)});

    // Large enough to be cut into 32 x 32 tiles (3 x 2).
    out.push_back({"tiled-70x40.gif", anigif::Build(OnePicture(70, 40, 16, 1, 3))});

    // Comment, application and plain-text extensions before the image.
    const anigif::Gif ext = OnePicture(4, 4, 4, 2, 1);
    // The extension strings carry explicit lengths because a bare literal would end at its first
    // zero byte; 19 is 3 leading bytes, 11 of name and 5 after it.
    std::string bytes = anigif::Head(ext) + anigif::Comment("made by the sample writer") +
                        std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19) +
                        std::string("\x21\x01\x0C", 3) + std::string(12, '\0') + std::string(1, '\0') +
                        anigif::ImageBlock(ext.images[0], 4) + "\x3B";
    out.push_back({"extensions.gif", bytes});

    anigif::Gif old = OnePicture(2, 2, 2, 0, 1);
    old.version = "87a";
    out.push_back({"gif87a.gif", anigif::Build(old)});
    return out;
}

std::vector<Sample> NakedStreams()
{
    // The null surface stands in the middle of one sample and at the end of the other. Nothing
    // separates the joined streams, so a reader must consume exactly one to find the next.
    const framefile::Surface none;
    return {
        {"direct.naked", Naked(framefile::MakeSurface(3, 2, kAttrib8888, 1)) + Naked(none) +
                             Naked(framefile::MakeSurface(2, 2, kAttrib1555, 2))},
        {"blocks.naked", Naked(framefile::MakeSurface(2, 1, kAttribDXT1, 3)) +
                             Naked(framefile::MakeSurface(1, 1, kAttribDXT5, 4)) + Naked(none)},
    };
}

// Record size and count are given by hand and must agree with the key lists. Keys ascend as signed
// numbers; -2000000000 and 2000000000 lie too far apart for a 32-bit difference, so comparing them
// by subtraction would overflow.
std::vector<Sample> ResFiles()
{
    using recordfiles::MakeRecords;
    using recordfiles::MakeResFile;
    return {
        {"v3-keys32.bin", MakeResFile(3, 8, 4, MakeRecords<int32_t>({-2000000000, -5, 7, 2000000000}, 8))},
        {"v5-keys16.bin", MakeResFile(5, 4, 3, MakeRecords<int16_t>({-300, 5, 300}, 4))},
        {"v6-keys8.bin", MakeResFile(6, 3, 4, MakeRecords<int8_t>({-1, 0, 1, 100}, 3))},
        {"v7-offset200-keys64.bin",
         MakeResFile(7, 12, 3, MakeRecords<int64_t>({-1, 0, int64_t(1) << 40}, 12), 200)},
        {"v4-empty.bin", MakeResFile(4, 8, 0, "")},
    };
}

std::vector<Sample> MetaLibs()
{
    return {
        {"small.vmb", recordfiles::MakeMetaLib(32)},
        {"odd.vmb", recordfiles::MakeMetaLib(101)},
    };
}

// The file name under test is the content of the sample, without a terminating zero; Sample::name
// only labels it.
std::vector<Sample> FileNames()
{
    return {
        {"plain.txt", "CC_MCH_0007.gso"},
        {"lower.txt", "cc_mch_7.gso"},
        {"last-rows.txt", "BJDH_JHCJ_65535.x"},
        {"wide-number.txt", "SW_WC_123456789.gso"},
        {"with-dir.txt", "object\\CC\\CC_MCH_0007.gso"},
        {"no-dot.txt", "CC_MCH_0007"},
    };
}

std::string FileNameOfID(unsigned id)
{
    // Zeroed, so that the result is an empty string if the call writes nothing.
    char buf[512] = {};
    IDIMAGE_ImageID2FileName(id, buf);
    std::string name = buf;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

} // namespace fuzzsample
