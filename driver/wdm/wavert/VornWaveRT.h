// The WaveRT wave filters "Wave1" .. "Wave16": CMiniportWaveRT describes one filter (a render and a
// capture streaming pin, two bridge pins into the topology, a DAC and an ADC node), intersects and
// validates formats and creates streams; CMiniportWaveRTStream owns one HAL wave device while it
// lives and feeds it from the cyclic buffer the WaveRT port maps into the program: the DMA-engine
// models read the whole buffer by themselves, the buffer-list models get the buffer cut into
// sixteen segments that the stream keeps queued.
//
// Locks: a stream's spin lock comes after the adapter's HAL lock (the HAL calls the stream's
// callback from the interrupt DPC with the HAL lock held), so the stream takes the HAL lock
// first wherever it calls into the HAL, and runs the watchdog resume and the mixer's line-change
// signal after both are released (the watchdog takes the HAL lock itself).
#pragma once

#include <platform/portcls.h>

#include "VornAdapter.h"
#include "VornWaveFilter.h"

class CMiniportWaveRTStream;
class CHalWaveDevice;
class CHalWaveDmaDevice;
class CHalWaveDeviceCommon;
class CHalDmaBufferList;
class CHalCardMixer;

constexpr ULONG VORN_SIGNATURE_WAVERT_STREAM = 0x5172746D;  // 'Qrtm'
constexpr ULONG VORN_WAVERT_SEGMENTS = 16;

NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

class CMiniportWaveRT : public IMiniportWaveRT,
                        public IMiniportAudioSignalProcessing,
                        public IPowerNotify,
                        public CUnknown,
                        public CVornWaveFilter {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportWaveRT(PUNKNOWN outer);
  ~CMiniportWaveRT() override;

  // ---- IMiniport / IMiniportWaveRT ----
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                ULONG outputLength, PVOID result, PULONG resultLength) override;
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVERT port) override;
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin,
                                    BOOLEAN capture, PKSDATAFORMAT dataFormat) override;
  STDMETHODIMP_(NTSTATUS) GetDeviceDescription(PDEVICE_DESCRIPTION description) override;
  // ---- IMiniportAudioSignalProcessing ----
  STDMETHODIMP_(NTSTATUS) GetModes(ULONG pin, GUID* modes, ULONG* count) override;
  // ---- IPowerNotify ----
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override;

  static NTSTATUS PropertyHandlerComponentId(PPCPROPERTY_REQUEST request);
  static NTSTATUS PropertyHandlerProposedFormat(PPCPROPERTY_REQUEST request);
  static NTSTATUS PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request);

  ULONG GetPowerState() const { return m_PowerState; }
  ULONG GetChannelCount() const { return m_ChannelCount; }
  ULONG GetChannelMask() const { return m_ChannelMask; }
  CMiniportWaveRTStream* GetStream(ULONG slot) const { return slot < 3 ? m_Streams[slot] : nullptr; }

 private:
  friend class CMiniportWaveRTStream;
  ULONG IntersectionChannels(ULONG pinId, const KSDATARANGE_AUDIO& client, const KSDATARANGE_AUDIO& own,
                             ULONG* rate) override;
  static CMiniportWaveRT* FromRequest(PPCPROPERTY_REQUEST request);

  CMiniportWaveRTStream* m_Streams[3] = {};
  PPORTWAVERT m_Port = nullptr;
  ULONG m_PowerState = PowerDeviceD0;
  ULONG m_ChannelCount = 0;
  ULONG m_ChannelMask = 0;
};

class CMiniportWaveRTStream : public IMiniportWaveRTStreamNotification, public IDrmAudioStream, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportWaveRTStream(PUNKNOWN outer);
  ~CMiniportWaveRTStream() override;

  NTSTATUS Init(CMiniportWaveRT* miniport, CHalWaveDevice* waveDevice, CHalWaveDmaDevice* dmaDevice,
                PPORTWAVERTSTREAM portStream, ULONG slot, bool capture, PKSDATAFORMAT format);

  // ---- IMiniportWaveRTStream ----
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT format) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PKSAUDIO_POSITION position) override;
  STDMETHODIMP_(NTSTATUS) AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offset,
                                              MEMORY_CACHING_TYPE* cacheType) override;
  STDMETHODIMP_(void) FreeAudioBuffer(PMDL mdl, ULONG size) override;
  STDMETHODIMP_(void) GetHWLatency(PKSRTAUDIO_HWLATENCY latency) override;
  STDMETHODIMP_(NTSTATUS) GetPositionRegister(PKSRTAUDIO_HWREGISTER reg) override;
  STDMETHODIMP_(NTSTATUS) GetClockRegister(PKSRTAUDIO_HWREGISTER reg) override;
  // ---- IMiniportWaveRTStreamNotification ----
  STDMETHODIMP_(NTSTATUS) AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize, PMDL* mdl,
                                                         ULONG* actualSize, ULONG* offset,
                                                         MEMORY_CACHING_TYPE* cacheType) override;
  STDMETHODIMP_(void) FreeBufferWithNotification(PMDL mdl, ULONG size) override;
  STDMETHODIMP_(NTSTATUS) RegisterNotificationEvent(PKEVENT event) override;
  STDMETHODIMP_(NTSTATUS) UnregisterNotificationEvent(PKEVENT event) override;
  // ---- IDrmAudioStream ----
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG contentId, PCDRMRIGHTS rights) override;

  // The HAL device's callback (interrupt DPC, HAL lock held).
  static USHORT WaveRTDeviceCallback(ULONG event, PVOID context, PVOID data);
  void ServiceBuffers();
  void PowerChange(ULONG state);
  ULONG GetBufferSizeSetting();

  // What tests look at.
  bool IsRunning() const { return m_Running != 0; }
  ULONG GetBufferSize() const { return m_BufferSize; }
  ULONG GetSegmentSize() const { return m_SegmentSize; }
  ULONG GetSegmentCount() const { return m_SegmentCount; }
  ULONG GetNextSegment() const { return m_NextSegment; }
  ULONGLONG GetBytesDone() const { return m_BytesDone; }
  ULONGLONG GetSegmentAddress(ULONG i) const { return i < VORN_WAVERT_SEGMENTS ? m_Segments[i].address : 0; }
  ULONG GetSegmentLength(ULONG i) const { return i < VORN_WAVERT_SEGMENTS ? m_Segments[i].length : 0; }
  ULONG GetFrameSize() const { return m_FrameSize; }
  CHalWaveDeviceCommon* GetHalDevice() const;

 private:
  // What a start or stop leaves to do once the locks are released.
  struct Deferred {
    bool resumeWatchdog = false;
    bool lineChanged = false;
  };
  // With the HAL lock and the stream lock held.
  NTSTATUS StartTransfer(Deferred* deferred);
  void StopTransfer(Deferred* deferred);
  void Finish(const Deferred& deferred);
  void Service(ULONG event);
  NTSTATUS SetHalFormat(PKSDATAFORMAT format);
  // After the card was closed and opened again (power): the device claimed, its callback and
  // format set again.
  void ReclaimDevice();
  const WAVEFORMATEX* Wave() const;
  ULONG CodecDelay();

  ULONG m_Signature = 0;
  PVOID m_OwnBuffer = nullptr;
  ULONG m_SegmentSize = 0;
  ULONG m_FrameSize = 0;
  ULONGLONG m_BufferAddress = 0;
  ULONG m_BufferSize = 0;
  CVornAdapter* m_Adapter = nullptr;
  CHalWaveDevice* m_WaveDevice = nullptr;
  CHalDmaBufferList* m_BufferList = nullptr;
  CHalWaveDmaDevice* m_DmaDevice = nullptr;
  CHalAdapter* m_HalAdapter = nullptr;
  CHalCardMixer* m_CardMixer = nullptr;
  bool m_DmaEngine = false;
  bool m_SecondLayout = false;
  CMiniportWaveRT* m_Miniport = nullptr;
  PPORTWAVERTSTREAM m_PortStream = nullptr;
  ULONG m_NotificationCount = 0;
  PKEVENT volatile m_NotificationEvent = nullptr;
  struct Segment {
    ULONGLONG address;
    ULONG length;
  } m_Segments[VORN_WAVERT_SEGMENTS] = {};
  ULONG m_NextSegment = 0;
  ULONG m_SegmentCount = 0;
  ULONG m_Slot = 0;
  bool m_Capture = false;
  PKSDATAFORMAT m_Format = nullptr;
  ULONG m_SampleRate = 0;
  KSPIN_LOCK m_Lock = 0;
  ULONGLONG m_BytesDone = 0;
  volatile ULONG m_Running = 0;
  ULONG m_PowerState = PowerDeviceD0;
  bool m_RunningAtPowerDown = false;
};
