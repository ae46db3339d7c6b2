/*
 * Sends requests to the mixer driver over one device handle and turns the raw values that come
 * back into answers about cards, converters and ports. Open must succeed first, because Send fails
 * while the handle is null. Control and adapter-info calls go through RequestControl,
 * RequestSetControl or RequestAdapterInfo, which check the adapter number and fill the request
 * block before Send passes it on. GetDeviceId keeps model ids in deviceIdCache, so the model tests
 * built on it stop asking the driver once an id is known. In the remote build, the midiOpen flags
 * decide whether MIDI reads and writes go out.
 */
#include "MixerAPI.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <vorn_ids.h>
#include <platform/win32.h>
#include <vorn_ioctl.h>
#include <vorn_models.h>

namespace {

namespace models = vorn::models;

// For these models the card's id does not tell which converter is attached, so callers follow up
// with a read such as ConverterId.
bool IsDigraeCard(USHORT model) {
  return model == models::kDigrae || model == models::kDigraeSrc || model == models::kRovide50;
}

// Compares only the part that CardOf extracts, so an id that also carries a converter is judged by
// its bridge.
bool IsThunderboltModel(USHORT model) {
  USHORT bridge = models::CardOf(model);
  return bridge == models::kKcTb || bridge == models::kKcTb3;
}

// Adapter numbers are unsigned, so one upper bound is enough: 7 passes and 8 fails. The
// per-adapter arrays rely on this check before they are indexed.
bool ValidAdapter(USHORT adapter) { return adapter < CMixerAPI::kAdapterCount; }

}  // namespace

CMixerAPI::CMixerAPI() : deviceIdCache{}, handle(nullptr) {
#if VORN_REMOTE_BUILD
  std::memset(midiOpen, 0, sizeof midiOpen);
#endif
}

CMixerAPI::~CMixerAPI() { Close(); }

USHORT CMixerAPI::Open() {
  // A second Open must not overwrite the stored handle, which would then never be closed.
  if (handle != nullptr) return 0;
  for (int n = 0; n < kAdapterCount; ++n) {
#if VORN_REMOTE_BUILD
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\PxMixer%d", n);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
#else
    // One added digit is enough because n stays below kAdapterCount: n = 3 gives PxMixer3.
    std::u16string path = u"\\\\.\\PxMixer" + std::u16string(1, static_cast<char16_t>(u'0' + n));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
#endif
    // CreateFile signals failure with INVALID_HANDLE_VALUE. Null is refused too because this class
    // uses it to mean closed.
    if (h != INVALID_HANDLE_VALUE && h != nullptr) {
      handle = h;
      return 0;
    }
  }
  return 1;
}

// Resetting the handle makes repeated calls harmless, including the one from the destructor.
// deviceIdCache is left alone, so ids already learned are still answered after the device closes.
USHORT CMixerAPI::Close() {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
#if VORN_REMOTE_BUILD
  // The driver releases a handle's MIDI claims when the handle closes.
  std::memset(midiOpen, 0, sizeof midiOpen);
#endif
  return 0;
}

// The call is synchronous. With no OVERLAPPED structure, DeviceIoControl requires the byte-count
// argument, but callers learn only whether the request succeeded.
bool CMixerAPI::Send(ULONG code, void* in, ULONG inLength, void* out, ULONG outLength) {
  if (handle == nullptr) return false;
  DWORD returned = 0;
  return DeviceIoControl(handle, code, in, inLength, out, outLength, &returned, nullptr) != FALSE;
}

// One buffer carries the request out and the reply back. The caller's data is written only after
// success, so on failure each caller decides what to leave there.
bool CMixerAPI::RequestControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                               USHORT channel, void* data, ULONG size) {
  // The size limit keeps header plus value inside the stack buffer and must be checked before the
  // length is computed.
  if (!ValidAdapter(adapter) || data == nullptr || size > kMaxControlSize) return false;
  // The whole request lives on the stack: the shared block is read this way every 16 ms.
  union {
    // The union lets the header fields be set by name while a value of variable size follows them
    // as plain bytes.
    ControlRequest record;
    UCHAR bytes[CONTROL_REQUEST_HEADER_SIZE + kMaxControlSize];
  } request;
  ULONG length = CONTROL_REQUEST_HEADER_SIZE + size;
  // Clears the fixed record even when the request is shorter, and otherwise the full length, so no
  // stale stack bytes are sent.
  std::memset(request.bytes, 0, length < CONTROL_REQUEST_SIZE ? CONTROL_REQUEST_SIZE : length);
  request.record.adapter = adapter;
  request.record.destination = destination;
  request.record.source = source;
  request.record.control = control;
  request.record.channel = channel;
  request.record.size = size;
  if (!Send(IOCTL_MIXER_GET_CONTROL, request.bytes, length, request.bytes, length)) return false;
  std::memcpy(data, request.bytes + CONTROL_REQUEST_HEADER_SIZE, size);
  return true;
}

// RequestControl writes nothing on failure, so the 0 stored first is what a failed read leaves.
// Several queries below ignore the result and depend on that 0. The pointer must not be null.
bool CMixerAPI::ReadValue(USHORT adapter, USHORT destination, USHORT control, ULONG* value) {
  *value = 0;
  return RequestControl(adapter, destination, LINE_NO_SOURCE, control, 0, value, sizeof *value);
}

// The value travels inside the fixed-size record, unlike a read, and no reply buffer is passed.
bool CMixerAPI::RequestSetControl(USHORT adapter, USHORT destination, USHORT source,
                                  USHORT control, USHORT channel, ULONG value) {
  if (!ValidAdapter(adapter)) return false;
  ControlRequest request;
  std::memset(&request, 0, sizeof request);
  request.adapter = adapter;
  request.destination = destination;
  request.source = source;
  request.control = control;
  request.channel = channel;
  request.value = value;
  return Send(IOCTL_MIXER_SET_CONTROL, &request, CONTROL_REQUEST_SIZE, nullptr, 0);
}

#if VORN_REMOTE_BUILD
USHORT CMixerAPI::GetControl(USHORT adapter, USHORT destination, USHORT control, ULONG* value) {
  // ReadValue stores through the pointer before it checks anything, so null has to be stopped
  // here.
  if (value == nullptr) return 1;
  return ReadValue(adapter, destination, control, value) ? 0 : 1;
}

USHORT CMixerAPI::SetControl(USHORT adapter, USHORT destination, USHORT control, ULONG value) {
  return RequestSetControl(adapter, destination, LINE_NO_SOURCE, control, 0, value) ? 0 : 1;
}
#else
USHORT CMixerAPI::GetControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                             USHORT channel, void* data, ULONG size) {
  if (RequestControl(adapter, destination, source, control, channel, data, size)) return 0;
  // A failed read leaves 0 in the value, within the size the caller asked for.
  if (data != nullptr) std::memset(data, 0, size < 4 ? size : 4);
  return 1;
}

USHORT CMixerAPI::SetControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                             USHORT channel, ULONG value) {
  return RequestSetControl(adapter, destination, source, control, channel, value) ? 0 : 1;
}
#endif

// The same structure is request and reply, with the adapter field choosing the card. An invalid
// adapter returns before the structure is cleared, so callers must not look at it after false.
bool CMixerAPI::RequestAdapterInfo(USHORT adapter, AdapterInfoRequest* info) {
  if (!ValidAdapter(adapter)) return false;
  std::memset(info, 0, sizeof *info);
  info->adapter = adapter;
  return Send(IOCTL_MIXER_GET_ADAPTER_INFO, info, sizeof *info, info, sizeof *info);
}

// An entry of 0 means unknown, so a reply with id 0 is asked for again next time. Any other id is
// kept for the life of the object.
USHORT CMixerAPI::GetDeviceId(USHORT adapter) {
  if (!ValidAdapter(adapter)) return 0;
  if (deviceIdCache[adapter] != 0) return deviceIdCache[adapter];
  AdapterInfoRequest info;
  if (!RequestAdapterInfo(adapter, &info)) return 0;
  deviceIdCache[adapter] = info.deviceId;
  return info.deviceId;
}

USHORT CMixerAPI::GetAdapterName(USHORT adapter, char* modelName, void* /*unused*/, char* busText) {
  if (modelName == nullptr || busText == nullptr) return 1;
  AdapterInfoRequest info;
  if (!RequestAdapterInfo(adapter, &info)) return 1;
  std::snprintf(modelName, kNameBufferSize, "%s", GetAdapterModelName(info.deviceId));
  // The bus follows from this reply's own model, not from what an earlier request cached.
#if VORN_REMOTE_BUILD
  if (IsThunderboltModel(info.deviceId)) {
    std::snprintf(busText, kNameBufferSize, "Thunderbolt (%d)", info.pciBus);
  } else if (info.slot != 0) {
    std::snprintf(busText, kNameBufferSize, "PCI Slot %u", info.slot);
  } else {
    std::snprintf(busText, kNameBufferSize, "PCIe (%d)", info.pciBus);
  }
#else
  // The slot is tested first here: a Thunderbolt model on bus 5 that reports slot 3 shows "PCI
  // Slot 3", where the remote build's order gives "Thunderbolt (5)".
  if (info.slot != 0) {
    std::snprintf(busText, kNameBufferSize, "PCI Slot %u", info.slot);
  } else if (IsThunderboltModel(info.deviceId)) {
    std::snprintf(busText, kNameBufferSize, "Thunderbolt (%d)", info.pciBus);
  } else {
    std::snprintf(busText, kNameBufferSize, "PCIe (%d)", info.pciBus);
  }
#endif
  return 0;
}

// Keeps the low 16 bits, so 0x00120026 gives 0x0026. A failed read gives 0. Nothing is cached, so
// each call goes to the driver.
USHORT CMixerAPI::ConverterId(USHORT adapter) {
  ULONG value = 0;
  ReadValue(adapter, LINE_VESTRA, CONTROL_DEVICEID, &value);
  return static_cast<USHORT>(value & 0xFFFF);
}

// Some Thunderbolt ids already name the converter and settle the answer at once. Only Digrae cards
// need the extra converter read.
bool CMixerAPI::IsVestra(USHORT adapter) {
  USHORT model = GetDeviceId(adapter);
  if (model == models::kVestra16Tb || model == models::kVestra8Tb || model == models::kVestraNTb) return true;
  if (!IsDigraeCard(model)) return false;
  USHORT converter = ConverterId(adapter);
  return converter == models::kConverterVestra16 || converter == models::kConverterVestra8 ||
         converter == models::kConverterVestraN;
}

// Compares only the low byte of the revision, the part the about box prints before the dot: 0x0306
// is shown as 6.3 and counts as 6 here.
bool CMixerAPI::IsFirmwareSupported(USHORT adapter) {
  ULONG value = 0;
  if (!ReadValue(adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value)) return false;
  ULONG firmware = value & 0xFF;
  switch (GetDeviceId(adapter)) {
    case models::kKcTb:
    case models::kVestra16Tb:
    case models::kVestra8Tb:
    case models::kKestTb:
    case models::kVestraNTb:
      return firmware >= 6;
    // These models have no minimum, yet the revision read above must still have succeeded.
    case models::kKcTb3:
    case models::kKestTb3:
    case models::kVestraNTb3:
      return true;
    case models::kDigrae:
    case models::kDigraeSrc:
    case models::kRovide50:
      return firmware >= 14;
    case models::kDezu4:
    case models::kDezu2:
      return firmware >= 2;
    default:
      return false;
  }
}

#if VORN_REMOTE_BUILD

// The range check comes first so that a bad adapter number never indexes the flags.
bool CMixerAPI::IsMidiOpen(USHORT adapter) const {
  return ValidAdapter(adapter) && midiOpen[adapter] != 0;
}

// Claims are not counted: opening twice sends one request, and a single MidiClose releases it.
bool CMixerAPI::MidiOpen(USHORT adapter) {
  if (!ValidAdapter(adapter)) return false;
  if (midiOpen[adapter] != 0) return true;
  ULONG number = adapter;
  if (!Send(IOCTL_MIXER_MIDI_OPEN, &number, sizeof number, nullptr, 0)) return false;
  midiOpen[adapter] = 1;
  return true;
}

bool CMixerAPI::MidiClose(USHORT adapter) {
  if (!ValidAdapter(adapter)) return false;
  if (midiOpen[adapter] == 0) return true;
  // The flag is cleared before the request, so reads and writes stop even if the driver refuses
  // the release. A repeated call then returns true without sending.
  midiOpen[adapter] = 0;
  ULONG number = adapter;
  return Send(IOCTL_MIXER_MIDI_CLOSE, &number, sizeof number, nullptr, 0);
}

bool CMixerAPI::MidiRead(USHORT adapter, UCHAR* data, ULONG capacity, ULONG* received) {
  if (received != nullptr) *received = 0;
  if (!IsMidiOpen(adapter) || (data == nullptr && capacity != 0)) return false;
  MidiPortRequest request;
  std::memset(&request, 0, sizeof request);
  request.adapter = adapter;
  // Asks for a full block whatever the caller's capacity. With 300 bytes delivered and a capacity
  // of 100, 100 are copied and the rest goes away with the local request.
  request.count = MIDI_PORT_DATA_SIZE;
  if (!Send(IOCTL_MIXER_MIDI_READ, &request, sizeof request, &request, sizeof request)) return false;
  // The driver's count is capped at the size of the data array before it is used as a copy length.
  ULONG delivered = request.count < MIDI_PORT_DATA_SIZE ? request.count : MIDI_PORT_DATA_SIZE;
  ULONG copied = delivered < capacity ? delivered : capacity;
  if (copied != 0) std::memcpy(data, request.data, copied);
  if (received != nullptr) *received = copied;
  return true;
}

// A message that is too long is refused whole, not split. A count of 0 is still sent, and then
// data may be null.
bool CMixerAPI::MidiWrite(USHORT adapter, const UCHAR* data, ULONG count) {
  if (!IsMidiOpen(adapter) || count > MIDI_PORT_DATA_SIZE || (data == nullptr && count != 0)) {
    return false;
  }
  MidiPortRequest request;
  std::memset(&request, 0, sizeof request);
  request.adapter = adapter;
  request.count = count;
  if (count != 0) std::memcpy(request.data, data, count);
  return Send(IOCTL_MIXER_MIDI_WRITE, &request, sizeof request, nullptr, 0);
}

#else  // the mixer program's build

USHORT CMixerAPI::GetAdapterLabel(USHORT adapter, char* buffer, ULONG size) {
  if (buffer == nullptr) return 1;
  AdapterInfoRequest info;
  if (!RequestAdapterInfo(adapter, &info)) return 1;
  // With size 0 nothing is written, but the call still reports success.
  if (size != 0) std::snprintf(buffer, size, "%d: %s", adapter + 1, GetAdapterModelName(info.deviceId));
  return 0;
}

bool CMixerAPI::IsDigrae50(USHORT adapter) { return GetDeviceId(adapter) == models::kRovide50; }

bool CMixerAPI::IsVestraN(USHORT adapter) { return GetDeviceId(adapter) == models::kVestraNTb; }

bool CMixerAPI::IsVestra16(USHORT adapter) {
  USHORT model = GetDeviceId(adapter);
  if (model == models::kVestra16Tb) return true;
  // The converter is read only when the card is a Digrae, because && stops at the first false.
  return IsDigraeCard(model) && ConverterId(adapter) == models::kConverterVestra16;
}

bool CMixerAPI::IsVestra8(USHORT adapter) {
  USHORT model = GetDeviceId(adapter);
  if (model == models::kVestra8Tb) return true;
  return IsDigraeCard(model) && ConverterId(adapter) == models::kConverterVestra8;
}

USHORT CMixerAPI::GetVestraDeviceId(USHORT adapter) { return ConverterId(adapter); }

// A converter of the later generation: its firmware above 17 and the status bit clear.
bool CMixerAPI::ConverterModel(USHORT adapter, USHORT statusBit) {
  USHORT model = GetDeviceId(adapter);
  if (model == models::kVestraNTb) return false;
  ULONG status = 0;
  // The status word is read from the adapter line on the Thunderbolt models and from the converter
  // line on Digrae cards. For other models, or after a failed read, it stays 0 and the bit counts
  // as clear.
  if (model == models::kVestra16Tb || model == models::kVestra8Tb) {
    ReadValue(adapter, LINE_ADAPTER, CONTROL_CADENZO_STATUS, &status);
  } else if (IsDigraeCard(model)) {
    ReadValue(adapter, LINE_VESTRA, CONTROL_CADENZO_STATUS, &status);
  }
  ULONG firmware = 0;
  if (!ReadValue(adapter, LINE_VESTRA, CONTROL_FIRMWAREREV, &firmware)) return false;
  // Firmware 18 with status 0x40 makes IsBrennModel false and IsSorelModel true; firmware 17 makes
  // both false. With both bits clear, both can be true at once.
  return firmware > 17 && (status & statusBit) == 0;
}

bool CMixerAPI::IsBrennModel(USHORT adapter) { return ConverterModel(adapter, 0x40); }

bool CMixerAPI::IsSorelModel(USHORT adapter) { return ConverterModel(adapter, 0x80); }

// This is a negation, so a failed firmware read, which makes IsSorelModel false, leads to true on
// other models than kVestraNTb.
bool CMixerAPI::HasAnalogTrim(USHORT adapter) {
  return !IsSorelModel(adapter) && GetDeviceId(adapter) != models::kVestraNTb;
}

bool CMixerAPI::IsNInfoBit0Set(USHORT adapter) {
  if (GetDeviceId(adapter) != models::kVestraNTb) return false;
  ULONG info = 0;
  ReadValue(adapter, LINE_VESTRA, CONTROL_N_INFO, &info);
  return (info & 0x1) != 0;
}

bool CMixerAPI::IsNInfoBit10Set(USHORT adapter) {
  if (GetDeviceId(adapter) != models::kVestraNTb) return false;
  ULONG info = 0;
  ReadValue(adapter, LINE_VESTRA, CONTROL_N_INFO, &info);
  return (info & 0x400) != 0;
}

USHORT CMixerAPI::GetVestraNChannels(USHORT adapter) {
  if (GetDeviceId(adapter) != models::kVestraNTb) return 0;
  ULONG info = 0;
  ReadValue(adapter, LINE_VESTRA, CONTROL_N_INFO, &info);
  // Bits 8 and 9 hold the number of groups of eight, less one: 0x200 gives 8 * (2 + 1) = 24. The
  // result runs from 8 to 32, and a failed read gives 8.
  return static_cast<USHORT>(8 * (((info >> 8) & 0x3) + 1));
}

USHORT CMixerAPI::VlinkPort2Module(USHORT adapter) {
  if (!IsDigraeCard(GetDeviceId(adapter))) return 0;
  // Module ids use the upper half of the cache, so adapter 3 has entry 11. A failed read or a
  // value of 0 leaves the entry unknown, and the next call asks again.
  USHORT& entry = deviceIdCache[kAdapterCount + adapter];
  if (entry == 0) {
    ULONG value = 0;
    if (ReadValue(adapter, LINE_VLINK, CONTROL_VL2_DEVICEID, &value)) entry = static_cast<USHORT>(value);
  }
  return entry;
}

bool CMixerAPI::HasVlAdat(USHORT adapter) { return VlinkPort2Module(adapter) == 1; }

bool CMixerAPI::HasVlAes(USHORT adapter) { return VlinkPort2Module(adapter) == 2; }

// Reports only whether the read works. It skips the model check and the cache and drops the value.
bool CMixerAPI::ProbeVlinkPort2(USHORT adapter) {
  ULONG value = 0;
  return ReadValue(adapter, LINE_VLINK, CONTROL_VL2_DEVICEID, &value);
}

// Accepts only the listed counts. Anything else becomes 16, such as 12 or the 0 left by a failed
// read.
USHORT CMixerAPI::GetNumberOfOutputs(USHORT adapter) {
  ULONG value = 0;
  ReadValue(adapter, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, &value);
  switch (value) {
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return static_cast<USHORT>(value);
    default:
      return 16;
  }
}

#endif
