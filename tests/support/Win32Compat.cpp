/*
 * Gives tests one set of calls for environment variables, file identity and scratch files, each
 * with a Windows and a POSIX body chosen at compile time.
 */
#include "Win32Compat.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace portable {

void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    // Also sets the process block that GetTempPathA reads; "" removes.
    _putenv_s(name, value ? value : "");
#else
    // Unlike on Windows, an empty value stays set as an empty variable here.
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

uint64_t FileIdentity(const std::string& path)
{
#ifdef _WIN32
    // Access 0 is enough to query the file, and backup semantics lets directories be opened too.
    HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok)
        return 0;
    // Adding 1 keeps index 0 apart from the 0 that means failure.
    return (uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) + 1;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return uint64_t(st.st_ino) + 1;
#endif
}

FILE* ScratchFile()
{
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    // A result larger than the buffer is the size needed, not a path written.
    DWORD n = ::GetTempPathA(sizeof(dir), dir);
    if (n == 0 || n > sizeof(dir) || ::GetTempFileNameA(dir, "rm2", 0, name) == 0)
        return nullptr;
    // 'D': the file goes when it is closed.
    return std::fopen(name, "w+bD");
#else
    return std::tmpfile();
#endif
}

} // namespace portable
