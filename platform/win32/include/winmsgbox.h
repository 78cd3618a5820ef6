// Message boxes: MessageBoxA with its button, icon and default-button flags and the
// results it returns. Shown as a Qt message box owned by the given window; tests
// answer it through the seam in win32_test_seams.h.
#pragma once

#include <wintypes.h>

#include "winstyles.h"  // IDOK ... IDCONTINUE

// ---- Buttons ----
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L

// ---- Icons ----
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_USERICON 0x00000080L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONSTOP MB_ICONHAND

// ---- Default button ----
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L

// ---- Modality and placement ----
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_NOFOCUS 0x00008000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000L
#define MB_TOPMOST 0x00040000L
#define MB_RIGHT 0x00080000L
#define MB_RTLREADING 0x00100000L

#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#define MB_MODEMASK 0x00003000L
#define MB_MISCMASK 0x0000C000L

// Shows `text` under the caption `caption` ("Error" when null) with the buttons and
// icon of `type`, modal to `owner` (disabled while the box is up). Returns the
// IDOK...IDCONTINUE value of the button pressed; closing the box counts as IDCANCEL
// when there is a Cancel button and as IDOK for a lone OK. Returns 0 for an owner
// that is not a live window or an unknown button combination.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
