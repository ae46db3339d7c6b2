// The wave filters "Wave1" .. "Wave16" on the WavePci port (systems before Vista): CMiniportWavePci
// shows the same filter as the WaveRT miniport (shared in CVornWaveFilter) and asks the port for a
// bus-master DMA channel; CMiniportWavePciStream owns one HAL wave device of a buffer-list card
// while it lives, takes the client's data from the port as mappings, keeps up to fifteen of them
// in its ring and gives each to the device's buffer list, and gives each back to the port once the
// card has moved past it.
//
// Locks: the HAL lock, then the stream's spin lock (the HAL calls the stream's callback from the
// interrupt DPC with the HAL lock held). A refill or release holds the HAL lock throughout and lets
// go of only the stream's lock around each call into the port, so two refills never interleave.
#pragma once

#include <platform/portcls.h>

#include "VornAdapter.h"
#include "VornWaveFilter.h"
#include "VornWavePciQueue.h"

class CMiniportWavePciStream;
class CHalWaveDevice;
class CHalDmaBufferList;
class CHalCardMixer;

constexpr ULONG VORN_SIGNATURE_WAVEPCI_STREAM = 0x5177736D;  // 'Qwsm'

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

// The WavePci filters carry their own property tables with this miniport's handlers: nothing is
// left to install before the first WavePci subdevice.
void PrepareWavePciPropertyTables();

class CMiniportWavePci : public IMiniportWavePci, public IPowerNotify, public CUnknown, public CVornWaveFilter {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportWavePci(PUNKNOWN outer);
  ~CMiniportWavePci() override;

  // ---- IMiniport / IMiniportWavePci ----
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                ULONG outputLength, PVOID result, PULONG resultLength) override;
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVEPCI port,
                               PSERVICEGROUP* serviceGroup) override;
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN outer, POOL_TYPE poolType,
                                    PPORTWAVEPCISTREAM portStream, ULONG pin, BOOLEAN capture,
                                    PKSDATAFORMAT dataFormat, PDMACHANNEL* dmaChannel,
                                    PSERVICEGROUP* serviceGroup) override;
  STDMETHODIMP_(void) Service() override {}
  // ---- IPowerNotify ----
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override;

  static NTSTATUS PropertyHandlerComponentId(PPCPROPERTY_REQUEST request);
  static NTSTATUS PropertyHandlerProposedFormat(PPCPROPERTY_REQUEST request);
  static NTSTATUS PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request);

  ULONG GetPowerState() const { return m_PowerState; }
  CMiniportWavePciStream* GetStream(ULONG slot) const { return slot < 3 ? m_Streams[slot] : nullptr; }
  PDMACHANNEL GetDmaChannel() const { return m_DmaChannel; }

 private:
  friend class CMiniportWavePciStream;
  ULONG IntersectionChannels(ULONG pinId, const KSDATARANGE_AUDIO& client, const KSDATARANGE_AUDIO& own,
                             ULONG* rate) override;
  static CMiniportWavePci* FromRequest(PPCPROPERTY_REQUEST request);
  // Basic support with KSPROPTYPESETID_General and the id (0xFFFF: GUID_NULL, id 0).
  static NTSTATUS PropertyBasicSupport(PPCPROPERTY_REQUEST request, ULONG access, ULONG id);

  CMiniportWavePciStream* m_Streams[3] = {};
  PPORTWAVEPCI m_Port = nullptr;
  PDMACHANNEL m_DmaChannel = nullptr;
  ULONG m_PowerState = PowerDeviceD0;
};

class CMiniportWavePciStream : public IMiniportWavePciStream, public IDrmAudioStream, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportWavePciStream(PUNKNOWN outer);
  ~CMiniportWavePciStream() override;

  NTSTATUS Init(CMiniportWavePci* miniport, CHalWaveDevice* waveDevice, PPORTWAVEPCISTREAM portStream, ULONG slot,
                bool capture, PKSDATAFORMAT format);

  // ---- IMiniportWavePciStream ----
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT format) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONGLONG position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG position) override;
  STDMETHODIMP_(NTSTATUS) GetAllocatorFraming(PKSALLOCATOR_FRAMING framing) override;
  STDMETHODIMP_(NTSTATUS) RevokeMappings(PVOID firstTag, PVOID lastTag, PULONG revoked) override;
  STDMETHODIMP_(void) MappingAvailable() override { Service(); }
  STDMETHODIMP_(NTSTATUS) Service() override;
  // ---- IDrmAudioStream ----
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG, PCDRMRIGHTS) override { return STATUS_SUCCESS; }

  // The HAL device's callback (interrupt DPC, HAL lock held).
  static USHORT WavePciDeviceCallback(ULONG event, PVOID context, PVOID data);
  void PowerChange(ULONG state);
  ULONG GetBufferSizeSetting();

  // What tests look at.
  bool IsRunning() const { return m_Running != 0; }
  bool IsStartPending() const { return m_StartPending; }
  const VornWavePciQueue& GetQueue() const { return *m_Queue; }
  ULONGLONG GetBytesQueued() const { return m_BytesQueued; }
  ULONG GetFrameSize() const { return m_FrameSize; }

 private:
  struct Deferred {
    bool lineChanged = false;
  };
  // With the HAL lock held (halHeld) or the HAL closed; each takes the stream's lock.
  NTSTATUS ServiceWith(bool halHeld);
  NTSTATUS ReleaseMappings(bool halHeld);
  NTSTATUS GetMappings(bool halHeld, Deferred* deferred);
  // With the HAL lock and the stream's lock held.
  NTSTATUS StartTransfer(Deferred* deferred);
  void StopTransfer(Deferred* deferred);
  LONG CurrentEntry();
  void Finish(const Deferred& deferred);
  void ReclaimDevice();

  ULONG m_Signature = 0;
  ULONG m_BufferSizeSetting = 0;
  ULONG m_FrameSize = 0;
  CVornAdapter* m_Adapter = nullptr;
  CHalWaveDevice* m_WaveDevice = nullptr;
  CHalDmaBufferList* m_BufferList = nullptr;
  CHalCardMixer* m_CardMixer = nullptr;
  CMiniportWavePci* m_Miniport = nullptr;
  PPORTWAVEPCISTREAM m_PortStream = nullptr;
  ULONG m_Slot = 0;
  bool m_Capture = false;
  PKSDATAFORMAT m_Format = nullptr;
  ULONG m_SampleRate = 0;
  VornWavePciQueue* m_Queue = nullptr;
  ULONG m_NextTag = 0;
  KSPIN_LOCK m_Lock = 0;
  bool m_StartPending = false;
  bool m_Refilling = false;
  bool m_RefillAgain = false;
  volatile bool m_LineChangePending = false;  // a start from inside the HAL lock, to tell the mixer
  volatile ULONG m_Running = 0;
  ULONGLONG m_BytesQueued = 0;
  ULONGLONG m_BytesReleased = 0;
  bool m_Overrun = false;
  ULONG m_PowerState = PowerDeviceD0;
  bool m_RunningAtPowerDown = false;
};
