// The system-independent part of the platform layer: the test hooks and the
// path helpers the backends share.
#include <atomic>

#include "platform/NoThrow.h"
#include "platform/PlatformBackend.h"

namespace platform {

namespace {
// Atomic, because a hook may be set while other threads read it. The release store pairs with the
// acquire load, so whatever the setter prepared beforehand is visible to the call.
std::atomic<TickSource> g_tickSource{nullptr};
std::atomic<MessageBoxHook> g_messageBoxHook{nullptr};
} // namespace

uint32_t GetTickCount()
{
    // Loaded once into a local: a reset to null between the test and the call cannot turn into a
    // call through null.
    TickSource source = g_tickSource.load(std::memory_order_acquire);
    return source ? source() : detail::SystemTickCount();
}

uint32_t GetCoarseTickCount()
{
    TickSource source = g_tickSource.load(std::memory_order_acquire);
    return source ? source() : detail::SystemCoarseTickCount();
}

void SetTickSource(TickSource source)
{
    g_tickSource.store(source, std::memory_order_release);
}

MessageBoxResult ShowMessageBox(const char* text, const char* caption)
{
    // Replaced before the choice below, so a hook and the system box alike get real strings.
    if (!text)
        text = "";
    if (!caption)
        caption = "";
    MessageBoxHook hook = g_messageBoxHook.load(std::memory_order_acquire);
    return hook ? hook(text, caption) : detail::SystemMessageBox(text, caption);
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    g_messageBoxHook.store(hook, std::memory_order_release);
}

AtomicSave::AtomicSave(const char* target)
{
    if (!target)
        return;
    // Without memory for the names there is no save: no file is made.
    NoThrow([&] {
        m_target = target;
        // Assigned last, so a non-empty m_tempName means that both names were built.
        m_tempName = m_target + ".tmp";
    });
    if (m_tempName.empty())
        return;
    m_pFile = CreateFreshFile(m_tempName.c_str(), FileAccess::Default);
    // Set only for a file made here; Discard deletes nothing otherwise.
    m_bPending = m_pFile != nullptr;
}

AtomicSave::~AtomicSave()
{
    Discard();
}

bool AtomicSave::Close()
{
    if (!m_pFile)
        return false;
    // A failed write leaves only the stream's error flag; the close reports
    // what failed while flushing.
    const bool written = std::ferror(m_pFile) == 0;
    const bool closed = std::fclose(m_pFile) == 0;
    // Null marks the stream as closed: Commit requires it, and Discard will not close it twice.
    m_pFile = nullptr;
    return written && closed;
}

bool AtomicSave::Commit()
{
    if (!m_bPending || m_pFile)
        return false;
    // On failure m_bPending stays set, so Commit can be tried again or Discard can remove the
    // file.
    if (!ReplaceFile(m_tempName.c_str(), m_target.c_str()))
        return false;
    m_bPending = false;
    return true;
}

bool AtomicSave::Discard()
{
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_bPending)
        return true;
    // Cleared before the deletion, so a failed one is reported once and not repeated by the
    // destructor.
    m_bPending = false;
    return DeleteFile(m_tempName.c_str());
}

namespace detail {

std::string NormalizeSeparators(const char* path)
{
    std::string out;
    if (!path)
        return out;
    for (const char* p = path; *p;) {
        // Bytes 95 5C 5C 62 become 95 5C 2F 62: the first 5C is a trail byte and stays.
        size_t n = GbkCharLength(p);
        if (n == 1 && *p == '\\')
            out.push_back('/');
        else
            out.append(p, n);
        p += n;
    }
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    // Testing pa alone is enough: a terminator in b has length 1 and differs from every character
    // of a, which ends the loop.
    while (*pa) {
        size_t na = GbkCharLength(pa);
        size_t nb = GbkCharLength(pb);
        if (na != nb)
            return false;
        // Folding a trail byte would make different characters equal, such as 81 41 and 81 61.
        if (na == 2) {
            if (pa[0] != pb[0] || pa[1] != pb[1])
                return false;
        } else {
            char ca = *pa, cb = *pb;
            if (ca >= 'A' && ca <= 'Z')
                ca = static_cast<char>(ca - 'A' + 'a');
            if (cb >= 'A' && cb <= 'Z')
                cb = static_cast<char>(cb - 'A' + 'a');
            if (ca != cb)
                return false;
        }
        pa += na;
        pb += nb;
    }
    return *pb == '\0';
}

} // namespace detail
} // namespace platform
