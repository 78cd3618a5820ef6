// The EDIT class: single-line edits on QLineEdit, multi-line ones on QPlainTextEdit.
// Characters arrive as WM_CHAR and navigation keys as WM_KEYDOWN; the procedure types
// them into the widget, so a subclass that drops a message drops the key. Text in and
// out of a multi-line edit uses "\r\n" line ends, as on Windows.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "port_state.h"

namespace ks::win32 {
namespace {

// Builds a Qt edit widget from the window's style bits and then answers the EDIT messages by
// reading and changing that widget. MakeEditWidget picks the widget kind from ES_MULTILINE.
// EditProc looks the Window up by handle for each message and goes through Line and Multi, where
// the cast that succeeds selects the branch. Text passes through FromWindowsText on its way in and
// ToWindowsText on its way out. WM_GETTEXT reads the widget itself, so what the user typed is seen
// without a copy having to be kept in step.
bool IsMultiline(const Window& window) { return (window.style & ES_MULTILINE) != 0; }

// Null when the frame is gone or is the other kind of widget, so callers test Line and Multi in
// turn.
QLineEdit* Line(Window& window) { return qobject_cast<QLineEdit*>(window.frame.data()); }
QPlainTextEdit* Multi(Window& window) { return qobject_cast<QPlainTextEdit*>(window.frame.data()); }

// The result is in bytes, after ToAnsi. In a multi-line edit "a\nb" (3 bytes) comes back as
// "a\r\nb" (4 bytes).
std::string ToWindowsText(const Window& window, const QString& text) {
  std::string result = ToAnsi(text);
  if (!IsMultiline(window)) return result;
  std::string crlf;
  // Room for 16 line ends before the string has to grow; more of them merely cost a reallocation.
  crlf.reserve(result.size() + 16);
  for (char c : result) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  return crlf;
}

// Null counts as empty text. Multi-line text loses each '\r', so "a\r\nb" is stored as "a\nb" and
// ToWindowsText does not double the '\r' later.
QString FromWindowsText(const Window& window, const char* text) {
  QString value = FromAnsi(text != nullptr ? text : "");
  if (IsMultiline(window)) value.remove(QLatin1Char('\r'));
  return value;
}

QString CurrentText(Window& window) {
  if (QLineEdit* line = Line(window)) return line->text();
  if (QPlainTextEdit* multi = Multi(window)) return multi->toPlainText();
  return {};
}

// A negative `start` drops the selection; a negative or too large `end` means the end of the text.
// With 5 characters, (2, -1) becomes start 2, end 5 and selects 3 characters, and (0, -1) selects
// everything.
void SetSelection(Window& window, int start, int end) {
  if (QLineEdit* line = Line(window)) {
    int length = static_cast<int>(line->text().size());
    if (start < 0) {
      line->deselect();
      return;
    }
    if (end < 0 || end > length) end = length;
    start = std::min(start, length);
    line->setSelection(start, end - start);
    return;
  }
  if (QPlainTextEdit* multi = Multi(window)) {
    QTextCursor cursor = multi->textCursor();
    int length = static_cast<int>(multi->toPlainText().size());
    if (start < 0) {
      cursor.clearSelection();
    } else {
      if (end < 0 || end > length) end = length;
      // The first call moves anchor and caret together; the second, with KeepAnchor, moves the
      // caret alone and so spans the selection.
      cursor.setPosition(std::min(start, length));
      cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    // textCursor() returned a copy, so nothing changes in the widget until the cursor is set back.
    multi->setTextCursor(cursor);
  }
}

// Without a selection both results are the caret position. QLineEdit gives -1 as selectionStart()
// in that case, hence the separate branch; QTextCursor already gives its position for both.
void GetSelection(Window& window, int* start, int* end) {
  *start = *end = 0;
  if (QLineEdit* line = Line(window)) {
    if (line->hasSelectedText()) {
      *start = line->selectionStart();
      *end = line->selectionEnd();
    } else {
      *start = *end = line->cursorPosition();
    }
  } else if (QPlainTextEdit* multi = Multi(window)) {
    QTextCursor cursor = multi->textCursor();
    *start = cursor.selectionStart();
    *end = cursor.selectionEnd();
  }
}

// The keys that EditProc acts on at WM_KEYDOWN. Delete and Insert belong here because they produce
// no WM_CHAR; a key that does produce one must stay out, or it would be typed twice.
bool IsNavigationKey(WPARAM vk) {
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_DELETE:
    case VK_INSERT:
      return true;
    default:
      return false;
  }
}

}  // namespace

QWidget* MakeEditWidget(Window& window, QWidget* parent) {
  bool border = (window.style & WS_BORDER) != 0 || (window.ex_style & WS_EX_CLIENTEDGE) != 0;
  bool read_only = (window.style & ES_READONLY) != 0;
  HWND handle = window.handle;
  if (IsMultiline(window)) {
    auto* multi = new QPlainTextEdit(parent);
    multi->setReadOnly(read_only);
    multi->setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
    // Lines wrap at the widget's width unless the style asks for horizontal scrolling, by bar or
    // automatically.
    bool wrap = (window.style & (WS_HSCROLL | ES_AUTOHSCROLL)) == 0;
    multi->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    multi->setVerticalScrollBarPolicy((window.style & WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
    multi->setHorizontalScrollBarPolicy((window.style & WS_HSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
    // Set before the signal is connected, so the initial text cannot raise EN_CHANGE.
    multi->setPlainText(FromWindowsText(window, window.text.c_str()));
    // textChanged also fires for changes made by the program, so InUserAction() filters them out.
    // The lambda holds the handle and not the Window, whose lifetime it does not control.
    QObject::connect(multi, &QPlainTextEdit::textChanged, [handle] {
      if (InUserAction()) NotifyParent(handle, EN_CHANGE);
    });
    return multi;
  }
  auto* line = new QLineEdit(parent);
  line->setFrame(border);
  line->setReadOnly(read_only);
  // Must precede setText: a longer initial text is cut to this limit.
  line->setMaxLength(30000);
  if ((window.style & ES_PASSWORD) != 0) line->setEchoMode(QLineEdit::Password);
  if ((window.style & ES_CENTER) != 0) line->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Comes after the ES_CENTER test, so ES_RIGHT wins when both bits are set.
  if ((window.style & ES_RIGHT) != 0) line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->setText(FromWindowsText(window, window.text.c_str()));
  line->setContextMenuPolicy(Qt::NoContextMenu);
  // textEdited, unlike textChanged, stays silent on setText, so WM_SETTEXT raises no EN_CHANGE
  // here and no InUserAction() test is needed.
  QObject::connect(line, &QLineEdit::textEdited, [handle](const QString&) {
    NotifyParent(handle, EN_CHANGE);
  });
  return line;
}

LRESULT CALLBACK EditProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return 0;
  QWidget* widget = window->frame.data();
  switch (message) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      auto* msg = reinterpret_cast<const MSG*>(lparam);
      // Return is claimed only when the query carries that very key press. A query with a null
      // lParam gets the general flags, and without ES_WANTRETURN Return is left to the dialog.
      if (IsMultiline(*window) && (window->style & ES_WANTRETURN) != 0 && msg != nullptr &&
          msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(handle);
      // Moving the focus runs other window procedures, which may destroy this window; the pointer
      // fetched at the top is therefore looked up again, and the frame is read from the new one.
      if ((window = FromHandle(handle)) == nullptr) return 0;
      SetCapture(handle);
      DeliverMouseToWidget(handle, window->frame.data(), message, wparam, lparam);
      return 0;
    case WM_MOUSEMOVE:
      // Moves matter while the button pressed in this edit is held, which extends the selection;
      // without the capture they are dropped.
      if (GetCapture() == handle) DeliverMouseToWidget(handle, widget, message, wparam, lparam);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == handle) {
        // The widget gets the release before the capture is given up, so its drag ends properly.
        DeliverMouseToWidget(handle, widget, message, wparam, lparam);
        ReleaseCapture();
      }
      return 0;
    case WM_MOUSEWHEEL:
      if (QPlainTextEdit* multi = Multi(*window)) {
        QScrollBar* bar = multi->verticalScrollBar();
        // One notch (120) lowers the bar's value by 3, and -240 raises it by 6. The division is on
        // integers, so a delta of 60 gives 0 and does not scroll. setValue keeps the result within
        // the bar's range.
        bar->setValue(bar->value() - GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA * 3);
      }
      return 0;
    case WM_KEYDOWN:
      if (IsNavigationKey(wparam)) DeliverKeyToWidget(widget, message, wparam, lparam);
      return 0;
    case WM_KEYUP:
      return 0;
    // Tab and Escape never become text, Return does so only in a multi-line edit, and '\n' is
    // dropped since '\r' already stands for the line end. Backspace passes through here as a
    // character.
    case WM_CHAR: {
      auto c = static_cast<unsigned char>(wparam & 0xFF);
      if (c == '\t' || c == 27) return 0;
      if (c == '\r' && !IsMultiline(*window)) return 0;
      if (c == '\n') return 0;
      DeliverKeyToWidget(widget, message, wparam, lparam);
      return 0;
    }
    case WM_SETTEXT: {
      QString text = FromWindowsText(*window, reinterpret_cast<LPCSTR>(lparam));
      if (QLineEdit* line = Line(*window)) {
        line->setText(text);
      } else if (QPlainTextEdit* multi = Multi(*window)) {
        multi->setPlainText(text);
      }
      // The default handling still sees the message after the widget has taken the text.
      return DefWindowProcA(handle, message, wparam, lparam);
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lparam);
      // A size of 0 has to leave here, as wparam - 1 below would wrap round to a huge count.
      if (buffer == nullptr || wparam == 0) return 0;
      std::string text = ToWindowsText(*window, CurrentText(*window));
      size_t count = std::min<size_t>(text.size(), wparam - 1);
      // When the text is cut, step back so that no UTF-8 character is split. For a two-byte
      // character C3 A9 and a buffer of 2, count starts at 1, text[1] is the continuation byte A9,
      // and count drops to 0: the caller gets an empty string.
      while (count > 0 && count < text.size() &&
             (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) {
        --count;
      }
      std::memcpy(buffer, text.data(), count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      // Converts the whole text, so the length includes each added '\r' and agrees with
      // WM_GETTEXT; a buffer of this length plus 1 holds everything.
      return static_cast<LRESULT>(ToWindowsText(*window, CurrentText(*window)).size());
    case EM_SETSEL:
      SetSelection(*window, static_cast<int>(static_cast<LONG_PTR>(wparam)),
                   static_cast<int>(lparam));
      return 0;
    case EM_GETSEL: {
      int start = 0;
      int end = 0;
      GetSelection(*window, &start, &end);
      // Either pointer may be null. The packed return value has 16 bits for each position, so
      // positions above 65535 come back whole only through the pointers.
      if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(start);
      if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(end);
      return MAKELRESULT(start, end);
    }
    case EM_REPLACESEL: {
      QString text = FromWindowsText(*window, reinterpret_cast<LPCSTR>(lparam));
      if (QLineEdit* line = Line(*window)) {
        // insert and insertPlainText both replace the selection, or insert at the caret when there
        // is none.
        line->insert(text);
      } else if (QPlainTextEdit* multi = Multi(*window)) {
        multi->insertPlainText(text);
      }
      return 0;
    }
    case EM_SCROLLCARET:
      if (QPlainTextEdit* multi = Multi(*window)) multi->ensureCursorVisible();
      return TRUE;
    case EM_SETREADONLY:
      if (wparam != 0) {
        // The style bit changes along with the widget so that the two keep agreeing.
        window->style |= ES_READONLY;
      } else {
        window->style &= ~ES_READONLY;
      }
      if (QLineEdit* line = Line(*window)) line->setReadOnly(wparam != 0);
      if (QPlainTextEdit* multi = Multi(*window)) multi->setReadOnly(wparam != 0);
      return TRUE;
    case EM_LIMITTEXT:
      if (QLineEdit* line = Line(*window)) {
        // 0 asks for the largest limit. A multi-line edit ignores the message and reports that
        // same largest value to EM_GETLIMITTEXT.
        line->setMaxLength(wparam == 0 ? 0x7FFFFFFE : static_cast<int>(wparam));
      }
      return 0;
    case EM_GETLIMITTEXT:
      if (QLineEdit* line = Line(*window)) return line->maxLength();
      return 0x7FFFFFFE;
    case EM_GETLINECOUNT:
      // An empty document still has one block, so the answer is at least 1, like that of a
      // single-line edit.
      if (QPlainTextEdit* multi = Multi(*window)) return multi->document()->blockCount();
      return 1;
    case EM_GETMODIFY:
      if (QLineEdit* line = Line(*window)) return line->isModified() ? TRUE : FALSE;
      if (QPlainTextEdit* multi = Multi(*window)) return multi->document()->isModified();
      return FALSE;
    case EM_SETMODIFY:
      if (QLineEdit* line = Line(*window)) line->setModified(wparam != 0);
      if (QPlainTextEdit* multi = Multi(*window)) multi->document()->setModified(wparam != 0);
      return 0;
    case WM_SETFONT:
      widget->setFont(FontFromHandle(reinterpret_cast<HFONT>(wparam)));
      return DefWindowProcA(handle, message, wparam, lparam);
    case WM_SETFOCUS:
      NotifyParent(handle, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(handle, EN_KILLFOCUS);
      return 0;
    default:
      return DefWindowProcA(handle, message, wparam, lparam);
  }
}

}  // namespace ks::win32
