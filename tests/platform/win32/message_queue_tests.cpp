// The message queue: sent messages run at once, posted ones wait in order, WM_QUIT
// ends a loop at its place in the queue, and stale handles are refused.
#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

using MessageQueueTest = PortTest;

TEST_F(MessageQueueTest, SentRunsAtOncePostedWaitsInOrderAndQuitEndsTheLoop) {
  HWND window = TopLevel();
  ASSERT_NE(window, nullptr);
  PostMessageA(window, WM_USER + 1, 0, 0);
  EXPECT_EQ(SendMessageA(window, WM_USER + 2, 0, 0), WM_USER + 2);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].message, static_cast<UINT>(WM_USER + 2));
  PostMessageA(window, WM_USER + 3, 5, 6);
  PostQuitMessage(7);
  PostMessageA(window, WM_USER + 4, 0, 0);

  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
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
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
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
  SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(0x123456789ABCDEFll));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), static_cast<LONG_PTR>(0x123456789ABCDEFll));
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(child, WM_USER + 1, 0, 0));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
  char text[8] = "zz";
  EXPECT_EQ(GetWindowTextA(child, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_TRUE(Log().empty());
}

TEST_F(MessageQueueTest, WindowGeometryFollowsStyleAndMenu) {
  HWND window = TopLevel("geometry", 400, 400);
  RECT expected{0, 0, 400, 400};
  RECT client{};
  GetClientRect(window, &client);
  RECT adjusted = client;
  AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_EQ(adjusted.right - adjusted.left, expected.right);
  EXPECT_EQ(adjusted.bottom - adjusted.top, expected.bottom);
  RECT frame{};
  GetWindowRect(window, &frame);
  ASSERT_TRUE(SetWindowPos(window, nullptr, 50, frame.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, 50);
  EXPECT_EQ(frame.right - frame.left, 400);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_GT(origin.x, frame.left);
  EXPECT_GT(origin.y, frame.top);
}

}  // namespace
}  // namespace ks::win32::testing
