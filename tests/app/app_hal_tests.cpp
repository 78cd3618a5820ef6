// The program on the OpenGL (HAL) device: the same picture of the default model as
// on the software device.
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

}  // namespace
}  // namespace app_test
