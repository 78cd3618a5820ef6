// The status bar class ("msctls_statusbar32") on QLabel: one part, its text set with
// SB_SETTEXTA or WM_SETTEXT. The window manager places a status bar of a top-level
// window in the frame below the client area.
#include <QFontMetrics>
#include <QLabel>

#include <cstring>

#include "port_state.h"

namespace ks::win32 {
namespace {

QLabel* Label(Window& window) { return qobject_cast<QLabel*>(window.frame.data()); }

void ApplyText(Window& window) {
  if (QLabel* label = Label(window)) label->setText(FromAnsi(window.text));
}

}  // namespace

int StatusBarHeight() {
  static int height = 0;
  if (height == 0) {
    EnsureApplication();
    height = std::max(20, QFontMetrics(QLabel().font()).height() + 8);
  }
  return height;
}

QWidget* MakeStatusBarWidget(Window& window, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setContentsMargins(4, 0, 4, 0);
  label->setAutoFillBackground(true);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  window.frame = label;
  ApplyText(window);
  return label;
}

LRESULT CALLBACK StatusBarProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  switch (message) {
    case SB_SETTEXTA:
      if ((wparam & 0xFF) != 0) return FALSE;  // one part
      return SendMessageA(handle, WM_SETTEXT, 0, lparam);
    case SB_GETTEXTA: {
      const std::string& text = window->text;
      if (lparam != 0) std::memcpy(reinterpret_cast<char*>(lparam), text.c_str(), text.size() + 1);
      return static_cast<LRESULT>(text.size());
    }
    case WM_SETTEXT: {
      LRESULT result = DefWindowProcA(handle, message, wparam, lparam);
      if ((window = FromHandle(handle)) != nullptr) ApplyText(*window);
      return result;
    }
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
