// What glTF has no place for and a model read back needs, kept in "extras": the
// frame that holds a mesh carried by a node of its own, and a material's specular
// colour and power.
#pragma once

#include <tiny_gltf.h>

#include "xfile_model.h"

namespace ks::gltf {

inline constexpr const char* kMeshOfKey = "meshOf";
inline constexpr const char* kRootGroupKey = "groupsTopLevelFrames";
inline constexpr const char* kSpecularKey = "specular";
inline constexpr const char* kPowerKey = "power";

inline void SetMeshHolder(tinygltf::Node& node, int frameNode) {
  tinygltf::Value::Object extras;
  extras[kMeshOfKey] = tinygltf::Value(frameNode);
  node.extras = tinygltf::Value(std::move(extras));
}

// The frame node a mesh-carrying node names, or -1.
inline int MeshHolderOf(const tinygltf::Node& node) {
  if (!node.extras.IsObject() || !node.extras.Has(kMeshOfKey)) return -1;
  const tinygltf::Value& v = node.extras.Get(kMeshOfKey);
  return v.IsInt() ? v.Get<int>() : -1;
}

// A node above the top-level frames, there only so that a skin's joints share a root.
inline void MarkRootGroup(tinygltf::Node& node) {
  tinygltf::Value::Object extras;
  extras[kRootGroupKey] = tinygltf::Value(true);
  node.extras = tinygltf::Value(std::move(extras));
}

inline bool IsRootGroup(const tinygltf::Node& node) {
  return node.extras.IsObject() && node.extras.Has(kRootGroupKey) && node.extras.Get(kRootGroupKey).IsBool() &&
         node.extras.Get(kRootGroupKey).Get<bool>() && node.mesh < 0 && node.matrix.empty() &&
         node.translation.empty() && node.rotation.empty() && node.scale.empty();
}

inline tinygltf::Value MaterialExtras(const xfile::XMaterial& m) {
  tinygltf::Value::Object extras;
  tinygltf::Value::Array specular;
  for (float c : m.specular) specular.emplace_back(static_cast<double>(std::isfinite(c) ? c : 0.0f));
  extras[kSpecularKey] = tinygltf::Value(std::move(specular));
  extras[kPowerKey] = tinygltf::Value(static_cast<double>(std::isfinite(m.power) ? m.power : 0.0f));
  return tinygltf::Value(std::move(extras));
}

// Fills specular and power from a material's extras when they are there and sound.
inline bool ReadMaterialExtras(const tinygltf::Value& extras, xfile::XMaterial& m) {
  if (!extras.IsObject() || !extras.Has(kSpecularKey) || !extras.Has(kPowerKey)) return false;
  const tinygltf::Value& specular = extras.Get(kSpecularKey);
  const tinygltf::Value& power = extras.Get(kPowerKey);
  if (!specular.IsArray() || specular.ArrayLen() != 3 || !power.IsNumber()) return false;
  for (int i = 0; i < 3; ++i) {
    if (!specular.Get(i).IsNumber()) return false;
  }
  for (int i = 0; i < 3; ++i) m.specular[static_cast<std::size_t>(i)] = static_cast<float>(specular.Get(i).GetNumberAsDouble());
  m.power = static_cast<float>(power.GetNumberAsDouble());
  return true;
}

}  // namespace ks::gltf
