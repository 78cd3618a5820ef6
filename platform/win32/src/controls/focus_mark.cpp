// The keyboard focus of a control, drawn as Windows draws it: a dotted rectangle just
// inside the control's edge, for every built-in control that takes the focus. It is
// a child widget over the control (above a list's or an edit's viewport, letting every
// click through), shown while the control has the focus.
#include <QEvent>
#include <QPainter>
#include <QPen>

#include "port_state.h"

namespace ks::win32 {
namespace {

class FocusMark : public QWidget {
 public:
  explicit FocusMark(QWidget* control) : QWidget(control) {
    setObjectName(QStringLiteral("ks_focus_mark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    setGeometry(control->rect());
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }
};

bool TakesFocusMark(const Window& window) {
  if (!window.IsChild() || window.window_class == nullptr || window.window_class->make_widget == nullptr) {
    return false;
  }
  const std::string& name = window.window_class->name;
  if (lstrcmpiA(name.c_str(), "STATIC") == 0) return false;
  return !(lstrcmpiA(name.c_str(), "BUTTON") == 0 && (window.style & BS_TYPEMASK) == BS_GROUPBOX);
}

}  // namespace

void ShowFocusMark(HWND handle, bool shown) {
  Window* window = FromHandle(handle);
  if (window == nullptr || window->frame == nullptr || !TakesFocusMark(*window)) return;
  QWidget* control = window->frame.data();
  auto* mark = control->findChild<FocusMark*>(QStringLiteral("ks_focus_mark"), Qt::FindDirectChildrenOnly);
  if (mark == nullptr) {
    if (!shown) return;
    mark = new FocusMark(control);
  }
  mark->setVisible(shown);
  if (shown) mark->raise();
}

}  // namespace ks::win32
