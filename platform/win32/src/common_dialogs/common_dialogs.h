// Internal services shared by the message box and the file dialogs.
#pragma once

#include <string>

#include <wintypes.h>

class QWidget;

namespace ks::win32 {

// MessageBoxA with an explicit Qt parent: the file dialogs put their own questions
// ("replace it?") on top of themselves rather than on the owner window. The answerer
// of the test seam, when installed, still receives `owner`.
int ShowMessageBox(QWidget* parent, HWND owner, const std::string& text,
                   const std::string& caption, UINT type);

}  // namespace ks::win32
