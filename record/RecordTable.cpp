#include "record/RecordTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

namespace {

// Keys are little-endian on disk and in memory alike (little-endian host).
template <class T>
T LoadKey(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The search keeps the first record whose key is not below key inside
// [first, first + n]: a step reads the record in the middle, goes on with
// the upper part (the middle record included) when that key is below key,
// else with the lower part, and ends at n = 1. The steps below take one,
// two or three of these halvings at once and give the same first and n.
// Taking several at once reads every record the later halvings might need
// before the earlier ones have chosen (two for the second, four for the
// third): these reads overlap, where one halving at a time waits for one
// read after another; in a large table each of them is a cache miss. All of
// them lie inside the table, since each is the middle of a part one of the
// choices leads to. The choices are written as selects. Compilers turn the
// first of a step into a branch at times, and that measured no slower: where
// the processor predicts it (keys that come in order) the next step starts
// early. Choices made with masks alone measured slower, in order and at
// random.
template <class T>
void Halve(const uint8_t*& first, size_t& n, size_t unit, T key)
{
    const size_t half = n / 2;
    first = LoadKey<T>(first + half * unit) < key ? first + half * unit : first;
    n -= half;
}

// Two halvings; n above 3.
template <class T>
void HalveTwice(const uint8_t*& first, size_t& n, size_t unit, T key)
{
    const size_t h1 = n / 2, n1 = n - h1;
    const size_t h2 = n1 / 2;
    const T k1 = LoadKey<T>(first + h1 * unit);
    const T k2Low = LoadKey<T>(first + h2 * unit);
    const T k2High = LoadKey<T>(first + (h1 + h2) * unit);
    const bool up1 = k1 < key;
    first = up1 ? first + h1 * unit : first;
    first = (up1 ? k2High : k2Low) < key ? first + h2 * unit : first;
    n = n1 - h2;
}

// Three halvings; n above 7.
template <class T>
void HalveThrice(const uint8_t*& first, size_t& n, size_t unit, T key)
{
    const size_t h1 = n / 2, n1 = n - h1;
    const size_t h2 = n1 / 2, n2 = n1 - h2;
    const size_t h3 = n2 / 2;
    const uint8_t* p = first;
    const T k1 = LoadKey<T>(p + h1 * unit);
    const T k2Low = LoadKey<T>(p + h2 * unit);
    const T k2High = LoadKey<T>(p + (h1 + h2) * unit);
    const T k3LowLow = LoadKey<T>(p + h3 * unit);
    const T k3LowHigh = LoadKey<T>(p + (h2 + h3) * unit);
    const T k3HighLow = LoadKey<T>(p + (h1 + h3) * unit);
    const T k3HighHigh = LoadKey<T>(p + (h1 + h2 + h3) * unit);
    const bool up1 = k1 < key;
    first = up1 ? first + h1 * unit : first;
    const T k3Low = up1 ? k3HighLow : k3LowLow;
    const T k3High = up1 ? k3HighHigh : k3LowHigh;
    const bool up2 = (up1 ? k2High : k2Low) < key;
    first = up2 ? first + h2 * unit : first;
    first = (up2 ? k3High : k3Low) < key ? first + h3 * unit : first;
    n = n2 - h3;
}

// The first record whose key is not below key, if its key is key. In a
// table of more than 4096 records, where reads miss the caches, three
// halvings at a time down to 64 records; then, and in smaller tables, where
// the shorter step is faster, two; then one.
template <class T>
const void* SearchKey(const uint8_t* base, size_t count, size_t unit, T key)
{
    const uint8_t* first = base;
    size_t n = count;
    if (count > 4096) {
        while (n > 64)
            HalveThrice(first, n, unit, key);
    }
    while (n > 3)
        HalveTwice(first, n, unit, key);
    while (n > 1)
        Halve(first, n, unit, key);
    if (LoadKey<T>(first) < key)
        first += unit;
    if (first < base + count * unit && LoadKey<T>(first) == key)
        return first;
    return nullptr;
}

} // namespace

int32_t ReadResTable(const char* path, void** records, int32_t* byteSize, int32_t* unit, const ResFileOps* ops)
{
    if (!path || !records || !byteSize || !unit)
        return kResReadNoArgument;
    if (!ops)
        ops = GetResFileOps();
    ResHeadAll head;
    if (ReadResHead(path, &head, ops) != kResReadOk)
        return kResReadFailed;
    const ResHead& h = head.resHead;
    if (h.Count == 0)
        return 0;
    // A negative count is a broken head, not an empty table.
    if (h.Count < 0)
        return kResReadBadHead;

    void* file = ops->open(path, "rb");
    if (!file)
        return kResReadCannotOpen;
    const long fileSize = ops->seek(file, 0, SEEK_END) == 0 ? ops->tell(file) : -1;
    if (fileSize <= 0) {
        ops->close(file);
        return kResReadCannotOpen;
    }
    if (ops->seek(file, head.resHeadExt.DataOffset, SEEK_SET) != 0) {
        ops->close(file);
        return kResReadFailed;
    }
    const int64_t bytes = int64_t(h.Unit) * h.Count;
    if (CheckResHead(&head, fileSize) != kResCheckOk || bytes > INT32_MAX) {
        ops->close(file);
        return kResReadBadHead;
    }
    // Not zero-filled first: the read below fills every byte, and a block
    // it does not fill is freed.
    void* block = std::malloc(static_cast<size_t>(bytes));
    if (!block) {
        ops->close(file);
        return kResReadCannotOpen;
    }
    const size_t got = ops->read(block, static_cast<size_t>(bytes), file);
    ops->close(file);
    if (got != static_cast<size_t>(bytes)) {
        std::free(block);
        return kResReadFailed;
    }
    *records = block;
    *byteSize = static_cast<int32_t>(bytes);
    *unit = h.Unit;
    return h.Count;
}

const void* FindResRecord(const void* records, int32_t count, int32_t unit, int32_t key, int32_t keySize)
{
    // A key wider than a record would be read from the next record, and
    // beyond the block for the last one.
    if (!records || count <= 0 || unit < keySize)
        return nullptr;
    const uint8_t* base = static_cast<const uint8_t*>(records);
    const size_t n = static_cast<size_t>(count);
    const size_t u = static_cast<size_t>(unit);
    switch (keySize) {
    case 1:
        return SearchKey<int8_t>(base, n, u, static_cast<int8_t>(key));
    case 2:
        return SearchKey<int16_t>(base, n, u, static_cast<int16_t>(key));
    case 4:
        return SearchKey<int32_t>(base, n, u, key);
    case 8:
        return SearchKey<int64_t>(base, n, u, static_cast<int64_t>(key));
    default:
        return nullptr;
    }
}

CRecordTable::CRecordTable(const char* fileName, const ResFileOps* ops)
{
    std::snprintf(m_szPath, sizeof m_szPath, "%s", fileName ? fileName : "");
    void* records = nullptr;
    int32_t byteSize = 0;
    int32_t unit = 0;
    if (ReadResTable(m_szPath, &records, &byteSize, &unit, ops) < 0)
        return;
    // Only a file without records gets here without a record size.
    if (unit < 1) {
        ReportAssertion("0", "RecordLoader", 98);
        return;
    }
    m_pRecords = static_cast<uint8_t*>(records);
    m_nUnit = unit;
    m_nCount = byteSize / unit;
}

CRecordTable::~CRecordTable() { std::free(m_pRecords); }

void CRecordTable::Release() { delete this; }

void* CRecordTable::FindRecord(int32_t key, int32_t keySize)
{
    if (!m_pRecords || m_nCount < 0)
        return nullptr;
    return const_cast<void*>(FindResRecord(m_pRecords, m_nCount, m_nUnit, key, keySize));
}

void* CRecordTable::GetRecord(int32_t index)
{
    if (!m_pRecords || index < 0 || index >= m_nCount)
        return nullptr;
    return m_pRecords + static_cast<size_t>(index) * static_cast<size_t>(m_nUnit);
}

int32_t CRecordTable::GetRecordCount() { return m_nCount; }
void* CRecordTable::GetRecordData() { return m_pRecords; }
int CRecordTable::IsLoaded() { return m_pRecords != nullptr; }
