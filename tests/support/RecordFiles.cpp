/*
 * Builds resource files and metadata libraries as byte strings, and supplies two ResFileOps tables
 * for readers. One table serves files from a map in memory; the other forwards to a base table
 * while counting calls and failing a chosen one. They combine: ResetProbe(MemFileOps()) puts the
 * probe over the memory files, ProbeFailAt then arms a failure, and the reader gets ProbeOps().
 * The map and the probe are process-wide, unlocked state that lasts until ClearMemFiles or
 * ResetProbe, so tests must reset what they use.
 */
#include "RecordFiles.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace recordfiles {

namespace {

void PutLE32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// One open handle. It shares ownership of the bytes, so replacing or clearing the path leaves an
// open handle reading the old content.
struct MemFile {
    std::shared_ptr<const std::string> bytes;
    long pos = 0;
};

std::map<std::string, std::shared_ptr<const std::string>>& MemFiles()
{
    static std::map<std::string, std::shared_ptr<const std::string>> files;
    return files;
}

void* MemOpen(const char* path, const char*)
{
    // The path must equal the stored key exactly; the mode is ignored.
    auto found = MemFiles().find(path);
    if (found == MemFiles().end())
        return nullptr;
    return new MemFile{found->second, 0};
}

int MemClose(void* file)
{
    delete static_cast<MemFile*>(file);
    return 0;
}

size_t MemRead(void* buffer, size_t bytes, void* file)
{
    MemFile* f = static_cast<MemFile*>(file);
    const size_t size = f->bytes->size();
    const size_t pos = static_cast<size_t>(f->pos);
    // A seek may have left pos beyond the end, where size - pos would wrap round. With 10 bytes
    // and pos 8, a request for 16 gives 2.
    const size_t n = pos >= size ? 0 : std::min(bytes, size - pos);
    if (n)
        std::memcpy(buffer, f->bytes->data() + pos, n);
    f->pos += static_cast<long>(n);
    return n;
}

int MemSeek(void* file, long offset, int origin)
{
    MemFile* f = static_cast<MemFile*>(file);
    const long base = origin == SEEK_END ? static_cast<long>(f->bytes->size()) : origin == SEEK_CUR ? f->pos : 0;
    // A seek to before the start fails and leaves the position as it was.
    if (base + offset < 0)
        return -1;
    f->pos = base + offset;
    return 0;
}

long MemTell(void* file) { return static_cast<MemFile*>(file)->pos; }

const ResFileOps kMemOps = {MemOpen, MemClose, MemRead, MemSeek, MemTell};

// Both arrays are indexed by ProbeOp, with kProbeOps as their length.
struct Probe {
    const ResFileOps* base = nullptr;
    int calls[kProbeOps] = {};
    int failAt[kProbeOps] = {}; // absolute call number that fails; 0 none
    int open = 0;
};

Probe& P()
{
    static Probe probe;
    return probe;
}

const ResFileOps* Base() { return P().base ? P().base : StdResFileOps(); }

// Counts the call; true when this one is to fail.
bool Fails(ProbeOp op)
{
    Probe& p = P();
    ++p.calls[op];
    return p.failAt[op] != 0 && p.calls[op] == p.failAt[op];
}

void* ProbeOpen(const char* path, const char* mode)
{
    // A failed open never reaches the base table and does not count as an open file.
    if (Fails(kProbeOpen))
        return nullptr;
    void* f = Base()->open(path, mode);
    if (f)
        ++P().open;
    return f;
}

int ProbeClose(void* file)
{
    // The result is dropped on purpose: a close is counted but always passed on, so the base file
    // is released.
    Fails(kProbeClose);
    --P().open;
    return Base()->close(file);
}

size_t ProbeRead(void* buffer, size_t bytes, void* file)
{
    // The base position moves only by what was delivered. The half rounds down, so a failing read
    // of 1 byte asks for 0.
    if (Fails(kProbeRead))
        return Base()->read(buffer, bytes / 2, file);
    return Base()->read(buffer, bytes, file);
}

int ProbeSeek(void* file, long offset, int origin)
{
    if (Fails(kProbeSeek))
        return -1;
    return Base()->seek(file, offset, origin);
}

long ProbeTell(void* file)
{
    if (Fails(kProbeTell))
        return -1;
    return Base()->tell(file);
}

const ResFileOps kProbeOpsTable = {ProbeOpen, ProbeClose, ProbeRead, ProbeSeek, ProbeTell};

} // namespace

std::string MakeResFile(int32_t version, int32_t unit, int32_t count, const std::string& records, int32_t dataOffset,
                        int32_t magic)
{
    size_t headBytes = version <= 4 ? kResHeadSmall : version == 5 ? kResHeadV5 : kResHeadFull;
    std::string head(headBytes, '\0');
    PutLE32(head, 0, static_cast<uint32_t>(magic));
    PutLE32(head, 4, static_cast<uint32_t>(version));
    PutLE32(head, 8, static_cast<uint32_t>(unit));
    PutLE32(head, 12, static_cast<uint32_t>(count));
    // Offset 64 lies within even the smallest head, and the zero fill terminates the text.
    std::memcpy(&head[64], "GBK", 3);
    if (version > 5) {
        PutLE32(head, 132, static_cast<uint32_t>(dataOffset));
        // A smaller offset is still written into the head but does not shorten it, so the two can
        // be made to disagree.
        if (dataOffset > kResHeadFull)
            head.resize(static_cast<size_t>(dataOffset), '\0');
    }
    return head + records;
}

std::string MakeMetaLib(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 32; i < size; ++i)
        s[i] = static_cast<char>(i * 7 + 3);
    s[0] = static_cast<char>(kMetaMagic & 0xFF);
    s[1] = static_cast<char>(kMetaMagic >> 8);
    s[2] = static_cast<char>(kMetaBuild);
    PutLE32(s, 4, kMetaHeadSize);
    PutLE32(s, 8, static_cast<uint32_t>(size));
    // The word at 12 is still zero here, so storing the XOR of all words there makes the whole XOR
    // to zero. It must be filled in last. Up to three bytes after the last full word are left out:
    // size 18 sums the words at 0, 4, 8 and 12.
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t w;
        std::memcpy(&w, &s[i], 4);
        sum ^= w;
    }
    PutLE32(s, 12, sum);
    return s;
}

void PutMemFile(const std::string& path, const std::string& bytes)
{
    MemFiles()[path] = std::make_shared<const std::string>(bytes);
}

void ClearMemFiles() { MemFiles().clear(); }
const ResFileOps* MemFileOps() { return &kMemOps; }

void ResetProbe(const ResFileOps* base)
{
    // Clears the counts, armed failures and open-file count together, so files should be closed
    // before a reset.
    P() = Probe();
    P().base = base;
}

const ResFileOps* ProbeOps() { return &kProbeOpsTable; }

// Turns the relative n into an absolute call number: after 5 reads, n = 2 fails read 7 only, and
// later reads pass again.
void ProbeFailAt(ProbeOp op, int n) { P().failAt[op] = n > 0 ? P().calls[op] + n : 0; }
int ProbeCalls(ProbeOp op) { return P().calls[op]; }
int ProbeOpenFiles() { return P().open; }

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail to be written only then.
    return std::fclose(f) == 0 && ok;
}

std::string ReadFileBytes(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty string as an empty one.
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace recordfiles
