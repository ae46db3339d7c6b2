// Wave device of the models that move audio with host buffer lists (one record or play stream).
#pragma once

#include "HalDmaBufferList.h"
#include "HalRegister.h"
#include "HalWaveDeviceCommon.h"

class CHalWaveDevice : public CHalWaveDeviceCommon {
 public:
  CHalWaveDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Destroy();  // adapter close: stop, detach the descriptor memory, not running
  HalStatus Start();
  HalStatus Stop();
  bool IsTransferActive() const { return m_TransferActive; }
  CHalDmaBufferList* GetBufferList() { return &m_BufferList; }

  // Interrupt service: one completion or limit interrupt of this device.
  HalStatus Service(bool limitReached);

  // Buffer-list options, read by the list's start.
  void SetFreeOnDone(bool on) { m_FreeOnDone = on; }
  void SetOptionA(bool on) { m_OptionA = on; }
  void SetOptionC(bool on) { m_OptionC = on; }
  void SetOptionD(bool on) { m_OptionD = on; }
  void SetOptionE(bool on) { m_OptionE = on; }
  bool GetOptionA() const { return m_OptionA; }
  bool GetOptionB() const { return m_OptionB; }
  bool GetOptionC() const { return m_OptionC; }
  bool GetOptionD() const { return m_OptionD; }
  bool GetOptionE() const { return m_OptionE; }

 protected:
  friend struct HalTestAccess;  // tests set the transfer state of a device they drive by hand
  ULONG ComposeControlWord() const;
  // A bitstream on a PCI analog play device: its channels leave the analog outputs and reach the
  // digital output bit-exactly (lines 7 and 8 feed it).
  void RouteNonPcm();
  CHalDmaBufferList m_BufferList;
  bool m_FreeOnDone = true;
  bool m_TransferActive = false;
  bool m_OptionA = false, m_OptionB = false, m_OptionC = false, m_OptionD = false, m_OptionE = false;
};
