// Texture names for a model saved into another folder.
#include "saved_texture_names.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "texture_paths.h"

namespace fs = std::filesystem;

// Works on path text, so file must be absolute: /m/tex/a.png for a model saved in /m/out becomes
// ../tex/a.png.
std::string TextureNameFrom(const std::string& file, const char* targetPath) {
  std::error_code error;
  std::string folderText = ModelFolder(targetPath);
  for (char& c : folderText) {
    if (c == '\\') c = '/';
  }
  fs::path folder = folderText.empty() ? fs::current_path(error) : fs::path(folderText);
  // Links in the folder's path are resolved so that each .. step counts from the real folder. The
  // weak form accepts a folder that does not fully exist.
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) canonical = folder.lexically_normal();
  const fs::path relative = fs::path(file).lexically_relative(canonical);
  return relative.empty() ? file : relative.generic_string();
}

SavedTextureNames::SavedTextureNames(ModelFrame* root, const char* currentPath, const char* targetPath) {
  // Siblings in a loop, children on an explicit stack: the depth of a file's
  // hierarchy is the reader's to bound, not this walk's.
  std::vector<D3DXFRAME*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    D3DXFRAME* frame = pending.back();
    pending.pop_back();
    for (; frame != nullptr; frame = frame->pFrameSibling) {
      if (frame->pFrameFirstChild != nullptr) pending.push_back(frame->pFrameFirstChild);
      for (D3DXMESHCONTAINER* container = frame->pMeshContainer; container != nullptr;
           container = container->pNextMeshContainer) {
        for (DWORD i = 0; container->pMaterials != nullptr && i < container->NumMaterials; ++i) {
          char*& name = container->pMaterials[i].pTextureFilename;
          if (name == nullptr || *name == '\0') continue;
          const ResolvedTexture now = ResolveTexture(currentPath, name);
          if (!now.found) continue;  // nothing to keep reaching
          if (ResolveTexture(targetPath, name).key == now.key) continue;
          const std::string reaching = TextureNameFrom(now.key, targetPath);
          // Allocated with new[] because Restore frees it with delete[], as the destructor does
          // with the names replaced.
          char* copy = new (std::nothrow) char[reaching.size() + 1];
          if (copy == nullptr) continue;  // the old name is written, as before
          std::memcpy(copy, reaching.c_str(), reaching.size() + 1);
          try {
            // Recorded before the slot changes: if push_back throws, the material still holds its
            // old name and only the copy has to go.
            changes_.push_back(Change{&name, name});
          } catch (const std::bad_alloc&) {
            delete[] copy;
            continue;
          }
          name = copy;
        }
      }
    }
  }
}

SavedTextureNames::~SavedTextureNames() {
  // Frees the old names without reading a slot, so the model may already be gone.
  for (const Change& change : changes_) delete[] change.previous;
}

// Call this while the materials still exist, since the slots point into them. Clearing the list
// afterwards keeps the destructor from freeing names that are in use again.
void SavedTextureNames::Restore() {
  for (const Change& change : changes_) {
    delete[] *change.slot;
    *change.slot = change.previous;
  }
  changes_.clear();
}
