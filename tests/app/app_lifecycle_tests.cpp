// Start-up, the frame loop, the window's messages, the camera modes and the render
// states of the whole program, in-process.
#include <com_object.h>

#include "app_test_support.h"

namespace app_test {
namespace {

// Start() brings the program up through the fixture, and the test then reads the result twice:
// from the shell's own fields and from the window, menu and device those fields should describe. A
// field that is right while the window or menu disagrees still fails.
TEST_F(AppTest, StartsWithTheDefaultModelBesideTheOptionsDialog) {
  Start();
  // An ASSERT, since the window handle is used by nearly all that follows.
  ASSERT_NE(app_->window, nullptr);
  EXPECT_NE(app_->model.Root, nullptr);
  EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");
  EXPECT_TRUE(IsWindowVisible(app_->window));
  EXPECT_EQ(GetMenu(app_->window), app_->menu);
  EXPECT_TRUE(Checked(ID_FILLMODE_SOLID));
  EXPECT_TRUE(Checked(ID_CAMERA_ORBIT));
  EXPECT_TRUE(Checked(ID_MINFILTER_LINEAR));
  EXPECT_TRUE(Checked(ID_MAGFILTER_LINEAR));
  EXPECT_TRUE(Checked(ID_MIPFILTER_LINEAR));
  EXPECT_TRUE(Checked(ID_MAXANISOTROPY_1));
  EXPECT_EQ(GetClassLongPtrA(app_->window, GCLP_HICON), reinterpret_cast<ULONG_PTR>(app_->icon));
  EXPECT_NE(app_->icon, nullptr);

  RECT main{};
  GetWindowRect(app_->window, &main);
  EXPECT_EQ(main.left, 50);
  RECT client{};
  GetClientRect(app_->window, &client);
  // The shell keeps its own copy of the client size; the back buffer is compared with that copy
  // further down, so the two must agree first.
  EXPECT_EQ(app_->clientWidth, client.right);
  EXPECT_EQ(app_->clientHeight, client.bottom);

  // The options dialog stands at the main window's right, listing the model's sets.
  ASSERT_NE(app_->optionsDialog.Window, nullptr);
  EXPECT_TRUE(IsWindowVisible(app_->optionsDialog.Window));
  RECT dialog{};
  GetWindowRect(app_->optionsDialog.Window, &dialog);
  EXPECT_EQ(dialog.left, main.right);
  EXPECT_EQ(dialog.top, main.top);
  EXPECT_EQ(SendDlgItemMessageA(app_->optionsDialog.Window, IDC_SOURCE_SETS, LB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(app_->model.GetNumAnimationSets()));

  // The camera orbits 35 units out, looking at the model standing 9 units down.
  ASSERT_NE(app_->camera, nullptr);
  EXPECT_EQ(app_->camera->GetMode(), 2);
  EXPECT_FLOAT_EQ(app_->camera->fieldOfView, 70.0f);
  EXPECT_FLOAT_EQ(app_->avatar.cameraOffset.z, -35.0f);
  // _42 is the vertical translation in Direct3D's row-vector matrices, so -9 lowers the model by 9
  // units.
  EXPECT_FLOAT_EQ(app_->model.WorldMatrix._42, -9.0f);

  // A frame shows the model over the clear colour (0x79D3FF).
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
  EXPECT_EQ(width, app_->clientWidth);
  EXPECT_EQ(height, app_->clientHeight);
  size_t model = 0;
  // The mask drops the top byte, which holds no colour. Each comparison gives 0 or 1, so the sum
  // counts the pixels that differ from the clear colour.
  for (std::uint32_t pixel : pixels) model += (pixel & 0xFFFFFF) != 0x79D3FF;
  // The default model fills a good part of the view; a stand-in corpus model is small.
  const bool generated = DefaultModelSource().filename() == "Korvath.x";
  // For the generated model the bound grows with the view: 600 by 400 gives 240000 pixels, so more
  // than 4000 must be covered. Otherwise 20 pixels are enough for any view size.
  EXPECT_GT(model, generated ? pixels.size() / 60 : 20) << "the model covers too little of the view";
  // The first pixel is a corner, which the model must leave free. It also shows that the clear
  // colour itself is right, as a wrong one would make the count above pass with no model at all.
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x79D3FFu);

  // The title reads "Keyshear" until the frame rate is first known, then shows it.
  RunFor(std::chrono::milliseconds(1200));
  const std::string title = Title();
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(title.rfind("Keyshear : ", 0), 0u) << title;
  EXPECT_EQ(title.substr(title.size() - 4), " FPS") << title;
}

// RunProgram covers the whole life of the program in one call, so the checks after it see the
// state that teardown leaves. The shell object outlives the run, which is why its fields can still
// be read.
TEST_F(AppTest, TheProgramsLoopEndsAtQuitAndEverythingIsReleased) {
  RegisterProgramResources();
  // The limit ends the loop without a user: five frames are presented, then RunProgram returns.
  app_->frameLimit = 5;
  EXPECT_EQ(RunProgram(*app_, nullptr, nullptr, SW_SHOWDEFAULT), 0);
  EXPECT_EQ(app_->presentedFrames, 5u);
  EXPECT_EQ(app_->window, nullptr);
  EXPECT_EQ(app_->device, nullptr);
  EXPECT_EQ(app_->direct3d, nullptr);
  EXPECT_EQ(app_->modelPath, nullptr);
  EXPECT_EQ(app_->textureCount, 0u);
  EXPECT_EQ(app_->optionsDialog.Window, nullptr);
  EXPECT_TRUE(app_->Shutdown());  // a second time only clears
  // The shell goes before the count is taken, so an object it still held would not be mistaken for
  // a leak, while one that nobody releases is found.
  app_.reset();
  EXPECT_EQ(ks::com::LiveObjectCount(), liveObjects_);
}

// Every way start-up can fail: the message it shows, then everything is torn down
// and the entry function returns 0. (A missing default model is no such failure.)
struct StartupFailure {
  const char* name;
  // Put in place of the shell's createDirect3D, so each case breaks start-up at a chosen point
  // without touching real hardware.
  std::function<IDirect3D9*(UINT)> direct3d;
  const char* caption;
  const char* text;
};

TEST_F(AppTest, EveryStartupFailureShowsItsMessageAndExitsWithZero) {
  // The cases follow the order of start-up, each machine getting one step further than the one
  // before: no object, failed enumeration, failed device creation, then a working device that
  // lacks a needed texture format.
  const StartupFailure failures[] = {
      {"no Direct3D object", [](UINT) -> IDirect3D9* { return nullptr; }, "Fatal Error!",
       "No compatible Direct3D object could be created."},
      {"enumeration",
       [](UINT) { return ks::d3d9::CreateScriptedDirect3D(BrokenMachine(E_FAIL, S_OK)); },
       "Fatal Error!", "Device enumeration failed. The application will now exit."},
      {"device creation",
       [](UINT) { return ks::d3d9::CreateScriptedDirect3D(BrokenMachine(S_OK, D3DERR_NOTAVAILABLE)); },
       "Fatal Error!", "Device creation failed. The application will now exit."},
      {"no texture format",
       [](UINT) {
         // The only format on offer has an alpha channel, so the search for an opaque format finds
         // nothing and start-up stops there.
         return ks::d3d9::CreateScriptedDirect3D(
             ScriptedReference(ks::d3d9::SoftwareDeviceCaps(), {D3DFMT_A8R8G8B8}));
       },
       "Error.", "No valid texture formats could be found."},
      {"no alpha texture format",
       [](UINT) {
         // The opaque format satisfies the first search, so this run gets past the previous
         // failure and stops at the search for an alpha format.
         return ks::d3d9::CreateScriptedDirect3D(
             ScriptedReference(ks::d3d9::SoftwareDeviceCaps(), {D3DFMT_X8R8G8B8}));
       },
       "Error.", "No valid alpha texture formats could be found."},
  };
  for (const StartupFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // Cleared for each case, so that the count of one below means this run's message and not an
    // earlier one.
    boxes_.clear();
    // A new shell for each case keeps the state of one failed start from helping or hindering the
    // next. It has the default settings, so requireRef and the factory must be set again before
    // RunProgram.
    app_ = std::make_unique<AppShell>();
    app_->requireRef = true;
    app_->createDirect3D = failure.direct3d;
    // Taken after the shell is replaced, so that whatever the old one released is already out of
    // the count.
    const long before = ks::com::LiveObjectCount();

    EXPECT_EQ(RunProgram(*app_, nullptr, nullptr, SW_SHOWDEFAULT), 0);
    EXPECT_EQ(app_->presentedFrames, 0u);
    // An ASSERT, because the lines below index the first box.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, failure.caption);
    EXPECT_EQ(boxes_[0].text, failure.text);
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_ICONERROR));
    // The message must have no owner window, whichever step failed.
    EXPECT_EQ(boxes_[0].owner, nullptr);
    EXPECT_EQ(app_->window, nullptr);
    EXPECT_EQ(app_->device, nullptr);
    EXPECT_EQ(app_->direct3d, nullptr);
    EXPECT_EQ(app_->optionsDialog.Window, nullptr);
    EXPECT_EQ(app_->menu, nullptr);
    EXPECT_EQ(app_->modelPath, nullptr);
    // Handles what the run left in the queue, so that it can neither hold an object during the
    // count nor reach the next case.
    Pump();
    EXPECT_EQ(ks::com::LiveObjectCount(), before);
  }
}

TEST_F(AppTest, CloseEscapeAndExitQuitThroughTheLoopAndTheWindowLivesOn) {
  Start();
  // Closing only asks the loop to end. The window must survive it, since its destruction belongs
  // to Shutdown().
  SendMessageA(app_->window, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(quit_);
  EXPECT_TRUE(IsWindow(app_->window));

  // Reset before each way of quitting; otherwise the first success would make the later checks
  // pass on their own.
  quit_ = false;
  // A key goes to the window that has the focus, which the options dialog could hold after
  // start-up.
  SetFocus(app_->window);
  QTest::keyClick(MainWidget(), Qt::Key_Escape);
  Pump();
  EXPECT_TRUE(quit_);

  quit_ = false;
  ClickMenu({"&File", "E&xit"});
  EXPECT_TRUE(quit_);
  EXPECT_TRUE(IsWindow(app_->window));

  // The program's loop ends at the quit message; what was queued behind it for the
  // options dialog is not handled (it would have warned about empty definitions).
  PostQuitMessage(0);
  PostMessageA(app_->optionsDialog.Window, WM_COMMAND, MAKEWPARAM(IDC_APPLY_CHANGES, BN_CLICKED), 0);
  EXPECT_EQ(app_->RunMessageLoop(), 0);
  EXPECT_TRUE(boxes_.empty());
  // Shutdown destroys the dialog while the command may still be queued for it. The Pump() after it
  // shows that the leftover message has no effect then either.
  app_->Shutdown();
  Pump();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(AppTest, CameraModesSwitchFromTheMenuAndTheOrbitZoomStopsAtFiveUnits) {
  Start();
  ClickMenu({"&Camera", "&First Person Mode"});
  EXPECT_TRUE(Checked(ID_CAMERA_FIRST_PERSON));
  EXPECT_FALSE(Checked(ID_CAMERA_ORBIT));
  ASSERT_NE(app_->camera, nullptr);
  // The shell and the avatar each hold a pointer to the camera. A switch that changed only one
  // would leave them working with different cameras.
  EXPECT_EQ(app_->camera, app_->avatar.camera);
  EXPECT_EQ(app_->camera->GetMode(), 1);
  // With no offset the eye is at the avatar's own position; orbit mode moves it back along z.
  EXPECT_FLOAT_EQ(app_->avatar.cameraOffset.z, 0.0f);
  EXPECT_FLOAT_EQ(app_->avatar.friction, 400.0f);
  EXPECT_FLOAT_EQ(app_->avatar.maxHorizontalSpeed, 90.0f);

  ClickMenu({"&Camera", "&Orbit Mode"});
  EXPECT_TRUE(Checked(ID_CAMERA_ORBIT));
  EXPECT_EQ(app_->camera->GetMode(), 2);
  // The menu sets 40 units, not the 35 used at start-up, so switching away and back does not
  // restore the first view.
  EXPECT_FLOAT_EQ(app_->avatar.cameraOffset.z, -40.0f);
  EXPECT_FLOAT_EQ(app_->avatar.friction, 0.0f);
  // A limit of zero is what keeps the avatar in place in orbit mode; the key test at the end
  // relies on it.
  EXPECT_FLOAT_EQ(app_->avatar.maxHorizontalSpeed, 0.0f);

  // Right-button drag upward: the camera comes nearer, but no nearer than 5 units.
  SetForegroundWindow(app_->window);
  Pump();
  // The view follows the mouse only while the main window is in the foreground, so without this
  // the drag below would do nothing.
  ASSERT_EQ(GetForegroundWindow(), app_->window);
  QWidget* client = MainWidget()->childAt(200, 200);
  ASSERT_NE(client, nullptr);
  QTest::mousePress(client, Qt::RightButton, Qt::NoModifier, client->rect().center());
  Pump();
  // The capture marks a drag in progress, and pressing the button also sets dragAnchor, so the
  // anchor may be read only after this point.
  ASSERT_EQ(GetCapture(), app_->window);
  // A copy, so that the later checks compare with the place where the drag began.
  const POINT anchor = app_->dragAnchor;
  // Three pixels make one degree and each degree one unit here: 30 pixels up give 10 units, and
  // -40 + 10 = -30.
  SetCursorPos(anchor.x, anchor.y - 30);  // ten degrees' worth: 10 units nearer
  RunFrames(1);
  EXPECT_NEAR(app_->avatar.cameraOffset.z, -30.0f, 1e-3f);
  POINT cursor{};
  GetCursorPos(&cursor);
  // Each frame measures the distance from the anchor and then returns the cursor to it. Without
  // the return, the same movement would be counted again in the next frame.
  EXPECT_EQ(cursor.x, anchor.x);  // put back at the anchor
  EXPECT_EQ(cursor.y, anchor.y);
  // 300 pixels would bring the camera 100 units nearer, from -30 to 70, far past the model. The
  // limit holds it at -5.
  SetCursorPos(anchor.x, anchor.y - 300);
  RunFrames(1);
  EXPECT_FLOAT_EQ(app_->avatar.cameraOffset.z, -5.0f);
  // 60 pixels down are 20 units, counted from the limited value: -5 - 20 = -25. The excess of the
  // previous drag is not remembered.
  SetCursorPos(anchor.x, anchor.y + 60);  // downward moves away without a limit
  RunFrames(1);
  EXPECT_NEAR(app_->avatar.cameraOffset.z, -25.0f, 1e-3f);
  QTest::mouseRelease(client, Qt::RightButton, Qt::NoModifier, client->rect().center());
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);

  // Keys move nothing in orbit mode.
  const D3DXVECTOR3 before = app_->avatar.GetPosition();
  QTest::keyPress(MainWidget(), Qt::Key_Up);
  // The key stays down over several frames, so a movement that builds up slowly would show too.
  RunFrames(3);
  QTest::keyRelease(MainWidget(), Qt::Key_Up);
  Pump();
  // The comparison is exact, so even a tiny drift fails.
  EXPECT_EQ(app_->avatar.GetPosition(), before);
}

TEST_F(AppTest, FirstPersonKeysMoveTheAvatarAndTheRightButtonRolls) {
  Start();
  ClickMenu({"&Camera", "&First Person Mode"});
  SetForegroundWindow(app_->window);
  SetFocus(app_->window);
  Pump();
  const D3DXVECTOR3 start = app_->avatar.GetPosition();
  // Taken before the key is pressed, as the direction the movement is measured against.
  const D3DXVECTOR3 look = app_->avatar.GetLook();
  QTest::keyPress(MainWidget(), Qt::Key_Up);
  RunFor(std::chrono::milliseconds(150));
  QTest::keyRelease(MainWidget(), Qt::Key_Up);
  Pump();
  const D3DXVECTOR3 moved = app_->avatar.GetPosition() - start;
  // The dot product is positive only if the avatar moved along its view direction, so going
  // backward or sideways fails. Only a lower bound is tested, because the distance depends on the
  // timing of the frames.
  EXPECT_GT(D3DXVec3Dot(&moved, &look), 0.5f) << "the avatar should have gone forward";
  EXPECT_FLOAT_EQ(app_->avatar.maxHorizontalSpeed, 90.0f);

  QTest::keyPress(MainWidget(), Qt::Key_Shift);
  RunFrames(2);
  // Shift raises the limit only while it is held. The check after its release shows that 90 is put
  // back, not left at 170.
  EXPECT_FLOAT_EQ(app_->avatar.maxHorizontalSpeed, 170.0f);
  QTest::keyRelease(MainWidget(), Qt::Key_Shift);
  RunFrames(2);
  EXPECT_FLOAT_EQ(app_->avatar.maxHorizontalSpeed, 90.0f);

  // Horizontal movement with the right button held rolls instead of turning.
  QWidget* client = MainWidget()->childAt(200, 200);
  ASSERT_NE(client, nullptr);
  const float yaw = app_->avatar.GetYaw();
  QTest::mousePress(client, Qt::RightButton, Qt::NoModifier, client->rect().center());
  Pump();
  // At three pixels a degree, 15 pixels are 5 degrees, and a movement to the right gives a
  // negative roll. The anchor is read after Pump(), once the press has been handled.
  SetCursorPos(app_->dragAnchor.x + 15, app_->dragAnchor.y);
  RunFrames(1);
  QTest::mouseRelease(client, Qt::RightButton, Qt::NoModifier, client->rect().center());
  Pump();
  EXPECT_NEAR(app_->avatar.GetRoll(), -5.0f, 1e-3f);
  // The same movement must not reach the yaw as well, or the view would turn while it rolls.
  EXPECT_FLOAT_EQ(app_->avatar.GetYaw(), yaw);
}

TEST_F(AppTest, FillModeAndFilterCommandsReachTheDeviceAndTheMenu) {
  Start();
  DWORD value = 0;
  ClickMenu({"&Render States", "&Fill Mode", "&Wireframe"});
  EXPECT_EQ(app_->fillMode, D3DFILL_WIREFRAME);
  // Read back from the device, because the shell's field alone would not show that the command was
  // passed on.
  app_->device->GetRenderState(D3DRS_FILLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DFILL_WIREFRAME));
  EXPECT_TRUE(Checked(ID_FILLMODE_WIREFRAME));
  EXPECT_FALSE(Checked(ID_FILLMODE_SOLID));
  // Going back to solid shows that the menu mark and the device state follow a second choice too,
  // and do not stick at the first.
  ClickMenu({"&Render States", "&Fill Mode", "&Solid"});
  app_->device->GetRenderState(D3DRS_FILLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DFILL_SOLID));
  EXPECT_TRUE(Checked(ID_FILLMODE_SOLID));

  // The three filters are set to a mixture, not all to one value, so a command that reached the
  // wrong sampler state would show.
  ClickMenu({"&Render States", "F&ilter", "Mi&nification", "&Point"});
  ClickMenu({"&Render States", "F&ilter", "&Magnification", "&None"});
  ClickMenu({"&Render States", "&Mip Filter", "&Point"});
  app_->device->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));
  app_->device->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_NONE));
  app_->device->GetSamplerState(0, D3DSAMP_MIPFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_TRUE(Checked(ID_MINFILTER_POINT));
  EXPECT_TRUE(Checked(ID_MAGFILTER_NONE));
  EXPECT_TRUE(Checked(ID_MIPFILTER_POINT));
  EXPECT_FALSE(Checked(ID_MINFILTER_LINEAR));

  D3DCAPS9 caps{};
  app_->device->GetDeviceCaps(&caps);
  // The device may offer less than 4; the item is then greyed and clicking it sends nothing, so
  // the step is left out.
  if (caps.MaxAnisotropy >= 4) {
    ClickMenu({"&Render States", "F&ilter", "&Set Max Anisotropy", "&4"});
    app_->device->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &value);
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(Checked(ID_MAXANISOTROPY_4));
  }
}

TEST_F(AppTest, ItemsTheDeviceCannotDoAreGreyedAndChoicesFallBack) {
  // A device with point and linear filtering only and anisotropy up to 4.
  D3DCAPS9 caps = ks::d3d9::SoftwareDeviceCaps();
  // Left out on purpose are linear magnification, linear mip filtering and everything anisotropic.
  // Linear minification stays, so the test can tell a choice that is kept from one that falls
  // back.
  caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                           D3DPTFILTERCAPS_MIPFPOINT;
  caps.MaxAnisotropy = 4;
  // The lambda copies caps, so they must be complete here; a change after this line would not
  // reach the device. The factory itself runs during Start().
  app_->createDirect3D = [caps](UINT) { return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(caps)); };
  app_->maxAnisotropy = 16;  // as an earlier device might have left it
  Start();

  EXPECT_TRUE(Greyed(ID_MINFILTER_ANISOTROPIC));
  EXPECT_FALSE(Greyed(ID_MINFILTER_LINEAR));
  EXPECT_TRUE(Greyed(ID_MAGFILTER_LINEAR));
  EXPECT_TRUE(Greyed(ID_MAGFILTER_ANISOTROPIC));
  EXPECT_TRUE(Greyed(ID_MIPFILTER_LINEAR));
  // None needs no capability, so it stays available although the caps hold no flag for it.
  for (UINT none : {ID_MINFILTER_NONE, ID_MAGFILTER_NONE, ID_MIPFILTER_NONE}) EXPECT_FALSE(Greyed(none));
  // A level is offered up to and including the device's maximum: 4 is available, 8 is not.
  for (UINT level : {ID_MAXANISOTROPY_1, ID_MAXANISOTROPY_2, ID_MAXANISOTROPY_4}) EXPECT_FALSE(Greyed(level));
  for (UINT level : {ID_MAXANISOTROPY_8, ID_MAXANISOTROPY_16, ID_MAXANISOTROPY_32, ID_MAXANISOTROPY_64}) {
    EXPECT_TRUE(Greyed(level));
  }
  // Asks the menu item the user sees as well, since the state by command id could be right while
  // the item stays enabled.
  EXPECT_FALSE(MenuAction({"&Render States", "F&ilter", "&Set Max Anisotropy", "&8"})->isEnabled());

  // Linear magnification and mip filtering fell back to point; anisotropy 16 to 4.
  EXPECT_EQ(app_->minFilter, D3DTEXF_LINEAR);
  EXPECT_EQ(app_->magFilter, D3DTEXF_POINT);
  EXPECT_EQ(app_->mipFilter, D3DTEXF_POINT);
  // The choice is lowered to the device's maximum, min(16, 4) = 4, and does not go back to 1.
  EXPECT_EQ(app_->maxAnisotropy, 4u);
  EXPECT_EQ(app_->maxAnisotropyLevel, 4u);
  EXPECT_TRUE(Checked(ID_MAGFILTER_POINT));
  EXPECT_TRUE(Checked(ID_MIPFILTER_POINT));
  EXPECT_TRUE(Checked(ID_MAXANISOTROPY_4));
  // Opaque and alpha textures have separate formats; DXT1 is taken for the opaque ones only.
  EXPECT_EQ(app_->textureFormat, D3DFMT_DXT1);
  EXPECT_EQ(app_->alphaTextureFormat, D3DFMT_A8R8G8B8);

  // A greyed item sends nothing: the choice stays.
  ClickMenu({"&Render States", "F&ilter", "Mi&nification", "&Anisotropic"});
  EXPECT_EQ(app_->minFilter, D3DTEXF_LINEAR);
  // An available item in the same menu does work, so the unchanged filter above is due to the
  // greying and not to clicks that go nowhere.
  ClickMenu({"&Render States", "F&ilter", "&Set Max Anisotropy", "&2"});
  EXPECT_EQ(app_->maxAnisotropy, 2u);
  EXPECT_TRUE(Checked(ID_MAXANISOTROPY_2));
}

TEST_F(AppTest, WithoutAnisotropyOrDxt1LevelsAreGreyedAndTexturesLoadUncompressed) {
  D3DCAPS9 caps = ks::d3d9::SoftwareDeviceCaps();
  caps.MaxAnisotropy = 0;
  app_->createDirect3D = [caps](UINT) {
    // Without DXT1 on offer, the search for an opaque format has to settle for X8R8G8B8, and
    // A1R5G5B5 is the only one left for alpha.
    return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(caps, {D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5}));
  };
  Start();
  EXPECT_EQ(app_->textureFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(app_->alphaTextureFormat, D3DFMT_A1R5G5B5);
  for (std::uint32_t i = 0; i < app_->textureCount; ++i) {
    D3DSURFACE_DESC desc{};
    // Asks the texture itself for its format, as the shell's field only tells what was chosen and
    // not what the loader used.
    ASSERT_EQ(app_->textures[i]->texture->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8) << app_->textures[i]->name;
  }
  // Counting from the first id to the last needs the level ids to be consecutive in the resource
  // header.
  for (UINT level = ID_MAXANISOTROPY_1; level <= ID_MAXANISOTROPY_64; ++level) EXPECT_TRUE(Greyed(level));
  // A maximum of 0 is kept as it is and not raised to 1, which is why no item can match it.
  EXPECT_EQ(app_->maxAnisotropy, 0u);
  // The group keeps the marks it had: none, at start-up.
  for (UINT level = ID_MAXANISOTROPY_1; level <= ID_MAXANISOTROPY_64; ++level) EXPECT_FALSE(Checked(level));
}

TEST_F(AppTest, WithoutAWindowedConfigurationTheProgramStartsFullscreenWithoutAMenu) {
  app_->createDirect3D = [](UINT) {
    ks::d3d9::ScriptedMachine machine = ScriptedReference(ks::d3d9::SoftwareDeviceCaps());
    // Only the first device type of the first adapter is changed; the rest of the machine is the
    // usual scripted one, so fullscreen is all that remains to choose.
    machine.adapters[0].device_types[0].windowed = false;
    return ks::d3d9::CreateScriptedDirect3D(machine);
  };
  Start();
  EXPECT_FALSE(app_->settings.windowed);
  EXPECT_EQ(app_->settings.fullscreenSettings.displayMode.Width, 640u);
  EXPECT_EQ(app_->settings.fullscreenSettings.displayMode.Height, 480u);
  EXPECT_EQ(GetMenu(app_->window), nullptr);
  // The menu is still loaded, only not attached to the window, so code that uses the handle finds
  // one in fullscreen too.
  EXPECT_NE(app_->menu, nullptr);
  EXPECT_GT(app_->presentedFrames, 0u);
}

TEST_F(AppTest, InTheBackgroundTheModelIsDrawnButTheViewDoesNotMove) {
  Start();
  SetForegroundWindow(app_->optionsDialog.Window);
  Pump();
  ASSERT_NE(GetForegroundWindow(), app_->window);
  const float yaw = app_->avatar.GetYaw();
  // The drag is staged by hand with the capture and the anchor. A real click would bring the main
  // window to the foreground and defeat the test.
  SetCapture(app_->window);
  GetCursorPos(&app_->dragAnchor);
  // In the foreground, 30 pixels would turn the view by 10 degrees.
  SetCursorPos(app_->dragAnchor.x + 30, app_->dragAnchor.y);
  const std::uint64_t before = app_->presentedFrames;
  RunFrames(2);
  ReleaseCapture();
  // Both frames were presented, so the unchanged yaw below is not merely the result of a stopped
  // loop.
  EXPECT_EQ(app_->presentedFrames, before + 2);
  EXPECT_FLOAT_EQ(app_->avatar.GetYaw(), yaw);
}

TEST_F(AppTest, ALostDeviceIsResetAndItsRenderStatesApplied) {
  Start();
  // Wireframe differs from the device's default of solid, so the later check can pass only if the
  // program sets its own choice again.
  ClickMenu({"&Render States", "&Fill Mode", "&Wireframe"});
  // What a reset loses, changed behind the program's back.
  app_->device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  app_->device->SetRenderState(D3DRS_LIGHTING, FALSE);
  app_->device->LightEnable(2, FALSE);
  ASSERT_EQ(ks::d3d9::SimulateDeviceLoss(app_->device, 3), S_OK);

  const std::uint64_t before = app_->presentedFrames;
  // The frame is drawn as usual and the loss is noticed only when it is presented, so it must not
  // be counted.
  app_->AdvanceFrame();  // the present fails
  EXPECT_TRUE(app_->deviceLost);
  EXPECT_EQ(app_->presentedFrames, before);
  // As many frames as the count given to SimulateDeviceLoss; the device can be reset only after
  // them.
  for (int i = 0; i < 3; ++i) app_->AdvanceFrame();  // still lost: nothing is drawn
  EXPECT_TRUE(app_->deviceLost);
  EXPECT_EQ(app_->presentedFrames, before);
  // Reset and drawing happen in the same frame, so the count rises by exactly one.
  app_->AdvanceFrame();  // reset, states applied, drawn
  EXPECT_FALSE(app_->deviceLost);
  EXPECT_EQ(app_->presentedFrames, before + 1);

  DWORD value = 0;
  app_->device->GetRenderState(D3DRS_FILLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DFILL_WIREFRAME));
  app_->device->GetRenderState(D3DRS_LIGHTING, &value);
  EXPECT_EQ(value, static_cast<DWORD>(TRUE));
  // Starts as FALSE, so a call that fails to fill it in cannot pass for an enabled light.
  BOOL enabled = FALSE;
  app_->device->GetLightEnable(2, &enabled);
  EXPECT_TRUE(enabled);
  EXPECT_NE(app_->model.Root, nullptr);  // nothing was reloaded
}

TEST_F(AppTest, AResizeResetsTheBackBufferToTheNewClientSize) {
  Start();
  // The user drags the frame bigger.
  MainWidget()->resize(640, 500);
  Pump();
  RunFrames(2);
  RECT client{};
  // The client size is asked for and not assumed to be 640 by 500, since the menu and frame may
  // take part of it.
  GetClientRect(app_->window, &client);
  EXPECT_EQ(app_->clientWidth, client.right);
  EXPECT_EQ(app_->clientHeight, client.bottom);
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(app_->device, &pixels, &width, &height), S_OK);
  EXPECT_EQ(width, client.right);
  EXPECT_EQ(height, client.bottom);
  // The camera has its own viewport. If it kept the old size, the picture would not fill the new
  // back buffer.
  EXPECT_EQ(app_->camera->GetViewport().Width, static_cast<DWORD>(client.right));
  EXPECT_EQ(app_->camera->GetViewport().Height, static_cast<DWORD>(client.bottom));

  // Minimized: nothing is drawn, the timer still ticks; restored: drawing resumes.
  ShowWindow(app_->window, SW_MINIMIZE);
  Pump();
  EXPECT_FALSE(app_->active);
  const std::uint64_t before = app_->presentedFrames;
  for (int i = 0; i < 5; ++i) app_->AdvanceFrame();
  EXPECT_EQ(app_->presentedFrames, before);
  ShowWindow(app_->window, SW_RESTORE);
  Pump();
  EXPECT_TRUE(app_->active);
  RunFrames(1);
  // One frame, one present: the frames skipped while minimized are not made up for.
  EXPECT_EQ(app_->presentedFrames, before + 1);
}

}  // namespace
}  // namespace app_test
