// Dialogs built from the program's templates, the dialog manager's keyboard
// interface, and modal dialogs with their own loop.
#include <QFont>
#include <QFontMetrics>
#include <QTimer>

#include <keyshear_resources.h>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

HWND g_dialog = nullptr;

INT_PTR CALLBACK RecordingDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      g_dialog = dialog;
      SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
      return TRUE;
    case WM_COMMAND:
      // Focus notifications of the edits and combo boxes are not what these tests follow.
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      Log().push_back({dialog, message, wparam, lparam});
      if (GetWindowLongPtrA(dialog, GWLP_USERDATA) == 1 &&
          (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wparam));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

class DialogTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    RegisterResources(nullptr, KeyshearResources());
    g_dialog = nullptr;
  }
  HWND Modeless(int id, HWND owner = nullptr) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), owner, RecordingDialogProc, 0);
    Keep(dialog);
    return dialog;
  }
  // Presses a key on the widget that holds the focus, as the user would.
  static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* widget = WidgetForWindow(GetFocus());
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, key, modifiers);
  }
};

// Base units of a dialog font, measured the way Windows measures them.
SIZE BaseUnits(const char* face, int point_size) {
  QFont font(face);
  font.setPixelSize(MulDiv(point_size, 96, 72));
  QFontMetrics metrics(font);
  int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return SIZE{(letters / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

RECT ClientRectOf(HWND dialog, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  POINT a{rect.left, rect.top};
  POINT b{rect.right, rect.bottom};
  ScreenToClient(dialog, &a);
  ScreenToClient(dialog, &b);
  return RECT{a.x, a.y, b.x, b.y};
}

// Every control where the template puts it, converted with the template font's units.
void ExpectLaidOutAsTemplate(HWND dialog, int id, const char* face) {
  const DialogResource* resource = FindDialogResource(nullptr, MAKEINTRESOURCEA(id));
  ASSERT_NE(resource, nullptr);
  SIZE units = BaseUnits(face, resource->point_size);
  EXPECT_GE(units.cx, 5);
  EXPECT_LE(units.cx, 8);
  EXPECT_GE(units.cy, 11);
  EXPECT_LE(units.cy, 15);
  RECT client{};
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, MulDiv(resource->cx, units.cx, 4));
  EXPECT_EQ(client.bottom, MulDiv(resource->cy, units.cy, 8));
  char caption[64];
  GetWindowTextA(dialog, caption, sizeof(caption));
  EXPECT_STREQ(caption, resource->caption);

  HWND child = GetWindow(dialog, GW_CHILD);
  for (const DialogControlResource& control : resource->controls) {
    ASSERT_NE(child, nullptr) << control.text;
    EXPECT_EQ(GetDlgCtrlID(child), control.id) << control.text;
    char class_name[32];
    GetClassNameA(child, class_name, sizeof(class_name));
    EXPECT_EQ(_stricmp(class_name, control.class_name), 0) << control.text;
    char text[128];
    if (_stricmp(control.class_name, "EDIT") != 0) {
      GetWindowTextA(child, text, sizeof(text));
      EXPECT_STREQ(text, control.text);
    }
    RECT rect = ClientRectOf(dialog, child);
    EXPECT_EQ(rect.left, MulDiv(control.x, units.cx, 4)) << control.text;
    EXPECT_EQ(rect.top, MulDiv(control.y, units.cy, 8)) << control.text;
    EXPECT_EQ(rect.right - rect.left, MulDiv(control.cx, units.cx, 4)) << control.text;
    if (_stricmp(control.class_name, "COMBOBOX") != 0) {
      EXPECT_EQ(rect.bottom - rect.top, MulDiv(control.cy, units.cy, 8)) << control.text;
    }
    // The pixels follow: the native widget sits exactly there in the client area.
    QWidget* widget = WidgetForWindow(child);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(rect.left, rect.top, rect.right - rect.left,
                                        rect.bottom - rect.top))
        << control.text;
    EXPECT_TRUE(IsWindowVisible(child) || !IsWindowVisible(dialog)) << control.text;
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);
}

TEST_F(DialogTest, AnimationOptionsDialogIsBuiltFromItsTemplate) {
  HWND owner = TopLevel("owner", 400, 400);
  HWND dialog = Modeless(IDD_ANIMATION_OPTIONS, owner);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(g_dialog, dialog);
  EXPECT_FALSE(IsWindowVisible(dialog));  // not visible until shown
  EXPECT_EQ(GetParent(dialog), owner);
  ShowWindow(dialog, SW_SHOW);
  Pump(dialog);
  ExpectLaidOutAsTemplate(dialog, IDD_ANIMATION_OPTIONS, "Liberation Sans");
  // No system menu, so no close box; the first tab stop has the focus.
  EXPECT_EQ(GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU, 0);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_SOURCE_SETS));
  EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDC_DEFINITION_DETAILS), GWL_STYLE) & ES_READONLY,
            ES_READONLY);
}

TEST_F(DialogTest, Direct3DSettingsDialogIsBuiltFromItsTemplate) {
  HWND dialog = Modeless(IDD_DIRECT3D_SETTINGS);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog));  // WS_VISIBLE in the template
  Pump(dialog);
  ExpectLaidOutAsTemplate(dialog, IDD_DIRECT3D_SETTINGS, "Liberation Sans");
  EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
}

TEST_F(DialogTest, TabShiftTabEnterEscapeAndArrowsFollowTheTemplate) {
  HWND dialog = Modeless(IDD_DIRECT3D_SETTINGS);
  Pump(dialog);
  ASSERT_EQ(GetFocus(), GetDlgItem(dialog, IDOK));  // first tab stop
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int focus;
  };
  const Step steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, IDCANCEL},
      {Qt::Key_Tab, Qt::NoModifier, IDC_ADAPTER_COMBO},
      {Qt::Key_Tab, Qt::NoModifier, IDC_DEVICE_COMBO},
      {Qt::Key_Backtab, Qt::ShiftModifier, IDC_ADAPTER_COMBO},
      {Qt::Key_Backtab, Qt::ShiftModifier, IDCANCEL},
      {Qt::Key_Backtab, Qt::ShiftModifier, IDOK},
      {Qt::Key_Backtab, Qt::ShiftModifier, IDC_PRESENTINTERVAL_COMBO},  // wraps around
  };
  for (const Step& step : steps) {
    Press(step.key, step.modifiers);
    Pump(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), step.focus);
  }
  EXPECT_TRUE(Commands().empty());

  // Enter on a combo box presses the default button; Escape is IDCANCEL.
  SetFocus(GetDlgItem(dialog, IDC_ADAPTER_COMBO));
  Press(Qt::Key_Return);
  Press(Qt::Key_Escape);
  Pump(dialog);
  ASSERT_EQ(Commands().size(), 2u);
  EXPECT_EQ(LOWORD(Commands()[0].wparam), IDOK);
  EXPECT_EQ(reinterpret_cast<HWND>(Commands()[0].lparam), GetDlgItem(dialog, IDOK));
  EXPECT_EQ(LOWORD(Commands()[1].wparam), IDCANCEL);

  // Arrows move within the radio group and check the automatic radio button.
  CheckRadioButton(dialog, IDC_WINDOWED_RADIO, IDC_FULLSCREEN_RADIO, IDC_WINDOWED_RADIO);
  SetFocus(GetDlgItem(dialog, IDC_WINDOWED_RADIO));
  Log().clear();
  Press(Qt::Key_Down);
  Pump(dialog);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_FULLSCREEN_RADIO);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_FULLSCREEN_RADIO), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_WINDOWED_RADIO), BST_UNCHECKED);
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(LOWORD(Commands()[0].wparam), IDC_FULLSCREEN_RADIO);

  // Alt+letter: a label hands the focus to the control after it.
  Press(Qt::Key_V, Qt::AltModifier);
  Pump(dialog);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_VERTEXPROCESSING_COMBO);
}

TEST_F(DialogTest, RealClickOnARadioButtonChecksItAndNotifies) {
  HWND dialog = Modeless(IDD_DIRECT3D_SETTINGS);
  Pump(dialog);
  CheckRadioButton(dialog, IDC_WINDOWED_RADIO, IDC_FULLSCREEN_RADIO, IDC_WINDOWED_RADIO);
  QWidget* fullscreen = WidgetForWindow(GetDlgItem(dialog, IDC_FULLSCREEN_RADIO));
  // Anywhere on the control, not only on its indicator or label.
  QTest::mouseClick(fullscreen, Qt::LeftButton, Qt::NoModifier,
                    QPoint(fullscreen->width() - 2, fullscreen->height() / 2));
  Pump(dialog);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_FULLSCREEN_RADIO), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_WINDOWED_RADIO), BST_UNCHECKED);
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(LOWORD(Commands()[0].wparam), IDC_FULLSCREEN_RADIO);
}

TEST_F(DialogTest, ModalDialogReturnsEndDialogsValueWithItsOwnerDisabled) {
  HWND owner = TopLevel("owner", 300, 200);
  ShowWindow(owner, SW_SHOW);
  Pump();
  bool owner_was_disabled = false;
  QTimer::singleShot(0, [&] {
    owner_was_disabled = !IsWindowEnabled(owner);
    EndDialog(g_dialog, 42);
  });
  INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_DIRECT3D_SETTINGS), owner,
                                   RecordingDialogProc, 0);
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(owner_was_disabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(g_dialog));
  EXPECT_EQ(GetActiveWindow(), owner);

  // The user's Escape ends it through the dialog procedure.
  QTimer::singleShot(0, [] { Press(Qt::Key_Escape); });
  result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_DIRECT3D_SETTINGS), owner,
                           RecordingDialogProc, 1);
  EXPECT_EQ(result, IDCANCEL);

  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4242), owner, RecordingDialogProc, 0), -1);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// A number edit as the options dialog makes one: it wants every key, takes digits,
// moves on with Tab itself and commits on Enter or when it loses the focus.
WNDPROC g_number_previous = nullptr;
int g_commits = 0;

LRESULT CALLBACK NumberEdit(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDLGCODE:
      return CallWindowProcA(g_number_previous, edit, message, wparam, lparam) | DLGC_WANTCHARS |
             DLGC_WANTALLKEYS;
    case WM_KILLFOCUS:
      ++g_commits;
      break;
    case WM_CHAR:
      if ((wparam >= '0' && wparam <= '9') || wparam == VK_BACK) break;
      if (wparam == VK_TAB) {
        bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        SetFocus(GetNextDlgTabItem(GetParent(edit), edit, back ? TRUE : FALSE));
      } else if (wparam == VK_RETURN) {
        ++g_commits;
        SendMessageA(edit, EM_SETSEL, 0, -1);
      }
      return 0;
    default:
      break;
  }
  return CallWindowProcA(g_number_previous, edit, message, wparam, lparam);
}

TEST_F(DialogTest, NumberEditTakesAllKeysThroughTheDialogManager) {
  HWND dialog = Modeless(IDD_ANIMATION_OPTIONS);
  HWND edit = GetDlgItem(dialog, IDC_POSITION_EDIT);
  g_number_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NumberEdit)));
  g_commits = 0;
  ShowWindow(dialog, SW_SHOW);
  Pump(dialog);
  SetFocus(edit);
  QTest::keyClicks(WidgetForWindow(edit), "12a3x");
  Press(Qt::Key_Return);
  Press(Qt::Key_Escape);  // the edit swallows it: the dialog stays and nothing is sent
  Pump(dialog);
  char text[16];
  GetWindowTextA(edit, text, sizeof(text));
  EXPECT_STREQ(text, "123");
  EXPECT_EQ(g_commits, 1);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(IsWindowVisible(dialog));

  Press(Qt::Key_Tab);
  Pump(dialog);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_SET_RANGE_START);
  EXPECT_EQ(g_commits, 2);  // leaving the edit commits it
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  Pump(dialog);
  EXPECT_EQ(GetFocus(), edit);
}

TEST_F(DialogTest, ModalScopeDisablesTheOwnerAndGivesTheFocusBack) {
  HWND dialog = Modeless(IDD_DIRECT3D_SETTINGS);
  Pump(dialog);
  HWND device = GetDlgItem(dialog, IDC_DEVICE_COMBO);
  SetFocus(device);
  {
    ModalOwnerScope modal(device);  // any window of the owner will do
    EXPECT_FALSE(IsWindowEnabled(dialog));
    EXPECT_EQ(GetFocus(), nullptr);
    // Input for a disabled window is dropped, not queued.
    QTest::keyClick(WidgetForWindow(device), Qt::Key_Down);
    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));
  }
  EXPECT_TRUE(IsWindowEnabled(dialog));
  EXPECT_EQ(GetFocus(), device);
}

TEST_F(DialogTest, QuitDuringAModalDialogEndsItAndReachesTheOuterLoop) {
  QTimer::singleShot(0, [] { PostQuitMessage(3); });
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_DIRECT3D_SETTINGS), nullptr, RecordingDialogProc, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
}  // namespace ks::win32::testing
