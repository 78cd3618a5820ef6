// The common-controls trackbar "msctls_trackbar32" on QSlider. The position always
// lies within the range (setting the range or the position clamps it); the
// selection range is drawn as a band of its own in the channel, which is otherwise
// plain (no fill up to the thumb that could be taken for it); tick marks follow the
// tick frequency. The page is a fifth of the range until TBM_SETPAGESIZE sets one;
// arrows step by the line size, Page Up/Down and clicks in the channel by the page,
// and each wheel notch by a tenth of the page. WM_HSCROLL (WM_VSCROLL for vertical
// ones) goes to the parent only when the user moved the thumb, with the trackbar's
// TB_* code.
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionSlider>

#include "port_state.h"

namespace ks::win32 {
namespace {

// The marked range: a colour of its own, never the style's highlight.
const QColor kSelectionColour(0x1E, 0x90, 0x3C);

class TrackbarWidget : public QSlider {
 public:
  TrackbarWidget(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

  bool selection_shown = false;  // TBS_ENABLESELRANGE
  bool has_selection = false;
  int selection_start = 0;
  int selection_end = 0;
  int tick_frequency = 1;
  QSlider::TickPosition tick_side = QSlider::TicksBelow;
  int last_action = QAbstractSlider::SliderNoAction;
  bool page_set = false;  // TBM_SETPAGESIZE was sent: the page no longer follows the range

  void FollowRange() {
    if (!page_set) setPageStep(std::max(1, static_cast<int>((static_cast<long long>(maximum()) - minimum()) / 5)));
  }

  // Must run again whenever the range, the frequency or the widget's length changes, since all
  // three decide the interval. A frequency of zero or less hides the marks but leaves tick_side
  // alone, so a later positive frequency brings them back.
  void ApplyTicks() {
    if (tick_side == QSlider::NoTicks || tick_frequency <= 0) {
      setTickPosition(QSlider::NoTicks);
      return;
    }
    setTickPosition(tick_side);
    // Keep marks at least two pixels apart; a huge range at frequency 1 would
    // otherwise paint a line per pixel many times over.
    long long span = static_cast<long long>(maximum()) - minimum();
    long long room = std::max(1, (orientation() == Qt::Horizontal ? width() : height()) / 2);
    long long interval = tick_frequency;
    // Rounds up so that the marks fit the room. With a width of 200, room is 100; a range of 0 to
    // 1000 at frequency 1 gives (1000 + 99) / 100 = 10, one mark every ten units.
    if (span / interval > room) interval = (span + room - 1) / room;
    setTickInterval(static_cast<int>(std::max<long long>(1, interval)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionSlider option;
    initStyleOption(&option);
    QPainter painter(this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    // The channel: a sunken strip along the groove's middle.
    const int mid = horizontal ? groove.center().y() : groove.center().x();
    const QRect channel = horizontal ? QRect(groove.left(), mid - 3, groove.width(), 7)
                                     : QRect(mid - 3, groove.top(), 7, groove.height());
    painter.fillRect(channel, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(channel.adjusted(0, 0, -1, -1));
    if (selection_shown && has_selection) {
      const int span = horizontal ? groove.width() - handle.width() : groove.height() - handle.height();
      const int offset = horizontal ? groove.x() + handle.width() / 2 : groove.y() + handle.height() / 2;
      auto at = [&](int value) {
        return offset + QStyle::sliderPositionFromValue(minimum(), maximum(), std::clamp(value, minimum(), maximum()),
                                                        span, option.upsideDown);
      };
      int a = at(selection_start);
      int b = at(selection_end);
      if (a > b) std::swap(a, b);
      const QRect band = horizontal ? QRect(a, channel.top() + 1, std::max(2, b - a + 1), channel.height() - 2)
                                    : QRect(channel.left() + 1, a, channel.width() - 2, std::max(2, b - a + 1));
      painter.fillRect(band, kSelectionColour);
      painter.setPen(palette().color(QPalette::WindowText));
      if (horizontal) {
        painter.drawLine(a, channel.top() - 3, a, channel.bottom() + 3);
        painter.drawLine(b, channel.top() - 3, b, channel.bottom() + 3);
      } else {
        painter.drawLine(channel.left() - 3, a, channel.right() + 3, a);
        painter.drawLine(channel.left() - 3, b, channel.right() + 3, b);
      }
    }
    // The thumb and the tick marks as the style draws them, without its groove.
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  }
  void resizeEvent(QResizeEvent* event) override {
    QSlider::resizeEvent(event);
    ApplyTicks();
  }
};

// Gives null when the frame is gone or is no trackbar; TrackbarProc then falls back to
// DefWindowProcA.
TrackbarWidget* Bar(Window& window) { return dynamic_cast<TrackbarWidget*>(window.frame.data()); }

UINT ScrollMessage(const Window& window) {
  return (window.style & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
}

// Looks the window up by handle on each call, so a notification for a window that no longer exists
// is dropped. The position travels only with the two thumb codes and is cut to 16 bits: 70000
// arrives as 4464, and the parent has to ask with TBM_GETPOS for the full value.
void NotifyScroll(HWND handle, WORD code, int position) {
  Window* window = FromHandle(handle);
  if (window == nullptr || !window->IsChild()) return;
  WORD high = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(position) : 0;
  SendMessageA(window->parent, ScrollMessage(*window), MAKEWPARAM(code, high),
               reinterpret_cast<LPARAM>(handle));
}

WORD CodeFor(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return TB_TOP;
    case QAbstractSlider::SliderToMaximum: return TB_BOTTOM;
    // A drag arrives as SliderMove, and a change without a recorded action as SliderNoAction; both
    // are reported as thumb tracking.
    default: return TB_THUMBTRACK;
  }
}

// Blocking the signals keeps the valueChanged handler from telling the parent about a change that
// the program made.
void SetPosition(TrackbarWidget* bar, LONG position) {
  QSignalBlocker blocker(bar);
  bar->setValue(std::clamp<int>(position, bar->minimum(), bar->maximum()));
}

void SetRange(TrackbarWidget* bar, int minimum, int maximum) {
  QSignalBlocker blocker(bar);
  bar->setRange(minimum, std::max(minimum, maximum));
  bar->FollowRange();
  bar->ApplyTicks();
  bar->update();
}

}  // namespace

QWidget* MakeTrackbarWidget(Window& window, QWidget* parent) {
  bool vertical = (window.style & TBS_VERT) != 0;
  auto* bar = new TrackbarWidget(vertical ? Qt::Vertical : Qt::Horizontal, parent);
  bar->setRange(0, 100);
  bar->FollowRange();
  bar->setSingleStep(1);
  bar->setTracking(true);
  bar->selection_shown = (window.style & TBS_ENABLESELRANGE) != 0;
  if ((window.style & TBS_NOTICKS) != 0 || (window.style & TBS_AUTOTICKS) == 0) {
    bar->tick_side = QSlider::NoTicks;
  } else if ((window.style & TBS_BOTH) != 0) {
    bar->tick_side = QSlider::TicksBothSides;
  } else if ((window.style & TBS_TOP) != 0) {
    bar->tick_side = QSlider::TicksAbove;
  } else {
    bar->tick_side = QSlider::TicksBelow;
  }
  bar->ApplyTicks();
  HWND handle = window.handle;
  QObject::connect(bar, &QAbstractSlider::actionTriggered,
                   [bar](int action) { bar->last_action = action; });
  // Every change the port makes itself runs with the slider's signals blocked, so a
  // change that gets here is the user's, including the repeats of a held click on
  // the channel.
  QObject::connect(bar, &QAbstractSlider::valueChanged, [handle, bar](int value) {
    NotifyScroll(handle, CodeFor(bar->last_action), value);
    bar->last_action = QAbstractSlider::SliderNoAction;
  });
  return bar;
}

LRESULT CALLBACK TrackbarProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  TrackbarWidget* bar = Bar(*window);
  if (bar == nullptr) return DefWindowProcA(handle, message, wparam, lparam);
  auto value = static_cast<LONG>(lparam);
  switch (message) {
    case TBM_GETPOS: return bar->value();
    case TBM_GETRANGEMIN: return bar->minimum();
    case TBM_GETRANGEMAX: return bar->maximum();
    case TBM_SETPOS: SetPosition(bar, value); return 0;
    case TBM_SETRANGE:
      SetRange(bar, LOWORD(lparam), HIWORD(lparam));
      return 0;
    case TBM_SETRANGEMIN: SetRange(bar, value, std::max<int>(value, bar->maximum())); return 0;
    case TBM_SETRANGEMAX: SetRange(bar, std::min<int>(bar->minimum(), value), value); return 0;
    case TBM_SETTICFREQ:
      bar->tick_frequency = static_cast<int>(static_cast<LONG_PTR>(wparam));
      bar->ApplyTicks();
      bar->update();
      return 0;
    case TBM_GETNUMTICS:
      if (bar->tickPosition() == QSlider::NoTicks || bar->tick_frequency <= 0) return 2;
      return (bar->maximum() - bar->minimum()) / bar->tick_frequency + 1;
    case TBM_CLEARTICS: return 0;
    case TBM_SETSEL:
      bar->has_selection = true;
      bar->selection_start = LOWORD(lparam);
      bar->selection_end = HIWORD(lparam);
      bar->update();
      return 0;
    case TBM_SETSELSTART:
      bar->has_selection = true;
      bar->selection_start = value;
      if (wparam != 0) bar->update();
      return 0;
    case TBM_SETSELEND:
      bar->has_selection = true;
      bar->selection_end = value;
      if (wparam != 0) bar->update();
      return 0;
    case TBM_GETSELSTART: return bar->selection_start;
    case TBM_GETSELEND: return bar->selection_end;
    case TBM_CLEARSEL:
      bar->has_selection = false;
      bar->selection_start = bar->selection_end = 0;
      if (wparam != 0) bar->update();
      return 0;
    case TBM_SETPAGESIZE: {
      LRESULT old = bar->pageStep();
      bar->page_set = true;
      bar->setPageStep(std::max(1, static_cast<int>(value)));
      return old;
    }
    case TBM_GETPAGESIZE: return bar->pageStep();
    case TBM_SETLINESIZE: {
      LRESULT old = bar->singleStep();
      bar->setSingleStep(static_cast<int>(value));
      return old;
    }
    case TBM_GETLINESIZE: return bar->singleStep();
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(handle);
      if (!IsWindow(handle)) return 0;
      SetCapture(handle);
      DeliverMouseToWidget(handle, bar, message, wparam, lparam);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == handle) DeliverMouseToWidget(handle, bar, message, wparam, lparam);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == handle) {
        bool dragging = bar->isSliderDown();
        DeliverMouseToWidget(handle, bar, message, wparam, lparam);
        ReleaseCapture();
        if (dragging) NotifyScroll(handle, TB_THUMBPOSITION, bar->value());
        NotifyScroll(handle, TB_ENDTRACK, 0);
      }
      return 0;
    case WM_KEYDOWN: {
      int position = bar->value();
      WORD code = 0;
      switch (wparam) {
        case VK_LEFT:
        case VK_UP: position -= bar->singleStep(); code = TB_LINEUP; break;
        case VK_RIGHT:
        case VK_DOWN: position += bar->singleStep(); code = TB_LINEDOWN; break;
        case VK_PRIOR: position -= bar->pageStep(); code = TB_PAGEUP; break;
        case VK_NEXT: position += bar->pageStep(); code = TB_PAGEDOWN; break;
        case VK_HOME: position = bar->minimum(); code = TB_TOP; break;
        case VK_END: position = bar->maximum(); code = TB_BOTTOM; break;
        default: return 0;
      }
      SetPosition(bar, position);
      NotifyScroll(handle, code, bar->value());
      return 0;
    }
    case WM_KEYUP:
      switch (wparam) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END: NotifyScroll(handle, TB_ENDTRACK, 0); break;
        default: break;
      }
      return 0;
    case WM_CHAR: return 0;
    case WM_MOUSEWHEEL: {
      // Away from the user moves toward the start, as the arrow up does.
      const int notches = GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA;
      if (notches == 0) return 0;
      const int step = std::max(bar->singleStep(), bar->pageStep() / 10);
      SetPosition(bar, static_cast<LONG>(std::clamp<long long>(
                           bar->value() - static_cast<long long>(notches) * step, bar->minimum(), bar->maximum())));
      NotifyScroll(handle, notches > 0 ? TB_LINEUP : TB_LINEDOWN, bar->value());
      NotifyScroll(handle, TB_ENDTRACK, 0);
      return 0;
    }
    default: return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
