// The physical inputs a record channel can take, by card model: a source value's long name (menus
// and tooltips), its short label (the strip's source button), whether a lamp shows the input's
// lock, and the tooltip a source button gets.
#pragma once

#include <juce_core/juce_core.h>

#include <platform/wintypes.h>

struct SharedControlsBlock;

struct InputSources {
  USHORT model = 0;        // the strips' model id
  USHORT clientModel = 0;  // the driver client's cached model id (the AES50 rows)
  USHORT converter = 0;    // the attached converter's id
  int analog = 0;          // Vestra(n) analog inputs (A)
  int digital = 0;         // Vestra(n) digital inputs (D)
  bool vlAdat = false;     // a VL-ADAT module on expansion port 2
  bool vlAes = false;      // a VL-AES module on expansion port 2

  juce::String Name(USHORT src) const;
  juce::String Label(USHORT src) const;
  // The source button's tooltip for channel c showing src.
  juce::String Tooltip(int c, USHORT src) const;
  // 0 no lamp, 1 unlocked, 2 locked. adatLock: the two VL-ADAT lock words the strips keep.
  int LockState(USHORT src, const SharedControlsBlock& block, ULONG adatLock0, ULONG adatLock1) const;

  bool IsThunderbolt() const;
  bool IsDigraeFamily() const;
};
