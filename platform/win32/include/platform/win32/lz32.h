// LZ-compressed files (the LZ32 calls): LZOpenFile, LZCopy, LZClose, over files in the SZDD format
// (the format of the system's COMPRESS and EXPAND tools), and the project's compressor for it.
//
// SZDD: the 8 bytes "SZDD" 88 F0 27 33, the method 'A', the file name's missing last character
// (or 0), the expanded length (32 bits, little-endian), then LZSS data: a flag byte whose bits,
// lowest first, each announce a literal byte (1) or a back reference (0) of two bytes: the
// position in a 4096-byte ring (low 8 bits, then the high 4 in the second byte's upper half) and
// the length - 3 (its lower half). The ring starts filled with spaces, written from 0xFF0.
//
// A file opened for reading that does not begin with the SZDD signature is copied as it is.
#pragma once

#include <cstdint>
#include <vector>

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define LZERROR_BADINHANDLE (-1)
#define LZERROR_BADOUTHANDLE (-2)
#define LZERROR_READ (-3)
#define LZERROR_WRITE (-4)
#define LZERROR_GLOBALLOC (-5)
#define LZERROR_GLOBLOCK (-6)
#define LZERROR_BADVALUE (-7)
#define LZERROR_UNKNOWNALG (-8)

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_CREATE 0x1000

#define OFS_MAXPATHNAME 128
typedef struct _OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT;

// Opens a file: OF_CREATE creates (or empties) it for writing; else it is opened as the access
// bits say. The result is an LZ handle (0x400 and above), or LZERROR_BADINHANDLE with the Win32
// error in lpReOpenBuf->nErrCode and as the last error.
INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle);
// Expands the source into the destination (copies it when it is not compressed). The bytes
// written, or an LZERROR_ value: a source handle that is not open (BADINHANDLE), a destination
// that is not open (BADOUTHANDLE), a source that cannot be read or whose data ends before the
// length its header gives (READ), a write that fails (WRITE), a method other than 'A'
// (UNKNOWNALG). Data past that length is not expanded.
LONG LZCopy(INT hfSource, INT hfDest);
void LZClose(INT hFile);

namespace vorn::win32 {

// The SZDD form of `data`; `missing` is the file name's last character, kept in the header.
std::vector<uint8_t> CompressSzdd(const std::vector<uint8_t>& data, char missing = 0);
// Expands SZDD bytes into *out: 0, or the LZERROR_ value LZCopy would give (LZERROR_READ for data
// that is not SZDD at all).
int ExpandSzdd(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// LZ handles open in this process.
int OpenLzHandles();

}  // namespace vorn::win32
