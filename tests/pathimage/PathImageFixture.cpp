/*
 * Builds picture data for the path image tests, collects assertion reports, and puts a reference
 * display and file system under the library for each test. The picture builders share one idea: a
 * pixel's value is a function of frame and picture position, so a test can work out what any tile
 * must hold. Assertion reports arrive through a process-wide hook into one shared list, which
 * taking them empties. Setup points library globals at members of the fixture, and teardown checks
 * for leftovers, then withdraws those pointers before the members die.
 */
#include "PathImageFixture.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include "frame/Diagnostics.h"
#include "platform/Platform.h"
#include "support/GsaWriter.h"

namespace pathimage_test {

namespace {

// Low byte first, as GIF stores its 16-bit fields; higher bits are dropped. 300 (0x012C) becomes
// 2C 01.
void Put16(std::string* out, uint32_t v)
{
    out->push_back(char(v & 0xFF));
    out->push_back(char((v >> 8) & 0xFF));
}

// Guards g_assertions. The list is global because the hook is a static function with no recorder
// object to write to.
std::mutex g_assertMutex;
std::vector<Assertion> g_assertions;

} // namespace

// Values repeat beyond 16 frames or 64 pixels in either direction, because the fields are masked
// to 4, 6 and 6 bits. The upper half is the lower one with some bits flipped: Pattern(0, 0, 0) is
// 0x99FF5A5A.
uint32_t Pattern(int f, int x, int y)
{
    uint32_t v16 = (uint32_t(f & 0xF) << 12 | uint32_t(y & 0x3F) << 6 | uint32_t(x & 0x3F)) ^ 0x5A5A;
    return v16 | (v16 ^ 0xC3A5) << 16;
}

std::string GsaBytes(const GsaSpec& s)
{
    return gsafile::Build(s.tileW, s.tileH, s.width, s.height, s.frames, [&](int f, int r, int c) {
        const size_t bpp = size_t(AttribUnitBytes(s.attrib));
        if (IsBlockAttrib(s.attrib)) {
            // w and h count 4x4 blocks.
            const int bw = (s.tileW + 3) / 4, bh = (s.tileH + 3) / 4;
            // Sizes round up to whole blocks, so a 6 x 6 tile has 2 x 2. The pixel function is not
            // called here and may be empty.
            return gsafile::Naked(bw, bh, bw * int(bpp), s.attrib, std::string(size_t(bw) * bh * bpp, '\x11'));
        }
        std::string rows;
        for (int y = 0; y < s.tileH; ++y) {
            for (int x = 0; x < s.tileW; ++x) {
                // Tiles are filled whole, so one reaching past the picture's edge asks for
                // positions outside it.
                const uint32_t v = s.pixel(f, c * s.tileW + x, r * s.tileH + y);
                // Lowest byte first; a 16-bit format therefore keeps the low half of the value.
                for (size_t i = 0; i < bpp; ++i)
                    rows.push_back(char(v >> (8 * i)));
            }
        }
        return gsafile::Naked(s.tileW, s.tileH, s.tileW * int(bpp), s.attrib, rows);
    });
}

TImageAni* MakeRecord(int tileW, int tileH, int width, int height, int frames, int attrib,
                      const std::function<uint32_t(int f, int x, int y)>& pixel)
{
    TImageAni* rec = CreateImageAni(tileW, tileH, width, height, frames);
    if (!rec)
        return nullptr;
    TImage** tiles = TImageAniTiles(rec);
    for (int f = 0; f < frames; ++f) {
        for (int r = 0; r < rec->nRows; ++r) {
            for (int c = 0; c < rec->nCols; ++c) {
                TImage* s = CreateImage(tileW, tileH, attrib);
                for (int y = 0; y < tileH; ++y) {
                    for (int x = 0; x < tileW; ++x) {
                        uint32_t v = pixel(f, c * tileW + x, r * tileH + y);
                        // Rows are stepped by the pitch in bytes, which need not equal the width
                        // times the pixel size.
                        uint8_t* p = TImagePixels(s) + y * s->pitch;
                        if (attrib == kAttrib8888) {
                            std::memcpy(p + x * 4, &v, 4);
                        } else {
                            uint16_t v16 = uint16_t(v);
                            std::memcpy(p + x * 2, &v16, 2);
                        }
                    }
                }
                // Frames follow each other, each row by row. With 3 x 2 tiles, frame 1, row 1,
                // column 2 is entry (1 * 2 + 1) * 3 + 2 = 11.
                tiles[(f * rec->nRows + r) * rec->nCols + c] = s;
            }
        }
    }
    return rec;
}

std::string GifBytes(int w, int h, int frames)
{
    std::string out = "GIF89a";
    Put16(&out, uint32_t(w));
    Put16(&out, uint32_t(h));
    out.push_back(char(0xF7)); // global table of 256 entries
    out.push_back(0);
    out.push_back(0);
    // Pixels use entries 0 to 6 only, whose colours fit a byte unmasked; from entry 7 on they
    // wrap, 280 becoming 24.
    for (int i = 0; i < 256; ++i) {
        out.push_back(char((40 * i) & 0xFF));
        out.push_back(char((255 - 30 * i) & 0xFF));
        out.push_back(char((10 * i) & 0xFF));
    }
    for (int f = 0; f < frames; ++f) {
        // Graphic control: disposal 1, no transparent colour (index 255 unused).
        out += std::string("\x21\xF9\x04\x04\x00\x00\xFF\x00", 8);
        out.push_back(0x2C);
        for (int v : {0, 0, w, h})
            Put16(&out, uint32_t(v));
        out.push_back(0);
        // LZW with minimum code size 8: every pixel as a literal 9-bit code,
        // a clear code before the table would make the codes wider.
        out.push_back(8);
        std::vector<uint32_t> codes{256};
        int sinceClear = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // After a clear, 254 literals add 253 table entries, 258 to 510, so the decoder
                // still reads 9-bit codes.
                if (sinceClear == 254) {
                    codes.push_back(256);
                    sinceClear = 0;
                }
                codes.push_back(uint32_t((x + 2 * y + 5 * f) % 7));
                ++sinceClear;
            }
        }
        codes.push_back(257);
        std::string data;
        uint32_t acc = 0;
        int bits = 0;
        for (uint32_t code : codes) {
            // Codes are packed from the lowest bit up. Codes 256 and 3 give bytes 00 and 07, with
            // two bits left for the next code.
            acc |= code << bits;
            bits += 9;
            while (bits >= 8) {
                data.push_back(char(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        }
        // The last partial byte is padded with zero bits.
        if (bits > 0)
            data.push_back(char(acc & 0xFF));
        // Data goes out in sub-blocks of a length byte and at most 255 bytes; the zero after the
        // loop ends the chain.
        for (size_t pos = 0; pos < data.size(); pos += 255) {
            size_t n = std::min<size_t>(255, data.size() - pos);
            out.push_back(char(n));
            out.append(data, pos, n);
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

bool operator==(const Assertion& a, const Assertion& b)
{
    return a.expression == b.expression && a.file == b.file && a.line == b.line;
}

// googletest finds this by argument-dependent lookup and uses it in failure messages.
void PrintTo(const Assertion& a, std::ostream* os) { *os << '"' << a.expression << "\" " << a.file << ':' << a.line; }

// Drops what an earlier recorder left before hooking in. Hook and list are shared, so only one
// recorder may live at a time: destroying either of two would unhook both.
AssertionRecorder::AssertionRecorder()
{
    Take();
    SetAssertDialog(true);
    platform::SetMessageBoxHook(&AssertionRecorder::Hook);
}

AssertionRecorder::~AssertionRecorder()
{
    platform::SetMessageBoxHook(nullptr);
    SetAssertDialog(false);
}

std::vector<Assertion> AssertionRecorder::Take()
{
    std::lock_guard<std::mutex> lock(g_assertMutex);
    std::vector<Assertion> all;
    all.swap(g_assertions);
    return all;
}

platform::MessageBoxResult AssertionRecorder::Hook(const char* text, const char*)
{
    char expr[256] = {}, file[256] = {};
    int line = 0;
    // " expression: %s\n file: %s\n line: %d\n ..."
    const char* e = std::strstr(text, "expression: ");
    const char* f = std::strstr(text, "\n file: ");
    const char* l = std::strstr(text, "\n line: ");
    if (e && f && l) {
        // Skips the 12 characters of the marker; the other two markers are 8 long, newline
        // included. Longer fields are cut to 255 characters.
        e += 12;
        std::snprintf(expr, sizeof(expr), "%.*s", int(f - e), e);
        f += 8;
        std::snprintf(file, sizeof(file), "%.*s", int(l - f), f);
        line = std::atoi(l + 8);
    }
    std::lock_guard<std::mutex> lock(g_assertMutex);
    g_assertions.push_back(Assertion{expr, file, line});
    return platform::MessageBoxResult::Cancel;
}

// A derived fixture must call this before it opens files or images. The recorder, being a member,
// is already listening here and still is during TearDown.
void PathImageTest::SetUp()
{
    ResetImageDrawState();
    SetLibDisplay(&display);
    SetLibVFile(&vfile);
    ASSERT_TRUE(g_IImageSet && g_IImagePathMap);
    ASSERT_TRUE(g_IImageSet->empty());
}

void PathImageTest::TearDown()
{
    // Every test gives back what it made; anything left is a fault of the
    // code under test.
    EXPECT_TRUE(g_IImagePathMap[0].empty());
    EXPECT_TRUE(g_IImagePathMap[1].empty());
    EXPECT_TRUE(g_IImageSet->empty());
    EXPECT_EQ(display.LiveHandles(), 0);
    EXPECT_EQ(display.LiveSurfaces(), 0);
    EXPECT_EQ(vfile.OpenStreams(), 0);
    // The checks above do not stop on failure, so this runs regardless and keeps one test's
    // leftovers in the set from failing the next SetUp.
    g_IImageSet->clear();
    SetLibVFile(nullptr);
    SetLibDisplay(nullptr);
    ResetImageDrawState();
}

std::string PathImageTest::WriteFile(const std::string& name, const std::string& bytes)
{
    dir.Write(name, bytes);
    return dir / name;
}

std::vector<refhost::DrawCall> PathImageTest::CallsNamed(const std::string& what) const
{
    std::vector<refhost::DrawCall> out;
    for (const refhost::DrawCall& c : display.Calls())
        if (c.what == what)
            out.push_back(c);
    return out;
}

} // namespace pathimage_test
