// The message queue of the one user-interface thread, the procedure chain, the
// default window procedure and the nested modal loop.
//
// Posted messages (PostMessageA, PostQuitMessage and the input the filter turns Qt
// events into) wait in one first-in first-out queue; WM_QUIT keeps its place in it,
// so a loop ends at the quit message and whatever was queued after it stays unread.
// Sent messages call the procedure at once.
//
// Index of this file
//   [SECTION] Queue
//   [SECTION] Procedures
//   [SECTION] Retrieval and dispatch
//   [SECTION] Default window procedure
//   [SECTION] Modal operation
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "port_state.h"

namespace ks::win32 {
namespace {

struct Queue {
  std::deque<MSG> messages;
  LONG last_message_time = 0;
  int modal_depth = 0;
};

Queue& TheQueue() {
  static auto* queue = new Queue();
  return *queue;
}

bool IsInputMessage(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

bool Matches(const MSG& msg, HWND window, UINT filter_min, UINT filter_max) {
  if (msg.message == WM_QUIT) return true;
  if (window == reinterpret_cast<HWND>(-1)) {
    if (msg.hwnd != nullptr) return false;
  } else if (window != nullptr && msg.hwnd != window) {
    return false;
  }
  if (filter_min == 0 && filter_max == 0) return true;
  return msg.message >= filter_min && msg.message <= filter_max;
}

// Lets Qt deliver what the window system has for us (input becomes queued messages),
// and runs deferred deletions, which no Qt event loop runs for the port.
void PumpQt(bool wait) {
  QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents
                                       : QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// Adds a message at the end of the queue. Mouse moves are coalesced as Windows does:
// a move still waiting for the same window is replaced by the newer one.
void QueueMessage(const MSG& msg) {
  auto& messages = TheQueue().messages;
  if (msg.message == WM_MOUSEMOVE && !messages.empty() &&
      messages.back().message == WM_MOUSEMOVE && messages.back().hwnd == msg.hwnd) {
    messages.back() = msg;
    return;
  }
  messages.push_back(msg);
}

// Puts messages at the head of the queue, in their order.
void QueueMessagesFirst(const std::vector<MSG>& messages) {
  auto& queue = TheQueue().messages;
  queue.insert(queue.begin(), messages.begin(), messages.end());
}

}  // namespace ks::win32

using namespace ks::win32;

// ---- [SECTION] Procedures ----

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  if (procedure == nullptr) return 0;
  return procedure(window, message, wparam, lparam);
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  return CallWindowProcA(window->procedure, handle, message, wparam, lparam);
}

BOOL PostMessageA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  if (handle != nullptr && !IsWindow(handle)) return FALSE;
  EnsureApplication();
  MSG msg{};
  msg.hwnd = handle;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = timeGetTime();
  GetCursorPos(&msg.pt);
  QueueMessage(msg);
  // Wake a loop that waits for Qt events.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  EnsureApplication();
  MSG msg{};
  msg.message = WM_QUIT;
  msg.wParam = static_cast<WPARAM>(exit_code);
  msg.time = timeGetTime();
  QueueMessage(msg);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
}

// ---- [SECTION] Retrieval and dispatch ----

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  EnsureApplication();
  PumpQt(false);
  auto& messages = TheQueue().messages;
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (!Matches(*it, window, filter_min, filter_max)) continue;
    MSG found = *it;
    if ((remove & PM_REMOVE) != 0) {
      messages.erase(it);
      TheQueue().last_message_time = static_cast<LONG>(found.time);
      if (IsInputMessage(found.message)) UpdateKeyStateFromMessage(found);
    }
    if (msg != nullptr) *msg = found;
    return TRUE;
  }
  return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
  EnsureApplication();
  // Waiting for a window that does not exist would never end.
  if (msg == nullptr ||
      (window != nullptr && window != reinterpret_cast<HWND>(-1) && !IsWindow(window))) {
    return -1;
  }
  while (!PeekMessageA(msg, window, filter_min, filter_max, PM_REMOVE)) PumpQt(true);
  return msg != nullptr && msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
  EnsureApplication();
  if (!TheQueue().messages.empty()) return TRUE;
  PumpQt(true);
  return TRUE;
}

LONG GetMessageTime() { return TheQueue().last_message_time; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// TranslateMessage lives in input.cpp beside the keyboard mapping.

// ---- [SECTION] Default window procedure ----

LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<LPCSTR>(lparam);
      window->text = text != nullptr ? text : "";
      if (!window->IsChild() && window->frame != nullptr) {
        window->frame->setWindowTitle(FromUtf8(window->text));
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      if (buffer == nullptr || wparam == 0) return 0;
      size_t count = std::min<size_t>(window->text.size(), wparam - 1);
      // A title is UTF-8: never end inside one of its characters. A control's text
      // has one byte a character.
      while (!window->IsChild() && count > 0 && count < window->text.size() &&
             (static_cast<unsigned char>(window->text[count]) & 0xC0) == 0x80) {
        --count;
      }
      std::memcpy(buffer, window->text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(window->text.size());
    case WM_SETFONT: window->font = reinterpret_cast<HFONT>(wparam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(window->font);
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(handle, WM_CLOSE, 0, 0);
      if ((wparam & 0xFFF0) == SC_MINIMIZE) ShowWindow(handle, SW_MINIMIZE);
      if ((wparam & 0xFFF0) == SC_RESTORE) ShowWindow(handle, SW_RESTORE);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window.
      if (wparam == VK_F4 && !window->IsChild()) {
        PostMessageA(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      if (wparam == VK_F10) OpenMenuBarItem(RootOf(handle), 0);
      return 0;
    case WM_SYSCHAR:
      // Alt+letter opens the menu bar's pop-up with that mnemonic.
      if (!OpenMenuBarItem(RootOf(handle), static_cast<unsigned char>(wparam))) MessageBeep(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !window->minimized) SetFocus(handle);
      return 0;
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_MOUSEWHEEL:
      if (window->IsChild() && window->parent != nullptr) {
        return SendMessageA(window->parent, message, wparam, lparam);
      }
      return 0;
    case WM_SETCURSOR:
      if (window->IsChild() && window->parent != nullptr &&
          SendMessageA(window->parent, WM_SETCURSOR, wparam, lparam) != 0) {
        return TRUE;
      }
      if (LOWORD(lparam) == 1 /* HTCLIENT */) {
        SetCursor(window->window_class->cursor);
        return TRUE;
      }
      return FALSE;
    case WM_WINDOWPOSCHANGED: {
      auto* position = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (position == nullptr) return 0;
      if ((position->flags & SWP_NOSIZE) == 0) SendSizeMessage(handle);
      if (IsWindow(handle) && (position->flags & SWP_NOMOVE) == 0) {
        POINT origin{0, 0};
        if (window->IsChild()) {
          origin = POINT{window->rect.left, window->rect.top};
        } else {
          ClientToScreen(handle, &origin);
        }
        SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      return 0;
    }
    case WM_PAINT: return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return 0;
    case WM_NCHITTEST: return 1;  // HTCLIENT
    default: return 0;
  }
}

// ---- [SECTION] Modal operation ----

namespace ks::win32 {

ModalOwnerScope::ModalOwnerScope(HWND owner) {
  owner_root_ = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
  if (owner_root_ == nullptr) return;
  was_enabled_ = IsWindowEnabled(owner_root_) != FALSE;
  if (was_enabled_) EnableWindow(owner_root_, FALSE);
}

ModalOwnerScope::~ModalOwnerScope() {
  if (owner_root_ == nullptr || !IsWindow(owner_root_)) return;
  if (was_enabled_) {
    EnableWindow(owner_root_, TRUE);
    if (IsWindowVisible(owner_root_)) ActivateTopLevel(owner_root_, true);
  }
}

bool RunModalLoop(const std::function<bool()>& done, HWND dialog) {
  EnsureApplication();
  ++TheQueue().modal_depth;
  bool quit = false;
  while (!done()) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (done()) break;
      PumpQt(true);
      continue;
    }
    if (msg.message == WM_QUIT) {
      // The outer loop must see the quit message too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      quit = true;
      break;
    }
    if (dialog != nullptr && IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  --TheQueue().modal_depth;
  return !quit;
}

}  // namespace ks::win32
