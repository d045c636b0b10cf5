// The naked surface stream: a 16-byte head (w, h, pitch, attrib) and the
// pixel rows, written to and read from standard file handles and read from
// VFile streams.
#include "surface/NakedStream.h"

#include <climits>
#include <cstdint>

#include "VFile.h"
#include "frame/Diagnostics.h"
#include "surface/ImageSurface.h"
#include "surface/SurfaceFormat.h"

using namespace surface;

namespace {

struct NakedHead {
    int32_t w, h, pitch, attrib;
};
static_assert(sizeof(NakedHead) == 16, "the head is four 32-bit words");

// The size check of both readers. A negative pitch would address rows
// before the surface.
bool HeadInRange(const NakedHead& head)
{
    return head.w >= 0 && head.w <= kNakedMaxSide && head.h >= 0 && head.h <= kNakedMaxSide && head.pitch >= 0;
}

// Every writer stores a surface's own pitch, which holds a row of its
// pixels; a shorter one would let a few bytes of file stand for a surface of
// megabytes. Checked before the surface is made; the null image has no rows.
bool RowsHoldPixels(const NakedHead& head)
{
    const AttribFormat* format = FindAttribFormat(head.attrib);
    return head.w == 0 || head.h == 0 || !format || int64_t(head.pitch) >= int64_t(head.w) * format->unitBytes;
}

// Rows are read with the stored pitch; they must fit the rows Display gave.
bool RowsFit(const NakedHead& head, const TImage* s) { return head.pitch <= s->pitch && head.h <= s->h; }

void LogHead(const char* format, const char* name, const NakedHead& head)
{
    WriteClientLog(format, name, head.w, head.h, head.pitch, head.attrib);
}

// Reads h rows of the stored pitch, row i at byte i x pitch.
template <class ReadRow>
void ReadRows(TImage* s, const NakedHead& head, ReadRow readRow)
{
    uint8_t* row = TImagePixels(s);
    for (int32_t i = 0; i < head.h; ++i, row += head.pitch)
        readRow(row, head.pitch);
}

} // namespace

RM2_API int RM2_CALL writeNullImg(FILE* file)
{
    if (!file)
        return 0;
    const NakedHead head{0, 0, 0, 0};
    std::fwrite(&head, sizeof head, 1, file);
    return 1;
}

RM2_API int RM2_CALL NakedWriteImage(const TImage* s, FILE* file)
{
    if (!file)
        return 0;
    if (!s)
        return writeNullImg(file);
    const NakedHead head{s->w, s->h, s->pitch, s->attrib};
    std::fwrite(&head, sizeof head, 1, file);
    size_t bytes = 0;
    if (SurfaceRowBytes(s, &bytes))
        std::fwrite(TImagePixels(s), 1, bytes, file);
    return 1;
}

RM2_API int RM2_CALL NakedReadImage(TImage** out, FILE* file)
{
    if (!out || !file)
        return 0;
    NakedHead head;
    if (std::fread(&head, sizeof head, 1, file) != 1)
        return 0;
    // A standard file handle carries no name.
    if (!HeadInRange(head) || !RowsHoldPixels(head)) {
        LogHead(kNakedReadError, "", head);
        *out = nullptr;
        return 0;
    }
    TImage* s = CreateImage(head.w, head.h, head.attrib);
    if (!s)
        return 0;
    if (!RowsFit(head, s)) {
        LogHead(kNakedReadError, "", head);
        DestroyImage(&s);
        *out = nullptr;
        return 0;
    }
    // A short file leaves the rest of the rows as Display made them.
    ReadRows(s, head, [file](uint8_t* row, int32_t bytes) {
        const size_t got = std::fread(row, 1, static_cast<size_t>(bytes), file);
        (void)got;
    });
    *out = s;
    return 1;
}

RM2_API int RM2_CALL NakedReadImageV(TImage** out, IVFileStream* file, bool load)
{
    if (!out || !file)
        return 0;
    NakedHead head;
    if (!file->Read(&head.w, 4) || !file->Read(&head.h, 4) || !file->Read(&head.pitch, 4) ||
        !file->Read(&head.attrib, 4))
        return 0;
    const int64_t rowBytes = static_cast<int64_t>(head.pitch) * head.h;

    if (!load) {
        // No size limit applies to a skip, but the new position must be one.
        const int64_t to = static_cast<int64_t>(file->Tell()) + rowBytes;
        *out = nullptr;
        if (head.pitch < 0 || head.h < 0 || to > INT_MAX)
            return 0;
        file->Seek(static_cast<int>(to), kVSeekSet);
        return 1;
    }

    if (!HeadInRange(head)) {
        LogHead(kNakedReadErrorV, file->GetPath().c_str(), head);
        *out = nullptr;
        return 0;
    }
    if (head.w == 0 || head.h == 0) {
        *out = nullptr;
        return 1;
    }
    if (!RowsHoldPixels(head)) {
        LogHead(kNakedReadErrorV, file->GetPath().c_str(), head);
        *out = nullptr;
        return 0;
    }
    // A stream shorter than its head promises is refused before Display is
    // asked for the surface: 16 bytes must not cost a surface of megabytes.
    if (static_cast<int64_t>(file->Tell()) + rowBytes > file->GetSize())
        return 0;
    TImage* s = CreateImage(head.w, head.h, head.attrib);
    if (!s) {
        LogHead(kNakedCreateFailed, file->GetPath().c_str(), head);
        return 0;
    }
    if (!RowsFit(head, s)) {
        LogHead(kNakedReadErrorV, file->GetPath().c_str(), head);
        DestroyImage(&s);
        *out = nullptr;
        return 0;
    }
    ReadRows(s, head, [file](uint8_t* row, int32_t bytes) { file->Read(row, bytes); });
    *out = s;
    return 1;
}
