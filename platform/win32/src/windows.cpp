// The window manager: window classes, the handle table, creation and destruction,
// geometry, styles, text, window and class longs, showing and enabling.
//
// Index of this file
//   [SECTION] Handle table and classes
//   [SECTION] Top-level frame widget
//   [SECTION] Geometry
//   [SECTION] Creation and destruction
//   [SECTION] Showing, enabling, moving
//   [SECTION] Relations
//   [SECTION] Text and longs
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <unistd.h>

#include "port_state.h"

namespace ks::win32 {

// ---- [SECTION] Handle table and classes ----

namespace {

// The state shared by the functions below. The windows map owns the Window objects, and the handle
// value is the key, so a handle is never a pointer to be dereferenced.
struct Tables {
  std::unordered_map<ULONG_PTR, std::unique_ptr<Window>> windows;
  // Shared pointers, because each window holds a reference to its class beside this list.
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Rises by 2 for each window and is never lowered, giving 0x10010, 0x10012, 0x10014 and so on. A
  // value is not given out again after its window dies, so a stale handle finds nothing instead of
  // a newer window.
  ULONG_PTR next_handle = 0x10010;
  ATOM next_atom = 0xC000;
  // Counts the top-level windows that were created with a default position, to stagger them.
  int default_position = 0;
  // Raised while SyncGeometry moves widgets, so that the frame's resize and move events are not
  // taken for the user's.
  bool syncing_geometry = false;
};

Tables& State() {
  // Never destroyed: the program's static objects still call the port at exit.
  static auto* tables = new Tables();
  return *tables;
}

// Class names compare without regard to case, so "Button" finds "BUTTON".
bool SameName(const std::string& a, LPCSTR b) { return _stricmp(a.c_str(), b) == 0; }

}  // namespace

// The pointer holds until DestroyTree erases the entry; adding other windows does not move the
// object. A message handler may destroy its own window, so code that sends a message must look the
// handle up again before it touches the Window.
Window* FromHandle(HWND handle) {
  if (handle == nullptr) return nullptr;
  auto& windows = State().windows;
  auto it = windows.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == windows.end() ? nullptr : it->second.get();
}

// Climbs through parents while the window is a child with a live parent. Owners are not followed,
// so an owned dialog is its own root; a stale handle gives null.
HWND RootOf(HWND handle) {
  Window* window = FromHandle(handle);
  while (window != nullptr && window->IsChild() && FromHandle(window->parent) != nullptr) {
    window = FromHandle(window->parent);
  }
  return window == nullptr ? nullptr : window->handle;
}

// The name may be a string or an atom. A class of the asking instance, or a built-in one, wins at
// once; otherwise the first match from another instance serves as a fallback. If instances A and B
// both registered "View" in that order, B gets its own and C gets A's.
WindowClass* FindClass(LPCSTR name, HINSTANCE instance) {
  if (name == nullptr) return nullptr;
  WindowClass* any = nullptr;
  for (auto& window_class : State().classes) {
    bool match = IS_INTRESOURCE(name)
                     ? window_class->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                     : SameName(window_class->name, name);
    if (!match) continue;
    if (window_class->instance == instance || window_class->built_in) return window_class.get();
    if (any == nullptr) any = window_class.get();
  }
  return any;
}

namespace {

// Turns the raw pointer from FindClass into the owning one in the list, so that a window can share
// ownership of its class. A class that is not in the list gives null.
std::shared_ptr<WindowClass> SharedClass(WindowClass* window_class) {
  for (auto& entry : State().classes) {
    if (entry.get() == window_class) return entry;
  }
  return nullptr;
}

// Returns the new atom, or 0 when the class is refused. A built-in name is taken for every
// instance, whereas two instances may each register the same application name. The class name must
// be a string here, not an atom.
ATOM AddClass(const WNDCLASSEXA& description, WidgetFactory factory, bool built_in) {
  if (description.lpszClassName == nullptr || description.lpfnWndProc == nullptr) return 0;
  if (IS_INTRESOURCE(description.lpszClassName)) return 0;
  for (auto& window_class : State().classes) {
    if (SameName(window_class->name, description.lpszClassName) &&
        (window_class->built_in || window_class->instance == description.hInstance)) {
      return 0;  // already registered
    }
  }
  auto window_class = std::make_shared<WindowClass>();
  window_class->name = description.lpszClassName;
  window_class->style = description.style;
  window_class->procedure = description.lpfnWndProc;
  // Negative byte counts become zero, so the slot calculation in CreateWindowExA never starts from
  // a negative size.
  window_class->class_extra = std::max(0, description.cbClsExtra);
  window_class->window_extra = std::max(0, description.cbWndExtra);
  window_class->instance = description.hInstance;
  window_class->icon = description.hIcon;
  window_class->small_icon = description.hIconSm;
  window_class->cursor = description.hCursor;
  window_class->background = description.hbrBackground;
  // A menu given as an integer resource is not a string pointer and must not be read as one;
  // menu_name then stays empty.
  if (description.lpszMenuName != nullptr && !IS_INTRESOURCE(description.lpszMenuName)) {
    window_class->menu_name = description.lpszMenuName;
  }
  window_class->make_widget = factory;
  window_class->built_in = built_in;
  window_class->atom = State().next_atom++;
  State().classes.push_back(window_class);
  return window_class->atom;
}

}  // namespace

void RegisterBuiltInClasses() {
  static bool done = false;
  if (done) return;
  // Set before the loop, so a nested call made while the classes are being added returns at once.
  done = true;
  struct BuiltIn {
    const char* name;
    WNDPROC procedure;
    // Null makes CreateWindowExA fall back to a ClientWidget, as the dialog class below does.
    WidgetFactory factory;
    UINT style;
    int extra;
  };
  const BuiltIn classes[] = {
      {"BUTTON", ButtonProc, MakeButtonWidget, CS_DBLCLKS, 0},
      {"EDIT", EditProc, MakeEditWidget, CS_DBLCLKS, 0},
      {"LISTBOX", ListBoxProc, MakeListBoxWidget, CS_DBLCLKS, 0},
      {"COMBOBOX", ComboBoxProc, MakeComboBoxWidget, CS_DBLCLKS, 0},
      {"STATIC", StaticProc, MakeStaticWidget, 0, 0},
      {TRACKBAR_CLASSA, TrackbarProc, MakeTrackbarWidget, 0, 0},
      {STATUSCLASSNAMEA, StatusBarProc, MakeStatusBarWidget, 0, 0},
      // The dialog class: three pointer-sized slots (DWLP_MSGRESULT, DWLP_DLGPROC,
      // DWLP_USER).
      {"#32770", DialogWindowProc, nullptr, CS_DBLCLKS | CS_SAVEBITS, 24},
  };
  for (const BuiltIn& entry : classes) {
    WNDCLASSEXA description{};
    description.cbSize = sizeof(description);
    description.style = entry.style;
    description.lpfnWndProc = entry.procedure;
    description.cbWndExtra = entry.extra;
    description.hCursor = LoadCursorA(nullptr, entry.procedure == EditProc ? IDC_IBEAM : IDC_ARROW);
    description.lpszClassName = entry.name;
    AddClass(description, entry.factory, true);
  }
}

}  // namespace ks::win32

using namespace ks::win32;

// The size field must match exactly; a structure of another size is refused before its other
// fields are read.
ATOM RegisterClassExA(const WNDCLASSEXA* window_class) {
  EnsureApplication();
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXA)) return 0;
  return AddClass(*window_class, nullptr, false);
}

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  EnsureApplication();
  if (window_class == nullptr) return 0;
  // Zeroed first, so the one field the older structure lacks, hIconSm, stays null. Both
  // registration calls then share the checks in AddClass.
  WNDCLASSEXA description{};
  description.cbSize = sizeof(description);
  description.style = window_class->style;
  description.lpfnWndProc = window_class->lpfnWndProc;
  description.cbClsExtra = window_class->cbClsExtra;
  description.cbWndExtra = window_class->cbWndExtra;
  description.hInstance = window_class->hInstance;
  description.hIcon = window_class->hIcon;
  description.hCursor = window_class->hCursor;
  description.hbrBackground = window_class->hbrBackground;
  description.lpszMenuName = window_class->lpszMenuName;
  description.lpszClassName = window_class->lpszClassName;
  return AddClass(description, nullptr, false);
}

// Only a class of exactly this instance qualifies; there is no fallback to other instances as in
// FindClass, and built-in classes cannot be removed. A null name is compared as atom 0, which
// matches nothing because atoms start at 0xC000.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  auto& classes = State().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    WindowClass& window_class = **it;
    if (window_class.built_in || window_class.instance != instance) continue;
    bool match = IS_INTRESOURCE(class_name)
                     ? window_class.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(class_name))
                     : SameName(window_class.name, class_name);
    if (!match) continue;
    // A class is kept as long as one live window uses it, so the caller must destroy its windows
    // first.
    for (auto& entry : State().windows) {
      if (entry.second->window_class.get() == &window_class) return FALSE;  // still in use
    }
    classes.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR class_name, WNDCLASSEXA* out) {
  EnsureApplication();
  WindowClass* window_class = FindClass(class_name, instance);
  if (window_class == nullptr || out == nullptr) return FALSE;
  out->style = window_class->style;
  out->lpfnWndProc = window_class->procedure;
  out->cbClsExtra = window_class->class_extra;
  out->cbWndExtra = window_class->window_extra;
  out->hInstance = window_class->instance;
  out->hIcon = window_class->icon;
  out->hCursor = window_class->cursor;
  out->hbrBackground = window_class->background;
  out->lpszMenuName = nullptr;
  // Points into the class record itself, so the caller may use it only while the class stays
  // registered.
  out->lpszClassName = window_class->name.c_str();
  out->hIconSm = window_class->small_icon;
  return TRUE;
}

// Cuts the name to fit and always terminates it. With room for 4 characters, "BUTTON" is written
// as "BUT" and the result is 3, the count without the terminator.
int GetClassNameA(HWND handle, LPSTR name, int max_count) {
  Window* window = FromHandle(handle);
  if (window == nullptr || name == nullptr || max_count <= 0) return 0;
  const std::string& text = window->window_class->name;
  int count = std::min<int>(static_cast<int>(text.size()), max_count - 1);
  std::memcpy(name, text.data(), static_cast<size_t>(count));
  name[count] = '\0';
  return count;
}

// Changes the record that all windows of the class share and returns the old value. Zero is
// ambiguous: it stands for a stale handle, an index not handled here, or an old value that was
// zero.
ULONG_PTR SetClassLongPtrA(HWND handle, int index, LONG_PTR value) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  WindowClass& window_class = *window->window_class;
  ULONG_PTR old = 0;
  switch (index) {
    case GCLP_HICON:
    case GCLP_HICONSM: {
      HICON& slot = index == GCLP_HICON ? window_class.icon : window_class.small_icon;
      old = reinterpret_cast<ULONG_PTR>(slot);
      slot = reinterpret_cast<HICON>(value);
      // Icons are shown by the frames, so each live window of the class is updated at once.
      for (auto& entry : State().windows) {
        if (entry.second->window_class.get() == &window_class) ApplyClassIcon(*entry.second);
      }
      return old;
    }
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(window_class.cursor);
      window_class.cursor = reinterpret_cast<HCURSOR>(value);
      return old;
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(window_class.background);
      window_class.background = reinterpret_cast<HBRUSH>(value);
      return old;
    case GCLP_WNDPROC:
      old = reinterpret_cast<ULONG_PTR>(window_class.procedure);
      // Existing windows keep the procedure they copied at creation; only windows created later
      // start with the new one.
      window_class.procedure = reinterpret_cast<WNDPROC>(value);
      return old;
    case GCL_STYLE:
      old = window_class.style;
      window_class.style = static_cast<UINT>(value);
      return old;
    default:
      return 0;
  }
}

ULONG_PTR GetClassLongPtrA(HWND handle, int index) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  const WindowClass& window_class = *window->window_class;
  switch (index) {
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(window_class.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(window_class.small_icon);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(window_class.cursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(window_class.background);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(window_class.procedure);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(window_class.instance);
    case GCL_STYLE: return window_class.style;
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(window_class.window_extra);
    case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(window_class.class_extra);
    default: return 0;
  }
}

// Handles of this port fit in 32 bits, so the 32-bit forms work for them too.
DWORD SetClassLongA(HWND window, int index, LONG value) {
  return static_cast<DWORD>(SetClassLongPtrA(window, index, value));
}

DWORD GetClassLongA(HWND window, int index) {
  return static_cast<DWORD>(GetClassLongPtrA(window, index));
}

// ---- [SECTION] Top-level frame widget ----

namespace ks::win32 {
namespace {

// The top-level widget of a top-level window: its layout holds the menu bar and the
// client widget. Closing, resizing and minimizing by the user become messages.
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND window) : QWidget(nullptr, Qt::Window), window_(window) {
    // Keeps clicks and the Tab key from moving Qt's own focus to the frame.
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);  // files, for windows that accept them
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!OfferDrag(window_, event)) event->ignore();
  }
  // Accepted without asking again, because Qt sends move events only after dragEnterEvent has
  // accepted the drag.
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    if (!DeliverDrop(window_, event)) event->ignore();
  }
  void closeEvent(QCloseEvent* event) override {
    // Ignored in every case, so Qt never closes the frame by itself. The request is posted as
    // SC_CLOSE and the window procedure decides; a disabled window, such as the owner of a modal
    // dialog, drops it.
    event->ignore();
    Window* window = FromHandle(window_);
    if (window == nullptr || (window->style & WS_DISABLED) != 0) return;
    PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    FollowUser();
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    FollowUser();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    Window* window = FromHandle(window_);
    if (window == nullptr) return;
    if (event->type() == QEvent::WindowStateChange) {
      bool minimized = (windowState() & Qt::WindowMinimized) != 0;
      // ShowWindow changes this flag too. Comparing first means that whichever side notices the
      // change first sends WM_SIZE and the other stays silent.
      if (minimized != window->minimized) {
        window->minimized = minimized;
        SendSizeMessage(window_);
      }
    } else if (event->type() == QEvent::ActivationChange) {
      // Acts only when Qt activated a frame that the port does not yet consider active. Without
      // the comparison, an activation the port started itself would be processed a second time.
      if (isActiveWindow() && GetActiveWindow() != window_ &&
          (window->style & WS_DISABLED) == 0) {
        ActivateTopLevel(window_, true, /*follow_window_system=*/true);
      }
    }
  }

 private:
  // Takes over a size or position the window system gave the frame.
  void FollowUser() {
    Window* window = FromHandle(window_);
    // Skips the events SyncGeometry causes, since the rectangle is already right then. Hidden and
    // minimized frames are skipped too, because their geometry is not one the user chose and would
    // overwrite the position to restore.
    if (window == nullptr || State().syncing_geometry || !isVisible() || window->minimized) {
      return;
    }
    // The menu bar is left out because it lies inside the frame widget. With a caption and sizing
    // frame the margins are 8, and 31 at the top, so a frame at (108, 131) of 800 x 600 gives the
    // rectangle (100, 100) to (916, 739).
    NonClient nc = NonClientFor(window->style, window->ex_style, false, false);
    QRect g = geometry();
    RECT now{g.x() - nc.left, g.y() - nc.top, g.x() + g.width() + nc.right,
             g.y() + g.height() + nc.bottom};
    RECT& old = window->rect;
    bool moved = now.left != old.left || now.top != old.top;
    bool sized = (now.right - now.left) != (old.right - old.left) ||
                 (now.bottom - now.top) != (old.bottom - old.top);
    if (!moved && !sized) return;
    // Stored before the messages go out, so handlers that ask for the window's position see the
    // new one. The window pointer is not used after that, as a handler may destroy the window.
    old = now;
    if (sized) SendSizeMessage(window_);
    if (moved) {
      POINT origin{0, 0};
      // WM_MOVE carries the screen position of the client area, not of the outer window rectangle.
      ClientToScreen(window_, &origin);
      SendMessageA(window_, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    }
  }

  // A handle rather than a pointer: the widget is deleted later than its Window, and events that
  // arrive in between must find nothing.
  HWND window_;
};

// Covers the inner widgets at every depth, such as the line edit inside a combo box. Inner widgets
// that are windows of their own, such as pop-ups, keep their policy.
void SetRecursiveNoFocus(QWidget* widget) {
  widget->setFocusPolicy(Qt::NoFocus);
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (!child->isWindow()) child->setFocusPolicy(Qt::NoFocus);
  }
}

// Window system decorations for a style: a caption bar with the buttons the style
// asks for, or none; owned windows are dialogs to the window manager.
Qt::WindowFlags FlagsFor(DWORD style, bool owned) {
  Qt::WindowFlags flags = owned ? Qt::Dialog : Qt::Window;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so the whole mask is compared. A
  // window with only WS_BORDER has no caption and becomes frameless.
  if ((style & WS_CAPTION) != WS_CAPTION) return flags | Qt::FramelessWindowHint;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  // The minimize and maximize buttons depend on WS_SYSMENU; without it their style bits have no
  // effect.
  if ((style & WS_SYSMENU) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
    if ((style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
  }
  return flags;
}

}  // namespace

// ---- [SECTION] Geometry ----

NonClient NonClientFor(DWORD style, DWORD ex_style, bool with_menu, bool is_child) {
  NonClient nc;
  int border = 0;
  // The first match wins, and the order matters because WS_CAPTION includes WS_DLGFRAME and
  // WS_BORDER. A captioned window with a sizing frame gets 8, one without gets 3, and a plain
  // border gives 1.
  if ((style & WS_THICKFRAME) != 0) {
    border = 8;  // sizing frame plus padding, as at 96 dots per inch
  } else if ((style & WS_DLGFRAME) != 0 || (ex_style & WS_EX_DLGMODALFRAME) != 0) {
    border = 3;
  } else if ((style & WS_BORDER) != 0) {
    border = 1;
  }
  // Edge styles add to the border already chosen: a sizing frame with a client edge comes to 10.
  if ((ex_style & WS_EX_CLIENTEDGE) != 0) border += 2;
  if ((ex_style & WS_EX_STATICEDGE) != 0) border += 1;
  // Controls draw their own borders inside their widget; only top-level windows have
  // a caption bar.
  nc.left = nc.right = nc.bottom = border;
  nc.top = border;
  // The caption sits on top of the border, so a sizing frame with a caption has a top margin of 8
  // + 23 = 31. The 23 must agree with SM_CYCAPTION in GetSystemMetrics.
  if (!is_child && (style & WS_CAPTION) == WS_CAPTION) nc.top += 23;
  if (with_menu) nc.top += MenuBarHeight();
  return nc;
}

SIZE ClientSize(const Window& window) {
  // For a child window the menu argument of creation was a control identifier, so only top-level
  // windows can lose height to a menu bar.
  bool with_menu = !window.IsChild() && window.menu != nullptr;
  NonClient nc = NonClientFor(window.style, window.ex_style, with_menu, window.IsChild());
  // An outer width of 816 with margins of 8 leaves 800. An outer height of 639 with 31 above and 8
  // below leaves 600.
  LONG width = window.rect.right - window.rect.left - nc.left - nc.right;
  LONG height = window.rect.bottom - window.rect.top - nc.top - nc.bottom;
  // A status bar takes its height from the bottom of the client area.
  if (const Window* status = FromHandle(window.status_bar); status != nullptr && (status->style & WS_VISIBLE) != 0) {
    height -= StatusBarHeight();
  }
  // A window smaller than its own margins has an empty client area, never a negative one.
  return SIZE{std::max<LONG>(0, width), std::max<LONG>(0, height)};
}

void SyncGeometry(Window& window) {
  if (window.frame == nullptr || window.in_parent_frame) return;  // the frame's layout places it
  // The old value is put back at the end instead of false, so a nested call does not lower the
  // guard while an outer one is still moving widgets.
  bool was = State().syncing_geometry;
  State().syncing_geometry = true;
  const RECT& r = window.rect;
  if (window.IsChild()) {
    window.frame->setGeometry(r.left, r.top, std::max<LONG>(0, r.right - r.left),
                              std::max<LONG>(0, r.bottom - r.top));
  } else {
    // No menu margin here: the frame's layout places the menu bar inside the frame widget, which
    // therefore covers menu and client together.
    NonClient nc = NonClientFor(window.style, window.ex_style, false, false);
    int width = std::max<int>(1, r.right - r.left - nc.left - nc.right);
    int height = std::max<int>(1, r.bottom - r.top - nc.top - nc.bottom);
    // Without a sizing frame the user cannot resize the window.
    if ((window.style & WS_THICKFRAME) == 0) {
      window.frame->setFixedSize(width, height);
    } else {
      // Lifts the limits an earlier setFixedSize may have left when the style had no sizing frame.
      // Qt would otherwise clamp the geometry set below to the old size.
      window.frame->setMinimumSize(0, 0);
      window.frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    window.frame->setGeometry(r.left + nc.left, r.top + nc.top, width, height);
  }
  State().syncing_geometry = was;
}

void SendSizeMessage(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  // A minimized window reports a size of zero, whatever its stored rectangle says.
  if (window->minimized) {
    SendMessageA(handle, WM_SIZE, SIZE_MINIMIZED, 0);
    return;
  }
  SIZE size = ClientSize(*window);
  // The width goes into the low word and the height into the high word: 800 x 600 is sent as
  // 0x02580320.
  SendMessageA(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.cx, size.cy));
}

namespace {

// Screen position of the client area's top-left corner.
POINT ClientOrigin(const Window& window) {
  // Unlike SyncGeometry this counts the menu bar, since the client area begins below it.
  bool with_menu = !window.IsChild() && window.menu != nullptr;
  NonClient nc = NonClientFor(window.style, window.ex_style, with_menu, window.IsChild());
  POINT origin{window.rect.left + nc.left, window.rect.top + nc.top};
  if (window.IsChild()) {
    if (Window* parent = FromHandle(window.parent)) {
      // A child's rectangle is relative to its parent's client area, so origins add up through the
      // ancestors. A borderless child at (10, 20) in a window at (100, 100) with margins of 8 and
      // 31 has its origin at (118, 151).
      POINT parent_origin = ClientOrigin(*parent);
      origin.x += parent_origin.x;
      origin.y += parent_origin.y;
    }
  }
  return origin;
}

}  // namespace
}  // namespace ks::win32

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  Window* window = FromHandle(handle);
  if (window == nullptr || rect == nullptr) return FALSE;
  *rect = window->rect;
  // Children store their rectangle in the parent's client coordinates; callers expect screen
  // coordinates, so the parent's client origin is added.
  if (window->IsChild()) {
    if (Window* parent = FromHandle(window->parent)) {
      POINT origin = ClientOrigin(*parent);
      rect->left += origin.x;
      rect->right += origin.x;
      rect->top += origin.y;
      rect->bottom += origin.y;
    }
  }
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  Window* window = FromHandle(handle);
  if (window == nullptr || rect == nullptr) return FALSE;
  SIZE size = ClientSize(*window);
  *rect = RECT{0, 0, size.cx, size.cy};
  return TRUE;
}

// The reverse of ClientSize for a wanted client area. For (0, 0) to (800, 600) with a caption, a
// sizing frame and no menu, the result is (-8, -31) to (808, 608). A visible status bar is not
// accounted for.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (rect == nullptr) return FALSE;
  EnsureApplication();
  NonClient nc = NonClientFor(style, ex_style, menu != FALSE, (style & WS_CHILD) != 0);
  rect->left -= nc.left;
  rect->top -= nc.top;
  rect->right += nc.right;
  rect->bottom += nc.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
  Window* window = FromHandle(handle);
  if (window == nullptr || point == nullptr) return FALSE;
  POINT origin = ClientOrigin(*window);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  Window* window = FromHandle(handle);
  if (window == nullptr || point == nullptr) return FALSE;
  POINT origin = ClientOrigin(*window);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

// A null window stands for the screen, with its origin at (0, 0). From an origin of (118, 151) to
// one of (108, 131), each point moves by (10, 20), and the result packs 10 into the low and 20
// into the high word. Zero can mean a stale handle or simply no offset.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0};
  POINT b{0, 0};
  if (from != nullptr && !ClientToScreen(from, &a)) return 0;
  if (to != nullptr && !ClientToScreen(to, &b)) return 0;
  LONG dx = a.x - b.x;
  LONG dy = a.y - b.y;
  for (UINT i = 0; points != nullptr && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

int GetSystemMetrics(int index) {
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  switch (index) {
    case SM_CXSCREEN: return screen != nullptr ? screen->geometry().width() : 800;
    case SM_CYSCREEN: return screen != nullptr ? screen->geometry().height() : 600;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    // Together with the padded border of 4 this makes the 8 that NonClientFor uses for a sizing
    // frame. Change the two together, or programs that compute window sizes from metrics will be
    // off.
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXPADDEDBORDER: return 4;
    case SM_CYMENU: return MenuBarHeight();
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

// ---- [SECTION] Creation and destruction ----

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  // The stages depend on each other: the record enters the table, the widgets are built and
  // placed, then WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE go out, and showing comes last.
  EnsureApplication();
  WindowClass* found = FindClass(class_name, instance);
  if (found == nullptr) return nullptr;
  bool child = (style & WS_CHILD) != 0;
  Window* parent_window = FromHandle(parent);
  // A child cannot exist without a live parent. A top-level window may have no owner at all, but a
  // stale handle for one fails the call.
  if (child && parent_window == nullptr) return nullptr;
  if (parent != nullptr && parent_window == nullptr) return nullptr;

  auto& state = State();
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.handle = reinterpret_cast<HWND>(state.next_handle);
  state.next_handle += 2;
  window.window_class = SharedClass(found);
  window.procedure = found->procedure;
  // Visibility is held back until ShowWindow at the end, which then sees a real change from hidden
  // to visible and sends WM_SHOWWINDOW.
  window.style = style & ~WS_VISIBLE;
  if (!child && (style & WS_POPUP) == 0) window.style |= WS_CLIPSIBLINGS;
  window.ex_style = ex_style;
  // DS_MODALFRAME lies in the low style bits, whose meaning depends on the class, so it counts
  // only for the dialog class.
  if (!child && (style & DS_MODALFRAME) != 0 && found->name == "#32770") {
    window.ex_style |= WS_EX_DLGMODALFRAME;
  }
  window.text = window_name != nullptr ? window_name : "";
  window.instance = instance;
  // Bytes are rounded up to whole 8-byte slots: 24 bytes give 3 slots and 4 bytes give 1. All
  // slots start at zero.
  window.extra.assign(static_cast<size_t>((found->window_extra + 7) / 8), 0);
  if (child) {
    window.parent = parent;
    // For child windows the menu argument carries the control identifier.
    window.id = reinterpret_cast<LONG_PTR>(menu);
  } else {
    // A child passed as owner is replaced by its top-level ancestor, so the owner recorded here is
    // a top-level window.
    window.owner = parent != nullptr ? RootOf(parent) : nullptr;
  }

  // Position and size.
  if (child) {
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    if (width == CW_USEDEFAULT) width = 0;
    if (height == CW_USEDEFAULT) height = 0;
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    if (x == CW_USEDEFAULT) {
      // Windows cascade in eight steps of 26 pixels: offsets 0, 26 and so on up to 182, then 0
      // again. A default x also replaces y, and a default width also replaces the height.
      int step = 26 * (state.default_position++ % 8);
      x = area.x() + 40 + step;
      y = area.y() + 40 + step;
    }
    if (width == CW_USEDEFAULT) {
      width = area.width() * 3 / 4;
      height = area.height() * 3 / 4;
    }
  }
  window.rect = RECT{x, y, x + width, y + height};

  HWND handle = window.handle;
  // Entered before any widget exists, so that code called while the widgets are built can already
  // look up the handle. Only ownership moves; the reference to the Window stays valid.
  state.windows.emplace(reinterpret_cast<ULONG_PTR>(handle), std::move(owned));

  // Qt widgets.
  if (child) {
    QWidget* parent_client = parent_window->client.data();
    QWidget* widget = found->make_widget != nullptr ? found->make_widget(window, parent_client)
                                                    : new ClientWidget(handle, parent_client);
    window.frame = widget;
    window.client = widget;
    SetRecursiveNoFocus(widget);
    MapWidget(widget, handle);  // its inner widgets find it through their parents
    widget->hide();
    // The list runs from top to bottom, so a new child starts below its earlier siblings.
    parent_window->children.push_back(handle);
    // A status bar of a top-level window stands below its client area, in the frame.
    if (found->name == STATUSCLASSNAMEA && !parent_window->IsChild() && parent_window->layout != nullptr) {
      // The layout now places the bar, and in_parent_frame makes SyncGeometry leave it alone. It
      // remains a child in the window tree, but its widget is a sibling of the parent's client
      // widget.
      widget->setParent(parent_window->frame.data());
      widget->setFixedHeight(StatusBarHeight());
      parent_window->layout->addWidget(widget);
      parent_window->status_bar = handle;
      window.in_parent_frame = true;
    }
  } else {
    auto* frame = new FrameWidget(handle);
    frame->setWindowFlags(FlagsFor(window.style, window.owner != nullptr));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Keeps the layout from forcing a minimum size on the frame, which would override the size
    // SyncGeometry sets.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    QWidget* client = found->make_widget != nullptr ? found->make_widget(window, frame)
                                                    : new ClientWidget(handle, frame);
    layout->addWidget(client);
    window.frame = frame;
    window.client = client;
    window.layout = layout;
    frame->setWindowTitle(FromUtf8(window.text));
    MapWidget(frame, handle);
    MapWidget(client, handle);
    SetRecursiveNoFocus(frame);
    ApplyClassIcon(window);
  }
  if (found->cursor != nullptr) window.client->setCursor(CursorFromHandle(found->cursor));
  // Done before the first message, so creation handlers already find the widgets at their size.
  SyncGeometry(window);

  CREATESTRUCTA create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cy = height;
  create.cx = width;
  create.y = y;
  create.x = x;
  create.style = static_cast<LONG>(style);
  create.lpszName = window_name;
  create.lpszClass = IS_INTRESOURCE(class_name) ? nullptr : class_name;
  create.dwExStyle = ex_style;
  // Either creation message can veto the window: FALSE from WM_NCCREATE or -1 from WM_CREATE
  // destroys it and the caller gets null.
  if (SendMessageA(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // A handler may have destroyed the window without vetoing it. From here on the earlier reference
  // to the Window is not used; each step looks the handle up again.
  if (!IsWindow(handle)) return nullptr;
  // Attached before the first WM_SIZE, because ClientSize subtracts the menu bar's height.
  if (!child && menu != nullptr) SetMenu(handle, menu);
  SendSizeMessage(handle);
  if (Window* created = FromHandle(handle)) {
    // A child reports its position within the parent's client area, a top-level window the screen
    // position of its client area.
    POINT origin{created->rect.left, created->rect.top};
    if (!child) {
      origin = POINT{0, 0};
      ClientToScreen(handle, &origin);
    }
    SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  }
  if ((style & WS_VISIBLE) != 0 && IsWindow(handle)) {
    // Children are shown without activation, so adding a control does not disturb the active
    // window.
    ShowWindow(handle, child ? SW_SHOWNA : SW_SHOW);
  }
  return IsWindow(handle) ? handle : nullptr;
}

namespace ks::win32 {
namespace {

// WM_DESTROY reaches a parent before its children, WM_NCDESTROY after them. Each message can run
// code that destroys the window, hence the lookup after each one. `top` marks the window the
// destruction began with; the widgets of its descendants are deleted along with its own widget.
void DestroyTree(HWND handle, bool top) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  // Makes a DestroyWindow call from one of the handlers return at once instead of starting a
  // second teardown.
  window->destroying = true;
  SendMessageA(handle, WM_DESTROY, 0, 0);
  window = FromHandle(handle);
  if (window == nullptr) return;
  // A copy, because handlers of the children may change the parent's list during the loop.
  std::vector<HWND> children = window->children;
  for (HWND child : children) DestroyTree(child, false);
  window = FromHandle(handle);
  if (window == nullptr) return;
  SendMessageA(handle, WM_NCDESTROY, 0, 0);
  window = FromHandle(handle);
  if (window == nullptr) return;

  // Comes after the last message and before the entry is erased, so focus, capture and activation
  // do not keep a handle that no longer exists.
  ForgetWindowInput(handle);
  if (window->menu != nullptr && !window->IsChild()) DestroyMenuOfWindow(handle);
  if (window->dialog_font != nullptr) {
    DeleteObject(window->dialog_font);
    window->dialog_font = nullptr;
  }
  // Descendants need no unlinking, since the list that names them dies with their parent.
  if (top && window->IsChild()) {
    if (Window* parent = FromHandle(window->parent)) {
      auto& list = parent->children;
      list.erase(std::remove(list.begin(), list.end(), handle), list.end());
    }
  }
  QWidget* frame = window->frame.data();
  if (frame != nullptr) {
    // The widgets outlive the record until Qt deletes them, so their links are cut now; events
    // still on the way would otherwise lead to a dead handle.
    UnmapWidget(frame);
    if (window->client != nullptr) UnmapWidget(window->client.data());
    for (QWidget* inner : frame->findChildren<QWidget*>()) UnmapWidget(inner);
    if (top) {
      frame->hide();
      if (window->IsChild()) frame->setParent(nullptr);
      // Deferred because the destruction may have been started from an event handler of this very
      // widget, which must return before the widget goes.
      frame->deleteLater();
    }
  }
  // The control's state is released while the handle is still in the table; the next line ends the
  // Window itself.
  window->control.reset();
  State().windows.erase(reinterpret_cast<ULONG_PTR>(handle));
}

}  // namespace
}  // namespace ks::win32

BOOL DestroyWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return FALSE;
  // Reached when a handler calls this during the destruction; the teardown already running
  // finishes the job.
  if (window->destroying) return TRUE;
  // Owned windows go first, as their owner's destruction takes them along.
  if (!window->IsChild()) {
    // Handles are collected first, because destroying a window erases entries from the map this
    // loop walks.
    std::vector<HWND> owned;
    for (auto& entry : State().windows) {
      if (!entry.second->IsChild() && entry.second->owner == handle) {
        owned.push_back(entry.second->handle);
      }
    }
    for (HWND other : owned) DestroyWindow(other);
  }
  window = FromHandle(handle);
  if (window == nullptr) return TRUE;
  // Hidden through ShowWindow while still live, so that the activation passes to the owner and the
  // focus leaves the window.
  if ((window->style & WS_VISIBLE) != 0) ShowWindow(handle, SW_HIDE);
  DestroyTree(handle, true);
  return TRUE;
}

BOOL IsWindow(HWND handle) { return FromHandle(handle) != nullptr ? TRUE : FALSE; }

// ---- [SECTION] Showing, enabling, moving ----

BOOL IsWindowVisible(HWND handle) {
  // A window counts as visible only if it and all its ancestors are: a shown control in a hidden
  // dialog gives FALSE. Owners are not considered.
  for (Window* window = FromHandle(handle); window != nullptr;
       window = window->IsChild() ? FromHandle(window->parent) : nullptr) {
    if ((window->style & WS_VISIBLE) == 0) return FALSE;
  }
  return FromHandle(handle) != nullptr ? TRUE : FALSE;
}

// Looks at the window's own bit only, so a control in a disabled parent still counts as enabled.
BOOL IsWindowEnabled(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && (window->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && window->minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && (window->style & WS_MAXIMIZE) != 0 ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call succeeded. WM_SHOWWINDOW
// goes out only on a change of visibility and before the style bit changes.
BOOL ShowWindow(HWND handle, int command) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return FALSE;
  bool was_visible = (window->style & WS_VISIBLE) != 0;
  QWidget* frame = window->frame.data();
  switch (command) {
    case SW_HIDE: {
      if (!was_visible) return FALSE;
      SendMessageA(handle, WM_SHOWWINDOW, FALSE, 0);
      window = FromHandle(handle);
      if (window == nullptr) return TRUE;
      window->style &= ~WS_VISIBLE;
      if (frame != nullptr) frame->hide();
      if (window->in_parent_frame) SendSizeMessage(window->parent);  // the client area grew
      // Activation goes to the owner if that can take it, otherwise to no window. An owner that is
      // still disabled by a modal dialog is passed over.
      if (!window->IsChild() && GetActiveWindow() == handle) {
        HWND next = window->owner;
        ActivateTopLevel(IsWindowVisible(next) && IsWindowEnabled(next) ? next : nullptr, true);
      }
      // Keyboard input must not go on to a control that can no longer be seen, so a focus inside
      // the hidden window is dropped.
      if (HWND focus = GetFocus(); focus != nullptr && (focus == handle || IsChild(handle, focus))) {
        SetFocus(nullptr);
      }
      return TRUE;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!was_visible) SendMessageA(handle, WM_SHOWWINDOW, TRUE, 0);
      window = FromHandle(handle);
      if (window == nullptr) return was_visible;
      window->style |= WS_VISIBLE;
      if (window->IsChild()) {
        if (frame != nullptr) frame->show();
        return was_visible;
      }
      if (frame != nullptr) frame->showMinimized();
      // showMinimized may already have led to changeEvent, which sets the flag and sends WM_SIZE;
      // the test avoids a second message.
      if (!window->minimized) {
        window->minimized = true;
        SendSizeMessage(handle);
      }
      return was_visible;
    }
    default: {
      bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                      command != SW_SHOWMINNOACTIVE;
      if (!was_visible) SendMessageA(handle, WM_SHOWWINDOW, TRUE, 0);
      window = FromHandle(handle);
      if (window == nullptr) return was_visible;
      window->style |= WS_VISIBLE;
      if (window->IsChild()) {
        if (frame != nullptr) frame->show();
        if (window->in_parent_frame && !was_visible) SendSizeMessage(window->parent);  // it shrank
        return was_visible;
      }
      bool restore = window->minimized;
      window->minimized = false;  // before Qt reports the state change itself
      if (frame != nullptr) {
        // Applied while the frame is still hidden or minimized, so it appears at the stored
        // rectangle.
        SyncGeometry(*window);
        if (restore) {
          frame->showNormal();
        } else {
          frame->show();
        }
        if (Window* owner = FromHandle(window->owner); owner != nullptr && owner->frame) {
          // The native window handles exist only once the frames have been shown, so this cannot
          // move ahead of the show call. The link tells the window system to keep the window with
          // its owner.
          if (frame->windowHandle() != nullptr && owner->frame->windowHandle() != nullptr) {
            frame->windowHandle()->setTransientParent(owner->frame->windowHandle());
          }
        }
      }
      // The flag was cleared above, so changeEvent sees no difference and this is the one WM_SIZE
      // for the restore.
      if (restore) SendSizeMessage(handle);
      if (activate && IsWindowEnabled(handle)) ActivateTopLevel(handle, true);
      return was_visible;
    }
  }
}

// Returns whether the window was disabled before. A call that changes nothing sends no WM_ENABLE.
BOOL EnableWindow(HWND handle, BOOL enable) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return FALSE;
  bool was_disabled = (window->style & WS_DISABLED) != 0;
  if (was_disabled == (enable == FALSE)) return was_disabled ? TRUE : FALSE;
  if (enable != FALSE) {
    window->style &= ~WS_DISABLED;
  } else {
    window->style |= WS_DISABLED;
    HWND focus = GetFocus();
    // A disabled window must not hold the focus, nor may any control inside it. SetFocus can run
    // handlers, which is why the window is looked up again below.
    if (focus != nullptr && (focus == handle || IsChild(handle, focus))) SetFocus(nullptr);
  }
  window = FromHandle(handle);
  if (window == nullptr) return was_disabled ? TRUE : FALSE;
  bool on = enable != FALSE;
  if (window->IsChild()) {
    if (window->frame != nullptr) window->frame->setEnabled(on);
  } else {
    // The frame itself stays enabled so that Qt dialogs parented on it keep working;
    // its contents follow the window.
    if (window->client != nullptr) window->client->setEnabled(on);
    // The menu bar belongs to the frame's layout and not to the client widget, so it has to be
    // switched separately.
    if (window->layout != nullptr && window->layout->menuBar() != nullptr) {
      window->layout->menuBar()->setEnabled(on);
    }
  }
  SendMessageA(handle, WM_ENABLE, on ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return FALSE;
  // Qt only schedules the repaint here; the painting happens when its event loop delivers the
  // paint event, not before this call returns.
  if (window->client != nullptr) window->client->update();
  return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  Window* window = FromHandle(handle);
  // A null handle reports success without repainting anything, while a stale one fails.
  if (window == nullptr) return handle == nullptr ? TRUE : FALSE;
  if (window->client == nullptr) return TRUE;
  if (rect != nullptr) {
    window->client->update(QRect(rect->left, rect->top, rect->right - rect->left,
                                 rect->bottom - rect->top));
  } else {
    window->client->update();
  }
  return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* rect) { return IsWindow(handle) || handle == nullptr; }

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
  if (paint == nullptr || !IsWindow(handle)) return nullptr;
  std::memset(paint, 0, sizeof(*paint));
  paint->hdc = GetDC(handle);
  // The paint rectangle is the whole client area, whatever part was invalidated, so callers should
  // expect to redraw all of it.
  GetClientRect(handle, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  // Releases the device context BeginPaint obtained; each successful BeginPaint needs this call.
  if (paint != nullptr) ReleaseDC(handle, paint->hdc);
  return TRUE;
}

// Updates the stored rectangle and child order first, then the Qt widgets, then reports with
// WM_WINDOWPOSCHANGED, and finally shows, hides or activates. It does not send WM_SIZE or WM_MOVE
// itself.
BOOL SetWindowPos(HWND handle, HWND insert_after, int x, int y, int width, int height,
                  UINT flags) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return FALSE;
  SIZE old_client = ClientSize(*window);
  RECT old_rect = window->rect;
  RECT& r = window->rect;
  if ((flags & SWP_NOMOVE) == 0) {
    // The move keeps the old size and the resize below works from the new corner. (10, 10) to
    // (110, 60), moved to (50, 20) and sized 200 x 80, passes through (150, 70) and ends at (250,
    // 100).
    LONG w = r.right - r.left;
    LONG h = r.bottom - r.top;
    r.left = x;
    r.top = y;
    r.right = x + w;
    r.bottom = y + h;
  }
  if ((flags & SWP_NOSIZE) == 0) {
    r.right = r.left + std::max(0, width);
    r.bottom = r.top + std::max(0, height);
  }
  if ((flags & SWP_NOZORDER) == 0 && window->IsChild()) {
    if (Window* parent = FromHandle(window->parent)) {
      auto& list = parent->children;
      // Taken out before it is put back, so the list never holds the child twice. With A, B, C
      // from the top, placing C after A gives A, C, B.
      list.erase(std::remove(list.begin(), list.end(), handle), list.end());
      if (insert_after == HWND_BOTTOM) {
        list.push_back(handle);
      } else if (Window* after = FromHandle(insert_after); after != nullptr && after != window) {
        auto it = std::find(list.begin(), list.end(), insert_after);
        list.insert(it == list.end() ? list.end() : it + 1, handle);
      } else {
        // HWND_TOP is null and the other special values name no live window, so they all end up
        // here, at the top.
        list.insert(list.begin(), handle);
      }
    }
  }
  SyncGeometry(*window);
  if ((flags & SWP_NOZORDER) == 0 && window->frame != nullptr && !window->IsChild()) {
    if (insert_after == HWND_BOTTOM) {
      window->frame->lower();
    } else if (insert_after != HWND_NOTOPMOST) {
      if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->frame->raise();
    }
  }

  WINDOWPOS position{handle, insert_after, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     flags};
  bool moved = old_rect.left != r.left || old_rect.top != r.top;
  SIZE new_client = ClientSize(*window);
  bool sized = old_client.cx != new_client.cx || old_client.cy != new_client.cy ||
               (old_rect.right - old_rect.left) != (r.right - r.left) ||
               (old_rect.bottom - old_rect.top) != (r.bottom - r.top);
  // The flags tell the receiver what really changed: moving a window to where it already stands is
  // reported as SWP_NOMOVE even if the caller asked for a move.
  if (!moved) position.flags |= SWP_NOMOVE;
  if (!sized) position.flags |= SWP_NOSIZE;
  if (moved || sized) {
    SendMessageA(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
  }
  // The handler may have destroyed the window; the pointer may be used below only because the
  // handle is still live.
  if (!IsWindow(handle)) return TRUE;
  if ((flags & SWP_SHOWWINDOW) != 0) {
    ShowWindow(handle, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
  } else if ((flags & SWP_HIDEWINDOW) != 0) {
    ShowWindow(handle, SW_HIDE);
  } else if ((flags & SWP_NOACTIVATE) == 0 && !window->IsChild() && IsWindowVisible(handle) &&
             IsWindowEnabled(handle)) {
    ActivateTopLevel(handle, true);
  }
  return TRUE;
}

// Changes position and size only; stacking order and activation stay as they are.
BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- [SECTION] Relations ----

BOOL IsChild(HWND parent, HWND handle) {
  Window* window = FromHandle(handle);
  // Finds descendants at any depth. A window is not its own child, and the climb ends at a
  // top-level window, so owned windows do not count.
  while (window != nullptr && window->IsChild()) {
    if (window->parent == parent) return parent != nullptr ? TRUE : FALSE;
    window = FromHandle(window->parent);
  }
  return FALSE;
}

HWND GetParent(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return nullptr;
  if (window->IsChild()) return window->parent;
  // The owner is reported only for pop-up windows; an owned window without WS_POPUP gives null
  // here, although GetWindow with GW_OWNER still finds its owner.
  return (window->style & WS_POPUP) != 0 ? window->owner : nullptr;
}

HWND SetParent(HWND child, HWND new_parent) {
  Window* window = FromHandle(child);
  Window* parent = FromHandle(new_parent);
  // Only child windows can be moved, and only to a live parent; anything else returns null and
  // changes nothing.
  if (window == nullptr || !window->IsChild() || parent == nullptr) return nullptr;
  HWND old = window->parent;
  if (Window* old_parent = FromHandle(old)) {
    auto& list = old_parent->children;
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
  }
  window->parent = new_parent;
  parent->children.push_back(child);
  if (window->frame != nullptr) {
    window->frame->setParent(parent->client.data());
    // The stored rectangle keeps its numbers but is now measured from the new parent's client
    // area.
    SyncGeometry(*window);
    // Qt hides a widget when it gets a new parent, so a visible window has to be shown again.
    if ((window->style & WS_VISIBLE) != 0) window->frame->show();
  }
  return old;
}

HWND GetWindow(HWND handle, UINT relation) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return nullptr;
  if (relation == GW_OWNER) return window->IsChild() ? nullptr : window->owner;
  if (relation == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  if (!window->IsChild()) return nullptr;  // siblings of top-level windows are not tracked
  Window* parent = FromHandle(window->parent);
  if (parent == nullptr) return nullptr;
  const auto& list = parent->children;
  auto it = std::find(list.begin(), list.end(), handle);
  switch (relation) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    // The list runs from top to bottom, so the next window is the one below. Both ends give null,
    // as does a window missing from its parent's list.
    case GW_HWNDNEXT: return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == list.begin() || it == list.end()) ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetAncestor(HWND handle, UINT flags) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return nullptr;
  switch (flags) {
    case GA_PARENT: return window->IsChild() ? window->parent : GetDesktopWindow();
    case GA_ROOT: return RootOf(handle);
    case GA_ROOTOWNER: {
      // Climbs from the root through the owners until one is missing or dead. For a message box
      // owned by a dialog that the main window owns, the result is the main window.
      Window* root = FromHandle(RootOf(handle));
      while (root != nullptr && FromHandle(root->owner) != nullptr) root = FromHandle(root->owner);
      return root != nullptr ? root->handle : nullptr;
    }
    default: return nullptr;
  }
}

// Made on first request as an ordinary table entry but without Qt widgets, so code reached with
// this handle must cope with null frame and client pointers. Its class is not in the class list,
// so FindClass cannot return it.
HWND GetDesktopWindow() {
  static HWND desktop = nullptr;
  if (desktop != nullptr && IsWindow(desktop)) return desktop;
  EnsureApplication();
  auto& state = State();
  auto window = std::make_unique<Window>();
  window->handle = reinterpret_cast<HWND>(state.next_handle);
  state.next_handle += 2;
  auto desktop_class = std::make_shared<WindowClass>();
  desktop_class->name = "#32769";
  desktop_class->procedure = DefWindowProcA;
  desktop_class->built_in = true;
  window->window_class = desktop_class;
  window->procedure = DefWindowProcA;
  window->style = WS_POPUP | WS_VISIBLE;
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect g = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
  // Built from left plus width, because QRect::right() is one less than the exclusive edge a RECT
  // needs.
  window->rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  desktop = window->handle;
  state.windows.emplace(reinterpret_cast<ULONG_PTR>(desktop), std::move(window));
  return desktop;
}

HWND WindowFromPoint(POINT point) {
  EnsureApplication();
  QWidget* widget = QApplication::widgetAt(point.x, point.y);
  // The widget found may be an inner part of a control; WindowForWidget leads from it to the
  // window it belongs to, or gives null for a widget that is not the port's.
  return widget != nullptr ? WindowForWidget(widget) : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Window* window = FromHandle(parent);
  if (window == nullptr) return nullptr;
  SIZE size = ClientSize(*window);
  // The point is in client coordinates, and the right and bottom edges are exclusive: in a width
  // of 800, x = 799 is inside and x = 800 is not.
  if (point.x < 0 || point.y < 0 || point.x >= size.cx || point.y >= size.cy) return nullptr;
  // The first hit from the top wins, and hidden or disabled children count too. A point inside the
  // client area that hits no child returns the parent.
  for (HWND child : window->children) {
    Window* c = FromHandle(child);
    if (c == nullptr) continue;
    const RECT& r = c->rect;
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
      return child;
    }
  }
  return parent;
}

// ---- [SECTION] Text and longs ----

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
  if (!IsWindow(handle)) return FALSE;
  // Sent as a message, so a control's own procedure can take the text; a null pointer is passed on
  // as an empty string.
  return SendMessageA(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : ""))
             ? TRUE
             : FALSE;
}

int GetWindowTextA(HWND handle, LPSTR text, int max_count) {
  if (text == nullptr || max_count <= 0) return 0;
  // Terminated before anything else, so the caller can read the buffer even when the handle is
  // stale.
  text[0] = '\0';
  if (!IsWindow(handle)) return 0;
  return static_cast<int>(
      SendMessageA(handle, WM_GETTEXT, static_cast<WPARAM>(max_count), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND handle) {
  if (!IsWindow(handle)) return 0;
  return static_cast<int>(SendMessageA(handle, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(window->IsChild() ? window->parent : window->owner);
    case GWLP_ID: return window->id;
    case GWLP_USERDATA: return window->user_data;
    // The cast to LONG makes the value signed, so a style with WS_POPUP, the highest bit, comes
    // back negative.
    case GWL_STYLE: return static_cast<LONG>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG>(window->ex_style);
    default:
      // Other indexes are byte offsets into the extra slots and must be multiples of 8. With three
      // slots, 16 reads the last one, while 4 and 24 give 0.
      if (index >= 0 && index % 8 == 0 && static_cast<size_t>(index / 8) < window->extra.size()) {
        return window->extra[static_cast<size_t>(index / 8)];
      }
      return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  LONG_PTR old = GetWindowLongPtrA(handle, index);
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused, since the next message would call it.
      if (value == 0) return 0;
      window->procedure = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE: window->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case GWLP_HWNDPARENT:
      // Changes the owner only; a child's parent is left alone here, because moving it also means
      // moving its widget, which SetParent does.
      if (!window->IsChild()) window->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID: window->id = value; return old;
    case GWLP_USERDATA: window->user_data = value; return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      DWORD& slot = index == GWL_STYLE ? window->style : window->ex_style;
      DWORD before = slot;
      slot = static_cast<DWORD>(value);
      if (index == GWL_STYLE) {
        // Visibility and the enabled state keep following ShowWindow and EnableWindow.
        slot = (slot & ~(WS_VISIBLE | WS_DISABLED)) | (before & (WS_VISIBLE | WS_DISABLED));
        // The frame's flags are touched only if the decorations really differ, because changing
        // them makes Qt hide the frame.
        if (!window->IsChild() && window->frame != nullptr &&
            FlagsFor(before, window->owner != nullptr) != FlagsFor(slot, window->owner != nullptr)) {
          // Read before setWindowFlags, which hides the widget; afterwards it would be false and
          // the window would stay hidden.
          bool shown = window->frame->isVisible();
          window->frame->setWindowFlags(FlagsFor(slot, window->owner != nullptr));
          // The margins and the fixed or free size depend on the style, so the geometry is applied
          // anew before the frame reappears.
          SyncGeometry(*window);
          if (shown) window->frame->show();
        }
      }
      return old;
    }
    default:
      if (index >= 0 && index % 8 == 0 && static_cast<size_t>(index / 8) < window->extra.size()) {
        // Uses the same byte offsets as the read: offset 8 writes the second slot. An offset that
        // is out of range or not a multiple of 8 changes nothing and returns 0.
        window->extra[static_cast<size_t>(index / 8)] = value;
        return old;
      }
      return 0;
  }
}

LONG GetWindowLongA(HWND window, int index) {
  // Keeps the low 32 bits only; a full pointer, such as a procedure address, needs the
  // pointer-sized form.
  return static_cast<LONG>(GetWindowLongPtrA(window, index));
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrA(window, index, value));
}

int GetDlgCtrlID(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && window->IsChild() ? static_cast<int>(window->id) : 0;
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  // Only the executable itself has a handle here; any name, even its own, gives null.
  return module_name == nullptr ? ExecutableModule() : nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  if (module != nullptr && module != ExecutableModule()) return 0;
  if (file_name == nullptr || size == 0) return 0;
  // The kernel's link to the running executable, symbolic links already followed.
  char path[4096];
  // readlink does not terminate what it writes, so the length it returns is the only measure of
  // the path; the terminator is added after the copy.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 0;
  const auto full = static_cast<DWORD>(length);
  // One byte is kept for the terminator. A path of 20 bytes in a buffer of 10 is cut to 9 and
  // returns 10, the full buffer size, as the sign of truncation; in a buffer of 32 it returns 20.
  const DWORD kept = std::min(full, size - 1);
  std::memcpy(file_name, path, kept);
  file_name[kept] = '\0';
  return kept < full ? size : kept;
}
