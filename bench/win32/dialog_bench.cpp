// Creating the program's two dialogs from their templates: window, controls, fonts
// and Qt widgets, shown and settled, then destroyed. Runs under Qt's offscreen
// platform when there is no display.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <keyshear_resources.h>

namespace {

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

void Settle() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void RegisterOwnerClass() {
  WNDCLASSEXA description{};
  description.cbSize = sizeof(description);
  description.lpfnWndProc = DefWindowProcA;
  description.lpszClassName = "KsBenchOwner";
  RegisterClassExA(&description);  // fails harmlessly when already registered
}

void CreateDialog(benchmark::State& state, int id) {
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  RegisterOwnerClass();
  HWND owner = CreateWindowExA(0, "KsBenchOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               400, 400, nullptr, nullptr, nullptr, nullptr);
  Settle();
  for (auto _ : state) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), owner, QuietDialogProc, 0);
    if (dialog == nullptr) {
      state.SkipWithError("the dialog could not be created");
      break;
    }
    ShowWindow(dialog, SW_SHOW);
    Settle();
    state.PauseTiming();
    DestroyWindow(dialog);
    Settle();
    state.ResumeTiming();
  }
  DestroyWindow(owner);
  Settle();
}

void BM_CreateAnimationOptionsDialog(benchmark::State& state) { CreateDialog(state, IDD_ANIMATION_OPTIONS); }
void BM_CreateDirect3DSettingsDialog(benchmark::State& state) { CreateDialog(state, IDD_DIRECT3D_SETTINGS); }

BENCHMARK(BM_CreateAnimationOptionsDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDirect3DSettingsDialog)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One idle turn of the program's loop: Qt delivers what is pending and the queue
// turns out empty. The frame loop pays this once per frame.
void BM_PeekMessageOnAnEmptyQueue(benchmark::State& state) {
  RegisterOwnerClass();
  HWND window = CreateWindowExA(0, "KsBenchOwner", "idle", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                400, 400, nullptr, nullptr, nullptr, nullptr);
  Settle();
  MSG msg{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  }
  DestroyWindow(window);
  Settle();
}

// A posted message through the queue to its window procedure.
void BM_PostAndDispatch(benchmark::State& state) {
  RegisterOwnerClass();
  HWND window = CreateWindowExA(0, "KsBenchOwner", "post", WS_OVERLAPPEDWINDOW, 0, 0, 400, 400,
                                nullptr, nullptr, nullptr, nullptr);
  MSG msg{};
  for (auto _ : state) {
    PostMessageA(window, WM_USER + 1, 0, 0);
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageA(&msg);
  }
  DestroyWindow(window);
  Settle();
}

BENCHMARK(BM_PeekMessageOnAnEmptyQueue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostAndDispatch)->Unit(benchmark::kMicrosecond);

}  // namespace
