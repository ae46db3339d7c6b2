// Link to the converter attached to a card: the Vestra behind a PCI or PCIe digital card's
// expansion connector, or the Vestra, Vestra(n) or Kest that a Thunderbolt bridge fronts. The
// converter is reached through the link window (registers 768-1023): option words, converter
// registers and numbered commands go out; status, identity, clock, front panel, levels and the
// converter's register echo come back. Nothing is acknowledged: the host learns the converter's
// state from the echo words at the next poll.
//
// No lock of its own: callers (the adapter's periodic call, the sample clock, the card mixer,
// DMA start and stop) are serialised by the adapter.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;
class CHalCardMixer;
class CHalAesIO;
class CHalPcieIO;

class CHalConverterLink {
 public:
  static constexpr ULONG kLinkOpen = 0;
  static constexpr ULONG kNoLink = 1;
  static constexpr ULONG kNotOpen = 5;
  static constexpr ULONG kChannels = 64;  // 32 inputs, then 32 outputs
  static constexpr ULONG kMarker = 0xA5A5A5A5;

  CHalConverterLink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  HalStatus SetDefaults();
  HalStatus Poll();
  void DeviceStarted(ULONG device);
  void DeviceStopped(ULONG device);

  // Line LINE_VESTRA of the card mixer.
  HalStatus GetControl(USHORT source, USHORT control, PVOID out, ULONG size);
  HalStatus SetControl(USHORT source, USHORT control, ULONG value);

  // Identity: each refreshes it first.
  HalStatus GetDeviceId(ULONG* id);
  ULONG GetSerialNumber();
  USHORT GetPcbRevision();
  USHORT GetFirmwareRevision();
  ULONG GetFirmwareSubRevision();

  // Converter clock (the sample clock on the bridges, and LINE_VESTRA). Sources are the values
  // of CONTROL_CLOCKSOURCE on LINE_VESTRA.
  HalStatus SetClockSource(ULONG value);
  HalStatus GetClockSource(ULONG* value);
  HalStatus SetRate(ULONG rate);
  HalStatus GetRate(ULONG* rate);
  bool IsClockUnlocked();
  HalStatus SetCadenzoEnable(ULONG on);
  HalStatus GetCadenzoEnable(ULONG* on);
  HalStatus GetCadenzoStatus(ULONG* status);
  HalStatus GetDigitalInStatus(ULONG* status);

  HalStatus SetSerialNumber(ULONG serial);
  HalStatus SetModuleMode(ULONG mode);

  // Services of the mixer device's converter requests.
  HalStatus Command6or7();
  HalStatus Command3();
  UCHAR GetCommandStatus();
  UCHAR GetLinkStatusHigh();
  HalStatus WriteBlock(const UCHAR* data, ULONG length);  // an exact 128-byte block only
  HalStatus Command5();
  HalStatus ReadBlock(PUCHAR data, ULONG length = 128);   // an exact 128-byte block only
  HalStatus Command8or9();
  HalStatus Command11();
  HalStatus Command10();
  HalStatus SetOption16(bool on);

  // Host writes of option bits (kinds 1-4) and converter registers 128-255.
  HalStatus WriteField(ULONG kind, ULONG value, ULONG mask);
  UCHAR ReadRegisterByte(ULONG reg);

  ULONG GetStatus() const { return m_Status; }
  bool IsBridge() const { return m_Thunderbolt != 0; }
  bool IsKest() const { return m_Kest != 0; }
  bool IsVestra() const { return m_Vestra != 0; }
  bool IsVestraN() const { return m_VestraN != 0; }
  bool HasWindow() const { return m_Window != nullptr; }
  ULONG GetOverloadCount(ULONG channel) const { return channel < kChannels ? m_Overload[channel] : 0; }

  // Clock byte -> rate in Hz, and -> the sample clock's source numbering.
  ULONG DecodeRate(UCHAR clock) const;
  LONG DecodeClockSource(UCHAR clock) const;

 private:
  ULONG ReadWord(ULONG n) const;
  void WriteWord(ULONG n, ULONG value);
  ULONG Strobe() const { return m_Thunderbolt ? 0 : 0x8000; }
  bool AnyKind() const { return m_Kest || m_Vestra || m_VestraN; }
  void Notify(USHORT destination, USHORT control);
  HalStatus RefreshStatus(bool notify);
  HalStatus RefreshIdentity();
  void ReadIdentity();
  HalStatus IssueCommand(ULONG number);
  HalStatus ReadMixerShadows();
  void TakeClockByte(UCHAR h, USHORT destination, bool setPreferred);
  void PollTrims(UCHAR l);
  void PollFrontPanel(bool force);
  void DecodeFrontPanel(ULONG word, bool notify);
  bool PortZeroLocked();
  ULONG SourceCode(ULONG value, bool* ok) const;
  ULONG SourceValue(ULONG code) const;
  // The converter's output mixer and meters, behind LINE_VESTRA.
  HalStatus GetPeak(ULONG channel, ULONG* out);
  HalStatus SetMixVolume(ULONG output, ULONG input, ULONG value);
  HalStatus SetMixMute(ULONG output, ULONG input, ULONG value);
  HalStatus SetMixSource(ULONG output, ULONG input, ULONG value);
  HalStatus FillSharedBlock(USHORT control, PUCHAR block);
  HalStatus GetNoSource(USHORT control, ULONG* out, PVOID buffer, ULONG size);
  HalStatus SetNoSource(USHORT control, ULONG value);

  CHalAdapter* m_Adapter = nullptr;
  CHalCardMixer* m_Mixer = nullptr;
  CHalAesIO* m_AesIO = nullptr;
  CHalPcieIO* m_PcieIO = nullptr;
  ULONG m_Status = kLinkOpen;
  UCHAR m_FirstPollDone = 0;
  bool m_Polled = false;  // a poll has read the converter's words since open
  volatile ULONG* m_Window = nullptr;
  UCHAR m_Thunderbolt = 0;
  UCHAR m_Kest = 0;
  UCHAR m_Vestra = 0;
  UCHAR m_VestraN = 0;
  ULONG m_RunningMask = 0;

  USHORT m_StatusShadow = 0xA5A5;
  UCHAR m_ClockShadow = 0x1D;
  UCHAR m_TrimShadow = 0xFF;
  USHORT m_Option2Shadow = 0x300;
  // The host's copy of the write window (words 64-127): seeded from the read window at open, so
  // two writes to one word back to back both reach the converter.
  USHORT m_WriteWindow[64] = {};

  USHORT m_Identity[4] = {};
  USHORT m_ConverterId = 0;
  UCHAR m_Command6 = 0;
  USHORT m_FirmwareRevision = 0;
  USHORT m_FirmwareSubRevision = 0;
  USHORT m_PcbRevision = 0;
  ULONG m_Serial = 0;

  ULONG m_Trim[8] = {};
  ULONG m_ClockSource = kMarker;
  UCHAR m_Cadenzo = 0xA5;
  ULONG m_Rate = kMarker;
  ULONG m_FpAnalogOut = kMarker;
  ULONG m_FpDigitalOut = kMarker;
  UCHAR m_WideWireIn = 0xA5;
  UCHAR m_WideWireOut = 0xA5;
  ULONG m_MeterSource = kMarker;
  ULONG m_QSlotOut = kMarker;
  ULONG m_TrimOrigin = kMarker;
  ULONG m_FpTrim = kMarker;

  ULONG m_Overload[kChannels] = {};
  UCHAR m_MixSource[kChannels] = {};
  UCHAR m_MixVolume[kChannels] = {};
  UCHAR m_MixMute[kChannels] = {};
};
