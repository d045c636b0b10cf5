// Little-endian byte building and reading for the tool's own file writers and
// head readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace resmod {

// Converts integers to little-endian bytes and back by shifting, so neither the host's byte order
// nor the alignment of the data matters. The writer appends to one vector, its wider writes built
// from the narrower ones. The reader moves its position only when a read succeeds, so a failed
// read leaves both the position and the caller's value as they were. Views and readers borrow
// their memory: the buffer must outlive them and must not be reallocated meanwhile.
class ByteWriter {
public:
    void U8(uint32_t v) { m_b.push_back(uint8_t(v)); }
    void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v);
        U16(v >> 16);
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void Bytes(const void* p, size_t n)
    {
        const uint8_t* s = static_cast<const uint8_t*>(p);
        m_b.insert(m_b.end(), s, s + n);
    }
    void Text(const std::string& s) { Bytes(s.data(), s.size()); }
    void Zeros(size_t n) { m_b.insert(m_b.end(), n, 0); }
    // Overwrites in place and never grows the buffer, so the four bytes from at must already be
    // written. Patching 0x0102 at 8 stores 02 01 00 00 in bytes 8 to 11.
    void PatchU32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    size_t size() const { return m_b.size(); }
    std::vector<uint8_t>& bytes() { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// Bytes owned elsewhere: a vector or a file read into memory.
struct ByteView {
    const uint8_t* p = nullptr;
    size_t n = 0;
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : p(data), n(size) {}
    // Not explicit, so a vector can be passed wherever a view is expected.
    ByteView(const std::vector<uint8_t>& v) : p(v.data()), n(v.size()) {}
    const uint8_t* data() const { return p; }
    size_t size() const { return n; }
    uint8_t operator[](size_t i) const { return p[i]; }
};

// Reads from a byte buffer; every read says whether the bytes were there, and
// the reader remembers where the buffer ran out and what it was reading.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
    explicit ByteReader(ByteView v) : m_p(v.data()), m_n(v.size()) {}

    size_t pos() const { return m_pos; }
    size_t size() const { return m_n; }
    size_t left() const { return m_n - m_pos; }
    // Compares with what is left instead of adding n to the position, which could wrap for a huge
    // n; the subtraction cannot, as the position never passes the size.
    bool Has(size_t n) const { return n <= m_n - m_pos; }
    bool Seek(size_t at)
    {
        // The end itself is a valid position, with nothing left to read.
        if (at > m_n)
            return false;
        m_pos = at;
        return true;
    }
    bool Skip(size_t n)
    {
        if (!Has(n))
            return false;
        m_pos += n;
        return true;
    }
    bool U8(uint32_t& v)
    {
        if (!Has(1))
            return false;
        v = m_p[m_pos++];
        return true;
    }
    bool U16(uint32_t& v)
    {
        if (!Has(2))
            return false;
        v = uint32_t(m_p[m_pos]) | uint32_t(m_p[m_pos + 1]) << 8;
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (!Has(4))
            return false;
        v = uint32_t(m_p[m_pos]) | uint32_t(m_p[m_pos + 1]) << 8 | uint32_t(m_p[m_pos + 2]) << 16 |
            uint32_t(m_p[m_pos + 3]) << 24;
        m_pos += 4;
        return true;
    }
    bool I32(int32_t& v)
    {
        uint32_t u;
        if (!U32(u))
            return false;
        v = int32_t(u);
        return true;
    }
    // Counts from the start of the buffer, not from the current position, and checks no bounds.
    const uint8_t* at(size_t offset) const { return m_p + offset; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// The caller must make sure that four bytes are readable at p.
inline uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace resmod
