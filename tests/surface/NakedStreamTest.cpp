// The naked surface stream: writing, reading from file handles and from
// VFile streams, the size checks and their client-log lines.
#include <cstdio>
#include <memory>

#include "SurfaceFixture.h"
#include "support/Win32Compat.h"
#include "surface/NakedStream.h"

namespace {

using surface::kNakedCreateFailed;
using surface::kNakedReadError;
using surface::kNakedReadErrorV;

// The 16 bytes ahead of the rows: w, h, pitch and attrib as 32-bit integers in the machine's own
// byte order. Nothing is checked here, so tests can build heads that no surface would have.
std::string Head(int32_t w, int32_t h, int32_t pitch, int32_t attrib)
{
    const int32_t words[4] = {w, h, pitch, attrib};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// Rows of recognisable bytes.
std::string Rows(size_t n)
{
    // The step of 13 is odd, so the bytes repeat only after 256, and rows read from a wrong offset
    // nearly always differ.
    std::string rows(n, '\0');
    for (size_t i = 0; i < n; ++i)
        rows[i] = static_cast<char>(i * 13 + 5);
    return rows;
}

// One argument list serves all three log formats: the name first, then the four head words. The
// reader of file handles has no path to report, so its expected lines are built with an empty
// name.
std::string Format(const char* format, const char* name, int w, int h, int pitch, int attrib)
{
    char text[512];
    std::snprintf(text, sizeof text, format, name, w, h, pitch, attrib);
    return text;
}

// A memory file that goes when the test ends.
struct File {
    // Opened by the member initialiser, which runs before the constructor body that writes to it.
    // The rewind there lets a reader start at the first byte.
    FILE* f = portable::ScratchFile();
    explicit File(const std::string& bytes = "")
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    ~File() { std::fclose(f); }
    std::string All()
    {
        // C streams need a flush or a reposition between writing and reading. The rewind also
        // makes the result the whole file, wherever the writer stopped; afterwards the position is
        // at the end.
        std::fflush(f);
        std::rewind(f);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        return out;
    }
};

// Owns an open stream and closes it at the end of the scope. The path matters because the stream
// reader puts it in its log lines, where the tests expect it.
struct Stream {
    IVFileStream* s;
    explicit Stream(const std::string& bytes, const char* path = "data\\frame.gso")
        : s(refhost::OpenMemoryStream(bytes.data(), bytes.size(), path))
    {
    }
    ~Stream() { s->Close(); }
    IVFileStream* operator->() { return s; }
};

// The rows with any padding, pitch x h bytes. Built from pointer and length, so zero bytes among
// the pixels don't end the string.
std::string PixelBytes(const TImage* s) { return {reinterpret_cast<const char*>(TImagePixels(s)), size_t(s->pitch) * s->h}; }

TEST_F(SurfaceTest, WrittenStreamIsTheHeadThenTheRowsAndReadsBack)
{
    for (int attrib = kAttrib1555; attrib <= kAttribDXT5; ++attrib) {
        SCOPED_TRACE(attrib);
        TImage* s = CreateImage(3, 2, attrib);
        ASSERT_NE(s, nullptr);
        const std::string rows = Rows(size_t(s->pitch) * 2);
        std::memcpy(TImagePixels(s), rows.data(), rows.size());

        File out;
        EXPECT_EQ(NakedWriteImage(s, out.f), 1);
        const std::string bytes = out.All();
        // The pitch in the head is the surface's own, and the rows follow with nothing between or
        // after them.
        EXPECT_EQ(bytes, Head(3, 2, s->pitch, attrib) + rows);

        File in(bytes);
        TImage* back = nullptr;
        ASSERT_EQ(NakedReadImage(&back, in.f), 1);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PixelBytes(back), rows);
        EXPECT_EQ(back->attrib, attrib);
        DestroyImage(&back);

        Stream v(bytes);
        ASSERT_EQ(NakedReadImageV(&back, v.s, true), 1);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PixelBytes(back), rows);
        // The reader takes exactly the head and the rows, so whatever follows in a larger stream
        // can be read next.
        EXPECT_EQ(v->Tell(), int(bytes.size()));
        DestroyImage(&back);
        DestroyImage(&s);
    }
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(SurfaceTest, NullImageIsSixteenZeroBytes)
{
    const std::string zeros(16, '\0');
    File a, b;
    EXPECT_EQ(NakedWriteImage(nullptr, a.f), 1);
    EXPECT_EQ(a.All(), zeros);
    EXPECT_EQ(writeNullImg(b.f), 1);
    EXPECT_EQ(b.All(), zeros);
    TImage* s = CreateImage(1, 1, kAttrib8888);
    // A null file is a failure whatever the image, unlike a null image, which has a valid form in
    // the stream.
    EXPECT_EQ(NakedWriteImage(s, nullptr), 0);
    EXPECT_EQ(writeNullImg(nullptr), 0);
    DestroyImage(&s);

    for (bool load : {true, false}) {
        SCOPED_TRACE(load);
        // The extra bytes must stay unread: the zero head has no rows, so the position ends at 16
        // both when loading and when skipping.
        Stream v(zeros + "next");
        // A non-null address of the wrong type, used only for comparison. Starting from null would
        // not show whether the reader stored anything.
        TImage* out = reinterpret_cast<TImage*>(&b); // must become null
        EXPECT_EQ(NakedReadImageV(&out, v.s, load), 1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(v->Tell(), 16);
    }
    // The one surface is the 1 x 1 made above; reading a null image asks Display for none.
    EXPECT_EQ(display.SurfacesCreated(), 1);
}

TEST_F(SurfaceTest, SkipMovesPastTheRowsWhateverTheLimitsSay)
{
    struct Case {
        const char* name;
        int w, h, pitch, start;
    } cases[] = {
        {"64 x 32 of pitch 128", 64, 32, 128, 0},
        {"the same after other bytes", 64, 32, 128, 10},
        {"w beyond the limit", 5000, 2, 10, 3},
        {"h beyond the limit", 2, 5000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream ends right after the head. Skipping only moves the position, so it neither
        // needs the rows to be there nor applies the 2048 limit that loading does.
        Stream v(std::string(c.start, 'x') + Head(c.w, c.h, c.pitch, kAttrib8888));
        v->Seek(c.start, kVSeekSet);
        TImage* out = nullptr;
        EXPECT_EQ(NakedReadImageV(&out, v.s, false), 1);
        EXPECT_EQ(out, nullptr);
        // For the second case this is 10 + 16 + 32 x 128 = 4122: the move is relative to where the
        // head stood, not to the start of the stream.
        EXPECT_EQ(v->Tell(), c.start + 16 + c.h * c.pitch);
    }
    EXPECT_EQ(display.SurfacesCreated(), 0);
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(SurfaceTest, SkipRefusesRowsThatLeadBeforeTheStreamOrOutOfRange)
{
    // From position 16, 4 x -8 leads to -16, before the stream. 65536 x 65536 is 2 to the power
    // 32, which cut to 32 bits would be 0 and pass for a surface without rows.
    struct Case {
        const char* name;
        int h, pitch;
    } cases[] = {
        {"negative pitch", 4, -8},
        {"negative h", -4, 8},
        {"position beyond 32 bits", 65536, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream v(Head(2, c.h, c.pitch, kAttrib8888) + Rows(64));
        TImage* out = nullptr;
        EXPECT_EQ(NakedReadImageV(&out, v.s, false), 0);
        EXPECT_EQ(out, nullptr);
        // The head has been read by then and is not given back; the refused move leaves the
        // position just behind it.
        EXPECT_EQ(v->Tell(), 16);
    }
}

// The size check of both readers: w and h in 0..2048, pitch not negative.
TEST_F(SurfaceTest, SizeCheckRefusesWithTheClientLogLine)
{
    struct Case {
        const char* name;
        int w, h, pitch;
        bool accepted;
    } cases[] = {
        {"2048 wide", 2048, 1, 4096, true},
        {"2048 high", 1, 2048, 2, true},
        {"2049 wide", 2049, 1, 4098, false},
        {"2049 high", 1, 2049, 2, false},
        {"negative w", -1, 1, 2, false},
        {"negative h", 1, -1, 2, false},
        {"negative pitch", 2, 2, -4, false},
        {"w at the extreme negative", INT32_MIN, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused heads get a fixed 16 row bytes, because the product can be negative there and
        // would turn into a huge size_t.
        const int rowBytes = c.accepted ? c.pitch * c.h : 16;
        const std::string bytes = Head(c.w, c.h, c.pitch, kAttrib1555) + Rows(size_t(rowBytes));
        // The log keeps growing through the cases, so each one looks only at the lines added after
        // this count.
        const size_t logged = LogTexts().size();

        File in(bytes);
        // Both outputs start non-null, so the null expected on refusal must have been written by
        // the reader. A failed size check clears the output, whereas a short stream or a refused
        // surface leaves it alone.
        TImage* out = reinterpret_cast<TImage*>(&in);
        EXPECT_EQ(NakedReadImage(&out, in.f), c.accepted ? 1 : 0);
        Stream v(bytes);
        TImage* outV = reinterpret_cast<TImage*>(&in);
        EXPECT_EQ(NakedReadImageV(&outV, v.s, true), c.accepted ? 1 : 0);
        if (c.accepted) {
            ASSERT_NE(out, nullptr);
            ASSERT_NE(outV, nullptr);
            EXPECT_EQ(PixelBytes(out), bytes.substr(16));
            EXPECT_EQ(PixelBytes(outV), bytes.substr(16));
            DestroyImage(&out);
            DestroyImage(&outV);
            EXPECT_EQ(LogTexts().size(), logged);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outV, nullptr);
            const std::vector<std::string> texts = LogTexts();
            ASSERT_EQ(texts.size(), logged + 2);
            // The file-handle reader ran first, so its line comes first, with the empty name; the
            // stream reader's line follows with the path.
            EXPECT_EQ(texts[logged], Format(kNakedReadError, "", c.w, c.h, c.pitch, kAttrib1555));
            EXPECT_EQ(texts[logged + 1], Format(kNakedReadErrorV, "data\\frame.gso", c.w, c.h, c.pitch, kAttrib1555));
        }
    }
}

TEST_F(SurfaceTest, LargestSurfaceIsRead)
{
    // Both sides at the limit of 2048: 4096 bytes a row, 8 MiB in all.
    const std::string rows = Rows(size_t(2048) * 2 * 2048);
    Stream v(Head(2048, 2048, 4096, kAttrib1555) + rows);
    TImage* out = nullptr;
    ASSERT_EQ(NakedReadImageV(&out, v.s, true), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->w, 2048);
    EXPECT_EQ(out->h, 2048);
    // Compared inside EXPECT_TRUE, so a mismatch reports just false and does not print two strings
    // of 8 MiB.
    EXPECT_TRUE(PixelBytes(out) == rows);
    DestroyImage(&out);
}

// A stored pitch larger than the one Display gave would write past the
// surface's rows; one shorter than a row of the surface's pixels cannot
// have been written from a surface, and would let a 16-byte head stand for
// a surface of megabytes.
TEST_F(SurfaceTest, StoredPitchMustFitTheSurfaceRows)
{
    // Display gives a 4 x 3 8888 surface a pitch of 16.
    struct Case {
        const char* name;
        int pitch;
        bool accepted;
    } cases[] = {
        {"equal", 16, true},
        {"one smaller", 15, false},
        {"zero", 0, false},
        {"one larger", 17, false},
        {"far larger", 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rows = Rows(size_t(c.pitch) * 3);
        const std::string bytes = Head(4, 3, c.pitch, kAttrib8888) + rows;
        const size_t logged = LogTexts().size();

        File in(bytes);
        TImage* out = nullptr;
        EXPECT_EQ(NakedReadImage(&out, in.f), c.accepted ? 1 : 0);
        Stream v(bytes);
        TImage* outV = nullptr;
        EXPECT_EQ(NakedReadImageV(&outV, v.s, true), c.accepted ? 1 : 0);
        if (c.accepted) {
            for (TImage* s : {out, outV}) {
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->pitch, 16); // as Display made it
                // Row i at byte i x stored pitch; the rest as Display left it.
                const std::string got = PixelBytes(s);
                // Both readers must place the rows alike, so the two surfaces go through the same
                // checks.
                EXPECT_EQ(got.substr(0, rows.size()), rows);
                EXPECT_EQ(got.substr(rows.size()), std::string(got.size() - rows.size(), '\0'));
            }
            DestroyImage(&out);
            DestroyImage(&outV);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outV, nullptr);
            const std::vector<std::string> texts = LogTexts();
            ASSERT_EQ(texts.size(), logged + 2);
            EXPECT_EQ(texts[logged], Format(kNakedReadError, "", 4, 3, c.pitch, kAttrib8888));
            EXPECT_EQ(texts[logged + 1], Format(kNakedReadErrorV, "data\\frame.gso", 4, 3, c.pitch, kAttrib8888));
            // The pitch is judged after the head and before any row, so the position stays at 16.
            EXPECT_EQ(v->Tell(), 16); // no row read
        }
    }
}

TEST_F(SurfaceTest, ShortStreamIsRefusedBeforeAnyRowByTheVFileReader)
{
    // One byte short: 47 of the 48 row bytes that the head calls for.
    const std::string bytes = Head(4, 3, 16, kAttrib8888) + Rows(16 * 3 - 1);
    Stream v(bytes);
    TImage* sentinel = reinterpret_cast<TImage*>(&v);
    TImage* out = sentinel;
    EXPECT_EQ(NakedReadImageV(&out, v.s, true), 0);
    // Unlike a failed size check, a short stream leaves the output as it was and logs nothing.
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(v->Tell(), 16);
    EXPECT_EQ(display.SurfacesCreated(), 0); // refused before Display is asked
    EXPECT_TRUE(LogTexts().empty());

    // The file-handle reader reads what there is.
    File in(bytes);
    out = nullptr;
    // This reader reports success for the same short data. Only the 47 bytes present are compared,
    // as the test makes no claim about the last one.
    EXPECT_EQ(NakedReadImage(&out, in.f), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PixelBytes(out).substr(0, bytes.size() - 16), bytes.substr(16));
    DestroyImage(&out);

    // A head cut short is no stream at all.
    for (size_t n : {0, 4, 15}) {
        // Nothing, one word, and one byte less than a full head. Both readers fail, loading or
        // skipping, before they touch the output.
        SCOPED_TRACE(n);
        Stream cut(bytes.substr(0, n));
        File cutFile(bytes.substr(0, n));
        out = sentinel;
        EXPECT_EQ(NakedReadImageV(&out, cut.s, true), 0);
        EXPECT_EQ(NakedReadImageV(&out, cut.s, false), 0);
        EXPECT_EQ(NakedReadImage(&out, cutFile.f), 0);
        EXPECT_EQ(out, sentinel);
    }
    // The single surface came from the file-handle read of the short rows; the cut heads added
    // none.
    EXPECT_EQ(display.SurfacesCreated(), 1);
}

// A head whose rows the stream cannot hold asks Display for nothing, however
// large the surface it claims, also when it stands behind other bytes.
TEST_F(SurfaceTest, HeadWithoutItsRowsAsksForNoSurface)
{
    // The first head claims 2048 x 8192 bytes, 16 MiB, and brings none of them. The last claims
    // 512 rows of 8192 bytes and brings one.
    struct Case {
        const char* what;
        std::string before; // bytes ahead of the head, already read
        int32_t w, h, pitch, attrib;
        size_t rows; // row bytes present after the head
    };
    const Case cases[] = {
        {"2048 x 2048 8888 in 16 bytes", "", 2048, 2048, 8192, kAttrib8888, 0},
        {"2048 x 2048 4444, one row short", "", 2048, 2048, 4096, kAttrib4444, 4096 * 2047},
        {"512 x 512 DXT5 blocks behind other bytes", std::string(100, 'x'), 512, 512, 8192, kAttribDXT5, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream v(c.before + Head(c.w, c.h, c.pitch, c.attrib) + std::string(c.rows, '\x5A'));
        v->Seek(int(c.before.size()), kVSeekSet);
        TImage* out = nullptr;
        // Taken per case and after the stream is set up, so the check covers this one read.
        const int created = display.SurfacesCreated();
        EXPECT_EQ(NakedReadImageV(&out, v.s, true), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(display.SurfacesCreated(), created);
    }
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(SurfaceTest, RefusedSurfaceLeavesTheOutputAlone)
{
    const std::string bytes = Head(4, 3, 16, kAttrib4444) + Rows(48);
    // The fixture's address serves as a marker that is compared but never dereferenced; it must
    // survive both failed reads.
    TImage* sentinel = reinterpret_cast<TImage*>(this);

    display.FailSurfaceAt(1);
    Stream v(bytes, "ui\\icon.gsa");
    TImage* out = sentinel;
    EXPECT_EQ(NakedReadImageV(&out, v.s, true), 0);
    EXPECT_EQ(out, sentinel);

    // Armed again, because the read above used up the first failure.
    display.FailSurfaceAt(1);
    File in(bytes);
    EXPECT_EQ(NakedReadImage(&out, in.f), 0);
    EXPECT_EQ(out, sentinel);

    // Only the VFile reader says so.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{Format(kNakedCreateFailed, "ui\\icon.gsa", 4, 3, 16, kAttrib4444)});
}

TEST_F(SurfaceTest, NullArgumentsFail)
{
    // Sixteen zero bytes are a valid null image, so with good arguments these reads would succeed
    // and the null argument alone makes them fail.
    Stream v(std::string(16, '\0'));
    File in(std::string(16, '\0'));
    TImage* out = nullptr;
    EXPECT_EQ(NakedReadImageV(nullptr, v.s, true), 0);
    EXPECT_EQ(NakedReadImageV(&out, nullptr, true), 0);
    EXPECT_EQ(NakedReadImage(nullptr, in.f), 0);
    EXPECT_EQ(NakedReadImage(&out, nullptr), 0);
    // The arguments are checked before the head is read, so the failed call leaves the stream
    // where it was.
    EXPECT_EQ(v->Tell(), 0);
}

} // namespace
