// The program entry: the one AppShell, constructed before the entry function runs
// and destroyed after it returns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_shell.h"
#include "startup_options.h"

namespace {

AppShell app;

// KEYSHEAR_TEST_FRAMES=N ends the program after N presented frames and reports on
// standard error how many were presented: the headless smoke test runs the real
// executable for a bounded time with it.
std::uint64_t TestFrameLimit() {
  const char* text = std::getenv("KEYSHEAR_TEST_FRAMES");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return (end != nullptr && *end == '\0') ? value : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  return RunProgram(app, instance, commandLine, showCommand);
}

int main(int argc, char** argv) {
  const StartupOptions options = ParseStartupOptions(argc, argv);
  switch (options.action) {
    case StartupOptions::Action::kHelp:
      std::fputs(StartupUsage(), stdout);
      return 0;
    case StartupOptions::Action::kVersion:
      std::printf("keyshear %s\n", ProgramVersion());
      return 0;
    case StartupOptions::Action::kUsageError:
      std::fprintf(stderr, "keyshear: %s\n%s", options.error.c_str(), StartupUsage());
      return 2;
    case StartupOptions::Action::kRun:
      break;
  }
  RegisterProgramResources();
  app.frameLimit = TestFrameLimit();
  // The command line the shell reads is the one file to open, as given.
  std::string commandLine = options.file;
  const int code = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
  if (app.frameLimit != 0) {
    std::fprintf(stderr, "keyshear: %llu frames presented\n", static_cast<unsigned long long>(app.presentedFrames));
  }
  return code;
}
