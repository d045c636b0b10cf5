// The frame file: its constants and the little-endian word reader and writer
// that the ID image's loader and saver are built on. Private to idimage, its
// tests, fuzzers and benchmarks, and to the tool's reader and writer of them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "IIDImage.h"
#include "VFile.h"

constexpr uint32_t FourBytes(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// "VUF" 0x1A and "DIMG" as the words read from the first eight bytes.
constexpr uint32_t kFrameCopyRight = FourBytes('V', 'U', 'F', '\x1a');
constexpr uint32_t kFrameFileID = FourBytes('D', 'I', 'M', 'G');
constexpr int32_t kFrameHeadSize = 36; // what writers put
constexpr int kFramePoints = 4;        // points a frame has room for
constexpr int kFramePairs = 5;         // pairs the info block holds
constexpr int kExtPoints = 9;          // ext points a frame has room for
constexpr int kFrameDirBytes = 12;
// Files before kFrameVersionDirTable store no direction records: their direction count
// only sizes the table the loader builds, so it is held to this instead of
// the bytes left in the file.
constexpr int32_t kFrameMaxDirsWithoutRecords = 65536;
constexpr int kFrameSpanBytes = 12;
constexpr int kNakedHeadBytes = 16;

// Whether the points of an "ext" file are read at all: its head describes
// `described` frames of `perFrame` points each (the words at 8 and 16).
constexpr bool ExtPointsRead(int32_t perFrame, int32_t described)
{
    return perFrame >= 1 && perFrame <= kExtPoints && described > 0;
}

// The smallest number of bytes one frame takes in a file of that shape: all
// surfaces null images.
constexpr int64_t MinFrameBytes(uint32_t version, int pointCount, int secondImage)
{
    const FrameFileFields has = FrameFieldsOf(version);
    int64_t bytes = 8 + kNakedHeadBytes;
    if (has.dirTable)
        bytes += 4;
    if (has.frameWords) {
        bytes += 12 + int64_t(pointCount) * 8;
        if (secondImage)
            bytes += 8 + kNakedHeadBytes;
    }
    return bytes;
}

// Reads little-endian words from a VFile stream and answers how much of the
// file is left, so that counts can be checked before anything is allocated.
class FrameReader {
public:
    explicit FrameReader(IVFileStream* file) : m_file(file), m_size(file ? file->GetSize() : -1) {}

    bool Valid() const { return m_file && m_size >= 0; }

    bool Word(int32_t& value)
    {
        uint8_t b[4];
        if (!m_file || !m_file->Read(b, 4))
            return false;
        value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        return true;
    }

    bool Bytes(void* buffer, int length)
    {
        if (length == 0)
            return true;
        return m_file && length > 0 && m_file->Read(buffer, length);
    }

    // Goes to an offset from the start that lies within the file.
    bool Seek(int32_t offset)
    {
        if (!m_file || offset < 0 || offset > m_size)
            return false;
        m_file->Seek(offset, kVSeekSet);
        return m_file->Tell() == offset;
    }

    // Whether count entries of entryBytes each fit in the bytes left.
    bool Holds(int64_t count, int64_t entryBytes) const
    {
        if (count <= 0)
            return true;
        int64_t left = int64_t(m_size) - (m_file ? m_file->Tell() : m_size);
        if (left < 0)
            return false;
        // count <= left / entryBytes, without a 64-bit division where the
        // product of two 32-bit numbers answers it.
        if (count <= int64_t(UINT32_MAX) && entryBytes > 0 && entryBytes <= int64_t(UINT32_MAX))
            return uint64_t(count) * uint64_t(entryBytes) <= uint64_t(left);
        return count <= left / entryBytes;
    }

private:
    IVFileStream* m_file;
    int m_size;
};

struct FrameHead {
    uint32_t version = 0;
    int32_t headSize = 0;
    int32_t frameCount = 0;
    int32_t dirCount = 0;
    int32_t headWord7 = 0;   // kFrameVersionFrameWords and later, else 0
    int32_t pointCount = 0;  // likewise
    int32_t secondImage = 0; // likewise
};

// The head after CopyRight and FileID: four words, and three more from
// kFrameVersionFrameWords.
inline bool ReadFrameHead(FrameReader& in, FrameHead& head)
{
    int32_t version = 0;
    if (!in.Word(version) || !in.Word(head.headSize) || !in.Word(head.frameCount) || !in.Word(head.dirCount))
        return false;
    head.version = uint32_t(version);
    if (FrameFieldsOf(head.version).frameWords)
        return in.Word(head.headWord7) && in.Word(head.pointCount) && in.Word(head.secondImage);
    return true;
}

// Writes little-endian words to a file of the standard functions and
// remembers whether every write went through.
class FrameWriter {
public:
    explicit FrameWriter(FILE* file) : m_file(file) {}

    void Word(int32_t value)
    {
        uint32_t v = uint32_t(value);
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(b, 4);
    }

    void Bytes(const void* data, int length)
    {
        if (length > 0 && std::fwrite(data, 1, size_t(length), m_file) != size_t(length))
            m_ok = false;
    }

    // NakedWriteImage does not report short writes; the stream's error flag does.
    bool Ok() const { return m_ok && !std::ferror(m_file); }

private:
    FILE* m_file;
    bool m_ok = true;
};
