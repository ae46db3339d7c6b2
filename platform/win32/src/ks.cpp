// Pins on kernel-streaming filters: opened relative to the filter's handle under the name
// KSSTRING_Pin "\" followed by the KSPIN_CONNECT and its data format.
#include <platform/win32/ks.h>

#include <cstring>
#include <string>
#include <vector>

#include <platform/win32/errors.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/handles.h>

#include "inproc_backend.h"

DWORD KsCreatePin(HANDLE filterHandle, PKSPIN_CONNECT connect, ACCESS_MASK desiredAccess, PHANDLE connectionHandle) {
  if (connect == nullptr || connectionHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  *connectionHandle = INVALID_HANDLE_VALUE;
  KSDATAFORMAT format;
  // The caller must place the data format directly behind the KSPIN_CONNECT. Copying it out makes
  // the read independent of alignment.
  std::memcpy(&format, connect + 1, sizeof format);
  // FormatSize counts the KSDATAFORMAT itself, so a smaller value is malformed. The upper bound,
  // 3968, limits how much is copied from behind connect.
  if (format.FormatSize < sizeof format || format.FormatSize > 4096 - 128) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  const std::u16string prefix = std::u16string(KSSTRING_Pin) + u"\\";
  // The name is a byte block, not a string: the UTF-16 prefix without a terminator, then raw
  // structures. Its length therefore travels separately.
  std::vector<uint8_t> name(prefix.size() * sizeof(char16_t) + sizeof *connect + format.FormatSize);
  std::memcpy(name.data(), prefix.data(), prefix.size() * sizeof(char16_t));
  std::memcpy(name.data() + prefix.size() * sizeof(char16_t), connect, sizeof *connect + format.FormatSize);
  HANDLE pin = vorn::win32::OpenRelatedDevice(filterHandle, name.data(), name.size(), desiredAccess);
  if (pin == INVALID_HANDLE_VALUE) return GetLastError();
  *connectionHandle = pin;
  return ERROR_SUCCESS;
}
