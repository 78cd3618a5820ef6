// The dialog's list of set definitions: adding (with the shared checks), duplicating
// a whole set, removing, the sorted list box 1019 and the details of the selected
// definition; and Apply Changes, which hands the list to the model.
//
// List box 1019 sorts its items by text, so every item carries the index of its
// definition as item data; a removal lowers the data of the items after it.
#include <cstdint>
#include <cstring>
#include <string>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "resource.h"
#include "set_ticks.h"
#include "splitting_dialog_internal.h"

using namespace splitting_dialog;

namespace {

// The tick values of a definition as the details show them: truncated to a signed
// 32-bit integer (a definition made by the dialog always fits).
int TicksForDetails(double ticks) {
  if (!(ticks > -2147483648.0)) return INT32_MIN;
  if (ticks >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(ticks);
}

}  // namespace

void AnimationOptionsDialog::ShowMessage(const char* caption, const char* text, UINT icon) {
  MessageBoxA(Window, text, caption, MB_OK | icon);
}

void AnimationOptionsDialog::AddDefinition() {
  if (Window == nullptr) return;
  HWND nameEdit = GetDlgItem(Window, IDC_NEW_SET_NAME);
  if (nameEdit == nullptr) return;
  char typed[128] = {};
  GetWindowTextA(nameEdit, typed, sizeof(typed));

  NewDefinitionRequest request{};
  request.HasSource = CurrentSet != nullptr;
  request.SourceSet = CurrentSetIndex;
  request.RangeStart = RangeStart;
  request.RangeEnd = RangeEnd;
  request.TypedName = typed;
  SetDefinition made{};
  const DefinitionCheckResult result = CheckNewDefinition(Definitions, DefinitionCount, request, &made);
  if (result != DefinitionCheckResult::Accepted) {
    const DefinitionCheckMessage& message = DefinitionCheckMessageFor(result);
    ShowMessage(message.Caption, message.Text, message.Icon);
    return;
  }
  made.NewSet = nullptr;
  Definitions[DefinitionCount] = made;
  ++DefinitionCount;
  RebuildDefinitionList();
}

void AnimationOptionsDialog::DuplicateSet() {
  if (Window == nullptr) return;
  if (CurrentSet == nullptr) {
    const DefinitionCheckMessage& message = DefinitionCheckMessageFor(DefinitionCheckResult::InvalidSource);
    ShowMessage(message.Caption, message.Text, message.Icon);
    return;
  }
  const UINT savedStart = RangeStart;
  const UINT savedEnd = RangeEnd;
  RangeStart = 0;
  RangeEnd = SetLengthInTicks(CurrentSet);
  AddDefinition();
  RangeStart = savedStart;
  RangeEnd = savedEnd;
}

void AnimationOptionsDialog::RemoveDefinition() {
  if (Window == nullptr) return;
  HWND list = GetDlgItem(Window, IDC_DEFINITION_LIST);
  if (list == nullptr) return;
  const LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (selected < 0) return;
  const auto removed = static_cast<UINT>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
  if (removed >= DefinitionCount) return;  // an item that refers to no definition

  if (removed + 1 < DefinitionCount) {
    std::memmove(&Definitions[removed], &Definitions[removed + 1],
                 sizeof(SetDefinition) * (DefinitionCount - removed - 1));
    const LRESULT items = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT item = 0; item < items; ++item) {
      const auto index = static_cast<UINT>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(item), 0));
      if (index > removed) {
        SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(index - 1));
      }
    }
  }
  --DefinitionCount;
  Definitions[DefinitionCount] = SetDefinition{};
  SendMessageA(list, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
  ShowDefinitionDetails();
}

void AnimationOptionsDialog::RebuildDefinitionList() {
  if (Window == nullptr) return;
  HWND list = GetDlgItem(Window, IDC_DEFINITION_LIST);
  if (list == nullptr) return;
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (UINT i = 0; i < DefinitionCount; ++i) {
    const char* text = Definitions[i].Name[0] != '\0' ? Definitions[i].Name : kUnnamedSet;
    const LRESULT item = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (item >= 0) SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
  }
  ShowDefinitionDetails();
}

void AnimationOptionsDialog::ShowDefinitionDetails() {
  if (Window == nullptr) return;
  HWND list = GetDlgItem(Window, IDC_DEFINITION_LIST);
  HWND details = GetDlgItem(Window, IDC_DEFINITION_DETAILS);
  HWND remove = GetDlgItem(Window, IDC_REMOVE_DEFINITION);
  if (list == nullptr || details == nullptr || remove == nullptr) return;

  const LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
  const UINT index =
      selected < 0 ? DefinitionCount
                   : static_cast<UINT>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
  if (index >= DefinitionCount) {
    SetWindowTextA(details, "");
    EnableWindow(remove, FALSE);
    return;
  }

  const SetDefinition& definition = Definitions[index];
  std::string sourceName;
  ID3DXAnimationSet* source = Model != nullptr ? Model->GetAnimationSet(definition.SourceSet) : nullptr;
  if (source != nullptr) {
    if (const char* name = source->GetName()) sourceName = name;
    source->Release();
  }
  if (sourceName.empty()) sourceName = kUnnamedSet;

  const long long length = static_cast<long long>(TicksForDetails(definition.RangeEnd - definition.RangeStart)) + 1;
  std::string text;
  text += "Set '" + std::string(definition.Name) + "'\r\n";
  text += std::string(36, '-') + "\r\n";
  text += "Ordinal     : " + std::to_string(index + 1) + "\r\n";
  text += "Source Set  : " + std::to_string(definition.SourceSet) + " (" + sourceName + ")\r\n";
  text += "Range Start : " + std::to_string(TicksForDetails(definition.RangeStart)) + "\r\n";
  text += "Range End   : " + std::to_string(TicksForDetails(definition.RangeEnd)) + "\r\n";
  text += "Set Length  : " + std::to_string(length);
  SetWindowTextA(details, text.c_str());
  EnableWindow(remove, TRUE);
}

void AnimationOptionsDialog::ApplyChanges() {
  if (Model == nullptr) return;
  if (DefinitionCount == 0) {
    MessageBoxA(Window, "There are no definition changes to be applied.", "Empty Definition",
                MB_OK | MB_ICONWARNING);
    return;
  }
  // No reference of the dialog may keep a set alive that the apply unregisters.
  if (CurrentSet != nullptr) CurrentSet->Release();
  CurrentSet = nullptr;
  CurrentSetIndex = 0;
  Model->ApplySetDefinitions(DefinitionCount, Definitions);
  // The definitions are gone whether the apply succeeded or not.
  DefinitionCount = 0;
  ChangesApplied = true;
  RefreshAll();
}
