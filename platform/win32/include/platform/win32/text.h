// Conversions between the programs' wide strings (UTF-16) and the UTF-8 used on this side.
#pragma once

#include <string>

#include <platform/wintypes.h>

namespace vorn::win32 {

// A zero-terminated UTF-16 string as UTF-8; null gives "". An unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const WCHAR* text);

// UTF-8 as UTF-16; malformed bytes become U+FFFD.
std::u16string WideFromUtf8(const std::string& text);

}  // namespace vorn::win32
