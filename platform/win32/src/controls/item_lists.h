// What the list box and the combo box share: the pointer-sized data of each item, the
// strings their messages carry and return, and the string search behind
// LB_FINDSTRING and CB_FINDSTRING. LB_ERR and CB_ERR are both -1.
#pragma once

#include <string>

#include <QString>

#include "port_state.h"

namespace ks::win32 {

// The item role that holds the value of LB_SETITEMDATA and CB_SETITEMDATA.
inline constexpr int kItemDataRole = Qt::UserRole + 1;

// The string a message points to in lParam; empty for null.
QString ItemTextParam(LPARAM lparam);

// Copies `text` with its terminating NUL to `buffer` (nothing for 0) and returns its
// length in bytes without the NUL.
LRESULT CopyItemText(const QString& text, LPARAM buffer);

// The first of `count` items after `start` (from the top for -1), wrapping round,
// whose text begins with lParam's string without regard to case, or with `exact` is
// that string; -1 when there is none. `text_of(index)` gives an item's text.
template <typename TextOf>
int FindItemString(int count, TextOf text_of, WPARAM start, LPARAM lparam, bool exact) {
  const std::string key = ToAnsi(ItemTextParam(lparam));
  if (count == 0) return -1;
  const int first = static_cast<int>(static_cast<LONG_PTR>(start));
  for (int step = 1; step <= count; ++step) {
    const int index = ((first < 0 ? -1 : first) + step) % count;
    const std::string text = ToAnsi(text_of(index));
    const bool match = exact ? lstrcmpiA(text.c_str(), key.c_str()) == 0
                             : _strnicmp(text.c_str(), key.c_str(), key.size()) == 0;
    if (match) return index;
  }
  return -1;
}

}  // namespace ks::win32
