// CIDImage: the in-memory form of one image addressed by image ID, loaded
// from its frame file through VFile.
#pragma once

#include <cstdint>
#include <cstdio>

#include "IIDImage.h"

class IVFileStream;

// Outcome of reading a frame file; each failure has its load message.
enum class IDLoadResult {
    Ok,
    CopyRight, // wrong CopyRight word
    FileID,    // wrong FileID word, or a head or image-wide block that the file cannot back
    NakedRead, // a surface, or frame data around it, could not be read
    Change4444,
    Change8888,
};

// The message a failure is logged with (null for Ok).
const char* IDLoadMessage(IDLoadResult result);

class CIDImage final : public IIDImage {
public:
    CIDImage();
    // Not virtual: IIDImage has no virtual destructor, so the owner deletes
    // the object through this class. Does what Unload does.
    ~CIDImage();

    CIDImage(const CIDImage&) = delete;
    CIDImage& operator=(const CIDImage&) = delete;

    int AddRef() override;
    int GetRef() override;
    int Release() override;
    int GetDirCount() override;
    int GetFrameCount() override;
    int GetFramesPerDir(int dir) override;
    IDImageInfo* GetInfo() override;
    IDFrameInfo* GetFrame(int dir, int frame) override;
    IDDirInfo* GetDirInfo(int dir) override;
    int GetVersion() override;
    unsigned GetID() override;
    const char* GetFileName() override;
    unsigned GetLastUse() override;
    void SetVersion(int version) override;
    void SetID(unsigned id) override;
    void SetFileName(const char* name) override;
    void SetFrameCount(int count) override;
    void SetDirCount(int count) override;
    void SetFramesPerDir(int count) override;
    void SetLastUse(unsigned tick) override;
    int Load() override;
    int Save(unsigned version, int dir) override;
    void Unload() override;
    int BuildColumns(int step) override;
    void SetColumn(int index, int y) override;
    int HitColumn(int x, int y, int tolerance, bool anyX) override;
    int TryUnload() override;
    int ResetDirInfo() override;
    int ComputeBounds(int* left, int* top, int* right, int* bottom) override;
    int GetImageWord() override;

    // Fills the frames' ext points from the "ext" companion file of the ID;
    // a missing file is not an error. AddRef calls it after loading an image
    // of a type with ext points (the table in IDImageTexts.h) and ignores the
    // outcome.
    int LoadExt();

    // The load core: reads a frame file from an open stream into this
    // object (what it held before is released first). Load opens the file
    // and logs the outcome; fuzzers and benchmarks call this directly.
    IDLoadResult ReadFrameFile(IVFileStream* file);
    // Reads an "ext" companion file from an open stream; true when points
    // were taken.
    bool ReadExtFile(IVFileStream* file);

    static const int kFileNameSize = 260;

private:
    void FreeColumnTables();
    void FreeDirTable();
    int ValidFrames() const;
    bool CanWrite(unsigned version, int first, int count) const;
    bool WriteFrameFile(FILE* file, unsigned version, int first, int count, int headDirs, int dirFirst,
                        int dirRecords);
    int SaveWhole(unsigned version, FILE* trace);
    int SaveDirection(unsigned version, int dir, FILE* trace);

    uint32_t m_dwVersion = kFrameVersionNewest;
    uint32_t m_dwID = 0;
    int32_t m_dwRef = 0;
    char m_szFileName[kFileNameSize] = {};
    int32_t m_nFrameCount = 0;
    int32_t m_nDirCount = 0;
    int32_t m_nFramesPerDir = 0;
    IDFrameInfo* m_FrameInfo = nullptr;
    IDImageInfo m_Info = {};
    int32_t m_nImageWord = 0;
    IDDirInfo* m_DirInfo = nullptr;
    uint32_t m_dwLastUse = 0;

    // Entries actually allocated in each table: the counts above can be
    // changed by the setters and through GetInfo without touching a table,
    // so every access is bounded by these.
    int32_t m_nFrameCapacity = 0;
    int32_t m_nColumnCapacity = 0;
    int32_t m_nDirCapacity = 0;
};
