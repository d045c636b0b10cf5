// Small helpers of the tool tests that run resmod through the shell.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace tooltest {

// s as one word of a POSIX shell command line.
inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The whole file, or nothing when it cannot be read.
inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tooltest
