// The card mixer: the single entry point through which every control of a card is read and written.
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalCardMixer {
 public:
  CHalCardMixer() = default;

  typedef void (*ControlChangedFn)(PVOID context, USHORT destination, USHORT source, USHORT control);
  typedef void (*RestoreStateFn)(PVOID context);
  typedef void (*SaveStateFn)(PVOID context);

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  HalStatus RegisterCallbacks(ControlChangedFn changed, RestoreStateFn restore, SaveStateFn save, PVOID context);
  HalStatus GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PVOID out, ULONG size);
  HalStatus SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, ULONG value);
  void ControlChanged(USHORT destination, USHORT source, USHORT control);
  bool IsOpen() const { return m_Open; }

 protected:
  bool m_Open = false;
  ControlChangedFn m_Changed = nullptr;
  RestoreStateFn m_Restore = nullptr;
  SaveStateFn m_Save = nullptr;
  PVOID m_CallbackContext = nullptr;

 private:
  CHalAdapter* m_Adapter = nullptr;
};
