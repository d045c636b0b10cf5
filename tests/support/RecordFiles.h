// Fixtures for the record-table readers: resource files and metadata
// libraries built from a few numbers, an in-memory file system and a probe
// that counts and breaks file operations. Also usable by fuzzers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "record/ResFile.h"

namespace recordfiles {

// A resource file: the head as `version` stores it on disk (96, 132 or 136
// bytes; a version 6+ head is padded with zeros up to dataOffset), then the
// record bytes.
std::string MakeResFile(int32_t version, int32_t unit, int32_t count, const std::string& records,
                        int32_t dataOffset = kResHeadFull, int32_t magic = kResMagic);

// Records of `unit` bytes whose first sizeof(T) bytes hold the keys; the
// remaining bytes carry the record's index, so records can be told apart.
template <class T>
std::string MakeRecords(const std::vector<T>& keys, int unit)
{
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string rec(static_cast<size_t>(unit), static_cast<char>(i));
        std::memcpy(&rec[0], &keys[i], sizeof(T) < rec.size() ? sizeof(T) : rec.size());
        out += rec;
    }
    return out;
}

// A valid metadata library of `size` bytes (16 or more); the word at 12
// balances the checksum.
std::string MakeMetaLib(size_t size);

// Memory files for any reader that takes a ResFileOps table. Seeking past
// the end is allowed, as with standard files.
void PutMemFile(const std::string& path, const std::string& bytes);
void ClearMemFiles();
const ResFileOps* MemFileOps();

// Passes every call to a base table, counts it and breaks the Nth call of
// an operation on request: open gives null, read delivers half the bytes,
// seek and tell give -1.
enum ProbeOp { kProbeOpen, kProbeClose, kProbeRead, kProbeSeek, kProbeTell, kProbeOps };
void ResetProbe(const ResFileOps* base = nullptr); // null: the standard table
const ResFileOps* ProbeOps();
void ProbeFailAt(ProbeOp op, int n); // 1 = the next call; 0 = never
int ProbeCalls(ProbeOp op);
int ProbeOpenFiles(); // opened and not yet closed

bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

} // namespace recordfiles
