// The card mixer: the single entry point through which every control of a card is read and
// written. A control is addressed by (destination line, source line, control, channel) in the
// numbering of vorn_ids.h; the card mixer decides which object serves it (an output line, a
// record channel, a wave device, the sample clock, the digital I/O, the timecode objects, the
// expansion ports, the converter link or the adapter itself), forwards the request and reports
// changes to the driver layer through the registered change callback.
//
// The card mixer takes no lock; its callers provide whatever exclusion they need.
#pragma once

#include <platform/wintypes.h>

#include "HalFeatures.h"
#include "HalOutputLine.h"
#include "HalRecordChannel.h"
#include "HalRegister.h"
#include "HalStatus.h"

class CHalAdapter;
struct SharedControlsBlock;
class CHalAesIO;
class CHalConverterLink;
class CHalPcieIO;
class CHalSampleClock;
class CHalTimecode;
class CHalVlink;

constexpr ULONG HAL_MIXER_MAX_LINES = 32;
constexpr ULONG HAL_MIXER_METER_REGISTERS = 32;
constexpr ULONG HAL_SHARED_CONTROLS_SIZE = 1728;

// Control kinds reported by CHalCardMixer::GetControlType.
enum : USHORT {
  HAL_CONTROL_KIND_LEVEL = 0,
  HAL_CONTROL_KIND_METER = 2,
  HAL_CONTROL_KIND_MUTE = 3,
  HAL_CONTROL_KIND_LIST = 4,
  HAL_CONTROL_KIND_SWITCH = 6,
  HAL_CONTROL_KIND_NUMBER = 7,
};

// Bits of the sample-format word (CONTROL_SAMPLE_FORMAT of a record or play device).
enum : ULONG {
  HAL_FORMAT_TAG_164 = 1u << 16,
  HAL_FORMAT_TAG_92 = 1u << 17,
  HAL_FORMAT_TAG_PCM = 1u << 18,
  HAL_FORMAT_ACTIVE = 1u << 19,
  HAL_FORMAT_OPTION_D = 1u << 20,  // buffer-list device
  HAL_FORMAT_DMA_MODE_SHIFT = 20,  // DMA-engine device: bits 20-21
};

// The driver's version word (major version in bits 24-31).
constexpr ULONG HAL_DRIVER_VERSION = 0x02010000;


class CHalCardMixer {
 public:
  typedef USHORT (*ControlChangedFn)(PVOID context, USHORT destination, USHORT source, USHORT control);
  typedef void (*RestoreStateFn)(PVOID context, ULONG scene);
  typedef void (*SaveStateFn)(PVOID context, ULONG scene);

  CHalCardMixer() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  bool IsOpen() const { return m_Open; }
  HalStatus RegisterCallbacks(ControlChangedFn changed, RestoreStateFn restore, SaveStateFn save, PVOID context);

  // The common change path of every object that changed a control. Not open: 4, nothing else.
  HalStatus ControlChanged(USHORT destination, USHORT source, USHORT control);
  bool IsDirty() const { return m_Dirty; }
  void ClearDirty() { m_Dirty = false; }

  // Reads one control into the caller's area of 'size' bytes (one 32-bit value for every control
  // but the block controls).
  HalStatus GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PVOID out, ULONG size);
  HalStatus SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, ULONG value);
  HalStatus SetDefaults(bool keep);
  // The first mix input (line, mix-input line id) that plays hardware source 'source'.
  HalStatus FindMixSource(ULONG source, ULONG* line, USHORT* mixInput);
  HalStatus FillSharedControls(USHORT control, USHORT channel, PVOID block);

  static USHORT GetControlType(USHORT control);
  static bool IsControlSaved(USHORT control);

  // ---- Accessors for the shared-controls block, the driver layer and tests ----
  ULONG GetNumInputs() const { return m_NumInputs; }
  ULONG GetNumOutputs() const { return m_NumOutputs; }
  bool IsLocked() const { return m_Locked; }
  bool HasOutputLine4() const { return m_Features->outputLine4; }
  bool HasOutputLine11() const { return m_Features->outputLine11; }
  bool HasOutputLine16() const { return m_Features->outputLine16; }
  CHalOutputLine4* GetOutputLine4(ULONG i) { return i < 16 ? &m_Lines4[i] : nullptr; }
  CHalOutputLine16* GetOutputLine16(ULONG i) { return i < HAL_MIXER_MAX_LINES ? &m_Lines16[i] : nullptr; }
  CHalRecordChannel* GetRecordChannel(ULONG i) { return i < HAL_MIXER_MAX_LINES ? &m_RecordChannels[i] : nullptr; }
  CHalRegister* GetMeterRegister(ULONG i) { return i < HAL_MIXER_METER_REGISTERS ? &m_MeterRegisters[i] : nullptr; }
  // Peak of output line i as the meters read it (four- and eleven-register lines reset it).
  ULONG ReadOutputPeak(ULONG i);
  // Sample-format word and overrun count of a wave device by record or play index.
  ULONG GetSampleFormatWord(bool record, ULONG index);
  ULONG GetOverrunCount(bool record, ULONG index);

 private:
  ULONG OutputLineObjects() const;
  void TakeAdapterLinks(CHalAdapter* adapter);
  void CountLines();
  void InitSixteenRegisterLines(volatile ULONG* window);
  void InitElevenRegisterLines();
  void InitFourRegisterLines();
  ULONG AdapterWord(USHORT control);
  ULONG SharedOutputs() const;
  ULONG SharedInputs() const;
  void FillMetersAndPositions(SharedControlsBlock* block);
  void FillClock(SharedControlsBlock* block);
  void FillLines(SharedControlsBlock* block, ULONG firstLine);
  void FillDigitalInputs(SharedControlsBlock* block);
  void FillTrimsAndTimecode(SharedControlsBlock* block);
  void FillWaveDevices(SharedControlsBlock* block);
  void FillExpansionModules(SharedControlsBlock* block);
  void FillConverter(SharedControlsBlock* block);
  HalStatus GetOutputLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out);
  HalStatus SetOutputLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v);
  HalStatus GetPlayDevice(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out);
  HalStatus SetPlayDevice(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v);
  HalStatus GetRecordLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG* out);
  HalStatus SetRecordLine(USHORT d, USHORT s, USHORT c, USHORT ch, ULONG v);
  HalStatus GetAdapterControl(USHORT c, USHORT ch, PVOID out, ULONG size);
  HalStatus SetAdapterControl(USHORT c, USHORT ch, ULONG v);
  HalStatus GetDigitalIO(USHORT c, ULONG* out);
  HalStatus SetDigitalIO(USHORT c, ULONG v);
  ULONG GetMixInputPeak(ULONG line);
  bool IsMirrored() const;

  bool m_Open = false;
  CHalSampleClock* m_SampleClock = nullptr;
  CHalAesIO* m_AesIO = nullptr;
  CHalPcieIO* m_PcieIO = nullptr;
  CHalConverterLink* m_ConverterLink = nullptr;
  CHalAdapter* m_Adapter = nullptr;
  CHalVlink* m_Vlink = nullptr;
  CHalTimecode* m_TimecodeOut = nullptr;  // LTC generator
  CHalTimecode* m_TimecodeIn = nullptr;   // LTC reader
  USHORT m_DeviceId = 0;
  const HalFeatures* m_Features = &HalNoFeatures();  // the adapter's, read-only
  bool m_Dirty = false;
  ULONG m_PayloadSizeMode = 0;
  ULONG m_AsioBufferSize = 0;
  ULONG m_Dev1Channels = 0;
  ULONG m_SpareSwitch1 = 0;
  ULONG m_SpareSwitch2 = 0;
  ULONG m_NumInputs = 0;
  ULONG m_NumOutputs = 0;
  CHalOutputLine4 m_Lines4[16];
  CHalRecordChannel m_RecordChannels[HAL_MIXER_MAX_LINES];
  CHalOutputLine11 m_Lines11[HAL_MIXER_MAX_LINES];
  CHalOutputLine16 m_Lines16[HAL_MIXER_MAX_LINES];
  CHalRegister m_MeterRegisters[HAL_MIXER_METER_REGISTERS];
  ControlChangedFn m_Changed = nullptr;
  RestoreStateFn m_Restore = nullptr;
  SaveStateFn m_Save = nullptr;
  PVOID m_CallbackContext = nullptr;
  bool m_Locked = false;
};
