// The program's keys, fullscreen and back with Alt+Enter, and playback from the
// "&Animation" menu, through real key events and menu clicks.
#include <commctrl.h>

#include <cstdint>

#include "app_files_support.h"
#include "playback.h"

namespace app_test {
namespace {

TEST(PlaybackTest, PositionsAdvanceBySpeedTimesFrameTimeAndWrapIntoTheLoop) {
  const struct {
    double tick, seconds, speed, rate, first, last, expected;
  } cases[] = {
      {0, 0.5, 1.0, 4800, 0, 43200, 2400},        // frame time x rate
      {100, 0.5, 0.25, 4800, 0, 43200, 700},      // a quarter of it
      {100, 0.5, 2.0, 4800, 0, 43200, 4900},      // twice
      {1900, 0.1, 1.0, 1000, 1000, 2000, 2000},   // the end itself is played
      {1900, 0.15, 1.0, 1000, 1000, 2000, 1050},  // past it: as far into the loop
      {43000, 1.0, 1.0, 4800, 0, 43200, 4600},    // the whole set loops too
      {500, 0.1, 1.0, 1000, 1000, 2000, 600},     // before the loop: on towards it
      {0, 0.2, 1.0, 30, 0, 55, 6},                // fractions of ticks are kept
      {5, 1.0, 1.0, 30, 5, 5, 5},                 // a loop of no length
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(NextPlaybackTick(c.tick, c.seconds, c.speed, c.rate, c.first, c.last), c.expected, 1e-6)
        << c.tick << " + " << c.seconds << " s x " << c.speed;
  }
}

// A clock that moves 20 ms each time it is read (once a frame), so frame times are
// the same however slowly the machine runs the test, and long enough for playback to
// wrap inside a marked range several times in the frames the test runs.
BOOL SteadyFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000;
  return TRUE;
}
BOOL SteadyCounter(LARGE_INTEGER* count) {
  static std::int64_t now = 0;
  now += 20;
  count->QuadPart = now;
  return TRUE;
}
DWORD SteadyMilliseconds() {
  LARGE_INTEGER count;
  SteadyCounter(&count);
  return static_cast<DWORD>(count.QuadPart);
}
constexpr FrameClock kSteadyClock{SteadyFrequency, SteadyCounter, SteadyMilliseconds};

class AppKeysTest : public AppFilesTest {
 protected:
  // Playback advances by the frame time: on a loaded machine a real clock's frames
  // could carry a set past its range's end between two checks.
  void UseSteadyClock() { app_->timer = FrameTimer(kSteadyClock); }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers, QWidget* target = nullptr) {
    QTest::keyClick(target != nullptr ? target : MainWidget(), key, modifiers);
    Pump();
  }
  unsigned TrackbarPosition() const {
    return static_cast<unsigned>(SendMessageA(Item(IDC_POSITION_TRACKBAR), TBM_GETPOS, 0, 0));
  }
  std::string EditText(int id) const {
    char text[64] = {};
    GetWindowTextA(Item(id), text, sizeof text);
    return text;
  }
};

TEST_F(AppKeysTest, AcceleratorsRunTheirCommandsFromTheMainWindowAndTheDialogAndShowInTheMenu) {
  Start();
  const struct {
    QStringList item;
    const char* shortcut;
  } shown[] = {
      {{"&File", "&Open"}, "Ctrl+O"},
      {{"&File", "Save &As"}, "Ctrl+Shift+S"},
      {{"&File", "E&xit"}, "Ctrl+Q"},
      {{"&Help", "&About Keyshear"}, "F1"},
      {{"&Animation", "&Play"}, "Space"},
  };
  for (const auto& item : shown) {
    QAction* action = MenuAction(item.item);
    ASSERT_NE(action, nullptr) << item.item.join("/").toStdString();
    EXPECT_EQ(action->text().section(QLatin1Char('\t'), 1).toStdString(), item.shortcut);
  }

  // From the main window and with the focus in the options dialog alike.
  for (QWidget* target : {MainWidget(), Widget(IDC_SOURCE_SETS)}) {
    SCOPED_TRACE(target == MainWidget() ? "main window" : "options dialog");
    if (target == MainWidget()) {
      SetFocus(app_->window);
    } else {
      SetFocus(Item(IDC_SOURCE_SETS));
    }
    Pump();
    fileRequests_.clear();
    Key(Qt::Key_O, Qt::ControlModifier, target);
    ASSERT_EQ(fileRequests_.size(), 1u);
    EXPECT_FALSE(fileRequests_[0].save);
    Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, target);
    ASSERT_EQ(fileRequests_.size(), 2u);
    EXPECT_TRUE(fileRequests_[1].save);
    boxes_.clear();
    Key(Qt::Key_F1, Qt::NoModifier, target);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "About Keyshear");
    EXPECT_EQ(boxes_[0].owner, app_->window);
    for (const char* part : {"Keyshear " KEYSHEAR_TEST_VERSION, "Licence", "Ctrl+O", "Ctrl+Shift+S", "Ctrl+Q", "Space",
                             "Alt+Enter", "F1"}) {
      EXPECT_NE(boxes_[0].text.find(part), std::string::npos) << part;
    }
    quit_ = false;
    Key(Qt::Key_Q, Qt::ControlModifier, target);
    EXPECT_TRUE(quit_);
  }
  // A plain letter in the dialog is typed, not taken for a key of the program.
  EXPECT_EQ(fileRequests_.size(), 2u);
}

TEST_F(AppKeysTest, AltEnterSwitchesToFullscreenAndBackWithTheMenuAndTheDialog) {
  app_->createDirect3D = [](UINT) {
    return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(ks::d3d9::SoftwareDeviceCaps()));
  };
  Start();
  ASSERT_TRUE(app_->settings.windowed);
  SetFocus(app_->window);
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_FALSE(app_->settings.windowed);
  EXPECT_EQ(GetMenu(app_->window), nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(app_->window, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
  EXPECT_FALSE(IsWindowVisible(app_->optionsDialog.Window));
  ASSERT_NE(app_->model.Root, nullptr);
  EXPECT_EQ(app_->model.Device, app_->device);
  RunFrames(2);
  EXPECT_EQ(app_->clientWidth, static_cast<int>(app_->settings.fullscreenSettings.displayMode.Width));

  SetFocus(app_->window);
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(app_->settings.windowed);
  EXPECT_EQ(GetMenu(app_->window), app_->menu);
  EXPECT_TRUE(IsWindowVisible(app_->optionsDialog.Window));
  ASSERT_NE(app_->model.Root, nullptr);
  RunFrames(2);
  EXPECT_FALSE(quit_);
  for (const MessageBoxRequest& box : boxes_) ADD_FAILURE() << box.caption << ": " << box.text;

  // With unsaved work it asks first; Cancel stays windowed.
  AddDefinition("Korvath_Take", "0", "100", "Short");
  captionAnswers_["Unsaved Changes"] = IDCANCEL;
  SetFocus(app_->window);
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(app_->settings.windowed);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Unsaved Changes");
}

TEST_F(AppKeysTest, PlaybackAdvancesBySpeedLoopsInTheRangeFollowsTypingAndStops) {
  UseSteadyClock();
  Start();
  Open(Corpus("Testwuson.X"));
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  ASSERT_NE(app_->optionsDialog.CurrentSet, nullptr);
  const double rate = app_->optionsDialog.CurrentSet->GetSourceTicksPerSecond();
  // Nothing plays until asked.
  RunFrames(5);
  EXPECT_EQ(TrackbarPosition(), 0u);
  EXPECT_FALSE(app_->playback.playing);

  ClickMenu({"&Animation", "Speed", "\u00bd\u00d7"});
  EXPECT_TRUE(Checked(ID_ANIMATION_SPEED_HALF));
  SetFocus(app_->window);
  Key(Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(app_->playback.playing);
  EXPECT_NE(MenuAction({"&Animation", "&Pause"}), nullptr) << "the item says what it will do";
  ASSERT_GT(app_->timer.GetFrameTime(), 0.0f);
  for (int frame = 0; frame < 5; ++frame) {
    const double before = app_->playback.tick;
    RunFrames(1);
    EXPECT_NEAR(app_->playback.tick, before + app_->timer.GetFrameTime() * 0.5 * rate, 1e-6);
    EXPECT_EQ(TrackbarPosition(), static_cast<unsigned>(app_->playback.tick));
    EXPECT_EQ(EditText(IDC_POSITION_EDIT), std::to_string(TrackbarPosition()));
  }

  // A marked range with the loop on: playback stays inside it, from where a position
  // typed while playing put it.
  const unsigned length = static_cast<unsigned>(SendMessageA(Item(IDC_POSITION_TRACKBAR), TBM_GETRANGEMAX, 0, 0));
  ASSERT_GT(length, 40u);
  const unsigned start = length / 4;
  const unsigned end = length / 2;
  ClickMenu({"&Animation", "Speed", "2\u00d7"});
  Retype(IDC_RANGE_END_EDIT, std::to_string(end).c_str(), true);
  Retype(IDC_RANGE_START_EDIT, std::to_string(start).c_str(), true);
  ClickMenu({"&Animation", "&Loop Range"});
  EXPECT_TRUE(Checked(ID_ANIMATION_LOOP_RANGE));
  Retype(IDC_POSITION_EDIT, std::to_string(start + 1).c_str(), true);
  const double typedAt = app_->playback.tick;
  RunFrames(1);
  EXPECT_NEAR(app_->playback.tick, start + 1 + app_->timer.GetFrameTime() * 2.0 * rate, 1e-6) << typedAt;
  for (int frame = 0; frame < 40; ++frame) {
    RunFrames(1);
    EXPECT_GE(app_->playback.tick, static_cast<double>(start));
    EXPECT_LE(app_->playback.tick, static_cast<double>(end));
  }

  // Choosing another set stops it; the position stays where it was.
  ClickItem(IDC_SOURCE_SETS, "Wuson_Walk");
  RunFrames(1);
  EXPECT_FALSE(app_->playback.playing);
  EXPECT_NE(MenuAction({"&Animation", "&Play"}), nullptr);
  RunFrames(3);
  EXPECT_EQ(TrackbarPosition(), 0u);

  // Space belongs to the dialog while it has the focus.
  Key(Qt::Key_Space, Qt::NoModifier, Widget(IDC_SOURCE_SETS));
  EXPECT_FALSE(app_->playback.playing);
  SetFocus(app_->window);
  Key(Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(app_->playback.playing);
  RunFrames(2);
  // Apply Changes stops it, as does a save.
  AddDefinition("Wuson_Walk", "0", "10", "Short");
  Click(IDC_APPLY_CHANGES);
  RunFrames(1);
  EXPECT_FALSE(app_->playback.playing);
  ClickItem(IDC_SOURCE_SETS, "Short");
  SetFocus(app_->window);
  Key(Qt::Key_Space, Qt::NoModifier);
  ASSERT_TRUE(app_->playback.playing);
  SaveAs(folder_ / "saved.x", 1);
  EXPECT_FALSE(app_->playback.playing);
}

// While no frame comes (a modal box or menu is up), an exposed view shows the frame
// presented last, not what stood over it.
TEST_F(AppKeysTest, AnExposedViewShowsTheLastPresentedFrame) {
  Start();
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
  QWidget* view = nullptr;
  for (QWidget* child : MainWidget()->window()->findChildren<QWidget*>()) {
    if (ks::win32::WindowForWidget(child) == app_->window && child->size() == QSize(width, height)) view = child;
  }
  ASSERT_NE(view, nullptr);
  // Painted anew from what the bridge kept, as on an expose: no frame is drawn here.
  const std::uint64_t presented = app_->presentedFrames;
  const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(app_->presentedFrames, presented);
  ASSERT_EQ(shown.size(), QSize(width, height));
  int different = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      different += (shown.pixel(x, y) & 0xFFFFFF) != (pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF);
    }
  }
  EXPECT_EQ(different, 0);
}

// The status line below the view: the set, tick and seconds, length and rate, marked
// when the rate was assumed; the view is the client area above it.
TEST_F(AppKeysTest, TheStatusLineBelowTheViewFollowsTheSetAndThePosition) {
  app_->createDirect3D = [](UINT) {
    return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(ks::d3d9::SoftwareDeviceCaps()));
  };
  Start();
  ASSERT_NE(app_->statusLine, nullptr);
  auto status = [&] {
    char text[512] = {};
    GetWindowTextA(app_->statusLine, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ(status(), "No animation set selected");
  // Below the client area, which the view and the back buffer fill.
  QWidget* bar = ks::win32::WidgetForWindow(app_->statusLine);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  RECT client{};
  GetClientRect(app_->window, &client);
  EXPECT_EQ(app_->clientHeight, client.bottom);
  EXPECT_GE(bar->geometry().top(), MenuBar()->geometry().bottom() + client.bottom);
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
  EXPECT_EQ(height, client.bottom);

  ClickItem(IDC_SOURCE_SETS, "Korvath_Take");
  Retype(IDC_POSITION_EDIT, "2400", true);
  RunFrames(1);
  const unsigned length = static_cast<unsigned>(SendMessageA(Item(IDC_POSITION_TRACKBAR), TBM_GETRANGEMAX, 0, 0));
  EXPECT_EQ(status(), "Korvath_Take | tick 2400 (0.500 s) of " + std::to_string(length) + " | 4800 ticks/s");

  // A file without AnimTicksPerSecond: 4800 is assumed, and the line says so.
  std::ifstream in(Corpus("Testwuson.X"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at; (at = text.find("AnimTicksPerSecond fps {")) != std::string::npos;) {
    text.erase(at, text.find('}', at) + 1 - at);
  }
  WriteText(folder_ / "no_rate.x", text);
  Open((folder_ / "no_rate.x").string());
  ClickItem(IDC_SOURCE_SETS, "Wuson_Run");
  RunFrames(1);
  EXPECT_NE(status().find("Wuson_Run | tick 0 (0.000 s) of "), std::string::npos) << status();
  EXPECT_NE(status().find(" | 4800 ticks/s (assumed)"), std::string::npos) << status();

  // Fullscreen has none; back in a window it is there again, below the view.
  SetFocus(app_->window);
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_FALSE(IsWindowVisible(app_->statusLine));
  SetFocus(app_->window);
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(IsWindowVisible(app_->statusLine));
  GetClientRect(app_->window, &client);
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
  EXPECT_EQ(height, client.bottom);
}

}  // namespace
}  // namespace app_test
