// Paths of the files the glTF module reads and writes ('/' separated).
#pragma once

#include <string>

namespace ks::gltf {

// The folder part of a path, its last '/' included; empty for a bare file name.
inline std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace ks::gltf
