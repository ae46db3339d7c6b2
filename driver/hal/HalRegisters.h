// The card's register map: every register and bit the HAL touches, named once.
//
// Register N is the 32-bit word at byte offset 4 * N of window 0. The converter-chip registers
// (HAL_CODEC_*) are a separate address space of the PCI analog cards, reached through the
// codec address register 70 and the data register 71.
#pragma once

#include <platform/wintypes.h>

// ---- Identity: registers 0-9 ----
constexpr ULONG HAL_REG_MAGIC_VO = 0;           // low 16 bits 'VO' on every card of the family
constexpr ULONG HAL_REG_MAGIC_RN = 1;           // low 16 bits 'RN'
constexpr ULONG HAL_REG_DEVICE_ID = 2;          // model id, as the PCI device id
constexpr ULONG HAL_REG_PCB_REVISION = 3;       // board revision
constexpr ULONG HAL_REG_FIRMWARE_REVISION = 4;  // bits 0-7 revision, bits 8-13 sub-revision
constexpr ULONG HAL_REG_FIRMWARE_DATE = 5;      // firmware build date
constexpr ULONG HAL_REG_SERIAL_NUMBER = 8;      // PCIe generation: model, year, week and unit
constexpr ULONG HAL_REG_CONFIG_WORD = 9;        // configuration word kept in the card's flash

constexpr USHORT HAL_MAGIC_VO = 0x564F;  // 'VO'
constexpr USHORT HAL_MAGIC_RN = 0x524E;  // 'RN'
constexpr ULONG HAL_MAGIC_MASK = 0xFFFF;
// Serial-number word (register 8, or the FPGA user code of the PCI cards).
constexpr ULONG HAL_SERIAL_MODEL_SHIFT = 24;           // bits 24-31: the model's id
constexpr ULONG HAL_SERIAL_YEAR_LOW_SHIFT = 20;        // bits 20-23: year, low four bits
constexpr ULONG HAL_SERIAL_YEAR_HIGH_SHIFT = 18;       // bits 18-19: year, sixteens
constexpr ULONG HAL_SERIAL_WEEK_SHIFT = 12;            // bits 12-17: week
constexpr ULONG HAL_FIRMWARE_REVISION_MASK = 0xFF;     // register 4 bits 0-7
constexpr ULONG HAL_FIRMWARE_SUB_SHIFT = 8;            // register 4 bits 8-13
constexpr ULONG HAL_FIRMWARE_SUB_MASK = 0x3F;

// Configuration word (register 9) fields.
constexpr ULONG HAL_CONFIG_ADAPTER_SHIFT = 0;        // bits 0-7 adapter number
constexpr ULONG HAL_CONFIG_BYTE_MASK = 0xFF;         // adapter number and device count
constexpr ULONG HAL_CONFIG_MODE_MASK = 0xF;          // device mode and fixed mode
constexpr ULONG HAL_CONFIG_DEVICE_COUNT_SHIFT = 8;   // bits 8-15 wave-device count
constexpr ULONG HAL_CONFIG_DEVICE_MODE_SHIFT = 16;   // bits 16-19 device mode
constexpr ULONG HAL_CONFIG_FIXED_MODE_SHIFT = 20;    // bits 20-23 fixed mode
constexpr ULONG HAL_CONFIG_PAYLOAD_SHIFT = 28;       // bits 28-30 PCIe payload code
constexpr ULONG HAL_CONFIG_PAYLOAD_FIELD = 7;
constexpr ULONG HAL_CONFIG_PAYLOAD_MASK = HAL_CONFIG_PAYLOAD_FIELD << HAL_CONFIG_PAYLOAD_SHIFT;

// ---- Frequency counters: registers 32-63 ----
constexpr ULONG HAL_REG_COUNTER_FIRST = 32;   // counter k: count at 32 + 2k (bits 0-15), scale at 33 + 2k
constexpr ULONG HAL_COUNTER_COUNT_MASK = 0xFFFF;
constexpr ULONG HAL_COUNTER_SCALE_MASK = 0xF;
constexpr ULONG HAL_NUM_COUNTERS = 16;
constexpr ULONG HAL_REG_SYNC_IN = 33;         // scale register of counter 0; bit 4: house sync is NTSC
constexpr ULONG HAL_SYNC_IN_NTSC_SHIFT = 4;

// ---- Control register 64 (write-only) ----
constexpr ULONG HAL_REG_CONTROL = 64;
constexpr ULONG HAL_CONTROL_INTERRUPTS = 0x7;          // bits 0-2: the card's interrupt enables
constexpr ULONG HAL_CONTROL_OPEN = 1u << 3;            // the driver has the card
constexpr ULONG HAL_CONTROL_CLOSED = 0x80;             // written alone at close
constexpr ULONG HAL_CONTROL_CONFIG_WRITE = 0xA0;       // written alone while the configuration word is stored
constexpr ULONG HAL_CONTROL_LATE_UNIT = 1u << 8;       // PCI analog units built from week 17 of year 3
constexpr ULONG HAL_CONTROL_MRM = 1u << 9;             // multi-rate mode

// ---- DMA engine control register 65 (write-only) ----
// Without the engine the register takes the buffer-list descriptor page instead.
constexpr ULONG HAL_REG_DMA_ENGINE_CONTROL = 65;
constexpr ULONG HAL_DMA_ENGINE_COMMAND_MASK = 0x7;     // bits 0-2
constexpr ULONG HAL_DMA_ENGINE_COMMAND_MODE0 = 1;
constexpr ULONG HAL_DMA_ENGINE_COMMAND_MODE1 = 3;
constexpr ULONG HAL_DMA_ENGINE_RUN = 0x1;              // bit 0
constexpr ULONG HAL_DMA_ENGINE_SYNC_ARMED = 0x8;       // bit 3
constexpr ULONG HAL_DMA_ENGINE_OPEN = 0x80000000;      // written at open
constexpr ULONG HAL_HOST_PAGE_SHIFT_PCIE = 11;         // descriptor page address >> 11 on the PCIe generation
constexpr ULONG HAL_HOST_PAGE_SHIFT_PCI = 10;          // >> 10 on the PCI cards
constexpr ULONG HAL_HOST_PAGE_VALID = 1;               // bit 0: the page address is valid

// ---- Misc status register 66 (read acknowledges) ----
constexpr ULONG HAL_REG_MISC_STATUS = 66;
constexpr ULONG HAL_MISC_LTC_READER_0 = 1u << 0;
constexpr ULONG HAL_MISC_LTC_READER_1 = 1u << 1;
constexpr ULONG HAL_MISC_LTC_GENERATOR_0 = 1u << 2;
constexpr ULONG HAL_MISC_LTC_GENERATOR_1 = 1u << 3;
constexpr ULONG HAL_MISC_BRIDGE_MIDI = 1u << 0;        // Thunderbolt bridges
constexpr ULONG HAL_MISC_PCIE_VLINK = 1u << 0;         // PCIe digital family
constexpr ULONG HAL_MISC_MTC_QUARTER_FRAME = 1u << 4;
constexpr ULONG HAL_MISC_VLINK = 1u << 5;
constexpr ULONG HAL_MISC_READ_AGAIN = 1u << 6;         // more sources came in while the register was read
constexpr ULONG HAL_MISC_NOT_SOURCES = (1u << 7) | (1u << 14);
constexpr ULONG HAL_MISC_CONFIG_BUSY_SHIFT = 8;        // bits 8-9: configuration word write in progress
constexpr ULONG HAL_MISC_CONFIG_BUSY_MASK = 3;
constexpr ULONG HAL_MISC_CONFIG_FAILED = 1u << 13;     // the firmware refused the configuration word
constexpr ULONG HAL_MISC_CONFIG_READ_BEFORE = 1u << 14;
constexpr ULONG HAL_MISC_DMA_GLOBAL_A = 1u << 16;
constexpr ULONG HAL_MISC_DMA_GLOBAL_B = 1u << 17;

// ---- Device status register 67 (read acknowledges): bit n for wave-device slot n ----
constexpr ULONG HAL_REG_DEVICE_STATUS = 67;

// ---- Buffer-size register 68 (write-only) ----
constexpr ULONG HAL_REG_BUFFER_SIZE = 68;
constexpr ULONG HAL_BUFFER_SIZE_MASK = 0x1FFF;         // bits 0-12: the buffer-size code
constexpr ULONG HAL_BUFFER_SYNC_GO = 1u << 12;         // armed devices start
constexpr ULONG HAL_BUFFER_RECORD_CLAIM_SHIFT = 16;    // bits 16-19: channels - 1 of a record claim
constexpr ULONG HAL_BUFFER_PLAY_CLAIM_SHIFT = 20;      // bits 20-23: channels - 1 of a play claim
constexpr ULONG HAL_BUFFER_CLAIM_MASK = 0xF;

// ---- Clock register 69 (write-only) and clock recovery register 70 ----
constexpr ULONG HAL_REG_CLOCK = 69;                    // PLL dividers, source, bypass, speed range
constexpr ULONG HAL_REG_CLOCK_RECOVERY = 70;           // write: control; read: status
constexpr ULONG HAL_CLOCK_RECOVERY_ENABLE = 1u << 12;
constexpr ULONG HAL_CLOCK_RECOVERY_RATE_SHIFT = 14;    // bits 14-15: rate family
constexpr ULONG HAL_CLOCK_RECOVERY_RATE_MASK = 3u << 14;

// ---- Codec address register 70 and misc control register 71 ----
constexpr ULONG HAL_REG_CODEC_ADDRESS = 70;            // PCI analog: converter-chip register to write
constexpr ULONG HAL_REG_MISC_CONTROL = 71;             // PCI analog: converter-chip data; PCIe: misc control
constexpr ULONG HAL_MISC_GP_OUT = 1u << 0;
constexpr ULONG HAL_MISC_WIDEWIRE_IN = 1u << 1;
constexpr ULONG HAL_MISC_CONFIG_STORE = 0x40;          // store the configuration word
constexpr ULONG HAL_MISC_CONFIG_STORE_READ = 0x60;     // the same, on firmware that reads it back first
constexpr ULONG HAL_MISC_CONFIG_ABORT = 0x10;          // give the store up
constexpr ULONG HAL_MISC_ADHPF0_DISABLE = 1u << 7;
constexpr ULONG HAL_MISC_WIDEWIRE_OUT = 1u << 8;
constexpr ULONG HAL_MISC_ADHPF1_DISABLE = 1u << 9;

// ---- Frame status register 75 ----
constexpr ULONG HAL_REG_FRAME_STATUS = 75;
constexpr ULONG HAL_FRAME_EDGE = 1u << 22;             // toggles once per frame of the card's clock

// ---- Trim register 76 (write-only, PCIe analog) ----
constexpr ULONG HAL_REG_TRIM = 76;
constexpr ULONG HAL_TRIM_RELAYS = 0xF;                 // bits 0-3: relays held while the trims settle

// ---- Hardware MIDI registers 76-79 (Thunderbolt bridges) ----
constexpr ULONG HAL_REG_MIDI_OUT = 76;                 // write-only: up to four bytes, the first in bits 0-7
constexpr ULONG HAL_REG_MIDI_IN = 77;                  // read: four bytes, the first in bits 0-7
constexpr ULONG HAL_REG_MIDI_CONTROL = 78;             // write-only
constexpr ULONG HAL_REG_MIDI_STATUS = 79;              // read-only
constexpr ULONG HAL_MIDI_CONTROL_OUT_HELD = 1u << 0;
constexpr ULONG HAL_MIDI_CONTROL_IN_HELD = 1u << 1;
constexpr ULONG HAL_MIDI_CONTROL_IN_RUN = 3u << 2;     // bits 2-3: set while the input runs
constexpr ULONG HAL_MIDI_CONTROL_INIT = HAL_MIDI_CONTROL_OUT_HELD | HAL_MIDI_CONTROL_IN_HELD;
constexpr ULONG HAL_MIDI_STATUS_OUT_BUSY = 1u << 0;    // a word may be written only while clear
constexpr ULONG HAL_MIDI_STATUS_IN_EMPTY = 1u << 1;

// ---- DMA engine status register 80 (read-only) ----
constexpr ULONG HAL_REG_DMA_ENGINE_STATUS = 80;

// ---- Wave devices ----
constexpr ULONG HAL_REG_WAVE_CONTROL = 128;            // 128 + slot: the device's control register
constexpr ULONG HAL_REG_WAVE_STATUS_PCI = 144;         // 144 + slot on the PCI cards
constexpr ULONG HAL_REG_WAVE_STATUS_PCIE = 160;        // 160 + slot on the PCIe generation
constexpr ULONG HAL_WAVE_STATUS_LIST_EMPTY = 1u << 15;
constexpr ULONG HAL_WAVE_STATUS_OVERRUN = 1u << 16;
constexpr ULONG HAL_WAVE_STATUS_OVERRUNS_SHIFT = 22;   // PCIe: bits 22-31 count overruns
constexpr ULONG HAL_WAVE_STATUS_ENTRY_SHIFT = 13;      // PCIe: bits 13-16 the descriptor being moved
constexpr ULONG HAL_WAVE_CONTROL_ENTRY_SHIFT = 22;     // PCI: control bits 22-25 the descriptor being moved
constexpr ULONG HAL_WAVE_ENTRY_MASK = 0xF;
constexpr ULONG HAL_REG_DMA_DEVICE = 256;              // 256 + 8 * slot: a DMA-engine device's block
constexpr ULONG HAL_DMA_DEVICE_REGISTERS = 8;

// Buffer-list control register bits, PCIe layout.
constexpr ULONG HAL_LIST_PCIE_START = 0x1;
constexpr ULONG HAL_LIST_PCIE_SYNC_START = 0x3;
constexpr ULONG HAL_LIST_PCIE_RUNNING = 0x100;
constexpr ULONG HAL_LIST_PCIE_PREFETCH = 0x700;
constexpr ULONG HAL_LIST_PCIE_PREFETCH_D = 0x800;
constexpr ULONG HAL_LIST_PCIE_START_KEEP = 0xFFFFF17F;
constexpr ULONG HAL_LIST_PCIE_STOP = 0x103;
// Buffer-list control register bits, PCI layout.
constexpr ULONG HAL_LIST_PCI_START = 0x1000;
constexpr ULONG HAL_LIST_PCI_DUAL_START = 0x3000;
constexpr ULONG HAL_LIST_PCI_RUNNING = 0x100000;
constexpr ULONG HAL_LIST_PCI_PREFETCH = 0x10300000;
constexpr ULONG HAL_LIST_PCI_PREFETCH_D = 0x20000000;
constexpr ULONG HAL_LIST_PCI_START_KEEP = 0x8FD9FFFF;
constexpr ULONG HAL_LIST_PCI_CARRIED = 0xFFF;
constexpr ULONG HAL_LIST_PCI_STOP = 0x163000;

// Stream format bits of the control register 128 + slot, by layout.
constexpr ULONG HAL_WAVE_PCI_WIDTH_SHIFT = 14;         // PCI: bits 14-15 width code (0 = 8 bits .. 3 = 32)
constexpr ULONG HAL_WAVE_PCI_STEREO = 1u << 16;        // PCI: exactly two channels
constexpr ULONG HAL_WAVE_PCI_STOP = 0x163FFF;          // PCI: bits 0-13, 17, 18, 20 cleared at stop
constexpr ULONG HAL_WAVE_PCIE_WIDTH_SHIFT = 2;         // PCIe: bits 2-3 width code
constexpr ULONG HAL_WAVE_PCIE_STEREO = 1u << 4;        // PCIe buffer lists: exactly two channels
constexpr ULONG HAL_WAVE_PCIE_STOP = 0x103;            // PCIe: bits 0, 1, 8 cleared at stop
constexpr ULONG HAL_WAVE_DMA_STEREO = 1u << 5;         // DMA-engine streams: exactly two channels
constexpr ULONG HAL_WAVE_DMA_START = 0x1;              // DMA-engine streams: bit 0 starts now
constexpr ULONG HAL_WAVE_DMA_SYNC_START = 0x3;         // bits 0 and 1: start at the sync go bit
constexpr ULONG HAL_WAVE_DMA_STOP = 0x3;               // bits 0-1 cleared at stop

// A DMA-engine device's block (256 + 8 x slot): 0 control, 1 position and status, 2-5 addresses.
constexpr ULONG HAL_DMA_DEVICE_POSITION = 1;           // read: position, ready bit; all ones: card gone
constexpr ULONG HAL_DMA_DEVICE_BUFFER_LOW = 2;         // host ring address, low then high half
constexpr ULONG HAL_DMA_DEVICE_BUFFER_HIGH = 3;
constexpr ULONG HAL_DMA_DEVICE_NOTIFY_LOW = 4;         // notification address, low then high half
constexpr ULONG HAL_DMA_DEVICE_NOTIFY_HIGH = 5;
constexpr ULONG HAL_DMA_DEVICE_ENABLE = 0x9;           // control bits 0 and 3, set together at start
constexpr ULONG HAL_DMA_DEVICE_MODE_MASK = 0x6;        // control bits 1-2: mode 0 -> 0, 1 -> bit 1, 2 -> bit 2

// ---- LTC register 224 (PCI analog cards with LTC) ----
constexpr ULONG HAL_REG_LTC = 224;
constexpr ULONG HAL_LTC_READER_ENABLE = 3u << 0;       // bits 0-1: set when the reader is initialised
constexpr ULONG HAL_LTC_GENERATOR_RUN = 3u << 2;       // bits 2-3: the generator runs
constexpr ULONG HAL_LTC_SYNC_SOURCE_SHIFT = 5;         // bits 5-6: the generator's sync source
constexpr ULONG HAL_LTC_SYNC_SOURCE_MASK = 3u << 5;
constexpr ULONG HAL_LTC_RATE_SHIFT = 7;                // bits 7-8: the generator's frame-rate code
constexpr ULONG HAL_LTC_RATE_MASK = 3u << 7;
constexpr ULONG HAL_LTC_MIDI_ASSIST = 1u << 9;         // the reader's quarter-frame interrupt (misc bit 4)
// Frame words: four a frame in the LTC nibble layout, two buffers per direction.
constexpr ULONG HAL_REG_LTC_READER_BUFFER = 192;       // 192 + 4 * buffer
constexpr ULONG HAL_REG_LTC_GENERATOR_BUFFER = 200;    // 200 + 4 * buffer
constexpr ULONG HAL_LTC_UNITS_MASK = 0xF;              // bits 0-3: units
constexpr ULONG HAL_LTC_TENS_SHIFT = 8;                // bits 8-10: tens
constexpr ULONG HAL_LTC_DROP_FRAME = 1u << 10;         // word 0
constexpr ULONG HAL_REG_LTC_READER_STATUS = 226;       // read-only
constexpr ULONG HAL_LTC_LOCKED = 1u << 0;
constexpr ULONG HAL_LTC_DIRECTION = 1u << 1;
constexpr ULONG HAL_REG_LTC_READER_PERIOD = 227;       // read-only: bits 0-15 the period count
constexpr ULONG HAL_LTC_PERIOD_MASK = 0xFFFF;
constexpr ULONG HAL_LTC_PERIOD_CLOCK = 50000000;       // the period counter's clock

// ---- Card mixer: output lines and record channels, by line kind ----
// Four-register kind (PCI analog): line i mixes at 320 + 4i, line register 400 + i.
constexpr ULONG HAL_REG_LINE4_MIX = 320;
constexpr ULONG HAL_REG_LINE4_LINE = 400;
constexpr ULONG HAL_REG_RECORD4_CONTROL = 256;
constexpr ULONG HAL_REG_RECORD4_METER = 384;
// Eleven-register kind (digital cards): mixes at 256 + 8i and 384 + 4i, line register 464 + i.
constexpr ULONG HAL_REG_LINE11_MIX_FIRST = 256;
constexpr ULONG HAL_REG_LINE11_MIX_SECOND = 384;
constexpr ULONG HAL_REG_LINE11_LINE = 464;
constexpr ULONG HAL_REG_RECORD11_CONTROL = 448;
constexpr ULONG HAL_REG_RECORD11_METER = 480;
// Sixteen-register kind (PCIe generation): hardware line h mixes at 1024 + 16h.
constexpr ULONG HAL_REG_LINE16_MIX = 1024;
constexpr ULONG HAL_REG_LINE16_CONTROL = 1536;
constexpr ULONG HAL_REG_LINE16_STATUS = 1568;
constexpr ULONG HAL_REG_RECORD16_CONTROL = 1600;
constexpr ULONG HAL_REG_RECORD16_METER = 1632;
constexpr ULONG HAL_REG_METERS = 1664;                 // 1664-1695: the mixer's meter registers

// Four-register kind: mix register bits.
constexpr ULONG HAL_LINE4_GAIN_MASK = 0xFFFF;
constexpr ULONG HAL_LINE4_UNITY = 1u << 16;
constexpr ULONG HAL_LINE4_SOURCE_SHIFT = 17;
constexpr ULONG HAL_LINE4_SOURCE_MASK = 0x1Fu << HAL_LINE4_SOURCE_SHIFT;
constexpr ULONG HAL_LINE4_DITHER = 1u << 22;
// Eleven-register kind: one input per half word.
constexpr ULONG HAL_LINE11_ATTENUATION_MASK = 0xFF;
constexpr ULONG HAL_LINE11_UNITY = 1u << 8;
constexpr ULONG HAL_LINE11_SOURCE_SHIFT = 9;
constexpr ULONG HAL_LINE11_SOURCE_MASK = 0x1Fu << HAL_LINE11_SOURCE_SHIFT;
constexpr ULONG HAL_LINE11_DITHER = 1u << 14;
// Sixteen-register kind: control register bit 0.
constexpr ULONG HAL_LINE16_DITHER = 1u << 0;
// Line and meter registers of the four- and eleven-register kinds.
constexpr ULONG HAL_LINE_PEAK_MASK = 0xFFFFF;          // bits 0-19 peak level (read)
constexpr ULONG HAL_LINE_PEAK_RESET = 1u << 20;        // written 1: reset the peak
constexpr ULONG HAL_LINE_OVERLOAD_SEEN = 1u << 21;     // read
constexpr ULONG HAL_LINE_OVERLOAD_CLEAR = 1u << 22;    // written 1: clear the overload flag
constexpr ULONG HAL_LINE16_OVERLOAD_SEEN = 1u << 20;   // sixteen-register status register

// Record channel control register.
constexpr ULONG HAL_RECORD_SOURCE_MASK = 0x3F;         // bits 0-5
constexpr ULONG HAL_RECORD_SOURCE_MASK16 = 0x7F;       // bits 0-6 on sixteen-register models
constexpr ULONG HAL_RECORD_WIDTH_SHIFT = 8;            // bits 8-9: 0 = 8 bits, 1 = 16, 2 = 20, 3 = 24
constexpr ULONG HAL_RECORD_WIDTH_MASK = 3u << HAL_RECORD_WIDTH_SHIFT;
constexpr ULONG HAL_RECORD_DITHER_ON = 1u << 10;
constexpr ULONG HAL_RECORD_MUTE = 1u << 11;
constexpr ULONG HAL_RECORD_PEAK_RESET = 1u << 20;
constexpr ULONG HAL_RECORD_DITHER_TYPE_MASK = 0xC0;    // bits 6-7: dither kind, four/eleven-register kinds
constexpr ULONG HAL_RECORD_DITHER_TYPE_RECT = 0x40;
constexpr ULONG HAL_RECORD_DITHER_TYPE_TRI = 0xC0;
constexpr ULONG HAL_RECORD16_DITHER_TYPE_MASK = 0x3000;  // bits 12-13 on sixteen-register models
constexpr ULONG HAL_RECORD16_DITHER_TYPE_RECT = 0x1000;
constexpr ULONG HAL_RECORD16_DITHER_TYPE_TRI = 0x3000;

// ---- PCIe I/O block ----
constexpr ULONG HAL_REG_PCIE_CHANNEL_CONTROL = 512;    // 512 + n, write-only
constexpr ULONG HAL_REG_PCIE_CHANNEL_STATUS = 520;     // 520 + n, read/write (card-changed)
constexpr ULONG HAL_REG_PCIE_AES50_STATUS = 528;       // read-only, AES50 model only
constexpr ULONG HAL_PCIE_CHANNEL_OUT_STATUS_MASK = 0x0F;
constexpr ULONG HAL_PCIE_CHANNEL_SRC_MASK = 0x30;
constexpr ULONG HAL_PCIE_CHANNEL_SRC_ON = 0x10;

// ---- Converter link window 768-1023 (PCI digital, PCIe digital, the bridges) ----
// Word n of the window is register HAL_REG_LINK_WINDOW + n; only bits 0-15 carry data. Words the
// host writes on cards other than the bridges carry HAL_LINK_STROBE.
constexpr ULONG HAL_REG_LINK_WINDOW = 768;
constexpr ULONG HAL_LINK_WINDOW_WORDS = 256;
constexpr ULONG HAL_LINK_STROBE = 0x8000;
constexpr ULONG HAL_LINK_COMMAND = 0;        // command number, bits 0-7
constexpr ULONG HAL_LINK_OPTION1 = 1;        // trim byte | clock byte << 8
constexpr ULONG HAL_LINK_OPTION2 = 2;        // front-panel options, service option, identify
constexpr ULONG HAL_LINK_SERIAL_HIGH = 6;
constexpr ULONG HAL_LINK_SERIAL_LOW = 7;
constexpr ULONG HAL_LINK_MODULE = 9;         // module word: mode in the high byte
constexpr ULONG HAL_LINK_WRITE_WINDOW = 64;  // 64-127: converter registers 128-255, two a word
constexpr ULONG HAL_LINK_STATUS = 128;       // command status | converter id << 8
constexpr ULONG HAL_LINK_OPTION1_ECHO = 129; // option word 1 as applied; bit 15 clock fell back
constexpr ULONG HAL_LINK_CLOCK_FALLBACK = 0x8000;
constexpr ULONG HAL_LINK_FRONT_PANEL = 130;
constexpr ULONG HAL_LINK_INPUT_STATUS = 131; // digital-input status | Cadenzo status << 8
constexpr ULONG HAL_LINK_IDENTITY = 132;     // 132-135
constexpr ULONG HAL_LINK_MODULE_ID = 136;    // module id | module firmware << 8
constexpr ULONG HAL_LINK_MODULE_MODE = 137;  // module PCB | module mode << 8
constexpr ULONG HAL_LINK_FW_COUNTS = 138;
constexpr ULONG HAL_LINK_STORE_COUNT = 139;
constexpr ULONG HAL_LINK_TEMPERATURE = 140;
constexpr ULONG HAL_LINK_LEVELS = 160;       // 160-191: four groups of eight words
constexpr ULONG HAL_LINK_READ_WINDOW = 192;  // 192-255: converter registers 128-255
constexpr ULONG HAL_LINK_WINDOW_REGISTERS = 64;

// The converter behind a Thunderbolt bridge, before the link opens:
constexpr ULONG HAL_REG_CONVERTER_ID = 896;            // bits 8-15: the converter's id
constexpr ULONG HAL_CONVERTER_ID_SHIFT = 8;
constexpr ULONG HAL_REG_CONVERTER_CHANNELS = 898;      // multichannel converter: its channel count
constexpr ULONG HAL_CONVERTER_CHANNELS_SHIFT = 8;      // bits 8-9: 8, 16, 24 or 32 channels
constexpr ULONG HAL_CONVERTER_CHANNELS_WIDE = 1u << 10;  // 16 more, and 16 more for each of bits 0-1
constexpr ULONG HAL_CONVERTER_CHANNELS_MORE_A = 1u << 0;
constexpr ULONG HAL_CONVERTER_CHANNELS_MORE_B = 1u << 1;

// ---- Converter chips of the PCI analog cards (codec address space) ----
constexpr ULONG HAL_CODEC_DA_1 = 129;                  // D/A converters 1-3
constexpr ULONG HAL_CODEC_DA_2 = 133;
constexpr ULONG HAL_CODEC_DA_3 = 137;
constexpr ULONG HAL_CODEC_AD_1 = 144;                  // A/D converters 1-3
constexpr ULONG HAL_CODEC_AD_2 = 145;
constexpr ULONG HAL_CODEC_AD_3 = 149;
constexpr ULONG HAL_CODEC_TRIMS = 146;                 // one bit per trim switch
constexpr ULONG HAL_CODEC_CONTROL = 147;               // converter-chip control
constexpr ULONG HAL_CODEC_VLINK = 148;                 // expansion-port routing, without the port's own control
constexpr ULONG HAL_CODEC_AD_RUN = 0x01;
constexpr ULONG HAL_CODEC_AD_SPEED_MASK = 0x0C;         // A/D speed: single, double or quad rate
constexpr ULONG HAL_CODEC_AD_SINGLE = 0x00;
constexpr ULONG HAL_CODEC_AD_DOUBLE = 0x04;
constexpr ULONG HAL_CODEC_AD_QUAD = 0x08;
constexpr ULONG HAL_CODEC_HPF_MASK = 0x12;
constexpr ULONG HAL_CODEC_HPF_ON = 0x10;
constexpr ULONG HAL_CODEC_HPF_OFF = 0x02;
constexpr ULONG HAL_CODEC_DA_CODE_MASK = 0x3E;          // D/A speed and de-emphasis
constexpr ULONG HAL_CODEC_DA_SINGLE = 0x1A;             // single rate, no de-emphasis
constexpr ULONG HAL_CODEC_DA_DEEMPH_32K = 0x02;         // single rate, de-emphasis for 32 kHz
constexpr ULONG HAL_CODEC_DA_DEEMPH_44K = 0x0A;         // for 44.1 kHz
constexpr ULONG HAL_CODEC_DA_DEEMPH_48K = 0x12;         // for 48 kHz
constexpr ULONG HAL_CODEC_DA_DOUBLE = 0x3A;
constexpr ULONG HAL_CODEC_DA_QUAD = 0x32;
constexpr ULONG HAL_CODEC_DA_CALIBRATE = 0x80;
constexpr ULONG HAL_CODEC_DA_OPEN = 0x5A;              // D/A converter setting written at open
constexpr ULONG HAL_CODEC_CONTROL_PULSE = 0x0D;
constexpr ULONG HAL_CODEC_CONTROL_EARLY_BOARD = 0xDD;  // first boards of the first model (PCB 0)
constexpr ULONG HAL_CODEC_CONTROL_OPEN = 0x5D;
constexpr ULONG HAL_CODEC_VLINK_OPEN = 0x73;
