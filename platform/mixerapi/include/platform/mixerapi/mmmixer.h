// The mixer functions of the Windows multimedia library and of the maker's mixer-API library:
// their records, flags and result codes, and the shapes of the nine functions a program looks up
// by name (platform/win32/libraries.h). Records keep their Windows sizes.
#pragma once

#include <cstddef>

#include <platform/win32/windef.h>
#include <platform/wintypes.h>

// Zero is success, which lets callers write "if (MMRESULT r = ...) return r;" to pass errors on.
typedef UINT MMRESULT;
// The struct is only declared, so handles are opaque and the compiler keeps the handle types
// apart. They must not be dereferenced.
typedef struct HMIXER__* HMIXER;
typedef HMIXER* LPHMIXER;
// Holds either an open mixer's handle or a plain device index cast to a pointer; the MIXER_OBJECTF
// flags say which.
typedef struct HMIXEROBJ__* HMIXEROBJ;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define MIXERR_INVALLINE 1024
#define MIXERR_INVALCONTROL 1025
#define MIXERR_INVALVALUE 1026

#define MAXPNAMELEN 32
#define MIXER_SHORT_NAME_CHARS 16
#define MIXER_LONG_NAME_CHARS 64

#define MIXER_OBJECTF_HANDLE 0x80000000UL
#define MIXER_OBJECTF_MIXER 0x00000000UL
#define MIXER_OBJECTF_HMIXER (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER)
// The object kind sits in the top four bits and the query in the low four, so one flags word
// carries both: 0x80000002 means an open handle, queried by line id.
#define MIXER_OBJECTF_TYPEMASK 0xF0000000UL

#define MIXER_GETLINEINFOF_DESTINATION 0x00000000UL
#define MIXER_GETLINEINFOF_SOURCE 0x00000001UL
#define MIXER_GETLINEINFOF_LINEID 0x00000002UL
#define MIXER_GETLINEINFOF_COMPONENTTYPE 0x00000003UL
#define MIXER_GETLINEINFOF_TARGETTYPE 0x00000004UL
// The queries are numbers, not separate bits (3 is COMPONENTTYPE, not SOURCE plus LINEID), so mask
// first and then compare for equality.
#define MIXER_GETLINEINFOF_QUERYMASK 0x0000000FUL

#define MIXER_GETLINECONTROLSF_ALL 0x00000000UL
#define MIXER_GETLINECONTROLSF_ONEBYID 0x00000001UL
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002UL
#define MIXER_GETLINECONTROLSF_QUERYMASK 0x0000000FUL

#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000UL
#define MIXER_GETCONTROLDETAILSF_LISTTEXT 0x00000001UL
#define MIXER_GETCONTROLDETAILSF_QUERYMASK 0x0000000FUL
#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000UL
// The get and set masks are equal and both VALUE flags are zero, so one check can serve reading
// and writing.
#define MIXER_SETCONTROLDETAILSF_QUERYMASK 0x0000000FUL

#define MIXERLINE_LINEF_ACTIVE 0x00000001UL
#define MIXERLINE_COMPONENTTYPE_DST_UNDEFINED 0x00000000UL
#define MIXERLINE_COMPONENTTYPE_DST_DIGITAL 0x00000001UL
#define MIXERLINE_COMPONENTTYPE_DST_SPEAKERS 0x00000004UL

// One value holds for all channels of the line.
#define MIXERCONTROL_CONTROLF_UNIFORM 0x00000001UL
#define MIXERCONTROL_CONTROLTYPE_CUSTOM 0x00000000UL
#define MIXERCONTROL_CONTROLTYPE_MUTE 0x20010002UL
#define MIXERCONTROL_CONTROLTYPE_VOLUME 0x50030001UL
// A fader of decibel units: signed tenths of a decibel.
#define MIXERCONTROL_CONTROLTYPE_DECIBEL_FADER 0x50040000UL

typedef struct tagMIXERCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  CHAR szPname[MAXPNAMELEN];
  DWORD fdwSupport;
  DWORD cDestinations;
} MIXERCAPSA, *LPMIXERCAPSA;
// 2 + 2 + 4 + 32 + 4 + 4 = 48 bytes without padding, and cDestinations starts at 44. Programs pass
// this size, so a changed field would break them.
static_assert(sizeof(MIXERCAPSA) == 48, "MIXERCAPS size");
static_assert(offsetof(MIXERCAPSA, wPid) == 2, "MIXERCAPS.wPid");
static_assert(offsetof(MIXERCAPSA, szPname) == 8, "MIXERCAPS.szPname");
static_assert(offsetof(MIXERCAPSA, cDestinations) == 44, "MIXERCAPS.cDestinations");

typedef struct tagMIXERLINEA {
  // Set by the caller before the call, together with the field the query reads: dwDestination,
  // dwLineID or dwComponentType.
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  // Pointer-sized, so the size of the whole record depends on the platform; it has no fixed-size
  // check like its neighbours.
  DWORD_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;
  DWORD cControls;
  CHAR szShortName[MIXER_SHORT_NAME_CHARS];
  CHAR szName[MIXER_LONG_NAME_CHARS];
  struct {
    DWORD dwType;
    DWORD dwDeviceID;
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
  } Target;
} MIXERLINEA, *LPMIXERLINEA;

typedef struct tagMIXERCONTROLA {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  CHAR szShortName[MIXER_SHORT_NAME_CHARS];
  CHAR szName[MIXER_LONG_NAME_CHARS];
  // Signed and unsigned views of the same bytes; the control's type decides which applies.
  // dwReserved keeps the union at 24 bytes whichever view is used.
  union {
    struct {
      LONG lMinimum;
      LONG lMaximum;
    };
    struct {
      DWORD dwMinimum;
      DWORD dwMaximum;
    };
    DWORD dwReserved[6];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD cbCustomData;
    DWORD dwReserved[6];
  } Metrics;
} MIXERCONTROLA, *LPMIXERCONTROLA;
// Five DWORDs make 20, the names bring it to 36 and 100, and the two 24-byte unions to 124 and
// 148.
static_assert(sizeof(MIXERCONTROLA) == 148, "MIXERCONTROL size");
static_assert(offsetof(MIXERCONTROLA, szName) == 36, "MIXERCONTROL.szName");
static_assert(offsetof(MIXERCONTROLA, Bounds) == 100, "MIXERCONTROL.Bounds");
static_assert(offsetof(MIXERCONTROLA, Metrics) == 124, "MIXERCONTROL.Metrics");

typedef struct tagMIXERLINECONTROLSA {
  DWORD cbStruct;
  DWORD dwLineID;
  // Both names share one field: it is the control's id for ONEBYID and its type for ONEBYTYPE.
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls;
  // The distance in bytes from one record in pamxctrl to the next, which may be more than
  // sizeof(MIXERCONTROLA).
  DWORD cbmxctrl;
  // The caller owns this array; for the ALL query it must hold cControls records.
  LPMIXERCONTROLA pamxctrl;
} MIXERLINECONTROLSA, *LPMIXERLINECONTROLSA;

typedef struct tMIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD cChannels;
  union {
    // The handle makes this union pointer-sized, although cMultipleItems needs only four bytes.
    HWND hwndOwner;
    DWORD cMultipleItems;
  };
  // The size of one value in paDetails; the values of successive channels lie this far apart.
  DWORD cbDetails;
  LPVOID paDetails;
} MIXERCONTROLDETAILS, *LPMIXERCONTROLDETAILS;

// The unsigned, signed and boolean records are each one 32-bit value, so code can copy four bytes
// without knowing which the caller used.
typedef struct tMIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
} MIXERCONTROLDETAILS_UNSIGNED;
typedef struct tMIXERCONTROLDETAILS_SIGNED {
  LONG lValue;
} MIXERCONTROLDETAILS_SIGNED;
typedef struct tMIXERCONTROLDETAILS_BOOLEAN {
  LONG fValue;
} MIXERCONTROLDETAILS_BOOLEAN;

// The nine functions, as looked up by name.
typedef UINT (*MixerGetNumDevsProc)();
// The id is pointer-sized, so it can be turned into an HMIXEROBJ and back without loss.
typedef MMRESULT (*MixerGetDevCapsProc)(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
typedef MMRESULT (*MixerGetIDProc)(HMIXEROBJ hmxobj, UINT* puMxId, DWORD fdwId);
typedef MMRESULT (*MixerOpenProc)(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                                  DWORD fdwOpen);
typedef MMRESULT (*MixerCloseProc)(HMIXER hmx);
typedef MMRESULT (*MixerGetLineInfoProc)(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
typedef MMRESULT (*MixerGetLineControlsProc)(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
typedef MMRESULT (*MixerGetControlDetailsProc)(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
typedef MMRESULT (*MixerSetControlDetailsProc)(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
