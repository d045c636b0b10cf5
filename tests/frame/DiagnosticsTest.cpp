// The assertion, the client log and the static objects. Each test runs in a
// fresh working directory with freshly created static objects, so the list of
// texts taken once starts empty.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "frame/Diagnostics.h"
#include "frame/DiagnosticsInternal.h"
#include "frame/LibStatics.h"
#include "platform/Platform.h"
#include "support/FoundationTempDir.h"

namespace {

// The client log as written; a Windows text file ends its lines with "\r\n".
std::string ReadLog(const TempDir& dir)
{
    std::string content = dir.Read("client.log");
#ifdef _WIN32
    std::string plain;
    for (char c : content) {
        if (c != '\r')
            plain.push_back(c);
    }
    content = plain;
#endif
    return content;
}

// True when text starts with a time stamp "[yyyy-mm-dd hh:mm:ss.mmm]"; the
// rest of the text in *rest.
bool SplitStamp(const std::string& text, std::string* rest)
{
    // A '#' in the shape stands for a digit and every other character for itself. The shape has 25
    // characters; the minus one drops the terminating null, so the text proper starts at index 25.
    // *rest is written only when the whole stamp matches.
    static const char kShape[] = "[####-##-## ##:##:##.###]";
    const size_t n = sizeof(kShape) - 1;
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        bool ok = kShape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
        if (!ok)
            return false;
    }
    *rest = text.substr(n);
    return true;
}

// Gives each test its own directory and newly created static objects, and puts the process back as
// it was afterwards. The directory change has to come before the creation, because creating the
// objects looks at "client.log" by its relative name.
class FreshStatics : public ::testing::Test {
protected:
    void SetUp() override
    {
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.Path());
        // CreateLibStatics does nothing while the objects exist, so those left by the test main or
        // by the test before must go first.
        DestroyLibStatics();
        CreateLibStatics();
    }
    void TearDown() override
    {
        SetAssertDialog(false);
        // The hook belongs to the process, not to the fixture: left set, it would answer the
        // message boxes of later tests.
        platform::SetMessageBoxHook(nullptr);
        // Destroying the objects also closes the client log, so no file in the temporary directory
        // is still held open when the directory is left and removed.
        DestroyLibStatics();
        cwd.reset();
        CreateLibStatics(); // as the test main left them
    }
    // Members are destroyed in reverse order, so the working directory is restored before the
    // directory itself goes. Keep dir declared above cwd.
    TempDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
};

class ClientLog : public FreshStatics {
protected:
    void SetUp() override
    {
        // The base must run first: it destroys the static objects, which would close a log opened
        // earlier.
        FreshStatics::SetUp();
        ASSERT_TRUE(OpenClientLog("client.log"));
    }
    // The texts of the lines written so far, each checked for its time stamp.
    std::vector<std::string> Logged()
    {
        std::vector<std::string> texts;
        // Reads the file from its start while the log may still be open, so each call returns all
        // lines since the file was made, not only those added since the last call. It also relies
        // on each written line having reached the file already.
        std::string content = ReadLog(dir);
        size_t pos = 0;
        while (pos < content.size()) {
            size_t end = content.find('\n', pos);
            EXPECT_NE(end, std::string::npos) << "every line ends with a newline";
            // An unfinished last line is reported above but still taken as a text; pos then lands
            // beyond the end and the loop stops.
            if (end == std::string::npos)
                end = content.size();
            std::string line = content.substr(pos, end - pos);
            std::string text;
            EXPECT_TRUE(SplitStamp(line, &text)) << "no time stamp: " << line;
            texts.push_back(text);
            pos = end + 1;
        }
        return texts;
    }
};

using Texts = std::vector<std::string>;

TEST_F(ClientLog, OnceTakesEachExactTextOnceAndCaseCounts)
{
    WriteClientLogOnce("same %d", 1);
    WriteClientLogOnce("same %d", 1);
    WriteClientLogOnce("%s", "same 1"); // another format, the same text
    WriteClientLogOnce("Same 1");
    WriteClientLogOnce("SAME 1");
    // The trailing space makes this a different text, so four of the six calls leave a line.
    WriteClientLogOnce("same 1 ");
    EXPECT_EQ(Logged(), (Texts{"same 1", "Same 1", "SAME 1", "same 1 "}));
}

TEST_F(ClientLog, PlainLinesAreWrittenEveryTimeAndNotTakenIntoTheOnceList)
{
    WriteClientLog("repeat %s", "me");
    WriteClientLog("repeat %s", "me");
    // The two plain lines did not enter the list, so the first call here still writes and only the
    // second is dropped: 2 + 1 = 3 lines.
    WriteClientLogOnce("repeat me");
    WriteClientLogOnce("repeat me");
    EXPECT_EQ(Logged(), (Texts{"repeat me", "repeat me", "repeat me"}));
}

TEST_F(ClientLog, LongTextIsCutToItsFirst1023Characters)
{
    std::string text(2000, 'x');
    // Cycling letters make a cut at the wrong place visible. The last character kept is index
    // 1022, and 1022 % 26 = 8 gives 'i'.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    WriteClientLog("%s", text.c_str());
    // The text itself serves as the format here, which works because it holds letters only and no
    // percent sign.
    WriteClientLogOnce(text.c_str());
    // The comparison sees only the cut text: a tail beyond 1023 does not count.
    std::string otherTail = text.substr(0, 1023) + "different tail";
    WriteClientLogOnce("%s", otherTail.c_str());
    EXPECT_EQ(Logged(), (Texts{text.substr(0, 1023), text.substr(0, 1023)}));
}

TEST_F(ClientLog, PercentSignInAnArgumentIsWrittenAsItIs)
{
    // The formatted result must not pass through formatting a second time, or the "%d" would ask
    // for an argument that is not there.
    WriteClientLog("%s", "100% %d");
    WriteClientLog("%d%%", 50);
    EXPECT_EQ(Logged(), (Texts{"100% %d", "50%"}));
}

TEST_F(ClientLog, ClosedLogDropsTheTextButOnceStillTakesIt)
{
    CloseClientLog();
    WriteClientLog("dropped");
    // The text enters the list although nothing is written, and the list outlives closing and
    // reopening the log. The same call after the reopening therefore leaves no line.
    WriteClientLogOnce("taken while closed");
    ASSERT_TRUE(OpenClientLog("client.log"));
    WriteClientLogOnce("taken while closed");
    WriteClientLog("written");
    WriteClientLog(nullptr);
    WriteClientLogOnce(nullptr);
    EXPECT_EQ(Logged(), (Texts{"written"}));

    EXPECT_FALSE(OpenClientLog("NoSuchDir\\client.log"));
    // After the failed open no log is open, not even the former one, so this text must not show up
    // in client.log.
    WriteClientLog("nowhere");
    EXPECT_EQ(Logged(), (Texts{"written"}));
}

TEST(ClientLogLine, StampAndTextInTheFixedFormat)
{
    struct Case {
        platform::LocalTime time;
        const char* text;
        const char* line;
    } cases[] = {
        {{2008, 3, 3, 14, 5, 9, 42}, "abc", "[2008-03-03 14:05:09.042]abc\n"},
        {{1999, 12, 31, 23, 59, 59, 999}, "", "[1999-12-31 23:59:59.999]\n"},
        {{2024, 1, 2, 0, 0, 0, 7}, "100%", "[2024-01-02 00:00:00.007]100%\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Binary mode keeps the newline a single byte on Windows too, so the exact comparison
        // below holds on each platform.
        FILE* f = std::fopen((dir / "line.log").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        diag::WriteClientLogLine(f, c.time, c.text);
        std::fclose(f);
        EXPECT_EQ(dir.Read("line.log"), c.line);
    }
}

// Two threads log at once; afterwards every line is whole.
struct Writer {
    char name;
    int lines;
};

unsigned WriteLines(void* arg)
{
    Writer* w = static_cast<Writer*>(arg);
    for (int i = 0; i < w->lines; ++i) {
        WriteClientLog("thread %c line %d", w->name, i);
        if (i % 10 == 0)
            WriteClientLogOnce("once %c %d", w->name, i);
        // Whichever thread comes first writes the line; the other finds the text taken. With 1000
        // lines this happens for i = 5, 15, ... 995, which is 100 shared texts.
        if (i % 10 == 5)
            WriteClientLogOnce("shared %d", i); // both threads try this text
    }
    return 0;
}

TEST_F(ClientLog, SafeFromTwoThreads)
{
    const int kLines = 1000;
    Writer a{'A', kLines}, b{'B', kLines};
    platform::Thread ta, tb;
    ASSERT_TRUE(ta.Start(WriteLines, &a, platform::ThreadPriority::Normal));
    ASSERT_TRUE(tb.Start(WriteLines, &b, platform::ThreadPriority::Normal));
    // Both joins must come before the log is read and before a and b, which the threads use by
    // address, leave scope.
    EXPECT_TRUE(ta.Join(platform::kInfinite));
    EXPECT_TRUE(tb.Join(platform::kInfinite));

    std::set<std::string> expected;
    for (char name : {'A', 'B'}) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert("thread " + std::string(1, name) + " line " + std::to_string(i));
            if (i % 10 == 0)
                expected.insert("once " + std::string(1, name) + " " + std::to_string(i));
        }
    }
    for (int i = 5; i < kLines; i += 10)
        expected.insert("shared " + std::to_string(i));

    Texts texts = Logged();
    // The expected count is 2 x 1000 plain, 2 x 100 own and 100 shared lines, 2300 in all. The
    // size shows a line written twice, which the set below would hide; the set shows a torn or
    // wrong line.
    EXPECT_EQ(texts.size(), expected.size()) << "no line lost, none twice";
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
}

TEST_F(ClientLog, AssertionWithDialogOffLeavesNoTrace)
{
    // The hook lambda captures nothing, so its counter has to be static; it is set to zero
    // separately because a static keeps its value when the test is repeated in one process.
    static int boxes;
    boxes = 0;
    platform::SetMessageBoxHook([](const char*, const char*) {
        ++boxes;
        return platform::MessageBoxResult::Ok;
    });
    ReportAssertion("m_pSingleton", "include\\kernel", 12);
    ReportAssertion(nullptr, nullptr, 0);
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(Logged().empty());
    // No file of its own either: the working directory holds only the log.
    std::vector<std::string> entries;
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"client.log"});
}

struct Box {
    std::string text, caption;
};
std::vector<Box> g_boxes;
platform::MessageBoxResult g_answer;
platform::MessageBoxResult RecordBox(const char* text, const char* caption)
{
    // Copies both strings, so the record does not depend on the caller's buffers after the return.
    // Tests clear g_boxes and set g_answer before they use this hook.
    g_boxes.push_back({text, caption});
    return g_answer;
}

TEST_F(ClientLog, AssertionWithDialogOnShowsTheBoxForEitherAnswerAndLogsTheTextOnce)
{
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordBox);
    g_boxes.clear();
    const std::string text =
        " expression: a % b == 0\n file: IDImage\n line: 12\n \"OK\" to debug(Only in debug mode), \"Cancel\" to continue.";

    for (platform::MessageBoxResult answer : {platform::MessageBoxResult::Ok, platform::MessageBoxResult::Cancel}) {
        g_answer = answer;
        ReportAssertion("a % b == 0", "IDImage", 12); // returns, whichever the answer
    }

    ASSERT_EQ(g_boxes.size(), 2u);
    for (const Box& box : g_boxes) {
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, "ASSERT");
    }
    // Logged() does not fit here: the assertion text has newlines of its own, and its later lines
    // carry no time stamp.
    std::string content = ReadLog(dir);
    std::string logged;
    ASSERT_TRUE(SplitStamp(content, &logged)) << content;
    EXPECT_EQ(logged, text + "\n") << "once, the percent sign as it is";
}

TEST_F(ClientLog, AssertionDialogTextIsCutTo255Characters)
{
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordBox);
    g_boxes.clear();
    g_answer = platform::MessageBoxResult::Cancel;
    std::string expression(400, 'e');
    ReportAssertion(expression.c_str(), "CImage", 1);
    ReportAssertion(nullptr, nullptr, 2);

    ASSERT_EQ(g_boxes.size(), 2u);
    // " expression: " takes 13 characters, which leaves 242 for the expression; the file and line
    // parts fall beyond the cut.
    EXPECT_EQ(g_boxes[0].text, " expression: " + expression.substr(0, 255 - 13));
    // rfind from position 0 tests for a prefix. Null expression and file appear as empty texts.
    EXPECT_EQ(g_boxes[1].text.rfind(" expression: \n file: \n line: 2\n", 0), 0u);
}

// The size check of "client.log" when the static objects are created.
TEST_F(FreshStatics, ClientLogAboveOneMebibyteIsDeletedAtCreation)
{
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool kept;
    } cases[] = {
        {"empty", 0, true},
        {"exactly 1048576", 1048576, true},
        {"1048577", 1048577, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyLibStatics();
        dir.Write("client.log", "x");
        std::filesystem::resize_file(dir.Path() / "client.log", c.size);
        CreateLibStatics();
        EXPECT_EQ(dir.Exists("client.log"), c.kept);
    }
    // Created already: a second creation does not check again.
    dir.Write("client.log", "x");
    std::filesystem::resize_file(dir.Path() / "client.log", 1048577);
    CreateLibStatics();
    EXPECT_TRUE(dir.Exists("client.log"));

    std::string absent = dir / "absent.log";
    EXPECT_FALSE(diag::CheckClientLogSize(absent.c_str()));
    EXPECT_TRUE(diag::CheckClientLogSize((dir / "client.log").c_str()));
}

// A log above 1 MiB that is a file on disk but cannot be opened for reading
// is left alone; the same file goes once it opens.
TEST_F(FreshStatics, ClientLogAboveOneMebibyteThatCannotBeReadIsKept)
{
    const std::string log = dir / "client.log";
    dir.Write("client.log", "x");
    std::filesystem::resize_file(log, 1048577);
#ifdef _WIN32
    // A handle that shares deletion only: a read open fails on it, a delete
    // would not, and a file deleted under it goes when it is closed.
    HANDLE held = ::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool deleted = diag::CheckClientLogSize(log.c_str());
    ::CloseHandle(held);
    EXPECT_FALSE(deleted);
#else
    // Without the read bit; root reads regardless, so the check then runs in
    // a child as an unprivileged user, in a folder that user may delete in.
    ASSERT_EQ(chmod(log.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const int probe = open(log.c_str(), O_RDONLY);
        if (probe >= 0)
            _exit(2); // still allowed to read: nothing to show here
        _exit(diag::CheckClientLogSize(log.c_str()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no user here for whom the file's bits forbid reading";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check removed a log it could not open";
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
#endif
    EXPECT_TRUE(dir.Exists("client.log"));
    EXPECT_TRUE(diag::CheckClientLogSize(log.c_str()));
    EXPECT_FALSE(dir.Exists("client.log"));
}

#ifndef _WIN32
// A FIFO named "client.log" (or any log name) is no file to measure or write:
// neither the size check at creation nor a log open may wait for a writer or
// reader on it. Each step runs on a thread of its own; should it block, the
// test opens the other end of the FIFO itself to set it free, so that a
// failure never hangs the run.
TEST_F(FreshStatics, FifoUnderALogNameIsRefusedWithoutBlocking)
{
    struct Case {
        const char* what;
        std::function<bool()> step; // true when the FIFO was refused
    };
    const Case cases[] = {
        {"size check when the static objects are created",
         [] {
             DestroyLibStatics();
             CreateLibStatics();
             return true;
         }},
        {"client log open", [] { return !OpenClientLog("client.log"); }},
        {"append open with reading", [] { return platform::OpenLogFile("client.log", "a+b") == nullptr; }},
    };
    ASSERT_EQ(mkfifo("client.log", 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false, refused = false;
        std::thread worker([&] {
            bool r = c.step();
            std::lock_guard<std::mutex> lock(mutex);
            refused = r;
            done = true;
            changed.notify_all();
        });
        bool blocked;
        {
            std::unique_lock<std::mutex> lock(mutex);
            blocked = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
        }
        int ends[2] = {-1, -1};
        if (blocked) {
            ends[0] = open("client.log", O_RDONLY | O_NONBLOCK);
            ends[1] = open("client.log", O_WRONLY | O_NONBLOCK);
        }
        worker.join();
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
        EXPECT_FALSE(blocked) << "the step waited on the FIFO";
        EXPECT_TRUE(refused);
        struct stat st;
        ASSERT_EQ(lstat("client.log", &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left alone";
    }
    CloseClientLog();
}
#endif

TEST_F(FreshStatics, CreatedOnceAndGoneAfterDestruction)
{
    IImageSet* set = g_IImageSet;
    IImagePathMap* maps = g_IImagePathMap;
    ASSERT_NE(set, nullptr);
    ASSERT_NE(maps, nullptr);
    maps[0]["plain"] = nullptr;
    maps[1]["gray"] = nullptr;
    EXPECT_EQ(maps[0].count("gray"), 0u) << "two separate registries";

    CreateLibStatics();
    EXPECT_EQ(g_IImageSet, set) << "a second creation changes nothing";
    EXPECT_EQ(g_IImagePathMap, maps);

    ASSERT_TRUE(OpenClientLog("client.log"));
    DestroyLibStatics();
    EXPECT_EQ(g_IImageSet, nullptr);
    EXPECT_EQ(g_IImagePathMap, nullptr);
    DestroyLibStatics();

    // Without the static objects everything is quietly inert.
    EXPECT_FALSE(OpenClientLog("client.log"));
    // With the objects gone these calls only have to return. The log was opened but never written
    // to, so the file must still be empty at the end.
    WriteClientLog("after unload");
    WriteClientLogOnce("after unload");
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordBox);
    ReportAssertion("x", "y", 1);
    SetAssertDialog(false);
    ReportAssertion("x", "y", 1);
    EXPECT_EQ(dir.Read("client.log"), "") << "the unload closed the log";
}

} // namespace
