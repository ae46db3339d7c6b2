// VornTrayVolume: keyboard hot keys that set, step and mute the output volumes of the maker's
// cards, from an icon in the notification area.
#pragma once

#include <cstddef>
#include <string>

#include <platform/win32/winuser.h>

#include "CMixer.h"

namespace trayvolume {

// One hot-key set, as kept in memory and in the registry (44 bytes, little-endian).
struct HotKeySet {
  UCHAR active;
  UCHAR reserved[3];
  DWORD mixerIndex;
  DWORD channelMask;
  DWORD keys[4];       // Vol Max, Vol Up, Vol Dn, Mute
  DWORD modifiers[4];  // bit 0 Alt, bit 1 Ctrl, bit 2 Shift
};
static_assert(sizeof(HotKeySet) == 44, "HotKeySet size");
static_assert(offsetof(HotKeySet, mixerIndex) == 4, "HotKeySet.mixerIndex");
static_assert(offsetof(HotKeySet, channelMask) == 8, "HotKeySet.channelMask");
static_assert(offsetof(HotKeySet, keys) == 12, "HotKeySet.keys");
static_assert(offsetof(HotKeySet, modifiers) == 28, "HotKeySet.modifiers");

constexpr int kSetCount = 4;
constexpr int kTableSize = 140;
extern const DWORD VolumeTable[kTableSize];

// Steps of StepVolume.
constexpr LONG kStepMax = 0xFFFF;
constexpr LONG kStepUp = 4096;
constexpr LONG kStepDown = -4096;

// The tray's callback message and the keyboard hook's key message.
constexpr UINT kTrayMessage = WM_USER + 1;
constexpr UINT kHookKeyMessage = WM_USER + 2;

// Menu commands.
constexpr UINT kCmdSettings = 40001;
constexpr UINT kCmdDismiss = 40002;
constexpr UINT kCmdExit = 40003;
constexpr UINT kCmdMixerBase = 40004;

int VolumeTableIndex(LONG value);
DWORD VolumeTableValue(int index);
// "Key %d %s": the code and its name ('A', VK_F1 ...; empty for codes without one).
std::string KeyName(DWORD code);

// The new value of each kind of level control for a step (kStepMax, or the sign of the step).
DWORD StepVolumeValue(DWORD value, LONG step);
LONG StepGainValue(LONG value, LONG maximum, LONG step);
LONG StepAttenuationValue(LONG value, LONG step);

// The hot-key id of function f (0..3) of set s, and whether an id is one of the sixteen.
inline int HotKeyId(int set, int function) { return 1018 + 100 * set + function; }
bool IsHotKeyId(WPARAM id);

// Sets from and to HKCU "Software\Vorn\TrayVolume"; a missing or malformed value leaves zeros.
void ReadSets(HotKeySet sets[kSetCount]);
void WriteSets(const HotKeySet sets[kSetCount]);

// Steps or toggles the selected lines of a mixer device. False when the device could not be
// opened (the key press is then ignored).
bool StepVolume(CMixer& mixer, DWORD mixerIndex, DWORD channelMask, LONG step);
bool ToggleMute(CMixer& mixer, DWORD mixerIndex, DWORD channelMask);

// The path the mixer program is started from.
std::string MixerProgramPath();

// The program: start-up, message loop, end. The exit code.
int Run(HINSTANCE instance);

// The program's state (tests read it).
struct State {
  HotKeySet sets[kSetCount];
  bool registered = false;
  bool settingsOpen = false;
  bool learning = false;
  int learnId = 0;
  CMixer* mixer = nullptr;
  HWND window = nullptr;
  HMENU menu = nullptr;
};
State& Program();

LRESULT TrayWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR VolumeSettingsDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR LearnKeyDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void RegisterHotKeys();
void UnregisterHotKeys();
void AddTrayIcon();
void RemoveTrayIcon();

// The menu resource (102), registered with the window layer.
void AddResources();

}  // namespace trayvolume
