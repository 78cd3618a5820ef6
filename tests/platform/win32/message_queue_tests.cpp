// The message queue: sent messages run at once, posted ones wait in order, WM_QUIT
// ends a loop at its place in the queue, and stale handles are refused.
#include <clocale>
#include <cstdio>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

using MessageQueueTest = PortTest;

TEST_F(MessageQueueTest, SentRunsAtOncePostedWaitsInOrderAndQuitEndsTheLoop) {
  HWND window = TopLevel();
  ASSERT_NE(window, nullptr);
  // Drops whatever creating the window logged, so the indexes below count from here.
  Log().clear();
  PostMessageA(window, WM_USER + 1, 0, 0);
  // The expected result is the message number itself, which shows that the window procedure's
  // return value travels back to the sender. The log then holds this message alone, although
  // WM_USER + 1 was posted earlier.
  EXPECT_EQ(SendMessageA(window, WM_USER + 2, 0, 0), WM_USER + 2);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].message, static_cast<UINT>(WM_USER + 2));
  PostMessageA(window, WM_USER + 3, 5, 6);
  // Placed between two posted messages on purpose: WM_USER + 3 must still be dispatched by the
  // loop, and WM_USER + 4 must not.
  PostQuitMessage(7);
  PostMessageA(window, WM_USER + 4, 0, 0);

  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  // GetMessageA returns 0 for WM_QUIT but still fills in the message, so the exit code can be read
  // from wParam after the loop.
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_EQ(Log()[1].message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(Log()[2].message, static_cast<UINT>(WM_USER + 3));
  EXPECT_EQ(Log()[2].wparam, 5u);
  EXPECT_EQ(Log()[2].lparam, 6);
  // What came after the quit message is still waiting.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 4));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, PeekFiltersByWindowAndRangeAndCanLeaveMessages) {
  HWND a = TopLevel("a");
  HWND b = TopLevel("b");
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostMessageA(b, WM_USER + 2, 0, 0);
  PostMessageA(a, WM_USER + 3, 0, 0);
  MSG msg{};
  // The window filter skips the older message for a, and PM_NOREMOVE leaves b's message in place
  // to be fetched again below.
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  // Equal bounds select a single message number, here taken from behind two older ones. A range of
  // 0 to 0 means no filter, so the next calls return the remaining messages in posting order.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, a);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, StaleHandlesAreRefusedNotFollowed) {
  HWND window = TopLevel();
  HWND child = Child(window, "EDIT", "x", WS_BORDER, 3);
  ASSERT_TRUE(IsWindow(child));
  Log().clear();
  // The value needs more than 32 bits, so storing it in a LONG on the way would change it.
  SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(0x123456789ABCDEFll));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), static_cast<LONG_PTR>(0x123456789ABCDEFll));
  // Destroying the parent takes the child with it, so both handles are stale from here on.
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(child, WM_USER + 1, 0, 0));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
  // Filled beforehand so that the empty string below proves the failed call wrote a terminator.
  char text[8] = "zz";
  EXPECT_EQ(GetWindowTextA(child, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(DestroyWindow(window));
  MSG msg{};
  EXPECT_EQ(GetMessageA(&msg, window, 0, 0), -1);  // an error, not an endless wait
  EXPECT_TRUE(Log().empty());
}

TEST_F(MessageQueueTest, NumbersKeepTheirDecimalPointOnceTheWindowSystemRuns) {
  // Qt adopts the user's locale; the C library's numbers must stay as files need them.
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  char text[16];
  // snprintf takes its decimal point from the C locale; one that uses a comma would print "1,5"
  // here.
  std::snprintf(text, sizeof(text), "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}

TEST_F(MessageQueueTest, WindowGeometryFollowsStyleAndMenu) {
  HWND window = TopLevel("geometry", 400, 400);
  RECT expected{0, 0, 400, 400};
  RECT client{};
  GetClientRect(window, &client);
  RECT adjusted = client;
  // Goes the opposite way to GetClientRect, from client area to outer size. The client rectangle
  // starts at 0, 0, so the adjusted left and top can turn negative; that is why widths and heights
  // are compared rather than right and bottom.
  AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_EQ(adjusted.right - adjusted.left, expected.right);
  EXPECT_EQ(adjusted.bottom - adjusted.top, expected.bottom);
  RECT frame{};
  GetWindowRect(window, &frame);
  // SWP_NOSIZE makes the call ignore the zero width and height, and passing the current top keeps
  // the move horizontal.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 50, frame.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, 50);
  EXPECT_EQ(frame.right - frame.left, 400);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // The client area begins inside the frame, past the border and the caption.
  EXPECT_GT(origin.x, frame.left);
  EXPECT_GT(origin.y, frame.top);
}

}  // namespace
}  // namespace ks::win32::testing

namespace ks::win32::testing {
namespace {

// Returns copies in log order and searches the log anew on each call, so indexes count from the
// last Log().clear().
std::vector<Recorded> Seen(UINT message) {
  std::vector<Recorded> found;
  for (const Recorded& entry : Log()) {
    if (entry.message == message) found.push_back(entry);
  }
  return found;
}

TEST_F(MessageQueueTest, MinimizeRestoreAndTheCloseButtonBecomeMessages) {
  HWND window = TopLevel("life", 400, 400);
  ShowWindow(window, SW_SHOW);
  Pump();
  EXPECT_EQ(GetForegroundWindow(), window);
  ASSERT_FALSE(Seen(WM_ACTIVATE).empty());
  // The low word holds the activation state. The last entry counts, as earlier ones may be logged
  // too, and back() relies on the check for emptiness above.
  EXPECT_EQ(LOWORD(Seen(WM_ACTIVATE).back().wparam), WA_ACTIVE);
  Log().clear();

  // There is no Pump before the checks, so WM_SIZE has to arrive during ShowWindow itself.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_EQ(Seen(WM_SIZE).size(), 1u);
  EXPECT_EQ(Seen(WM_SIZE)[0].wparam, static_cast<WPARAM>(SIZE_MINIMIZED));
  EXPECT_TRUE(IsIconic(window));
  ShowWindow(window, SW_RESTORE);
  // The log was not cleared after minimizing, so the restore is the second entry.
  ASSERT_EQ(Seen(WM_SIZE).size(), 2u);
  EXPECT_EQ(Seen(WM_SIZE)[1].wparam, static_cast<WPARAM>(SIZE_RESTORED));
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(Seen(WM_SIZE)[1].lparam, MAKELPARAM(client.right, client.bottom));

  // Resizing keeps WM_SIZE in step with the client area.
  Log().clear();
  // 500 by 300 is the outer size; the expected WM_SIZE values are therefore read from the client
  // rectangle, width in the low word and height in the high word.
  SetWindowPos(window, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(window, &client);
  ASSERT_EQ(Seen(WM_SIZE).size(), 1u);
  EXPECT_EQ(Seen(WM_SIZE)[0].lparam, MAKELPARAM(client.right, client.bottom));
  EXPECT_EQ(WidgetForWindow(window)->size(), QSize(client.right, client.bottom));

  // The window system's close button asks; the window stays until destroyed.
  WidgetForWindow(window)->close();
  Pump();
  EXPECT_EQ(Seen(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(IsWindow(window));
}

}  // namespace
}  // namespace ks::win32::testing
