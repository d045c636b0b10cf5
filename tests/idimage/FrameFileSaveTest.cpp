// Saving ID images: the bytes of every version against the test writer, the
// round trip, the version raised by pairs, the temporary file with its
// comparison and trace, a save that must not cost the existing file, and the
// one-direction export.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include "IDImageFixture.h"
#include "support/Win32Compat.h"

namespace {

// Another scene object beside kSceneID: object\CC\CC_MCH_0008.gso.
constexpr unsigned kOtherID = kSceneID + 1;

class FrameFileSaveTest : public IDImageTest {
protected:
    void SetUp() override
    {
        IDImageTest::SetUp();
        cwd = std::make_unique<ScopedWorkingDirectory>(root.Path());
    }
    void TearDown() override
    {
        cwd.reset();
        IDImageTest::TearDown();
    }

    std::unique_ptr<CIDImage> LoadFrom(unsigned id, const framefile::File& f)
    {
        Place(id, framefile::Build(f));
        auto image = std::make_unique<CIDImage>();
        image->SetID(id);
        EXPECT_EQ(image->AddRef(), 1);
        return image;
    }

    std::vector<uint8_t> Saved(unsigned id) const { return ReadName(NameOf(id)); }
    bool Exists(const std::string& name) const { return root.Exists(Local(name)); }
    // The trace is a text file: line ends as the system writes them.
    std::string Trace() const
    {
        std::string text = root.Read("vesklog.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    uint64_t Inode(const std::string& name) const { return portable::FileIdentity(root / Local(name)); }

    std::unique_ptr<ScopedWorkingDirectory> cwd;
};

TEST_F(FrameFileSaveTest, EveryVersionWritesWhatTheTestWriterWrites)
{
    struct Case {
        const char* what;
        framefile::File file;  // loaded, then saved under kOtherID
        framefile::File saved; // what the saved file must hold
    };
    std::vector<Case> cases;
    for (uint32_t v = kFrameVersionFirst; v <= kFrameVersionNewest; ++v) {
        framefile::File f = RichFile(v);
        f.pairCount = 0; // pairs would raise the version
        f.pairs.clear();
        if (v == kFrameVersionPairs) {
            f.pairCount = 7; // outside 1-5: written as read, five pairs held
            f.pairs = {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}, {{9, 10}}};
        }
        if (v == kFrameVersionImageWord) {
            f.pairCount = 2;
            f.pairs = {{{1, 2}}, {{3, 4}}};
        }
        cases.push_back({"version", f, f});
    }
    {
        // Spans are read but never written: their y values stay as the
        // column table, with column step 0.
        framefile::File f = RichFile(kFrameVersionSpans);
        f.pairCount = 0;
        f.pairs.clear();
        f.spans = {{0, 9, 40}, {10, 19, 41}};
        framefile::File saved = f;
        saved.spans.clear();
        saved.columns = {40, 41};
        saved.columnStep = 0;
        cases.push_back({"spans", f, saved});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " 0x" << std::hex << c.file.version);
        auto image = LoadFrom(kSceneID, c.file);
        image->SetID(kOtherID);
        ASSERT_EQ(image->Save(c.file.version, 0), 1);
        EXPECT_STREQ(image->GetFileName(), "object\\CC\\CC_MCH_0008.gso");
        EXPECT_EQ(Saved(kOtherID), framefile::Build(c.saved));
        EXPECT_FALSE(Exists(NameOf(kOtherID) + ".tmp"));

        CIDImage back;
        back.SetID(kOtherID);
        ASSERT_EQ(back.AddRef(), 1);
        ExpectLoaded(back, c.saved);
    }
}

TEST_F(FrameFileSaveTest, PairCountOneToFiveRaisesTheVersion)
{
    struct Case {
        int pairCount;
        unsigned requested;
        int32_t written;
    } cases[] = {
        {3, kFrameVersionFrameWords, kFrameVersionNewest}, {5, kFrameVersionFirst, kFrameVersionNewest},
        {1, kFrameVersionPairs, kFrameVersionNewest},      {0, kFrameVersionFrameWords, kFrameVersionFrameWords},
        {6, kFrameVersionSpans, kFrameVersionSpans},       {-1, kFrameVersionPairs, kFrameVersionPairs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pair count " << c.pairCount << " asked 0x" << std::hex << c.requested);
        auto image = LoadFrom(kSceneID, SimpleFile(1, 2));
        image->GetInfo()->nPairCount = c.pairCount;
        image->GetInfo()->nPairs[0][0] = 77;
        ASSERT_EQ(image->Save(c.requested, 0), 1);
        std::vector<uint8_t> bytes = Saved(kSceneID);
        EXPECT_EQ(framefile::WordAt(bytes, 8), c.written);
        CIDImage back;
        back.SetID(kSceneID);
        ASSERT_EQ(back.AddRef(), 1);
        EXPECT_EQ(back.GetVersion(), c.written);
        EXPECT_EQ(back.GetInfo()->nPairs[0][0], c.written >= kFrameVersionPairs && c.pairCount > 0 ? 77 : 0);
        // The object keeps the version it was loaded with.
        EXPECT_EQ(image->GetVersion(), kFrameVersionNewest);
    }
}

TEST_F(FrameFileSaveTest, EqualSaveLeavesTheFileAndTracesTheComparison)
{
    framefile::File f = SimpleFile(1, 1);
    f.frames[0].left = -3;
    f.frames[0].top = 9;
    auto image = LoadFrom(kSceneID, f);
    const std::string name = NameOf(kSceneID);
    const std::vector<uint8_t> before = ReadName(name);
    const uint64_t inode = Inode(name);

    ASSERT_EQ(image->Save(kFrameVersionNewest, 0), 1);
    EXPECT_EQ(ReadName(name), before);
    EXPECT_EQ(Inode(name), inode);
    EXPECT_FALSE(Exists(name + ".tmp"));

    const std::string tmp = name + ".tmp";
    std::string want = "start\n" + tmp + "\n" + tmp + " open ok!!!\nm_FrameInfo[0].nLeft:-3\nm_FrameInfo[0].nTop:9\n" +
                       tmp + ", " + name + ", fp open ok!\nlength " + std::to_string(before.size()) + ", " +
                       std::to_string(before.size()) + "\n";
    for (uint8_t b : before)
        want += std::to_string(b) + " ";
    want += "\ndelete tmp ok\n";
    EXPECT_EQ(Trace(), want);
}

TEST_F(FrameFileSaveTest, DifferentSaveReplacesTheFile)
{
    auto image = LoadFrom(kSceneID, SimpleFile(1, 2));
    const std::string name = NameOf(kSceneID);
    image->GetFrame(0, 1)->nTop = 0x55;
    ASSERT_EQ(image->Save(kFrameVersionNewest, 0), 1);

    framefile::File want = SimpleFile(1, 2);
    want.frames[1].top = 0x55;
    EXPECT_EQ(ReadName(name), framefile::Build(want));
    EXPECT_FALSE(Exists(name + ".tmp"));
    const std::string trace = Trace();
    // The first differing byte: the new low byte of nTop against the old one (10).
    EXPECT_NE(trace.find("85   10\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("MoveFile 1 ok\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("delete tmp ok"), std::string::npos) << trace;
}

TEST_F(FrameFileSaveTest, FirstSaveHasNoComparison)
{
    auto image = LoadFrom(kSceneID, SimpleFile(1, 1));
    image->SetID(kOtherID);
    ASSERT_EQ(image->Save(kFrameVersionNewest, 0), 1);
    const std::string tmp = NameOf(kOtherID) + ".tmp";
    EXPECT_EQ(Trace(), "start\n" + tmp + "\n" + tmp + " open ok!!!\nm_FrameInfo[0].nLeft:0\nm_FrameInfo[0].nTop:0\n" +
                           "MoveFile 1 ok\n");
    EXPECT_EQ(Saved(kOtherID), framefile::Build(SimpleFile(1, 1)));
}

// A failed save returns 0 and leaves the existing file whole, with no
// temporary file behind.
TEST_F(FrameFileSaveTest, FailedSaveKeepsTheExistingFile)
{
    const std::string name = NameOf(kSceneID);
    const std::string tmp = name + ".tmp";
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> after;
        bool tmpRemains; // only the blocking directory of the first case
    } cases[] = {
        {"temporary file cannot be created",
         [&] { std::filesystem::create_directories(root / Local(tmp)); },
         [&] { std::filesystem::remove(root / Local(tmp)); }, true},
#ifndef _WIN32 // a file-size limit exists on POSIX only
        {"temporary file cannot be written whole",
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = {200, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         [] {
             struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &limit);
             std::signal(SIGXFSZ, SIG_DFL);
         },
         false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framefile::File f = RichFile(kFrameVersionImageWord);
        auto image = LoadFrom(kSceneID, f);
        const std::vector<uint8_t> before = ReadName(name);
        ASSERT_GT(before.size(), 200u);
        image->GetFrame(0, 0)->nLeft = 1234; // the save would change the file
        c.before();
        const int saved = image->Save(kFrameVersionNewest, 0);
        const bool tmpExists = Exists(tmp);
        c.after();
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(ReadName(name), before);
        EXPECT_EQ(tmpExists, c.tmpRemains);
    }
}

#ifndef _WIN32 // file-size limits exist on POSIX only
// One 16 KiB frame, the file's last write, under a 4 KiB file-size limit:
// what comes before it goes out, its write fails part way, and only the
// stream's error flag says so (its buffer is empty by the close).
// The save fails and the old file stays.
TEST_F(FrameFileSaveTest, SaveWhoseLastWriteFailsKeepsTheOldFile)
{
    // The first version ends with the last frame's surface.
    framefile::File f = RichFile(kFrameVersionFirst);
    f.frames.back().main = framefile::MakeSurface(64, 64, kAttrib8888, 7);
    auto image = LoadFrom(kSceneID, f);
    const std::string name = NameOf(kSceneID);
    const std::vector<uint8_t> before = ReadName(name);
    ASSERT_GT(before.size(), 16384u);
    image->GetFrame(0, 0)->nLeft = 1234; // the save would change the file
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(image->Save(kFrameVersionFirst, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ReadName(name), before);
    EXPECT_FALSE(Exists(name + ".tmp"));
}
#endif

#ifndef _WIN32 // links as a test can make them exist on POSIX only
// A link planted under the temporary name of a save is removed, never
// followed: the file it points to stays as it was and the saved file is a
// file of its own, for the whole image and for one direction alike.
TEST_F(FrameFileSaveTest, LinkUnderTheTemporaryNameIsNotFollowed)
{
    struct Case {
        const char* what;
        unsigned id;
        int dir;
        std::string name;
    };
    const Case cases[] = {
        {"whole image", kOtherID, 0, NameOf(kOtherID)},
        {"one direction", kMagicID, 2, "magic\\magic\\magic0015_02.gso"},
    };
    const std::string victim = "a file the save must not touch";
    root.Write("victim", victim);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = LoadFrom(c.id, SimpleFile(3, 2));
        image->SetID(c.id);
        image->GetFrame(0, 0)->nLeft = 99; // differs from what is on disk
        const std::filesystem::path tmp = root / (Local(c.name) + ".tmp");
        std::filesystem::create_directories(tmp.parent_path());
        std::filesystem::create_symlink(root / "victim", tmp);
        ASSERT_EQ(image->Save(kFrameVersionNewest, c.dir), 1);
        EXPECT_EQ(root.Read("victim"), victim);
        EXPECT_FALSE(std::filesystem::is_symlink(root / Local(c.name)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
        EXPECT_GT(ReadName(c.name).size(), 36u);
    }
}
#endif

TEST_F(FrameFileSaveTest, FailedReplacementReportsFailure)
{
    // A directory under the final name cannot be replaced by a file.
    auto image = LoadFrom(kSceneID, SimpleFile(1, 1));
    image->SetID(kOtherID);
    const std::string name = NameOf(kOtherID);
    root.Write(Local(name) + "/keep", "kept");
    EXPECT_EQ(image->Save(kFrameVersionNewest, 0), 0);
    EXPECT_EQ(root.Read(Local(name) + "/keep"), "kept");
    EXPECT_FALSE(Exists(name + ".tmp"));
    EXPECT_NE(Trace().find("MoveFile 0 ok\n"), std::string::npos);
}

TEST_F(FrameFileSaveTest, RefusesCountsItsTablesCannotBack)
{
    struct Case {
        const char* what;
        std::function<void(CIDImage&)> change;
    } cases[] = {
        {"point count 5", [](CIDImage& i) { i.GetInfo()->nPointCount = 5; }},
        {"negative point count", [](CIDImage& i) { i.GetInfo()->nPointCount = -1; }},
        {"frame count past the table", [](CIDImage& i) { i.SetFrameCount(100); }},
        {"negative frame count", [](CIDImage& i) { i.SetFrameCount(-1); }},
        {"column count past the table", [](CIDImage& i) { i.GetInfo()->nColumnCount = 11; }},
        {"negative column count", [](CIDImage& i) { i.GetInfo()->nColumnCount = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = LoadFrom(kSceneID, RichFile(kFrameVersionImageWord));
        image->SetID(kOtherID);
        c.change(*image);
        EXPECT_EQ(image->Save(kFrameVersionNewest, 0), 0);
        EXPECT_FALSE(Exists(NameOf(kOtherID)));
        EXPECT_FALSE(Exists(NameOf(kOtherID) + ".tmp"));
    }
}

TEST_F(FrameFileSaveTest, OneDirectionBecomesAFileOfItsOwn)
{
    framefile::File f = SimpleFile(3, 2);
    f.pointCount = 1;
    for (auto& fr : f.frames)
        fr.points = {{fr.left, 7}};
    f.pairCount = 2; // not raised for one direction
    f.pairs = {{{1, 2}}, {{3, 4}}};
    auto image = LoadFrom(kMagicID, f);

    struct Case {
        unsigned version;
    } cases[] = {{kFrameVersionImageWord}, {kFrameVersionDirTable}, {kFrameVersionFirst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version 0x" << std::hex << c.version);
        std::filesystem::remove(root / "vesklog.txt");
        ASSERT_EQ(image->Save(c.version, 2), 1);
        const std::string name = "magic\\magic\\magic0015_02.gso";
        EXPECT_STREQ(image->GetFileName(), name.c_str());
        framefile::File want = f;
        want.version = c.version;
        want.dirCount = 1;
        want.frames = {f.frames[2], f.frames[3]};
        want.dirs = {f.dirs[1]};
        if (c.version < kFrameVersionPairs) {
            want.pairCount = 0;
            want.pairs.clear();
        }
        EXPECT_EQ(ReadName(name), framefile::Build(want));
        EXPECT_FALSE(Exists(name + ".tmp"));
        EXPECT_EQ(Trace(), "start\n");
    }
    EXPECT_EQ(image->Save(kFrameVersionNewest, 4), 0);
    EXPECT_EQ(image->Save(kFrameVersionNewest, 3), 1);
    EXPECT_TRUE(Exists("magic\\magic\\magic0015_03.gso"));

    // Other types keep what IDIMAGE_MakeID keeps of the number: a scene
    // object loses its city.
    auto scene = LoadFrom(kSceneID, SimpleFile(2, 1));
    EXPECT_EQ(scene->Save(kFrameVersionNewest, 2), 1);
    EXPECT_TRUE(Exists("object\\CC\\CC______0007.gso"));

    auto single = LoadFrom(kOtherID, SimpleFile(1, 2));
    EXPECT_EQ(single->Save(kFrameVersionNewest, 1), 0);
}

} // namespace
