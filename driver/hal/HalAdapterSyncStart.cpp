// CHalAdapter: the sync start of the armed wave devices of every adapter, in one go.
//
// Each adapter keeps the devices that armed (armed mask) and those that gave their start
// command (ready mask). An adapter whose armed devices are all ready joins the system's ready
// mask; when every armed adapter is ready, the start commands of all of them are written back
// to back, the first card's frame edge is awaited, and every card is told to go.
#include "HalAdapter.h"
#include "HalDeadline.h"
#include "HalRegisterAccess.h"
#include "HalSyncStart.h"

namespace {

constexpr ULONG kMaxAdapters = 8;
// The frame edge comes at least every few milliseconds while the card's clock runs.
constexpr ULONGLONG kFrameEdgeWaitMicroseconds = 100000;
constexpr ULONG kFrameEdgeMaxPolls = 10000000;

// Expansion-port cue-point controls reported when the cue start changes.
constexpr USHORT kLineVlink = 49;
constexpr USHORT kLineNoSource = 51;
constexpr USHORT kControlVl1CuePointEnable = 126;
constexpr USHORT kControlVl2CuePointEnable = 163;

}  // namespace

HalSyncStartGroup& HalSyncStartGroup::System() {
  static HalSyncStartGroup group;
  return group;
}

HalStatus CHalAdapter::SetSyncStart(bool on) {
  m_SyncStartSetting = on ? 1 : 0;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::JoinSyncGroup(ULONG deviceIndex) {
  if (deviceIndex >= HAL_MAX_WAVE_DEVICES) return HAL_BAD_ARGUMENT;
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  const ULONG bit = 1u << deviceIndex;
  m_ArmedMask |= bit;
  // A (re-)armed device owes a fresh start command, so this adapter is not ready any more.
  m_ReadyMask &= ~bit;
  group.ArmedAdapters |= 1u << m_AdapterNumber;
  group.ReadyAdapters &= ~(1u << m_AdapterNumber);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::LeaveSyncGroup(ULONG deviceIndex) {
  if (deviceIndex >= HAL_MAX_WAVE_DEVICES) return HAL_BAD_ARGUMENT;
  const ULONG bit = 1u << deviceIndex;
  if ((m_ArmedMask & bit) == 0) return HAL_SUCCESS;
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  const ULONG adapterBit = 1u << m_AdapterNumber;
  m_ArmedMask &= ~bit;
  m_ReadyMask &= ~bit;
  if (m_ArmedMask == 0) {
    group.ArmedAdapters &= ~adapterBit;
    group.ReadyAdapters &= ~adapterBit;
  } else if (m_ReadyMask == m_ArmedMask) {
    group.ReadyAdapters |= adapterBit;
    if (m_Features.hasDmaEngine) ArmDmaEngineStart();
  }
  // The group waited for this device only: the rest may be ready now.
  StartSyncGroupIfReady();
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SyncStartDevice(ULONG deviceIndex, ULONG startCommand) {
  if (deviceIndex >= HAL_MAX_WAVE_DEVICES) return HAL_BAD_ARGUMENT;
  const ULONG bit = 1u << deviceIndex;
  // A start from a device that never armed joins first, else the group could never be ready.
  if ((m_ArmedMask & bit) == 0) JoinSyncGroup(deviceIndex);
  m_StartCommands[deviceIndex] = startCommand;
  m_ReadyMask |= bit;
  if (m_ReadyMask == m_ArmedMask) {
    HalSyncStartGroup::System().ReadyAdapters |= 1u << m_AdapterNumber;
    if (m_Features.hasDmaEngine) ArmDmaEngineStart();
  }
  StartSyncGroupIfReady();
  return HAL_SUCCESS;
}

void CHalAdapter::StartSyncGroupIfReady() {
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  if (group.ArmedAdapters == 0 || group.ReadyAdapters != group.ArmedAdapters) return;

  CHalAdapter* started[kMaxAdapters];
  ULONG count = 0;
  for (ULONG n = 0; n < kMaxAdapters; ++n) {
    if ((group.ArmedAdapters & (1u << n)) == 0) continue;
    CHalAdapter* adapter = nullptr;
    if (m_Services.GetHalAdapter != nullptr) {
      adapter = m_Services.GetHalAdapter(m_Services.Context, n);
    } else if (n == m_AdapterNumber) {
      adapter = this;
    }
    if (adapter == nullptr) continue;
    started[count++] = adapter;
    adapter->StartArmedDevices();
  }
  if (count > 1 && started[0]->HasSyncEdge()) started[0]->WaitFrameEdge();
  for (ULONG i = 0; i < count; ++i) started[i]->FinishSyncStart();
  group.Reset();
}

void CHalAdapter::StartArmedDevices() {
  // Play devices must have their first data in hand before they go.
  for (ULONG i = m_NumRecordDevices; i < m_NumWaveDevices; ++i) {
    if ((m_ArmedMask & (1u << i)) == 0) continue;
    if (m_Features.hasDmaEngine) {
      if (m_WaveDmaDevices[i].IsTransferActive()) m_WaveDmaDevices[i].WaitReady();
    } else if (m_WaveDevices[i].IsTransferActive()) {
      CHalWaveDevice& d = m_WaveDevices[i];
      d.GetBufferList()->WaitFirstEntryTaken();
      if (!m_Features.pcieGeneration) {
        m_StartCommands[i] = (m_StartCommands[i] & ~0xFFFu) | (d.GetControlRegister()->Read() & 0xFFF);
      }
    }
  }
  for (ULONG i = 0; i < m_NumWaveDevices; ++i) {
    if ((m_ArmedMask & (1u << i)) == 0) continue;
    CHalRegister* control =
        m_Features.hasDmaEngine ? m_WaveDmaDevices[i].GetControlRegister() : m_WaveDevices[i].GetControlRegister();
    control->Write(m_StartCommands[i]);
  }
  m_ArmedMask = 0;
  m_ReadyMask = 0;
}

void CHalAdapter::WaitFrameEdge() {
  // Bit 22 of register 75 high, then low again: the falling edge starts a frame.
  HalDeadline deadline(this, kFrameEdgeWaitMicroseconds, kFrameEdgeMaxPolls);
  for (ULONG phase = 0; phase < 2;) {
    const ULONG status = HalReadRegister(m_Registers, HAL_REG_FRAME_STATUS);
    if (status == 0xFFFFFFFF) {
      SetGone(true);
      return;
    }
    const bool high = (status & HAL_FRAME_EDGE) != 0;
    if (high == (phase == 0)) {
      ++phase;
    } else if (deadline.Expired()) {
      return;
    }
  }
}

void CHalAdapter::FinishSyncStart() {
  if (m_CuePending) {
    m_CuePending = 0;
    if (!m_Features.hasVlink || m_Vlink.ArmCuePoint() != HAL_SUCCESS) m_BufferSizeRegister.SetBits(HAL_BUFFER_SYNC_GO, true);
    ReportCueControls();
  } else {
    m_BufferSizeRegister.SetBits(HAL_BUFFER_SYNC_GO, true);
  }
}

HalStatus CHalAdapter::SetCueStartPending(bool on) {
  if (!m_Features.hasVlink) return HAL_NOT_AVAILABLE;
  m_CuePending = on ? 1 : 0;
  ReportCueControls();
  return HAL_SUCCESS;
}

void CHalAdapter::ReportCueControls() {
  m_Mixer.ControlChanged(kLineVlink, kLineNoSource, kControlVl1CuePointEnable);
  m_Mixer.ControlChanged(kLineVlink, kLineNoSource, kControlVl2CuePointEnable);
}
