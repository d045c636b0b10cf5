// Every sample file kind, and every corpus GIF, cut at every byte offset
// (sampled past the head of larger files, see CutOffsets) and read through
// the library's loaders: a cut file gives a clean failure or a valid result,
// and leaves nothing behind. Where the format has no slack, only the whole
// file loads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ResourceModule2.h"
#include "RobustFixture.h"
#include "SampleFiles.h"
#include "gif/Gif.h"
#include "idimage/IDImage.h"
#include "record/RecordTable.h"
#include "record/ResFile.h"
#include "support/RecordFiles.h"

namespace {

using fuzzsample::Sample;
using robust::CutOffsets;

// The base of the tests that loop over their samples in the body; the suites made with TEST_P have
// fixtures of their own and get one sample or shard at a time.
class Cuts : public robust::RobustTest {};

// 0x03C803EA here and 0x00CA0007 below. Neither is zero, so a GetID() of 0 after a failed load
// shows that the load cleared the ID.
constexpr unsigned kCharacterID = (3u << 24) | (200u << 16) | 1002u; // 4444 surfaces, "ext" points
constexpr unsigned kItemID = (202u << 16) | 7u;                      // 8888 surfaces

// googletest takes only letters, digits and underscores in a parameter name, and refuses
// duplicates: samples named "a-b" and "a.b" would both become "a_b" and clash.
std::string SampleName(const ::testing::TestParamInfo<Sample>& info)
{
    std::string name;
    // isalnum is undefined for a negative value other than EOF, which a plain char above 127 can
    // be, hence the cast.
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// ---- frame files ---------------------------------------------------------

class FrameFileCuts : public robust::RobustTest, public ::testing::WithParamInterface<Sample> {};

// Loads the same bytes under both IDs, so that a cut meets both surface formats. The file is
// written whole once for each ID; the VFile, not the disk, does the cutting.
TEST_P(FrameFileCuts, OnlyTheWholeFileLoads)
{
    const std::string& bytes = GetParam().bytes;
    for (unsigned id : {kCharacterID, kItemID}) {
        SCOPED_TRACE(id == kItemID ? "item" : "character");
        dir.Write(fuzzsample::FileNameOfID(id), bytes);
        // The image looks its file up by relative name, so the VFile rooted at the folder has to
        // be the library's while images load. It is also the object that CutAt and OpenStreams are
        // asked on below.
        SetLibVFile(tree);
        // Set only by the whole-file pass, which CutOffsets puts last; -1 makes the check after
        // the loop fail if that pass gave no count.
        int frames = -1;
        for (size_t n : CutOffsets(bytes.size())) {
            tree->CutAt(long(n));
            CIDImage* image = new CIDImage;
            image->SetID(id);
            // AddRef is what loads. It returns the new count, 1 for the whole file, and 0 when the
            // load fails.
            const int ref = image->AddRef();
            if (n < bytes.size()) {
                EXPECT_EQ(ref, 0) << "cut at " << n;
                EXPECT_EQ(image->GetID(), 0u) << "cut at " << n;
            } else {
                EXPECT_EQ(ref, 1) << "the whole file";
                frames = image->GetFrameCount();
            }
            // Expected to give 1 after a failed load too, where there is nothing to unload.
            EXPECT_EQ(image->TryUnload(), 1);
            delete image;
            // ASSERT, since a surface or stream left at one cut would upset the counts of the cuts
            // that follow. The surfaces of the static GIF cache are there from the start, so the
            // count is compared with baseSurfaces, not zero.
            ASSERT_EQ(display.LiveSurfaces(), baseSurfaces) << "cut at " << n;
            ASSERT_EQ(tree->OpenStreams(), 0) << "cut at " << n;
        }
        EXPECT_GT(frames, 0);
        tree->CutAt(-1);
        SetLibVFile(&files);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, FrameFileCuts, ::testing::ValuesIn(fuzzsample::FrameFiles()), SampleName);

// An "ext" file cut anywhere fills the points of the frames it still holds
// whole, and no others.
TEST_F(Cuts, ExtFileCutsFillWholeFramesOnly)
{
    // This sample must stay the one with 4 frames: the ext file below is made for 4, and the loop
    // over frames asks for 4.
    const std::string frame = fuzzsample::FrameFiles()[1].bytes; // 4 frames
    const std::string ext = fuzzsample::ExtFile(4);
    for (size_t n : CutOffsets(ext.size())) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        CIDImage image;
        image.SetID(kCharacterID);
        IVFileStream* f = refhost::OpenMemoryStream(frame.data(), frame.size());
        ASSERT_EQ(image.ReadFrameFile(f), IDLoadResult::Ok);
        f->Close();
        IVFileStream* e = refhost::OpenMemoryStream(ext.data(), n);
        const bool read = image.ReadExtFile(e);
        e->Close();
        // A 24-byte head, then 24 bytes a frame: a cut at 71 leaves 47 / 24 = 1 whole frame, at 72
        // it leaves 2, and the full 120 bytes hold 4. Without the test for n < 24 the unsigned
        // subtraction would wrap.
        const size_t whole = n < 24 ? 0 : (n - 24) / 24; // 3 points of 8 bytes a frame
        EXPECT_EQ(read, whole > 0);
        for (int i = 0; i < 4; ++i) {
            const IDFrameInfo* info = image.GetFrame(0, i);
            ASSERT_NE(info, nullptr);
            const bool filled = size_t(i) < whole;
            // The third point's y is 3 in a filled frame, so it tells filled from empty even for
            // frame 0, whose first x is 0 either way. That x, the frame's index, shows that points
            // went to the right frame.
            EXPECT_EQ(info->extPoints[2].y, filled ? 3 : 0) << "frame " << i;
            EXPECT_EQ(info->extPoints[0].x, filled ? i : 0) << "frame " << i;
        }
        image.Unload();
    }
}

// ---- ".gsa" files ----------------------------------------------------------

class GsaCuts : public robust::RobustTest, public ::testing::WithParamInterface<Sample> {};

// Each cut is read in two ways: whole through the VFile, and in steps from a memory stream, head
// first and then the tiles of frame 0.
TEST_P(GsaCuts, WholeLoadNeedsTheWholeFileAndStreamingFrameZero)
{
    const std::string& bytes = GetParam().bytes;
    const std::string path = Put("cut.gsa", bytes);
    // Frame 0 ends where the tiles of frame 1 begin: the first tile's head
    // gives the stride of all.
    int32_t tileH, tilePitch, w, h, tw, th;
    // The head's fields used here are the tile size at 16 and 20 and the picture size at 24 and
    // 28. The first tile's 16-byte head follows at 36, with its height at +4 and its pitch at +8.
    std::memcpy(&tw, &bytes[16], 4);
    std::memcpy(&th, &bytes[20], 4);
    std::memcpy(&w, &bytes[24], 4);
    std::memcpy(&h, &bytes[28], 4);
    std::memcpy(&tileH, &bytes[36 + 4], 4);
    std::memcpy(&tilePitch, &bytes[36 + 8], 4);
    // Rounded up, so a partly covered column or row counts: 100 pixels over tiles of 64 give (100
    // + 63) / 64 = 2.
    const size_t frame0Tiles = size_t((w + tw - 1) / tw) * size_t((h + th - 1) / th);
    // Two tiles of 64 rows with a pitch of 128 would end at 36 + 2 * (16 + 8192) = 16452; a cut
    // there or later must stream frame 0.
    const size_t frame0End = 36 + frame0Tiles * (16 + size_t(tileH) * size_t(tilePitch));

    for (size_t n : CutOffsets(bytes.size())) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        files.CutAt(long(n));
        TImageAni* rec = LoadImageAni(path.c_str());
        EXPECT_EQ(rec != nullptr, n == bytes.size());
        // At the cuts that failed this is given a null record, which it has to accept.
        DestroyImageAni(&rec);
        files.CutAt(-1);

        IVFileStream* file = refhost::OpenMemoryStream(bytes.data(), n, path);
        // With no record and an empty rectangle the call asks for the head alone, so it can
        // succeed on a file whose tiles are cut off.
        TImageAni* head = LoadImageAniEx(file, nullptr, 0, 0, 0, 0);
        if (n < 36) {
            EXPECT_EQ(head, nullptr);
        }
        if (head) {
            // The second call passes the head back with the full rectangle of frame 0. The tiles
            // land in head's own table, so head is what gets destroyed and got is not.
            TImageAni* got = LoadImageAniEx(file, head, 0, 0, w, h);
            EXPECT_EQ(got != nullptr, n >= frame0End);
            TImage* const* tiles = TImageAniTiles(head);
            // All or nothing: when the cut falls in a later tile of the frame, the tiles read
            // before it must be gone again.
            for (size_t t = 0; t < frame0Tiles; ++t)
                EXPECT_EQ(tiles[t] != nullptr, got != nullptr) << "tile " << t;
            DestroyImageAni(&head);
        }
        file->Close();
        ASSERT_EQ(display.LiveSurfaces(), baseSurfaces);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, GsaCuts, ::testing::ValuesIn(fuzzsample::GsaFiles()), SampleName);

// ---- GIF files -------------------------------------------------------------

// A cut GIF may still decode (the walk also ends at the end of the file), so
// a result must only be a sound record of the frames the cut file holds,
// never more than the whole file has.
void SweepGif(refhost::RefVFile& files, const std::string& path, const std::string& bytes)
{
    // Counts the frames the decoder finds in the first n bytes, 0 when it refuses them. This is
    // the yardstick for the two loaders below, which read the same cut through the VFile.
    auto framesOf = [&bytes](size_t n) {
        GifFile* gif = OpenGifMemory(reinterpret_cast<const uint8_t*>(bytes.data()), n);
        const int frames = gif ? gif->frameCount : 0;
        ReleaseGif(gif);
        return frames;
    };
    const int wholeFrames = framesOf(bytes.size());
    for (size_t n : CutOffsets(bytes.size())) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const int frames = framesOf(n);
        EXPECT_LE(frames, wholeFrames);
        files.CutAt(long(n));
        if (TImageAni* rec = LoadImageAni(path.c_str())) {
            EXPECT_EQ(rec->nFrames, frames);
            // Widened before multiplying, so that the product of the three counts is not computed
            // in int.
            const long long tiles = (long long)rec->nCols * rec->nRows * rec->nFrames;
            for (long long t = 0; t < tiles; ++t) {
                const TImage* s = TImageAniTiles(rec)[t];
                ASSERT_NE(s, nullptr) << "tile " << t;
                // Tiles at the right and bottom edges must have the full tile size too.
                EXPECT_TRUE(s->attrib == kAttrib4444 && s->w == rec->nTileWidth && s->h == rec->nTileHeight);
            }
            DestroyImageAni(&rec);
        }
        // Null is accepted at any cut, but a result demands exactly one decoded frame and at most
        // 256 pixels a side. It is not destroyed here, unlike rec above.
        if (TImageAni* st = LoadStaticGifAni(path.c_str())) {
            EXPECT_EQ(frames, 1);
            EXPECT_TRUE(st->nFrames == 1 && st->nWidth <= 256 && st->nHeight <= 256);
        }
        files.CutAt(-1);
    }
}

class GifCuts : public robust::RobustTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(GifCuts, CleanFailureOrSoundRecord)
{
    SweepGif(files, Put("cut.gif", GetParam().bytes), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Samples, GifCuts, ::testing::ValuesIn(fuzzsample::GifFiles()), SampleName);

// The corpus GIFs, in shards so that each test stays short.
constexpr int kCorpusShards = 8;

class CorpusGifCuts : public robust::RobustTest, public ::testing::WithParamInterface<int> {};

// Shard k takes files k, k + 8, k + 16 and so on from the sorted list: with 20 files, shard 3
// sweeps 3, 11 and 19. The shards together cover each file once.
TEST_P(CorpusGifCuts, CleanFailureOrSoundRecord)
{
    const std::string source = robust::SourceDir();
    std::vector<std::string> gifs;
    // An unknown source folder becomes an empty name, which yields no files and so leads to the
    // skip below. The size test keeps the offset f.size() - 4 from wrapping.
    for (const std::string& f : robust::FilesUnder(source.empty() ? "" : source + "/../shared/corpus/gif"))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".gif") == 0)
            gifs.push_back(f);
    if (gifs.empty())
        GTEST_SKIP() << "the shared GIF corpus is absent: no .gif file under "
                     << (source.empty() ? std::string("../shared/corpus/gif (the source folder is not known)")
                                        : source + "/../shared/corpus/gif");
    for (size_t i = size_t(GetParam()); i < gifs.size(); i += kCorpusShards) {
        SCOPED_TRACE(gifs[i]);
        const std::string bytes = robust::ReadFileBytes(gifs[i]);
        // A failed ASSERT inside SweepGif returns from that function alone, so the shard goes on
        // to its next file.
        SweepGif(files, Put("corpus.gif", bytes), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusGifCuts, ::testing::Range(0, kCorpusShards));

// ---- resource files and the metadata library ---------------------------------

class ResFileCuts : public robust::RobustTest, public ::testing::WithParamInterface<Sample> {};

// Three readers see each cut: the plain table read, CRecordTable, and the head readers, which are
// compared with each other.
TEST_P(ResFileCuts, OnlyTheWholeFileHasRecords)
{
    const std::string& bytes = GetParam().bytes;
    for (size_t n : CutOffsets(bytes.size())) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        recordfiles::PutMemFile("cut.bin", bytes.substr(0, n));
        void* records = nullptr;
        int32_t byteSize = 0, unit = 0;
        const int32_t got = ReadResTable("cut.bin", &records, &byteSize, &unit, recordfiles::MemFileOps());
        if (n < bytes.size()) {
            EXPECT_LT(got, 0);
        } else {
            EXPECT_GE(got, 0);
        }
        // The caller owns the buffer, which is still null if the read set nothing; free accepts
        // that.
        std::free(records);
        CRecordTable* table = new CRecordTable("cut.bin", recordfiles::MemFileOps());
        // A whole file with no records reads without error, with got at 0, yet does not count as a
        // loaded table.
        EXPECT_EQ(table->IsLoaded() != 0, n == bytes.size() && got > 0);
        table->Release();
        // The reader of heads in memory reads what the file reader reads.
        ResHeadAll fromFile, fromBytes;
        const ResReadResult rc = ReadResHead("cut.bin", &fromFile, recordfiles::MemFileOps());
        EXPECT_EQ(rc, ReadResHeadBytes(bytes.data(), n, &fromBytes));
        // Compared after failed reads as well, so both readers must leave the same bytes in the
        // head whatever the result.
        EXPECT_EQ(0, std::memcmp(&fromFile, &fromBytes, sizeof fromFile));
    }
    recordfiles::ClearMemFiles();
}

INSTANTIATE_TEST_SUITE_P(Samples, ResFileCuts, ::testing::ValuesIn(fuzzsample::ResFiles()), SampleName);

TEST_F(Cuts, MetaLibCutsAreRefusedBySize)
{
    for (const Sample& s : fuzzsample::MetaLibs()) {
        for (size_t n : CutOffsets(s.bytes.size())) {
            SCOPED_TRACE(s.name + " cut at " + std::to_string(n));
            recordfiles::PutMemFile("cut.vmb", s.bytes.substr(0, n));
            void* lib = nullptr;
            const int32_t got = LoadMetaLib(&lib, "cut.vmb", recordfiles::MemFileOps());
            // Refusal must come with this one code at every cut, even inside the head, and the
            // pointer must be set exactly when the result is 0.
            EXPECT_EQ(got, n < s.bytes.size() ? kMetaLibBadSize : 0);
            EXPECT_EQ(lib != nullptr, got == 0);
            FreeMetaLib(lib);
        }
    }
    recordfiles::ClearMemFiles();
}

// ---- naked surface streams ----------------------------------------------------

TEST_F(Cuts, NakedStreamCutsFailBeforeTheLastStream)
{
    for (const Sample& s : fuzzsample::NakedStreams()) {
        for (size_t n : CutOffsets(s.bytes.size())) {
            SCOPED_TRACE(s.name + " cut at " + std::to_string(n));
            for (bool load : {true, false}) {
                IVFileStream* file = refhost::OpenMemoryStream(s.bytes.data(), n);
                int read = 0;
                for (int k = 0; k < 3; ++k) {
                    TImage* out = nullptr;
                    if (!NakedReadImageV(&out, file, load))
                        break;
                    ++read;
                    DestroyImage(&out);
                }
                file->Close();
                // Skipping applies no size check and may pass the end.
                if (load) {
                    // Losing even the last byte must cost the third stream, so three reads mean
                    // the whole file.
                    EXPECT_EQ(read == 3, n == s.bytes.size());
                }
            }
            ASSERT_EQ(display.LiveSurfaces(), baseSurfaces);
        }
    }
}

} // namespace
