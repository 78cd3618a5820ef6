// The program on the OpenGL (HAL) device: the same picture of the default model as
// on the software device.
#include <QComboBox>
#include <QTimer>

#include "app_test_support.h"

namespace app_test {
namespace {

class AppHalTest : public AppTest {
 protected:
  // Starts the program on HAL or REF; false when the machine has no such device.
  bool StartOn(D3DDEVTYPE type) {
    app_ = std::make_unique<AppShell>();
    app_->requireHal = type == D3DDEVTYPE_HAL;
    app_->requireRef = type == D3DDEVTYPE_REF;
    boxes_.clear();
    if (!app_->Startup(nullptr, nullptr, SW_SHOWDEFAULT)) return false;
    RunFrames(3);
    EXPECT_EQ(app_->presentedFrames, 3u);
    EXPECT_EQ(app_->settings.Current().deviceType, type);
    EXPECT_TRUE(boxes_.empty());
    return true;
  }
  // Pixels of the back buffer that are not the clear colour.
  size_t ModelPixels() {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    EXPECT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
    size_t count = 0;
    for (std::uint32_t pixel : pixels) count += (pixel & 0xFFFFFF) != 0x79D3FF;
    return count;
  }
};

TEST_F(AppHalTest, TheOpenGlDeviceDrawsTheModelLikeTheSoftwareDevice) {
  if (!StartOn(D3DDEVTYPE_HAL)) GTEST_SKIP() << "no OpenGL device on this machine";
  const size_t drawn = ModelPixels();
  app_->Shutdown();
  Pump();  // the quit message the destroyed window posted
  ASSERT_TRUE(StartOn(D3DDEVTYPE_REF));
  const size_t reference = ModelPixels();
  ASSERT_GT(reference, 0u);
  // Within a few pixels at the model's edges.
  EXPECT_NEAR(static_cast<double>(drawn), static_cast<double>(reference), 0.05 * static_cast<double>(reference));
}

// Chooses the device named `device` in the "Direct3D Settings" dialog with the
// arrow keys and confirms with OK, from inside the dialog's modal loop.
class DeviceSwitcher {
 public:
  explicit DeviceSwitcher(QString device) : device_(std::move(device)) { Arm(); }
  bool Confirmed() const { return confirmed_; }

 private:
  void Arm() {
    QTimer::singleShot(10, &context_, [this] { Poll(); });
  }
  void Poll() {
    if (++polls_ > 2000) return;
    HWND dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && widget->windowTitle() == "Direct3D Settings") {
        dialog = ks::win32::WindowForWidget(widget);
      }
    }
    auto* combo = qobject_cast<QComboBox*>(ks::win32::WidgetForWindow(GetDlgItem(dialog, IDC_DEVICE_COMBO)));
    MSG pending{};
    if (dialog == nullptr || combo == nullptr || PeekMessageA(&pending, nullptr, 0, 0, PM_NOREMOVE)) {
      Arm();  // not up yet, or still busy with the last key
      return;
    }
    if (combo->currentText() != device_) {
      if (++keys_ > 8) return;  // never found: the dialog stays and the test fails
      QTest::keyClick(combo, combo->findText(device_) > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
      Arm();
      return;
    }
    QTest::mouseClick(ks::win32::WidgetForWindow(GetDlgItem(dialog, IDOK)), Qt::LeftButton);
    confirmed_ = true;
  }
  QObject context_;
  QString device_;
  bool confirmed_ = false;
  int polls_ = 0;
  int keys_ = 0;
};

TEST_F(AppHalTest, ChangeDeviceFromTheSoftwareDeviceToTheOpenGlDevice) {
  if (!StartOn(D3DDEVTYPE_HAL)) GTEST_SKIP() << "no OpenGL device on this machine";
  app_->Shutdown();
  Pump();  // the quit message the destroyed window posted
  quit_ = false;
  ASSERT_TRUE(StartOn(D3DDEVTYPE_REF));
  const size_t reference = ModelPixels();
  boxAnswer_ = IDYES;
  DeviceSwitcher switcher("D3DDEVTYPE_HAL");
  ClickMenu({"&File", "&Change Device"});
  ASSERT_TRUE(switcher.Confirmed());
  EXPECT_FALSE(quit_);
  EXPECT_EQ(app_->settings.Current().deviceType, D3DDEVTYPE_HAL);
  ASSERT_NE(app_->model.Root, nullptr);
  RunFrames(3);
  EXPECT_NEAR(static_cast<double>(ModelPixels()), static_cast<double>(reference),
              0.05 * static_cast<double>(reference));
}

}  // namespace
}  // namespace app_test
