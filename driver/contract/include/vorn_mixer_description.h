// The mixer description that IOCTL_MIXER_GET_DESCRIPTION returns: a header, then all line records,
// all control records and all value entries, back to back, little-endian. The maker's mixer-API
// library reads it whole and then gets and sets controls by their index in it.
#pragma once

#include <cstddef>

#include <platform/wintypes.h>

constexpr ULONG VORN_DESC_MAX_LINES = 1500;
constexpr ULONG VORN_DESC_MAX_CONTROLS = 4000;
constexpr ULONG VORN_DESC_MAX_VALUES = 40000;
constexpr ULONG VORN_DESC_INTERFACE_VERSION = 536;
constexpr USHORT VORN_DESC_MANUFACTURER_ID = 0x7A01;
constexpr ULONG VORN_DESC_MAX_DETAILS_BYTES = 1728;  // the largest control value (shared-controls block)
constexpr ULONG VORN_DESC_MAX_ITEMS = VORN_DESC_MAX_DETAILS_BYTES / 4;

// Windows mixer control types.
constexpr ULONG VORN_MIXERCONTROL_FADER_DB = 0x50040000;
constexpr ULONG VORN_MIXERCONTROL_VOLUME = 0x50030001;
constexpr ULONG VORN_MIXERCONTROL_PAN = 0x40020001;
constexpr ULONG VORN_MIXERCONTROL_PEAKMETER = 0x10020001;
constexpr ULONG VORN_MIXERCONTROL_MUTE = 0x20010002;
constexpr ULONG VORN_MIXERCONTROL_MUX = 0x70010001;
constexpr ULONG VORN_MIXERCONTROL_MIXER = 0x71010001;
constexpr ULONG VORN_MIXERCONTROL_BOOLEAN = 0x20010000;
constexpr ULONG VORN_MIXERCONTROL_UNSIGNED = 0x30030000;

// Control record flags.
constexpr ULONG VORN_MIXERCONTROL_UNIFORM = 1u << 0;
constexpr ULONG VORN_MIXERCONTROL_MULTIPLE = 1u << 1;

// Line status bits (IOCTL_MIXER_GET_LINE_STATUS).
constexpr ULONG VORN_LINE_STATUS_ACTIVE = 1u << 0;
constexpr ULONG VORN_LINE_STATUS_SOURCE = 1u << 31;

// Blob header, 36 bytes.
struct MixerDescriptionHeader {
  ULONG totalSize;  // 36 + 40 x lines + 44 x controls + 16 x value entries
  USHORT manufacturerId;
  USHORT modelNumber;
  ULONG interfaceVersion;
  USHORT startedCards;
  USHORT adapterNumber;
  ULONG modelNumber32;
  ULONG reserved;
  ULONG destinationCount;
  ULONG lineCount;
  ULONG controlCount;
};
static_assert(sizeof(MixerDescriptionHeader) == 36, "MixerDescriptionHeader size");
static_assert(offsetof(MixerDescriptionHeader, manufacturerId) == 4, "MixerDescriptionHeader.manufacturerId");
static_assert(offsetof(MixerDescriptionHeader, modelNumber) == 6, "MixerDescriptionHeader.modelNumber");
static_assert(offsetof(MixerDescriptionHeader, interfaceVersion) == 8, "MixerDescriptionHeader.interfaceVersion");
static_assert(offsetof(MixerDescriptionHeader, startedCards) == 12, "MixerDescriptionHeader.startedCards");
static_assert(offsetof(MixerDescriptionHeader, adapterNumber) == 14, "MixerDescriptionHeader.adapterNumber");
static_assert(offsetof(MixerDescriptionHeader, modelNumber32) == 16, "MixerDescriptionHeader.modelNumber32");
static_assert(offsetof(MixerDescriptionHeader, reserved) == 20, "MixerDescriptionHeader.reserved");
static_assert(offsetof(MixerDescriptionHeader, destinationCount) == 24, "MixerDescriptionHeader.destinationCount");
static_assert(offsetof(MixerDescriptionHeader, lineCount) == 28, "MixerDescriptionHeader.lineCount");
static_assert(offsetof(MixerDescriptionHeader, controlCount) == 32, "MixerDescriptionHeader.controlCount");

struct MixerLineRecord {
  UCHAR destination;  // a source: the index of its destination
  UCHAR source;       // index within its destination (0 for a destination)
  UCHAR channels;     // low byte of the line's CONTROL_NUMCHANNELS
  UCHAR connections;  // destinations: number of sources
  UCHAR controls;
  UCHAR reserved1[3];
  ULONG address;  // card-mixer destination line id x 65536 + source line id
  ULONG shortName;
  ULONG longName;
  ULONG componentType;
  USHORT lineId;
  USHORT reserved2;
  ULONG firstControl;  // 0xFFFFFFFF: none
  USHORT targetType;   // wave lines only
  USHORT targetProduct;
  ULONG targetDevice;
};
static_assert(sizeof(MixerLineRecord) == 40, "MixerLineRecord size");
static_assert(offsetof(MixerLineRecord, source) == 1, "MixerLineRecord.source");
static_assert(offsetof(MixerLineRecord, channels) == 2, "MixerLineRecord.channels");
static_assert(offsetof(MixerLineRecord, connections) == 3, "MixerLineRecord.connections");
static_assert(offsetof(MixerLineRecord, controls) == 4, "MixerLineRecord.controls");
static_assert(offsetof(MixerLineRecord, address) == 8, "MixerLineRecord.address");
static_assert(offsetof(MixerLineRecord, shortName) == 12, "MixerLineRecord.shortName");
static_assert(offsetof(MixerLineRecord, longName) == 16, "MixerLineRecord.longName");
static_assert(offsetof(MixerLineRecord, componentType) == 20, "MixerLineRecord.componentType");
static_assert(offsetof(MixerLineRecord, lineId) == 24, "MixerLineRecord.lineId");
static_assert(offsetof(MixerLineRecord, firstControl) == 28, "MixerLineRecord.firstControl");
static_assert(offsetof(MixerLineRecord, targetType) == 32, "MixerLineRecord.targetType");
static_assert(offsetof(MixerLineRecord, targetProduct) == 34, "MixerLineRecord.targetProduct");
static_assert(offsetof(MixerLineRecord, targetDevice) == 36, "MixerLineRecord.targetDevice");

struct MixerControlRecord {
  ULONG type;  // Windows mixer control type
  USHORT controlId;
  UCHAR channels;  // 1 when uniform
  UCHAR reserved1;
  ULONG flags;  // VORN_MIXERCONTROL_UNIFORM, VORN_MIXERCONTROL_MULTIPLE
  ULONG line;   // line index
  UCHAR items;  // value entries of this control
  UCHAR reserved2[3];
  ULONG shortName;
  ULONG longName;
  LONG minimum;
  LONG maximum;
  ULONG steps;
  ULONG firstValue;  // blob offset of the first value entry, 0 when none
};
static_assert(sizeof(MixerControlRecord) == 44, "MixerControlRecord size");
static_assert(offsetof(MixerControlRecord, controlId) == 4, "MixerControlRecord.controlId");
static_assert(offsetof(MixerControlRecord, channels) == 6, "MixerControlRecord.channels");
static_assert(offsetof(MixerControlRecord, flags) == 8, "MixerControlRecord.flags");
static_assert(offsetof(MixerControlRecord, line) == 12, "MixerControlRecord.line");
static_assert(offsetof(MixerControlRecord, items) == 16, "MixerControlRecord.items");
static_assert(offsetof(MixerControlRecord, shortName) == 20, "MixerControlRecord.shortName");
static_assert(offsetof(MixerControlRecord, longName) == 24, "MixerControlRecord.longName");
static_assert(offsetof(MixerControlRecord, minimum) == 28, "MixerControlRecord.minimum");
static_assert(offsetof(MixerControlRecord, maximum) == 32, "MixerControlRecord.maximum");
static_assert(offsetof(MixerControlRecord, steps) == 36, "MixerControlRecord.steps");
static_assert(offsetof(MixerControlRecord, firstValue) == 40, "MixerControlRecord.firstValue");

struct MixerValueEntry {
  ULONG line;       // line index
  ULONG parameter;  // the line's component type for some lists, else 0
  ULONG text;
  ULONG control;  // control index
};
static_assert(sizeof(MixerValueEntry) == 16, "MixerValueEntry size");
static_assert(offsetof(MixerValueEntry, parameter) == 4, "MixerValueEntry.parameter");
static_assert(offsetof(MixerValueEntry, text) == 8, "MixerValueEntry.text");
static_assert(offsetof(MixerValueEntry, control) == 12, "MixerValueEntry.control");
