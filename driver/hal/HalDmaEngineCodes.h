// Field codes of the bus-master DMA engine, in its two register layouts. The adapter's global
// engine control register 65 and each device's own DMA control register share them.
//
// Each lookup gives the field value already shifted into place and the field mask, or false
// when the engine has no code for the value asked for (callers then leave the register as it is).
#pragma once

#include <platform/wintypes.h>

#include "HalRegisters.h"

struct HalDmaField {
  ULONG Value;
  ULONG Mask;
};

// Engine status register 80 (and each device's position register).
struct HalDmaStatusLayout {
  ULONG PositionMask;   // bits 0-19 (second layout) or 0-15 (first)
  ULONG PositionUnit;   // bytes per position step: 4 (dwords) or 64
  ULONG ReadyBit;       // bit 21 or bit 17
  ULONG LatencyShift;   // bits 22-31 or 18-31
};

inline HalDmaStatusLayout HalDmaStatus(bool secondLayout) {
  return secondLayout ? HalDmaStatusLayout{0xFFFFF, 4, 1u << 21, 22} : HalDmaStatusLayout{0xFFFF, 64, 1u << 17, 18};
}

// Payload size: second layout 2, 4, 8, 16, 32, 64 -> 1-6 in bits 4-6; first layout 32, 64, 96 ->
// 0, 1, 2 in bits 4-5.
inline bool HalDmaPayloadField(bool secondLayout, ULONG size, HalDmaField* field) {
  if (secondLayout) {
    for (ULONG code = 1; code <= 6; ++code) {
      if (size == (1u << code)) {
        *field = {code << 4, 0x70};
        return true;
      }
    }
    return false;
  }
  if (size == 32 || size == 64 || size == 96) {
    *field = {(size / 32 - 1) << 4, 0x30};
    return true;
  }
  return false;
}

// Buffer size in dwords: second layout 64 x 2^k (k = 0-13) -> k in bits 9-13, and, where the
// register takes them (a device's own DMA control register), 1536 x 2^k (k = 0-5) -> 16 + k;
// first layout 32 x 2^k (k = 0-14) -> k in bits 8-11.
inline bool HalDmaBufferSizeField(bool secondLayout, ULONG dwords, bool oneAndAHalfSizes, HalDmaField* field) {
  const ULONG base = secondLayout ? 64 : 32;
  const ULONG steps = secondLayout ? 14 : 15;
  const ULONG shift = secondLayout ? 9 : 8;
  const ULONG mask = secondLayout ? 0x3E00 : 0xF00;
  for (ULONG k = 0; k < steps; ++k) {
    if (dwords == (base << k)) {
      *field = {k << shift, mask};
      return true;
    }
  }
  if (secondLayout && oneAndAHalfSizes) {
    for (ULONG k = 0; k < 6; ++k) {
      if (dwords == (1536u << k)) {
        *field = {(16 + k) << shift, mask};
        return true;
      }
    }
  }
  return false;
}

// Interrupt interval in blocks: second layout only, 2, 4, 8, 16, 32 -> 1-5 in bits 14-16.
inline bool HalDmaIntervalField(ULONG blocks, HalDmaField* field) {
  for (ULONG code = 1; code <= 5; ++code) {
    if (blocks == (1u << code)) {
      *field = {code << 14, 0x1C000};
      return true;
    }
  }
  return false;
}

// Two flag bits (the global engine's mode flags, a device's notification flags): bits 7-8 in the
// second layout, bits 6-7 in the first.
inline HalDmaField HalDmaFlagsField(bool secondLayout, ULONG flags) {
  const ULONG shift = secondLayout ? 7 : 6;
  return {(flags & 3) << shift, 3u << shift};
}
