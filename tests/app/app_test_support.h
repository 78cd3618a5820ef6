// The whole program in-process: an AppShell started in a folder of its own (with
// Data/Korvath.x), driven by the program's loop and by real widget events under the
// offscreen platform; message boxes and file dialogs are answered through the
// window system's seams and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <com_object.h>
#include <d3d9.h>
#include <d3d9_scripted.h>
#include <d3d9_testing.h>
#include <d3dx9.h>
#include <win32_test_seams.h>
#include <windows.h>

#include "app_shell.h"
#include "window_manager.h"

namespace app_test {

namespace fs = std::filesystem;
using ks::win32::test::FileDialogAnswer;
using ks::win32::test::FileDialogRequest;
using ks::win32::test::MessageBoxRequest;

inline std::string Corpus(const char* name) { return std::string(KEYSHEAR_CORPUS_DIR) + "/x/" + name; }

// The default model the build generates, or a corpus model while there is none.
inline fs::path DefaultModelSource() {
  const fs::path generated = fs::path(KEYSHEAR_BINARY_DIR) / "app" / "Data" / "Korvath.x";
  if (fs::exists(generated)) return generated;
  return Corpus("Testwuson.X");
}

// Puts the default model (with the files beside it, its texture) into `data` as
// Korvath.x.
inline void CopyDefaultModel(const fs::path& data) {
  const fs::path source = DefaultModelSource();
  if (source.filename() == "Korvath.x") {
    for (const auto& entry : fs::directory_iterator(source.parent_path())) {
      fs::copy_file(entry.path(), data / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  } else {
    fs::copy_file(source, data / "Korvath.x");
  }
}

// A machine of one adapter whose one REF device takes the given capabilities (the
// software device's by default) and texture formats; its devices are real software
// devices.
inline ks::d3d9::ScriptedMachine ScriptedReference(const D3DCAPS9& caps,
                                                    std::vector<D3DFORMAT> textureFormats = {
                                                        D3DFMT_DXT1, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
  ks::d3d9::ScriptedDeviceType device;
  device.type = D3DDEVTYPE_REF;
  device.caps = caps;
  device.back_buffer_formats = {D3DFMT_X8R8G8B8};
  device.depth_stencil_formats = {D3DFMT_D24S8, D3DFMT_D16};
  device.texture_formats = std::move(textureFormats);
  ks::d3d9::ScriptedAdapter adapter;
  adapter.desktop_mode = {1024, 768, 60, D3DFMT_X8R8G8B8};
  adapter.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
  adapter.device_types = {device};
  ks::d3d9::ScriptedMachine machine;
  machine.adapters = {adapter};
  return machine;
}

// The reference machine with its mode listing failing with `enumModes` (so the
// device scan fails) or its device creation failing with `create`.
inline ks::d3d9::ScriptedMachine BrokenMachine(HRESULT enumModes, HRESULT create) {
  ks::d3d9::ScriptedMachine machine = ScriptedReference(ks::d3d9::SoftwareDeviceCaps());
  machine.adapters[0].enum_modes_result = enumModes;
  machine.adapters[0].device_types[0].create_result = create;
  return machine;
}

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterProgramResources(); }

  void SetUp() override {
    previous_ = fs::current_path();
    folder_ = fs::temp_directory_path() /
              ("keyshear_app_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Data");
    CopyDefaultModel(folder_ / "Data");
    fs::current_path(folder_);
    // The program keeps its recent files in the user's configuration folder: here,
    // one of the test's own.
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    liveObjects_ = ks::com::LiveObjectCount();
    app_ = std::make_unique<AppShell>();
    // The software device gives the same pixels everywhere; the HAL device is for the
    // benchmarks and the smoke test of the program.
    app_->requireRef = true;
  }

  void TearDown() override {
    if (app_) {
      app_->Shutdown();
      app_.reset();
    }
    Pump();
    fs::current_path(previous_);
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // Start-up as the entry function does it, then a few frames.
  void Start() {
    ASSERT_TRUE(app_->Startup(nullptr, nullptr, SW_SHOWDEFAULT));
    RunFrames(3);
  }

  // One turn of the program's loop; false once WM_QUIT came.
  bool Turn() {
    QApplication::processEvents();
    MSG message{};
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_ = true;
        return false;
      }
      app_->ProcessMessage(message);
    } else {
      app_->AdvanceFrame();
    }
    return true;
  }
  // Runs the loop until `frames` more frames were presented (or quit, or 20 s).
  void RunFrames(std::uint64_t frames) {
    const std::uint64_t target = app_->presentedFrames + frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app_->presentedFrames < target && std::chrono::steady_clock::now() < deadline) {
      if (!Turn()) return;
    }
  }
  // Runs the loop for a while of wall-clock time.
  void RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      if (!Turn()) return;
    }
  }
  // Hands out queued messages without drawing (after the app is gone, too).
  void Pump() {
    MSG message{};
    for (int i = 0; i < 10000; ++i) {
      QApplication::processEvents();
      if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
      if (message.message == WM_QUIT) {
        quit_ = true;
        continue;
      }
      if (app_) {
        app_->ProcessMessage(message);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

  QWidget* MainWidget() const { return ks::win32::WidgetForWindow(app_->window); }
  QMenuBar* MenuBar() const { return MainWidget()->findChild<QMenuBar*>(); }

  static QAction* FindAction(const QList<QAction*>& actions, const QStringList& path) {
    for (QAction* action : actions) {
      // Items are named with or without the key shown after their tab.
      if (action->text() != path.front() && action->text().section(QLatin1Char('\t'), 0, 0) != path.front()) {
        continue;
      }
      if (path.size() == 1) return action;
      if (action->menu() == nullptr) return nullptr;
      return FindAction(action->menu()->actions(), path.mid(1));
    }
    return nullptr;
  }
  QAction* MenuAction(const QStringList& path) const { return FindAction(MenuBar()->actions(), path); }

  // Opens the pop-up that holds the item and clicks the item, as the user does; the
  // command then runs through the loop.
  void ClickMenu(const QStringList& path) {
    QAction* parent = path.size() > 1 ? MenuAction(path.mid(0, path.size() - 1)) : nullptr;
    ASSERT_NE(parent, nullptr) << path.join("/").toStdString();
    QMenu* popup = parent->menu();
    ASSERT_NE(popup, nullptr);
    popup->popup(QPoint(0, 0));
    QApplication::processEvents();
    QAction* item = FindAction(popup->actions(), {path.back()});
    ASSERT_NE(item, nullptr) << path.join("/").toStdString();
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(item).center());
    popup->hide();
    Pump();
  }

  UINT MenuState(UINT command) const { return GetMenuState(app_->menu, command, MF_BYCOMMAND); }
  bool Checked(UINT command) const { return (MenuState(command) & MF_CHECKED) != 0; }
  bool Greyed(UINT command) const { return (MenuState(command) & MF_GRAYED) != 0; }

  std::string Title() const {
    char text[256] = {};
    GetWindowTextA(app_->window, text, sizeof text);
    return text;
  }

  std::vector<std::string> SetNames(AnimatedModel& model) const {
    std::vector<std::string> names;
    for (UINT i = 0; i < model.GetNumAnimationSets(); ++i) {
      ID3DXAnimationSet* set = model.GetAnimationSet(i);
      names.emplace_back(set != nullptr && set->GetName() != nullptr ? set->GetName() : "");
      if (set != nullptr) set->Release();
    }
    return names;
  }

  // Message boxes are answered by caption from `captionAnswers_`, else with
  // `boxAnswer_`, and recorded.
  std::vector<MessageBoxRequest> boxes_;
  int boxAnswer_ = IDOK;
  std::map<std::string, int> captionAnswers_;
  ks::win32::test::ScopedMessageBoxAnswerer boxAnswerer_{[this](const MessageBoxRequest& request) {
    boxes_.push_back(request);
    const auto answer = captionAnswers_.find(request.caption);
    return answer != captionAnswers_.end() ? answer->second : boxAnswer_;
  }};

  std::unique_ptr<AppShell> app_;
  fs::path folder_;
  fs::path previous_;
  bool quit_ = false;
  long liveObjects_ = 0;
  static inline int counter_ = 0;
};

}  // namespace app_test
