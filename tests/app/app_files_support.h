// Model files in the whole program: small model and image files, and a fixture that
// clicks the options dialog's controls and answers the file dialogs.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <utility>

#include "app_test_support.h"
#include "dialog_controls.h"

namespace app_test {

// ---- Small files ----

// A 2 × 2 24-bit BMP of one colour.
inline void WriteBmp(const fs::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t file[54 + 16] = {'B', 'M'};
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(2, sizeof file);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  file[26] = 1;
  file[28] = 24;
  put32(34, 16);
  for (int row = 0; row < 2; ++row) {
    std::uint8_t* p = file + 54 + row * 8;
    for (int x = 0; x < 2; ++x) {
      p[x * 3] = b;
      p[x * 3 + 1] = g;
      p[x * 3 + 2] = r;
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
}

// A text .x quad with two materials whose texture names are given.
inline void WriteTwoMaterialModel(const fs::path& path, const char* first, const char* second) {
  std::ofstream out(path);
  out << "xof 0303txt 0032\n"
         "Frame Root {\n FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,0.0,0.0,1.0;; }\n"
         " Mesh Quad {\n  4;\n  -5.0;0.0;0.0;, 5.0;0.0;0.0;, 5.0;10.0;0.0;, -5.0;10.0;0.0;;\n"
         "  2;\n  3;0,2,1;, 3;0,3,2;;\n"
         "  MeshNormals { 1; 0.0;0.0;-1.0;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
         "  MeshTextureCoords { 4; 0.0;1.0;, 1.0;1.0;, 1.0;0.0;, 0.0;0.0;; }\n"
         "  MeshMaterialList { 2; 2; 0, 1;;\n"
         "   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { \""
      << first
      << "\"; } }\n"
         "   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { \""
      << second << "\"; } }\n  }\n }\n}\n";
}

inline void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string Head(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string text(count, '\0');
  in.read(text.data(), static_cast<std::streamsize>(count));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

class AppFilesTest : public AppTest {
 protected:
  HWND Item(int id) const { return GetDlgItem(app_->optionsDialog.Window, id); }
  QWidget* Widget(int id) const { return ks::win32::WidgetForWindow(Item(id)); }

  std::vector<std::string> ListTexts(int id) const { return dialog_controls::ListTexts(Item(id)); }
  void ClickItem(int id, const std::string& text) {
    dialog_controls::ClickItem(Item(id), text);
    Pump();
  }
  void Click(int id) {
    dialog_controls::Click(Item(id));
    Pump();
  }
  // A click for the focus, Backspace over what was there, the keys, then Enter.
  void Retype(int id, const char* keys, bool enter) {
    QWidget* edit = Widget(id);
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    Pump();
    QTest::keyClick(edit, Qt::Key_End);
    for (int i = 0; i < 40; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, keys);
    if (enter) QTest::keyClick(edit, Qt::Key_Return);
    Pump();
  }
  // Marks a range of a source set and adds it as a definition with the given name.
  void AddDefinition(const char* set, const char* start, const char* end, const char* name) {
    ClickItem(IDC_SOURCE_SETS, set);
    Retype(IDC_RANGE_END_EDIT, end, true);
    Retype(IDC_RANGE_START_EDIT, start, true);
    Retype(IDC_NEW_SET_NAME, name, false);
    Click(IDC_ADD_DEFINITION);
  }

  // Answers the file dialogs from a list, recording each request.
  std::vector<FileDialogRequest> fileRequests_;
  std::vector<FileDialogAnswer> fileAnswers_;
  ks::win32::test::ScopedFileDialogAnswerer fileAnswerer_{[this](const FileDialogRequest& request) {
    fileRequests_.push_back(request);
    if (fileAnswers_.empty()) return FileDialogAnswer::Cancel();
    FileDialogAnswer answer = fileAnswers_.front();
    fileAnswers_.erase(fileAnswers_.begin());
    return answer;
  }};

  void Open(const std::string& path, DWORD filterIndex = 1) {
    fileAnswers_.push_back(FileDialogAnswer::Choose(path, filterIndex));
    ClickMenu({"&File", "&Open"});
  }
  void SaveAs(const fs::path& path, DWORD filterIndex) {
    fileAnswers_.push_back(FileDialogAnswer::Choose(path.string(), filterIndex));
    ClickMenu({"&File", "Save &As"});
  }
};

// Clicks buttons of a modal dialog in order once it is up (each click handled before
// the next); runs inside the dialog's modal loop.
class DialogClicker {
 public:
  DialogClicker(const char* title, std::vector<int> buttons) : title_(title), buttons_(std::move(buttons)) {
    waited_.start();
    Arm();
  }
  // Every button was clicked.
  bool Clicked() const { return next_ == buttons_.size(); }

 private:
  void Arm() {
    QTimer::singleShot(10, &context_, [this] { Poll(); });
  }
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible() || widget->windowTitle() != title_) continue;
      HWND dialog = ks::win32::WindowForWidget(widget);
      QWidget* button = ks::win32::WidgetForWindow(GetDlgItem(dialog, buttons_[next_]));
      if (dialog == nullptr || button == nullptr) break;
      QTest::mouseClick(button, Qt::LeftButton);
      if (++next_ == buttons_.size()) return;
      break;
    }
    // Gives up by the clock, not by a count of polls: a loaded machine running the
    // sanitizer build can take seconds to show a dialog, and a dialog nobody closes
    // hangs the test.
    if (waited_.elapsed() < 120000) Arm();
  }
  QObject context_;
  QString title_;
  std::vector<int> buttons_;
  size_t next_ = 0;
  QElapsedTimer waited_;
};

// The "Direct3D Settings" dialog's buttons.
class SettingsDialogClicker : public DialogClicker {
 public:
  explicit SettingsDialogClicker(int button) : SettingsDialogClicker(std::vector<int>{button}) {}
  explicit SettingsDialogClicker(std::vector<int> buttons) : DialogClicker("Direct3D Settings", std::move(buttons)) {}
};

}  // namespace app_test
