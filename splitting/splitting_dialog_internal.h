// Helpers shared by the two source files of the "Animation Options" dialog.
#pragma once

#include <windows.h>

#include <d3dx9.h>

namespace splitting_dialog {

// The text that stands for a set or definition without a name.
inline constexpr const char kUnnamedSet[] = "Unnamed Animation Set";

// A value for the trackbar truncated from a double, held within 0 .. INT_MAX (a
// trackbar position is a signed 32-bit value).
UINT TruncateToTicks(double value);
// The number typed into edit `id` (at most 127 characters), read as atoi reads it;
// a number beyond an int is held at the int's limit.
int ReadNumber(HWND dialog, int id);
// Writes `value` in decimal into edit `id`.
void WriteNumber(HWND dialog, int id, UINT value);

}  // namespace splitting_dialog
