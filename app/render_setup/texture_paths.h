// Where the texture files a model names are: in the folder of the model file, each
// name read as a path of the machine that wrote it ('\\' separators, letter case
// that may differ from the files').
#pragma once

#include <filesystem>
#include <string>

// The folder part of a model path, separator included ("" for a bare file name):
// cut after the last '\\', or after the last '/' when there is no '\\'.
std::string ModelFolder(const char* modelPath);

// The existing file a path names, with '\\' read as a separator and each component
// matched without regard to letter case when no exact match exists (names written on
// Windows often differ in case from the files). Empty when there is none.
std::filesystem::path ExistingFile(const std::string& text);

// The path that identifies an existing file: its canonical path, or the path made
// plain when that cannot be had. Two names that reach one file give one key.
std::string FileKey(const std::filesystem::path& found);

// What a texture name refers to: the file in the model's folder, or, for a name that
// is a path of another machine (C:\\...\\bottom.tga) and finds nothing there, the
// name's last component in the model's folder. `load` is the path to hand to D3DX;
// `key` identifies the file (its canonical path when it exists).
struct ResolvedTexture {
  std::string load;
  std::string key;
  bool found = false;
};
ResolvedTexture ResolveTexture(const char* modelPath, const char* fileName);
