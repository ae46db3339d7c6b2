// One pin of a miniport's filter description, as the wave, topology and MIDI filters give them:
// its instance limit (the same for the system and for one filter), its data ranges, which way the
// data flows, how it connects, its category and its name.
#pragma once

#include <platform/portcls.h>

constexpr PCPIN_DESCRIPTOR VornPinDescriptor(ULONG instances, ULONG rangeCount, const PKSDATARANGE* ranges,
                                             KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication,
                                             const GUID* category, const GUID* name) {
  return {instances, instances, 0, nullptr,
          {0, nullptr, 0, nullptr, rangeCount, ranges, flow, communication, category, name, {0}}};
}
