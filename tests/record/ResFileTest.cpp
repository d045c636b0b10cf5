// Resource-file heads and the metadata library file.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "support/RecordFiles.h"
#include "record/ResFile.h"

using namespace recordfiles;

// Huge requests must come back as null, as they do outside the sanitizer,
// so that the out-of-memory codes can be shown.
#if defined(__GNUC__) || defined(__clang__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // AddressSanitizer asks for this function by name at startup. The attributes keep it in the
    // program and visible although nothing here calls it. LoadMetaLibOutOfMemory depends on the
    // setting, since the sanitizer by default ends the program on too large an allocation.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// The file operations are passed as arguments in most of these tests, so the probe is reset but
// not installed globally. Tests that read through the probe check for open files themselves, since
// TearDown does not.
class ResFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearMemFiles();
        ResetProbe(MemFileOps());
    }
    void TearDown() override
    {
        ClearMemFiles();
        // Undoes the global setting made by InitResReaderKeepsOneCopy, so that it does not reach
        // later tests.
        SetResFileOps(nullptr);
    }
};

// Bytes count up from 1, so records of up to 255 bytes hold no zero and differ from cleared
// memory.
std::string Records(int unit, int count)
{
    std::string r;
    for (int i = 0; i < unit * count; ++i)
        r.push_back(static_cast<char>(i + 1));
    return r;
}

// Overwrites four bytes in little-endian order. The string must already reach at + 4, as it is not
// grown.
void SetLE32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(ResFileTest, HeadOfEachVersionGivesItsDataOffsetAndSize)
{
    std::string v7 = MakeResFile(7, 8, 2, Records(8, 2), 200);
    std::memset(&v7[136], 0xEE, 64); // the gap between head and records
    // A version 3 head relabelled as version 5: 132 bytes are read, but the
    // file is 36 bytes short of what version 5 promises.
    std::string v3as5 = MakeResFile(3, 16, 4, Records(16, 4));
    // The version lies at offset 4. The file has 96 + 64 = 160 bytes, enough for a 132-byte head
    // to be read, so the fault shows only when CheckResHead wants 132 + 64 = 196.
    SetLE32(v3as5, 4, 5);
    std::string v7low = MakeResFile(7, 8, 2, Records(8, 2));
    // The file ends at 136 + 16 = 152, while an offset of 140 promises 140 + 16 = 156.
    SetLE32(v7low, 132, 140); // records at 140 with only 136 head bytes written
    const struct {
        const char* name;
        std::string bytes;
        int32_t dataOffset;
        // Reading and checking are separate steps: all of these heads read with 0, even the one
        // with the wrong magic, and only CheckResHead turns the bad ones down.
        int check; // CheckResHead against the file's own size
    } cases[] = {
        {"version 3", MakeResFile(3, 8, 2, Records(8, 2)), 96, 0},
        {"version -1 reads as small", MakeResFile(-1, 8, 2, Records(8, 2)), 96, 0},
        {"version 4", MakeResFile(4, 8, 0, ""), 96, 0},
        {"version 5", MakeResFile(5, 8, 2, Records(8, 2)), 132, 0},
        {"version 6", MakeResFile(6, 4, 3, Records(4, 3)), 136, 0},
        {"version 7 offset 200", v7, 200, 0},
        {"version 3 labelled 5", v3as5, 132, -1},
        {"version 7 offset past its head", v7low, 140, -1},
        {"wrong magic", MakeResFile(3, 8, 2, Records(8, 2), 0, 0x4D534553), 96, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMemFile("t.bin", c.bytes);
        ResHeadAll head;
        ASSERT_EQ(0, ReadResHead("t.bin", &head, MemFileOps()));
        // Versions below 6 do not store an offset in the file, so the reader fills the field in
        // with the size of the head, 96 or 132.
        EXPECT_EQ(c.dataOffset, head.resHeadExt.DataOffset);
        EXPECT_EQ(c.dataOffset, ResDataOffset(head));
        EXPECT_EQ(c.check, CheckResHead(&head, static_cast<int64_t>(c.bytes.size())));
        ResHeadAll fromBytes;
        ASSERT_EQ(0, ReadResHeadBytes(c.bytes.data(), c.bytes.size(), &fromBytes));
        // Neither head was initialised, so comparing them whole also requires both readers to set
        // the parts a small head does not have on disk.
        EXPECT_EQ(0, std::memcmp(&head, &fromBytes, sizeof head));
    }
}

// The head as it lies in the file, by version, and where the records begin
// when the head does not store it.
TEST(ResHeadBytesTest, SizeOnDiskByVersion)
{
    const struct {
        int32_t version;
        // The version is compared as a signed number, so INT32_MIN and -1 count as small heads.
        int bytes;
    } cases[] = {{INT32_MIN, 96}, {-1, 96}, {0, 96}, {4, 96}, {5, 132}, {6, 136}, {7, 136}, {INT32_MAX, 136}};
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        EXPECT_EQ(c.bytes, ResHeadBytes(c.version));
        ResHeadAll head = {};
        head.resHead.Version = c.version;
        head.resHeadExt.DataOffset = 1000;
        // The 1000 in the field counts only where the head is long enough to store it, from
        // version 6 on. For older versions the field is passed over and the records follow the
        // head directly.
        EXPECT_EQ(c.bytes < 136 ? c.bytes : 1000, ResDataOffset(head));
    }
}

// A head is read in stages: a version 5 file cut at 100 bytes still yields its first 96 and fails
// on the rest up to 132.
TEST_F(ResFileTest, ReadResHeadFailures)
{
    std::string v7zero = MakeResFile(7, 8, 0, "", 0);
    std::string v7neg = MakeResFile(7, 8, 0, "", -5);
    const struct {
        const char* name;
        const char* path;
        std::string bytes;
        int expected;
    } cases[] = {
        {"no path", nullptr, "", kResReadNoArgument},
        {"missing file", "absent.bin", "", kResReadCannotOpen},
        {"shorter than a small head", "t.bin", std::string(50, 'x'), kResReadFailed},
        {"version 5 cut at 100", "t.bin", MakeResFile(5, 8, 0, "").substr(0, 100), kResReadFailed},
        {"version 7 cut at 120", "t.bin", MakeResFile(7, 8, 0, "").substr(0, 120), kResReadFailed},
        {"version 7 data offset 0", "t.bin", v7zero, kResReadFailed},
        {"version 7 data offset -5", "t.bin", v7neg, kResReadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMemFiles();
        PutMemFile("t.bin", c.bytes);
        ResetProbe(MemFileOps());
        ResHeadAll head;
        EXPECT_EQ(c.expected, ReadResHead(c.path, &head, ProbeOps()));
        EXPECT_EQ(0, ProbeOpenFiles());
        // With no path or no file there are no bytes to parse. In the other cases parsing from
        // memory must give the same code as reading the file.
        if (c.path && std::strcmp(c.path, "t.bin") == 0) {
            ResHeadAll fromBytes;
            EXPECT_EQ(c.expected, ReadResHeadBytes(c.bytes.data(), c.bytes.size(), &fromBytes));
        }
    }
    EXPECT_EQ(kResReadNoArgument, ReadResHead("t.bin", nullptr, MemFileOps()));
    EXPECT_EQ(kResReadNoArgument, ReadResHeadBytes(v7zero.data(), v7zero.size(), nullptr));
    EXPECT_EQ(kResReadNoArgument, ReadResHeadBytes(nullptr, 0, nullptr));

    // A DataOffset of 0 or less fails the read, and the head holds what was
    // read: the tool shows such a head.
    for (const std::string& bytes : {v7zero, v7neg}) {
        ResHeadAll head;
        ASSERT_EQ(kResReadFailed, ReadResHeadBytes(bytes.data(), bytes.size(), &head));
        // The raw file bytes are compared with the struct, so the struct has to keep the layout of
        // the file.
        EXPECT_EQ(0, std::memcmp(&head, bytes.data(), sizeof head));
    }
}

// A good head has the right magic, a unit above 0, a count of 0 or more, and a file size of
// exactly data offset + unit * count: 96 + 16 = 112 for version 3, 132 + 16 = 148 for version 5,
// 200 + 16 = 216 for version 7 with offset 200.
TEST_F(ResFileTest, CheckResHeadSizeRules)
{
    const struct {
        const char* name;
        int32_t magic, version, unit, count, dataOffset;
        // Several bad cases are sized so that the plain sum would fit: -16 + 16 = 0, 96 + (-8 *
        // -2) = 112, 96 - 8 = 88 and 96 + 0 = 96. They pass only if the signs and the zero unit
        // are checked apart from the sum. The last case needs 64 bits, as 65536 * 65537 is
        // 4295032832.
        int64_t fileSize;
        int expected;
    } cases[] = {
        {"small head exact", kResMagic, 3, 8, 2, 0, 112, 0},
        {"one byte more", kResMagic, 3, 8, 2, 0, 113, -1},
        {"one byte less", kResMagic, 3, 8, 2, 0, 111, -1},
        {"version 5 counts 132", kResMagic, 5, 8, 2, 0, 148, 0},
        {"version 5 is not 96", kResMagic, 5, 8, 2, 0, 112, -1},
        {"version 7 counts DataOffset", kResMagic, 7, 8, 2, 200, 216, 0},
        {"version 7 not 136", kResMagic, 7, 8, 2, 200, 152, -1},
        {"version 7 DataOffset negative", kResMagic, 7, 8, 2, -16, 0, -1},
        {"no records", kResMagic, 3, 8, 0, 0, 96, 0},
        {"unit 0", kResMagic, 3, 0, 2, 0, 96, -1},
        {"unit negative", kResMagic, 3, -8, -2, 0, 112, -1},
        {"count negative", kResMagic, 3, 8, -1, 0, 88, -1},
        {"wrong magic", 0x12345678, 3, 8, 2, 0, 112, -1},
        // 0x40000000 x 4 wraps to 0 in 32 bits, which would match a bare head.
        {"product wraps to 0", kResMagic, 3, 0x40000000, 4, 0, 96, -1},
        {"product wraps to the file", kResMagic, 3, 65536, 65537, 0, 96 + 65536, -1},
        {"large but exact", kResMagic, 3, 65536, 65537, 0, 96 + int64_t(65536) * 65537, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResHeadAll head{};
        head.resHead.Magic = c.magic;
        head.resHead.Version = c.version;
        head.resHead.Unit = c.unit;
        head.resHead.Count = c.count;
        head.resHeadExt.DataOffset = c.dataOffset;
        EXPECT_EQ(c.expected, CheckResHead(&head, c.fileSize));
    }
    EXPECT_EQ(-1, CheckResHead(nullptr, 96));
}

// Breaking each file operation in turn: every call site gives its code and
// closes the file.
TEST_F(ResFileTest, EveryBrokenOperationOfReadResHeadClosesTheFile)
{
    PutMemFile("t.bin", MakeResFile(7, 8, 2, Records(8, 2), 150));
    ResHeadAll head;
    ASSERT_EQ(0, ReadResHead("t.bin", &head, ProbeOps()));
    // Counts taken from one good read, saved before ResetProbe starts them again. They set how
    // many failures are tried, and the three checks below keep a changed reader from shrinking the
    // loops unnoticed.
    int calls[kProbeOps];
    for (int op = 0; op < kProbeOps; ++op)
        calls[op] = ProbeCalls(static_cast<ProbeOp>(op));
    EXPECT_EQ(1, calls[kProbeOpen]);
    EXPECT_EQ(3, calls[kProbeRead]);
    EXPECT_EQ(2, calls[kProbeSeek]);
    for (ProbeOp op : {kProbeOpen, kProbeRead, kProbeSeek}) {
        for (int n = 1; n <= calls[op]; ++n) {
            SCOPED_TRACE("op " + std::to_string(op) + " call " + std::to_string(n));
            ResetProbe(MemFileOps());
            ProbeFailAt(op, n);
            // Unlike ReadResTable, which reports any trouble with the head as kResReadFailed,
            // ReadResHead tells a file that will not open from one that fails later.
            EXPECT_EQ(op == kProbeOpen ? kResReadCannotOpen : kResReadFailed, ReadResHead("t.bin", &head, ProbeOps()));
            EXPECT_EQ(0, ProbeOpenFiles());
        }
    }
}

TEST_F(ResFileTest, LoadMetaLibCodes)
{
    const std::string good = MakeMetaLib(64);
    // Gives a copy of the valid library with one 32-bit field replaced: offset 4 is HeadSize and
    // offset 8 TotalSize, which must equal the file size exactly.
    auto with = [&](size_t at, uint32_t v) {
        std::string s = good;
        SetLE32(s, at, v);
        return s;
    };
    std::string badMagic = good;
    badMagic[0] = 0x01;
    std::string badBuild = good;
    badBuild[2] = 12;
    std::string lastFlipped = good;
    // Byte 63 belongs to the last whole word, 60 to 63, so this change must break the checksum.
    lastFlipped[63] ^= 0x40;
    // A trailing remainder of 1 to 3 bytes is outside the checksum.
    std::string remainder = MakeMetaLib(67);
    // 67 bytes are 16 whole words and a remainder of 3. Byte 66 lies in that remainder, so the
    // library stays valid.
    remainder[66] ^= 0x5A;
    const struct {
        const char* name;
        const char* path;
        std::string bytes;
        int32_t expected;
    } cases[] = {
        {"valid", "m.vmb", good, 0},
        {"valid with remainder", "m.vmb", remainder, 0},
        {"smallest valid", "m.vmb", MakeMetaLib(16), 0},
        {"missing path", nullptr, good, kMetaLibNoArgument},
        {"missing file", "absent.vmb", good, kMetaLibCannotOpen},
        {"empty file", "m.vmb", "", kMetaLibBadSize},
        {"shorter than TotalSize field", "m.vmb", good.substr(0, 11), kMetaLibBadSize},
        {"TotalSize one short", "m.vmb", with(8, 63), kMetaLibBadSize},
        {"TotalSize one long", "m.vmb", with(8, 65), kMetaLibBadSize},
        {"bad magic", "m.vmb", badMagic, kMetaLibBadMagic},
        {"bad build", "m.vmb", badBuild, kMetaLibBadMagic},
        {"HeadSize 31", "m.vmb", with(4, 31), kMetaLibBadHeadSize},
        {"last word flipped", "m.vmb", lastFlipped, kMetaLibBadChecksum},
    };
    // A value no allocation is expected to return. It must still be there after each failure, and
    // it is never followed or freed.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMemFiles();
        PutMemFile("m.vmb", c.bytes);
        ResetProbe(MemFileOps());
        void* lib = untouched;
        const int32_t rc = LoadMetaLib(&lib, c.path, ProbeOps());
        EXPECT_EQ(c.expected, rc) << std::hex << rc;
        EXPECT_EQ(0, ProbeOpenFiles());
        if (c.expected == 0) {
            ASSERT_NE(untouched, lib);
            EXPECT_EQ(0, std::memcmp(lib, c.bytes.data(), c.bytes.size()));
            // A loaded library belongs to the caller and goes back through FreeMetaLib.
            FreeMetaLib(lib);
        } else {
            EXPECT_EQ(untouched, lib);
            EXPECT_LT(rc, 0);
        }
    }
    EXPECT_EQ(kMetaLibNoArgument, LoadMetaLib(nullptr, "m.vmb", MemFileOps()));
}

// Every whole word from offset 12 on counts in the checksum, and no byte of a
// remainder does, whatever the size (the sum is taken 32 bytes at a time,
// then word by word).
TEST(MetaLibChecksumTest, EveryWordCountsAndNoRemainderByte)
{
    for (size_t size : {16, 20, 28, 31, 32, 33, 36, 60, 63, 64, 65, 66, 67, 68, 100, 4099}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string good = MakeMetaLib(size);
        ASSERT_EQ(0, CheckMetaLib(good.data(), good.size()));
        // A valid library sums to 0, because its stored checksum is part of the words being
        // summed.
        EXPECT_EQ(0u, MetaLibChecksum(good.data(), good.size()));
        // Starts at 12 because the fields before that have checks and codes of their own.
        for (size_t at = 12; at < size; ++at) {
            std::string bad = good;
            bad[at] ^= 0x10;
            // size / 4 * 4 is the end of the last whole word: for 67 it is 64, so bytes 64 to 66
            // do not count.
            const bool inWord = at < size / 4 * 4;
            EXPECT_EQ(inWord ? kMetaLibBadChecksum : 0, CheckMetaLib(bad.data(), bad.size())) << "byte " << at;
            // A flipped bit turns up at the same place in the result, as in an XOR of
            // little-endian words: for byte 13 it is 0x10 << 8 = 0x1000.
            EXPECT_EQ(inWord ? 0x10u << (8 * (at % 4)) : 0u, MetaLibChecksum(bad.data(), bad.size())) << "byte " << at;
        }
    }
}

TEST_F(ResFileTest, LoadMetaLibOutOfMemory)
{
    // A file whose size cannot be allocated.
    static const ResFileOps huge = {
        MemFileOps()->open, MemFileOps()->close, MemFileOps()->read, MemFileOps()->seek,
        [](void*) -> long { return LONG_MAX; },
    };
    PutMemFile("m.vmb", MakeMetaLib(64));
    void* lib = nullptr;
    EXPECT_EQ(kMetaLibNoMemory, LoadMetaLib(&lib, "m.vmb", &huge));
    EXPECT_EQ(nullptr, lib);
}

TEST_F(ResFileTest, EveryBrokenOperationOfLoadMetaLibClosesTheFile)
{
    PutMemFile("m.vmb", MakeMetaLib(64));
    const struct {
        // A good load makes five calls, in the order open, seek, tell, seek, read, and each is
        // broken once. Past the open, each failure gives kMetaLibBadSize.
        ProbeOp op;
        int n;
        int32_t expected;
    } cases[] = {
        {kProbeOpen, 1, kMetaLibCannotOpen}, {kProbeSeek, 1, kMetaLibBadSize}, {kProbeTell, 1, kMetaLibBadSize},
        {kProbeSeek, 2, kMetaLibBadSize},    {kProbeRead, 1, kMetaLibBadSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " call " + std::to_string(c.n));
        ResetProbe(MemFileOps());
        ProbeFailAt(c.op, c.n);
        void* lib = nullptr;
        EXPECT_EQ(c.expected, LoadMetaLib(&lib, "m.vmb", ProbeOps()));
        EXPECT_EQ(nullptr, lib);
        EXPECT_EQ(0, ProbeOpenFiles());
    }
}

// The order of the cases matters. The first two load libraries of 40 and 48 bytes, the second
// taking the place of the first, and the failures after them must leave that second copy in place.
TEST_F(ResFileTest, InitResReaderKeepsOneCopy)
{
    // InitResReader takes no file operations as an argument, so the memory files are installed
    // globally.
    SetResFileOps(MemFileOps());
    const std::string first = MakeMetaLib(40);
    const std::string second = MakeMetaLib(48);
    // These strings must outlive the cases, which hold only their c_str pointers. 254 bytes of
    // directory and 1 of path make 255 together, which is already refused.
    const std::string dir(254, 'd');
    const std::string dir255 = dir + "d";
    const struct {
        const char* name;
        const char* directory;
        const char* path;
        std::string bytes;
        int expected;
        std::string output;
    } cases[] = {
        {"loads", "ResBin\\vmb", "ResBin\\vmb/wyn_res.vmb", first, 0, ""},
        {"loads again", "ResBin\\vmb", "ResBin\\vmb/wyn_res.vmb", second, 0, ""},
        {"bad file", "ResBin\\vmb", "ResBin\\vmb/wyn_res.vmb", "junk", -1,
         "load metalib ResBin\\vmb/wyn_res.vmb fail.\n"},
        {"no directory", nullptr, "ResBin\\vmb/wyn_res.vmb", first, -1, ""},
        {"no path", "ResBin\\vmb", nullptr, first, -1, ""},
        {"directory of 255 bytes", dir255.c_str(), "x", first, -1, ""},
        {"together 255 bytes", dir.c_str(), "x", first, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMemFile("ResBin\\vmb/wyn_res.vmb", c.bytes);
        const void* before = KeptMetaLib(MetaLibCopy::Reader);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.expected, InitResReader(c.directory, c.path));
        // Only a failed load prints a message. The empty output of the refused arguments shows
        // that they are turned down without a load being tried.
        EXPECT_EQ(c.output, testing::internal::GetCapturedStdout());
        const void* kept = KeptMetaLib(MetaLibCopy::Reader);
        // Holds for the failing cases too, since the first case has already loaded a library.
        ASSERT_NE(nullptr, kept);
        if (c.expected == 0)
            EXPECT_EQ(0, std::memcmp(kept, c.bytes.data(), c.bytes.size()));
        else
            EXPECT_EQ(before, kept);
    }
}

} // namespace
