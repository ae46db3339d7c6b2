// Digital inputs and outputs of the PCI digital family: eight AES3 pairs, each with a receiver
// and a transmitter. Builds the professional channel status every output sends, reports what each
// receiver sees, and on the model with sample-rate converters switches the converters of inputs
// 5-8 and reports their ratios.
//
// Card registers (pair i):
//   71               write-only control: bit 1 wide-wire in, bit 8 wide-wire out, bit 3 converter
//                    match phase, bits 4-7 converter enables of inputs 5-8
//   512 + 8i + 0..4  channel status bytes 0/1 .. 8/9 (even byte + odd byte x 256), write-only
//   512 + 8i + 5     channel status byte 22 + byte 23 (CRCC) x 256
//   512 + 8i + 6, 7  output controls A and B (written with bit 8 set)
//   640 + 8i + 0..4  receiver flags, received status, rate bits, rate bits, rate code
#pragma once

#include <platform/wintypes.h>

#include "HalRegister.h"
#include "HalStatus.h"

class CHalAdapter;

constexpr ULONG HAL_AES_PAIRS = 8;
constexpr ULONG HAL_AES_SRC_INPUTS = 4;  // converters of inputs 5-8
constexpr ULONG HAL_AES_STATUS_BYTES = 24;

// The AES3 channel-status CRCC: x^8 + x^4 + x^3 + x^2 + 1, preset all ones, bytes fed least
// significant bit first, the final register bit-reversed.
UCHAR HalAesCrcc(const UCHAR* bytes, ULONG count);

// Professional channel status, shared by the card's own pairs and a VL-AES module's: the
// emphasis bits (2-4) of byte 0 for the digital-out flags' emphasis choice (flag bits 2-3), and
// the sample-rate bits a rate sets in bytes 0 and 4 (added to what is there).
UCHAR HalAesEmphasisBits(ULONG flags);
void HalAesAddRateBits(ULONG rate, UCHAR* cs);

class CHalAesIO {
 public:
  CHalAesIO() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Reset();
  HalStatus BuildChannelStatus(ULONG rate);

  HalStatus SetDigitalOutStatus(ULONG pair, ULONG flags);
  HalStatus GetDigitalOutStatus(ULONG pair, ULONG* flags);
  HalStatus GetDigitalInStatus(ULONG pair, ULONG* status);
  // Used by the frequency counters and the converter link; every input counts as locked until
  // the block is opened.
  bool IsInputLocked(ULONG pair);
  // Used by the sample clock for the digital clock sources.
  HalStatus GetDigitalInRate(ULONG pair, ULONG* rate);

  // Sample-rate converters of inputs 5-8 (input 0-3): model 0x25 only.
  HalStatus SetSrcEnable(ULONG input, bool on);
  HalStatus GetSrcEnable(ULONG input, ULONG* on);
  HalStatus GetSrcRatio(ULONG input, ULONG* ratio);
  HalStatus SetMatchPhase(bool on);
  HalStatus GetMatchPhase(ULONG* on);

  // Controls of (LINE_ADAPTER, LINE_NO_SOURCE) served by this block.
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);

  // The block last built for a pair (24 bytes), for the tests and the support report.
  const UCHAR* GetChannelStatus(ULONG pair) const { return pair < HAL_AES_PAIRS ? m_ChannelStatus[pair] : nullptr; }
  ULONG GetOutputControlA(ULONG pair) const { return pair < HAL_AES_PAIRS ? m_ControlA[pair] : 0; }
  ULONG GetOutputControlB(ULONG pair) const { return pair < HAL_AES_PAIRS ? m_ControlB[pair] : 0; }

 private:
  bool HasConverters() const;
  bool Supported() const;
  void WriteOutput(ULONG pair, ULONG reg, ULONG value);
  ULONG ReadInput(ULONG pair, ULONG reg);
  void WriteStatusWord(ULONG pair, ULONG reg);
  void ApplyOutFlags(ULONG pair);
  void UpdateRouting(ULONG pair);

  volatile ULONG* m_OutputBlock[HAL_AES_PAIRS] = {};
  volatile ULONG* m_InputBlock[HAL_AES_PAIRS] = {};
  CHalRegister m_Control;  // 71, write-only
  ULONG m_ControlA[HAL_AES_PAIRS] = {};
  ULONG m_ControlB[HAL_AES_PAIRS] = {};
  CHalAdapter* m_Adapter = nullptr;
  USHORT m_ModelId = 0;
  UCHAR m_MatchPhase = 0;           // in force: only while input 5's converter runs
  UCHAR m_MatchPhaseRequested = 0;
  UCHAR m_SrcEnable[HAL_AES_SRC_INPUTS] = {};
  ULONG m_OutFlags[HAL_AES_PAIRS] = {};
  UCHAR m_ChannelStatus[HAL_AES_PAIRS][HAL_AES_STATUS_BYTES] = {};
  bool m_StatusBuilt = false;
};
