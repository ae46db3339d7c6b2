// The window layer: templates, controls and their notifications, the dialog manager's keys,
// modal and modeless loops, a window on a second thread, message boxes, the UI script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/clock.h>
#include <platform/registry.h>

#include "child_process.h"
#include <platform/win32/menus.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/winuser.h>

namespace ui = vorn::win32::ui;

namespace {

// The ids and flags are chosen for the tests. The list box 100 is the first tab stop and so gets
// the focus when the dialog is shown. The up-down 103 follows the edit 102, which "autobuddy"
// makes its partner. 106 and 107 form one radio group. The default button has id 2, which is
// IDCANCEL, so Enter on a control that is no push button closes TESTDLG just as Escape does.
const char kResources[] = R"(
icon 7
dialog TESTDLG 200 120 "Test Dialog"
  style popup caption sysmenu modalframe
  listbox    100 ""          7 7 100 40   notify vscroll tabstop
  autocheck  101 "Check"     7 50 60 12   tabstop
  edit       102 ""          7 65 30 14   center autohscroll tabstop
  updown     103 ""          37 65 11 14  autobuddy arrowkeys setbuddyint
  edit       104 ""          7 82 30 14   number tabstop
  edit       105 ""          50 82 60 28  multiline tabstop
  autoradio  106 "One"       120 7 50 10  group tabstop
  autoradio  107 "Two"       120 19 50 10
  button     108 "Hidden"    120 31 50 14 hidden
  button     109 "Push"      120 50 50 14
  defbutton  2   "Close"     120 100 50 14
  button     110 "Modal"     60 100 50 14
end
dialog SMALL 80 40 "Small"
  style popup caption
  edit       200 ""          5 5 40 12 tabstop
  defbutton  1   "OK"        5 22 30 14
  button     2   "Cancel"    40 22 30 14
end
)";

// One notification as TestProc got it. What code holds depends on msg: the high word of wParam for
// WM_COMMAND, the header's code for WM_NOTIFY, the scroll request for WM_VSCROLL.
struct Note {
  UINT msg;
  int id;
  UINT code;
};
// Globals, because a dialog procedure is a plain function with no way to the fixture. SetUp
// empties them for each test.
std::vector<Note> gNotes;
// Set in WM_INITDIALOG and not cleared when the dialog goes, so a test that uses it after Run
// checks it with IsWindow first.
HWND gDlg = nullptr;
// What each run of SMALL returned, in the order in which the modal dialogs ended.
std::vector<INT_PTR> gModalResults;

// Passes the id of the pressed button to EndDialog, so DialogBoxParamA returns IDOK or IDCANCEL to
// TestProc.
INT_PTR CALLBACKSmall(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// Records what the controls report and drives the dialog's life: button 110 runs a modal dialog,
// IDCANCEL destroys the window, and its destruction posts the quit message that ends the test's
// loop.
INT_PTR TestProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      gDlg = dlg;
      return TRUE;
    case WM_COMMAND:
      gNotes.push_back({msg, LOWORD(wParam), HIWORD(wParam)});
      if (LOWORD(wParam) == 110) {
        // The modal loop runs inside this WM_COMMAND. The click on 110 is already in gNotes by
        // then, but its result is added only after SMALL has closed, so notes that arrive
        // meanwhile stand between the two.
        gModalResults.push_back(DialogBoxParamA(nullptr, "SMALL", dlg, CALLBACKSmall, 0));
      }
      // The dialog is modeless, so it is destroyed rather than ended with EndDialog. WM_DESTROY
      // then comes back to this procedure and posts the quit.
      if (LOWORD(wParam) == IDCANCEL) DestroyWindow(dlg);
      return TRUE;
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lParam);
      gNotes.push_back({msg, static_cast<int>(h->idFrom), h->code});
      return TRUE;
    }
    case WM_VSCROLL:
      // A control's WM_VSCROLL carries its window in lParam, not its id. The position in the high
      // word of wParam is dropped, so the expected rows compare the request alone.
      gNotes.push_back({msg, GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), LOWORD(wParam)});
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

// Gives each test a fresh clock, an empty window layer with the two dialogs loaded, and a handler
// that collects the end of a script in ends_ instead of letting it end the process.
class User32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    ui::Reset();
    std::string error;
    ASSERT_TRUE(ui::AddResources("test.vui", kResources, &error)) << error;
    gNotes.clear();
    gModalResults.clear();
    gDlg = nullptr;
    ends_.clear();
    // The handler keeps a pointer to this fixture. Tests that call ui::Reset again still expect
    // ends_ to fill, so they count on the handler outliving a reset.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
  }
  void TearDown() override {
    // Taken off explicitly, since the handler points into this object, which is about to go.
    ui::SetEndHandler(nullptr);
    ui::Reset();
  }
  // Runs the dialog's modeless loop with the script until the quit message.
  int Run(const std::string& script) {
    // The script is in place before the dialog exists, because its lines are played while the loop
    // below waits for input.
    ui::SetScript("test.script", script);
    HWND dlg = CreateDialogParamA(nullptr, "TESTDLG", nullptr, TestProc, 0);
    EXPECT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    MSG msg;
    // The loop ends on the quit message, which TestProc posts when the dialog is destroyed. It
    // also ends when the script runs dry or fails; then the dialog may still be open.
    while (GetMessageA(&msg, nullptr, 0, 0)) {
      // The dialog manager gets each message first and takes the keys it knows, such as Tab, Enter
      // and Escape. A message it has handled must not be dispatched a second time.
      if (!IsDialogMessageA(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    return static_cast<int>(msg.wParam);
  }
  // Exit code and message of each script end. The tests expect code 3 for a script that ran dry
  // and 4 for a line that could not be carried out.
  std::vector<std::pair<int, std::string>> ends_;
};

TEST_F(User32Test, TemplateLayoutInPixels) {
  HWND dlg = CreateDialogParamA(nullptr, "TESTDLG", nullptr, TestProc, 0);
  ASSERT_NE(dlg, nullptr);
  RECT client, window, item;
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, 300);   // 200 units * 6 / 4
  EXPECT_EQ(client.bottom, 195);  // 120 units * 13 / 8
  GetWindowRect(dlg, &window);
  // The client width of 300 plus a frame of 3 pixels on each side.
  EXPECT_EQ(window.right - window.left, 306);
  // The client height of 195, the frame above and below, and a caption of 23 pixels.
  EXPECT_EQ(window.bottom - window.top, 195 + 6 + 23);
  GetWindowRect(GetDlgItem(dlg, 101), &item);
  EXPECT_EQ(item.left - window.left, 3 + 11);  // frame + 7 units (10.5 rounded)
  EXPECT_EQ(item.top - window.top, 3 + 23 + 81);  // 50 units * 13 / 8 = 81.25
  // 60 units * 6 / 4 = 90, with nothing to round.
  EXPECT_EQ(item.right - item.left, 90);
  EXPECT_EQ(item.bottom - item.top, 20);  // 12 units = 19.5, rounded
  // The same rectangle as check box 101, given by its edges: 7 to 7 + 60 and 50 to 50 + 12. The
  // edges are mapped one by one: left 7 * 6 / 4 = 10.5 gives 11, bottom 62 * 13 / 8 = 100.75 gives
  // 101.
  RECT r{7, 50, 67, 62};
  MapDialogRect(dlg, &r);
  EXPECT_EQ(r.left, 11);
  EXPECT_EQ(r.bottom, 101);
  EXPECT_FALSE(IsWindowVisible(dlg));  // no "visible" style: shown by the program
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 108)));
  // The up-down was given no partner by id; "autobuddy" takes the control before it in the
  // template.
  EXPECT_EQ(SendDlgItemMessageA(dlg, 103, UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(GetDlgItem(dlg, 102)));
  EXPECT_NE(LoadIconA(nullptr, MAKEINTRESOURCEA(7)), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(8)), nullptr);
  DestroyWindow(dlg);
}

TEST_F(User32Test, MalformedResourcesAreRefusedWithTheirPosition) {
  struct Row {
    const char* text;
    const char* error;
  };
  // Positions are file:line:column, counted from 1. In the second row two blanks, "button", the
  // id, the text and two numbers put the 'x' in column 20. Faults of a whole dialog, such as a
  // missing 'end', are reported at the line that opens it.
  const Row rows[] = {
      {"dialog X 10 10 \"A\"\n  buton 1 \"B\" 1 1 1 1\nend\n", "bad.vui:2:3: unknown control kind 'buton'"},
      {"dialog X 10 10 \"A\"\n  button 1 \"B\" 1 1 x 1\nend\n", "bad.vui:2:20: bad position or size 'x'"},
      {"dialog X 10 10 \"A\"\n  button 1 \"B 1 1 1 1\nend\n", "bad.vui:2:12: unterminated text"},
      {"dialog X 10 10 \"A\"\n  button 1 \"B\" 1 1 1 1 shiny\nend\n", "bad.vui:2:24: unknown control flag 'shiny'"},
      {"dialog X 10 10 \"A\"\n", "bad.vui:1:1: dialog X has no 'end'"},
      {"dialog X 10 \"A\"\nend\n", "bad.vui:1:1: dialog needs NAME WIDTH HEIGHT \"CAPTION\""},
      {"menu Y\n", "bad.vui:1:1: expected 'dialog' or 'icon', found 'menu'"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(ui::AddResources("bad.vui", row.text, &error)) << row.text;
    EXPECT_EQ(error, row.error);
  }
  // The first rows have a correct "dialog X" line before the fault, so this shows that the dialog
  // is not kept half read.
  EXPECT_FALSE(ui::FindTemplate(u"X", nullptr));  // nothing of a refused file is added
}

TEST_F(User32Test, ControlsNotifyAsWindowsDoes) {
  using N = std::vector<std::pair<int, UINT>>;
  // A row acts either through the script, as a user would, or through program, as the program's
  // own code would. The difference matters: several controls report a user's change but not the
  // program's.
  struct Row {
    const char* name;
    const char* script;           // after the dialog is shown, before Escape closes it
    std::function<void(HWND)> program;  // what the program does instead (may be null)
    N expected;                   // WM_COMMAND, WM_NOTIFY and WM_VSCROLL of the controls, in order
  };
  // A click on another control first takes the focus from the list box, hence the leading
  // LBN_KILLFOCUS. Typing "1a2" gives two pairs of EN_UPDATE and EN_CHANGE, since the number edit
  // refuses the 'a'. Setting text from the program notifies for a single-line edit, even when the
  // text stays the same, but not for a multi-line one.
  const Row rows[] = {
      {"click auto check", "click 101", nullptr, {{100, LBN_KILLFOCUS}, {101, BN_CLICKED}}},
      {"program checks", "", [](HWND d) { CheckDlgButton(d, 101, BST_CHECKED); }, {}},
      {"program sets single-line text", "", [](HWND d) { SetDlgItemTextA(d, 102, "5"); },
       {{102, EN_UPDATE}, {102, EN_CHANGE}}},
      {"program sets the same text again", "", [](HWND d) { SetDlgItemTextA(d, 104, ""); },
       {{104, EN_UPDATE}, {104, EN_CHANGE}}},
      {"program sets multi-line text", "", [](HWND d) { SetDlgItemTextA(d, 105, "a\r\nb"); }, {}},
      {"type into a number edit", "type 104 \"1a2\"", nullptr,
       {{100, LBN_KILLFOCUS}, {104, EN_SETFOCUS}, {104, EN_UPDATE}, {104, EN_CHANGE}, {104, EN_UPDATE}, {104, EN_CHANGE}}},
      {"select a list line", "select 100 1", nullptr, {{100, LBN_SELCHANGE}}},
      {"program selects a line", "", [](HWND d) { SendDlgItemMessageA(d, 100, LB_SETCURSEL, 2, 0); }, {}},
      {"up-down arrow", "click 103 up", nullptr,
       {{103, UDN_DELTAPOS}, {102, EN_UPDATE}, {102, EN_CHANGE}, {103, SB_THUMBPOSITION}, {103, SB_ENDSCROLL}}},
      {"up-down at its upper end", "click 103 up\nclick 103 up", nullptr,
       {{103, UDN_DELTAPOS}, {102, EN_UPDATE}, {102, EN_CHANGE}, {103, SB_THUMBPOSITION}, {103, SB_ENDSCROLL},
        {103, UDN_DELTAPOS}, {103, SB_ENDSCROLL}}},
      {"radio", "click 107", nullptr, {{100, LBN_KILLFOCUS}, {107, BN_CLICKED}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    std::string error;
    ASSERT_TRUE(ui::AddResources("test.vui", kResources, &error));
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
    gNotes.clear();
    // Escape sends IDCANCEL, which destroys the dialog and so ends the row's loop before the
    // script can run dry.
    ui::SetScript("t", std::string(row.script) + "\nkey Escape\n");
    HWND dlg = CreateDialogParamA(nullptr, "TESTDLG", nullptr, TestProc, 0);
    for (const char* line : {"a", "b", "c"}) SendDlgItemMessageA(dlg, 100, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    // UDM_SETRANGE32 takes the lower end in wParam and the upper in lParam. With the range 1 to 4
    // and the position 3, the first click up reaches 4. The second finds the end: it still sends
    // UDN_DELTAPOS and SB_ENDSCROLL, but changes no text.
    SendDlgItemMessageA(dlg, 103, UDM_SETRANGE32, 1, 4);
    SendDlgItemMessageA(dlg, 103, UDM_SETPOS32, 0, 3);
    CheckDlgButton(dlg, 106, BST_CHECKED);
    ShowWindow(dlg, SW_SHOW);  // the list box, first tab stop, takes the focus
    // Filling the controls and showing the dialog send notifications of their own, which are
    // dropped here. It has to come before row.program, whose notifications are the ones under
    // test.
    gNotes.clear();
    if (row.program) row.program(dlg);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
      if (!IsDialogMessageA(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    N got;
    for (auto& n : gNotes) {
      // Leaves out the closing command and the list box gaining the focus, neither of which a row
      // is about.
      if (n.id != IDCANCEL && !(n.msg == WM_COMMAND && n.id == 100 && n.code == LBN_SETFOCUS)) got.push_back({n.id, n.code});
    }
    // What Escape caused at the end is not part of the row.
    while (!got.empty() && got.back().first == 100 && got.back().second == LBN_KILLFOCUS && row.expected.empty()) {
      // Applies only to rows that expect nothing. In the others a trailing LBN_KILLFOCUS counts as
      // a difference.
      got.pop_back();
    }
    EXPECT_EQ(got, row.expected);
    // ends_ is not emptied between the rows, so a script that failed in one row shows in the later
    // ones too.
    EXPECT_TRUE(ends_.empty());
  }
}

TEST_F(User32Test, ControlStateAfterUserInput) {
  // The script ends without closing: the run ends there and the dialog keeps its state.
  Run("click 101\ntype 104 \"42x\"\ntype 102 \"3\"\nkey Up\nkey Up\nclick 107\nclick 101\nclick 101\n");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].first, 3);
  // The end of the script stopped the loop without destroying the dialog, so its controls can
  // still be asked.
  ASSERT_TRUE(IsWindow(gDlg));
  EXPECT_EQ(IsDlgButtonChecked(gDlg, 101), static_cast<UINT>(BST_CHECKED));  // three clicks
  char text[16];
  GetDlgItemTextA(gDlg, 104, text, sizeof text);
  EXPECT_STREQ(text, "42");  // numbers only
  GetDlgItemTextA(gDlg, 102, text, sizeof text);
  EXPECT_STREQ(text, "1");  // typed 3, then two steps up: the default range runs from 100 up to 0
  EXPECT_EQ(IsDlgButtonChecked(gDlg, 106), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(gDlg, 107), static_cast<UINT>(BST_CHECKED));
  // No script line closed the dialog, so the test does it.
  DestroyWindow(gDlg);
}

TEST_F(User32Test, DialogKeysMoveFocusAndPressButtons) {
  ui::SetScript("t", "key Tab\nkey Tab\nkey Shift+Tab\nkey Enter\nclick 109\nkey Enter\nkey Escape\n");
  std::vector<int> focused;
  HWND dlg = CreateDialogParamA(nullptr, "TESTDLG", nullptr, TestProc, 0);
  ShowWindow(dlg, SW_SHOW);
  // Showing the dialog gave the focus to its first tab stop; the expected Tab steps below count
  // from here.
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 100);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // The focus moves on the key's press, so at its release it is already on the new control. That
    // gives one entry for each Tab. The window is checked first because a message may have closed
    // the dialog.
    if (IsWindow(dlg) && msg.message == WM_KEYUP && msg.wParam == VK_TAB) focused.push_back(GetDlgCtrlID(GetFocus()));
  }
  // Tab stops: 100, 101, 102, 104, 105, 106 (the hidden 108 and the plain buttons are not).
  EXPECT_EQ(focused, (std::vector<int>{101, 102, 101}));
  std::vector<int> commands;
  for (auto& n : gNotes) {
    if (n.msg == WM_COMMAND && n.code == BN_CLICKED) commands.push_back(n.id);
  }
  // Enter: the default button (Close, id 2 ... which closes) is not reached first: the focused
  // check box is no push button, so Enter presses the default; here that is id 2.
  EXPECT_EQ(commands.front(), IDCANCEL);
  // Script lines left over when the loop ends are no error; the end handler is not called for
  // them.
  EXPECT_TRUE(ends_.empty());
}

TEST_F(User32Test, EnterPressesAFocusedPushButton) {
  // The click both presses 109 and gives it the focus, so Enter presses 109 again instead of the
  // default button. Escape then adds IDCANCEL.
  Run("click 109\nkey Enter\nkey Escape\n");
  std::vector<int> commands;
  for (auto& n : gNotes) {
    if (n.msg == WM_COMMAND && n.code == BN_CLICKED) commands.push_back(n.id);
  }
  EXPECT_EQ(commands, (std::vector<int>{109, 109, IDCANCEL}));
}

TEST_F(User32Test, AModalLoopInsideAModelessOne) {
  // The script is one sequence for both loops: after "click 110" its lines act on SMALL, inside
  // DialogBoxParamA, and once that has returned they act on TESTDLG again.
  int code = Run(
      "click 110\n"
      "type 200 \"x\"\n"
      "key Enter\n"         // OK of the modal dialog
      "click 110\n"
      "close\n"             // its system-menu Close is Cancel
      "click 101\n"         // the owner works again
      "key Escape\n");
  EXPECT_EQ(code, 0);
  // The first run was ended by Enter on the default button OK, the second by "close".
  EXPECT_EQ(gModalResults, (std::vector<INT_PTR>{IDOK, IDCANCEL}));
  EXPECT_TRUE(ends_.empty());
  bool clicked = false;
  // The click on 101 comes after both modal runs, so its note shows that the owner takes input
  // again.
  for (auto& n : gNotes) clicked |= n.id == 101 && n.code == BN_CLICKED;
  EXPECT_TRUE(clicked);
  std::vector<std::string> t = ui::Transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "closed \"Small\""), t.end());
}

TEST_F(User32Test, AClickOnTheOwnerWhileTheModalDialogRunsIsRefused) {
  // Controls are looked up in the dialog that is active. 101 belongs to the owner, so the message
  // names "Small" and the second script line, and the code is 4.
  Run("click 110\nclick 101\n");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].first, 4);
  EXPECT_EQ(ends_[0].second, "ui script test.script:2: no control 101 in \"Small\" (click 101)");
}

TEST_F(User32Test, MessageBoxesAreDialogsTheScriptAnswers) {
  struct Row {
    UINT type;
    const char* script;
    int expected;
  };
  // Escape on a box with nothing but OK gives IDOK, as there is no Cancel to choose. MB_DEFBUTTON2
  // makes the second of Yes, No and Cancel the default, so Enter gives IDNO.
  const Row rows[] = {
      {MB_OK | MB_ICONWARNING, "answer OK", IDOK},
      {MB_OK, "key Escape", IDOK},
      {MB_YESNO | MB_ICONQUESTION, "answer No", IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, "key Enter", IDNO},
      {MB_RETRYCANCEL, "close", IDCANCEL},
  };
  for (const Row& row : rows) {
    ui::Reset();
    ui::SetScript("t", row.script);
    EXPECT_EQ(MessageBoxA(nullptr, "Line one\nline two", "Caption", row.type), row.expected) << row.script;
  }
  // The transcript is compared as a whole below, so what the rows recorded has to go first.
  ui::Reset();
  ui::SetScript("t", "answer Yes\n");
  // The box has no Yes button, so the answer fails. The call still returns: the script's end
  // closes the box, which the transcript shows as "answer none". The style 0x30 there is
  // MB_ICONWARNING, since MB_OK is 0.
  MessageBoxA(nullptr, "RegSetValueEx Failed!", "Topology", MB_OK | MB_ICONWARNING);
  std::vector<std::string> t = ui::Transcript();
  EXPECT_EQ(t, (std::vector<std::string>{
                   "messagebox \"RegSetValueEx Failed!\" caption \"Topology\" style 0x00000030",
                   "window \"Topology\" at 536,450 size 207x123", "script 1: answer Yes",
                   "ui script t:1: no control Yes in \"Topology\" (answer Yes)", "closed \"Topology\"",
                   "answer none"}));
}

TEST_F(User32Test, AScriptRunningDryEndsTheRunNamingItsLastLine) {
  Run("click 101\n# nothing more\n\n");
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].first, 3);
  EXPECT_EQ(ends_[0].second,
            "ui script test.script: ran dry after line 1 (click 101) while the program waits for input");
}

TEST_F(User32Test, BadScriptLinesEndTheRunWithTheirPosition) {
  const std::pair<const char*, const char*> rows[] = {
      {"clik 101", "ui script test.script:1: unknown command 'clik' (clik 101)"},
      {"click 108", "ui script test.script:1: control 108 in \"Test Dialog\" is hidden (click 108)"},
      {"type 102 5", "ui script test.script:1: the text to type goes in double quotes (type 102 5)"},
      {"select 100 7", "ui script test.script:1: no such line in the list (select 100 7)"},
      {"answer OK", "ui script test.script:1: no message box to answer (answer OK)"},
  };
  for (auto& [script, message] : rows) {
    // The reset also drops the dialog templates, so they are added again before Run creates
    // TESTDLG.
    ui::Reset();
    std::string error;
    ASSERT_TRUE(ui::AddResources("test.vui", kResources, &error));
    // The handler appends, and the check below wants exactly the one entry of this row.
    ends_.clear();
    Run(script);
    ASSERT_EQ(ends_.size(), 1u) << script;
    EXPECT_EQ(ends_[0].first, 4);
    EXPECT_EQ(ends_[0].second, message);
  }
}

TEST_F(User32Test, TheProcessEndsWhenTheScriptRunsDryWithoutAHandler) {
  // The block runs in a child process, so the handler is removed there and the exit does not take
  // the test program with it. The text is matched against what the child wrote to its error
  // output, and the exit code is the same 3 that a handler would be given.
  EXPECT_EXIT(
      {
        ui::SetEndHandler(nullptr);
        Run("");
      },
      ::testing::ExitedWithCode(3), "ran dry before its first line");
}

TEST_F(User32Test, AWindowOnASecondThreadServesSentMessagesAndTimers) {
  std::atomic<HWND> other{nullptr};
  std::atomic<DWORD> otherThread{0};
  std::atomic<int> ticks{0};
  // A local class cannot use the local variables of its function, so the counter is reached
  // through a static pointer.
  static std::atomic<int>* tickCount;
  tickCount = &ticks;
  struct Proc {
    static LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      // Answers with the thread it runs on, which lets the test see where a sent message is
      // handled.
      if (msg == WM_USER + 1) return static_cast<LRESULT>(GetCurrentThreadId());
      if (msg == WM_TIMER) ++*tickCount;
      if (msg == WM_DESTROY) PostQuitMessage(7);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  };
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc::Call;
  wc.lpszClassName = "Worker";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  std::thread worker([&] {
    HWND h = CreateWindowExA(0, "Worker", "worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Started before the window is made known below, so the timer already runs when the test moves
    // the clock.
    SetTimer(h, 1, 50, nullptr);
    // Stored before other: the test waits for other to be set and then reads otherThread, which
    // must be there by then.
    otherThread = GetCurrentThreadId();
    other = h;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    EXPECT_EQ(msg.wParam, 7u);
  });
  while (!other) std::this_thread::yield();
  // A sent message runs on the window's own thread.
  EXPECT_EQ(static_cast<DWORD>(SendMessageA(other, WM_USER + 1, 0, 0)), otherThread.load());
  EXPECT_NE(otherThread.load(), GetCurrentThreadId());
  // Each period that passes brings one WM_TIMER (missed periods are not made up).
  for (int period = 1; period <= 2; ++period) {
    // 50 million nanoseconds are the timer's 50 ms. The wait below for the tick keeps the two
    // steps apart; moved on at once, both periods could bring a single WM_TIMER.
    vorn::clock::Advance(50'000'000);
    PostMessageA(other, WM_NULL, 0, 0);  // wakes the thread to look at the clock
    while (ticks < period) std::this_thread::yield();
  }
  PostMessageA(other, WM_CLOSE, 0, 0);  // DefWindowProc destroys it on its thread
  // The worker uses variables of this function by reference, so it has to end before they go.
  // After the join its window must be gone as well.
  worker.join();
  EXPECT_FALSE(IsWindow(other));
  EXPECT_TRUE(ends_.empty());
}

TEST_F(User32Test, ASnapshotWritesTheWindowAsAUserSeesIt) {
  std::string path = ::testing::TempDir() + "/user32_snapshot.txt";
  // The snapshot comes before Escape, while the window is still there to be written.
  Run("click 101\nsnapshot " + path + "\nkey Escape\n");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  // The client size, not the window's: 200 by 120 units, without frame and caption.
  EXPECT_EQ(lines[0], "window 300 195 \"Test Dialog\"");
  // Shown controls only (not the hidden button), with state and focus.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "control Button 0x50010003 11 81 90 20 1 1 \"Check\""), lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("Hidden"), std::string::npos);
  std::remove(path.c_str());
}

// ---- The machine's window list ------------------------------------------------------------------


// A popup menu with a check, a grayed item, a separator and a submenu.
HMENU TestPopup() {
  // Returns a menu the caller has to destroy. The submenu goes with it, since DestroyMenu takes
  // the submenus along.
  HMENU more = CreatePopupMenu();
  AppendMenuA(more, MF_STRING, 13, "&Deep");
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 10, "&Open");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | MF_CHECKED, 11, "Mute");
  AppendMenuA(menu, MF_STRING | MF_GRAYED, 12, "Off");
  // With MF_POPUP the item's id argument carries the handle of the submenu.
  AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), "More");
  return menu;
}

TEST_F(User32Test, APopupMenuIsInTheTranscriptAndTheScriptChoosesItsItems) {
  struct Row {
    const char* script;
    int chosen;
    const char* last;  // the transcript's last line
  };
  // A chosen of -1 marks a script that fails; last is then the message given to the end handler,
  // not a transcript line. Labels match without regard to case and without the '&', so "more"
  // finds "More" and "Deep" finds "&Deep".
  const Row rows[] = {
      {"menu \"Mute\"", 11, "menu chose \"Mute\""},
      {"menu \"more\" \"&Deep\"", 13, "menu chose \"&Deep\""},
      {"click \"More >\"\nmenu \"Deep\"", 13, "menu chose \"&Deep\""},
      {"click 10", 10, "menu chose \"&Open\""},
      {"key Escape", 0, "menu dismissed"},
      {"menu \"Off\"", -1, "ui script t:1: menu item \"Off\" is grayed (menu \"Off\")"},
      {"menu \"More\"", -1, "ui script t:1: menu item \"More\" opens a submenu: name an item of it (menu \"More\")"},
      {"menu \"Mute\" \"Loud\"", -1, "ui script t:1: menu item \"Mute\" has no submenu (menu \"Mute\" \"Loud\")"},
      {"menu \"Close\"", -1, "ui script t:1: no menu item \"Close\" (menu \"Close\")"},
  };
  for (const Row& row : rows) {
    ui::Reset();
    ends_.clear();
    ui::SetScript("t", row.script);
    HWND owner = CreateWindowExA(0, "#32770", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                 nullptr);
    HMENU menu = TestPopup();
    // TPM_RETURNCMD makes the call return the id of the chosen item, or 0 when the menu is
    // dismissed, instead of sending WM_COMMAND to the owner.
    int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr));
    DestroyMenu(menu);
    std::vector<std::string> t = ui::Transcript();
    ASSERT_GE(t.size(), 2u);
    // Items are parted by '|' and a separator is written as '-'. A submenu follows its label in
    // brackets and is listed even if the script does not open it.
    EXPECT_EQ(t[1], "menu \"&Open\" 10 | - | \"Mute\" 11 checked | \"Off\" 12 grayed | \"More\" > (\"&Deep\" 13)")
        << row.script;
    if (row.chosen >= 0) {
      EXPECT_EQ(chosen, row.chosen) << row.script;
      EXPECT_EQ(t.back(), row.last) << row.script;
      EXPECT_TRUE(ends_.empty()) << row.script;
    } else {
      ASSERT_EQ(ends_.size(), 1u) << row.script;
      EXPECT_EQ(ends_[0].first, 4);
      EXPECT_EQ(ends_[0].second, row.last);
    }
  }
}

TEST_F(User32Test, AWindowsMenuBarIsInTheTranscriptAndItsItemsSendCommands) {
  static std::vector<WPARAM>* commands;
  std::vector<WPARAM> seen;
  commands = &seen;
  struct Proc {
    static LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_COMMAND) commands->push_back(wParam);
      if (msg == WM_DESTROY) PostQuitMessage(0);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  };
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc::Call;
  wc.lpszClassName = "WithMenu";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 100, "&Open");
  AppendMenuA(file, MF_STRING | MF_CHECKED, 101, "&Loud");
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_STRING, 102, "&Help");
  std::string snapshot = ::testing::TempDir() + "/user32_menubar.txt";
  // The first two lines choose an item of a submenu and one that sits on the bar itself. The
  // snapshot needs the window open, so "close" comes last; it leads to WM_DESTROY and the quit.
  ui::SetScript("t", "menu \"File\" \"Loud\"\nmenu \"Help\"\nsnapshot " + snapshot + "\nclose\n");
  HWND h = CreateWindowExA(0, "WithMenu", "Main", WS_POPUP | WS_CAPTION, 0, 0, 200, 150, nullptr, bar, nullptr,
                           nullptr);
  ASSERT_EQ(GetMenu(h), bar);
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(client.bottom, 150 - 2 * 3 - 23 - 19);  // inside the frame, below the caption and the menu bar
  ShowWindow(h, SW_SHOW);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  // A menu's WM_COMMAND has 0 in its high word, so the whole wParam equals the item's id.
  EXPECT_EQ(seen, (std::vector<WPARAM>{101, 102}));
  // ends_[0] is evaluated only when the check fails, and then there is an entry to read.
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  std::vector<std::string> t = ui::Transcript();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[1], "menu bar \"Main\": \"&File\" > (\"&Open\" 100 | \"&Loud\" 101 checked) | \"&Help\" 102");
  EXPECT_NE(std::find(t.begin(), t.end(), "menu chose \"&Loud\""), t.end());
  std::ifstream in(snapshot);
  std::string window, menuLine;
  std::getline(in, window);
  std::getline(in, menuLine);
  // 200 less the two frame sides of 3 pixels, and the 102 worked out for the client height above.
  EXPECT_EQ(window, "window 194 102 \"Main\"");
  // The snapshot has the labels as they are seen, without the '&' that the transcript keeps.
  EXPECT_EQ(menuLine, "menubar \"File\" \"Help\"");
  // A menu changed on a shown window is recorded again.
  ui::Reset();
  HWND plain = CreateWindowExA(0, "#32770", "Plain", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                               nullptr);
  HMENU other = CreateMenu();
  AppendMenuA(other, MF_STRING, 7, "Go");
  EXPECT_TRUE(SetMenu(plain, other));
  EXPECT_EQ(ui::Transcript().back(), "menu bar \"Plain\": \"Go\" 7");
  // A handle that belongs to no menu is refused.
  EXPECT_FALSE(SetMenu(plain, reinterpret_cast<HMENU>(0x1234)));
  DestroyMenu(bar);
  DestroyMenu(other);
}
// Being a member, the registry root is set up before SetUp and removed after TearDown, so it
// covers every peer a test body starts.
class WindowListTest : public User32Test {
 protected:
  vorn::registry::ScopedTestRoot root_;
};

// Starts the peer program and waits for its first line, so its window exists once the constructor
// returns. hwnd stays null if that line is not "ready ...", which the tests check first. A given
// busyMs implies "hung", whatever the flag says.
struct Peer {
  explicit Peer(const char* title, bool hung = false, const char* busyMs = nullptr)
      : process(busyMs ? std::vector<std::string>{USER32_PEER, title, "hung", busyMs}
                : hung ? std::vector<std::string>{USER32_PEER, title, "hung"}
                       : std::vector<std::string>{USER32_PEER, title}) {
    std::string line = process.ReadLine();
    // The peer prints its window handle as a decimal number after the six characters of "ready ".
    if (line.rfind("ready ", 0) == 0) hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line.substr(6))));
  }
  vorn::hostlink::test::ChildProcess process;
  HWND hwnd = nullptr;
};

// EnumWindows goes on as long as its callback returns TRUE; the list to fill travels in the
// LPARAM.
BOOL CollectWindow(HWND hwnd, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

TEST_F(WindowListTest, EveryProgramsWindowsInZOrderAndMessagesAcrossPrograms) {
  Peer first("First peer");
  ASSERT_NE(first.hwnd, nullptr);
  // Made between the two peers on purpose: a new window goes on top, so the order expected below
  // is second, mine, first.
  HWND mine = CreateWindowExA(0, "#32770", "Mine", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  Peer second("Second peer");
  ASSERT_NE(second.hwnd, nullptr);
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{second.hwnd, mine, first.hwnd}));
  EXPECT_EQ(GetWindow(mine, GW_HWNDNEXT), first.hwnd);
  EXPECT_EQ(GetWindow(mine, GW_HWNDFIRST), second.hwnd);
  char text[32] = {};
  EXPECT_EQ(GetWindowTextA(first.hwnd, text, sizeof text), 10);
  EXPECT_STREQ(text, "First peer");
  DWORD pid = 0;
  GetWindowThreadProcessId(first.hwnd, &pid);
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(IsWindow(first.hwnd));

  // A sent message runs in the other program and brings its answer back.
  DWORD_PTR answer = 0;
  // The return value 1 says that the message was answered; the peer's own result, 4242 for WM_USER
  // + 1, comes back through answer.
  EXPECT_EQ(SendMessageTimeoutW(first.hwnd, WM_USER + 1, 0, 0, SMTO_NORMAL, 5000, &answer), 1);
  EXPECT_EQ(answer, 4242u);
  EXPECT_EQ(SendMessageA(second.hwnd, WM_USER + 1, 0, 0), 4242);

  // WM_CLOSE from here closes it there: its window goes, its loop ends.
  EXPECT_TRUE(PostMessageA(first.hwnd, WM_CLOSE, 0, 0));
  int status = first.process.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // The peer posts quit code 5 when its window is destroyed and returns it from main, so 5 shows
  // that it ended through its message loop.
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_FALSE(IsWindow(first.hwnd));
  all.clear();
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{second.hwnd, mine}));
  SendMessageA(second.hwnd, WM_CLOSE, 0, 0);
  second.process.Wait();
  DestroyWindow(mine);
}

TEST_F(WindowListTest, SendMessageTimeoutToAHungWindowGivesUp) {
  // Without a busy time the peer reports ready and then reads its input, taking no messages until
  // that input is closed.
  Peer hung("Hung peer", true);
  ASSERT_NE(hung.hwnd, nullptr);
  // A value the call would not produce by itself, to show below that a failed call leaves answer
  // alone.
  DWORD_PTR answer = 77;
  EXPECT_EQ(SendMessageTimeoutW(hung.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 100, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(answer, 77u);
  // A handle that no window has fails with an error of its own, which tells a missing window from
  // one that does not answer.
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0000)), WM_NULL, 0, 0, 0, 100,
                                &answer),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Its caption is still read: the program keeps it, the window is sent nothing.
  char title[32] = {};
  EXPECT_EQ(GetWindowTextA(hung.hwnd, title, sizeof title), 9);
  EXPECT_STREQ(title, "Hung peer");
  // Unlike reading the caption, setting it this way is a message the window has to handle, so it
  // times out.
  EXPECT_EQ(SendMessageTimeoutW(hung.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"New"), SMTO_NORMAL, 100,
                                &answer),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // WM_CLOSE would not be taken either. The end of its input stops the peer's read loop, and it
  // exits.
  hung.process.CloseInput();
  hung.process.Wait();
}

TEST_F(WindowListTest, TextMessagesCarryTheirTextToAndFromAnotherProgram) {
  Peer peer("Text peer");
  ASSERT_NE(peer.hwnd, nullptr);
  EXPECT_TRUE(SetWindowTextA(peer.hwnd, "Renamed peer"));
  char narrow[32] = {};
  EXPECT_EQ(GetWindowTextA(peer.hwnd, narrow, sizeof narrow), 12);
  EXPECT_STREQ(narrow, "Renamed peer");
  EXPECT_EQ(GetWindowTextLengthW(peer.hwnd), 12);
  // WM_GETTEXT fills no more of the buffer than it is long, terminator included.
  WCHAR wide[5];
  // Filled with a pattern other than zero, so a missing terminator would show in the string
  // comparison.
  memset(wide, 0x55, sizeof wide);
  // Room for 5 characters holds 4 of the text and the terminator; the result does not count the
  // terminator.
  EXPECT_EQ(SendMessageW(peer.hwnd, WM_GETTEXT, 5, reinterpret_cast<LPARAM>(wide)), 4);
  EXPECT_EQ(std::u16string(wide), u"Rena");
  EXPECT_EQ(SendMessageA(peer.hwnd, WM_GETTEXT, sizeof narrow, reinterpret_cast<LPARAM>(narrow)), 12);
  EXPECT_STREQ(narrow, "Renamed peer");
  EXPECT_EQ(SendMessageW(peer.hwnd, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(wide)), 0);
  // Other pointers do not cross; a posted text message neither.
  EXPECT_EQ(SendMessageW(peer.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"x")), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(PostMessageW(peer.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
  // The machine's list has the new text for every program.
  bool listed = false;
  // The lambda captures nothing, as it must to serve as a plain callback, and reports through the
  // pointer in the LPARAM.
  EnumWindows(
      [](HWND h, LPARAM found) -> BOOL {
        char t[32] = {};
        GetWindowTextA(h, t, sizeof t);
        if (std::string(t) == "Renamed peer") *reinterpret_cast<bool*>(found) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&listed));
  EXPECT_TRUE(listed);
  SendMessageA(peer.hwnd, WM_CLOSE, 0, 0);
  peer.process.Wait();
}

TEST_F(WindowListTest, AbortIfHungGivesUpAtOnceOnAHungThreadButWaitsForAResponsiveOne) {
  // The peers count a thread as hung after 50 ms without taking messages; the hung one has been
  // busy for longer when it says it is ready.
  setenv("VORN_UI_HUNG_MS", "50", 1);
  // Busy for 100 ms against a limit of 50, so the peer already counts as hung when its line
  // arrives.
  Peer hung("Hung peer", true, "100");
  Peer live("Live peer");
  unsetenv("VORN_UI_HUNG_MS");
  ASSERT_NE(hung.hwnd, nullptr);
  ASSERT_NE(live.hwnd, nullptr);
  DWORD_PTR answer = 0;
  // A time-out far beyond the test's: only the hung judgement brings the call back.
  EXPECT_EQ(SendMessageTimeoutW(hung.hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3'600'000, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // This send has no time-out, so its answer proves that the peer is taking messages before the
  // next call asks whether it hangs.
  EXPECT_EQ(SendMessageA(live.hwnd, WM_USER + 1, 0, 0), 4242);  // in its message loop
  EXPECT_EQ(SendMessageTimeoutW(live.hwnd, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, 3'600'000, &answer), 1);
  EXPECT_EQ(answer, 4242u);
  hung.process.CloseInput();
  hung.process.Wait();
  SendMessageA(live.hwnd, WM_CLOSE, 0, 0);
  live.process.Wait();
}

}  // namespace
