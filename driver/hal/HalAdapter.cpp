#include "HalAdapter.h"

#include <cstring>

#include "HalRegisterAccess.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

constexpr ULONG kHostPageSize = 4096;
constexpr ULONGLONG kHostPageHighest = 0xFFFFF000ull;

bool IsKnownModel(USHORT id) {
  switch (id) {
    case kKcTb: case kKcTb3:
    case kPentraA: case kPentraB: case kPentraC: case kCorla:
    case kDigra: case kDigraSrc:
    case kDigrae: case kDigraeSrc: case kRovide50:
    case kDezu4: case kDezu2:
      return true;
    default:
      return false;
  }
}

}  // namespace

CHalAdapter::CHalAdapter(const HalOsServices* services, ULONG adapterNumber) {
  if (services != nullptr) m_Services = *services;
  m_AdapterNumber = static_cast<UCHAR>(adapterNumber);
}

CHalAdapter::~CHalAdapter() = default;

ULONGLONG CHalAdapter::GetTime() const {
  if (m_Services.GetTimeMicroseconds == nullptr) return 0;
  return m_Services.GetTimeMicroseconds(m_Services.Context);
}

HalStatus CHalAdapter::ReadPciIdentity() {
  m_Resources.VendorId = HAL_VENDOR_ID;
  if (m_Services.ReadPciConfig == nullptr) return HAL_PCI_CONFIG_FAILED;
  if (m_Services.ReadPciConfig(m_Services.Context, &m_Resources) != HAL_SUCCESS) return HAL_PCI_CONFIG_FAILED;
  m_DeviceId = m_Resources.DeviceId;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::FailOpen(HalStatus status) {
  if (m_HostPageVirtual != nullptr && m_Services.FreeContiguous != nullptr) {
    m_Services.FreeContiguous(m_HostPageHandle, m_HostPageVirtual);
  }
  m_HostPageHandle = nullptr;
  m_HostPageVirtual = nullptr;
  m_HostPagePhysical = 0;
  if (m_Services.UnmapResources != nullptr) m_Services.UnmapResources(m_Services.Context, &m_Resources);
  m_Mapped = false;
  m_Registers = nullptr;
  m_Memory = nullptr;
  return status;
}

// Window 0 size the family's registers need: the digital PCI cards and the PCIe generation use
// registers up to 1023, the meter registers sit at 1664-1695.
ULONG CHalAdapter::RegisterWindowNeeded() const {
  if (m_Features.hasMeterRegisters) return 16384;
  if (m_Features.pciDigital || m_Features.pcieGeneration) return 4096;
  return 2048;
}

void CHalAdapter::DecideFeatures() {
  m_Features = HalDecideFeatures(m_DeviceId, m_FirmwareRevision, m_PcbRevision);
}

void CHalAdapter::DecideDeviceCounts() {
  m_NumWaveDevices = 16;
  m_NumRecordDevices = 8;
  m_NumPlayDevices = 8;
  // Only the models with the sixteen-register line kind (and the Thunderbolt 3 bridge, which has
  // no mixer lines) size their wave-device set from the configuration word.
  if (!m_Features.outputLine16 && !m_Features.thunderbolt3) return;
  USHORT& requested = m_Resources.DeviceCount;
  const USHORT m = m_DeviceId & 0xFF;
  if (m == kDezu2 && requested > 8) requested = 8;
  if (m == kDezu4 && requested > 16) requested = 16;
  if (m_MultichannelConverter && m_ConverterChannels != 0 && m_Resources.FixedMode != 1) {
    requested = m_ConverterChannels;
  }
  if ((m_DeviceId == kKestTb || m_DeviceId == kKestTb3) && m_Resources.FixedMode != 1) requested = 16;
  switch (requested) {
    case 2: m_NumWaveDevices = 2; break;
    case 4: m_NumWaveDevices = 4; break;
    case 8: m_NumWaveDevices = 8; break;
    case 24: m_NumWaveDevices = 24; break;
    case 32: m_NumWaveDevices = 32; break;
    default: m_NumWaveDevices = 16; break;
  }
  m_NumRecordDevices = m_NumWaveDevices / 2;
  m_NumPlayDevices = m_NumWaveDevices / 2;
}

// The card's resources: its PCI identity when not known yet, and the mapping of its windows
// (still in place after a close for a power transition).
HalStatus CHalAdapter::MapCard(bool reopen) {
  if (m_Resources.VendorId == 0) {
    const HalStatus status = ReadPciIdentity();
    if (status != HAL_SUCCESS) return status;
  }
  if (!(reopen && m_Mapped)) {
    if (m_Mapped) m_Services.UnmapResources(m_Services.Context, &m_Resources);
    m_Mapped = false;
    if (m_Services.MapResources(m_Services.Context, &m_Resources) != HAL_SUCCESS) return HAL_MAP_FAILED;
    m_Mapped = true;
  }
  return HAL_SUCCESS;
}

// Window 0 holds the registers; the cards come with 2, 4 or 16 KB of them.
HalStatus CHalAdapter::TakeRegisterWindow() {
  const HalMemoryWindow& w0 = m_Resources.Windows[0];
  if (w0.VirtualAddress == nullptr) return HAL_BAD_ADDRESS;
  if (w0.Length != 2048 && w0.Length != 4096 && w0.Length != 16384) return HAL_BAD_ADDRESS;
  m_Registers = static_cast<volatile ULONG*>(w0.VirtualAddress);
  return HAL_SUCCESS;
}

// The card says what it is: the family's magic, its model id and firmware revision. Some
// Rovide-50 firmware reports 0x2A.
HalStatus CHalAdapter::IdentifyCard() {
  if ((HalReadRegister(m_Registers, HAL_REG_MAGIC_VO) & HAL_MAGIC_MASK) != HAL_MAGIC_VO ||
      (HalReadRegister(m_Registers, HAL_REG_MAGIC_RN) & HAL_MAGIC_MASK) != HAL_MAGIC_RN) {
    return HAL_NO_FEATURE;
  }
  m_DeviceId = static_cast<USHORT>(HalReadRegister(m_Registers, HAL_REG_DEVICE_ID));
  m_FirmwareRevision = static_cast<USHORT>(HalReadRegister(m_Registers, HAL_REG_FIRMWARE_REVISION));
  if (m_DeviceId == kRovide50Alt) m_DeviceId = kRovide50;
  if (!IsKnownModel(m_DeviceId)) return HAL_NO_FEATURE;
  m_ConverterChannels = 0;
  m_MultichannelConverter = false;
  DecideFeatures();
  // The window must hold the registers the family uses.
  if (m_Resources.Windows[0].Length < RegisterWindowNeeded()) return HAL_BAD_ADDRESS;
  return HAL_SUCCESS;
}

// A bridge reports the converter behind it; its id becomes the high byte of the device id. A
// multichannel converter also reports how many channels it has.
void CHalAdapter::ReadBridgeConverter() {
  if (!m_Features.thunderbolt && !m_Features.thunderbolt3) return;
  const ULONG converterId = (HalReadRegister(m_Registers, HAL_REG_CONVERTER_ID) >> HAL_CONVERTER_ID_SHIFT) & 0xFF;
  if (converterId == kConverterVestraN) {
    m_MultichannelConverter = true;
    const ULONG r = HalReadRegister(m_Registers, HAL_REG_CONVERTER_CHANNELS);
    ULONG channels = 8 * (((r >> HAL_CONVERTER_CHANNELS_SHIFT) & 3) + 1);
    if (r & HAL_CONVERTER_CHANNELS_WIDE) {
      channels += 16;
      if (r & HAL_CONVERTER_CHANNELS_MORE_A) channels += 16;
      if (r & HAL_CONVERTER_CHANNELS_MORE_B) channels += 16;
    }
    if (channels > 32) channels = 32;
    m_ConverterChannels = static_cast<UCHAR>(channels);
  }
  m_DeviceId = static_cast<USHORT>(m_DeviceId | (converterId << 8));
}

// The PCIe analog cards hold their trim relays while the trims settle after power-up.
void CHalAdapter::HoldTrimRelays() {
  if (!m_Features.pcieAnalog) return;
  m_TrimRegister.Init(this, m_Registers + HAL_REG_TRIM, HAL_REG_WRITE_ONLY);
  m_TrimRegister.SetBits(HAL_TRIM_RELAYS, true);
  m_TrimTimeStamp = GetTime();
}

void CHalAdapter::ReleaseTrimRelays() {
  if (!m_Features.pcieAnalog) return;
  WaitTrimSettle();
  m_TrimRegister.SetBits(HAL_TRIM_RELAYS, false);
}

// The PCI cards carry 256 KB of on-board memory in window 1: every word must keep a pattern
// unique to its address, and the memory is left cleared.
HalStatus CHalAdapter::TestOnBoardMemory() {
  if (m_Features.pcieGeneration) return HAL_SUCCESS;
  const HalMemoryWindow& w1 = m_Resources.Windows[1];
  if (w1.VirtualAddress == nullptr || w1.Length != HAL_MEMORY_WINDOW_SIZE) return HAL_BAD_ADDRESS;
  m_Memory = static_cast<volatile ULONG*>(w1.VirtualAddress);
  const ULONG words = HAL_MEMORY_WINDOW_SIZE / 4;
  for (ULONG i = 0; i < words; ++i) HalWriteRegister(m_Memory, i, (i + 1) * 0x1234ABCDu);
  for (ULONG i = 0; i < words; ++i) {
    if (HalReadRegister(m_Memory, i) != (i + 1) * 0x1234ABCDu) return HAL_MEMORY_TEST_FAILED;
  }
  for (ULONG i = 0; i < words; ++i) HalWriteRegister(m_Memory, i, 0);
  return HAL_SUCCESS;
}

// The DMA engine's registers, or, for the buffer lists, the host page of their descriptors
// whose address the card takes in register 65.
HalStatus CHalAdapter::SetUpTransferEngine() {
  if (m_Features.hasDmaEngine) {
    m_DmaControlRegister.Init(this, m_Registers + HAL_REG_DMA_ENGINE_CONTROL, HAL_REG_WRITE_ONLY);
    m_DmaControlRegister.Write(HAL_DMA_ENGINE_OPEN);
    m_DmaStatusRegister.Init(this, m_Registers + HAL_REG_DMA_ENGINE_STATUS, HAL_REG_READ_ONLY);
    return HAL_SUCCESS;
  }
  // Buffer lists cannot run without their descriptor page.
  if (m_Services.AllocateContiguous == nullptr) return HAL_OUT_OF_MEMORY;
  PVOID handle = nullptr;
  PVOID virt = nullptr;
  ULONGLONG phys = 0;
  const HalStatus status = m_Services.AllocateContiguous(&handle, &virt, &phys, kHostPageSize, kHostPageHighest);
  if (status != HAL_SUCCESS || virt == nullptr) return HAL_OUT_OF_MEMORY;
  m_HostPageHandle = handle;
  m_HostPageVirtual = virt;
  m_HostPagePhysical = phys;
  const ULONG value =
      static_cast<ULONG>(phys >> (m_Features.pcieGeneration ? HAL_HOST_PAGE_SHIFT_PCIE : HAL_HOST_PAGE_SHIFT_PCI)) |
      HAL_HOST_PAGE_VALID;
  HalWriteRegister(m_Registers, HAL_REG_DMA_ENGINE_CONTROL, value);
  return HAL_SUCCESS;
}

// The control and buffer-size registers, and the board's revision and firmware date.
void CHalAdapter::BindControlRegisters() {
  m_ControlRegister.Init(this, m_Registers + HAL_REG_CONTROL, HAL_REG_WRITE_ONLY);
  m_BufferSizeRegister.Init(this, m_Registers + HAL_REG_BUFFER_SIZE, HAL_REG_WRITE_ONLY);
  m_PcbRevision = static_cast<USHORT>(HalReadRegister(m_Registers, HAL_REG_PCB_REVISION));
  m_FirmwareDate = static_cast<USHORT>(HalReadRegister(m_Registers, HAL_REG_FIRMWARE_DATE));
}

// Early units of the first PCI analog models, told apart by their serial number: two weeks of
// Pentra-A units run without automatic recalibration, with the high-pass filter of inputs 1-2
// on and of inputs 3-4 off; every PCI analog unit from week 17 of year 3 on needs bit 8 of
// register 64.
void CHalAdapter::ApplyUnitSettings() {
  const ULONG serial = GetSerialNumber();
  if (serial == HAL_NO_SERIAL_NUMBER) return;
  const ULONG model = serial >> HAL_SERIAL_MODEL_SHIFT;
  const ULONG year = ((serial >> HAL_SERIAL_YEAR_HIGH_SHIFT) & 3) * 16 + ((serial >> HAL_SERIAL_YEAR_LOW_SHIFT) & 0xF);
  const ULONG week = (serial >> HAL_SERIAL_WEEK_SHIFT) & 0x3F;
  if (model == kPentraA && ((year == 3 && week == 18) || (year == 4 && week == 1))) {
    m_AutoRecalibrate = 0;
    m_HighPassFilters[0] = 1;
    m_HighPassFilters[1] = 0;
  }
  if (model >= kPentraA && model <= kCorla && ((year == 3 && week >= 17) || year >= 4)) {
    m_ControlRegister.SetBits(HAL_CONTROL_LATE_UNIT, true);
  }
}

void CHalAdapter::InitDevices() {
  for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
    if (m_Features.hasDmaEngine) {
      m_WaveDmaDevices[i].Init(this, i);
    } else {
      m_WaveDevices[i].Init(this, i);
    }
  }
  for (ULONG i = 0; i < HAL_NUM_MIDI_DEVICES; ++i) m_MidiDevices[i].Init(this, i);
}

// The converter-chip control of the PCI analog cards, and their expansion-port routing where
// the port has no control of its own.
void CHalAdapter::SetUpConverterChipControl() {
  if (!m_Features.pciAnalog) return;
  WriteCodecRegister(HAL_CODEC_CONTROL,
                     (m_DeviceId == kPentraA && m_PcbRevision == 0) ? HAL_CODEC_CONTROL_EARLY_BOARD : HAL_CODEC_CONTROL_OPEN,
                     0xFF);
  if (!m_Features.vlinkControl) WriteCodecRegister(HAL_CODEC_VLINK, HAL_CODEC_VLINK_OPEN, 0xFF);
}

void CHalAdapter::OpenSubObjects() {
  if (m_Features.hasConverterLink) m_ConverterLink.Open(this);
  ReleaseTrimRelays();
  m_Mixer.Open(this);
  if (m_Features.hasPcieIO) m_PcieIO.Open(this);
  m_SampleClock.Open(this);
  if (m_Features.hasAesIO) m_AesIO.Open(this);
  if (m_Features.hasVlink) m_Vlink.Open(this);
  if (m_Features.hasTimecode) {
    m_LtcRegister.Init(this, m_Registers + HAL_REG_LTC, HAL_REG_CARD_CHANGED);
    m_TimecodeIn.Init(this, 0);
    m_TimecodeOut.Init(this, 1);
  }
}

// The PCI analog converters run, their high-pass filters take their stored states and the D/A
// converters their setting, now that the clock runs.
void CHalAdapter::StartConverterChips() {
  if (!m_Features.pciAnalog) return;
  WriteCodecRegister(HAL_CODEC_AD_1, HAL_CODEC_AD_RUN, 0xFF);
  WriteCodecRegister(HAL_CODEC_AD_2, HAL_CODEC_AD_RUN, 0xFF);
  WriteCodecRegister(HAL_CODEC_AD_3, HAL_CODEC_AD_RUN, 0xFF);
  SetHighPassFilter(223, m_HighPassFilters[0] != 0);
  SetHighPassFilter(224, m_HighPassFilters[1] != 0);
  SetHighPassFilter(225, m_HighPassFilters[2] != 0);
  WriteCodecRegister(HAL_CODEC_DA_1, HAL_CODEC_DA_OPEN, 0xFF);
  if (m_DeviceId == kPentraA || m_DeviceId == kPentraB) WriteCodecRegister(HAL_CODEC_DA_2, HAL_CODEC_DA_OPEN, 0xFF);
  if (m_DeviceId == kPentraB) WriteCodecRegister(HAL_CODEC_DA_3, HAL_CODEC_DA_OPEN, 0xFF);
}

HalStatus CHalAdapter::Open(bool reopen) {
  // An open adapter holds its host page and mapping: opening it again would leak both.
  if (m_Open) return HAL_BUSY;
  // A closed-for-good adapter has no services left.
  if (m_Services.MapResources == nullptr || m_Services.UnmapResources == nullptr) return HAL_MAP_FAILED;

  HalStatus status = MapCard(reopen);
  if (status != HAL_SUCCESS) return status;
  if ((status = TakeRegisterWindow()) != HAL_SUCCESS || (status = IdentifyCard()) != HAL_SUCCESS) {
    return FailOpen(status);
  }
  ReadBridgeConverter();
  HoldTrimRelays();
  if ((status = TestOnBoardMemory()) != HAL_SUCCESS || (status = SetUpTransferEngine()) != HAL_SUCCESS) {
    return FailOpen(status);
  }
  BindControlRegisters();
  m_SerialRead = false;
  ApplyUnitSettings();
  // Every feature again, now that the PCB revision is known.
  DecideFeatures();
  DecideDeviceCounts();
  InitDevices();
  SetUpConverterChipControl();
  OpenSubObjects();
  if (m_Features.hasMrm) SetMrm(true);
  // The card forgets its buffer size over a power transition: always programmed at open.
  m_BufferSizeCode = 0xFFFFFFFF;
  SetBufferSize(0);
  StartConverterChips();
  // The configuration word with the values in force; a test installation leaves it alone.
  if (m_Features.hasConfigWord && m_Services.TestMode == 0) {
    WriteConfigWord(PackConfigWord(m_AdapterNumber, m_Resources.DeviceCount, m_Resources.DeviceMode,
                                   m_Resources.FixedMode, m_Resources.PayloadCode));
  }
  m_Open = true;
  m_ControlRegister.SetBits(HAL_CONTROL_OPEN, true);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::Close(bool reopen) {
  if (!m_Open) {
    // Closed for a power transition and never reopened: the mapping kept for the re-open goes now.
    if (!reopen && m_Mapped && m_Services.UnmapResources != nullptr) {
      m_Services.UnmapResources(m_Services.Context, &m_Resources);
      m_Mapped = false;
      std::memset(&m_Services, 0, sizeof(m_Services));
    }
    return HAL_NOT_OPEN;
  }
  for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
    if (m_Features.hasDmaEngine) {
      m_WaveDmaDevices[i].Destroy();
    } else {
      m_WaveDevices[i].Destroy();
    }
  }
  for (ULONG i = 0; i < HAL_NUM_MIDI_DEVICES; ++i) m_MidiDevices[i].Shutdown();
  if (m_Features.hasTimecode) {
    m_TimecodeIn.Close();
    m_TimecodeOut.Close();
  }
  if (m_Features.hasVlink) m_Vlink.Close();
  m_Mixer.Close();
  if (m_Features.hasConverterLink) m_ConverterLink.Close();
  if (!m_Gone) {
    DisableInterrupts();
    m_ControlRegister.Write(HAL_CONTROL_CLOSED);
    ReadMiscStatus();
    HalReadRegister(m_Registers, HAL_REG_DEVICE_STATUS);
  }
  if (m_HostPageVirtual != nullptr && m_Services.FreeContiguous != nullptr) {
    m_Services.FreeContiguous(m_HostPageHandle, m_HostPageVirtual);
  }
  m_HostPageHandle = nullptr;
  m_HostPageVirtual = nullptr;
  m_HostPagePhysical = 0;
  if (!reopen) {
    m_Services.UnmapResources(m_Services.Context, &m_Resources);
    m_Mapped = false;
  }
  m_Registers = nullptr;
  m_Memory = nullptr;
  if (!reopen) {
    m_Resources.BusNumber = 0;
    m_Resources.DeviceNumber = 0;
    std::memset(&m_Services, 0, sizeof(m_Services));
  }
  m_Open = false;
  return HAL_SUCCESS;
}

volatile ULONG* CHalAdapter::GetConverterWindow() const {
  if (m_Registers == nullptr) return nullptr;
  if (m_Resources.Windows[0].Length < (HAL_REG_LINK_WINDOW + HAL_LINK_WINDOW_WORDS) * sizeof(ULONG)) return nullptr;
  return m_Registers + HAL_REG_LINK_WINDOW;
}

ULONG CHalAdapter::GetRegisterWindowSize() const {
  return m_Registers != nullptr ? m_Resources.Windows[0].Length : 0;
}

ULONG CHalAdapter::GetSerialNumber() {
  if (m_SerialNumber != 0 && m_SerialNumber != HAL_NO_SERIAL_NUMBER) return m_SerialNumber;
  if (m_Registers == nullptr) return HAL_NO_SERIAL_NUMBER;
  ULONG serial;
  ULONG model;
  if (m_Features.pcieGeneration) {
    serial = HalReadRegister(m_Registers, HAL_REG_SERIAL_NUMBER);
    model = m_DeviceId & 0xFF;
  } else {
    // The user code is read once an open, while the card's interrupts are off: the JTAG run owns
    // register 64 and reads register 66, which would acknowledge and lose pending interrupts.
    if (m_SerialRead || m_InterruptsEnabled) return m_SerialNumber != 0 ? m_SerialNumber : HAL_NO_SERIAL_NUMBER;
    m_SerialRead = true;
    if (ReadFpgaUserCode(&serial) != 0) serial = HAL_NO_SERIAL_NUMBER;
    model = m_DeviceId;
  }
  if ((serial >> HAL_SERIAL_MODEL_SHIFT) != model) serial = HAL_NO_SERIAL_NUMBER;
  m_SerialNumber = serial;
  return serial;
}

HalStatus CHalAdapter::GetMiscControl(ULONG* value) {
  if (!m_Features.pcieGeneration) return HAL_NOT_SUPPORTED;
  *value = m_PcieIO.GetMiscControlRegister()->GetShadow();
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetMiscControl(ULONG value) {
  if (!m_Features.pcieGeneration) return HAL_NOT_SUPPORTED;
  m_PcieIO.GetMiscControlRegister()->Write(value);
  return HAL_SUCCESS;
}

// ---- Wave-device sizing and claims ----

HalStatus CHalAdapter::SetBufferSize(ULONG samples) {
  if (samples == 0) samples = 2048;
  if (GetNumRunningWaveDevices() != 0) return HAL_BUSY;
  ULONG code;
  if (m_Features.pcieGeneration) {
    code = samples / 16;
    if (code == 0 || code > HAL_BUFFER_SIZE_MASK) return HAL_BAD_ARGUMENT;
  } else {
    if (samples > 4096) return HAL_BAD_ARGUMENT;
    code = 4096 - samples;
  }
  if (code != m_BufferSizeCode) {
    m_BufferSizeRegister.WriteMasked(code, HAL_BUFFER_SIZE_MASK);
    m_BufferSizeCode = code;
  }
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetBufferSize() const {
  if (m_BufferSizeCode == 0xFFFFFFFF || (m_BufferSizeCode == 0 && !m_Open)) return 2048;
  return m_Features.pcieGeneration ? m_BufferSizeCode * 16 : 4096 - m_BufferSizeCode;
}

ULONG CHalAdapter::GetNumRunningWaveDevices() const {
  ULONG n = 0;
  for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
    if (m_Features.hasDmaEngine ? m_WaveDmaDevices[i].IsRunning() : m_WaveDevices[i].IsRunning()) ++n;
  }
  return n;
}

CHalDevice* CHalAdapter::GetClaimableDevice(ULONG index) {
  if (m_Features.hasDmaEngine) return &m_WaveDmaDevices[index];
  return &m_WaveDevices[index];
}

HalStatus CHalAdapter::ClaimDevices(ULONG first, ULONG count, ULONG channels, ULONG shift) {
  if (!m_Features.multichannel) return HAL_NOT_AVAILABLE;
  // The field holds channels - 1 in four bits.
  if ((channels & 1) != 0 || channels == 0 || channels > 16) return HAL_BAD_ARGUMENT;
  for (ULONG k = 1; k < count; ++k) {
    if (GetClaimableDevice(first + k)->Open() != HAL_SUCCESS) {
      for (ULONG j = 1; j < k; ++j) GetClaimableDevice(first + j)->Close();
      return HAL_BUSY;
    }
  }
  m_BufferSizeRegister.WriteMasked((channels - 1) << shift, HAL_BUFFER_CLAIM_MASK << shift);
  return HAL_SUCCESS;
}

void CHalAdapter::ReleaseDevices(ULONG first, ULONG count, ULONG shift) {
  for (ULONG k = 1; k < count; ++k) GetClaimableDevice(first + k)->Close();
  m_BufferSizeRegister.WriteMasked(0, HAL_BUFFER_CLAIM_MASK << shift);
}

HalStatus CHalAdapter::ClaimRecordDevices(ULONG channels) {
  return ClaimDevices(0, m_NumRecordDevices, channels, HAL_BUFFER_RECORD_CLAIM_SHIFT);
}

HalStatus CHalAdapter::ClaimPlayDevices(ULONG channels) {
  return ClaimDevices(m_NumRecordDevices, m_NumPlayDevices, channels, HAL_BUFFER_PLAY_CLAIM_SHIFT);
}

HalStatus CHalAdapter::ReleaseRecordDevices() {
  ReleaseDevices(0, m_NumRecordDevices, HAL_BUFFER_RECORD_CLAIM_SHIFT);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::ReleasePlayDevices() {
  ReleaseDevices(m_NumRecordDevices, m_NumPlayDevices, HAL_BUFFER_PLAY_CLAIM_SHIFT);
  return HAL_SUCCESS;
}

// ---- Sub-object accessors ----

CHalWaveDevice* CHalAdapter::GetWaveDevice(ULONG index) {
  if (m_Features.hasDmaEngine || index >= m_NumWaveDevices) return nullptr;
  return &m_WaveDevices[index];
}

CHalWaveDevice* CHalAdapter::GetRecordDevice(ULONG recordIndex) {
  if (recordIndex >= m_NumRecordDevices) return nullptr;
  return GetWaveDevice(recordIndex);
}

CHalWaveDevice* CHalAdapter::GetPlayDevice(ULONG playIndex) {
  if (playIndex >= m_NumPlayDevices) return nullptr;
  return GetWaveDevice(m_NumRecordDevices + playIndex);
}

CHalWaveDmaDevice* CHalAdapter::GetWaveDmaDevice(ULONG index) {
  if (!m_Features.hasDmaEngine || index >= m_NumWaveDevices) return nullptr;
  return &m_WaveDmaDevices[index];
}

CHalWaveDmaDevice* CHalAdapter::GetRecordDmaDevice(ULONG recordIndex) {
  if (recordIndex >= m_NumRecordDevices) return nullptr;
  return GetWaveDmaDevice(recordIndex);
}

CHalWaveDmaDevice* CHalAdapter::GetPlayDmaDevice(ULONG playIndex) {
  if (playIndex >= m_NumPlayDevices) return nullptr;
  return GetWaveDmaDevice(m_NumRecordDevices + playIndex);
}

CHalMidiDevice* CHalAdapter::GetMidiDevice(ULONG index) {
  return index < HAL_NUM_MIDI_DEVICES ? &m_MidiDevices[index] : nullptr;
}

CHalMidiDevice* CHalAdapter::GetMidiInDevice(ULONG index) { return index == 0 ? &m_MidiDevices[0] : nullptr; }

CHalMidiDevice* CHalAdapter::GetMidiOutDevice(ULONG index) { return index == 0 ? &m_MidiDevices[1] : nullptr; }
