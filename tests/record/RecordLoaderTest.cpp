// The record loader module on disk: its metadata library, table names, the
// cache and the two reports of a failed load.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "support/RecordFiles.h"
#include "ResourceModule2.h"
#include "record/RecordLoader.h"
#include "record/TableErrLog.h"
#include "refhost/RefHost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace recordfiles;
namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh working directory, since the loader reads
// "ResBin\vmb/wyn_res.vmb" and writes "tablerr.log" there.
class RecordLoaderTest : public ::testing::Test {
protected:
    // Test name and random number together keep parallel processes out of each other's
    // directories. The old working directory is saved before the change, and the relative
    // "ResBin/vmb" is created after it.
    void SetUp() override
    {
        // Test cases run as processes of their own, side by side.
        m_dir = fs::temp_directory_path() /
                ("rm2_record_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "_" + std::to_string(std::random_device()()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_old = fs::current_path();
        fs::current_path(m_dir);
        fs::create_directories("ResBin/vmb");
    }
    // The order matters: the fixture leaves the directory before deleting it, since Windows does
    // not remove a current directory. The error_code overload keeps a failed cleanup from
    // throwing.
    void TearDown() override
    {
        SetResFileOps(nullptr);
        fs::current_path(m_old);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A loader built with stdout captured; the output goes to *printed.
    CRecordLoader* Create(std::string* printed = nullptr, IKernel* kernel = nullptr)
    {
        // The capture has to enclose the creation, because the loader prints its metadata library
        // failures while it is being built.
        testing::internal::CaptureStdout();
        IRecordLoader* loader = CreateRecordLoader(kernel ? kernel : &m_kernel, &m_kernel.registry, "RecordLoader");
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        // Cast down to the concrete class so that tests reach members such as CachedTables; a null
        // loader stays null.
        return static_cast<CRecordLoader*>(loader);
    }

    // The entries are not stored as plain text, so they are read back through ReadScrambledLog. A
    // file that it cannot take apart fails the calling test.
    static std::vector<std::string> ErrLogLines()
    {
        const std::string bytes = ReadFileBytes(kTableErrFile);
        std::vector<std::string> lines;
        EXPECT_TRUE(ReadScrambledLog(bytes.data(), bytes.size(), &lines));
        return lines;
    }

    // Loaders are handed pointers to this kernel and its registry, so each test releases its
    // loader before the fixture goes away.
    refhost::RefKernel m_kernel;
    fs::path m_dir, m_old;
};

// A version 3 file of three records, 8 bytes each, with the keys 1, 2 and 3.
const std::string kItems = MakeResFile(3, 8, 3, MakeRecords<int32_t>({1, 2, 3}, 8));

// SetUp creates only the empty directory, so the library file is missing. That costs one printed
// line, while the loader still comes into being and serves tables.
TEST_F(RecordLoaderTest, MissingMetaLibIsPrintedAndTablesStillLoad)
{
    ASSERT_TRUE(WriteFileBytes("ResBin/Item.BIN", kItems));
    std::string printed;
    CRecordLoader* loader = Create(&printed);
    ASSERT_NE(nullptr, loader);
    EXPECT_EQ("load metalib ResBin\\vmb/wyn_res.vmb fail.\n", printed);
    IRecordTable* table = loader->GetTable("ResBin/Item.BIN");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(3, table->GetRecordCount());
    loader->Release();
}

TEST_F(RecordLoaderTest, MetaLibLoadsIntoBothCopies)
{
    const std::string lib = MakeMetaLib(96);
    ASSERT_TRUE(WriteFileBytes("ResBin/vmb/wyn_res.vmb", lib));
    for (int round = 0; round < 2; ++round) { // a second loader replaces the copies
        SCOPED_TRACE(round);
        std::string printed;
        CRecordLoader* loader = Create(&printed);
        EXPECT_EQ("", printed);
        for (MetaLibCopy slot : {MetaLibCopy::Loader, MetaLibCopy::Reader}) {
            ASSERT_NE(nullptr, KeptMetaLib(slot));
            // Compares the full length of the library, so a copy cut short would show up.
            EXPECT_EQ(0, std::memcmp(KeptMetaLib(slot), lib.data(), lib.size()));
        }
        loader->Release();
    }
}

// The library is opened twice during creation, once for each copy. Here the first open succeeds
// and the second fails, which prints both lines but still yields a loader.
TEST_F(RecordLoaderTest, FailingResourceReaderPrintsBothLines)
{
    ASSERT_TRUE(WriteFileBytes("ResBin/vmb/wyn_res.vmb", MakeMetaLib(96)));
    // Has to come before ProbeFailAt, so that call numbers count from this creation.
    ResetProbe();
    ProbeFailAt(kProbeOpen, 2); // the resource reader's copy
    SetResFileOps(ProbeOps());
    std::string printed;
    CRecordLoader* loader = Create(&printed);
    EXPECT_EQ("load metalib ResBin\\vmb/wyn_res.vmb fail.\nwyn_rl_init init xload error.", printed);
    // The copy that did load must have closed its file as well.
    EXPECT_EQ(0, ProbeOpenFiles());
    ASSERT_NE(nullptr, loader);
    loader->Release();
}

// A refused name gives -1 without a printed line, unlike a library that is merely missing, which
// the loader reports on stdout.
TEST_F(RecordLoaderTest, InitRecordLoaderRefusesOverlongNamesSilently)
{
    const std::string dir255(255, 'd');
    const std::string dir254(254, 'd');
    // 254 + 769 makes 1023 bytes. The directory alone is one byte under the length refused in the
    // row before, so this row rests on the sum.
    const std::string file769(769, 'f');
    const struct {
        const char* name;
        const char* directory;
        const char* file;
    } cases[] = {
        {"no directory", nullptr, "wyn_res.vmb"},
        {"no file", "ResBin\\vmb", nullptr},
        {"directory 255 bytes", dir255.c_str(), "wyn_res.vmb"},
        {"together 1023 bytes", dir254.c_str(), file769.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, InitRecordLoader(c.directory, c.file));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
}

// A table name is built byte by byte: slashes become backslashes, A to Z become lower case, and
// the result ends after 259 bytes. The characters @, [, ` and { are the direct neighbours of the
// letter ranges in ASCII and must stay as they are.
TEST_F(RecordLoaderTest, TableNames)
{
    const std::string longName(300, 'N');
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"separators and case", "ResBin/Item.BIN", "resbin\\item.bin"},
        {"already a table name", "resbin\\item.bin", "resbin\\item.bin"},
        {"only A to Z change", "A-Z_az@[`{09.TXT", "a-z_az@[`{09.txt"},
        // 0xC4 0x41 is one GBK character; its trail byte is changed all the same.
        {"GBK trail byte", "\xc4\x41/\xb1\xed.BIN", "\xc4\x61\\\xb1\xed.bin"},
        {"cut to 259 bytes", longName, std::string(259, 'n')},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, MakeTableName(c.in.c_str()));
    }
}

TEST_F(RecordLoaderTest, OneTableForEverySpellingReadOnce)
{
    // On disk under the name the caller used; the table name is lower case.
    ASSERT_TRUE(WriteFileBytes("ResBin/Item.BIN", kItems));
    // Created before the probe is installed, so the loader's attempt at its metadata library is
    // not among the opens counted below.
    CRecordLoader* loader = Create();
    ResetProbe();
    SetResFileOps(ProbeOps());
    IRecordTable* table = loader->GetTable("ResBin/Item.BIN");
    ASSERT_NE(nullptr, table);
    const int opens = ProbeCalls(kProbeOpen);
    EXPECT_EQ(2, opens); // head and records
    // The same pointer and an unchanged number of opens show that the other spellings were
    // answered from the cache.
    EXPECT_EQ(table, loader->GetTable("resbin\\item.bin"));
    EXPECT_EQ(table, loader->GetTable("RESBIN/ITEM.BIN"));
    EXPECT_EQ(opens, ProbeCalls(kProbeOpen));
    EXPECT_EQ(1u, loader->CachedTables());
    EXPECT_EQ(0, ProbeOpenFiles());
    EXPECT_TRUE(m_kernel.log.Lines().empty());
    loader->Release();
}

// Key and path are cut at different lengths, 259 and 255 bytes, and the test changes one byte on
// either side of the key's limit.
TEST_F(RecordLoaderTest, LongNameIsCutForKeyAndPath)
{
    // The path keeps 255 bytes: "Long/" and 250 letters, found whatever their case.
    fs::create_directory("Long");
    ASSERT_TRUE(WriteFileBytes("Long/" + std::string(250, 'X'), kItems));
    // 300 bytes in all. Its first 255 match the file on disk except for letter case.
    const std::string name = "LONG/" + std::string(295, 'x');
    CRecordLoader* loader = Create();
    ResetProbe();
    SetResFileOps(ProbeOps());
    IRecordTable* table = loader->GetTable(name.c_str());
    ASSERT_NE(nullptr, table);

    std::string beyondKey = name;
    // The key holds indices 0 to 258, so index 270 falls away and the cached table comes back
    // without another open.
    beyondKey[270] = 'Q'; // past the 259 bytes of the key: the same table
    EXPECT_EQ(table, loader->GetTable(beyondKey.c_str()));
    EXPECT_EQ(2, ProbeCalls(kProbeOpen));

    std::string inKey = name;
    // Index 257 belongs to the key but lies beyond the path's last index, 254. The same file is
    // therefore read a second time, which brings the opens from 2 to 4 and the cached tables to 2.
    inKey[257] = 'Q'; // inside the key, past the path: same file, another table
    IRecordTable* other = loader->GetTable(inKey.c_str());
    ASSERT_NE(nullptr, other);
    EXPECT_NE(table, other);
    EXPECT_EQ(4, ProbeCalls(kProbeOpen));
    EXPECT_EQ(2u, loader->CachedTables());
    loader->Release();
}

// A failed load leaves one line in the kernel's message log and one entry in "tablerr.log". Both
// carry the table name, not the spelling the caller used, so the two calls produce identical
// reports.
TEST_F(RecordLoaderTest, EveryFailureIsReportedTwiceOver)
{
    // "resbin\absent_12.bin" is 20 bytes: entries of 12 + 20 + 5 bytes.
    const std::string tableName = "resbin\\absent_12.bin";
    ASSERT_EQ(20u, tableName.size());
    // The prefix in the message log is two bytes longer than the one in the file entry.
    const std::string logText = std::string("\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3\xa3\xba") + tableName;
    const std::string entryText = std::string("\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3") + tableName;

    CRecordLoader* loader = Create();
    ResetProbe();
    SetResFileOps(ProbeOps());
    EXPECT_EQ(nullptr, loader->GetTable("ResBin/Absent_12.BIN"));
    EXPECT_EQ(nullptr, loader->GetTable("resbin\\absent_12.bin"));
    // Each call gets no further than its first open, so two calls make two opens rather than four.
    EXPECT_EQ(2, ProbeCalls(kProbeOpen)); // nothing cached: the second call tried again
    EXPECT_EQ(0u, loader->CachedTables());

    const auto lines = m_kernel.log.Lines();
    ASSERT_EQ(2u, lines.size());
    for (const auto& line : lines) {
        EXPECT_EQ("ResourceModule", line.tag);
        EXPECT_EQ(logText, line.text);
    }
    const std::string bytes = ReadFileBytes(kTableErrFile);
    // Two entries of 12 + 20 + 5 = 37 bytes make 74.
    EXPECT_EQ(2u * 37u, bytes.size());
    // The name must not be findable in the raw bytes; only ReadScrambledLog brings it back.
    EXPECT_EQ(std::string::npos, bytes.find("absent"));
    EXPECT_EQ((std::vector<std::string>{entryText, entryText}), ErrLogLines());
    loader->Release();
}

TEST_F(RecordLoaderTest, BrokenAndEmptyTablesAreFailuresToo)
{
    ASSERT_TRUE(WriteFileBytes("empty.bin", MakeResFile(3, 8, 0, "")));
    ASSERT_TRUE(WriteFileBytes("short.bin", kItems.substr(0, kItems.size() - 1)));
    ASSERT_TRUE(WriteFileBytes("wrap.bin", MakeResFile(3, 0x40000000, 4, "")));
    CRecordLoader* loader = Create();
    ResetProbe();
    SetResFileOps(ProbeOps());
    for (const char* name : {"empty.bin", "short.bin", "wrap.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, loader->GetTable(name));
    }
    EXPECT_EQ(0, ProbeOpenFiles());
    EXPECT_EQ(3u, m_kernel.log.Lines().size());
    const std::string entry = "\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3";
    EXPECT_EQ((std::vector<std::string>{entry + "empty.bin", entry + "short.bin", entry + "wrap.bin"}), ErrLogLines());
    loader->Release();
}

TEST_F(RecordLoaderTest, ReportsSkipWhatIsMissing)
{
    // No message log, then no kernel: the entry is still written.
    m_kernel.hasLog = false;
    CRecordLoader* loader = Create();
    EXPECT_EQ(nullptr, loader->GetTable("a.bin"));
    loader->Release();
    testing::internal::CaptureStdout();
    CRecordLoader* bare = static_cast<CRecordLoader*>(CreateRecordLoader(nullptr, nullptr, "bare"));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(nullptr, bare->GetTable("b.bin"));
    EXPECT_EQ((std::vector<std::string>{"\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3" "a.bin",
                                        "\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3" "b.bin"}),
              ErrLogLines());
    bare->Release();

    // "tablerr.log" that cannot be opened: the log line alone.
    fs::remove(kTableErrFile);
    fs::create_directory(kTableErrFile);
    m_kernel.hasLog = true;
    CRecordLoader* third = Create();
    EXPECT_EQ(nullptr, third->GetTable("c.bin"));
    EXPECT_EQ(1u, m_kernel.log.Lines().size());
    third->Release();
}

#ifndef _WIN32
// Runs step on a thread of its own and says whether it came back by itself.
// Should it wait on the FIFO at fifo, the test opens and closes the FIFO to
// set it free, so that a failure never hangs the run.
bool ReturnsWithoutBlocking(const std::string& fifo, const std::function<void()>& step)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        step();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool blocked;
    {
        std::unique_lock<std::mutex> lock(mutex);
        blocked = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
    if (blocked) {
        // Both ends at once wake the waiting open; closing them at once
        // leaves its reads at the end of the file.
        const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    worker.join();
    return !blocked;
}

// A FIFO, device or folder under a table's name is a table that cannot be
// opened: reported as every failed table is, and never waited on.
TEST_F(RecordLoaderTest, TableNamesOfNoFileOnDiskFailWithoutBlocking)
{
    ASSERT_EQ(0, mkfifo("fifo.bin", 0600));
    fs::create_symlink("/dev/zero", "device.bin");
    fs::create_directory("folder.bin");
    CRecordLoader* loader = Create();
    const std::string entry = "\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3";
    std::vector<std::string> expected;
    for (const char* name : {"fifo.bin", "device.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        IRecordTable* table = reinterpret_cast<IRecordTable*>(1);
        EXPECT_TRUE(ReturnsWithoutBlocking("fifo.bin", [&] { table = loader->GetTable(name); }));
        EXPECT_EQ(nullptr, table);
        expected.push_back(entry + name);
        ASSERT_EQ(expected.size(), m_kernel.log.Lines().size());
        EXPECT_EQ("\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3\xa3\xba" + std::string(name),
                  m_kernel.log.Lines().back().text);
    }
    EXPECT_EQ(expected, ErrLogLines());
    EXPECT_EQ(0u, loader->CachedTables());
    loader->Release();
}

// The same at the metadata library's path: the factory returns at once with
// the line of a library that did not load.
TEST_F(RecordLoaderTest, FifoAtTheMetaLibPathFailsWithoutBlocking)
{
    ASSERT_EQ(0, mkfifo("ResBin/vmb/wyn_res.vmb", 0600));
    ASSERT_TRUE(WriteFileBytes("ResBin/Item.BIN", kItems));
    std::string printed;
    CRecordLoader* loader = nullptr;
    EXPECT_TRUE(ReturnsWithoutBlocking("ResBin/vmb/wyn_res.vmb", [&] { loader = Create(&printed); }));
    EXPECT_EQ("load metalib ResBin\\vmb/wyn_res.vmb fail.\n", printed);
    ASSERT_NE(nullptr, loader);
    ASSERT_NE(nullptr, loader->GetTable("ResBin/Item.BIN"));
    loader->Release();
}
#endif

// A new loader has module ID -1 and knows its owner. Once it is registered, Release has the
// registry unload it by name.
TEST_F(RecordLoaderTest, FactoryAndModuleLifetime)
{
    ASSERT_TRUE(WriteFileBytes("item.bin", kItems));
    CRecordLoader* loader = Create();
    ASSERT_NE(nullptr, loader);
    EXPECT_STREQ("RecordLoader", loader->GetName());
    EXPECT_EQ(-1, loader->GetModuleID());
    EXPECT_EQ(&m_kernel.registry, loader->GetOwner());
    ASSERT_NE(nullptr, loader->GetTable("item.bin"));

    // Owned and registered: Release goes through the owner, which destroys
    // the loader and its tables.
    m_kernel.registry.Register("RecordLoader", loader);
    // Changed from -1 so that the recorded unload shows which ID was passed on.
    loader->SetModuleID(7);
    // The loader is destroyed by this call, so from here on only the registry is examined.
    EXPECT_EQ(0, loader->Release());
    ASSERT_EQ(1u, m_kernel.registry.unloads.size());
    EXPECT_EQ("RecordLoader", m_kernel.registry.unloads[0].first);
    EXPECT_EQ(7, m_kernel.registry.unloads[0].second);
    EXPECT_EQ(nullptr, m_kernel.registry.FindModule("RecordLoader"));
}

} // namespace
