// End-to-end tests of resmod: the program runs as a user runs it, on a
// sample tree it writes itself, and its PNG files are read back with libpng
// and compared with the colours the sample pictures have at known places.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <iterator>
#include <png.h>
#include <squish.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MiniJson.h"
#include "ShellText.h"
#include "support/FoundationTempDir.h"
#include "HostModules.h"
#include "IIDImage.h"
#include "gif/Gif.h"
#include "refhost/RefHost.h"

namespace {

// What one run of a program leaves. code keeps -1 when the shell that started the program did not
// exit normally; since real exit codes are 0 to 255, -1 matches no code that the tests expect, and
// a killed run fails its comparison.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

using tooltest::Quote;
using tooltest::Slurp;

// Runs resmod (or another program) with the arguments in folder cwd;
// stdout and stderr apart; standard input from the file input when one is
// given.
Result Resmod(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "",
              const std::string& program = RESMOD_EXE)
{
    // The command becomes cd 'cwd' && 'program' 'arg' ..., so relative names in args are looked up
    // in cwd, and the program does not start when cd fails. Each argument goes through Quote:
    // without it a space, a backslash or an empty argument would change the command; it's becomes
    // 'it'\''s'.
    std::string cmd = "cd " + Quote(cwd) + " && " + Quote(program);
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    // The two capture files lie in cwd itself, so they exist while the program runs and a check of
    // that whole folder has them in view. They are removed below before the caller can list the
    // folder.
    const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
    cmd += " >" + Quote(out) + " 2>" + Quote(err);
    // The redirections are written after &&, so they belong to the program and not to cd. With no
    // input file the program inherits the standard input of the test itself.
    if (!input.empty())
        cmd += " <" + Quote(input);
    Result r;
    // The status is the shell's own. A program that dies by a signal shows here either as a normal
    // exit of 128 plus the signal's number, when the shell waited for it, or as -1, when the shell
    // had replaced itself with the program. Both differ from the codes 0 to 3 that the tests
    // expect.
    int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read before the files are removed. A capture file that was never made, as after a failed cd,
    // reads as an empty string and so looks like silence; the exit code tells the two apart.
    r.out = Slurp(out);
    r.err = Slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// The channels are int and not bytes, so Compare can subtract two of them and get a negative
// difference, and the masks in As4444 and As1555 fit the braces without a narrowing conversion.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Lets EXPECT_EQ and ADD_FAILURE print a colour as (r, g, b, a). It has to stay in the namespace
// of Rgba, where the test framework finds it by argument lookup; otherwise a failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgba& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// A picture in memory: px holds w x h pixels of four bytes each, red, green, blue, alpha, row
// after row from the top without padding between rows. Code that changes w or h must resize px to
// match, since At and Set trust them.
struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Rgba At(int x, int y) const
    {
        // There is no bounds check, so callers compare the picture's size first. In a picture 40
        // wide, pixel (2, 1) starts at byte (1 * 40 + 2) * 4 = 168. The factors are widened to
        // size_t before they are multiplied, so a large picture does not overflow int.
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    void Set(int x, int y, Rgba c)
    {
        uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        // Each channel is cut to its low eight bits, without clamping: 256 would be stored as 0.
        // Painters must therefore deliver 0 to 255 themselves.
        p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
    }
};

// A w x h picture whose pixel (x, y) is at(x, y).
template <class F>
Png Painted(int w, int h, F at)
{
    // Calls at once for each pixel, left to right and top to bottom, and stores what it returns
    // through Set. The buffer has to be sized before the loop, because Set writes in place; a
    // width or height of 0 gives an empty picture and no calls.
    Png p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.Set(x, y, at(x, y));
    return p;
}

// Reads a PNG of whatever colour type into four 8-bit channels. When the head cannot be read, *out
// stays as it was; when the pixels fail later, *out already has the new size, so callers must look
// at the result before they use the picture.
bool ReadPngFile(const std::string& path, Png* out)
{
    // libpng's simplified interface wants the structure zeroed with only the version set before
    // the first call, and refuses a version it does not know.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the head was read, because that step fills in the file's own format; overwriting
    // it asks libpng to convert while decoding. It must also come before PNG_IMAGE_SIZE, which
    // works out the buffer's size from the format.
    image.format = PNG_FORMAT_RGBA;
    out->w = int(image.width);
    out->h = int(image.height);
    out->px.resize(PNG_IMAGE_SIZE(image));
    // The row stride of 0 means tightly packed rows, which is the layout that At expects. No
    // background is given, as RGBA keeps the alpha channel and nothing has to be composited.
    bool ok = png_image_finish_read(&image, nullptr, out->px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool WritePngFile(const std::string& path, const Png& p)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(p.w);
    image.height = png_uint_32(p.h);
    image.format = PNG_FORMAT_RGBA;
    // The pixels go out as 8-bit RGBA with alpha not multiplied into the colours, so a pixel with
    // alpha 0 still carries its colour into the file. That lets the pack tests see whether the
    // tool clears such pixels. The second 0 is again the stride of packed rows.
    return png_image_write_to_file(&image, path.c_str(), 0, p.px.data(), 0, nullptr) != 0;
}

// Uses EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a parse
// error the test goes on with whatever the parser left, and the message shows the parser's reason
// together with the whole text.
minijson::Value ParseJson(const std::string& text)
{
    minijson::Value v;
    minijson::Parser parser(text);
    EXPECT_TRUE(parser.Parse(&v)) << parser.error() << "\n" << text;
    return v;
}

// A missing key or a value of another kind is recorded as a failure at once, and the -1 returned
// only lets the test go on. Numbers are compared as double; IDs such as 0x1F010007 are far below 2
// to the 53rd and so compare exactly.
double Num(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::Number) << key;
    return f && f->kind == minijson::Value::Number ? f->num : -1;
}

// Gives an empty string after recording the failure. A test that wants an empty value therefore
// still fails when the key is absent.
std::string Str(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::String) << key;
    return f && f->kind == minijson::Value::String ? f->str : "";
}

// A missing key reads as false but has already been recorded as a failure, so
// EXPECT_FALSE(Flag(...)) cannot pass merely because the key is not there.
bool Flag(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::Bool) << key;
    return f && f->b;
}

// The search respects case, which matters for the expected messages: a file given by path reports
// "No such file", while one found through an ID reports "no such file". An empty needle is found
// in any text.
bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Joins the words without quoting, for SCOPED_TRACE messages only. It must not be handed to a
// shell; Resmod builds its own quoted line.
std::string CommandLine(const std::vector<std::string>& args)
{
    std::string line = "resmod";
    for (const std::string& a : args)
        line += " " + a;
    return line;
}

// One sample tree for all tests of a run.
class ToolTest : public ::testing::Test {
protected:
    // Runs once before the first test and builds the tree with resmod's own sample command, so a
    // fault in that command shows up here first. The capture files of this run lie beside the tree
    // in s_dir and not inside it, which keeps them out of the file counts that later tests expect.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_tree = *s_dir / "tree";
        Result r = Resmod({"sample", s_tree}, s_dir->Path().string());
        ASSERT_EQ(0, r.code) << r.err;
        ASSERT_TRUE(Contains(r.err, "13 done, 0 failed")) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Work folder of one test; the sample tree stays untouched.
    std::string Work() const { return m_work.Path().string(); }
    // Gives the path of a name inside this test's work folder. Tool runs with that folder as its
    // current one, so In("cut.gsa") in the test and plain "cut.gsa" in the arguments mean the same
    // file; tests use the short form where the message has to show it.
    std::string In(const std::string& name) const { return m_work / name; }
    Result Tool(const std::vector<std::string>& args) const { return Resmod(args, Work()); }
    // cut is the number of bytes to keep, counted from the start, and a negative value keeps the
    // whole file. A cut beyond the end would pad the copy with zero bytes instead of shortening
    // it. The stream is a temporary, so the file is closed and complete when the call returns.
    void CopyTreeFile(const std::string& rel, const std::string& to, long cut = -1) const
    {
        std::string bytes = Slurp(s_tree + "/" + rel);
        if (cut >= 0)
            bytes.resize(size_t(cut));
        std::ofstream(In(to), std::ios::binary) << bytes;
    }

    // Shared by the whole suite: made in SetUpTestSuite and deleted in TearDownTestSuite. Tests
    // may read the tree it holds but copy files out before they change them, since a changed tree
    // would alter the results of the tests that follow.
    static TempDir* s_dir;
    static std::string s_tree;
    // The framework builds a new fixture object for each test, so each one gets its own work
    // folder, and names such as x.png or cut.gif can be used again without meeting files of
    // another test.
    TempDir m_work;
};

TempDir* ToolTest::s_dir = nullptr;
std::string ToolTest::s_tree;

// Quantisation of the display's 16-bit formats: the low bits are cut and
// not filled on the way back; a clear pixel composites to all zero.
Rgba As4444(Rgba c) { return c.a < 16 ? Rgba{0, 0, 0, 0} : Rgba{c.r & 0xF0, c.g & 0xF0, c.b & 0xF0, c.a & 0xF0}; }
// Five bits of each colour stay and alpha becomes one bit with its limit at 128: {255, 207, 100,
// 200} turns into {248, 200, 96, 255}, and with alpha 127 it would turn into all zero. The full
// 255 comes back as 248 because the cut bits are not refilled.
Rgba As1555(Rgba c) { return c.a < 128 ? Rgba{0, 0, 0, 0} : Rgba{c.r & 0xF8, c.g & 0xF8, c.b & 0xF8, 255}; }

// Renders one picture per case and compares chosen pixels exactly, with no tolerance. That works
// because the expected colours are already in the precision of the format: multiples of 16 with
// alpha at most 240 for 4444, multiples of 8 for 1555.
TEST_F(ToolTest, SampleRendersShowTheirPicturesAtKnownPlaces)
{
    // The places are picked where an error in layout would show. In the 96 x 80 animation of 32 x
    // 32 tiles, (32, 32) is the first pixel of a tile, (31, 63) the last of another, and (95, 79)
    // lies in the bottom row of tiles, of which only 16 rows belong to the picture.
    struct Probe {
        int x, y;
        Rgba colour;
    };
    // The sheet's size follows from its grid: three frames across and two directions down, with
    // lines one pixel wide, give 3 * 48 + 4 = 148 by 2 * 40 + 3 = 83. The cell of direction 1,
    // frame 2 starts at (99, 42), so probe (123, 66) is pixel (24, 24) of that frame.
    struct Case {
        const char* name;
        std::vector<std::string> args; // after "render", before -o
        int w, h;
        std::vector<Probe> probes;
    } cases[] = {
        {"8888 scene object, direction 1 frame 1 (frame 4 of the file)",
         {"0x1F010007", "--dir", "1", "--frame", "1"},
         48,
         40,
         {{47, 0, {255, 0, 192, 255}}, {0, 39, {0, 255, 192, 255}}, {24, 24, {0, 255, 0, 255}},
          {2, 10, {255, 255, 255, 255}}, {2, 2, {10, 13, 192, 255}}}},
        {"1555 scene object of version 0x10000, frame 3",
         {"SM_TXZ_0012.gso", "--frame", "3"},
         40,
         48,
         {{20, 25, {40, 216, 48, 255}}, {19, 40, {136, 80, 32, 255}}, {1, 40, {0, 0, 0, 0}},
          {2, 2, {248, 248, 248, 255}}}},
        {"DXT1 blocks decoded to 8888, frame 1",
         {"0x342D0003", "--frame", "1"},
         64,
         48,
         {{62, 1, {255, 0, 198, 255}}, {41, 37, {165, 207, 198, 255}}, {9, 29, {255, 255, 255, 255}},
          {5, 5, {16, 20, 198, 255}}, {0, 44, {255, 0, 0, 255}}, {2, 44, {0, 0, 255, 255}},
          {3, 45, {0, 0, 255, 255}}, {50, 46, {255, 0, 0, 255}}}},
        {"4444 character, direction 2 frame 1",
         {"0x03C803EA", "--dir", "2", "--frame", "1"},
         32,
         48,
         {{9, 30, {48, 96, 240, 240}}, {16, 10, {240, 192, 160, 240}}, {0, 0, {0, 0, 0, 0}},
          {9, 44, {64, 48, 32, 240}}, {11, 22, {240, 240, 240, 240}}}},
        {"DXT5 magic decoded to 4444, frame 2",
         {"0x02C9000F", "--frame", "2"},
         32,
         32,
         {{17, 17, {0, 240, 240, 240}}, {14, 18, {240, 240, 240, 240}}, {9, 9, {0, 240, 240, 160}},
          {1, 1, {0, 0, 0, 0}}}},
        {"4444 item",
         {"0x00CA002A"},
         32,
         32,
         {{10, 24, {48, 96, 224, 240}}, {15, 6, {160, 160, 176, 240}}, {1, 1, {0, 0, 0, 0}}}},
        {"tiled .gsa, frame 2, across tile seams and the padded edge",
         {"anim/banner.gsa", "--frame", "2"},
         96,
         80,
         {{95, 79, {255, 128, 255, 255}}, {32, 32, {85, 128, 103, 255}}, {31, 63, {83, 128, 203, 255}},
          {70, 70, {0, 0, 0, 255}}, {40, 20, {255, 255, 255, 255}}}},
        {"animated GIF, frame 3: inverted 4444 colours, the floor of frame 0 kept",
         {"anim/spin.gif", "--frame", "3"},
         48,
         32,
         {{5, 25, {112, 112, 112, 240}}, {1, 25, {240, 240, 112, 240}}, {44, 9, {0, 240, 240, 240}},
          {28, 9, {240, 240, 112, 240}}, {2, 2, {0, 0, 0, 240}}}},
        {"static GIF without control extension: index 0 is clear",
         {"anim/icon.gif"},
         16,
         16,
         {{8, 8, {0, 240, 240, 240}}, {4, 4, {0, 0, 0, 240}}, {0, 0, {0, 0, 0, 0}}}},
        {"sheet of the 8888 scene object: grid and cells in direction-major order",
         {"0x1F010007", "--sheet"},
         148,
         83,
         {{0, 0, {96, 96, 96, 255}}, {49, 10, {96, 96, 96, 255}}, {10, 41, {96, 96, 96, 255}},
          {123, 66, {255, 255, 255, 255}}, {74, 25, {0, 255, 255, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render"};
        // An argument with a slash is a file of the sample tree and gets the tree's path in front.
        // One without, such as an ID or SM_TXZ_0012.gso, is passed as it stands, so that the tool
        // has to find the file under --root by itself.
        for (const std::string& a : c.args)
            args.push_back(Contains(a, "/") ? s_tree + "/" + a : a);
        args.insert(args.end(), {"--root", s_tree, "-o", In("out.png")});
        Result r = Tool(args);
        // The exit code has to be asserted before the picture is read: out.png is reused by all
        // cases, and after a failed render the picture of the case before would still be there.
        ASSERT_EQ(0, r.code) << r.err;
        Png png;
        ASSERT_TRUE(ReadPngFile(In("out.png"), &png));
        // The size is checked with ASSERT because the probes below index the pixels without a
        // bounds check and use the width to find the row.
        ASSERT_EQ(c.w, png.w);
        ASSERT_EQ(c.h, png.h);
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.colour, png.At(p.x, p.y)) << "at " << p.x << ", " << p.y;
    }
}

// A picture with every channel varying, alpha included.
Png Pattern(int w, int h, int seed, bool binaryAlpha)
{
    // Alpha runs through its range in steps of 13 along a row and 29 down a column, and the seed
    // shifts all channels, so two frames made with different seeds cannot be mistaken for each
    // other. With seed 1, pixel (4, 7) gets alpha (52 + 203 + 1) & 255 = 0 and red 36. Colours
    // wrap at 256 on purpose of the uint8_t casts.
    return Painted(w, h, [&](int x, int y) {
        int a = (x * 13 + y * 29 + seed) & 255;
        return Rgba{uint8_t(x * 7 + y + seed), uint8_t(255 - x * 5 + seed * 3), uint8_t(x * y + seed),
                    binaryAlpha ? (a < 128 ? 0 : 255) : a};
    });
}

// Writes pictures as PNG, packs them, renders each frame back and compares all pixels with what
// the format can keep. A pixel with alpha 0 is expected back as all zero even in 8888, although
// its colour went into the PNG.
TEST_F(ToolTest, PackThenRenderGivesThePicturesBack)
{
    // expect maps a source pixel to the one that must come back, and so stands for the format's
    // precision. dirs tells how the two pictures are addressed: with 2, each picture is the single
    // frame of its own direction and is fetched with --dir; otherwise they are frames 0 and 1 of
    // one direction.
    struct Case {
        const char* name;
        const char* out;
        std::vector<std::string> flags;
        Rgba (*expect)(Rgba);
        int dirs;
    } cases[] = {
        {".gsa 8888, frames cut into 32 x 32 tiles, exact", "a.gsa", {"--format", "8888", "--tile", "32"},
         [](Rgba c) { return c.a == 0 ? Rgba{0, 0, 0, 0} : c; }, 1},
        {".gsa 4444", "b.gsa", {"--format", "4444", "--tile", "16"}, As4444, 1},
        {"frame file 1555 in two directions", "c.gso", {"--format", "1555", "--dirs", "2"}, As1555, 2},
        {"frame file 8888 of version 0x10000", "CC_MCH_0099.gso", {"--version", "0x10000"},
         [](Rgba c) { return c.a == 0 ? Rgba{0, 0, 0, 0} : c; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes that are not multiples of the tiles, so padding and cropping
        // are both on the way.
        std::vector<Png> frames = {Pattern(50, 37, 1, false), Pattern(50, 37, 60, false)};
        // The 1555 case gets sources whose alpha is already 0 or 255. So it checks how colours are
        // cut and clear pixels are cleared, without depending on how the packer rounds soft alpha.
        const bool binary = c.expect == As1555;
        if (binary)
            frames = {Pattern(50, 37, 1, true), Pattern(50, 37, 60, true)};
        std::vector<std::string> args = {"pack", In(c.out)};
        // The order of the PNG names on the command line is the order of the frames, so the number
        // in in0.png and in1.png is also the index used for rendering below.
        for (size_t i = 0; i < frames.size(); ++i) {
            std::string name = In("in" + std::to_string(i) + ".png");
            ASSERT_TRUE(WritePngFile(name, frames[i]));
            args.push_back(name);
        }
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Result packed = Tool(args);
        ASSERT_EQ(0, packed.code) << packed.err;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            std::vector<std::string> render = {"render", In(c.out), "-o", In("back.png")};
            if (c.dirs > 1)
                render.insert(render.end(), {"--dir", std::to_string(i)});
            else
                render.insert(render.end(), {"--frame", std::to_string(i)});
            Result r = Tool(render);
            ASSERT_EQ(0, r.code) << r.err;
            Png back;
            ASSERT_TRUE(ReadPngFile(In("back.png"), &back));
            // Shows that padding was cropped again. A 50 x 37 frame takes 2 x 2 tiles of 32, which
            // is 64 x 64, or 4 x 3 tiles of 16, which is 64 x 48; in both cases 50 x 37 has to
            // come back. The pixel loop also relies on the sizes being equal.
            ASSERT_EQ(frames[i].w, back.w);
            ASSERT_EQ(frames[i].h, back.h);
            int wrong = 0;
            for (int y = 0; y < back.h; ++y)
                for (int x = 0; x < back.w; ++x) {
                    Rgba want = c.expect(frames[i].At(x, y)), got = back.At(x, y);
                    // The counter moves only for a pixel that differs, and only the first three
                    // are printed with their places, so a wholly wrong picture does not flood the
                    // log. The check after the loops then reports the full number.
                    if (!(want == got) && wrong++ < 3)
                        ADD_FAILURE() << "at " << x << ", " << y << ": " << got << " instead of " << want;
                }
            EXPECT_EQ(0, wrong);
        }
    }
}

// Gradients with a ring and soft alpha: what a game sprite looks like more
// than noise does.
Png Smooth(int w, int h)
{
    // For 64 x 64 the centre is (32, 32), the ring lies between 12.8 and 15.8 pixels from it, and
    // alpha falls by 4 per pixel of distance, from 255 to 74 in the far corner. The ring's hard
    // edge strains the block encoder, while the gradients show banding. std::max(1, w - 1) avoids
    // a division by zero for a picture one pixel wide.
    return Painted(w, h, [&](int x, int y) {
        const double dx = x - w / 2.0, dy = y - h / 2.0, d = std::sqrt(dx * dx + dy * dy);
        const bool ring = d > w / 5.0 && d < w / 5.0 + 3;
        return Rgba{ring ? 250 : x * 255 / std::max(1, w - 1), ring ? 40 : y * 255 / std::max(1, h - 1),
                    int(128 + 100 * std::sin(x / 5.0) * std::cos(y / 7.0)), int(std::max(0.0, 255 - 4 * d))};
    });
}

// How far a decoded picture is from the original: RMS and largest error over
// the channels that count (alpha too when withAlpha); a pixel with alpha 0
// counts as clear black on both sides, as the display composites it.
struct Error {
    double rms = 0;
    int max = 0;
};

// Walks the size of want and reads got at the same places, so got must be at least as large; the
// caller asserts equal sizes first. want must have at least one pixel, because the sum is divided
// by the number of samples.
Error Compare(const Png& want, const Png& got, bool withAlpha)
{
    // Alpha is left out for opaque pictures instead of being counted as an error of zero, which
    // would flatter the result: with an error of 4 in each colour channel the RMS is 4 over three
    // channels, but only 3.46 over four.
    const int channels = withAlpha ? 4 : 3;
    double sum = 0;
    Error e;
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x) {
            Rgba a = want.At(x, y), b = got.At(x, y);
            // Both pixels are local copies, so the pictures stay as they are. Without this step
            // two clear pixels with different hidden colours would count as a large error,
            // although both show nothing.
            if (a.a == 0)
                a = {0, 0, 0, 0};
            if (b.a == 0)
                b = {0, 0, 0, 0};
            const int d[4] = {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a};
            for (int k = 0; k < channels; ++k) {
                sum += double(d[k]) * d[k];
                e.max = std::max(e.max, std::abs(d[k]));
            }
        }
    e.rms = std::sqrt(sum / (double(want.w) * want.h * channels));
    return e;
}

// libsquish's own round trip of the picture (cluster fit).
Png SquishRoundTrip(const Png& p, int flags)
{
    // A block covers 4 x 4 pixels and takes 8 bytes in DXT1 and 16 in DXT5, so 64 x 64 needs 2048
    // or 4096 bytes. Sizes that are no multiple of 4 are rounded up to whole blocks: 64 x 3 is one
    // row of 16 blocks.
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(p.w, p.h, flags)));
    squish::CompressImage(p.px.data(), p.w, p.h, blocks.data(), flags | squish::kColourClusterFit);
    // Copies the original only to get a picture of the same size; the decoder then overwrites its
    // pixels.
    Png out = p;
    squish::DecompressImage(out.px.data(), p.w, p.h, blocks.data(), flags);
    return out;
}

// Judges the packer by comparison and not by fixed limits: the same picture goes through the tool
// and through libsquish, and both results are measured against the original by Compare. A harder
// test picture thus raises the limit for both.
TEST_F(ToolTest, PackedDxtIsAsCloseAsLibsquishOnTheSamePicture)
{
    struct Case {
        const char* name;
        const char* out;
        const char* format;
        int w, h;
        bool opaque;
        std::vector<std::string> flags;
        // Null means that the decoded pixels are compared as they are. Where it is set, it is
        // applied to libsquish's result as well, so the precision lost by the storage format is
        // not charged to the tool's encoder.
        Rgba (*shown)(Rgba); // how the library keeps decoded pixels
    } cases[] = {
        {"DXT1 frame file, 64 x 64 opaque", "q1.gso", "dxt1", 64, 64, true, {}, nullptr},
        {"DXT5 frame file, 64 x 64", "q5.gso", "dxt5", 64, 64, false, {}, nullptr},
        // Tiles padded to 64 x 64: the padding is no part of the picture.
        {"DXT5 .gsa, 64 x 3 in one padded tile", "q5.gsa", "dxt5", 64, 3, false, {"--tile", "64"}, nullptr},
        // A .gsa keeps DXT1 tiles as 1555.
        {"DXT1 .gsa, 48 x 36 opaque in 16 x 16 tiles", "q1.gsa", "dxt1", 48, 36, true, {"--tile", "16"}, As1555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Png picture = Smooth(c.w, c.h);
        // Every fourth byte, starting with the fourth, is an alpha value. DXT1 has no soft alpha,
        // so these cases make the picture opaque and compare colours only.
        if (c.opaque)
            for (size_t i = 3; i < picture.px.size(); i += 4)
                picture.px[i] = 255;
        ASSERT_TRUE(WritePngFile(In("q.png"), picture));
        std::vector<std::string> args = {"pack", In(c.out), In("q.png"), "--format", c.format};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Result packed = Tool(args);
        ASSERT_EQ(0, packed.code) << packed.err;
        Result r = Tool({"render", In(c.out), "-o", In("back.png")});
        ASSERT_EQ(0, r.code) << r.err;
        Png back;
        ASSERT_TRUE(ReadPngFile(In("back.png"), &back));
        ASSERT_EQ(c.w, back.w);
        ASSERT_EQ(c.h, back.h);
        // Both encoders work on the same 4 x 4 blocks even though the tool cuts the picture into
        // tiles, because the tile sizes used here, 16 and 64, are multiples of 4. With other tile
        // sizes the blocks would shift and the comparison would mean little.
        const int flags = std::string(c.format) == "dxt1" ? squish::kDxt1 : squish::kDxt5;
        const Error ours = Compare(picture, back, !c.opaque);
        Png peerBack = SquishRoundTrip(picture, flags);
        if (c.shown)
            for (int y = 0; y < peerBack.h; ++y)
                for (int x = 0; x < peerBack.w; ++x)
                    peerBack.Set(x, y, c.shown(peerBack.At(x, y)));
        const Error peer = Compare(picture, peerBack, !c.opaque);
        // Printed on success too, so a slow loss of quality inside the limits can be seen in the
        // test's output.
        std::printf("  %-45s RMS %.2f (libsquish %.2f), max %d (libsquish %d)\n", c.name, ours.rms, peer.rms,
                    ours.max, peer.max);
        // Two per cent plus a small constant: a libsquish RMS of 5.00 allows 5.15. The constant
        // keeps the limit usable when the RMS of libsquish is close to zero, where a share of it
        // would allow nothing.
        EXPECT_LE(ours.rms, peer.rms * 1.02 + 0.05);
        EXPECT_LE(ours.max, peer.max + 2);
    }
}

// Reads info's JSON for a sample of each kind and compares chosen fields with the known contents.
// The later parts look into lists inside the document, with their lengths asserted first because
// the items are then indexed directly.
TEST_F(ToolTest, InfoJsonParsesAndCarriesTheHeadFields)
{
    // The numbers of a case hang together, so a change to the sample tree touches several of them.
    // For the animation, 96 x 80 in tiles of 32 is 3 x 3 tiles, and 3 frames give 27. For
    // item.bin, 136 + 6 * 24 = 280 bytes is the size that the test of broken files expects the
    // head to promise.
    struct Case {
        const char* file;
        const char* kind;
        std::vector<std::pair<const char*, double>> numbers;
    } cases[] = {
        {"object/CC/CC_MCH_0007.gso", "frame", {{"version", kFrameVersionImageWord}, {"head_size", 36}, {"frames", 6},
                                                {"directions", 2}, {"point_count", 0}, {"image_word", 7}}},
        {"object/SM/SM_TXZ_0012.gso", "frame", {{"version", kFrameVersionFirst}, {"frames", 4}, {"directions", 1}}},
        {"avatar/npc/Player/npc1002003.gsn", "frame",
         {{"version", kFrameVersionImageWord}, {"frames", 8}, {"point_count", 2}}},
        {"avatar/npc/Player/npc1002003.ext", "ext", {{"frames", 8}, {"points_per_frame", 3}}},
        {"anim/banner.gsa", "gsa", {{"tile_width", 32}, {"width", 96}, {"height", 80}, {"frames", 3}, {"tiles", 27}}},
        {"anim/spin.gif", "gif", {{"width", 48}, {"height", 32}, {"frames", 4}, {"global_colours", 8}}},
        {"ResBin/item.bin", "resource", {{"version", 6}, {"unit", 24}, {"count", 6}, {"data_offset", 136}}},
        {"ResBin/vmb/wyn_res.vmb", "metalib", {{"magic", 726}, {"build", 11}, {"head_size", 32}, {"checksum", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Result r = Tool({"info", "--json", s_tree + "/" + c.file});
        ASSERT_EQ(0, r.code) << r.err;
        minijson::Value doc = ParseJson(r.out);
        // The schema version comes first, the kind second, always.
        std::vector<std::string> keys = doc.Keys();
        // Asserted before the first two keys are read by index. The check of their order relies on
        // Keys() giving the keys in the order of the document and not sorted.
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ("schema", keys[0]);
        EXPECT_EQ("kind", keys[1]);
        EXPECT_EQ(1, Num(doc, "schema"));
        EXPECT_EQ(c.kind, Str(doc, "kind"));
        for (const auto& n : c.numbers)
            EXPECT_EQ(n.second, Num(doc, n.first)) << n.first;
    }

    // An ID names its frame file under the root.
    Result byId = Tool({"info", "--json", "0x342D0003", "--root", s_tree});
    ASSERT_EQ(0, byId.code) << byId.err;
    minijson::Value i = ParseJson(byId.out);
    EXPECT_EQ(kFrameVersionFrameWords, Num(i, "version"));
    // Only the end of the path is compared, since the part before it is the temporary folder of
    // this run.
    EXPECT_TRUE(Contains(Str(i, "file"), "object/JZ/JZ_WC_0003.gso"));

    // Per-frame surfaces and the GIF disposal methods, as written.
    Result frame = Tool({"info", "--json", s_tree + "/object/JZ/JZ_WC_0003.gso"});
    minijson::Value f = ParseJson(frame.out);
    const minijson::Value* list = f.Get("frame_list");
    ASSERT_TRUE(list && list->items.size() == 2);
    EXPECT_EQ("DXT1", Str(list->items[1], "format"));
    // The width of a DXT surface is counted in blocks and not in pixels: 16 blocks of 4 pixels are
    // the 64 in the next check.
    EXPECT_EQ(16, Num(list->items[1], "w"));
    EXPECT_EQ("64x48", Str(list->items[1], "pixels"));
    EXPECT_TRUE(Flag(f, "library_loads"));

    // A character given by path is loaded under its own ID, so the library
    // also reads its ext file.
    Result hero = Tool({"info", "--json", s_tree + "/avatar/npc/Player/npc1002003.gsn"});
    minijson::Value h = ParseJson(hero.out);
    EXPECT_EQ(0x03C803EA, Num(h, "library_id"));
    const minijson::Value* ext = h.Get("library_ext_points");
    ASSERT_TRUE(ext && ext->items.size() == 18);
    const double firstPoints[6] = {0, -44, -8, -20, 8, -20};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(firstPoints[i], ext->items[size_t(i)].num) << "word " << i;

    Result gif = Tool({"info", "--json", s_tree + "/anim/spin.gif"});
    minijson::Value g = ParseJson(gif.out);
    const minijson::Value* images = g.Get("frame_list");
    ASSERT_TRUE(images && images->items.size() == 4);
    // These values explain a picture in the first test: images 0 and 1 leave what they drew, image
    // 2 has method 3 and puts back what was there before it, so frame 3 still shows the floor of
    // frame 0.
    const double disposal[4] = {1, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(disposal[i], Num(images->items[size_t(i)], "disposal")) << "image " << i;

    // The metadata library's size in its head is the file's size.
    Result meta = Tool({"info", "--json", s_tree + "/ResBin/vmb/wyn_res.vmb"});
    minijson::Value m = ParseJson(meta.out);
    EXPECT_EQ(double(std::filesystem::file_size(s_tree + "/ResBin/vmb/wyn_res.vmb")), Num(m, "total_size"));
}

// The exit code tells the sort of failure: 1 for a command line that asks for something
// impossible, 2 for a file that cannot be opened, found or written, 3 for a file that was read but
// whose contents are refused. Each case also wants the message on stderr and nothing on stdout.
TEST_F(ToolTest, BrokenFilesGiveTheirExitCodeAndNameTheFile)
{
    // Cuts inside the head, a frame's surface rows and the direction table.
    const long frameSize = long(std::filesystem::file_size(s_tree + "/object/CC/CC_MCH_0007.gso"));
    // The head of this file is 36 bytes long, so a cut at 20 falls inside it; 3000 falls inside
    // the pixel rows, and 4 bytes less than the full size falls in the direction table, which ends
    // the file. Samples of other sizes would need new cuts.
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_head.gso", 20);
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_rows.gso", 3000);
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_dirs.gso", frameSize - 4);
    CopyTreeFile("anim/banner.gsa", "cut.gsa", 5000);
    CopyTreeFile("anim/spin.gif", "cut.gif", 200);
    CopyTreeFile("ResBin/item.bin", "cut.bin", 270);
    // A complete resource file under an animation's name, and below it a PNG signature under a
    // GIF's name. Both must be refused for what they contain, with a message naming the real kind,
    // and not as damaged files of the kind in their name.
    CopyTreeFile("ResBin/item.bin", "table.gsa");
    std::ofstream(In("picture.gif"), std::ios::binary) << "\x89PNG\r\n\x1a\n and more";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> message; // parts of the message, the file's name first
    } cases[] = {
        {{"render", "missing.gsa", "-o", "x.png"}, 2, {"missing.gsa", "No such file"}},
        {{"info", "missing.gso"}, 2, {"missing.gso", "No such file"}},
        {{"render", "0x1F010008", "--root", s_tree, "-o", "x.png"}, 2, {"CC_MCH_0008.gso", "no such file"}},
        {{"render", "cut_head.gso", "-o", "x.png"}, 3, {"cut_head.gso", "truncated frame file"}},
        {{"render", "cut_rows.gso", "-o", "x.png"}, 3, {"cut_rows.gso", "truncated", "main surface"}},
        {{"info", "cut_dirs.gso"}, 3, {"cut_dirs.gso", "truncated", "direction table"}},
        {{"render", "cut.gsa", "-o", "x.png"}, 3, {"cut.gsa", "truncated .gsa file"}},
        {{"info", "cut.gif"}, 3, {"cut.gif", "truncated GIF file"}},
        {{"render", "cut.gif", "-o", "x.png"}, 3, {"cut.gif", "truncated GIF file"}},
        {{"table", "cut.bin"}, 3, {"cut.bin", "the head promises 280 bytes"}},
        {{"render", "table.gsa", "-o", "x.png"}, 3, {"table.gsa", "resource file, not an image"}},
        {{"render", "picture.gif", "-o", "x.png"}, 3, {"picture.gif", "PNG picture"}},
        {{"table", s_tree + "/anim/icon.gif"}, 3, {"icon.gif", "not a resource file"}},
        {{"render", "0x1F010007", "--root", s_tree, "-o", "nodir/x.png"}, 2, {"cannot write nodir/x.png"}},
        {{"render", "0x1F010007", "--root", s_tree, "--frame", "3", "-o", "x.png"}, 1, {"frame 3 is outside 0..2"}},
        {{"render", "0x1F010007", "--root", s_tree}, 1, {"-o OUT.png is required"}},
        {{"render", "--bogus", "0x1F010007"}, 1, {"unknown option --bogus"}},
        {{"id", "not_an_id"}, 1, {"not_an_id", "neither an image ID"}},
        {{"render", "0", "-o", "x.png"}, 1, {"image ID 0 names no image"}},
        {{"--lib", "/nonexistent/libResourceModule2.so", "id", "1"}, 2, {"/nonexistent/libResourceModule2.so"}},
        {{"frobnicate"}, 1, {"unknown command 'frobnicate'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandLine(c.args));
        Result r = Tool(c.args);
        EXPECT_EQ(c.code, r.code) << r.err;
        for (const std::string& part : c.message)
            EXPECT_TRUE(Contains(r.err, part)) << "message lacks '" << part << "': " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // No failed render left a PNG or a temporary file behind.
    for (const auto& entry : std::filesystem::directory_iterator(Work())) {
        std::string name = entry.path().filename().string();
        EXPECT_FALSE(Contains(name, "x.png")) << name;
    }
}

// Small GIFs for the reader's refusals: a w x h screen with a two-colour
// global table (or none), an image's descriptor and data.
std::string GifHead(int w, int h, bool globalTable = true)
{
    // Builds the 13 bytes of signature and screen description, plus 6 bytes of colour table when
    // one is wanted, so the next block starts at byte 19 or 13. Some expected messages quote byte
    // positions that follow from this.
    std::string s = "GIF89a";
    // Sizes are written low byte first: 2000 is 0x07D0 and becomes D0 07.
    for (int v : {w, h}) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    }
    // The high bit announces a global table, and the size bits left at 0 stand for two colours,
    // which is the six bytes added below. The length 6 has to be given there, since the text
    // starts with zero bytes and would otherwise end at once.
    s += char(globalTable ? 0x80 : 0x00);
    s += std::string(2, '\0');
    if (globalTable)
        s += std::string("\0\0\0\xFF\xFF\xFF", 6);
    return s;
}

// Writes the separator, the place and size, and a flags byte of 0, meaning no colour table of its
// own and no interlacing: 10 bytes before data. With five bytes of data an image takes 15. data
// must bring its own code size, blocks and closing zero, so a caller can put errors there.
std::string GifImage(int x, int y, int w, int h, const std::string& data)
{
    std::string s = ",";
    for (int v : {x, y, w, h}) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    }
    return s + '\0' + data;
}

// Image data of minimum code size 2: clear, 0, end (one pixel); clear, 0,
// 0, end (two pixels).
const std::string kOnePixel("\x02\x02\x44\x01\x00", 5);
// Codes are 3 bits wide and fill each byte from the low end. The bytes 04 0A form 0x0A04, which
// reads as 4 (clear), 0, 0, 5 (end). In kOnePixel 44 01 reads as 4, 0, 5 in the same way.
const std::string kTwoPixels("\x02\x02\x04\x0A\x00", 5);

// Each file breaks one rule of the reader, and the same reason has to appear in five places: the
// messages of info and render, their JSON documents, the line of check and its JSON entry. A
// wording changed in one command alone fails here.
TEST_F(ToolTest, ARefusedGifIsGivenTheLibraryReadersReason)
{
    std::string bomb = GifHead(2000, 2000); // 64 one-pixel frames on a 2000 x 2000 screen: 980 bytes
    for (int i = 0; i < 64; ++i)
        bomb += GifImage(i, i, 1, 1, kOnePixel);
    bomb += ';';
    const std::string one = GifImage(0, 0, 1, 1, kOnePixel);
    // The positions in the reasons come from the helpers. An extension after the 19 bytes of head
    // has its label at byte 20. Image data starts at 19 + 10 = 29, and the cut that keeps 12 bytes
    // of the image leaves only two bytes of data.
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason; // a part of the reason, in every command's words
        std::string kind;   // the message before it
    } cases[] = {
        {"label", GifHead(1, 1) + "\x21\x42" + std::string(1, '\0') + one + ";",
         "extension label 0x42 at byte 20 is not one the library reads", "invalid GIF file"},
        {"pixels", GifHead(1, 1) + GifImage(0, 0, 1, 1, kTwoPixels) + ";",
         "the data of image 0 holds more pixels than its 1 x 1 (1)", "the library refuse"},
        {"cut", GifHead(1, 1) + one.substr(0, 12), "the file ends inside the data of image 0 (from byte 29",
         "truncated GIF file"},
        {"notrailer", GifHead(1, 1) + one, "no trailer: the file ends right after the data of image 0",
         "truncated GIF file"},
        {"nopalette", GifHead(1, 1, false) + one + ";", "image 0 has neither a local nor a global colour table",
         "the library refuse"},
        {"codesize", GifHead(1, 1) + GifImage(0, 0, 1, 1, "\x0D" + kOnePixel.substr(1)) + ";",
         "the minimum code size of image 0 is 13, above 12", "the library refuse"},
        // The budget of a 980-byte file: 8 MiB + 8192 x 980.
        {"bomb", bomb, "bytes at once, over its budget of 16416768 bytes", "the library refuse"},
    };
    // 19 bytes of head, 64 images of 15 bytes and the trailer make 980. The expected budget is
    // computed from this size, so a change to the helpers has to show here first. The index relies
    // on the bomb staying the seventh case.
    ASSERT_EQ(980u, cases[6].bytes.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so that check below sees just this one file; the
        // capture files of Resmod lie one level higher.
        const std::string dir = In(c.name), file = dir + "/x.gif";
        std::filesystem::create_directory(dir);
        std::ofstream(file, std::ios::binary) << c.bytes;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", file}, {"render", file, "-o", In("x.png")}}) {
            SCOPED_TRACE(CommandLine(args));
            Result r = Tool(args);
            EXPECT_EQ(3, r.code) << r.err;
            EXPECT_TRUE(Contains(r.err, "x.gif: " + c.kind)) << r.err;
            EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
            std::vector<std::string> json = args;
            // Puts --json right after the command's name, so the same list of arguments serves
            // both runs.
            json.insert(json.begin() + 1, "--json");
            Result j = Tool(json);
            EXPECT_EQ(3, j.code) << j.err;
            minijson::Value doc = ParseJson(j.out);
            const std::string reason = Str(doc, "reason");
            EXPECT_TRUE(Contains(reason, c.reason)) << j.out;
            // The error text must contain the reason word for word, after a colon, so that a
            // program reading "reason" and a person reading the message learn the same.
            EXPECT_TRUE(Contains(Str(doc, "error"), ": " + reason)) << j.out;
        }
        Result check = Tool({"check", dir, "-j", "1"});
        EXPECT_EQ(3, check.code) << check.err;
        EXPECT_TRUE(Contains(check.out, "x.gif: " + c.kind)) << check.out;
        EXPECT_TRUE(Contains(check.out, c.reason)) << check.out;
        Result json = Tool({"check", "--json", dir, "-j", "1"});
        EXPECT_EQ(3, json.code) << json.err;
        minijson::Value doc = ParseJson(json.out);
        const minijson::Value* bad = doc.Get("bad_files");
        // Exactly one entry, and asserted, because the next line reads it by index.
        ASSERT_TRUE(bad && bad->items.size() == 1) << json.out;
        EXPECT_TRUE(Contains(Str(bad->items[0], "reason"), c.reason)) << json.out;
        // x.png is shared by all cases and must still be absent after each one, which shows that
        // the refused render wrote nothing.
        EXPECT_FALSE(std::filesystem::exists(In("x.png")));
    }
}

// The library's walk ends at the end of the file inside an extension or
// after a block: such a file loads, and the tool says so.
TEST_F(ToolTest, AGifTheLibraryLoadsIsNeverCalledTruncated)
{
    // The tool's verdict on a damaged GIF must be the library's own. First comes one file that
    // ends early but loads, then a long list of cuts for which the tool's answer is compared with
    // a direct call of the library.
    const std::string one = GifImage(0, 0, 1, 1, kOnePixel);
    std::filesystem::create_directory(In("tree"));
    // The comment block announces two bytes and holds them, but its closing zero and the trailer
    // are missing. The literal is split before "ab" because a and b are hex digits, and \x02ab
    // would be read as one escape.
    std::ofstream(In("tree/x.gif"), std::ios::binary)
        << GifHead(1, 1) + one + std::string("\x21\xFE\x02" "ab", 5); // no trailer: it ends inside a comment
    Result info = Tool({"info", In("tree/x.gif")});
    EXPECT_EQ(0, info.code) << info.err;
    EXPECT_TRUE(Contains(info.out, "library_loads: yes")) << info.out;
    EXPECT_EQ(0, Tool({"render", In("tree/x.gif"), "-o", In("x.png")}).code);
    EXPECT_EQ(0, Tool({"check", In("tree"), "-j", "1"}).code);

    // Every cut of an animation, and the corpus when it is there: info
    // loads each file the library's road loads, and no other.
    const std::string spin = Slurp(s_tree + "/anim/spin.gif");
    std::vector<std::string> files;
    // The shortest piece keeps 14 bytes, one more than the signature and screen description, and
    // the longest lacks only the last byte, so the end of the file falls once at each place in
    // between.
    for (size_t n = 14; n < spin.size(); ++n) {
        files.push_back(In("cut" + std::to_string(n) + ".gif"));
        std::ofstream(files.back(), std::ios::binary) << spin.substr(0, n);
    }
    // The corpus is optional. Without the variable, source is null, the path is built from an
    // empty string just for the message, and the test of source before is_directory keeps that
    // path from being used.
    const char* source = std::getenv("RM2_SOURCE_DIR");
    const std::filesystem::path corpus =
        std::filesystem::path(source ? source : "") / ".." / "shared" / "corpus" / "gif";
    if (source && std::filesystem::is_directory(corpus)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(corpus))
            if (e.path().extension() == ".gif")
                files.push_back(e.path().string());
    } else {
        std::printf("the shared GIF corpus (%s) is absent: only the cuts are read\n", corpus.string().c_str());
    }
    // All files go through a single run, and the items of its answer must stand in the order of
    // the arguments, because item i is compared with file i below. The exit code is left out, as
    // many of the cuts are meant to be refused.
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = Tool(args);
    minijson::Value doc = ParseJson(r.out);
    const minijson::Value* items = doc.Get("items");
    ASSERT_TRUE(items && items->items.size() == files.size()) << r.err;
    refhost::RefDisplay display;
    // The library is given the address of a local object, which must therefore stay alive during
    // the loads and be taken back before this function ends. Between the two calls only EXPECT is
    // used: an ASSERT would return early and leave the address behind.
    SetLibDisplay(&display);
    size_t loads = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string bytes = Slurp(files[i]);
        // Loads the same bytes inside the test process and takes the outcome as the truth: a
        // record means that the tool must report a loaded file with the same number of frames,
        // null means that it must report an error with a reason.
        TImageAni* rec = LoadGifAniMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const minijson::Value& item = items->items[i];
        if (rec) {
            ++loads;
            EXPECT_EQ("gif", Str(item, "kind"));
            EXPECT_TRUE(Flag(item, "library_loads"));
            EXPECT_EQ(rec->nFrames, Num(item, "library_frames"));
            EXPECT_EQ(rec->nFrames, Num(item, "frames")) << "the tool's list of images is the library's";
            DestroyImageAni(&rec);
        } else {
            EXPECT_EQ("error", Str(item, "kind"));
            EXPECT_FALSE(Str(item, "reason").empty());
        }
    }
    SetLibDisplay(nullptr);
    // Guards against an empty comparison: if the library refused all the files, each "error" item
    // would agree and the loop would pass without having tested a file that loads.
    EXPECT_GT(loads, 3u) << "cuts inside the later frames' extensions load";
}

// One bad file must not stop the run, and the exit code is that of the first failure. In the first
// list the cut file (3) comes before the missing one (2), so the run ends with 3, while each item
// keeps its own code.
TEST_F(ToolTest, ManyFilesGoOnPastABadOneAndCount)
{
    CopyTreeFile("anim/banner.gsa", "cut.gsa", 100);
    Result r = Tool({"info", "--json", s_tree + "/anim/icon.gif", In("cut.gsa"), "nothere.gsa", s_tree + "/anim/spin.gif"});
    EXPECT_EQ(3, r.code) << "the first failure decides the exit code";
    EXPECT_TRUE(Contains(r.err, "2 done, 2 failed")) << r.err;
    minijson::Value doc = ParseJson(r.out);
    const minijson::Value* items = doc.Get("items");
    ASSERT_TRUE(items && items->items.size() == 4);
    EXPECT_EQ("gif", Str(items->items[0], "kind"));
    EXPECT_EQ("error", Str(items->items[1], "kind"));
    EXPECT_EQ(3, Num(items->items[1], "exit_code"));
    EXPECT_EQ(2, Num(items->items[2], "exit_code"));
    EXPECT_EQ("gif", Str(items->items[3], "kind"));

    // Two frame files whose names give no ID are each loaded as themselves,
    // although the image library caches by ID.
    ASSERT_TRUE(WritePngFile(In("f.png"), Pattern(8, 8, 0, false)));
    // The frame counts 1 and 3 tell the two files apart. If the second were answered from the
    // library's cache with the first one's entry, it would report one frame instead of three.
    ASSERT_EQ(0, Tool({"pack", In("one.gso"), In("f.png")}).code);
    ASSERT_EQ(0, Tool({"pack", In("three.gso"), In("f.png"), In("f.png"), In("f.png")}).code);
    Result two = Tool({"info", "--json", In("one.gso"), In("three.gso")});
    ASSERT_EQ(0, two.code) << two.err;
    minijson::Value both = ParseJson(two.out);
    ASSERT_EQ(2u, both.Get("items")->items.size());
    EXPECT_EQ(1, Num(both.Get("items")->items[0], "library_frames"));
    EXPECT_EQ(3, Num(both.Get("items")->items[1], "library_frames"));

    // pack reads every PNG and names each bad one, then writes nothing.
    ASSERT_TRUE(WritePngFile(In("good.png"), Pattern(8, 8, 0, false)));
    std::ofstream(In("bad.png"), std::ios::binary) << "not a png";
    Result p = Tool({"pack", In("out.gsa"), In("bad.png"), In("good.png"), In("gone.png")});
    // The missing file comes after the bad one, so 3 and not 2 is expected. "1 done" counts
    // good.png, which was read although the output had already been given up.
    EXPECT_EQ(3, p.code);
    EXPECT_TRUE(Contains(p.err, "bad.png")) << p.err;
    EXPECT_TRUE(Contains(p.err, "gone.png")) << p.err;
    EXPECT_TRUE(Contains(p.err, "1 done, 2 failed")) << p.err;
    EXPECT_FALSE(std::filesystem::exists(In("out.gsa")));
}

std::vector<std::string> Lines(const std::string& text)
{
    // A newline at the end starts no further line, and empty text gives no lines at all:
    // "a\n\nb\n" gives "a", "" and "b". So the size of the result is the number of lines printed,
    // which many tests compare with 1.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Text without a final newline still gives its last piece, so an unfinished line is
        // counted and not lost.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Special files made in the test's own folder; false when this user may not
// make that kind.
bool MakeNode(const std::string& path, mode_t kind)
{
    // An ordinary user may make a FIFO, a folder and a socket, but a device node needs privileges;
    // the false returned for it lets the caller leave that case out instead of failing.
    if (kind == S_IFIFO)
        return mkfifo(path.c_str(), 0644) == 0;
    if (kind == S_IFCHR)
        return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; // what /dev/null is
    if (kind == S_IFDIR)
        return std::filesystem::create_directory(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its closing zero must fit the fixed array, hence >= and not >. The copy below
    // has no limit of its own and relies on this check.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the node in the file system. Closing the descriptor afterwards
    // leaves the node there, with nobody listening, which is the state the tests want.
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

mode_t KindOf(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is reported as one and not as its target.
    // The tests need this to see that a link was kept. 0 stands for a path that cannot be examined
    // and equals none of the kinds.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Renders to each kind of node and checks that the node is refused and still there, first directly
// and then through a link. Links to files must stay links while the picture reaches their targets.
TEST_F(ToolTest, OutputsReplaceOnlyRegularFilesAndWriteThroughLinks)
{
    const std::vector<std::string> render = {"render", "0x1F010007", "--root", s_tree, "-o"};
    auto renderTo = [&](const std::string& out) {
        std::vector<std::string> args = render;
        args.push_back(out);
        return Tool(args);
    };
    ASSERT_EQ(0, renderTo(In("plain.png")).code);
    // The bytes of a plain render are the reference for all later outputs. The comparisons are
    // byte for byte, so they count on the tool writing the same file for the same picture each
    // time.
    const std::string png = Slurp(In("plain.png"));

    struct Case {
        const char* name;
        mode_t kind;
        const char* what;
    } cases[] = {
        {"fifo", S_IFIFO, "it is a FIFO"},
        {"socket", S_IFSOCK, "it is a socket"},
        {"device", S_IFCHR, "it is a device"},
        {"folder", S_IFDIR, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = In(c.name);
        if (!MakeNode(node, c.kind)) {
            std::printf("  (no %s case: this user cannot make one)\n", c.name);
            continue;
        }
        Result r = renderTo(node);
        EXPECT_EQ(2, r.code) << r.err;
        EXPECT_TRUE(Contains(r.err, node + ": " + c.what)) << r.err;
        EXPECT_EQ(1u, Lines(r.err).size()) << r.err;
        EXPECT_EQ(c.kind, KindOf(node)) << "the node was replaced";
        // Through a symbolic link the node is refused just the same.
        std::filesystem::create_symlink(node, In(std::string(c.name) + ".link"));
        // The link has to survive as well: replacing it by a new file would leave the node alone
        // and still be wrong.
        EXPECT_EQ(2, renderTo(In(std::string(c.name) + ".link")).code);
        EXPECT_EQ(S_IFLNK, KindOf(In(std::string(c.name) + ".link")));
    }

    // A link to a file: the target gets the picture, the link stays; a
    // dangling link gets its target made.
    std::ofstream(In("target.png")) << "old";
    std::filesystem::create_symlink("target.png", In("link.png"));
    std::filesystem::create_directory(In("sub"));
    // The folder sub exists but new.png does not. Both links have relative targets, which the
    // system resolves from the folder of the link and not from the current one.
    std::filesystem::create_symlink("sub/new.png", In("dangling.png"));
    for (const char* link : {"link.png", "dangling.png"}) {
        SCOPED_TRACE(link);
        Result r = renderTo(In(link));
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(S_IFLNK, KindOf(In(link)));
        // Reading follows the link, so this sees the target's bytes; together with the check of
        // the kind above it shows that the picture went through the link and did not take its
        // place.
        EXPECT_EQ(png, Slurp(In(link)));
    }
    EXPECT_EQ(png, Slurp(In("target.png")));
    EXPECT_EQ(png, Slurp(In("sub/new.png")));

    // "-" is standard output: the same bytes, nothing else there.
    Result out = renderTo("-");
    ASSERT_EQ(0, out.code) << out.err;
    // Equality, and not a search, shows that no progress or "wrote" line is mixed into the
    // picture. The next run asks for the picture and a JSON document on the same output and has to
    // be refused as a wrong command line.
    EXPECT_EQ(png, out.out);
    std::vector<std::string> both = render;
    both.insert(both.end(), {"-", "--json"});
    EXPECT_EQ(1, Tool(both).code);

    // Nothing temporary stayed behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Work()))
        EXPECT_FALSE(Contains(entry.path().filename().string(), ".tmp-")) << entry.path();
}

TEST_F(ToolTest, EachFailureIsOneLineNamingTheUsersFile)
{
    // A frame file under an item's name that the library refuses; a frame
    // file whose column count is negative; a folder and a bad PNG for pack.
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "item0001.gso", 3000);
    std::string negative = Slurp(s_tree + "/object/CC/CC_MCH_0007.gso");
    const int32_t minusTwo = -2;
    // Only these four bytes change, so the file keeps its full length. The message must then speak
    // of the count of -2 and not call the file truncated, which the list of absent words checks.
    std::memcpy(&negative[56], &minusTwo, 4); // the info block's column count
    std::ofstream(In("negative.gso"), std::ios::binary) << negative;
    std::filesystem::create_directory(In("frames"));
    std::ofstream(In("bad.png")) << "not a png";
    std::ofstream(In("notes.txt")) << "plain words";
    ASSERT_TRUE(WritePngFile(In("one.png"), Pattern(8, 8, 0, false)));

    // parts must all be in the one line, absent must not. The absent words catch the ways in which
    // a message could leak: the library's own path for the file, its log lines, or a summary that
    // adds a second statement to the failure.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> parts;  // in the one line on stderr
        std::vector<std::string> absent; // never in it
    } cases[] = {
        {{"render", "item0001.gso", "-o", "x.png"}, 3, {"item0001.gso", "truncated frame file"}, {"item\\item", "log"}},
        {{"info", "negative.gso"}, 3, {"negative.gso", "invalid frame file", "column table counts -2"}, {"truncated"}},
        {{"pack", "out.gsa", "frames"}, 2, {"cannot read frames: it is a folder", "nothing written"}, {"done"}},
        {{"pack", "out.gsa", "bad.png", "one.png"}, 3, {"bad.png: not a PNG file", "nothing written"}, {"done"}},
        {{"table", "notes.txt"}, 3, {"notes.txt is a file of unknown kind"}, {"a unknown"}},
        {{"demo", "--json"}, 1, {"--json is not one of its options"}, {}},
        {{"--lib"}, 1, {"--lib needs a value"}, {"unknown option"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandLine(c.args));
        Result r = Tool(c.args);
        EXPECT_EQ(c.code, r.code) << r.err;
        // Counts the whole of stderr, so lines that the library prints by itself would be caught
        // here too. The run with --verbose below expects the opposite for the same file.
        EXPECT_EQ(1u, Lines(r.err).size()) << r.err;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Contains(r.err, part)) << "message lacks '" << part << "': " << r.err;
        for (const std::string& part : c.absent)
            EXPECT_FALSE(Contains(r.err, part)) << "message has '" << part << "': " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    // --verbose shows the library's own lines, which name the file as the
    // game would.
    Result verbose = Tool({"--verbose", "render", "item0001.gso", "-o", "x.png"});
    EXPECT_EQ(3, verbose.code);
    EXPECT_GT(Lines(verbose.err).size(), 1u);
    EXPECT_TRUE(Contains(verbose.err, "item\\item\\item0001.gso")) << verbose.err;

    // With --json a failure is a document on stdout as well.
    struct JsonCase {
        std::vector<std::string> args;
        int code;
        const char* file;
    } jsonCases[] = {
        {{"info", "--json", "missing.gso"}, 2, "missing.gso"},
        {{"render", "item0001.gso", "-o", "x.png", "--json"}, 3, "item0001.gso"},
        {{"pack", "out.gsa", "bad.png", "--json"}, 3, "bad.png"},
        {{"render", "0x1F010007", "--root", s_tree, "-o", "frames", "--json"}, 2, "frames"},
    };
    for (const JsonCase& c : jsonCases) {
        SCOPED_TRACE(CommandLine(c.args));
        Result r = Tool(c.args);
        EXPECT_EQ(c.code, r.code);
        // --json adds the document on stdout and leaves the line on stderr in place. The last
        // check of the loop ties the two together, since the document's error text must be part of
        // that line.
        EXPECT_EQ(1u, Lines(r.err).size()) << r.err;
        minijson::Value doc = ParseJson(r.out);
        EXPECT_EQ("error", Str(doc, "kind"));
        EXPECT_EQ(c.code, Num(doc, "exit"));
        EXPECT_EQ(c.file, Str(doc, "file"));
        EXPECT_TRUE(Contains(r.err, Str(doc, "error"))) << r.err;
    }

    Result one = Tool({"pack", "one.gsa", "one.png"});
    ASSERT_EQ(0, one.code) << one.err;
    EXPECT_TRUE(Contains(one.out, "(1 frame, 8888)")) << one.out;
}

// Damages five files of a copied tree in different ways and expects one line for each, in path
// order, whatever the number of workers. Text and JSON must agree on the files and the counts.
TEST_F(ToolTest, CheckNamesEachBadFileOfATreeInPathOrder)
{
    const std::string tree = In("tree");
    std::filesystem::copy(s_tree, tree, std::filesystem::copy_options::recursive);
    // Changes the length of a file in the copy only. The sample tree itself must stay whole, since
    // it is checked further down and has to come out with no bad file.
    auto cut = [&](const std::string& rel, long size) { std::filesystem::resize_file(tree + "/" + rel, size); };
    cut("anim/banner.gsa", 100);
    cut("anim/spin.gif", 200);
    cut("ResBin/item.bin", 270);
    std::ofstream(tree + "/object/CC/CC_MCH_0007.gso") << "junk";
    std::string meta = Slurp(tree + "/ResBin/vmb/wyn_res.vmb");
    // Flips one bit past the 32-byte head and leaves the length alone, so sizes and magic stay
    // right and only the checksum can show the damage.
    meta[40] ^= 1; // the checksum no longer adds up
    std::ofstream(tree + "/ResBin/vmb/wyn_res.vmb", std::ios::binary) << meta;
    // Folders of their own, and a file resmod does not read, are fine.
    std::filesystem::create_directories(tree + "/empty/deeper");
    std::ofstream(tree + "/readme.txt") << "not a resource";
    // The tree carries a log that the library writes to when a table is missing. Checking broken
    // tables must not add to it, so its contents are compared afterwards.
    const std::string logBefore = Slurp(tree + "/tablerr.log");

    // The order is by byte value, in which capitals come before small letters: ResBin, then anim,
    // then object.
    const std::vector<std::string> bad = {"ResBin/item.bin", "ResBin/vmb/wyn_res.vmb", "anim/banner.gsa",
                                          "anim/spin.gif", "object/CC/CC_MCH_0007.gso"}; // in path order
    Result one = Tool({"check", "tree", "-j", "1"});
    Result many = Tool({"check", "tree", "-j3"});
    for (const Result* r : {&one, &many}) {
        EXPECT_EQ(3, r->code) << r->err;
        std::vector<std::string> lines = Lines(r->out);
        // One line per bad file and the summary. Of the 14 files in the tree 12 are of a kind that
        // resmod reads, 7 good and 5 bad; the two others are readme.txt and tablerr.log.
        ASSERT_EQ(bad.size() + 1, lines.size()) << r->out;
        for (size_t i = 0; i < bad.size(); ++i)
            EXPECT_EQ(0u, lines[i].find("tree/" + bad[i] + ": ")) << lines[i];
        EXPECT_TRUE(Contains(lines.back(), "checked 12 files")) << lines.back();
        EXPECT_TRUE(Contains(lines.back(), "2 other files skipped")) << lines.back();
        EXPECT_TRUE(Contains(lines.back(), "7 good, 5 bad")) << lines.back();
    }
    // The workers finish in no fixed order, so equal output shows that the results are sorted
    // before they are printed.
    EXPECT_EQ(one.out, many.out) << "the order does not depend on the workers";
    EXPECT_TRUE(Contains(many.err, "3 workers")) << many.err;
    EXPECT_EQ(logBefore, Slurp(tree + "/tablerr.log")) << "the check wrote into the tree";

    Result json = Tool({"check", "tree", "--json"});
    EXPECT_EQ(3, json.code);
    minijson::Value doc = ParseJson(json.out);
    EXPECT_EQ(12, Num(doc, "files"));
    EXPECT_EQ(5, Num(doc, "bad"));
    const minijson::Value* list = doc.Get("bad_files");
    ASSERT_TRUE(list && list->items.size() == bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ("tree/" + bad[i], Str(list->items[i], "file"));
        EXPECT_EQ(3, Num(list->items[i], "exit"));
    }
    // The file holds only "junk", so its kind here can come from its name alone.
    EXPECT_EQ("frame file", Str(list->items[4], "kind"));

    Result good = Tool({"check", s_tree});
    EXPECT_EQ(0, good.code) << good.out;
    EXPECT_TRUE(Contains(good.out, "12 good, 0 bad")) << good.out;
    // More files than one host serves, many under the same names (so the
    // same IDs): each is still loaded as itself.
    std::filesystem::create_directory(In("many"));
    // 50 copies of 12 files make the 600 expected below, in a single worker. Only the copy in c49
    // is damaged, so exactly one bad file also shows that no result was passed on to another file
    // of the same name.
    for (int copy = 0; copy < 50; ++copy)
        std::filesystem::copy(s_tree, In("many/c" + std::to_string(copy)), std::filesystem::copy_options::recursive);
    std::filesystem::resize_file(In("many/c49/anim/banner.gsa"), 100);
    Result many600 = Tool({"check", "many", "-j1"});
    EXPECT_EQ(3, many600.code);
    EXPECT_TRUE(Contains(many600.out, "checked 600 files")) << many600.out;
    EXPECT_TRUE(Contains(many600.out, "599 good, 1 bad")) << many600.out;
    EXPECT_EQ(2, Tool({"check", "nothere"}).code);
    Result noLib = Tool({"--lib", "/nonexistent/lib.so", "check", "tree", "-j", "2"});
    EXPECT_EQ(2, noLib.code);
    // Two workers are asked for and neither can load the library, yet the user has to see one
    // message and not one from each.
    EXPECT_EQ(1u, Lines(noLib.err).size()) << noLib.err;

    // render takes a folder the same way: the good pictures are written,
    // each bad file is a line, the first failure decides the exit code.
    Result pics = Tool({"render", "tree", "-o", "pics", "-j", "2"});
    EXPECT_EQ(3, pics.code);
    EXPECT_TRUE(Contains(pics.err, "tree/anim/banner.gsa: truncated")) << pics.err;
    // Only pictures count here: 9 of the 12 files. Three of them are damaged, the animation, the
    // GIF and the frame file, which leaves 6; the two broken tables are no business of render and
    // add no failure.
    EXPECT_TRUE(Contains(pics.err, "6 done, 3 failed")) << pics.err;
    Png png;
    // The output repeats the folders of the tree and keeps the full name before .png, so files
    // that differ only in their extension do not overwrite each other.
    EXPECT_TRUE(ReadPngFile(In("pics/object/SM/SM_TXZ_0012.gso.png"), &png));
    EXPECT_EQ(40, png.w);
    EXPECT_TRUE(ReadPngFile(In("pics/anim/icon.gif.png"), &png));
    EXPECT_FALSE(std::filesystem::exists(In("pics/anim/banner.gsa.png")));
}

TEST_F(ToolTest, IdNamesAndSplitNumbers)
{
    // The first two names show that letter case and leading zeros do not matter. 6488071 is the
    // decimal form of 0x00630007; its file is not in the tree, which must give exists: false and
    // no error.
    struct Case {
        const char* arg;
        double id;
        const char* file;
        const char* cityName;
        double number;
        bool exists;
    } cases[] = {
        {"CC_MCH_0007.gso", 0x1F010007, "object\\CC\\CC_MCH_0007.gso", "\xe8\x8e\xab\xe6\x84\x81\xe6\xb9\x96", 7, true},
        {"cc_mch_7.gso", 0x1F010007, "object\\CC\\CC_MCH_0007.gso", "\xe8\x8e\xab\xe6\x84\x81\xe6\xb9\x96", 7, true},
        {"0x03C803EA", 0x03C803EA, "avatar\\npc\\Player\\npc1002003.gsn", "____", 1002003, true},
        {"6488071", 0x00630007, "object\\other\\other0007.gso", "____", 7, false},
        // Families without a reverse in the library: the name must come back
        // from the ID.
        {"npc1002003.gsn", 0x03C803EA, "avatar\\npc\\Player\\npc1002003.gsn", "____", 1002003, true},
        {"magic/magic/magic0015_02.gso", 0x02C9000F, "magic\\magic\\magic0015_02.gso", "____", 15, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Result r = Tool({"id", c.arg, "--root", s_tree, "--json"});
        ASSERT_EQ(0, r.code) << r.err;
        minijson::Value doc = ParseJson(r.out);
        EXPECT_EQ(c.id, Num(doc, "id"));
        EXPECT_EQ(c.file, Str(doc, "file_name"));
        EXPECT_EQ(c.cityName, Str(doc, "city_name")); // GBK shown as UTF-8 (莫愁湖)
        EXPECT_EQ(c.number, Num(doc, "number"));
        EXPECT_EQ(c.exists, Flag(doc, "exists"));
    }
}

TEST_F(ToolTest, TableSearchAndTheErrorLog)
{
    // Finds a record by its key. The record's first four bytes are d1 07 00 00, low byte first,
    // which is 0x07D1 = 2001. The index is the record's place in the file, counted from 0.
    Result found = Tool({"table", s_tree + "/ResBin/item.bin", "--find", "2001", "--json"});
    ASSERT_EQ(0, found.code) << found.err;
    minijson::Value f = ParseJson(found.out);
    EXPECT_EQ(6, Num(f, "records"));
    EXPECT_EQ(24, Num(f, "unit"));
    EXPECT_TRUE(Flag(f, "found"));
    const minijson::Value* list = f.Get("record_list");
    ASSERT_TRUE(list && list->items.size() == 1);
    EXPECT_EQ(3, Num(list->items[0], "index"));
    EXPECT_EQ("d1 07 00 00 0f 00 00 00 01 00 00 00 b2 dd d2 a9 00 00 00 00 00 00 00 00",
              Str(list->items[0], "hex"));

    Result missing = Tool({"table", s_tree + "/ResBin/item.bin", "--find", "2002", "--json"});
    // A key that is not there is an answer and not a failure, so the exit code stays 0 and found
    // tells the outcome. A record number past the end, tested below, is a wrong command line and
    // gives 1: with six records, 5 is the last one.
    ASSERT_EQ(0, missing.code) << missing.err;
    EXPECT_FALSE(Flag(ParseJson(missing.out), "found"));

    Result last = Tool({"table", s_tree + "/ResBin/item.bin", "--record", "5", "--json"});
    ASSERT_EQ(0, last.code) << last.err;
    EXPECT_EQ(3002, Num(ParseJson(last.out).Get("record_list")->items[0], "key"));
    EXPECT_EQ(1, Tool({"table", s_tree + "/ResBin/item.bin", "--record", "6"}).code);

    // The library wrote this log while the sample tree was made.
    Result log = Tool({"tablerr", s_tree + "/tablerr.log"});
    ASSERT_EQ(0, log.code) << log.err;
    EXPECT_EQ("\xe8\xa1\xa8\xe6\xa0\xbc\xe8\xaf\xbb\xe5\x8f\x96\xe9\x94\x99\xe8\xaf\xaf" "resbin\\missing.bin\n",
              log.out); // 表格读取错误resbin\missing.bin
    // One missing byte is enough to break the last entry, and the log must then be refused instead
    // of being shown without it.
    CopyTreeFile("tablerr.log", "cut.log", long(std::filesystem::file_size(s_tree + "/tablerr.log")) - 1);
    Result cut = Tool({"tablerr", "cut.log"});
    EXPECT_EQ(3, cut.code);
    EXPECT_TRUE(Contains(cut.err, "cut.log")) << cut.err;
}

TEST_F(ToolTest, DemoMakesItsPictures)
{
    Result r = Tool({"demo", "--out", In("demo")});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Contains(r.out, In("demo") + "/png")) << r.out;
    // Nine pictures of the sample tree and the overview. They are opened with libpng, so a file
    // that is merely there does not pass.
    for (const char* name : {"CC_MCH_0007", "SM_TXZ_0012", "JZ_WC_0003", "npc1002003", "magic0015_02", "item0042",
                             "banner", "spin", "icon", "overview"}) {
        SCOPED_TRACE(name);
        Png png;
        EXPECT_TRUE(ReadPngFile(In("demo") + "/png/" + name + ".png", &png));
        EXPECT_GT(png.w, 0);
    }
}

// "-" is standard input for info, render and table: the same answers as
// the file by name, the file called "-" in what is shown, and no copy of
// it left behind.
TEST_F(ToolTest, DashReadsTheFileFromStandardInput)
{
    // The third case also names a file that does not exist: the answer for standard input must be
    // printed all the same. The two render cases leave pictures in the work folder, and dash.png
    // is used after the loop.
    struct Case {
        std::vector<std::string> args; // with "-" where the file goes
        std::string file;              // in the sample tree
        std::vector<std::string> out;  // parts of standard output
    } cases[] = {
        {{"info", "-"}, "anim/spin.gif", {"kind: gif", "file: -", "library_loads: yes", "library_frames: 4"}},
        {{"info", "--json", "-"}, "object/CC/CC_MCH_0007.gso", {"\"kind\": \"frame\"", "\"file\": \"-\""}},
        {{"info", "-", "anim/x-not-there.gsa"}, "anim/banner.gsa", {"file: -", "library_loads: yes"}},
        {{"table", "-", "--find", "2001"}, "ResBin/item.bin", {"found: yes", "file: -"}},
        {{"render", "-", "--frame", "1", "-o", "dash.png"}, "anim/banner.gsa", {"wrote dash.png (96x80)"}},
        {{"render", "-", "--sheet", "-o", "sheet.png", "--json"}, "object/CC/CC_MCH_0007.gso", {"\"source\": \"-\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandLine(c.args) + " < " + c.file);
        // The exit code is not compared here, as the case with the missing file is bound to fail.
        // The output of both streams goes into the message, so the reason can still be seen.
        Result r = Resmod(c.args, Work(), s_tree + "/" + c.file);
        for (const std::string& part : c.out)
            EXPECT_TRUE(Contains(r.out, part)) << "output lacks '" << part << "': " << r.out << r.err;
    }
    // The picture from standard input is the picture of the file.
    ASSERT_EQ(0, Tool({"render", s_tree + "/anim/banner.gsa", "--frame", "1", "-o", "named.png"}).code);
    // Compares whole files, so the way the input arrived must leave no trace in the picture. It
    // relies on the loop having rendered the same frame, 1, of the same animation.
    EXPECT_EQ(Slurp(In("named.png")), Slurp(In("dash.png")));

    // A bad file from standard input is named "-"; its copy goes as well.
    CopyTreeFile("anim/spin.gif", "cut.gif", 200);
    Result bad = Resmod({"info", "-"}, Work(), In("cut.gif"));
    EXPECT_EQ(3, bad.code);
    EXPECT_TRUE(Contains(bad.err, "resmod: -: truncated GIF file")) << bad.err;
    Result json = Resmod({"info", "--json", "-"}, Work(), In("cut.gif"));
    EXPECT_EQ("-", Str(ParseJson(json.out), "file"));
    // Looks through the system's temporary folder, not the test's own, so the copy of another
    // resmod that reads standard input at that moment would be found as well. That matters when
    // tests run in parallel.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_FALSE(Contains(entry.path().filename().string(), "resmod-stdin-")) << entry.path();
    Result both = Resmod({"render", "-", "-o", "-"}, Work(), s_tree + "/anim/spin.gif");
    EXPECT_EQ(1, both.code) << both.err;
}

// --frame and --dir out of range say the image's own range, below as above.
TEST_F(ToolTest, RangeMessagesAgreeBelowAndAbove)
{
    // The object has 6 frames in 2 directions, and the range shown is that of one direction, 0..2,
    // and not the 0..5 of the file. The value -1 must be taken as the option's value and not as
    // another option.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"render", "0x1F010007", "--root", s_tree, "--frame", "3", "-o", "x.png"}, "frame 3 is outside 0..2"},
        {{"render", "0x1F010007", "--root", s_tree, "--frame", "-1", "-o", "x.png"}, "frame -1 is outside 0..2"},
        {{"render", "0x1F010007", "--root", s_tree, "--dir", "-1", "-o", "x.png"}, "direction -1 is outside 0..1"},
        {{"render", "0x1F010007", "--root", s_tree, "--dir", "2", "-o", "x.png"}, "direction 2 is outside 0..1"},
        {{"render", s_tree + "/anim/banner.gsa", "--frame", "99", "-o", "x.png"}, "frame 99 is outside 0..2"},
        {{"render", s_tree + "/anim/banner.gsa", "--frame", "-1", "-o", "x.png"}, "frame -1 is outside 0..2"},
        {{"table", s_tree + "/ResBin/item.bin", "--record", "-1"}, "record -1 is outside 0..5"},
        {{"table", s_tree + "/ResBin/item.bin", "--record", "6"}, "record 6 is outside 0..5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandLine(c.args));
        Result r = Tool(c.args);
        EXPECT_EQ(1, r.code);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

// A backslash is a character of a Linux file name: such a file is read as
// any other, never taken for a path the library would split.
TEST_F(ToolTest, FileNamesWithABackslashAreReadAsThemselves)
{
    // On Linux this makes one file whose name contains a backslash, directly in the work folder,
    // and no folder "a". The third name ends like one that carries an ID, so it also shows that
    // this part is not split off.
    CopyTreeFile("anim/spin.gif", "a\\b.gif");
    CopyTreeFile("anim/banner.gsa", "c\\d.gsa");
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "e\\CC_MCH_0007.gso");
    for (const char* name : {"a\\b.gif", "c\\d.gsa", "e\\CC_MCH_0007.gso"}) {
        SCOPED_TRACE(name);
        Result info = Tool({"info", name});
        EXPECT_EQ(0, info.code) << info.err;
        EXPECT_TRUE(Contains(info.out, "library_loads: yes")) << info.out;
        Result render = Tool({"render", name, "-o", "x.png"});
        EXPECT_EQ(0, render.code) << render.err;
    }
    // By now the folder also holds x.png and the capture files of this run, which must not be
    // counted as bad.
    Result check = Tool({"check", Work()});
    EXPECT_EQ(0, check.code) << check.out << check.err;
}

// --quiet leaves what was asked for and the failures, nothing else.
TEST_F(ToolTest, QuietKeepsTheAnswersAndTheFailures)
{
    Result render = Tool({"--quiet", "render", s_tree + "/anim/banner.gsa", "-o", "x.png"});
    EXPECT_EQ(0, render.code);
    // Both streams are joined, so one comparison covers them and a failure shows the text wherever
    // it was printed.
    EXPECT_EQ("", render.out + render.err);
    // The short form after the command must do the same as the long form before it in the run
    // above.
    Result pack = Tool({"render", "-q", "0x1F010007", "--root", s_tree, "--sheet", "-o", "y.png"});
    EXPECT_EQ("", pack.out + pack.err);
    Result info = Tool({"info", "-q", s_tree + "/anim/spin.gif", "missing.gif"});
    EXPECT_EQ(2, info.code);
    EXPECT_TRUE(Contains(info.out, "kind: gif")) << info.out;
    EXPECT_TRUE(Contains(info.err, "missing.gif")) << info.err;
    EXPECT_FALSE(Contains(info.err, "done")) << info.err;
    CopyTreeFile("anim/spin.gif", "cut.gif", 200);
    Result check = Tool({"-q", "check", Work()});
    EXPECT_EQ(3, check.code);
    // Only the bad file's line remains; the summary that check normally adds would make it two.
    EXPECT_EQ(1u, Lines(check.out).size()) << check.out;
    EXPECT_TRUE(Contains(check.out, "cut.gif")) << check.out;
    EXPECT_EQ("", check.err);
}

TEST_F(ToolTest, HelpAndVersion)
{
    Result top = Tool({"--help"});
    EXPECT_EQ(0, top.code);
    for (const char* command : {"sample", "info", "id", "render", "table", "tablerr", "pack", "check", "demo"}) {
        SCOPED_TRACE(command);
        // The two spaces in front and the one behind make this match an entry in the list of
        // commands and not the same word inside a sentence, or "table" inside "tablerr".
        EXPECT_TRUE(Contains(top.out, std::string("  ") + command + " ")) << top.out;
        Result r = Tool({command, "--help"});
        EXPECT_EQ(0, r.code);
        EXPECT_TRUE(Contains(r.out, std::string("usage: resmod ") + command)) << r.out;
        EXPECT_TRUE(Contains(r.out, "Exit codes")) << r.out;
    }
    for (const char* option : {"--version", "--verbose", "--json"})
        EXPECT_TRUE(Contains(top.out, option)) << option;
    for (const char* command : {"sample", "info", "id", "render", "table", "tablerr", "pack", "check"})
        EXPECT_TRUE(Contains(Tool({command, "--help"}).out, "[--json]")) << command;
    // demo does not take --json, and another test expects it to refuse the option, so its help
    // must not offer it.
    EXPECT_FALSE(Contains(Tool({"demo", "--help"}).out, "--json"));
    // resmod help COMMAND is COMMAND --help; resmod help is --help.
    for (const char* command : {"sample", "info", "id", "render", "table", "tablerr", "pack", "check", "demo", "view",
                                "help"}) {
        SCOPED_TRACE(command);
        // The two forms are compared with each other, exit code included, and not with a fixed
        // text. So the loop can also cover view, which the lists above leave out.
        Result asked = Tool({"help", command}), flag = Tool({command, "--help"});
        EXPECT_EQ(flag.code, asked.code);
        EXPECT_EQ(flag.out, asked.out);
    }
    EXPECT_EQ(top.out, Tool({"help"}).out);
    Result unknown = Tool({"help", "frobnicate"});
    EXPECT_EQ(1, unknown.code);
    EXPECT_TRUE(Contains(unknown.err, "unknown command 'frobnicate'")) << unknown.err;
    EXPECT_TRUE(Contains(Tool({"render", "--help"}).out, "colours inverted (255 - value)"));
    Result v = Tool({"--version"});
    EXPECT_EQ(0, v.code);
    EXPECT_TRUE(Contains(v.out, "libResourceModule2.so")) << v.out;
}

// Runs resmod as a user without privileges when the test runs as root (so a
// folder without permissions cannot be read), as the test's user otherwise.
// False, with the reason, when no such user is there.
bool ResmodAsUser(const std::vector<std::string>& args, const std::string& cwd, Result* r, std::string* why)
{
    // Does the work of Resmod without a shell: the privileges have to be given up between the
    // start of the process and the start of the program. The caller gets false and a reason only
    // when no such user can be used; other outcomes, failed starts included, come back as an exit
    // code in r.
    const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
    // Looked up only when the test runs as root, and before fork, so the child needs just the
    // numbers. Null with another user means that no change of user takes place.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && !nobody) {
        *why = "running as root without a user 'nobody'";
        return false;
    }
    std::vector<std::string> argv = {RESMOD_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    // The child leaves by execv or _exit only. A normal exit would flush buffers copied from the
    // parent and run the test program's own clean-up a second time.
    if (pid == 0) {
        // The capture files are opened while the child still has its first user, because the other
        // user may have no right to create files in cwd. The open descriptors stay usable after
        // the change.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        // The order matters: groups first, then the group ID, and the user ID last, since after
        // setuid the process no longer has the right to change its groups. With nobody null the
        // whole step is left out.
        if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(125);
        // execv wants pointers to writable text and a null at the end. The pointers refer to the
        // strings in argv, so argv must not be changed after they were collected.
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r->out = Slurp(out);
    r->err = Slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    // 125 is the child's own sign that it could not change its user. 126 stands for failed
    // preparations and 127 for a program that did not start; these are passed on as codes, so the
    // comparison in the test fails visibly.
    if (r->code == 125) {
        *why = "cannot become the user 'nobody'";
        return false;
    }
    return true;
}

// A chain of depth folders of one name under dir, with the file at its foot;
// made and removed a folder at a time, as its paths are longer than the
// system takes.
// With sides, each folder of it also holds a folder "s" with a file "f.txt".
void MakeChain(const std::string& dir, const char* name, int depth, const std::string& file, const std::string& bytes,
               bool sides = false)
{
    // Goes down by descriptors: each step names one folder relative to the one that is open, so no
    // path grows with the depth. An ASSERT in here ends only this function and not the test that
    // called it.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(0, mkdirat(fd, name, 0755));
        // Puts a second folder beside the next link of the chain. With a depth of 100 this gives
        // 100 files named f.txt, which are the "100 other files skipped" of the expected summary.
        if (sides) {
            ASSERT_EQ(0, mkdirat(fd, "s", 0755));
            const int side = openat(fd, "s/f.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(side, 0);
            close(side);
        }
        // The next folder has to be opened before the current one is closed, as it is found
        // through it. So the number of open descriptors stays the same at any depth.
        const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int f = openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ssize_t(bytes.size()), write(f, bytes.data(), bytes.size()));
    close(f);
    close(fd);
}

void RemoveChain(int parent, const char* name)
{
    // O_NOFOLLOW makes the open fail for a symbolic link, so the removal does not wander out of
    // the tree. A name that is not there ends the recursion.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return;
    RemoveChain(fd, name);
    // The file goes before its folder, since a folder must be empty to be removed. In a chain made
    // without sides neither exists, and the failed calls change nothing.
    unlinkat(fd, "s/f.txt", 0);
    unlinkat(fd, "s", AT_REMOVEDIR);
    // From here the stream owns the descriptor, and closedir closes it, so no separate close
    // follows.
    if (DIR* d = fdopendir(fd)) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// Trees made to trip the checker: each entry ends as a line naming it (and
// a JSON entry), the summary counts it, nothing hangs, nothing is lost.
TEST_F(ToolTest, HostileTreesEachEntryIsNamedAndCounted)
{
    constexpr int kDeep = 10000;
    // make fills an empty folder that already exists. lines are the starts of the expected lines,
    // in the order of the paths, so what follows in a line is not tested; a summary is searched
    // for as a part of the last line. An unreadable folder counts as not checked, and a file in it
    // gets no line of its own.
    struct Case {
        const char* what;
        std::function<void(const std::string& tree)> make;
        std::vector<std::string> args; // after "check tree"
        std::string shell;             // before the command (environment, limits)
        bool asUser;                   // run without privileges
        std::vector<std::string> lines; // the lines before the summary, in order
        std::string summary;
        int code;
    };
    const auto junk = [](const std::string& path) { std::ofstream(path, std::ios::binary) << "junk"; };
    const Case cases[] = {
        {"a folder the user cannot read",
         [&](const std::string& t) {
             std::filesystem::copy(s_tree + "/object", t + "/object", std::filesystem::copy_options::recursive);
             std::filesystem::create_directories(t + "/locked/inner");
             junk(t + "/locked/inner/x.gso");
             // The mode is changed last, because the file inside could not be made afterwards.
             // Root may enter the folder whatever its mode, which is why this case runs without
             // privileges.
             chmod((t + "/locked").c_str(), 0);
             // Listed but not entered: its files are named, not read.
             std::filesystem::create_directories(t + "/listed");
             junk(t + "/listed/y.gso");
             // Reading is allowed but searching is not: the names can be listed, while opening a
             // file by its name fails. So y.gso gets its own line, whereas the locked folder is
             // reported as a whole.
             chmod((t + "/listed").c_str(), 0444);
         },
         {"-j1"}, "", true,
         {"cannot read tree/listed/y.gso: Permission denied",
          "tree/locked: not checked: cannot open the folder: Permission denied"},
         "checked 4 files (4 frame files; 0 other files skipped): 3 good, 0 bad, 2 not checked", 3},
        {"a worker that dies: its file is bad, the rest of its share is checked by another",
         [&](const std::string& t) {
             std::filesystem::copy(s_tree, t + "/s", std::filesystem::copy_options::recursive);
             std::filesystem::create_directory(t + "/a");
             // The folder a sorts before s, so these four come first in the output. The loss of a
             // worker must not cost the others: 12 good files of the tree and 4 bad ones are
             // expected, with none left unchecked.
             for (const char* n : {"0crash.gso", "1.gso", "2.gso", "3.gso"})
                 junk(t + "/a/" + n);
         },
         {"-j2"}, "RESMOD_TEST_CRASH_ON=0crash.gso", false,
         {"tree/a/0crash.gso: the worker process checking it ended (signal 11, Segmentation fault)",
          "tree/a/1.gso: not a file kind", "tree/a/2.gso: not a file kind", "tree/a/3.gso: not a file kind"},
         "12 good, 4 bad, 0 not checked", 3},
        {"a worker that dies between two files: none is blamed, the rest of its share is checked by another",
         [&](const std::string& t) {
             std::filesystem::copy(s_tree, t + "/s", std::filesystem::copy_options::recursive);
             std::filesystem::create_directory(t + "/a");
             // The worker ends after 1die.gso was answered, so that file is reported for its
             // contents, like its neighbours, and no line may speak of a dead process.
             for (const char* n : {"0.gso", "1die.gso", "2.gso", "3.gso"})
                 junk(t + "/a/" + n);
         },
         {"-j2"}, "RESMOD_TEST_DIE_AFTER=1die.gso", false,
         {"tree/a/0.gso: not a file kind", "tree/a/1die.gso: not a file kind", "tree/a/2.gso: not a file kind",
          "tree/a/3.gso: not a file kind"},
         "12 good, 4 bad, 0 not checked", 3},
        {"a FIFO, a socket, a device, a link loop, a link to nothing, a link to a folder",
         [&](const std::string& t) {
             std::filesystem::copy(s_tree + "/anim", t + "/anim", std::filesystem::copy_options::recursive);
             ASSERT_EQ(0, mkfifo((t + "/fifo.gso").c_str(), 0644));
             const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string sockPath = t + "/sock.gsa";
             // Checked before the copy below, which has no limit of its own. The ASSERT leaves
             // only this function, and the missing nodes would then show as missing lines.
             ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
             std::strcpy(addr.sun_path, sockPath.c_str());
             ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
             close(sock);
             std::filesystem::create_symlink("/dev/null", t + "/null.gif");
             std::filesystem::create_symlink("loop2", t + "/loop1.gso");
             // The two links point at each other, so following either one never reaches a file,
             // and both names get a line.
             std::filesystem::create_symlink("loop1.gso", t + "/loop2");
             std::filesystem::create_symlink("gone", t + "/lost.gso");
             // A link to a folder is skipped, not counted as unchecked: six nodes are "not
             // checked" and this one is the "1 other file skipped". Following it would check the
             // three animations twice.
             std::filesystem::create_symlink("anim", t + "/zlink");
         },
         {"-j2"}, "", false,
         {"tree/fifo.gso: not checked: not a regular file (a FIFO)", "tree/loop1.gso: not checked: a link loop",
          "tree/loop2: not checked: a link loop", "tree/lost.gso: not checked: a link to nothing",
          "tree/null.gif: not checked: a link to a character device",
          "tree/sock.gsa: not checked: not a regular file (a socket)",
          "tree/zlink: skipped: a link to a folder, not followed"},
         "checked 3 files (1 .gsa animation, 2 GIF files; 1 other file skipped): 3 good, 0 bad, 6 not checked", 3},
        {"a 10,000-deep chain of folders, under a low open-file limit",
         [&](const std::string& t) {
             MakeChain(t, "d", 100, "x.gso", "junk", true); // more folders open than the limit allows
             MakeChain(t, "e", kDeep, "y.gso", "junk");
         },
         {"-j1"}, "ulimit -n 16 &&", false,
         {"tree/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/"
          "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/x.gso: "
          "not a file kind",
          "cannot read tree/e/e/e/e/"}, // its path is longer than the system opens
         "checked 2 files (2 frame files; 100 other files skipped): 0 good, 1 bad, 1 not checked", 3},
        {"a newline and an escape in names: one line each, shown escaped",
         [&](const std::string& t) {
             // Printed raw, this name would look like two lines, the second a made-up result. The
             // expected line shows the newline as \n, which keeps one entry to one line.
             junk(t + "/a\nfake: fine.gso");
             junk(t + "/e\x1b[31m.gso");
         },
         {"-j1"}, "", false,
         {"tree/a\\nfake: fine.gso: not a file kind", "tree/e\\x1b[31m.gso: not a file kind"},
         "0 good, 2 bad, 0 not checked", 3},
        {"a GBK name, and one neither GBK nor UTF-8",
         [&](const std::string& t) {
             junk(t + "/\xb2\xe2\xca\xd4.gso"); // "测试" in GBK
             junk(t + "/\xff\xfe.gso");
         },
         {"-j1"}, "", false,
         {"tree/\xe6\xb5\x8b\xe8\xaf\x95.gso: not a file kind", "tree/\\xff\\xfe.gso: not a file kind"},
         "0 good, 2 bad, 0 not checked", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The user without privileges works with paths relative to this folder and needs the right
        // to search it.
        std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
        const std::string tree = dir / "tree";
        std::filesystem::create_directory(tree);
        c.make(tree);
        // A case's fatal failure ends that case only; the tree is cleared
        // after it either way.
        const auto run = [&] {
            // A local function, so that an ASSERT in it returns to the loop and the clean-up after
            // it still runs.
            std::vector<std::string> args = {"check", "tree"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            Result r;
            std::string why;
            if (c.asUser) {
                if (!ResmodAsUser(args, dir.Path().string(), &r, &why)) {
                    std::printf("[  SKIPPED ] %s: %s\n", c.what, why.c_str());
                    return;
                }
            } else {
                // The text goes to /bin/sh -c, so an assignment or a ulimit in front applies to
                // this one run. The arguments are quoted here for the inner shell, and Resmod then
                // quotes the whole text once more for the outer one.
                std::string cmd = c.shell + " " + Quote(RESMOD_EXE);
                for (const std::string& a : args)
                    cmd += " " + Quote(a);
                r = Resmod({"-c", cmd}, dir.Path().string(), "", "/bin/sh");
            }
            EXPECT_EQ(c.code, r.code) << r.out << r.err;
            const std::vector<std::string> lines = Lines(r.out);
            // The count is asserted because the loop below indexes the lines by the expected ones;
            // the extra line is the summary.
            ASSERT_EQ(c.lines.size() + 1, lines.size()) << r.out;
            for (size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(0u, lines[i].find(c.lines[i])) << lines[i].substr(0, 300);
            EXPECT_TRUE(Contains(lines.back(), c.summary)) << lines.back();
            EXPECT_EQ(1u, Lines(r.err).size()) << r.err; // the rate line only

            // The same in JSON: valid UTF-8, an entry per line, raw bytes kept
            // where the name could not be shown as it is.
            std::vector<std::string> jsonArgs = args;
            jsonArgs.push_back("--json");
            Result j;
            if (c.asUser) {
                // The first run already showed that the user exists, so a refusal here is a
                // failure and not a reason to skip.
                ASSERT_TRUE(ResmodAsUser(jsonArgs, dir.Path().string(), &j, &why));
            } else {
                std::string cmd = c.shell + " " + Quote(RESMOD_EXE);
                for (const std::string& a : jsonArgs)
                    cmd += " " + Quote(a);
                j = Resmod({"-c", cmd}, dir.Path().string(), "", "/bin/sh");
            }
            EXPECT_EQ(c.code, j.code);
            nlohmann::ordered_json doc;
            // The parser refuses strings that are not valid UTF-8, so parsing alone already checks
            // that names in GBK or with stray bytes were converted or escaped.
            ASSERT_NO_THROW(doc = nlohmann::ordered_json::parse(j.out)) << j.out.substr(0, 2000);
            size_t entries = 0;
            for (const char* list : {"bad_files", "not_checked_files", "skipped_files"})
                for (const auto& e : doc.value(list, nlohmann::ordered_json::array())) {
                    ++entries;
                    const std::string file = e.value("file", "");
                    // The raw bytes come along only when the name could not be taken over as it
                    // is. Without them the name must be the true one, so an escape such as \x in
                    // it would mean that the reader cannot get back to the file.
                    if (e.contains("file_hex"))
                        EXPECT_NE(file.find("tree/"), std::string::npos);
                    else
                        EXPECT_EQ(std::string::npos, file.find("\\x")) << file;
                }
            EXPECT_EQ(c.lines.size(), entries);
            // Bad, unchecked and skipped entries together must give the lines of the text output.
            // Files skipped just for their kind have no entry and are not part of this sum.
            EXPECT_EQ(doc.value("bad", size_t(0)) + doc.value("not_checked", size_t(0)) +
                          doc.value("skipped_files", nlohmann::ordered_json::array()).size(),
                      c.lines.size());
            if (std::string(c.what).find("GBK") != std::string::npos) {
                const auto& bad = doc.at("bad_files");
                ASSERT_EQ(2u, bad.size());
                EXPECT_EQ("tree/\xe6\xb5\x8b\xe8\xaf\x95.gso", bad[0].at("file"));
                // The bytes of the whole path as found on disk: 74 72 65 65 2f is "tree/", b2 e2
                // ca d4 the GBK name and 2e 67 73 6f ".gso". The name shown beside it is the same
                // text converted to UTF-8.
                EXPECT_EQ("747265652fb2e2cad42e67736f", bad[0].at("file_hex"));
                EXPECT_EQ("tree/\\xff\\xfe.gso", bad[1].at("file"));
                EXPECT_EQ("747265652ffffe2e67736f", bad[1].at("file_hex"));
            }
            if (std::string(c.what).find("newline") != std::string::npos) {
                // JSON can carry a newline inside a string, so the parsed name holds the real
                // character and needs no raw bytes, unlike the text output, which has to escape
                // it.
                EXPECT_EQ("tree/a\nfake: fine.gso", doc.at("bad_files")[0].at("file"));
                EXPECT_FALSE(doc.at("bad_files")[0].contains("file_hex"));
            }
        };
        // Access to a missing JSON key throws. Caught here, it counts as a failure of this case,
        // and the clean-up below and the remaining cases still run.
        try {
            run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        if (std::string(c.what).find("deep") != std::string::npos) {
            const int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
            RemoveChain(fd, "d");
            RemoveChain(fd, "e");
            close(fd);
        }
        if (c.asUser) {
            // Gives the rights back after the runs, so that the contents of the two folders can be
            // reached and removed with the rest of the tree.
            chmod((tree + "/locked").c_str(), 0755);
            chmod((tree + "/listed").c_str(), 0755);
        }
    }

    // A failed allocation is one line and exit code 2, never an abort; in
    // JSON an error document.
    std::filesystem::copy(s_tree + "/object", In("tree"), std::filesystem::copy_options::recursive);
    // The empty string is the run without --json. It also selects the checks below, as its first
    // character is the closing zero.
    for (const char* json : {"", " --json"}) {
        Result r = Resmod({"-c", "RESMOD_TEST_NO_MEMORY_AT=CC_MCH_0007.gso " + Quote(RESMOD_EXE) + " check tree" + json},
                          Work(), "", "/bin/sh");
        EXPECT_EQ(2, r.code) << json;
        // Equality with the full text: neither a summary nor a line about the rate may follow once
        // memory has run out.
        EXPECT_EQ("resmod: out of memory\n", r.err);
        if (*json) {
            nlohmann::ordered_json doc;
            ASSERT_NO_THROW(doc = nlohmann::ordered_json::parse(r.out)) << r.out;
            EXPECT_EQ("out of memory", doc.value("error", ""));
            EXPECT_EQ(2, doc.value("exit", 0));
        } else {
            EXPECT_EQ("", r.out);
        }
    }
}

} // namespace
