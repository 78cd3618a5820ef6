// Model files, the options dialog inside the program, the texture cache and
// "&Change Device", in-process through real widget events and the dialog seams.
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "app_files_support.h"

namespace app_test {
namespace {

TEST_F(AppFilesTest, OpenCutTwoSetsApplyAndSaveInEveryFormReloadWithExactlyThoseSets) {
  Start();
  Open(Corpus("Testwuson.X"), 2);
  ASSERT_EQ(fileRequests_.size(), 1u);
  const FileDialogRequest& open = fileRequests_[0];
  EXPECT_FALSE(open.save);
  EXPECT_EQ(open.owner, app_->window);
  ASSERT_EQ(open.filters.size(), 3u);
  EXPECT_EQ(open.filters[0].description, "All Supported Formats");
  EXPECT_EQ(open.filters[0].pattern, "*.X;*.GLB;*.GLTF");
  EXPECT_EQ(open.filters[1].description, "DirectX Mesh Files (*.x)");
  EXPECT_EQ(open.filters[1].pattern, "*.X");
  EXPECT_EQ(open.filters[2].pattern, "*.GLB;*.GLTF");
  EXPECT_EQ(open.flags, 0x8180Cu);
  EXPECT_TRUE(open.default_extension.empty());
  EXPECT_EQ(fs::weakly_canonical(app_->modelPath), fs::weakly_canonical(Corpus("Testwuson.X")));
  EXPECT_EQ(SetNames(app_->model), (std::vector<std::string>{"Wuson_Run", "Wuson_Walk", "Wuson_Bind"}));
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS).size(), 3u);

  AddDefinition("Wuson_Run", "0", "2400", "Sprint");
  AddDefinition("Wuson_Walk", "100", "900", "Stroll");
  ASSERT_EQ(app_->optionsDialog.DefinitionCount, 2u);
  Click(IDC_APPLY_CHANGES);
  ASSERT_EQ(SetNames(app_->model), (std::vector<std::string>{"Sprint", "Stroll"}));

  struct Form {
    DWORD filterIndex;
    const char* file;
    const char* header;
  };
  const Form forms[] = {{1, "cut_binary.x", "xof 0303bin "},
                        {2, "cut_text.x", "xof 0303txt "},
                        {3, "cut_compressed.x", "xof 0303bzip"},
                        {4, "cut.glb", "glTF"}};
  DWORD remembered = 0;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.file);
    const size_t before = fileRequests_.size();
    SaveAs(folder_ / form.file, form.filterIndex);
    ASSERT_EQ(fileRequests_.size(), before + 1);
    const FileDialogRequest& save = fileRequests_.back();
    EXPECT_TRUE(save.save);
    ASSERT_EQ(save.filters.size(), 4u);
    EXPECT_EQ(save.filters[0].description, "Binary DirectX Mesh File (*.x)");
    EXPECT_EQ(save.filters[1].description, "Text DirectX Mesh File (*.x)");
    EXPECT_EQ(save.filters[2].description, "Compressed DirectX Mesh File (*.x)");
    EXPECT_EQ(save.filters[3].description, "glTF binary (*.glb)");
    EXPECT_EQ(save.default_extension, "x");
    EXPECT_EQ(save.flags, 0x80C0Eu);
    if (remembered != 0) {
      EXPECT_EQ(save.filter_index, remembered);  // the index chosen last time
    }
    remembered = form.filterIndex;
    EXPECT_EQ(Head(folder_ / form.file, std::strlen(form.header)), form.header);
    EXPECT_EQ(fs::path(app_->modelPath), folder_ / form.file);
  }

  for (const Form& form : forms) {
    SCOPED_TRACE(form.file);
    AnimatedModel reloaded;
    ASSERT_EQ(reloaded.Load((folder_ / form.file).string().c_str(), D3DXMESH_MANAGED, app_->device, false), S_OK);
    EXPECT_EQ(SetNames(reloaded), (std::vector<std::string>{"Sprint", "Stroll"}));
  }

  // Opened again in the program, the saved file offers the two sets.
  Open((folder_ / "cut_text.x").string());
  EXPECT_EQ(fileRequests_.back().filter_index, 2u);  // the open dialog remembers its own index
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS), (std::vector<std::string>{"Sprint", "Stroll"}));
  Open((folder_ / "cut.glb").string());
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS), (std::vector<std::string>{"Sprint", "Stroll"}));

  // glTF binary chosen for a name the dialog gave its default .x: the file is .glb.
  SaveAs(folder_ / "named.x", 4);
  EXPECT_EQ(Head(folder_ / "named.glb", 4), "glTF");
  EXPECT_FALSE(fs::exists(folder_ / "named.x"));
  EXPECT_EQ(fs::path(app_->modelPath), folder_ / "named.glb");
}

TEST_F(AppFilesTest, CancelledDialogsChangeNothingAndAFailedOpenKeepsTheModelAndSaysWhy) {
  Start();
  ClickMenu({"&File", "&Open"});  // no answer queued: cancelled
  ASSERT_EQ(fileRequests_.size(), 1u);
  const DWORD index = fileRequests_[0].filter_index;
  EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");
  EXPECT_NE(app_->model.Root, nullptr);
  ClickMenu({"&File", "Save &As"});
  ClickMenu({"&File", "&Open"});
  ASSERT_EQ(fileRequests_.size(), 3u);
  EXPECT_EQ(fileRequests_[2].filter_index, index);
  EXPECT_TRUE(boxes_.empty());

  // Files that are not models: each refused with the loader's reason, in a box owned
  // by the main window; the model shown, its path and the dialog's lists stay.
  ModelFrame* const root = app_->model.Root;
  ID3DXAnimationController* const controller = app_->model.Controller;
  const std::vector<std::string> sets = ListTexts(IDC_SOURCE_SETS);
  ASSERT_FALSE(sets.empty());
  WriteText(folder_ / "cut_short.x", "xof 0303txt 0032\nFrame Root {\n  FrameTransformMatrix { 1.0, 0.0;");
  WriteText(folder_ / "not_x.x", "this is not a model\n");
  const struct {
    fs::path file;
    const char* where;  // a part of the reason
  } failures[] = {
      {fs::path(KEYSHEAR_CORPUS_DIR) / "malformed" / "malformed_vertex_count.x", "line"},
      {folder_ / "cut_short.x", "line"},
      {folder_ / "not_x.x", "xof"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.file.string());
    boxes_.clear();
    Open(failure.file.string());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Open Failed");
    EXPECT_EQ(boxes_[0].owner, app_->window);
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_NE(boxes_[0].text.find(failure.file.string()), std::string::npos) << boxes_[0].text;
    EXPECT_NE(boxes_[0].text.find(failure.where), std::string::npos) << boxes_[0].text;
    EXPECT_EQ(app_->model.Root, root);
    EXPECT_EQ(app_->model.Controller, controller);
    EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");
    EXPECT_EQ(ListTexts(IDC_SOURCE_SETS), sets);
  }
  RunFrames(2);  // the model is still drawn, and the loop goes on
  EXPECT_FALSE(quit_);
}

// Counts cache entries across several loads; each expected number builds on `base`, the entries
// present before the first of them.
TEST_F(AppFilesTest, TexturesAreCachedByTheFileTheyResolveTo) {
  Start();
  for (const char* name : {"first", "second"}) fs::create_directories(folder_ / name);
  WriteBmp(folder_ / "first" / "skin.bmp", 255, 0, 0);
  WriteBmp(folder_ / "second" / "skin.bmp", 0, 0, 255);
  // Two materials name one file in different letter case.
  WriteTwoMaterialModel(folder_ / "first" / "quad.x", "skin.bmp", "SKIN.BMP");
  WriteTwoMaterialModel(folder_ / "second" / "quad.x", "skin.bmp", "Skin.bmp");

  // Opening a model keeps what earlier models cached (the default model's texture).
  const std::uint32_t base = app_->textureCount;
  Open((folder_ / "first" / "quad.x").string());
  ASSERT_NE(app_->model.Root, nullptr);
  // Two materials add one entry, since their names differ only in letter case and resolve to the
  // same file.
  ASSERT_EQ(app_->textureCount, base + 1);
  // New textures are appended, so the first one added after `base` entries sits at index `base`.
  IDirect3DTexture9* first = app_->textures[base]->texture;
  EXPECT_STREQ(app_->textures[base]->name, "skin.bmp");

  // The same name in another folder is another file: it gets its own texture.
  Open((folder_ / "second" / "quad.x").string());
  // Again one entry for two materials, bringing the total to base + 2. A cache keyed by the bare
  // name would have stayed at base + 1.
  ASSERT_EQ(app_->textureCount, base + 2);
  IDirect3DTexture9* second = app_->textures[base + 1]->texture;
  EXPECT_NE(second, first);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(second->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  // The first texel tells the two files apart: the second skin is blue, 0x0000FF, where the first
  // would give 0xFF0000.
  const std::uint32_t texel = *static_cast<const std::uint32_t*>(locked.pBits);
  second->UnlockRect(0);
  // The comparison assumes 32-bit texels with this channel order, so it is skipped for other
  // formats. The mask drops the unused top byte.
  if (app_->textureFormat == D3DFMT_X8R8G8B8) {
    EXPECT_EQ(texel & 0xFFFFFF, 0x0000FFu);
  }

  // A texture name that is a path of another machine falls back to its last
  // component beside the model.
  Open(Corpus("kwxport_test_cubewithvcolors.x"));
  ASSERT_NE(app_->model.Root, nullptr);
  // Three more on top of base + 2.
  EXPECT_EQ(app_->textureCount, base + 5);  // bottom.tga, top.tga and updown.tga

  // A load of the current model empties the cache first.
  EXPECT_TRUE(app_->LoadModel());
  // Only the current model's three textures remain; had the cache been kept, the count would still
  // be base + 5.
  EXPECT_EQ(app_->textureCount, 3u);
}

// A .glb carries its textures inside: opening one creates them from those images,
// cached apart from any file, with nothing read from or written beside it. A damaged
// image is said once per load and its faces go untextured; saved as .x, the images
// go beside the new file.
TEST_F(AppFilesTest, TexturesEmbeddedInAGlbComeFromTheFile) {
  Start();
  // What the first level holds, as a hash of its rows (block rows for DXT).
  auto texels = [](IDirect3DTexture9* texture) -> std::size_t {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (texture == nullptr || texture->GetLevelDesc(0, &desc) != S_OK ||
        texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != S_OK)
      return 0;
    const bool blocks = desc.Format == D3DFMT_DXT1 || desc.Format == D3DFMT_DXT3;
    const UINT rows = blocks ? (desc.Height + 3) / 4 : desc.Height;
    const UINT rowBytes = blocks ? (desc.Width + 3) / 4 * (desc.Format == D3DFMT_DXT1 ? 8 : 16)
                                 : desc.Width * (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8 ? 4 : 2);
    std::string bytes;
    for (UINT y = 0; y < rows; ++y) bytes.append(static_cast<const char*>(locked.pBits) + y * locked.Pitch, rowBytes);
    texture->UnlockRect(0);
    return std::hash<std::string>()(bytes);
  };
  Open(Corpus("kwxport_test_cubewithvcolors.x"));
  ASSERT_NE(app_->model.Root, nullptr);
  SaveAs(folder_ / "cube.glb", 4);
  ASSERT_EQ(Head(folder_ / "cube.glb", 4), "glTF");
  // The cube's three TGA textures, the last the .x added to the cache.
  ASSERT_GE(app_->textureCount, 3u);
  std::multiset<std::size_t> fromFiles;
  for (std::uint32_t i = app_->textureCount - 3; i < app_->textureCount; ++i)
    fromFiles.insert(texels(app_->textures[i]->texture));
  EXPECT_EQ(fromFiles.count(0), 0u);

  for (int load = 0; load < 2; ++load) {  // a new model, then a load of the current one
    SCOPED_TRACE(load);
    const std::uint32_t base = load == 0 ? app_->textureCount : 0;
    ::testing::internal::CaptureStderr();
    if (load == 0) Open((folder_ / "cube.glb").string());
    else EXPECT_TRUE(app_->LoadModel());
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("keyshear: texture"), std::string::npos);
    ASSERT_NE(app_->model.Root, nullptr);
    ASSERT_EQ(app_->textureCount, base + 3);
    std::multiset<std::size_t> fromGlb;
    for (std::uint32_t i = base; i < app_->textureCount; ++i) {
      EXPECT_EQ(std::string(app_->textures[i]->name), "cube_image" + std::to_string(i - base) + ".png");
      EXPECT_EQ(app_->textures[i]->file.front(), '\0');  // no file's key
      fromGlb.insert(texels(app_->textures[i]->texture));
    }
    EXPECT_EQ(fromGlb, fromFiles);
  }
  EXPECT_FALSE(fs::exists(folder_ / "cube_image0.png"));

  // The first image's pixel data overwritten.
  std::ifstream in(folder_ / "cube.glb", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  for (size_t i = idat + 4; i < idat + 24; ++i) bytes[i] = '\xff';
  WriteText(folder_ / "damaged.glb", bytes);
  const std::string expected = "keyshear: texture 'damaged_image0.png' not loaded: " +
                               (folder_ / "damaged.glb").string() + " (embedded image damaged_image0.png): the PNG ";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    const std::uint32_t cached = app_->textureCount;
    ::testing::internal::CaptureStderr();
    Open((folder_ / "damaged.glb").string());
    std::istringstream stderrText(::testing::internal::GetCapturedStderr());
    std::vector<std::string> said;
    for (std::string line; std::getline(stderrText, line);)
      if (line.rfind("keyshear: ", 0) == 0) said.push_back(line);
    ASSERT_NE(app_->model.Root, nullptr);
    EXPECT_EQ(app_->textureCount, cached + (load == 0 ? 2 : 0));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind(expected, 0), 0u) << said[0];
  }

  // Saved as .x, the file's images go beside it, for the .x to name.
  SaveAs(folder_ / "saved.x", 2);
  EXPECT_TRUE(fs::exists(folder_ / "saved.x"));
  for (int i = 0; i < 3; ++i) {
    const fs::path image = folder_ / ("damaged_image" + std::to_string(i) + ".png");
    EXPECT_TRUE(fs::exists(image)) << image;
  }
}

// A texture that cannot be loaded (here an 18-byte file claiming 16384 x 16384
// pixels) leaves the model untextured and is said once per load, however many
// materials ask for it.
TEST_F(AppFilesTest, ATextureThatFailsIsSaidOncePerLoad) {
  Start();
  std::string header(18, '\0');
  header[2] = 2;       // true colour
  header[13] = 0x40;   // width 16384
  header[15] = 0x40;   // height 16384
  header[16] = 32;
  std::ofstream(folder_ / "huge.tga", std::ios::binary) << header;
  WriteTwoMaterialModel(folder_ / "quad.x", "huge.tga", "HUGE.TGA");
  const std::string expected = "keyshear: texture 'huge.tga' not loaded: " + (folder_ / "huge.tga").string() +
                               ": the image is 16384 x 16384 pixels, larger than the device's textures";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    const std::uint32_t cached = app_->textureCount;
    ::testing::internal::CaptureStderr();
    Open((folder_ / "quad.x").string());
    std::istringstream stderrText(::testing::internal::GetCapturedStderr());
    std::vector<std::string> said;  // the program's lines, not Qt's
    for (std::string line; std::getline(stderrText, line);)
      if (line.rfind("keyshear: ", 0) == 0) said.push_back(line);
    ASSERT_NE(app_->model.Root, nullptr);
    EXPECT_EQ(app_->textureCount, cached);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind(expected, 0), 0u) << said[0];
    // The window says it too, without a box to dismiss at every load.
    RunFrames(1);
    char status[512] = {};
    GetWindowTextA(app_->statusLine, status, sizeof status);
    EXPECT_NE(std::string(status).find(" | texture 'huge.tga' not loaded"), std::string::npos) << status;
  }
  // A model whose textures all load clears the note.
  Open(Corpus("kwxport_test_cubewithvcolors.x"));
  RunFrames(1);
  char status[512] = {};
  GetWindowTextA(app_->statusLine, status, sizeof status);
  EXPECT_EQ(std::string(status).find("not loaded"), std::string::npos) << status;
}

// Exercises two size limits of the texture cache: the length of a composed path and the number of
// entries.
TEST_F(AppFilesTest, TheCacheGrowsPastTenThousandTexturesAndLongPathsDoNotOverflow) {
  Start();
  // A texture name that makes the path far longer than 260 bytes.
  fs::path deep = folder_ / "Data";
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    // Each part is 39 characters, or 40 with its backslash. Six of them and "deep.bmp" make a
    // relative name of 248 characters.
    const std::string part = "folder_with_a_rather_long_name_number_" + std::to_string(i);
    deep /= part;
    relative += part + "\\";
  }
  fs::create_directories(deep);
  WriteBmp(deep / "deep.bmp", 10, 20, 30);
  relative += "deep.bmp";
  // Guards the premise of the test: 248 characters plus the 14 of the default model path give 262,
  // just past 260. A shorter default path would make the test pointless.
  ASSERT_GT(std::strlen(app_->modelPath) + relative.size(), 260u);
  IDirect3DTexture9* texture = app_->LoadTexture(relative.c_str());
  EXPECT_NE(texture, nullptr);
  // The same pointer shows that the second request was answered from the cache, so long names can
  // be found again as well as loaded.
  EXPECT_EQ(app_->LoadTexture(relative.c_str()), texture);

  // More distinct textures than the cache was first sized for.
  const std::uint32_t start = app_->textureCount;
  fs::create_directories(folder_ / "Data" / "many");
  WriteBmp(folder_ / "Data" / "many" / "t0.bmp", 1, 2, 3);
  std::ifstream in(folder_ / "Data" / "many" / "t0.bmp", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One more than the initial size is the smallest number that is sure to need growth, whatever
  // the cache held before.
  const std::uint32_t count = kInitialTextureCacheSize + 1;
  for (std::uint32_t i = 1; i < count; ++i) {
    // All files share the same pixels and differ only in name, which is enough because entries are
    // told apart by file, not content.
    std::ofstream(folder_ / "Data" / "many" / ("t" + std::to_string(i) + ".bmp"), std::ios::binary) << bytes;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = "many/t" + std::to_string(i) + ".bmp";
    // Stops at the first failure instead of reporting thousands of them.
    ASSERT_NE(app_->LoadTexture(name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(app_->textureCount, start + count);
  // The upper-case name must find the last entry, loaded in lower case. The number in it is count
  // - 1, so it has to change along with kInitialTextureCacheSize.
  EXPECT_EQ(app_->LoadTexture("MANY/T10000.BMP"), app_->textures[start + count - 1]->texture);
  app_->ReleaseTextures();
  EXPECT_EQ(app_->textureCount, 0u);
  EXPECT_TRUE(app_->textures.empty());
}

// ---- "&Change Device" ----

TEST_F(AppFilesTest, ChangeDeviceAnsweredNoChangesNothing) {
  Start();
  Open(Corpus("Testwuson.X"));
  AddDefinition("Wuson_Run", "0", "100", "Short");
  Click(IDC_APPLY_CHANGES);
  ASSERT_EQ(SetNames(app_->model), (std::vector<std::string>{"Short"}));
  IDirect3DDevice9* device = app_->device;
  // Drops boxes from the steps above, so that the count and index 0 below refer to the warning
  // alone.
  boxes_.clear();
  boxAnswer_ = IDNO;
  ClickMenu({"&File", "&Change Device"});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Warning!");
  EXPECT_EQ(boxes_[0].text,
            "Restarting the device without saving will cause all changes to be lost.\r\n\r\n"
            "Are you sure you wish to continue?");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING));
  EXPECT_EQ(boxes_[0].owner, app_->window);
  // The device and the cut set are both still there, so the question comes before anything is
  // unloaded.
  EXPECT_EQ(app_->device, device);
  EXPECT_EQ(SetNames(app_->model), (std::vector<std::string>{"Short"}));
  EXPECT_FALSE(quit_);
}

TEST_F(AppFilesTest, ChangeDeviceAnsweredYesThenCancelledReloadsTheModelFromItsPath) {
  Start();
  Open(Corpus("Testwuson.X"));
  AddDefinition("Wuson_Run", "0", "100", "Short");
  Click(IDC_APPLY_CHANGES);
  boxAnswer_ = IDYES;
  captionAnswers_["Unsaved Changes"] = IDNO;  // the applied sets may go
  IDirect3DDevice9* device = app_->device;
  SettingsDialogClicker cancel(IDCANCEL);
  ClickMenu({"&File", "&Change Device"});
  EXPECT_TRUE(cancel.Clicked());
  EXPECT_EQ(app_->device, device);
  ASSERT_NE(app_->model.Root, nullptr) << "the view would stay empty";
  EXPECT_STREQ(app_->model.FileName, app_->modelPath);
  EXPECT_EQ(SetNames(app_->model), (std::vector<std::string>{"Wuson_Run", "Wuson_Walk", "Wuson_Bind"}));
  EXPECT_EQ(ListTexts(IDC_SOURCE_SETS).size(), 3u);
  RunFrames(2);
  EXPECT_FALSE(quit_);
}

TEST_F(AppFilesTest, ChangeDeviceConfirmedMakesANewDeviceAndReloadsTheModel) {
  Start();
  Open(Corpus("Testwuson.X"));
  AddDefinition("Wuson_Run", "0", "100", "Short");
  Click(IDC_APPLY_CHANGES);
  ClickMenu({"&Render States", "&Fill Mode", "&Wireframe"});
  boxAnswer_ = IDYES;
  captionAnswers_["Unsaved Changes"] = IDNO;  // the applied sets may go
  SettingsDialogClicker ok(IDOK);
  ClickMenu({"&File", "&Change Device"});
  EXPECT_TRUE(ok.Clicked());
  EXPECT_FALSE(quit_);
  ASSERT_NE(app_->device, nullptr);
  std::uint64_t presents = 99;
  ASSERT_EQ(ks::d3d9::GetPresentCount(app_->device, &presents), S_OK);
  EXPECT_EQ(presents, 0u);  // a device of its own, not yet presented
  ASSERT_NE(app_->model.Root, nullptr);
  EXPECT_EQ(app_->model.Device, app_->device);
  EXPECT_EQ(SetNames(app_->model), (std::vector<std::string>{"Wuson_Run", "Wuson_Walk", "Wuson_Bind"}));
  EXPECT_EQ(GetMenu(app_->window), app_->menu);
  DWORD fill = 0;
  app_->device->GetRenderState(D3DRS_FILLMODE, &fill);
  EXPECT_EQ(fill, static_cast<DWORD>(D3DFILL_WIREFRAME));  // the choices survive the change
  RunFrames(2);
  ASSERT_EQ(ks::d3d9::GetPresentCount(app_->device, &presents), S_OK);
  EXPECT_GE(presents, 2u);
}

// The machine breaks after start-up: the device scan or the device creation of
// "&Change Device" fails, its fatal message is shown, the program quits through the
// loop and the shutdown releases everything.
TEST_F(AppFilesTest, ChangeDeviceFailuresShowTheirFatalMessageAndQuit) {
  // `enumModes` and `create` are the results the broken machine gives for the two steps, so each
  // case fails at exactly one of them.
  struct Failure {
    const char* name;
    HRESULT enumModes;
    HRESULT create;
    bool dialogShown;  // the scan succeeded and the dialog was confirmed
    const char* text;
  };
  const Failure failures[] = {
      {"scan", E_FAIL, S_OK, false, "Device enumeration failed. The application will now exit."},
      {"creation", S_OK, D3DERR_NOTAVAILABLE, true, "Device creation failed. The application will now exit."},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // Both cases run in one fixture, so the boxes and the quit flag of the first must not leak
    // into the second.
    boxes_.clear();
    quit_ = false;
    // The first pass may find a shell made by the fixture; the second finds none, because each
    // pass ends by resetting it.
    if (app_) app_->Shutdown();
    app_ = std::make_unique<AppShell>();
    app_->requireRef = true;
    app_->createDirect3D = [](UINT) {
      return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(ks::d3d9::SoftwareDeviceCaps()));
    };
    // Taken before Start creates anything, so the comparison at the end covers all that start-up,
    // the failure and the shutdown make and release.
    const long before = ks::com::LiveObjectCount();
    Start();
    ASSERT_NE(app_->model.Root, nullptr);
    // The same machine, now broken.
    app_->direct3d->Release();
    // The shell owns one reference to its Direct3D object. The old one is released just before,
    // and the replacement's reference passes to the shell, which gives it up in Shutdown.
    app_->direct3d = ks::d3d9::CreateScriptedDirect3D(BrokenMachine(failure.enumModes, failure.create));

    boxAnswer_ = IDYES;
    SettingsDialogClicker ok(IDOK);
    ClickMenu({"&File", "&Change Device"});
    // When the scan fails no settings dialog opens, so the clicker never gets to press OK; its
    // destruction at the end of the pass stops the polling.
    EXPECT_EQ(ok.Clicked(), failure.dialogShown);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, "Warning!");
    EXPECT_EQ(boxes_[1].caption, "Fatal Error!");
    EXPECT_EQ(boxes_[1].text, failure.text);
    EXPECT_EQ(boxes_[1].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes_[1].owner, app_->window);
    EXPECT_TRUE(quit_) << "the quit message was posted";
    EXPECT_EQ(app_->model.Root, nullptr);  // unloaded before the scan
    EXPECT_EQ(app_->textureCount, 0u);
    // The order of the steps shows here: a failed scan ends before the device is touched, while a
    // failed creation comes after the old device is gone.
    if (failure.dialogShown) {
      EXPECT_EQ(app_->device, nullptr) << "the old device is released before the new one is made";
    } else {
      EXPECT_NE(app_->device, nullptr);
    }
    EXPECT_NE(app_->window, nullptr);  // the window lives until the shutdown

    EXPECT_TRUE(app_->Shutdown());
    EXPECT_EQ(app_->window, nullptr);
    EXPECT_EQ(app_->device, nullptr);
    EXPECT_EQ(app_->direct3d, nullptr);
    // The shell has to be destroyed before the count, or objects held by its members would still
    // be counted as alive.
    app_.reset();
    Pump();
    EXPECT_EQ(ks::com::LiveObjectCount(), before);
  }
}

// Fullscreen chosen in the settings dialog: the window becomes a menu-less popup of
// the display mode's size, the client size and the back buffer follow the mode, the
// model is reloaded and drawn; back to windowed, the menu returns and the window
// keeps its rectangle.
TEST_F(AppFilesTest, ChangeDeviceToFullscreenAndBack) {
  // Has to be set before Start, which is when the Direct3D object is created; the scripted one
  // offers known display modes without switching a real screen.
  app_->createDirect3D = [](UINT) {
    return ks::d3d9::CreateScriptedDirect3D(ScriptedReference(ks::d3d9::SoftwareDeviceCaps()));
  };
  Start();
  boxAnswer_ = IDYES;
  {
    // The radio button is pressed before OK, in separate polls, so the dialog has taken in the
    // choice when it is confirmed.
    SettingsDialogClicker fullscreen({IDC_FULLSCREEN_RADIO, IDOK});
    ClickMenu({"&File", "&Change Device"});
    ASSERT_TRUE(fullscreen.Clicked());
  }
  EXPECT_FALSE(quit_);
  ASSERT_NE(app_->device, nullptr);
  EXPECT_FALSE(app_->settings.windowed);
  // A copy, because the settings are rewritten by the second change while these numbers are still
  // compared.
  const D3DDISPLAYMODE mode = app_->settings.fullscreenSettings.displayMode;
  // Either mode is accepted, so the test does not depend on which one the dialog preselects.
  EXPECT_TRUE((mode.Width == 640 && mode.Height == 480) || (mode.Width == 1024 && mode.Height == 768))
      << mode.Width << " x " << mode.Height;
  EXPECT_EQ(app_->clientWidth, static_cast<int>(mode.Width));
  EXPECT_EQ(app_->clientHeight, static_cast<int>(mode.Height));
  EXPECT_EQ(GetMenu(app_->window), nullptr) << "fullscreen runs without a menu";
  // An exact comparison, not a test for single bits: a caption or border style left from the
  // windowed state would fail it.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(app_->window, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
  RECT rect{};
  GetWindowRect(app_->window, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right - rect.left, static_cast<LONG>(mode.Width));
  EXPECT_EQ(rect.bottom - rect.top, static_cast<LONG>(mode.Height));
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(app_->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
  D3DSURFACE_DESC desc{};
  backBuffer->GetDesc(&desc);
  // GetBackBuffer added a reference; keeping it would hold the surface past the next device
  // change.
  backBuffer->Release();
  EXPECT_EQ(desc.Width, mode.Width);
  EXPECT_EQ(desc.Height, mode.Height);
  ASSERT_NE(app_->model.Root, nullptr);
  EXPECT_EQ(app_->model.Device, app_->device);
  RunFrames(2);
  std::uint64_t presents = 0;
  ASSERT_EQ(ks::d3d9::GetPresentCount(app_->device, &presents), S_OK);
  EXPECT_GE(presents, 2u);
  D3DVIEWPORT9 viewport{};
  app_->device->GetViewport(&viewport);
  // The viewport is checked after drawing, as a viewport of the old window size would show the
  // scene in just a part of the screen.
  EXPECT_EQ(viewport.Width, mode.Width);
  EXPECT_EQ(viewport.Height, mode.Height);

  {
    // Without a menu bar the command arrives as a plain WM_COMMAND.
    SettingsDialogClicker windowed({IDC_WINDOWED_RADIO, IDOK});
    // Posting only queues the command; the dialog opens, is answered and closes inside Pump, so
    // the clicker has to exist by then.
    PostMessageA(app_->window, WM_COMMAND, MAKEWPARAM(ID_FILE_CHANGE_DEVICE, 0), 0);
    Pump();
    ASSERT_TRUE(windowed.Clicked());
  }
  EXPECT_FALSE(quit_);
  ASSERT_NE(app_->device, nullptr);
  EXPECT_TRUE(app_->settings.windowed);
  // The same menu handle is attached again, so it must survive the fullscreen period, although the
  // window did not own it then.
  EXPECT_EQ(GetMenu(app_->window), app_->menu);
  RECT after{};
  GetWindowRect(app_->window, &after);
  // `rect` was measured in fullscreen, so these four checks expect the windowed frame to cover the
  // same area.
  EXPECT_EQ(after.left, rect.left);
  EXPECT_EQ(after.top, rect.top);
  EXPECT_EQ(after.right, rect.right);
  EXPECT_EQ(after.bottom, rect.bottom);
  ASSERT_NE(app_->model.Root, nullptr);
  RunFrames(2);
  EXPECT_FALSE(quit_);
}

}  // namespace
}  // namespace app_test
