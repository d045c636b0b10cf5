/*
 * Converts a whole GBK string to UTF-8 in one go, by way of UTF-16 on Windows and directly with
 * iconv elsewhere. Either way, bytes that are not valid GBK end in std::runtime_error.
 */
#include "Gbk.h"

#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>

std::string GbkToUtf8(const std::string& gbk)
{
    // MultiByteToWideChar fails on a length of 0, which would report empty text as invalid.
    if (gbk.empty())
        return std::string();
    int n = ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("not valid GBK");
    std::vector<wchar_t> wide(n);
    ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), wide.data(), n);
    int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(m, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}
#else
#include <iconv.h>

std::string GbkToUtf8(const std::string& gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert GBK");
    // Four bytes is the longest UTF-8 character, so the output cannot run out of room; the extra
    // 16 keep the buffer non-empty for empty input.
    std::vector<char> out(gbk.size() * 4 + 16);
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Closed before the result is checked, so the throw does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("not valid GBK");
    return std::string(out.data(), o);
}
#endif
