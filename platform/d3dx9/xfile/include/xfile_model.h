// The model an .x file describes, in plain data: frames, meshes ready to become
// vertex and index buffers (corners split so each has one position and one
// normal), skins, materials and animation sets with their keys. BuildModel reads
// it from a Document; ModelToDocument turns one back into a Document to write.
// The D3DX hierarchy calls sit on top of this; tests and tools use it directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xfile_document.h"

namespace ks::xfile {

struct XEffectDefault {
  std::string name;
  enum Kind { Floats, String, Dword } kind = Floats;
  std::vector<float> floats;
  std::string text;
  std::uint32_t value = 0;
};

struct XEffect {
  std::string file;
  std::vector<XEffectDefault> defaults;
};

struct XMaterial {
  std::array<float, 4> diffuse{1, 1, 1, 1};
  float power = 0;
  std::array<float, 3> specular{0, 0, 0};
  std::array<float, 3> emissive{0, 0, 0};
  bool has_texture = false;
  std::string texture;
  bool has_effect = false;
  XEffect effect;
};

struct XBone {
  std::string name;
  std::vector<std::uint32_t> vertices;  // indices into the mesh's (split) vertices
  std::vector<float> weights;
  std::array<float, 16> offset{};
};

struct XMesh {
  std::string name;
  bool has_name = false;
  std::uint32_t vertex_count = 0;
  std::vector<float> positions;  // 3 per vertex
  std::vector<float> normals;    // 3 per vertex, or empty
  // Texture coordinate sets, 2 floats per vertex each; set 0 first.
  std::vector<std::vector<float>> texcoords;
  std::vector<std::uint32_t> colors;  // D3DCOLOR per vertex, or empty
  std::vector<std::uint32_t> indices;     // 3 per triangle
  std::vector<std::uint32_t> attributes;  // material per triangle
  std::vector<XMaterial> materials;
  // Original vertex of every vertex: the file's duplication indices, carried
  // through the split of corners.
  std::vector<std::uint32_t> duplicates;
  std::uint32_t original_vertex_count = 0;
  bool has_skin = false;
  std::uint32_t max_weights_per_vertex = 0;
  std::uint32_t max_weights_per_face = 0;
  std::vector<XBone> bones;
};

struct XFrame {
  std::string name;
  bool has_name = false;
  std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<XMesh> meshes;
  std::vector<XFrame> children;
};

struct XVectorKey {
  float time;
  std::array<float, 3> value;
};
// Rotation keys as the file stores them: w, x, y, z.
struct XRotationKey {
  float time;
  std::array<float, 4> wxyz;
};

struct XAnimation {
  std::string frame;
  std::vector<XVectorKey> scales;
  std::vector<XRotationKey> rotations;
  std::vector<XVectorKey> translations;
  bool has_options = false;
  std::uint32_t open_closed = 1;  // 0 open (plays once), 1 closed (loops)
  std::uint32_t position_quality = 1;
};

struct XAnimationSet {
  std::string name;
  bool has_name = false;
  double ticks_per_second = 4800;
  // False when no AnimTicksPerSecond came before the set and 4800 was assumed.
  bool ticks_per_second_given = false;
  std::vector<XAnimation> animations;
};

struct XModel {
  std::vector<XFrame> frames;  // top-level frames, siblings in file order
  std::vector<XAnimationSet> sets;
  std::vector<std::string> warnings;
};

// Builds the model from a parsed document. Values are checked (indices in range,
// counts consistent); on a fault, error names the object and what was wrong.
bool BuildModel(const Document& document, std::string_view sourceName, XModel& out, Error& error);

// Reads and builds in one go from memory.
bool LoadModelFromMemory(std::string_view bytes, std::string_view sourceName, XModel& out, Error& error);

// The document that writes this model (standard templates, 32-bit floats).
bool ModelToDocument(const XModel& model, Document& out, Error& error);

// Decomposes a row-vector matrix into scale, rotation (file order w, x, y, z) and
// translation, the way a matrix key is split into separate keys.
void DecomposeMatrixKey(const float m[16], std::array<float, 3>& scale, std::array<float, 4>& wxyz,
                        std::array<float, 3>& translation);

}  // namespace ks::xfile
