// Win32 backend of the platform layer, on the system's documented API.
#ifdef _WIN32

#include "platform/NoThrow.h"
#include "platform/PlatformBackend.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstring>

// windows.h maps these names to their A/W forms; the layer keeps its own.
#undef DeleteFile
#undef MoveFile
#undef ReplaceFile

namespace platform {

namespace detail {

uint32_t SystemTickCount() { return static_cast<uint32_t>(::GetTickCount()); }

// GetTickCount is already the coarse clock (a read of shared memory).
uint32_t SystemCoarseTickCount() { return static_cast<uint32_t>(::GetTickCount()); }

MessageBoxResult SystemMessageBox(const char* text, const char* caption)
{
    return ::MessageBoxA(nullptr, text, caption, MB_OKCANCEL) == IDOK ? MessageBoxResult::Ok : MessageBoxResult::Cancel;
}

} // namespace detail

LocalTime GetLocalTime()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// A critical section: like an unnamed mutex object it is owned by one thread
// at a time and may be taken again by its owner, but taking it free costs no
// call into the kernel (nor, under Wine, a round trip to wineserver, which
// made the locked paths of the image library ten times slower there).
struct Mutex::Impl {
    CRITICAL_SECTION section;
};

Mutex::Mutex() : m_pImpl(new Impl) { ::InitializeCriticalSection(&m_pImpl->section); }
Mutex::~Mutex()
{
    ::DeleteCriticalSection(&m_pImpl->section);
    delete m_pImpl;
}
void Mutex::LockSystem() { ::EnterCriticalSection(&m_pImpl->section); }
void Mutex::UnlockSystem() { ::LeaveCriticalSection(&m_pImpl->section); }

// Made before any thread of the library uses it; without a free index
// every Get answers null and every Set fails.
ThreadSlot::ThreadSlot()
{
    const DWORD index = ::TlsAlloc();
    m_valid = index != TLS_OUT_OF_INDEXES;
    m_key = m_valid ? index : 0;
}
ThreadSlot::~ThreadSlot()
{
    if (m_valid)
        ::TlsFree(static_cast<DWORD>(m_key));
}
void* ThreadSlot::Get() const { return m_valid ? ::TlsGetValue(static_cast<DWORD>(m_key)) : nullptr; }
bool ThreadSlot::Set(void* value) { return m_valid && ::TlsSetValue(static_cast<DWORD>(m_key), value); }

// Thread IDs are never 0.
uintptr_t detail::SystemThreadTag() { return ::GetCurrentThreadId(); }

struct Event::Impl {
    HANDLE handle;
};

Event::Event(bool manualReset, bool initialState)
    : m_pImpl(new Impl{::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr)})
{
}
Event::~Event()
{
    ::CloseHandle(m_pImpl->handle);
    delete m_pImpl;
}
void Event::Signal() { ::SetEvent(m_pImpl->handle); }
void Event::Reset() { ::ResetEvent(m_pImpl->handle); }
bool Event::Wait(uint32_t milliseconds)
{
    DWORD ms = milliseconds == kInfinite ? INFINITE : static_cast<DWORD>(milliseconds);
    return ::WaitForSingleObject(m_pImpl->handle, ms) == WAIT_OBJECT_0;
}

struct Thread::Impl {
    HANDLE handle = nullptr;
};

namespace {
struct StartRecord {
    ThreadFunction fn;
    void* arg;
    HMODULE module; // the reference the thread holds on the DLL, or null
};

DWORD WINAPI ThreadTrampoline(LPVOID param)
{
    StartRecord start = *static_cast<StartRecord*>(param);
    delete static_cast<StartRecord*>(param);
    DWORD code = static_cast<DWORD>(start.fn(start.arg));
    if (start.module)
        ::FreeLibraryAndExitThread(start.module, code); // does not return
    return code;
}

// A thread started from inside the DLL holds a reference to it until it
// ends: one left to run on by itself (Detach) keeps the library's code
// mapped when the host unloads the library meanwhile. Code linked into the
// program itself needs none.
HMODULE ReferenceThisModule()
{
    HMODULE module = nullptr;
    const auto address = reinterpret_cast<LPCSTR>(&ThreadTrampoline);
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              address, &module) ||
        module == ::GetModuleHandleA(nullptr))
        return nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module))
        return nullptr;
    return module;
}

int Win32Priority(ThreadPriority priority)
{
    switch (priority) {
    case ThreadPriority::Low:
        return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::High:
        return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::Normal:
        break;
    }
    return THREAD_PRIORITY_NORMAL;
}
} // namespace

Thread::Thread() : m_pImpl(new Impl) {}

// A thread that is still running keeps running on its own; it is never
// terminated here.
Thread::~Thread()
{
    if (m_pImpl->handle)
        ::CloseHandle(m_pImpl->handle);
    delete m_pImpl;
}

bool Thread::Start(ThreadFunction fn, void* arg, ThreadPriority priority)
{
    if (m_pImpl->handle || !fn)
        return false;
    auto* start = new StartRecord{fn, arg, ReferenceThisModule()};
    DWORD id = 0;
    m_pImpl->handle = ::CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &id);
    if (!m_pImpl->handle) {
        if (start->module)
            ::FreeLibrary(start->module);
        delete start;
        return false;
    }
    ::SetThreadPriority(m_pImpl->handle, Win32Priority(priority));
    return true;
}

bool Thread::Join(uint32_t milliseconds, unsigned* result)
{
    if (!m_pImpl->handle)
        return false;
    DWORD ms = milliseconds == kInfinite ? INFINITE : static_cast<DWORD>(milliseconds);
    if (::WaitForSingleObject(m_pImpl->handle, ms) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    ::GetExitCodeThread(m_pImpl->handle, &code);
    if (result)
        *result = static_cast<unsigned>(code);
    ::CloseHandle(m_pImpl->handle);
    m_pImpl->handle = nullptr;
    return true;
}

void Thread::Detach()
{
    if (!m_pImpl->handle)
        return;
    ::CloseHandle(m_pImpl->handle);
    m_pImpl->handle = nullptr;
}

bool Thread::Running() const
{
    return m_pImpl->handle && ::WaitForSingleObject(m_pImpl->handle, 0) == WAIT_TIMEOUT;
}

std::string ResolvePath(const char* path)
{
    // The file system already takes '\' and '/' and ignores letter case.
    return path ? std::string(path) : std::string();
}

FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    return std::fopen(path, mode);
}

bool DeleteFile(const char* path) { return path && ::DeleteFileA(path) != 0; }

bool MoveFile(const char* from, const char* to) { return from && to && ::MoveFileA(from, to) != 0; }

bool ReplaceFile(const char* from, const char* to)
{
    return from && to && ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SetArchiveAttribute(const char* path) { return path && ::SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE) != 0; }

FILE* CreateFreshFile(const char* path, FileAccess)
{
    if (!path)
        return nullptr;
    // A leftover link is deleted itself; only a plain file has its read-only
    // attribute cleared first, so no link target is ever touched.
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ::SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE);
    ::DeleteFileA(path);
    // CREATE_NEW is exclusive: a name that reappears in between, link or
    // file, fails it. The per-user temporary directory keeps other users out
    // of the temporary GIF files; saved files take the folder's permissions.
    HANDLE handle = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::DeleteFileA(path);
        return nullptr;
    }
    FILE* f = ::_fdopen(fd, "wb");
    if (!f) {
        ::_close(fd);
        ::DeleteFileA(path);
    }
    return f;
}

bool RegularFileSize(const char* path, long long* size)
{
    if (!path || !size)
        return false;
    struct _stati64 st;
    if (::_stati64(path, &st) != 0 || !(st.st_mode & _S_IFREG))
        return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}

// The file when it is a file on disk; anything else is closed.
static FILE* KeepIfRegular(FILE* file)
{
    if (!file)
        return nullptr;
    struct _stati64 st;
    if (::_fstati64(::_fileno(file), &st) != 0 || !(st.st_mode & _S_IFREG)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

FILE* OpenLogFile(const char* path, const char* mode)
{
    if (!path || !mode || mode[0] != 'a')
        return nullptr;
    // Only a file on disk: a device name such as CON or a pipe is refused.
    return KeepIfRegular(std::fopen(path, mode));
}

FILE* OpenRegularFile(const char* path, const char* mode)
{
    if (!path || !mode || mode[0] != 'r' || std::strchr(mode, '+'))
        return nullptr;
    // A folder opens for nothing; a device name such as CON or a pipe is
    // refused once opened.
    return KeepIfRegular(std::fopen(path, "rb"));
}

bool PinThisModule()
{
    // Every thread started here holds a reference to the DLL until it ends
    // (ReferenceThisModule), which keeps it mapped for as long as that thread
    // needs it and lets it unload after. Nothing more to hold.
    return true;
}

std::string GetTempDirectory()
{
    char buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof(buf), buf);
    if (n == 0 || n > sizeof(buf))
        return std::string();
    return NoThrow(std::string(), [&] { return std::string(buf, n); });
}

} // namespace platform

#endif // _WIN32
