// The small modal prompts of the "Animation Sets" dialog: a line of text to type (a
// new name, a rate), an explanation, and for a rate the "Keep the speed" box. OK
// hands the answer to the caller's check, and a refusal is shown while the prompt
// stays open, so the user can correct what was typed. Internal to splitting/.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

struct SetPrompt {
  int templateId = 0;       // IDD_RENAME_SET or IDD_SET_TICKS_PER_SECOND
  std::string explanation;  // for IDC_PROMPT_TEXT; empty keeps the template's
  std::string initial;      // the edit's text at first, all selected
  bool keepSpeed = false;   // the check box, in and out (where the template has one)
  // Applies the answer; false with the message to show when it is refused.
  std::function<bool(const std::string& text, bool keepSpeed, std::string* refusal)> accept;
  const char* refusalCaption = "Animation Sets";
  HWND* window = nullptr;  // receives the prompt's window while it is shown
};

// Runs the prompt owned by `owner`: IDOK once an answer was accepted, IDCANCEL.
INT_PTR RunSetPrompt(HWND owner, SetPrompt& prompt);
