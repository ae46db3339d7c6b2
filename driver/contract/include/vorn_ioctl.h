// Request codes and records of the mixer control device (\\.\PxMixer<n>). The driver and every
// program that talks to it compile against this one header; the records are a binary interface,
// little-endian, with the sizes and offsets asserted below.
#pragma once

#include <cstddef>

#include <platform/wintypes.h>

// Buffered device-control codes of the sound device type:
//   code = device type << 16 | access << 14 | function << 2 | method (buffered = 0).
constexpr ULONG VORN_DEVICE_TYPE_SOUND = 0x1D;
constexpr ULONG VORN_ACCESS_READ = 1;
constexpr ULONG VORN_ACCESS_WRITE = 2;

constexpr ULONG VornMixerRequestCode(ULONG access, ULONG function) {
  return (VORN_DEVICE_TYPE_SOUND << 16) | (access << 14) | (function << 2);
}

// The mixer device numbers its cards 0..7; every request names the card it is for.
constexpr ULONG MIXER_MAX_ADAPTERS = 8;

// Description, change notification and adapter count.
constexpr ULONG IOCTL_MIXER_GET_DESCRIPTION = VornMixerRequestCode(VORN_ACCESS_READ, 0x301);
constexpr ULONG IOCTL_MIXER_SET_CONTROL_DETAILS = VornMixerRequestCode(VORN_ACCESS_READ, 0x302);
constexpr ULONG IOCTL_MIXER_GET_CONTROL_DETAILS = VornMixerRequestCode(VORN_ACCESS_READ, 0x303);
constexpr ULONG IOCTL_MIXER_GET_LINE_STATUS = VornMixerRequestCode(VORN_ACCESS_READ, 0x304);
constexpr ULONG IOCTL_MIXER_WAIT_FOR_CHANGE = VornMixerRequestCode(VORN_ACCESS_READ, 0x305);
constexpr ULONG IOCTL_MIXER_GET_ADAPTER_COUNT = VornMixerRequestCode(VORN_ACCESS_READ, 0x306);

// One control by its address (ControlRequest).
constexpr ULONG IOCTL_MIXER_GET_CONTROL = VornMixerRequestCode(VORN_ACCESS_READ, 0x310);
constexpr ULONG IOCTL_MIXER_SET_CONTROL = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x311);

// Direct MIDI of a Thunderbolt-attached converter (adapter number, MidiPortRequest).
constexpr ULONG IOCTL_MIXER_MIDI_OPEN = VornMixerRequestCode(VORN_ACCESS_READ, 0x320);
constexpr ULONG IOCTL_MIXER_MIDI_CLOSE = VornMixerRequestCode(VORN_ACCESS_READ, 0x321);
constexpr ULONG IOCTL_MIXER_MIDI_READ = VornMixerRequestCode(VORN_ACCESS_READ, 0x322);
constexpr ULONG IOCTL_MIXER_MIDI_WRITE = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x323);

// Converter link of the card (ConverterInfoRequest and the link services).
constexpr ULONG IOCTL_MIXER_CONVERTER_INFO = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E0);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_1 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E1);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_2 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E2);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_3 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E3);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_4 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E4);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_5 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E5);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_6 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E6);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_7 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E7);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_8 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E8);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_9 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3E9);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_10 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3EA);
constexpr ULONG IOCTL_MIXER_CONVERTER_SERVICE_11 = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3EB);

// Adapter-level requests: register mapping, adapter count and identity, host play.
constexpr ULONG IOCTL_MIXER_MAP_REGISTERS = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F0);
constexpr ULONG IOCTL_MIXER_UNMAP_REGISTERS = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F1);
constexpr ULONG IOCTL_MIXER_GET_NUM_ADAPTERS = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F2);
constexpr ULONG IOCTL_MIXER_GET_ADAPTER_INFO = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F3);
constexpr ULONG IOCTL_MIXER_HOST_PLAY_START = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F6);
constexpr ULONG IOCTL_MIXER_HOST_PLAY_STOP = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x3F7);

// Get or set one control. A get request is CONTROL_REQUEST_HEADER_SIZE + size bytes (at least 20)
// and the driver fills the value bytes; a set request is 20 bytes with the new 32-bit value.
struct ControlRequest {
  USHORT adapter;      // 0..7
  USHORT destination;  // destination line id
  USHORT source;       // source line id
  USHORT control;      // control id
  USHORT channel;
  USHORT reserved;
  ULONG size;          // get: number of value bytes
  ULONG value;         // the first four value bytes; a get of more bytes continues past the record
};
constexpr ULONG CONTROL_REQUEST_HEADER_SIZE = 16;
constexpr ULONG CONTROL_REQUEST_SIZE = 20;
static_assert(sizeof(ControlRequest) == CONTROL_REQUEST_SIZE, "ControlRequest size");
static_assert(offsetof(ControlRequest, adapter) == 0, "ControlRequest.adapter");
static_assert(offsetof(ControlRequest, destination) == 2, "ControlRequest.destination");
static_assert(offsetof(ControlRequest, source) == 4, "ControlRequest.source");
static_assert(offsetof(ControlRequest, control) == 6, "ControlRequest.control");
static_assert(offsetof(ControlRequest, channel) == 8, "ControlRequest.channel");
static_assert(offsetof(ControlRequest, reserved) == 10, "ControlRequest.reserved");
static_assert(offsetof(ControlRequest, size) == 12, "ControlRequest.size");
static_assert(offsetof(ControlRequest, value) == CONTROL_REQUEST_HEADER_SIZE, "ControlRequest.value");

// A card's identity and PCI place.
struct AdapterInfoRequest {
  ULONG adapter;      // in
  USHORT deviceId;    // the card's model id (a Thunderbolt bridge: the converter in the high byte)
  USHORT pciBus;
  USHORT pciDevice;
  USHORT reserved;    // returned as sent
  ULONG slot;         // the slot number shown to the user; 0 when the bus reports none
};
static_assert(sizeof(AdapterInfoRequest) == 16, "AdapterInfoRequest size");
static_assert(offsetof(AdapterInfoRequest, adapter) == 0, "AdapterInfoRequest.adapter");
static_assert(offsetof(AdapterInfoRequest, deviceId) == 4, "AdapterInfoRequest.deviceId");
static_assert(offsetof(AdapterInfoRequest, pciBus) == 6, "AdapterInfoRequest.pciBus");
static_assert(offsetof(AdapterInfoRequest, pciDevice) == 8, "AdapterInfoRequest.pciDevice");
static_assert(offsetof(AdapterInfoRequest, reserved) == 10, "AdapterInfoRequest.reserved");
static_assert(offsetof(AdapterInfoRequest, slot) == 12, "AdapterInfoRequest.slot");

// Register mapping and host play, each in a 32-bit and a 64-bit caller's form: an input of exactly
// the short form's length selects it; any other input and the output must hold the long form.
struct RegisterMapRequest32 {
  ULONG adapter;
  ULONG address;  // map: the program's address of the register window
};
struct RegisterMapRequest64 {
  ULONG adapter;
  ULONG reserved;
  ULONGLONG address;
};
struct HostPlayRequest32 {
  ULONG adapter;
  UCHAR loop;
  UCHAR reserved[3];
  ULONG data;  // the audio data in the program's memory
  ULONG byteCount;
  ULONGLONG handles[2];
};
struct HostPlayRequest64 {
  ULONG adapter;
  UCHAR loop;
  UCHAR reserved[3];
  ULONGLONG data;
  ULONG byteCount;
  ULONG reserved2;
  ULONGLONG handles[2];
};
static_assert(sizeof(RegisterMapRequest32) == 8 && sizeof(RegisterMapRequest64) == 16, "RegisterMapRequest");
static_assert(sizeof(HostPlayRequest32) == 32 && sizeof(HostPlayRequest64) == 40, "HostPlayRequest");

// The card's identity followed by the attached converter's.
struct ConverterInfoRequest {
  AdapterInfoRequest card;  // the card named in the request, filled as for the adapter info
  ULONG serialNumber;
  USHORT pcbRevision;
  USHORT firmwareRevision;
  ULONG firmwareSubRevision;
};
static_assert(sizeof(ConverterInfoRequest) == 28, "ConverterInfoRequest size");
static_assert(offsetof(ConverterInfoRequest, card) == 0, "ConverterInfoRequest.card");
static_assert(offsetof(ConverterInfoRequest, serialNumber) == 16, "ConverterInfoRequest.serialNumber");
static_assert(offsetof(ConverterInfoRequest, pcbRevision) == 20, "ConverterInfoRequest.pcbRevision");
static_assert(offsetof(ConverterInfoRequest, firmwareRevision) == 22,
              "ConverterInfoRequest.firmwareRevision");
static_assert(offsetof(ConverterInfoRequest, firmwareSubRevision) == 24,
              "ConverterInfoRequest.firmwareSubRevision");

// MIDI bytes to or from a Thunderbolt-attached converter.
constexpr ULONG MIDI_PORT_DATA_SIZE = 2048;
struct MidiPortRequest {
  ULONG adapter;
  ULONG count;  // read: bytes delivered; write: bytes to send (at most MIDI_PORT_DATA_SIZE)
  UCHAR data[MIDI_PORT_DATA_SIZE];
};
static_assert(sizeof(MidiPortRequest) == 2056, "MidiPortRequest size");
static_assert(offsetof(MidiPortRequest, adapter) == 0, "MidiPortRequest.adapter");
static_assert(offsetof(MidiPortRequest, count) == 4, "MidiPortRequest.count");
static_assert(offsetof(MidiPortRequest, data) == 8, "MidiPortRequest.data");

// ControlDetailsRequest of IOCTL_MIXER_SET_CONTROL_DETAILS: the 32-bit caller's form (12 bytes) and
// the 64-bit caller's form (16 bytes). An input of byte count + 8 bytes is read as the 32-bit form,
// any other as the 64-bit form (a 64-bit caller setting 8 bytes of values sends more than 16).
struct ControlDetailsRequest32 {
  ULONG control;
  ULONG byteCount;
  ULONG values;  // address in the caller's memory, sign-extended
};
struct ControlDetailsRequest64 {
  ULONG control;
  ULONG byteCount;
  ULONGLONG values;
};
static_assert(sizeof(ControlDetailsRequest32) == 12, "ControlDetailsRequest32 size");
static_assert(sizeof(ControlDetailsRequest64) == 16, "ControlDetailsRequest64 size");
static_assert(offsetof(ControlDetailsRequest64, values) == 8, "ControlDetailsRequest64.values");

// Wait for a change of a line or control of the card's description (IOCTL_MIXER_WAIT_FOR_CHANGE).
constexpr USHORT VORN_CHANGE_KIND_LINE = 976;
constexpr USHORT VORN_CHANGE_KIND_CONTROL = 977;

// IOCTL_MIXER_WAIT_FOR_CHANGE, in and out.
struct ChangeNotifyRequest {
  LONGLONG sequence;  // in: the last sequence the caller has seen; out: the reported change's
  UCHAR armed;        // 0 on the caller's first request; the driver sets 1
  UCHAR reserved1;
  USHORT kind;   // out: VORN_CHANGE_KIND_LINE or VORN_CHANGE_KIND_CONTROL
  USHORT index;  // out: line or control index in the description
  USHORT reserved2;
};
static_assert(sizeof(ChangeNotifyRequest) == 16, "ChangeNotifyRequest size");
static_assert(offsetof(ChangeNotifyRequest, armed) == 8, "ChangeNotifyRequest.armed");
static_assert(offsetof(ChangeNotifyRequest, kind) == 10, "ChangeNotifyRequest.kind");
static_assert(offsetof(ChangeNotifyRequest, index) == 12, "ChangeNotifyRequest.index");
