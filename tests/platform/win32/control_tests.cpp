// The built-in controls: Windows semantics for list boxes, combo boxes and
// trackbars, and notifications that follow the user's actions only.
#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QWheelEvent>

#include <functional>

#include <commctrl.h>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

// Drives list boxes, combo boxes, trackbars, buttons and edits from two sides. Window messages
// stand for the program's calls, while Qt events sent to the widget behind a handle stand for the
// user's. Each test creates its controls under one parent window, acts, pumps the queue and then
// reads the state back by message. What the parent was told is read from the shared log, which has
// to be cleared after setup so that only the action under test is counted. Two tests grab the
// widget's pixels instead.
class ControlTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    window_ = TopLevel("controls", 400, 300);
  }
  // The log is cleared last, after the pump, so that messages caused by showing the window are not
  // taken for notifications. Whatever was logged before the call is lost as well.
  void ShowAndSettle() {
    ShowWindow(window_, SW_SHOW);
    Pump();
    Log().clear();
  }
  // WM_COMMAND carries the notification code in the high word of wparam and the control's id in
  // the low word. Controls are not told apart here, so a test with several of them has to check
  // the low word itself. The entries are copies and stay valid when the log is cleared.
  std::vector<Recorded> Notifications(UINT code) const {
    std::vector<Recorded> found;
    for (const Recorded& entry : Commands()) {
      if (HIWORD(entry.wparam) == code) found.push_back(entry);
    }
    return found;
  }

  HWND window_ = nullptr;
};

// LB_GETTEXT takes no buffer size, so test strings must fit in 63 characters and the terminator.
std::string ItemText(HWND list, int index) {
  char text[64] = {};
  SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

TEST_F(ControlTest, SortedListBoxReturnsInsertionIndicesAndKeepsPointerSizedData) {
  HWND list = Child(window_, "LISTBOX", "", LBS_SORT | LBS_NOTIFY | WS_VSCROLL, 20, 10, 10, 150, 120);
  struct Step {
    const char* text;
    LRESULT index;
  };
  // Order ignores case: "Apricot" goes between "apple" and "banana" at 1, where byte order would
  // put it first. "Banana" equals "banana" and goes after it at 3. The empty string sorts first
  // and moves the rest down by one, which gives "", apple, Apricot, banana, Banana, cherry.
  const Step steps[] = {{"banana", 0}, {"apple", 0}, {"cherry", 2}, {"Apricot", 1},
                        {"Banana", 3}, {"", 0}};
  for (const Step& step : steps) {
    EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(step.text)), step.index)
        << step.text;
  }
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(ItemText(list, 1), "apple");
  EXPECT_EQ(ItemText(list, 2), "Apricot");
  EXPECT_EQ(ItemText(list, 3), "banana");  // equal strings keep their order
  EXPECT_EQ(ItemText(list, 4), "Banana");

  // A real address is stored because programs keep pointers as item data; a 64-bit value cut to 32
  // bits would not compare equal.
  int records[2] = {};
  auto pointer = reinterpret_cast<LPARAM>(&records[1]);
  EXPECT_NE(SendMessageA(list, LB_SETITEMDATA, 3, pointer), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 3, 0), pointer);
  // An item whose data was never set reads 0, which differs from the LB_ERR of a bad index. With
  // six items, 6 is the first bad one.
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 2, 0), 0);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 6, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, 99, 1), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 99, 0), LB_ERR);
  // A start index of -1 searches from the top. The match ignores case, so "CHERRY" finds "cherry"
  // at 5.
  EXPECT_EQ(SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>("CHERRY")),
            5);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // Deleting returns the number of items left. Five remain, at 0 to 4, so index 5 is out of range
  // on the next line.
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 5);
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 5, 0), LB_ERR);

  // Without LBS_SORT strings are appended, so "alpha" lands after "zeta".
  HWND plain = Child(window_, "LISTBOX", "", 0, 21, 200, 10, 150, 100);
  EXPECT_EQ(SendMessageA(plain, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("zeta")), 0);
  EXPECT_EQ(SendMessageA(plain, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha")), 1);
}

TEST_F(ControlTest, ListBoxNotifiesOnlyWhenTheUserChangesTheSelection) {
  HWND list = Child(window_, "LISTBOX", "", LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 20, 10,
                    10, 150, 120);
  // Sorting makes the order one, three, two; the indices below refer to that order.
  for (const char* text : {"one", "two", "three"}) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  ShowAndSettle();
  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 1, 0), 1);
  // Index -1 clears the selection, and LB_ERR is its normal result, not a failure.
  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  SetFocus(list);  // QListWidget makes a current item when it takes the focus
  Pump();
  EXPECT_TRUE(Notifications(LBN_SELCHANGE).empty());
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);

  auto* widget = qobject_cast<QListWidget*>(WidgetForWindow(list));
  ASSERT_NE(widget, nullptr);
  QRect item = widget->visualItemRect(widget->item(2));  // "two"
  // The item's rectangle is in viewport coordinates, so the click goes to the viewport and not to
  // the list widget itself.
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  Pump();
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);
  ASSERT_EQ(Notifications(LBN_SELCHANGE).size(), 1u);
  EXPECT_EQ(LOWORD(Notifications(LBN_SELCHANGE)[0].wparam), 20);
  // Clicking the selected item again changes nothing and says nothing.
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  Pump();
  EXPECT_EQ(Notifications(LBN_SELCHANGE).size(), 1u);
  QTest::keyClick(widget, Qt::Key_Up);
  Pump();
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Notifications(LBN_SELCHANGE).size(), 2u);

  // Deleting another item keeps the selection on its item; deleting the selected
  // item leaves none, and neither says anything.
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 2);  // "one"
  // "three" was selected at 1 and moves to 0 when "one" above it goes, so the selected index
  // changes without a notification.
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(ItemText(list, 0), "three");
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 1);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // Pumping first gives a queued notification the chance to arrive before the count is checked.
  Pump();
  EXPECT_EQ(Notifications(LBN_SELCHANGE).size(), 2u);
}

TEST_F(ControlTest, ComboBoxKeepsOrderAndDataAndNotifiesOnlyUserChoices) {
  HWND combo = Child(window_, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 30, 10,
                     10, 150, 100);
  RECT rect{};
  GetWindowRect(combo, &rect);
  EXPECT_LT(rect.bottom - rect.top, 40);  // the closed field, not the list height
  // There is no CBS_SORT, so the indices follow the order of adding: zulu 0, alpha 1, mike 2. The
  // data value needs more than 32 bits; a truncated one would read back as the bare index.
  for (const char* text : {"zulu", "alpha", "mike"}) {
    LRESULT index = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(0x7000000000ll + index));
  }
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);  // no selection until one is made
  char text[32] = {};
  // The result is the text length without the terminator, 5 for "alpha".
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "alpha");
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 0, 0), 4);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 2, 0), 0x7000000002ll);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 3, 0), CB_ERR);
  ShowAndSettle();

  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 0, 0), 0);
  // An index out of range fails and also clears the selection, so item 0 no longer counts as
  // selected on the next line.
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 7, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  // Selects item 0 again so that the Down key below has a known start and moves to 1.
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  Pump();
  EXPECT_TRUE(Notifications(CBN_SELCHANGE).empty());

  SetFocus(combo);
  QTest::keyClick(WidgetForWindow(combo), Qt::Key_Down);
  Pump();
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  ASSERT_EQ(Notifications(CBN_SELCHANGE).size(), 1u);
  EXPECT_EQ(LOWORD(Notifications(CBN_SELCHANGE)[0].wparam), 30);
  EXPECT_EQ(reinterpret_cast<HWND>(Notifications(CBN_SELCHANGE)[0].lparam), combo);

  EXPECT_EQ(SendMessageA(combo, CB_RESETCONTENT, 0, 0), CB_OKAY);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(Notifications(CBN_SELCHANGE).size(), 1u);
}

TEST_F(ControlTest, TrackbarKeepsItsPositionInRangeAndReportsUserMoves) {
  HWND bar = Child(window_, TRACKBAR_CLASSA, "", TBS_AUTOTICKS | TBS_TOP | TBS_ENABLESELRANGE | WS_TABSTOP,
                   40, 10, 10, 200, 30);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0), 100);
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 4800);
  struct Case {
    LPARAM set;
    LRESULT expected;
  };
  // Positions are clamped to the range: 99999 becomes 4800 and -5 becomes 0. That 150 is kept
  // shows the new maximum has replaced the default of 100.
  for (const Case& c : {Case{150, 150}, Case{99999, 4800}, Case{-5, 0}, Case{4800, 4800}}) {
    SendMessageA(bar, TBM_SETPOS, TRUE, c.set);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), c.expected) << c.set;
  }
  SendMessageA(bar, TBM_SETRANGEMAX, TRUE, 50);  // a smaller range pulls the position in
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 50);
  SendMessageA(bar, TBM_SETTICFREQ, 10, 0);
  SendMessageA(bar, TBM_SETSELSTART, FALSE, 10);
  SendMessageA(bar, TBM_SETSELEND, TRUE, 20);
  EXPECT_EQ(SendMessageA(bar, TBM_GETSELSTART, 0, 0), 10);
  EXPECT_EQ(SendMessageA(bar, TBM_GETSELEND, 0, 0), 20);
  SendMessageA(bar, TBM_CLEARSEL, TRUE, 0);
  EXPECT_EQ(SendMessageA(bar, TBM_GETSELEND, 0, 0), 0);
  ShowAndSettle();
  EXPECT_TRUE(Log().empty());  // programmatic changes send no WM_HSCROLL

  SetFocus(bar);
  Log().clear();
  // Each key yields its own code followed by TB_ENDTRACK, so the codes of interest are entries 0
  // and 2. Left moves from 50 to 49, then Home goes to 0.
  QTest::keyClick(WidgetForWindow(bar), Qt::Key_Left);
  QTest::keyClick(WidgetForWindow(bar), Qt::Key_Home);
  Pump();
  std::vector<Recorded> scrolls;
  for (const Recorded& entry : Log()) {
    if (entry.message == WM_HSCROLL) scrolls.push_back(entry);
  }
  ASSERT_EQ(scrolls.size(), 4u);  // line up, end track, top, end track
  EXPECT_EQ(LOWORD(scrolls[0].wparam), TB_LINEUP);
  EXPECT_EQ(reinterpret_cast<HWND>(scrolls[0].lparam), bar);
  EXPECT_EQ(LOWORD(scrolls[2].wparam), TB_TOP);
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 0);

  // A drag of the thumb reports tracking positions.
  auto* slider = qobject_cast<QSlider*>(WidgetForWindow(bar));
  ASSERT_NE(slider, nullptr);
  Log().clear();
  // The position is 0, so the thumb is at the left end and the press at x = 12 is meant to land on
  // it. A press beside the thumb would page instead of starting a drag.
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(12, slider->height() / 2));
  Pump();
  QTest::mouseMove(slider, QPoint(slider->width() - 5, slider->height() / 2));
  Pump();
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(slider->width() - 5, slider->height() / 2));
  Pump();
  // The range ends at 50, so a drag almost to the right edge has to pass the middle.
  EXPECT_GT(SendMessageA(bar, TBM_GETPOS, 0, 0), 25);
  bool tracked = false;
  for (const Recorded& entry : Log()) {
    if (entry.message == WM_HSCROLL && LOWORD(entry.wparam) == TB_THUMBTRACK) tracked = true;
  }
  EXPECT_TRUE(tracked);
}

// The last WM_HSCROLL code the trackbar sent since the log was cleared (0 if none but
// TB_ENDTRACK).
WORD LastScrollCode() {
  // TB_LINEUP is also 0, so the result alone does not tell a line up from silence; callers check
  // the position too. TB_ENDTRACK is skipped because it follows a move and would hide its code.
  WORD code = 0;
  for (const Recorded& entry : Log()) {
    if (entry.message == WM_HSCROLL && LOWORD(entry.wparam) != TB_ENDTRACK) code = LOWORD(entry.wparam);
  }
  return code;
}

TEST_F(ControlTest, TrackbarPagesByAFifthStepsByOneAndMovesWithTheWheel) {
  HWND bar = Child(window_, TRACKBAR_CLASSA, "", TBS_AUTOTICKS | TBS_TOP | TBS_ENABLESELRANGE | WS_TABSTOP,
                   40, 10, 10, 300, 30);
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 4800);
  // The default page follows the range: 4800 / 5 = 960.
  EXPECT_EQ(SendMessageA(bar, TBM_GETPAGESIZE, 0, 0), 960);
  ShowAndSettle();
  SetFocus(bar);
  QWidget* widget = WidgetForWindow(bar);
  auto* slider = qobject_cast<QSlider*>(widget);
  ASSERT_NE(slider, nullptr);

  struct Step {
    const char* what;
    std::function<void()> act;
    LRESULT position;
    WORD code;
  };
  // The helpers return actions that run later, in the loop. The argument is captured by value
  // because it is gone by then, while the widget pointer outlives the loop and can be captured by
  // reference.
  auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(widget, k); }; };
  // A positive count turns the wheel away from the user, which lowers the position.
  auto wheel = [&](int notches) {
    return [&, notches] {
      const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
      QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, notches * WHEEL_DELTA), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(widget, &event);
    };
  };
  // A click in the channel near its right or left end, away from the thumb.
  auto channel = [&](bool right) {
    return [&, right] {
      QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                        QPoint(right ? slider->width() - 4 : 4, slider->height() / 2));
    };
  };
  SendMessageA(bar, TBM_SETPOS, TRUE, 2000);
  // Each step starts where the one before ended, so their order matters. A page is 960: 2000 to
  // 2960 and back. A wheel notch is worth 96: 2000 - 96 = 1904, then 1904 + 192 = 2096. A hundred
  // more notches would reach 11696 and stop at 4800.
  const Step steps[] = {
      {"Page Down", key(Qt::Key_PageDown), 2960, TB_PAGEDOWN},
      {"Page Up", key(Qt::Key_PageUp), 2000, TB_PAGEUP},
      {"Right", key(Qt::Key_Right), 2001, TB_LINEDOWN},
      {"Left", key(Qt::Key_Left), 2000, TB_LINEUP},
      {"a click in the channel right of the thumb", channel(true), 2960, TB_PAGEDOWN},
      {"a click in the channel left of the thumb", channel(false), 2000, TB_PAGEUP},
      {"a wheel notch away", wheel(1), 1904, TB_LINEUP},
      {"two wheel notches toward", wheel(-2), 2096, TB_LINEDOWN},
      {"wheel past the end", wheel(-100), 4800, TB_LINEDOWN},
  };
  for (const Step& step : steps) {
    Log().clear();
    step.act();
    Pump();
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), step.position) << step.what;
    EXPECT_EQ(LastScrollCode(), step.code) << step.what;
  }

  // A page size of the program's own stays through range changes.
  SendMessageA(bar, TBM_SETPAGESIZE, 0, 100);
  // A fifth of the new range would be 1920, so reading 100 shows that the explicit size was kept.
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 9600);
  EXPECT_EQ(SendMessageA(bar, TBM_GETPAGESIZE, 0, 0), 100);
}

// The marked range is a band of its own colour in the channel; the channel before
// the thumb is not filled.
TEST_F(ControlTest, TrackbarDrawsTheMarkedRangeAsABandOfItsOwn) {
  HWND bar = Child(window_, TRACKBAR_CLASSA, "", TBS_AUTOTICKS | TBS_TOP | TBS_ENABLESELRANGE | WS_TABSTOP,
                   40, 10, 10, 300, 30);
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 4800);
  SendMessageA(bar, TBM_SETSELSTART, FALSE, 2400);
  SendMessageA(bar, TBM_SETSELEND, TRUE, 3600);
  // The thumb is put at 87.5% of the range, right of the band, so that it does not cover the band
  // and a fill up to it would show in the samples further left.
  SendMessageA(bar, TBM_SETPOS, TRUE, 4200);
  ShowAndSettle();
  auto* slider = qobject_cast<QSlider*>(WidgetForWindow(bar));
  ASSERT_NE(slider, nullptr);
  // Pixels are compared exactly after the alpha byte is masked off, so this must equal the colour
  // the trackbar paints the band with.
  const QRgb bandColour = 0x1E903C;
  auto bandPixels = [&](const QImage& image, int y) {
    std::vector<int> xs;
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == bandColour) xs.push_back(x);
    }
    return xs;
  };
  const QImage image = slider->grab().toImage();
  // Takes the row with the most band pixels, so the test need not know how high the channel sits
  // in the control.
  int row = 0;
  for (int y = 0; y < image.height(); ++y) {
    if (bandPixels(image, y).size() > bandPixels(image, row).size()) row = y;
  }
  const std::vector<int> band = bandPixels(image, row);
  ASSERT_FALSE(band.empty());
  // Ticks 2400 to 3600 of 4800: the middle of the channel to three quarters of it.
  const double width = image.width();
  EXPECT_NEAR(band.front() / width, 0.5, 0.05);
  EXPECT_NEAR(band.back() / width, 0.75, 0.05);
  // The columns are collected in ascending order without repeats, so a count equal to the span
  // from first to last means there is no gap.
  EXPECT_EQ(static_cast<int>(band.size()), band.back() - band.front() + 1);  // one unbroken band
  // Before it the channel is one plain colour, not a fill up to the thumb.
  const QRgb channel = image.pixel(static_cast<int>(0.1 * width), row) & 0xFFFFFF;
  EXPECT_NE(channel, bandColour);
  EXPECT_EQ(image.pixel(static_cast<int>(0.3 * width), row) & 0xFFFFFF, channel);
  EXPECT_EQ(image.pixel(static_cast<int>(0.45 * width), row) & 0xFFFFFF, channel);

  SendMessageA(bar, TBM_CLEARSEL, TRUE, 0);
  Pump();
  EXPECT_TRUE(bandPixels(slider->grab().toImage(), row).empty());
}

// Every control that takes the keyboard focus shows it, and stops when it loses it.
TEST_F(ControlTest, ButtonsListsTrackbarsAndEditsShowTheFocus) {
  HWND button = Child(window_, "BUTTON", "Apply", BS_PUSHBUTTON | WS_TABSTOP, 60, 10, 10, 100, 24);
  HWND list = Child(window_, "LISTBOX", "", LBS_NOTIFY | WS_TABSTOP, 61, 10, 40, 100, 60);
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Walk"));
  HWND bar = Child(window_, TRACKBAR_CLASSA, "", WS_TABSTOP, 62, 10, 110, 150, 30);
  HWND edit = Child(window_, "EDIT", "Run", WS_BORDER | WS_TABSTOP, 63, 10, 150, 100, 22);
  // Holds the focus while the other controls are grabbed unfocused; it is not tested itself.
  HWND other = Child(window_, "BUTTON", "Other", BS_PUSHBUTTON | WS_TABSTOP, 64, 200, 10, 100, 24);
  ShowAndSettle();
  for (HWND control : {button, list, bar, edit}) {
    QWidget* widget = WidgetForWindow(control);
    SetFocus(other);
    Pump();
    const QImage unfocused = widget->grab().toImage();
    SetFocus(control);
    Pump();
    const QImage focused = widget->grab().toImage();
    EXPECT_NE(focused, unfocused) << GetDlgCtrlID(control);
    // The dotted rectangle runs round the control, one pixel in from its edge.
    int dotted = 0;
    // Only some pixels of a dotted line change, so a quarter of the width is enough. For a control
    // 100 pixels wide, more than 25 of the 96 columns compared must differ.
    for (int x = 2; x < focused.width() - 2; ++x) dotted += focused.pixel(x, 1) != unfocused.pixel(x, 1);
    EXPECT_GT(dotted, focused.width() / 4) << GetDlgCtrlID(control);
    SetFocus(other);
    Pump();
    EXPECT_EQ(widget->grab().toImage(), unfocused) << GetDlgCtrlID(control);
  }
}

TEST_F(ControlTest, EditSelectionTextAndFont) {
  HWND edit = Child(window_, "EDIT", "hello", WS_BORDER | ES_AUTOHSCROLL, 50);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  // Both start at 9, which is neither expected value, so an output that is never written fails the
  // test.
  DWORD start = 9;
  DWORD end = 9;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  // Room for three characters and the terminator: the copy is cut to "hel" and 3 is returned,
  // while the length query still reports all 5.
  char small[4];
  EXPECT_EQ(GetWindowTextA(edit, small, sizeof(small)), 3);
  EXPECT_STREQ(small, "hel");
  EXPECT_EQ(GetWindowTextLengthA(edit), 5);

  HWND details = Child(window_, "EDIT", "", ES_MULTILINE | ES_READONLY | WS_HSCROLL | WS_BORDER, 51,
                       10, 50, 200, 100);
  // The line break has to come back as both characters, carriage return and line feed.
  SetWindowTextA(details, "first\r\nsecond");
  char text[64];
  GetWindowTextA(details, text, sizeof(text));
  EXPECT_STREQ(text, "first\r\nsecond");

  LOGFONTA description{};
  HDC dc = GetDC(details);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  // A negative height asks for character height, not cell height. 8 points at 96 dpi is 8 * 96 /
  // 72 = 10.67, rounded to 11, the pixel size expected below.
  description.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(details, dc);
  std::strcpy(description.lfFaceName, "Courier New");
  HFONT font = CreateFontIndirectA(&description);
  ASSERT_NE(font, nullptr);
  SendMessageA(details, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(details, WM_GETFONT, 0, 0)), font);
  // QFontInfo describes the font actually matched, so a substitute for the named face passes if it
  // has fixed pitch and the right size.
  QFontInfo info(WidgetForWindow(details)->font());
  EXPECT_TRUE(info.fixedPitch());
  EXPECT_EQ(info.pixelSize(), 11);
  // The edit still uses the font, so it is destroyed before the font is deleted. The second delete
  // must fail because the handle is no longer valid.
  DestroyWindow(details);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
}

}  // namespace
}  // namespace ks::win32::testing
