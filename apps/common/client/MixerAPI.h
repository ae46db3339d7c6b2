// CMixerAPI: the programs' client of the driver's mixer control devices (\\.\PxMixer<n>).
//
// One open device serves every card: each request names its adapter number (0..7). Reads and
// writes go to one control at a time; typed queries turn control values into answers about the
// hardware behind a card. Nothing here throws or logs: requests report 0 for done and 1 for
// failed, or a bool, and a failed read leaves 0 in the caller's value.
//
// The library is built twice. The remote program's build (VORN_REMOTE_BUILD=1) has the short
// control signatures, the MIDI claim/read/write requests with their per-adapter claim flags, and
// only the queries that program uses.
#pragma once

#include <platform/wintypes.h>

struct AdapterInfoRequest;

class CMixerAPI {
 public:
  static constexpr USHORT kAdapterCount = 8;
  // Largest value size of one get-control request.
  static constexpr ULONG kMaxControlSize = 6976;
  // Capacity of the name buffers GetAdapterName fills.
  static constexpr ULONG kNameBufferSize = 256;

  CMixerAPI();
  virtual ~CMixerAPI();
  CMixerAPI(const CMixerAPI&) = delete;
  CMixerAPI& operator=(const CMixerAPI&) = delete;

  // Opens the first of \\.\PxMixer0 .. \\.\PxMixer7 that opens: 0 when one is open (also when
  // one was open already), 1 when none could be opened.
  USHORT Open();
  // Closes the device if one is open; always 0. The MIDI claims made on it end with it.
  USHORT Close();

#if VORN_REMOTE_BUILD
  // Reads one 32-bit control (no source line, channel 0): 0 ok, 1 failed with *value = 0.
  USHORT GetControl(USHORT adapter, USHORT destination, USHORT control, ULONG* value);
  // Writes one 32-bit control (no source line, channel 0): 0 ok, 1 failed.
  USHORT SetControl(USHORT adapter, USHORT destination, USHORT control, ULONG value);
#else
  // Reads `size` bytes (at most kMaxControlSize) of one control into data: 0 ok, 1 failed with
  // the first min(size, 4) bytes of data set to 0 and the rest left as they were.
  USHORT GetControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                    USHORT channel, void* data, ULONG size);
  // Writes one 32-bit control: 0 ok, 1 failed.
  USHORT SetControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                    USHORT channel, ULONG value);
#endif

  // The card's model id (AdapterModelId), asked of the driver once and then cached; 0 when the
  // request fails or the adapter number is above 7 (nothing cached then).
  USHORT GetDeviceId(USHORT adapter);

  // The model's display name; "Unknown!" for a model outside the table. Never null.
  static const char* GetAdapterModelName(USHORT modelId);

  // Model name and bus text of a card, each into a buffer of kNameBufferSize characters; the
  // third argument is not used. 0 ok, 1 the adapter-info request failed (buffers untouched).
  USHORT GetAdapterName(USHORT adapter, char* modelName, void* unused, char* busText);

  bool IsVestra(USHORT adapter);
  bool IsFirmwareSupported(USHORT adapter);

#if VORN_REMOTE_BUILD
  // MIDI ports of a Thunderbolt-attached converter. A claim sets the adapter's flag only when the
  // driver grants it; a release clears it. Reads and writes are refused while the flag is clear.
  bool MidiOpen(USHORT adapter);
  bool MidiClose(USHORT adapter);
  // Copies at most `capacity` of the bytes one read request delivers; *received = bytes copied.
  bool MidiRead(USHORT adapter, UCHAR* data, ULONG capacity, ULONG* received);
  // Sends `count` bytes (at most 2048).
  bool MidiWrite(USHORT adapter, const UCHAR* data, ULONG count);
  bool IsMidiOpen(USHORT adapter) const;

  // The driver MIDI transport works on the client's device directly.
#else
  // "<adapter + 1>: <model name>" into buffer (bounded by size). 0 ok, 1 failed (untouched).
  USHORT GetAdapterLabel(USHORT adapter, char* buffer, ULONG size);

  bool IsDigrae50(USHORT adapter);
  bool IsVestraN(USHORT adapter);
  bool IsVestra16(USHORT adapter);
  bool IsVestra8(USHORT adapter);
  USHORT GetVestraDeviceId(USHORT adapter);
  bool IsBrennModel(USHORT adapter);
  bool IsSorelModel(USHORT adapter);
  bool HasAnalogTrim(USHORT adapter);
  bool IsNInfoBit0Set(USHORT adapter);
  bool IsNInfoBit10Set(USHORT adapter);
  USHORT GetVestraNChannels(USHORT adapter);
  bool HasVlAdat(USHORT adapter);
  bool HasVlAes(USHORT adapter);
  bool ProbeVlinkPort2(USHORT adapter);
  USHORT GetNumberOfOutputs(USHORT adapter);
#endif

 private:
  // Reads one 32-bit control of the destination itself (no source line, channel 0).
  bool ReadValue(USHORT adapter, USHORT destination, USHORT control, ULONG* value);
  // Sends a get-control request of `size` value bytes; false when refused or failed.
  bool RequestControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                      USHORT channel, void* data, ULONG size);
  bool RequestSetControl(USHORT adapter, USHORT destination, USHORT source, USHORT control,
                         USHORT channel, ULONG value);
  bool RequestAdapterInfo(USHORT adapter, AdapterInfoRequest* info);
  bool Send(ULONG code, void* in, ULONG inLength, void* out, ULONG outLength);
  USHORT ConverterId(USHORT adapter);
#if !VORN_REMOTE_BUILD
  bool ConverterModel(USHORT adapter, USHORT statusBit);
  USHORT VlinkPort2Module(USHORT adapter);
#endif

#if VORN_REMOTE_BUILD
  UCHAR midiOpen[kAdapterCount];
#endif
  // Entries 0-7: the model id of adapters 0-7; entries 8-15: the Vlink port 2 module of adapters
  // 0-7. 0 = not known yet.
  USHORT deviceIdCache[2 * kAdapterCount];
  HANDLE handle;
};

#if !VORN_REMOTE_BUILD
// Whether scene files store the control: false for meters, status, identity, driver words and
// the shared blocks; true for every other id.
bool IsSceneControl(USHORT control);
#endif
