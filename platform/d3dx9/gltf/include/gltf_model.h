// glTF 2.0 files and the model an .x file describes (ks::xfile::XModel), both ways.
//
// Frames are nodes, mesh containers meshes with one primitive per material, skins
// skins, animation sets animations (seconds = ticks / ticks per second). .x is
// left-handed and glTF right-handed: z is mirrored on the way, in both directions,
// and the triangle winding turned so that faces stay front-facing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xfile_model.h"

namespace ks::gltf {

// .glb: one binary file with everything embedded. .gltf: JSON, with its buffer
// (NAME.bin) and images written beside it.
enum class Container { Glb, Gltf };

// The container a path's extension names (".glb", ".gltf", any letter case).
bool ContainerFromPath(std::string_view path, Container& out);
inline bool IsGltfPath(std::string_view path) {
  Container c;
  return ContainerFromPath(path, c);
}

// An image that a glTF file held inside itself; a model read from it names it as
// its material's texture, and it is written beside a model saved from that.
struct EmbeddedImage {
  std::string name;   // the file name the materials use
  std::string bytes;  // the image file as it was embedded (PNG or JPEG)
};

struct WriteResult {
  std::vector<std::string> warnings;  // textures not found, values that were adjusted
};

// Writes the model to path. Textures named by materials are looked for in
// textureFolder (the folder of the model's file, with a trailing separator or
// empty); images are embedded in a .glb and written beside a .gltf. Every file is
// written beside its target and renamed into place only when complete.
bool WriteModel(const xfile::XModel& model, const std::string& path, Container container,
                const std::string& textureFolder, const std::vector<EmbeddedImage>& embedded, WriteResult& result,
                xfile::Error& error);

// The .glb bytes of the model, images embedded (what WriteModel writes for Glb).
bool ModelToGlb(const xfile::XModel& model, const std::string& textureFolder,
                const std::vector<EmbeddedImage>& embedded, std::string& out, WriteResult& result,
                xfile::Error& error);

// Reads a .glb or .gltf file. Buffers and images it names by a relative uri are read
// from its folder (never from outside it, never from a network); images it embeds
// come back in images. What was skipped or approximated is in out.warnings.
bool ReadModel(const std::string& path, xfile::XModel& out, std::vector<EmbeddedImage>& images, xfile::Error& error);

// The same from bytes in memory. folder is where relative uris are read from (with a
// trailing separator), or empty to refuse every external uri. sourceName labels
// messages and names embedded images.
bool ReadModelFromMemory(std::string_view bytes, std::string_view sourceName, const std::string& folder,
                         xfile::XModel& out, std::vector<EmbeddedImage>& images, xfile::Error& error);

}  // namespace ks::gltf
