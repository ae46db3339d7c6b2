/*
 * Runs one record or play stream over a host buffer list. A start settles everything that can
 * refuse it (clock rate, multichannel claim) before it writes the stream's control word and starts
 * the list. Each interrupt then reaches Service, which picks one event, releases the finished list
 * entry and notifies the client. Stop resets the list, returns the options to their defaults and
 * gives back the claim, so options have to be set again before the next start. A non-PCM play
 * stream also has the mixer rerouted on cards that support it.
 */
#include "HalWaveDevice.h"

#include <vorn_ids.h>

#include <initializer_list>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalOutputLine.h"

namespace {

constexpr USHORT kTagPcm = 1;
constexpr ULONG kFullVolume = 0xFFFF;
constexpr USHORT kPlayMixes = 4;
// Lines 7 and 8 feed the digital output.
constexpr USHORT kDigitalLines[2] = {LINE_OUT_7, LINE_OUT_8};

}  // namespace

HalStatus CHalWaveDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_FreeOnDone = true;
  m_TransferActive = false;
  m_OptionA = m_OptionB = m_OptionC = m_OptionD = m_OptionE = false;
  InitCommon(adapter, deviceIndex);
  m_BufferList.Init(adapter, deviceIndex);  // after the registers it works on
  return HAL_SUCCESS;
}

// Stop resets the list before its memory is detached. SetStopped is repeated because Stop skips it
// for a device that was not running.
HalStatus CHalWaveDevice::Destroy() {
  Stop();
  m_BufferList.Detach();
  SetStopped();
  return HAL_SUCCESS;
}

ULONG CHalWaveDevice::ComposeControlWord() const {
  // Bytes per sample less one: 8 bits give 0, 16 give 1, 24 give 2 and 32 give 3.
  const ULONG width = static_cast<ULONG>(m_BitsPerSample / 8 - 1) & 3;
  const bool stereo = m_Channels == 2;
  if (m_Adapter->IsPcieGeneration()) return (width << HAL_WAVE_PCIE_WIDTH_SHIFT) | (stereo ? HAL_WAVE_PCIE_STEREO : 0);
  return (width << HAL_WAVE_PCI_WIDTH_SHIFT) | (stereo ? HAL_WAVE_PCI_STEREO : 0);
}

HalStatus CHalWaveDevice::Start() {
  m_TransferActive = true;
  HalStatus status = FollowRate();
  if (status != HAL_SUCCESS) return status;
  const ULONG word = ComposeControlWord();
  SetOwnDitherDepth();
  status = ClaimMultichannel();
  if (status != HAL_SUCCESS) return status;
  ResetOverruns();
  // Routed before the control word and the list start, so the analog outputs are already muted
  // when the bitstream begins.
  if (m_Adapter->HasNonPcmRouting() && !m_IsRecord && m_FormatTag != kTagPcm) RouteNonPcm();
  m_ControlRegister.Write(word);
  m_BufferList.Start();
  return SetRunning();
}

void CHalWaveDevice::RouteNonPcm() {
  CHalCardMixer* mixer = m_Mixer;
  if (!mixer->HasOutputLine4()) return;
  const ULONG outputs = mixer->GetNumOutputs();
  // Mixer sources count channels over all devices, two each: device 6 owns sources 12 (left) and
  // 13 (right).
  const ULONG left = 2 * m_DeviceIndex;
  // Outputs 1-6 and the play mixes of every line: whatever plays this device is muted.
  for (USHORT d = LINE_OUT_1; d <= LINE_OUT_6 && d < outputs; ++d) {
    CHalOutputLine4* line = mixer->GetOutputLine4(d);
    for (USHORT m = 0; m < kPlayMixes; ++m) {
      const USHORT input = static_cast<USHORT>(LINE_PLAYMIX_1 + m);
      ULONG source = 0;
      if (line->GetControl(input, CONTROL_SOURCE, &source) != HAL_SUCCESS) continue;
      if (source != left && source != left + 1) continue;
      line->SetControl(input, CONTROL_MUTE, 1);
      mixer->ControlChanged(d, input, CONTROL_MUTE);
    }
  }
  // Lines 7 and 8: play mix 3 carries the left and the right channel, at full scale, with no
  // phase inversion and no dither on the way.
  for (ULONG k = 0; k < 2; ++k) {
    if (kDigitalLines[k] >= outputs) continue;
    CHalOutputLine4* line = mixer->GetOutputLine4(kDigitalLines[k]);
    // All four mixes are muted before mix 3 changes its source, and only mix 3 is opened again, so
    // nothing else is added to the bitstream.
    for (USHORT m = 0; m < kPlayMixes; ++m) line->SetControl(static_cast<USHORT>(LINE_PLAYMIX_1 + m), CONTROL_MUTE, 1);
    line->SetControl(LINE_PLAYMIX_3, CONTROL_SOURCE, left + k);
    line->SetControl(LINE_PLAYMIX_3, CONTROL_MUTE, 0);
    // Mix 3 and the line's own master both lie in the path, so each needs full volume and no phase
    // inversion.
    for (USHORT input : {static_cast<USHORT>(LINE_PLAYMIX_3), static_cast<USHORT>(LINE_NO_SOURCE)}) {
      line->SetControl(input, CONTROL_VOLUME, kFullVolume);
      line->SetControl(input, CONTROL_PHASE, 0);
    }
    line->SetControl(LINE_NO_SOURCE, CONTROL_DITHER, 0);
  }
  // What changed, the phases aside, then the digital output's status.
  struct Report {
    USHORT source;
    USHORT control;
  };
  static constexpr Report kReports[] = {
      {LINE_PLAYMIX_1, CONTROL_MUTE},   {LINE_PLAYMIX_2, CONTROL_MUTE},   {LINE_PLAYMIX_3, CONTROL_MUTE},
      {LINE_PLAYMIX_4, CONTROL_MUTE},   {LINE_PLAYMIX_3, CONTROL_SOURCE}, {LINE_PLAYMIX_3, CONTROL_VOLUME},
      {LINE_NO_SOURCE, CONTROL_VOLUME}, {LINE_NO_SOURCE, CONTROL_DITHER},
  };
  for (const Report& r : kReports) {
    for (USHORT d : kDigitalLines) {
      if (d < outputs) mixer->ControlChanged(d, r.source, r.control);
    }
  }
  mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT_STATUS);
}

HalStatus CHalWaveDevice::Stop() {
  if (m_Adapter == nullptr) return HAL_SUCCESS;  // never initialised (the adapter failed to open)
  m_BufferList.Reset();
  m_TransferActive = false;
  m_OptionA = m_OptionB = m_OptionC = m_OptionD = m_OptionE = false;
  m_FreeOnDone = true;
  m_Adapter->LeaveSyncGroup(m_DeviceIndex);
  m_SyncArmed = false;
  // The registers, the buffer size and the claim are touched only for a running device, so a
  // second Stop leaves them alone.
  if (IsRunning()) {
    m_ControlRegister.SetBits(m_Adapter->IsPcieGeneration() ? HAL_WAVE_PCIE_STOP : HAL_WAVE_PCI_STOP, false);
    m_OverrunCount = 0;
    SetStopped();
    SetBufferSize(0);
    ReleaseMultichannel();
  }
  ReportSampleFormat();
  return HAL_SUCCESS;
}

HalStatus CHalWaveDevice::Service(bool limitReached) {
  ULONG event;
  if (m_Adapter->IsPcieDigitalFamily() || m_Adapter->IsThunderbolt() || m_Adapter->IsThunderbolt3()) {
    event = limitReached ? HAL_EVENT_LIMIT : HAL_EVENT_BUFFER_DONE;
  } else {
    const ULONG status = m_StatusRegister.Read();
    event = limitReached ? HAL_EVENT_LIMIT : (status & HAL_WAVE_STATUS_LIST_EMPTY) ? HAL_EVENT_LIST_EMPTY : HAL_EVENT_BUFFER_DONE;
    // An overrun outranks the limit and list-empty events. With all three present the client gets
    // HAL_EVENT_OVERRUN alone, and no entry is freed.
    if (status & HAL_WAVE_STATUS_OVERRUN) {
      ++m_OverrunCount;
      event = HAL_EVENT_OVERRUN;
    }
  }
  // Freed before the notification, so the client finds the entry released when it hears of the
  // event.
  if (event != HAL_EVENT_OVERRUN && m_FreeOnDone) m_BufferList.FreeEntry();
  Notify(event);
  return HAL_SUCCESS;
}
