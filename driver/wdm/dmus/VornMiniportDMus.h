// The DirectMusic miniport of the virtual MIDI filter "MIDI1": the card's MIDI devices as a
// DirectMusic port pair (an output and an input) and a legacy MIDI render pin.
//
// Streams (CMiniportDMusStream, one class for both directions) are MXF filters. A render stream
// writes the bytes of the kernel events the port gives it to the HAL MIDI output device, and when
// the device takes fewer bytes than offered, writes the rest from a 1 ms retry timer. The capture
// stream reads the HAL MIDI input device when it reports data and hands the bytes to its sink as
// kernel events. The miniport also answers the synthesizer properties of its two nodes.
//
// Locks: the output pass takes the HAL lock, then the stream lock (the adapter's lock order). The
// input pass runs in the adapter's interrupt DPC, inside the HAL's callback (HAL lock held), and
// takes no lock of its own.
#pragma once

#include <platform/dmusicks.h>
#include <platform/portcls.h>

#include "HalAdapter.h"
#include "HalMidiDevice.h"
#include "VornAdapter.h"

NTSTATUS CreateMiniportDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

class CMiniportDMusStream;

class CMiniportDMus : public IMiniportDMus, public IMusicTechnology, public IPowerNotify, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportDMus(PUNKNOWN outer);
  ~CMiniportDMus() override;

  // IMiniport / IMiniportDMus
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matchingDataRange,
                                                ULONG outputBufferLength, PVOID resultantFormat,
                                                PULONG resultantFormatLength) override;
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTDMUS port,
                               PSERVICEGROUP* serviceGroup) override;
  STDMETHODIMP_(void) Service() override {}
  STDMETHODIMP_(NTSTATUS) NewStream(PMXF* mxf, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG pinId,
                                    DMUS_STREAM_TYPE streamType, PKSDATAFORMAT dataFormat,
                                    PSERVICEGROUP* serviceGroup, PALLOCATORMXF allocatorMXF,
                                    PMASTERCLOCK masterClock, PULONGLONG schedulePreFetch) override;
  // IMusicTechnology
  STDMETHODIMP_(NTSTATUS) SetTechnology(const GUID* technology) override;
  // IPowerNotify
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE powerState) override;

  // The synthesizer properties of nodes 0 (output) and 1 (input).
  static NTSTATUS PropertyHandlerSynth(PPCPROPERTY_REQUEST request);
  static NTSTATUS ValidatePropertyParams(PPCPROPERTY_REQUEST request, ULONG neededSize, bool valueRequired);

  CVornAdapter* GetAdapter() const { return m_VornAdapter; }
  CHalAdapter* GetHalAdapter() const { return m_HalAdapter; }
  PMASTERCLOCK GetMasterClock() const { return m_MasterClock; }
  ULONG GetStreamState() const { return m_StreamState; }
  void SetStreamState(ULONG state) { m_StreamState = state; }
  ULONG GetPowerState() const { return m_PowerState; }

  // A stream goes to RUN (start = true) or to STOP. The direction's HAL MIDI device starts with the
  // first running stream of that direction and stops after the last: 1 when the caller is to
  // start it, -1 to stop it, 0 for neither.
  int StreamRunning(CMiniportDMusStream* stream, bool capture, bool start);
  // A stream is going away (before its destructor touches the device).
  void StreamClosed(CMiniportDMusStream* stream, bool capture);

 private:
  friend class CMiniportDMusStream;
  void BuildDescription();

  // The filter description, per miniport: Init writes the technology into its music ranges.
  KSDATARANGE_MUSIC m_MidiRange;
  KSDATARANGE_MUSIC m_DMusicRange;
  PKSDATARANGE m_MidiRanges[1];
  PKSDATARANGE m_DMusicRanges[1];
  PKSDATARANGE m_CaptureRanges[2];
  PCPIN_DESCRIPTOR m_Pins[5];
  PCFILTER_DESCRIPTOR m_Filter;

  PPORTDMUS m_Port = nullptr;
  PADAPTERCOMMON m_Adapter = nullptr;
  CVornAdapter* m_VornAdapter = nullptr;
  CHalAdapter* m_HalAdapter = nullptr;
  ULONG m_PowerState = 0;
  ULONG m_StreamState = 0;
  PSERVICEGROUP m_ServiceGroup = nullptr;
  PMASTERCLOCK m_MasterClock = nullptr;  // the last stream's clock, not referenced
  USHORT m_RenderStreams = 0;
  USHORT m_CaptureStreams = 0;
  GUID m_Technology = GUID_NULL;

  // Open streams (for a power return) and the running ones per direction; under m_StreamLock.
  KSPIN_LOCK m_StreamLock = 0;
  CMiniportDMusStream* m_Streams[3] = {};
  ULONG m_RunningRender = 0;
  ULONG m_RunningCapture = 0;
};

class CMiniportDMusStream : public IMXF, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportDMusStream(PUNKNOWN outer);
  ~CMiniportDMusStream() override;

  NTSTATUS Init(CMiniportDMus* miniport, bool capture, PALLOCATORMXF allocator, PMASTERCLOCK masterClock);

  // IMXF
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override;
  STDMETHODIMP_(NTSTATUS) PutMessage(PDMUS_KERNEL_EVENT event) override;
  STDMETHODIMP_(NTSTATUS) ConnectOutput(PMXF sinkMXF) override;
  STDMETHODIMP_(NTSTATUS) DisconnectOutput(PMXF sinkMXF) override;

  // The output pass: writes pending events until the device takes less than offered.
  void ProcessOutput();
  // Writes bytes to the MIDI output device; *taken = what it took. The device's status.
  HalStatus WriteMidi(const UCHAR* data, ULONG count, ULONG* taken);
  // The input pass: the input device's bytes to the sink as kernel events.
  NTSTATUS ReadInput();

  static void DMusOutputTimerDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
  static USHORT DMusMidiInCallback(ULONG event, PVOID context, PVOID data);

  bool IsCapture() const { return m_Capture; }
  bool IsStarted() const { return m_Started; }
  // After a power return: the input callback again (capture) and the output pass kicked (render).
  void Resume();

 private:
  friend class CMiniportDMus;
  CHalMidiDevice* Device() const;
  void ArmRetry(LONGLONG due);
  PDMUS_KERNEL_EVENT TakePending();

  CMiniportDMus* m_Miniport = nullptr;
  CHalAdapter* m_HalAdapter = nullptr;
  ULONGLONG m_InputTime = 0;
  bool m_Capture = false;
  PALLOCATORMXF m_Allocator = nullptr;
  PMXF m_Sink = nullptr;
  PDMUS_KERNEL_EVENT m_Pending = nullptr;
  ULONG m_Offset = 0;
  KDPC m_RetryDpc;
  KTIMER m_RetryTimer;
  bool m_Waiting = false;
  KSPIN_LOCK m_Lock = 0;
  bool m_Started = false;  // counted as running by the miniport (RUN until STOP)
  bool m_TimerReady = false;
};

// Tests: where render streams write instead of the HAL MIDI output device (none: the device).
typedef HalStatus (*VornDMusWriteHook)(CHalMidiDevice* device, const UCHAR* data, ULONG count, ULONG* taken);
void VornDMusSetWriteHook(VornDMusWriteHook hook);
