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

#if defined(__GNUC__) || defined(__clang__)
#define RM2_PREFETCH(p) __builtin_prefetch(p)
#else
#define RM2_PREFETCH(p) ((void)0)
#endif

// The first record whose key is not below key, if its key is key. Without
// branches, and with both records the next step may look at fetched ahead:
// in a large table every step is a cache miss otherwise.
template <class T>
const void* SearchKey(const uint8_t* base, size_t count, size_t unit, T key)
{
    const uint8_t* first = base;
    size_t n = count;
    while (n > 1) {
        const size_t half = n / 2;
        RM2_PREFETCH(first + (half / 2) * unit);
        RM2_PREFETCH(first + (half + half / 2) * unit);
        first = LoadKey<T>(first + half * unit) < key ? first + half * unit : first;
        n -= half;
    }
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
    if (CheckResHead(&head, fileSize) != 0 || bytes > INT32_MAX) {
        ops->close(file);
        return kResReadBadHead;
    }
    void* block = std::calloc(static_cast<size_t>(bytes), 1);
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
