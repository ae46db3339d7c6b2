// PCIe-generation register block: digital channel pairs, misc control register 71, AES50 status.
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalRegister.h"
#include "HalStatus.h"

class CHalAdapter;

class CHalPcieIO {
 public:
  CHalPcieIO() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);
  CHalRegister* GetMiscControlRegister() { return &m_MiscControl; }

 protected:
  CHalRegister m_MiscControl;  // register 71, write-only

 private:
  CHalAdapter* m_Adapter = nullptr;
};
