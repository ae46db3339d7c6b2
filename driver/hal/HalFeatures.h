// Model and feature record of a card: what the card is and what its firmware can do, decided
// once at open from the device id, the firmware revision and the PCB revision. The adapter
// owns the record; its sub-objects read it and never keep copies of their own.
#pragma once

#include <platform/wintypes.h>

struct HalFeatures {
  // Families.
  bool pciAnalog = false;
  bool pciDigital = false;
  bool pcieGeneration = false;  // PCIe digital, PCIe analog and both bridges
  bool pcieDigital = false;
  bool thunderbolt = false;
  bool thunderbolt3 = false;
  bool pcieAnalog = false;
  // Features.
  bool nonPcmRouting = false;
  bool hasAesIO = false;
  bool hasPcieIO = false;
  bool hasConverterLink = false;
  bool dualStartBits = false;
  bool altClockTable = false;
  bool lowRates = false;
  bool hasAsioFirmware = false;
  bool hasVlink = false;
  bool vlinkControl = false;
  bool syncEdge = false;
  bool hasTimecode = false;
  bool multichannel = false;
  bool hasCadenzo = false;
  bool wideWireOut = false;
  bool outputLine4 = true;  // the mixer's line kind: four, eleven or sixteen registers
  bool outputLine11 = false;
  bool outputLine16 = false;
  bool hasMrm = false;
  bool isAes50 = false;
  bool hasConfigWord = false;
  bool hasDmaEngine = false;
  bool hasDmaEngine2 = false;
  bool hasMeterRegisters = false;
  bool followConverterClock = false;
  bool hasSecondAdHpf = false;
  ULONG referenceClock = 0;  // Hz, of the frequency counters and the PLL
};

// The record for a card: deviceId is the adapter's device id (its low byte the card), firmware
// register 4 (revision in bits 0-7, sub-revision in bits 8-13), pcb register 3.
HalFeatures HalDecideFeatures(USHORT deviceId, USHORT firmware, USHORT pcb);

// The record of a card that is not open: no family, no feature.
const HalFeatures& HalNoFeatures();
