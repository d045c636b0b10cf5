// POSIX backend of the platform layer: pthreads, condition variables on the
// monotonic clock, and a path lookup that answers as a Windows file system
// would ('\' separators, letter case ignored where the exact name is absent).
#ifndef _WIN32

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/NoThrow.h"
#include "platform/PlatformBackend.h"

namespace platform {

namespace {

uint64_t MonotonicMilliseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

timespec MonotonicDeadline(uint32_t milliseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000u;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool EntryExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// The entry of dir equal to name without regard to case; several candidates
// give the smallest, so that the answer does not depend on directory order.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found)
{
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    // Closed also when a name cannot be copied for want of memory.
    struct Closer {
        DIR* d;
        ~Closer() { closedir(d); }
    } closer{d};
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string entry = e->d_name;
        if (!detail::EqualNoCase(entry, name))
            continue;
        if (!any || entry < *found)
            *found = entry;
        any = true;
    }
    return any;
}

} // namespace

namespace detail {

uint32_t SystemTickCount()
{
    return static_cast<uint32_t>(MonotonicMilliseconds());
}

uint32_t SystemCoarseTickCount()
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
#else
    return SystemTickCount();
#endif
}

MessageBoxResult SystemMessageBox(const char* text, const char* caption)
{
    // No window system to ask: the text goes to the console and the answer is
    // the one that lets the program go on.
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return MessageBoxResult::Cancel;
}

} // namespace detail

LocalTime GetLocalTime()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    tm parts;
    localtime_r(&seconds, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000L);
    return t;
}

// ---- Mutex ----------------------------------------------------------------

// The system's part of the recursive mutex (Platform.h): a plain mutex,
// whose uncontended lock is cheaper than a recursive one's.
struct Mutex::Impl {
    pthread_mutex_t mutex;
};

Mutex::Mutex() : m_pImpl(new Impl)
{
    pthread_mutex_init(&m_pImpl->mutex, nullptr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_pImpl->mutex);
    delete m_pImpl;
}

void Mutex::LockSystem()
{
    pthread_mutex_lock(&m_pImpl->mutex);
}

void Mutex::UnlockSystem()
{
    pthread_mutex_unlock(&m_pImpl->mutex);
}

ThreadSlot::ThreadSlot()
{
    pthread_key_t key;
    m_valid = pthread_key_create(&key, nullptr) == 0;
    static_assert(sizeof(pthread_key_t) <= sizeof(uintptr_t), "a key fits a word");
    m_key = 0;
    if (m_valid)
        std::memcpy(&m_key, &key, sizeof key);
}
ThreadSlot::~ThreadSlot()
{
    if (m_valid) {
        pthread_key_t key;
        std::memcpy(&key, &m_key, sizeof key);
        pthread_key_delete(key);
    }
}
void* ThreadSlot::Get() const
{
    if (!m_valid)
        return nullptr;
    pthread_key_t key;
    std::memcpy(&key, &m_key, sizeof key);
    return pthread_getspecific(key);
}
bool ThreadSlot::Set(void* value)
{
    if (!m_valid)
        return false;
    pthread_key_t key;
    std::memcpy(&key, &m_key, sizeof key);
    return pthread_setspecific(key, value) == 0;
}

uintptr_t detail::SystemThreadTag()
{
    static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t fits a word");
    uintptr_t tag = 0;
    const pthread_t self = pthread_self();
    std::memcpy(&tag, &self, sizeof self);
    return tag;
}

// ---- Event ----------------------------------------------------------------

struct Event::Impl {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manualReset;
    bool signalled;
};

Event::Event(bool manualReset, bool initialState) : m_pImpl(new Impl)
{
    pthread_mutex_init(&m_pImpl->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_pImpl->cond, &attr);
    pthread_condattr_destroy(&attr);
    m_pImpl->manualReset = manualReset;
    m_pImpl->signalled = initialState;
}

Event::~Event()
{
    pthread_cond_destroy(&m_pImpl->cond);
    pthread_mutex_destroy(&m_pImpl->mutex);
    delete m_pImpl;
}

void Event::Signal()
{
    pthread_mutex_lock(&m_pImpl->mutex);
    m_pImpl->signalled = true;
    if (m_pImpl->manualReset)
        pthread_cond_broadcast(&m_pImpl->cond);
    else
        pthread_cond_signal(&m_pImpl->cond);
    pthread_mutex_unlock(&m_pImpl->mutex);
}

void Event::Reset()
{
    pthread_mutex_lock(&m_pImpl->mutex);
    m_pImpl->signalled = false;
    pthread_mutex_unlock(&m_pImpl->mutex);
}

bool Event::Wait(uint32_t milliseconds)
{
    pthread_mutex_lock(&m_pImpl->mutex);
    if (milliseconds == kInfinite) {
        while (!m_pImpl->signalled)
            pthread_cond_wait(&m_pImpl->cond, &m_pImpl->mutex);
    } else if (!m_pImpl->signalled && milliseconds > 0) {
        timespec deadline = MonotonicDeadline(milliseconds);
        while (!m_pImpl->signalled) {
            if (pthread_cond_timedwait(&m_pImpl->cond, &m_pImpl->mutex, &deadline) == ETIMEDOUT)
                break;
        }
    }
    bool taken = m_pImpl->signalled;
    if (taken && !m_pImpl->manualReset)
        m_pImpl->signalled = false;
    pthread_mutex_unlock(&m_pImpl->mutex);
    return taken;
}

// ---- Thread ---------------------------------------------------------------

namespace {

// Shared by the Thread object and the running thread; the last of the two to
// let go frees it, so a detached thread that ends later still finds it.
struct ThreadState {
    ThreadFunction fn;
    void* arg;
    ThreadPriority priority;
    unsigned result = 0;
    Event done{true, false};
    std::atomic<int> refs{2};
};

void ReleaseState(ThreadState* s)
{
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete s;
}

void ApplyPriority(ThreadPriority priority)
{
#ifdef __linux__
    // Threads of the normal policy differ only by their nice value, which
    // Linux keeps per thread. Raising it needs privileges; failing is fine.
    if (priority == ThreadPriority::Normal)
        return;
    id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, tid);
    if (errno != 0)
        return;
    setpriority(PRIO_PROCESS, tid, nice + (priority == ThreadPriority::Low ? 5 : -5));
#else
    (void)priority;
#endif
}

void* ThreadProc(void* param)
{
    ThreadState* s = static_cast<ThreadState*>(param);
    ApplyPriority(s->priority);
    s->result = s->fn(s->arg);
    s->done.Signal();
    ReleaseState(s);
    return nullptr;
}

} // namespace

struct Thread::Impl {
    pthread_t thread;
    ThreadState* state = nullptr;
};

Thread::Thread() : m_pImpl(new Impl) {}

Thread::~Thread()
{
    Detach();
    delete m_pImpl;
}

bool Thread::Start(ThreadFunction fn, void* arg, ThreadPriority priority)
{
    if (!fn)
        return false;
    if (m_pImpl->state) {
        if (Running())
            return false;
        Join(0);
    }
    ThreadState* s = new ThreadState;
    s->fn = fn;
    s->arg = arg;
    s->priority = priority;
    if (pthread_create(&m_pImpl->thread, nullptr, ThreadProc, s) != 0) {
        delete s;
        return false;
    }
    m_pImpl->state = s;
    return true;
}

bool Thread::Join(uint32_t milliseconds, unsigned* result)
{
    ThreadState* s = m_pImpl->state;
    if (!s) {
        if (result)
            *result = 0;
        return true;
    }
    if (!s->done.Wait(milliseconds))
        return false;
    pthread_join(m_pImpl->thread, nullptr);
    if (result)
        *result = s->result;
    ReleaseState(s);
    m_pImpl->state = nullptr;
    return true;
}

void Thread::Detach()
{
    ThreadState* s = m_pImpl->state;
    if (!s)
        return;
    if (s->done.Wait(0))
        pthread_join(m_pImpl->thread, nullptr);
    else
        pthread_detach(m_pImpl->thread);
    ReleaseState(s);
    m_pImpl->state = nullptr;
}

bool Thread::Running() const
{
    return m_pImpl->state && !m_pImpl->state->done.Wait(0);
}

// ---- Files ----------------------------------------------------------------

std::string ResolvePath(const char* path)
{
    std::string norm = detail::NormalizeSeparators(path);
    if (norm.empty() || EntryExists(norm))
        return norm;

    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= norm.size();) {
        size_t slash = norm.find('/', pos);
        if (slash == std::string::npos)
            slash = norm.size();
        if (slash > pos)
            parts.push_back(norm.substr(pos, slash - pos));
        pos = slash + 1;
    }

    std::string result = norm[0] == '/' ? "/" : "";
    bool lost = false; // below a missing component nothing can match
    for (const std::string& part : parts) {
        std::string chosen = part;
        if (!lost && part != "." && part != "..") {
            std::string exact = JoinPath(result, part);
            if (!EntryExists(exact)) {
                std::string found;
                if (FindNoCase(result, part, &found))
                    chosen = found;
                else
                    lost = true;
            }
        }
        result = JoinPath(result, chosen);
    }
    if (norm.back() == '/' && !result.empty() && result.back() != '/')
        result.push_back('/');
    return result;
}

// Paths are resolved into strings; a failed allocation there is a failed
// call (NoThrow), never an exception out of the layer.

FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    return NoThrow<FILE*>(nullptr, [&] { return std::fopen(ResolvePath(path).c_str(), mode); });
}

bool DeleteFile(const char* path)
{
    if (!path)
        return false;
    return NoThrow(false, [&] { return unlink(ResolvePath(path).c_str()) == 0; });
}

bool MoveFile(const char* from, const char* to)
{
    if (!from || !to)
        return false;
    return NoThrow(false, [&] {
        std::string src = ResolvePath(from);
        std::string dst = ResolvePath(to);
#ifdef RENAME_NOREPLACE
        if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
#endif
        // The file system cannot refuse a replacement by itself.
        if (EntryExists(dst))
            return false;
        return std::rename(src.c_str(), dst.c_str()) == 0;
    });
}

bool ReplaceFile(const char* from, const char* to)
{
    if (!from || !to)
        return false;
    return NoThrow(false, [&] { return std::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) == 0; });
}

bool SetArchiveAttribute(const char* path)
{
    // The archive attribute replaces all others, read-only included; what
    // remains of it here is a file its owner may write.
    if (!path)
        return false;
    return NoThrow(false, [&] {
        std::string resolved = ResolvePath(path);
        struct stat st;
        if (stat(resolved.c_str(), &st) != 0)
            return false;
        return chmod(resolved.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
    });
}

FILE* CreateFreshFile(const char* path, FileAccess access)
{
    if (!path)
        return nullptr;
    return NoThrow<FILE*>(nullptr, [&]() -> FILE* {
        std::string resolved = ResolvePath(path);
        if (unlink(resolved.c_str()) != 0 && errno != ENOENT)
            return nullptr;
        const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
        int fd = open(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return nullptr;
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(resolved.c_str());
        }
        return file;
    });
}

bool RegularFileSize(const char* path, long long* size)
{
    if (!path || !size)
        return false;
    return NoThrow(false, [&] {
        struct stat st;
        if (stat(ResolvePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        *size = static_cast<long long>(st.st_size);
        return true;
    });
}

FILE* OpenLogFile(const char* path, const char* mode)
{
    if (!path || !mode || mode[0] != 'a')
        return nullptr;
    const bool update = std::strchr(mode, '+') != nullptr;
    // Non-blocking, so that a FIFO under the name cannot hold the open; what
    // was opened is then looked at before anything is written.
    const int fd = NoThrow(-1, [&] {
        return open(ResolvePath(path).c_str(), (update ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                    0666);
    });
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, update ? "a+" : "a");
    if (!file)
        close(fd);
    return file;
}

FILE* OpenRegularFile(const char* path, const char* mode)
{
    if (!path || !mode || mode[0] != 'r' || std::strchr(mode, '+'))
        return nullptr;
    // Non-blocking, so that a FIFO under the name cannot hold the open (on a
    // file on disk the flag changes nothing, so it stays). The name as given
    // is tried first; only a name that is not there is looked up without
    // regard to case.
    const auto openAt = [](const std::string& name) {
        return open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    };
    const int fd = NoThrow(-1, [&] {
        const std::string norm = detail::NormalizeSeparators(path);
        int opened = norm.empty() ? -1 : openAt(norm);
        if (opened < 0 && (norm.empty() || errno == ENOENT || errno == ENOTDIR))
            opened = openAt(ResolvePath(path));
        return opened;
    });
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

bool PinThisModule()
{
    // The library's own file, found from an address inside it, loaded again
    // without loading anything: RTLD_NODELETE then holds it in memory after
    // the last dlclose. The handle is never closed.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) == 0 || !info.dli_fname)
        return false;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::string GetTempDirectory()
{
    return NoThrow(std::string(), [] {
        const char* env = std::getenv("TMPDIR");
        std::string dir;
        if (env && *env) {
            dir = env;
        } else {
            struct stat st;
            if (stat("/tmp", &st) != 0 || !S_ISDIR(st.st_mode))
                return std::string();
            dir = "/tmp";
        }
        if (dir.back() != '/')
            dir.push_back('/');
        return dir;
    });
}

} // namespace platform

#endif // _WIN32
