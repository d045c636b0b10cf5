// A host's VFile over files held in memory, shared by the benchmarks: the
// streams read the held bytes in place (no copy per open), so that a load
// timed through it costs what the library does, not the system's file open.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/RefHost.h" // TModule, VFile

namespace bench {

// A host's VFile over files held in memory (as a game's pack reader serves
// them): what a load costs without the system's file open, which under Wine
// is a server round trip of 100-200 us.
class MemoryVFile : public TModule<VFile> {
public:
    void Destroy() override {}
    // Names as the library asks for them (the same spelling, '\\' folders).
    void Add(const std::string& name, std::vector<uint8_t> bytes) { m_files[name] = std::move(bytes); }
    void Clear() { m_files.clear(); }
    IVFileStream* Open(const char* name, int flags) override
    {
        if (!name || !(flags & 1) || (flags & ~5))
            return nullptr;
        auto it = m_files.find(std::string_view(name));
        return it == m_files.end() ? nullptr : new Stream(it->second, it->first);
    }
    bool Exists(const char* name, int) override { return name && m_files.find(std::string_view(name)) != m_files.end(); }

private:
    class Stream final : public IVFileStream {
    public:
        Stream(const std::vector<uint8_t>& bytes, const std::string& name) : m_bytes(bytes), m_name(name) {}
        bool Read(void* buffer, int length) override
        {
            if (length < 0 || m_at > m_bytes.size() || size_t(length) > m_bytes.size() - m_at)
                return false;
            // The library reads its heads word by word: a call into the C
            // library's memcpy for 4 bytes would be most of such a read.
            if (length == 4)
                std::memcpy(buffer, m_bytes.data() + m_at, 4);
            else if (length)
                std::memcpy(buffer, m_bytes.data() + m_at, size_t(length));
            m_at += size_t(length);
            return true;
        }
        int Seek(int offset, int origin) override
        {
            if (origin != kVSeekSet && origin != kVSeekCur)
                return -1;
            const int64_t at = (origin == kVSeekCur ? int64_t(m_at) : 0) + offset;
            if (at < 0 || at > INT32_MAX)
                return -1;
            m_at = size_t(at);
            return 0;
        }
        int GetSize() override { return int(m_bytes.size()); }
        int Tell() override { return int(m_at); }
        std::string GetPath() override { return m_name; }
        void Close() override { delete this; }

    private:
        const std::vector<uint8_t>& m_bytes;
        const std::string& m_name;
        size_t m_at = 0;
    };
    std::map<std::string, std::vector<uint8_t>, std::less<>> m_files;
};

} // namespace bench
