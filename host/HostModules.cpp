// The library-wide Display and VFile pointers. Set on the host thread, read
// on the loader thread too, hence atomic.
#include "HostModules.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<Display*> g_pDisplay{nullptr};
std::atomic<VFile*> g_pVFile{nullptr};
} // namespace

Display* GetLibDisplay()
{
    return g_pDisplay.load(std::memory_order_acquire);
}

void SetLibDisplay(Display* display)
{
    g_pDisplay.store(display, std::memory_order_release);
}

VFile* GetLibVFile()
{
    return g_pVFile.load(std::memory_order_acquire);
}

void SetLibVFile(VFile* vfile)
{
    g_pVFile.store(vfile, std::memory_order_release);
}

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
    return vfile->Open(name, VFileModeFlags(mode));
}
