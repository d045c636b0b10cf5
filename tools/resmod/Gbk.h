// GBK (code page 936) texts of the library and of the sample tree.
#pragma once

#include <string>

namespace resmod {

// UTF-8 for the terminal; bytes iconv cannot convert are shown as \xNN, or
// as '.' with dots.
std::string GbkText(const std::string& gbk, bool dots = false);

} // namespace resmod
