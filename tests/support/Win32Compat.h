// Small helpers for what POSIX and Windows spell differently, so that one test
// runs on both: environment variables, where the system's temporary directory
// comes from, and the identity of a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace portable {

// The variable the system's temporary directory is read from (GetTempPathA
// takes TMP first; the POSIX backend reads TMPDIR).
#ifdef _WIN32
constexpr const char* kTempDirVariable = "TMP";
#else
constexpr const char* kTempDirVariable = "TMPDIR";
#endif

// Sets the variable for this process; null removes it.
void SetEnvironment(const char* name, const char* value);

// A number that stays the same while a file is the same file (the inode, or
// the file index on Windows), 0 when there is no such file.
uint64_t FileIdentity(const std::string& path);

// A scratch file open for reading and writing, removed when closed; null on
// failure. The C library's tmpfile() on Windows names its files from a
// counter of its own, so test programs running side by side collide.
FILE* ScratchFile();

} // namespace portable
