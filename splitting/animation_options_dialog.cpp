// The "Animation Options" dialog: creation and destruction, the dialog procedure,
// the number edits, the source set and its position, and the marked range. The
// definition list operations live in set_definition_list.cpp.
//
// Index of this file
//   [SECTION] Helpers
//   [SECTION] Life of the window
//   [SECTION] Messages
//   [SECTION] Source set and position
//   [SECTION] Range
#include "animation_options_dialog.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <commctrl.h>

#include "animated_model.h"
#include "resource.h"
#include "set_ticks.h"
#include "splitting_dialog_internal.h"

// ---- [SECTION] Helpers ----

namespace splitting_dialog {

// Turns a length or rate held as a double into a value a trackbar message can carry. The fraction
// is dropped, so 99.9 gives 99, and a length of 3000000000 ticks is held at 2147483647.
UINT TruncateToTicks(double value) {
  // A trackbar position is a signed 32-bit value, so lengths beyond it (only a
  // broken file has them) are held at its largest; NaN and negatives give 0.
  if (!(value > 0.0)) return 0;
  // This test has to come before the cast: converting a double that does not fit the target
  // integer type is undefined in C++.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<UINT>(value);
}

// Returns 0 for an empty or missing edit as well as for text that does not start with a number, so
// callers can't tell these from a typed 0. Reading stops at the first other character: "12ab"
// gives 12.
int ReadNumber(HWND dialog, int id) {
  char text[128] = {};
  if (GetDlgItemTextA(dialog, id, text, sizeof(text)) == 0) return 0;
  // As atoi reads it (leading blanks, a sign, then digits), but a number too large
  // for an int is held at the int's limit instead of overflowing.
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Limiting the value after each digit keeps the next multiplication far inside a long long,
    // however many digits there are. The limit is one above INT_MAX so that -2147483648 can still
    // be reached.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // Only a positive number can still be too large here: 2147483648 becomes 2147483647, while its
  // negative already fits an int.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

void WriteNumber(HWND dialog, int id, UINT value) {
  // The largest UINT, 4294967295, takes ten digits and a terminator, so the text is not cut.
  char text[16];
  std::snprintf(text, sizeof(text), "%u", value);
  SetDlgItemTextA(dialog, id, text);
}

}  // namespace splitting_dialog

using namespace splitting_dialog;

// ---- [SECTION] Life of the window ----

AnimationOptionsDialog::AnimationOptionsDialog() = default;

AnimationOptionsDialog::~AnimationOptionsDialog() { Destroy(); }

// Starts over if a dialog is already open, then builds the window, hooks the number edits, places
// the window and sets the details font. The dialog is modeless: the call returns with the window
// still open, and its keyboard handling depends on RouteDialogMessage.
bool AnimationOptionsDialog::Create(HWND parent, AnimatedModel* model) {
  Destroy();
  // Must be set before the window is created, because RefreshAll returns without filling anything
  // while Model is null.
  Model = model;
  // WM_INITDIALOG (and with it the first RefreshAll) runs inside this call.
  HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ANIMATION_OPTIONS), parent,
                                   &AnimationOptionsDialog::AnimationOptionsDialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return false;
  Window = window;

  // Subclasses the three number edits, so that NumberEditProc sees their keys and their loss of
  // focus before the standard edit procedure does.
  for (int id : {IDC_POSITION_EDIT, IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT}) {
    HWND edit = GetDlgItem(Window, id);
    if (edit == nullptr) continue;
    // The edit's user data must hold the replaced procedure before the new one can
    // receive a message.
    SetWindowLongPtrA(edit, GWLP_USERDATA, GetWindowLongPtrA(edit, GWLP_WNDPROC));
    SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AnimationOptionsDialog::NumberEditProc));
  }

  RECT parentRect{};
  if (parent != nullptr && GetWindowRect(parent, &parentRect)) {
    // Puts the dialog's top left corner at the parent's top right corner. The zero width and
    // height are ignored because of SWP_NOSIZE.
    SetWindowPos(Window, nullptr, parentRect.right, parentRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }

  if (HWND details = GetDlgItem(Window, IDC_DEFINITION_DETAILS)) {
    LOGFONTA description{};
    std::strcpy(description.lfFaceName, "Courier New");
    HDC dc = GetDC(details);
    // Converts 8 points to pixels for the screen's resolution: at 96 dots per inch 8 * 96 / 72 is
    // rounded to 11. The minus sign asks for that character height instead of the cell height.
    description.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(details, dc);
    DetailsFont = CreateFontIndirectA(&description);
    // The control uses the font without owning it, so DetailsFont must stay alive until Destroy
    // has removed the window.
    SendMessageA(details, WM_SETFONT, reinterpret_cast<WPARAM>(DetailsFont), FALSE);
  }

  ShowWindow(Window, SW_SHOW);
  return true;
}

// To be called from the message loop for each message. True means the dialog has already handled
// the message, and the loop must not translate or dispatch it again.
bool AnimationOptionsDialog::RouteDialogMessage(MSG* message) {
  if (Window == nullptr || !IsWindow(Window) || message == nullptr) return false;
  return IsDialogMessageA(Window, message) != FALSE;
}

// Drops what belongs to the former sets and rebuilds the lists. A null model keeps the present
// one, which suits a model whose sets changed in place.
void AnimationOptionsDialog::OnModelChanged(AnimatedModel* model) {
  if (CurrentSet != nullptr) CurrentSet->Release();
  CurrentSet = nullptr;
  CurrentSetIndex = 0;
  DefinitionCount = 0;
  ChangesApplied = false;
  if (model != nullptr) Model = model;
  // Comes last, since it reads the model and counts cleared above. It ends with no source set
  // selected.
  RefreshAll();
}

// Can be called repeatedly, as each handle and pointer is nulled after use. Both the destructor
// and Create rely on that. The CurrentSet reference is given back here, while the model is merely
// forgotten.
void AnimationOptionsDialog::Destroy() {
  if (CurrentSet != nullptr) CurrentSet->Release();
  CurrentSet = nullptr;
  CurrentSetIndex = 0;
  if (Window != nullptr && IsWindow(Window)) {
    // The edits would commit on losing the focus; with no set that does nothing.
    DestroyWindow(Window);
  }
  // The font goes after the window that uses it.
  if (DetailsFont != nullptr) DeleteObject(DetailsFont);
  Window = nullptr;
  Model = nullptr;
  DetailsFont = nullptr;
}

// ---- [SECTION] Messages ----

INT_PTR CALLBACK AnimationOptionsDialog::AnimationOptionsDialogProc(HWND window, UINT message, WPARAM wParam,
                                                                     LPARAM lParam) {
  // The object pointer travels as the creation parameter and is kept in the window's user data.
  // Messages that arrive before WM_INITDIALOG find null there and get the default handling.
  if (message == WM_INITDIALOG) SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
  auto* dialog = reinterpret_cast<AnimationOptionsDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (dialog == nullptr) return FALSE;
  return dialog->HandleDialogMessage(window, message, wParam, lParam);
}

INT_PTR AnimationOptionsDialog::HandleDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Create has not yet received the handle at this point, and RefreshAll needs Window.
      Window = window;
      RefreshAll();
      return TRUE;
    case WM_COMMAND: {
      // Buttons act on their identifier whatever the notification; the lists only
      // on a selection change.
      const int id = LOWORD(wParam);
      // A list box also reports focus changes and double clicks through WM_COMMAND, so the two
      // list cases below have to look at this code.
      const int notification = HIWORD(wParam);
      switch (id) {
        case IDC_APPLY_CHANGES: ApplyChanges(); return FALSE;
        case IDC_SOURCE_SETS:
          if (notification != LBN_SELCHANGE) return FALSE;
          OnSourceSetSelected();
          return TRUE;
        case IDC_DEFINITION_LIST:
          if (notification != LBN_SELCHANGE) return FALSE;
          ShowDefinitionDetails();
          return TRUE;
        case IDC_SET_RANGE_START: SetRangeStartFromPosition(); return FALSE;
        case IDC_SET_RANGE_END: SetRangeEndFromPosition(); return FALSE;
        case IDC_ADD_DEFINITION: AddDefinition(); return FALSE;
        case IDC_REMOVE_DEFINITION: RemoveDefinition(); return FALSE;
        case IDC_DUPLICATE_SET: DuplicateSet(); return FALSE;
        default: return FALSE;
      }
    }
    case WM_HSCROLL:
      // Trackbars send WM_HSCROLL with their own handle in lParam. The null test also stops a
      // message without a control from matching when GetDlgItem finds no trackbar.
      if (reinterpret_cast<HWND>(lParam) == nullptr ||
          reinterpret_cast<HWND>(lParam) != GetDlgItem(window, IDC_POSITION_TRACKBAR)) {
        return FALSE;
      }
      ApplyTrackbarPosition();
      return TRUE;
    default:
      return FALSE;
  }
}

// Takes only digits and Backspace as typed characters, and commits the number on Enter or when the
// focus leaves. The commit goes through the dialog object found in the parent's user data.
LRESULT CALLBACK AnimationOptionsDialog::NumberEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before anything else, because a commit could destroy the window and pass_on would then
  // have nowhere to look the procedure up.
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_USERDATA));
  auto pass_on = [&] {
    return previous != nullptr ? CallWindowProcA(previous, window, message, wParam, lParam)
                               : DefWindowProcA(window, message, wParam, lParam);
  };
  HWND parent = GetParent(window);
  auto* dialog = reinterpret_cast<AnimationOptionsDialog*>(GetWindowLongPtrA(parent, GWLP_USERDATA));
  const int id = GetDlgCtrlID(window);
  switch (message) {
    case WM_SETFOCUS:
      SendMessageA(window, EM_SETSEL, 0, -1);
      return pass_on();
    case WM_KILLFOCUS:
      // Commits before the edit sees the message. Clicking another control therefore applies the
      // typed number first, and the button pressed next works with it.
      if (dialog != nullptr) dialog->CommitNumberEdit(id);
      return pass_on();
    case WM_GETDLGCODE:
      // Without these flags IsDialogMessageA would use Tab and Enter for its own navigation, and
      // the WM_CHAR case would not receive them.
      return pass_on() | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
    case WM_CHAR:
      if ((wParam >= '0' && wParam <= '9') || wParam == VK_BACK) return pass_on();
      if (wParam == VK_TAB) {
        const BOOL backwards = (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? TRUE : FALSE;
        // Moving the focus sends WM_KILLFOCUS to this edit, so Tab commits the number without a
        // call of its own.
        if (HWND next = GetNextDlgTabItem(parent, window, backwards)) SetFocus(next);
      } else if (wParam == VK_RETURN) {
        if (dialog != nullptr) dialog->CommitNumberEdit(id);
        if (IsWindow(window)) SendMessageA(window, EM_SETSEL, 0, -1);
      }
      // Other characters end here and do not reach the edit, including a minus sign and the
      // control characters of Ctrl shortcuts.
      return 0;
    default:
      return pass_on();
  }
}

void AnimationOptionsDialog::CommitNumberEdit(int id) {
  switch (id) {
    case IDC_POSITION_EDIT: CommitPositionEdit(); break;
    case IDC_RANGE_START_EDIT: CommitRangeStartEdit(); break;
    case IDC_RANGE_END_EDIT: CommitRangeEndEdit(); break;
    default: break;
  }
}

// ---- [SECTION] Source set and position ----

void AnimationOptionsDialog::RefreshAll() {
  // Both are needed: the window for its controls and the model for its sets. This makes the call
  // harmless before Create and after Destroy.
  if (Window == nullptr || Model == nullptr) return;
  HWND sets = GetDlgItem(Window, IDC_SOURCE_SETS);
  if (sets == nullptr) return;
  SendMessageA(sets, LB_RESETCONTENT, 0, 0);
  const UINT count = Model->GetNumAnimationSets();
  for (UINT i = 0; i < count; ++i) {
    ID3DXAnimationSet* set = Model->GetAnimationSet(i);
    const char* name = set != nullptr ? set->GetName() : nullptr;
    const char* text = (name != nullptr && name[0] != '\0') ? name : kUnnamedSet;
    const LRESULT item = SendMessageA(sets, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // Each row remembers the index of its set, so a row's place in the list need not equal the
    // index in the model.
    if (item >= 0) SendMessageA(sets, LB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    if (set != nullptr) set->Release();
  }
  EnableWindow(GetDlgItem(Window, IDC_POSITION_TRACKBAR), FALSE);
  SendDlgItemMessageA(Window, IDC_DEFINITION_LIST, LB_RESETCONTENT, 0, 0);
  // Resetting the list removed its selection, so this call releases the current set, clears track
  // 0 and disables the set controls.
  OnSourceSetSelected();
  RebuildDefinitionList();
}

// Makes the selected row's set the current one. The old reference is released first, so every
// early return leaves CurrentSet null, which is the sign for no set; index 0 alone does not mean
// that.
void AnimationOptionsDialog::OnSourceSetSelected() {
  if (CurrentSet != nullptr) CurrentSet->Release();
  CurrentSet = nullptr;
  CurrentSetIndex = 0;
  if (Window == nullptr || Model == nullptr) return;
  HWND sets = GetDlgItem(Window, IDC_SOURCE_SETS);
  if (sets == nullptr) return;

  const LRESULT item = SendMessageA(sets, LB_GETCURSEL, 0, 0);
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  UINT index = 0;
  if (item >= 0) {
    index = static_cast<UINT>(SendMessageA(sets, LB_GETITEMDATA, static_cast<WPARAM>(item), 0));
    if (ID3DXAnimationSet* set = Model->GetAnimationSet(index)) {
      // QueryInterface adds a reference of its own. That one ends up in CurrentSet, while the one
      // from GetAnimationSet is released right below.
      if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
        keyframed = nullptr;
      }
      set->Release();
    }
  }
  if (keyframed == nullptr) {
    EnableSetControls(false);
    Model->SetTrackAnimationSet(0, nullptr);
    return;
  }

  Model->SetTrackAnimationSet(0, keyframed);
  // Must precede EnableSetControls, which reads the length and the tick rate from CurrentSet.
  CurrentSet = keyframed;
  CurrentSetIndex = index;
  EnableSetControls(true);

  const char* name = CurrentSet->GetName();
  SetDlgItemTextA(Window, IDC_NEW_SET_NAME, (name != nullptr && name[0] != '\0') ? name : kUnnamedSet);
}

// Fits the trackbar to the current set or empties it, then resets position and range to 0. Asking
// to enable without a current set counts as disabling.
void AnimationOptionsDialog::EnableSetControls(bool enable) {
  HWND bar = GetDlgItem(Window, IDC_POSITION_TRACKBAR);
  if (bar == nullptr) return;
  if (enable && CurrentSet != nullptr) {
    EnableWindow(bar, TRUE);
    SendMessageA(bar, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(TruncateToTicks(SetLengthInTicks(CurrentSet))));
    // A mark for every second of the set.
    SendMessageA(bar, TBM_SETTICFREQ, static_cast<WPARAM>(TruncateToTicks(CurrentSet->GetSourceTicksPerSecond())),
                 0);
    SendMessageA(bar, TBM_SETPOS, FALSE, 0);
  } else {
    enable = false;
    EnableWindow(bar, FALSE);
    SendMessageA(bar, TBM_SETPOS, FALSE, 0);
    SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 0);
    SendMessageA(bar, TBM_SETTICFREQ, 0, 0);
    SendMessageA(bar, TBM_CLEARSEL, TRUE, 0);
  }
  for (int id : {IDC_SET_RANGE_START, IDC_SET_RANGE_END, IDC_ADD_DEFINITION, IDC_DUPLICATE_SET, IDC_POSITION_EDIT,
                 IDC_RANGE_START_EDIT, IDC_RANGE_END_EDIT, IDC_NEW_SET_NAME}) {
    EnableWindow(GetDlgItem(Window, id), enable ? TRUE : FALSE);
  }
  // The trackbar stands at 0 now. Setting the start and then the end from it collapses an old
  // range of 20 .. 50 first to 0 .. 50 and then to 0 .. 0.
  ApplyTrackbarPosition();
  SetRangeStartFromPosition();
  SetRangeEndFromPosition();
}

void AnimationOptionsDialog::ApplyTrackbarPosition() {
  if (Window == nullptr) return;
  UINT position = 0;
  if (CurrentSet != nullptr && Model != nullptr) {
    position = static_cast<UINT>(SendDlgItemMessageA(Window, IDC_POSITION_TRACKBAR, TBM_GETPOS, 0, 0));
    Model->SetTrackPosition(0, TrackPositionOfTick(CurrentSet, position));
    // Advancing by zero adds no time; the call follows the new track position so that the model is
    // evaluated there.
    Model->AdvanceTime(0.0, true, nullptr);
  }
  // Runs without a set too, and then shows 0.
  WriteNumber(Window, IDC_POSITION_EDIT, position);
}

void AnimationOptionsDialog::CommitPositionEdit() {
  if (CurrentSet == nullptr || Window == nullptr) return;
  const int typed = ReadNumber(Window, IDC_POSITION_EDIT);
  // The trackbar keeps the position within 0 .. N.
  SendDlgItemMessageA(Window, IDC_POSITION_TRACKBAR, TBM_SETPOS, TRUE, static_cast<LPARAM>(typed));
  // Reads the position back from the trackbar, so the edit shows the limited value: with N = 100 a
  // typed 250 turns into 100.
  ApplyTrackbarPosition();
}

// Gives the position to use as a range limit, at most the set's length, or 0 when there is no set.
UINT AnimationOptionsDialog::TrackbarPositionInRange() {
  if (CurrentSet == nullptr || Window == nullptr) return 0;
  const UINT position = static_cast<UINT>(SendDlgItemMessageA(Window, IDC_POSITION_TRACKBAR, TBM_GETPOS, 0, 0));
  const UINT length = SetLengthInTicks(CurrentSet);
  return position < length ? position : length;
}

// ---- [SECTION] Range ----

void AnimationOptionsDialog::ShowRange() {
  // Brings the trackbar's selection and both edits in line with RangeStart and RangeEnd. Callers
  // put the two in order first; cutting both to the same length keeps start <= end.
  if (Window == nullptr) return;
  if (CurrentSet != nullptr) {
    const UINT length = SetLengthInTicks(CurrentSet);
    if (RangeStart > length) RangeStart = length;
    if (RangeEnd > length) RangeEnd = length;
  }
  // The start is sent without a redraw and the end with one, so the bar is painted once with both
  // values.
  SendDlgItemMessageA(Window, IDC_POSITION_TRACKBAR, TBM_SETSELSTART, FALSE, static_cast<LPARAM>(RangeStart));
  SendDlgItemMessageA(Window, IDC_POSITION_TRACKBAR, TBM_SETSELEND, TRUE, static_cast<LPARAM>(RangeEnd));
  WriteNumber(Window, IDC_RANGE_START_EDIT, RangeStart);
  WriteNumber(Window, IDC_RANGE_END_EDIT, RangeEnd);
}

void AnimationOptionsDialog::SetRangeStartFromPosition() {
  const UINT position = TrackbarPositionInRange();
  RangeStart = position;
  // A start beyond the end takes the end along: with 10 .. 50 marked and the position at 70, the
  // range becomes 70 .. 70.
  if (position > RangeEnd) RangeEnd = position;
  ShowRange();
}

void AnimationOptionsDialog::SetRangeEndFromPosition() {
  const UINT position = TrackbarPositionInRange();
  RangeEnd = position;
  // The mirror case of the start: with 40 .. 90 marked and the position at 15, the range becomes
  // 15 .. 15.
  if (position < RangeStart) RangeStart = position;
  ShowRange();
}

void AnimationOptionsDialog::CommitRangeStartEdit() {
  if (CurrentSet == nullptr || Window == nullptr) return;
  // A negative number reads as a huge unsigned one, which ShowRange cuts to N.
  RangeStart = static_cast<UINT>(ReadNumber(Window, IDC_RANGE_START_EDIT));
  // Done before the cut to N: with N = 100 and an end of 80, a typed start of 250 gives 250 ..
  // 250, and ShowRange makes it 100 .. 100.
  if (RangeStart > RangeEnd) RangeEnd = RangeStart;
  ShowRange();
}

void AnimationOptionsDialog::CommitRangeEndEdit() {
  if (CurrentSet == nullptr || Window == nullptr) return;
  RangeEnd = static_cast<UINT>(ReadNumber(Window, IDC_RANGE_END_EDIT));
  // A typed end of 30 with a start of 50 gives 30 .. 30; the number typed last wins.
  if (RangeEnd < RangeStart) RangeStart = RangeEnd;
  ShowRange();
}
