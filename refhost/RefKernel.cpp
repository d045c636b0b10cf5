// The reference kernel: message log, event source, module registry.
#include <cstdarg>
#include <cstdio>

#include "refhost/RefHost.h"

namespace refhost {

// The text is formatted before the lock is taken, so the mutex covers just the append and the
// echo. A null format stores an empty text, a null tag an empty tag.
void RefMessageLog::Write(const char* tag, const char* format, ...)
{
    std::string text;
    if (format) {
        va_list args;
        va_start(args, format);
        va_list again;
        // The measuring vsnprintf consumes args, so the writing pass needs its own copy.
        va_copy(again, args);
        int n = std::vsnprintf(nullptr, 0, format, args);
        if (n > 0) {
            // The extra byte holds the terminator and is trimmed afterwards: for "ab", n is 2, the
            // buffer grows to 3 and ends at 2. A zero or negative n leaves the text empty.
            text.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(&text[0], text.size(), format, again);
            text.resize(static_cast<size_t>(n));
        }
        va_end(again);
        va_end(args);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({tag ? tag : "", text});
    if (m_bEcho)
        std::fprintf(stderr, "[%s] %s\n", m_lines.back().tag.c_str(), text.c_str());
}

std::vector<RefMessageLog::Line> RefMessageLog::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void RefMessageLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

void RefMessageLog::SetEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEcho = echo;
}

// Duplicates are kept, so a listener subscribed twice with matching keys is called twice per Send.
void RefEventSource::Subscribe(int key1, int key2, int moduleID, IEventListener* listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subs.push_back({key1, key2, moduleID, listener});
}

// Removes every entry with exactly these three values; a key of 0 here matches just a stored 0,
// not any key as in Send.
void RefEventSource::Unsubscribe(int key1, int key2, int moduleID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_subs.begin(); it != m_subs.end();) {
        if (it->key1 == key1 && it->key2 == key2 && it->moduleID == moduleID)
            it = m_subs.erase(it);
        else
            ++it;
    }
}

int RefEventSource::Send(int key1, int key2)
{
    // Listeners may subscribe or unsubscribe while handling the event, so the
    // delivery runs over a copy taken before the first call.
    std::vector<Subscription> subs = Subscriptions();
    KernelEvent event{key1, key2};
    int result = 0;
    for (const Subscription& s : subs) {
        // A stored key of 0 is a wildcard: {5, 0} receives Send(5, 9) but not Send(6, 9). The last
        // matching listener's result wins, and 0 is returned when none matches.
        if ((s.key1 == 0 || s.key1 == key1) && (s.key2 == 0 || s.key2 == key2) && s.listener)
            result = s.listener->OnEvent(&event);
    }
    return result;
}

std::vector<RefEventSource::Subscription> RefEventSource::Subscriptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subs;
}

// Registering a name again replaces the pointer without calling Destroy on the earlier module.
void RefRegistry::Register(const char* name, IModule* module)
{
    if (name)
        m_modules[name] = module;
}

// Drops the entry without destroying the module, unlike UnloadModule.
void RefRegistry::Unregister(const char* name)
{
    if (name)
        m_modules.erase(name);
}

IModule* RefRegistry::FindModule(const char* name)
{
    if (!name)
        return nullptr;
    auto it = m_modules.find(name);
    return it == m_modules.end() ? nullptr : it->second;
}

int RefRegistry::UnloadModule(const char* name, int moduleID)
{
    // Recorded before the lookup, so failed unloads are logged too.
    unloads.emplace_back(name ? name : "", moduleID);
    if (!name)
        return -1;
    auto it = m_modules.find(name);
    if (it == m_modules.end())
        return -1;
    IModule* module = it->second;
    // The entry goes first, so a lookup made from within Destroy no longer finds the module.
    m_modules.erase(it);
    if (module)
        module->Destroy();
    return 0;
}

// Runs nothing: it records the arguments, moduleID first, and returns the preset dispatchResult.
int RefRegistry::Dispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7)
{
    calls.push_back({"Dispatch7", {moduleID, w1, w2, w3, w4, w5, w6, w7}});
    return dispatchResult;
}

int RefRegistry::Dispatch6(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6)
{
    calls.push_back({"Dispatch6", {moduleID, w1, w2, w3, w4, w5, w6}});
    return dispatchResult;
}

// Clearing hasRegistry makes the kernel act as one without a registry.
IModuleManager* RefKernel::GetModuleRegistry() { return hasRegistry ? &registry : nullptr; }

int RefKernel::KernelDispatch8(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8)
{
    calls.push_back({"KernelDispatch8", {moduleID, w1, w2, w3, w4, w5, w6, w7, w8}});
    return dispatchResult;
}

int RefKernel::KernelDispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7)
{
    calls.push_back({"KernelDispatch7", {moduleID, w1, w2, w3, w4, w5, w6, w7}});
    return dispatchResult;
}

IMessageLog* RefKernel::GetMessageLog() { return hasLog ? &log : nullptr; }

} // namespace refhost
