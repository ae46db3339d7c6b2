// The Win32 stand-in: what the programs call of the Windows user-mode API.
#pragma once

#include <platform/ntstatus.h>
#include <platform/win32/errors.h>
#include <platform/win32/exitwindows.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/devremove.h>
#include <platform/win32/files.h>
#include <platform/win32/inf.h>
#include <platform/win32/lz32.h>
#include <platform/win32/resources.h>
#include <platform/win32/sysinfo.h>
#include <platform/win32/ks.h>
#include <platform/win32/modules.h>
#include <platform/win32/paths.h>
#include <platform/win32/security.h>
#include <platform/win32/shutdown.h>
#include <platform/win32/synchapi.h>
#include <platform/win32/version.h>
#include <platform/win32/setupapi.h>
#include <platform/win32/winreg.h>
#include <platform/win32/shell.h>
#include <platform/wintypes.h>
