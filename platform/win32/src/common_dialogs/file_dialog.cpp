// GetOpenFileNameA and GetSaveFileNameA on Qt's own (non-native) QFileDialog, and the
// seam through which tests answer them.
//
// Index of this file
//   [SECTION] Request: reading OPENFILENAMEA
//   [SECTION] Checking a chosen file
//   [SECTION] The Qt dialog
//   [SECTION] Result: writing OPENFILENAMEA back
//   [SECTION] Entry points
#include <windows.h>

#include <win32_test_seams.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "../window_manager.h"
#include "common_dialogs.h"

namespace ks::win32 {

namespace {

DWORD g_lastError = 0;

test::FileDialogAnswerer& Answerer() {
  static test::FileDialogAnswerer answerer;
  return answerer;
}

// Bounds on what is read from the caller's buffers: the filter list is a chain of
// NUL-terminated strings whose end the caller marks with an empty one.
constexpr std::size_t kMaxFilters = 256;
constexpr std::size_t kMaxFilterText = 1024;
// A dialog whose every choice fails its checks is given up after this many showings
// (only an answerer that keeps repeating a rejected file gets there).
constexpr int kMaxShowings = 64;

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

QString ToQt(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string FromQt(const QString& s) { return s.toUtf8().toStdString(); }

// ---- [SECTION] Request: reading OPENFILENAMEA ----

std::string BoundedString(const char* text, std::size_t limit) {
  if (!text) return {};
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return std::string(text, n);
}

std::vector<test::FileDialogFilter> ParseFilters(const char* list) {
  std::vector<test::FileDialogFilter> filters;
  if (!list) return filters;
  const char* p = list;
  while (*p != '\0' && filters.size() < kMaxFilters) {
    test::FileDialogFilter filter;
    filter.description = BoundedString(p, kMaxFilterText);
    p += std::strlen(p) + 1;
    filter.pattern = BoundedString(p, kMaxFilterText);
    p += std::strlen(p) + 1;
    filters.push_back(std::move(filter));
    if (filters.back().pattern.empty()) break;  // a description without its pattern ends the list
  }
  return filters;
}

test::FileDialogRequest ReadRequest(const OPENFILENAMEA& ofn, bool save) {
  test::FileDialogRequest request;
  request.save = save;
  request.owner = ofn.hwndOwner;
  request.title = ofn.lpstrTitle ? BoundedString(ofn.lpstrTitle, kMaxFilterText)
                                 : (save ? "Save As" : "Open");
  request.filters = ParseFilters(ofn.lpstrFilter);
  request.filter_index = ofn.nFilterIndex;
  if (request.filters.empty()) {
    request.filter_index = 0;
  } else if (request.filter_index < 1 || request.filter_index > request.filters.size()) {
    request.filter_index = 1;
  }
  std::string extension = BoundedString(ofn.lpstrDefExt, kMaxFilterText);
  while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  request.default_extension = extension;
  request.flags = ofn.Flags;
  request.initial_file = Slashes(BoundedString(ofn.lpstrFile, ofn.nMaxFile));
  request.initial_dir = Slashes(BoundedString(ofn.lpstrInitialDir, MAX_PATH * 4));
  return request;
}

// ---- [SECTION] Checking a chosen file ----

bool HasExtension(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.find('.', name) != std::string::npos;
}

// The chosen path made absolute, with the default extension where it has none;
// nullopt when the user must choose again (after being told why).
std::optional<std::string> CheckChoice(const test::FileDialogRequest& request,
                                       const std::string& chosen, QWidget* parent) {
  std::string path = Slashes(chosen);
  if (path.empty()) return std::nullopt;
  QString base = !request.initial_dir.empty() ? ToQt(request.initial_dir) : QDir::currentPath();
  QFileInfo info(QDir(base), ToQt(path));
  path = FromQt(QDir::cleanPath(info.absoluteFilePath()));
  if (info.isDir()) return std::nullopt;  // a folder is somewhere to look, not a choice
  if (request.save && !request.default_extension.empty() && !HasExtension(path))
    path += "." + request.default_extension;
  info = QFileInfo(ToQt(path));
  const std::string name = FromQt(info.fileName());

  auto refuse = [&](const std::string& message, UINT type) {
    return ShowMessageBox(parent, request.owner, message, request.title, type);
  };
  if ((request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !info.dir().exists()) {
    refuse(path + "\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
    return std::nullopt;
  }
  if (!request.save && (request.flags & OFN_FILEMUSTEXIST) && !info.isFile()) {
    refuse(name + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
    return std::nullopt;
  }
  if (request.save && (request.flags & OFN_OVERWRITEPROMPT) && info.exists()) {
    if (refuse(name + " already exists.\nDo you want to replace it?",
               MB_YESNO | MB_ICONWARNING) != IDYES)
      return std::nullopt;
  }
  return path;
}

// ---- [SECTION] The Qt dialog ----

// "*.X" becomes "*.[xX]": QFileDialog matches patterns with the file system's letter
// case, and these patterns are meant to match either.
QString CaseFreePattern(const std::string& pattern) {
  QString out;
  for (QChar c : ToQt(pattern)) {
    if (c.isLetter() && c.toLower() != c.toUpper()) {
      out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    } else {
      out += c;
    }
  }
  return out;
}

// Qt's form "Description (pattern pattern)"; the dialog hides the appended pattern
// list, so the user sees the caller's description unchanged.
QString QtNameFilter(const test::FileDialogFilter& filter) {
  QStringList patterns;
  for (const QString& p : ToQt(filter.pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts))
    patterns << CaseFreePattern(FromQt(p.trimmed()));
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  return ToQt(filter.description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
         QLatin1Char(')');
}

// Runs the caller's checks when the user accepts, so that a refused choice keeps the
// dialog open as on Windows.
class PortFileDialog : public QFileDialog {
 public:
  PortFileDialog(QWidget* parent, const test::FileDialogRequest& request)
      : QFileDialog(parent), request_(request) {}

  const std::string& chosenPath() const { return chosen_; }

  void accept() override {
    QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    QFileInfo info(files.first());
    if (info.isDir()) {
      setDirectory(info.absoluteFilePath());
      return;
    }
    std::optional<std::string> path = CheckChoice(request_, FromQt(files.first()), this);
    if (!path) return;
    chosen_ = *path;
    QDialog::accept();
  }

 private:
  const test::FileDialogRequest& request_;
  std::string chosen_;
};

test::FileDialogAnswer RunQtDialog(const test::FileDialogRequest& request, bool* checked) {
  EnsureApplication();
  PortFileDialog dialog(TopLevelWidgetForWindow(request.owner), request);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setWindowTitle(ToQt(request.title));
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(!request.save && (request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                          : QFileDialog::AnyFile);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  QStringList nameFilters;
  for (const test::FileDialogFilter& filter : request.filters) nameFilters << QtNameFilter(filter);
  if (!nameFilters.isEmpty()) {
    dialog.setNameFilters(nameFilters);
    dialog.selectNameFilter(nameFilters[static_cast<qsizetype>(request.filter_index) - 1]);
  }
  QString initialDir = ToQt(request.initial_dir);
  QFileInfo initialFile(ToQt(request.initial_file));
  if (!request.initial_file.empty() && initialFile.isAbsolute()) {
    dialog.setDirectory(initialFile.absolutePath());
  } else if (!initialDir.isEmpty()) {
    dialog.setDirectory(initialDir);
  } else {
    dialog.setDirectory(QDir::currentPath());
  }
  if (!request.initial_file.empty()) dialog.selectFile(initialFile.fileName());

  if (dialog.exec() != QDialog::Accepted) return test::FileDialogAnswer::Cancel();
  // The filter in use, 1-based. The dialog names it by its shown text, which lacks the
  // hidden pattern list, so both forms are compared; the type list itself decides
  // between filters that share a description.
  DWORD index = request.filter_index;
  const QString selected = dialog.selectedNameFilter();
  qsizetype position = nameFilters.indexOf(selected);
  for (qsizetype i = 0; position < 0 && i < nameFilters.size(); ++i)
    if (ToQt(request.filters[static_cast<std::size_t>(i)].description).trimmed() == selected.trimmed())
      position = i;
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  if (types && types->count() == nameFilters.size() && types->currentIndex() >= 0)
    position = types->currentIndex();
  if (position >= 0) index = static_cast<DWORD>(position + 1);
  *checked = true;
  return test::FileDialogAnswer::Choose(dialog.chosenPath(), index);
}

// ---- [SECTION] Result: writing OPENFILENAMEA back ----

BOOL WriteResult(OPENFILENAMEA* ofn, const test::FileDialogRequest& request,
                 const std::string& path, DWORD filterIndex) {
  if (path.size() + 1 > ofn->nMaxFile) {
    // The caller learns the size it needs from the first two bytes of its buffer.
    if (ofn->nMaxFile >= 2) {
      std::size_t needed = path.size() + 1 > 0xFFFF ? 0xFFFF : path.size() + 1;
      ofn->lpstrFile[0] = static_cast<char>(needed & 0xFF);
      ofn->lpstrFile[1] = static_cast<char>((needed >> 8) & 0xFF);
    }
    g_lastError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  std::size_t slash = path.rfind('/');
  std::size_t nameOffset = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  std::size_t extensionOffset =
      dot == std::string::npos || dot < nameOffset ? path.size() : dot + 1;
  if (dot != std::string::npos && dot >= nameOffset && dot + 1 == path.size()) extensionOffset = 0;
  ofn->nFileOffset = static_cast<WORD>(nameOffset > 0xFFFF ? 0xFFFF : nameOffset);
  ofn->nFileExtension = static_cast<WORD>(extensionOffset > 0xFFFF ? 0xFFFF : extensionOffset);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::string title = path.substr(nameOffset);
    std::size_t n = title.size() < ofn->nMaxFileTitle - 1 ? title.size() : ofn->nMaxFileTitle - 1;
    std::memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = '\0';
  }
  if (!request.filters.empty()) {
    if (filterIndex < 1 || filterIndex > request.filters.size()) filterIndex = request.filter_index;
    ofn->nFilterIndex = filterIndex;
  }
  std::string extension = extensionOffset > 0 && extensionOffset < path.size()
                              ? path.substr(extensionOffset)
                              : std::string();
  bool different = !request.default_extension.empty() &&
                   _stricmp(extension.c_str(), request.default_extension.c_str()) != 0;
  ofn->Flags = different ? (ofn->Flags | OFN_EXTENSIONDIFFERENT)
                         : (ofn->Flags & ~static_cast<DWORD>(OFN_EXTENSIONDIFFERENT));
  ofn->Flags &= ~static_cast<DWORD>(OFN_READONLY);
  // Without OFN_NOCHANGEDIR the dialog leaves the current directory in the folder of
  // the chosen file, as the Windows dialogs do.
  if (!(ofn->Flags & OFN_NOCHANGEDIR)) QDir::setCurrent(ToQt(path.substr(0, nameOffset)));
  return TRUE;
}

// ---- [SECTION] Entry points ----

BOOL RunFileDialog(OPENFILENAMEA* ofn, bool save) {
  g_lastError = 0;
  if (ofn == nullptr) {
    g_lastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  const DWORD size = ofn->lStructSize;
  if (size != sizeof(OPENFILENAMEA) && size != offsetof(OPENFILENAMEA, pvReserved) &&
      size != OPENFILENAME_SIZE_VERSION_400A) {
    g_lastError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
    g_lastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (ofn->hwndOwner != nullptr && !IsWindow(ofn->hwndOwner)) {
    g_lastError = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  const test::FileDialogRequest request = ReadRequest(*ofn, save);
  // The owner is disabled while the dialog is up, also while a test answers it.
  ModalOwnerScope modal(request.owner);
  for (int showing = 0; showing < kMaxShowings; ++showing) {
    bool checked = false;
    test::FileDialogAnswer answer =
        Answerer() ? Answerer()(request) : RunQtDialog(request, &checked);
    if (answer.cancelled) return FALSE;
    std::optional<std::string> path =
        checked ? std::optional<std::string>(answer.path)
                : CheckChoice(request, answer.path, TopLevelWidgetForWindow(request.owner));
    if (!path) continue;
    return WriteResult(ofn, request, *path, answer.filter_index);
  }
  return FALSE;
}

}  // namespace

namespace test {

void SetFileDialogAnswerer(FileDialogAnswerer answerer) { Answerer() = std::move(answerer); }

ScopedFileDialogAnswerer::ScopedFileDialogAnswerer(FileDialogAnswerer answerer)
    : previous_(std::move(Answerer())) {
  Answerer() = std::move(answerer);
}

ScopedFileDialogAnswerer::~ScopedFileDialogAnswerer() { Answerer() = std::move(previous_); }

}  // namespace test

}  // namespace ks::win32

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return ks::win32::RunFileDialog(ofn, false); }

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return ks::win32::RunFileDialog(ofn, true); }

DWORD CommDlgExtendedError() { return ks::win32::g_lastError; }
