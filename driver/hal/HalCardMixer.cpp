#include "HalCardMixer.h"

HalStatus CHalCardMixer::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_Open = true;
  return HAL_SUCCESS;
}

HalStatus CHalCardMixer::Close() {
  m_Open = false;
  return HAL_SUCCESS;
}

HalStatus CHalCardMixer::RegisterCallbacks(ControlChangedFn changed, RestoreStateFn restore, SaveStateFn save,
                                           PVOID context) {
  m_Changed = changed;
  m_Restore = restore;
  m_Save = save;
  m_CallbackContext = context;
  return HAL_SUCCESS;
}

HalStatus CHalCardMixer::GetControl(USHORT, USHORT, USHORT, USHORT, PVOID, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalCardMixer::SetControl(USHORT, USHORT, USHORT, USHORT, ULONG) { return HAL_NOT_SUPPORTED; }

void CHalCardMixer::ControlChanged(USHORT destination, USHORT source, USHORT control) {
  if (m_Changed != nullptr) m_Changed(m_CallbackContext, destination, source, control);
}
