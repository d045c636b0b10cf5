// Resource files (one data table each: a head, then fixed-size records) and
// the metadata library file that describes their record layouts.
//
// Every reader here reaches the file system only through a ResFileOps table,
// so the same code runs on disk files, on memory files (fuzzers) and on
// files that fail on purpose (tests). Numbers in both files are
// little-endian; the heads are read straight into memory, which assumes a
// little-endian host, as the library's target is.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

struct ResHead {
    int32_t Magic;            // 0x5345534D, "MSES" in file order
    int32_t Version;          // selects the size of the head on disk
    int32_t Unit;             // bytes per record
    int32_t Count;            // records
    char MetalibHash[36];     // from version 2; not read
    int32_t ResVersion;       // from version 3; not read
    uint8_t CreateTime[8];    // from version 4; not interpreted
    char ResEncording[32];    // from version 4; not read
    char ContentHash[36];     // from version 5; not read
};

struct ResHeadExt {
    int32_t DataOffset; // where the records begin
};

struct ResHeadAll {
    ResHead resHead;
    ResHeadExt resHeadExt;
};

#pragma pack(pop)

static_assert(sizeof(ResHead) == 132, "ResHead is 132 bytes on disk");
static_assert(offsetof(ResHead, ResVersion) == 52 && offsetof(ResHead, CreateTime) == 56 &&
                  offsetof(ResHead, ResEncording) == 64 && offsetof(ResHead, ContentHash) == 96,
              "ResHead field offsets");
static_assert(sizeof(ResHeadAll) == 136 && offsetof(ResHeadAll, resHeadExt) == 132, "ResHeadAll is 136 bytes");

constexpr int32_t kResMagic = 0x5345534D;
constexpr int kResHeadSmall = 96;  // heads of version 4 and below
constexpr int kResHeadV5 = 132;    // heads of version 5
constexpr int kResHeadFull = 136;  // heads of version 6 and above

// The bytes of a head of that version on disk. Up to version 5 the records
// follow the head; from version 6 on they begin at the DataOffset it stores.
constexpr int ResHeadBytes(int32_t version)
{
    return version <= 4 ? kResHeadSmall : version == 5 ? kResHeadV5 : kResHeadFull;
}

// Where the records of a head begin: right after the head up to version 5,
// else its DataOffset (which may be anything in a head not yet checked).
constexpr int64_t ResDataOffset(const ResHeadAll& head)
{
    return head.resHead.Version <= 5 ? ResHeadBytes(head.resHead.Version) : head.resHeadExt.DataOffset;
}

// The five file operations the readers use, in the order of the standard
// library's own: open, close, read, seek, tell. A file is an opaque handle.
struct ResFileOps {
    void* (*open)(const char* path, const char* mode); // null on failure
    int (*close)(void* file);
    size_t (*read)(void* buffer, size_t bytes, void* file); // bytes delivered
    int (*seek)(void* file, long offset, int origin);       // SEEK_SET/SEEK_END; 0 on success
    long (*tell)(void* file);                                // -1 on failure
};

// The standard file functions, opening through platform::OpenRegularFile.
const ResFileOps* StdResFileOps();
// The table the readers use when none is passed; null restores the standard
// one. Tests route the loader through counting or failing tables with it.
const ResFileOps* GetResFileOps();
void SetResFileOps(const ResFileOps* ops);

// Results of the resource-file readers ReadResHead and ReadResTable; the
// values are the readers' own and stay as they are. ReadResTable gives a
// record count (0 or more) where ReadResHead gives kResReadOk.
enum ResReadResult : int32_t {
    kResReadOk = 0,
    kResReadNoArgument = -11, // a path or an output address is missing
    kResReadCannotOpen = -1,  // the file cannot be opened (the table reader: also empty, or out of memory)
    kResReadFailed = -2,      // a read or seek failed: the file is shorter than its head or its records
    kResReadBadHead = -3,     // the table reader: the head does not fit the file
};

// Results of the steps that only pass or fail: CheckResHead, InitResReader
// and InitRecordLoader. The values are theirs and stay as they are.
enum ResCheckResult : int32_t {
    kResCheckOk = 0,
    kResCheckFailed = -1,
};

// Reads the head of a resource file into *head (zero-filled first).
// kResReadOk, kResReadNoArgument, kResReadCannotOpen, or kResReadFailed
// (also for a version 6+ head whose DataOffset is 0 or less: *head then
// holds the 136 bytes read).
ResReadResult ReadResHead(const char* path, ResHeadAll* head, const ResFileOps* ops = nullptr);

// The same reader on the bytes of a whole file held in memory: the same
// reads, the same results and the same *head.
ResReadResult ReadResHeadBytes(const void* data, size_t size, ResHeadAll* head);

// kResCheckOk when the head describes a file of fileSize bytes exactly, else
// kResCheckFailed. The size arithmetic is 64-bit, so Unit x Count cannot
// wrap into a match.
ResCheckResult CheckResHead(const ResHeadAll* head, int64_t fileSize);

// Results of the metadata library loader: 0, or a code with the top bit set
// (negative as int32). The values are the loader's own and stay as they are.
enum MetaLibResult : int32_t {
    kMetaLibOk = 0,
    kMetaLibNoArgument = static_cast<int32_t>(0x82010468u),  // a path or the output address is missing
    kMetaLibCannotOpen = static_cast<int32_t>(0x82010448u),  // the file cannot be opened
    kMetaLibBadSize = static_cast<int32_t>(0x82010447u),     // empty, or TotalSize is not the bytes read
    kMetaLibNoMemory = static_cast<int32_t>(0x82010409u),    // out of memory
    kMetaLibBadMagic = static_cast<int32_t>(0x82010459u),    // MetaMagic or MetaBuild wrong
    kMetaLibBadHeadSize = static_cast<int32_t>(0x8201046Eu), // HeadSize is not 32
    kMetaLibBadChecksum = static_cast<int32_t>(0x82010414u), // the XOR of the words is not 0
};

constexpr uint16_t kMetaMagic = 726;
constexpr uint16_t kMetaBuild = 11;
constexpr uint32_t kMetaHeadSize = 32;

// The first 32 bytes of the metadata library file.
struct MetaLibHead {
    uint16_t MetaMagic; // kMetaMagic
    uint16_t MetaBuild; // kMetaBuild
    uint32_t HeadSize;  // kMetaHeadSize
    uint32_t TotalSize; // bytes in the file
    uint8_t Rest[20];   // not read
};
static_assert(sizeof(MetaLibHead) == kMetaHeadSize && offsetof(MetaLibHead, TotalSize) == 8, "MetaLibHead is 32 bytes");

// The exclusive OR of the whole 32-bit words in the first `bytes` bytes at
// data (a remainder of 1 to 3 bytes left out): 0 over a sound library.
uint32_t MetaLibChecksum(const void* data, size_t bytes);

// Verifies a metadata library held in memory (size = the bytes read from
// its file): kMetaLibOk, kMetaLibBadSize, kMetaLibBadMagic,
// kMetaLibBadHeadSize or kMetaLibBadChecksum, tested in that order.
MetaLibResult CheckMetaLib(const void* data, size_t size);

// Loads and verifies a metadata library file. On success *lib receives the
// file's bytes, to be freed with FreeMetaLib; on failure *lib is left as it
// was and nothing stays allocated.
MetaLibResult LoadMetaLib(void** lib, const char* path, const ResFileOps* ops = nullptr);
void FreeMetaLib(void* lib);

// The library keeps two loaded copies, the record loader's and the resource
// reader's, until the process ends. Keeping a new copy frees the previous
// one of that slot; whatever is kept is freed at exit.
enum class MetaLibCopy { Loader, Reader };
void KeepMetaLib(MetaLibCopy slot, void* lib);
const void* KeptMetaLib(MetaLibCopy slot);

// Loads the resource reader's copy. kResCheckOk, or kResCheckFailed (after the line
// "load metalib %s fail.\n" on standard output when the load itself failed).
ResCheckResult InitResReader(const char* directory, const char* path);

// The standard-output line of a metadata library that did not load.
constexpr const char kLoadMetaLibFail[] = "load metalib %s fail.\n";
