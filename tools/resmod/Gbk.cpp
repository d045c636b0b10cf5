/*
 * Turns byte strings of known or unknown encoding into text for display or storage. GbkText takes
 * its input for GBK, while Utf8Text first tests for UTF-8, then tries GBK on the whole string, and
 * escapes stray bytes when both fail. ShownText builds on Utf8Text and escapes control characters
 * in its result. The functions share no state, and each conversion opens and closes its own iconv
 * descriptor.
 */
#include "Gbk.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace resmod {

std::string GbkText(const std::string& gbk, bool dots)
{
    // ASCII reads the same in GBK and UTF-8, so such text, the empty string included, returns
    // without iconv.
    bool ascii = true;
    for (unsigned char c : gbk)
        ascii = ascii && c < 0x80;
    if (ascii)
        return gbk;
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1)) {
        // Without a converter the bytes are handled singly, so a two-byte character gives two
        // escapes or two dots.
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
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // iconv may have converted a good stretch before it stopped, so its output is kept before
        // the error is looked at. E2BIG just means that buf is full, and the next round reuses it.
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

namespace resmod {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when none starts there
// (no overlong forms, no surrogates, nothing past U+10FFFF).
size_t Utf8Length(const std::string& s, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    size_t n;
    // Bounds of the second byte alone, narrowed for four lead bytes. After E0 it starts at A0, as
    // E0 A0 80 is U+0800, the first code point that needs three bytes; after ED it stops at 9F, as
    // ED 9F BF is U+D7FF, the last before the surrogates.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    if (i + n > s.size())
        return 0;
    if (at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

bool IsUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// The GBK reading of s, or false when a byte of it is not GBK.
bool FromGbk(const std::string& s, std::string* out)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1))
        return false;
    std::string in = s;
    char* src = &in[0];
    size_t left = in.size();
    char buf[256];
    bool ok = true;
    out->clear();
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, size_t(dst - buf));
        // Unlike in GbkText, one bad or cut character ends the attempt. The text gathered so far
        // stays in *out, so the caller must clear it.
        if (r == size_t(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok && IsUtf8(*out);
}

void AppendEscape(std::string& out, unsigned char c)
{
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    out += esc;
}

} // namespace

std::string Utf8Text(const std::string& s, bool* changed)
{
    std::string out;
    // UTF-8 is tested first because many UTF-8 texts also pass as GBK: the bytes E4 BD A0 E5 A5 BD
    // are two characters in UTF-8 but three valid GBK pairs.
    if (IsUtf8(s))
        out = s;
    else if (!FromGbk(s, &out)) {
        out.clear();
        for (size_t i = 0; i < s.size();) {
            const size_t n = Utf8Length(s, i);
            if (n == 0) {
                AppendEscape(out, static_cast<unsigned char>(s[i]));
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
        }
    }
    if (changed)
        *changed = out != s;
    return out;
}

std::string ShownText(const std::string& s)
{
    const std::string text = Utf8Text(s);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            AppendEscape(out, c);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080..U+009F: the C1 controls, CSI among them.
            AppendEscape(out, c);
            // Steps over the second byte so that the pair is escaped as a whole: U+009B, stored as
            // C2 9B, becomes \xc2\x9b.
            AppendEscape(out, static_cast<unsigned char>(text[++i]));
        } else
            out += char(c);
    }
    return out;
}

std::string HexBytes(const std::string& s)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    // The bytes must be unsigned, or B0 could shift to a negative index instead of giving "b0".
    for (unsigned char c : s) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

} // namespace resmod
