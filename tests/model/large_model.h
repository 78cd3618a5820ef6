// A skinned, animated model with one mesh of 90,000 vertices, more than 16-bit
// indices address, written by the test that needs it (nothing this large is kept in
// the repository).
//
// Frame "Root" holds "Body", with mesh "Grid", and the four bones "Bone0" to "Bone3".
// "Grid" is a 300 x 300 grid in the x-y plane (x and y from 0 to 29.9, a gentle wave
// in z), with normals and texture coordinates, two materials in vertical bands, and
// every vertex weighted between the bone of its column band and the next one. Set
// "Bend" (30 ticks per second, 60 ticks) turns and lifts the bones, each its own way.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "atomic_file.h"
#include "xfile_document.h"
#include "xfile_model.h"

namespace model_test {

inline constexpr std::uint32_t kLargeGridSide = 300;
inline constexpr std::uint32_t kLargeGridVertices = kLargeGridSide * kLargeGridSide;
inline constexpr std::uint32_t kLargeGridFaces = 2 * (kLargeGridSide - 1) * (kLargeGridSide - 1);

inline ks::xfile::XModel LargeSkinnedModel() {
  using namespace ks::xfile;
  constexpr std::uint32_t n = kLargeGridSide;
  constexpr int kBones = 4;
  XMesh m;
  m.name = "Grid";
  m.has_name = true;
  m.vertex_count = kLargeGridVertices;
  m.texcoords.resize(1);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float fx = 0.1f * static_cast<float>(x), fy = 0.1f * static_cast<float>(y);
      const float z = 0.5f * std::sin(fx) * std::cos(fy);
      m.positions.insert(m.positions.end(), {fx, fy, z});
      const float gx = 0.5f * std::cos(fx) * std::cos(fy), gy = -0.5f * std::sin(fx) * std::sin(fy);
      const float length = std::sqrt(gx * gx + gy * gy + 1.0f);
      m.normals.insert(m.normals.end(), {gx / length, gy / length, -1.0f / length});
      m.texcoords[0].insert(m.texcoords[0].end(), {static_cast<float>(x) / n, static_cast<float>(y) / n});
    }
  }
  for (std::uint32_t y = 0; y + 1 < n; ++y) {
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      const std::uint32_t a = y * n + x;
      m.indices.insert(m.indices.end(), {a, a + n, a + 1, a + 1, a + n, a + n + 1});
      m.attributes.insert(m.attributes.end(), {(x / 50) % 2, (x / 50) % 2});
    }
  }
  m.materials.resize(2);
  m.materials[0].diffuse = {0.9f, 0.5f, 0.2f, 1.0f};
  m.materials[1].diffuse = {0.3f, 0.6f, 0.9f, 1.0f};
  m.has_skin = true;
  m.max_weights_per_vertex = 2;
  m.max_weights_per_face = 4;
  m.bones.resize(kBones);
  for (int b = 0; b < kBones; ++b) {
    m.bones[b].name = "Bone" + std::to_string(b);
    m.bones[b].offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  }
  for (std::uint32_t v = 0; v < m.vertex_count; ++v) {
    // Column band and how far into it: the weight moves smoothly to the next bone.
    const float across = static_cast<float>(v % n) * kBones / n;
    const int band = static_cast<int>(across);
    const float next = across - static_cast<float>(band);
    m.bones[band].vertices.push_back(v);
    m.bones[band].weights.push_back(1.0f - next);
    m.bones[(band + 1) % kBones].vertices.push_back(v);
    m.bones[(band + 1) % kBones].weights.push_back(next);
  }
  m.duplicates.resize(m.vertex_count);
  for (std::uint32_t v = 0; v < m.vertex_count; ++v) m.duplicates[v] = v;
  m.original_vertex_count = m.vertex_count;

  XFrame root;
  root.name = "Root";
  root.has_name = true;
  XFrame body;
  body.name = "Body";
  body.has_name = true;
  body.meshes.push_back(std::move(m));
  root.children.push_back(std::move(body));
  XAnimationSet set;
  set.name = "Bend";
  set.has_name = true;
  set.ticks_per_second = 30;
  for (int b = 0; b < kBones; ++b) {
    XFrame bone;
    bone.name = "Bone" + std::to_string(b);
    bone.has_name = true;
    root.children.push_back(bone);
    XAnimation a;
    a.frame = bone.name;
    for (int k = 0; k <= 6; ++k) {
      const float t = 10.0f * static_cast<float>(k);
      const float half = 0.02f * static_cast<float>((b + 1) * std::min(k, 6 - k));
      a.rotations.push_back({t, {std::cos(half), 0, 0, std::sin(half)}});
      a.translations.push_back({t, {0, 0.4f * static_cast<float>(b * std::min(k, 6 - k)), 0}});
      a.scales.push_back({t, {1, 1, 1}});
    }
    set.animations.push_back(std::move(a));
  }
  XModel model;
  model.frames.push_back(std::move(root));
  model.sets.push_back(std::move(set));
  return model;
}

// Writes the model to `path` in binary form; false with the writer's reason otherwise.
inline bool WriteLargeSkinnedModel(const std::string& path, std::string* why) {
  ks::xfile::Document document;
  ks::xfile::Error error;
  std::string bytes;
  if (!ks::xfile::ModelToDocument(LargeSkinnedModel(), document, error) ||
      !ks::xfile::WriteDocument(document, ks::xfile::WriteFormat::Binary, bytes, error) ||
      !ks::xfile::WriteFileAtomically(path, bytes, error)) {
    *why = error.message;
    return false;
  }
  return true;
}

}  // namespace model_test
