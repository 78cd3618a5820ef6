// The real executable, started headless (offscreen) in a folder of its own: it shows
// the default model for a bounded number of frames and exits with 0, finding the
// model in the current folder, beside itself, or in the shared data folder of the
// prefix it is installed in; its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The build generates the default model and its texture beside the program.
fs::path DefaultModelFolder() { return fs::path(KEYSHEAR_BINARY_DIR) / "app" / "Data"; }

struct ProgramRun {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `program` in `folder` with the frame limit and the arguments, and collects
// its exit code, standard output and standard error.
ProgramRun RunProgram(const fs::path& folder, int frames, const std::string& arguments = "",
                      const fs::path& program = KEYSHEAR_PROGRAM) {
  const fs::path out = folder / "stdout.txt";
  const fs::path log = folder / "stderr.txt";
  const std::string command = "cd '" + folder.string() + "' && QT_QPA_PLATFORM=offscreen KEYSHEAR_TEST_FRAMES=" +
                              std::to_string(frames) + " timeout 120 '" + program.string() + "' " + arguments +
                              " > '" + out.string() + "' 2> '" + log.string() + "'";
  ProgramRun run;
  const int status = std::system(command.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadAll(out);
  run.errors = ReadAll(log);
  return run;
}

class ProgramSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("keyshear_smoke_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  fs::path folder_;
};

TEST_F(ProgramSmokeTest, ShowsTheDefaultModelForTheFramesAskedAndExitsWithZero) {
  ASSERT_TRUE(fs::exists(DefaultModelFolder() / "Korvath.x"));
  fs::copy(DefaultModelFolder(), folder_ / "Data");
  const ProgramRun run = RunProgram(folder_, 30);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("keyshear: 30 frames presented"), std::string::npos) << run.errors;
}

TEST_F(ProgramSmokeTest, FromAFolderWithoutTheDefaultModelShowsTheOneBesideTheProgram) {
  const ProgramRun run = RunProgram(folder_, 30);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("keyshear: 30 frames presented"), std::string::npos) << run.errors;
}

// Laid out as an installation is (<prefix>/bin, <prefix>/share/keyshear/Data) and
// started from an unrelated folder, the program finds its data.
TEST_F(ProgramSmokeTest, InstalledUnderAPrefixShowsTheModelOfItsSharedDataFolder) {
  ASSERT_TRUE(fs::exists(DefaultModelFolder() / "Korvath.x"));
  const fs::path prefix = folder_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "keyshear" / "Data");
  fs::copy_file(KEYSHEAR_PROGRAM, prefix / "bin" / "keyshear");
  fs::copy(DefaultModelFolder(), prefix / "share" / "keyshear" / "Data");
  fs::create_directories(folder_ / "work");
  const ProgramRun run = RunProgram(folder_ / "work", 30, "", prefix / "bin" / "keyshear");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("keyshear: 30 frames presented"), std::string::npos) << run.errors;
}

TEST_F(ProgramSmokeTest, AFileArgumentIsShownAndHelpVersionAndBadArgumentsAnswerAtOnce) {
  const fs::path source = fs::path(KEYSHEAR_CORPUS_DIR) / "x" / "Testwuson.X";
  const ProgramRun file = RunProgram(folder_, 10, "'" + source.string() + "'");
  EXPECT_EQ(file.exitCode, 0) << file.errors;
  EXPECT_NE(file.errors.find("keyshear: 10 frames presented"), std::string::npos) << file.errors;
  const fs::path gltf = fs::path(KEYSHEAR_CORPUS_DIR) / "gltf" / "RiggedFigure.gltf";
  const ProgramRun gltfFile = RunProgram(folder_, 10, "'" + gltf.string() + "'");
  EXPECT_EQ(gltfFile.exitCode, 0) << gltfFile.errors;
  EXPECT_NE(gltfFile.errors.find("keyshear: 10 frames presented"), std::string::npos) << gltfFile.errors;

  const ProgramRun help = RunProgram(folder_, 0, "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.rfind("Usage: keyshear [FILE]", 0), 0u) << help.output;
  const ProgramRun version = RunProgram(folder_, 0, "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "keyshear " KEYSHEAR_VERSION "\n");
  for (const char* bad : {"--frobnicate", "a.x b.x"}) {
    const ProgramRun run = RunProgram(folder_, 0, bad);
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_NE(run.errors.find("Usage: keyshear"), std::string::npos) << run.errors;
    EXPECT_TRUE(run.output.empty());
  }
}

}  // namespace
