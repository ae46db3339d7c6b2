// CHalAdapter: interrupt enables and the gone state.
#include "HalAdapter.h"
#include "HalRegisterAccess.h"

void CHalAdapter::EnableInterrupts() {
  if (!m_Open) return;
  HalReadRegister(m_Registers, HAL_REG_MISC_STATUS);
  HalReadRegister(m_Registers, HAL_REG_DEVICE_STATUS);
  m_ControlRegister.SetBits(0x7, true);
  m_InterruptsEnabled = true;
}

void CHalAdapter::DisableInterrupts() {
  if (!m_Open || m_Gone) return;
  m_InterruptsEnabled = false;
  m_ControlRegister.SetBits(0x7, false);
}

HalStatus CHalAdapter::SetGone(bool gone) {
  if (!m_Open) return HAL_NOT_OPEN;
  m_Gone = gone;
  return HAL_SUCCESS;
}
