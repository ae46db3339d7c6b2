// The standard controls: button, static, edit, list box, up-down. Each sends its parent the
// notifications Windows sends, in the same order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "user_internal.h"

namespace vorn::win32::user {
namespace {

// Answers 0 for a handle that Find does not know. CheckInGroup relies on this: a sibling destroyed
// meanwhile reads as having no WS_GROUP and as a plain push button, so it neither bounds a group
// nor gets cleared.
DWORD StyleOf(HWND hwnd) {
  auto w = Find(hwnd);
  return w ? w->style : 0;
}

HWND ParentOf(HWND hwnd) {
  auto w = Find(hwnd);
  return w ? w->parent : nullptr;
}

// ---- Buttons ----------------------------------------------------------------------------------

DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }

// The button types are numbers in the low four bits, not flags, so they are compared whole after
// masking. A test of bit 0x4 would also take BS_3STATE (0x5) for a radio button.
bool IsRadio(DWORD style) {
  DWORD t = ButtonType(style);
  return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

// An auto radio button checked by the user clears the other auto radio buttons of its group.
void CheckInGroup(HWND button) {
  HWND parent = ParentOf(button);
  std::vector<HWND> siblings;
  {
    // The child list is copied so that the lock is gone before the sends below. BM_SETCHECK locks
    // Mu() again in ButtonProc, and a std::mutex taken twice by one thread deadlocks. The same
    // rule holds throughout these procedures: change state under the lock, release it, then send
    // or notify.
    std::lock_guard<std::mutex> lock(Mu());
    auto p = FindLocked(parent);
    if (!p) return;
    siblings = p->children;
  }
  auto at = std::find(siblings.begin(), siblings.end(), button);
  if (at == siblings.end()) return;
  // The group runs from the nearest WS_GROUP at or before the button to the next WS_GROUP.
  auto first = at;
  while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  // With WS_GROUP on siblings 0 and 3 and the button at 2, first walks back to 0 and this loop
  // visits 0, 1 and 2, then stops at 3. Without a WS_GROUP before the button the run starts at the
  // first child.
  for (auto it = first; it != siblings.end(); ++it) {
    if (it != first && (StyleOf(*it) & WS_GROUP)) break;
    // Plain BS_RADIOBUTTON siblings keep their check, since their state is left to the program.
    if (*it != button && ButtonType(StyleOf(*it)) == BS_AUTORADIOBUTTON) Send(*it, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  Send(button, BM_SETCHECK, BST_CHECKED, 0);
}

// The check changes before the parent hears BN_CLICKED, so a handler that asks BM_GETCHECK gets
// the new state. Types without a case here, such as BS_CHECKBOX, keep their check, and the parent
// has to set it in answer to the click.
void ButtonClicked(HWND hwnd) {
  DWORD style = StyleOf(hwnd);
  switch (ButtonType(style)) {
    case BS_AUTOCHECKBOX: {
      LRESULT c = Send(hwnd, BM_GETCHECK, 0, 0);
      // An indeterminate box (2) becomes checked, because just the exact value BST_CHECKED leads
      // to unchecked.
      Send(hwnd, BM_SETCHECK, c == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    }
    case BS_AUTO3STATE: {
      LRESULT c = Send(hwnd, BM_GETCHECK, 0, 0);
      // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
      Send(hwnd, BM_SETCHECK, (c + 1) % 3, 0);
      break;
    }
    case BS_AUTORADIOBUTTON:
      CheckInGroup(hwnd);
      break;
  }
  Notify(hwnd, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  DWORD type = ButtonType(w->style);
  // A press ends in a click only when the button is still pushed (a mouse or space release).
  auto releasePush = [&] {
    bool was;
    {
      std::lock_guard<std::mutex> lock(Mu());
      // The flag is read and cleared in one locked step, so one press gives at most one click and
      // a release without a press gives none. ButtonClicked runs after the lock because it sends
      // messages.
      was = w->pushed;
      w->pushed = false;
    }
    if (was) ButtonClicked(hwnd);
  };
  switch (msg) {
    case WM_GETDLGCODE:
      // A group box answers as a static, so dialog code does not treat it as a button. The default
      // and the plain push button answer differently, which lets a dialog tell where its default
      // button is.
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(w->style)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    case BM_GETCHECK:
      return w->check;
    case BM_SETCHECK: {
      std::lock_guard<std::mutex> lock(Mu());
      // Push buttons and group boxes have no check, so the message is ignored for them. The mask
      // keeps the value within bits 0 and 1, clear of the BST_PUSHED and BST_FOCUS bits that
      // BM_GETSTATE adds.
      if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX) {
        w->check = static_cast<int>(wParam) & 3;
      }
      return 0;
    }
    case BM_GETSTATE:
      // A checked button that is held down and has the focus gives 1 | 4 | 8 = 13.
      return w->check | (w->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE: {
      std::lock_guard<std::mutex> lock(Mu());
      // This sends no click by itself, but it decides whether the next mouse or space release
      // counts as one.
      w->pushed = wParam != 0;
      return 0;
    }
    case BM_SETSTYLE: {
      std::lock_guard<std::mutex> lock(Mu());
      // The message replaces the low 16 bits, where the BS_ styles live. The high half holds
      // WS_GROUP, WS_TABSTOP, WS_VISIBLE and the like and must survive, or the button would drop
      // out of its group or the tab order.
      w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
      return 0;
    }
    case BM_CLICK:
      // A programmed click takes the mouse path, so focus, check and BN_CLICKED follow as for a
      // user's click. A group box ignores the press and so is not clicked.
      Send(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      Send(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      // These buttons are not marked pushed on the second press, so the release after it adds no
      // second BN_CLICKED. Other buttons take a double click as one more press: an auto check box
      // toggles twice and ends where it began.
      if (msg == WM_LBUTTONDBLCLK && (IsRadio(w->style) || (w->style & BS_NOTIFY))) {
        Notify(hwnd, BN_DOUBLECLICKED);
        return 0;
      }
      SetFocus(hwnd);
      {
        std::lock_guard<std::mutex> lock(Mu());
        w->pushed = true;
      }
      return 0;
    case WM_LBUTTONUP:
      releasePush();
      return 0;
    case WM_KEYDOWN:
      // Space only marks the button here and the click waits for WM_KEYUP, so a key held down with
      // repeats still clicks once.
      if (wParam == VK_SPACE) {
        std::lock_guard<std::mutex> lock(Mu());
        w->pushed = true;
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) releasePush();
      return 0;
    case WM_SETFOCUS:
      if (w->style & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (w->style & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
      return 0;
  }
  (void)lParam;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- Statics ----------------------------------------------------------------------------------

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETIMAGE: {
      auto w = Find(hwnd);
      if (!w) return 0;
      std::lock_guard<std::mutex> lock(Mu());
      // The caller gets the replaced handle back. Neither the old nor the new image is freed here,
      // so their lifetime stays with the caller.
      HANDLE old = w->image;
      w->image = reinterpret_cast<HANDLE>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: {
      auto w = Find(hwnd);
      return w ? reinterpret_cast<LRESULT>(w->image) : 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- Edits ------------------------------------------------------------------------------------

namespace {

// The up-down control whose buddy the edit is (arrow keys step it), or null.
HWND UpDownOf(HWND edit) {
  // The edit has no link back to its up-down, so the windows are searched for one that names it as
  // buddy. The class must be compared too, as the UDS_ARROWKEYS bit (0x20) can mean something else
  // in another class's style.
  std::lock_guard<std::mutex> lock(Mu());
  for (auto& w : AllWindowsLocked()) {
    if (w->buddy == edit && (w->style & UDS_ARROWKEYS) && Fold(w->cls) == Fold(UPDOWN_CLASSW)) return w->hwnd;
  }
  return nullptr;
}

// Replaces the selection with `text` as typing or EM_REPLACESEL does; false when nothing changed.
bool ReplaceSelection(HWND hwnd, const std::u16string& text) {
  auto w = Find(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> lock(Mu());
  // Shift with an arrow key can leave selEnd before selStart, so the ends are sorted first. With
  // "abcd", selStart 3, selEnd 1 and the text "X", a is 1 and b is 3: the result is "aXd" with the
  // caret at 2.
  int a = std::min(w->selStart, w->selEnd), b = std::max(w->selStart, w->selEnd);
  a = std::clamp(a, 0, static_cast<int>(w->text.size()));
  b = std::clamp(b, 0, static_cast<int>(w->text.size()));
  std::u16string next = w->text.substr(0, a) + text + w->text.substr(b);
  // Text that would pass the limit is refused whole, not cut to fit, and text and selection stay
  // as they were.
  if (static_cast<int>(next.size()) > w->limit) return false;
  // Deleting an empty selection is no change, so Backspace at the start sends nothing. Typing a
  // character over the same selected character does count as a change.
  if (next == w->text && text.empty()) return false;
  w->text = next;
  w->selStart = w->selEnd = a + static_cast<int>(text.size());
  return true;
}

// Must be called without Mu() held: the parent's handler runs inside Notify and commonly reads the
// edit's text back.
void EditChanged(HWND hwnd) {
  Notify(hwnd, EN_UPDATE);
  Notify(hwnd, EN_CHANGE);
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_GETDLGCODE: {
      // Arrows and characters are claimed so that a dialog does not use them for moving the focus.
      // Enter stays with the dialog's default button unless the edit has both ES_MULTILINE and
      // ES_WANTRETURN.
      LRESULT code = DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
      if ((w->style & ES_MULTILINE) && (w->style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      {
        std::lock_guard<std::mutex> lock(Mu());
        w->text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        // Unlike typed text, text set by the program is cut to the limit: with limit 3, "12345"
        // becomes "123".
        if (static_cast<int>(w->text.size()) > w->limit) w->text.resize(w->limit);
        w->selStart = w->selEnd = 0;
      }
      // A single-line edit reports text the program sets as a change, whether or not it differs.
      if (!(w->style & ES_MULTILINE)) EditChanged(hwnd);
      return TRUE;
    }
    case EM_SETSEL: {
      std::lock_guard<std::mutex> lock(Mu());
      int n = static_cast<int>(w->text.size());
      // The casts through LONG turn a 32-bit -1 that arrives as 0xFFFFFFFF in a 64-bit parameter
      // back into -1, which the tests below depend on.
      int a = static_cast<int>(static_cast<LONG>(wParam)), b = static_cast<int>(static_cast<LONG>(lParam));
      if (a < 0) {
        w->selStart = w->selEnd = n;  // -1 start: no selection
        return 0;
      }
      // A negative or too large end means the end of the text. For "hello", 0 and -1 select 0 to
      // 5, and 2 and 9 select 2 to 5.
      if (b < 0 || b > n) b = n;
      w->selStart = std::min(a, n);
      w->selEnd = b;
      return 0;
    }
    case EM_GETSEL:
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(std::min(w->selStart, w->selEnd));
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(std::max(w->selStart, w->selEnd));
      // The return value has 16 bits for each end, so longer texts need the two pointers, either
      // of which may be null.
      return MAKELONG(std::min(w->selStart, w->selEnd), std::max(w->selStart, w->selEnd));
    case EM_LIMITTEXT: {
      std::lock_guard<std::mutex> lock(Mu());
      // Zero lifts the limit in practice. Text already in the edit is not shortened by a lower
      // limit.
      w->limit = wParam ? static_cast<int>(wParam) : 0x7FFFFFFE;
      return 0;
    }
    case EM_SETREADONLY: {
      std::lock_guard<std::mutex> lock(Mu());
      // The flag stops typing and deleting by the user. WM_SETTEXT and EM_REPLACESEL do not look
      // at it, so the program can still write.
      if (wParam) w->style |= ES_READONLY;
      else w->style &= ~ES_READONLY;
      return TRUE;
    }
    case EM_REPLACESEL:
      if (ReplaceSelection(hwnd, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"")) EditChanged(hwnd);
      return 0;
    case WM_CHAR: {
      char16_t c = static_cast<char16_t>(wParam);
      if (w->style & ES_READONLY) return 0;
      if (c == 0x08) {
        bool changed;
        {
          std::lock_guard<std::mutex> lock(Mu());
          // Without a selection the character before the caret is selected, then replaced by
          // nothing: caret 3 becomes the selection 2 to 3. The lock ends first because
          // ReplaceSelection takes it itself.
          if (w->selStart == w->selEnd && w->selStart > 0) --w->selStart;
        }
        changed = ReplaceSelection(hwnd, u"");
        if (changed) EditChanged(hwnd);
        return 0;
      }
      if (c == u'\r') {
        // Enter is dropped in a single-line edit; in a multiline one it is stored as a single line
        // feed.
        if (!(w->style & ES_MULTILINE)) return 0;
        c = u'\n';
      }
      if (c < 0x20 && c != u'\n') return 0;
      // Only typed characters are filtered, so a minus sign is refused here but can still arrive
      // through WM_SETTEXT or EM_REPLACESEL.
      if ((w->style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return 0;  // refused, as the control beeps
      if (ReplaceSelection(hwnd, std::u16string(1, c))) {
        EditChanged(hwnd);
      } else {
        Notify(hwnd, EN_MAXTEXT);
      }
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_UP:
        case VK_DOWN:
          // The arrows step the attached up-down instead of moving the caret, and do nothing in an
          // edit that has none.
          if (HWND ud = UpDownOf(hwnd)) UpDownStep(ud, wParam == VK_UP);
          return 0;
        case VK_DELETE: {
          {
            std::lock_guard<std::mutex> lock(Mu());
            // The mirror of Backspace: without a selection the character after the caret is taken
            // in. At the end of the text the selection stays empty and ReplaceSelection reports no
            // change.
            if (w->selStart == w->selEnd && w->selEnd < static_cast<int>(w->text.size())) ++w->selEnd;
          }
          if (!(w->style & ES_READONLY) && ReplaceSelection(hwnd, u"")) EditChanged(hwnd);
          return 0;
        }
        case VK_HOME:
        case VK_END:
        case VK_LEFT:
        case VK_RIGHT: {
          std::lock_guard<std::mutex> lock(Mu());
          int n = static_cast<int>(w->text.size());
          // selEnd is the end that moves and selStart the anchor. Shift leaves the anchor, so two
          // Shift+Left from caret 2 give selStart 2 and selEnd 0; without Shift both ends meet at
          // the new caret.
          int caret = w->selEnd;
          if (wParam == VK_HOME) caret = 0;
          if (wParam == VK_END) caret = n;
          if (wParam == VK_LEFT) caret = std::max(0, caret - 1);
          if (wParam == VK_RIGHT) caret = std::min(n, caret + 1);
          w->selEnd = caret;
          if (!(GetKeyState(VK_SHIFT) & 0x8000)) w->selStart = caret;
          return 0;
        }
      }
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      std::lock_guard<std::mutex> lock(Mu());
      // The position of the click is not used: the caret goes to the end of the text.
      w->selStart = w->selEnd = static_cast<int>(w->text.size());
      return 0;
    }
    case WM_SETFOCUS:
      Notify(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Notify(hwnd, EN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- List boxes -------------------------------------------------------------------------------

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  // items and itemData run in parallel and must change together, and cursel is an index into them
  // or -1 for no selection.
  bool notify = (w->style & LBS_NOTIFY) != 0;
  auto count = [&] { return static_cast<int>(w->items.size()); };
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      std::lock_guard<std::mutex> lock(Mu());
      std::u16string s = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      int at = count();
      // A negative index falls through to appending, an index equal to the count appends too, and
      // a larger one is refused. LBS_SORT has no say over an insert.
      if (msg == LB_INSERTSTRING && static_cast<int>(wParam) >= 0) {
        if (static_cast<int>(wParam) > count()) return LB_ERR;
        at = static_cast<int>(wParam);
      } else if (msg == LB_ADDSTRING && (w->style & LBS_SORT)) {
        // The new line goes before the first greater one, so a duplicate lands after its equals:
        // "b" into "a", "b", "c" gets index 2.
        at = 0;
        while (at < count() && Fold(w->items[at]) <= Fold(s)) ++at;
      }
      w->items.insert(w->items.begin() + at, s);
      w->itemData.insert(w->itemData.begin() + at, 0);
      if (w->cursel >= at) ++w->cursel;
      return at;
    }
    case LB_DELETESTRING: {
      std::lock_guard<std::mutex> lock(Mu());
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= count()) return LB_ERR;
      w->items.erase(w->items.begin() + i);
      w->itemData.erase(w->itemData.begin() + i);
      // Deleting the selected line leaves no selection, while deleting one above it moves the
      // index down with its line.
      if (w->cursel == i) w->cursel = -1;
      else if (w->cursel > i) --w->cursel;
      return count();
    }
    case LB_RESETCONTENT: {
      std::lock_guard<std::mutex> lock(Mu());
      w->items.clear();
      w->itemData.clear();
      w->cursel = -1;
      return 0;
    }
    case LB_SETCURSEL: {
      std::lock_guard<std::mutex> lock(Mu());
      int i = static_cast<int>(static_cast<LONG>(wParam));
      if (i < 0 || i >= count()) {
        w->cursel = -1;
        return i == -1 ? 0 : LB_ERR;
      }
      // A selection made by the program sends no LBN_SELCHANGE; that comes from the mouse and
      // keyboard cases below.
      w->cursel = i;
      return i;
    }
    case LB_GETCURSEL:
      return w->cursel;
    case LB_GETCOUNT:
      return count();
    case LB_GETTEXTLEN: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= count()) return LB_ERR;
      return static_cast<LRESULT>(w->items[i].size());
    }
    case LB_GETTEXT: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= count() || !lParam) return LB_ERR;
      // The terminator is copied as well and no buffer size is passed, so the caller needs room
      // for LB_GETTEXTLEN + 1 characters. The returned length leaves the terminator out.
      memcpy(reinterpret_cast<LPWSTR>(lParam), w->items[i].c_str(), (w->items[i].size() + 1) * sizeof(WCHAR));
      return static_cast<LRESULT>(w->items[i].size());
    }
    case LB_GETITEMDATA: {
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= count()) return LB_ERR;
      return w->itemData[i];
    }
    case LB_SETITEMDATA: {
      std::lock_guard<std::mutex> lock(Mu());
      int i = static_cast<int>(wParam);
      if (i < 0 || i >= count()) return LB_ERR;
      w->itemData[i] = lParam;
      return 0;
    }
    case LB_FINDSTRINGEXACT: {
      std::u16string s = Fold(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      for (int i = 0; i < count(); ++i) {
        if (Fold(w->items[i]) == s) return i;
      }
      return LB_ERR;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      // The high word of lParam is the click's y within the control. A click below the last line
      // changes nothing and leaves clickPending unset, so its release is not reported.
      int i = static_cast<int>(HIWORD(lParam)) / kListItemHeight;
      std::lock_guard<std::mutex> lock(Mu());
      if (i < count()) {
        w->cursel = i;
        w->clickPending = true;
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      bool pending;
      {
        std::lock_guard<std::mutex> lock(Mu());
        // The selection changes on the press but is reported on the release. Clearing the flag
        // keeps the release after a double click from reporting again, while a new click on the
        // line already selected does report.
        pending = w->clickPending;
        w->clickPending = false;
      }
      if (pending && notify) Notify(hwnd, LBN_SELCHANGE);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (notify) Notify(hwnd, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN: {
      int next;
      {
        std::lock_guard<std::mutex> lock(Mu());
        if (!count()) return 0;
        next = w->cursel;
        if (wParam == VK_UP) next = std::max(0, next - 1);
        else if (wParam == VK_DOWN) next = std::min(count() - 1, next + 1);
        else if (wParam == VK_HOME) next = 0;
        else if (wParam == VK_END) next = count() - 1;
        else return 0;
        // At either end of the list the key changes nothing, so the parent is not told.
        if (next == w->cursel) return 0;
        w->cursel = next;
      }
      if (notify) Notify(hwnd, LBN_SELCHANGE);
      return 0;
    }
    case WM_SETFOCUS:
      Notify(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Notify(hwnd, LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---- Up-down controls -------------------------------------------------------------------------

namespace {

void SetBuddyText(HWND updown) {
  auto w = Find(updown);
  if (!w || !w->buddy || !(w->style & UDS_SETBUDDYINT)) return;
  char text[32];
  // Plain digits are written so that strtol in CurrentPos can read them back. Setting a
  // single-line edit's text also makes it send EN_UPDATE and EN_CHANGE to its parent.
  snprintf(text, sizeof text, "%d", w->udPos);
  SetWindowTextA(w->buddy, text);
}

// The position, read back from the buddy's number when the control sets it.
int CurrentPos(HWND updown, bool* error) {
  auto w = Find(updown);
  if (error) *error = false;
  if (!w) return 0;
  if (w->buddy && (w->style & UDS_SETBUDDYINT)) {
    char text[64] = {};
    GetWindowTextA(w->buddy, text, sizeof text);
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // An empty text or one with anything after the number, such as "12x", is an error; the last
    // stored position is then returned and kept.
    if (end == text || *end) {
      if (error) *error = true;
      return w->udPos;
    }
    std::lock_guard<std::mutex> lock(Mu());
    w->udPos = static_cast<int>(v);
  }
  return w->udPos;
}

int ClampPos(const Window& w, int pos) {
  // A range may run backwards, for example lower 100 and upper 0, and std::clamp needs its bounds
  // in ascending order.
  int lo = std::min(w.udLower, w.udUpper), hi = std::max(w.udLower, w.udUpper);
  return std::clamp(pos, lo, hi);
}

}  // namespace

void UpDownStep(HWND updown, bool up) {
  auto w = Find(updown);
  if (!w) return;
  // Reading through the buddy makes the step start from a number the user has typed since the last
  // one.
  int pos = CurrentPos(updown, nullptr);
  // Up moves toward the upper end of the range, whichever way round it is.
  int delta = (w->udUpper >= w->udLower) == up ? 1 : -1;
  NMUPDOWN nm{};
  nm.hdr.hwndFrom = updown;
  nm.hdr.idFrom = static_cast<UINT_PTR>(w->id);
  nm.hdr.code = UDN_DELTAPOS;
  nm.iPos = pos;
  nm.iDelta = delta;
  // The parent is asked before anything changes: a nonzero answer cancels the step, and it may
  // also rewrite nm.iDelta, which is why the next line reads it back. The structure lives on this
  // stack, so the pointer is good only during the call.
  if (w->parent && Send(w->parent, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(&nm))) return;
  int next = pos + nm.iDelta;
  int lo = std::min(w->udLower, w->udUpper), hi = std::max(w->udLower, w->udUpper);
  if (next < lo || next > hi) {
    if (!(w->style & UDS_WRAP)) {
      next = std::clamp(next, lo, hi);
    } else {
      // Wrapping lands on the opposite end and drops the remainder: in a range of 0 to 10,
      // position 9 with a delta of 5 goes to 0, not to 3.
      next = next < lo ? hi : lo;
    }
  }
  // Reached when a step at the end of the range was clamped back, so no WM_VSCROLL is sent for it.
  if (next == pos) return;
  {
    std::lock_guard<std::mutex> lock(Mu());
    w->udPos = next;
  }
  SetBuddyText(updown);
  if (w->parent) {
    // Sent last, so a handler finds both the position and the buddy's text updated. The message
    // carries just the low 16 bits of the position; a parent with a wider range should ask
    // UDM_GETPOS32.
    Send(w->parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(next)), reinterpret_cast<LPARAM>(updown));
  }
}

LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CREATE: {
      if (w->style & UDS_AUTOBUDDY) {
        // The buddy is the window before it in the z-order: the sibling made just before.
        HWND prev = GetWindow(hwnd, GW_HWNDPREV);
        // Going through the message rather than setting the field also runs the alignment below.
        if (prev) Send(hwnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(prev), 0);
      }
      return 0;
    }
    case UDM_SETBUDDY: {
      HWND old = w->buddy;
      HWND buddy = reinterpret_cast<HWND>(wParam);
      {
        std::lock_guard<std::mutex> lock(Mu());
        w->buddy = buddy;
      }
      if (buddy && (w->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) {
        // The control sits against the buddy's edge and the buddy gives up its width.
        auto b = Find(buddy);
        if (b) {
          // Both rectangles are copied before the moves, which would otherwise change the values
          // being computed with.
          RECT br = b->rect, ur = w->rect;
          LONG width = ur.right - ur.left;
          LONG height = br.bottom - br.top;
          if (w->style & UDS_ALIGNRIGHT) {
            // With a buddy from x 10 to 110 and an up-down 16 wide, the up-down goes to 94 and the
            // buddy shrinks from 100 to 84, so they meet at 94. On the left side the up-down takes
            // 10 and the buddy starts at 26.
            SetWindowPos(hwnd, nullptr, br.right - width, br.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(buddy, nullptr, 0, 0, br.right - br.left - width, height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
          } else {
            SetWindowPos(hwnd, nullptr, br.left, br.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(buddy, nullptr, br.left + width, br.top, br.right - br.left - width, height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
          }
        }
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(w->buddy);
    case UDM_SETRANGE:
    case UDM_SETRANGE32: {
      std::lock_guard<std::mutex> lock(Mu());
      if (msg == UDM_SETRANGE) {
        // The packed form has the upper end in the low word and the lower end in the high word.
        // The casts to SHORT restore the sign: 0xFFFB becomes -5.
        w->udUpper = static_cast<SHORT>(LOWORD(lParam));
        w->udLower = static_cast<SHORT>(HIWORD(lParam));
      } else {
        w->udLower = static_cast<int>(wParam);
        w->udUpper = static_cast<int>(lParam);
      }
      return 0;
    }
    case UDM_GETRANGE:
      return MAKELONG(w->udUpper, w->udLower);
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = w->udLower;
      if (lParam) *reinterpret_cast<int*>(lParam) = w->udUpper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old;
      {
        std::lock_guard<std::mutex> lock(Mu());
        old = w->udPos;
        int pos = msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lParam)) : static_cast<int>(lParam);
        // The position is clamped to the range in force at this moment, so a program should set
        // the range first. The parent gets neither UDN_DELTAPOS nor WM_VSCROLL for a position set
        // this way.
        w->udPos = ClampPos(*w, pos);
      }
      SetBuddyText(hwnd);
      return old;
    }
    case UDM_GETPOS: {
      bool error;
      int pos = CurrentPos(hwnd, &error);
      // The high word is 1 when the buddy's text is not a number; the low word then holds the last
      // stored position.
      return MAKELONG(pos, error ? 1 : 0);
    }
    case UDM_GETPOS32: {
      bool error;
      int pos = CurrentPos(hwnd, &error);
      if (lParam) *reinterpret_cast<BOOL*>(lParam) = error;
      return pos;
    }
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(hwnd, &r);
      // The upper half steps up and the lower half down: at a height of 20, y 9 is up and y 10 is
      // down. The step happens on the press, and the release below just tells the parent that
      // scrolling has ended.
      UpDownStep(hwnd, static_cast<LONG>(HIWORD(lParam)) < r.bottom / 2);
      return 0;
    }
    case WM_LBUTTONUP:
      if (w->parent) Send(w->parent, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(hwnd));
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace vorn::win32::user
