#include "record/RecordTable.h"

#include <algorithm>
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
// [first, first + n] (indexes of records from base): a step reads the record
// in the middle, goes on with the upper part (the middle record included)
// when that key is below key, else with the lower part, and ends at n = 1.
// The steps below take one, two or three of these halvings at once and give
// the same first and n. Taking several at once reads every record the later
// halvings might need before the earlier ones have chosen (two for the
// second, four for the third): these reads overlap, where one halving at a
// time waits for one read after another; in a large table each of them is a
// cache miss. All of them lie inside the table, since each is the middle of
// a part one of the choices leads to. The choices are written as selects.
// Compilers turn the first of a step into a branch at times, and that
// measured no slower in large tables: the processor reads ahead on the side
// it guesses. Choices made with masks alone measured slower.
template <class T>
T KeyAt(const uint8_t* base, size_t index, size_t unit)
{
    return LoadKey<T>(base + index * unit);
}

template <class T>
void Halve(const uint8_t* base, size_t& first, size_t& n, size_t unit, T key)
{
    const size_t half = n / 2;
    first = KeyAt<T>(base, first + half, unit) < key ? first + half : first;
    n -= half;
}

// Two halvings; n above 3.
template <class T>
void HalveTwice(const uint8_t* base, size_t& first, size_t& n, size_t unit, T key)
{
    const size_t h1 = n / 2, n1 = n - h1;
    const size_t h2 = n1 / 2;
    const T k1 = KeyAt<T>(base, first + h1, unit);
    const T k2Low = KeyAt<T>(base, first + h2, unit);
    const T k2High = KeyAt<T>(base, first + h1 + h2, unit);
    const bool up1 = k1 < key;
    first = up1 ? first + h1 : first;
    first = (up1 ? k2High : k2Low) < key ? first + h2 : first;
    n = n1 - h2;
}

// Three halvings; n above 7.
template <class T>
void HalveThrice(const uint8_t* base, size_t& first, size_t& n, size_t unit, T key)
{
    const size_t h1 = n / 2, n1 = n - h1;
    const size_t h2 = n1 / 2, n2 = n1 - h2;
    const size_t h3 = n2 / 2;
    const size_t p = first;
    const T k1 = KeyAt<T>(base, p + h1, unit);
    const T k2Low = KeyAt<T>(base, p + h2, unit);
    const T k2High = KeyAt<T>(base, p + h1 + h2, unit);
    const T k3LowLow = KeyAt<T>(base, p + h3, unit);
    const T k3LowHigh = KeyAt<T>(base, p + h2 + h3, unit);
    const T k3HighLow = KeyAt<T>(base, p + h1 + h3, unit);
    const T k3HighHigh = KeyAt<T>(base, p + h1 + h2 + h3, unit);
    const bool up1 = k1 < key;
    first = up1 ? first + h1 : first;
    const T k3Low = up1 ? k3HighLow : k3LowLow;
    const T k3High = up1 ? k3HighHigh : k3LowHigh;
    const bool up2 = (up1 ? k2High : k2Low) < key;
    first = up2 ? first + h2 : first;
    first = (up2 ? k3High : k3Low) < key ? first + h3 : first;
    n = n2 - h3;
}

// The first of the n records from index first on whose key is not below
// key, or first + n when there is none. In a range of more than 4096
// records, where reads miss the caches, three halvings at a time down to 64
// records; then, and in smaller ranges, where the shorter step is faster,
// two; then one.
template <class T>
size_t LowerBound(const uint8_t* base, size_t first, size_t n, size_t unit, T key)
{
    if (n == 0)
        return first;
    if (n > 4096) {
        while (n > 64)
            HalveThrice(base, first, n, unit, key);
    }
    while (n > 3)
        HalveTwice(base, first, n, unit, key);
    while (n > 1)
        Halve(base, first, n, unit, key);
    return KeyAt<T>(base, first, unit) < key ? first + 1 : first;
}

// Lookups in a row whose keys did not fall before a walk in key order is
// assumed: at random, five keys in a row come in order once in 120 lookups.
constexpr uint32_t kWalkRun = 4;

// The lower bound of key in a walk in key order, from a guess g of where it
// lies: the previous lower bound moved on by the step between the last two.
// Probes at g + 1, g + 2, g + 4 ... (or g - 1, g - 2, g - 4 ... when the
// record at g is not below key) bracket the answer, and a search between
// the last two probes finds it; a walk of steady steps is answered by the
// records at g and beside it, one of uneven steps in about 2 log2 of the
// guess's error. The branches go the same way at every step of a walk, so
// the processor runs ahead on them. The answer is the lower bound whatever
// g is.
template <class T>
size_t LowerBoundNear(const uint8_t* base, size_t count, size_t unit, T key, size_t g)
{
    if (KeyAt<T>(base, g, unit) < key) {
        size_t below = g;     // below key
        size_t above = count; // the end, or not below key
        for (size_t step = 1; step < count - g; step *= 2) {
            if (!(KeyAt<T>(base, g + step, unit) < key)) {
                above = g + step;
                break;
            }
            below = g + step;
        }
        return LowerBound(base, below + 1, above - below - 1, unit, key);
    }
    size_t above = g; // not below key
    size_t start = 0; // the first record that may be the answer
    for (size_t step = 1; step <= g; step *= 2) {
        if (KeyAt<T>(base, g - step, unit) < key) {
            start = g - step + 1;
            break;
        }
        above = g - step;
    }
    return LowerBound(base, start, above - start, unit, key);
}

template <class T>
const void* SearchKey(const uint8_t* base, size_t count, size_t unit, T key, FindHint* hint)
{
    size_t found;
    if (hint) {
        // The hint only guides: a hint of any value gives the same answer.
        const uint32_t h = hint->index.load(std::memory_order_relaxed);
        const uint32_t step = hint->step.load(std::memory_order_relaxed);
        const int32_t last = hint->key.load(std::memory_order_relaxed);
        const uint32_t run = key < last ? 0 : std::min(hint->run.load(std::memory_order_relaxed) + 1, kWalkRun);
        if (run == kWalkRun) {
            const size_t guess = std::min<size_t>(size_t(h) + step, count - 1);
            found = LowerBoundNear(base, count, unit, key, guess);
        } else {
            found = LowerBound(base, 0, count, unit, key);
        }
        const uint32_t index = static_cast<uint32_t>(found);
        hint->step.store(index >= h ? index - h : 0, std::memory_order_relaxed);
        hint->index.store(index, std::memory_order_relaxed);
        hint->key.store(static_cast<int32_t>(key), std::memory_order_relaxed);
        hint->run.store(run, std::memory_order_relaxed);
    } else {
        found = LowerBound(base, 0, count, unit, key);
    }
    if (found < count && KeyAt<T>(base, found, unit) == key)
        return base + found * unit;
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

const void* FindResRecord(const void* records, int32_t count, int32_t unit, int32_t key, int32_t keySize,
                          FindHint* hint)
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
        return SearchKey<int8_t>(base, n, u, static_cast<int8_t>(key), hint);
    case 2:
        return SearchKey<int16_t>(base, n, u, static_cast<int16_t>(key), hint);
    case 4:
        return SearchKey<int32_t>(base, n, u, key, hint);
    case 8:
        return SearchKey<int64_t>(base, n, u, static_cast<int64_t>(key), hint);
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
    return const_cast<void*>(FindResRecord(m_pRecords, m_nCount, m_nUnit, key, keySize, &m_hint));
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
