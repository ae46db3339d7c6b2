// Windows paths on this machine. A drive path "C:\Windows\..." lives in the machine root's tree
// ($VORN_ROOT/C/Windows/...); a path that starts with "/" is a path of this host, as it is. Each
// component is matched without regard to case, as Windows does, so "KERNEL32.DLL" finds
// kernel32.dll. Backslashes and slashes both separate components.
#pragma once

#include <string>
#include <string_view>

namespace vorn::win32 {

// The host path of a drive or host path; empty for a relative path or a bad drive. A component
// that exists in some case is taken in that case; the rest is kept as given.
std::string HostPath(std::u16string_view windowsPath);

// The folder of the running program (host path, no trailing slash).
std::string ProgramFolder();

// The system folder's host path: $VORN_ROOT/C/Windows/System32.
std::string SystemFolder();

// Finds a file as the library search order does: a drive or host path as it is; any other
// path (a bare name or a relative one such as "Drivers\x.sys") in the program's folder, then in
// the system folder. Empty when no such file exists.
std::string FindLibraryFile(std::u16string_view name);

}  // namespace vorn::win32
