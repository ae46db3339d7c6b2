/*
 * Every change goes through Write, which records the value in the shadow before touching the card.
 */
#include "HalRegister.h"

#include "HalAdapter.h"
#include "HalRegisterAccess.h"

void CHalRegister::Init(CHalAdapter* adapter, volatile ULONG* address, ULONG kind, ULONG shadow) {
  m_Adapter = adapter;
  m_Address = address;
  m_Kind = kind;
  m_Shadow = shadow;
}

ULONG CHalRegister::Read() {
  if (m_Adapter == nullptr) return 0;
  // A write-only register therefore returns the last value stored, not a card read.
  if (!m_Adapter->IsGone() && m_Kind != HAL_REG_WRITE_ONLY && m_Address != nullptr) {
    m_Shadow = HalReadRegister(m_Address);
  }
  return m_Shadow;
}

void CHalRegister::Write(ULONG value) {
  if (m_Adapter == nullptr || m_Adapter->IsGone()) return;
  m_Shadow = value;
  if (m_Kind != HAL_REG_READ_ONLY && m_Address != nullptr) HalWriteRegister(m_Address, value);
}

void CHalRegister::WriteMasked(ULONG value, ULONG mask) {
  // Bits outside the mask come from the shadow, so changes the card made since the last Read are
  // overwritten.
  m_Shadow = (m_Shadow & ~mask) | (value & mask);
  Write(m_Shadow);
}

void CHalRegister::SetBits(ULONG bits, bool on) {
  m_Shadow &= ~bits;
  if (on) m_Shadow |= bits;
  Write(m_Shadow);
}
