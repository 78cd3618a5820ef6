// The "Recent Files" pop-up of the File menu.
#include <filesystem>
#include <string>

#include "app_shell.h"
#include "texture_paths.h"

// Refills the numbered pop-up of recent files from recentFiles and greys the entries whose file is
// not found. Remembering a file adds it to that list first, then rebuilds the whole pop-up;
// greying comes after the items are appended, since it works on their command ids. The pop-up is
// found by place, as the first item with a submenu in the menu bar's first menu, so a submenu put
// before it would be taken instead.
HMENU AppShell::RecentFilesMenu() const {
  HMENU file = menu != nullptr ? GetSubMenu(menu, 0) : nullptr;
  if (file == nullptr) return nullptr;
  for (int i = 0; i < GetMenuItemCount(file); ++i) {
    HMENU popup = GetSubMenu(file, i);
    if (popup != nullptr) return popup;
  }
  return nullptr;
}

void AppShell::UpdateRecentFilesMenu() {
  HMENU recent = RecentFilesMenu();
  if (recent == nullptr) return;
  while (GetMenuItemCount(recent) > 0) DeleteMenu(recent, 0, MF_BYPOSITION);
  const std::vector<std::string>& files = recentFiles.Files();
  for (std::size_t i = 0; i < files.size() && i < RecentFiles::kMaxFiles; ++i) {
    std::string label = "&" + std::to_string(i + 1) + " ";
    // A single & would underline the next letter, so "a&b.x" as first file becomes "&1 a&&b.x".
    for (const char c : files[i]) label += c == '&' ? std::string("&&") : std::string(1, c);
    // OnCommand subtracts ID_FILE_RECENT_FIRST again to get the list index.
    AppendMenuA(recent, MF_STRING, ID_FILE_RECENT_FIRST + i, label.c_str());
  }
  GreyMissingRecentFiles();
  // An empty list: the pop-up itself is greyed.
  HMENU file = GetSubMenu(menu, 0);
  for (int i = 0; i < GetMenuItemCount(file); ++i) {
    if (GetSubMenu(file, i) == recent) {
      EnableMenuItem(file, static_cast<UINT>(i), MF_BYPOSITION | (files.empty() ? MF_GRAYED : MF_ENABLED));
    }
  }
}

void AppShell::GreyMissingRecentFiles() {
  const std::vector<std::string>& files = recentFiles.Files();
  for (std::size_t i = 0; i < files.size() && i < RecentFiles::kMaxFiles; ++i) {
    const bool present = !ExistingFile(files[i]).empty();
    EnableMenuItem(menu, ID_FILE_RECENT_FIRST + static_cast<UINT>(i), MF_BYCOMMAND | (present ? MF_ENABLED : MF_GRAYED));
  }
}

void AppShell::RememberFile(const char* file) {
  if (file == nullptr) return;
  recentFiles.Add(file);
  UpdateRecentFilesMenu();
}
