// File version resources: GetFileVersionInfoSize, GetFileVersionInfo, VerQueryValue.
//
// The version block (a tree of nodes: VS_VERSION_INFO with its fixed record, StringFileInfo with
// one string table per language and code page, VarFileInfo with the Translation list) is read
// from a Windows PE file's resources (type 16), or from the section ".vorn.version" of one of this
// package's own ELF binaries, where the build puts the same bytes (vorn_add_version_section in
// CMake). A name is found as the library search order finds it (platform/win32/paths.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_BAD_EXE_FORMAT 193L

#define VS_FFI_SIGNATURE 0xFEEF04BDUL
#define VS_FFI_STRUCVERSION 0x00010000UL
#define VOS_NT_WINDOWS32 0x00040004UL
#define VFT_APP 0x00000001UL
#define VFT_DLL 0x00000002UL
#define VFT_DRV 0x00000003UL

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO");

// The size of the file's version block, 0 when it has none (ERROR_FILE_NOT_FOUND for a file not
// found, ERROR_RESOURCE_TYPE_NOT_FOUND for a file without the block, ERROR_BAD_EXE_FORMAT for a
// file that is neither a PE nor an ELF image). *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the version block (at most dwLen bytes) into lpData.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Finds a value in a block read by GetFileVersionInfoW: "\" the fixed record,
// "\VarFileInfo\Translation" the translation list (length in bytes),
// "\StringFileInfo\<language><code page>\<name>" a string (length in characters with the
// terminator). Names compare without regard to case. FALSE when there is no such value.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

namespace vorn::win32 {

constexpr const char* kVersionSectionName = ".vorn.version";

// What a version block says, for building one (the build's section, test fixtures).
struct VersionInfo {
  struct StringTable {
    WORD language = 0x0409;
    WORD codePage = 0x04B0;
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // name, value
  };
  DWORD fileVersionMS = 0, fileVersionLS = 0;
  DWORD productVersionMS = 0, productVersionLS = 0;
  DWORD fileType = VFT_APP;
  std::vector<StringTable> tables;
  // Translation entries (language, code page) in order; without the Translation value the block
  // has no VarFileInfo.
  std::vector<std::pair<WORD, WORD>> translations;
  bool withTranslation = true;
};

// The version block's bytes.
std::vector<uint8_t> BuildVersionBlock(const VersionInfo& info);
// A minimal PE image (a 64-bit DLL with one resource section) that holds the block as its
// version resource.
std::vector<uint8_t> BuildPeWithVersion(const std::vector<uint8_t>& block);
// The version block of a PE or ELF image in memory; false when it has none.
bool FindVersionBlock(const std::vector<uint8_t>& image, std::vector<uint8_t>* block, DWORD* error);

}  // namespace vorn::win32
