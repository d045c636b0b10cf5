// The reference VFile: plain files under a root folder, read whole at Open
// into a stream object, and an in-memory stream with the same semantics.
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/Platform.h"
#include "refhost/RefHost.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef S_ISREG
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#endif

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

// A stream, its bytes and its path in one heap block: opening a small file
// costs one allocation.
class ByteStream final : public IVFileStream {
public:
    // A stream with room for `capacity` bytes (its size until SetSize), or
    // null when the block cannot be had.
    static ByteStream* Make(size_t capacity, std::string_view path, std::shared_ptr<Shared> shared)
    {
        void* block = ::operator new(sizeof(ByteStream) + capacity + path.size(), std::nothrow);
        if (!block)
            return nullptr;
        return new (block) ByteStream(capacity, path, std::move(shared));
    }

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    // Shortens the stream to its first n bytes.
    void SetSize(size_t n)
    {
        if (n < m_size)
            m_size = n;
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
        int64_t size = static_cast<int64_t>(m_size);
        int64_t avail = m_pos < size ? size - m_pos : 0;
        int64_t n = length < avail ? length : avail;
        if (n > 0)
            std::memcpy(buffer, Bytes() + m_pos, static_cast<size_t>(n));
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

    int GetSize() override { return static_cast<int>(m_size); }
    int Tell() override { return static_cast<int>(m_pos); }
    std::string GetPath() override
    {
        return std::string(reinterpret_cast<const char*>(Bytes() + m_capacity), m_pathSize);
    }

    void Close() override
    {
        if (m_shared) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            --m_shared->openStreams;
        }
        this->~ByteStream();
        ::operator delete(this);
    }

private:
    ByteStream(size_t capacity, std::string_view path, std::shared_ptr<Shared> shared)
        : m_size(capacity), m_capacity(capacity), m_pathSize(path.size()), m_shared(std::move(shared))
    {
        if (!path.empty())
            std::memcpy(Bytes() + capacity, path.data(), path.size());
        if (m_shared) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            ++m_shared->openStreams;
        }
    }
    ~ByteStream() = default;

    size_t m_size;
    size_t m_capacity;
    size_t m_pathSize;
    std::shared_ptr<Shared> m_shared;
    int64_t m_pos = 0;
};

// Reads up to n bytes; how many were read, or -1 on an error.
int64_t ReadUpTo(int fd, uint8_t* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const size_t ask = n - done < size_t(1) << 30 ? n - done : size_t(1) << 30;
#ifdef _WIN32
        const int got = ::_read(fd, out + done, static_cast<unsigned>(ask));
#else
        const ssize_t got = ::read(fd, out + done, ask);
#endif
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return int64_t(done);
}

// The bytes of a file that reports no size, read in chunks to its end;
// false past what a stream can address.
bool ReadToEnd(int fd, std::vector<uint8_t>* out)
{
    uint8_t chunk[65536];
    for (;;) {
        const int64_t n = ReadUpTo(fd, chunk, sizeof chunk);
        if (n < 0 || out->size() + size_t(n) > static_cast<size_t>(INT_MAX))
            return false;
        if (n == 0)
            return true;
        out->insert(out->end(), chunk, chunk + n);
    }
}

// A stream over a regular file, read whole from an open descriptor; null
// when it is not a regular file, larger than a stream can address, or
// cannot be read. One fstat and, for a file that reports its size, one read
// of that size into the stream's own block: a host that stats a path before
// opening it, or reads through a buffer, pays for it on every small file.
ByteStream* ReadStream(int fd, std::string_view path, long cut, const std::shared_ptr<Shared>& shared)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const auto size = static_cast<uintmax_t>(st.st_size);
    if (size > static_cast<uintmax_t>(INT_MAX))
        return nullptr;
    ByteStream* stream = nullptr;
    if (size > 0) {
        stream = ByteStream::Make(static_cast<size_t>(size), path, shared);
        if (!stream)
            return nullptr;
        const int64_t n = ReadUpTo(fd, stream->Bytes(), static_cast<size_t>(size));
        if (n < 0) {
            stream->Close();
            return nullptr;
        }
        stream->SetSize(static_cast<size_t>(n));
    } else {
        std::vector<uint8_t> bytes;
        if (!ReadToEnd(fd, &bytes) || !(stream = ByteStream::Make(bytes.size(), path, shared)))
            return nullptr;
        if (!bytes.empty())
            std::memcpy(stream->Bytes(), bytes.data(), bytes.size());
    }
    if (cut >= 0)
        stream->SetSize(static_cast<size_t>(cut));
    return stream;
}

int OpenFd(const std::string& path)
{
#ifdef _WIN32
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

void CloseFd(int fd)
{
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

struct RefVFile::Impl {
    std::string root;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    mutable std::mutex mutex;
    long cutAt = -1;
    std::function<void(const std::string&)> hook;
    std::map<std::string, int, std::less<>> opens;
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
    // case-insensitive match; -1 when neither opens.
    int OpenRead(const std::string& path) const
    {
        const int fd = OpenFd(path);
        if (fd >= 0)
            return fd;
        const std::string found = platform::ResolvePath(path.c_str());
        return found == path ? -1 : OpenFd(found);
    }

    std::string Join(const char* name) const
    {
        const size_t n = name ? std::strlen(name) : 0;
        const bool slash = !root.empty() && root.back() != '/';
        std::string path;
        path.reserve(root.size() + slash + n);
        path += root;
        if (slash)
            path += '/';
        const size_t at = path.size();
        path.append(name ? name : "", n);
        for (size_t k = at; k < path.size(); ++k)
            if (path[k] == '\\')
                path[k] = '/';
        return path;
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
    const std::string_view key = name ? name : "";
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        ++m_pImpl->totalOpens;
        auto it = m_pImpl->opens.find(key);
        if (it == m_pImpl->opens.end())
            it = m_pImpl->opens.emplace(std::string(key), 0).first;
        ++it->second;
        cut = m_pImpl->cutAt;
    }
    // Read-only host: write access or a missing read bit is refused.
    if (!name || !(flags & 1) || (flags & ~5))
        return nullptr;
    const int fd = m_pImpl->OpenRead(m_pImpl->Join(name));
    if (fd < 0)
        return nullptr;
    ByteStream* stream = ReadStream(fd, key, cut, m_pImpl->shared);
    CloseFd(fd);
    return stream;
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
    ByteStream* stream = ByteStream::Make(size, path, nullptr);
    if (stream && size > 0)
        std::memcpy(stream->Bytes(), data, size);
    return stream;
}

} // namespace refhost
