// The program's own speed on its default model, in-process on the window system
// (offscreen unless a display is set):
//   StartupToFirstFrame/<device>  Startup (Direct3D object, device scan, window and
//                                 device, options dialog, capability check, model
//                                 load, view, render states) until the first frame
//                                 is presented; the budget is 500 ms.
//   FrameRate/<device>            turns of the program's loop in the 400 × 400 window
//                                 (messages, frame timer, input, clear, draw, present);
//                                 the "fps" counter is the frame rate (budget: 300 on
//                                 HAL, 100 on REF).
//
//   app_bench --benchmark_filter=REF
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app_shell.h"

namespace {

enum DeviceChoice { kHal = 0, kRef = 1 };

const char* DeviceName(int choice) { return choice == kHal ? "HAL" : "REF"; }

// The program starts from the build's app folder, where Data\Korvath.x lives.
void EnterProgramFolder() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  std::filesystem::current_path(std::filesystem::path(KEYSHEAR_BINARY_DIR) / "app");
  RegisterProgramResources();
}

std::unique_ptr<AppShell> MakeApp(int choice) {
  auto app = std::make_unique<AppShell>();
  app->requireHal = choice == kHal;
  app->requireRef = choice == kRef;
  return app;
}

// One turn of the program's loop (RunMessageLoop without its end).
void Turn(AppShell& app) {
  MSG message{};
  if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return;
    if (app.optionsDialog.RouteDialogMessage(&message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  } else {
    app.AdvanceFrame();
  }
}

void StartupToFirstFrame(benchmark::State& state) {
  EnterProgramFolder();
  const int choice = static_cast<int>(state.range(0));
  state.SetLabel(DeviceName(choice));
  for (auto _ : state) {
    auto app = MakeApp(choice);
    if (!app->Startup(nullptr, nullptr, SW_SHOWDEFAULT)) {
      state.SkipWithError("start-up failed (no such device here, or no default model)");
      break;
    }
    while (app->presentedFrames == 0) Turn(*app);
    state.PauseTiming();
    app->Shutdown();
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(StartupToFirstFrame)->Arg(kHal)->Arg(kRef)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void FrameRate(benchmark::State& state) {
  EnterProgramFolder();
  const int choice = static_cast<int>(state.range(0));
  state.SetLabel(DeviceName(choice));
  auto app = MakeApp(choice);
  if (!app->Startup(nullptr, nullptr, SW_SHOWDEFAULT)) {
    state.SkipWithError("start-up failed (no such device here, or no default model)");
    return;
  }
  RECT window{};
  GetWindowRect(app->window, &window);
  state.counters["window_width"] = window.right - window.left;
  state.counters["window_height"] = window.bottom - window.top;
  // In front, as when the user watches it: input is read and the view set every frame.
  SetForegroundWindow(app->window);
  while (app->presentedFrames < 10) Turn(*app);  // warmed up: textures and programs made
  state.counters["foreground"] = GetForegroundWindow() == app->window ? 1 : 0;
  const std::uint64_t before = app->presentedFrames;
  for (auto _ : state) {
    const std::uint64_t target = app->presentedFrames + 1;
    while (app->presentedFrames < target) Turn(*app);
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(app->presentedFrames - before), benchmark::Counter::kIsRate);
  app->Shutdown();
}
// Wall-clock time: the OpenGL device's rasterizer works on threads of its own.
BENCHMARK(FrameRate)->Arg(kHal)->Arg(kRef)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
