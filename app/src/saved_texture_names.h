// Texture names for a model saved into another folder. The texture files stay where
// they are and nothing is copied: a material whose texture was found from the current
// model file gets, for the save, a name that reaches the same file from the new one
// (its path relative to the new folder, '/' separated), unless its own name already
// does. A failed save puts the old names back.
//
//   SavedTextureNames names(model.Root, modelPath, target);
//   if (FAILED(model.Save(target, format))) names.Restore();   // else the new names stay
#pragma once

#include <string>
#include <vector>

#include "hierarchy_builder.h"

class SavedTextureNames {
 public:
  SavedTextureNames(ModelFrame* root, const char* currentPath, const char* targetPath);
  // Frees the names that were replaced (unless Restore put them back).
  ~SavedTextureNames();
  SavedTextureNames(const SavedTextureNames&) = delete;
  SavedTextureNames& operator=(const SavedTextureNames&) = delete;

  void Restore();
  std::size_t ChangedCount() const { return changes_.size(); }

 private:
  struct Change {
    char** slot;     // the material's pTextureFilename
    char* previous;  // the name it held, owned while the change stands
  };
  std::vector<Change> changes_;
};

// The name that reaches `file` (an absolute path) from a model saved at `targetPath`:
// the path relative to the target's folder, or `file` itself when there is none.
std::string TextureNameFrom(const std::string& file, const char* targetPath);
