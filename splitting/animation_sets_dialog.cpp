// The "Animation Sets" dialog: see animation_sets_dialog.h.
#include "animation_sets_dialog.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "definition_text.h"
#include "resource.h"
#include "set_management.h"
#include "set_prompt.h"
#include "set_ticks.h"
#include "atomic_file.h"
#include "xfile_document.h"

namespace {

constexpr char kCaption[] = "Animation Sets";
// Width of the name column, shared by the header and the rows so that they line up.
constexpr size_t kNameColumn = 20;
constexpr DWORD kFileDialogStructSize = 76;
constexpr DWORD kFileBufferSize = 260;
// Pairs of label and pattern, each ended by a zero character. The literal's own terminator adds
// the second zero that marks the end of the list.
constexpr char kModelFilters[] =
    "All Supported Formats\0*.X;*.GLB;*.GLTF\0"
    "DirectX Mesh Files (*.x)\0*.X\0"
    "glTF Files (*.glb, *.gltf)\0*.GLB;*.GLTF\0";
constexpr char kDefinitionFilters[] = "Set Definitions (*.txt)\0*.TXT\0All Files (*.*)\0*.*\0";
// A definitions text larger than this is not one.
constexpr std::uint64_t kMaxDefinitionsFile = std::uint64_t{1} << 24;

const char* PlaybackLabel(D3DXPLAYBACK_TYPE playback) {
  switch (playback) {
    case D3DXPLAY_ONCE: return "once";
    case D3DXPLAY_PINGPONG: return "ping-pong";
    // Covers looping and any value without a case of its own.
    default: return "loop";
  }
}

// Message boxes take lines ending in CR LF.
std::string WithWindowsLineEnds(const std::string& text) {
  // Expects bare LF line ends, since a CR is added before each LF. Line ends at the very end are
  // dropped: "a\nb\n" becomes "a", CR LF, "b".
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The keyframed set at `index` (one reference), or null.
ID3DXKeyframedAnimationSet* KeyframedAt(AnimatedModel* model, UINT index) {
  return model != nullptr ? KeyframedSetAt(*model, index) : nullptr;
}

// Needs a model that is not null. The name is copied before the set is released, because the
// pointer from GetName belongs to the set.
std::string NameOf(AnimatedModel* model, UINT index) {
  std::string name;
  if (ID3DXAnimationSet* set = model->GetAnimationSet(index)) {
    if (set->GetName() != nullptr) name = set->GetName();
    set->Release();
  }
  return name.empty() ? "Unnamed Animation Set" : name;
}

// A file chosen in the open or save dialog, or empty when cancelled.
std::string ChooseFile(HWND owner, bool save, const char* filters, const char* extension) {
  char file[kFileBufferSize] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = kFileDialogStructSize;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  // One less than the buffer, whose last character therefore stays the zero it was initialised
  // with.
  ofn.nMaxFile = kFileBufferSize - 1;
  ofn.lpstrDefExt = extension;
  // OFN_NOCHANGEDIR keeps the process's current directory, so browsing does not change what
  // relative paths mean. Saving asks before it replaces a file, while opening accepts only one
  // that exists.
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  // A failed dialog returns zero just like a cancelled one, so callers treat both as no choice and
  // stop quietly.
  const BOOL chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  return chosen ? std::string(file) : std::string();
}

}  // namespace

std::string FormatSetListHeader() {
  char row[128];
  // Widths must match those of FormatSetListRow. Its rate takes 8 characters and the mark one
  // more, which together fill the 9 of "Ticks/s" here.
  std::snprintf(row, sizeof(row), "%-*s %9s %9s %9s  %s", static_cast<int>(kNameColumn), "Name", "Ticks", "Seconds",
                "Ticks/s", "Playback");
  return row;
}

std::string FormatSetListRow(const char* name, UINT lengthTicks, double ticksPerSecond, bool assumed,
                             D3DXPLAYBACK_TYPE playback) {
  std::string shown = name != nullptr && name[0] != '\0' ? name : "Unnamed Animation Set";
  // A name of 25 characters keeps its first 19 and gets "~", which makes 20; one of exactly 20
  // stays whole. Without the cut a long name would push the other columns to the right.
  if (shown.size() > kNameColumn) shown = shown.substr(0, kNameColumn - 1) + "~";
  // 7200 ticks at 4800 per second give 1.500. A rate of 0, as passed for sets that aren't
  // keyframed, shows 0 seconds instead of dividing by it.
  const double seconds = ticksPerSecond > 0.0 ? lengthTicks / ticksPerSecond : 0.0;
  char row[160];
  std::snprintf(row, sizeof(row), "%-*s %9u %9.3f %8.0f%c  %s", static_cast<int>(kNameColumn), shown.c_str(),
                lengthTicks, seconds, ticksPerSecond, assumed ? '*' : ' ', PlaybackLabel(playback));
  return row;
}

AnimationSetsDialog::~AnimationSetsDialog() {
  // The font is kept from one Show to the next and deleted with the object, when no dialog is
  // using it any longer.
  if (ListFont != nullptr) DeleteObject(ListFont);
}

// Runs the dialog and returns once it is closed. Model and Options are stored first because
// WM_INITDIALOG already fills the list from them. Changed starts as false and is set by each
// operation that succeeds.
INT_PTR AnimationSetsDialog::Show(HWND owner, AnimatedModel* model, AnimationOptionsDialog* options) {
  Model = model;
  Options = options;
  Changed = false;
  // The modal loop disables only the owner; the options dialog beside it is held
  // still too, so that nothing else changes the sets while they are listed here.
  HWND beside = options != nullptr && IsWindow(options->Window) ? options->Window : nullptr;
  // The earlier state is remembered so that a window which was already disabled is not enabled
  // afterwards.
  const bool besideWasEnabled = beside != nullptr && IsWindowEnabled(beside);
  if (besideWasEnabled) EnableWindow(beside, FALSE);
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ANIMATION_SETS), owner,
                                         AnimationSetsDialogProc, reinterpret_cast<LPARAM>(this));
  if (besideWasEnabled) EnableWindow(beside, TRUE);
  Window = nullptr;
  return result;
}

INT_PTR CALLBACK AnimationSetsDialog::AnimationSetsDialogProc(HWND window, UINT message, WPARAM wParam,
                                                              LPARAM lParam) {
  // Stores the object passed to DialogBoxParamA in the window, where the later messages find it.
  // Until then they are left to the default handling.
  if (message == WM_INITDIALOG) SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
  auto* dialog = reinterpret_cast<AnimationSetsDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (dialog == nullptr) return FALSE;
  return dialog->HandleDialogMessage(window, message, wParam, lParam);
}

INT_PTR AnimationSetsDialog::HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (message == WM_INITDIALOG) {
    Window = window;
    // Fixed-pitch columns, as the definition details of the options dialog.
    if (ListFont == nullptr) {
      LOGFONTA description{};
      std::strcpy(description.lfFaceName, "Courier New");
      HDC dc = GetDC(window);
      description.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
      ReleaseDC(window, dc);
      ListFont = CreateFontIndirectA(&description);
    }
    SendDlgItemMessageA(window, IDC_SETS_LIST, WM_SETFONT, reinterpret_cast<WPARAM>(ListFont), FALSE);
    SendDlgItemMessageA(window, IDC_SETS_HEADER, WM_SETFONT, reinterpret_cast<WPARAM>(ListFont), FALSE);
    SetDlgItemTextA(window, IDC_SETS_HEADER, FormatSetListHeader().c_str());
    // Selects the first set, if there is one, and sets the buttons to match.
    Refill(0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_SETS_LIST:
      if (HIWORD(wParam) == LBN_SELCHANGE) UpdateButtons();
      return TRUE;
    case IDC_SET_RENAME: Rename(); return TRUE;
    case IDC_SET_MOVE_UP: Move(-1); return TRUE;
    case IDC_SET_MOVE_DOWN: Move(1); return TRUE;
    case IDC_SET_DELETE: Delete(); return TRUE;
    case IDC_SET_PLAYBACK: TogglePlayback(); return TRUE;
    case IDC_SET_TICKS_PER_SECOND: ChangeTicksPerSecond(); return TRUE;
    case IDC_SET_CLOSE_LOOP: CloseLoop(); return TRUE;
    case IDC_IMPORT_SETS: ImportSets(); return TRUE;
    case IDC_SAVE_DEFINITIONS: SaveDefinitions(); return TRUE;
    case IDC_LOAD_DEFINITIONS: LoadDefinitions(); return TRUE;
    case IDOK:
    case IDCANCEL:
      // OK and Cancel close the dialog alike: every operation has already been applied to the
      // model, so there is nothing to confirm or take back.
      EndDialog(window, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

// Rebuilds the rows from the model and selects row `select`; -1 selects none. Other methods use
// the row number as the set index, so the list must keep the order in which rows are added.
void AnimationSetsDialog::Refill(int select) {
  HWND list = GetDlgItem(Window, IDC_SETS_LIST);
  if (list == nullptr) return;
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  bool anyAssumed = false;
  const UINT count = Model != nullptr ? Model->GetNumAnimationSets() : 0;
  for (UINT i = 0; i < count; ++i) {
    ID3DXAnimationSet* set = Model->GetAnimationSet(i);
    if (set == nullptr) continue;
    // A second reference to the same set, or null if it is not keyframed. Both references are
    // released at the end of the round.
    ID3DXKeyframedAnimationSet* keyframed = KeyframedAt(Model, i);
    const bool assumed = ks::d3dx9::IsTicksPerSecondAssumed(set);
    anyAssumed = anyAssumed || assumed;
    const std::string row =
        keyframed != nullptr
            ? FormatSetListRow(set->GetName(), SetLengthInTicks(keyframed), keyframed->GetSourceTicksPerSecond(),
                               assumed, keyframed->GetPlaybackType())
            : FormatSetListRow(set->GetName(), 0, 0.0, false, D3DXPLAY_LOOP);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    if (keyframed != nullptr) keyframed->Release();
    set->Release();
  }
  SetDlgItemTextA(Window, IDC_SETS_NOTE,
                  anyAssumed ? "* Ticks per second assumed: the file gives none." : "");
  // Tested against the count, since an empty model has no row 0 to select.
  if (select >= 0 && static_cast<UINT>(select) < count) SendMessageA(list, LB_SETCURSEL, select, 0);
  // Comes after the selection, which it reads to decide what to enable.
  UpdateButtons();
}

// Gives -1 when no row is selected; callers test for that before they use it as a set index.
int AnimationSetsDialog::SelectedRow() const {
  return static_cast<int>(SendDlgItemMessageA(Window, IDC_SETS_LIST, LB_GETCURSEL, 0, 0));
}

void AnimationSetsDialog::UpdateButtons() {
  const int row = SelectedRow();
  const int count = Model != nullptr ? static_cast<int>(Model->GetNumAnimationSets()) : 0;
  // Looked up just to learn whether the set is keyframed, so the reference goes back at once.
  ID3DXKeyframedAnimationSet* keyframed = row >= 0 ? KeyframedAt(Model, static_cast<UINT>(row)) : nullptr;
  const bool editable = keyframed != nullptr;
  if (keyframed != nullptr) keyframed->Release();
  EnableWindow(GetDlgItem(Window, IDC_SET_RENAME), editable);
  EnableWindow(GetDlgItem(Window, IDC_SET_MOVE_UP), row > 0);
  // With three sets, row 2 gives 2 + 1 < 3, which is false: the last set can't move down. With
  // nothing selected, row is -1 and the first test fails.
  EnableWindow(GetDlgItem(Window, IDC_SET_MOVE_DOWN), row >= 0 && row + 1 < count);
  EnableWindow(GetDlgItem(Window, IDC_SET_DELETE), row >= 0);
  EnableWindow(GetDlgItem(Window, IDC_SET_PLAYBACK), editable);
  EnableWindow(GetDlgItem(Window, IDC_SET_TICKS_PER_SECOND), editable);
  EnableWindow(GetDlgItem(Window, IDC_SET_CLOSE_LOOP), editable);
  EnableWindow(GetDlgItem(Window, IDC_IMPORT_SETS), Model != nullptr && Model->Root != nullptr);
  EnableWindow(GetDlgItem(Window, IDC_SAVE_DEFINITIONS), Options != nullptr && Options->DefinitionCount > 0);
  EnableWindow(GetDlgItem(Window, IDC_LOAD_DEFINITIONS), Options != nullptr && count > 0);
}

// Common end of the operations on sets. A failure shows its message and leaves the list and
// Changed as they were.
void AnimationSetsDialog::AfterOperation(const SetOperationResult& result, int select) {
  if (!result.Succeeded()) {
    MessageBoxA(Window, result.Message.c_str(), kCaption, MB_OK | MB_ICONWARNING);
    return;
  }
  Changed = true;
  // The options dialog is told before the refill, because UpdateButtons reads its DefinitionCount
  // and the notification may change that.
  if (Options != nullptr) Options->OnSetsChanged(result);
  Refill(select);
}

void AnimationSetsDialog::Rename() {
  const int row = SelectedRow();
  if (row < 0) return;
  SetPrompt prompt;
  prompt.templateId = IDD_RENAME_SET;
  prompt.initial = NameOf(Model, static_cast<UINT>(row));
  prompt.refusalCaption = "Invalid Option";
  prompt.window = &PromptWindow;
  // Declared outside the callback, since RunSetPrompt returns just the button and the operation's
  // result is needed after it.
  SetOperationResult done;
  prompt.accept = [&](const std::string& text, bool, std::string* refusal) {
    // The rename itself happens while the prompt is open. A refusal is handed back with its
    // message, and the callback reports failure instead of acceptance.
    done = RenameAnimationSet(*Model, static_cast<UINT>(row), text.c_str());
    *refusal = done.Message;
    return done.Succeeded();
  };
  // On any other answer nothing is announced and the list is not rebuilt.
  if (RunSetPrompt(Window, prompt) == IDOK) AfterOperation(done, row);
}

void AnimationSetsDialog::Move(int by) {
  const int row = SelectedRow();
  const int to = row + by;
  // The row needs its own test: with nothing selected, moving down would give -1 + 1 = 0, which
  // looks like a valid target.
  if (row < 0 || to < 0) return;
  // The selection follows the moved set, so pressing the button again moves the same one further.
  AfterOperation(MoveAnimationSet(*Model, static_cast<UINT>(row), static_cast<UINT>(to)), to);
}

void AnimationSetsDialog::Delete() {
  const int row = SelectedRow();
  if (row < 0) return;
  std::string question = "Delete the animation set '" + NameOf(Model, static_cast<UINT>(row)) + "'?";
  // Counted before the deletion, while the row is still the index of this set.
  const UINT definitions = Options != nullptr ? Options->CountDefinitionsFrom(static_cast<UINT>(row)) : 0;
  if (definitions > 0) {
    question += "\r\n\r\n" + std::string(definitions == 1 ? "The set definition" : "The " +
                                         std::to_string(definitions) + " set definitions") +
                " cut from it will be removed too.";
  }
  if (MessageBoxA(Window, question.c_str(), "Delete Animation Set", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // Taken before the deletion. Of three sets, deleting row 1 selects row 1 again, now the
  // following set; deleting row 2 selects row 1. Deleting the only set gives -1, so no row is
  // selected.
  const int count = static_cast<int>(Model->GetNumAnimationSets());
  AfterOperation(DeleteAnimationSet(*Model, static_cast<UINT>(row)), row + 1 < count ? row : row - 1);
}

void AnimationSetsDialog::TogglePlayback() {
  const int row = SelectedRow();
  ID3DXKeyframedAnimationSet* set = row >= 0 ? KeyframedAt(Model, static_cast<UINT>(row)) : nullptr;
  if (set == nullptr) return;
  // Anything but a loop becomes a loop, ping-pong included. The button therefore goes between loop
  // and once and does not lead back to ping-pong.
  const D3DXPLAYBACK_TYPE next = set->GetPlaybackType() == D3DXPLAY_LOOP ? D3DXPLAY_ONCE : D3DXPLAY_LOOP;
  // The set can be released here, because the operation below finds it again by its index.
  set->Release();
  AfterOperation(SetAnimationSetPlayback(*Model, static_cast<UINT>(row), next), row);
}

void AnimationSetsDialog::ChangeTicksPerSecond() {
  const int row = SelectedRow();
  ID3DXKeyframedAnimationSet* set = row >= 0 ? KeyframedAt(Model, static_cast<UINT>(row)) : nullptr;
  if (set == nullptr) return;
  char rate[32];
  // Rounded to a whole number, as the prompt accepts no other: a rate of 29.97 is offered as 30.
  std::snprintf(rate, sizeof(rate), "%.0f", set->GetSourceTicksPerSecond());
  const bool assumed = ks::d3dx9::IsTicksPerSecondAssumed(set);
  set->Release();
  SetPrompt prompt;
  prompt.templateId = IDD_SET_TICKS_PER_SECOND;
  prompt.explanation = "'" + NameOf(Model, static_cast<UINT>(row)) + "' plays at " + rate + " ticks per second" +
                       (assumed ? " (assumed: the file gives none)." : ".");
  prompt.initial = rate;
  prompt.window = &PromptWindow;
  SetOperationResult done;
  prompt.accept = [&](const std::string& text, bool keepSpeed, std::string* refusal) {
    UINT value = 0;
    // Zero is a whole number but no usable rate, so it is refused separately. The callback then
    // returns false before the model is touched.
    if (!ParseWholeNumber(text, &value) || value == 0) {
      *refusal = "Ticks per second must be a whole number from 1 to 4294967295.";
      return false;
    }
    // keepSpeed comes from the prompt and is passed on unchanged together with the new rate.
    done = SetAnimationSetTicksPerSecond(*Model, static_cast<UINT>(row), value, keepSpeed);
    *refusal = done.Message;
    return done.Succeeded();
  };
  if (RunSetPrompt(Window, prompt) == IDOK) AfterOperation(done, row);
}

void AnimationSetsDialog::CloseLoop() {
  const int row = SelectedRow();
  // Just the selection is tested here. UpdateButtons enables the button for keyframed sets alone,
  // and a refusal by the operation is shown by AfterOperation.
  if (row < 0) return;
  AfterOperation(CloseAnimationSetLoop(*Model, static_cast<UINT>(row)), row);
}

// Loads the chosen file into a source of its own and merges its sets into the model. Loading and
// merging share one result, so either failure ends in the same message.
void AnimationSetsDialog::ImportSets() {
  const std::string file = ChooseFile(Window, false, kModelFilters, "x");
  if (file.empty()) return;
  // Has to outlive the merge, which reads the sets it holds.
  MergeSource source;
  SetOperationResult result = source.Load(file.c_str());
  MergeReport report;
  // Skipped when loading failed; the report then stays as constructed and is still described in
  // the failure text.
  if (result.Succeeded()) result = MergeAnimationSets(*Model, source.Sets, &report);
  if (!result.Succeeded()) {
    const std::string text = result.Message + "\n\n" + DescribeMergeReport(report);
    MessageBoxA(Window, WithWindowsLineEnds(text).c_str(), "Import Failed", MB_OK | MB_ICONWARNING);
    return;
  }
  // The count is read after the merge, so the last row is selected: three sets plus two imported
  // ones select row 4. The list is refilled before the report appears.
  AfterOperation(result, static_cast<int>(Model->GetNumAnimationSets()) - 1);
  MessageBoxA(Window, WithWindowsLineEnds(DescribeMergeReport(report)).c_str(), "Sets Imported",
              MB_OK | MB_ICONINFORMATION);
}

void AnimationSetsDialog::SaveDefinitions() {
  if (Options == nullptr || Options->DefinitionCount == 0) return;
  const std::string file = ChooseFile(Window, true, kDefinitionFilters, "txt");
  if (file.empty()) return;
  ks::xfile::Error error;
  // Passes the text of all the definitions in one piece. Only a failure is reported; saving leaves
  // the model, the list and Changed alone.
  if (!ks::xfile::WriteFileAtomically(file, Options->DefinitionsText(), error)) {
    MessageBoxA(Window, error.message.c_str(), "Save Failed", MB_OK | MB_ICONWARNING);
  }
}

void AnimationSetsDialog::LoadDefinitions() {
  if (Options == nullptr) return;
  const std::string file = ChooseFile(Window, false, kDefinitionFilters, "txt");
  if (file.empty()) return;
  std::string text;
  ks::xfile::Error error;
  std::string why;
  // The steps run in order and stop at the first failure: reading within the size limit, then
  // adding the definitions. Each failure leaves its reason in `why` for the message at the end.
  if (!ks::xfile::ReadFileBytes(file, text, error, kMaxDefinitionsFile)) {
    why = error.message;
  } else if (!Options->AddDefinitionsFromText(text, &why)) {
    // The parser is given the text without the file's name, so the name is put in front of its
    // reason here.
    why = file + ": " + why;
  } else {
    // The sets themselves are unchanged, so no refill is needed, but the definition count may now
    // allow saving.
    UpdateButtons();
    return;
  }
  MessageBoxA(Window, why.c_str(), "Load Failed", MB_OK | MB_ICONWARNING);
}
