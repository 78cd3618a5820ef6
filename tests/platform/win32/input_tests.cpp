// Real Qt input through the port: keys reach a native edit only through the
// procedure chain, and a click sends the focus change before the click's command.
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <cctype>
#include <utility>
#include <vector>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

WNDPROC g_previous = nullptr;

// Drops letters, passes everything else on: what a digits-only field does.
LRESULT CALLBACK DigitsOnlyProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CHAR && std::isalpha(static_cast<int>(wparam)) != 0) return 0;
  if (message == WM_KILLFOCUS) Log().push_back({window, message, wparam, lparam});
  return CallWindowProcA(g_previous, window, message, wparam, lparam);
}

class InputTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    window_ = TopLevel("input", 320, 200);
    edit_ = Child(window_, "EDIT", "", WS_BORDER | WS_TABSTOP, 11, 10, 10, 150, 22);
    button_ = Child(window_, "BUTTON", "&Go", BS_PUSHBUTTON | WS_TABSTOP, 12, 10, 50, 80, 24);
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DigitsOnlyProc)));
    ShowWindow(window_, SW_SHOW);
    Pump();
    Log().clear();
  }

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  HWND button_ = nullptr;
};

std::string TextOf(HWND window) {
  char text[256];
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

TEST_F(InputTest, SubclassedEditDropsLettersUnderRealTyping) {
  ASSERT_NE(g_previous, nullptr);
  SetFocus(edit_);
  QWidget* widget = WidgetForWindow(edit_);
  ASSERT_NE(widget, nullptr);
  QTest::keyClicks(widget, "a1b2c3X");
  // Nothing reaches the native edit before the messages are dispatched.
  EXPECT_EQ(TextOf(edit_), "");
  Pump();
  EXPECT_EQ(TextOf(edit_), "123");
  QTest::keyClick(widget, Qt::Key_Backspace);
  QTest::keyClick(widget, Qt::Key_Left);
  QTest::keyClicks(widget, "9z");
  Pump();
  EXPECT_EQ(TextOf(edit_), "192");
  // The key state follows the retrieved messages.
  EXPECT_EQ(GetKeyState('Z') & 0x8000, 0);
}

// Typed text reaches "A" windows in the ANSI code page (Windows-1252): one WM_CHAR and
// one byte a character, '?' for a character the code page lacks.
TEST_F(InputTest, SeveralCharactersPerKeyAndComposedTextArriveOneByteACharacter) {
  SetFocus(edit_);
  QWidget* widget = WidgetForWindow(edit_);
  QKeyEvent pair(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("45"));
  QApplication::sendEvent(widget, &pair);
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("\u00e9"));
  QApplication::sendEvent(widget, &composed);
  QKeyEvent several(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u00e4\u20ac\u0436"));
  QApplication::sendEvent(widget, &several);
  Pump();
  // The subclass lets them through (they are not ASCII letters).
  EXPECT_EQ(TextOf(edit_), "45\xE9\xE4\x80?");
  EXPECT_EQ(GetWindowTextLengthA(edit_), 6);
  auto* line = qobject_cast<QLineEdit*>(widget);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("45\u00e9\u00e4\u20ac?"));

  // Text set through the "A" functions reads back byte for byte, every byte a character.
  std::string everyHighByte;
  for (int b = 0x80; b <= 0xFF; ++b) everyHighByte.push_back(static_cast<char>(b));
  SetWindowTextA(edit_, everyHighByte.c_str());
  EXPECT_EQ(TextOf(edit_), everyHighByte);
  EXPECT_EQ(line->text().size(), 128);
  EXPECT_EQ(line->text().at(0x64), QChar(0x00E4));
}

// Shift+Tab reaches Qt as Key_Backtab, often without text; on Windows it types a Tab
// character like Tab does, with Shift down, which controls that move the focus
// themselves rely on.
std::vector<std::pair<WPARAM, bool>> g_chars;
LRESULT CALLBACK CharRecorderProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CHAR) g_chars.emplace_back(wparam, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
  return CallWindowProcA(g_previous, window, message, wparam, lparam);
}

TEST_F(InputTest, ShiftTabTypesATabCharacterWithShiftDown) {
  SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CharRecorderProc));
  g_chars.clear();
  SetFocus(edit_);
  QWidget* widget = WidgetForWindow(edit_);
  QTest::keyPress(widget, Qt::Key_Shift);
  QKeyEvent bare(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, QString());
  QApplication::sendEvent(widget, &bare);
  QTest::keyRelease(widget, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(widget, Qt::Key_Backtab, Qt::ShiftModifier);  // with QTest's own text
  QTest::keyRelease(widget, Qt::Key_Shift);
  QTest::keyClick(widget, Qt::Key_Tab);
  Pump();
  SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DigitsOnlyProc));
  ASSERT_EQ(g_chars.size(), 3u);
  EXPECT_EQ(g_chars[0], std::make_pair(static_cast<WPARAM>('\t'), true));
  EXPECT_EQ(g_chars[1], std::make_pair(static_cast<WPARAM>('\t'), true));
  EXPECT_EQ(g_chars[2], std::make_pair(static_cast<WPARAM>('\t'), false));
}

TEST_F(InputTest, ClickSendsKillFocusBeforeTheButtonCommand) {
  SetFocus(edit_);
  Log().clear();
  QWidget* button = WidgetForWindow(button_);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  Pump();
  std::vector<UINT> order;
  for (const Recorded& entry : Log()) {
    // The edit's own EN_KILLFOCUS notification is a command too; the click is BN_CLICKED.
    if (entry.message == WM_KILLFOCUS ||
        (entry.message == WM_COMMAND && HIWORD(entry.wparam) == BN_CLICKED)) {
      order.push_back(entry.message);
    }
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], static_cast<UINT>(WM_KILLFOCUS));
  EXPECT_EQ(order[1], static_cast<UINT>(WM_COMMAND));
  std::vector<Recorded> commands;
  for (const Recorded& entry : Commands()) {
    if (HIWORD(entry.wparam) == BN_CLICKED) commands.push_back(entry);
  }
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wparam), 12);
  EXPECT_EQ(HIWORD(commands[0].wparam), BN_CLICKED);
  EXPECT_EQ(reinterpret_cast<HWND>(commands[0].lparam), button_);
  EXPECT_EQ(GetFocus(), button_);
}

TEST_F(InputTest, PressReleasedOutsideTheButtonIsNoClick) {
  QWidget* button = WidgetForWindow(button_);
  QWidget* client = WidgetForWindow(window_);
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  Pump();
  EXPECT_EQ(GetCapture(), button_);
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(Commands().empty());
  (void)client;
}

TEST_F(InputTest, MouseMessagesCarryClientCoordinatesAndButtonState) {
  // The main window's own client area: a plain client widget.
  HWND main = TopLevel("mouse", 300, 200);
  ShowWindow(main, SW_SHOW);
  Pump();
  QWidget* frame = WidgetForWindow(main);
  ASSERT_NE(frame, nullptr);
  QWidget* client = frame->childAt(30, 40);
  ASSERT_NE(client, nullptr);
  QTest::mousePress(client, Qt::RightButton, Qt::NoModifier, QPoint(30, 40));
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, main, WM_RBUTTONDOWN, WM_RBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(GET_X_LPARAM(msg.lParam), 30);
  EXPECT_EQ(GET_Y_LPARAM(msg.lParam), 40);
  EXPECT_NE(msg.wParam & MK_RBUTTON, 0u);
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_NE(keys[VK_RBUTTON] & 0x80, 0);
  QTest::mouseRelease(client, Qt::RightButton, Qt::NoModifier, QPoint(30, 40));
  Pump();
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_RBUTTON] & 0x80, 0);
  // Capture routes input to the capturing window.
  SetCapture(main);
  EXPECT_EQ(GetCapture(), main);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetForegroundWindow(), main);
}

}  // namespace
}  // namespace ks::win32::testing
