// Hot keys and the keyboard hook: what sees a key press before the focused window does.
#include <algorithm>
#include <mutex>
#include <vector>

#include <platform/win32/hotkeys.h>
#include <platform/win32/qkbh32.h>

#include "user_internal.h"

namespace {

// Keeps the hot keys and the one hook window that learn of a key press ahead of the focused
// window. RegisterHotKey and UnregisterHotKey edit the list that InterceptKey searches; a match
// posts WM_HOTKEY and returns true, while the hook window just gets a copy. The state is one
// shared object whose mutex each function takes for itself, so none may call another while holding
// it.
struct Keyboard {
  std::mutex mu;
  std::vector<vorn::win32::HotKey> hotKeys;
  std::vector<std::pair<UINT, UINT>> reserved;  // held by other programs
  HWND hookWindow = nullptr;
};

// Allocated on first use and never deleted, so it stays valid even while static objects are being
// destroyed.
Keyboard& K() {
  static Keyboard* k = new Keyboard;
  return *k;
}

constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

// The virtual-key code of a typed character: letters as their capital, digits and the blank as
// themselves.
int VirtualKeyOf(WCHAR ch) {
  if (ch >= u'a' && ch <= u'z') return ch - u'a' + 'A';
  if ((ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u' ') return ch;
  return 0;
}

}  // namespace

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  Keyboard& k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  // Other flag bits, such as MOD_NOREPEAT, are dropped here and again on lookup, so they cannot
  // prevent a match.
  UINT mods = fsModifiers & kModifierMask;
  for (auto& r : k.reserved) {
    if (r.first == mods && r.second == vk) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  for (auto& h : k.hotKeys) {
    // A clash is either the same key combination, whichever window holds it, or the same window
    // and id, even with another key.
    if ((h.modifiers == mods && h.vk == vk) || (h.window == hWnd && h.id == id)) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  k.hotKeys.push_back({hWnd, id, mods, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  Keyboard& k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  auto it = std::find_if(k.hotKeys.begin(), k.hotKeys.end(),
                         [&](const vorn::win32::HotKey& h) { return h.window == hWnd && h.id == id; });
  if (it == k.hotKeys.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  k.hotKeys.erase(it);
  return TRUE;
}

HWND SetKBHookCallbackWindow(HWND hWnd) {
  Keyboard& k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  HWND before = k.hookWindow;
  k.hookWindow = hWnd;
  return before;
}

namespace vorn::win32 {

std::vector<HotKey> RegisteredHotKeys() {
  std::lock_guard<std::mutex> lock(K().mu);
  return K().hotKeys;
}

void ReserveHotKey(UINT modifiers, UINT vk) {
  std::lock_guard<std::mutex> lock(K().mu);
  K().reserved.emplace_back(modifiers & kModifierMask, vk);
}

void ClearHotKeys() {
  std::lock_guard<std::mutex> lock(K().mu);
  K().hotKeys.clear();
  K().reserved.clear();
  K().hookWindow = nullptr;
}

namespace user {

bool InterceptKey(int vk, WCHAR character, UINT modifiers) {
  // VK_PACKET stands for a character rather than a key, so a typed 'q' is looked up as 'Q'.
  int code = vk == VK_PACKET ? VirtualKeyOf(character) : vk;
  if (code == 0) return false;
  HWND hook = nullptr;
  HWND target = nullptr;
  int id = 0;
  {
    Keyboard& k = K();
    std::lock_guard<std::mutex> lock(k.mu);
    hook = k.hookWindow;
    for (auto& h : k.hotKeys) {
      if (h.vk == static_cast<UINT>(code) && h.modifiers == (modifiers & kModifierMask)) {
        target = h.window;
        id = h.id;
        break;
      }
    }
  }
  // Posted after the lock is released, and also when a hot key matches. The mask 7 keeps Alt,
  // Control and Shift and drops the Windows key.
  if (hook) PostMessageW(hook, QKBH_KEY_MESSAGE, static_cast<WPARAM>(code), static_cast<LPARAM>(modifiers & 7));
  if (target) {
    PostMessageW(target, WM_HOTKEY, static_cast<WPARAM>(id), MAKELPARAM(modifiers & kModifierMask, code));
    return true;
  }
  return false;
}

}  // namespace user
}  // namespace vorn::win32
