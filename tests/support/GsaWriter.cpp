// The test writer of ".gsa" files.
#include "GsaWriter.h"

namespace gsafile {

void Put32(std::string* out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>(u >> (8 * i)));
}

std::string Head(int tileW, int tileH, int width, int height, int frames)
{
    // The eight text bytes and seven words of four bytes make the 36 that the head states as its
    // own size.
    std::string out("VUF\x1a" "IANI", 8);
    for (int32_t v : {0x10000, 36, tileW, tileH, width, height, frames})
        Put32(&out, v);
    return out;
}

std::string Naked(int w, int h, int pitch, int attrib, const std::string& rows)
{
    std::string out;
    for (int32_t v : {w, h, pitch, attrib})
        Put32(&out, v);
    return out + rows;
}

std::string Naked(const framefile::Surface& s)
{
    return Naked(s.w, s.h, s.pitch, s.attrib, std::string(s.rows.begin(), s.rows.end()));
}

std::string Build(int tileW, int tileH, int width, int height, int frames,
                  const std::function<std::string(int f, int r, int c)>& tile)
{
    std::string out = Head(tileW, tileH, width, height, frames);
    // Rounds up so that a partly covered tile counts: width 65 with tiles of 32 gives 3 columns,
    // and width 0 gives none. Both tile sizes are divisors here and must not be 0.
    const int cols = (width + tileW - 1) / tileW;
    const int rows = (height + tileH - 1) / tileH;
    for (int f = 0; f < frames; ++f)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                out += tile(f, r, c);
    // Whatever the callback returned was appended unchecked, so single tiles may differ in size or
    // be empty.
    return out;
}

} // namespace gsafile
