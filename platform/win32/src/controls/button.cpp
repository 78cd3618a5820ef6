// The BUTTON class: push and default push buttons, check boxes, radio buttons
// (automatic ones keep their group exclusive) and group boxes.
//
// The procedure does the clicking itself: the button takes the focus and the capture
// on the press and sends BN_CLICKED when the release lands inside it, so the whole
// control reacts as on Windows (not only a radio button's indicator and label) and
// the focus change of a click is sent before the click is acted on.
#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "port_state.h"

namespace ks::win32 {
namespace {

// A group box as Windows draws it: an etched frame whose top edge runs through the
// middle of the title, the title interrupting it. It is a frame under its controls
// (they are its siblings, not its children) and lets clicks through.
class GroupFrame : public QWidget {
 public:
  explicit GroupFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void SetTitle(const QString& title) {
    title_ = title;
    update();
  }
  void SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
  }
  const QString& Title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The order of painting matters: both frame rectangles come first, then the title's background
    // wipes out the stretch of top edge behind it, then the text goes on. With an empty title the
    // edge stays whole.
    QPainter painter(this);
    QFontMetrics metrics(font());
    int top = metrics.height() / 2;
    // For a 100 by 60 widget and a font height of 16, top is 8. The dark outline then covers x 0
    // to 98 and y 8 to 58, the light one x 1 to 99 and y 9 to 59. drawRect paints one pixel beyond
    // its width and height, so the reductions keep both inside the widget.
    QRect frame = rect().adjusted(0, top, -1, -1);
    QColor dark = palette().color(QPalette::Mid);
    QColor light = palette().color(QPalette::Light);
    painter.setPen(dark);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(light);
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title_.isEmpty()) return;
    int width = metrics.horizontalAdvance(title_) + 4;
    // A left-aligned title starts 7 pixels in. With a widget 200 wide and a title 60 wide, padding
    // included, centring gives x = 70 and right alignment gives 133.
    int x = 7;
    if ((alignment_ & Qt::AlignHCenter) != 0) x = (this->width() - width) / 2;
    if ((alignment_ & Qt::AlignRight) != 0) x = this->width() - width - 7;
    QRect text_rect(x, 0, width, metrics.height());
    painter.fillRect(text_rect, palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::WindowText));
    painter.drawText(text_rect, Qt::AlignCenter | Qt::TextSingleLine, title_);
  }

 private:
  QString title_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

// State of one button between messages, owned by window.control. A click is a press and a release
// in separate messages, and these flags tie the two together.
struct ButtonData : ControlData {
  bool tracking = false;     // the mouse pressed the button and holds the capture
  bool space_down = false;   // Space pressed while focused
};

DWORD TypeOf(const Window& window) { return window.style & BS_TYPEMASK; }

bool IsPush(DWORD type) {
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX ||
         type == BS_OWNERDRAW || type == BS_USERBUTTON;
}
bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }
bool IsCheck(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
         type == BS_AUTO3STATE;
}

// The cast is unchecked, so this holds only for windows whose control was set by MakeButtonWidget.
// It gives null when there is no control.
ButtonData* DataOf(Window& window) { return static_cast<ButtonData*>(window.control.get()); }

// Null for a group box, whose GroupFrame is a plain QWidget. SetPushed, CheckState and
// SetCheckState rely on that to leave group boxes alone.
QAbstractButton* AbstractButton(Window& window) {
  return qobject_cast<QAbstractButton*>(window.frame.data());
}

UINT CheckState(Window& window) {
  // Check boxes are asked first because isChecked() is also true for a partially checked box and
  // could not report BST_INDETERMINATE.
  if (auto* box = qobject_cast<QCheckBox*>(window.frame.data())) {
    switch (box->checkState()) {
      case Qt::Checked: return BST_CHECKED;
      case Qt::PartiallyChecked: return BST_INDETERMINATE;
      default: return BST_UNCHECKED;
    }
  }
  QAbstractButton* button = AbstractButton(window);
  return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

// On a check box, a state other than checked or indeterminate clears it. Push buttons are not
// checkable and stay as they are.
void SetCheckState(Window& window, UINT state) {
  if (auto* box = qobject_cast<QCheckBox*>(window.frame.data())) {
    box->setCheckState(state == BST_CHECKED         ? Qt::Checked
                       : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                    : Qt::Unchecked);
    return;
  }
  if (QAbstractButton* button = AbstractButton(window); button != nullptr && button->isCheckable()) {
    button->setChecked(state == BST_CHECKED);
  }
}

// An automatic radio button checks itself and clears the others of its group (the
// siblings from the last WS_GROUP control up to the next one).
void CheckInGroup(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  Window* parent = FromHandle(window->parent);
  if (parent == nullptr) return;
  const auto& list = parent->children;
  auto it = std::find(list.begin(), list.end(), handle);
  if (it == list.end()) return;
  auto first = it;
  // Walks back to the control that opens the group, which may be the clicked one itself. Without a
  // WS_GROUP control before it, the group starts at the first child.
  while (first != list.begin()) {
    Window* w = FromHandle(*first);
    if (w != nullptr && (w->style & WS_GROUP) != 0) break;
    --first;
  }
  // With children A (WS_GROUP), B, C and D (WS_GROUP), a click on C starts at A, clears A and B,
  // checks C and stops at D. The start is exempt from the WS_GROUP test, or the loop would end at
  // once. Controls other than automatic radio buttons are passed over.
  for (auto at = first; at != list.end(); ++at) {
    Window* w = FromHandle(*at);
    if (w == nullptr) continue;
    if (at != first && (w->style & WS_GROUP) != 0) break;
    if (w->window_class->name == "BUTTON" && TypeOf(*w) == BS_AUTORADIOBUTTON) {
      SetCheckState(*w, *at == handle ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

// Shared end of mouse, keyboard and BM_CLICK activation. It takes a handle and looks the window up
// again, since the messages sent before it may have destroyed the window. Types that are not
// automatic keep their state and leave the change to the parent.
void Click(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  DWORD type = TypeOf(*window);
  if (type == BS_AUTORADIOBUTTON) {
    CheckInGroup(handle);
  } else if (type == BS_AUTOCHECKBOX) {
    SetCheckState(*window, CheckState(*window) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  } else if (type == BS_AUTO3STATE) {
    // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate and back to unchecked.
    UINT next = (CheckState(*window) + 1) % 3;
    SetCheckState(*window, next);
  }
  // Comes last so that a parent asking BM_GETCHECK in its handler sees the new state, and because
  // that handler may destroy the button.
  NotifyParent(handle, BN_CLICKED);
}

void SetPushed(Window& window, bool pushed) {
  if (QAbstractButton* button = AbstractButton(window)) button->setDown(pushed);
}

// Under capture the mouse can be left of or above the button, so the coordinates must be read as
// signed. Right and bottom are exclusive: in a client area 80 wide, x = 79 is inside and x = 80 is
// not.
bool Inside(HWND handle, LPARAM lparam) {
  RECT client{};
  GetClientRect(handle, &client);
  int x = GET_X_LPARAM(lparam);
  int y = GET_Y_LPARAM(lparam);
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void ApplyText(Window& window) {
  QString text = StripMnemonics(window.text);
  // GroupFrame has no Q_OBJECT macro, so qobject_cast cannot identify it and dynamic_cast is used.
  if (auto* group = dynamic_cast<GroupFrame*>(window.frame.data())) {
    group->SetTitle(text);
  } else if (QAbstractButton* button = AbstractButton(window)) {
    button->setText(text);
  }
}

}  // namespace

// Creates the Qt widget and the ButtonData that ButtonProc works on. The widget class is fixed
// here by the style; types that are neither group box, radio button nor check box become a
// QPushButton.
QWidget* MakeButtonWidget(Window& window, QWidget* parent) {
  window.control = std::make_unique<ButtonData>();
  DWORD type = TypeOf(window);
  QWidget* widget = nullptr;
  if (type == BS_GROUPBOX) {
    auto* group = new GroupFrame(parent);
    // BS_CENTER is BS_LEFT and BS_RIGHT together, so the full mask must be compared before
    // BS_RIGHT is tested, or centred titles would be drawn on the right.
    if ((window.style & BS_CENTER) == BS_CENTER) {
      group->SetAlignment(Qt::AlignHCenter);
    } else if ((window.style & BS_RIGHT) != 0) {
      group->SetAlignment(Qt::AlignRight);
    }
    widget = group;
  } else if (IsRadio(type)) {
    auto* radio = new QRadioButton(parent);
    // Qt's own exclusivity would span all radio buttons under the same parent, ignoring WS_GROUP,
    // and would refuse to uncheck the current one. CheckInGroup does this work instead.
    radio->setAutoExclusive(false);
    radio->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    widget = radio;
  } else if (IsCheck(type)) {
    auto* box = new QCheckBox(parent);
    box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
    widget = box;
  } else {
    auto* push = new QPushButton(parent);
    // Inside a QDialog, auto-default would let Qt move the default button along with the focus;
    // here only the style decides.
    push->setAutoDefault(false);
    push->setDefault(type == BS_DEFPUSHBUTTON);
    widget = push;
  }
  // Must be set before ApplyText, which finds the widget through window.frame.
  window.frame = widget;
  ApplyText(window);
  if (type == BS_GROUPBOX) widget->lower();
  return widget;
}

LRESULT CALLBACK ButtonProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  DWORD type = TypeOf(*window);
  ButtonData* data = DataOf(*window);
  switch (message) {
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (IsPush(type)) {
        return DLGC_BUTTON | (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
      }
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      return type == BS_GROUPBOX ? -1 /* HTTRANSPARENT */ : 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX || data == nullptr) return 0;
      SetFocus(handle);
      // SetFocus sends messages whose handlers may destroy this button, so it is looked up again
      // before being touched.
      if ((window = FromHandle(handle)) == nullptr) return 0;
      SetCapture(handle);
      data->tracking = true;
      SetPushed(*window, true);
      return 0;
    case WM_MOUSEMOVE:
      if (data != nullptr && data->tracking && GetCapture() == handle) {
        // Dragging off the button raises it and dragging back presses it again; tracking stays on
        // either way.
        SetPushed(*window, Inside(handle, lparam));
      }
      return 0;
    case WM_LBUTTONUP: {
      if (data == nullptr || !data->tracking) return 0;
      bool inside = Inside(handle, lparam);
      // Cleared before ReleaseCapture, so that a resulting WM_CAPTURECHANGED finds no press left
      // to cancel.
      data->tracking = false;
      SetPushed(*window, false);
      if (GetCapture() == handle) ReleaseCapture();
      if (inside) Click(handle);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture in mid-press cancels it: the button comes up and the later release no
      // longer clicks.
      if (data != nullptr && data->tracking) {
        data->tracking = false;
        SetPushed(*window, false);
      }
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_SPACE && data != nullptr && type != BS_GROUPBOX) {
        data->space_down = true;
        SetPushed(*window, true);
      }
      return 0;
    case WM_KEYUP:
      // Space clicks on release, and only if this button saw the press, so a key held while the
      // focus arrives does nothing.
      if (wparam == VK_SPACE && data != nullptr && data->space_down) {
        data->space_down = false;
        SetPushed(*window, false);
        Click(handle);
      }
      return 0;
    case WM_CHAR:
      return 0;
    case BM_CLICK:
      if (type == BS_GROUPBOX || !IsWindowEnabled(handle)) return 0;
      SetFocus(handle);
      if (IsWindow(handle)) Click(handle);
      return 0;
    case BM_GETCHECK:
      return IsRadio(type) || IsCheck(type) ? CheckState(*window) : BST_UNCHECKED;
    case BM_SETCHECK:
      if (IsRadio(type) || IsCheck(type)) SetCheckState(*window, static_cast<UINT>(wparam));
      return 0;
    case BM_GETSTATE: {
      // The bits add up: a checked button (1) that is held down (4) and focused (8) returns 13.
      LRESULT state = CheckState(*window);
      if (QAbstractButton* button = AbstractButton(*window); button != nullptr && button->isDown()) {
        state |= BST_PUSHED;
      }
      if (GetFocus() == handle) state |= BST_FOCUS;
      return state;
    }
    case BM_SETSTATE:
      // Changes only the look; no click follows and tracking is untouched.
      SetPushed(*window, wparam != 0);
      return 0;
    case BM_SETSTYLE: {
      DWORD new_type = static_cast<DWORD>(wparam) & BS_TYPEMASK;
      // Only changes among push types are taken, since the existing widget cannot turn into a
      // check box or radio button. Dialogs use this to move the default button.
      if (IsPush(type) && IsPush(new_type)) {
        window->style = (window->style & ~BS_TYPEMASK) | new_type;
        if (auto* push = qobject_cast<QPushButton*>(window->frame.data())) {
          push->setDefault(new_type == BS_DEFPUSHBUTTON);
        }
      }
      return 0;
    }
    case WM_SETFOCUS:
      if ((window->style & BS_NOTIFY) != 0) NotifyParent(handle, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Drops a pending Space press, so that its key-up cannot click after the focus has gone.
      if (data != nullptr && data->space_down) {
        data->space_down = false;
        SetPushed(*window, false);
      }
      if ((window = FromHandle(handle)) != nullptr && (window->style & BS_NOTIFY) != 0) {
        NotifyParent(handle, BN_KILLFOCUS);
      }
      return 0;
    case WM_SETTEXT: {
      // The default procedure runs first because ApplyText reads the text from the window, not
      // from the message.
      LRESULT result = DefWindowProcA(handle, message, wparam, lparam);
      if ((window = FromHandle(handle)) != nullptr) ApplyText(*window);
      return result;
    }
    case WM_SETFONT:
      window->frame->setFont(FontFromHandle(reinterpret_cast<HFONT>(wparam)));
      return DefWindowProcA(handle, message, wparam, lparam);
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
