// CHalAdapter: interrupt enables, the gone state, the interrupt ring with its event dispatch, and
// the periodic task.
//
// HandleInterrupt runs at the card's interrupt level and is the only writer of the ring's write
// index; ServiceInterrupts runs in the deferred pass and is the only writer of the read index.
// Each side publishes its index with release order and reads the other's with acquire order, so
// an entry is complete before the reader sees it and free before the writer reuses it.
#include "HalAdapter.h"
#include "HalRegisterAccess.h"

namespace {

constexpr ULONG kRingMask = HAL_INTERRUPT_RING_SIZE - 1;
constexpr ULONG kAllOnes = 0xFFFFFFFF;

// MIDI device 0 service kinds.
enum : ULONG { MIDI_KIND_LTC = 0, MIDI_KIND_VLINK_POSITION = 1, MIDI_KIND_VLINK_MIDI = 2, MIDI_KIND_HARDWARE = 3 };

ULONG LoadAcquire(const ULONG* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void StoreRelease(ULONG* p, ULONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}  // namespace

void CHalAdapter::EnableInterrupts() {
  if (!m_Open) return;
  ReadMiscStatus();
  HalReadRegister(m_Registers, HAL_REG_DEVICE_STATUS);
  m_ControlRegister.SetBits(HAL_CONTROL_INTERRUPTS, true);
  m_InterruptsEnabled = true;
}

void CHalAdapter::DisableInterrupts() {
  if (!m_Open || m_Gone) return;
  m_InterruptsEnabled = false;
  m_ControlRegister.SetBits(HAL_CONTROL_INTERRUPTS, false);
}

ULONG CHalAdapter::ReadMiscStatus() {
  if (m_Registers == nullptr) return 0;
  m_MiscStatusSeen = HalReadRegister(m_Registers, HAL_REG_MISC_STATUS);
  return m_MiscStatusSeen;
}

HalStatus CHalAdapter::SetGone(bool gone) {
  if (!m_Open) return HAL_NOT_OPEN;
  m_Gone = gone;
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetPendingInterrupts() const {
  return (LoadAcquire(&m_RingWriteIndex) - LoadAcquire(&m_RingReadIndex)) & kRingMask;
}

HalStatus CHalAdapter::HandleInterrupt() {
  if (!m_Open) return HAL_NOT_OPEN;
  if (m_Gone) return HAL_ADAPTER_GONE;
  if (!m_InterruptsEnabled) return HAL_NOT_AVAILABLE;

  // Reading both registers acknowledges the card, ring full or not: an interrupt left pending on
  // a level-triggered line would come straight back.
  ULONG misc = ReadMiscStatus();
  if (misc == kAllOnes) {  // no present card sets every bit: it has been removed
    m_Gone = true;
    return HAL_ADAPTER_GONE;
  }
  const ULONG device = HalReadRegister(m_Registers, HAL_REG_DEVICE_STATUS);
  misc &= ~HAL_MISC_NOT_SOURCES;
  HalStatus result = HAL_SUCCESS;

  if (misc & HAL_MISC_READ_AGAIN) {
    const ULONG again = ReadMiscStatus();
    if (again == kAllOnes) {
      m_Gone = true;
      return HAL_ADAPTER_GONE;
    }
    misc = (misc | again) & ~(HAL_MISC_READ_AGAIN | HAL_MISC_NOT_SOURCES);
    result = HAL_HANDLED;
  }
  if (m_Features.pcieDigital && (misc & HAL_MISC_PCIE_VLINK)) misc = (misc & ~HAL_MISC_PCIE_VLINK) | HAL_MISC_VLINK;
  // The expansion ports' reports are drained in the deferred pass: taking them sets modules up,
  // which waits on the card and writes state the request threads share.
  if (!m_Features.hasVlink) misc &= ~HAL_MISC_VLINK;
  if (misc == 0 && device == 0) return result == HAL_SUCCESS ? HAL_NOT_AVAILABLE : HAL_HANDLED;

  const ULONG write = m_RingWriteIndex;
  if (((write - LoadAcquire(&m_RingReadIndex)) & kRingMask) == kRingMask) {
    // Full: the bits wait beside the ring (a queued entry belongs to the reader, which may be
    // taking it right now), the deferred pass services them with the next entry, and the
    // interrupt counts as handled.
    __atomic_fetch_or(&m_RingOverflowMisc, misc, __ATOMIC_RELEASE);
    __atomic_fetch_or(&m_RingOverflowDevice, device, __ATOMIC_RELEASE);
    ++m_RingOverruns;
    return HAL_HANDLED;
  }
  m_InterruptRing.Entries[write] = HalInterruptEntry{misc, device};
  StoreRelease(&m_RingWriteIndex, (write + 1) & kRingMask);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::ServiceInterrupts() {
  if (!m_Open) return HAL_NOT_OPEN;
  if (m_Gone) return HAL_ADAPTER_GONE;
  if (!m_InterruptsEnabled) return HAL_NOT_AVAILABLE;
  const ULONG read = m_RingReadIndex;
  HalInterruptEntry entry{0, 0};
  if (read != LoadAcquire(&m_RingWriteIndex)) {
    entry = m_InterruptRing.Entries[read];
    m_InterruptRing.Entries[read] = HalInterruptEntry{0, 0};
    StoreRelease(&m_RingReadIndex, (read + 1) & kRingMask);
  }
  // Bits of interrupts that found the ring full go out with the entry serviced now.
  entry.MiscStatus |= __atomic_exchange_n(&m_RingOverflowMisc, 0u, __ATOMIC_ACQUIRE);
  entry.DeviceStatus |= __atomic_exchange_n(&m_RingOverflowDevice, 0u, __ATOMIC_ACQUIRE);
  if (entry.MiscStatus == 0 && entry.DeviceStatus == 0) return HAL_NOT_AVAILABLE;

  const ULONG misc = entry.MiscStatus;
  CHalMidiDevice& midiIn = m_MidiDevices[0];
  if (m_Features.hasTimecode) {
    if (misc & HAL_MISC_LTC_READER_0) m_TimecodeIn.Service(0);
    if (misc & HAL_MISC_LTC_READER_1) m_TimecodeIn.Service(1);
    if (misc & HAL_MISC_LTC_GENERATOR_0) m_TimecodeOut.Service(0);
    if (misc & HAL_MISC_LTC_GENERATOR_1) m_TimecodeOut.Service(1);
    if (misc & HAL_MISC_MTC_QUARTER_FRAME) midiIn.Service(MIDI_KIND_LTC);
  }
  if ((m_Features.thunderbolt || m_Features.thunderbolt3) && (misc & HAL_MISC_BRIDGE_MIDI)) midiIn.Service(MIDI_KIND_HARDWARE);
  if (m_Features.hasVlink && (misc & HAL_MISC_VLINK)) ServiceVlink(false);

  if (m_Features.hasDmaEngine && (misc & (HAL_MISC_DMA_GLOBAL_A | HAL_MISC_DMA_GLOBAL_B))) {
    // The global engine's half-buffer interrupt goes to the first started device in a global
    // mode; the devices of that mode get no block interrupt of their own for it.
    const ULONG code = (misc & HAL_MISC_DMA_GLOBAL_B) ? HAL_EVENT_DMA_GLOBAL_B : HAL_EVENT_DMA_GLOBAL_A;
    CHalWaveDmaDevice* first = nullptr;
    for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
      CHalWaveDmaDevice& d = m_WaveDmaDevices[i];
      if (!d.IsTransferActive() || d.GetMode() == 2) continue;
      entry.DeviceStatus &= ~d.GetDeviceBit();
      if (first == nullptr) first = &d;
    }
    if (first != nullptr) first->Notify(code);
  }
  if (entry.DeviceStatus != 0) DispatchWaveDevices(entry);
  return HAL_SUCCESS;
}

// The expansion ports' reports, in the deferred pass or the periodic task: a position report for
// MIDI time code or a module's MIDI byte goes on to MIDI input device 0.
void CHalAdapter::ServiceVlink(bool poll) {
  switch (m_Vlink.Service(poll)) {
    case HAL_VLINK_POSITION: m_MidiDevices[0].Service(MIDI_KIND_VLINK_POSITION); break;
    case HAL_VLINK_MIDI: m_MidiDevices[0].Service(MIDI_KIND_VLINK_MIDI); break;
    default: break;
  }
}

void CHalAdapter::DispatchWaveDevices(HalInterruptEntry& entry) {
  const ULONG device = entry.DeviceStatus;
  for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
    if (m_Features.hasDmaEngine) {
      CHalWaveDmaDevice& d = m_WaveDmaDevices[i];
      if (device & d.GetDeviceBit()) d.Notify(HAL_EVENT_LIMIT);
    } else if (m_Features.pcieGeneration) {
      CHalWaveDevice& d = m_WaveDevices[i];
      if (device & d.GetDeviceBit()) d.Service(true);
    } else {
      // PCI cards: the done bit, and the limit bit one wave-device count higher.
      CHalWaveDevice& d = m_WaveDevices[i];
      if (device & d.GetDeviceBit()) d.Service(false);
      if ((device >> m_NumWaveDevices) & d.GetDeviceBit()) d.Service(true);
    }
  }
}

HalStatus CHalAdapter::Periodic() {
  if (!m_Open) return HAL_NOT_OPEN;
  if (m_Gone) return HAL_ADAPTER_GONE;
  m_SampleClock.Periodic();
  // Reports that came while the ports' interrupt could not be taken (a module that announced
  // itself before the driver enabled interrupts, which discards what was pending) wait no longer
  // than this.
  if (m_Features.hasVlink) ServiceVlink(true);
  if (m_Features.hasConverterLink && !m_Features.thunderbolt && !m_Features.thunderbolt3) m_ConverterLink.Poll();
  return HAL_SUCCESS;
}
