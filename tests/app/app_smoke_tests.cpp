// The real executable, started headless (offscreen) in a folder of its own: it shows
// the default model for a bounded number of frames and exits with 0; without the
// default model it exits with 0 at once, having drawn nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path DefaultModelSource() {
  const fs::path generated = fs::path(KEYSHEAR_BINARY_DIR) / "app" / "Data" / "Korvath.x";
  if (fs::exists(generated)) return generated;
  return fs::path(KEYSHEAR_CORPUS_DIR) / "x" / "Testwuson.X";
}

struct ProgramRun {
  int exitCode = -1;
  std::string errors;
};

// Starts the program in `folder` with the frame limit and collects its exit code and
// standard error.
ProgramRun RunProgram(const fs::path& folder, int frames) {
  const fs::path log = folder / "stderr.txt";
  const std::string command = "cd '" + folder.string() + "' && QT_QPA_PLATFORM=offscreen KEYSHEAR_TEST_FRAMES=" +
                              std::to_string(frames) + " timeout 120 '" KEYSHEAR_PROGRAM "' 2> '" + log.string() +
                              "'";
  ProgramRun run;
  const int status = std::system(command.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.errors = text.str();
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
  fs::create_directories(folder_ / "Data");
  const fs::path source = DefaultModelSource();
  for (const auto& entry : fs::directory_iterator(source.parent_path())) {
    if (source.filename() == "Korvath.x" || entry.path() == source) {
      fs::copy_file(entry.path(), folder_ / "Data" / (entry.path() == source ? fs::path("Korvath.x") : entry.path().filename()));
    }
  }
  const ProgramRun run = RunProgram(folder_, 30);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("keyshear: 30 frames presented"), std::string::npos) << run.errors;
}

TEST_F(ProgramSmokeTest, WithoutTheDefaultModelExitsWithZeroHavingDrawnNothing) {
  const ProgramRun run = RunProgram(folder_, 30);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("keyshear: 0 frames presented"), std::string::npos) << run.errors;
}

}  // namespace
