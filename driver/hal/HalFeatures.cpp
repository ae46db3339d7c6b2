/*
 * Turns a card's device id, firmware word and PCB revision into its feature record. The card is
 * mapped to a family, the firmware word is split into revision and sub-revision, and each row of a
 * constant table that applies switches one flag on. Rows never switch a flag off, so their order
 * does not affect the result. The flags that depend on each other are settled after the table,
 * followed by the reference clock.
 */
#include "HalFeatures.h"

#include <vorn_models.h>

#include "HalRegisters.h"

using namespace vorn::models;

namespace {

// Who a rule row is for: one model, or every model of some families.
enum : ULONG {
  // One bit per family, so that a single row can cover several of them.
  kPciAnalog = 1u << 0,
  kPciDigital = 1u << 1,
  kPcieDigital = 1u << 2,
  kThunderbolt = 1u << 3,
  kThunderbolt3 = 1u << 4,
  kPcieAnalog = 1u << 5,
  kPcieGeneration = kPcieDigital | kThunderbolt | kThunderbolt3 | kPcieAnalog,
};

// Lowest firmware a row accepts, compared as a pair; the default of 0.0 accepts any firmware.
struct FirmwareFrom {
  ULONG revision = 0;
  ULONG subRevision = 0;
};

// One rule: the feature is on for the model (or the families) from the firmware revision on,
// on PCB revisions from pcbLow to pcbHigh.
struct Rule {
  // A pointer to member lets the table name the flag to set, so a new feature needs a field and
  // rows but no new code in the loop.
  bool HalFeatures::*feature;
  // When this is not 0 it alone selects the card and families is ignored.
  USHORT model;     // 0: any model of the families
  ULONG families;
  FirmwareFrom from;
  USHORT pcbLow;
  USHORT pcbHigh;
};

// The largest USHORT, so as an upper bound it excludes no PCB revision.
constexpr USHORT kAnyPcb = 0xFFFF;
constexpr FirmwareFrom kAnyFirmware{};
constexpr FirmwareFrom Rev(ULONG revision, ULONG subRevision = 0) { return {revision, subRevision}; }

// Row for one card model; families stays 0 because it is not looked at.
constexpr Rule Model(bool HalFeatures::*f, USHORT model, FirmwareFrom from = kAnyFirmware, USHORT pcbLow = 0,
                     USHORT pcbHigh = kAnyPcb) {
  return {f, model, 0, from, pcbLow, pcbHigh};
}
// Row for whole families; model 0 makes Applies test the family bits.
constexpr Rule Family(bool HalFeatures::*f, ULONG families, FirmwareFrom from = kAnyFirmware, USHORT pcbLow = 0,
                      USHORT pcbHigh = kAnyPcb) {
  return {f, 0, families, from, pcbLow, pcbHigh};
}

using F = HalFeatures;

// The feature rules, in the order the features are decided. A feature is on when any of its
// rows applies. outputLine4 is on when neither of the other two line kinds is.
constexpr Rule kRules[] = {
    Family(&F::pciAnalog, kPciAnalog),
    Family(&F::pciDigital, kPciDigital),
    Family(&F::pcieGeneration, kPcieGeneration),
    Family(&F::pcieDigital, kPcieDigital),
    Family(&F::thunderbolt, kThunderbolt),
    Family(&F::thunderbolt3, kThunderbolt3),
    Family(&F::pcieAnalog, kPcieAnalog),
    Family(&F::nonPcmRouting, kPciAnalog),
    Family(&F::hasAesIO, kPciDigital),
    Family(&F::hasPcieIO, kPcieGeneration),

    Family(&F::hasConverterLink, kPciDigital, Rev(19), 2),
    Family(&F::hasConverterLink, kPcieDigital),
    Family(&F::hasConverterLink, kThunderbolt, Rev(4, 6)),
    Family(&F::hasConverterLink, kThunderbolt3),

    Model(&F::dualStartBits, kPentraA, Rev(16)),
    Model(&F::dualStartBits, kPentraB, Rev(2)),
    Model(&F::dualStartBits, kPentraC, Rev(2)),
    Model(&F::dualStartBits, kCorla),
    Family(&F::dualStartBits, kPciDigital | kPcieGeneration),

    Model(&F::altClockTable, kPentraA, kAnyFirmware, 2),
    Model(&F::altClockTable, kPentraB, kAnyFirmware, 1),
    Model(&F::altClockTable, kPentraC),
    Model(&F::altClockTable, kCorla),

    Model(&F::lowRates, kPentraA, Rev(17)),
    Model(&F::lowRates, kPentraB, Rev(2)),
    Model(&F::lowRates, kPentraC, Rev(3)),
    Model(&F::lowRates, kCorla),
    Family(&F::lowRates, kPciDigital | kPcieGeneration),

    Model(&F::hasAsioFirmware, kPentraA, Rev(19)),
    Model(&F::hasAsioFirmware, kPentraB, Rev(3)),
    Model(&F::hasAsioFirmware, kPentraC, Rev(5)),
    Model(&F::hasAsioFirmware, kCorla, Rev(2)),
    Family(&F::hasAsioFirmware, kPciDigital | kPcieGeneration),

    Family(&F::hasVlink, kPciAnalog | kPciDigital | kPcieDigital),

    Model(&F::vlinkControl, kPentraA, Rev(20)),
    Model(&F::vlinkControl, kPentraB, Rev(4)),
    Model(&F::vlinkControl, kPentraC, Rev(6)),
    Model(&F::vlinkControl, kCorla, Rev(4)),
    Family(&F::vlinkControl, kPciDigital | kPcieDigital),

    Model(&F::syncEdge, kPentraA, Rev(23)),
    Model(&F::syncEdge, kPentraB, Rev(7)),
    Model(&F::syncEdge, kPentraC, Rev(9)),
    Model(&F::syncEdge, kCorla, Rev(7)),
    Family(&F::syncEdge, kPciDigital | kPcieGeneration),

    Model(&F::hasTimecode, kPentraA),
    Model(&F::hasTimecode, kPentraB),
    Model(&F::hasTimecode, kPentraC),

    Model(&F::multichannel, kPentraA, Rev(28)),
    Model(&F::multichannel, kPentraB, Rev(10)),
    Model(&F::multichannel, kPentraC, Rev(12)),
    Model(&F::multichannel, kCorla, Rev(9)),
    Family(&F::multichannel, kPciDigital, Rev(24)),
    Family(&F::multichannel, kPcieGeneration),

    Family(&F::hasCadenzo, kPciDigital | kPcieGeneration),

    Family(&F::wideWireOut, kPciDigital, Rev(16)),
    Family(&F::wideWireOut, kPcieDigital),

    Family(&F::outputLine16, kPcieDigital, Rev(8)),
    Family(&F::outputLine16, kThunderbolt | kPcieAnalog),
    Family(&F::outputLine11, kPciDigital, Rev(24)),
    Family(&F::outputLine11, kPcieDigital),

    Model(&F::hasMrm, kPentraA, Rev(33)),
    Model(&F::hasMrm, kPentraB, Rev(14)),
    Model(&F::hasMrm, kPentraC, Rev(15)),
    Model(&F::hasMrm, kCorla, Rev(13)),
    Family(&F::hasMrm, kPciDigital, Rev(24)),

    Model(&F::isAes50, kRovide50),

    Family(&F::hasConfigWord, kPcieDigital, Rev(12, 11)),
    Family(&F::hasConfigWord, kThunderbolt | kThunderbolt3 | kPcieAnalog),

    Family(&F::hasDmaEngine, kPcieDigital, Rev(12, 12)),
    Family(&F::hasDmaEngine, kThunderbolt, Rev(4, 3)),
    Family(&F::hasDmaEngine, kThunderbolt3 | kPcieAnalog),

    // The second engine layout exists only where the engine does (checked below).
    Family(&F::hasDmaEngine2, kPcieDigital, Rev(14)),
    Family(&F::hasDmaEngine2, kThunderbolt, Rev(6)),
    Family(&F::hasDmaEngine2, kPcieAnalog, Rev(2)),
    Family(&F::hasDmaEngine2, kThunderbolt3),

    Family(&F::hasMeterRegisters, kPcieDigital, Rev(13, 2)),
    Family(&F::hasMeterRegisters, kThunderbolt, Rev(5, 6)),
    Family(&F::hasMeterRegisters, kPcieAnalog),

    Family(&F::followConverterClock, kThunderbolt, Rev(6, 4)),
    Family(&F::followConverterClock, kThunderbolt3),

    Model(&F::hasSecondAdHpf, kDezu4, kAnyFirmware, 2, 2),
};

// Each known card belongs to exactly one family. The result 0 for an unknown card shares no bit
// with any row, so family rows never apply to it. A model named in a rule must be listed here too
// if it is to get its family's features.
ULONG FamilyOf(USHORT card) {
  switch (card) {
    case kPentraA: case kPentraB: case kPentraC: case kCorla: return kPciAnalog;
    case kDigra: case kDigraSrc: return kPciDigital;
    case kDigrae: case kDigraeSrc: case kRovide50: return kPcieDigital;
    case kKcTb: return kThunderbolt;
    case kKcTb3: return kThunderbolt3;
    case kDezu4: case kDezu2: return kPcieAnalog;
    default: return 0;
  }
}

bool Applies(const Rule& rule, USHORT card, ULONG family, ULONG revision, ULONG subRevision, USHORT pcb) {
  if (rule.model != 0 ? rule.model != card : (rule.families & family) == 0) return false;
  // The sub-revision counts only when the revisions are equal: for a row from 12.11, firmware
  // 12.11 and 13.0 pass, while 12.10 does not.
  const bool firmwareFrom =
      revision > rule.from.revision || (revision == rule.from.revision && subRevision >= rule.from.subRevision);
  // Both PCB bounds are inclusive, so a row with 2 and 2 applies to PCB revision 2 alone.
  return firmwareFrom && pcb >= rule.pcbLow && pcb <= rule.pcbHigh;
}

}  // namespace

HalFeatures HalDecideFeatures(USHORT deviceId, USHORT firmware, USHORT pcb) {
  const USHORT card = CardOf(deviceId);
  const ULONG family = FamilyOf(card);
  // Firmware word 0x0B0C, for example, is revision 12, sub-revision 11: a PCIe digital card then
  // has the configuration word, whose row starts at 12.11, but not the DMA engine, which starts at
  // 12.12.
  const ULONG revision = firmware & HAL_FIRMWARE_REVISION_MASK;
  const ULONG subRevision = (firmware >> HAL_FIRMWARE_SUB_SHIFT) & HAL_FIRMWARE_SUB_MASK;

  HalFeatures f;
  f.outputLine4 = false;
  for (const Rule& rule : kRules) {
    // One applying row is enough; a row that does not apply leaves the flag as an earlier row set
    // it.
    if (Applies(rule, card, family, revision, subRevision, pcb)) f.*rule.feature = true;
  }
  // A PCIe digital card from revision 8 on matches the rows of both line kinds, and sixteen wins;
  // below revision 8 it keeps eleven.
  if (f.outputLine16) f.outputLine11 = false;
  // Must follow the line above, as it reads the settled flags. A thunderbolt3 card ends up with
  // none of the three line kinds, while an unknown card gets four.
  f.outputLine4 = !f.outputLine11 && !f.outputLine16 && !f.thunderbolt3;
  // With the present rows every card that has the second layout has the engine as well; this keeps
  // it so if a threshold in the table is changed.
  f.hasDmaEngine2 = f.hasDmaEngine2 && f.hasDmaEngine;

  // The last branch serves PCI digital, both bridges, PCIe analog and unknown cards.
  if (f.pciAnalog) {
    f.referenceClock = 32000000;
  } else if (f.pcieDigital) {
    f.referenceClock = 50000000;
  } else {
    f.referenceClock = 40000000;
  }
  return f;
}

// One shared record, built on the first call and valid until the program ends, so callers may hold
// the reference.
const HalFeatures& HalNoFeatures() {
  static const HalFeatures none = [] {
    HalFeatures f;
    // This flag defaults to true in the structure, so it has to be cleared for a record without
    // features; the reference clock stays 0.
    f.outputLine4 = false;
    return f;
  }();
  return none;
}
