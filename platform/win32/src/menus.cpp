// Menus: a tree of items loaded from a compiled menu resource (or built with
// CreateMenu/AppendMenuA), shown as a Qt menu bar while attached to a window.
//
// The item records are the truth; Qt actions mirror them. An activated item posts
// WM_COMMAND with its identifier; a greyed or disabled item is a disabled action and
// sends nothing. Opening a pop-up sends WM_INITMENUPOPUP first. Qt never changes a
// check mark on its own: after a click the actions are set back to the records, and
// only CheckMenuItem and CheckMenuRadioItem move marks, with Windows' return values.
//
// Index of this file
//   [SECTION] Records
//   [SECTION] Qt widgets
//   [SECTION] Calls
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <cctype>
#include <unordered_map>

#include "port_state.h"

namespace ks::win32 {
namespace {

// MFT_RADIOCHECK: the item shows a radio mark rather than a check mark.
constexpr UINT kRadioCheck = 0x00000200;

// ---- [SECTION] Records ----

struct MenuItem {
  // UTF-8 text. An ampersand marks the mnemonic, and a tab separates the label from its shortcut
  // text.
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP, kRadioCheck
  // Set only for an item that opens a pop-up. DestroyMenu puts it back to null when that pop-up is
  // destroyed on its own, while MF_POPUP stays in the flags.
  HMENU popup = nullptr;
  // Null while the menu has no widgets. QPointer also clears itself when Qt deletes the action, so
  // a test for null is enough before use.
  QPointer<QAction> action;
};

struct Menu {
  std::vector<MenuItem> items;
  bool popup = false;
  HWND window = nullptr;  // attached menu bar: its window
  // The menu whose item opens this one, null at the root. WindowOf and RootMenuOf climb these
  // links, because only the root records a window.
  HMENU parent = nullptr;
  QPointer<QMenuBar> bar;
  QPointer<QMenu> qmenu;
  QPointer<QActionGroup> radio_group;
};

struct MenuTable {
  // Keyed by handle value. Adding a menu does not move the other records, so a Menu pointer holds
  // until that menu is erased. Pointers into a menu's items do not survive an append or a
  // deletion.
  std::unordered_map<ULONG_PTR, Menu> menus;
  ULONG_PTR next_handle = 0x400010;
};

// The table is allocated once and not freed, so it is still there for calls made while static
// objects are destroyed at exit.
MenuTable& Menus() {
  static auto* table = new MenuTable();
  return *table;
}

Menu* FindMenu(HMENU handle) {
  auto& menus = Menus().menus;
  auto it = menus.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == menus.end() ? nullptr : &it->second;
}

HMENU NewMenu(bool popup) {
  auto handle = reinterpret_cast<HMENU>(Menus().next_handle);
  // The counter only grows, so the handle of a destroyed menu is not handed out again soon and a
  // stale one fails in FindMenu. The first menu gets 0x400010, the second 0x400014.
  Menus().next_handle += 4;
  Menus().menus[reinterpret_cast<ULONG_PTR>(handle)].popup = popup;
  return handle;
}

// Builds depth first: a pop-up item calls back in with its children and this menu's handle as
// their parent. Only records are made here; widgets wait until the menu is attached to a window.
HMENU BuildFrom(std::span<const MenuItemResource> items, bool popup, HMENU parent) {
  HMENU handle = NewMenu(popup);
  for (const MenuItemResource& resource : items) {
    MenuItem item;
    item.text = resource.text != nullptr ? resource.text : "";
    item.id = resource.id;
    // Only state and kind bits are kept. A radio mark does not come from the resource;
    // CheckMenuRadioItem sets it later.
    item.flags = resource.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
    if ((resource.flags & MF_POPUP) != 0) item.popup = BuildFrom(resource.children, true, handle);
    FindMenu(handle)->items.push_back(std::move(item));
  }
  FindMenu(handle)->parent = parent;
  return handle;
}

// An item by command (searched through the pop-ups too) or by position. `owner` is
// the menu that holds it.
MenuItem* FindItem(HMENU handle, UINT id, UINT flags, HMENU* owner) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return nullptr;
  if ((flags & MF_BYPOSITION) != 0) {
    // A position counts within this menu alone and is not looked for in pop-ups. With three items,
    // 0 to 2 are valid and 3 gives null.
    if (id >= menu->items.size()) return nullptr;
    if (owner != nullptr) *owner = handle;
    return &menu->items[id];
  }
  // This menu's own items come before those of its pop-ups, and the first match wins when an
  // identifier occurs twice. Pop-up items and separators cannot be found by command, only by
  // position.
  for (MenuItem& item : menu->items) {
    if ((item.flags & MF_POPUP) == 0 && (item.flags & MF_SEPARATOR) == 0 && item.id == id) {
      if (owner != nullptr) *owner = handle;
      return &item;
    }
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    HMENU popup = menu->items[i].popup;
    if (popup == nullptr) continue;
    if (MenuItem* found = FindItem(popup, id, flags, owner)) return found;
  }
  return nullptr;
}

// ---- [SECTION] Qt widgets ----

// The attached window of a menu or of the menu bar it belongs to.
HWND WindowOf(HMENU handle) {
  // Climbs from a nested pop-up to the root. The result is null for a menu that is not attached,
  // which callers take to mean that there are no widgets to update and nobody to notify.
  for (Menu* menu = FindMenu(handle); menu != nullptr; menu = FindMenu(menu->parent)) {
    if (menu->window != nullptr) return menu->window;
    if (menu->parent == nullptr) break;
  }
  return nullptr;
}

void SyncAction(const MenuItem& item) {
  if (item.action == nullptr) return;
  item.action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
  bool checked = (item.flags & MF_CHECKED) != 0;
  if ((item.flags & MF_POPUP) == 0) {
    // A plain unchecked item is left uncheckable, so a click cannot give it a mark. A checked item
    // or a radio item has to be checkable for Qt to draw its mark, so a click can toggle it until
    // SyncMenu sets it back.
    item.action->setCheckable(checked || (item.flags & kRadioCheck) != 0);
    item.action->setChecked(checked);
  }
}

// Brings the actions of one menu in line with its records, without going into its pop-ups. With no
// widgets it changes nothing, so callers need not check whether the menu is attached.
void SyncMenu(HMENU handle) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return;
  for (MenuItem& item : menu->items) {
    // Radio items join the menu's exclusive group so that Qt draws radio marks.
    if (item.action != nullptr && (item.flags & kRadioCheck) != 0 && menu->qmenu != nullptr) {
      if (menu->radio_group == nullptr) {
        menu->radio_group = new QActionGroup(menu->qmenu);
        // ExclusiveOptional allows a group with no checked action. Plain exclusivity would refuse
        // to clear the last mark, yet the records may hold a radio group with none set.
        menu->radio_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
      }
      if (item.action->actionGroup() != menu->radio_group) menu->radio_group->addAction(item.action);
    }
  }
  // Set unchecked items first: an exclusive group would otherwise undo a new mark.
  for (MenuItem& item : menu->items) {
    if ((item.flags & MF_CHECKED) == 0) SyncAction(item);
  }
  for (MenuItem& item : menu->items) {
    if ((item.flags & MF_CHECKED) != 0) SyncAction(item);
  }
}

void FillQMenu(QWidget* container, HMENU handle);

// Makes the action for one item and adds it to the container, which owns it. For a pop-up it
// builds the whole submenu through FillQMenu, so the two functions recurse together down the tree.
QAction* MakeAction(QWidget* container, HMENU owner, size_t index) {
  Menu* menu = FindMenu(owner);
  MenuItem& item = menu->items[index];
  QString text = FromUtf8(item.text);
  if ((item.flags & MF_SEPARATOR) != 0) {
    auto* separator = new QAction(container);
    separator->setSeparator(true);
    container->addAction(separator);
    return separator;
  }
  if ((item.flags & MF_POPUP) != 0 && item.popup != nullptr) {
    auto* qmenu = new QMenu(text, container);
    // Must be set before FillQMenu, whose final SyncMenu needs the QMenu as the parent of the
    // radio group.
    FindMenu(item.popup)->qmenu = qmenu;
    FillQMenu(qmenu, item.popup);
    HMENU popup = item.popup;
    // The handler keeps handles and a position, not pointers, and looks the records up when the
    // pop-up opens. The position is fixed at build time, so removing an item calls for new
    // widgets; DeleteMenu sees to that.
    QObject::connect(qmenu, &QMenu::aboutToShow, [popup, owner, index] {
      HWND window = WindowOf(popup);
      if (window != nullptr) {
        // Sent rather than posted, so the window can check or grey items before the pop-up
        // appears.
        SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                     MAKELPARAM(static_cast<WORD>(index), FALSE));
      }
    });
    QAction* action = qmenu->menuAction();
    container->addAction(action);
    return action;
  }
  // "text\tAccelerator": Qt shows the part after the tab as shortcut text without
  // registering a shortcut.
  auto* action = new QAction(text, container);
  // Copied into the connection below, so the action keeps sending this identifier for as long as
  // it exists.
  UINT id = item.id;
  QObject::connect(action, &QAction::triggered, [owner, id] {
    if (Menu* m = FindMenu(owner)) {
      // Qt may have toggled the mark; the records decide.
      SyncMenu(owner);
      (void)m;
    }
    HWND window = WindowOf(owner);
    // Posted, so the command runs from the message loop after Qt has finished handling the click.
    // The zero high word tells the window that the command came from a menu.
    if (window != nullptr) PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  });
  container->addAction(action);
  return action;
}

void FillQMenu(QWidget* container, HMENU handle) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    QAction* action = MakeAction(container, handle, i);
    menu = FindMenu(handle);
    menu->items[i].action = action;
  }
  // Runs once all actions are stored, because radio grouping and the order of marks concern the
  // menu as a whole.
  SyncMenu(handle);
}

// Clears the pointers of a whole tree but deletes nothing: the actions and pop-up menus belong to
// the bar and go with it. As the bar is deleted later, the pointers would otherwise still lead to
// the old widgets.
void DropWidgets(HMENU handle) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return;
  for (MenuItem& item : menu->items) {
    if (item.popup != nullptr) DropWidgets(item.popup);
    item.action = nullptr;
  }
  menu->qmenu = nullptr;
  menu->radio_group = nullptr;
}

// Erases the records of a menu and of all pop-ups below it, children first. It does not touch
// widgets, and an unknown handle is ignored.
void DestroyTree(HMENU handle) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return;
  std::vector<HMENU> popups;
  for (MenuItem& item : menu->items) {
    if (item.popup != nullptr) popups.push_back(item.popup);
  }
  for (HMENU popup : popups) DestroyTree(popup);
  Menus().menus.erase(reinterpret_cast<ULONG_PTR>(handle));
}

HMENU RootMenuOf(HMENU handle) {
  HMENU root = handle;
  while (FindMenu(root) != nullptr && FindMenu(root)->parent != nullptr) root = FindMenu(root)->parent;
  return root;
}

}  // namespace

// Rebuilds the bar a menu is attached to so that changed items show.
void RebuildAttachedBar(HMENU handle) {
  // An unattached menu stops here, so a program can append many items before SetMenu without any
  // widgets being built.
  HWND window = WindowOf(handle);
  if (window == nullptr) return;
  // Widgets are built for a whole tree at a time, so a change in a nested pop-up also rebuilds
  // from the root.
  HMENU root = RootMenuOf(handle);
  DetachMenuWidgets(window, root);
  AttachMenuWidgets(window, root);
}

int MenuBarHeight() {
  static int height = 0;
  // Zero means not measured yet. A throwaway bar with one entry is measured on the first call, and
  // every later call returns the same height, at least 18.
  if (height == 0) {
    // Qt needs its application object before any widget, including the probe, can be created.
    EnsureApplication();
    QMenuBar probe;
    probe.addMenu(QStringLiteral("&File"));
    height = std::max(18, probe.sizeHint().height());
  }
  return height;
}

void AttachMenuWidgets(HWND handle, HMENU menu_handle) {
  Window* window = FromHandle(handle);
  Menu* menu = FindMenu(menu_handle);
  if (window == nullptr || menu == nullptr || window->layout == nullptr) return;
  auto* bar = new QMenuBar(window->frame.data());
  // Keeps the bar inside the window even on platforms that would move it to a shared system menu
  // bar.
  bar->setNativeMenuBar(false);
  bar->setFixedHeight(MenuBarHeight());
  // Clicking the bar must not take the keyboard focus from the window's own controls.
  bar->setFocusPolicy(Qt::NoFocus);
  menu->bar = bar;
  menu->window = handle;
  FillQMenu(bar, menu_handle);
  window->layout->setMenuBar(bar);
  bar->setEnabled((window->style & WS_DISABLED) == 0);
  bar->show();
}

void DetachMenuWidgets(HWND handle, HMENU menu_handle) {
  Window* window = FromHandle(handle);
  Menu* menu = FindMenu(menu_handle);
  if (menu == nullptr) return;
  QMenuBar* bar = menu->bar.data();
  // The layout is cleared only if it still holds this menu's bar, so a bar put there for another
  // menu stays.
  if (window != nullptr && window->layout != nullptr && window->layout->menuBar() == bar) {
    window->layout->setMenuBar(nullptr);
  }
  DropWidgets(menu_handle);
  if (bar != nullptr) {
    bar->hide();
    bar->setParent(nullptr);
    // Deletion is deferred because this can run inside one of the bar's own signals, for example
    // when a WM_INITMENUPOPUP handler appends an item. PumpQt in messages.cpp carries it out
    // later.
    bar->deleteLater();
  }
  menu->bar = nullptr;
  menu->window = nullptr;
}

// Opens the top-level item whose mnemonic is the given letter, ignoring case. Letter 0, sent for
// F10, takes the first enabled item that is not a separator. False means nothing was opened, and
// the WM_SYSCHAR case then beeps.
bool OpenMenuBarItem(HWND handle, unsigned char letter) {
  Window* window = FromHandle(handle);
  if (window == nullptr || window->menu == nullptr || (window->style & WS_DISABLED) != 0) {
    return false;
  }
  Menu* menu = FindMenu(window->menu);
  if (menu == nullptr || menu->bar == nullptr) return false;
  int wanted = std::tolower(letter);
  for (MenuItem& item : menu->items) {
    if (item.action == nullptr || !item.action->isEnabled() || item.action->isSeparator()) continue;
    bool match = letter == 0;
    const std::string& text = item.text;
    for (size_t k = 0; !match && k + 1 < text.size(); ++k) {
      if (text[k] != '&') continue;
      // A doubled ampersand is a literal one and is skipped as a pair. In "Save && E&xit" the pair
      // is passed over and the next ampersand gives x. Only the first real mnemonic counts.
      if (text[k + 1] == '&') {
        ++k;
        continue;
      }
      match = std::tolower(static_cast<unsigned char>(text[k + 1])) == wanted;
      break;
    }
    if (!match) continue;
    menu->bar->setActiveAction(item.action);
    return true;
  }
  return false;
}

void DestroyMenuOfWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr || window->menu == nullptr) return;
  HMENU menu = window->menu;
  // Widgets go first, since detaching still needs the menu record that DestroyTree erases.
  DetachMenuWidgets(handle, menu);
  window->menu = nullptr;
  DestroyTree(menu);
}

}  // namespace ks::win32

using namespace ks::win32;

// ---- [SECTION] Calls ----

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  EnsureApplication();
  const MenuResource* resource = FindMenuResource(instance, name);
  if (resource == nullptr) return nullptr;
  return BuildFrom(resource->items, false, nullptr);
}

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL AppendMenuA(HMENU handle, UINT flags, UINT_PTR id_or_popup, LPCSTR text) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return FALSE;
  MenuItem item;
  // The text of a separator is dropped.
  item.text = text != nullptr && (flags & MF_SEPARATOR) == 0 ? text : "";
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  if ((flags & MF_POPUP) != 0) {
    item.popup = reinterpret_cast<HMENU>(id_or_popup);
    Menu* popup = FindMenu(item.popup);
    // An unknown pop-up handle fails before anything is added, so the menu stays as it was.
    if (popup == nullptr) return FALSE;
    // This link lets the pop-up find the attached window and the root.
    popup->parent = handle;
  } else {
    item.id = static_cast<UINT>(id_or_popup);
  }
  menu->items.push_back(std::move(item));
  RebuildAttachedBar(handle);
  return TRUE;
}

BOOL ModifyMenuA(HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  HMENU owner = nullptr;
  MenuItem* item = FindItem(handle, position, flags, &owner);
  // String items only: a pop-up or separator is changed by deleting and appending.
  if (item == nullptr || (item->flags & (MF_POPUP | MF_SEPARATOR)) != 0 || (flags & (MF_POPUP | MF_SEPARATOR)) != 0) {
    return FALSE;
  }
  item->text = text != nullptr ? text : "";
  item->id = static_cast<UINT>(id);
  // The flags argument replaces the grey, disabled and checked bits, so leaving out MF_CHECKED
  // clears a mark. Only the radio style carries over from the old item.
  item->flags = (item->flags & kRadioCheck) | (flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
  if (item->action != nullptr) {
    item->action->setText(FromUtf8(item->text));
    // The action's command travels in its connection; a new one needs new widgets.
    if (item->id != static_cast<UINT>(id)) RebuildAttachedBar(owner);
  }
  SyncMenu(owner);
  return TRUE;
}

BOOL DeleteMenu(HMENU handle, UINT position, UINT flags) {
  HMENU owner = nullptr;
  if (FindItem(handle, position, flags, &owner) == nullptr) return FALSE;
  Menu* menu = FindMenu(owner);
  size_t index = 0;
  if ((flags & MF_BYPOSITION) != 0) {
    index = position;
  } else {
    // Applies the same tests as the command search in FindItem, within the menu that holds the
    // item, so it stops at the very item that was found.
    while (index < menu->items.size() &&
           ((menu->items[index].flags & (MF_POPUP | MF_SEPARATOR)) != 0 || menu->items[index].id != position)) {
      ++index;
    }
  }
  // Read before the item is erased, because its pop-up tree is destroyed along with it.
  HMENU popup = menu->items[index].popup;
  // The widgets go first: they refer to the records by position.
  HWND window = WindowOf(owner);
  HMENU root = RootMenuOf(owner);
  if (window != nullptr) DetachMenuWidgets(window, root);
  menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(index));
  if (popup != nullptr) DestroyTree(popup);
  // The new widgets capture the positions as they are after the removal.
  if (window != nullptr) AttachMenuWidgets(window, root);
  return TRUE;
}

BOOL DestroyMenu(HMENU handle) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr) return FALSE;
  // Only an attached root has a window here. Its bar is taken down and the window forgets the
  // handle, so GetMenu does not return a destroyed menu.
  if (menu->window != nullptr) {
    HWND window = menu->window;
    DetachMenuWidgets(window, handle);
    if (Window* attached = FromHandle(window); attached != nullptr && attached->menu == handle) {
      attached->menu = nullptr;
    }
  }
  if (Menu* parent = FindMenu(menu->parent)) {
    for (MenuItem& item : parent->items) {
      // The parent keeps the item but loses the link. MakeAction uses the record of any non-null
      // pop-up without a check, so a stale handle here would break the next rebuild.
      if (item.popup == handle) item.popup = nullptr;
    }
  }
  DestroyTree(handle);
  return TRUE;
}

BOOL IsMenu(HMENU handle) { return FindMenu(handle) != nullptr ? TRUE : FALSE; }

BOOL SetMenu(HWND handle, HMENU menu_handle) {
  Window* window = FromHandle(handle);
  // Child windows have no menu bar, and GetMenu likewise returns null for them.
  if (window == nullptr || window->IsChild()) return FALSE;
  if (menu_handle != nullptr && FindMenu(menu_handle) == nullptr) return FALSE;
  if (window->menu == menu_handle) return TRUE;
  // Measured before any change, so that WM_SIZE goes out below only if the bar really altered the
  // client area. Swapping one menu for another of the same bar height sends nothing.
  SIZE before = ClientSize(*window);
  // The old menu is only detached. Its records stay, and the caller can attach it again or must
  // destroy it.
  if (window->menu != nullptr) DetachMenuWidgets(handle, window->menu);
  window->menu = menu_handle;
  if (menu_handle != nullptr) {
    if (Menu* menu = FindMenu(menu_handle); menu != nullptr && menu->window != nullptr) {
      // A menu belongs to one window at a time.
      HWND previous = menu->window;
      DetachMenuWidgets(previous, menu_handle);
      if (Window* other = FromHandle(previous)) other->menu = nullptr;
    }
    AttachMenuWidgets(handle, menu_handle);
  }
  // The window keeps its rectangle; the client area gives room to the bar.
  SyncGeometry(*window);
  SIZE after = ClientSize(*window);
  if (before.cx != after.cx || before.cy != after.cy) SendSizeMessage(handle);
  return TRUE;
}

HMENU GetMenu(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && !window->IsChild() ? window->menu : nullptr;
}

// Changes reach the bar as they are made, so there is nothing left to redraw and only the handle
// is checked.
BOOL DrawMenuBar(HWND handle) { return IsWindow(handle); }

HMENU GetSubMenu(HMENU handle, int position) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr || position < 0 || static_cast<size_t>(position) >= menu->items.size()) {
    return nullptr;
  }
  return menu->items[static_cast<size_t>(position)].popup;
}

int GetMenuItemCount(HMENU handle) {
  Menu* menu = FindMenu(handle);
  return menu != nullptr ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU handle, int position) {
  Menu* menu = FindMenu(handle);
  if (menu == nullptr || position < 0 || static_cast<size_t>(position) >= menu->items.size()) {
    return static_cast<UINT>(-1);
  }
  const MenuItem& item = menu->items[static_cast<size_t>(position)];
  // An item that opens a pop-up has no command of its own and reports -1, as a bad position does.
  return item.popup != nullptr ? static_cast<UINT>(-1) : item.id;
}

UINT GetMenuState(HMENU handle, UINT id, UINT flags) {
  MenuItem* item = FindItem(handle, id, flags, nullptr);
  if (item == nullptr) return static_cast<UINT>(-1);
  UINT state = item->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  if (item->popup != nullptr) {
    // The item count of a pop-up goes above the low byte. Three items give 0x300, and with
    // MF_POPUP (0x10) the state is 0x310. FindItem yields a pop-up only by position, so a lookup
    // by command does not get here.
    state |= static_cast<UINT>(GetMenuItemCount(item->popup)) << 8;
  }
  return state;
}

int GetMenuStringA(HMENU handle, UINT id, LPSTR text, int max_count, UINT flags) {
  MenuItem* item = FindItem(handle, id, flags, nullptr);
  if (item == nullptr) return 0;
  // With no buffer the full length in bytes is returned, without the terminating zero.
  if (text == nullptr || max_count <= 0) return static_cast<int>(item->text.size());
  // Leaves room for the zero. "Open" with max_count 3 copies "Op" and returns 2. The count is in
  // bytes, so a cut may fall inside a UTF-8 character.
  int count = std::min<int>(static_cast<int>(item->text.size()), max_count - 1);
  std::memcpy(text, item->text.data(), static_cast<size_t>(count));
  text[count] = '\0';
  return count;
}

DWORD CheckMenuItem(HMENU handle, UINT id, UINT check) {
  HMENU owner = nullptr;
  // The one argument carries both the lookup mode (MF_BYPOSITION) and the new mark (MF_CHECKED).
  MenuItem* item = FindItem(handle, id, check, &owner);
  if (item == nullptr) return static_cast<DWORD>(-1);
  // Returns MF_CHECKED or 0 for the old state, so -1 stays free to mean that the item does not
  // exist.
  DWORD previous = item->flags & MF_CHECKED;
  if ((check & MF_CHECKED) != 0) {
    item->flags |= MF_CHECKED;
  } else {
    item->flags &= ~MF_CHECKED;
  }
  SyncMenu(owner);
  return previous;
}

BOOL CheckMenuRadioItem(HMENU handle, UINT first, UINT last, UINT check, UINT flags) {
  HMENU owner = nullptr;
  // The item to be marked decides which menu is changed. The range then applies to that menu
  // alone, not to its pop-ups.
  if (FindItem(handle, check, flags, &owner) == nullptr) return FALSE;
  Menu* menu = FindMenu(owner);
  if (menu == nullptr) return FALSE;
  bool by_position = (flags & MF_BYPOSITION) != 0;
  bool found = false;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    MenuItem& item = menu->items[i];
    if ((item.flags & (MF_SEPARATOR | MF_POPUP)) != 0) continue;
    UINT key = by_position ? static_cast<UINT>(i) : item.id;
    // Both ends are included. With first 10, last 12 and check 11, items 10 and 12 lose their
    // marks and 11 gets one. If check lies outside the range, the marks inside it are still
    // cleared and the result is FALSE.
    if (key < first || key > last) continue;
    if (key == check) {
      item.flags |= MF_CHECKED | kRadioCheck;
      found = true;
    } else {
      item.flags &= ~MF_CHECKED;
      // Unmarked members get the radio style too, so that SyncMenu puts the whole range into one
      // group.
      item.flags |= kRadioCheck;
    }
  }
  SyncMenu(owner);
  return found ? TRUE : FALSE;
}

BOOL EnableMenuItem(HMENU handle, UINT id, UINT enable) {
  HMENU owner = nullptr;
  MenuItem* item = FindItem(handle, id, enable, &owner);
  // The previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1 when the item
  // does not exist.
  if (item == nullptr) return -1;
  UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together. MF_ENABLED is zero, so passing it clears them and the item
  // can be used again.
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  SyncMenu(owner);
  return static_cast<BOOL>(previous);
}
