// Reading frame files of every version, the format change by type, the load
// messages, damaged files and files cut short at every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IDImageFixture.h"
#include "idimage/FrameFile.h"

namespace {

// Builds frame files in memory and loads them into CIDImage objects. A test edits a
// framefile::File, turns it into bytes with Build, stores them under an image ID with Place and
// calls Load, then checks the object against the same description. The display, log and virtual
// file are shared by all loads of a test, so loops that expect failures clear the log each round
// and destroy the image before counting live surfaces. The corruption test skips Place and hands a
// memory stream to ReadFrameFile.
class FrameFileLoadTest : public IDImageTest {
protected:
    // Loads id through AddRef; the object is handed back for inspection.
    std::unique_ptr<CIDImage> Load(unsigned id, int* ref = nullptr)
    {
        // The ID comes first because AddRef loads the file that the ID names. A failed load still
        // returns the object, with ID 0 and a reference result of 0. The reference is not given
        // back; tests destroy the object itself.
        auto image = std::make_unique<CIDImage>();
        image->SetID(id);
        int r = image->AddRef();
        if (ref)
            *ref = r;
        return image;
    }
};

TEST_F(FrameFileLoadTest, ReadsEveryVersionFieldByField)
{
    struct Case {
        const char* what;
        uint32_t version;
        int32_t headSize;
        bool shortHead;
        int extraHeadBytes;
    } cases[] = {
        {"0x10000, 24-byte head", kFrameVersionFirst, 24, true, 0},
        // The three words of 0x10002 stand in the head but are not read.
        {"0x10000, head size 36", kFrameVersionFirst, 36, false, 0},
        {"0x10001", kFrameVersionDirTable, 36, false, 0},
        {"0x10002", kFrameVersionFrameWords, 36, false, 0},
        {"0x10003", kFrameVersionSpans, 36, false, 0},
        {"0x10004", kFrameVersionPairs, 36, false, 0},
        {"0x10005", kFrameVersionImageWord, 36, false, 0},
        {"0x10005, head size 44", kFrameVersionImageWord, 44, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framefile::File f = RichFile(c.version);
        f.headSize = c.headSize;
        f.shortHead = c.shortHead;
        // Filler behind the known 36 bytes. With head size 44 the loader has to step over these 8,
        // or everything after the head would be read 8 bytes too early.
        f.headExtra.assign(c.extraHeadBytes, 0xEE);
        Place(kSceneID, framefile::Build(f));

        int ref = 0;
        auto image = Load(kSceneID, &ref);
        EXPECT_EQ(ref, 1);
        EXPECT_EQ(image->GetID(), kSceneID);
        EXPECT_STREQ(image->GetFileName(), "object\\CC\\CC_MCH_0007.gso");
        ExpectLoaded(*image, f);
        EXPECT_TRUE(Log().empty());
        image.reset();
        // Counted only after the object is gone, so this shows that its destructor released every
        // surface it had loaded.
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
}

TEST_F(FrameFileLoadTest, PairsBeyondFiveAreCountedButNotHeld)
{
    framefile::File f = SimpleFile(1, 2, kFrameVersionPairs);
    // The count says 7 while five pairs are stored. A loader that trusted it would swallow the
    // spans behind them as pairs six and seven.
    f.pairCount = 7;
    f.pairs = {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}, {{9, 10}}}; // a writer stores only five
    f.spans = {{1, 2, 3}};                                        // what follows is still in place
    Place(kSceneID, framefile::Build(f));
    auto image = Load(kSceneID);
    ExpectLoaded(*image, f);
    // The fifth pair, {9, 10}, is the last one held.
    EXPECT_EQ(image->GetInfo()->nPairs[4][1], 10);
}

// A 0x10000 file stores no direction records, so its direction count is not
// bounded by the bytes that follow: more directions than the file could hold
// records for still load, each as (frames per direction, 0, 0).
TEST_F(FrameFileLoadTest, DirectionCountOfAFileWithoutDirectionRecords)
{
    struct Case {
        const char* what;
        int dirs, frames;
    } cases[] = {
        {"no frames, 4 directions", 4, 0},
        {"1 frame, 8 directions", 8, 1},
        {"2 frames, 16 directions", 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framefile::File f = SimpleFile(1, c.frames, kFrameVersionFirst);
        f.dirCount = c.dirs;
        // Emptied because this version stores no records; only dirCount tells the loader how many
        // directions there are.
        f.dirs.clear();
        Place(kSceneID, framefile::Build(f));
        auto image = Load(kSceneID);
        ASSERT_EQ(image->GetID(), kSceneID);
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(image->GetFrameCount(), c.frames);
        EXPECT_EQ(image->GetDirCount(), c.dirs);
        // Integer division: 0 frames over 4 directions, 1 over 8 and 2 over 16 all give 0.
        EXPECT_EQ(image->GetFramesPerDir(0), 0);
        // With no frames per direction every direction starts at frame 0.
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_NE(image->GetFrame(0, i), nullptr);
            // In these files nLeft equals the frame's index, so it identifies which frame came
            // back.
            EXPECT_EQ(image->GetFrame(0, i)->nLeft, i);
            ExpectSurface(image->GetFrame(0, i)->pImage, f.frames[i].main);
        }
        for (int d = 0; d < c.dirs; ++d) {
            SCOPED_TRACE(testing::Message() << "direction " << d);
            const IDDirInfo* dir = image->GetDirInfo(d);
            ASSERT_NE(dir, nullptr);
            EXPECT_EQ(dir->nFrames, 0);
            EXPECT_EQ(dir->nWord2, 0);
            EXPECT_EQ(dir->nWord3, 0);
        }
        // The index one past the last direction gives null.
        EXPECT_EQ(image->GetDirInfo(c.dirs), nullptr);
    }
}

TEST_F(FrameFileLoadTest, SpansReplaceTheColumnTable)
{
    struct Case {
        const char* what;
        std::vector<int32_t> columns;
        std::vector<framefile::Span> spans;
        // Lets the stored count disagree with the number of spans written.
        std::optional<int32_t> spanCount; // as stored; default: spans.size()
    } cases[] = {
        {"more spans than columns", {5, 6, 7}, {{0, 9, 40}, {10, 19, 41}, {20, 29, 42}, {30, 39, 43}, {40, 49, 44}}, {}},
        {"fewer spans than columns", {5, 6, 7, 8}, {{0, 9, 40}, {10, 19, 41}}, {}},
        {"spans without columns", {}, {{0, 9, 40}}, {}},
        {"no spans", {5, 6}, {}, {}},
        // Spans are read only for a count above 0: a negative one is none.
        {"negative span count", {5, 6}, {}, -1},
        {"most negative span count", {5, 6}, {}, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framefile::File f = SimpleFile(1, 1, kFrameVersionSpans);
        f.columnStep = 10;
        f.columns = c.columns;
        f.spans = c.spans;
        f.spanCount = c.spanCount;
        Place(kSceneID, framefile::Build(f));
        auto image = Load(kSceneID);
        ASSERT_EQ(image->GetID(), kSceneID);
        ExpectLoaded(*image, f);
        // A table built from spans has no column step: nothing is hit.
        EXPECT_EQ(image->HitColumn(5, 40, 100, false), c.spans.empty() ? 0 : -1);
    }
}

TEST_F(FrameFileLoadTest, PlayerFlag)
{
    struct Case {
        unsigned id;
        uint32_t version;
        int player;
    } cases[] = {
        {(200u << 16) | 1, kFrameVersionFrameWords, 1},
        {(200u << 16) | 9999, kFrameVersionImageWord, 1},
        {(200u << 16) | 10000, kFrameVersionImageWord, 0},
        {(3u << 24) | (200u << 16), kFrameVersionImageWord, 0},
        {(210u << 16) | 40000, kFrameVersionFrameWords, 1},
        {(215u << 16), kFrameVersionImageWord, 1},
        {(200u << 16) | 5, kFrameVersionDirTable, 0},
        {(203u << 16) | 5, kFrameVersionImageWord, 0},
        {(211u << 16) | 1, kFrameVersionImageWord, 1},
        {(212u << 16) | 1, kFrameVersionImageWord, 1},
        {(213u << 16) | 1, kFrameVersionImageWord, 1},
        {(214u << 16) | 1, kFrameVersionImageWord, 1},
        {(205u << 16) | 1, kFrameVersionImageWord, 0},
        {(201u << 16) | 1, kFrameVersionImageWord, 0},
        {kSceneID, kFrameVersionImageWord, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id << " version 0x" << c.version);
        Place(c.id, framefile::Build(SimpleFile(1, 1, c.version)));
        auto image = Load(c.id);
        ASSERT_EQ(image->GetID(), c.id);
        EXPECT_EQ(image->GetInfo()->nPlayer, c.player);
    }
}

TEST_F(FrameFileLoadTest, BlockSurfacesBecome4444Or8888ByType)
{
    struct Case {
        unsigned id;
        // Pixel format expected for the frame's main surface after loading.
        int attrib;
    } cases[] = {
        {(99u << 16) | 1, kAttrib4444},
        {kPlayerID, kAttrib4444},
        {kMagicID, kAttrib4444},
        {kSceneID, kAttrib8888},
        {(202u << 16) | 1, kAttrib8888},
        {(210u << 16) | 1, kAttrib8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.id));
        framefile::File f = SimpleFile(1, 1);
        f.frames[0].main = framefile::MakeSurface(4, 2, kAttribDXT5, 9);
        // Announces a second surface for each frame, which the next line supplies.
        f.secondImage = 1;
        f.frames[0].second = framefile::MakeSurface(2, 2, kAttribDXT1, 3);
        Place(c.id, framefile::Build(f));
        auto image = Load(c.id);
        ASSERT_EQ(image->GetID(), c.id);
        const IDFrameInfo* fr = image->GetFrame(0, 0);
        ASSERT_NE(fr, nullptr);
        ASSERT_NE(fr->pImage, nullptr);
        EXPECT_EQ(fr->pImage->attrib, c.attrib);
        // Block surfaces are sized in 4 by 4 pixel blocks: 4 by 2 blocks become 16 by 8 pixels,
        // and the second surface's 2 blocks become 8 pixels wide.
        EXPECT_EQ(fr->pImage->w, 16);
        EXPECT_EQ(fr->pImage->h, 8);
        // The second surface is 4444 whatever the type.
        ASSERT_NE(fr->pImage2, nullptr);
        EXPECT_EQ(fr->pImage2->attrib, kAttrib4444);
        EXPECT_EQ(fr->pImage2->w, 8);
    }
}

// A damaged or unreadable file fails with its message, the general line,
// image ID 0 and no reference; nothing stays allocated once the object goes.
// The counts are ones an allocator would grant, so a table made from a
// count before checking it against the file would show.
TEST_F(FrameFileLoadTest, FailuresAndTheirMessages)
{
    using Bytes = std::vector<uint8_t>;
    const char* kCopyRight = "装载Image读取CopyRight失败：";
    const char* kFileID = "装载Image读取FileID失败：";
    const char* kNaked = "装载Image执行NakedReadImageV失败：";
    const char* k4444 = "装载Image尝试4444软解失败：";
    const char* k8888 = "装载Image尝试8888软解失败：";
    struct Case {
        const char* what;
        // Edits the description before Build, so the rest of the file stays consistent with
        // itself; damage works on the finished bytes. Either may be null.
        std::function<void(framefile::File&)> change;
        std::function<void(Bytes&)> damage;
        const char* message;
        unsigned id = kSceneID;
        // Number of the surface creation that the display refuses, 0 for none. Conversion follows
        // each frame's own read: in the 4444 case creation 1 is frame 0 and 2 its converted copy;
        // in the 8888 case frames 0 and 1 take 1 and 2, so the copy is 3.
        int failSurfaceAt = 0;
    } cases[] = {
        {"empty file", nullptr, [](Bytes& b) { b.clear(); }, kCopyRight},
        {"CopyRight", nullptr, [](Bytes& b) { b[3] = 0x1B; }, kCopyRight},
        {"FileID", nullptr, [](Bytes& b) { b[4] = 'X'; }, kFileID},
        {"negative frame count", [](framefile::File& f) { f.frameCount = -1; }, nullptr, kFileID},
        {"frame count the file cannot hold", [](framefile::File& f) { f.frameCount = 1000000; }, nullptr, kFileID},
        {"one frame more than stored", [](framefile::File& f) { f.frameCount = 3; }, nullptr, kNaked},
        {"negative direction count", [](framefile::File& f) { f.dirCount = -2; }, nullptr, kFileID},
        {"direction count the file cannot hold", [](framefile::File& f) { f.dirCount = 10000000; }, nullptr,
         kFileID},
        {"direction count of a 0x10000 file",
         [](framefile::File& f) {
             // This version has no direction records that could run short, yet the count must
             // still be refused.
             f.version = kFrameVersionFirst;
             f.dirCount = 10000000;
         },
         nullptr, kFileID},
        {"negative column count", [](framefile::File& f) { f.columnCount = -1; }, nullptr, kFileID},
        {"column count the file cannot hold", [](framefile::File& f) { f.columnCount = 0x4000000; }, nullptr,
         kFileID},
        {"span count the file cannot hold", [](framefile::File& f) { f.spanCount = 0x1000000; }, nullptr, kFileID},
        {"point count 5", [](framefile::File& f) {
             // Each frame gets five points as well, so the file matches its own count and only the
             // count is out of range.
             f.pointCount = 5;
             for (auto& fr : f.frames)
                 fr.points.resize(5);
         }, nullptr, kFileID},
        {"negative point count", [](framefile::File& f) { f.pointCount = -1; }, nullptr, kFileID},
        {"head size past the end", [](framefile::File& f) { f.headSize = 100000; }, nullptr, kFileID},
        {"negative head size", [](framefile::File& f) { f.headSize = -4; }, nullptr, kFileID},
        {"surface wider than 2048", [](framefile::File& f) { f.frames[1].main.w = 2049; }, nullptr, kNaked},
        {"direction table cut", nullptr, [](Bytes& b) { b.resize(b.size() - 4); }, kNaked},
        {"second surface missing", [](framefile::File& f) { f.secondImage = 1; }, nullptr, k4444},
        {"8888 change refused", [](framefile::File& f) { f.frames[1].main = framefile::MakeSurface(2, 2, kAttribDXT1, 1); },
         nullptr, k8888, kSceneID, 3},
        {"4444 change refused", [](framefile::File& f) { f.frames[0].main = framefile::MakeSurface(2, 2, kAttribDXT3, 1); },
         nullptr, k4444, (99u << 16) | 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.log.Clear();
        framefile::File f = SimpleFile(1, 2);
        if (c.change)
            c.change(f);
        Bytes bytes = framefile::Build(f);
        if (c.damage)
            c.damage(bytes);
        Place(c.id, bytes);
        // Armed just before the load and disarmed right after it, so one case's refusal cannot
        // spill into the next.
        display.FailSurfaceAt(c.failSurfaceAt);

        // Starts at a value other than the expected 0, so a result that was never written would be
        // noticed.
        int ref = -1;
        auto image = Load(c.id, &ref);
        display.FailSurfaceAt(0);
        EXPECT_EQ(ref, 0);
        EXPECT_EQ(image->GetRef(), 0);
        EXPECT_EQ(image->GetID(), 0u);
        EXPECT_EQ(Log(), FailureLines(c.message, NameOf(c.id)));
        EXPECT_EQ(image->GetInfo()->pColumns, nullptr);
        EXPECT_EQ(image->GetInfo()->pSpanStarts, nullptr);
        // Compares pointers, not text, which works because the cases store these same variables.
        // With the other messages the failure may come after frames were read, so the tables are
        // not checked for them.
        if (c.message == kFileID || c.message == kCopyRight) {
            EXPECT_EQ(image->GetFrame(0, 0), nullptr);
            EXPECT_EQ(image->GetDirInfo(0), nullptr);
        }
        image.reset();
        // Frames read before the failure had surfaces already; these must be gone as well.
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
}

TEST_F(FrameFileLoadTest, FileCutAtEveryByteFailsCleanly)
{
    framefile::File rich = RichFile(kFrameVersionImageWord);
    // Adds a span table so that the cuts also fall inside it.
    rich.spans = {{0, 9, 40}, {10, 19, 41}};
    const struct {
        const char* what;
        framefile::File file;
    } files[] = {
        {"0x10005", rich}, {"0x10001", RichFile(kFrameVersionDirTable)}, {"0x10000", RichFile(kFrameVersionFirst)}};
    for (const auto& entry : files) {
        SCOPED_TRACE(entry.what);
        std::vector<uint8_t> bytes = framefile::Build(entry.file);
        Place(kSceneID, bytes);
        // Covers every proper prefix, from the empty file to one byte short, so even a missing
        // last byte must fail the load.
        for (size_t n = 0; n < bytes.size(); ++n) {
            vfile.CutAt(static_cast<long>(n));
            kernel.log.Clear();
            auto image = Load(kSceneID);
            ASSERT_EQ(image->GetID(), 0u) << "cut at " << n;
            // Two lines each time: the message of the step that failed and the general one.
            ASSERT_EQ(kernel.log.Lines().size(), 2u) << "cut at " << n;
            image.reset();
            ASSERT_EQ(display.LiveSurfaces(), 0) << "cut at " << n;
        }
        // Lifts the cut. The same bytes now load, which shows that the failures above came from
        // the cut and not from the file.
        vfile.CutAt(-1);
        auto image = Load(kSceneID);
        EXPECT_EQ(image->GetID(), kSceneID);
    }
}

// The load core over a memory stream, as fuzzers drive it: any byte of a
// sound file set to an extreme value gives a load or a failure, never a
// read or write outside the object's tables, and nothing left behind.
TEST_F(FrameFileLoadTest, CorruptedBytesNeverEscapeTheTables)
{
    framefile::File rich = RichFile(kFrameVersionImageWord);
    rich.spans = {{0, 9, 40}, {10, 19, 41}};
    const std::vector<uint8_t> sound = framefile::Build(rich);
    int loaded = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        // 0x7F and 0x80 lie on either side of the sign bit when the byte is the highest of a
        // signed field, so counts turn very large or negative.
        for (uint8_t value : {0x00, 0x05, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> bytes = sound;
            bytes[i] = value;
            IVFileStream* stream = refhost::OpenMemoryStream(bytes.data(), bytes.size());
            ASSERT_NE(stream, nullptr);
            {
                CIDImage image;
                image.SetID(kSceneID);
                // Calls the reader directly, without AddRef, file name or log. Both outcomes are
                // accepted; successes are only counted.
                if (image.ReadFrameFile(stream) == IDLoadResult::Ok)
                    ++loaded;
                // The counts may be what the damaged file said; the tables
                // are what could be read.
                for (int f = 0; f < 8; ++f)
                    if (IDFrameInfo* fr = image.GetFrame(0, f))
                        (void)fr->points[3];
                // These reads carry no expectation. They touch the end of each record, so an entry
                // outside its table shows as a crash or in a memory checker.
                for (int d = 0; d < 4; ++d)
                    if (IDDirInfo* dir = image.GetDirInfo(d))
                        (void)dir->nWord3;
                image.HitColumn(5, 5, 10, true);
                // All four outputs are null; only the walk over the loaded tables matters here.
                image.ComputeBounds(nullptr, nullptr, nullptr, nullptr);
            }
            // The inner scope has already destroyed the image, so the surface count below is taken
            // with nothing left to hold one.
            stream->Close();
            ASSERT_EQ(display.LiveSurfaces(), 0) << "byte " << i << " = " << int(value);
        }
    }
    // Values in plain data fields still load.
    EXPECT_GT(loaded, 0);
}

TEST_F(FrameFileLoadTest, ReloadAfterUnloadStartsEmpty)
{
    Place(kSceneID, framefile::Build(RichFile(kFrameVersionImageWord)));
    auto image = Load(kSceneID);
    const int live = display.LiveSurfaces();
    ASSERT_GT(live, 0);
    // A second load of a loaded object releases what it held first...
    EXPECT_EQ(image->Load(), 1);
    // An unchanged count means that the old set was released; without that it would have doubled.
    EXPECT_EQ(display.LiveSurfaces(), live);
    ExpectLoaded(*image, RichFile(kFrameVersionImageWord));

    // ...except a surface somebody still uses: it is left to that holder.
    TImage* held = image->GetFrame(0, 0)->pImage;
    // Marks the surface as used by someone outside the image.
    held->nUseCount = 1;
    EXPECT_EQ(image->Load(), 1);
    // A full new set plus the one that was kept.
    EXPECT_EQ(display.LiveSurfaces(), live + 1);
    EXPECT_NE(image->GetFrame(0, 0)->pImage, held);
    EXPECT_EQ(held->nUseCount, 1);
    ExpectLoaded(*image, RichFile(kFrameVersionImageWord));
    // The image gave this surface up during the reload, so its destructor will not free it and the
    // holder has to.
    DestroyImage(&held);
}

// A reload over a file of another version (fewer fields, maybe the same
// numbers of frames and directions) holds that file's tables alone: nothing
// of the richer file before stays in them. (The image word is kept by a
// file without one, so the rich file's is 0 here.)
TEST_F(FrameFileLoadTest, ReloadOverAnotherFileKeepsNothingOfTheOldOne)
{
    framefile::File rich = RichFile(kFrameVersionImageWord);
    rich.imageWord = 0;
    const uint32_t versions[] = {kFrameVersionFirst, kFrameVersionDirTable, kFrameVersionFrameWords,
                                 kFrameVersionSpans, kFrameVersionPairs};
    for (uint32_t version : versions) {
        SCOPED_TRACE(version);
        Place(kSceneID, framefile::Build(rich));
        auto image = Load(kSceneID);
        ExpectLoaded(*image, rich);
        const framefile::File plainer = RichFile(version);
        Place(kSceneID, framefile::Build(plainer));
        EXPECT_EQ(image->Load(), 1);
        ExpectLoaded(*image, plainer);
        // And back: the richer file again over the plainer one's tables.
        Place(kSceneID, framefile::Build(rich));
        EXPECT_EQ(image->Load(), 1);
        ExpectLoaded(*image, rich);
        image.reset();
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }
}

} // namespace

namespace {

// A stream of a given size standing at a given position, for the reader's
// counts; nothing is read from it.
class SizedStream final : public IVFileStream {
public:
    SizedStream(int size, int at) : m_size(size), m_at(at) {}
    bool Read(void*, int) override { return false; }
    int Seek(int offset, int) override { return m_at = offset; }
    int GetSize() override { return m_size; }
    int Tell() override { return m_at; }
    std::string GetPath() override { return "sized"; }
    void Close() override {}

private:
    int m_size, m_at;
};

// Whether count entries fit in what is left: exactly at the edge, one past
// it, and counts and entry sizes whose products pass 32 and 64 bits.
TEST(FrameReaderHolds, CountsEntriesAgainstTheBytesLeft)
{
    struct Case {
        int size, at;
        int64_t count, entryBytes;
        bool holds;
    } cases[] = {
        {100, 0, 25, 4, true},
        {100, 0, 26, 4, false},
        {100, 4, 24, 4, true},
        {100, 4, 25, 4, false},
        {100, 3, 8, 12, true},    // 97 bytes left: 8 entries of 12
        {100, 3, 9, 12, false},
        {100, 0, 0, 4, true},     // nothing asked
        {100, 0, -5, 4, true},
        {100, 100, 1, 1, false},  // at the end
        {INT32_MAX, 0, INT32_MAX, 1, true},
        {INT32_MAX, 0, INT32_MAX / 4 + 1, 4, false},
        {INT32_MAX, 0, int64_t(UINT32_MAX), int64_t(UINT32_MAX), false}, // the product needs 64 bits
        {INT32_MAX, 0, int64_t(1) << 40, 1, false},                      // past the quick path
        {INT32_MAX, 0, 1, int64_t(1) << 40, false},
    };
    for (const Case& c : cases) {
        SizedStream stream(c.size, c.at);
        FrameReader in(&stream);
        EXPECT_EQ(in.Holds(c.count, c.entryBytes), c.holds)
            << c.size << " at " << c.at << ": " << c.count << " x " << c.entryBytes;
    }
}

} // namespace
