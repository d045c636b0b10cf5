// The operating-system services the library needs, behind a small interface
// free of system types. One backend per system (PlatformPosix.cpp now).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds since boot, unsigned 32-bit, wrapping. Tests replace the
// source with SetTickSource (null restores the system clock).
uint32_t GetTickCount();
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);
// The same tick read from the system's coarse clock: at most a few
// milliseconds behind GetTickCount, never ahead, and cheap enough for every
// cache hit. The test source, when set, stands for it too.
uint32_t GetCoarseTickCount();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

namespace detail {
uintptr_t SystemThreadTag(); // nonzero, different for every running thread
}

// A tag of the calling thread: its thread pointer where the compiler reads
// it in one instruction.
inline uintptr_t CurrentThreadTag()
{
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__aarch64__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return detail::SystemThreadTag();
#endif
}

// One pointer for each thread, null on a thread until it sets its own. A
// slot of the system's: on Windows the compiler's thread_local is emulated
// (a call through a lookup of its own on every access), and the system's
// slot is one short call. The object must outlive every thread that uses it.
class ThreadSlot {
public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    void* Get() const;
    // false when the system could not store it (the slot stays as it was).
    bool Set(void* value);

private:
    uintptr_t m_key;
    bool m_valid = false;
};

// Recursive, as a Windows mutex is: the owner may lock it again. The owner
// and the depth are kept here, beside the system's mutex, which is taken
// once by the outermost lock: a lock by the owner, and every unlock but the
// last, stay inline (a cache hit takes this lock). Only the owning thread
// ever finds its own tag in m_owner, so the relaxed reads of other threads
// decide nothing; m_depth is touched by the owner alone.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock()
    {
        const uintptr_t self = CurrentThreadTag();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        LockSystem();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock()
    {
        if (--m_depth == 0) {
            m_owner.store(0, std::memory_order_relaxed);
            UnlockSystem();
        }
    }

private:
    void LockSystem();
    void UnlockSystem();
    struct Impl;
    Impl* m_pImpl;
    std::atomic<uintptr_t> m_owner{0};
    unsigned m_depth = 0;
};

class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~MutexLock() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

// Manual reset: stays signalled until Reset. Automatic reset: one Wait takes
// the signal and releases exactly one waiter.
class Event {
public:
    Event(bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Signal();
    void Reset();
    // true when signalled, false on time-out. kInfinite waits without limit.
    bool Wait(uint32_t milliseconds);

private:
    struct Impl;
    Impl* m_pImpl;
};

enum class ThreadPriority { Normal, Low, High };
using ThreadFunction = unsigned (*)(void* arg);

class Thread {
public:
    Thread();
    ~Thread(); // a thread still running is detached, never killed
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    bool Start(ThreadFunction fn, void* arg, ThreadPriority priority);
    // true when the thread ended within the time; its result in *result.
    bool Join(uint32_t milliseconds, unsigned* result = nullptr);
    // Lets a thread that did not end run on by itself; its end frees it.
    void Detach();
    bool Running() const;

private:
    struct Impl;
    Impl* m_pImpl;
};

// Files. Paths as the library writes them, with '\' or '/' separators and in
// any letter case: where the exact name does not exist, each component is
// matched case-insensitively (POSIX). Every standard-library open of the
// library goes through OpenFile.
std::string ResolvePath(const char* path);
FILE* OpenFile(const char* path, const char* mode);
bool DeleteFile(const char* path);
bool MoveFile(const char* from, const char* to);
// Replaces `to` by `from` in one step where the system allows it.
bool ReplaceFile(const char* from, const char* to);
bool SetArchiveAttribute(const char* path);
// Who may read and write a file CreateFreshFile makes: its owner only, or
// whoever the system's default permissions let (saved image files).
enum class FileAccess { OwnerOnly, Default };
// Creates `path` as a new file open for writing in binary mode. A file or
// link left under that name is removed first (a link itself, never what it
// points to) and the creation is exclusive, so a name that reappears in
// between makes it fail rather than be followed. Null on failure.
FILE* CreateFreshFile(const char* path, FileAccess access = FileAccess::OwnerOnly);
// Size in bytes of the regular file at `path` (a link is followed); false
// for anything else (absent, a folder, a FIFO, a device). Opens nothing, so
// it never blocks.
bool RegularFileSize(const char* path, long long* size);
// Opens `path` for appending (mode "a" or "a+", with "b" or "t"), creating
// it when absent, only when it is a regular file: a FIFO or device under the
// name is refused without blocking. Null on failure.
FILE* OpenLogFile(const char* path, const char* mode);
// Opens `path` for reading (mode "r" or "rb") only when it is a regular file:
// a FIFO, device or folder under the name is refused without blocking. Null
// on failure.
FILE* OpenRegularFile(const char* path, const char* mode);

// A save that replaces its target in one step: the bytes go to a temporary
// file "<target>.tmp" beside it, made with CreateFreshFile, and take the
// target's place only after every write and the close succeeded. Whatever
// is not committed is removed when the object goes, and the target stays as
// it was.
class AtomicSave {
public:
    explicit AtomicSave(const char* target);
    ~AtomicSave();
    AtomicSave(const AtomicSave&) = delete;
    AtomicSave& operator=(const AtomicSave&) = delete;

    // The temporary file, null when it could not be made.
    FILE* File() const { return m_pFile; }
    const std::string& TempName() const { return m_tempName; }
    // Closes the temporary file; false when it was never open, a write on it
    // failed or the close did.
    bool Close();
    // Replaces the target by the closed temporary file; false keeps the
    // target (the temporary file goes with the object).
    bool Commit();
    // Removes the temporary file now; false when that failed.
    bool Discard();

private:
    std::string m_target;
    std::string m_tempName;
    FILE* m_pFile = nullptr;
    bool m_bPending = false; // the temporary file exists and is ours
};
// The temporary directory with a trailing separator, or empty when the
// system has none.
std::string GetTempDirectory();

// Called before a thread started here is left to end by itself: keeps the
// module that holds this code (the shared library, or the program it is
// linked into) mapped under that thread, whoever unloads it. On POSIX for
// the rest of the process; a Windows thread holds the DLL itself until it
// ends. True when it holds.
bool PinThisModule();

enum class MessageBoxResult { Ok, Cancel };
// A message box without owner window with OK and Cancel. Tests may replace
// it (null restores the system one).
MessageBoxResult ShowMessageBox(const char* text, const char* caption);
using MessageBoxHook = MessageBoxResult (*)(const char* text, const char* caption);
void SetMessageBoxHook(MessageBoxHook hook);

} // namespace platform
