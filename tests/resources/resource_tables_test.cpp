// Keyshear's compiled resources hold exactly the dialogs and the menu the program is
// built around: identifiers, texts, styles, rectangles and order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <keyshear_resources.h>

namespace {

using ks::win32::DialogControlResource;
using ks::win32::DialogResource;
using ks::win32::MenuItemResource;

// Searches the table in order and returns a pointer to the entry itself, not a copy. An unknown id
// gives null, so callers assert on the result before using it.
const DialogResource* Dialog(WORD id) {
  for (const DialogResource& d : KeyshearResources().dialogs)
    if (d.id == id) return &d;
  return nullptr;
}

// One row of a dialog template. Several controls may share the id -1, so a row is matched by its
// place in the list and not by its id. The text must not be null, since it goes into the trace
// message.
struct ExpectedControl {
  int id;
  const char* className;
  const char* text;
  int x, y, cx, cy;
  DWORD style;
};

// Compares the controls pair by pair in template order, which also sets the tab order; two swapped
// controls fail even if both are otherwise right.
void ExpectControls(const DialogResource& dialog, const std::vector<ExpectedControl>& expected) {
  // Stops before the loop could index past the shorter list. The fatal check leaves only this
  // helper, and the calling test continues.
  ASSERT_EQ(dialog.controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const DialogControlResource& c = dialog.controls[i];
    const ExpectedControl& e = expected[i];
    // Adds the control's place, counted from 1, its text and its id to each failure below, since
    // ids of -1 alone would not tell which control is meant.
    SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + e.text + "\" id " + std::to_string(e.id));
    EXPECT_EQ(c.id, e.id);
    // Window class names are not case-sensitive, so `Button` and `BUTTON` are equal here, while
    // texts must match exactly.
    EXPECT_STRCASEEQ(c.class_name, e.className);
    EXPECT_STREQ(c.text, e.text);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
    // Styles are compared as whole values, so an extra flag fails as well as a missing one; the
    // message prints both in hexadecimal.
    EXPECT_EQ(c.style, e.style) << std::hex << c.style << " vs " << e.style;
    EXPECT_EQ(c.ex_style, 0u);
  }
}

// Flags common to the controls of both dialogs; the shorthands in the tests add to them.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST(KeyshearResources, AnimationOptionsDialog) {
  const DialogResource* d = Dialog(9);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->extended);
  EXPECT_STREQ(d->caption, "Animation Options");
  EXPECT_STREQ(d->font_name, "MS Shell Dlg");
  EXPECT_EQ(d->point_size, 8);
  EXPECT_EQ(d->cx, 309);
  EXPECT_EQ(d->cy, 239);
  // The exact comparison already excludes other flags; the next check names the two whose absence
  // matters to the user.
  EXPECT_EQ(d->style, DWORD(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
  EXPECT_EQ(d->style & (WS_SYSMENU | WS_VISIBLE), 0u) << "no close box, hidden until shown";
  EXPECT_EQ(d->menu_name, nullptr);

  // Group boxes have no WS_TABSTOP, so the Tab key passes over these frames.
  const DWORD group = kChild | BS_GROUPBOX;
  const DWORD button = kChild | WS_TABSTOP | BS_PUSHBUTTON;
  // LBS_SORT orders items by text, so a row number in these lists need not be the order in which
  // items were added.
  const DWORD list = kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY |
                     LBS_NOINTEGRALHEIGHT;
  const DWORD edit = kChild | WS_TABSTOP | WS_BORDER;
  // The rows follow the template and not the ids: 1019 comes after 1025, and 1017 before 1026.
  // Sorting them by id would break the comparison.
  ExpectControls(*d, {
      {1015, "BUTTON", "New Animation Definitions", 7, 108, 295, 100, group},
      {1016, "BUTTON", "Animation Control", 7, 7, 295, 80, group},
      {1018, "LISTBOX", "", 17, 27, 88, 48, list},
      {1020, "msctls_trackbar32", "", 116, 26, 139, 14,
       kChild | WS_TABSTOP | TBS_AUTOTICKS | TBS_TOP | TBS_ENABLESELRANGE},
      {1021, "EDIT", "", 255, 28, 35, 12, edit | ES_AUTOHSCROLL},
      {1022, "BUTTON", "Set Range Start", 114, 50, 63, 12, button},
      {1023, "BUTTON", "Set Range End", 114, 67, 63, 12, button},
      {1024, "EDIT", "", 181, 51, 37, 12, edit},
      {1025, "EDIT", "", 181, 67, 37, 12, edit},
      {1019, "LISTBOX", "", 17, 131, 88, 47, list},
      {1017, "BUTTON", "Apply Changes", 235, 217, 67, 15, button},
      {1026, "EDIT", "", 227, 59, 63, 13, edit | ES_AUTOHSCROLL},
      {-1, "BUTTON", "New Set Name", 223, 47, 72, 33, group | BS_CENTER},
      {-1, "BUTTON", "Current Animation Set Position (in ticks)", 114, 17, 181, 28, group},
      {-1, "BUTTON", "Animation Sets", 13, 17, 97, 63, group},
      {1027, "BUTTON", "Add Definition", 235, 90, 67, 15, button},
      {-1, "BUTTON", "Animation Sets", 13, 119, 97, 82, group},
      {1028, "BUTTON", "Remove Definition", 17, 181, 89, 15, button},
      {1029, "EDIT", "", 116, 122, 177, 79,
       edit | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_HSCROLL},
      {1030, "BUTTON", "Duplicate Set", 163, 90, 67, 15, button},
  });
}

TEST(KeyshearResources, Direct3DSettingsDialog) {
  const DialogResource* d = Dialog(103);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->caption, "Direct3D Settings");
  EXPECT_STREQ(d->font_name, "Tahoma");
  EXPECT_EQ(d->point_size, 8);
  EXPECT_EQ(d->cx, 477);
  EXPECT_EQ(d->cy, 154);
  // Unlike dialog 9, this one has a close box and is visible as soon as it is created.
  EXPECT_EQ(d->style, DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                            DS_CENTER | DS_SETFONT));

  const DWORD label = kChild | WS_GROUP | SS_LEFT;
  const DWORD group = kChild | BS_GROUPBOX;
  // The height of a drop-down combo box includes its opened list, which is why the rows below give
  // 100 or 200 beside labels only 8 high.
  const DWORD combo = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
  const DWORD radio = kChild | WS_TABSTOP | BS_AUTORADIOBUTTON;
  // WS_GROUP on 1006 opens the radio group, 1008 joins it by having no such flag, and the "Device
  // settings" box closes it with its own. Automatic radio buttons clear the others within their
  // group, so moving the flag would change which buttons exclude each other.
  ExpectControls(*d, {
      {IDOK, "BUTTON", "OK", 368, 136, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {IDCANCEL, "BUTTON", "Cancel", 421, 136, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
      {-1, "BUTTON", "Adapter and device", 7, 7, 196, 50, group},
      {-1, "STATIC", "Display &Adapter:", 17, 20, 62, 8, label},
      {1001, "COMBOBOX", "", 83, 18, 114, 100, combo},
      {-1, "STATIC", "Render &Device:", 17, 38, 62, 8, label},
      {1002, "COMBOBOX", "", 83, 36, 114, 100, combo},
      {-1, "BUTTON", "Display mode settings", 7, 59, 196, 72, group},
      {-1, "STATIC", "Adapter F&ormat:", 17, 75, 62, 8, label},
      {1003, "COMBOBOX", "", 83, 73, 114, 100, combo},
      {-1, "STATIC", "&Resolution:", 17, 93, 62, 8, label},
      {1004, "COMBOBOX", "", 83, 91, 64, 200, combo},
      {-1, "STATIC", "R&efresh Rate:", 17, 111, 62, 8, label},
      {1005, "COMBOBOX", "", 83, 109, 64, 200, combo},
      {1006, "BUTTON", "&Windowed", 151, 94, 47, 8, radio | WS_GROUP},
      {1008, "BUTTON", "&Fullscreen", 151, 111, 47, 8, radio},
      {-1, "BUTTON", "Device settings", 207, 7, 264, 124, group | WS_GROUP},
      {-1, "STATIC", "&Back Buffer Format:", 219, 21, 95, 8, label},
      {1009, "COMBOBOX", "", 320, 19, 142, 100, combo},
      {-1, "STATIC", "De&pth-Stencil Buffer Format:", 219, 39, 96, 8, label},
      {1011, "COMBOBOX", "", 320, 37, 142, 100, combo},
      {-1, "STATIC", "&Multisample Type:", 219, 57, 96, 8, label},
      {1012, "COMBOBOX", "", 320, 55, 142, 100, combo},
      {-1, "STATIC", "Multisample &Quality:", 219, 75, 96, 8, label},
      {1010, "COMBOBOX", "", 320, 73, 142, 100, combo},
      {-1, "STATIC", "&Vertex Processing:", 219, 93, 96, 8, label},
      {1013, "COMBOBOX", "", 320, 91, 142, 100, combo},
      {-1, "STATIC", "Present &Interval:", 219, 111, 96, 8, label},
      {1014, "COMBOBOX", "", 320, 109, 142, 100, combo},
  });
}

// The menu as an indented outline: "text id" per item, "-" for separators.
void Outline(std::span<const MenuItemResource> items, int depth, std::string* out) {
  // Appends to the caller's string in table order, with a popup's children directly below its line
  // and one level deeper.
  for (const MenuItemResource& item : items) {
    // Two spaces per level: "&Solid" at depth 2 becomes `    &Solid 40013`. An item with empty
    // text still gets the space before its id, so 40070 at depth 2 has five spaces in front.
    out->append(static_cast<std::size_t>(depth) * 2, ' ');
    if (item.flags & MF_SEPARATOR) {
      *out += "-\n";
    } else if (item.flags & MF_POPUP) {
      *out += std::string(item.text) + " >\n";
      Outline(item.children, depth + 1, out);
    } else {
      *out += std::string(item.text) + " " + std::to_string(item.id) + "\n";
    }
    // The compiled menu carries no initial checked or disabled state. The check is not fatal, so
    // the outline is still completed for the comparison.
    EXPECT_EQ(item.flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED), 0u) << item.text;
  }
}

TEST(KeyshearResources, MainMenu) {
  // Must be fatal, because the next line takes the first menu.
  ASSERT_EQ(KeyshearResources().menus.size(), 1u);
  const ks::win32::MenuResource& menu = KeyshearResources().menus[0];
  EXPECT_EQ(menu.id, 101);
  std::string outline;
  Outline(menu.items, 0, &outline);
  // The program's own menus come first, as they always were (with the keys shown
  // after the items and "Recent Files", filled at run time); menus added for the
  // desktop follow them.
  const std::string specified =
            "&File >\n"
            "  &Open\tCtrl+O 40001\n  -\n  Save &As\tCtrl+Shift+S 40039\n  -\n  &Change Device 40009\n  -\n"
            "  Recent Files >\n     40070\n  -\n"
            "  E&xit\tCtrl+Q 40006\n"
            "&Camera >\n"
            "  &First Person Mode 40036\n  &Orbit Mode 40037\n"
            "&Render States >\n"
            "  &Fill Mode >\n    &Solid 40013\n    &Wireframe 40014\n"
            "  -\n"
            "  F&ilter >\n"
            "    Mi&nification >\n"
            "      &None 40018\n      &Point 40019\n      &Linear 40020\n      &Anisotropic 40021\n"
            "    &Magnification >\n"
            "      &None 40022\n      &Point 40023\n      &Linear 40024\n      &Anisotropic 40025\n"
            "    -\n"
            "    &Set Max Anisotropy >\n"
            "      &1 40026\n      &2 40027\n      &4 40028\n      &8 40029\n      &16 40030\n"
            "      &32 40031\n      &64 40032\n"
            "  &Mip Filter >\n    &None 40015\n    &Point 40016\n    &Linear 40017\n";
  // Only the start of the outline is compared, so menus added later do not disturb it. If the
  // outline is shorter, substr returns what there is and the comparison fails with both texts
  // shown.
  EXPECT_EQ(outline.substr(0, specified.size()), specified);
  // The search starts where the fixed part ends, so a match proves that the menu comes after it.
  // The order of the View, Animation and Help menus among themselves is left open.
  EXPECT_NE(outline.find("&View >\n  &Frame Model\tF 40100\n  &Reset View\tHome 40101\n", specified.size()),
            std::string::npos)
      << outline;
  EXPECT_NE(outline.find("&Animation >\n  &Play\tSpace 40060\n  &Loop Range 40061\n  -\n  Speed >\n"
                         "    \u00bc\u00d7 40062\n    \u00bd\u00d7 40063\n    1\u00d7 40064\n    2\u00d7 40065\n"
                         "  -\n  Animation &Sets... 40050\n",
                         specified.size()),
            std::string::npos)
      << outline;
  EXPECT_NE(outline.find("&Help >\n  &About Keyshear\tF1 40066\n", specified.size()), std::string::npos) << outline;
}

TEST(KeyshearResources, IconAndCommandPrompts) {
  ASSERT_EQ(KeyshearResources().icons.size(), 1u);
  const ks::win32::IconResource& icon = KeyshearResources().icons[0];
  EXPECT_EQ(icon.id, 102);
  // An icon file starts with a six-byte header of three little-endian 16-bit values; bytes 2 and 4
  // read below are the low bytes of the type and the image count.
  ASSERT_GE(icon.data.size(), 6u);
  EXPECT_EQ(icon.data[2], 1);  // an icon, not a cursor
  EXPECT_GE(icon.data[4], 1);  // at least one image

  // One prompt per command from 40009 to 40037 that the menu has, and 57601.
  std::vector<UINT> ids;
  // Ids are collected in table order for the exact comparison at the end; the range check here
  // names a stray id directly.
  for (const ks::win32::StringResource& s : KeyshearResources().strings) {
    EXPECT_TRUE((s.id >= 40009 && s.id <= 40037) || s.id == 57601) << s.id;
    // A newline divides the status prompt from the short tip, so each string must contain one.
    EXPECT_NE(std::string(s.text).find('\n'), std::string::npos) << "prompt and tip: " << s.id;
    ids.push_back(s.id);
  }
  // The list has 24 ids: 40009, the twenty from 40013 to 40032, then 40036, 40037 and 57601.
  // Comparing whole vectors also catches a gap, a duplicate or a changed order, which the range
  // check lets through; 40010, for example, passes there and fails here.
  std::vector<UINT> expected{40009};
  for (UINT id = 40013; id <= 40032; ++id) expected.push_back(id);
  expected.insert(expected.end(), {40036, 40037, 57601});
  EXPECT_EQ(ids, expected);
}

}  // namespace
