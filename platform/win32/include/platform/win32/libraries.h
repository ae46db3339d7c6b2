// Built-in libraries: stand-ins compiled into the programs that use them, which LoadLibrary,
// GetProcAddress and FreeLibrary (platform/win32/modules.h) serve before they look for a shared
// object in the C: tree. Each registers under its file name (matched without regard to case,
// with or without ".dll"). A library of the system ("WINMM.DLL", "WININET.DLL") is always there;
// a library another package installs ("VornWDM.Dll") loads only while its file is in the library
// search order (the program's folder, then the system folder; platform/win32/paths.h): the file
// marks the installation, the code is the built-in's. Loads are counted: FreeLibrary of the last
// reference unloads it, and its handle then finds nothing.
#pragma once

#include <map>
#include <string>

#include <platform/win32/modules.h>

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000

// The process's error mode; boxes are never shown here, the mode is only kept.
UINT SetErrorMode(UINT uMode);

namespace vorn::win32 {

struct LibraryDefinition {
  std::string fileName;                      // "VornWDM.Dll"
  bool system = false;                       // always there, no file needed
  std::map<std::string, FARPROC> exports;    // by name, case-sensitive as GetProcAddress is
};

// Registers (or replaces) a library the programs can load by name.
void RegisterLibrary(const LibraryDefinition& library);

// Tests: a library that loads (true) or cannot be loaded (false) whatever its file says.
void SetLibraryAvailable(const std::string& fileName, bool available);
// Tests: one export of a library is missing (true) or present again (false).
void HideLibraryExport(const std::string& fileName, const std::string& exportName, bool hidden);
// Tests: every library as its file decides again, no export hidden, no loads counted.
void ResetLibraries();
// Loads of a library so far (successful LoadLibrary calls), and whether it is loaded now.
int LibraryLoadCount(const std::string& fileName);
bool IsLibraryLoaded(const std::string& fileName);

namespace detail {
// The module calls' part: each answers true when the name or handle is a built-in's.
// LoadLibrary: *module null when the library is not there.
bool LoadBuiltinLibrary(const std::string& name, HMODULE* module);
bool FreeBuiltinLibrary(HMODULE hModule, BOOL* result);
// GetProcAddress: *proc the export, or null.
bool LibraryProc(HMODULE hModule, LPCSTR name, FARPROC* proc);
}  // namespace detail

}  // namespace vorn::win32
