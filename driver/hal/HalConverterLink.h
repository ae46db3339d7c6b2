// Link to the converter attached to a card (through the card's window or a Thunderbolt bridge).
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalConverterLink {
 public:
  CHalConverterLink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  HalStatus Poll();
  HalStatus GetControl(USHORT source, USHORT control, PVOID out, ULONG size);
  HalStatus SetControl(USHORT source, USHORT control, ULONG value);
  // Converter clock, used by the sample clock on the bridges.
  HalStatus GetDeviceId(ULONG* id);
  HalStatus SetClockSource(ULONG value);
  HalStatus GetClockSource(ULONG* value);
  HalStatus SetRate(ULONG rate);
  bool IsClockUnlocked();
  HalStatus SetCadenzoEnable(ULONG on);
  HalStatus GetCadenzoEnable(ULONG* on);
  HalStatus GetCadenzoStatus(ULONG* status);
  HalStatus SetDefaults();
  // A DMA-engine wave device of the card started or stopped (the converter is told while any runs).
  void DeviceStarted(ULONG deviceNumber);
  void DeviceStopped(ULONG deviceNumber);

  // Services of the mixer device's converter requests, and the converter's identity.
  HalStatus Command3();
  HalStatus Command5();
  HalStatus Command6or7();
  HalStatus Command8or9();
  HalStatus Command10();
  HalStatus Command11();
  UCHAR GetCommandStatus();
  UCHAR GetLinkStatusHigh();
  HalStatus WriteBlock(const UCHAR* data, ULONG length);  // an exact 128-byte block only
  HalStatus ReadBlock(PUCHAR data);                       // 128 bytes
  HalStatus SetOption16(bool on);
  ULONG GetSerialNumber() const;
  USHORT GetPcbRevision() const;
  USHORT GetFirmwareRevision() const;
  ULONG GetFirmwareSubRevision() const;

 private:
  CHalAdapter* m_Adapter = nullptr;
};
