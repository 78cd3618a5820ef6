// The window manager's own records: window classes, window objects and the handle
// table, the Qt widgets that show windows, and the helpers the message queue, the
// input filter, the controls, dialogs and menus share. Internal to platform/win32.
//
// Index of this file
//   [SECTION] Window classes
//   [SECTION] Window objects and handles
//   [SECTION] Qt widgets of windows
//   [SECTION] Geometry
//   [SECTION] Messages, input and focus (implemented in messages.cpp and input.cpp)
//   [SECTION] Controls, dialogs, menus, GDI
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <commctrl.h>

#include "window_manager.h"

class QDragEnterEvent;
class QDropEvent;
class QFont;
class QVBoxLayout;

namespace ks::win32 {

struct Window;

// ---- [SECTION] Window classes ----

// Makes the Qt widget that shows a window of a class. Built-in control classes make
// their native control; application classes get a plain client widget.
using WidgetFactory = QWidget* (*)(Window& window, QWidget* parent);

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  int class_extra = 0;
  int window_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON small_icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menu_name;
  WidgetFactory make_widget = nullptr;  // null: a plain client widget
  bool built_in = false;
  ATOM atom = 0;
};

WindowClass* FindClass(LPCSTR name, HINSTANCE instance);
// Registers the built-in control classes (BUTTON, EDIT, LISTBOX, COMBOBOX, STATIC,
// msctls_trackbar32 and the dialog class) once.
void RegisterBuiltInClasses();

// ---- [SECTION] Window objects and handles ----

// State a built-in control keeps beside its Qt widget.
struct ControlData {
  virtual ~ControlData() = default;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> window_class;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;
  // Window rectangle: screen coordinates for top-level windows, the parent's client
  // coordinates for child windows.
  RECT rect{};
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;  // child windows: the control identifier
  HINSTANCE instance = nullptr;
  std::vector<LONG_PTR> extra;  // window extra bytes, pointer-sized slots
  HWND parent = nullptr;        // child windows only
  HWND owner = nullptr;         // top-level windows only
  std::vector<HWND> children;   // in Z order, top first (creation order)
  HMENU menu = nullptr;         // top-level windows: the attached menu bar
  HFONT font = nullptr;         // WM_SETFONT of controls and dialogs
  bool destroying = false;
  bool minimized = false;
  // A top-level window's status bar (a child placed below the client area, as part
  // of the frame), and for the status bar itself, that it lives in its parent's frame.
  HWND status_bar = nullptr;
  bool in_parent_frame = false;

  // Qt side. For a top-level window `frame` is the top-level widget holding the menu
  // bar and `client`; for a child window both are the control's widget.
  QPointer<QWidget> frame;
  QPointer<QWidget> client;
  QVBoxLayout* layout = nullptr;
  std::unique_ptr<ControlData> control;

  // Dialog manager.
  bool is_dialog = false;
  bool dialog_ended = false;
  bool modal = false;
  INT_PTR dialog_result = 0;
  HWND dialog_focus = nullptr;  // the control to give the focus back on activation
  HFONT dialog_font = nullptr;  // owned, made from the template
  LONG_PTR default_id = 0;      // DM_SETDEFID; 0 = the BS_DEFPUSHBUTTON child

  bool IsChild() const { return (style & WS_CHILD) != 0; }
};

// The live window of a handle, or null for a stale or invalid one.
Window* FromHandle(HWND handle);
// Top-level ancestor (the window itself for a top-level window).
HWND RootOf(HWND handle);

// ---- [SECTION] Qt widgets of windows ----

// The client widget of application windows and of dialogs: paints the class
// background, or the last frame Direct3D presented into it.
class ClientWidget : public QWidget {
 public:
  ClientWidget(HWND window, QWidget* parent);
  void Present(const void* pixels, int width, int height, int stride_bytes);
  // Switches to a native window painted by OpenGL (no Qt painting any more).
  void UseNativeSurface();
  // How the device that paints the native window shows its last frame again, for
  // exposes (null: it went).
  void SetNativeRepaint(void (*repaint)(void* context), void* context);
  QPaintEngine* paintEngine() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HWND window_;
  QImage frame_;
  bool native_surface_ = false;
  void (*repaint_)(void* context) = nullptr;
  void* repaint_context_ = nullptr;
};

// Links a widget (and everything inside it) to the window that owns it.
void MapWidget(const QWidget* widget, HWND window);
void UnmapWidget(const QWidget* widget);
// True while the port itself hands an input event to a native widget.
bool IsDeliveringInput();

// ---- [SECTION] Geometry ----

struct NonClient {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
// The non-client margins a style gives a window (borders, caption, and the menu bar
// when `with_menu`).
NonClient NonClientFor(DWORD style, DWORD ex_style, bool with_menu, bool is_child);
int MenuBarHeight();
// Moves the Qt widgets of a window to its rectangle.
void SyncGeometry(Window& window);
// Client size of a window in pixels.
SIZE ClientSize(const Window& window);
// Sends WM_SIZE with the current client size (SIZE_RESTORED unless minimized).
void SendSizeMessage(HWND handle);

// ---- [SECTION] Messages, input and focus ----

// A message the input filter queued, with a ticket (bits 32-63 of lParam) that leads
// back to the Qt event it came from.
struct InputTicket {
  std::string text;              // key-down: the characters it types, ANSI code page
  std::unique_ptr<QEvent> clone;  // mouse: the original event
  QPointer<QWidget> target;       // mouse: the widget it was for
};
const InputTicket* FindTicket(LPARAM lparam);
// Hands the mouse event behind a message to the control's native widget (or, when
// the message has no ticket, a synthesized event at its position).
void DeliverMouseToWidget(HWND control, QWidget* widget, UINT message, WPARAM wparam,
                          LPARAM lparam);
// Hands a key to the control's native widget: a navigation key of WM_KEYDOWN, or the
// character of WM_CHAR.
void DeliverKeyToWidget(QWidget* widget, UINT message, WPARAM wparam, LPARAM lparam);

// Appends a message to the queue (mouse moves coalesce with a waiting one).
void QueueMessage(const MSG& msg);
void InstallInputFilter();
void UpdateKeyStateFromMessage(const MSG& msg);
void ForgetWindowInput(HWND handle);  // focus, capture, activation of a dying window
// Makes `handle`'s top-level window the active one and sends the activation
// messages. `follow_window_system` is set when Qt itself reported the activation:
// the frame is then not asked to activate again, since on the offscreen platform
// every request queues a new activation and two windows would hand it back and
// forth for ever.
void ActivateTopLevel(HWND handle, bool send_focus, bool follow_window_system = false);

// Runs `action` with the "user input" flag raised: control notifications that only
// follow user actions check it.
class UserActionScope {
 public:
  UserActionScope();
  ~UserActionScope();
};
bool InUserAction();

// ---- [SECTION] Controls, dialogs, menus, GDI ----

LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StatusBarProc(HWND, UINT, WPARAM, LPARAM);
QWidget* MakeButtonWidget(Window& window, QWidget* parent);
QWidget* MakeEditWidget(Window& window, QWidget* parent);
QWidget* MakeListBoxWidget(Window& window, QWidget* parent);
QWidget* MakeComboBoxWidget(Window& window, QWidget* parent);
QWidget* MakeStaticWidget(Window& window, QWidget* parent);
QWidget* MakeTrackbarWidget(Window& window, QWidget* parent);
QWidget* MakeStatusBarWidget(Window& window, QWidget* parent);
// The height of a status bar below a client area, in pixels.
int StatusBarHeight();
// Height of a closed drop-down combo box for the given font.
int ComboBoxFieldHeight(const QFont& font);

// Sends a notification to the control's parent: WM_COMMAND with the control id and
// `code`, lParam the control.
void NotifyParent(HWND control, UINT code);
// Windows' text with '&' mnemonics as plain text ("&&" stays one '&').
QString StripMnemonics(const std::string& text);
// Shows or hides the dotted focus rectangle of a built-in control (others: nothing).
void ShowFocusMark(HWND control, bool shown);
// Titles, menus and message boxes carry UTF-8 (they name files, whose names on this
// system are UTF-8).
QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);
// The text of controls and typed characters: the ANSI code page (Windows-1252), one
// byte a character; a character it lacks is '?'.
QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);
QChar FromAnsiByte(unsigned char byte);
char ToAnsiByte(QChar character);

// Dialog manager: the procedure of the dialog class.
LRESULT CALLBACK DialogWindowProc(HWND, UINT, WPARAM, LPARAM);

// Menus: attaches/detaches the Qt menu bar of a window.
void AttachMenuWidgets(HWND window, HMENU menu);
void DetachMenuWidgets(HWND window, HMENU menu);
void DestroyMenuOfWindow(HWND window);
// Files dragged over or dropped onto a top-level window that accepts them.
bool OfferDrag(HWND window, QDragEnterEvent* event);
bool DeliverDrop(HWND window, QDropEvent* event);
void RebuildAttachedBar(HMENU menu);
// Opens the pop-up of the window's menu bar whose title marks `letter` with '&' (the
// first one for 0), as Alt+letter and F10 do; false when there is none.
bool OpenMenuBarItem(HWND window, unsigned char letter);

// GDI: the Qt font of a font handle (the default dialog font for null).
QFont FontFromHandle(HFONT font);
bool IsFontHandle(HFONT font);
HFONT DefaultGuiFont();
// Dialog base units of a font: average character width and height in pixels.
SIZE DialogBaseUnits(HFONT font);
QIcon* IconFromHandle(HICON icon);
void ApplyClassIcon(Window& window);
QCursor CursorFromHandle(HCURSOR cursor);

}  // namespace ks::win32
