// Input: Qt keyboard and mouse events become queued Win32 input messages for the
// window under them or with the focus; the key state; TranslateMessage; focus,
// activation, capture and the cursor.
//
// A native widget never sees an input event straight from Qt. The application-wide
// filter swallows it and queues a message; when that message reaches the control's
// own procedure (after any subclass procedure had its say), the procedure hands an
// equivalent event to the widget. So a subclass that drops WM_CHAR really stops the
// character, and a click reaches a button only after the focus change it caused
// (WM_KILLFOCUS, then WM_SETFOCUS) has been sent.
//
// Index of this file
//   [SECTION] Key state and key codes
//   [SECTION] Tickets
//   [SECTION] Input filter
//   [SECTION] Handing events to native widgets
//   [SECTION] TranslateMessage
//   [SECTION] Focus and activation
//   [SECTION] Capture and cursor
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <array>
#include <cstring>

#include "port_state.h"

namespace ks::win32 {

void QueueMessage(const MSG& msg);  // messages.cpp
// Puts the messages ahead of those already waiting. TranslateMessage needs this to keep characters
// next to their key.
void QueueMessagesFirst(const std::vector<MSG>& messages);

namespace {

// Two key tables exist because events wait in the queue. GetKeyState answers from the moment of
// the message being handled, and GetAsyncKeyState from the latest event Qt reported.
struct InputState {
  std::array<BYTE, 256> keys{};        // as of the last message retrieved
  std::array<BYTE, 256> async_keys{};  // as of the last Qt event
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  POINT cursor{0, 0};
  HCURSOR current_cursor = nullptr;
  // Balance of ShowCursor calls; the cursor is hidden while it is below zero.
  int cursor_count = 0;
  // Above zero while an event is being handed to a widget. It is a counter, not a flag, because a
  // handler can cause another delivery inside the first.
  int delivering = 0;
  int user_action = 0;
  // Size of a ring: a ticket can be found until 512 newer ones have been issued, after which its
  // slot is taken over.
  static constexpr size_t kTickets = 512;
  std::array<InputTicket, kTickets> tickets;
  // The id that currently owns each slot, which lets FindTicket tell a live ticket from one that
  // was overwritten.
  std::array<uint32_t, kTickets> ticket_ids{};
  // Ids start at 1, because 0 in a message's upper half means it has no ticket.
  uint32_t next_ticket = 1;
};

InputState& Input() {
  static auto* state = new InputState();
  return *state;
}

// ---- [SECTION] Key state and key codes ----

UINT VirtualKeyFor(const QKeyEvent& event) {
  // Qt names the character a key produced, whereas a virtual key names the key itself. Shifted
  // characters are therefore mapped back to their key on a US layout: "!" to 1, "(" to 9, and "<"
  // to the comma key.
  int key = event.key();
  // Qt uses the same key code for both sets of digits and operators, so this flag is what
  // separates VK_NUMPAD5 from "5" and VK_MULTIPLY from Shift+8.
  bool keypad = (event.modifiers() & Qt::KeypadModifier) != 0;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return keypad ? static_cast<UINT>(VK_NUMPAD0 + (key - Qt::Key_0))
                  : static_cast<UINT>('0' + (key - Qt::Key_0));
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<UINT>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : '8';
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    default: return 0xE7;  // VK_PACKET: a character without a key of its own
  }
}

// The reverse mapping, for keys a widget acts on by code. It returns 0 for the rest, such as
// punctuation and the numeric keypad, whose characters travel as WM_CHAR.
int QtKeyFor(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + static_cast<int>(vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + static_cast<int>(vk - '0');
  if (vk >= VK_F1 && vk <= VK_F1 + 23) return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
  switch (vk) {
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_TAB: return Qt::Key_Tab;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_RETURN: return Qt::Key_Return;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_HOME: return Qt::Key_Home;
    case VK_END: return Qt::Key_End;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_SPACE: return Qt::Key_Space;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    default: return 0;
  }
}

// Bit 0x80 means down and bit 0x01 is the toggle. From 0x00, a press gives 0x81, a repeat leaves
// 0x81, a release gives 0x01, the next press 0x80 and its release 0x00. Caps Lock is read from the
// toggle bit.
void SetKey(std::array<BYTE, 256>& keys, UINT vk, bool down) {
  if (vk >= 256) return;
  BYTE& slot = keys[vk];
  if (down && (slot & 0x80) == 0) slot ^= 0x01;  // toggle on each press
  slot = static_cast<BYTE>(down ? (slot | 0x80) : (slot & ~0x80));
}

// Sets the generic modifier and its left-hand key together. The virtual key passed in doesn't tell
// the sides apart, so the left one stands for both.
void SetKeyWithSides(std::array<BYTE, 256>& keys, UINT vk, bool down) {
  SetKey(keys, vk, down);
  if (vk == VK_SHIFT) SetKey(keys, VK_LSHIFT, down);
  if (vk == VK_CONTROL) SetKey(keys, VK_LCONTROL, down);
  if (vk == VK_MENU) SetKey(keys, VK_LMENU, down);
}

// Works from the full set of held buttons instead of the one that changed, so a release that went
// unseen is corrected by the next mouse event.
void SetButtons(std::array<BYTE, 256>& keys, Qt::MouseButtons buttons) {
  SetKey(keys, VK_LBUTTON, (buttons & Qt::LeftButton) != 0);
  SetKey(keys, VK_RBUTTON, (buttons & Qt::RightButton) != 0);
  SetKey(keys, VK_MBUTTON, (buttons & Qt::MiddleButton) != 0);
}

// Built from the event's own buttons and modifiers, so the flags describe the moment of the event
// even if the message is handled much later.
WPARAM MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WPARAM flags = 0;
  if ((buttons & Qt::LeftButton) != 0) flags |= MK_LBUTTON;
  if ((buttons & Qt::RightButton) != 0) flags |= MK_RBUTTON;
  if ((buttons & Qt::MiddleButton) != 0) flags |= MK_MBUTTON;
  if ((modifiers & Qt::ShiftModifier) != 0) flags |= MK_SHIFT;
  if ((modifiers & Qt::ControlModifier) != 0) flags |= MK_CONTROL;
  return flags;
}

// ---- [SECTION] Tickets ----

LPARAM IssueTicket(InputTicket ticket, LPARAM low) {
  InputState& input = Input();
  uint32_t id = input.next_ticket++;
  // When the counter wraps it skips 0, which is reserved for messages without a ticket.
  if (input.next_ticket == 0) input.next_ticket = 1;
  // Ids 1 and 513 both land in slot 1, so issuing 513 replaces ticket 1.
  size_t slot = id % InputState::kTickets;
  input.tickets[slot] = std::move(ticket);
  input.ticket_ids[slot] = id;
  // The id takes the upper 32 bits and the ordinary Win32 value the lower 32: id 3 with low part
  // 0x00140032 gives 0x0000000300140032. Coordinate macros read just the low part, so window
  // procedures see normal values. This needs a 64-bit LPARAM.
  return static_cast<LPARAM>((static_cast<ULONG_PTR>(id) << 32) |
                             (static_cast<ULONG_PTR>(low) & 0xFFFFFFFFu));
}

// Stamps the message with the current time and the recorded cursor position, so mouse handlers
// must update Input().cursor before they call it.
void Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = timeGetTime();
  msg.pt = Input().cursor;
  QueueMessage(msg);
}

// ---- [SECTION] Input filter ----

bool IsMenuWidget(const QWidget* widget) {
  // Climbs from the widget to its own top-level window. A popup menu is itself a window, so the
  // type test has to come before the window test that ends the climb.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<const QMenuBar*>(w) != nullptr || qobject_cast<const QMenu*>(w) != nullptr) {
      return true;
    }
    if (w->isWindow()) break;
  }
  return false;
}

// Converts a global position to the packed client coordinates of the receiving window, which under
// capture may not be the window beneath the pointer.
LPARAM ClientPoint(HWND window, const QPointF& global) {
  POINT point{static_cast<LONG>(global.x()), static_cast<LONG>(global.y())};
  Window* target = FromHandle(window);
  if (target != nullptr && target->client != nullptr) {
    QPoint local = target->client->mapFromGlobal(global.toPoint());
    // The client widget of a control holds the control's non-client border too.
    NonClient nc = NonClientFor(target->style, target->ex_style, false, target->IsChild());
    if (target->IsChild()) {
      // With a border of 2 pixels, widget position (10, 8) becomes client position (8, 6).
      // DeliverMouseToWidget adds the border back.
      point = POINT{local.x() - nc.left, local.y() - nc.top};
    } else {
      point = POINT{local.x(), local.y()};
    }
  } else {
    ScreenToClient(window, &point);
  }
  // Passing through SHORT keeps the sign of positions left of or above the window, which capture
  // makes common: -5 is stored as 0xFFFB and reads back as -5.
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(point.x)),
                    static_cast<WORD>(static_cast<SHORT>(point.y)));
}

void ReleaseAllKeys() {
  for (auto* keys : {&Input().keys, &Input().async_keys}) {
    // Clears the down bit but keeps the toggle bit, so Caps Lock and Num Lock keep their state.
    for (BYTE& key : *keys) key &= 0x01;
  }
}

class InputFilter : public QObject {
 public:
  // Returning true swallows the event and false lets Qt carry on with it. The tests run from
  // general to specific, and an event that passes them all becomes a queued message.
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
        break;
      case QEvent::ApplicationDeactivate:
        // Keys and buttons released while another program had the input would stay
        // down for ever.
        ReleaseAllKeys();
        return false;
      default:
        return false;
    }
    // Events sent by the delivery functions come through this filter too. Without the counter test
    // they would be queued again and not reach the widget. Objects that aren't widgets are let
    // through, so that Qt can go on to address the widget itself.
    if (Input().delivering > 0 || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    // Ours only when the widget's own top-level window is one of our windows: a Qt
    // dialog parented on a window runs its own loop and keeps its input.
    QWidget* top = widget->window();
    if (WindowForWidget(top) == nullptr) return false;
    // Menus and menu bars keep their Qt input and work without queued messages.
    if (IsMenuWidget(widget)) return false;
    HWND target = WindowForWidget(widget);
    if (target == nullptr) return false;
    // A disabled window (a modal dialog's owner, say) takes no input at all.
    for (Window* w = FromHandle(target); w != nullptr;
         w = w->IsChild() ? FromHandle(w->parent) : nullptr) {
      // The walk goes from the control through its parents to the top-level window, so one
      // disabled ancestor is enough to block the input.
      if ((w->style & WS_DISABLED) != 0) {
        // Accepting the override keeps Qt from running a shortcut for a window that should ignore
        // the key.
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return true;
      }
    }

    switch (event->type()) {
      case QEvent::ShortcutOverride:
        // Keys go through the queue first; Qt's shortcuts and mnemonics must not
        // act ahead of them.
        event->accept();
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        OnKey(target, *static_cast<QKeyEvent*>(event));
        return true;
      case QEvent::InputMethod:
        OnInputMethod(target, *static_cast<QInputMethodEvent*>(event));
        return true;
      case QEvent::Wheel:
        OnWheel(target, *static_cast<QWheelEvent*>(event));
        return true;
      default:
        // The types let through above leave just presses, releases, double clicks and moves here,
        // so the cast to QMouseEvent holds.
        OnMouse(target, widget, *static_cast<QMouseEvent*>(event));
        return true;
    }
  }

 private:
  static HWND KeyTarget(HWND target) {
    // A key Qt gave to a top-level window itself (no native control holds Qt's
    // focus) belongs to the window with our focus in that top level.
    HWND focus = GetFocus();
    if (focus != nullptr && RootOf(focus) == RootOf(target) && !FromHandle(target)->IsChild()) {
      return focus;
    }
    return target;
  }

  static void OnKey(HWND target, const QKeyEvent& event) {
    target = KeyTarget(target);
    bool down = event.type() == QEvent::KeyPress;
    UINT vk = VirtualKeyFor(event);
    SetKeyWithSides(Input().async_keys, vk, down);
    // Alt combinations and F10 are system keys, which the menu bar answers.
    bool alt = ((event.modifiers() & Qt::AltModifier) != 0 && vk != VK_MENU) || vk == VK_F10;
    UINT message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    LPARAM low = 1;
    if (alt) low |= 1 << 29;
    if (!down) low |= static_cast<LPARAM>(0xC0000000u);
    if (down && event.isAutoRepeat()) low |= 1 << 30;
    InputTicket ticket;
    if (down) {
      // One WM_CHAR a character, in the ANSI code page, as "A" windows get them.
      const std::string text = ToAnsi(event.text());
      std::string typed;
      for (char c : text) {
        // Delete types nothing on Windows; other controls characters do.
        if (static_cast<unsigned char>(c) != 0x7F) typed.push_back(c);
      }
      // Shift+Tab comes as Key_Backtab, with no text or some other control character
      // depending on where it came from; it types a Tab as on Windows.
      if (event.key() == Qt::Key_Backtab) {
        typed.clear();
        typed.push_back('\t');
      }
      ticket.text = std::move(typed);
    }
    Post(target, message, vk, IssueTicket(std::move(ticket), low));
  }

  static void OnInputMethod(HWND target, const QInputMethodEvent& event) {
    target = KeyTarget(target);
    const std::string text = ToAnsi(event.commitString());
    for (char c : text) {
      Post(target, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
  }

  static void OnWheel(HWND target, const QWheelEvent& event) {
    QPointF global = event.globalPosition();
    Input().cursor = POINT{static_cast<LONG>(global.x()), static_cast<LONG>(global.y())};
    // The window under the pointer gets the wheel, as desktops do today (Windows 10's
    // default too), so the wheel over a view or a trackbar needs no click first; a
    // window that has no use for it hands it to its parent.
    HWND receiver = target;
    int delta = event.angleDelta().y();
    WPARAM wparam = MAKEWPARAM(MouseKeyFlags(event.buttons(), event.modifiers()),
                               static_cast<WORD>(static_cast<SHORT>(delta)));
    Post(receiver, WM_MOUSEWHEEL, wparam,
         MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(global.x())),
                    static_cast<WORD>(static_cast<SHORT>(global.y()))));
  }

  static void OnMouse(HWND target, QWidget* widget, const QMouseEvent& event) {
    InputState& input = Input();
    QPointF global = event.globalPosition();
    input.cursor = POINT{static_cast<LONG>(global.x()), static_cast<LONG>(global.y())};
    SetButtons(input.async_keys, event.buttons());
    // A window holding the capture receives the mouse wherever the pointer is. A stale capture
    // handle is ignored.
    HWND receiver = input.capture != nullptr && IsWindow(input.capture) ? input.capture : target;
    Window* window = FromHandle(receiver);
    if (window == nullptr) return;

    UINT message = WM_MOUSEMOVE;
    Qt::MouseButton button = event.button();
    // Only classes with CS_DBLCLKS get a double-click message. For the others the second press
    // arrives as an ordinary button-down.
    bool double_click = event.type() == QEvent::MouseButtonDblClick &&
                        (window->window_class->style & CS_DBLCLKS) != 0;
    if (event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonDblClick) {
      message = button == Qt::RightButton    ? (double_click ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN)
                : button == Qt::MiddleButton ? (double_click ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN)
                                             : (double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
      // A click activates the top-level window it lands in before anything else.
      HWND root = RootOf(receiver);
      // Activation sends its messages right away, while the click is merely queued, so the window
      // has handled WM_ACTIVATE before it sees the button.
      if (root != nullptr && root != GetActiveWindow() && IsWindowEnabled(root)) {
        ActivateTopLevel(root, true);
      }
    } else if (event.type() == QEvent::MouseButtonRelease) {
      message = button == Qt::RightButton    ? WM_RBUTTONUP
                : button == Qt::MiddleButton ? WM_MBUTTONUP
                                             : WM_LBUTTONUP;
    } else if (input.capture == nullptr) {
      // Sent directly, so the window can choose its cursor before the move itself is taken from
      // the queue. While the mouse is captured no WM_SETCURSOR is sent.
      SendMessageA(receiver, WM_SETCURSOR, reinterpret_cast<WPARAM>(receiver),
                   MAKELPARAM(1 /* HTCLIENT */, WM_MOUSEMOVE));
    }
    InputTicket ticket;
    // Qt's event doesn't outlive this call, so the ticket keeps a clone for the later delivery.
    ticket.clone.reset(event.clone());
    // Remembers the exact widget Qt hit, which may be an inner part of the control that the
    // message is addressed to.
    ticket.target = widget;
    Post(receiver, message, MouseKeyFlags(event.buttons(), event.modifiers()),
         IssueTicket(std::move(ticket), ClientPoint(receiver, global)));
  }
};

}  // namespace

void InstallInputFilter() {
  static bool installed = false;
  // Further calls do nothing. The first one needs the application object to exist already.
  if (installed) return;
  installed = true;
  qApp->installEventFilter(new InputFilter());
}

const InputTicket* FindTicket(LPARAM lparam) {
  auto id = static_cast<uint32_t>(static_cast<ULONG_PTR>(lparam) >> 32);
  // Messages sent by the program and characters made by TranslateMessage have a zero upper half
  // and so no ticket.
  if (id == 0) return nullptr;
  InputState& input = Input();
  size_t slot = id % InputState::kTickets;
  // A slot taken over by a newer id counts as not found, and callers then rebuild the input from
  // the message alone. The returned pointer refers into the ring, so it must not be held across
  // code that may issue more tickets.
  return input.ticket_ids[slot] == id ? &input.tickets[slot] : nullptr;
}

// Brings the message-time key table up to the message being retrieved. If it weren't called for
// each one in order, GetKeyState would disagree with the message in hand.
void UpdateKeyStateFromMessage(const MSG& msg) {
  InputState& input = Input();
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: SetKeyWithSides(input.keys, static_cast<UINT>(msg.wParam), true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: SetKeyWithSides(input.keys, static_cast<UINT>(msg.wParam), false); break;
    case WM_LBUTTONDOWN:
    // In classes that ask for double clicks, this message replaces the second button-down, so it
    // has to count as a press.
    case WM_LBUTTONDBLCLK: SetKey(input.keys, VK_LBUTTON, true); break;
    case WM_LBUTTONUP: SetKey(input.keys, VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: SetKey(input.keys, VK_RBUTTON, true); break;
    case WM_RBUTTONUP: SetKey(input.keys, VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: SetKey(input.keys, VK_MBUTTON, true); break;
    case WM_MBUTTONUP: SetKey(input.keys, VK_MBUTTON, false); break;
    default: break;
  }
}

bool IsDeliveringInput() { return Input().delivering > 0; }

// Scopes may nest; InUserAction stays true until the outermost one ends.
UserActionScope::UserActionScope() { ++Input().user_action; }
UserActionScope::~UserActionScope() { --Input().user_action; }
bool InUserAction() { return Input().user_action > 0; }

// ---- [SECTION] Handing events to native widgets ----

namespace {

// Holds the counter that makes InputFilter let events through. Being a scope object, it also
// restores the counter on the early returns of the delivery functions.
class DeliveryScope {
 public:
  DeliveryScope() { ++Input().delivering; }
  ~DeliveryScope() { --Input().delivering; }
};

// Reads the message-time table, so an event rebuilt from a message has the modifiers that applied
// at that point in the queue, even if the user has let go since.
Qt::KeyboardModifiers CurrentModifiers() {
  Qt::KeyboardModifiers modifiers;
  if ((GetKeyState(VK_SHIFT) & 0x8000) != 0) modifiers |= Qt::ShiftModifier;
  if ((GetKeyState(VK_CONTROL) & 0x8000) != 0) modifiers |= Qt::ControlModifier;
  if ((GetKeyState(VK_MENU) & 0x8000) != 0) modifiers |= Qt::AltModifier;
  return modifiers;
}

}  // namespace

void DeliverMouseToWidget(HWND control, QWidget* widget, UINT message, WPARAM wparam,
                          LPARAM lparam) {
  if (widget == nullptr) return;
  DeliveryScope delivering;
  UserActionScope user;
  const InputTicket* ticket = FindTicket(lparam);
  // The ticket is used only when its widget is this control or lies inside it. Under capture the
  // pointer may have been over another window's widget, and then the event is rebuilt from the
  // message's coordinates.
  if (ticket != nullptr && ticket->clone != nullptr && ticket->target != nullptr &&
      (ticket->target == widget || widget->isAncestorOf(ticket->target))) {
    // Copied out of the ring first, because a handler may run for long and its new tickets could
    // take over this slot.
    std::unique_ptr<QEvent> copy(ticket->clone->clone());
    QPointer<QWidget> target = ticket->target;
    auto* mouse = static_cast<QMouseEvent*>(copy.get());
    // Positions are relative to the receiving widget.
    QPointF local = target->mapFromGlobal(mouse->globalPosition());
    QMouseEvent event(mouse->type(), local, mouse->scenePosition(), mouse->globalPosition(),
                      mouse->button(), mouse->buttons(), mouse->modifiers());
    QApplication::sendEvent(target, &event);
    return;
  }
  // A message without its Qt event (sent by the program or a test): make one at the
  // message's position.
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  switch (message) {
    case WM_LBUTTONDOWN: type = QEvent::MouseButtonPress; button = Qt::LeftButton; break;
    case WM_LBUTTONDBLCLK: type = QEvent::MouseButtonDblClick; button = Qt::LeftButton; break;
    case WM_LBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::LeftButton; break;
    case WM_RBUTTONDOWN: type = QEvent::MouseButtonPress; button = Qt::RightButton; break;
    case WM_RBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::RightButton; break;
    default: break;
  }
  Window* window = FromHandle(control);
  NonClient nc = window != nullptr ? NonClientFor(window->style, window->ex_style, false, true)
                                   : NonClient{};
  // Message coordinates start inside the border and widget coordinates outside it, so the border
  // is added: (8, 6) with a 2 pixel border is (10, 8) in the widget.
  QPoint point(GET_X_LPARAM(lparam) + nc.left, GET_Y_LPARAM(lparam) + nc.top);
  // Compound widgets take clicks in an inner child, so the event goes to the child at that point,
  // or to the widget itself if there is none.
  QWidget* receiver = widget->childAt(point);
  if (receiver == nullptr) receiver = widget;
  QPoint local = receiver->mapFrom(widget, point);
  Qt::MouseButtons buttons;
  if ((wparam & MK_LBUTTON) != 0) buttons |= Qt::LeftButton;
  if ((wparam & MK_RBUTTON) != 0) buttons |= Qt::RightButton;
  // Qt's button set includes the button on its press and excludes it on its release, whatever the
  // sender put in wParam.
  if (type == QEvent::MouseButtonPress) buttons |= button;
  if (type == QEvent::MouseButtonRelease) buttons &= ~Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(local), QPointF(receiver->mapToGlobal(local)),
                    QPointF(receiver->mapToGlobal(local)), button, buttons, CurrentModifiers());
  QApplication::sendEvent(receiver, &event);
}

void DeliverKeyToWidget(QWidget* widget, UINT message, WPARAM wparam, LPARAM lparam) {
  if (widget == nullptr) return;
  DeliveryScope delivering;
  UserActionScope user;
  if (message == WM_KEYDOWN || message == WM_KEYUP) {
    int key = QtKeyFor(static_cast<UINT>(wparam));
    if (key == 0) return;
    QKeyEvent event(message == WM_KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease, key,
                    CurrentModifiers());
    QApplication::sendEvent(widget, &event);
    return;
  }
  if (message != WM_CHAR) return;
  auto byte = static_cast<unsigned char>(wparam & 0xFF);
  if (byte >= 0x80) {
    // A character of the ANSI code page's upper half: one byte, one character.
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, QString(FromAnsiByte(byte)));
    QApplication::sendEvent(widget, &event);
    return;
  }
  int key = 0;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QString text;
  switch (byte) {
    case 8: key = Qt::Key_Backspace; break;
    case 9: key = Qt::Key_Tab; break;
    case 13: key = Qt::Key_Return; text = QStringLiteral("\r"); break;
    case 27: key = Qt::Key_Escape; break;
    default:
      if (byte < 0x20) {
        // Control characters: Ctrl+letter (copy, paste, cut, undo, select all).
        key = Qt::Key_A + (byte - 1);
        modifiers = Qt::ControlModifier;
      } else {
        text = QString(QChar(byte));
        key = (byte >= 'a' && byte <= 'z') ? Qt::Key_A + (byte - 'a') : byte;
      }
      break;
  }
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &event);
}

}  // namespace ks::win32

using namespace ks::win32;

// ---- [SECTION] TranslateMessage ----

BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  bool system = msg->message == WM_SYSKEYDOWN;
  std::string text;
  if (const InputTicket* ticket = FindTicket(msg->lParam)) {
    text = ticket->text;
  } else {
    // A key posted without a Qt event: type what a US layout would.
    auto vk = static_cast<UINT>(msg->wParam);
    // The modifiers come from the message-time table, so they match the key's place in the queue.
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    bool caps = (GetKeyState(VK_CAPITAL) & 0x0001) != 0;
    bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (vk >= 'A' && vk <= 'Z') {
      if (control) {
        // Control with a letter types its position in the alphabet: Ctrl+C gives 3.
        text.push_back(static_cast<char>(vk - 'A' + 1));
      } else {
        // Shift and Caps Lock cancel each other: one of them gives a capital, both or neither a
        // small letter.
        text.push_back(static_cast<char>((shift != caps) ? vk : vk - 'A' + 'a'));
      }
    } else if (vk >= '0' && vk <= '9' && !shift) {
      text.push_back(static_cast<char>(vk));
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
      text.push_back(static_cast<char>('0' + (vk - VK_NUMPAD0)));
    } else if (vk == VK_SPACE) {
      text.push_back(' ');
    } else if (vk == VK_RETURN) {
      text.push_back('\r');
    } else if (vk == VK_BACK) {
      text.push_back('\b');
    } else if (vk == VK_TAB) {
      text.push_back('\t');
    } else if (vk == VK_ESCAPE) {
      text.push_back('\x1b');
    }
  }
  // Keys such as the arrows or Shift type nothing, and no message is queued for them.
  if (text.empty()) return FALSE;
  // Characters are posted messages, which Windows hands out before any further input:
  // they go ahead of the keys still waiting, so a Backspace acts before the arrow
  // typed after it. They keep the key's lParam but not its ticket.
  std::vector<MSG> characters;
  for (char c : text) {
    MSG character{};
    character.hwnd = msg->hwnd;
    character.message = system ? WM_SYSCHAR : WM_CHAR;
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xC3 stays 0xC3 and isn't
    // sign-extended into a huge value.
    character.wParam = static_cast<unsigned char>(c);
    character.lParam = msg->lParam & 0xFFFFFFFF;
    character.time = msg->time;
    character.pt = msg->pt;
    characters.push_back(character);
  }
  QueueMessagesFirst(characters);
  return TRUE;
}

// ---- [SECTION] Focus and activation ----

HWND GetFocus() {
  // The stored handle may outlive its window, so it is checked each time and reported as null once
  // the window is gone.
  HWND focus = Input().focus;
  return IsWindow(focus) ? focus : nullptr;
}

HWND SetFocus(HWND handle) {
  InputState& input = Input();
  HWND old = GetFocus();
  if (handle == nullptr) {
    if (old == nullptr) return nullptr;
    input.focus = nullptr;
    if (Window* window = FromHandle(old); window != nullptr && window->client != nullptr) {
      (window->IsChild() ? window->client.data() : window->frame.data())->clearFocus();
    }
    ShowFocusMark(old, false);
    SendMessageA(old, WM_KILLFOCUS, 0, 0);
    return old;
  }
  Window* window = FromHandle(handle);
  if (window == nullptr) return nullptr;
  // A disabled window (or one inside a disabled top level) cannot take the focus.
  for (Window* w = window; w != nullptr; w = w->IsChild() ? FromHandle(w->parent) : nullptr) {
    if ((w->style & WS_DISABLED) != 0) return nullptr;
  }
  if (handle == old) return old;
  HWND root = RootOf(handle);
  if (root != GetActiveWindow()) {
    ActivateTopLevel(root, false);
    if (!IsWindow(handle)) return nullptr;
  }
  old = GetFocus();
  if (handle == old) return old;
  input.focus = handle;
  // A dialog remembers its focused control, to give the focus back to it later.
  if (Window* dialog = FromHandle(root); dialog != nullptr && dialog->is_dialog && root != handle) {
    dialog->dialog_focus = handle;
  }
  if (old != nullptr) {
    ShowFocusMark(old, false);
    SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  }
  // The kill-focus handler may have moved the focus on.
  if (input.focus != handle || !IsWindow(handle)) return old;
  if (Window* target = FromHandle(handle); target != nullptr && target->client != nullptr) {
    QWidget* widget = target->IsChild() ? target->client.data() : target->frame.data();
    widget->setFocus(Qt::OtherFocusReason);
  }
  ShowFocusMark(handle, true);
  SendMessageA(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

namespace ks::win32 {

void ActivateTopLevel(HWND handle, bool send_focus, bool follow_window_system) {
  InputState& input = Input();
  HWND root = RootOf(handle);
  HWND old = IsWindow(input.active) ? input.active : nullptr;
  if (root == old) {
    // Still active, but the focus went away (a disabled spell under a modal box):
    // activation gives it back, as when the window became active.
    HWND focus = GetFocus();
    // Sends WM_ACTIVATE again only if the focus is missing or in another top level, so repeated
    // activation of a window that has the focus causes no messages.
    if (root != nullptr && send_focus && (focus == nullptr || RootOf(focus) != root)) {
      SendMessageA(root, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(root)), 0);
    }
    return;
  }
  // Set before any message, so GetActiveWindow answers with the new window inside the handlers of
  // both the old and the new one.
  input.active = root;
  if (old != nullptr) {
    // The old window hears that it lost activation before the new one hears that it gained it.
    // Each WM_ACTIVATE names the other window in lParam.
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)),
                 reinterpret_cast<LPARAM>(root));
  }
  if (root == nullptr) {
    // With no active window there can be no focus either.
    if (GetFocus() != nullptr) SetFocus(nullptr);
    return;
  }
  // With follow_window_system set the frame is neither raised nor activated, and just the
  // bookkeeping and messages happen. A hidden frame is left alone too.
  if (Window* window = FromHandle(root); !follow_window_system && window != nullptr &&
                                         window->frame != nullptr && window->frame->isVisible()) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->frame->raise();
    window->frame->activateWindow();
  }
  SendMessageA(root, WM_NCACTIVATE, TRUE, 0);
  // No focus is set here; that is left to the window's handling of this message.
  SendMessageA(root, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(root)),
               reinterpret_cast<LPARAM>(old));
}

// Drops a window from the input state without sending it WM_KILLFOCUS or WM_CAPTURECHANGED.
void ForgetWindowInput(HWND handle) {
  InputState& input = Input();
  if (input.focus == handle) input.focus = nullptr;
  if (input.capture == handle) {
    input.capture = nullptr;
  }
  if (input.active == handle) {
    // Cleared before the owner is activated, so ActivateTopLevel finds no old window and sends no
    // deactivation to this one.
    input.active = nullptr;
    Window* window = FromHandle(handle);
    HWND owner = window != nullptr ? window->owner : nullptr;
    // An owner that is hidden or still disabled isn't activated, so a modal dialog's owner has to
    // be enabled again before the dialog gets here. The handle must also still resolve, or the
    // owner can't be found.
    if (owner != nullptr && IsWindowVisible(owner) && IsWindowEnabled(owner)) {
      ActivateTopLevel(owner, true);
    }
  }
}

}  // namespace ks::win32

HWND GetActiveWindow() {
  HWND active = Input().active;
  return IsWindow(active) ? active : nullptr;
}

HWND SetActiveWindow(HWND handle) {
  HWND old = GetActiveWindow();
  // An invalid handle is refused, but null goes through, which is how the program gives up
  // activation.
  if (handle != nullptr && !IsWindow(handle)) return nullptr;
  ActivateTopLevel(handle, true);
  return old;
}

// No separate foreground window is tracked; it is the same as the active one.
HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND handle) {
  if (!IsWindow(handle)) return FALSE;
  ActivateTopLevel(handle, true);
  return TRUE;
}

// ---- [SECTION] Capture and cursor ----

HWND SetCapture(HWND handle) {
  InputState& input = Input();
  HWND old = GetCapture();
  if (!IsWindow(handle)) return old;
  // Set before the old holder is told, so its handler already sees the new capture. Setting the
  // same window again sends nothing.
  input.capture = handle;
  if (old != nullptr && old != handle) {
    SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
  }
  return old;
}

BOOL ReleaseCapture() {
  InputState& input = Input();
  HWND old = GetCapture();
  // Cleared first, so a handler that calls ReleaseCapture again finds no capture and sends no
  // second message.
  input.capture = nullptr;
  if (old != nullptr) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  HWND capture = Input().capture;
  return IsWindow(capture) ? capture : nullptr;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  // On X the server knows where the pointer is now; events still on their way
  // would report places it has left (after SetCursorPos, for instance).
  if (qApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
    QPoint now = QCursor::pos();
    Input().cursor = POINT{now.x(), now.y()};
  }
  *point = Input().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  EnsureApplication();
  // Recorded at once, so GetCursorPos gives the new position without waiting for a mouse event.
  Input().cursor = POINT{x, y};
  QCursor::setPos(x, y);
  return TRUE;
}

namespace {

// The shape is set on the client widget of the window that holds the capture, or else of the one
// under the recorded position. Over other programs' windows it does nothing.
void ApplyCursorShape() {
  InputState& input = Input();
  HWND over = GetCapture();
  if (over == nullptr) {
    QWidget* widget = QApplication::widgetAt(input.cursor.x, input.cursor.y);
    over = widget != nullptr ? WindowForWidget(widget) : nullptr;
  }
  Window* window = FromHandle(over);
  if (window == nullptr || window->client == nullptr) return;
  // A negative count hides the cursor whatever its shape, and a null cursor hides it whatever the
  // count.
  if (input.cursor_count < 0 || input.current_cursor == nullptr) {
    window->client->setCursor(Qt::BlankCursor);
  } else {
    window->client->setCursor(CursorFromHandle(input.current_cursor));
  }
}

}  // namespace

HCURSOR SetCursor(HCURSOR cursor) {
  InputState& input = Input();
  HCURSOR old = input.current_cursor;
  input.current_cursor = cursor;
  if (old != cursor) ApplyCursorShape();
  return old;
}

HCURSOR GetCursor() { return Input().current_cursor; }

int ShowCursor(BOOL show) {
  InputState& input = Input();
  // Calls must balance: after two hides the count is -2, one show brings it to -1 with the cursor
  // still hidden, and a second to 0.
  input.cursor_count += show != FALSE ? 1 : -1;
  ApplyCursorShape();
  return input.cursor_count;
}

BOOL GetKeyboardState(PBYTE key_state) {
  if (key_state == nullptr) return FALSE;
  // The caller's buffer must hold 256 bytes, one for each virtual key.
  std::memcpy(key_state, Input().keys.data(), 256);
  return TRUE;
}

BOOL SetKeyboardState(PBYTE key_state) {
  if (key_state == nullptr) return FALSE;
  // Replaces just the message-time table: GetKeyState and the modifiers of rebuilt events follow
  // it, while GetAsyncKeyState doesn't change.
  std::memcpy(Input().keys.data(), key_state, 256);
  return TRUE;
}

SHORT GetKeyState(int virtual_key) {
  if (virtual_key < 0 || virtual_key >= 256) return 0;
  BYTE state = Input().keys[static_cast<size_t>(virtual_key)];
  // A key that is down and toggled, 0x81, becomes 0x8001. The high bit makes the SHORT negative,
  // so callers may test for a value below zero as well as mask it.
  return static_cast<SHORT>(((state & 0x80) != 0 ? 0x8000 : 0) | (state & 0x01));
}

SHORT GetAsyncKeyState(int virtual_key) {
  if (virtual_key < 0 || virtual_key >= 256) return 0;
  BYTE state = Input().async_keys[static_cast<size_t>(virtual_key)];
  // Reports just whether the key is down; the low bit stays clear.
  return static_cast<SHORT>((state & 0x80) != 0 ? 0x8000 : 0);
}

BOOL MessageBeep(UINT type) {
  // Every type gives the same system beep.
  QApplication::beep();
  return TRUE;
}
