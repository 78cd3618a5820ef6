// The files last opened or saved in the desktop program, most recent first, kept
// between runs in a small text file of the user's configuration folder:
// $XDG_CONFIG_HOME/keyshear/recent-files, or ~/.config/keyshear/recent-files.
//
//   RecentFiles recent(RecentFiles::DefaultLocation());
//   recent.Load();                       // a missing or damaged file: no entries
//   recent.Add("/home/me/walk.x");       // to the front, written at once
//
// The file holds a first line "keyshear recent files 1" and one absolute path per
// line. Anything else in it (another first line, a relative path, a control
// character, more than eight entries, more than 64 KiB) makes it damaged: it is
// ignored, never fatal, and replaced at the next Add.
#pragma once

#include <string>
#include <vector>

class RecentFiles {
 public:
  static constexpr std::size_t kMaxFiles = 8;

  // Where the list is kept; empty when neither XDG_CONFIG_HOME (absolute) nor HOME
  // is set, and then it is not kept.
  static std::string DefaultLocation();

  explicit RecentFiles(std::string location = std::string()) : location_(std::move(location)) {}

  void Load();
  // Puts `file` first (as an absolute path), drops an older mention and what falls
  // past eight, and writes the list. False when it could not be written (the list in
  // memory is still right).
  bool Add(const std::string& file);

  const std::vector<std::string>& Files() const { return files_; }
  const std::string& Location() const { return location_; }

  // The entries of a list file's text, or none when it is damaged.
  static std::vector<std::string> Parse(const std::string& text);

 private:
  std::string location_;
  std::vector<std::string> files_;
};
