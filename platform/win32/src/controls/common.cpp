// What the built-in controls share: notifications to the parent and text helpers.
// Their strings are in the ANSI code page (ansi_code_page.cpp).
#include <cstring>

#include "item_lists.h"
#include "port_state.h"

namespace ks::win32 {

// Reports control events to the parent as WM_COMMAND and converts item and label text between Qt
// strings and bytes. A notification is dropped unless the handle belongs to a child window;
// SendMessageA returns only after the parent has handled it, so the control may be gone by then.
void NotifyParent(HWND control, UINT code) {
  Window* window = FromHandle(control);
  if (window == nullptr || !window->IsChild()) return;
  SendMessageA(window->parent, WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(window->id), static_cast<WORD>(code)),
               reinterpret_cast<LPARAM>(control));
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString ItemTextParam(LPARAM lparam) {
  auto* text = reinterpret_cast<LPCSTR>(lparam);
  return FromAnsi(text != nullptr ? text : "");
}

LRESULT CopyItemText(const QString& text, LPARAM buffer) {
  std::string bytes = ToAnsi(text);
  // The copy has no limit: the buffer needs one byte more than the returned length, so "abc"
  // writes 4 bytes and returns 3.
  if (buffer != 0) std::memcpy(reinterpret_cast<char*>(buffer), bytes.c_str(), bytes.size() + 1);
  return static_cast<LRESULT>(bytes.size());
}

QString StripMnemonics(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // A doubled '&' yields one and a single '&' vanishes, also at the end: "&Save && Exit"
      // becomes "Save & Exit".
      if (i + 1 < text.size() && text[i + 1] == '&') {
        plain.push_back('&');
        ++i;
      }
      continue;
    }
    plain.push_back(text[i]);
  }
  return FromAnsi(plain);
}

}  // namespace ks::win32
