// Faults planted by the tests, in the tool built beside them only
// (RESMOD_TEST_HOOKS); elsewhere they do nothing.
#pragma once

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>

namespace resmod {

// RESMOD_TEST_CRASH_ON=NAME: the worker that starts on a file of that base
// name dies by SIGSEGV, as a fault in the library would end it.
inline void CrashHook(const std::string& baseName)
{
#ifdef RESMOD_TEST_HOOKS
    const char* name = std::getenv("RESMOD_TEST_CRASH_ON");
    if (name && baseName == name) {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
#else
    (void)baseName;
#endif
}

// RESMOD_TEST_DIE_AFTER=NAME: the worker that checked a file of that base
// name dies by SIGSEGV once its result is sent, between two files.
inline bool& DieAfterThisFile()
{
    static bool die = false;
    return die;
}

inline void DieAfterHook(const std::string& baseName)
{
#ifdef RESMOD_TEST_HOOKS
    const char* name = std::getenv("RESMOD_TEST_DIE_AFTER");
    DieAfterThisFile() = name && baseName == name;
#else
    (void)baseName;
#endif
}

inline void DieAfterFileHook()
{
    if (DieAfterThisFile()) {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
}

// RESMOD_TEST_NO_MEMORY_AT=NAME: an allocation fails where the walk meets
// an entry of that name.
inline void NoMemoryHook(const char* entryName)
{
#ifdef RESMOD_TEST_HOOKS
    const char* name = std::getenv("RESMOD_TEST_NO_MEMORY_AT");
    if (name && std::string(entryName) == name)
        throw std::bad_alloc();
#else
    (void)entryName;
#endif
}

} // namespace resmod
