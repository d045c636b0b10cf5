// What each system backend supplies to the system-independent part of the
// platform layer (Platform.cpp keeps the test hooks and path handling).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace platform {
namespace detail {

// The system clock in milliseconds since boot, truncated to 32 bits.
uint32_t SystemTickCount();
// The same clock at its coarse resolution (a few ms), cheaper to read.
uint32_t SystemCoarseTickCount();
// The system's own message box (no owner window, OK and Cancel).
MessageBoxResult SystemMessageBox(const char* text, const char* caption);

// Length of the GBK character that starts at s: 2 for a lead byte followed by
// a valid trail byte, else 1. A trail byte may be '\' or an ASCII letter, so
// separators and case folding must step over whole characters.
inline size_t GbkCharLength(const char* s)
{
    unsigned char lead = static_cast<unsigned char>(s[0]);
    unsigned char trail = static_cast<unsigned char>(s[1]);
    if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
        return 2;
    return 1;
}

// The path with every '\' that stands as a character of its own turned into '/'.
std::string NormalizeSeparators(const char* path);
// ASCII letters compared without case; the bytes of two-byte GBK characters
// compared exactly.
bool EqualNoCase(const std::string& a, const std::string& b);

} // namespace detail
} // namespace platform
