// Shadow of one 32-bit card register. Read-modify-write works on the shadow, never on a fresh
// read of the register; once the adapter is marked gone nothing is written to the card.
#pragma once

#include <platform/wintypes.h>

class CHalAdapter;

enum : ULONG {
  HAL_REG_READ_WRITE = 0,
  HAL_REG_READ_ONLY = 1,
  HAL_REG_WRITE_ONLY = 2,
  HAL_REG_CARD_CHANGED = 3,  // read/write; the card changes bits too (behaves as 0)
};

class CHalRegister {
 public:
  CHalRegister() = default;

  // Binds the shadow; writes nothing to the hardware.
  void Init(CHalAdapter* adapter, volatile ULONG* address, ULONG kind, ULONG shadow = 0);
  // The register as read now (not write-only, adapter not gone), else the shadow; 0 when unbound.
  ULONG Read();
  // Stores into the shadow and the register; nothing at all when unbound or the adapter is gone.
  void Write(ULONG value);
  void WriteMasked(ULONG value, ULONG mask);
  void SetBits(ULONG bits, bool on);

  ULONG GetShadow() const { return m_Shadow; }
  volatile ULONG* GetAddress() const { return m_Address; }
  CHalAdapter* GetAdapter() const { return m_Adapter; }

 private:
  CHalAdapter* m_Adapter = nullptr;
  volatile ULONG* m_Address = nullptr;
  ULONG m_Kind = HAL_REG_READ_WRITE;
  ULONG m_Shadow = 0;
};
