// The window manager's internal services for the other parts of the port (the common
// dialogs, the dialog manager, the controls). Nothing outside platform/win32 includes
// this header; the subsystems see only <windows.h>.
//
// Index of this file
//   [SECTION] Application object
//   [SECTION] Windows and their Qt widgets
//   [SECTION] Modal operation
#pragma once

#include <functional>

#include <wintypes.h>

class QWidget;

namespace ks::win32 {

// ---- [SECTION] Application object ----

// Creates the Qt application object on first use (no Qt main function exists), sets
// the application font and the font substitutions, installs the input filter and the
// Direct3D window bridge. Safe to call any number of times; every public call of the
// port that touches a widget calls it.
void EnsureApplication();

// ---- [SECTION] Windows and their Qt widgets ----

// The Qt widget that shows a live window: for a top-level window its frame widget
// (the one to parent a Qt dialog on), for a child window the control's widget. Null
// for a stale or null handle.
QWidget* WidgetForWindow(HWND window);

// The top-level Qt widget of the window's root owner (a message box's or file
// dialog's parent); null when the window is not live.
QWidget* TopLevelWidgetForWindow(HWND window);

// The window a Qt widget (or one of its descendants) belongs to; null for a widget
// that is not one of ours.
HWND WindowForWidget(const QWidget* widget);

// ---- [SECTION] Modal operation ----

// Disables the owner's top-level window for the life of the scope, as a modal dialog
// does, and enables and re-activates it afterwards (when it is still live and was
// enabled before). A null owner does nothing.
class ModalOwnerScope {
 public:
  explicit ModalOwnerScope(HWND owner);
  ~ModalOwnerScope();
  ModalOwnerScope(const ModalOwnerScope&) = delete;
  ModalOwnerScope& operator=(const ModalOwnerScope&) = delete;

 private:
  HWND owner_root_ = nullptr;
  bool was_enabled_ = false;
};

// Runs a nested message loop, as Windows' modal loops do: lets Qt deliver its events,
// then retrieves, translates and dispatches the port's messages (offering each to
// `dialog` through IsDialogMessageA when given) until `done()` returns true. A WM_QUIT
// met on the way is posted again for the outer loop and ends this one; the result is
// then false, else true.
bool RunModalLoop(const std::function<bool()>& done, HWND dialog = nullptr);

}  // namespace ks::win32
