#include "record/ResFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace {

// Files on disk only: a FIFO or device under a table's name would block the
// open or feed it without end.
void* StdOpen(const char* path, const char* mode) { return platform::OpenRegularFile(path, mode); }
// The readers know the size of every read (a head, then all the records at
// once) and seek back after the first one: a stream buffer would only cost a
// refill of 4 KB after every seek and a copy of each read.
void* StdOpenUnbuffered(const char* path, const char* mode)
{
    FILE* file = static_cast<FILE*>(StdOpen(path, mode));
    if (file)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}
int StdClose(void* file) { return std::fclose(static_cast<FILE*>(file)); }
size_t StdRead(void* buffer, size_t bytes, void* file) { return std::fread(buffer, 1, bytes, static_cast<FILE*>(file)); }
int StdSeek(void* file, long offset, int origin) { return std::fseek(static_cast<FILE*>(file), offset, origin); }
long StdTell(void* file) { return std::ftell(static_cast<FILE*>(file)); }

const ResFileOps kStdOps = {StdOpenUnbuffered, StdClose, StdRead, StdSeek, StdTell};
const ResFileOps* g_pResFileOps = nullptr;

uint32_t LoadLE32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a
    // signed int. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The exclusive OR of the first `words` 32-bit words at p. Eight bytes at a
// time in four sums (little-endian host): the low halves of the 64-bit sums
// gather the words at even positions, the high halves those at odd ones.
uint32_t XorWords(const uint8_t* p, size_t words)
{
    const size_t bytes = words * 4;
    uint64_t sums[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + sizeof sums <= bytes; i += sizeof sums) {
        for (int k = 0; k < 4; ++k) {
            uint64_t v;
            std::memcpy(&v, p + i + 8 * k, sizeof v);
            sums[k] ^= v;
        }
    }
    const uint64_t all = sums[0] ^ sums[1] ^ sums[2] ^ sums[3];
    uint32_t sum = static_cast<uint32_t>(all) ^ static_cast<uint32_t>(all >> 32);
    for (; i < bytes; i += 4)
        sum ^= LoadLE32(p + i);
    return sum;
}

// The head of an open file; the caller closes it.
ResReadResult ReadHeadFrom(const ResFileOps* ops, void* file, ResHeadAll* head)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(head);
    auto readAll = [&](size_t n) { return ops->read(bytes, n, file) == n; };

    // The version decides how much of the head is on disk, so the first
    // 96 bytes are read only to learn it.
    if (!readAll(kResHeadSmall) || ops->seek(file, 0, SEEK_SET) != 0)
        return kResReadFailed;
    const int32_t version = head->resHead.Version;
    const int bytesOnDisk = ResHeadBytes(version);
    if (!readAll(static_cast<size_t>(bytesOnDisk)))
        return kResReadFailed;
    if (bytesOnDisk < kResHeadFull) {
        head->resHeadExt.DataOffset = bytesOnDisk;
        return kResReadOk;
    }
    const int32_t dataOffset = head->resHeadExt.DataOffset;
    if (dataOffset <= 0 || ops->seek(file, 0, SEEK_SET) != 0)
        return kResReadFailed;
    if (!readAll(dataOffset < kResHeadFull ? static_cast<size_t>(dataOffset) : kResHeadFull))
        return kResReadFailed;
    return kResReadOk;
}

// A file held in memory, for ReadResHeadBytes: the handle is a MemFile.
struct MemFile {
    const uint8_t* data;
    size_t size;
    size_t pos;
};
size_t MemRead(void* buffer, size_t bytes, void* file)
{
    MemFile* f = static_cast<MemFile*>(file);
    const size_t n = f->pos >= f->size ? 0 : bytes < f->size - f->pos ? bytes : f->size - f->pos;
    if (n)
        std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return n;
}
// The head reader seeks only back to the start.
int MemSeek(void* file, long offset, int origin)
{
    if (origin != SEEK_SET || offset < 0)
        return -1;
    static_cast<MemFile*>(file)->pos = static_cast<size_t>(offset);
    return 0;
}

struct KeptCopies {
    void* copies[2] = {nullptr, nullptr};
    ~KeptCopies()
    {
        for (void* p : copies)
            FreeMetaLib(p);
    }
};

KeptCopies& Kept()
{
    // Built on first use and destroyed at program exit, which frees whatever the slots still hold.
    static KeptCopies kept;
    return kept;
}

} // namespace

const ResFileOps* StdResFileOps() { return &kStdOps; }
const ResFileOps* GetResFileOps() { return g_pResFileOps ? g_pResFileOps : &kStdOps; }
// Only the pointer is stored, so the table must live as long as it is set. Null brings back the
// standard functions.
void SetResFileOps(const ResFileOps* ops) { g_pResFileOps = ops; }

ResReadResult ReadResHead(const char* path, ResHeadAll* head, const ResFileOps* ops)
{
    if (!path || !head)
        return kResReadNoArgument;
    if (!ops)
        ops = GetResFileOps();
    std::memset(head, 0, sizeof *head);
    void* file = ops->open(path, "rb");
    if (!file)
        return kResReadCannotOpen;
    const ResReadResult rc = ReadHeadFrom(ops, file, head);
    ops->close(file);
    return rc;
}

ResReadResult ReadResHeadBytes(const void* data, size_t size, ResHeadAll* head)
{
    if (!data || !head)
        return kResReadNoArgument;
    std::memset(head, 0, sizeof *head);
    MemFile file = {static_cast<const uint8_t*>(data), size, 0};
    // Only the read and the seek are used on an open file.
    static const ResFileOps kMemOps = {nullptr, nullptr, MemRead, MemSeek, nullptr};
    return ReadHeadFrom(&kMemOps, &file, head);
}

ResCheckResult CheckResHead(const ResHeadAll* head, int64_t fileSize)
{
    if (!head)
        return kResCheckFailed;
    const ResHead& h = head->resHead;
    if (h.Magic != kResMagic || h.Unit <= 0 || h.Count < 0)
        return kResCheckFailed;
    // A head that did not come through ReadResHead may put its records
    // before the start of the file.
    const int64_t dataOffset = ResDataOffset(*head);
    if (dataOffset <= 0)
        return kResCheckFailed;
    return fileSize == int64_t(h.Unit) * h.Count + dataOffset ? kResCheckOk : kResCheckFailed;
}

uint32_t MetaLibChecksum(const void* data, size_t bytes)
{
    return XorWords(static_cast<const uint8_t*>(data), bytes / 4);
}

MetaLibResult CheckMetaLib(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size < offsetof(MetaLibHead, TotalSize) + 4 || LoadLE32(p + offsetof(MetaLibHead, TotalSize)) != size)
        return kMetaLibBadSize;
    if (LoadLE16(p + offsetof(MetaLibHead, MetaMagic)) != kMetaMagic ||
        LoadLE16(p + offsetof(MetaLibHead, MetaBuild)) != kMetaBuild)
        return kMetaLibBadMagic;
    if (LoadLE32(p + offsetof(MetaLibHead, HeadSize)) != kMetaHeadSize)
        return kMetaLibBadHeadSize;
    return XorWords(p, size / 4) == 0 ? kMetaLibOk : kMetaLibBadChecksum;
}

MetaLibResult LoadMetaLib(void** lib, const char* path, const ResFileOps* ops)
{
    if (!lib || !path)
        return kMetaLibNoArgument;
    if (!ops)
        ops = GetResFileOps();
    void* file = ops->open(path, "rb");
    if (!file)
        return kMetaLibCannotOpen;
    // A failed seek leaves no size to trust, the same as an empty file.
    const long size = ops->seek(file, 0, SEEK_END) == 0 ? ops->tell(file) : -1;
    if (size <= 0 || ops->seek(file, 0, SEEK_SET) != 0) {
        ops->close(file);
        return kMetaLibBadSize;
    }
    // Held zero-filled past what the read delivers; the read fills the rest.
    uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!data) {
        ops->close(file);
        return kMetaLibNoMemory;
    }
    const size_t got = ops->read(data, static_cast<size_t>(size), file);
    ops->close(file);
    if (got < static_cast<size_t>(size))
        std::memset(data + got, 0, static_cast<size_t>(size) - got);
    const MetaLibResult rc = CheckMetaLib(data, got);
    if (rc != kMetaLibOk) {
        std::free(data);
        return rc;
    }
    *lib = data;
    return kMetaLibOk;
}

void FreeMetaLib(void* lib) { std::free(lib); }

void KeepMetaLib(MetaLibCopy slot, void* lib)
{
    void*& kept = Kept().copies[slot == MetaLibCopy::Loader ? 0 : 1];
    // Storing the same block again must not free it, or the slot would point to freed memory.
    // Replacing a block ends the use of pointers KeptMetaLib gave out for it.
    if (kept != lib)
        FreeMetaLib(kept);
    kept = lib;
}

const void* KeptMetaLib(MetaLibCopy slot) { return Kept().copies[slot == MetaLibCopy::Loader ? 0 : 1]; }

ResCheckResult InitResReader(const char* directory, const char* path)
{
    if (!directory || !path)
        return kResCheckFailed;
    const size_t dirLen = std::strlen(directory);
    if (dirLen >= 255 || dirLen + std::strlen(path) >= 255)
        return kResCheckFailed;
    void* lib = nullptr;
    if (LoadMetaLib(&lib, path) != kMetaLibOk) {
        std::printf(kLoadMetaLibFail, path);
        std::fflush(stdout);
        return kResCheckFailed;
    }
    KeepMetaLib(MetaLibCopy::Reader, lib);
    return kResCheckOk;
}
