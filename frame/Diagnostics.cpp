// The assertion and the client log.
#include "frame/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/DiagnosticsInternal.h"
#include "platform/NoThrow.h"
#include "platform/Platform.h"

namespace {

std::atomic<bool> g_bAssertDialog{false};

struct AssertionStream {
    std::ofstream stream; // never opened: what it takes goes nowhere
    platform::Mutex lock; // assertions come from both threads
};
std::atomic<AssertionStream*> g_pAssertionStream{nullptr};

struct ClientLogState {
    platform::Mutex lock; // held from formatting to the end of writing
    char buffer[diag::kClientLogBufferSize] = {};
    std::vector<std::string> logged; // texts taken by WriteClientLogOnce, in order
    FILE* file = nullptr;
};
std::atomic<ClientLogState*> g_pClientLog{nullptr};

const char* OrEmpty(const char* s)
{
    return s ? s : "";
}

// One client-log line; once: unless the same text was taken before. The lock
// is held from formatting to the end of writing.
void WriteClientLogV(bool once, const char* format, va_list args)
{
    ClientLogState* state = g_pClientLog.load(std::memory_order_acquire);
    if (!state || !format)
        return;
    platform::MutexLock hold(state->lock);
    std::vsnprintf(state->buffer, sizeof(state->buffer), format, args);
    state->buffer[sizeof(state->buffer) - 1] = '\0'; // at most 1023 characters remain
    if (once) {
        for (const std::string& taken : state->logged) {
            if (taken == state->buffer)
                return;
        }
        // A text that cannot be kept is written all the same.
        platform::NoThrow([state] { state->logged.emplace_back(state->buffer); });
    }
    if (state->file)
        diag::WriteClientLogLine(state->file, platform::GetLocalTime(), state->buffer);
}

} // namespace

void ReportAssertion(const char* expression, const char* file, int line)
{
    expression = OrEmpty(expression);
    file = OrEmpty(file);
    if (g_bAssertDialog.load(std::memory_order_relaxed)) {
        char text[diag::kAssertTextSize];
        std::snprintf(text, sizeof(text),
                      " expression: %s\n file: %s\n line: %d\n \"OK\" to debug(Only in debug mode), \"Cancel\" to continue.",
                      expression, file, line);
        // Neither button does anything of its own.
        platform::ShowMessageBox(text, "ASSERT");
        WriteClientLogOnce("%s", text);
        return;
    }
    AssertionStream* sink = g_pAssertionStream.load(std::memory_order_acquire);
    if (!sink)
        return;
    platform::MutexLock hold(sink->lock);
    sink->stream << "ASSERT Detected:\n  expression is: " << expression << "\n  file = " << file
                 << "\n  line=" << line << "\n\n";
}

void SetAssertDialog(bool on)
{
    g_bAssertDialog.store(on, std::memory_order_relaxed);
}

void WriteClientLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteClientLogV(false, format, args);
    va_end(args);
}

void WriteClientLogOnce(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteClientLogV(true, format, args);
    va_end(args);
}

bool OpenClientLog(const char* path)
{
    ClientLogState* state = g_pClientLog.load(std::memory_order_acquire);
    if (!state)
        return false;
    platform::MutexLock hold(state->lock);
    if (state->file) {
        std::fclose(state->file);
        state->file = nullptr;
    }
    if (!path)
        return true;
    state->file = platform::OpenLogFile(path, "a");
    return state->file != nullptr;
}

void CloseClientLog()
{
    OpenClientLog(nullptr);
}

namespace diag {

void CreateAssertionStream()
{
    if (!g_pAssertionStream.load())
        g_pAssertionStream.store(new AssertionStream, std::memory_order_release);
}

void DestroyAssertionStream()
{
    delete g_pAssertionStream.exchange(nullptr, std::memory_order_acq_rel);
}

void CreateClientLogState()
{
    if (g_pClientLog.load())
        return;
    CheckClientLogSize("client.log");
    g_pClientLog.store(new ClientLogState, std::memory_order_release);
}

void DestroyClientLogState()
{
    ClientLogState* state = g_pClientLog.exchange(nullptr, std::memory_order_acq_rel);
    if (!state)
        return;
    if (state->file)
        std::fclose(state->file);
    delete state;
}

bool CheckClientLogSize(const char* path)
{
    // Measured without opening it: a FIFO or device under the name would
    // block the open, and only a file on disk can grow too large.
    long long size = -1;
    if (!platform::RegularFileSize(path, &size) || size <= kClientLogSizeLimit)
        return false;
    // Only a log that opens for reading goes; one that cannot be opened is
    // left alone.
    FILE* file = platform::OpenRegularFile(path, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return platform::DeleteFile(path);
}

void WriteClientLogLine(FILE* file, const platform::LocalTime& t, const char* text)
{
    std::fprintf(file, "[%d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]%s\n", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, t.millisecond, text);
    std::fflush(file);
}

} // namespace diag
