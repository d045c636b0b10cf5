// GBK (code page 936) texts of the library and of the sample tree, and file
// names shown safely: the game's trees hold GBK names, and any name may hold
// control bytes.
#pragma once

#include <string>

namespace resmod {

// UTF-8 for the terminal; bytes iconv cannot convert are shown as \xNN, or
// as '.' with dots.
std::string GbkText(const std::string& gbk, bool dots = false);

// Valid UTF-8 for a JSON string: s itself when it is UTF-8, else its GBK
// reading, else s with each byte that is not part of a UTF-8 sequence
// written as the four characters \xNN. *changed (when given) tells whether
// the result differs from s; the raw bytes are then worth keeping apart.
std::string Utf8Text(const std::string& s, bool* changed = nullptr);

// Utf8Text for a terminal or a log line: control bytes (below 0x20, 0x7F
// and the C1 controls) also written as \n, \r, \t or \xNN, so one name is
// one line and no escape sequence reaches the terminal.
std::string ShownText(const std::string& s);

// The bytes as lower-case hex, two digits each.
std::string HexBytes(const std::string& s);

} // namespace resmod
