// MessageBoxA on QMessageBox, and the seam through which tests answer it.
#include <windows.h>

#include <win32_test_seams.h>

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <utility>
#include <vector>

#include "../window_manager.h"
#include "common_dialogs.h"

namespace ks::win32 {

namespace {

test::MessageBoxAnswerer& Answerer() {
  static test::MessageBoxAnswerer answerer;
  return answerer;
}

// The buttons of each MB_ type, in their order on the box (MB_DEFBUTTONn counts in
// this order).
struct ButtonChoice {
  int result;
  const char* text;
};

std::vector<ButtonChoice> ButtonsFor(UINT kind) {
  const ButtonChoice ok{IDOK, "OK"};
  const ButtonChoice cancel{IDCANCEL, "Cancel"};
  const ButtonChoice abort{IDABORT, "&Abort"};
  const ButtonChoice retry{IDRETRY, "&Retry"};
  const ButtonChoice ignore{IDIGNORE, "&Ignore"};
  const ButtonChoice yes{IDYES, "&Yes"};
  const ButtonChoice no{IDNO, "&No"};
  const ButtonChoice tryAgain{IDTRYAGAIN, "&Try Again"};
  const ButtonChoice continueButton{IDCONTINUE, "&Continue"};
  switch (kind) {
    case MB_OK: return {ok};
    case MB_OKCANCEL: return {ok, cancel};
    case MB_ABORTRETRYIGNORE: return {abort, retry, ignore};
    case MB_YESNOCANCEL: return {yes, no, cancel};
    case MB_YESNO: return {yes, no};
    case MB_RETRYCANCEL: return {retry, cancel};
    case MB_CANCELTRYCONTINUE: return {cancel, tryAgain, continueButton};
    default: return {};
  }
}

QMessageBox::Icon IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// Windows separates lines with "\r\n"; Qt wants '\n' alone.
QString ToQtText(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

}  // namespace

int ShowMessageBox(QWidget* parent, HWND owner, const std::string& text,
                   const std::string& caption, UINT type) {
  const std::vector<ButtonChoice> buttons = ButtonsFor(type & MB_TYPEMASK);
  if (buttons.empty()) return 0;
  // The owner is disabled while the box is up, also while a test answers it.
  ModalOwnerScope modal(owner);
  if (Answerer()) {
    test::MessageBoxRequest request{owner, caption, text, type};
    return Answerer()(request);
  }

  EnsureApplication();
  QMessageBox box(IconFor(type), ToQtText(caption), ToQtText(text), QMessageBox::NoButton,
                  parent);
  box.setTextFormat(Qt::PlainText);
  // Escape and the close button answer Cancel where the box has one and OK on a lone
  // OK box; on other boxes (Yes/No, Abort/Retry/Ignore) they do nothing, as on
  // Windows. Qt takes a Reject-role button, or a lone button, for Escape and ignores
  // Escape and closing when it finds none, so the roles say exactly that.
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (const ButtonChoice& choice : buttons) {
    QMessageBox::ButtonRole role = choice.result == IDCANCEL ? QMessageBox::RejectRole
                                   : buttons.size() == 1   ? QMessageBox::AcceptRole
                                                           : QMessageBox::ActionRole;
    results.emplace_back(box.addButton(QString::fromUtf8(choice.text), role), choice.result);
  }
  std::size_t defaultIndex = ((type & MB_DEFMASK) >> 8);
  if (defaultIndex >= results.size()) defaultIndex = 0;
  if (auto* push = qobject_cast<QPushButton*>(results[defaultIndex].first)) box.setDefaultButton(push);

  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, result] : results)
    if (button == clicked) return result;
  // Closed without a button: only boxes with Cancel or a lone OK can be.
  for (const auto& [button, result] : results)
    if (result == IDCANCEL) return IDCANCEL;
  return results[0].second;
}

namespace test {

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

ScopedMessageBoxAnswerer::ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer)
    : previous_(std::move(Answerer())) {
  Answerer() = std::move(answerer);
}

ScopedMessageBoxAnswerer::~ScopedMessageBoxAnswerer() { Answerer() = std::move(previous_); }

}  // namespace test

}  // namespace ks::win32

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner != nullptr && !IsWindow(owner)) return 0;
  return ks::win32::ShowMessageBox(ks::win32::TopLevelWidgetForWindow(owner), owner,
                                   text ? text : "", caption ? caption : "Error", type);
}
