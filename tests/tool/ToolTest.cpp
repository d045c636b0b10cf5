// End-to-end tests of resmod: the program runs as a user runs it, on a
// sample tree it writes itself, and its PNG files are read back with libpng
// and compared with the colours the sample pictures have at known places.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <png.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "MiniJson.h"
#include "support/FoundationTempDir.h"
#include "IIDImage.h"

namespace {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs resmod with the arguments in folder cwd; stdout and stderr apart.
Result Resmod(const std::vector<std::string>& args, const std::string& cwd)
{
    std::string cmd = "cd " + Quote(cwd) + " && " + Quote(RESMOD_EXE);
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
    cmd += " >" + Quote(out) + " 2>" + Quote(err);
    Result r;
    int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream& operator<<(std::ostream& os, const Rgba& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Rgba At(int x, int y) const
    {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

bool ReadPngFile(const std::string& path, Png* out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    out->w = int(image.width);
    out->h = int(image.height);
    out->px.resize(PNG_IMAGE_SIZE(image));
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
    return png_image_write_to_file(&image, path.c_str(), 0, p.px.data(), 0, nullptr) != 0;
}

minijson::Value ParseJson(const std::string& text)
{
    minijson::Value v;
    minijson::Parser parser(text);
    EXPECT_TRUE(parser.Parse(&v)) << parser.error() << "\n" << text;
    return v;
}

double Num(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::Number) << key;
    return f && f->kind == minijson::Value::Number ? f->num : -1;
}

std::string Str(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::String) << key;
    return f && f->kind == minijson::Value::String ? f->str : "";
}

bool Flag(const minijson::Value& v, const std::string& key)
{
    const minijson::Value* f = v.Get(key);
    EXPECT_TRUE(f && f->kind == minijson::Value::Bool) << key;
    return f && f->b;
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// One sample tree for all tests of a run.
class ToolTest : public ::testing::Test {
protected:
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
    std::string In(const std::string& name) const { return m_work / name; }
    Result Tool(const std::vector<std::string>& args) const { return Resmod(args, Work()); }
    void CopyTreeFile(const std::string& rel, const std::string& to, long cut = -1) const
    {
        std::string bytes = Slurp(s_tree + "/" + rel);
        if (cut >= 0)
            bytes.resize(size_t(cut));
        std::ofstream(In(to), std::ios::binary) << bytes;
    }

    static TempDir* s_dir;
    static std::string s_tree;
    TempDir m_work;
};

TempDir* ToolTest::s_dir = nullptr;
std::string ToolTest::s_tree;

// Quantisation of the display's 16-bit formats: the low bits are cut and
// not filled on the way back; a clear pixel composites to all zero.
Rgba As4444(Rgba c) { return c.a < 16 ? Rgba{0, 0, 0, 0} : Rgba{c.r & 0xF0, c.g & 0xF0, c.b & 0xF0, c.a & 0xF0}; }
Rgba As1555(Rgba c) { return c.a < 128 ? Rgba{0, 0, 0, 0} : Rgba{c.r & 0xF8, c.g & 0xF8, c.b & 0xF8, 255}; }

TEST_F(ToolTest, SampleRendersShowTheirPicturesAtKnownPlaces)
{
    struct Probe {
        int x, y;
        Rgba colour;
    };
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
        for (const std::string& a : c.args)
            args.push_back(Contains(a, "/") ? s_tree + "/" + a : a);
        args.insert(args.end(), {"--root", s_tree, "-o", In("out.png")});
        Result r = Tool(args);
        ASSERT_EQ(0, r.code) << r.err;
        Png png;
        ASSERT_TRUE(ReadPngFile(In("out.png"), &png));
        ASSERT_EQ(c.w, png.w);
        ASSERT_EQ(c.h, png.h);
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.colour, png.At(p.x, p.y)) << "at " << p.x << ", " << p.y;
    }
}

// A picture with every channel varying, alpha included.
Png Pattern(int w, int h, int seed, bool binaryAlpha)
{
    Png p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p.px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            q[0] = uint8_t(x * 7 + y + seed);
            q[1] = uint8_t(255 - x * 5 + seed * 3);
            q[2] = uint8_t(x * y + seed);
            int a = (x * 13 + y * 29 + seed) & 255;
            q[3] = uint8_t(binaryAlpha ? (a < 128 ? 0 : 255) : a);
        }
    return p;
}

TEST_F(ToolTest, PackThenRenderGivesThePicturesBack)
{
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
        const bool binary = c.expect == As1555;
        if (binary)
            frames = {Pattern(50, 37, 1, true), Pattern(50, 37, 60, true)};
        std::vector<std::string> args = {"pack", In(c.out)};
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
            ASSERT_EQ(frames[i].w, back.w);
            ASSERT_EQ(frames[i].h, back.h);
            int wrong = 0;
            for (int y = 0; y < back.h; ++y)
                for (int x = 0; x < back.w; ++x) {
                    Rgba want = c.expect(frames[i].At(x, y)), got = back.At(x, y);
                    if (!(want == got) && wrong++ < 3)
                        ADD_FAILURE() << "at " << x << ", " << y << ": " << got << " instead of " << want;
                }
            EXPECT_EQ(0, wrong);
        }
    }
}

TEST_F(ToolTest, InfoJsonParsesAndCarriesTheHeadFields)
{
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
    EXPECT_TRUE(Contains(Str(i, "file"), "object/JZ/JZ_WC_0003.gso"));

    // Per-frame surfaces and the GIF disposal methods, as written.
    Result frame = Tool({"info", "--json", s_tree + "/object/JZ/JZ_WC_0003.gso"});
    minijson::Value f = ParseJson(frame.out);
    const minijson::Value* list = f.Get("frame_list");
    ASSERT_TRUE(list && list->items.size() == 2);
    EXPECT_EQ("DXT1", Str(list->items[1], "format"));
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
    const double disposal[4] = {1, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(disposal[i], Num(images->items[size_t(i)], "disposal")) << "image " << i;

    // The metadata library's size in its head is the file's size.
    Result meta = Tool({"info", "--json", s_tree + "/ResBin/vmb/wyn_res.vmb"});
    minijson::Value m = ParseJson(meta.out);
    EXPECT_EQ(double(std::filesystem::file_size(s_tree + "/ResBin/vmb/wyn_res.vmb")), Num(m, "total_size"));
}

TEST_F(ToolTest, BrokenFilesGiveTheirExitCodeAndNameTheFile)
{
    // Cuts inside the head, a frame's surface rows and the direction table.
    const long frameSize = long(std::filesystem::file_size(s_tree + "/object/CC/CC_MCH_0007.gso"));
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_head.gso", 20);
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_rows.gso", 3000);
    CopyTreeFile("object/CC/CC_MCH_0007.gso", "cut_dirs.gso", frameSize - 4);
    CopyTreeFile("anim/banner.gsa", "cut.gsa", 5000);
    CopyTreeFile("anim/spin.gif", "cut.gif", 200);
    CopyTreeFile("ResBin/item.bin", "cut.bin", 270);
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
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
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
    EXPECT_EQ(3, p.code);
    EXPECT_TRUE(Contains(p.err, "bad.png")) << p.err;
    EXPECT_TRUE(Contains(p.err, "gone.png")) << p.err;
    EXPECT_TRUE(Contains(p.err, "1 done, 2 failed")) << p.err;
    EXPECT_FALSE(std::filesystem::exists(In("out.gsa")));
}

TEST_F(ToolTest, IdNamesAndSplitNumbers)
{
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
    for (const char* name : {"CC_MCH_0007", "SM_TXZ_0012", "JZ_WC_0003", "npc1002003", "magic0015_02", "item0042",
                             "banner", "spin", "icon", "overview"}) {
        SCOPED_TRACE(name);
        Png png;
        EXPECT_TRUE(ReadPngFile(In("demo") + "/png/" + name + ".png", &png));
        EXPECT_GT(png.w, 0);
    }
}

TEST_F(ToolTest, HelpAndVersion)
{
    Result top = Tool({"--help"});
    EXPECT_EQ(0, top.code);
    for (const char* command : {"sample", "info", "id", "render", "table", "tablerr", "pack", "demo"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Contains(top.out, std::string("  ") + command + " ")) << top.out;
        Result r = Tool({command, "--help"});
        EXPECT_EQ(0, r.code);
        EXPECT_TRUE(Contains(r.out, std::string("usage: resmod ") + command)) << r.out;
        EXPECT_TRUE(Contains(r.out, "Exit codes")) << r.out;
    }
    Result v = Tool({"--version"});
    EXPECT_EQ(0, v.code);
    EXPECT_TRUE(Contains(v.out, "libResourceModule2.so")) << v.out;
}

} // namespace
