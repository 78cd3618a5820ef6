// Compiled resources: the records the resource compiler (tools/rc) emits from a
// resource script, and the registry through which the window system finds a module's
// dialog templates, menus, icons and strings by identifier.
//
// A program registers its generated tables once, before the first LoadMenuA,
// LoadIconA, CreateDialogParamA or DialogBoxParamA:
//
//     ks::win32::RegisterResources(nullptr, KeyshearResources());
//
// A null module handle stands for the executable's own module, both when registering
// and when looking up, exactly as GetModuleHandleA(NULL) names the executable.
#pragma once

#include <cstddef>
#include <span>

#include <wintypes.h>

#include "winstyles.h"

namespace ks::win32 {

// One control of a dialog template, in template order (which is the tab order).
// Dialog units throughout.
struct DialogControlResource {
  // Window class as written in the script: "BUTTON", "EDIT", "STATIC", "LISTBOX",
  // "COMBOBOX", "msctls_trackbar32", ... (compare without regard to letter case).
  const char* class_name;
  const char* text;  // never null; "" for controls without text
  int id;            // -1 for the controls scripts name IDC_STATIC or -1
  DWORD style;       // includes WS_CHILD and the script's defaults for the keyword
  DWORD ex_style;
  short x;
  short y;
  short cx;
  short cy;
};

// A dialog template. `extended` marks a DIALOGEX template; both kinds carry the same
// fields here (weight, italic and charset are the defaults for a plain DIALOG).
struct DialogResource {
  WORD id;
  bool extended;
  DWORD style;  // DS_SETFONT is set whenever font_name is
  DWORD ex_style;
  short x;
  short y;
  short cx;
  short cy;
  const char* caption;       // never null
  const char* menu_name;     // null when the template has no menu
  const char* window_class;  // null for the standard dialog class
  const char* font_name;     // null when the template has no FONT statement
  WORD point_size;
  WORD weight;   // FW_* value; 0 means normal
  BYTE italic;   // 0 or 1
  BYTE charset;  // 1 (DEFAULT_CHARSET) unless the script says otherwise
  std::span<const DialogControlResource> controls;
};

// One entry of a menu: a command item, a separator, or a pop-up with its own items.
// Flags are the MF_* bits of winstyles.h: MF_POPUP, MF_SEPARATOR, MF_CHECKED,
// MF_GRAYED, MF_DISABLED, MF_MENUBARBREAK, MF_MENUBREAK, MF_HELP.
struct MenuItemResource {
  const char* text;  // with '&' mnemonics and "\t" accelerator text; "" for a separator
  UINT id;           // command identifier; 0 for pop-ups and separators
  UINT flags;
  std::span<const MenuItemResource> children;  // the pop-up's items, empty otherwise
};

// A menu bar: its top-level entries, normally pop-ups.
struct MenuResource {
  WORD id;
  std::span<const MenuItemResource> items;
};

// An icon group: the bytes of the .ico file the script named, holding one or more
// images of different sizes (the format Qt's "ico" image reader takes).
struct IconResource {
  WORD id;
  std::span<const BYTE> data;
};

struct StringResource {
  UINT id;
  const char* text;
};

// Everything one module carries. The spans point into static tables.
struct ResourceModule {
  std::span<const DialogResource> dialogs;
  std::span<const MenuResource> menus;
  std::span<const IconResource> icons;
  std::span<const StringResource> strings;
};

// Makes module's resources findable. Registering the same module again replaces its
// tables. The tables must outlive the registration.
void RegisterResources(HINSTANCE module, const ResourceModule& resources);
void UnregisterResources(HINSTANCE module);

// The handle that stands for the executable's own module (what GetModuleHandleA(NULL)
// returns and what a null module means in the calls below).
HINSTANCE ExecutableModule();

// Lookups by name as the resource calls take them: MAKEINTRESOURCE(id), or a string
// "#<decimal id>". Anything else (or an unknown module or id) finds nothing (null).
const DialogResource* FindDialogResource(HINSTANCE module, LPCSTR name);
const MenuResource* FindMenuResource(HINSTANCE module, LPCSTR name);
const IconResource* FindIconResource(HINSTANCE module, LPCSTR name);
const StringResource* FindStringResource(HINSTANCE module, UINT id);

}  // namespace ks::win32
