// Images addressed by image ID: the records the game reads by pointer and the
// IIDImage interface.
#pragma once

#include <cstddef>
#include <cstdint>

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

// One frame; frames lie direction-major.
struct IDFrameInfo {
    int32_t nLeft;
    int32_t nTop;
    TImage* pImage;      // main surface or null
    TImage* pImage2;     // second surface or null
    int32_t nWord5;      // kFrameVersionDirTable and later
    int32_t nWord6;      // kFrameVersionFrameWords and later, as nWord7 and nWord11
    int32_t nWord7;
    int32_t nLeft2;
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

// The interface has no virtual destructor: owners destroy the object through
// its class.
class IIDImage {
public:
    virtual int AddRef() = 0;
    virtual int GetRef() = 0;
    virtual int Release() = 0;
    virtual int GetDirCount() = 0;
    virtual int GetFrameCount() = 0;
    virtual int GetFramesPerDir(int dir) = 0;
    virtual IDImageInfo* GetInfo() = 0;
    virtual IDFrameInfo* GetFrame(int dir, int frame) = 0;
    virtual IDDirInfo* GetDirInfo(int dir) = 0;
    virtual int GetVersion() = 0;
    virtual unsigned GetID() = 0;
    virtual const char* GetFileName() = 0;
    virtual unsigned GetLastUse() = 0;
    virtual void SetVersion(int version) = 0;
    virtual void SetID(unsigned id) = 0;
    virtual void SetFileName(const char* name) = 0;
    virtual void SetFrameCount(int count) = 0;
    virtual void SetDirCount(int count) = 0;
    virtual void SetFramesPerDir(int count) = 0;
    virtual void SetLastUse(unsigned tick) = 0;
    virtual int Load() = 0;
    virtual int Save(unsigned version, int dir) = 0;
    virtual void Unload() = 0;
    virtual int BuildColumns(int step) = 0;
    virtual void SetColumn(int index, int y) = 0;
    virtual int HitColumn(int x, int y, int tolerance, bool anyX) = 0;
    virtual int TryUnload() = 0;
    virtual int ResetDirInfo() = 0;
    virtual int ComputeBounds(int* left, int* top, int* right, int* bottom) = 0;
    virtual int GetImageWord() = 0;
};
