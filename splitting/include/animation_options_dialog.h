// The modeless "Animation Options" window (template 9) that stands beside the main
// window: pick one of the model's animation sets, scrub its position in ticks with
// the trackbar while the model follows, mark a range of ticks, build the list of set
// definitions and apply it to the model.
//
//   AnimationOptionsDialog dialog;
//   dialog.Create(mainWindow, &model);           // lists the model's sets, none selected
//   ... in the message loop:
//   if (!dialog.RouteDialogMessage(&msg)) { TranslateMessage(&msg); DispatchMessageA(&msg); }
//   dialog.OnModelChanged(nullptr);              // after a model was opened or saved
//   dialog.Destroy();                            // at shutdown
//
// Units: the dialog shows and stores positions in ticks of the selected set; the
// model's track is moved in seconds (TrackPositionOfTick). A set's length N in ticks
// is SetLengthInTicks (set_ticks.h).
//
// The two list boxes sort their items by text, so an item's position says nothing:
// each item carries the controller index of its set (list 1018) or the index of its
// definition (list 1019) as item data, and that is the only link.
//
// After every add, removal or rebuild of the definitions, no definition is selected,
// the details edit is empty and Remove Definition is disabled.
#pragma once

#include <string>

#include <windows.h>

#include <d3dx9.h>

#include "set_definition.h"

class AnimatedModel;
struct SetOperationResult;

class AnimationOptionsDialog {
 public:
  AnimationOptionsDialog();
  // Calls Destroy.
  virtual ~AnimationOptionsDialog();

  AnimationOptionsDialog(const AnimationOptionsDialog&) = delete;
  AnimationOptionsDialog& operator=(const AnimationOptionsDialog&) = delete;

  // Creates the dialog from template 9 of the program's module, owned by `parent`,
  // places its top-left corner at the parent's top-right corner and shows it. Runs
  // Destroy first, so it may be called again. `model` is not owned and must outlive
  // the dialog (or be replaced through OnModelChanged). False when the window cannot
  // be created.
  bool Create(HWND parent, AnimatedModel* model);
  // Offers a message of the loop to the dialog's keyboard handling; true when the
  // dialog consumed it (the loop must then not dispatch it).
  bool RouteDialogMessage(MSG* message);
  // Discards the definitions and the selected set, takes `model` when one is given
  // (null keeps the present one) and refills the dialog.
  void OnModelChanged(AnimatedModel* model);
  // Releases the selected set, deletes the details font and destroys the window. The
  // definitions stay.
  void Destroy();

  // The model's sets were changed in another way than by Apply Changes (renamed,
  // moved, deleted, retimed, merged): the definitions follow their sets' new numbers
  // (those of a deleted set are dropped, the ranges of a rescaled set are rescaled)
  // and the dialog is refilled, no set selected.
  void OnSetsChanged(const SetOperationResult& change);
  // How many definitions are cut from the set at controller index `index`.
  UINT CountDefinitionsFrom(UINT index) const;
  // The definitions in the text form of definition_text.h, each source by its name
  // where that name finds it, else by its index.
  std::string DefinitionsText();
  // Appends the definitions of a text in that form with the checks of Add Definition,
  // all of them or, when one is refused, none; then `error` names its line and why.
  bool AddDefinitionsFromText(const std::string& text, std::string* error);

  // The dialog procedure: the object travels in the dialog window's user data.
  static INT_PTR CALLBACK AnimationOptionsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Window procedure of the three number edits (position, range start, range end):
  // takes digits and Backspace, moves on with Tab / Shift+Tab itself, commits the
  // number on Enter and when the edit loses the focus. The replaced procedure is kept
  // in the edit's user data.
  static LRESULT CALLBACK NumberEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // The dialog's state, readable by the application and tests.
  HWND Window = nullptr;
  AnimatedModel* Model = nullptr;
  // The selected source set when it is keyframed (one reference held), else null.
  ID3DXKeyframedAnimationSet* CurrentSet = nullptr;
  UINT CurrentSetIndex = 0;  // controller index of CurrentSet; 0 without one
  UINT RangeStart = 0;       // marked range in ticks of CurrentSet, RangeStart <= RangeEnd
  UINT RangeEnd = 0;
  UINT DefinitionCount = 0;  // records 0 .. DefinitionCount - 1 of Definitions are in use
  SetDefinition Definitions[MaxSetDefinitions] = {};
  HFONT DetailsFont = nullptr;
  // Apply Changes or the set manager (OnSetsChanged) has changed the model's sets
  // since the dialog was last told of a model opened or saved (OnModelChanged): the
  // model holds work not in its file.
  bool ChangesApplied = false;

 private:
  INT_PTR HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Lists the model's sets (none selected), empties track 0 and rebuilds the
  // definition list; the definitions themselves stay.
  void RefreshAll();
  // Takes the set selected in list 1018 as the source: on track 0 at position 0,
  // controls enabled, position and range 0, its name proposed as the new name. A
  // set that is not keyframed, or no selection, disables the controls and empties
  // track 0.
  void OnSourceSetSelected();
  void EnableSetControls(bool enable);
  // Moves track 0 to the trackbar's position (TrackPositionOfTick: the last tick
  // shows the last key's pose), poses the model at once and writes the position into
  // edit 1021.
  void ApplyTrackbarPosition();
  void CommitPositionEdit();
  // Limits the range to N, shows it on the trackbar and in edits 1024 and 1025.
  void ShowRange();
  void SetRangeStartFromPosition();
  void SetRangeEndFromPosition();
  void CommitRangeStartEdit();
  void CommitRangeEndEdit();

  // The definition list.
  void AddDefinition();
  void DuplicateSet();
  void RemoveDefinition();
  void RebuildDefinitionList();
  void ShowDefinitionDetails();
  // Hands the definitions to the model, discards them and refreshes the dialog;
  // with no definitions it only warns.
  void ApplyChanges();

  // The number edit with this control id has been left or confirmed.
  void CommitNumberEdit(int id);
  // The trackbar position limited to N of CurrentSet; 0 without a set.
  UINT TrackbarPositionInRange();
  // Shows one of the definition checks' messages, owned by the dialog window.
  void ShowMessage(const char* caption, const char* text, UINT icon);
};
