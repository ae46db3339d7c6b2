// Wide text for the names the driver builds at run time (device and link names, subdevice names,
// registry value names): printf-style formatting into a WCHAR buffer.
#pragma once

#include <platform/wintypes.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats into 'out' (room for 'count' characters, at most 64, terminator included); ASCII text
// only. Always terminated; returns the length in characters.
__attribute__((format(printf, 3, 4))) inline size_t VornFormatWide(WCHAR* out, size_t count,
                                                                   const char* format, ...) {
  if (count == 0) return 0;
  char narrow[64];
  if (count > sizeof narrow) count = sizeof narrow;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(narrow, count, format, args);
  va_end(args);
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length > count - 1) length = count - 1;
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(narrow[i]));
  out[length] = 0;
  return length;
}
