// INF files: SetupOpenInfFile, SetupInstallFromInfSection, SetupCloseInfFile.
//
// What the engine reads: sections "[Name]"; lines "key = value" or plain values, fields split at
// commas, double quotes around text ("" inside for one), ';' comments, '\' at a line's end
// continuing it; %name% replaced from [Strings] (%% for a percent sign). A Windows NT style INF
// (INF_STYLE_WIN4) needs [Version] Signature "$Windows NT$" or "$Chicago$".
//
// What an install section may hold, carried out in this order:
// - files (SPINST_FILES): DelFiles=, then CopyFiles= (section lists, or "@file"); each file
//   section's destination from [DestinationDirs] (the section's entry, else DefaultDestDir:
//   "dirid[,subdir]"). Sources come from the source root, else the INF's folder. The queue
//   callback hears STARTQUEUE, STARTSUBQUEUE/ENDSUBQUEUE per operation, STARTDELETE/ENDDELETE or
//   DELETEERROR, STARTCOPY/ENDCOPY or COPYERROR, ENDQUEUE; its answer to an error is FILEOP_SKIP
//   (go on), FILEOP_RETRY (try again, three times at most) or FILEOP_ABORT (the install fails with
//   ERROR_CANCELLED). Deleting a file that is not there is no error.
// - registry (SPINST_REGISTRY): DelReg= then AddReg= sections; lines "root,subkey[,value[,flags[,data]]]"
//   with roots HKLM HKCU HKCR HKU and HKR (the relative root). A DelReg line without a value
//   name deletes the key with its sub-keys.
// - profile items (SPINST_PROFILEITEMS): ProfileItems= sections with Name=name, CmdLine=dirid,
//   [subdir],file, SubDir=, WorkingDir=, IconPath=, IconIndex=, InfoTip=, Flags= (1 current user,
//   2 delete, 4 group). An item is the file "<Name>.lnk" in the start menu's Programs folder
//   (of all users: "C:\ProgramData\Microsoft\Windows\Start Menu\Programs", or the user's) plus
//   SubDir, holding the link's target as text lines; a group is a folder there (deleted only
//   when empty).
// Directory ids: 1 the source root, 10 Windows, 11 system, 12 drivers, 17 INF, 24 the system
// drive, 16422 program files (the value ProgramFilesDir of HKLM
// "Software\Microsoft\Windows\CurrentVersion", else "Program Files" on the Windows drive),
// 16427 common files, 16419 program data, -1 an absolute path.
//
// A failure sets the last error; the INF line it concerns is kept (vorn::win32::InfErrorLine()).
#pragma once

#include <platform/win32/errors.h>
#include <platform/win32/setupapi.h>
#include <platform/win32/winreg.h>
#include <platform/wintypes.h>

typedef PVOID HINF;
typedef UINT* PUINT;

#define INF_STYLE_NONE 0x00000000UL
#define INF_STYLE_OLDNT 0x00000001UL
#define INF_STYLE_WIN4 0x00000002UL

#define ERROR_EXPECTED_SECTION_NAME 0xE0000000L
#define ERROR_BAD_SECTION_NAME_LINE 0xE0000001L
#define ERROR_SECTION_NAME_TOO_LONG 0xE0000002L
#define ERROR_GENERAL_SYNTAX 0xE0000003L
#define ERROR_WRONG_INF_STYLE 0xE0000100L
#define ERROR_SECTION_NOT_FOUND 0xE0000101L
#define ERROR_LINE_NOT_FOUND 0xE0000102L
#define ERROR_CANCELLED 1223L

#define SPINST_LOGCONFIG 0x00000001
#define SPINST_INIFILES 0x00000002
#define SPINST_REGISTRY 0x00000004
#define SPINST_INI2REG 0x00000008
#define SPINST_FILES 0x00000010
#define SPINST_BITREG 0x00000020
#define SPINST_REGSVR 0x00000040
#define SPINST_UNREGSVR 0x00000080
#define SPINST_PROFILEITEMS 0x00000100
#define SPINST_ALL 0x000001FF

#define SP_COPY_DELETESOURCE 0x0000001
#define SP_COPY_REPLACEONLY 0x0000002
#define SP_COPY_NOOVERWRITE 0x0000008
#define SP_COPY_SOURCE_ABSOLUTE 0x0000040
#define SP_COPY_SOURCEPATH_ABSOLUTE 0x0000080

#define SPFILENOTIFY_STARTQUEUE 0x00000001
#define SPFILENOTIFY_ENDQUEUE 0x00000002
#define SPFILENOTIFY_STARTSUBQUEUE 0x00000003
#define SPFILENOTIFY_ENDSUBQUEUE 0x00000004
#define SPFILENOTIFY_STARTDELETE 0x00000005
#define SPFILENOTIFY_ENDDELETE 0x00000006
#define SPFILENOTIFY_DELETEERROR 0x00000007
#define SPFILENOTIFY_STARTRENAME 0x00000008
#define SPFILENOTIFY_ENDRENAME 0x00000009
#define SPFILENOTIFY_RENAMEERROR 0x0000000a
#define SPFILENOTIFY_STARTCOPY 0x0000000b
#define SPFILENOTIFY_ENDCOPY 0x0000000c
#define SPFILENOTIFY_COPYERROR 0x0000000d
#define SPFILENOTIFY_NEEDMEDIA 0x0000000e
#define SPFILENOTIFY_QUEUESCAN 0x0000000f
#define SPFILENOTIFY_NEEDNEWCABINET 0x00000012
#define SPFILENOTIFY_BACKUPERROR 0x00000016

#define FILEOP_COPY 0
#define FILEOP_RENAME 1
#define FILEOP_DELETE 2
#define FILEOP_BACKUP 3

#define FILEOP_ABORT 0
#define FILEOP_DOIT 1
#define FILEOP_SKIP 2
#define FILEOP_RETRY FILEOP_DOIT

typedef UINT (*PSP_FILE_CALLBACK_A)(PVOID Context, UINT Notification, UINT_PTR Param1, UINT_PTR Param2);

typedef struct _FILEPATHS_A {
  PCSTR Target;
  PCSTR Source;
  UINT Win32Error;
  DWORD Flags;
} FILEPATHS_A, *PFILEPATHS_A;

// Opens and reads the INF. INVALID_HANDLE_VALUE on failure, with the last error and, for a
// syntax error, its line in *ErrorLine.
HINF SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
void SetupCloseInfFile(HINF InfHandle);
BOOL SetupInstallFromInfSectionA(HWND Owner, HINF InfHandle, PCSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCSTR SourceRootPath, UINT CopyFlags, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context,
                                 HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

namespace vorn::win32 {

// The INF line (from 1) of this thread's last failed INF call, 0 when it concerned no line.
UINT InfErrorLine();

}  // namespace vorn::win32
