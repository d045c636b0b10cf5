// The library-wide Display and VFile pointers. Set on the host thread, read
// on the loader thread too, hence atomic.
#include "HostModules.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/Platform.h"

namespace {
std::atomic<Display*> g_pDisplay{nullptr};
std::atomic<VFile*> g_pVFile{nullptr};
// The stop of the calling thread's loader, null on every other thread. On
// Windows in a system slot: this compiler's thread_local there is an
// emulation that costs a call and a lookup on every read, and every
// operation of a stream and every Display or VFile access reads it.
#ifdef _WIN32
platform::ThreadSlot g_hostStopSlot;
const std::atomic<int>* ThreadHostStop() { return static_cast<const std::atomic<int>*>(g_hostStopSlot.Get()); }
#else
thread_local const std::atomic<int>* t_pHostStop = nullptr;
const std::atomic<int>* ThreadHostStop() { return t_pHostStop; }
#endif

// A stream opened on a loader thread: each operation asks first whether the
// loader may still make it.
class LoaderStream final : public IVFileStream {
public:
    explicit LoaderStream(IVFileStream* stream) : m_pStream(stream) {}
    bool Read(void* buffer, int length) override
    {
        // The check comes first and short-circuits, so a refused read returns false without
        // touching the host's stream.
        return !HostRefused(HostUse::Take) && m_pStream->Read(buffer, length);
    }
    int Seek(int offset, int origin) override
    {
        return HostRefused(HostUse::Take) ? -1 : m_pStream->Seek(offset, origin);
    }
    int GetSize() override { return HostRefused(HostUse::Take) ? 0 : m_pStream->GetSize(); }
    int Tell() override { return HostRefused(HostUse::Take) ? 0 : m_pStream->Tell(); }
    std::string GetPath() override { return HostRefused(HostUse::Take) ? std::string() : m_pStream->GetPath(); }
    void Close() override
    {
        // Abandoned, the stream is left to the host, whose VFile may be gone.
        if (!HostRefused(HostUse::GiveBack))
            m_pStream->Close();
        // The wrapper goes in either case, so it must come from new and must not be used after
        // Close.
        delete this;
    }

private:
    IVFileStream* m_pStream;
};
} // namespace

void SetThreadHostStop(const std::atomic<int>* stop)
{
#ifdef _WIN32
    g_hostStopSlot.Set(const_cast<std::atomic<int>*>(stop));
#else
    t_pHostStop = stop;
#endif
}

bool HostRefused(HostUse use)
{
    const std::atomic<int>* stop = ThreadHostStop();
    if (!stop)
        return false;
    const int state = stop->load(std::memory_order_seq_cst);
    return state >= (use == HostUse::Take ? kHostStopping : kHostAbandoned);
}

Display* GetLibDisplay()
{
    return HostRefused(HostUse::Take) ? nullptr : g_pDisplay.load(std::memory_order_acquire);
}

Display* GetLibDisplayToRelease()
{
    return HostRefused(HostUse::GiveBack) ? nullptr : g_pDisplay.load(std::memory_order_acquire);
}

void SetLibDisplay(Display* display)
{
    // The release store pairs with the acquire loads, so a thread that sees the new pointer also
    // sees what was written before it was set.
    g_pDisplay.store(display, std::memory_order_release);
}

VFile* GetLibVFile()
{
    return HostRefused(HostUse::Take) ? nullptr : g_pVFile.load(std::memory_order_acquire);
}

void SetLibVFile(VFile* vfile)
{
    g_pVFile.store(vfile, std::memory_order_release);
}

// Other letters are ignored and order does not matter: "rb" gives 1, "rt" gives 5, and a null mode
// gives 0.
int VFileModeFlags(const char* mode)
{
    if (!mode)
        return 0;
    int flags = 0;
    if (std::strchr(mode, 'r'))
        flags |= 1;
    if (std::strchr(mode, 'w'))
        flags |= 2;
    if (std::strchr(mode, 't'))
        flags |= 4;
    return flags;
}

IVFileStream* OpenVFile(const char* name, const char* mode)
{
    VFile* vfile = GetLibVFile();
    if (!vfile || !name)
        return nullptr;
    IVFileStream* stream = vfile->Open(name, VFileModeFlags(mode));
    if (!stream || !ThreadHostStop())
        return stream;
    LoaderStream* guarded = new (std::nothrow) LoaderStream(stream);
    if (!guarded)
        stream->Close();
    return guarded;
}
