// CHalAdapter: FPGA user code (the serial-number word of the PCI cards) through the JTAG player.
#include "HalAdapter.h"
#include "HalJtag.h"

// The built-in program fails its last compare on purpose: the user-code read leaves the code in
// the captured vector, behind the bypass bit of the chain's other device (capture bits 1-32).
UCHAR CHalAdapter::ReadFpgaUserCode(ULONG* userCode) {
  if (userCode == nullptr || m_Registers == nullptr || m_Gone) return 1;
  JtagPort port;
  JtagPlayerState state;
  port.Init(this, kJtagUserCodeProgram, sizeof(kJtagUserCodeProgram));
  const ULONG result = JtagPlayer::Run(port, state);
  port.Release();
  // The player owned register 64 and left it 0: the interrupt enables and the other switches
  // come back from the shadow.
  if (m_ControlRegister.GetShadow() != 0) m_ControlRegister.Write(m_ControlRegister.GetShadow());
  const bool mismatch = result == JTAG_TDO_MISMATCH || result == JTAG_MAX_RETRIES;
  if (!mismatch || state.commands != JTAG_USER_CODE_COMMANDS || state.tdoExpected.bytes != 5) return 1;
  *userCode = static_cast<ULONG>(state.tdoCaptured.ToInt64() >> 1);
  return 0;
}
