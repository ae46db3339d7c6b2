// What the two kinds of wave miniport share: the card's wave filter "WaveN" (a render and a capture
// streaming pin, two bridge pins into the topology, a DAC and an ADC node) with its own PCM range,
// the sample clock as the formats see it, the format checks and the data-range intersection, and
// the component id. The WaveRT miniport serves the filter from Vista on, the WavePci miniport
// before; each installs its own property handlers and says how many channels an intersection
// may give.
#pragma once

#include <platform/portcls.h>

#include "VornAdapter.h"

class CVornWaveFilter {
 public:
  virtual ~CVornWaveFilter();

  // STATUS_INVALID_PARAMETER for a format the filter cannot stream.
  NTSTATUS ValidateFormat(PKSDATAFORMAT format);

  CVornAdapter* GetAdapter() const;
  LONG GetDeviceIndex() const { return m_DeviceIndex; }

 protected:
  struct ClockState {
    LONG lowest;
    LONG highest;
    LONG rate;
    bool canChange;
  };
  CVornWaveFilter(const PCAUTOMATION_TABLE* filterTable, const PCAUTOMATION_TABLE* dacTable);

  // Takes the adapter's common interface and the wave-subdevice index, and sets the filter's
  // PCM range to the card's clock.
  NTSTATUS InitFilter(PUNKNOWN unknownAdapter);
  // The card's sample clock as the formats see it (the filter's range while the HAL is closed).
  ClockState ReadClock();
  void BuildDescription();
  NTSTATUS Intersect(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange, ULONG outputLength, PVOID result,
                     PULONG resultLength);
  // The channels an intersection gives before PCM rounds them to pairs; may move the rate.
  virtual ULONG IntersectionChannels(ULONG pinId, const KSDATARANGE_AUDIO& client, const KSDATARANGE_AUDIO& own,
                                     ULONG* rate) = 0;
  // The filter's component id: product from the card's model, this device and the adapter number.
  void ComponentId(ULONG deviceId, ULONG adapterNumber, KSCOMPONENTID* id) const;
  // Basic support: the access flags, with a description when there is room for one.
  static NTSTATUS BasicSupport(PPCPROPERTY_REQUEST request, ULONG access, const GUID& set, ULONG id);
  static bool IsStreamSubtype(const GUID& g);
  // A proposed format checked against the card's clock and what a stream takes: STATUS_NO_MATCH
  // for a format of another kind, STATUS_INVALID_DEVICE_REQUEST for one the card cannot stream.
  // fixedRate: only the clock's own rate while it cannot change; at most maxChannels channels.
  static NTSTATUS CheckProposedFormat(const KSDATAFORMAT& header, const WAVEFORMATEX& w, const ClockState& clock,
                                      bool fixedRate, ULONG maxChannels);

  PADAPTERCOMMON m_Adapter = nullptr;
  LONG m_DeviceIndex = 0;

 private:
  const PCAUTOMATION_TABLE* m_FilterTable;
  const PCAUTOMATION_TABLE* m_DacTable;
  // This filter's description: its own PCM range, so that cards of other models do not see each
  // other's rates.
  KSDATARANGE_AUDIO m_PcmRange = {};
  PKSDATARANGE m_PcmRanges[2] = {};
  GUID m_PlayName = {};
  GUID m_RecordName = {};
  PCPIN_DESCRIPTOR m_Pins[4] = {};
  PCNODE_DESCRIPTOR m_Nodes[2] = {};

 protected:
  PCFILTER_DESCRIPTOR m_Filter = {};
};

class CHalWaveDeviceCommon;
class CHalCardMixer;

// The wave format of a stream's format: after the header, or in a DirectSound buffer description.
WAVEFORMATEX* VornWaveFormatOf(PKSDATAFORMAT format);

// Sets a stream's format on its HAL device (an extensible format streams as its subformat's tag,
// written back into the format); the clock's rate must be the format's when the clock cannot
// change. STATUS_UNSUCCESSFUL when refused; the HAL lock's status when the HAL is closed.
NTSTATUS VornSetHalFormat(CVornAdapter* adapter, CHalWaveDeviceCommon* device, PKSDATAFORMAT format);

// A card-mixer control of the adapter line (LINE_NO_SOURCE, channel 0); 0 when unavailable. With
// the HAL lock held.
ULONG VornReadAdapterControl(CHalCardMixer* mixer, USHORT destination, USHORT control);

// The card's ASIO buffer size (samples), or the default for the rate when it has none. Takes the
// HAL lock unless told it is held.
ULONG VornBufferSizeSetting(CVornAdapter* adapter, CHalCardMixer* mixer, ULONG sampleRate, bool halLocked = false);
