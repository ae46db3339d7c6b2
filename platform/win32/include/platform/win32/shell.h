// Shell calls the programs make: starting another program (ShellExecuteW) and asking what a path
// names (GetFileAttributesW).
//
// Paths are drive or host paths as platform/win32/paths.h maps them ("C:\..." in the machine
// root's drive tree, "/..." as it is). A bare or relative program name is never looked up in a
// search path: ShellExecuteW reports it as not found, so a program planted in the current folder
// or on PATH is never started by accident.
#pragma once

#include <platform/win32/errors.h>
#include <platform/win32/windef.h>  // HWND, HINSTANCE
#include <platform/wintypes.h>

#ifndef SW_SHOWDEFAULT
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10
#endif

#ifndef INVALID_FILE_ATTRIBUTES
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#endif
#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001UL
#endif
#ifndef FILE_ATTRIBUTE_DIRECTORY
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010UL
#endif
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#endif

// Starts the program `lpFile` (verb null or "open"; parameters, if any, split at blanks) detached
// from the caller: it is not the caller's child and outlives it. The result is above 32 when the
// program started; else it is the Windows error as the value: 2 (ERROR_FILE_NOT_FOUND) when the
// file is not there or the name is bare, 3 when its folder is missing, 5 (ERROR_ACCESS_DENIED)
// when it cannot be run (a folder, no execute permission). The last error is set as well.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

// The attributes of a file or folder: FILE_ATTRIBUTE_DIRECTORY for a folder, else
// FILE_ATTRIBUTE_NORMAL, with FILE_ATTRIBUTE_READONLY added when it cannot be written.
// INVALID_FILE_ATTRIBUTES with the last error 2 or 3 when nothing is there.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
