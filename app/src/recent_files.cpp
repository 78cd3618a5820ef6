// The recent files of the desktop program.
#include "recent_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <atomic_file.h>

#include "texture_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] = "keyshear recent files 1";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The absolute, normal form of a path given to the program ('\' read as a separator,
// letter case matched as the file system has it when the file exists).
std::string AbsolutePath(const std::string& file) {
  std::error_code error;
  fs::path found = ExistingFile(file);
  if (found.empty()) {
    std::string slashed = file;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    found = slashed;
  }
  fs::path absolute = fs::weakly_canonical(fs::absolute(found, error), error);
  if (error) absolute = fs::absolute(found, error).lexically_normal();
  return absolute.string();
}

// A path the list can hold on one line.
bool Storable(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return std::none_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

std::string RecentFiles::DefaultLocation() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path folder;
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = fs::path(home) / ".config";
  } else {
    return std::string();
  }
  return (folder / "keyshear" / "recent-files").string();
}

std::vector<std::string> RecentFiles::Parse(const std::string& text) {
  std::vector<std::string> files;
  if (text.size() > kMaxFileBytes) return {};
  std::size_t at = 0;
  bool header = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (header) {
      if (line != kHeader) return {};
      header = false;
      continue;
    }
    if (line.empty()) continue;
    if (!Storable(line) || files.size() == kMaxFiles) return {};
    files.push_back(line);
  }
  return header ? std::vector<std::string>{} : files;
}

void RecentFiles::Load() {
  files_.clear();
  if (location_.empty()) return;
  std::ifstream in(location_, std::ios::binary);
  if (!in) return;
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  files_ = Parse(text);
}

bool RecentFiles::Add(const std::string& file) {
  const std::string path = AbsolutePath(file);
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.insert(files_.begin(), path);
  if (files_.size() > kMaxFiles) files_.resize(kMaxFiles);
  if (location_.empty()) return false;

  std::string text = std::string(kHeader) + "\n";
  for (const std::string& entry : files_) {
    // A path the list cannot hold (a line break in its name) stays out of the file.
    if (Storable(entry)) text += entry + "\n";
  }
  std::error_code error;
  fs::create_directories(fs::path(location_).parent_path(), error);
  ks::xfile::Error failure;
  return ks::xfile::WriteFileAtomically(location_, text, failure);
}
