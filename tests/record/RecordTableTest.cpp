// Reading a resource file's records and looking them up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/RecordFiles.h"
#include "frame/Diagnostics.h"
#include "platform/Platform.h"
#include "record/RecordTable.h"

using namespace recordfiles;

namespace {

// Text of each dialog shown while RecordDialog is the hook, in order. It outlives a single test,
// so a test clears it before counting.
std::vector<std::string> g_dialogs;

// Takes the place of a real message box, so a reported assertion can be checked without anyone
// answering it. The second string is ignored, as only the text is compared.
platform::MessageBoxResult RecordDialog(const char* text, const char*)
{
    g_dialogs.push_back(text);
    return platform::MessageBoxResult::Cancel;
}

// Tables read memory files through the probe, so that every test can tell
// whether all files were closed.
class RecordTableTest : public ::testing::Test {
protected:
    // ReadResTable and CRecordTable take no file operations as arguments, so the probe has to be
    // installed globally before a test builds its first table. The probe passes calls on to the
    // memory files and counts them.
    void SetUp() override
    {
        ClearMemFiles();
        ResetProbe(MemFileOps());
        SetResFileOps(ProbeOps());
    }
    void TearDown() override
    {
        // Runs after the test body has returned, when its local tables are already released, so a
        // file still open here was left open by the reader.
        EXPECT_EQ(0, ProbeOpenFiles());
        SetResFileOps(nullptr);
        ClearMemFiles();
    }
};

// A table is given up through Release, not delete. Holding it in a unique_ptr with this deleter
// also releases it when an ASSERT leaves the test early.
struct TableDeleter {
    void operator()(CRecordTable* t) const { t->Release(); }
};
using TablePtr = std::unique_ptr<CRecordTable, TableDeleter>;

// Stores the bytes under the path first, because the constructor already reads the file. A table
// comes back even when loading failed, so callers check IsLoaded before they rely on records.
TablePtr Load(const std::string& bytes, const char* path = "t.bin")
{
    PutMemFile(path, bytes);
    return TablePtr(new CRecordTable(path));
}

// A version 7 file whose head claims its records start at dataOffset.
std::string WithDataOffset(std::string file, int32_t dataOffset)
{
    // Writes the offset as four little-endian bytes at 132 to 135; 0x7FFFFFF0 becomes F0 FF FF 7F.
    // The cast to unsigned keeps the shifts well defined for negative offsets. The file must hold
    // at least 136 bytes.
    for (int i = 0; i < 4; ++i)
        file[132 + i] = static_cast<char>(static_cast<uint32_t>(dataOffset) >> (8 * i));
    return file;
}

// Byte i is i * 13 + 1 modulo 256: 1, 14, 27 and so on. As 13 is odd, no value repeats within 256
// bytes, so records read from a wrong offset do not compare equal. A shorter pattern is the start
// of a longer one.
std::string Pattern(size_t n)
{
    std::string r(n, '\0');
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<char>(i * 13 + 1);
    return r;
}

// Each file is read twice, once through ReadResTable and once through a table, and both must
// deliver the same count and bytes.
TEST_F(RecordTableTest, GoodFilesOfEachHeadVersion)
{
    std::string v7 = MakeResFile(7, 12, 3, Pattern(36), 200);
    // 136 + 64 = 200, so the fill covers exactly the gap between the head and the records.
    std::memset(&v7[136], 0xEE, 64); // must not reach the records
    const struct {
        const char* name;
        std::string bytes;
        int32_t unit, count;
    } cases[] = {
        {"version 3", MakeResFile(3, 12, 3, Pattern(36)), 12, 3},
        {"version 5", MakeResFile(5, 12, 3, Pattern(36)), 12, 3},
        {"version 7 offset 200", v7, 12, 3},
        {"one record of one byte", MakeResFile(3, 1, 1, Pattern(1)), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMemFile("t.bin", c.bytes);
        void* records = nullptr;
        int32_t bytes = 0, unit = 0;
        // The return value is the record count when it is not an error code. ASSERT is needed
        // because the lines below read through the returned pointer.
        ASSERT_EQ(c.count, ReadResTable("t.bin", &records, &bytes, &unit));
        EXPECT_EQ(c.unit * c.count, bytes);
        EXPECT_EQ(c.unit, unit);
        EXPECT_EQ(0, std::memcmp(records, Pattern(static_cast<size_t>(bytes)).data(), static_cast<size_t>(bytes)));
        // A successful read hands its buffer to the caller, who gives it back with free.
        std::free(records);

        TablePtr table = Load(c.bytes);
        ASSERT_TRUE(table->IsLoaded());
        EXPECT_EQ(c.count, table->GetRecordCount());
        EXPECT_EQ(0, std::memcmp(table->GetRecordData(), Pattern(static_cast<size_t>(bytes)).data(),
                                 static_cast<size_t>(bytes)));
    }
}

// Every kind of broken file: its code, untouched outputs, no table, every
// file closed (the fixture) and nothing leaked (sanitizer build).
TEST_F(RecordTableTest, BadInputGivesItsCodeAndNoRecords)
{
    // 96 bytes of head and 8 * 4 = 32 bytes of records, 128 in all. The cases one byte longer and
    // one byte shorter show that the size must match exactly.
    const std::string good = MakeResFile(3, 8, 4, Pattern(32));
    const struct {
        const char* name;
        std::string bytes;
        // A head that cannot be read whole, or whose DataOffset is 0 or less, gives
        // kResReadFailed. A head that was read but does not fit the file gives kResReadBadHead. In
        // 32 bits 0x40000000 * 4 would wrap to 0 and match the bare head, and 65536 * 65537 would
        // wrap to 65536, just the record bytes present, so the product needs a wider type.
        int32_t expected;
    } cases[] = {
        {"shorter than its head", good.substr(0, 50), kResReadFailed},
        {"version 5 head cut short", MakeResFile(5, 8, 4, "").substr(0, 120), kResReadFailed},
        {"one byte more", good + "x", kResReadBadHead},
        {"one byte less", good.substr(0, good.size() - 1), kResReadBadHead},
        {"Unit x Count wraps to 0", MakeResFile(3, 0x40000000, 4, ""), kResReadBadHead},
        {"Unit x Count wraps to the file", MakeResFile(3, 65536, 65537, std::string(65536, 'r')), kResReadBadHead},
        {"Count negative", MakeResFile(3, 8, -4, Pattern(32)), kResReadBadHead},
        {"Unit negative", MakeResFile(3, -8, 4, Pattern(32)), kResReadBadHead},
        {"Unit 0", MakeResFile(3, 0, 4, ""), kResReadBadHead},
        {"Unit and Count negative", MakeResFile(3, -8, -4, ""), kResReadBadHead},
        {"DataOffset past the end", WithDataOffset(MakeResFile(7, 8, 2, Pattern(16)), 0x7FFFFFF0), kResReadBadHead},
        {"DataOffset short of the records", MakeResFile(7, 8, 2, Pattern(16), 300).substr(0, 216), kResReadBadHead},
        {"DataOffset 0", MakeResFile(7, 8, 2, Pattern(16), 0), kResReadFailed},
        {"DataOffset negative", MakeResFile(7, 8, 2, Pattern(16), -96), kResReadFailed},
        {"wrong magic", MakeResFile(3, 8, 4, Pattern(32), 0, 0x4D534553), kResReadBadHead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMemFile("t.bin", c.bytes);
        // Values no successful read would leave, so that even writing null or 0 to an output
        // shows. The pointer is compared but never followed or freed.
        void* records = reinterpret_cast<void*>(0x10);
        int32_t bytes = 77, unit = 88;
        EXPECT_EQ(c.expected, ReadResTable("t.bin", &records, &bytes, &unit));
        EXPECT_EQ(reinterpret_cast<void*>(0x10), records);
        EXPECT_EQ(77, bytes);
        EXPECT_EQ(88, unit);

        // A table that failed to load must still answer calls: its count is 0 and both lookups
        // give null.
        TablePtr table = Load(c.bytes);
        EXPECT_FALSE(table->IsLoaded());
        EXPECT_EQ(0, table->GetRecordCount());
        EXPECT_EQ(nullptr, table->GetRecord(0));
        EXPECT_EQ(nullptr, table->FindRecord(0, 4));
    }

    // The file left in t.bin by the last case has a wrong magic, so a null output must be turned
    // down before the head is judged. None of these calls yields a buffer, so there is nothing to
    // free.
    void* records = nullptr;
    int32_t bytes = 0, unit = 0;
    EXPECT_EQ(kResReadFailed, ReadResTable("absent.bin", &records, &bytes, &unit));
    EXPECT_EQ(kResReadNoArgument, ReadResTable(nullptr, &records, &bytes, &unit));
    EXPECT_EQ(kResReadNoArgument, ReadResTable("t.bin", nullptr, &bytes, &unit));
    EXPECT_EQ(kResReadNoArgument, ReadResTable("t.bin", &records, nullptr, &unit));
    EXPECT_EQ(kResReadNoArgument, ReadResTable("t.bin", &records, &bytes, nullptr));
}

TEST_F(RecordTableTest, EveryBrokenOperationGivesItsCode)
{
    // Version 7 takes the longest way through the reader: its head is read in steps, and the
    // records need a seek to offset 200.
    PutMemFile("t.bin", MakeResFile(7, 8, 2, Pattern(16), 200));
    // The calls of one read, in order: open, read 96, seek 0, read 136,
    // seek 0, read 136 (head, closed); open, seek end, tell, seek 200,
    // read 16 (records, closed).
    const struct {
        // Together op and n name one call in the sequence above: {kProbeSeek, 3} is the third
        // seek, the one to the end of the second opening.
        ProbeOp op;
        int n;
        // The code depends on the stage. Trouble while reading the head gives kResReadFailed, even
        // when the file cannot be opened. In the second opening, a failed open, seek to the end or
        // tell gives kResReadCannotOpen, and a failed seek to the records or read of them gives
        // kResReadFailed again.
        int32_t expected;
    } cases[] = {
        {kProbeOpen, 1, kResReadFailed}, {kProbeOpen, 2, kResReadCannotOpen}, {kProbeRead, 1, kResReadFailed}, {kProbeRead, 2, kResReadFailed},
        {kProbeRead, 3, kResReadFailed}, {kProbeRead, 4, kResReadFailed}, {kProbeSeek, 1, kResReadFailed}, {kProbeSeek, 2, kResReadFailed},
        {kProbeSeek, 3, kResReadCannotOpen}, {kProbeSeek, 4, kResReadFailed}, {kProbeTell, 1, kResReadCannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " call " + std::to_string(c.n));
        // Starts the call counts from zero and drops the failure planned by the case before, so n
        // refers to this read alone.
        ResetProbe(MemFileOps());
        ProbeFailAt(c.op, c.n);
        void* records = nullptr;
        int32_t bytes = 0, unit = 0;
        EXPECT_EQ(c.expected, ReadResTable("t.bin", &records, &bytes, &unit));
        EXPECT_EQ(nullptr, records);
        // Checked inside the loop as well as in TearDown, so that a file left open is reported
        // with the call that was broken.
        EXPECT_EQ(0, ProbeOpenFiles());
    }
    // Without a broken call the same sequence succeeds.
    ResetProbe(MemFileOps());
    void* records = nullptr;
    int32_t bytes = 0, unit = 0;
    ASSERT_EQ(2, ReadResTable("t.bin", &records, &bytes, &unit));
    std::free(records);
    // These counts tie the cases to the reader: 2 + 4 + 4 + 1 = 11 calls, one case for each. When
    // the reader gains or loses a call they fail, and the cases have to be brought in line.
    EXPECT_EQ(2, ProbeCalls(kProbeOpen));
    EXPECT_EQ(4, ProbeCalls(kProbeRead));
    EXPECT_EQ(4, ProbeCalls(kProbeSeek));
    EXPECT_EQ(1, ProbeCalls(kProbeTell));
}

// An empty file is no error for ReadResTable, which returns 0, leaves the pointer and unit alone
// and shows no dialog. Building a table from the same file does report an assertion, and the table
// stays unloaded.
TEST_F(RecordTableTest, FileWithoutRecordsReportsTheAssertion)
{
    g_dialogs.clear();
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordDialog);
    PutMemFile("t.bin", MakeResFile(3, 8, 0, ""));
    void* records = reinterpret_cast<void*>(0x10);
    int32_t bytes = 5, unit = 6;
    EXPECT_EQ(0, ReadResTable("t.bin", &records, &bytes, &unit));
    EXPECT_EQ(reinterpret_cast<void*>(0x10), records);
    EXPECT_EQ(6, unit);
    EXPECT_TRUE(g_dialogs.empty());

    TablePtr table = Load(MakeResFile(3, 8, 0, ""));
    // The dialog switch and the hook are global. They are put back before the ASSERT below, which
    // could otherwise leave the test with them still set for later tests.
    SetAssertDialog(false);
    platform::SetMessageBoxHook(nullptr);
    EXPECT_FALSE(table->IsLoaded());
    ASSERT_EQ(1u, g_dialogs.size());
    // The whole text is compared, with the file name and line number in it, so a change to the
    // reported assertion has to be made here too.
    EXPECT_NE(std::string::npos, g_dialogs[0].find(" expression: 0\n file: RecordLoader\n line: 98\n"));

    // A broken file stops before the assertion.
    g_dialogs.clear();
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordDialog);
    // The head promises 8 * 2 = 16 bytes of records and the file ends after its 96 bytes of head,
    // so loading fails on the size.
    TablePtr broken = Load(MakeResFile(3, 8, 2, ""));
    SetAssertDialog(false);
    platform::SetMessageBoxHook(nullptr);
    EXPECT_TRUE(g_dialogs.empty());
}

// Five records of 12 bytes: the last, index 4, starts at 4 * 12 = 48. The index must be checked
// before it is multiplied, since INT32_MAX * 12 does not fit 32 bits.
TEST_F(RecordTableTest, GetRecordBounds)
{
    TablePtr table = Load(MakeResFile(3, 12, 5, Pattern(60)));
    ASSERT_TRUE(table->IsLoaded());
    uint8_t* data = static_cast<uint8_t*>(table->GetRecordData());
    EXPECT_EQ(data, table->GetRecord(0));
    EXPECT_EQ(data + 48, table->GetRecord(4));
    EXPECT_EQ(nullptr, table->GetRecord(5));
    EXPECT_EQ(nullptr, table->GetRecord(-1));
    EXPECT_EQ(nullptr, table->GetRecord(INT32_MIN));
    EXPECT_EQ(nullptr, table->GetRecord(INT32_MAX));
}

TEST_F(RecordTableTest, PathIsCutTo255Bytes)
{
    const std::string longName(300, 'p');
    // Only the name cut to 255 bytes exists as a file, so a loaded table shows that the cut path
    // is also the one opened.
    PutMemFile(longName.substr(0, 255), MakeResFile(3, 4, 1, Pattern(4)));
    TablePtr table(new CRecordTable(longName.c_str()));
    EXPECT_EQ(longName.substr(0, 255), table->GetPath());
    EXPECT_TRUE(table->IsLoaded());
}

// Builds a version 3 file with one record for each key. The count comes from the vector, so the
// size fits the head. Keys are not sorted here: callers pass them in ascending order, as the
// search needs, and choose a T no wider than unit.
template <class T>
std::string Keyed(const std::vector<T>& keys, int unit)
{
    return MakeResFile(3, unit, static_cast<int32_t>(keys.size()), MakeRecords(keys, unit));
}

TEST_F(RecordTableTest, FindRecordByKeyWidth)
{
    // Even keys from -700 to 1298, so key k lies at index (k + 700) / 2: key 0 at 350 and 1298 at
    // 999. An odd key falls between two records and must be missed.
    std::vector<int32_t> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(2 * i - 700);
    const struct {
        const char* name;
        std::string file;
        // The key comes in as 32 bits and is fitted to keySize: 0x10005 as 2 bytes is 5, 0xFFFE is
        // -2, and -1 as 8 bytes has all bits set. Sizes other than 1, 2, 4 and 8, or wider than a
        // record, find nothing. The keys -2000000000 and 2000000000 differ by more than an int32_t
        // holds, so comparing them by subtraction would order them wrongly.
        int32_t key, keySize;
        int found; // index of the record found, -1 for none
    } cases[] = {
        {"key size 3", Keyed<int32_t>({1, 2, 3}, 16), 2, 3, -1},
        {"key size 16", Keyed<int32_t>({1, 2, 3}, 16), 2, 16, -1},
        {"key size 0", Keyed<int32_t>({0, 2, 3}, 16), 0, 0, -1},
        {"key wider than a record", Keyed<int16_t>({1, 2, 3}, 2), 2, 4, -1},
        {"2 bytes take the low 16 bits", Keyed<int16_t>({1, 5, 9}, 6), 0x10005, 2, 1},
        {"2 bytes signed", Keyed<int16_t>({-300, -2, 7}, 6), 0xFFFE, 2, 1},
        {"1 byte 0xFF is -1", Keyed<int8_t>({-128, -1, 0, 5}, 3), 0xFF, 1, 1},
        {"1 byte 0x7F absent", Keyed<int8_t>({-128, -1, 0, 5}, 3), 0x7F, 1, -1},
        {"8 bytes -1", Keyed<int64_t>({-1, 0, 1}, 8), -1, 8, 0},
        {"8 bytes uses the high word", Keyed<int64_t>({-1, 5, 0x100000005LL}, 12), 5, 8, 1},
        {"8 bytes high word only", Keyed<int64_t>({-1, 0x100000005LL}, 12), 5, 8, -1},
        {"4 bytes low extreme", Keyed<int32_t>({-2000000000, 2000000000}, 8), -2000000000, 4, 0},
        {"4 bytes high extreme", Keyed<int32_t>({-2000000000, 2000000000}, 8), 2000000000, 4, 1},
        {"4 bytes int limits", Keyed<int32_t>({INT32_MIN, 0, INT32_MAX}, 4), INT32_MAX, 4, 2},
        {"miss between two keys", Keyed<int32_t>({10, 20}, 4), 15, 4, -1},
        {"miss below the first", Keyed<int32_t>({10, 20}, 4), 9, 4, -1},
        {"miss above the last", Keyed<int32_t>({10, 20}, 4), 21, 4, -1},
        {"one record found", Keyed<int32_t>({42}, 4), 42, 4, 0},
        {"one record missed", Keyed<int32_t>({42}, 4), 41, 4, -1},
        {"two records, second", Keyed<int32_t>({1, 2}, 4), 2, 4, 1},
        {"many, first", Keyed(many, 8), -700, 4, 0},
        {"many, last", Keyed(many, 8), 1298, 4, 999},
        {"many, middle", Keyed(many, 8), 0, 4, 350},
        {"many, odd key missed", Keyed(many, 8), 1, 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TablePtr table = Load(c.file);
        ASSERT_TRUE(table->IsLoaded());
        void* record = table->FindRecord(c.key, c.keySize);
        EXPECT_EQ(c.found < 0 ? nullptr : table->GetRecord(c.found), record);
    }
}

TEST_F(RecordTableTest, FindRecordFindsEveryKeyOfSortedTables)
{
    for (int n : {1, 2, 3, 17, 256}) {
        SCOPED_TRACE(n);
        std::vector<int64_t> keys;
        // Keys -40, -37, -34 and so on in records of 10 bytes, so the 8-byte keys do not all lie
        // at aligned addresses.
        for (int i = 0; i < n; ++i)
            keys.push_back(int64_t(i) * 3 - 40);
        TablePtr table = Load(Keyed(keys, 10));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(table->GetRecord(i), table->FindRecord(i * 3 - 40, 8));
            // One above a stored key. With keys 3 apart this is never a key itself, and for the
            // last record it lies past the end of the table.
            EXPECT_EQ(nullptr, table->FindRecord(i * 3 - 39, 8));
        }
        EXPECT_EQ(nullptr, table->FindRecord(-41, 8));
    }
    // Equal keys: the first of them.
    TablePtr dup = Load(Keyed<int32_t>({1, 7, 7, 7, 9}, 4));
    EXPECT_EQ(dup->GetRecord(1), dup->FindRecord(7, 4));
    // Null data and a count of 0 both find nothing. The second call asks for key 1, which the
    // first record does hold, so only the count can turn it down.
    EXPECT_EQ(nullptr, FindResRecord(nullptr, 3, 4, 7, 4));
    EXPECT_EQ(nullptr, FindResRecord(dup->GetRecordData(), 0, 4, 1, 4));
}

// Sorted random keys, with runs of equal keys or sparse, searched for every
// key from below the first to above the last: the record found is the one a
// plain lower bound over the keys names (the first of equal keys), or none.
// The sizes reach each kind of step of the search, the ends of each and the
// size above which the search takes three halvings at a time.
template <class T>
void CheckAgainstLowerBound(int unit, int count, bool runs, std::mt19937& rng)
{
    const int64_t typeMin = std::numeric_limits<T>::min();
    // Computed in uint64_t because the width of int64_t, 2^64 - 1, does not fit a signed type. For
    // int8_t it is 255.
    const uint64_t typeSpan = uint64_t(std::numeric_limits<T>::max()) - uint64_t(typeMin);
    // With runs there are about three records to a value, while sparse keys leave gaps: 1000
    // records spread over a span of 334 or 3003. The cap keeps two values free at each end of T.
    // For int8_t that gives at most 251, keys from -126 to 125 and probes from -128 to 127.
    const int64_t span = static_cast<int64_t>(std::min<uint64_t>(runs ? count / 3 + 1 : 3 * count + 3, typeSpan - 4));
    const int64_t low = std::max<int64_t>(typeMin + 2, -span / 2 - 1000);
    // Drawn as int64_t for each T, since the standard distribution does not accept 8-bit types.
    // Both bounds are inclusive and lie within T, so narrowing a drawn value does not change it.
    std::uniform_int_distribution<int64_t> dist(low, low + span);
    std::vector<T> keys(static_cast<size_t>(count));
    for (T& k : keys)
        k = static_cast<T>(dist(rng));
    std::sort(keys.begin(), keys.end());
    const std::string records = MakeRecords(keys, unit);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(records.data());

    // The first four probes are extremes out of key order. The walks below start at index 4, where
    // the ascending keys begin.
    std::vector<int64_t> probes = {INT32_MIN, INT32_MAX, -1, 0};
    for (int64_t k = low - 2; k <= low + span + 2; ++k)
        probes.push_back(k);
    // Compares addresses, not keys, so finding a later one of several equal keys counts as an
    // error. A failed ASSERT returns from this lambda alone, and the walk goes on with its next
    // key.
    auto expect = [&](int64_t probe, FindHint* hint, const char* walk) {
        const int32_t key = static_cast<int32_t>(probe);
        const T wanted = static_cast<T>(key); // narrowed or sign-extended, as the search takes it
        const auto it = std::lower_bound(keys.begin(), keys.end(), wanted);
        const void* expected = it != keys.end() && *it == wanted ? data + (it - keys.begin()) * unit : nullptr;
        ASSERT_EQ(expected, FindResRecord(data, count, unit, key, sizeof(T), hint)) << walk << " key " << key;
    };
    for (int64_t probe : probes)
        expect(probe, nullptr, "no hint:");

    // With a hint that lookups share: walks in key order, of small and large
    // steps, then back down and at random, each lookup started from where
    // the one before it ended.
    FindHint hint;
    for (int64_t probe : probes)
        expect(probe, &hint, "walk of step 1:");
    // The hint is not reset between walks, so the first lookup of a walk starts from wherever the
    // last one ended, often far away.
    for (size_t step : {2, 3, 7, 100, 1000}) {
        for (size_t i = 4; i < probes.size(); i += step)
            expect(probes[i], &hint, "walk of a step above 1:");
        // Testing before decrementing visits size() - 1 down to 4 and stops without the unsigned
        // index passing below 0.
        for (size_t i = probes.size(); i-- > 4;)
            expect(probes[i], &hint, "walk down:");
    }
    std::uniform_int_distribution<size_t> pick(0, probes.size() - 1);
    for (int i = 0; i < 200; ++i)
        expect(probes[pick(rng)], &hint, "at random:");
    // A hint left by another table may point anywhere, past the end too.
    const uint32_t places[] = {0u, 1u, uint32_t(count) / 2, uint32_t(count), uint32_t(count) + 5, UINT32_MAX};
    for (uint32_t at : places) {
        // Tries all 36 pairs of index and step. A hint may change where the search starts but not
        // what it returns, and UINT32_MAX added to another place would wrap round to a small
        // index.
        for (uint32_t step : places) {
            for (size_t i = 4; i < probes.size(); i += 7) {
                // The hint is planted anew before each lookup, because the lookup before may have
                // changed it.
                hint.index = at;
                hint.step = step;
                hint.run = 4;
                hint.key = INT32_MIN;
                expect(probes[i], &hint, "hint planted:");
            }
        }
    }
}

TEST(FindResRecordTest, SameRecordAsALowerBoundOverTheKeys)
{
    // The seed is fixed, so a failure can be repeated. The generator is passed on by reference,
    // which gives each table fresh keys; changing the list of counts therefore changes the keys of
    // later tables as well.
    std::mt19937 rng(25);
    for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 66, 72, 127, 128, 129, 500, 513, 1000, 4096, 4097, 8200}) {
        for (bool runs : {true, false}) {
            // Pad 0 makes a record nothing but its key, 3 gives units such as 11 that leave wider
            // keys unaligned, and 50 sets the keys far apart.
            for (int pad : {0, 3, 50}) {
                SCOPED_TRACE("count " + std::to_string(count) + (runs ? ", runs" : ", sparse") + ", unit key + " +
                             std::to_string(pad));
                CheckAgainstLowerBound<int8_t>(1 + pad, count, runs, rng);
                CheckAgainstLowerBound<int16_t>(2 + pad, count, runs, rng);
                CheckAgainstLowerBound<int32_t>(4 + pad, count, runs, rng);
                CheckAgainstLowerBound<int64_t>(8 + pad, count, runs, rng);
            }
        }
    }
}

} // namespace
