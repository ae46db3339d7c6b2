// The operating-system-independent model of one card: identity, model features, register
// shadows and every sub-object of the card, embedded by value (the HAL allocates nothing).
#pragma once

#include <platform/wintypes.h>

#include <atomic>

#include "HalAesIO.h"
#include "HalCardMixer.h"
#include "HalConverterLink.h"
#include "HalFeatures.h"
#include "HalInterruptRing.h"
#include "HalMidiDevice.h"
#include "HalOsServices.h"
#include "HalPcieIO.h"
#include "HalRegister.h"
#include "HalRegisters.h"
#include "HalSampleClock.h"
#include "HalStatus.h"
#include "HalTimecode.h"
#include "HalVlink.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"

constexpr ULONG HAL_MAX_WAVE_DEVICES = 32;
constexpr ULONG HAL_NUM_MIDI_DEVICES = 2;
constexpr ULONG HAL_CODEC_REGISTERS = 150;
// One bit for each chip register, rounded up to whole words: (150 + 31) / 32 = 5 words, or 160
// bits.
constexpr ULONG HAL_CODEC_PENDING_WORDS = (HAL_CODEC_REGISTERS + 31) / 32;
// GetSerialNumber answers this when there is no register window, the read fails or the serial's
// model bits do not match the card; ApplyUnitSettings then changes nothing.
constexpr ULONG HAL_NO_SERIAL_NUMBER = 0xFFFFFFFF;
constexpr ULONG HAL_NO_CONFIG_WORD = 0xFFFFFFFF;

// In bytes, so 65536 words. TestOnBoardMemory accepts window 1 of a PCI card only at exactly this
// length.
constexpr ULONG HAL_MEMORY_WINDOW_SIZE = 0x40000;

class CHalAdapter {
 public:
  // Copies the service table and touches no hardware. With null services the table stays empty and
  // Open answers HAL_MAP_FAILED. The adapter number is kept in eight bits.
  CHalAdapter(const HalOsServices* services, ULONG adapterNumber);
  // Does not call Close, so an open adapter must be closed first to give back its host page and
  // mapping.
  ~CHalAdapter();
  // Open hands this object's address to the sub-objects, and the host page and mapping have a
  // single owner, so a copy would share both.
  CHalAdapter(const CHalAdapter&) = delete;
  CHalAdapter& operator=(const CHalAdapter&) = delete;

  // ---- Life cycle, identification, model features ----
  HalStatus Open(bool reopen);
  // With reopen true the mapping and services stay for the next Open; with false both go, and this
  // object cannot be opened again. On an adapter already closed for a power transition,
  // Close(false) drops the kept mapping but still answers HAL_NOT_OPEN. A card marked gone gets no
  // register access from Close itself.
  HalStatus Close(bool reopen);
  // The device id found here is provisional: IdentifyCard replaces it with the one the card's own
  // register reports.
  HalStatus ReadPciIdentity();

  // Zero means 2048. PCIe cards take samples / 16 and PCI cards 4096 - samples, so 512 becomes 32
  // or 3584. PCIe sizes round down to a multiple of 16: 100 gives code 6, read back as 96. Refused
  // with HAL_BUSY while a wave device runs.
  HalStatus SetBufferSize(ULONG samples);
  // On a PCI card code 0 is a real size, 4096 samples, so it counts as not yet programmed only
  // while the adapter is closed.
  ULONG GetBufferSize() const;
  // The first record device is left to the caller; the others are opened so that nobody else can
  // take them, and closed again if one is busy. Channels must be even, from 2 to 16, and are
  // stored minus one: 8 is written as 7.
  HalStatus ClaimRecordDevices(ULONG channels);
  HalStatus ClaimPlayDevices(ULONG channels);
  // Closes every record device but the first without checking for a claim, so call it only after a
  // claim that succeeded.
  HalStatus ReleaseRecordDevices();
  HalStatus ReleasePlayDevices();
  ULONG GetNumRunningWaveDevices() const;

  // A valid serial is cached for the object's life. PCIe cards read a register and compare its
  // model with the low byte of the device id, since the high byte may carry a bridge's converter.
  ULONG GetSerialNumber();
  // Answers from the register's shadow, not the card; value must not be null.
  HalStatus GetMiscControl(ULONG* value);
  HalStatus SetMiscControl(ULONG value);
  ULONGLONG GetTime() const;

  bool IsOpen() const { return m_Open; }
  bool IsGone() const { return m_Gone; }
  ULONG GetAdapterNumber() const { return m_AdapterNumber; }
  USHORT GetDeviceId() const { return m_DeviceId; }
  USHORT GetPcbRevision() const { return m_PcbRevision; }
  USHORT GetFirmwareRevision() const { return m_FirmwareRevision; }
  USHORT GetFirmwareDate() const { return m_FirmwareDate; }
  USHORT GetPciBusNumber() const { return m_Resources.BusNumber; }
  USHORT GetPciDeviceNumber() const { return m_Resources.DeviceNumber; }
  ULONG GetSlotNumber() const { return m_Resources.SlotNumber; }
  // The cast drops volatile, which a plain PVOID cannot carry. Null while no register window is
  // taken.
  PVOID GetRegisterWindow() const { return const_cast<ULONG*>(m_Registers); }
  ULONG GetRegisterWindowSize() const;
  volatile ULONG* GetRegisters() const { return m_Registers; }
  const HalResourceInfo& GetResources() const { return m_Resources; }
  ULONG GetNumWaveDevices() const { return m_NumWaveDevices; }
  ULONG GetNumRecordDevices() const { return m_NumRecordDevices; }
  ULONG GetNumPlayDevices() const { return m_NumPlayDevices; }
  ULONG GetConverterChannels() const { return m_ConverterChannels; }
  // Record devices come first and play devices follow: with 16 devices, 0-7 record and 8-15 play.
  bool IsRecordIndex(ULONG index) const { return index < m_NumRecordDevices; }
  // Null on cards with a DMA engine, whose devices come from GetWaveDmaDevice instead, and for an
  // index past the device count.
  CHalWaveDevice* GetWaveDevice(ULONG index);
  CHalWaveDevice* GetRecordDevice(ULONG recordIndex);
  CHalWaveDevice* GetPlayDevice(ULONG playIndex);
  CHalWaveDmaDevice* GetWaveDmaDevice(ULONG index);
  CHalWaveDmaDevice* GetRecordDmaDevice(ULONG recordIndex);
  CHalWaveDmaDevice* GetPlayDmaDevice(ULONG playIndex);
  CHalMidiDevice* GetMidiDevice(ULONG index);
  CHalMidiDevice* GetMidiInDevice(ULONG index);
  CHalMidiDevice* GetMidiOutDevice(ULONG index);
  CHalCardMixer* GetMixer() { return &m_Mixer; }
  CHalSampleClock* GetSampleClock() { return &m_SampleClock; }
  // Null when the card lacks the part, as with the other feature-dependent accessors below, so
  // callers must check.
  CHalPcieIO* GetPcieIO() { return m_Features.hasPcieIO ? &m_PcieIO : nullptr; }
  CHalAesIO* GetAesIO() { return m_Features.hasAesIO ? &m_AesIO : nullptr; }
  // Word 0 of the converter link window (register 768); null when window 0 ends before its last
  // word (register 1023).
  volatile ULONG* GetConverterWindow() const;
  CHalConverterLink* GetConverterLink() { return m_Features.hasConverterLink ? &m_ConverterLink : nullptr; }
  CHalVlink* GetVlink() { return m_Features.hasVlink ? &m_Vlink : nullptr; }
  CHalTimecode* GetTimecodeIn() { return m_Features.hasTimecode ? &m_TimecodeIn : nullptr; }
  CHalTimecode* GetTimecodeOut() { return m_Features.hasTimecode ? &m_TimecodeOut : nullptr; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetLtcRegister() { return &m_LtcRegister; }
  // Null on cards with a DMA engine, which need no descriptor page.
  PVOID GetHostPage() const { return m_HostPageVirtual; }
  ULONGLONG GetHostPagePhysical() const { return m_HostPagePhysical; }
  ULONG GetReferenceClock() const { return m_Features.referenceClock; }

  // Model and feature flags (decided at open).
  const HalFeatures& GetFeatures() const { return m_Features; }
  // Open decides the flags twice: in IdentifyCard, because the next steps depend on them, and
  // again once the PCB revision and any bridge converter are known.
  bool IsPciAnalogFamily() const { return m_Features.pciAnalog; }
  bool IsPciDigitalFamily() const { return m_Features.pciDigital; }
  bool IsPcieGeneration() const { return m_Features.pcieGeneration; }
  bool IsPcieDigitalFamily() const { return m_Features.pcieDigital; }
  bool IsThunderbolt() const { return m_Features.thunderbolt; }
  bool IsThunderbolt3() const { return m_Features.thunderbolt3; }
  bool IsPcieAnalogFamily() const { return m_Features.pcieAnalog; }
  bool HasNonPcmRouting() const { return m_Features.nonPcmRouting; }
  bool HasAesIO() const { return m_Features.hasAesIO; }
  bool HasPcieIO() const { return m_Features.hasPcieIO; }
  bool HasConverterLink() const { return m_Features.hasConverterLink; }
  bool HasDualStartBits() const { return m_Features.dualStartBits; }
  bool HasAltClockTable() const { return m_Features.altClockTable; }
  bool HasLowRates() const { return m_Features.lowRates; }
  bool HasAsioFirmware() const { return m_Features.hasAsioFirmware; }
  bool HasVlink() const { return m_Features.hasVlink; }
  bool HasVlinkControl() const { return m_Features.vlinkControl; }
  bool HasSyncEdge() const { return m_Features.syncEdge; }
  bool HasTimecode() const { return m_Features.hasTimecode; }
  bool HasMultichannel() const { return m_Features.multichannel; }
  bool HasCadenzo() const { return m_Features.hasCadenzo; }
  bool HasWideWireOut() const { return m_Features.wideWireOut; }
  bool HasOutputLine4() const { return m_Features.outputLine4; }
  bool HasOutputLine11() const { return m_Features.outputLine11; }
  bool HasOutputLine16() const { return m_Features.outputLine16; }
  bool HasMrm() const { return m_Features.hasMrm; }
  bool IsAes50Model() const { return m_Features.isAes50; }
  bool HasConfigWord() const { return m_Features.hasConfigWord; }
  bool HasDmaEngine() const { return m_Features.hasDmaEngine; }
  bool HasDmaEngine2() const { return m_Features.hasDmaEngine2; }
  bool HasMeterRegisters() const { return m_Features.hasMeterRegisters; }
  bool FollowsConverterClock() const { return m_Features.followConverterClock; }
  bool HasSecondAdHpf() const { return m_Features.hasSecondAdHpf; }
  bool HasMultichannelConverter() const { return m_MultichannelConverter; }
  bool GetAutoRecalibrate() const { return m_AutoRecalibrate != 0; }

  // Register 66 (misc status) acknowledges pending interrupts when read, so it is read only by
  // the paths that service them; each such read goes through ReadMiscStatus, and the last value
  // read is what GetFirmwareStatus (CONTROL_FWPGM_MISTAT) reports.
  ULONG ReadMiscStatus();
  HalStatus GetFirmwareStatus(ULONG* status) const {
    if (status == nullptr) return HAL_BAD_ARGUMENT;
    *status = m_MiscStatusSeen;
    return HAL_SUCCESS;
  }

  // ---- Interrupts ----
  void EnableInterrupts();
  void DisableInterrupts();
  bool AreInterruptsEnabled() const { return m_InterruptsEnabled; }
  HalStatus SetGone(bool gone);
  // Interrupt level: reads the two status registers into the ring.
  HalStatus HandleInterrupt();
  // Deferred pass: takes one ring entry and dispatches it to the devices.
  HalStatus ServiceInterrupts();
  HalStatus Periodic();
  ULONG GetPendingInterrupts() const;
  // Interrupts that found the ring full and were folded into its newest entry.
  ULONG GetInterruptRingOverruns() const { return m_RingOverruns; }

  // ---- Sync start (across every adapter of the system) ----
  HalStatus SetSyncStart(bool on);
  bool GetSyncStart() const { return m_SyncStartSetting != 0; }
  HalStatus JoinSyncGroup(ULONG deviceIndex);
  HalStatus LeaveSyncGroup(ULONG deviceIndex);
  HalStatus SyncStartDevice(ULONG deviceIndex, ULONG startCommand);
  HalStatus SetCueStartPending(bool on);
  bool IsCueStartPending() const { return m_CuePending != 0; }
  ULONG GetSyncArmedMask() const { return m_ArmedMask; }
  ULONG GetSyncReadyMask() const { return m_ReadyMask; }

  // ---- DMA engine (register 65 control, register 80 status) ----
  HalStatus SetDmaEngineState(ULONG mode, ULONG deviceIndex);
  HalStatus ArmDmaEngineStart();
  bool IsDmaEngineReady();
  HalStatus SetDmaPayloadSize(ULONG size);
  HalStatus SetDmaBufferSize(ULONG dwords);
  HalStatus SetDmaInterruptInterval(ULONG blocks);
  HalStatus SetDmaMode(ULONG flags);
  HalStatus GetDmaPosition(ULONG* bytes);
  HalStatus GetPcieLatency(ULONG* latency);
  ULONG GetDmaGlobalModeMask() const { return m_DmaGlobalModeMask; }

  // ---- Card configuration word ----
  static void UnpackConfigWord(ULONG word, UCHAR* adapterNumber, UCHAR* deviceCount, UCHAR* deviceMode,
                               UCHAR* fixedMode, UCHAR* payloadCode);
  static ULONG PackConfigWord(ULONG adapterNumber, ULONG deviceCount, ULONG deviceMode, ULONG fixedMode,
                              ULONG payloadCode);
  // Static and given the window, so the word can be read without an adapter object.
  static HalStatus ReadConfigWord(volatile ULONG* registerWindow, ULONG* word);
  HalStatus WriteConfigWord(ULONG word);
  ULONG GetPayloadSize();
  HalStatus SetPayloadSize(ULONG size);

  // ---- Converter chips, trims and analog switches ----
  HalStatus WriteCodecRegister(ULONG address, ULONG value, ULONG mask);
  // Answers from the shadow without touching the chip; an address of 150 or more gives 0.
  UCHAR GetCodecShadow(ULONG address) const { return address < HAL_CODEC_REGISTERS ? m_CodecShadow[address] : 0; }
  HalStatus SetHighPassFilter(ULONG control, bool on);
  ULONG GetHighPassFilter(ULONG control) const;
  HalStatus SetMrm(ULONG on);
  void WaitTrimSettle();
  HalStatus GetFrequencyCounter(ULONG k, ULONG* hz);
  HalStatus MeasureToNominalRate(ULONG measured, ULONG* rate, ULONG* kind = nullptr);
  void SetCodecRate(LONG rate);
  HalStatus SetDeemphasis(bool on);
  bool GetDeemphasis() const { return m_Deemphasis != 0; }
  HalStatus RecalibrateAll();
  HalStatus RecalibrateAd();
  HalStatus RecalibrateDa();
  HalStatus SetAutoRecalibrate(bool on);
  HalStatus SetTrim(ULONG control, ULONG value);
  HalStatus GetTrim(ULONG control, ULONG* value);
  HalStatus SetDitherType(CHalRegister* recordControl, ULONG type);
  USHORT GetDitherType() const { return m_DitherType; }
  HalStatus SetMtcSource(ULONG source);
  HalStatus GetMtcSource(ULONG* source);
  HalStatus GetMrm(ULONG* on);
  ULONG GetSyncInNtsc();

  // ---- FPGA user code ----
  // Runs the JTAG player on register 64 (left as its shadow afterwards) and reads register 66
  // many times, which acknowledges pending interrupts: open reads it with interrupts off.
  UCHAR ReadFpgaUserCode(ULONG* userCode);

 private:
  // Registers are four bytes wide: register 1023 ends at byte 4096, while meter register 1695 ends
  // at 6784 and so needs the 16 KB window.
  ULONG RegisterWindowNeeded() const;
  void DecideFeatures();
  // A failure here returns straight from Open, without FailOpen, because no mapping is left to
  // undo.
  HalStatus MapCard(bool reopen);
  HalStatus TakeRegisterWindow();
  HalStatus IdentifyCard();
  // Channels come in eights: a field of 1 gives 16, the wide bit adds 16, and the total is capped
  // at 32. Must follow IdentifyCard, whose model check expects an id without the converter byte.
  void ReadBridgeConverter();
  // Called early in Open so that the steps up to ReleaseTrimRelays count towards the settling
  // time.
  void HoldTrimRelays();
  void ReleaseTrimRelays();
  // Overwrites the whole memory. The pattern's multiplier is odd, so the products stay distinct
  // for all 65536 words even when they overflow 32 bits.
  HalStatus TestOnBoardMemory();
  // Register 65 takes either the engine's control bits or the page address with its valid bit,
  // depending on the card.
  HalStatus SetUpTransferEngine();
  // Must run before ApplyUnitSettings and SetBufferSize, which write through the registers bound
  // here.
  void BindControlRegisters();
  void ApplyUnitSettings();
  void InitDevices();
  void SetUpConverterChipControl();
  void OpenSubObjects();
  void StartConverterChips();
  // Must precede InitDevices. An unlisted count falls back to 16, so 6 gives 16 devices, while 24
  // gives 12 record and 12 play. Limits are written back to m_Resources.DeviceCount, which Open
  // later packs into the configuration word.
  void DecideDeviceCounts();
  // Here count includes the first device, which the loop skips because it belongs to the caller.
  HalStatus ClaimDevices(ULONG first, ULONG count, ULONG channels, ULONG shift);
  void ReleaseDevices(ULONG first, ULONG count, ULONG shift);
  // Does no range check; callers keep the index below m_NumWaveDevices.
  CHalDevice* GetClaimableDevice(ULONG index);
  bool HasFrequencyCounter(ULONG k) const;
  int TrimBit(ULONG control) const;
  // Undoes a partly finished Open and hands the status back, so callers can return its result
  // directly. Works with or without a host page.
  HalStatus FailOpen(HalStatus status);
  HalStatus WaitConfigWordWritten();
  void QueueInterrupt(const HalInterruptEntry& entry);
  void DispatchWaveDevices(HalInterruptEntry& entry);
  void ServiceVlink(bool poll);
  void StartSyncGroupIfReady();
  void StartArmedDevices();
  void FinishSyncStart();
  void WaitFrameEdge();
  void ReportCueControls();

  bool m_Gone = false;
  bool m_InterruptsEnabled = false;
  volatile ULONG* m_Registers = nullptr;
  volatile ULONG* m_Memory = nullptr;
  UCHAR m_CodecShadow[HAL_CODEC_REGISTERS] = {};
  bool m_Open = false;
  bool m_Mapped = false;  // MapResources succeeded and UnmapResources has not run since
  HalOsServices m_Services = {};
  // A VendorId of 0 means the PCI identity has not been read yet.
  HalResourceInfo m_Resources = {};
  UCHAR m_AdapterNumber = 0;
  UCHAR m_NumWaveDevices = 16;
  UCHAR m_NumRecordDevices = 8;
  UCHAR m_NumPlayDevices = 8;
  UCHAR m_ConverterChannels = 0;
  // Low byte is the model; behind a Thunderbolt bridge the high byte is the converter's id. Read
  // afresh at each open, so converter bits do not pile up.
  USHORT m_DeviceId = 0;
  USHORT m_PcbRevision = 0;
  USHORT m_FirmwareRevision = 0;
  USHORT m_FirmwareDate = 0;
  ULONG m_SerialNumber = 0;
  bool m_SerialRead = false;  // PCI cards: the user code was read (once an open)

  // Embedded sub-objects, constructed in this order (destroyed in reverse).
  CHalWaveDevice m_WaveDevices[HAL_MAX_WAVE_DEVICES];
  // Both arrays exist on every card, but InitDevices sets up only the one that hasDmaEngine
  // selects.
  CHalWaveDmaDevice m_WaveDmaDevices[HAL_MAX_WAVE_DEVICES];
  CHalMidiDevice m_MidiDevices[HAL_NUM_MIDI_DEVICES];
  CHalCardMixer m_Mixer;
  CHalAesIO m_AesIO;
  CHalPcieIO m_PcieIO;
  CHalConverterLink m_ConverterLink;
  CHalSampleClock m_SampleClock;
  CHalTimecode m_TimecodeIn;   // LTC reader
  CHalTimecode m_TimecodeOut;  // LTC generator
  CHalVlink m_Vlink;
  CHalRegister m_ControlRegister;     // 64, write-only
  CHalRegister m_BufferSizeRegister;  // 68, write-only
  CHalRegister m_LtcRegister;         // 224, kind 3 (LTC models)
  CHalRegister m_TrimRegister;        // 76, write-only (PCIe analog family)
  CHalRegister m_DmaControlRegister;  // 65, write-only (DMA-engine models)
  CHalRegister m_DmaStatusRegister;   // 80, read-only (DMA-engine models)

  ULONG m_DmaGlobalModeMask = 0;
  PVOID m_HostPageHandle = nullptr;
  // Non-null means the page is owned and must be freed; Close and FailOpen both reset it.
  PVOID m_HostPageVirtual = nullptr;
  ULONGLONG m_HostPagePhysical = 0;
  HalInterruptRing m_InterruptRing = {};
  ULONG m_RingWriteIndex = 0;
  ULONG m_RingReadIndex = 0;
  ULONG m_RingOverruns = 0;
  ULONG m_RingOverflowMisc = 0;    // status bits of interrupts that found the ring full
  ULONG m_RingOverflowDevice = 0;
  std::atomic<ULONG> m_CodecBusy{0};  // a context is moving chip writes through the port
  std::atomic<ULONG> m_CodecPending[HAL_CODEC_PENDING_WORDS] = {};  // chip registers still to send
  // Last code written, used to skip repeated writes. Open sets it to 0xFFFFFFFF, which no valid
  // size yields, to force one.
  ULONG m_BufferSizeCode = 0;
  USHORT m_DitherType = 0;
  UCHAR m_SyncStartSetting = 0;
  ULONG m_ArmedMask = 0;
  ULONG m_ReadyMask = 0;
  ULONG m_StartCommands[HAL_MAX_WAVE_DEVICES] = {};
  ULONG m_Trims[6] = {};
  ULONGLONG m_TrimTimeStamp = 0;
  // Kept across Close; StartConverterChips sends the three states to controls 223, 224 and 225.
  UCHAR m_HighPassFilters[3] = {1, 1, 1};

  HalFeatures m_Features;
  bool m_MultichannelConverter = false;
  UCHAR m_AutoRecalibrate = 1;
  UCHAR m_Deemphasis = 0;
  ULONG m_MtcSource = 0;
  UCHAR m_CuePending = 0;
  ULONG m_MiscStatusSeen = 0;
};
