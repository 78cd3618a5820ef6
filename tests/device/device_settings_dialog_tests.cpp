// The "Direct3D Settings" dialog driven through real widget events: key presses on
// the drop-down lists and clicks on the buttons, delivered to the Qt widgets of the
// dialog's controls while DialogBoxParamA runs its modal loop. Each scripted step
// runs once the message queue is empty, that is once the posted cascade of
// CBN_SELCHANGE notifications has played out.
//
// With KEYSHEAR_SCREENSHOT_DIR set, the dialog is also saved as a picture with every
// list filled (run under Xvfb with QT_QPA_PLATFORM=xcb to see the real thing).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <keyshear_resources.h>
#include <windows.h>

#include "device_settings_dialog.h"
#include "dialog_script.h"
#include "scripted_machines.h"

namespace {

using namespace device_test;

// ---- Reading the dialog through its controls ----

std::string SelectedText(HWND dialog, int id) {
  // Reads the text in two messages, first the index of the selection and then the entry at that
  // index.
  HWND combo = GetDlgItem(dialog, id);
  const LRESULT index = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return "<none>";
  // CB_GETLBTEXT takes no buffer size, so the array must be longer than the longest entry plus its
  // terminator.
  char text[256] = {};
  SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

// The texts come in list order, so comparing with a vector checks the order of the entries as well
// as their content. An empty list gives an empty vector, as does CB_ERR (-1) for the count,
// because the loop then never starts.
std::vector<std::string> Entries(HWND dialog, int id) {
  HWND combo = GetDlgItem(dialog, id);
  std::vector<std::string> entries;
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // A new zeroed buffer on each pass keeps the text of one entry from showing up in the next.
    char text[256] = {};
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    entries.emplace_back(text);
  }
  return entries;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
// Any state other than BST_CHECKED counts as not checked.
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// ---- Acting on the dialog through its widgets ----

// The Qt widget showing a control: the widget under the centre of its rectangle.
QWidget* ControlWidget(HWND dialog, int id) {
  // GetWindowRect gives screen coordinates, so the centre can be mapped into any top-level widget
  // with mapFromGlobal.
  RECT rect{};
  GetWindowRect(GetDlgItem(dialog, id), &rect);
  const QPoint centre((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // The title picks out the dialog among the application's top-level widgets. A change of the
    // caption has to be made here and in MaybeScreenshot too, or no control is found.
    if (!top->isVisible() || top->windowTitle() != "Direct3D Settings") continue;
    // childAt gives the innermost visible child at the point, which can be a part inside the
    // control's widget. ControlAs climbs from there to the type it needs.
    QWidget* child = top->childAt(top->mapFromGlobal(centre));
    if (child != nullptr) return child;
  }
  return nullptr;
}

// Finds the control's widget as a W by starting at the innermost widget under its centre and going
// up the parents until one has that type. W must be a QObject class with Q_OBJECT for qobject_cast
// to work.
template <class W>
W* ControlAs(HWND dialog, int id) {
  for (QWidget* w = ControlWidget(dialog, id); w != nullptr; w = w->parentWidget()) {
    if (auto* typed = qobject_cast<W*>(w)) return typed;
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so callers must still handle the null
  // pointer.
  ADD_FAILURE() << "no widget for control " << id;
  return nullptr;
}

// Presses and releases the left button in the middle of the widget. Without a matching widget
// nothing is clicked, and the failure is already recorded by ControlAs.
void Click(HWND dialog, int id) {
  if (auto* button = ControlAs<QAbstractButton>(dialog, id)) QTest::mouseClick(button, Qt::LeftButton);
}

// Moves a drop-down list's selection by the given number of entries with the
// arrow keys, as a user with the keyboard does.
void Arrow(HWND dialog, int id, int steps) {
  // The sign of `steps` chooses the key and its size the number of presses: 2 presses Down twice,
  // -1 presses Up once and 0 does nothing. What the change leads to in other lists should be read
  // in a later step, after the posted notifications have been handled.
  QComboBox* combo = ControlAs<QComboBox>(dialog, id);
  if (combo == nullptr) return;
  for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(combo, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
}

// Does nothing unless the environment variable is set. The directory must already exist, since
// QPixmap::save does not create it, and a failed save does not fail the test.
void MaybeScreenshot(HWND dialog, const char* name) {
  const char* dir = std::getenv("KEYSHEAR_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == "Direct3D Settings") {
      top->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
  }
  (void)dialog;
}

// ---- The machine and the settings the application starts with ----

ScriptedMachine TwoAdapterMachine() {
  // The primary adapter's HAL device. Its two capability bits lead to the three vertex processing
  // entries the tests expect, from PURE_HARDWARE_VP down to SOFTWARE_VP, and INTERVAL_TWO is there
  // to show an entry that appears in fullscreen but not in a window.
  ScriptedDeviceType hal =
      Device(D3DDEVTYPE_HAL, D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
             {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5},
             D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO);
  // The second number is the count of quality levels: 1 gives the single entry "0", and 4 gives
  // "0" to "3".
  hal.multisample_types = {{D3DMULTISAMPLE_NONE, 1}, {D3DMULTISAMPLE_2_SAMPLES, 4}};
  ScriptedMachine machine;
  // Three sizes at two rates each make six modes but three resolution entries. The two R5G6B5
  // modes add a second adapter format for fullscreen.
  machine.adapters.push_back(Adapter(
      "Scripted Primary", Mode(1024, 768, 60),
      {Mode(640, 480, 60), Mode(640, 480, 75), Mode(800, 600, 60), Mode(800, 600, 75),
       Mode(1024, 768, 60), Mode(1024, 768, 75), Mode(640, 480, 60, D3DFMT_R5G6B5),
       Mode(800, 600, 60, D3DFMT_R5G6B5)},
      {hal, Device(D3DDEVTYPE_REF)}));
  // This adapter has no HAL device and a single mode that the primary lacks, so moving to it must
  // change both the device and the resolution shown.
  machine.adapters.push_back(Adapter("Scripted Secondary", Mode(1280, 1024, 75),
                                     {Mode(1280, 1024, 75)}, {Device(D3DDEVTYPE_REF)}));
  return machine;
}

// The port creates the Qt application with its first window; the scripts' timers
// need it before the dialog runs.
void EnsureWindowSystem() {
  // STATIC is a predefined window class, so nothing needs registering first. The window is never
  // shown and can go at once, because it is the application object that the timers need.
  HWND warmUp = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(warmUp);
}

// Compares raw bytes, including any padding, so it suits halves that were copied as a whole. Two
// halves filled in separately could hold equal values and still differ here.
bool SameHalf(const ModeSettings& a, const ModeSettings& b) {
  return std::memcmp(&a, &b, sizeof(ModeSettings)) == 0;
}

// Gives each test its own scan of the two-adapter machine, its own start-up settings and its own
// dialog, so edits in one test cannot reach the next.
class SettingsDialog : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because the dialog's template must be registered
  // before a dialog can be made from it.
  static void SetUpTestSuite() { ks::win32::RegisterResources(nullptr, KeyshearResources()); }

  SettingsDialog() : scanned(TwoAdapterMachine()) {
    start = StartupSettings(scanned.enumerator);
    EnsureWindowSystem();
  }

  // The script has to exist before Show, which does not return until the dialog closes. The window
  // does not exist yet at that point, so the script gets a function to ask for it instead of a
  // handle. The last step of each test clicks OK or Cancel to end the modal loop.
  int Run(std::vector<DialogScript::Step> steps, const DeviceSettings* current) {
    DialogScript script([this] { return dialog.DialogWindow(); }, std::move(steps));
    return dialog.Show(scanned.enumerator, current, nullptr);
  }

  Scanned<AppDeviceEnumerator> scanned;
  DeviceSettings start{};
  // Outlives Run, so a test can read ChosenSettings after the dialog has closed.
  DeviceSettingsDialog dialog;
};

TEST_F(SettingsDialog, OpensOnTheStartupSettingsAndOkReturnsThem) {
  // The expectations below rest on this start: a windowed mode on the HAL device with pure
  // hardware vertex processing. If it differs, the test stops before opening the dialog.
  ASSERT_TRUE(start.windowed);
  ASSERT_EQ(start.windowedSettings.vertexProcessing, PURE_HARDWARE_VP);
  const int result = Run(
      {[&](HWND d) {
         EXPECT_EQ(SelectedText(d, IDC_ADAPTER_COMBO), "Scripted Primary");
         EXPECT_EQ(Entries(d, IDC_ADAPTER_COMBO),
                   (std::vector<std::string>{"Scripted Primary", "Scripted Secondary"}));
         EXPECT_EQ(Entries(d, IDC_DEVICE_COMBO),
                   (std::vector<std::string>{"D3DDEVTYPE_HAL", "D3DDEVTYPE_REF"}));
         EXPECT_EQ(SelectedText(d, IDC_DEVICE_COMBO), "D3DDEVTYPE_HAL");
         EXPECT_TRUE(Checked(d, IDC_WINDOWED_RADIO));
         EXPECT_FALSE(Checked(d, IDC_FULLSCREEN_RADIO));
         // A window runs in the desktop mode: one disabled entry each.
         EXPECT_EQ(Entries(d, IDC_ADAPTERFORMAT_COMBO), (std::vector<std::string>{"D3DFMT_X8R8G8B8"}));
         EXPECT_EQ(Entries(d, IDC_RESOLUTION_COMBO), (std::vector<std::string>{"1024 x 768"}));
         EXPECT_EQ(Entries(d, IDC_REFRESHRATE_COMBO), (std::vector<std::string>{"60 Hz"}));
         EXPECT_EQ(SelectedText(d, IDC_REFRESHRATE_COMBO), "60 Hz");
         EXPECT_FALSE(Enabled(d, IDC_ADAPTERFORMAT_COMBO));
         EXPECT_FALSE(Enabled(d, IDC_RESOLUTION_COMBO));
         EXPECT_FALSE(Enabled(d, IDC_REFRESHRATE_COMBO));
         EXPECT_EQ(Entries(d, IDC_BACKBUFFERFORMAT_COMBO),
                   (std::vector<std::string>{"D3DFMT_A8R8G8B8", "D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5"}));
         EXPECT_EQ(SelectedText(d, IDC_BACKBUFFERFORMAT_COMBO), "D3DFMT_X8R8G8B8");
         EXPECT_EQ(Entries(d, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO),
                   (std::vector<std::string>{"D3DFMT_D16", "D3DFMT_D24S8"}));
         EXPECT_EQ(SelectedText(d, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO), "D3DFMT_D16");
         EXPECT_EQ(Entries(d, IDC_MULTISAMPLE_COMBO),
                   (std::vector<std::string>{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}));
         EXPECT_EQ(SelectedText(d, IDC_MULTISAMPLE_COMBO), "D3DMULTISAMPLE_NONE");
         // Without multisampling the scripted device has one quality level, hence the single "0".
         EXPECT_EQ(Entries(d, IDC_MULTISAMPLE_QUALITY_COMBO), (std::vector<std::string>{"0"}));
         EXPECT_EQ(Entries(d, IDC_VERTEXPROCESSING_COMBO),
                   (std::vector<std::string>{"PURE_HARDWARE_VP", "HARDWARE_VP", "SOFTWARE_VP"}));
         EXPECT_EQ(SelectedText(d, IDC_VERTEXPROCESSING_COMBO), "PURE_HARDWARE_VP");
         // INTERVAL_TWO is missing although the device reports it, because a window is not offered
         // it. The fullscreen test finds it at the end of the same list.
         EXPECT_EQ(Entries(d, IDC_PRESENTINTERVAL_COMBO),
                   (std::vector<std::string>{"D3DPRESENT_INTERVAL_IMMEDIATE", "D3DPRESENT_INTERVAL_DEFAULT",
                                             "D3DPRESENT_INTERVAL_ONE"}));
         EXPECT_EQ(SelectedText(d, IDC_PRESENTINTERVAL_COMBO), "D3DPRESENT_INTERVAL_IMMEDIATE");
         MaybeScreenshot(d, "direct3d_settings_windowed");
       },
       [&](HWND d) { Click(d, IDOK); }},
      &start);
  EXPECT_EQ(result, IDOK);
  const DeviceSettings& chosen = dialog.ChosenSettings();
  EXPECT_TRUE(chosen.windowed);
  // Both halves are compared, though only the windowed one was on screen: OK without edits must
  // hand back the hidden half unchanged as well.
  EXPECT_TRUE(SameHalf(chosen.windowedSettings, start.windowedSettings));
  EXPECT_TRUE(SameHalf(chosen.fullscreenSettings, start.fullscreenSettings));
}

TEST_F(SettingsDialog, FullscreenAndBackRestoresEachHalfAndOkReturnsTheEdits) {
  const DeviceSettings before = start;
  // Edits and the checks of their effects sit in separate steps, because the lists are refilled by
  // notifications that are handled between steps.
  const int result = Run(
      {[&](HWND d) { Click(d, IDC_FULLSCREEN_RADIO); },
       [&](HWND d) {
         EXPECT_TRUE(Checked(d, IDC_FULLSCREEN_RADIO));
         EXPECT_TRUE(Enabled(d, IDC_RESOLUTION_COMBO));
         // The distinct adapter formats of all the device's configurations.
         EXPECT_EQ(Entries(d, IDC_ADAPTERFORMAT_COMBO),
                   (std::vector<std::string>{"D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5"}));
         EXPECT_EQ(SelectedText(d, IDC_ADAPTERFORMAT_COMBO), "D3DFMT_X8R8G8B8");
         // Modes differing only in rate give one resolution entry.
         EXPECT_EQ(Entries(d, IDC_RESOLUTION_COMBO),
                   (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768"}));
         EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "640 x 480");
         EXPECT_EQ(Entries(d, IDC_REFRESHRATE_COMBO), (std::vector<std::string>{"60 Hz", "75 Hz"}));
         EXPECT_EQ(SelectedText(d, IDC_REFRESHRATE_COMBO), "60 Hz");
         EXPECT_EQ(SelectedText(d, IDC_BACKBUFFERFORMAT_COMBO), "D3DFMT_X8R8G8B8");
         // Fullscreen presentation may wait for two retraces.
         EXPECT_EQ(Entries(d, IDC_PRESENTINTERVAL_COMBO).back(), "D3DPRESENT_INTERVAL_TWO");
         MaybeScreenshot(d, "direct3d_settings_fullscreen");
         Arrow(d, IDC_RESOLUTION_COMBO, 1);  // 800 x 600
       },
       [&](HWND d) {
         EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "800 x 600");
         // 800 x 600 exists at 60 and 75 Hz, so the new resolution can keep the old rate, and one
         // press of Down then reaches 75.
         EXPECT_EQ(SelectedText(d, IDC_REFRESHRATE_COMBO), "60 Hz");
         Arrow(d, IDC_REFRESHRATE_COMBO, 1);  // 75 Hz
       },
       [&](HWND d) {
         Arrow(d, IDC_MULTISAMPLE_COMBO, 1);  // 2 samples: four quality levels
       },
       [&](HWND d) {
         EXPECT_EQ(Entries(d, IDC_MULTISAMPLE_QUALITY_COMBO),
                   (std::vector<std::string>{"0", "1", "2", "3"}));
         // Two presses from entry 0 select "2".
         Arrow(d, IDC_MULTISAMPLE_QUALITY_COMBO, 2);
         // The switch follows in the same step, with no wait for the queue after the quality edit.
         // The "2" expected on return means that the edit must survive this.
         Click(d, IDC_WINDOWED_RADIO);
       },
       [&](HWND d) {
         // The windowed half as it was.
         EXPECT_EQ(Entries(d, IDC_RESOLUTION_COMBO), (std::vector<std::string>{"1024 x 768"}));
         EXPECT_FALSE(Enabled(d, IDC_RESOLUTION_COMBO));
         // The two samples chosen a step earlier belong to the fullscreen half and must not show
         // here.
         EXPECT_EQ(SelectedText(d, IDC_MULTISAMPLE_COMBO), "D3DMULTISAMPLE_NONE");
         Click(d, IDC_FULLSCREEN_RADIO);
       },
       [&](HWND d) {
         // The fullscreen half's edits came back.
         EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "800 x 600");
         EXPECT_EQ(SelectedText(d, IDC_REFRESHRATE_COMBO), "75 Hz");
         EXPECT_EQ(SelectedText(d, IDC_MULTISAMPLE_COMBO), "D3DMULTISAMPLE_2_SAMPLES");
         EXPECT_EQ(SelectedText(d, IDC_MULTISAMPLE_QUALITY_COMBO), "2");
         Click(d, IDOK);
       }},
      &start);
  EXPECT_EQ(result, IDOK);
  const DeviceSettings& chosen = dialog.ChosenSettings();
  EXPECT_FALSE(chosen.windowed);
  // The chosen values trace the edits: 640 x 480 at 60 Hz went one entry down to 800 x 600, one
  // down to 75 Hz, then to 2 samples and quality 2, while the format was never touched.
  EXPECT_EQ(chosen.fullscreenSettings.displayMode.Width, 800u);
  EXPECT_EQ(chosen.fullscreenSettings.displayMode.Height, 600u);
  EXPECT_EQ(chosen.fullscreenSettings.displayMode.RefreshRate, 75u);
  EXPECT_EQ(chosen.fullscreenSettings.displayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(chosen.fullscreenSettings.multisampleType, D3DMULTISAMPLE_2_SAMPLES);
  EXPECT_EQ(chosen.fullscreenSettings.multisampleQuality, 2u);
  // Going to fullscreen, back and forth again must leave no mark on the windowed half.
  EXPECT_TRUE(SameHalf(chosen.windowedSettings, before.windowedSettings));
  // The application's own record is the caller's to replace; the dialog left it alone.
  EXPECT_TRUE(SameHalf(start.fullscreenSettings, before.fullscreenSettings));
}

TEST_F(SettingsDialog, CancelReturnsCancelAfterEdits) {
  const DeviceSettings before = start;
  const int result = Run({[&](HWND d) { Arrow(d, IDC_ADAPTER_COMBO, 1); },
                          [&](HWND d) {
                            EXPECT_EQ(SelectedText(d, IDC_ADAPTER_COMBO), "Scripted Secondary");
                            // Another adapter in windowed mode: its desktop mode.
                            EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "1280 x 1024");
                            // The secondary adapter has no HAL device, so the device selection
                            // cannot carry over from the primary.
                            EXPECT_EQ(SelectedText(d, IDC_DEVICE_COMBO), "D3DDEVTYPE_REF");
                            Click(d, IDCANCEL);
                          }},
                         &start);
  EXPECT_EQ(result, IDCANCEL);
  // The edits reached the dialog's lists, but the caller's settings must be the same as before it
  // opened.
  EXPECT_EQ(start.windowed, before.windowed);
  EXPECT_TRUE(SameHalf(start.windowedSettings, before.windowedSettings));
  EXPECT_TRUE(SameHalf(start.fullscreenSettings, before.fullscreenSettings));
}

TEST_F(SettingsDialog, DefaultIntervalInForceGivesWayToTheFirstEntry) {
  DeviceSettings current = start;
  // DEFAULT is itself an entry of this list, the second one, so the first entry being selected is
  // not due to a missing match.
  current.windowedSettings.presentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  const int result = Run({[&](HWND d) {
                            EXPECT_EQ(SelectedText(d, IDC_PRESENTINTERVAL_COMBO),
                                      "D3DPRESENT_INTERVAL_IMMEDIATE");
                            Click(d, IDOK);
                          }},
                         &current);
  EXPECT_EQ(result, IDOK);
  // OK returns what the list showed, so the stored DEFAULT is replaced even though the user
  // changed nothing.
  EXPECT_EQ(dialog.ChosenSettings().windowedSettings.presentInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
}

// A null `current` is allowed: the dialog then starts from the first adapter and its desktop mode.
TEST_F(SettingsDialog, WithoutSettingsItOpensWindowedOnTheFirstAdapter) {
  const int result = Run({[&](HWND d) {
                            EXPECT_EQ(SelectedText(d, IDC_ADAPTER_COMBO), "Scripted Primary");
                            EXPECT_TRUE(Checked(d, IDC_WINDOWED_RADIO));
                            EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "1024 x 768");
                            Click(d, IDOK);
                          }},
                         nullptr);
  EXPECT_EQ(result, IDOK);
  const ModeSettings& w = dialog.ChosenSettings().windowedSettings;
  EXPECT_EQ(w.deviceType, D3DDEVTYPE_HAL);
  // With the start-up settings the same list opens on X8R8G8B8, its second entry.
  EXPECT_EQ(w.backBufferFormat, D3DFMT_A8R8G8B8);  // nothing stored: the first entry
  EXPECT_EQ(w.displayMode.Width, 1024u);
}

TEST_F(SettingsDialog, WindowedHalfKeepsItsDesktopModeWhenTheAdapterChangesInFullscreen) {
  const int result = Run({[&](HWND d) { Click(d, IDC_FULLSCREEN_RADIO); },
                          [&](HWND d) { Arrow(d, IDC_ADAPTER_COMBO, 1); },
                          [&](HWND d) {
                            EXPECT_EQ(SelectedText(d, IDC_ADAPTER_COMBO), "Scripted Secondary");
                            // In fullscreen the resolution comes from the new adapter's mode list,
                            // which holds this one size.
                            EXPECT_EQ(SelectedText(d, IDC_RESOLUTION_COMBO), "1280 x 1024");
                            Click(d, IDC_WINDOWED_RADIO);
                          },
                          [&](HWND d) {
                            // The windowed half's stored desktop mode, not the new adapter's.
                            EXPECT_EQ(Entries(d, IDC_RESOLUTION_COMBO),
                                      (std::vector<std::string>{"1024 x 768"}));
                            EXPECT_EQ(Entries(d, IDC_REFRESHRATE_COMBO), (std::vector<std::string>{"60 Hz"}));
                            Click(d, IDOK);
                          }},
                         &start);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(dialog.ChosenSettings().windowed);
  // The adapter is shared by both halves while the display mode is not: the windowed half ends
  // with ordinal 1, counted from zero, yet still lists 1024 x 768 at 60 Hz from the primary.
  EXPECT_EQ(dialog.ChosenSettings().windowedSettings.adapterOrdinal, 1u);
  EXPECT_EQ(dialog.ChosenSettings().fullscreenSettings.adapterOrdinal, 1u);
}

// Uses a machine of its own instead of the fixture's, so it repeats the fixture's preparation: the
// resources, the scan and the window system.
TEST(SettingsDialogWindowedOnly, DisabledFullscreenButtonStaysSelected) {
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  ScriptedDeviceType windowedOnly = Device(D3DDEVTYPE_HAL);
  // With this off, the scan yields no fullscreen configuration for the one device there is.
  windowedOnly.fullscreen = false;
  ScriptedMachine machine;
  machine.adapters.push_back(
      Adapter("Windowed only", Mode(1024, 768, 60), {Mode(1024, 768, 60)}, {windowedOnly}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  // Set by hand after the windowed choice, to open the dialog in a mode the machine cannot offer.
  settings.windowed = false;  // the fullscreen half is in force
  EnsureWindowSystem();

  DeviceSettingsDialog dialog;
  DialogScript script([&] { return dialog.DialogWindow(); },
                      {[&](HWND d) {
                        EXPECT_FALSE(Enabled(d, IDC_FULLSCREEN_RADIO));
                        EXPECT_TRUE(Enabled(d, IDC_WINDOWED_RADIO));
                        // Disabled and selected at once: the button shows the mode in force, even
                        // though the user could not choose it.
                        EXPECT_TRUE(Checked(d, IDC_FULLSCREEN_RADIO));
                        // The format list is enabled as in any fullscreen state, whereas in
                        // windowed mode it is disabled. Its one entry shows that the adapter's
                        // format is listed even without a fullscreen configuration.
                        EXPECT_TRUE(Enabled(d, IDC_ADAPTERFORMAT_COMBO));
                        EXPECT_EQ(Entries(d, IDC_ADAPTERFORMAT_COMBO), (std::vector<std::string>{"D3DFMT_X8R8G8B8"}));
                        // No fullscreen configuration: nothing to offer.
                        EXPECT_TRUE(Entries(d, IDC_BACKBUFFERFORMAT_COMBO).empty());
                        Click(d, IDCANCEL);
                      }});
  EXPECT_EQ(dialog.Show(scanned.enumerator, &settings, nullptr), IDCANCEL);
}

}  // namespace
