// Menu 101 on a window: radio marks, greyed items that send nothing, commands on
// activation, and Windows' return values.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include <keyshear_resources.h>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

// Follows one menu text per level: {"&Render States", "&Fill Mode"} matches the bar's action
// first, then calls itself on that action's submenu with {"&Fill Mode"}. Texts must match exactly,
// "&" included, and the path must not be empty because front() is read at once. The first action
// with a matching text decides the result; a missing entry or a missing submenu gives nullptr.
QAction* FindAction(const QList<QAction*>& actions, const QStringList& path) {
  for (QAction* action : actions) {
    if (action->text() != path.front()) continue;
    if (path.size() == 1) return action;
    if (action->menu() == nullptr) return nullptr;
    return FindAction(action->menu()->actions(), path.mid(1));
  }
  return nullptr;
}

class MenuTest : public PortTest {
 protected:
  // The resources have to be registered before LoadMenuA can find the menu. The menu is loaded but
  // not attached, so each test chooses when to call SetMenu.
  void SetUp() override {
    PortTest::SetUp();
    RegisterResources(nullptr, KeyshearResources());
    window_ = TopLevel("menu", 400, 400);
    menu_ = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAIN_MENU));
    ASSERT_NE(menu_, nullptr);
  }
  // A test may already have destroyed the menu, hence the IsMenu check.
  void TearDown() override {
    if (IsMenu(menu_)) DestroyMenu(menu_);
    PortTest::TearDown();
  }
  // findChild gives nullptr while the window has no menu bar, and Action dereferences the result,
  // so call SetMenu before using either.
  QMenuBar* Bar() const { return WidgetForWindow(window_)->findChild<QMenuBar*>(); }
  QAction* Action(const QStringList& path) const { return FindAction(Bar()->actions(), path); }

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
};

TEST_F(MenuTest, RadioMarksAndReturnValuesFollowWindows) {
  // Measured without a menu: the baseline for the bar's height here and for the detached window at
  // the end.
  RECT before{};
  GetClientRect(window_, &before);
  ASSERT_TRUE(SetMenu(window_, menu_));
  RECT after{};
  GetClientRect(window_, &after);
  EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYMENU));  // the bar takes room
  EXPECT_EQ(GetMenu(window_), menu_);
  ShowWindow(window_, SW_SHOW);
  Pump();
  // The client widget under the bar is exactly the client area.
  QWidget* client = WidgetForWindow(window_)->childAt(5, GetSystemMetrics(SM_CYMENU) + 5);
  ASSERT_NE(client, nullptr);
  // A widget's geometry is relative to its parent, so the bar's height shows up as y, while the
  // client rectangle itself starts at 0, 0.
  EXPECT_EQ(client->geometry(),
            QRect(0, GetSystemMetrics(SM_CYMENU), after.right, after.bottom));

  // The call marks one item and clears the rest of the range, so Solid has to come out unmarked
  // without a call of its own.
  EXPECT_TRUE(CheckMenuRadioItem(menu_, ID_FILLMODE_SOLID, ID_FILLMODE_WIREFRAME,
                                 ID_FILLMODE_WIREFRAME, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuState(menu_, ID_FILLMODE_WIREFRAME, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuState(menu_, ID_FILLMODE_SOLID, MF_BYCOMMAND) & MF_CHECKED, 0u);
  QAction* wireframe = Action({"&Render States", "&Fill Mode", "&Wireframe"});
  QAction* solid = Action({"&Render States", "&Fill Mode", "&Solid"});
  ASSERT_NE(wireframe, nullptr);
  ASSERT_NE(solid, nullptr);
  EXPECT_TRUE(wireframe->isChecked());
  EXPECT_FALSE(solid->isChecked());
  ASSERT_NE(wireframe->actionGroup(), nullptr);  // an exclusive group draws radio marks
  EXPECT_TRUE(wireframe->actionGroup()->isExclusive());
  // Moving the mark back shows that the actions follow every change, not just the first one.
  EXPECT_TRUE(CheckMenuRadioItem(menu_, ID_FILLMODE_SOLID, ID_FILLMODE_WIREFRAME,
                                 ID_FILLMODE_SOLID, MF_BYCOMMAND));
  EXPECT_TRUE(solid->isChecked());
  EXPECT_FALSE(wireframe->isChecked());
  // The item to mark, 99999, lies outside the range 1 to 2, so the call has to report failure.
  EXPECT_FALSE(CheckMenuRadioItem(menu_, 1, 2, 99999, MF_BYCOMMAND));

  // The return value is the state before the call: greying reports MF_ENABLED, and enabling again
  // reports the grey flags. An unknown id gives -1.
  EXPECT_EQ(EnableMenuItem(menu_, ID_MINFILTER_ANISOTROPIC, MF_GRAYED | MF_DISABLED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(menu_, ID_MINFILTER_ANISOTROPIC, MF_ENABLED),
            static_cast<BOOL>(MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(EnableMenuItem(menu_, 12345, MF_ENABLED), -1);
  // This also returns the previous state, but as a DWORD, so the -1 for an unknown id is compared
  // in its unsigned form.
  EXPECT_EQ(CheckMenuItem(menu_, ID_CAMERA_ORBIT, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(menu_, ID_CAMERA_ORBIT, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(menu_, 12345, MF_CHECKED), static_cast<DWORD>(-1));

  ASSERT_TRUE(SetMenu(window_, nullptr));
  RECT detached{};
  GetClientRect(window_, &detached);
  EXPECT_EQ(detached.bottom, before.bottom);
}

TEST_F(MenuTest, ActivatedItemsPostCommandsAndGreyedItemsSendNothing) {
  SetMenu(window_, menu_);
  ShowWindow(window_, SW_SHOW);
  Pump();
  EnableMenuItem(menu_, ID_MAXANISOTROPY_64, MF_GRAYED | MF_DISABLED);
  QAction* fill = Action({"&Render States", "&Fill Mode"});
  QAction* anisotropy = Action({"&Render States", "F&ilter", "&Set Max Anisotropy"});
  ASSERT_NE(fill, nullptr);
  ASSERT_NE(anisotropy, nullptr);

  QMenu* levels = anisotropy->menu();
  // Cleared so that a WM_INITMENUPOPUP found below can only come from this popup.
  Log().clear();
  levels->popup(QPoint(0, 0));
  Pump();
  auto initialized = [] {
    for (const Recorded& entry : Log()) {
      if (entry.message == WM_INITMENUPOPUP) return true;
    }
    return false;
  };
  EXPECT_TRUE(initialized());
  QAction* greyed = FindAction(levels->actions(), {"&64"});
  QAction* eight = FindAction(levels->actions(), {"&8"});
  ASSERT_NE(greyed, nullptr);
  ASSERT_NE(eight, nullptr);
  EXPECT_FALSE(greyed->isEnabled());
  // actionGeometry is in the menu's own coordinates, which is what a click sent to the menu widget
  // expects. No command may follow, so the single one counted later belongs to the click on "&8".
  QTest::mouseClick(levels, Qt::LeftButton, Qt::NoModifier, levels->actionGeometry(greyed).center());
  Pump();
  EXPECT_TRUE(Commands().empty());
  QTest::mouseClick(levels, Qt::LeftButton, Qt::NoModifier, levels->actionGeometry(eight).center());
  Pump();
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(LOWORD(Commands()[0].wparam), ID_MAXANISOTROPY_8);
  // A zero high word marks a command from a menu; an accelerator would put 1 there.
  EXPECT_EQ(HIWORD(Commands()[0].wparam), 0);
  // The click did not move any mark by itself.
  EXPECT_EQ(GetMenuState(menu_, ID_MAXANISOTROPY_8, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Qt toggles a checkable action when it is triggered, whereas Windows leaves marks to the
  // program, so the action is checked as well as the menu state.
  EXPECT_FALSE(eight->isChecked());
  levels->hide();
}

TEST_F(MenuTest, AltLetterOpensTheMenuWithThatMnemonic) {
  SetMenu(window_, menu_);
  ShowWindow(window_, SW_SHOW);
  Pump();
  QWidget* frame = WidgetForWindow(window_);
  QTest::keyClick(frame, Qt::Key_R, Qt::AltModifier);
  Pump();
  ASSERT_NE(Bar()->activeAction(), nullptr);
  EXPECT_EQ(Bar()->activeAction()->text(), "&Render States");
  // Closes the popup that the key opened, so it does not stay up when the test ends.
  Bar()->activeAction()->menu()->hide();
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, DestroyedMenuIsGoneAndTheBarWithIt) {
  SetMenu(window_, menu_);
  EXPECT_TRUE(DestroyMenu(menu_));
  EXPECT_FALSE(IsMenu(menu_));
  EXPECT_EQ(GetMenu(window_), nullptr);
  // A destroyed handle gives the same -1 as an unknown item.
  EXPECT_EQ(EnableMenuItem(menu_, ID_FILE_OPEN_MODEL, MF_GRAYED), -1);
  EXPECT_FALSE(DestroyMenu(menu_));
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(4242)), nullptr);
}

}  // namespace
}  // namespace ks::win32::testing

namespace ks::win32::testing {
namespace {

TEST_F(MenuTest, ClassIconFromResource102ReachesTheWindow) {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN_ICON)), icon);  // shared, like Windows
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(4242)), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  // The window already exists at this point, so the new class icon has to reach existing windows
  // and not just those created later.
  SetClassLongPtrA(window_, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  EXPECT_EQ(GetClassLongPtrA(window_, GCLP_HICON), reinterpret_cast<ULONG_PTR>(icon));
  EXPECT_FALSE(WidgetForWindow(window_)->windowIcon().isNull());
}

}  // namespace
}  // namespace ks::win32::testing
