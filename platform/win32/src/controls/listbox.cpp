// The LISTBOX class on QListWidget. A sorted list box inserts each new string at its
// place in case-insensitive order and returns that index; item data is
// pointer-sized. LBN_SELCHANGE follows only a selection the user changed: the
// procedure compares the selection before and after handing a click or key to the
// widget, so QListWidget's own echoes (taking the focus, programmatic changes) never
// notify.
#include <QListWidget>
#include <QScrollBar>

#include "item_lists.h"
#include "port_state.h"

namespace ks::win32 {
namespace {

// Translates list box messages into calls on a QListWidget, with rows as the item indexes.
// MakeListBoxWidget turns the style bits into selection mode, frame and scroll bars; ListBoxProc
// then finds the widget through the handle and checks a row before it touches the item. Messages
// that query or change the list act on it directly, while mouse and keyboard input goes through
// UserInput, which compares the selected rows around the delivery. The widget holds all item
// state: texts, item data and selection.
QListWidget* List(Window& window) { return qobject_cast<QListWidget*>(window.frame.data()); }

// A new item with data 0 at `row`.
int Insert(QListWidget* list, int row, const QString& text) {
  // Created without a parent; insertItem hands the item over to the list, which then owns it.
  auto* item = new QListWidgetItem(text);
  item->setData(kItemDataRole, QVariant::fromValue<qlonglong>(0));
  list->insertItem(row, item);
  return row;
}

// A binary search that relies on the rows already being in order; LB_INSERTSTRING places items
// without regard to it. For "bear" in apple, Bear, cat: mid 1 compares equal, so low becomes 2;
// mid 2 is greater, so high becomes 2; the result is row 2, after "Bear".
int SortedIndex(QListWidget* list, const QString& text) {
  std::string key = ToAnsi(text);
  int count = list->count();
  int low = 0;
  int high = count;
  // After every item that compares less or equal: equal strings keep insertion order.
  while (low < high) {
    int mid = (low + high) / 2;
    if (lstrcmpiA(ToAnsi(list->item(mid)->text()).c_str(), key.c_str()) <= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Looks at the selection and not at the current row, because Qt can have a current item that is
// not selected.
int CurrentSelection(QListWidget* list) {
  const auto selected = list->selectedItems();
  if (selected.isEmpty()) return LB_ERR;
  return list->row(selected.front());
}

// Sorted because selectedItems() promises no order, and UserInput compares two of these lists
// element by element.
QList<int> SelectionRows(QListWidget* list) {
  QList<int> rows;
  for (QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The search begins after `start` and wraps round, so the `start` row itself is tried last. The
// callback sees rows from 0 to count - 1 only, which makes item(row) valid.
int FindString(QListWidget* list, WPARAM start, LPARAM lparam, bool exact) {
  return FindItemString(
      list->count(), [list](int row) { return list->item(row)->text(); }, start, lparam, exact);
}

// Hands user input to the widget and notifies when it changed the selection.
template <typename Deliver>
void UserInput(HWND handle, Deliver deliver) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  QListWidget* list = List(*window);
  // Taken before the delivery, as the widget changes its selection in place. A click on the sole
  // selected row 2 gives {2} before and after, so nothing is sent.
  QList<int> before = SelectionRows(list);
  deliver();
  // The delivery can run other code that destroys the window, so the handle is looked up again
  // before the list or the style is read.
  window = FromHandle(handle);
  if (window == nullptr) return;
  if (SelectionRows(list) != before && (window->style & LBS_NOTIFY) != 0) {
    NotifyParent(handle, LBN_SELCHANGE);
  }
}

}  // namespace

QWidget* MakeListBoxWidget(Window& window, QWidget* parent) {
  auto* list = new QListWidget(parent);
  // Tested first, so LBS_EXTENDEDSEL wins when LBS_MULTIPLESEL is set as well.
  if ((window.style & LBS_EXTENDEDSEL) != 0) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  } else if ((window.style & LBS_MULTIPLESEL) != 0) {
    list->setSelectionMode(QAbstractItemView::MultiSelection);
  } else {
    list->setSelectionMode(QAbstractItemView::SingleSelection);
  }
  bool border = (window.style & WS_BORDER) != 0 || (window.ex_style & WS_EX_CLIENTEDGE) != 0;
  list->setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
  // LBS_DISABLENOSCROLL keeps the bar visible even when everything fits, and does so without
  // WS_VSCROLL too.
  list->setVerticalScrollBarPolicy((window.style & LBS_DISABLENOSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                   : (window.style & WS_VSCROLL) != 0        ? Qt::ScrollBarAsNeeded
                                                                             : Qt::ScrollBarAlwaysOff);
  list->setHorizontalScrollBarPolicy((window.style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
  // Lets Qt measure one item and use its size for the others, which keeps long lists quick to lay
  // out.
  list->setUniformItemSizes(true);
  list->setContextMenuPolicy(Qt::NoContextMenu);
  return list;
}

LRESULT CALLBACK ListBoxProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  QListWidget* list = List(*window);
  if (list == nullptr) return DefWindowProcA(handle, message, wparam, lparam);
  // Goes through the signed LONG_PTR so that a wParam of -1 arrives as -1. It is a row only for
  // messages that carry one there; LB_SETSEL has its row in lParam.
  auto index = static_cast<int>(static_cast<LONG_PTR>(wparam));
  switch (message) {
    case LB_ADDSTRING: {
      QString text = ItemTextParam(lparam);
      // Without LBS_SORT the old count is the new last row.
      int row = (window->style & LBS_SORT) != 0 ? SortedIndex(list, text) : list->count();
      return Insert(list, row, text);
    }
    case LB_INSERTSTRING: {
      // A negative index appends, and an index equal to the count is still valid and does the
      // same. LBS_SORT plays no part here.
      int row = index < 0 ? list->count() : index;
      if (row > list->count()) return LB_ERR;
      return Insert(list, row, ItemTextParam(lparam));
    }
    case LB_DELETESTRING: {
      if (index < 0 || index >= list->count()) return LB_ERR;
      // Qt moves a single selection on to the next item; Windows leaves none.
      const bool was_selected = list->item(index)->isSelected();
      // takeItem gives the ownership back, so the item has to be deleted here; its selected state
      // was read beforehand for that reason.
      delete list->takeItem(index);
      if (was_selected && list->selectionMode() == QAbstractItemView::SingleSelection) {
        list->clearSelection();
        list->setCurrentRow(-1, QItemSelectionModel::Clear);
      }
      return list->count();
    }
    case LB_RESETCONTENT:
      list->clear();
      return 0;
    case LB_GETCOUNT:
      return list->count();
    case LB_SETCURSEL:
      // -1 is the usual way to clear the selection, and it returns LB_ERR just like a row out of
      // range.
      if (index < 0 || index >= list->count()) {
        list->clearSelection();
        list->setCurrentRow(-1, QItemSelectionModel::Clear);
        return LB_ERR;
      }
      // ClearAndSelect leaves this row as the only selected one, in the multiple selection modes
      // too.
      list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
      list->scrollToItem(list->item(index));
      return index;
    case LB_GETCURSEL:
      return CurrentSelection(list);
    case LB_SETSEL: {
      auto row = static_cast<int>(lparam);
      bool select = wparam != 0;
      // Row -1 applies the change to all items.
      if (row == -1) {
        for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(select);
        return 0;
      }
      if (row < 0 || row >= list->count()) return LB_ERR;
      list->item(row)->setSelected(select);
      return 0;
    }
    case LB_GETSEL:
      if (index < 0 || index >= list->count()) return LB_ERR;
      return list->item(index)->isSelected() ? 1 : 0;
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
      if (index < 0 || index >= list->count()) return LB_ERR;
      // Both messages return the length in bytes; passing 0 as the buffer makes LB_GETTEXTLEN skip
      // the copy.
      return CopyItemText(list->item(index)->text(), message == LB_GETTEXT ? lparam : 0);
    case LB_GETITEMDATA:
      if (index < 0 || index >= list->count()) return LB_ERR;
      // LB_ERR is -1, so a stored value of -1 looks the same to the caller as a bad index.
      return static_cast<LRESULT>(list->item(index)->data(kItemDataRole).toLongLong());
    case LB_SETITEMDATA:
      if (index == -1) {
        for (int i = 0; i < list->count(); ++i) {
          list->item(i)->setData(kItemDataRole, QVariant::fromValue<qlonglong>(lparam));
        }
        return TRUE;
      }
      if (index < 0 || index >= list->count()) return LB_ERR;
      list->item(index)->setData(kItemDataRole, QVariant::fromValue<qlonglong>(lparam));
      return TRUE;
    case LB_FINDSTRING:
      return FindString(list, wparam, lparam, false);
    case LB_FINDSTRINGEXACT:
      return FindString(list, wparam, lparam, true);
    case LB_SELECTSTRING: {
      int row = FindString(list, wparam, lparam, false);
      // A miss leaves the selection as it was and returns LB_ERR.
      if (row != LB_ERR) list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
      return row;
    }
    case LB_GETTOPINDEX: {
      // Finds the top row by probing a point 2 pixels inside the viewport; with no item there, as
      // in an empty list, the answer is 0.
      QListWidgetItem* top = list->itemAt(2, 2);
      return top != nullptr ? list->row(top) : 0;
    }
    case LB_SETTOPINDEX:
      if (index < 0 || index >= list->count()) return LB_ERR;
      list->scrollToItem(list->item(index), QAbstractItemView::PositionAtTop);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(handle);
      // Taking the focus may have destroyed the window and with it `list`.
      if (!IsWindow(handle)) return 0;
      SetCapture(handle);
      UserInput(handle, [&] { DeliverMouseToWidget(handle, list, message, wparam, lparam); });
      // LBN_DBLCLK follows any LBN_SELCHANGE from the same click. The parent may destroy the
      // window while handling that one, so IsWindow has to be tested before `window` is read.
      if (message == WM_LBUTTONDBLCLK && IsWindow(handle) &&
          (window->style & LBS_NOTIFY) != 0) {
        NotifyParent(handle, LBN_DBLCLK);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == handle) {
        UserInput(handle, [&] { DeliverMouseToWidget(handle, list, message, wparam, lparam); });
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == handle) {
        // Delivered while the capture is still held, so a selection change made by the release is
        // noticed as well.
        UserInput(handle, [&] { DeliverMouseToWidget(handle, list, message, wparam, lparam); });
        ReleaseCapture();
      }
      return 0;
    case WM_MOUSEWHEEL: {
      QScrollBar* bar = list->verticalScrollBar();
      // Scrolling leaves the selection alone, so UserInput is not needed. A delta of 120 moves the
      // bar back by 3; less than a full notch divides to 0.
      bar->setValue(bar->value() - GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA * 3);
      return 0;
    }
    case WM_KEYDOWN:
      switch (wparam) {
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
          UserInput(handle, [&] { DeliverKeyToWidget(list, message, wparam, lparam); });
          break;
        // Other keys are ignored here; those that produce a character come back as WM_CHAR.
        default:
          break;
      }
      return 0;
    case WM_CHAR:
      // Control characters stop here. Printable ones reach Qt's keyboard search, which can move
      // the selection and therefore goes through UserInput.
      if (wparam >= 0x20) {
        UserInput(handle, [&] { DeliverKeyToWidget(list, message, wparam, lparam); });
      }
      return 0;
    case WM_SETFOCUS:
      if ((window->style & LBS_NOTIFY) != 0) NotifyParent(handle, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if ((window->style & LBS_NOTIFY) != 0) NotifyParent(handle, LBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      list->setFont(FontFromHandle(reinterpret_cast<HFONT>(wparam)));
      return DefWindowProcA(handle, message, wparam, lparam);
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
