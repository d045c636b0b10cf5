// The reference VFile and the memory stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "refhost/RefHost.h"

using namespace refhost;
namespace fs = std::filesystem;

namespace {

// A root folder of its own per test (ctest runs tests as parallel processes).
class RefVFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("rm2_refvfile_" + std::to_string(getpid()) + "_" + info->name());
        // Clears what an earlier run with the same process id and test name may have left, so that
        // only the three files written below exist.
        fs::remove_all(root);
        fs::create_directories(root / "ResBin" / "Sub");
        Write("ResBin/Sub/Ten.bin", "0123456789");
        Write("top.bin", "abc");
        Write("empty.bin", "");
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates or overwrites a file below root. Its folder must exist already, since ofstream makes
    // none. The temporary stream closes at the end of the statement, so a later open sees all the
    // bytes.
    void Write(const std::string& rel, const std::string& bytes)
    {
        std::ofstream(root / rel, std::ios::binary) << bytes;
    }

    fs::path root;
};

// Reads the rest of a stream one byte at a time.
std::string Drain(IVFileStream* s)
{
    std::string out;
    char c;
    // The failing read that ends the loop is a call too: draining n bytes takes n + 1 reads, which
    // TwoThreadsOpenAndReadAtOnce relies on for its total.
    while (s->Read(&c, 1))
        out += c;
    return out;
}

} // namespace

TEST_F(RefVFileTest, OpensUnderRootWithEitherSeparatorAndAnyCase)
{
    RefVFile v(root.string());
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"ResBin/Sub/Ten.bin", true}, {"ResBin\\Sub\\Ten.bin", true}, {"resbin\\sub/ten.BIN", true},
        {"top.bin", true},            {"missing.bin", false},         {"ResBin", false}, // a folder
        {"ResBin\\Sub\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IVFileStream* s = v.Open(c.name, 1);
        ASSERT_EQ(s != nullptr, c.found);
        if (!s)
            continue;
        EXPECT_EQ(s->GetPath(), c.name); // the name as given, for error lines
        EXPECT_EQ(s->Tell(), 0);
        s->Close();
    }
    // Three spellings opened this same file, yet the count is 1, because opens are counted per
    // name as given.
    EXPECT_EQ(v.OpenCount("ResBin\\Sub\\Ten.bin"), 1);
    EXPECT_EQ(v.OpenCount("missing.bin"), 1); // failed opens count too
    EXPECT_EQ(v.TotalOpens(), 7);
    EXPECT_EQ(v.OpenStreams(), 0);
    EXPECT_EQ(v.Open(nullptr, 1), nullptr);
}

TEST_F(RefVFileTest, OnlyReadAccessIsGranted)
{
    RefVFile v(root.string());
    // The value 1 grants the open and adding 4 keeps it, but 4 alone is not enough, and adding 2
    // or 8 loses it: 1 | 4 opens, 1 | 2 does not.
    struct Case {
        int flags;
        bool granted;
    } cases[] = {{1, true}, {1 | 4, true}, {0, false}, {2, false}, {1 | 2, false}, {4, false}, {8 | 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        IVFileStream* s = v.Open("top.bin", c.flags);
        EXPECT_EQ(s != nullptr, c.granted);
        if (s)
            s->Close();
    }
    EXPECT_EQ(v.OpenStreams(), 0);
}

TEST_F(RefVFileTest, ReadIsAllOrNothingAndShortReadsEndAtTheEnd)
{
    RefVFile v(root.string());
    IVFileStream* s = v.Open("ResBin/Sub/Ten.bin", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 10);
    char buf[16] = {};
    EXPECT_TRUE(s->Read(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(s->Tell(), 4);
    // Reading zero bytes succeeds and a negative length fails. Neither moves the position.
    EXPECT_TRUE(s->Read(buf, 0));
    EXPECT_FALSE(s->Read(buf, -1));
    EXPECT_EQ(s->Tell(), 4);
    EXPECT_FALSE(s->Read(buf, 7)); // six bytes left
    // The failed read still used up what was left: the position goes from 4 to the end, not back
    // to 4.
    EXPECT_EQ(s->Tell(), 10);
    EXPECT_FALSE(s->Read(buf, 1));
    s->Close();

    IVFileStream* e = v.Open("empty.bin", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetSize(), 0);
    EXPECT_FALSE(e->Read(buf, 1));
    e->Close();
    // All six calls count, including the one for zero bytes, the one with a negative length and
    // those that hit the end.
    EXPECT_EQ(v.TotalReads(), 6);
}

// The same seek table holds for file streams and memory streams.
TEST_F(RefVFileTest, SeekOriginsOnFileAndMemoryStreams)
{
    // The steps run in order on one stream, so each row starts where the row before ended: 3, then
    // +2 gives 5, then -1 gives 4. From there -5 would land on -1, so it is refused and the
    // position stays at 4. Origins 0, 2 and 7 are refused the same way, while position 12 is
    // accepted although the stream has only ten bytes.
    struct Step {
        int offset, origin;
        int result, tell;
    } steps[] = {
        {3, kVSeekSet, 0, 3},  {2, kVSeekCur, 0, 5},  {-1, kVSeekCur, 0, 4}, {-5, kVSeekCur, -1, 4},
        {-1, kVSeekSet, -1, 4}, {1, 0, -1, 4},        {1, 2, -1, 4},         {1, 7, -1, 4},
        {10, kVSeekSet, 0, 10}, {12, kVSeekSet, 0, 12}, {0, kVSeekSet, 0, 0},
    };
    RefVFile v(root.string());
    IVFileStream* streams[] = {v.Open("ResBin/Sub/Ten.bin", 1), OpenMemoryStream("0123456789", 10)};
    for (IVFileStream* s : streams) {
        ASSERT_NE(s, nullptr);
        SCOPED_TRACE(s->GetPath());
        for (const Step& st : steps) {
            SCOPED_TRACE("seek " + std::to_string(st.offset) + " from " + std::to_string(st.origin));
            EXPECT_EQ(s->Seek(st.offset, st.origin), st.result);
            EXPECT_EQ(s->Tell(), st.tell);
        }
        char c;
        s->Seek(12, kVSeekSet);
        EXPECT_FALSE(s->Read(&c, 1)); // past the end
        // The failed read has not spoiled the stream: after seeking back, the last three bytes
        // come out as usual.
        s->Seek(7, kVSeekSet);
        EXPECT_EQ(Drain(s), "789");
        s->Close();
    }
}

TEST_F(RefVFileTest, CutAtShortensFilesOpenedAfterwards)
{
    RefVFile v(root.string());
    // Stays open across all the cuts, to show at the end that a cut takes effect when a file is
    // opened and leaves open streams alone.
    IVFileStream* before = v.Open("ResBin/Sub/Ten.bin", 1);
    // A cut of 0 makes the file empty, one beyond its ten bytes changes nothing, and a negative
    // one lifts the cut set by the rows before.
    struct Case {
        long cut;
        int size;
        const char* content;
    } cases[] = {{6, 6, "012345"}, {0, 0, ""}, {10, 10, "0123456789"}, {50, 10, "0123456789"}, {-1, 10, "0123456789"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut));
        v.CutAt(c.cut);
        IVFileStream* s = v.Open("ResBin/Sub/Ten.bin", 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetSize(), c.size);
        EXPECT_EQ(Drain(s), c.content);
        s->Close();
    }
    v.CutAt(3);
    IVFileStream* s = v.Open("ResBin/Sub/Ten.bin", 1);
    char buf[4];
    EXPECT_FALSE(s->Read(buf, 4)); // reaches past the cut
    s->Close();
    EXPECT_EQ(before->GetSize(), 10); // opened before the cut
    before->Close();
}

TEST_F(RefVFileTest, FailReadAtCountsReadsOverAllStreams)
{
    RefVFile v(root.string());
    IVFileStream* a = v.Open("ResBin/Sub/Ten.bin", 1);
    IVFileStream* b = v.Open("top.bin", 1);
    char c;
    // The count runs over both streams together: a makes read 1, b read 2, and a again read 3,
    // which fails. The fault strikes once, so the fourth read works.
    v.FailReadAt(3);
    EXPECT_TRUE(a->Read(&c, 1));
    EXPECT_TRUE(b->Read(&c, 1));
    EXPECT_FALSE(a->Read(&c, 1)); // the third
    EXPECT_EQ(a->Tell(), 1);      // a failed read does not move
    EXPECT_TRUE(a->Read(&c, 1));
    EXPECT_EQ(c, '1');
    EXPECT_TRUE(b->Read(&c, 1));
    // Zero disarms the fault. Reads go on being counted, and the failed one is part of the total
    // of six.
    v.FailReadAt(0);
    EXPECT_TRUE(b->Read(&c, 1));
    EXPECT_EQ(v.TotalReads(), 6);
    EXPECT_EQ(v.OpenStreams(), 2);
    a->Close();
    b->Close();
    EXPECT_EQ(v.OpenStreams(), 0);
}

TEST_F(RefVFileTest, ExistsRecordsItsSecondArgument)
{
    RefVFile v(root.string());
    EXPECT_TRUE(v.Exists("ResBin\\Sub\\Ten.bin", 3));
    EXPECT_TRUE(v.Exists("RESBIN/sub/ten.bin", 3));
    EXPECT_FALSE(v.Exists("ResBin\\Sub", 3));
    EXPECT_FALSE(v.Exists("nothing", 1));
    EXPECT_FALSE(v.Exists(nullptr, 3));
    // The argument is recorded for each call in order, whatever the answer, even when the name is
    // null. Asking for existence does not count as an open.
    EXPECT_EQ(v.ExistsArgs(), (std::vector<int>{3, 3, 3, 1, 3}));
    EXPECT_EQ(v.TotalOpens(), 0);
}

TEST_F(RefVFileTest, StreamOutlivesItsVFile)
{
    auto* v = new RefVFile(root.string());
    IVFileStream* s = v->Open("top.bin", 1);
    // Nothing may go through v from here on, but the stream must still deliver its bytes and close
    // without its VFile.
    v->Destroy();
    EXPECT_EQ(Drain(s), "abc");
    s->Close();
}

// The hook runs on the opening thread before anything else, so a test can
// hold one thread's open while another thread keeps working.
TEST_F(RefVFileTest, OpenHookCanHoldAnOpenWhileAnotherThreadReads)
{
    RefVFile v(root.string());
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m. Waiting on a flag and not on the bare notification means that a
    // signal sent before the other side waits is not lost.
    bool entered = false, release = false;
    v.SetOpenHook([&](const std::string& name) {
        // Other names must pass straight through: the loop below opens Ten.bin on the very thread
        // that later sets release, so holding that open too would block the test forever.
        if (name != "top.bin")
            return;
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    std::string heldResult;
    std::thread held([&] {
        IVFileStream* s = v.Open("top.bin", 1);
        heldResult = s ? Drain(s) : "null";
        if (s)
            s->Close();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Makes sure the other thread sits in the hook before the checks go on. Without this the
        // loop could finish before the held open had even begun.
        cv.wait(lock, [&] { return entered; });
    }
    EXPECT_EQ(v.OpenCount("top.bin"), 0); // still inside the hook
    // These opens must complete while the other one is held. A VFile that kept a lock across the
    // hook, and needed it to open, would hang here.
    for (int i = 0; i < 200; ++i) {
        IVFileStream* s = v.Open("ResBin/Sub/Ten.bin", 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Drain(s), "0123456789");
        s->Close();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // heldResult is written by the other thread, so it may be read only after this join.
    held.join();
    EXPECT_EQ(heldResult, "abc");
    EXPECT_EQ(v.OpenStreams(), 0);
    // 200 opens from the loop plus the held one, which is counted once it has left the hook.
    EXPECT_EQ(v.TotalOpens(), 201);
}

TEST_F(RefVFileTest, TwoThreadsOpenAndReadAtOnce)
{
    RefVFile v(root.string());
    constexpr int kEach = 300;
    // Raised by both workers, hence atomic. The assertion on it waits until both have joined.
    std::atomic<int> wrong{0};
    auto worker = [&](const char* name, const std::string& want) {
        for (int i = 0; i < kEach; ++i) {
            IVFileStream* s = v.Open(name, 1);
            if (!s || Drain(s) != want)
                ++wrong;
            if (s)
                s->Close();
        }
    };
    std::thread a(worker, "ResBin\\Sub\\Ten.bin", "0123456789"), b(worker, "top.bin", "abc");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(v.TotalOpens(), 2 * kEach);
    // Drain needs one read more than the file has bytes, so 10 + 1 and 3 + 1 per round, 4500 in
    // all.
    EXPECT_EQ(v.TotalReads(), kEach * (11 + 4));
    EXPECT_EQ(v.OpenStreams(), 0);
}

#ifdef __linux__
// Files of the kernel's own folders report a size of 0 and still have
// bytes: they are read to their end, not taken as empty.
TEST(RefVFileSizeless, ReadsAFileThatReportsNoSizeToItsEnd)
{
    RefVFile v("/proc/self");
    IVFileStream* s = v.Open("status", 1);
    ASSERT_NE(s, nullptr);
    // The content differs from process to process, so the size only has to exceed the five
    // characters looked for next.
    EXPECT_GT(s->GetSize(), 5);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(Drain(s).rfind("Name:", 0), 0u);
    s->Close();
}
#endif

TEST(RefMemoryStream, ReadsAPrivateCopy)
{
    std::string bytes = "hello";
    IVFileStream* s = OpenMemoryStream(bytes.data(), bytes.size(), "mem/hello");
    ASSERT_NE(s, nullptr);
    // A change to the source after opening must not show through: the read below still gives "he",
    // not "Je".
    bytes[0] = 'J';
    EXPECT_EQ(s->GetPath(), "mem/hello");
    EXPECT_EQ(s->GetSize(), 5);
    char buf[8];
    EXPECT_TRUE(s->Read(buf, 2));
    EXPECT_EQ(std::string(buf, 2), "he");
    // Three bytes are left, so asking for four fails and moves to the end, as it does on a file
    // stream.
    EXPECT_FALSE(s->Read(buf, 4));
    EXPECT_EQ(s->Tell(), 5);
    EXPECT_FALSE(s->Read(buf, -3));
    s->Close();

    // A null pointer is accepted with length 0 and gives an empty stream under the default path.
    // With a length of 4 it gives no stream at all.
    IVFileStream* empty = OpenMemoryStream(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetSize(), 0);
    EXPECT_EQ(empty->GetPath(), "memory");
    EXPECT_TRUE(empty->Read(buf, 0));
    EXPECT_FALSE(empty->Read(buf, 1));
    empty->Close();
    EXPECT_EQ(OpenMemoryStream(nullptr, 4), nullptr);
}
