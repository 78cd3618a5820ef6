/*
 * Finds the file behind a texture name and turns its contents into an image that glTF can hold.
 * PrepareImage goes by the leading bytes, not the extension: PNG and JPEG data pass through
 * unchanged, and anything else is decoded to pixels and written again as PNG. In both cases the
 * output name is built from the texture name, with an extension that matches the resulting data.
 */
#include "texture_images.h"

#include <stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "image.h"

namespace ks::gltf {
namespace {

std::string LastComponent(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string WithExtension(const std::string& name, const char* extension) {
  std::string base = LastComponent(name);
  const std::size_t dot = base.rfind('.');
  // Only the last extension goes: "skin.v2.dds" becomes "skin.v2" before the new one is added. A
  // dot in first place is kept, so the base is not emptied.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  // The name becomes a uri and a file name: only characters both take as they are.
  for (char& c : base) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) c = '_';
  }
  if (base.empty()) base = "texture";
  return base + extension;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Callback for stb_image_write; context is the string that receives the encoded bytes.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::string SniffImageType(const std::string& bytes) {
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xFF\xD8\xFF", 3) == 0) return "image/jpeg";
  return "";
}

bool FindTextureFile(const std::string& folder, const std::string& textureName, std::string& path) {
  if (textureName.empty()) return false;
  std::string slashed = textureName;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The folder is joined as it stands, so it must end in a separator. With "m/" and "tex\a.dds"
  // the candidates are "m/tex\a.dds", "m/tex/a.dds" and "m/a.dds"; the first that exists wins, and
  // path is left alone if none does.
  for (const std::string& candidate : {folder + textureName, folder + slashed, folder + LastComponent(textureName)}) {
    if (IsFile(candidate)) {
      path = candidate;
      return true;
    }
  }
  return false;
}

bool PrepareImage(const std::string& fileBytes, const std::string& textureName, PreparedImage& out, std::string& why) {
  out.mime_type = SniffImageType(fileBytes);
  if (out.mime_type == "image/png" || out.mime_type == "image/jpeg") {
    out.bytes = fileBytes;
    out.file_name = WithExtension(textureName, out.mime_type == "image/png" ? ".png" : ".jpg");
    return true;
  }
  d3dx9::Image image;
  if (!d3dx9::DecodeImage(reinterpret_cast<const BYTE*>(fileBytes.data()), fileBytes.size(), false, &image, &why)) {
    return false;
  }
  // Widening the width first keeps the whole product in size_t.
  std::string rgba(static_cast<std::size_t>(image.width) * image.height * 4, '\0');
  for (std::size_t i = 0; i < image.pixels.size() && i * 4 + 3 < rgba.size(); ++i) {
    // Pixels hold alpha in the top byte, then red, green and blue, while the PNG writer wants R,
    // G, B, A in memory: 0x80FF4020 becomes FF 40 20 80.
    const std::uint32_t p = image.pixels[i];
    rgba[i * 4 + 0] = static_cast<char>((p >> 16) & 0xFF);
    rgba[i * 4 + 1] = static_cast<char>((p >> 8) & 0xFF);
    rgba[i * 4 + 2] = static_cast<char>(p & 0xFF);
    rgba[i * 4 + 3] = static_cast<char>(p >> 24);
  }
  // AppendBytes only adds to the string, so old contents would end up in front of the PNG.
  out.bytes.clear();
  // Textures are converted once per export: one filter for every row and a quick
  // deflate cost far less time than the few percent of size they give away.
  stbi_write_force_png_filter = 1;
  // Both settings are globals of stb_image_write and stay in force for later PNG writes.
  stbi_write_png_compression_level = 1;
  if (stbi_write_png_to_func(&AppendBytes, &out.bytes, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                             rgba.data(), static_cast<int>(image.width) * 4) == 0) {
    why = "the image could not be encoded as PNG";
    return false;
  }
  out.mime_type = "image/png";
  out.file_name = WithExtension(textureName, ".png");
  return true;
}

}  // namespace ks::gltf
