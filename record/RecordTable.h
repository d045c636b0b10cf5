// Record tables: every record of one resource file in a single block, found
// by position or, in a file sorted by key, by binary search.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "IRecordLoader.h"
#include "record/ResFile.h"

// Reads the records of a resource file. Returns the number of records and
// sets *records (a block from malloc, the caller frees it with free),
// *byteSize and *unit; or 0 for a file without records, or a ResReadResult:
// kResReadNoArgument; kResReadFailed when the head cannot be read or the
// records were short; kResReadCannotOpen when the second open failed, the
// file is empty or out of memory; kResReadBadHead when the head does not fit
// the file (negative Count or Unit, wrong size, Unit x Count beyond the
// 32-bit byte size). The outputs change only on success, and every file
// opened is closed.
int32_t ReadResTable(const char* path, void** records, int32_t* byteSize, int32_t* unit,
                     const ResFileOps* ops = nullptr);

// What a search remembers of the lookups before: where the last key's lower
// bound was and how far it moved from the one before, that key, and how many
// lookups in a row came in key order. When the keys come in order, the next
// search starts where the same step leads. Only a guide: a hint of any value
// gives the same answers, so lookups from several threads may share one
// (each field is read and written whole).
struct FindHint {
    std::atomic<uint32_t> index{0};
    std::atomic<uint32_t> step{0};
    std::atomic<int32_t> key{INT32_MIN}; // every search key is a 32-bit key, narrowed or widened
    std::atomic<uint32_t> run{0};
};

// Binary search of count records of unit bytes, sorted by their first
// keySize bytes (1, 2, 4 or 8) read as a signed little-endian integer. key is
// narrowed (1, 2) or sign-extended (8) to that width. Null when no record
// has the key, when keySize is another width or exceeds unit. Of equal keys,
// the first record. With a hint, the searches of one table share it.
const void* FindResRecord(const void* records, int32_t count, int32_t unit, int32_t key, int32_t keySize,
                          FindHint* hint = nullptr);

class CRecordTable final : public IRecordTable {
public:
    // Loads the table at once; IsLoaded tells whether it worked. The name is
    // cut to 255 bytes and used as the path.
    explicit CRecordTable(const char* fileName, const ResFileOps* ops = nullptr);
    CRecordTable(const CRecordTable&) = delete;
    CRecordTable& operator=(const CRecordTable&) = delete;

    void Release() override;
    void* FindRecord(int32_t key, int32_t keySize) override;
    void* GetRecord(int32_t index) override;
    int32_t GetRecordCount() override;
    void* GetRecordData() override;
    int IsLoaded() override;

    const char* GetPath() const { return m_szPath; }

private:
    ~CRecordTable(); // through Release only

    uint8_t* m_pRecords = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nUnit = 0;
    char m_szPath[256];
    FindHint m_hint;
};
