// PNG files through libpng: RGBA 8-bit out, anything libpng reads in.
#pragma once

#include <string>

#include "Picture.h"

namespace resmod {

// Writes through a temporary name; exit code 2 on failure.
void WritePng(const std::string& path, const Picture& picture);
// Exit code 2 when the file cannot be read, 3 when it is not a PNG file.
Picture ReadPng(const std::string& path);

} // namespace resmod
