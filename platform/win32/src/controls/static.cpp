// The STATIC class on QLabel: text labels (left, centred, right; '&' marks a
// mnemonic unless SS_NOPREFIX), icons and frames. Clicks pass through unless the
// label asks for SS_NOTIFY.
#include <QLabel>

#include "port_state.h"

namespace ks::win32 {
namespace {

// Shows a window's text, icon or frame in a QLabel and keeps the label in step with later
// messages. MakeStaticWidget attaches this record to the window and sets the frame before it calls
// ApplyText, which finds the label through that frame. StaticProc calls ApplyText again after each
// text change, and the icon handle kept here lets STM_SETICON return the previous one.
struct StaticData : ControlData {
  HICON icon = nullptr;  // STM_SETICON
};

QLabel* Label(Window& window) { return qobject_cast<QLabel*>(window.frame.data()); }

void ApplyText(Window& window) {
  QLabel* label = Label(window);
  if (label == nullptr) return;
  // The type is a number in the low bits and not a set of flags, so it is masked out and compared
  // whole.
  DWORD type = window.style & SS_TYPEMASK;
  // A QLabel shows either text or a pixmap, so setting text would wipe the icon.
  if (type == SS_ICON) return;
  label->setText((window.style & SS_NOPREFIX) != 0 ? FromAnsi(window.text)
                                                   : StripMnemonics(window.text));
}

}  // namespace

QWidget* MakeStaticWidget(Window& window, QWidget* parent) {
  window.control = std::make_unique<StaticData>();
  auto* label = new QLabel(parent);
  // Keeps Qt from reading markup in the text: "<b>" appears as typed.
  label->setTextFormat(Qt::PlainText);
  DWORD type = window.style & SS_TYPEMASK;
  Qt::Alignment align = Qt::AlignTop;
  switch (type) {
    case SS_CENTER: align |= Qt::AlignHCenter; break;
    case SS_RIGHT: align |= Qt::AlignRight; break;
    default: align |= Qt::AlignLeft; break;
  }
  // Swaps the vertical part only; left, centre or right stays.
  if ((window.style & SS_CENTERIMAGE) != 0) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
  label->setAlignment(align);
  label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
  switch (type) {
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME: label->setFrameShape(QFrame::Box); break;
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
      label->setAutoFillBackground(true);
      label->setBackgroundRole(type == SS_WHITERECT ? QPalette::Base : QPalette::Dark);
      break;
    default: break;
  }
  // Comes after the type switch, so the sunken panel replaces a box frame set there.
  if ((window.style & SS_SUNKEN) != 0) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  if ((window.style & SS_NOTIFY) == 0) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  window.frame = label;
  ApplyText(window);
  return label;
}

LRESULT CALLBACK StaticProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_NCHITTEST:
      // HTTRANSPARENT lets the click go to the window underneath.
      return (window->style & SS_NOTIFY) != 0 ? 1 : -1;  // HTCLIENT / HTTRANSPARENT
    case WM_LBUTTONDOWN:
      if ((window->style & SS_NOTIFY) != 0) NotifyParent(handle, STN_CLICKED);
      return 0;
    case WM_SETTEXT: {
      // ApplyText reads window.text and not lParam, so the default handling has to run first. The
      // window is looked up again because that call may have ended it.
      LRESULT result = DefWindowProcA(handle, message, wparam, lparam);
      if ((window = FromHandle(handle)) != nullptr) ApplyText(*window);
      return result;
    }
    case STM_SETICON: {
      auto* data = static_cast<StaticData*>(window->control.get());
      QLabel* label = Label(*window);
      if (data == nullptr || label == nullptr) return 0;
      // The old handle goes back to the caller; neither icon is destroyed here.
      HICON old = data->icon;
      data->icon = reinterpret_cast<HICON>(wparam);
      if (QIcon* icon = IconFromHandle(data->icon)) {
        label->setPixmap(icon->pixmap(32, 32));
      } else {
        // A handle that yields no icon, such as null, empties the label.
        label->clear();
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: {
      auto* data = static_cast<StaticData*>(window->control.get());
      return data != nullptr ? reinterpret_cast<LRESULT>(data->icon) : 0;
    }
    case WM_SETFONT:
      window->frame->setFont(FontFromHandle(reinterpret_cast<HFONT>(wparam)));
      return DefWindowProcA(handle, message, wparam, lparam);
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
