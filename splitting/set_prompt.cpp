// The prompts of the "Animation Sets" dialog: see set_prompt.h.
#include "set_prompt.h"

#include "resource.h"

namespace {

// Fills the controls from the caller's SetPrompt at WM_INITDIALOG and keeps its address in the
// window's user data, so that later messages work on the same object. OK passes the typed text and
// the box to `accept`: a refusal shows its message and selects the text again, while acceptance or
// Cancel ends the modal loop that RunSetPrompt is waiting in.
INT_PTR CALLBACK SetPromptProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
    auto* prompt = reinterpret_cast<SetPrompt*>(lParam);
    if (prompt->window != nullptr) *prompt->window = window;
    if (!prompt->explanation.empty()) SetDlgItemTextA(window, IDC_PROMPT_TEXT, prompt->explanation.c_str());
    SetDlgItemTextA(window, IDC_PROMPT_EDIT, prompt->initial.c_str());
    CheckDlgButton(window, IDC_PROMPT_KEEP_SPEED, prompt->keepSpeed ? BST_CHECKED : BST_UNCHECKED);
    HWND edit = GetDlgItem(window, IDC_PROMPT_EDIT);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return FALSE;  // the focus is set
  }
  // Null until WM_INITDIALOG has stored it; a dialog gets messages such as WM_SETFONT before that.
  auto* prompt = reinterpret_cast<SetPrompt*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (prompt == nullptr || message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: {
      char text[512] = {};
      GetDlgItemTextA(window, IDC_PROMPT_EDIT, text, sizeof(text));
      // Stored before the check, so the field has the box's state even when a refusal is followed
      // by Cancel.
      prompt->keepSpeed = IsDlgButtonChecked(window, IDC_PROMPT_KEEP_SPEED) == BST_CHECKED;
      std::string refusal;
      if (prompt->accept && !prompt->accept(text, prompt->keepSpeed, &refusal)) {
        MessageBoxA(window, refusal.c_str(), prompt->refusalCaption, MB_OK | MB_ICONWARNING);
        HWND edit = GetDlgItem(window, IDC_PROMPT_EDIT);
        SetFocus(edit);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        return TRUE;
      }
      EndDialog(window, IDOK);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(window, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR RunSetPrompt(HWND owner, SetPrompt& prompt) {
  const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(prompt.templateId), owner,
                                         SetPromptProc, reinterpret_cast<LPARAM>(&prompt));
  // The dialog is destroyed by now, so the caller must not keep its handle.
  if (prompt.window != nullptr) *prompt.window = nullptr;
  return result;
}
