/*
 * Converts GBK text to UTF-8 through iconv, and falls back to escapes for bytes it cannot convert.
 */
#include "Gbk.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace resmod {

std::string GbkText(const std::string& gbk, bool dots)
{
    bool ascii = true;
    for (unsigned char c : gbk)
        ascii = ascii && c < 0x80;
    if (ascii)
        return gbk;
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Without a GBK converter, ASCII is kept and each other byte is escaped.
    if (cd == iconv_t(-1)) {
        for (unsigned char c : gbk) {
            char buf[8];
            std::snprintf(buf, sizeof buf, c < 0x80 ? "%c" : dots ? "." : "\\x%02x", c);
            out += buf;
        }
        return out;
    }
    std::string in = gbk;
    char* src = &in[0];
    size_t left = in.size();
    char buf[256];
    // A full buffer (E2BIG) just starts another turn. Another error leaves src at the offending
    // byte, and stepping over that byte guarantees progress, also for a character cut off at the
    // end.
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, size_t(dst - buf));
        if (r == size_t(-1) && errno != E2BIG && left > 0) {
            // An unconvertible byte: show it and go on after it.
            char esc[8];
            std::snprintf(esc, sizeof esc, dots ? "." : "\\x%02x", static_cast<unsigned char>(*src));
            out += esc;
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace resmod
