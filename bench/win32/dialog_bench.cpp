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

void CreateDialog(benchmark::State& state, int id) {
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  WNDCLASSEXA description{};
  description.cbSize = sizeof(description);
  description.lpfnWndProc = DefWindowProcA;
  description.lpszClassName = "KsBenchOwner";
  RegisterClassExA(&description);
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
