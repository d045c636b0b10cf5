// The library log: one message to the host's message log.
#include <atomic>
#include <cstdio>
#include <string>

#include "HostModules.h"
#include "frame/Module.h"

namespace {

// Set on the host thread before the loader thread starts, read by both.
std::atomic<ImageLibKernelSource> g_imageLibKernelSource{nullptr};

} // namespace

void SetImageLibKernelSource(ImageLibKernelSource source) { g_imageLibKernelSource.store(source); }

void WriteImageLibLog(const char* tag, const char* format, ...)
{
    const ImageLibKernelSource source = g_imageLibKernelSource.load();
    if (!source)
        return;
    va_list args;
    va_start(args, format);
    WriteKernelLogV(source(), tag, format, args);
    va_end(args);
}

void WriteKernelLog(IKernel* kernel, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteKernelLogV(kernel, tag, format, args);
    va_end(args);
}

void WriteKernelLogV(IKernel* kernel, const char* tag, const char* format, va_list args)
{
    // A loader of a library that is ending logs nothing.
    if (!kernel || !tag || !format || HostRefused(HostUse::Take))
        return;
    IMessageLog* log = kernel->GetMessageLog();
    if (!log)
        return;

    char small[512];
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0)
        return;

    // The host formats again: the finished text goes as an argument, so a
    // percent sign in a file name cannot be read as a conversion.
    if (static_cast<size_t>(needed) < sizeof(small)) {
        log->Write(tag, "%s", small);
        return;
    }
    // Without memory for the whole text, its beginning goes.
    std::string text;
    const bool whole = platform::NoThrow(false, [&] {
        text.assign(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
        return true;
    });
    log->Write(tag, "%s", whole ? text.c_str() : small);
}
