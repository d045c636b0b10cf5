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
// [first, first + n]: a halving reads the record in the middle, goes on with
// the upper part (the middle record included) when that key is below key,
// else with the lower part, and ends at n = 1. The steps below make one, two
// or three halvings and give the same first and n as that many single ones.
// A step of several reads at once every record its later halvings might
// read (two for the second, four for the third), all inside the table since
// each is the middle of a part some choice leads to: the reads overlap, where
// single halvings wait for one read after another, each a cache miss in a
// large table. The choices are made with masks, not branches: the keys come
// in no order a processor could predict.

// 1 when the key of the record at p is below key.
template <class T>
unsigned Below(const uint8_t* p, T key)
{
    return LoadKey<T>(p) < key ? 1u : 0u;
}

// offset when bit is 1, else 0.
size_t Take(unsigned bit, size_t offset) { return offset & (size_t(0) - bit); }

template <class T>
void Halve(const uint8_t*& first, size_t& n, size_t unit, T key)
{
    const size_t half = n / 2;
    first += Take(Below(first + half * unit, key), half * unit);
    n -= half;
}

// Two halvings; n above 3.
template <class T>
void HalveTwice(const uint8_t*& first, size_t& n, size_t unit, T key)
{
    const size_t h1 = n / 2, n1 = n - h1;
    const size_t h2 = n1 / 2;
    const uint8_t* p = first;
    const unsigned up1 = Below(p + h1 * unit, key);
    const unsigned second = Below(p + h2 * unit, key) | Below(p + (h1 + h2) * unit, key) << 1;
    const unsigned up2 = second >> up1 & 1;
    first += (Take(up1, h1) + Take(up2, h2)) * unit;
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
    const unsigned up1 = Below(p + h1 * unit, key);
    // Bit i: the record of the next halving in part i, lower parts first.
    const unsigned second = Below(p + h2 * unit, key) | Below(p + (h1 + h2) * unit, key) << 1;
    const unsigned third = Below(p + h3 * unit, key) | Below(p + (h2 + h3) * unit, key) << 1 |
                           Below(p + (h1 + h3) * unit, key) << 2 | Below(p + (h1 + h2 + h3) * unit, key) << 3;
    const unsigned up2 = second >> up1 & 1;
    const unsigned up3 = third >> (up1 * 2 + up2) & 1;
    first += (Take(up1, h1) + Take(up2, h2) + Take(up3, h3)) * unit;
    n = n2 - h3;
}

// The first record whose key is not below key, if its key is key. Three
// halvings at a time down to 64 records, where the parts a table's keys
// fall into are mostly cached and the shorter step is faster, then two,
// then one.
template <class T>
const void* SearchKey(const uint8_t* base, size_t count, size_t unit, T key)
{
    const uint8_t* first = base;
    size_t n = count;
    while (n > 64)
        HalveThrice(first, n, unit, key);
    while (n > 3)
        HalveTwice(first, n, unit, key);
    while (n > 1)
        Halve(first, n, unit, key);
    first += Take(Below(first, key), unit);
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
    if (CheckResHead(&head, fileSize) != 0 || bytes > INT32_MAX) {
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
