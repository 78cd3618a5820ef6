// Start-up from any folder: the command line, where the default model is looked for,
// and a program that starts without a model when none opens.
#include "app_files_support.h"
#include "startup_options.h"

namespace app_test {
namespace {

// Each row is parsed by ParseStartupOptions on its own, and action, file and error are checked
// together, so a row also fixes what the file field holds when the program won't run.
TEST(StartupOptionsTest, TakesOneFileHelpOrVersionAndRefusesAnythingElse) {
  using Action = StartupOptions::Action;
  const struct {
    std::vector<const char*> arguments;
    Action action;
    // Filled even when the action is not kRun: "model.x --version" still reports model.x, and "a.x
    // b.x" is refused but keeps the first name, a.x.
    const char* file;
  } cases[] = {
      {{}, Action::kRun, ""},
      {{"model.x"}, Action::kRun, "model.x"},
      {{"my model.x"}, Action::kRun, "my model.x"},
      {{"--", "-odd.x"}, Action::kRun, "-odd.x"},
      {{"-"}, Action::kRun, "-"},
      {{"--help"}, Action::kHelp, ""},
      {{"-h"}, Action::kHelp, ""},
      {{"model.x", "--version"}, Action::kVersion, "model.x"},
      {{"--verbose"}, Action::kUsageError, ""},
      {{"a.x", "b.x"}, Action::kUsageError, "a.x"},
      {{""}, Action::kUsageError, ""},
  };
  for (const auto& c : cases) {
    // The parser gets a main-style argv with the program name first, so the empty row arrives as a
    // count of 1, and "--" with "-odd.x" as a count of 3.
    std::vector<const char*> argv{"keyshear"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const StartupOptions options = ParseStartupOptions(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.file, c.file);
    // The error text is set exactly when the action is kUsageError; help and version leave it
    // empty.
    EXPECT_EQ(options.error.empty(), c.action != Action::kUsageError);
  }
  const std::string version = ProgramVersion();
  // Two dots mean a version of three parts, whatever the numbers are.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_NE(std::string(StartupUsage()).find("--version"), std::string::npos);
}

TEST(StartupOptionsTest, TheDefaultModelIsLookedForHereThenBesideTheProgramThenInItsSharedData) {
  // The later two come from the program's path: dropping the file name gives /opt/keyshear/bin,
  // and that folder's parent gives the prefix /opt/keyshear for share/keyshear/Data.
  EXPECT_EQ(DefaultModelCandidates("/opt/keyshear/bin/keyshear"),
            (std::vector<std::string>{"Data\\Korvath.x", "/opt/keyshear/bin/Data/Korvath.x",
                                      "/opt/keyshear/share/keyshear/Data/Korvath.x"}));
  // Without a program path there is no folder to derive from, so just the name relative to the
  // current folder remains.
  EXPECT_EQ(DefaultModelCandidates(""), std::vector<std::string>{"Data\\Korvath.x"});
  // The running program's own places: its folder, then the prefix above it.
  const std::vector<std::string> own = DefaultModelCandidates();
  ASSERT_EQ(own.size(), 3u);
  // Going up twice strips Korvath.x and then Data, leaving the program's folder; canonical
  // resolves the /proc link to the real executable.
  EXPECT_EQ(fs::path(own[1]).parent_path().parent_path(), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(AppTest, FromAFolderWithoutTheDefaultModelStartsEmptyAndSaysWhichFileCouldNotBeOpened) {
  // SetUp has already put a model here and made folder_ current, so it has to go before Start.
  fs::remove_all(folder_ / "Data");
  Start();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Open Failed");
  EXPECT_EQ(boxes_[0].owner, app_->window);
  EXPECT_NE(boxes_[0].text.find("Korvath.x"), std::string::npos) << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("No such file"), std::string::npos) << boxes_[0].text;

  // The window and the options dialog are up, empty; frames are drawn.
  EXPECT_TRUE(IsWindowVisible(app_->window));
  EXPECT_EQ(GetMenu(app_->window), app_->menu);
  EXPECT_EQ(app_->model.Root, nullptr);
  ASSERT_NE(app_->optionsDialog.Window, nullptr);
  EXPECT_TRUE(IsWindowVisible(app_->optionsDialog.Window));
  // Zero means an existing, empty list; a list box error would give -1.
  EXPECT_EQ(SendDlgItemMessageA(app_->optionsDialog.Window, IDC_SOURCE_SETS, LB_GETCOUNT, 0, 0), 0);
  EXPECT_GT(app_->presentedFrames, 0u);
  EXPECT_STREQ(app_->modelPath, "Data\\Korvath.x");  // what "&Change Device" tries again
}

TEST_F(AppFilesTest, AFileOnTheCommandLineOpensInsteadOfTheDefaultModelWithItsTextures) {
  fs::create_directories(folder_ / "elsewhere");
  const fs::path model = folder_ / "elsewhere" / "quad.x";
  // The names differ only in case and one bitmap exists, so both materials must end up sharing the
  // single texture counted below.
  WriteTwoMaterialModel(model, "red.bmp", "RED.BMP");
  WriteBmp(folder_ / "elsewhere" / "red.bmp", 255, 0, 0);
  std::string commandLine = model.string();
  // Called directly because Start passes no command line, which selects the default model.
  ASSERT_TRUE(app_->Startup(nullptr, commandLine.data(), SW_SHOWDEFAULT));
  RunFrames(2);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(app_->modelPath, model.string());
  EXPECT_STREQ(app_->model.FileName, model.string().c_str());
  ASSERT_EQ(app_->textureCount, 1u);  // looked up beside the file, as "&Open" does
  EXPECT_EQ(fs::path(app_->textures[0]->file).parent_path().filename(), "elsewhere");
}

TEST_F(AppTest, AMalformedFileOnTheCommandLineStartsEmptyWithTheLoadersReason) {
  // SetUp's Data/Korvath.x is still in place, so an empty model at the end shows that no fallback
  // happened.
  const std::string file = std::string(KEYSHEAR_CORPUS_DIR) + "/malformed/malformed_vertex_count.x";
  std::string commandLine = file;
  ASSERT_TRUE(app_->Startup(nullptr, commandLine.data(), SW_SHOWDEFAULT));
  RunFrames(2);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Open Failed");
  EXPECT_EQ(boxes_[0].owner, app_->window);
  EXPECT_NE(boxes_[0].text.find(file + ": line "), std::string::npos) << boxes_[0].text;
  EXPECT_EQ(app_->model.Root, nullptr);  // not the default model either
  EXPECT_TRUE(IsWindowVisible(app_->optionsDialog.Window));
}

}  // namespace
}  // namespace app_test
