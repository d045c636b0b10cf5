/**
 * @file
 * Images addressed by image ID: the records the game reads by pointer and the
 * IIDImage interface.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "RM2Api.h"
#include "Surface.h"

// Versions of the frame file (".gso", ".gsn"), each named for what it adds
// to the one before; a file has the fields of its version and of every
// earlier one, in fixed places. kFrameVersionFrameWords adds the head's last
// three words (head word 7, the point count, the second-surface flag) and,
// in every frame, words 6, 7 and 11, the points and the second surface.
enum FrameFileVersion : int32_t {
    kFrameVersionFirst = 0x10000,      // 24 head bytes in use; info words, columns; frames of a place and a surface
    kFrameVersionDirTable = 0x10001,   // frame word 5; the direction table
    kFrameVersionFrameWords = 0x10002, // see above
    kFrameVersionSpans = 0x10003,      // the spans
    kFrameVersionPairs = 0x10004,      // the pairs
    kFrameVersionImageWord = 0x10005,  // the image word
    kFrameVersionNewest = kFrameVersionImageWord,
};

constexpr bool IsFrameFileVersion(uint32_t version)
{
    return version >= kFrameVersionFirst && version <= kFrameVersionNewest;
}

// Which fields a file of one version has: the one table of the version gates.
struct FrameFileFields {
    bool dirTable;   // frame word 5 before each main surface, the direction table at the end
    bool frameWords; // the head's last three words; frame words 6, 7 and 11, the points and the second surface
    bool spans;
    bool pairs;
    bool imageWord;
};

constexpr FrameFileFields FrameFieldsOf(uint32_t version)
{
    return {version >= kFrameVersionDirTable, version >= kFrameVersionFrameWords, version >= kFrameVersionSpans,
            version >= kFrameVersionPairs, version >= kFrameVersionImageWord};
}

// Image-wide data, 24 words (words 7-9 are pointers).
struct IDImageInfo {
    int32_t nWidth;        // 1 bounding width
    int32_t nHeight;       // 2 bounding height
    int32_t nInfo3;        // 3
    int32_t nInfo4;        // 4
    int32_t nColumnStep;   // 5 width of one column; 0 when built from spans
    int32_t nColumnCount;  // 6
    int32_t* pColumns;     // 7 column count y values
    int32_t* pSpanStarts;  // 8
    int32_t* pSpanEnds;    // 9
    int32_t nHeadWord7;    // 10
    int32_t nPointCount;   // 11 point entries per frame, 0-4
    int32_t nSecondImage;  // 12 frames carry a second surface
    int32_t nPlayer;       // 13
    int32_t nPairCount;    // 14 as read; at most 5 held
    int32_t nPairs[5][2];  // 15-24
};
// The game reads the records by pointer: on the 32-bit target every field is
// one word, pointers included.
static_assert(sizeof(void*) != 4 || (sizeof(IDImageInfo) == 96 && offsetof(IDImageInfo, pColumns) == 24 &&
                                     offsetof(IDImageInfo, nPairs) == 56),
              "the info block is 24 words");

struct IDPoint {
    int32_t x;
    int32_t y;
};

/// One frame; frames lie direction-major. A frame is drawn about the image's
/// anchor (the point the game places the image by, such as a character's
/// feet): its main surface's top-left corner goes at anchor x + nLeft,
/// anchor y + nTop, so both are usually negative (resmod pack writes
/// -width / 2 and -height: the anchor at the bottom middle).
struct IDFrameInfo {
    int32_t nLeft;       ///< x of the main surface's top-left corner from the anchor
    int32_t nTop;        ///< y of the main surface's top-left corner from the anchor (down is positive)
    TImage* pImage;      // main surface or null
    TImage* pImage2;     // second surface or null
    int32_t nWord5;      // kFrameVersionDirTable and later
    int32_t nWord6;      // kFrameVersionFrameWords and later, as nWord7 and nWord11
    int32_t nWord7;
    int32_t nLeft2;      ///< the second surface's place from the anchor, as nLeft, nTop
    int32_t nTop2;
    IDPoint points[4];
    int32_t nWord11;
    int32_t nReserved;
    IDPoint extPoints[9]; // from the "ext" file
    int32_t nReserved2[2];
};
static_assert(sizeof(void*) != 4 || (sizeof(IDFrameInfo) == 156 && offsetof(IDFrameInfo, pImage2) == 12 &&
                                     offsetof(IDFrameInfo, points) == 36 && offsetof(IDFrameInfo, nWord11) == 68 &&
                                     offsetof(IDFrameInfo, extPoints) == 76),
              "the frame record is 39 words");

struct IDDirInfo {
    int32_t nFrames;
    int32_t nWord2;
    int32_t nWord3;
};
static_assert(sizeof(IDDirInfo) == 12, "a direction record is three words");

/// One image by ID, frames grouped by direction. The image library creates,
/// owns and destroys these; a host reads their records through IImageLib.
/// The interface has no virtual destructor: owners destroy the object through
/// its class.
class IIDImage {
public:
    /// [slot 0] Takes a reference; the first loads the frame file. The new count, 0 when the load failed.
    virtual int AddRef() = 0;
    /// [slot 1] The reference count.
    virtual int GetRef() = 0;
    /// [slot 2] Gives one reference back (never below 0); frees nothing. The new count.
    virtual int Release() = 0;
    /// [slot 3] Number of directions.
    virtual int GetDirCount() = 0;
    /// [slot 4] Number of frames of all directions.
    virtual int GetFrameCount() = 0;
    /// [slot 5] Frames per direction (dir is not used).
    virtual int GetFramesPerDir(int dir) = 0;
    /// [slot 6] The info block; owned by the image.
    virtual IDImageInfo* GetInfo() = 0;
    /// [slot 7] Frame dir x frames per direction + frame, or null; owned by the image.
    virtual IDFrameInfo* GetFrame(int dir, int frame) = 0;
    /// [slot 8] The direction record, or null; owned by the image.
    virtual IDDirInfo* GetDirInfo(int dir) = 0;
    /// [slot 9] Frame-file version.
    virtual int GetVersion() = 0;
    /// [slot 10] The image ID.
    virtual unsigned GetID() = 0;
    /// [slot 11] The relative file name; owned by the image.
    virtual const char* GetFileName() = 0;
    /// [slot 12] Tick of the last request (set by the image library).
    virtual unsigned GetLastUse() = 0;
    /// [slot 13] Sets the frame-file version that Save writes.
    virtual void SetVersion(int version) = 0;
    /// [slot 14] Sets the image ID, before the first AddRef.
    virtual void SetID(unsigned id) = 0;
    /// [slot 15] Copies the file name.
    virtual void SetFileName(const char* name) = 0;
    /// [slot 16] Sets the frame count; no table changes.
    virtual void SetFrameCount(int count) = 0;
    /// [slot 17] Sets the direction count.
    virtual void SetDirCount(int count) = 0;
    /// [slot 18] Sets the frames per direction.
    virtual void SetFramesPerDir(int count) = 0;
    /// [slot 19] Sets the last-use tick.
    virtual void SetLastUse(unsigned tick) = 0;
    /// [slot 20] Reads the frame file of the image ID; 1, or 0 on failure.
    virtual int Load() = 0;
    /// [slot 21] Writes the image as a frame file of that version; 1, or 0 on failure.
    virtual int Save(unsigned version, int dir) = 0;
    /// [slot 22] Frees every surface and table; the counts stay.
    virtual void Unload() = 0;
    /// [slot 23] Replaces the column table by columns of that width; 1, or 0 when step < 1.
    virtual int BuildColumns(int step) = 0;
    /// [slot 24] Sets one column height when the index is in range.
    virtual void SetColumn(int index, int y) = 0;
    /// [slot 25] The column hit by (x, y), or -1.
    virtual int HitColumn(int x, int y, int tolerance, bool anyX) = 0;
    /// [slot 26] Frees what is not in use: 1 when everything went, 0 while a surface is still used.
    virtual int TryUnload() = 0;
    /// [slot 27] Rebuilds the direction table from the counts; 1.
    virtual int ResetDirInfo() = 0;
    /// [slot 28] The frames' bounding box into the four pointers and the info block; the bottom.
    virtual int ComputeBounds(int* left, int* top, int* right, int* bottom) = 0;
    /// [slot 29] The image word of the frame-file head.
    virtual int GetImageWord() = 0;
};

// Image-ID scheme. Text results are constant strings owned by the library.
/// buf receives the relative file name of the ID: at least 256 bytes, cleared.
RM2_API void RM2_CALL IDIMAGE_ImageID2FileName(unsigned id, char* buf);
/// The ID of a scene-object file name ("CC_MCH_0007.gso"), or 0.
RM2_API unsigned RM2_CALL IDIMAGE_FileNameToImageID(const char* name);
/// Directory, old directory and display name of the ID's type (flag: name flag, may be null).
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDir(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDirOld(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeName(unsigned id, int* flag);
/// Chinese name and English code of the city in bits 24-31; "____" outside the table.
RM2_API const char* RM2_CALL IDIMAGE_GetCityChName(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetCityEnName(unsigned id);
/// Whether the ID's file exists: VFile::Exists(name, 3).
RM2_API bool RM2_CALL IDIMAGE_IsImageExist(unsigned id);
/// 1 for the "boy" IDs of types 200 and 210-215, else 0.
RM2_API int RM2_CALL IDIMAGE_IsBoyType(const unsigned* id);
