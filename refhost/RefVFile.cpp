// The reference VFile: plain files under a root folder, read whole at Open
// into a stream object, and an in-memory stream with the same semantics.
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>

#include "platform/Platform.h"
#include "refhost/RefHost.h"

namespace refhost {

namespace {

// What the streams of one RefVFile share with it; a stream closed after its
// VFile is gone still finds it.
struct Shared {
    std::mutex mutex;
    int failReadIn = 0; // counts down to the failing Read
    int totalReads = 0;
    int openStreams = 0;
};

class ByteStream final : public IVFileStream {
public:
    ByteStream(std::vector<uint8_t> bytes, std::string path, std::shared_ptr<Shared> shared)
        : m_bytes(std::move(bytes)), m_path(std::move(path)), m_shared(std::move(shared))
    {
        if (m_shared) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            ++m_shared->openStreams;
        }
    }

    bool Read(void* buffer, int length) override
    {
        if (m_shared) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            ++m_shared->totalReads;
            if (m_shared->failReadIn > 0 && --m_shared->failReadIn == 0)
                return false;
        }
        if (length < 0 || (length > 0 && !buffer))
            return false;
        int64_t size = static_cast<int64_t>(m_bytes.size());
        int64_t avail = m_pos < size ? size - m_pos : 0;
        int64_t n = length < avail ? length : avail;
        if (n > 0)
            std::memcpy(buffer, m_bytes.data() + m_pos, static_cast<size_t>(n));
        // A short read leaves the position at the end, as the standard
        // functions do.
        m_pos += n;
        return n == length;
    }

    int Seek(int offset, int origin) override
    {
        int64_t target;
        if (origin == kVSeekSet)
            target = offset;
        else if (origin == kVSeekCur)
            target = m_pos + offset;
        else
            return -1;
        if (target < 0 || target > INT_MAX)
            return -1;
        m_pos = target;
        return 0;
    }

    int GetSize() override { return static_cast<int>(m_bytes.size()); }
    int Tell() override { return static_cast<int>(m_pos); }
    std::string GetPath() override { return m_path; }

    void Close() override
    {
        if (m_shared) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            --m_shared->openStreams;
        }
        delete this;
    }

private:
    std::vector<uint8_t> m_bytes;
    std::string m_path;
    std::shared_ptr<Shared> m_shared;
    int64_t m_pos = 0;
};

// Reads a regular file whole from an open FILE; false when it is not a
// regular file or larger than a stream can address. One open and one fstat
// per file: a host that stats a path before opening it pays for it on every
// small file.
bool ReadWholeFile(FILE* f, std::vector<uint8_t>* out)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out->clear();
    // One read of the size the file has at the open; a file that reports
    // no size is read in chunks to its end.
    const auto size = static_cast<uintmax_t>(st.st_size);
    bool ok = true;
    if (size > static_cast<uintmax_t>(INT_MAX))
        return false;
    if (size > 0) {
        out->resize(static_cast<size_t>(size));
        out->resize(std::fread(out->data(), 1, out->size(), f));
        return !std::ferror(f);
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (out->size() + n > static_cast<size_t>(INT_MAX)) {
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    if (std::ferror(f))
        ok = false;
    return ok;
}

} // namespace

struct RefVFile::Impl {
    std::string root;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    mutable std::mutex mutex;
    long cutAt = -1;
    std::function<void(const std::string&)> hook;
    std::map<std::string, int> opens;
    int totalOpens = 0;
    std::vector<int> existsArgs;

    // The exact path when it exists, else the case-insensitive match.
    std::string Locate(const char* name) const
    {
        std::string path = Join(name);
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            return path;
        return platform::ResolvePath(path.c_str());
    }

    // The file opened for reading: the exact path, else the
    // case-insensitive match; null when neither opens.
    FILE* OpenRead(const char* name) const
    {
        const std::string path = Join(name);
        if (FILE* f = std::fopen(path.c_str(), "rb"))
            return f;
        const std::string found = platform::ResolvePath(path.c_str());
        return found == path ? nullptr : std::fopen(found.c_str(), "rb");
    }

    std::string Join(const char* name) const
    {
        std::string rel = name ? name : "";
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        if (root.empty())
            return rel;
        return root.back() == '/' ? root + rel : root + "/" + rel;
    }
};

RefVFile::RefVFile(std::string root) : m_pImpl(new Impl)
{
    m_pImpl->root = std::move(root);
}

RefVFile::~RefVFile() { delete m_pImpl; }

void RefVFile::Destroy() { delete this; }

IVFileStream* RefVFile::Open(const char* name, int flags)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        hook = m_pImpl->hook;
    }
    if (hook)
        hook(name ? name : "");

    long cut;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        ++m_pImpl->totalOpens;
        ++m_pImpl->opens[name ? name : ""];
        cut = m_pImpl->cutAt;
    }
    // Read-only host: write access or a missing read bit is refused.
    if (!name || !(flags & 1) || (flags & ~5))
        return nullptr;
    FILE* f = m_pImpl->OpenRead(name);
    if (!f)
        return nullptr;
    std::vector<uint8_t> bytes;
    const bool read = ReadWholeFile(f, &bytes);
    std::fclose(f);
    if (!read)
        return nullptr;
    if (cut >= 0 && static_cast<size_t>(cut) < bytes.size())
        bytes.resize(static_cast<size_t>(cut));
    return new ByteStream(std::move(bytes), name, m_pImpl->shared);
}

bool RefVFile::Exists(const char* name, int what)
{
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        m_pImpl->existsArgs.push_back(what);
    }
    if (!name)
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(m_pImpl->Locate(name), ec);
}

void RefVFile::CutAt(long n)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->cutAt = n < 0 ? -1 : n;
}

void RefVFile::FailReadAt(int n)
{
    std::lock_guard<std::mutex> lock(m_pImpl->shared->mutex);
    m_pImpl->shared->failReadIn = n > 0 ? n : 0;
}

void RefVFile::SetOpenHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->hook = std::move(hook);
}

int RefVFile::OpenCount(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    auto it = m_pImpl->opens.find(name);
    return it == m_pImpl->opens.end() ? 0 : it->second;
}

int RefVFile::TotalOpens() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->totalOpens;
}

int RefVFile::TotalReads() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->shared->mutex);
    return m_pImpl->shared->totalReads;
}

int RefVFile::OpenStreams() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->shared->mutex);
    return m_pImpl->shared->openStreams;
}

std::vector<int> RefVFile::ExistsArgs() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->existsArgs;
}

const std::string& RefVFile::Root() const { return m_pImpl->root; }

std::string RefVFile::PathOf(const char* name) const { return m_pImpl->Join(name); }

IVFileStream* OpenMemoryStream(const void* data, size_t size, std::string path)
{
    if ((!data && size > 0) || size > static_cast<size_t>(INT_MAX))
        return nullptr;
    const auto* p = static_cast<const uint8_t*>(data);
    return new ByteStream(std::vector<uint8_t>(p, p + size), std::move(path), nullptr);
}

} // namespace refhost
