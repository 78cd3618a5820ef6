// The "&View" menu and the orbit camera's wheel and pan in the whole program: framing
// models of every size and place so that they fill the view (pixels of the software
// device), the view keys, and real wheel and middle-button events.
#include <QWheelEvent>

#include <cmath>

#include "app_test_support.h"

namespace app_test {
namespace {

// A text .x box with one grey material, `half` units from its centre each way.
void WriteBox(const fs::path& path, D3DXVECTOR3 centre, float half) {
  std::ofstream out(path);
  out << "xof 0303txt 0032\nFrame Root {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, " << centre.x << ","
      << centre.y << "," << centre.z << ",1;; }\n Mesh Box {\n  8;\n";
  for (int i = 0; i < 8; ++i) {
    out << "  " << ((i & 1) ? half : -half) << ";" << ((i & 2) ? half : -half) << ";" << ((i & 4) ? half : -half)
        << ";" << (i == 7 ? ";" : ",") << "\n";
  }
  // Two triangles per side, wound clockwise seen from outside.
  out << "  12;\n"
         "  3;0,2,3;, 3;0,3,1;, 3;4,5,7;, 3;4,7,6;, 3;0,1,5;, 3;0,5,4;,\n"
         "  3;2,6,7;, 3;2,7,3;, 3;0,4,6;, 3;0,6,2;, 3;1,3,7;, 3;1,7,5;;\n"
         "  MeshMaterialList { 1; 12; 0,0,0,0,0,0,0,0,0,0,0,0;;\n"
         "   Material { 0.6;0.6;0.6;1.0;; 0.0; 0.0;0.0;0.0;; 0.2;0.2;0.2;; }\n  }\n }\n}\n";
}

struct Extent {
  int top = -1;
  int bottom = -1;
  int left = -1;
  int right = -1;
  int Height() const { return top < 0 ? 0 : bottom - top + 1; }
};

class AppViewTest : public AppTest {
 protected:
  // Start-up (with the default model, or the file of `commandLine`), the main window
  // in front, where it takes mouse and keys.
  void StartInFront(std::string commandLine = "") {
    ASSERT_TRUE(app_->Startup(nullptr, commandLine.data(), SW_SHOWDEFAULT));
    RunFrames(3);
    SetForegroundWindow(app_->window);
    Pump();
  }

  // Opens `path` through "&Open" and its dialog, answered with the file.
  void Open(const fs::path& path) {
    ks::win32::test::ScopedFileDialogAnswerer answer{
        [&](const FileDialogRequest&) { return FileDialogAnswer::Choose(path.string(), 1); }};
    ClickMenu({"&File", "&Open"});
  }

  // Where the model's pixels (all but the clear colour) are in the next frame.
  Extent ModelExtent() {
    RunFrames(2);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    EXPECT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
    Extent extent;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if ((pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF) == 0x79D3FF) continue;
        if (extent.top < 0) extent.top = y;
        extent.bottom = y;
        extent.left = extent.left < 0 ? x : std::min(extent.left, x);
        extent.right = std::max(extent.right, x);
      }
    }
    return extent;
  }
  // Filling at least a third of the view's height, and whole: nothing touches an edge.
  void ExpectFramed(const Extent& extent, const std::string& what) {
    EXPECT_GE(extent.Height() * 3, app_->clientHeight) << what << ": " << extent.Height() << " rows";
    EXPECT_GT(extent.top, 0) << what;
    EXPECT_LT(extent.bottom, app_->clientHeight - 1) << what;
    EXPECT_GT(extent.left, 0) << what;
    EXPECT_LT(extent.right, app_->clientWidth - 1) << what;
  }

  QWidget* View() const { return MainWidget()->childAt(app_->clientWidth / 2, app_->clientHeight / 2); }
  void Wheel(int notches) {
    QWidget* view = View();
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
    Pump();
  }
  float Distance() const { return -app_->avatar.cameraOffset.z; }
};

TEST_F(AppViewTest, OpeningFramesModelsOfAnySizeAndPlaceToFillTheView) {
  StartInFront();
  struct Case {
    const char* what;
    D3DXVECTOR3 centre;
    float half;
  };
  const Case cases[] = {
      {"a box 2 units tall at the origin", {0.0f, 0.0f, 0.0f}, 1.0f},
      {"a box 0.02 units tall", {0.0f, 0.0f, 0.0f}, 0.01f},
      {"a box far below the origin", {30.0f, -400.0f, 10.0f}, 5.0f},
      {"a box 8000 units tall", {0.0f, 0.0f, 0.0f}, 4000.0f},
  };
  for (const Case& c : cases) {
    const fs::path file = folder_ / "box.x";
    WriteBox(file, c.centre, c.half);
    Open(file);
    ASSERT_NE(app_->model.Root, nullptr) << c.what;
    EXPECT_EQ(app_->camera->GetMode(), 2);
    ExpectFramed(ModelExtent(), c.what);
  }
}

// A file given on the command line is framed like an opened one; the default model
// keeps its start-up view.
TEST_F(AppViewTest, StartupWithAFileFramesIt) {
  const fs::path file = folder_ / "box.x";
  WriteBox(file, D3DXVECTOR3(0.0f, -200.0f, 0.0f), 1.0f);
  StartInFront(file.string());
  ExpectFramed(ModelExtent(), "the file of the command line");
}

TEST_F(AppViewTest, FrameKeyAndMenuRefitAfterZoomingAndTurningAway) {
  StartInFront();
  const fs::path file = folder_ / "box.x";
  WriteBox(file, D3DXVECTOR3(0.0f, -50.0f, 0.0f), 1.0f);
  Open(file);
  const float framed = Distance();

  // Zoomed far out and turned away, the box is a speck or out of sight.
  app_->avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -framed * 20.0f));
  app_->avatar.Rotate(60.0f, 90.0f, 0.0f);
  EXPECT_LT(ModelExtent().Height() * 10, app_->clientHeight);

  QTest::keyClick(MainWidget(), Qt::Key_F);
  Pump();
  EXPECT_NEAR(Distance(), framed, framed * 1e-3f);
  ExpectFramed(ModelExtent(), "after F");

  app_->avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -framed * 20.0f));
  ClickMenu({"&View", "&Frame Model"});
  ExpectFramed(ModelExtent(), "after the menu item");

  // Ctrl+F is not the view key.
  app_->avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -framed * 20.0f));
  QTest::keyClick(MainWidget(), Qt::Key_F, Qt::ControlModifier);
  Pump();
  EXPECT_FLOAT_EQ(Distance(), framed * 20.0f);
}

TEST_F(AppViewTest, ResetViewFramesFromTheStartupDirectionAndARollStaysInFirstPerson) {
  StartInFront();
  const fs::path file = folder_ / "box.x";
  WriteBox(file, D3DXVECTOR3(0.0f, -30.0f, 0.0f), 3.0f);
  Open(file);
  const D3DXVECTOR3 framedLook = app_->avatar.GetLook();

  // Turned about, then in first person rolled as far as it goes and back to orbit.
  app_->avatar.Rotate(-20.0f, 70.0f, 0.0f);
  ClickMenu({"&Camera", "&First Person Mode"});
  app_->avatar.Rotate(0.0f, 0.0f, 20.0f);
  ASSERT_FLOAT_EQ(app_->avatar.GetRoll(), 20.0f);
  ClickMenu({"&Camera", "&Orbit Mode"});
  RunFrames(2);
  // The orbit stands upright: its right axis is level and the view has no roll.
  EXPECT_NEAR(app_->avatar.GetRight().y, 0.0f, 1e-5f);
  EXPECT_NEAR(app_->camera->GetRight().y, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(app_->avatar.GetRoll(), 0.0f);

  ClickMenu({"&Camera", "&First Person Mode"});
  app_->avatar.Rotate(0.0f, 0.0f, -15.0f);
  QTest::keyClick(MainWidget(), Qt::Key_Home);
  Pump();
  EXPECT_TRUE(Checked(ID_CAMERA_ORBIT));
  ASSERT_EQ(app_->camera->GetMode(), 2);
  EXPECT_FLOAT_EQ(app_->avatar.GetRoll(), 0.0f);
  const D3DXVECTOR3 look = app_->avatar.GetLook();
  EXPECT_NEAR(look.x, framedLook.x, 1e-4f);
  EXPECT_NEAR(look.y, framedLook.y, 1e-4f);
  EXPECT_NEAR(look.z, framedLook.z, 1e-4f);
  ExpectFramed(ModelExtent(), "after Home");
  EXPECT_NEAR(app_->camera->GetRight().y, 0.0f, 1e-4f);
}

TEST_F(AppViewTest, WheelZoomsTheOrbitToTheDragsNearLimitAndOutWithout) {
  StartInFront();
  // The default model keeps the right-button drag's limit of 5 units.
  app_->avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -40.0f));
  Wheel(1);
  EXPECT_NEAR(Distance(), 40.0f * 0.85f, 1e-3f);
  Wheel(-2);
  EXPECT_NEAR(Distance(), 40.0f / 0.85f, 1e-3f);
  Wheel(40);
  EXPECT_FLOAT_EQ(Distance(), 5.0f);
  Wheel(-60);
  EXPECT_GT(Distance(), 1000.0f);

  // A small model brings the limit in with it, for the wheel and the drag alike.
  const fs::path file = folder_ / "box.x";
  WriteBox(file, D3DXVECTOR3(0.0f, 0.0f, 0.0f), 0.5f);
  Open(file);
  const float framed = Distance();
  ASSERT_LT(framed, 5.0f);
  Wheel(40);
  const float nearest = Distance();
  EXPECT_LT(nearest, framed);
  EXPECT_GT(nearest, 0.5f);  // never into the model
  QWidget* view = View();
  QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, view->rect().center());
  Pump();
  app_->avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -framed));
  SetCursorPos(app_->dragAnchor.x, app_->dragAnchor.y - 300);
  RunFrames(1);
  EXPECT_FLOAT_EQ(Distance(), nearest);
  QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, view->rect().center());
  Pump();

  // In first person the wheel does nothing.
  ClickMenu({"&Camera", "&First Person Mode"});
  const D3DXVECTOR3 before = app_->camera->GetPosition();
  Wheel(3);
  RunFrames(1);
  EXPECT_EQ(app_->camera->GetPosition(), before);
}

TEST_F(AppViewTest, MiddleButtonDragPansTheOrbitCentreWithTheCursor) {
  StartInFront();
  const fs::path file = folder_ / "box.x";
  WriteBox(file, D3DXVECTOR3(0.0f, 0.0f, 0.0f), 2.0f);
  Open(file);
  const Extent before = ModelExtent();
  const D3DXVECTOR3 centre = app_->avatar.GetPosition();

  QWidget* view = View();
  QTest::mousePress(view, Qt::MiddleButton, Qt::NoModifier, view->rect().center());
  Pump();
  ASSERT_EQ(GetCapture(), app_->window);
  SetCursorPos(app_->dragAnchor.x + 40, app_->dragAnchor.y + 30);
  RunFrames(1);
  QTest::mouseRelease(view, Qt::MiddleButton, Qt::NoModifier, view->rect().center());
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_NE(app_->avatar.GetPosition(), centre);

  // The model followed the cursor: the point that was the orbit centre, in the
  // middle of the view before, is now 40 pixels right of it and 30 down.
  D3DXMATRIX viewProjection;
  D3DXMatrixMultiply(&viewProjection, app_->camera->GetView(), app_->camera->GetProjection());
  D3DXVECTOR3 projected;
  D3DXVec3TransformCoord(&projected, &centre, &viewProjection);
  const float x = (projected.x + 1.0f) * 0.5f * static_cast<float>(app_->clientWidth);
  const float y = (1.0f - projected.y) * 0.5f * static_cast<float>(app_->clientHeight);
  EXPECT_NEAR(x, app_->clientWidth / 2.0f + 40.0f, 0.5f);
  EXPECT_NEAR(y, app_->clientHeight / 2.0f + 30.0f, 0.5f);
  const Extent after = ModelExtent();
  EXPECT_GT(after.left, before.left + 20);
  EXPECT_GT(after.top, before.top + 10);

  // The middle button does not turn a first-person view.
  ClickMenu({"&Camera", "&First Person Mode"});
  const D3DXVECTOR3 look = app_->camera->GetLook();
  QTest::mousePress(view, Qt::MiddleButton, Qt::NoModifier, view->rect().center());
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  QTest::mouseRelease(view, Qt::MiddleButton, Qt::NoModifier, view->rect().center());
  RunFrames(1);
  EXPECT_EQ(app_->camera->GetLook(), look);
}

}  // namespace
}  // namespace app_test
