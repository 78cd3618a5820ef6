// Where the texture files a model names are.
#include "texture_paths.h"

#include <winbase.h>

#include <system_error>

namespace {

// Turns the texture name a model gives into a file on disk. ResolveTexture joins the name to the
// model's folder and ExistingFile looks for it there; if that finds nothing, the name's last
// component is tried in the same folder. FileKey then reduces a found file to one key, so
// different spellings of its name agree.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return _mbsicmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                  reinterpret_cast<const unsigned char*>(b.c_str())) == 0;
}

// The last component of a texture name written on any system: after its last '\' or
// '/' (or a drive's ':'); the name itself when it has none.
std::string LastComponent(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

std::string ModelFolder(const char* modelPath) {
  if (modelPath == nullptr) return std::string();
  const auto* text = reinterpret_cast<const unsigned char*>(modelPath);
  // The multibyte search does not take a trail byte equal to a backslash for a separator.
  const unsigned char* cut = _mbsrchr(text, '\\');
  if (cut == nullptr) cut = _mbsrchr(text, '/');
  if (cut == nullptr) return std::string();
  return std::string(modelPath, static_cast<std::size_t>(cut - text) + 1);
}

std::filesystem::path ExistingFile(const std::string& text) {
  std::string slashed = text;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::error_code error;
  const std::filesystem::path path(slashed);
  if (std::filesystem::is_regular_file(path, error)) return path;
  std::filesystem::path resolved = path.is_absolute() ? path.root_path() : std::filesystem::path(".");
  for (const auto& part : path.relative_path()) {
    std::filesystem::path exact = resolved / part;
    // An exact name wins over one differing in case, and also spares the folder scan.
    if (std::filesystem::exists(exact, error)) {
      resolved = exact;
      continue;
    }
    bool found = false;
    // A folder that cannot be listed sets error and ends the loop, which counts as no match
    // instead of throwing.
    for (std::filesystem::directory_iterator it(resolved, error), end; !error && it != end; it.increment(error)) {
      if (EqualIgnoringCase(it->path().filename().string(), part.string())) {
        resolved = it->path();
        found = true;
        break;
      }
    }
    if (!found) return std::filesystem::path();
  }
  return std::filesystem::is_regular_file(resolved, error) ? resolved : std::filesystem::path();
}

std::string FileKey(const std::filesystem::path& found) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(found, error);
  return error ? found.lexically_normal().string() : canonical.string();
}

ResolvedTexture ResolveTexture(const char* modelPath, const char* fileName) {
  const std::string folder = ModelFolder(modelPath);
  const std::string primary = folder + fileName;
  std::filesystem::path found = ExistingFile(primary);
  std::string load = primary;
  if (found.empty()) {
    // With folder "Models\", the name "C:\art\bottom.tga" is retried as "Models\bottom.tga".
    const std::string fallback = folder + LastComponent(fileName);
    if (fallback != primary) {
      found = ExistingFile(fallback);
      if (!found.empty()) load = fallback;
    }
  }
  // When nothing was found, load and key both stay the joined path, so a failed name still has a
  // stable key.
  return ResolvedTexture{load, found.empty() ? primary : FileKey(found), !found.empty()};
}

