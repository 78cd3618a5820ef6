// The COMBOBOX class on QComboBox. Entries keep the order they were added in unless
// the combo box is sorted; item data is pointer-sized; a new list has no selection
// (CB_GETCURSEL gives CB_ERR) until one is made. CBN_SELCHANGE follows only the user's
// choices (QComboBox::activated), never CB_SETCURSEL. The window is as tall as the
// closed selection field; the template's height is the height of the open list.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QSignalBlocker>

#include "item_lists.h"
#include "port_state.h"

namespace ks::win32 {
namespace {

// Turns window messages into calls on a QComboBox and the user's choices back into parent
// notifications. MakeComboBoxWidget has to run first: it puts the widget in window.frame and a
// ComboData in window.control. ComboBoxProc then finds both through the handle on each message,
// and hands the message to DefWindowProcA when there is no combo box. Code that changes entries or
// the selection blocks the widget's signals meanwhile. The window's rectangle covers only the
// closed field, so the height of the open list survives only in ComboData, where FitHeight reads
// it after a font change.
struct ComboData : ControlData {
  int list_height = 0;  // pixels of the open list, from the creation height
};

QComboBox* Combo(Window& window) { return qobject_cast<QComboBox*>(window.frame.data()); }

// Inserts without giving an empty combo box a selection, as QComboBox would.
int Insert(QComboBox* combo, int row, const QString& text) {
  QSignalBlocker blocker(combo);
  int before = combo->currentIndex();
  combo->insertItem(row, text, QVariant());
  combo->setItemData(row, QVariant::fromValue<qlonglong>(0), kItemDataRole);
  // A negative index before the insertion also occurs in a filled list without a selection, and
  // that state is kept too.
  if (before < 0) combo->setCurrentIndex(-1);
  return row;
}

// Relies on the rows being in order already, since it stops at the first one that compares
// greater. Case is ignored and equal texts go after the existing ones: "Pear" added to "apple",
// "pear" gets row 2.
int SortedIndex(QComboBox* combo, const QString& text) {
  std::string key = ToAnsi(text);
  int row = 0;
  while (row < combo->count() && lstrcmpiA(ToAnsi(combo->itemText(row)).c_str(), key.c_str()) <= 0) {
    ++row;
  }
  return row;
}

int FindString(QComboBox* combo, WPARAM start, LPARAM lparam, bool exact) {
  return FindItemString(
      combo->count(), [combo](int row) { return combo->itemText(row); }, start, lparam, exact);
}

void FitHeight(Window& window) {
  QComboBox* combo = Combo(window);
  if (combo == nullptr) return;
  int field = ComboBoxFieldHeight(combo->font());
  auto* data = static_cast<ComboData*>(window.control.get());
  // With a font height of 16 the field is 24 and a row 18, so a creation height of 120 shows (120
  // - 24) / 18 = 5 rows. A creation height no larger than the field leaves Qt's own row limit in
  // place.
  if (data != nullptr && data->list_height > field) {
    int item = std::max(1, QFontMetrics(combo->font()).height() + 2);
    combo->setMaxVisibleItems(std::max(1, (data->list_height - field) / item));
  }
  // The top edge stays put and only the bottom moves; the rectangle has to be updated before
  // SyncGeometry is called.
  window.rect.bottom = window.rect.top + field;
  SyncGeometry(window);
}

}  // namespace

int ComboBoxFieldHeight(const QFont& font) {
  // A drop-down list's field: one line of the font plus the frame and padding.
  return QFontMetrics(font).height() + 8;
}

QWidget* MakeComboBoxWidget(Window& window, QWidget* parent) {
  auto data = std::make_unique<ComboData>();
  // Must be read before the rectangle is cut down to the field below, or the height of the open
  // list is lost.
  data->list_height = window.rect.bottom - window.rect.top;
  window.control = std::move(data);
  auto* combo = new QComboBox(parent);
  // The low two style bits hold the kind; both kinds with an edit field become the same editable
  // widget.
  DWORD kind = window.style & 0x3;
  combo->setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
  // Without this, Enter in an editable field would add the typed text to the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setContextMenuPolicy(Qt::NoContextMenu);
  // The lambda keeps the handle, not the Window reference, and tests it on each call, so it never
  // reaches into a destroyed window.
  HWND handle = window.handle;
  QObject::connect(combo, &QComboBox::activated, [handle](int) {
    if (IsWindow(handle)) NotifyParent(handle, CBN_SELCHANGE);
  });
  window.frame = combo;
  int field = ComboBoxFieldHeight(combo->font());
  window.rect.bottom = window.rect.top + field;
  return combo;
}

LRESULT CALLBACK ComboBoxProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  QComboBox* combo = Combo(*window);
  if (combo == nullptr) return DefWindowProcA(handle, message, wparam, lparam);
  // A caller's -1 arrives as a huge unsigned value and becomes -1 again here; CB_INSERTSTRING
  // takes it as "append", CB_SETCURSEL as "clear the selection".
  auto index = static_cast<int>(static_cast<LONG_PTR>(wparam));
  switch (message) {
    case CB_ADDSTRING: {
      QString text = ItemTextParam(lparam);
      int row = (window->style & CBS_SORT) != 0 ? SortedIndex(combo, text) : combo->count();
      return Insert(combo, row, text);
    }
    case CB_INSERTSTRING: {
      // The given row is used even when CBS_SORT is set. With 3 entries, row 3 still appends and
      // row 4 is refused.
      int row = index < 0 ? combo->count() : index;
      if (row > combo->count()) return CB_ERR;
      return Insert(combo, row, ItemTextParam(lparam));
    }
    case CB_DELETESTRING: {
      if (index < 0 || index >= combo->count()) return CB_ERR;
      QSignalBlocker blocker(combo);
      combo->removeItem(index);
      return combo->count();
    }
    case CB_RESETCONTENT: {
      QSignalBlocker blocker(combo);
      combo->clear();
      combo->setCurrentIndex(-1);
      return CB_OKAY;
    }
    case CB_GETCOUNT:
      return combo->count();
    case CB_GETCURSEL:
      return combo->currentIndex() < 0 ? CB_ERR : combo->currentIndex();
    case CB_SETCURSEL: {
      QSignalBlocker blocker(combo);
      // Clearing the selection on purpose with -1 takes this path too, so CB_ERR is its normal
      // answer.
      if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
      }
      combo->setCurrentIndex(index);
      return index;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= combo->count()) return CB_ERR;
      return CopyItemText(combo->itemText(index), message == CB_GETLBTEXT ? lparam : 0);
    case CB_GETITEMDATA:
      if (index < 0 || index >= combo->count()) return CB_ERR;
      return static_cast<LRESULT>(combo->itemData(index, kItemDataRole).toLongLong());
    case CB_SETITEMDATA:
      if (index < 0 || index >= combo->count()) return CB_ERR;
      combo->setItemData(index, QVariant::fromValue<qlonglong>(lparam), kItemDataRole);
      return TRUE;
    case CB_FINDSTRING:
      return FindString(combo, wparam, lparam, false);
    case CB_FINDSTRINGEXACT:
      return FindString(combo, wparam, lparam, true);
    case CB_SELECTSTRING: {
      int row = FindString(combo, wparam, lparam, false);
      // Without a match the current selection stays as it was.
      if (row != CB_ERR) {
        QSignalBlocker blocker(combo);
        combo->setCurrentIndex(row);
      }
      return row;
    }
    case CB_SHOWDROPDOWN:
      if (wparam != 0) {
        combo->showPopup();
      } else {
        combo->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return combo->view() != nullptr && combo->view()->isVisible() ? TRUE : FALSE;
    case WM_GETTEXT: {
      if (combo->isEditable()) break;
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      if (buffer == nullptr || wparam == 0) return 0;
      std::string text = ToAnsi(combo->currentText());
      // wparam counts the terminator: a size of 5 turns "Monday" into "Mond" and returns 4. The
      // test for zero above keeps wparam - 1 from wrapping around.
      size_t count = std::min<size_t>(text.size(), wparam - 1);
      std::memcpy(buffer, text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      if (combo->isEditable()) break;
      return static_cast<LRESULT>(ToAnsi(combo->currentText()).size());
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(handle);
      // Handlers run by SetFocus may destroy or disable the window, so the handle is tested again
      // before combo is used.
      if (!IsWindow(handle) || !IsWindowEnabled(handle)) return 0;
      DeliverMouseToWidget(handle, combo, message, wparam, lparam);
      return 0;
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      DeliverMouseToWidget(handle, combo, message, wparam, lparam);
      return 0;
    case WM_KEYDOWN:
      // Only these keys act here; the others are swallowed, and typed characters come in through
      // WM_CHAR.
      switch (wparam) {
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_F4:
          if (wparam == VK_F4) {
            combo->showPopup();
          } else {
            DeliverKeyToWidget(combo, message, wparam, lparam);
          }
          break;
        default:
          break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_DOWN || wparam == VK_UP) {
        combo->showPopup();
        return 0;
      }
      return DefWindowProcA(handle, message, wparam, lparam);
    case WM_CHAR:
      // Control characters such as Tab (0x09) are dropped; space (0x20) is the first one
      // delivered.
      if (wparam >= 0x20) DeliverKeyToWidget(combo, message, wparam, lparam);
      return 0;
    case WM_SETFOCUS:
      NotifyParent(handle, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(handle, CBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      combo->setFont(FontFromHandle(reinterpret_cast<HFONT>(wparam)));
      // Has to follow setFont, because the height is measured from the combo box's current font.
      FitHeight(*window);
      return DefWindowProcA(handle, message, wparam, lparam);
    default:
      break;
  }
  return DefWindowProcA(handle, message, wparam, lparam);
}

}  // namespace ks::win32
