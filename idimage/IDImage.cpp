// CIDImage: loading a frame file through VFile, the ext points, saving, and
// the operations on frames, columns and direction records.
#include "idimage/IDImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/Module.h"
#include "host/HostModules.h"
#include "idimage/FrameFile.h"
#include "idimage/IDImageID.h"
#include "idimage/IDImageTexts.h"
#include "kernel.h"
#include "platform/NoThrow.h"
#include "platform/Platform.h"
#include "surface/ImageSurface.h"

// Loads a frame file into tables of frames, columns and direction records, lets callers read and
// change them, and writes them back whole or one direction at a time. The first AddRef runs Load,
// which opens the stream and has ReadFrameFile fill the object; a failure comes back as an
// IDLoadResult that is turned into a log text here, null meaning success. The tables are heap
// blocks with a capacity kept beside each, because callers can set the counts without resizing
// anything. Release just lowers the reference count; surfaces and tables go in TryUnload, Unload
// or the next load. Saving checks the counts against the capacities first, then writes a temporary
// file that takes the target's place in one step.
const char* IDLoadMessage(IDLoadResult result)
{
    switch (result) {
    case IDLoadResult::Ok: return nullptr;
    case IDLoadResult::CopyRight: return kIDLoadCopyRightFailed;
    case IDLoadResult::FileID: return kIDLoadFileIDFailed;
    case IDLoadResult::NakedRead: return kIDLoadNakedReadFailed;
    case IDLoadResult::Change4444: return kIDLoad4444Failed;
    case IDLoadResult::Change8888: return kIDLoad8888Failed;
    }
    // A result without a case ends here, and Load takes null for success, so a new failure code
    // needs its own case above.
    return nullptr;
}

namespace {

// The surface format a type's block surfaces load as.
int TargetAttrib(unsigned id)
{
    // A type without a fixed entry gets 8888, the same as an entry that does not ask for 4444.
    const IDFixedType* fixed = FindIDFixedType(IDIMAGE_GetType(id));
    return fixed && fixed->surface4444 ? kAttrib4444 : kAttrib8888;
}

bool LoadsExtPoints(unsigned id)
{
    const IDFixedType* fixed = FindIDFixedType(IDIMAGE_GetType(id));
    return fixed && fixed->extPoints;
}

void LogLoad(const char* format, const char* name) { WriteImageLibLog("ImageLib", format, name); }

#if defined(__GNUC__)
// The compiler checks each call against its format text: argument 2 is the format, and the values
// start at argument 3.
void Trace(FILE* trace, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
void Trace(FILE* trace, const char* format, ...)
{
    // With a null trace the call does nothing, so saving goes on when the log file could not be
    // opened.
    if (!trace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(trace, format, args);
    va_end(args);
}

// The tables are absent in most images, and every load frees them first:
// a free of null still costs a call into the system's heap on Windows.
void FreeIfAny(void* p)
{
    if (p)
        std::free(p);
}

// A table of a load before, kept for the next one: Take gives it back
// cleared to a caller that asks for as many entries, and frees it (null)
// for any other count; what nobody asked for is freed with the object.
template <class T>
class KeptTable {
public:
    // Takes over the block. The caller must null its own pointer at once, or the destructor here
    // would free a table still in use.
    KeptTable(T* table, int count) : m_table(table), m_count(count) {}
    ~KeptTable() { FreeIfAny(m_table); }
    KeptTable(const KeptTable&) = delete;
    KeptTable& operator=(const KeptTable&) = delete;
    T* Take(int count)
    {
        // The member is cleared before anything else, so the destructor cannot free a table that
        // the caller now owns, and a second Take gets null.
        T* table = m_table;
        m_table = nullptr;
        if (!table)
            return nullptr;
        // Only an exact match is reused, since the caller records the count it asked for as the
        // capacity: a kept table of 8 entries is freed when 6 are wanted.
        if (count <= 0 || count != m_count) {
            std::free(table);
            return nullptr;
        }
        // In a frame table this also drops the pointers to surfaces that were still in use and
        // were left to their holders.
        std::memset(static_cast<void*>(table), 0, sizeof(T) * size_t(count));
        return table;
    }

private:
    T* m_table;
    int m_count;
};

// Null means either a count of 0 or less or no memory; a caller that allows an empty table has to
// tell the two apart itself.
template <class T>
T* AllocZeroed(int64_t count)
{
    // Tested before the cast to size_t: where that type has 32 bits, a count of 2^32 + 1 would
    // otherwise be cut to 1 and yield a table far too small.
    if (count <= 0 || uint64_t(count) > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(std::calloc(size_t(count), sizeof(T)));
}

// A table of count copies of value; null for count 0, *failed on no memory.
template <class T>
T* AllocFilled(int64_t count, const T& value, bool* failed)
{
    *failed = false;
    if (count <= 0)
        return nullptr;
    T* table = AllocZeroed<T>(count);
    if (!table) {
        *failed = true;
        return nullptr;
    }
    for (int64_t i = 0; i < count; ++i)
        table[i] = value;
    return table;
}

// 1 equal, 0 different, -1 the first file cannot be opened, -2 the second.
int CompareFiles(const char* tmpName, const char* finalName, FILE* trace)
{
    FILE* a = platform::OpenFile(tmpName, "rb");
    if (!a)
        return -1;
    FILE* b = platform::OpenFile(finalName, "rb");
    if (!b) {
        std::fclose(a);
        return -2;
    }
    Trace(trace, "%s, %s, fp open ok!\n", tmpName, finalName);
    // Both files are sent to their end to learn the lengths, so they must be rewound before the
    // bytes are compared. Different lengths leave the result at 0 without reading anything.
    std::fseek(a, 0, SEEK_END);
    std::fseek(b, 0, SEEK_END);
    long lengthA = std::ftell(a);
    long lengthB = std::ftell(b);
    Trace(trace, "length %d, %d\n", int(lengthA), int(lengthB));
    int result = 0;
    if (lengthA == lengthB) {
        std::fseek(a, 0, SEEK_SET);
        std::fseek(b, 0, SEEK_SET);
        // Without memory to compare them the files count as different, and
        // the new one replaces the old.
        std::vector<unsigned char> bufA, bufB;
        // The 1 is provisional: a short read or a differing byte below turns it into 0. Two empty
        // files keep it, as the loop never runs for them.
        result = platform::NoThrow(0, [&] {
            bufA.resize(65536);
            bufB.resize(65536);
            return 1;
        });
        long left = lengthA;
        while (left > 0 && result == 1) {
            // The last block is shorter: 70000 bytes are read as 65536 and then 4464.
            size_t want = size_t(std::min<long>(left, long(bufA.size())));
            if (std::fread(bufA.data(), 1, want, a) != want || std::fread(bufB.data(), 1, want, b) != want) {
                result = 0;
                break;
            }
            for (size_t i = 0; i < want; ++i) {
                if (bufA[i] != bufB[i]) {
                    Trace(trace, "%d   %d\n", bufA[i], bufB[i]);
                    result = 0;
                    // Leaves the inner loop only; the outer one stops because its condition also
                    // asks for result 1.
                    break;
                }
                Trace(trace, "%d ", bufA[i]);
            }
            left -= long(want);
        }
        if (result == 1)
            Trace(trace, "\n");
    }
    std::fclose(a);
    std::fclose(b);
    return result;
}

} // namespace

CIDImage::CIDImage() = default;

CIDImage::~CIDImage() { Unload(); }

// The file is read on each step from 0 to 1, even if the tables of an earlier load are still
// there. A failed load leaves the count at 0.
int CIDImage::AddRef()
{
    if (m_dwRef == 0) {
        if (!Load())
            return 0;
        // The ext points are optional, so the result of LoadExt is dropped: without the file they
        // stay zero from the cleared frame table and the reference still counts.
        if (LoadsExtPoints(m_dwID))
            LoadExt();
    }
    return ++m_dwRef;
}

int CIDImage::GetRef() { return m_dwRef; }

int CIDImage::Release()
{
    // Held at 0, because any other value would make the next AddRef skip its load. Reaching 0
    // frees nothing by itself.
    if (m_dwRef == 0)
        return 0;
    return --m_dwRef;
}

int CIDImage::GetDirCount() { return m_nDirCount; }
int CIDImage::GetFrameCount() { return m_nFrameCount; }
// One number serves all directions, so the argument is ignored; records read from a file may carry
// a different nFrames.
int CIDImage::GetFramesPerDir(int) { return m_nFramesPerDir; }
IDImageInfo* CIDImage::GetInfo() { return &m_Info; }

// The number of frames that may be indexed. SetFrameCount changes the count alone, so the capacity
// caps it: a count of 10 over a table of 6 gives 6, a negative count gives 0.
int CIDImage::ValidFrames() const
{
    return m_FrameInfo ? std::max(0, std::min(m_nFrameCount, m_nFrameCapacity)) : 0;
}

IDFrameInfo* CIDImage::GetFrame(int dir, int frame)
{
    // Frames lie in one row, direction after direction: with 8 per direction, direction 2 and
    // frame 3 give index 19. Only the final index is checked, so frame 9 of direction 0 is frame 1
    // of direction 1. The 64-bit product cannot overflow.
    int64_t index = int64_t(dir) * m_nFramesPerDir + frame;
    if (index < 0 || index >= ValidFrames())
        return nullptr;
    return &m_FrameInfo[index];
}

IDDirInfo* CIDImage::GetDirInfo(int dir)
{
    // Both limits matter: SetDirCount may have raised the count past the table or lowered it
    // below.
    if (!m_DirInfo || dir < 0 || dir >= std::min(m_nDirCount, m_nDirCapacity))
        return nullptr;
    return &m_DirInfo[dir];
}

int CIDImage::GetVersion() { return static_cast<int>(m_dwVersion); }
unsigned CIDImage::GetID() { return m_dwID; }
const char* CIDImage::GetFileName() { return m_szFileName; }
unsigned CIDImage::GetLastUse() { return m_dwLastUse; }
void CIDImage::SetVersion(int version) { m_dwVersion = static_cast<uint32_t>(version); }
void CIDImage::SetID(unsigned id) { m_dwID = id; }

void CIDImage::SetFileName(const char* name)
{
    // Longer names are cut so that the field always ends with a zero.
    std::memset(m_szFileName, 0, sizeof(m_szFileName));
    if (name)
        std::strncpy(m_szFileName, name, sizeof(m_szFileName) - 1);
}

void CIDImage::SetFrameCount(int count) { m_nFrameCount = count; }
// Adds no records: GetDirInfo answers null for the added directions until ResetDirInfo builds a
// table of the new size.
void CIDImage::SetDirCount(int count) { m_nDirCount = count; }
void CIDImage::SetFramesPerDir(int count) { m_nFramesPerDir = count; }
void CIDImage::SetLastUse(unsigned tick) { m_dwLastUse = tick; }

int CIDImage::Load()
{
    std::memset(m_szFileName, 0, sizeof(m_szFileName));
    IDIMAGE_ImageID2FileName(m_dwID, m_szFileName);

    IDLoadResult result = IDLoadResult::Ok;
    // Stands if no stream could be opened; after a read, IDLoadMessage decides instead.
    const char* message = kIDLoadOpenFailed;
    if (IVFileStream* file = OpenVFile(m_szFileName, "rb")) {
        result = ReadFrameFile(file);
        // Closed before the result is looked at, so a failed read gives the stream back too.
        file->Close();
        message = IDLoadMessage(result);
    }
    if (!message)
        return 1;
    LogLoad(message, m_szFileName);
    LogLoad(kIDLoadFailed, m_szFileName);
    // The ID is dropped, so SetID must come before another try at the same image. Tables filled
    // before the failure stay until the next load, TryUnload or Unload.
    m_dwID = 0;
    return 0;
}

IDLoadResult CIDImage::ReadFrameFile(IVFileStream* file)
{
    // A reload (AddRef at 0 on an image that was released too often) starts
    // empty. A surface still in use stays with its holder rather than being
    // destroyed under it.
    // The frame and direction tables are kept aside: a file with as many
    // entries (a reload, mostly) gets them back cleared rather than a free
    // and a new block each, and whatever is not taken is freed on return.
    FreeColumnTables();
    // From here each early return frees the old records once, through oldDirs, and leaves the
    // member null with capacity 0, which the other methods accept as no table.
    KeptTable<IDDirInfo> oldDirs(m_DirInfo, m_nDirCapacity);
    m_DirInfo = nullptr;
    m_nDirCapacity = 0;
    // Has to happen before the table is handed over: KeptTable frees the block but not the
    // surfaces its entries point to.
    if (m_FrameInfo) {
        for (int i = 0; i < m_nFrameCapacity; ++i)
            for (TImage** surface : {&m_FrameInfo[i].pImage, &m_FrameInfo[i].pImage2})
                if (*surface && (*surface)->nUseCount < 1)
                    DestroyImage(surface);
    }
    KeptTable<IDFrameInfo> oldFrames(m_FrameInfo, m_nFrameCapacity);
    m_FrameInfo = nullptr;
    m_nFrameCapacity = 0;
    FrameReader in(file);
    if (!in.Valid())
        return IDLoadResult::CopyRight;

    int32_t word = 0;
    if (!in.Word(word) || static_cast<uint32_t>(word) != kFrameCopyRight)
        return IDLoadResult::CopyRight;
    if (!in.Word(word) || static_cast<uint32_t>(word) != kFrameFileID)
        return IDLoadResult::FileID;

    FrameHead head;
    if (!ReadFrameHead(in, head))
        return IDLoadResult::FileID;
    const uint32_t version = head.version;
    const FrameFileFields has = FrameFieldsOf(version);
    m_dwVersion = version;

    // Nothing is allocated from a count that the rest of the file cannot back.
    if (!in.Seek(head.headSize) || head.frameCount < 0 || head.dirCount < 0 || head.pointCount < 0 ||
        head.pointCount > kFramePoints)
        return IDLoadResult::FileID;
    // Must follow the Seek, since Holds measures from the current position. With records of 12
    // bytes, 100 directions need 1200 bytes left in the file.
    if (has.dirTable ? !in.Holds(head.dirCount, kFrameDirBytes) : head.dirCount > kFrameMaxDirsWithoutRecords)
        return IDLoadResult::FileID;

    // FreeColumnTables has already released and nulled the pointers in m_Info; clearing them while
    // they still held blocks would leak those.
    std::memset(&m_Info, 0, sizeof(m_Info));
    m_nFrameCount = head.frameCount;
    m_nDirCount = head.dirCount;
    // A direction count of 0 is treated as 1 to avoid dividing by zero. The division rounds down:
    // 20 frames in 3 directions give 6 each, and the last 2 belong to none.
    m_nFramesPerDir = head.frameCount / std::max(head.dirCount, 1);
    m_Info.nHeadWord7 = head.headWord7;
    m_Info.nPointCount = head.pointCount;
    m_Info.nSecondImage = head.secondImage;

    int32_t info[6];
    for (int32_t& w : info)
        if (!in.Word(w))
            return IDLoadResult::FileID;
    m_Info.nWidth = info[0];
    m_Info.nHeight = info[1];
    m_Info.nInfo3 = info[2];
    m_Info.nInfo4 = info[3];
    m_Info.nColumnStep = info[4];
    m_Info.nColumnCount = info[5];
    // The sign needs its own test, because Holds answers true for a count of 0 or less.
    if (info[5] < 0 || !in.Holds(info[5], 4))
        return IDLoadResult::FileID;
    if (info[5] > 0) {
        m_Info.pColumns = AllocZeroed<int32_t>(info[5]);
        if (!m_Info.pColumns)
            return IDLoadResult::FileID;
        // Set before the words are read, so that a read failing midway leaves a table and capacity
        // that agree.
        m_nColumnCapacity = info[5];
        for (int i = 0; i < info[5]; ++i)
            if (!in.Word(m_Info.pColumns[i]))
                return IDLoadResult::FileID;
    }

    if (has.pairs) {
        if (!in.Word(m_Info.nPairCount))
            return IDLoadResult::FileID;
        // The count is kept as read while the pairs are limited: a count of 9 reads 5 pairs, and
        // -1 reads none.
        int pairs = std::clamp(m_Info.nPairCount, 0, kFramePairs);
        for (int i = 0; i < pairs; ++i)
            if (!in.Word(m_Info.nPairs[i][0]) || !in.Word(m_Info.nPairs[i][1]))
                return IDLoadResult::FileID;
    }

    if (has.spans) {
        int32_t spans = 0;
        // Spans are read only for a count above 0: a negative count means
        // none, and the load goes on.
        if (!in.Word(spans) || (spans > 0 && !in.Holds(spans, kFrameSpanBytes)))
            return IDLoadResult::FileID;
        if (spans > 0) {
            // The third word of each span goes into pColumns, which must therefore have room for
            // them all: 10 spans after 4 columns need a new table, while after 12 columns the old
            // one serves and its first 10 entries are overwritten.
            if (spans > m_nColumnCapacity) {
                int32_t* columns = AllocZeroed<int32_t>(spans);
                if (!columns)
                    return IDLoadResult::FileID;
                std::free(m_Info.pColumns);
                m_Info.pColumns = columns;
                m_nColumnCapacity = spans;
            }
            m_Info.pSpanStarts = AllocZeroed<int32_t>(spans);
            m_Info.pSpanEnds = AllocZeroed<int32_t>(spans);
            if (!m_Info.pSpanStarts || !m_Info.pSpanEnds)
                return IDLoadResult::FileID;
            for (int i = 0; i < spans; ++i)
                if (!in.Word(m_Info.pSpanStarts[i]) || !in.Word(m_Info.pSpanEnds[i]) ||
                    !in.Word(m_Info.pColumns[i]))
                    return IDLoadResult::FileID;
            // Spans are not evenly spaced, so no step applies; HitColumn answers -1 for a step of
            // 0 rather than divide by it.
            m_Info.nColumnStep = 0;
            m_Info.nColumnCount = spans;
        }
    }

    // Derived from the ID, not read from the file.
    m_Info.nPlayer = (has.frameWords && IDIMAGE_IsPlayerID(m_dwID)) ? 1 : 0;

    if (has.imageWord && !in.Word(m_nImageWord))
        return IDLoadResult::FileID;

    // Keeps a huge count from sizing the table. With a direction table, frame words, 4 points and
    // no second surface, a frame takes at least 8 + 16 + 4 + 12 + 32 = 72 bytes, so 1000 frames
    // need 72000 bytes left.
    if (!in.Holds(head.frameCount, MinFrameBytes(version, head.pointCount, head.secondImage)))
        return IDLoadResult::FileID;
    if (head.frameCount > 0) {
        m_FrameInfo = oldFrames.Take(head.frameCount);
        if (!m_FrameInfo)
            m_FrameInfo = AllocZeroed<IDFrameInfo>(head.frameCount);
        if (!m_FrameInfo)
            return IDLoadResult::FileID;
        // The table is all zero at this point, so if a later frame fails, Unload and TryUnload can
        // walk the full capacity and find null for the surfaces not yet read.
        m_nFrameCapacity = head.frameCount;
    }

    const int attrib = TargetAttrib(m_dwID);
    for (int i = 0; i < head.frameCount; ++i) {
        IDFrameInfo& f = m_FrameInfo[i];
        if (!in.Word(f.nLeft) || !in.Word(f.nTop))
            return IDLoadResult::NakedRead;
        if (has.dirTable && !in.Word(f.nWord5))
            return IDLoadResult::NakedRead;
        if (!NakedReadImageV(&f.pImage, file, true))
            return IDLoadResult::NakedRead;
        // A null first surface is allowed and has nothing to convert, unlike the second surface
        // below.
        if (f.pImage && !TImageFormatChangeInLib(&f.pImage, attrib))
            return attrib == kAttrib4444 ? IDLoadResult::Change4444 : IDLoadResult::Change8888;
        if (!has.frameWords)
            continue;
        // The points fit because pointCount was held to kFramePoints above; with 0 points Bytes
        // reads nothing and succeeds.
        if (!in.Word(f.nWord6) || !in.Word(f.nWord7) || !in.Word(f.nWord11) ||
            !in.Bytes(f.points, head.pointCount * int(sizeof(IDPoint))))
            return IDLoadResult::NakedRead;
        // The second surface becomes 4444 whatever format TargetAttrib chose for the first.
        if (head.secondImage) {
            if (!in.Word(f.nLeft2) || !in.Word(f.nTop2) || !NakedReadImageV(&f.pImage2, file, true))
                return IDLoadResult::NakedRead;
            // A frame that promises a second surface must carry one.
            if (!TImageFormatChangeInLib(&f.pImage2, kAttrib4444))
                return IDLoadResult::Change4444;
        }
    }

    // As ResetDirInfo makes it.
    if (IDDirInfo* dirs = oldDirs.Take(m_nDirCount)) {
        for (int i = 0; i < m_nDirCount; ++i)
            dirs[i] = IDDirInfo{m_nFramesPerDir, 0, 0};
        m_DirInfo = dirs;
        m_nDirCapacity = m_nDirCount;
    } else if (!ResetDirInfo()) {
        return IDLoadResult::NakedRead;
    }
    // Files without records keep the defaults just made; otherwise each default is overwritten.
    // With no directions the capacity is 0 and nothing is read.
    if (has.dirTable) {
        for (int i = 0; i < m_nDirCapacity; ++i)
            if (!in.Word(m_DirInfo[i].nFrames) || !in.Word(m_DirInfo[i].nWord2) || !in.Word(m_DirInfo[i].nWord3))
                return IDLoadResult::NakedRead;
    }
    return IDLoadResult::Ok;
}

int CIDImage::LoadExt()
{
    char name[kFileNameSize] = {};
    IDIMAGE_ImageID2FileName(m_dwID, name);
    size_t length = std::strlen(name);
    // The last three characters are replaced in place, so "abc.xyz" becomes "abc.ext" and the
    // length stays the same. A shorter name would put the copy before the buffer.
    if (length < 3)
        return 0;
    std::memcpy(name + length - 3, "ext", 3);
    IVFileStream* file = OpenVFile(name, "rb");
    if (!file)
        return 0;
    bool read = ReadExtFile(file);
    file->Close();
    return read ? 1 : 0;
}

bool CIDImage::ReadExtFile(IVFileStream* file)
{
    FrameReader in(file);
    int32_t head[6];
    for (int32_t& w : head)
        if (!in.Word(w))
            return false;
    // Six words, 24 bytes, are read to reach the points, but only the third and fifth are used.
    const int32_t described = head[2];
    const int32_t perFrame = head[4];
    if (!ExtPointsRead(perFrame, described))
        return false;
    // Only the frames the image has take points; the rest of the file is left.
    const int frames = std::min(described, ValidFrames());
    bool any = false;
    for (int i = 0; i < frames; ++i) {
        // Read into a local buffer first, so that a frame cut off by the end of the file keeps its
        // old ext points. Frames filled before it stay filled, and one is enough for true.
        IDPoint points[kExtPoints];
        if (!in.Bytes(points, perFrame * int(sizeof(IDPoint))))
            break;
        std::memcpy(m_FrameInfo[i].extPoints, points, size_t(perFrame) * sizeof(IDPoint));
        any = true;
    }
    return any;
}

// Both save paths call this before opening a file: WriteFrameFile indexes the frames and columns
// without checks of its own.
bool CIDImage::CanWrite(unsigned version, int first, int count) const
{
    // Added in 64 bits, so a first near the int limit cannot wrap around and pass.
    if (first < 0 || count < 0 || int64_t(first) + count > ValidFrames())
        return false;
    // Without a column table only a count of 0 passes.
    if (m_Info.nColumnCount < 0 || m_Info.nColumnCount > (m_Info.pColumns ? m_nColumnCapacity : 0))
        return false;
    // A frame has room for four points; more would read past them.
    if (FrameFieldsOf(version).frameWords && (m_Info.nPointCount < 0 || m_Info.nPointCount > kFramePoints))
        return false;
    return true;
}

// headDirs is the direction count put in the head, while dirFirst and dirRecords pick the records
// written at the end. A whole save passes all of them; saving direction 3 passes 1, 2 and, if the
// version has a table, 1.
bool CIDImage::WriteFrameFile(FILE* file, unsigned version, int first, int count, int headDirs, int dirFirst,
                              int dirRecords)
{
    FrameWriter out(file);
    out.Word(static_cast<int32_t>(kFrameCopyRight));
    out.Word(static_cast<int32_t>(kFrameFileID));
    out.Word(static_cast<int32_t>(version));
    out.Word(kFrameHeadSize);
    out.Word(count);
    out.Word(headDirs);
    const FrameFileFields has = FrameFieldsOf(version);
    // Written as zeros for versions without these words, so the head is nine words, or
    // kFrameHeadSize bytes, in each version. The loader seeks to the head size and thus steps over
    // them.
    out.Word(has.frameWords ? m_Info.nHeadWord7 : 0);
    out.Word(has.frameWords ? m_Info.nPointCount : 0);
    out.Word(has.frameWords ? m_Info.nSecondImage : 0);

    out.Word(m_Info.nWidth);
    out.Word(m_Info.nHeight);
    out.Word(m_Info.nInfo3);
    out.Word(m_Info.nInfo4);
    out.Word(m_Info.nColumnStep);
    out.Word(m_Info.nColumnCount);
    for (int i = 0; i < m_Info.nColumnCount; ++i)
        out.Word(m_Info.pColumns[i]);
    if (has.pairs) {
        out.Word(m_Info.nPairCount);
        // Limited exactly as in ReadFrameFile, which also reads the full count and then at most
        // kFramePairs pairs.
        int pairs = std::clamp(m_Info.nPairCount, 0, kFramePairs);
        for (int i = 0; i < pairs; ++i) {
            out.Word(m_Info.nPairs[i][0]);
            out.Word(m_Info.nPairs[i][1]);
        }
    }
    if (has.spans)
        out.Word(0); // spans are read but never written
    if (has.imageWord)
        out.Word(m_nImageWord);

    for (int i = first; i < first + count; ++i) {
        const IDFrameInfo& f = m_FrameInfo[i];
        out.Word(f.nLeft);
        out.Word(f.nTop);
        if (has.dirTable)
            out.Word(f.nWord5);
        NakedWriteImage(f.pImage, file);
        if (!has.frameWords)
            continue;
        out.Word(f.nWord6);
        out.Word(f.nWord7);
        out.Word(f.nWord11);
        out.Bytes(f.points, m_Info.nPointCount * int(sizeof(IDPoint)));
        // The same word went into the head, where it tells the loader whether to expect a second
        // surface in each frame.
        if (m_Info.nSecondImage) {
            out.Word(f.nLeft2);
            out.Word(f.nTop2);
            NakedWriteImage(f.pImage2, file);
        }
    }

    if (has.dirTable) {
        // Records past the table (a direction count raised by SetDirCount)
        // are written as ResetDirInfo would make them.
        for (int i = dirFirst; i < dirFirst + dirRecords; ++i) {
            IDDirInfo record = {m_nFramesPerDir, 0, 0};
            if (m_DirInfo && i < m_nDirCapacity)
                record = m_DirInfo[i];
            out.Word(record.nFrames);
            out.Word(record.nWord2);
            out.Word(record.nWord3);
        }
    }
    // The writes above are not checked one by one; a failure in any of them shows up here.
    return out.Ok();
}

int CIDImage::Save(unsigned version, int dir)
{
    FILE* trace = platform::OpenLogFile("vesklog.txt", "a");
    Trace(trace, "start\n");
    // Directions count from 1 here, so 1 means the record at index 0; 0 or less saves the whole
    // image.
    int result = dir <= 0 ? SaveWhole(version, trace) : SaveDirection(version, dir, trace);
    if (trace) {
        std::fflush(trace);
        std::fclose(trace);
    }
    return result;
}

int CIDImage::SaveWhole(unsigned version, FILE* trace)
{
    // Pairs are stored from kFrameVersionPairs on and written with the newest version.
    if (m_Info.nPairCount >= 1 && m_Info.nPairCount <= kFramePairs)
        version = kFrameVersionNewest;
    // Checked after the version may have changed, as the version decides whether the point count
    // matters.
    if (!CanWrite(version, 0, m_nFrameCount))
        return 0;
    const bool dirTable = FrameFieldsOf(version).dirTable;
    if (dirTable && !m_DirInfo && !ResetDirInfo())
        return 0;
    // A negative count writes no records, though the head still carries m_nDirCount as it is.
    const int dirCount = dirTable ? std::max(0, m_nDirCount) : 0;

    std::memset(m_szFileName, 0, sizeof(m_szFileName));
    IDIMAGE_ImageID2FileName(m_dwID, m_szFileName);
    // A failed write leaves the existing file as it was; the incomplete copy
    // goes with `save`.
    platform::AtomicSave save(m_szFileName);
    const char* tmpName = save.TempName().c_str();
    Trace(trace, "%s\n", tmpName);
    if (!save.File())
        return 0;
    Trace(trace, "%s open ok!!!\n", tmpName);
    if (m_nFrameCount > 0) {
        Trace(trace, "m_FrameInfo[0].nLeft:%d\n", m_FrameInfo[0].nLeft);
        Trace(trace, "m_FrameInfo[0].nTop:%d\n", m_FrameInfo[0].nTop);
    }
    bool written = WriteFrameFile(save.File(), version, 0, m_nFrameCount, m_nDirCount, 0, dirCount);
    // Close runs even after a failed write, and before CompareFiles opens the file by name:
    // buffered bytes may reach it only now, and an error in that counts as well.
    if (!save.Close() || !written)
        return 0;

    // Only equal contents skip the replacement. Different files, and -2 for a target that does not
    // exist yet, go on to Commit.
    if (CompareFiles(tmpName, m_szFileName, trace) == 1) {
        if (save.Discard())
            Trace(trace, "delete tmp ok\n");
        else
            ReportAssertion("rt", "IDImage", 1278);
        // Success even if the temporary file could not be removed, since the target already holds
        // these contents.
        return 1;
    }
    // One step from the old file to the new one: there is no moment without
    // a whole file under the final name.
    bool moved = save.Commit();
    Trace(trace, "MoveFile %d ok\n", moved ? 1 : 0);
    if (!moved) {
        ReportAssertion("rt", "IDImage", 1290);
        return 0;
    }
    return 1;
}

int CIDImage::SaveDirection(unsigned version, int dir, FILE*)
{
    // An image with one direction or none has nothing to split off.
    if (m_nDirCount <= 1 || dir > m_nDirCount)
        return 0;
    // With 8 frames per direction, direction 3 starts at frame 16. A product too large for int
    // becomes INT32_MAX, which CanWrite then refuses.
    const int first = int(std::min<int64_t>(int64_t(dir - 1) * m_nFramesPerDir, INT32_MAX));
    if (!CanWrite(version, first, m_nFramesPerDir))
        return 0;
    const bool dirTable = FrameFieldsOf(version).dirTable;
    if (dirTable && !m_DirInfo && !ResetDirInfo())
        return 0;

    // The direction goes into the number from bit 16 up, so 3 sets 0x30000. m_dwID keeps its
    // value, but m_szFileName names the direction's file from here on.
    const unsigned id = IDIMAGE_MakeID(IDIMAGE_GetType(m_dwID), IDIMAGE_GetNumber(m_dwID) | (unsigned(dir) << 16));
    std::memset(m_szFileName, 0, sizeof(m_szFileName));
    IDIMAGE_ImageID2FileName(id, m_szFileName);
    // Written beside the target and put in place in one step, so that a
    // failed write never costs an existing file.
    platform::AtomicSave save(m_szFileName);
    if (!save.File())
        return 0;
    bool written = WriteFrameFile(save.File(), version, first, m_nFramesPerDir, 1, dir - 1, dirTable ? 1 : 0);
    // The order counts: the file is closed in any case, and Commit is reached only if both the
    // writing and the closing went well.
    return save.Close() && written && save.Commit() ? 1 : 0;
}

// nColumnCount keeps its old value; the null pointer and the capacity of 0 are what make SetColumn
// and HitColumn do nothing and CanWrite refuse a count above 0.
void CIDImage::FreeColumnTables()
{
    FreeIfAny(m_Info.pColumns);
    FreeIfAny(m_Info.pSpanStarts);
    FreeIfAny(m_Info.pSpanEnds);
    m_Info.pColumns = nullptr;
    m_Info.pSpanStarts = nullptr;
    m_Info.pSpanEnds = nullptr;
    m_nColumnCapacity = 0;
}

// m_nDirCount stays, so ResetDirInfo can build the table again from it.
void CIDImage::FreeDirTable()
{
    FreeIfAny(m_DirInfo);
    m_DirInfo = nullptr;
    m_nDirCapacity = 0;
}

// Does not look at nUseCount, where TryUnload spares surfaces in use, so holders must be done with
// them before the object is destroyed.
void CIDImage::Unload()
{
    FreeColumnTables();
    if (m_FrameInfo) {
        for (int i = 0; i < m_nFrameCapacity; ++i) {
            if (m_FrameInfo[i].pImage)
                DestroyImage(&m_FrameInfo[i].pImage);
            if (m_FrameInfo[i].pImage2)
                DestroyImage(&m_FrameInfo[i].pImage2);
        }
        std::free(m_FrameInfo);
        m_FrameInfo = nullptr;
    }
    m_nFrameCapacity = 0;
    FreeDirTable();
}

int CIDImage::BuildColumns(int step)
{
    if (step < 1)
        return 0;
    // Rounded up so that a partial last column counts: width 100 with step 8 gives 13 columns, the
    // last covering 4 pixels. As step is at least 1, the count fits in 32 bits.
    const int64_t count = (int64_t(m_Info.nWidth) + step - 1) / step;
    bool failed = false;
    int32_t* columns = AllocFilled<int32_t>(count, m_Info.nHeight, &failed);
    if (failed)
        return 0;
    // The old table goes only once the new one exists, so running out of memory changes nothing.
    std::free(m_Info.pColumns);
    m_Info.pColumns = columns;
    m_nColumnCapacity = count > 0 ? int32_t(count) : 0;
    m_Info.nColumnStep = step;
    m_Info.nColumnCount = m_nColumnCapacity;
    return 1;
}

void CIDImage::SetColumn(int index, int y)
{
    if (m_Info.pColumns && index >= 0 && index < std::min(m_Info.nColumnCount, m_nColumnCapacity))
        m_Info.pColumns[index] = y;
}

int CIDImage::HitColumn(int x, int y, int tolerance, bool anyX)
{
    // anyX lifts only this test; the column index is still checked against the table below.
    if (!anyX && (x < 0 || int64_t(x) > int64_t(m_Info.nWidth) - 1))
        return -1;
    if (m_Info.nColumnStep == 0)
        return -1;
    // With step 8, x 20 falls in column 2. Division rounds toward zero, so with anyX an x of -5
    // lands in column 0.
    const int64_t col = int64_t(x) / m_Info.nColumnStep;
    if (!m_Info.pColumns || col < 0 || col > int64_t(std::min(m_Info.nColumnCount, m_nColumnCapacity)) - 1)
        return -1;
    // The tolerance itself is excluded: 3 accepts distances 0 to 2, and 0 accepts none. The 64-bit
    // difference cannot overflow.
    const int64_t distance = std::llabs(int64_t(y) - m_Info.pColumns[col]);
    return distance < tolerance ? int(col) : -1;
}

int CIDImage::TryUnload()
{
    // These two go even when the answer is 0, so after a refusal the frames remain but the columns
    // and direction records do not.
    FreeColumnTables();
    FreeDirTable();
    if (!m_FrameInfo)
        return 1;
    bool inUse = false;
    for (int i = 0; i < m_nFrameCapacity; ++i) {
        for (TImage** surface : {&m_FrameInfo[i].pImage, &m_FrameInfo[i].pImage2}) {
            if (!*surface)
                continue;
            if ((*surface)->nUseCount >= 1)
                inUse = true;
            else
                DestroyImage(surface);
        }
    }
    // The frame table must stay while a surface is in use, as it holds the image's pointers to it.
    if (inUse)
        return 0;
    std::free(m_FrameInfo);
    m_FrameInfo = nullptr;
    m_nFrameCapacity = 0;
    return 1;
}

int CIDImage::ResetDirInfo()
{
    bool failed = false;
    // Built before the old table is freed, so a failure leaves that one in place. A count of 0 or
    // less is a success with no table.
    IDDirInfo* table = AllocFilled<IDDirInfo>(m_nDirCount, IDDirInfo{m_nFramesPerDir, 0, 0}, &failed);
    if (failed)
        return 0;
    FreeDirTable();
    m_DirInfo = table;
    m_nDirCapacity = table ? m_nDirCount : 0;
    return 1;
}

int CIDImage::ComputeBounds(int* left, int* top, int* right, int* bottom)
{
    // Start values for the minimum and maximum search. If no frame has a surface, left and top
    // stay at 999999 and the width and height become 0.
    int64_t l = 999999, t = 999999, r = 0, b = 0;
    const int frames = ValidFrames();
    for (int i = 0; i < frames; ++i) {
        const IDFrameInfo& f = m_FrameInfo[i];
        if (!f.pImage)
            continue;
        // Turns w and h into pixels: for a format with 4 pixels per unit, nLeft 10 and w 32 reach
        // to 138.
        const int64_t k = AttribUnitPixels(f.pImage->attrib);
        l = std::min<int64_t>(l, f.nLeft);
        t = std::min<int64_t>(t, f.nTop);
        r = std::max<int64_t>(r, f.nLeft + k * f.pImage->w);
        b = std::max<int64_t>(b, f.nTop + k * f.pImage->h);
    }
    // Parts left of or above the origin are cut off: a surface 20 pixels wide at nLeft -5 gives
    // left 0, right 15 and width 15.
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    m_Info.nWidth = clampInt(std::max<int64_t>(r - l, 0));
    m_Info.nHeight = clampInt(std::max<int64_t>(b - t, 0));
    // Taken again from the stored size, so that the edges handed out agree with nWidth and
    // nHeight, which BuildColumns uses later.
    r = l + m_Info.nWidth;
    b = t + m_Info.nHeight;
    if (left)
        *left = clampInt(l);
    if (top)
        *top = clampInt(t);
    if (right)
        *right = clampInt(r);
    if (bottom)
        *bottom = clampInt(b);
    // The bottom edge is returned even if the caller passed null for it.
    return clampInt(b);
}

int CIDImage::GetImageWord() { return m_nImageWord; }
