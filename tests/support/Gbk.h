// GBK (code page 936) to UTF-8 through iconv, so that tests can prove the
// library's 8-bit texts byte for byte against their readable form.
#pragma once

#include <string>

std::string GbkToUtf8(const std::string& gbk);
