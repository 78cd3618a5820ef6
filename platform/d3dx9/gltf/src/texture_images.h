// Texture files as glTF carries them: PNG and JPEG as they are, other formats the
// texture loader reads (BMP, TGA, DDS) converted to PNG.
#pragma once

#include <string>

namespace ks::gltf {

struct PreparedImage {
  std::string bytes;
  std::string mime_type;  // "image/png" or "image/jpeg"
  std::string file_name;  // a name for it beside a .gltf: the texture's own, with .png or .jpg
};

// Finds a material's texture as the programs do (the model's folder followed by the
// name as given) or else by its last path component in that folder, for names that
// are paths of another machine.
bool FindTextureFile(const std::string& folder, const std::string& textureName, std::string& path);

// Prepares an image file's bytes; on failure why says what is wrong.
bool PrepareImage(const std::string& fileBytes, const std::string& textureName, PreparedImage& out, std::string& why);

// The image's kind from its first bytes: "image/png", "image/jpeg" or "".
std::string SniffImageType(const std::string& bytes);

}  // namespace ks::gltf
