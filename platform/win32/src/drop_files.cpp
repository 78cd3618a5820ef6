// Files dropped onto windows: the drop handles WM_DROPFILES carries.
#include <shellapi.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "port_state.h"

namespace ks::win32 {
namespace {

// Carries a Qt file drop over to the Win32 drop protocol. A window that opted in through its
// extended style is offered the drag, and a drop stores its file names in a shared table under a
// made-up handle, which goes out in a posted WM_DROPFILES. The receiver reads the names back
// through that handle and ends with DragFinish, which removes the entry.
struct DropTable {
  std::unordered_map<ULONG_PTR, std::vector<std::string>> drops;
  ULONG_PTR next_handle = 0x700010;
};

// Never deleted, so the table stays usable while other statics are destroyed at exit.
DropTable& Drops() {
  static auto* table = new DropTable();
  return *table;
}

// The local files of a drag, as the file system spells their names.
std::vector<std::string> LocalFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray name = QFile::encodeName(url.toLocalFile());
    files.emplace_back(name.constData(), static_cast<std::size_t>(name.size()));
  }
  return files;
}

bool AcceptsFiles(HWND handle) {
  Window* window = FromHandle(handle);
  return window != nullptr && (window->ex_style & WS_EX_ACCEPTFILES) != 0 && (window->style & WS_DISABLED) == 0;
}

}  // namespace

bool OfferDrag(HWND window, QDragEnterEvent* event) {
  if (!AcceptsFiles(window) || LocalFiles(event->mimeData()).empty()) return false;
  event->acceptProposedAction();
  return true;
}

// Tests the window again, since its styles may have changed after the drag entered.
bool DeliverDrop(HWND window, QDropEvent* event) {
  if (!AcceptsFiles(window)) return false;
  std::vector<std::string> files = LocalFiles(event->mimeData());
  if (files.empty()) return false;
  DropTable& table = Drops();
  // Handles are table keys, not pointers: 0x700010 first, then 0x700020.
  const ULONG_PTR handle = table.next_handle;
  table.next_handle += 0x10;
  table.drops.emplace(handle, std::move(files));
  event->acceptProposedAction();
  PostMessageA(window, WM_DROPFILES, static_cast<WPARAM>(handle), 0);
  return true;
}

}  // namespace ks::win32

using namespace ks::win32;

void DragAcceptFiles(HWND handle, BOOL accept) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  if (accept) {
    window->ex_style |= WS_EX_ACCEPTFILES;
  } else {
    window->ex_style &= ~static_cast<DWORD>(WS_EX_ACCEPTFILES);
  }
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
  const auto found = Drops().drops.find(reinterpret_cast<ULONG_PTR>(drop));
  if (found == Drops().drops.end()) return 0;
  const std::vector<std::string>& files = found->second;
  // This index asks for the number of files, so it must be handled before the range check.
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(files.size());
  if (index >= files.size()) return 0;
  const std::string& name = files[index];
  if (file == nullptr || size == 0) return static_cast<UINT>(name.size());
  // Size is at least 1 here, so the subtraction cannot wrap. A 10-byte name with size 8 keeps 7
  // bytes, puts the terminator at file[7] and returns 7.
  const std::size_t kept = std::min<std::size_t>(name.size(), size - 1);
  std::memcpy(file, name.data(), kept);
  file[kept] = '\0';
  return static_cast<UINT>(kept);
}

// An unknown or already finished handle erases nothing.
void DragFinish(HDROP drop) { Drops().drops.erase(reinterpret_cast<ULONG_PTR>(drop)); }
