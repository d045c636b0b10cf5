// A writer of ".gsa" files and naked surface streams for tests and fuzz
// seeds, written from the file layout alone and sharing no code with the
// library's saver. Every word is written as given, so odd heads and tiles are
// as easy to describe as sound ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/FrameFileWriter.h"

namespace gsafile {

// Appends v as a little-endian 32-bit word.
void Put32(std::string* out, int32_t v);

// The 36-byte head: CopyRight, "IANI", version 0x10000, head size 36, then
// the tile width, tile height, width, height and frames as given.
std::string Head(int tileW, int tileH, int width, int height, int frames);

// One naked surface stream: the four head words and the rows as given.
std::string Naked(int w, int h, int pitch, int attrib, const std::string& rows);
std::string Naked(const framefile::Surface& s);

// A whole file: the head, then tile(f, r, c) for every frame, row and column
// of the grid the sizes give (in that nesting, the order of the file).
std::string Build(int tileW, int tileH, int width, int height, int frames,
                  const std::function<std::string(int f, int r, int c)>& tile);

} // namespace gsafile
