// The DirectMusic side of the port-class stand-in: the kernel event that carries MIDI bytes
// between the port and a miniport's streams, the stream interface (IMXF), the port's event
// allocator and master clock, the DirectMusic port and miniport, and the synthesizer property
// records a DirectMusic port answers.
#pragma once

#include <platform/portcls.h>

typedef LONGLONG REFERENCE_TIME;  // 100 ns units
typedef BYTE* PBYTE;

// ---- Kernel events ----------------------------------------------------------------------------

#define DMUS_KEF_EVENT_COMPLETE 0x0000
#define DMUS_KEF_EVENT_INCOMPLETE 0x0001  // raw MIDI bytes for the port to parse
#define DMUS_KEF_PACKAGE_EVENT 0x0002     // uData.peSubEvt: a chain of events written in its place

// Up to sizeof(PBYTE) bytes live in abData; more are behind pbData.
typedef struct _DMUS_KERNEL_EVENT {
  BYTE bReserved;
  BYTE cbStruct;
  USHORT cbEvent;
  USHORT usChannelGroup;
  USHORT usFlags;
  REFERENCE_TIME ullPresTime100ns;
  ULONGLONG ullBytePosition;
  struct _DMUS_KERNEL_EVENT* pNextEvt;
  union {
    BYTE abData[sizeof(PBYTE)];
    PBYTE pbData;
    struct _DMUS_KERNEL_EVENT* peSubEvt;
  } uData;
} DMUS_KERNEL_EVENT, *PDMUS_KERNEL_EVENT;
static_assert(sizeof(DMUS_KERNEL_EVENT) == 40, "DMUS_KERNEL_EVENT");
static_assert(offsetof(DMUS_KERNEL_EVENT, pNextEvt) == 24, "DMUS_KERNEL_EVENT.pNextEvt");

inline bool IsPackageEvt(const DMUS_KERNEL_EVENT* e) { return (e->usFlags & DMUS_KEF_PACKAGE_EVENT) != 0; }
inline bool IsInlineEvt(const DMUS_KERNEL_EVENT* e) { return !IsPackageEvt(e) && e->cbEvent <= sizeof(PBYTE); }

typedef enum { DMUS_STREAM_MIDI_INVALID = -1, DMUS_STREAM_MIDI_RENDER = 0, DMUS_STREAM_MIDI_CAPTURE = 1,
               DMUS_STREAM_WAVE_SINK = 2 } DMUS_STREAM_TYPE;

// ---- Interfaces ---------------------------------------------------------------------------------

VORN_GUID(IID_IMXF, 0xC096DF9E, 0xFB09, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(IID_IMusicTechnology, 0x80396C3C, 0xCBCB, 0x409B, 0x9F, 0x65, 0x4F, 0x1E, 0x74, 0x67, 0xCD, 0xAF);
// The stand-in's own ids.
VORN_GUID(IID_IAllocatorMXF, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x10);
VORN_GUID(IID_IMasterClock, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x11);

// A MIDI transform filter: a miniport's stream, the port's sink of captured events, the allocator.
struct IMXF : IUnknown {
  STDMETHOD(SetState)(KSSTATE state) PURE;
  // Takes over a chain of events (linked through pNextEvt).
  STDMETHOD(PutMessage)(PDMUS_KERNEL_EVENT event) PURE;
  STDMETHOD(ConnectOutput)(IMXF* sinkMXF) PURE;
  STDMETHOD(DisconnectOutput)(IMXF* sinkMXF) PURE;
};
typedef IMXF* PMXF;

// The source and recycler of kernel events: GetMessage hands out a cleared event, PutMessage takes
// a chain back (with the buffers of its long events and the sub-events of its packages).
struct IAllocatorMXF : IMXF {
  STDMETHOD(GetMessage)(PDMUS_KERNEL_EVENT* event) PURE;
  STDMETHOD_(USHORT, GetBufferSize)() PURE;
  STDMETHOD(GetBuffer)(PBYTE* buffer) PURE;
  STDMETHOD(PutBuffer)(PBYTE buffer) PURE;
};
typedef IAllocatorMXF* PALLOCATORMXF;

struct IMasterClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* time) PURE;
};
typedef IMasterClock* PMASTERCLOCK;

struct IMusicTechnology : IUnknown {
  STDMETHOD(SetTechnology)(const GUID* technology) PURE;
};
typedef IMusicTechnology* PMUSICTECHNOLOGY;

struct IPortDMus : IPort {
  // The port serves the group's members (a miniport's capture input arrived).
  STDMETHOD_(void, Notify)(PSERVICEGROUP serviceGroup) PURE;
  STDMETHOD_(void, RegisterServiceGroup)(PSERVICEGROUP serviceGroup) PURE;
};
typedef IPortDMus* PPORTDMUS;

struct IMiniportDMus : IMiniport {
  STDMETHOD(Init)(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTDMUS port,
                  IServiceGroup** serviceGroup) PURE;
  STDMETHOD_(void, Service)() PURE;
  STDMETHOD(NewStream)(PMXF* mxf, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pinId,
                       DMUS_STREAM_TYPE streamType, PKSDATAFORMAT dataFormat, PSERVICEGROUP* serviceGroup,
                       PALLOCATORMXF allocatorMXF, PMASTERCLOCK masterClock, PULONGLONG schedulePreFetch) PURE;
};
typedef IMiniportDMus* PMINIPORTDMUS;

// ---- Synthesizer properties (KSPROPSETID_Synth) -------------------------------------------------

#define KSPROPERTY_SYNTH_CAPS 2
#define KSPROPERTY_SYNTH_PORTPARAMETERS 3
#define KSPROPERTY_SYNTH_CHANNELGROUPS 4
#define KSPROPERTY_SYNTH_LATENCYCLOCK 6

#define SYNTH_PC_EXTERNAL 0x00000002
#define SYNTH_PORTPARAMS_VOICES 0x00000001
#define SYNTH_PORTPARAMS_CHANNELGROUPS 0x00000002
#define SYNTH_PORTPARAMS_AUDIOCHANNELS 0x00000004

typedef struct {
  GUID Guid;
  ULONG Flags;
  ULONG MemorySize;
  ULONG MaxChannelGroups;
  ULONG MaxVoices;
  ULONG MaxAudioChannels;
  ULONG EffectFlags;
  WCHAR Description[128];
} SYNTHCAPS, *PSYNTHCAPS;
static_assert(sizeof(SYNTHCAPS) == 296, "SYNTHCAPS");

typedef struct {
  ULONG ValidParams;
  ULONG Voices;
  ULONG ChannelGroups;
  ULONG AudioChannels;
  ULONG SampleRate;
  ULONG EffectsFlags;
  ULONG Share;
} SYNTH_PORTPARAMS, *PSYNTH_PORTPARAMS;
static_assert(sizeof(SYNTH_PORTPARAMS) == 28, "SYNTH_PORTPARAMS");
