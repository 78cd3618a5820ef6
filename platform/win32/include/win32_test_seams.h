// Test seams of the window system: tests answer message boxes and file dialogs in
// place of a user. While an answerer is installed, MessageBoxA and the file dialogs
// show nothing and ask it instead; everything else (argument checks, default
// extension, must-exist and overwrite checks, the filter index and the result
// written back) runs as it does for a real dialog.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wintypes.h>

namespace ks::win32::test {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::string caption;
  std::string text;
  UINT type = 0;  // MB_* flags as passed: buttons, icon, default button
};
// Returns the result the box gives (IDOK, IDYES, IDNO, ...).
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest&)>;

struct FileDialogFilter {
  std::string description;
  std::string pattern;  // as given, e.g. "*.X" or "*.x;*.X"
};

struct FileDialogRequest {
  bool save = false;
  HWND owner = nullptr;
  std::string title;  // "Open" or "Save As" unless the caller gave one
  std::vector<FileDialogFilter> filters;
  DWORD filter_index = 1;  // 1-based, after bringing the caller's value into range
  std::string default_extension;  // without the leading '.'; empty for none
  DWORD flags = 0;
  std::string initial_file;  // lpstrFile on entry, '\' turned into '/'
  std::string initial_dir;
};

struct FileDialogAnswer {
  bool cancelled = false;
  std::string path;       // what the user typed or picked ('\' accepted)
  DWORD filter_index = 1;  // the filter the user ended with, 1-based
  static FileDialogAnswer Cancel() { return FileDialogAnswer{true, {}, 1}; }
  static FileDialogAnswer Choose(std::string path, DWORD filterIndex) {
    return FileDialogAnswer{false, std::move(path), filterIndex};
  }
};
// Called once per showing of the dialog; when the chosen file fails a check (a file
// that must exist does not, the user declines to overwrite), the dialog is shown
// again, so the answerer is called again.
using FileDialogAnswerer = std::function<FileDialogAnswer(const FileDialogRequest&)>;

// Installs (or with an empty function removes) the answerers.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
void SetFileDialogAnswerer(FileDialogAnswerer answerer);

// Installs answerers for the life of a scope and restores the previous ones after.
class ScopedMessageBoxAnswerer {
 public:
  explicit ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer);
  ~ScopedMessageBoxAnswerer();
  ScopedMessageBoxAnswerer(const ScopedMessageBoxAnswerer&) = delete;
  ScopedMessageBoxAnswerer& operator=(const ScopedMessageBoxAnswerer&) = delete;

 private:
  MessageBoxAnswerer previous_;
};

class ScopedFileDialogAnswerer {
 public:
  explicit ScopedFileDialogAnswerer(FileDialogAnswerer answerer);
  ~ScopedFileDialogAnswerer();
  ScopedFileDialogAnswerer(const ScopedFileDialogAnswerer&) = delete;
  ScopedFileDialogAnswerer& operator=(const ScopedFileDialogAnswerer&) = delete;

 private:
  FileDialogAnswerer previous_;
};

}  // namespace ks::win32::test
