// The shared-controls block: one snapshot of a card's meters (fast part) and of its clock, line,
// record-source, counter, device, expansion-port and converter status (slow part), read with one
// get-control request of CONTROL_FAST_SHARED_CONTROLS or CONTROL_SLOW_SHARED_CONTROLS on
// LINE_ADAPTER with a buffer of SHARED_CONTROLS_SIZE bytes.
//
// The block crosses from the driver to the programs unchanged, so its layout is a wire format:
// little-endian, every offset fixed and asserted below. The card mixer zeroes the whole block
// before it fills it; a field whose source is absent on the card stays 0. The 32-bit words from
// offset 12 on are also known by their word number: word n is at byte 12 + 4n.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SHARED_CONTROLS_SIZE = 1728;
constexpr uint32_t SHARED_CONTROLS_LINES = 32;  // output lines, record channels, input pairs x 2
constexpr uint32_t SHARED_CONTROLS_DEVICES = 16;

// flags
constexpr uint32_t SHARED_CONTROLS_FAST_VALID = 1u << 0;  // always set by a fill
constexpr uint32_t SHARED_CONTROLS_SLOW_VALID = 1u << 1;  // set by the slow fill only

// Byte offset of 32-bit word n.
constexpr uint32_t SharedControlsWordOffset(uint32_t n) { return 12 + 4 * n; }

struct SharedControlsBlock {
  // The driver's control-details request stores its system time (100 ns units) here after a
  // successful read; the card mixer leaves it 0.
  uint64_t timeStamp;
  uint32_t flags;

  // ---- Fast part: meters and positions ----
  uint32_t recordPeak[SHARED_CONTROLS_LINES];  // record channel peaks, bits 0-19, capped at 0x7FFFF
  uint32_t meter[SHARED_CONTROLS_LINES];       // meter registers (cards that have them), capped
  uint32_t outputPeak[SHARED_CONTROLS_LINES];  // output line peaks, capped
  uint32_t ltcInPosition;                      // frames 0-7, seconds 8-15, minutes 16-23, hours 24-31
  uint32_t ltcOutPosition;
  uint32_t vlinkPosition[2];  // position reported by the module on expansion port 1, port 2

  // ---- Slow part ----
  uint32_t clockSource;           // CONTROL_CLOCKSOURCE
  uint32_t clockRate;             // CONTROL_CLOCKRATE
  uint32_t clockSourcePreferred;  // CONTROL_CLOCKSOURCE_PREFERRED
  uint32_t cadenzoEnable;         // CONTROL_CADENZO_ENABLE (clock-recovery cards)
  uint32_t cadenzoStatus;         // CONTROL_CADENZO_STATUS
  uint32_t clockRateLock;         // CONTROL_CLOCKRATE_LOCK
  uint32_t clockRateSelect;       // CONTROL_CLOCKRATE_SELECT
  uint32_t outputOverload[SHARED_CONTROLS_LINES];  // output line overload counts
  uint32_t recordSource[SHARED_CONTROLS_LINES];    // record channel source selections
  uint32_t reserved1[3];
  uint32_t frequencyCounter[16];    // CONTROL_FREQUENCY_COUNTER_1 .. _16
  uint32_t digitalInStatus[8];      // CONTROL_DIGITALIN1_STATUS .. 8
  uint32_t dioSrcMode[8];           // CONTROL_DIO1_SRC_MODE .. 8 (PCIe I/O block)
  uint32_t dioSrcRatio[8];          // CONTROL_DIO1..8_SRC_RATIO, or DIGITALIN5..8_SRC_RATIO then 0
  uint32_t reserved2;
  uint32_t ltcInLocked;             // CONTROL_LTCIN_LOCKED
  uint32_t ltcInDirection;          // CONTROL_LTCIN_DIRECTION (0xFFFFFFFF while not locked)
  uint32_t ltcInDropFrame;          // CONTROL_LTCIN_DROPFRAME
  uint32_t ltcInFrameRate;          // CONTROL_LTCIN_FRAMERATE
  uint32_t recordOverruns[SHARED_CONTROLS_DEVICES];
  uint32_t playOverruns[SHARED_CONTROLS_DEVICES];
  uint32_t recordFormat[SHARED_CONTROLS_DEVICES];  // sample-format words (CONTROL_SAMPLE_FORMAT)
  uint32_t playFormat[SHARED_CONTROLS_DEVICES];
  uint32_t vlinkModuleType[2];       // expansion port 1, 2: 1 = ADAT module, 2 = AES module
  uint32_t vlinkAdatClockSource[2];  // CONTROL_VL1_ADAT_CLKSRC, CONTROL_VL2_ADAT_CLKSRC
  uint32_t vlinkAdatInLock[4];       // VL1 in 1, VL1 in 2, VL2 in 1, VL2 in 2
  uint32_t vlinkDigitalInStatus[8];  // CONTROL_VL1_DI1_STATUS .. VL1_DI4, VL2_DI1 .. VL2_DI4
  uint32_t vlinkDigitalInSrcRatio[8];  // same order, CONTROL_VLn_DIm_SRC_RATIO
  uint32_t converterDeviceId;          // attached converter's CONTROL_DEVICEID
  uint32_t converterClockSource;       // its CONTROL_CLOCKSOURCE
  uint32_t converterTrim[8];           // its CONTROL_TRIM_AIN_1_4 .. CONTROL_TRIM_AOUT_13_16
  uint32_t converterDigitalInStatus;   // its CONTROL_DIGITALIN_STATUS
  uint32_t analogTrim[6];              // CONTROL_AIN12_TRIM .. CONTROL_AOUT56_TRIM
  // Sixteen-register lines only. c is the request's channel argument (the even output line of
  // the pair a program shows); the arrays hold nothing for lines that do not exist.
  int16_t masterGain[SHARED_CONTROLS_LINES];  // output line i master gain, tenth-dB
  uint8_t masterMute[SHARED_CONTROLS_LINES];
  int16_t inputGain[SHARED_CONTROLS_LINES];      // input pair i/2, channel i%2, on line c
  int16_t inputGainNext[SHARED_CONTROLS_LINES];  // the same on line c+1
  uint8_t inputMute[SHARED_CONTROLS_LINES];      // on line c
  int16_t playGain[SHARED_CONTROLS_LINES];       // play pair i/2, channel i%2, on line c
  int16_t playGainNext[SHARED_CONTROLS_LINES];   // the same on line c+1
  uint8_t playMute[SHARED_CONTROLS_LINES];       // on line c
  uint32_t mixerLock;                            // CONTROL_MIXER_LOCK, 0 or 1
};

#define VORN_SHARED_AT(field, offset) \
  static_assert(offsetof(SharedControlsBlock, field) == (offset), "SharedControlsBlock." #field)
#define VORN_SHARED_WORD(field, n) VORN_SHARED_AT(field, SharedControlsWordOffset(n))
static_assert(sizeof(SharedControlsBlock) == SHARED_CONTROLS_SIZE, "SharedControlsBlock size");
VORN_SHARED_AT(timeStamp, 0);
VORN_SHARED_AT(flags, 8);
VORN_SHARED_WORD(recordPeak, 0);
VORN_SHARED_WORD(meter, 32);
VORN_SHARED_WORD(outputPeak, 64);
VORN_SHARED_WORD(ltcInPosition, 96);
VORN_SHARED_WORD(ltcOutPosition, 97);
VORN_SHARED_WORD(vlinkPosition, 98);
VORN_SHARED_WORD(clockSource, 100);
VORN_SHARED_WORD(clockRate, 101);
VORN_SHARED_WORD(clockSourcePreferred, 102);
VORN_SHARED_WORD(cadenzoEnable, 103);
VORN_SHARED_WORD(cadenzoStatus, 104);
VORN_SHARED_WORD(clockRateLock, 105);
VORN_SHARED_WORD(clockRateSelect, 106);
VORN_SHARED_WORD(outputOverload, 107);
VORN_SHARED_WORD(recordSource, 139);
VORN_SHARED_WORD(reserved1, 171);
VORN_SHARED_WORD(frequencyCounter, 174);
VORN_SHARED_WORD(digitalInStatus, 190);
VORN_SHARED_WORD(dioSrcMode, 198);
VORN_SHARED_WORD(dioSrcRatio, 206);
VORN_SHARED_WORD(reserved2, 214);
VORN_SHARED_WORD(ltcInLocked, 215);
VORN_SHARED_WORD(ltcInDirection, 216);
VORN_SHARED_WORD(ltcInDropFrame, 217);
VORN_SHARED_WORD(ltcInFrameRate, 218);
VORN_SHARED_WORD(recordOverruns, 219);
VORN_SHARED_WORD(playOverruns, 235);
VORN_SHARED_WORD(recordFormat, 251);
VORN_SHARED_WORD(playFormat, 267);
VORN_SHARED_WORD(vlinkModuleType, 283);  // port 2's module type is word 284, byte 1148
VORN_SHARED_WORD(vlinkAdatClockSource, 285);
VORN_SHARED_WORD(vlinkAdatInLock, 287);
VORN_SHARED_WORD(vlinkDigitalInStatus, 291);
VORN_SHARED_WORD(vlinkDigitalInSrcRatio, 299);
VORN_SHARED_WORD(converterDeviceId, 307);
VORN_SHARED_WORD(converterClockSource, 308);
VORN_SHARED_WORD(converterTrim, 309);
VORN_SHARED_WORD(converterDigitalInStatus, 317);
VORN_SHARED_WORD(analogTrim, 318);
VORN_SHARED_AT(masterGain, 1308);
VORN_SHARED_AT(masterMute, 1372);
VORN_SHARED_AT(inputGain, 1404);
VORN_SHARED_AT(inputGainNext, 1468);
VORN_SHARED_AT(inputMute, 1532);
VORN_SHARED_AT(playGain, 1564);
VORN_SHARED_AT(playGainNext, 1628);
VORN_SHARED_AT(playMute, 1692);
VORN_SHARED_AT(mixerLock, 1724);
#undef VORN_SHARED_WORD
#undef VORN_SHARED_AT
