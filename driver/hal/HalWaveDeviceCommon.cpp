/*
 * Holds the state and the start and stop steps that wave devices have in common. InitCommon ties a
 * device to its slot, registers and mixer address, and SetFormat then keeps a checked format while
 * the device is stopped. Starting code uses that format to set the clock, the dither depth and,
 * above two channels, a claim on all devices of one direction. The claim is remembered in a flag,
 * so only the device that made it gives it back. Changes in overruns and format are reported to
 * the mixer under the device's own address.
 */
#include "HalWaveDeviceCommon.h"

#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalRecordChannel.h"
#include "HalSampleClock.h"

namespace {

constexpr ULONG kMaxBufferSamples = 2048;
constexpr LONG kLowestRate = 8000;
constexpr LONG kHighestRate = 215000;
constexpr USHORT kTagPcm = 1;
constexpr USHORT kTagNonPcmA = 0x92;
constexpr USHORT kTagNonPcmB = 0x164;

}  // namespace

void CHalWaveDeviceCommon::InitCommon(CHalAdapter* adapter, ULONG deviceIndex) {
  // Record devices come first in the index, play devices after them. The base is initialised last,
  // so the adapter parameter is used up to there.
  const ULONG recordCount = adapter->GetNumRecordDevices();
  m_IsRecord = deviceIndex < recordCount;
  m_Mixer = adapter->GetMixer();
  const bool pcie = adapter->IsPcieGeneration();
  // On the PCIe generation with 4 record devices, device 5 gets slot 5 + (16 - 4) = 17 and device
  // bit 1 << 17.
  m_Slot = HalWaveSlot(pcie, recordCount, deviceIndex);
  m_DeviceBit = 1u << m_Slot;
  volatile ULONG* regs = adapter->GetRegisters();
  m_ControlRegister.Init(adapter, regs + HAL_REG_WAVE_CONTROL + m_Slot, HAL_REG_READ_WRITE);
  m_StatusRegister.Init(adapter, regs + (pcie ? HAL_REG_WAVE_STATUS_PCIE : HAL_REG_WAVE_STATUS_PCI) + m_Slot,
                        HAL_REG_READ_ONLY);
  m_ControlRegister.Write(0);
  m_SyncArmed = false;
  m_OverrunCount = 0;
  m_ClaimHeld = false;
  m_FormatTag = kTagPcm;
  m_Channels = 2;
  m_SampleRate = 44100;
  m_BitsPerSample = 32;
  m_BlockAlign = 8;
  if (m_IsRecord) {
    m_MixerDestination = static_cast<USHORT>(LINE_RECORD_0 + deviceIndex);
    m_MixerSource = LINE_NO_SOURCE;
  } else {
    m_MixerDestination = LINE_OUT_1;
    // Play lines count from 0 again: with 4 record devices, device 6 is LINE_PLAY_0 + 2.
    m_MixerSource = static_cast<USHORT>(LINE_PLAY_0 + (deviceIndex - recordCount));
  }
  CHalDevice::Init(adapter, deviceIndex);
}

HalStatus CHalWaveDeviceCommon::ValidateFormat(USHORT tag, LONG channels, LONG rate, LONG bits, LONG blockAlign) {
  if (tag != kTagPcm && tag != kTagNonPcmA && tag != kTagNonPcmB) return HAL_FORMAT_NOT_SUPPORTED;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return HAL_FORMAT_NOT_SUPPORTED;
  const LONG maxChannels = m_Adapter->HasMultichannel() ? 16 : 2;
  if (channels < 1 || channels > maxChannels) return HAL_FORMAT_NOT_SUPPORTED;
  CHalSampleClock* clock = m_Adapter->GetSampleClock();
  LONG lowest = 0, highest = 0;
  clock->GetRateRange(&lowest, &highest);
  if (rate < lowest || rate > highest) return HAL_RATE_NOT_POSSIBLE;
  // A clock that cannot change accepts only the rate it already runs at. The fixed limits below
  // apply on top of the clock's own range.
  if (!clock->CanChangeRate() && rate != clock->GetRate()) return HAL_RATE_NOT_POSSIBLE;
  if (rate < kLowestRate || rate > kHighestRate) return HAL_RATE_NOT_POSSIBLE;
  // Samples must be packed: 24-bit stereo needs a block of 2 * 24 / 8 = 6 bytes, and 8 is refused.
  if (blockAlign != channels * bits / 8) return HAL_FORMAT_NOT_SUPPORTED;
  return HAL_SUCCESS;
}

HalStatus CHalWaveDeviceCommon::SetFormat(USHORT tag, LONG channels, LONG rate, LONG bits, LONG blockAlign) {
  // Start derives the control word, the rate and the claim from the format, so it must not change
  // under a running stream. A refused format leaves the old one in place.
  if (IsRunning()) return HAL_NOT_AVAILABLE;
  const HalStatus status = ValidateFormat(tag, channels, rate, bits, blockAlign);
  if (status != HAL_SUCCESS) return status;
  m_FormatTag = tag;
  m_Channels = channels;
  m_SampleRate = rate;
  m_BitsPerSample = bits;
  m_BlockAlign = blockAlign;
  return HAL_SUCCESS;
}

void CHalWaveDeviceCommon::SetBufferSize(ULONG samples) {
  m_BufferSize = samples > kMaxBufferSamples ? kMaxBufferSamples : samples;
  m_Adapter->SetBufferSize(m_BufferSize);
}

HalStatus CHalWaveDeviceCommon::FollowRate() {
  CHalSampleClock* clock = m_Adapter->GetSampleClock();
  // No clock request is made when the rate already matches, so a stream can join others at the
  // same rate.
  if (clock->GetRate() == m_SampleRate) return HAL_SUCCESS;
  return clock->SetRate(m_SampleRate, false) == HAL_SUCCESS ? HAL_SUCCESS : HAL_RATE_NOT_POSSIBLE;
}

void CHalWaveDeviceCommon::SetOwnDitherDepth() {
  // The width the stream records at is the device's own business: it is set on the record
  // channels directly, so that a user's mixer lock does not keep it at a stale width.
  if (!m_IsRecord || m_Adapter->IsThunderbolt3()) return;
  // Each device records two inputs. With 8 inputs, device 3 sets channels 6 and 7, and device 4
  // has none to set.
  if (m_DeviceIndex >= m_Mixer->GetNumInputs() / 2) return;
  for (ULONG ch = 0; ch < 2; ++ch) {
    m_Mixer->GetRecordChannel(2 * m_DeviceIndex + ch)->SetDitherDepth(static_cast<ULONG>(m_BitsPerSample));
  }
}

HalStatus CHalWaveDeviceCommon::ClaimMultichannel() {
  if (m_Channels <= 2) return HAL_SUCCESS;
  const ULONG recordCount = m_Adapter->GetNumRecordDevices();
  const bool firstRecord = m_DeviceIndex == 0;
  const bool firstPlay = m_DeviceIndex == recordCount;
  // Only the first device of a direction can carry more than two channels, as the claim takes in
  // the devices after it.
  if (!firstRecord && !firstPlay) return HAL_FORMAT_NOT_SUPPORTED;
  // The claim spreads the channels over the devices of one direction, two each.
  const ULONG devices = firstRecord ? recordCount : m_Adapter->GetNumPlayDevices();
  // With 4 devices, 8 channels fit and 10 are refused.
  if (static_cast<ULONG>(m_Channels) > 2 * devices) return HAL_FORMAT_NOT_SUPPORTED;
  const ULONG channels = static_cast<ULONG>(m_Channels);
  const HalStatus status =
      firstRecord ? m_Adapter->ClaimRecordDevices(channels) : m_Adapter->ClaimPlayDevices(channels);
  if (status != HAL_SUCCESS) return HAL_BUSY;
  m_ClaimHeld = true;
  return HAL_SUCCESS;
}

void CHalWaveDeviceCommon::ReleaseMultichannel() {
  // Only a claim this device made is released: a refused claim must not close the devices
  // another client holds.
  if (!m_ClaimHeld) return;
  m_ClaimHeld = false;
  // Tells the direction by the same index test as the claim: device 0 claimed the record side.
  if (m_DeviceIndex == 0) {
    m_Adapter->ReleaseRecordDevices();
  } else {
    m_Adapter->ReleasePlayDevices();
  }
}

void CHalWaveDeviceCommon::ResetOverruns() {
  // Zeroed before the report, so a listener that reads the driver's count at once gets the new
  // value.
  m_OverrunCount = 0;
  m_Mixer->ControlChanged(m_MixerDestination, m_MixerSource, CONTROL_OVERRUN_COUNT);
  ReportSampleFormat();
}

void CHalWaveDeviceCommon::ReportSampleFormat() {
  m_Mixer->ControlChanged(m_MixerDestination, m_MixerSource, CONTROL_SAMPLE_FORMAT);
}

HalStatus CHalWaveDeviceCommon::ArmSyncStart() {
  // With the adapter's sync start off, nothing is armed and the call still succeeds.
  if (!m_Adapter->GetSyncStart()) return HAL_SUCCESS;
  m_SyncArmed = true;
  return m_Adapter->JoinSyncGroup(m_DeviceIndex);
}

HalStatus CHalWaveDeviceCommon::DisarmSyncStart() {
  m_SyncArmed = false;
  return m_Adapter->LeaveSyncGroup(m_DeviceIndex);
}

ULONG CHalWaveDeviceCommon::GetOverrunCount() {
  // The null test lets the count be read before the device is initialised; the answer is then the
  // driver's own count.
  if (m_Adapter != nullptr && m_Adapter->IsPcieGeneration()) return m_StatusRegister.Read() >> HAL_WAVE_STATUS_OVERRUNS_SHIFT;
  return m_OverrunCount;
}
