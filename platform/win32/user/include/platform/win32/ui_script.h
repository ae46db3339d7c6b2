// Resources, the UI script and the transcript of the window layer.
//
// Resources. A program's dialogs and icons are written in the project's resource format (a
// ".vui" file) and compiled into the program (vorn_add_ui_resources in CMake), which registers
// the text at start-up. The format, one statement a line, '#' starts a comment:
//
//   icon 129
//   dialog QMIXEROPTIONS 210 134 "Vorn Driver Options"
//     style popup caption sysmenu modalframe
//     listbox   1000 ""                7 7 195 42   notify vscroll tabstop
//     autocheck 1001 "Topology Driver" 7 51 66 12   tabstop
//     static    -1   "Num WDM Devices" 46 84 64 8
//   end
//
// A control line is: kind, id (-1 for none), text in double quotes (\" and \\ escape), x y
// width height in dialog units, then flags. Kinds: static ctext rtext etched bitmap button
// defbutton check autocheck radio autoradio pushlike group edit listbox updown. Flags: tabstop
// notabstop group hidden disabled border notify vscroll hscroll sort center right multiline
// number autohscroll readonly wantreturn autobuddy arrowkeys setbuddyint alignright wrap
// bs_notify. Dialog styles: popup child caption sysmenu modalframe visible center topmost.
// A malformed resource is refused when the program starts, with its file, line and column.
//
// Real windows. With a display (DISPLAY set), no script and no VORN_UI_HEADLESS=1 (nor a test's
// end handler), each shown top-level window is a real X window, drawn from its controls; the
// mouse and keyboard on it are posted as the script's lines post them (a press to the control
// under the pointer, keys to the focus window), and the run never "runs dry": the user is there.
// Every other run is headless.
//
// The UI script (the file named by VORN_UI_SCRIPT) stands for the user. One action a line
// ('#' comments, blank lines skipped); a target is a control id of the active window, or a
// button's text in double quotes:
//
//   click TARGET [up|down]       press and release the mouse on a control (an up-down's arrow)
//   dblclick TARGET              the same twice, as a double click
//   rclick TARGET                press and release the right mouse button on a control
//   select TARGET N|"TEXT"       click line N (from 0) or the line with TEXT of a list box
//   type TARGET "TEXT"           focus the control with its text selected, as Tab does; type TEXT
//   key [Shift+][Ctrl+][Alt+]KEY Tab Enter Escape Space Up Down Left Right Home End Back Delete,
//                                F1 .. F24, or one character, to the focused window; a
//                                registered hot key takes the press first (WM_HOTKEY)
//   hold Shift|Ctrl|Alt          keep the modifier down for the following lines
//   release Shift|Ctrl|Alt
//   answer BUTTON                press OK Cancel Yes No Retry Abort Ignore of the message box
//   menu "TEXT" ["TEXT" ...]     choose the item of the open popup menu, or of the active
//                                window's menu bar, at that path through its submenus
//   close                        the active window's system-menu Close
//   wait MS                      let MS milliseconds pass (timers fall due)
//   snapshot FILE                write the active window as a user sees it (window, controls,
//                                states, texts; tools/ui-render paints it into a picture)
//
// The script runs when the program waits for input: each wait of a message call with nothing queued
// takes the next line, on the thread whose window is active (with none active: the thread that did
// the last line, so another thread's idle wait does not take the user's input). When the script has
// no line left (or there is none), a window is shown and every thread with windows waits, the run
// ends at once: the layer writes "ui script FILE: ran dry after line N (...)" to standard error and
// the transcript and ends the process with exit code 3. A line that cannot be done (unknown
// command, no such control, a hidden or disabled control, no message box to answer) ends the run
// likewise, naming the line, with exit code 4.
//
// The transcript (the file named by VORN_UI_TRANSCRIPT, and kept in memory) records what a user
// would see: each top-level window when it is shown and closed (with its menu bar), each message
// box with its text, caption, style and answer, and each popup menu with its items and checks
// and the item chosen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <platform/win32/winuser.h>

namespace vorn::win32::ui {

// Adds a program's resource text (what vorn_add_ui_resources compiles in). False with *error
// ("FILE:LINE:COLUMN: what") when it is malformed; nothing of it is added then.
bool AddResources(const std::string& file, const std::string& text, std::string* error);
// The compiled-in registration: a malformed resource ends the program with the message.
struct ResourceRegistration {
  ResourceRegistration(const char* file, const char* text);
};

// The control of a dialog template, as parsed (for tests of the format).
struct TemplateItem {
  std::u16string kind;
  int id = -1;
  std::u16string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
};
bool FindTemplate(const std::u16string& name, std::vector<TemplateItem>* items);

// The script: from VORN_UI_SCRIPT at the first wait, or given here (tests).
void SetScript(const std::string& name, const std::string& text);
// The transcript lines so far.
std::vector<std::string> Transcript();

// Tests: destroys every window, empties the queues, forgets the script and the transcript
// (resources stay).
void Reset();

// Tests: called instead of ending the process when the script runs dry or fails (the message
// as it would be printed); the waiting call then returns as if WM_QUIT had come (code -1).
void SetEndHandler(std::function<void(int exitCode, const std::string& message)> handler);

}  // namespace vorn::win32::ui
