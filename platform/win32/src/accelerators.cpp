// Keyboard accelerator tables: keys that stand for commands, turned into WM_COMMAND
// before a message is translated or dispatched.
#include <memory>
#include <unordered_map>
#include <vector>

#include "port_state.h"

namespace {

// Handles are map keys, not pointers, so a destroyed or made-up handle is simply not found.
struct AcceleratorTables {
  std::unordered_map<ULONG_PTR, std::vector<ACCEL>> tables;
  ULONG_PTR next_handle = 0x600010;
};

// Never deleted, so the tables stay usable while static objects are destroyed at exit.
AcceleratorTables& Tables() {
  static auto* tables = new AcceleratorTables();
  return *tables;
}

bool Down(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

}  // namespace

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0) return nullptr;
  AcceleratorTables& tables = Tables();
  const ULONG_PTR handle = tables.next_handle;
  // Handles are not reused: the first is 0x600010, the next 0x600020.
  tables.next_handle += 0x10;
  tables.tables.emplace(handle, std::vector<ACCEL>(entries, entries + count));
  return reinterpret_cast<HACCEL>(handle);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  return Tables().tables.erase(reinterpret_cast<ULONG_PTR>(table)) != 0 ? TRUE : FALSE;
}

// A result of 1 means the key was consumed, so the caller must not translate or dispatch the
// message.
int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG msg) {
  if (msg == nullptr || !IsWindow(window)) return 0;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
  const auto found = Tables().tables.find(reinterpret_cast<ULONG_PTR>(table));
  if (found == Tables().tables.end()) return 0;
  const BYTE held = static_cast<BYTE>((Down(VK_SHIFT) ? FSHIFT : 0) | (Down(VK_CONTROL) ? FCONTROL : 0) |
                                      (Down(VK_MENU) ? FALT : 0));
  for (const ACCEL& entry : found->second) {
    if ((entry.fVirt & FVIRTKEY) == 0 || entry.key != msg->wParam) continue;
    // Modifiers must match exactly: with Ctrl and Shift held, an entry for Ctrl alone is passed
    // over.
    if ((entry.fVirt & (FSHIFT | FCONTROL | FALT)) != held) continue;
    if (!IsWindowEnabled(window)) return 0;
    HMENU menu = GetMenu(window);
    // GetMenuState gives -1 for a command not in the menu; that has every bit set and would
    // otherwise pass for grayed.
    if (menu != nullptr && (GetMenuState(menu, entry.cmd, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) != 0 &&
        GetMenuState(menu, entry.cmd, MF_BYCOMMAND) != static_cast<UINT>(-1)) {
      return 1;  // the key is the command's, which cannot be chosen now
    }
    // The handler runs before this returns and may destroy the table, so `entry` must not be read
    // afterwards.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
    return 1;
  }
  return 0;
}
