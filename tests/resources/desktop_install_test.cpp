// `cmake --install` of this build into a temporary prefix: every file a desktop
// expects is there, the desktop entry, the AppStream file, the MIME package and the
// manual pages pass their own validators, and the installed programs work from a
// folder that has no model of its own.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeDatabase>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Base name of the installed desktop files and icons. It is also the Icon value in the desktop
// entry and the launchable id in the AppStream file, so one changed id moves every path and text
// check together.
const std::string kAppId = "io.github.keyshear.Keyshear";
const std::string kModelType = "model/x-directx";

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs the command through the shell and reads the pipe until the program closes it, before pclose
// collects the status. In an `a && b` chain the appended redirection covers only the last command.
// An exitCode of -1 means that the pipe could not be opened or that the shell did not exit
// normally.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit. A tool that is not installed gives the
  // shell's 127, so a missing validator fails the test rather than skipping it.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep spaces and `$` from the shell; the path must not contain a single quote
// itself.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A file that cannot be opened gives an empty string, so the failure shows in the caller's text
// checks.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The install runs once for the whole suite, and the tests read the same tree through the two
// static pointers. Tests may add folders beside the prefix but should leave the prefix as
// installed.
class DesktopInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the real folder name.
    char pattern[] = "/tmp/keyshear_install_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    // Must be set before the install command is built, because Prefix() dereferences it.
    root_ = new fs::path(pattern);
    // The result is only stored here; SetUp checks it, so each test reports a failed install with
    // its output.
    install_ = new CommandResult(RunCommand(std::string("'" KEYSHEAR_CMAKE_COMMAND "' --install '" KEYSHEAR_BINARY_DIR
                                                 "' --prefix ") +
                                     Quoted(Prefix())));
  }
  static void TearDownTestSuite() {
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of the
    // teardown.
    std::error_code error;
    if (root_ != nullptr) fs::remove_all(*root_, error);
    delete root_;
    delete install_;
    root_ = nullptr;
    install_ = nullptr;
  }
  void SetUp() override {
    // A null root_ means that install_ was never set either, and this fatal check stops before the
    // next line dereferences it.
    ASSERT_NE(root_, nullptr);
    ASSERT_EQ(install_->exitCode, 0) << install_->output;
  }

  static fs::path Prefix() { return *root_ / "prefix"; }
  // An empty folder to start the installed programs in.
  static fs::path Elsewhere() {
    const fs::path folder = *root_ / "elsewhere";
    fs::create_directories(folder);
    return folder;
  }

  static fs::path* root_;
  static CommandResult* install_;
};

fs::path* DesktopInstallTest::root_ = nullptr;
CommandResult* DesktopInstallTest::install_ = nullptr;

TEST_F(DesktopInstallTest, InstallsTheProgramsDataIconsAndDesktopFiles) {
  const fs::path prefix = Prefix();
  for (const char* program : {"bin/keyshear", "bin/keyshear-cli"}) {
    const fs::perms perms = fs::status(prefix / program).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
  }
  const std::string files[] = {
      "share/keyshear/Data/Korvath.x",
      "share/keyshear/Data/Korvath.tga",
      "share/applications/" + kAppId + ".desktop",
      "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/mime/packages/" + kAppId + ".xml",
      "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      "share/man/man1/keyshear.1",
      "share/man/man1/keyshear-cli.1",
  };
  for (const std::string& file : files) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    EXPECT_GT(fs::file_size(prefix / file), 0u) << file;
  }
  for (int size : {48, 128, 256}) {
    const std::string side = std::to_string(size);
    const fs::path icon = prefix / "share/icons/hicolor" / (side + "x" + side) / "apps" / (kAppId + ".png");
    // An image that is missing or cannot be decoded is null and has width and height 0, so both
    // checks fail. For size 48 the folder is `48x48`.
    const QImage image(QString::fromStdString(icon.string()));
    EXPECT_EQ(image.width(), size) << icon;
    EXPECT_EQ(image.height(), size) << icon;
  }
}

TEST_F(DesktopInstallTest, DesktopEntryPassesTheValidatorAndOpensXModels) {
  const fs::path entry = Prefix() / "share/applications" / (kAppId + ".desktop");
  const CommandResult check = RunCommand("desktop-file-validate " + Quoted(entry));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The validator can print warnings and still exit with 0; requiring empty output makes those
  // fail too.
  EXPECT_EQ(check.output, "");
  const std::string text = ReadText(entry);
  // The newlines on both sides match whole lines, so `TryExec=keyshear` or an Exec line with
  // further arguments does not pass.
  EXPECT_NE(text.find("\nExec=keyshear %f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=" + kModelType + ";\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + kAppId + "\n"), std::string::npos) << text;
}

TEST_F(DesktopInstallTest, AppStreamFilePassesTheValidatorWithTheBuildsRelease) {
  const fs::path metainfo = Prefix() / "share/metainfo" / (kAppId + ".metainfo.xml");
  // `--no-net` keeps the result independent of network access to the links in the file.
  const CommandResult check = RunCommand("appstreamcli validate --no-net " + Quoted(metainfo));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const std::string text = ReadText(metainfo);
  // The closing quote ends the version, so 1.2 does not match 1.20, while further attributes may
  // follow.
  EXPECT_NE(text.find("<release version=\"" KEYSHEAR_VERSION "\""), std::string::npos) << text;
  EXPECT_NE(text.find("<screenshot type=\"default\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
  EXPECT_NE(text.find("<mediatype>" + kModelType + "</mediatype>"), std::string::npos);
}

// A MIME database built from the package alone knows .x files by name and by their
// "xof " header, as Qt's MIME lookup (what file managers do) sees it.
TEST_F(DesktopInstallTest, MimePackageMakesXModelsKnownByNameAndByContent) {
  const fs::path data = *root_ / "data";
  const fs::path database = data / "mime";
  fs::create_directories(database / "packages");
  fs::copy_file(Prefix() / "share/mime/packages" / (kAppId + ".xml"), database / "packages" / (kAppId + ".xml"),
                fs::copy_options::overwrite_existing);
  // Both variables name the same private folder, which keeps the system's own MIME packages out.
  // Written before the command, they apply to that one process.
  const std::string searchPath = "XDG_DATA_HOME=" + Quoted(data) + " XDG_DATA_DIRS=" + Quoted(data) + " ";
  const CommandResult build = RunCommand(searchPath + "update-mime-database " + Quoted(database));
  ASSERT_EQ(build.exitCode, 0) << build.output;
  EXPECT_EQ(build.output, "");

  // Qt reads these variables in this process, so they are set before the first lookup. They stay
  // set afterwards and are inherited by programs that later tests start.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  // The `.dat` name gives no hint of the type, so only the header can identify it. The temporary
  // stream closes at the end of its statement, which puts the bytes on disk before the lookup.
  const fs::path binaryModel = *root_ / "binary_model.dat";
  std::ofstream(binaryModel, std::ios::binary) << "xof 0303bin 0032";
  const QMimeDatabase mime;
  // MatchExtension looks at the name alone, so these files need not exist; the second name checks
  // that case does not matter.
  EXPECT_EQ(mime.mimeTypeForFile("Walk.x", QMimeDatabase::MatchExtension).name().toStdString(), kModelType);
  EXPECT_EQ(mime.mimeTypeForFile("WALK.X", QMimeDatabase::MatchExtension).name().toStdString(), kModelType);
  EXPECT_EQ(mime.mimeTypeForFile(QString::fromStdString(binaryModel.string()), QMimeDatabase::MatchContent)
                .name()
                .toStdString(),
            kModelType);
}

TEST_F(DesktopInstallTest, ManualPagesFormatWithoutWarningsAndNameTheVersion) {
  for (const char* page : {"keyshear.1", "keyshear-cli.1"}) {
    const fs::path file = Prefix() / "share/man/man1" / page;
    // `-z` suppresses the formatted page and `-ww` turns on all warnings, so what remains in the
    // output is diagnostics.
    const CommandResult format = RunCommand("groff -z -ww -man -Tutf8 " + Quoted(file));
    EXPECT_EQ(format.exitCode, 0) << page;
    EXPECT_EQ(format.output, "") << page;
    EXPECT_NE(ReadText(file).find("\"Keyshear " KEYSHEAR_VERSION "\""), std::string::npos) << page;
  }
}

TEST_F(DesktopInstallTest, InstalledCliReadsTheInstalledDefaultModel) {
  const CommandResult info = RunCommand("cd " + Quoted(Elsewhere()) + " && " + Quoted(Prefix() / "bin/keyshear-cli") +
                                 " info " + Quoted(Prefix() / "share/keyshear/Data/Korvath.x"));
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("Korvath"), std::string::npos) << info.output;
}

// Started from a folder with no Data of its own, the installed program finds the
// installed default model: it presents the frames asked for and exits. (Without a
// model it would wait at its "Open Failed" message instead.)
TEST_F(DesktopInstallTest, InstalledProgramShowsTheInstalledDefaultModelFromAnyFolder) {
  // `timeout` turns a program that waits for a user into exit code 124 after 120 seconds, and the
  // offscreen platform needs no display.
  const CommandResult run =
      RunCommand("cd " + Quoted(Elsewhere()) + " && QT_QPA_PLATFORM=offscreen KEYSHEAR_TEST_FRAMES=30 timeout 120 " +
                 Quoted(Prefix() / "bin/keyshear"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("keyshear: 30 frames presented"), std::string::npos) << run.output;
}

}  // namespace
