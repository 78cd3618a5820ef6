// The modal "Animation Sets" dialog (menu "Animation &Sets..."): the model's sets in
// controller order with their length in ticks and seconds, ticks per second (marked
// when assumed) and playback type, and the set operations of set_management.h on the
// selected set: Rename, Move Up, Move Down, Delete, Loop / Once, Ticks per Second,
// Close Loop; "Import Sets from File..." with the merge report after it; and the
// "Animation Options" dialog's definitions saved to and loaded from a text file.
//
//   AnimationSetsDialog sets;
//   sets.Show(mainWindow, &model, &optionsDialog);   // returns when closed
//   if (sets.Changed) ...                            // the model holds work not in its file
//
// Every change applies to the model at once and is handed to the options dialog
// (OnSetsChanged), whose definitions follow their sets. Refusals are shown in message
// boxes owned by the dialog, with the operations' own texts.
#pragma once

#include <string>

#include <windows.h>

#include <d3dx9.h>

class AnimatedModel;
class AnimationOptionsDialog;
struct SetOperationResult;

// One row of the list, in the fixed-pitch columns of FormatSetListHeader: the name
// (cut with '~' when too long), the length in ticks and seconds, the rate with '*'
// when it was assumed, and the playback type.
std::string FormatSetListRow(const char* name, UINT lengthTicks, double ticksPerSecond, bool assumed,
                             D3DXPLAYBACK_TYPE playback);
std::string FormatSetListHeader();

class AnimationSetsDialog {
 public:
  AnimationSetsDialog() = default;
  ~AnimationSetsDialog();
  AnimationSetsDialog(const AnimationSetsDialog&) = delete;
  AnimationSetsDialog& operator=(const AnimationSetsDialog&) = delete;

  // Runs the dialog from template IDD_ANIMATION_SETS, owned by `owner`, on `model`
  // (not owned); `options` (may be null) is told of every change. Returns when the
  // dialog is closed, with DialogBoxParamA's result.
  INT_PTR Show(HWND owner, AnimatedModel* model, AnimationOptionsDialog* options);

  static INT_PTR CALLBACK AnimationSetsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // State, readable by tests.
  HWND Window = nullptr;        // while the dialog is shown
  HWND PromptWindow = nullptr;  // while the Rename or Ticks per Second prompt is shown
  AnimatedModel* Model = nullptr;
  AnimationOptionsDialog* Options = nullptr;
  bool Changed = false;  // a change was applied since Show began
  HFONT ListFont = nullptr;

 private:
  INT_PTR HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Refills the list and selects row `select` (none when out of range).
  void Refill(int select);
  void UpdateButtons();
  int SelectedRow() const;
  // After an operation on the model: tells the options dialog and refills with
  // `select` selected, or shows why it was refused.
  void AfterOperation(const SetOperationResult& result, int select);

  void Rename();
  void Move(int by);
  void Delete();
  void TogglePlayback();
  void ChangeTicksPerSecond();
  void CloseLoop();
  void ImportSets();
  void SaveDefinitions();
  void LoadDefinitions();
};
