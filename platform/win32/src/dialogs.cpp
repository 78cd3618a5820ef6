// The dialog manager: dialogs built from compiled templates (dialog units converted
// with the template font's base units, controls created in template order, which is
// the tab order), the dialog class procedure, modal dialogs with their own loop and a
// disabled owner, and IsDialogMessageA's keyboard interface (Tab and Shift+Tab over
// WS_TABSTOP controls, arrows within a group, Enter for the default button, Escape
// for IDCANCEL, Alt+letter mnemonics, all subject to WM_GETDLGCODE).
//
// Index of this file
//   [SECTION] Building a dialog from its template
//   [SECTION] Dialog class procedure
//   [SECTION] Navigation
//   [SECTION] IsDialogMessageA
//   [SECTION] Modal and modeless dialogs
//   [SECTION] Dialog item helpers
#include <QScreen>
#include <QGuiApplication>

#include <cctype>
#include <cstring>

#include "port_state.h"

namespace ks::win32 {
namespace {

// Enter falls back to this id when the dialog has no default button; see the VK_RETURN case in
// IsDialogMessageA.
constexpr int kIdOk = 1;
// WM_CLOSE and Escape both turn into a WM_COMMAND with this id, even when no control carries it.
constexpr int kIdCancel = 2;

// Yields null for a window that is not a dialog as well as for a dead handle. BuildDialog sets
// is_dialog only after CreateWindowExA returns, so helpers relying on this do nothing for messages
// that arrive during creation.
Window* Dialog(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && window->is_dialog ? window : nullptr;
}

bool IsControlOf(HWND dialog, HWND control) {
  return control != nullptr && IsChild(dialog, control);
}

// The direct child of `dialog` that holds `control` (controls may contain windows).
HWND DirectChild(HWND dialog, HWND control) {
  // Climbs parent by parent until the next step up would be the dialog itself. A control that is
  // null, or whose chain reaches a top-level window first, gives null, which the navigation
  // functions take as "no starting point".
  Window* window = FromHandle(control);
  while (window != nullptr && window->IsChild() && window->parent != dialog) {
    window = FromHandle(window->parent);
  }
  return window != nullptr && window->IsChild() ? window->handle : nullptr;
}

// Looks at the control's own style bits, not at its ancestors. That lets BuildDialog find the
// first tab stop while the dialog itself is still hidden.
bool Usable(HWND control) {
  Window* window = FromHandle(control);
  return window != nullptr && (window->style & WS_VISIBLE) != 0 &&
         (window->style & WS_DISABLED) == 0;
}

// With a message, the control can judge that particular key, and wParam carries its code; with
// null the question is about the control in general.
LRESULT DialogCode(HWND control, MSG* msg) {
  return SendMessageA(control, WM_GETDLGCODE, msg != nullptr ? msg->wParam : 0,
                      reinterpret_cast<LPARAM>(msg));
}

// Gives a control the focus as the dialog manager does: an edit gets all its text
// selected.
void DialogSetFocus(HWND control) {
  if (control == nullptr) return;
  // The selection is set before the focus moves. The range 0 to -1 covers the whole text, so the
  // first character typed replaces it.
  if ((DialogCode(control, nullptr) & DLGC_HASSETSEL) != 0) {
    SendMessageA(control, EM_SETSEL, 0, -1);
  }
  SetFocus(control);
}

// An id set through DM_SETDEFID takes precedence: when default_id is nonzero the button styles are
// not searched, even if no child has that id. Otherwise the first child button styled
// BS_DEFPUSHBUTTON is the default.
HWND DefaultButton(HWND dialog) {
  Window* window = Dialog(dialog);
  if (window == nullptr) return nullptr;
  if (window->default_id != 0) return GetDlgItem(dialog, static_cast<int>(window->default_id));
  for (HWND child : window->children) {
    Window* c = FromHandle(child);
    if (c != nullptr && c->window_class->name == "BUTTON" &&
        (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      return child;
    }
  }
  return nullptr;
}

// A focus outside the dialog leaves the remembered control as it was, so a later RestoreFocus can
// still return to it.
void SaveFocus(HWND dialog) {
  Window* window = Dialog(dialog);
  HWND focus = GetFocus();
  if (window != nullptr && IsControlOf(dialog, focus)) window->dialog_focus = focus;
}

// Returns to the remembered control if it still belongs to the dialog and is visible and enabled,
// otherwise goes to the first tab stop. With no tab stop the dialog takes the focus itself, so
// keys still arrive somewhere inside it.
void RestoreFocus(HWND dialog) {
  Window* window = Dialog(dialog);
  if (window == nullptr) return;
  HWND target = window->dialog_focus;
  if (!IsControlOf(dialog, target) || !Usable(target)) {
    target = GetNextDlgTabItem(dialog, nullptr, FALSE);
  }
  if (target != nullptr) {
    DialogSetFocus(target);
  } else {
    SetFocus(dialog);
  }
}

// Alt+letter (or a letter where the focused control takes no characters): the
// control whose text marks that letter with '&'. A label passes the focus on to the
// control after it.
bool HandleMnemonic(HWND dialog, unsigned char letter) {
  Window* window = Dialog(dialog);
  if (window == nullptr || letter < 0x20 || letter >= 0x80) return false;
  int wanted = std::tolower(letter);
  const auto& list = window->children;
  for (size_t i = 0; i < list.size(); ++i) {
    Window* c = FromHandle(list[i]);
    if (c == nullptr || (c->style & WS_VISIBLE) == 0) continue;
    const std::string& text = c->text;
    bool marked = false;
    // Only the first single '&' counts, and "&&" stands for a literal ampersand. In "Save &&
    // &Exit" the pair is stepped over as a unit, then the next '&' marks 'E'. Stopping one short
    // of the end keeps text[k + 1] in range when the text ends in '&'.
    for (size_t k = 0; k + 1 < text.size(); ++k) {
      if (text[k] != '&') continue;
      if (text[k + 1] == '&') {
        ++k;
        continue;
      }
      marked = std::tolower(static_cast<unsigned char>(text[k + 1])) == wanted;
      break;
    }
    if (!marked) continue;
    const std::string& kind = c->window_class->name;
    // Labels and group boxes cannot take the focus usefully, so it goes to the next usable tab
    // stop in child order. This comes before the disabled test, so a disabled label still passes
    // the focus on. The letter counts as handled even if no such control follows.
    if (kind == "STATIC" || (kind == "BUTTON" && (c->style & BS_TYPEMASK) == BS_GROUPBOX)) {
      for (size_t k = i + 1; k < list.size(); ++k) {
        Window* next = FromHandle(list[k]);
        if (next != nullptr && (next->style & WS_TABSTOP) != 0 && Usable(list[k])) {
          DialogSetFocus(list[k]);
          return true;
        }
      }
      return true;
    }
    // A disabled match swallows the letter; the search does not go on to a later control with the
    // same mnemonic.
    if ((c->style & WS_DISABLED) != 0) return true;
    // Buttons are clicked outright, while other controls merely get the focus.
    if (kind == "BUTTON") {
      SendMessageA(list[i], BM_CLICK, 0, 0);
    } else {
      DialogSetFocus(list[i]);
    }
    return true;
  }
  return false;
}

// ---- [SECTION] Building a dialog from its template ----

HFONT TemplateFont(const DialogResource& resource) {
  if (resource.font_name == nullptr || (resource.style & DS_SETFONT) == 0) return nullptr;
  LOGFONTA description{};
  HDC dc = GetDC(nullptr);
  // The negative height asks for character height rather than cell height. At 96 dpi, 8 points
  // give 8 * 96 / 72 = 10.67, which MulDiv rounds to 11, so lfHeight is -11.
  description.lfHeight = -MulDiv(resource.point_size, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  description.lfWeight = resource.weight;
  description.lfItalic = resource.italic;
  description.lfCharSet = resource.charset;
  // The structure starts zeroed and the copy stops one byte short, so the face name stays
  // terminated even when it is cut off.
  std::strncpy(description.lfFaceName, resource.font_name, LF_FACESIZE - 1);
  return CreateFontIndirectA(&description);
}

// Creates the window hidden, attaches the procedure, adds the controls, sends WM_INITDIALOG and
// only then shows the dialog. Callbacks may destroy the dialog at several of these steps, so its
// handle is tested again after them. Null means that creation failed or that the dialog is already
// gone.
HWND BuildDialog(const DialogResource& resource, HINSTANCE instance, HWND parent, DLGPROC procedure,
                 LPARAM init_param, bool modal) {
  EnsureApplication();
  HFONT own_font = TemplateFont(resource);
  HFONT font = own_font != nullptr ? own_font : DefaultGuiFont();
  SIZE units = DialogBaseUnits(font);
  // A horizontal dialog unit is a quarter of the font's base width, a vertical one an eighth of
  // its base height. With base units of 6 by 13, a width of 50 becomes 75 pixels and a height of
  // 14 becomes 22.75, rounded to 23.
  auto to_x = [&](int value) { return MulDiv(value, units.cx, 4); };
  auto to_y = [&](int value) { return MulDiv(value, units.cy, 8); };

  DWORD style = resource.style;
  DWORD ex_style = resource.ex_style;
  if ((style & DS_MODALFRAME) != 0) ex_style |= WS_EX_DLGMODALFRAME;
  bool child = (style & WS_CHILD) != 0;
  // A child dialog sits directly in the given parent. A top-level one is owned by the parent's
  // root window, since the parent passed in may itself be a control.
  HWND owner = parent != nullptr ? (child ? parent : GetAncestor(parent, GA_ROOT)) : nullptr;

  RECT frame{0, 0, to_x(resource.cx), to_y(resource.cy)};
  // The template's size describes the client area, so a top-level dialog grows by its caption and
  // borders. The position does not shift with it.
  if (!child) AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int x = to_x(resource.x) + frame.left;
  int y = to_y(resource.y) + frame.top;
  if (!child) {
    // Relative to the owner's client area unless DS_ABSALIGN.
    POINT origin{0, 0};
    if (owner != nullptr && (style & DS_ABSALIGN) == 0) ClientToScreen(owner, &origin);
    x = to_x(resource.x) + origin.x;
    y = to_y(resource.y) + origin.y;
    // Centring replaces the template position altogether and uses the outer size, in the primary
    // screen's area left free by panels and taskbars.
    if ((style & (DS_CENTER | DS_CENTERMOUSE)) != 0) {
      QScreen* screen = QGuiApplication::primaryScreen();
      QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
      x = area.x() + (area.width() - width) / 2;
      y = area.y() + (area.height() - height) / 2;
    }
  }

  const char* class_name = resource.window_class != nullptr ? resource.window_class : "#32770";
  // WS_VISIBLE is held back so that the dialog does not appear before its controls exist and
  // WM_INITDIALOG has run; the end of this function applies it.
  HWND dialog = CreateWindowExA(ex_style, class_name, resource.caption, style & ~WS_VISIBLE, x, y,
                                width, height, owner, nullptr, instance, nullptr);
  if (dialog == nullptr) {
    // No window exists to carry the font yet, so it has to be released here.
    if (own_font != nullptr) DeleteObject(own_font);
    return nullptr;
  }
  Window* window = FromHandle(dialog);
  window->is_dialog = true;
  window->modal = modal;
  // Holds only a font made for this dialog, and is null when the shared default GUI font is in
  // use, so the two can be told apart later.
  window->dialog_font = own_font;
  // The DWLP_ slots live in the window's extra storage, which must have room for them before the
  // procedure is stored. A template with its own window class may have reserved less.
  if (window->extra.size() < 3) window->extra.resize(3, 0);
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
  if (window->client != nullptr) window->client->setFont(FontFromHandle(font));
  SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  // Creation order fixes the order of the child list, and with it tab order, group bounds and
  // which control wins a shared mnemonic.
  for (const DialogControlResource& control : resource.controls) {
    DWORD control_style = control.style | WS_CHILD;
    HWND item = CreateWindowExA(control.ex_style, control.class_name,
                                control.text != nullptr ? control.text : "", control_style,
                                to_x(control.x), to_y(control.y), to_x(control.cx),
                                to_y(control.cy), dialog,
                                reinterpret_cast<HMENU>(static_cast<LONG_PTR>(control.id)),
                                instance, nullptr);
    // Creating a control can run code that destroys the dialog, so this is tested before the item
    // itself is looked at.
    if (!IsWindow(dialog)) return nullptr;
    if (item == nullptr) {
      // With DS_NOFAILCREATE a control that cannot be created is left out; without it one failure
      // takes down the whole dialog.
      if ((resource.style & DS_NOFAILCREATE) != 0) continue;
      DestroyWindow(dialog);
      return nullptr;
    }
    SendMessageA(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }

  // Found before WM_INITDIALOG because the procedure receives it as wParam, the control about to
  // get the focus.
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  LRESULT wants_focus =
      SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init_param);
  if (!IsWindow(dialog)) return nullptr;
  // Fetched again, since the procedure has just run arbitrary code.
  window = FromHandle(dialog);
  // A nonzero answer lets the dialog manager set the focus; zero means the procedure chose a
  // control itself. While the dialog is still hidden the control is only remembered, and
  // RestoreFocus uses it when the dialog is activated or focused.
  if (wants_focus != 0 && first != nullptr && IsWindow(first)) {
    window->dialog_focus = first;
    if (IsWindowVisible(dialog)) DialogSetFocus(first);
  }
  // A procedure may call EndDialog during WM_INITDIALOG; such a dialog must not flash up on
  // screen.
  if ((resource.style & WS_VISIBLE) != 0 && !window->dialog_ended) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

}  // namespace

// ---- [SECTION] Dialog class procedure ----

LRESULT CALLBACK DialogWindowProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(handle, DWLP_DLGPROC));
  INT_PTR handled = procedure != nullptr ? procedure(handle, message, wparam, lparam) : 0;
  // The procedure may have destroyed the window, after which its slots can no longer be read.
  if (!IsWindow(handle)) return handled;
  switch (message) {
    // These answer with the procedure's own return value.
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return handled;
    default:
      break;
  }
  // For other messages the procedure's return value only says whether it handled them. The actual
  // result is what it left in DWLP_MSGRESULT.
  if (handled != 0) return GetWindowLongPtrA(handle, DWLP_MSGRESULT);
  return DefDlgProcA(handle, message, wparam, lparam);
}

}  // namespace ks::win32

using namespace ks::win32;

// The dialog class's default handling, used when the dialog procedure left a
// message alone.
LRESULT DefDlgProcA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  switch (message) {
    // Closing does not destroy the dialog; it posts the same command as the Cancel button and
    // leaves the decision to the procedure. A disabled Cancel button therefore blocks closing too.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(handle, kIdCancel);
      if (cancel == nullptr || IsWindowEnabled(cancel)) {
        PostMessageA(handle, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        SaveFocus(handle);
      } else if (!window->minimized) {
        RestoreFocus(handle);
      }
      return 0;
    // The dialog window hands the focus straight on to one of its controls.
    case WM_SETFOCUS:
      RestoreFocus(handle);
      return 0;
    case WM_KILLFOCUS:
      return 0;
    case WM_NEXTDLGCTL: {
      HWND target = nullptr;
      // The low word of lparam selects the meaning of wparam: nonzero makes it the handle of the
      // control to focus, zero makes it a direction, where nonzero means backwards.
      if (LOWORD(lparam) != 0) {
        target = reinterpret_cast<HWND>(wparam);
      } else {
        target = GetNextDlgTabItem(handle, GetFocus(), wparam != 0);
      }
      if (IsControlOf(handle, target)) DialogSetFocus(target);
      return 0;
    }
    case DM_GETDEFID: {
      HWND button = DefaultButton(handle);
      if (button == nullptr) return 0;
      // DC_HASDEFID in the high word tells a found button apart from the plain 0 returned when
      // there is none.
      return MAKELRESULT(static_cast<WORD>(GetDlgCtrlID(button)), DC_HASDEFID);
    }
    case DM_SETDEFID: {
      // The old button has to be looked up before default_id changes, because DefaultButton
      // consults that field first. Afterwards the old one loses its default look and the new one
      // gains it, so that one button at a time is drawn as the default.
      HWND old = DefaultButton(handle);
      window->default_id = static_cast<LONG_PTR>(wparam);
      HWND now = DefaultButton(handle);
      if (old != nullptr && old != now) SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (now != nullptr) SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_GETDLGCODE:
      return 0;
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

// ---- [SECTION] Navigation ----

HWND GetDlgItem(HWND dialog, int id) {
  Window* window = FromHandle(dialog);
  if (window == nullptr) return nullptr;
  for (HWND child : window->children) {
    Window* c = FromHandle(child);
    if (c != nullptr && static_cast<int>(c->id) == id) return child;
  }
  return nullptr;
}

// A null control, or one outside the dialog, gives the first tab stop, or the last when going
// backwards. A window nested inside a control counts as that control.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  Window* window = FromHandle(dialog);
  if (window == nullptr) return nullptr;
  std::vector<HWND> stops;
  for (HWND child : window->children) {
    Window* c = FromHandle(child);
    if (c != nullptr && (c->style & WS_TABSTOP) != 0 && Usable(child)) stops.push_back(child);
  }
  if (stops.empty()) return nullptr;
  HWND start = DirectChild(dialog, control);
  const auto& list = window->children;
  auto at = std::find(list.begin(), list.end(), start);
  if (start == nullptr || at == list.end()) return previous != FALSE ? stops.back() : stops.front();
  // Walk the Z order from the control, wrapping around.
  size_t count = list.size();
  auto index = static_cast<size_t>(at - list.begin());
  // Adding count before subtracting keeps the unsigned index from wrapping below zero: with 5
  // children, going back from index 0 gives (0 + 5 - 1) % 5 = 4. The last step returns to the
  // start, so a lone tab stop finds itself.
  for (size_t step = 1; step <= count; ++step) {
    size_t next = previous != FALSE ? (index + count - step) % count : (index + step) % count;
    HWND candidate = list[next];
    Window* c = FromHandle(candidate);
    if (c != nullptr && (c->style & WS_TABSTOP) != 0 && Usable(candidate)) return candidate;
  }
  return start;
}

// Moves cyclically inside the control's group and passes over hidden or disabled members.
// WS_TABSTOP plays no part here, which is how arrows reach radio buttons that Tab skips. A control
// with no usable neighbour gets itself back.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  Window* window = FromHandle(dialog);
  if (window == nullptr) return nullptr;
  HWND start = DirectChild(dialog, control);
  const auto& list = window->children;
  auto at = std::find(list.begin(), list.end(), start);
  if (at == list.end()) return GetNextDlgTabItem(dialog, nullptr, previous);
  // The group: from the last WS_GROUP control at or before the control, up to the
  // next WS_GROUP control.
  auto index = static_cast<size_t>(at - list.begin());
  size_t first = index;
  while (first > 0) {
    Window* c = FromHandle(list[first]);
    if (c != nullptr && (c->style & WS_GROUP) != 0) break;
    --first;
  }
  size_t end = index + 1;
  while (end < list.size()) {
    Window* c = FromHandle(list[end]);
    if (c != nullptr && (c->style & WS_GROUP) != 0) break;
    ++end;
  }
  size_t count = end - first;
  // Offsets are relative to the group's first member. For a group at indexes 3 to 6, going back
  // from 3 gives (0 + 4 - 1) % 4 = 3, so index 6.
  for (size_t step = 1; step < count; ++step) {
    size_t offset = index - first;
    size_t next = first + (previous != FALSE ? (offset + count - step) % count : (offset + step) % count);
    if (Usable(list[next])) return list[next];
  }
  return start;
}

// ---- [SECTION] IsDialogMessageA ----

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (msg == nullptr || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND focus = GetFocus();
  HWND target = msg->hwnd;
  switch (msg->message) {
    case WM_KEYDOWN: {
      LRESULT code = DialogCode(target, msg);
      // A control that claims this key gets it by normal dispatch. The breaks below for Tab and
      // arrows lead to the same place.
      if ((code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) != 0) break;
      switch (msg->wParam) {
        case VK_TAB: {
          if ((code & DLGC_WANTTAB) != 0) break;
          bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
          HWND next = GetNextDlgTabItem(dialog, IsControlOf(dialog, focus) ? focus : nullptr,
                                        back ? TRUE : FALSE);
          // Into a radio group: the checked button of the group takes the focus.
          if (next != nullptr && (DialogCode(next, nullptr) & DLGC_RADIOBUTTON) != 0 &&
              SendMessageA(next, BM_GETCHECK, 0, 0) != BST_CHECKED) {
            HWND member = next;
            for (int guard = 0; guard < 64; ++guard) {
              member = GetNextDlgGroupItem(dialog, member, FALSE);
              if (member == nullptr || member == next) break;
              if ((DialogCode(member, nullptr) & DLGC_RADIOBUTTON) != 0 &&
                  SendMessageA(member, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                next = member;
                break;
              }
            }
          }
          if (next != nullptr) DialogSetFocus(next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if ((code & DLGC_WANTARROWS) != 0) break;
          bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, focus, back ? TRUE : FALSE);
          if (next != nullptr && next != focus) {
            LRESULT next_code = DialogCode(next, nullptr);
            DialogSetFocus(next);
            Window* w = FromHandle(next);
            // For automatic radio buttons the choice follows the focus, so the arrow also clicks
            // the new one. Other controls in a group only receive the focus.
            if ((next_code & DLGC_RADIOBUTTON) != 0 && w != nullptr &&
                (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
              SendMessageA(next, BM_CLICK, 0, 0);
            }
          }
          return TRUE;
        }
        case VK_RETURN: {
          HWND button = nullptr;
          // A focused push button beats the default button, so Enter presses whatever button the
          // user has tabbed to.
          if (IsControlOf(dialog, focus) &&
              (DialogCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
            button = focus;
          } else {
            button = DefaultButton(dialog);
          }
          if (button != nullptr) {
            // A disabled button still uses up the key; it does not fall back to IDOK.
            if (IsWindowEnabled(button)) {
              SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
            }
          } else {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kIdOk, BN_CLICKED), 0);
          }
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = GetDlgItem(dialog, kIdCancel);
          // With no cancel control the command still goes out, with a null handle in lparam, so
          // the procedure can react to Escape anyway.
          if (cancel == nullptr || IsWindowEnabled(cancel)) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
          }
          return TRUE;
        }
        default:
          break;
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = DialogCode(target, msg);
      if ((code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) != 0) break;
      auto c = static_cast<unsigned char>(msg->wParam);
      // Tab, Enter and Escape do their work in WM_KEYDOWN, so their characters are dropped instead
      // of reaching a control that did not ask for them.
      if (c == '\t' || c == '\r' || c == 27) return TRUE;
      if (HandleMnemonic(dialog, c)) return TRUE;
      break;
    }
    // Unlike WM_CHAR, this does not ask the control for its dialog code, so Alt+letter works even
    // while an edit has the focus.
    case WM_SYSCHAR:
      if (HandleMnemonic(dialog, static_cast<unsigned char>(msg->wParam))) return TRUE;
      break;
    default:
      break;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// ---- [SECTION] Modal and modeless dialogs ----

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure,
                        LPARAM init_param) {
  EnsureApplication();
  const DialogResource* resource = FindDialogResource(instance, template_name);
  if (resource == nullptr) return nullptr;
  return BuildDialog(*resource, instance, parent, procedure, init_param, false);
}

// Returns the value given to EndDialog, -1 if the template is not found or the dialog cannot be
// built, and 0 if the loop ends without EndDialog having been called.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND parent, DLGPROC procedure,
                        LPARAM init_param) {
  EnsureApplication();
  const DialogResource* resource = FindDialogResource(instance, template_name);
  if (resource == nullptr) return -1;
  HWND owner = parent != nullptr ? GetAncestor(parent, GA_ROOT) : nullptr;
  // An owner that was already disabled, perhaps by another modal dialog, must stay so afterwards;
  // only what is disabled here is enabled again.
  bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner);
  if (owner_was_enabled) EnableWindow(owner, FALSE);
  HWND dialog = BuildDialog(*resource, instance, parent, procedure, init_param, true);
  INT_PTR result = -1;
  if (dialog != nullptr) {
    Window* window = FromHandle(dialog);
    // When WM_INITDIALOG has already called EndDialog, the loop is skipped and the result is taken
    // directly.
    if (!window->dialog_ended) {
      ShowWindow(dialog, SW_SHOWNORMAL);
      RunModalLoop(
          [dialog] {
            Window* w = FromHandle(dialog);
            return w == nullptr || w->dialog_ended;
          },
          dialog);
    }
    // The window may have been destroyed while the loop ran, so the earlier pointer must not be
    // reused.
    window = FromHandle(dialog);
    result = window != nullptr && window->dialog_ended ? window->dialog_result : 0;
  }
  // The owner comes back before the dialog goes, so that it is the one activated.
  if (owner_was_enabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) {
    if (owner != nullptr && IsWindowVisible(owner)) SetActiveWindow(owner);
    DestroyWindow(dialog);
  }
  return result;
}

// Only records the result and raises a flag; nothing is destroyed here, so the procedure can
// safely go on using its handle. DialogBoxParamA's loop sees the flag, leaves and destroys the
// window. A modeless dialog is merely hidden, and destroying it remains the caller's task.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* window = Dialog(dialog);
  if (window == nullptr) return FALSE;
  window->dialog_ended = true;
  window->dialog_result = result;
  if (!window->modal) ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

// ---- [SECTION] Dialog item helpers ----

BOOL CheckRadioButton(HWND dialog, int first_id, int last_id, int check_id) {
  if (!IsWindow(dialog)) return FALSE;
  for (int id = first_id; id <= last_id; ++id) {
    if (HWND button = GetDlgItem(dialog, id)) {
      SendMessageA(button, BM_SETCHECK, id == check_id ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return FALSE;
  SendMessageA(button, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return 0;
  return static_cast<UINT>(SendMessageA(button, BM_GETCHECK, 0, 0));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? SendMessageA(item, message, wparam, lparam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int max_count) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) {
    // Leaves an empty string for a missing control, so the caller never reads an uninitialised
    // buffer.
    if (text != nullptr && max_count > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, text, max_count));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The longest result, "-2147483648", takes 11 characters and a terminator. The same bits print
  // differently by sign: 0xFFFFFFFF becomes "-1" or "4294967295".
  char text[16];
  if (is_signed != FALSE) {
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  } else {
    std::snprintf(text, sizeof(text), "%u", value);
  }
  return SetDlgItemTextA(dialog, id, text);
}

// Accepts spaces, an optional minus when signed, digits and trailing spaces; anything else fails.
// Failure returns 0, just like the text "0", so only *translated tells them apart, and it stays
// FALSE until every test has passed.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  char text[64];
  if (translated != nullptr) *translated = FALSE;
  if (GetDlgItemTextA(dialog, id, text, sizeof(text)) == 0) return 0;
  const char* at = text;
  while (*at == ' ') ++at;
  bool negative = false;
  if (*at == '-' && is_signed != FALSE) {
    negative = true;
    ++at;
  }
  if (*at < '0' || *at > '9') return 0;
  unsigned long long value = 0;
  while (*at >= '0' && *at <= '9') {
    value = value * 10 + static_cast<unsigned>(*at - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit variable cannot overflow however many digits follow.
    if (value > 0xFFFFFFFFull) return 0;
    ++at;
  }
  while (*at == ' ') ++at;
  if (*at != '\0') return 0;
  // The negative side reaches one further: "-2147483648" passes, while "2147483648" is refused.
  if (is_signed != FALSE && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (translated != nullptr) *translated = TRUE;
  // Negating in 64 bits avoids overflow for the lowest value. A negative result comes back as its
  // two's complement bits: "-5" gives 4294967291, which the caller casts to int.
  return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

// Converts in place with the same divisors as BuildDialog, 4 across and 8 down, so converted
// rectangles line up with the template's controls. Windows that are not dialogs are refused.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  Window* window = Dialog(dialog);
  if (window == nullptr || rect == nullptr) return FALSE;
  SIZE units = DialogBaseUnits(window->font != nullptr ? window->font : DefaultGuiFont());
  rect->left = MulDiv(rect->left, units.cx, 4);
  rect->right = MulDiv(rect->right, units.cx, 4);
  rect->top = MulDiv(rect->top, units.cy, 8);
  rect->bottom = MulDiv(rect->bottom, units.cy, 8);
  return TRUE;
}
