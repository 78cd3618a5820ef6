// Helpers shared by the .x tests: reading corpus files and comparing models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "xfile_model.h"

namespace ks::test {

// Gives the .x tests their input and their notion of equality. A corpus name becomes a path under
// KEYSHEAR_CORPUS_DIR, then bytes, then a parsed model. Two models are compared by walking frames
// down to meshes, and animation sets down to keys, with most float arrays going through one
// relative tolerance. The comparers return void and use gtest assertions, so a fatal mismatch ends
// just the helper that found it and the caller carries on.
inline std::string CorpusPath(const std::string& name) { return std::string(KEYSHEAR_CORPUS_DIR) + "/" + name; }

inline std::string ReadCorpus(const std::string& name) {
  std::string bytes;
  ks::xfile::Error error;
  // EXPECT rather than ASSERT, because a fatal assertion needs a void function. After a failed
  // read the function still returns, and LoadCorpus still hands the result to the parser, so one
  // missing file can record two failures.
  EXPECT_TRUE(ks::xfile::ReadFileBytes(CorpusPath(name), bytes, error)) << error.message;
  return bytes;
}

inline ks::xfile::XModel LoadCorpus(const std::string& name) {
  ks::xfile::XModel model;
  ks::xfile::Error error;
  EXPECT_TRUE(ks::xfile::LoadModelFromMemory(ReadCorpus(name), name, model, error)) << error.message;
  return model;
}

// Visits depth first, each parent before its children; a frame without children ends the
// recursion.
inline void ForEachFrame(const std::vector<ks::xfile::XFrame>& frames,
                         const std::function<void(const ks::xfile::XFrame&)>& f) {
  for (const auto& frame : frames) {
    f(frame);
    ForEachFrame(frame.children, f);
  }
}

// The tolerance is absolute up to magnitude 1 and scales with a beyond it: 0.5 allows a difference
// of 0.00001, 1000 allows about 0.01. NaN matches nothing, not even NaN, since the comparison is
// false.
inline bool Near(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(a)); }

template <class V>
void ExpectNear(const V& a, const V& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Stops at the first bad element, so a wholly different array gives one message instead of
    // thousands.
    ASSERT_TRUE(Near(a[i], b[i])) << what << "[" << i << "]: " << a[i] << " vs " << b[i];
  }
}

inline void ExpectSameMesh(const ks::xfile::XMesh& a, const ks::xfile::XMesh& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.vertex_count, b.vertex_count) << a.name;
  ExpectNear(a.positions, b.positions, a.name + " positions");
  ExpectNear(a.normals, b.normals, a.name + " normals");
  // Sizes are compared fatally before each indexed loop; going on after a mismatch could read past
  // the end of b.
  ASSERT_EQ(a.texcoords.size(), b.texcoords.size()) << a.name;
  for (std::size_t s = 0; s < a.texcoords.size(); ++s) ExpectNear(a.texcoords[s], b.texcoords[s], a.name + " uv");
  EXPECT_EQ(a.colors, b.colors) << a.name;
  EXPECT_EQ(a.indices, b.indices) << a.name;
  EXPECT_EQ(a.attributes, b.attributes) << a.name;
  ASSERT_EQ(a.materials.size(), b.materials.size()) << a.name;
  for (std::size_t m = 0; m < a.materials.size(); ++m) {
    ExpectNear(a.materials[m].diffuse, b.materials[m].diffuse, "diffuse");
    EXPECT_TRUE(Near(a.materials[m].power, b.materials[m].power));
    ExpectNear(a.materials[m].specular, b.materials[m].specular, "specular");
    ExpectNear(a.materials[m].emissive, b.materials[m].emissive, "emissive");
    EXPECT_EQ(a.materials[m].has_texture, b.materials[m].has_texture);
    EXPECT_EQ(a.materials[m].texture, b.materials[m].texture);
  }
  EXPECT_EQ(a.has_skin, b.has_skin);
  ASSERT_EQ(a.bones.size(), b.bones.size()) << a.name;
  for (std::size_t i = 0; i < a.bones.size(); ++i) {
    EXPECT_EQ(a.bones[i].name, b.bones[i].name);
    EXPECT_EQ(a.bones[i].vertices, b.bones[i].vertices) << a.bones[i].name;
    ExpectNear(a.bones[i].weights, b.bones[i].weights, a.bones[i].name + " weights");
    ExpectNear(a.bones[i].offset, b.bones[i].offset, a.bones[i].name + " offset");
  }
}

inline void ExpectSameFrames(const std::vector<ks::xfile::XFrame>& a, const std::vector<ks::xfile::XFrame>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    ExpectNear(a[i].matrix, b[i].matrix, a[i].name + " matrix");
    ASSERT_EQ(a[i].meshes.size(), b[i].meshes.size()) << a[i].name;
    for (std::size_t m = 0; m < a[i].meshes.size(); ++m) ExpectSameMesh(a[i].meshes[m], b[i].meshes[m]);
    // A fatal mismatch below returns from that level alone, so the remaining siblings are still
    // compared.
    ExpectSameFrames(a[i].children, b[i].children);
  }
}

inline void ExpectSameSets(const std::vector<ks::xfile::XAnimationSet>& a, const std::vector<ks::xfile::XAnimationSet>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t s = 0; s < a.size(); ++s) {
    EXPECT_EQ(a[s].name, b[s].name);
    EXPECT_EQ(a[s].ticks_per_second, b[s].ticks_per_second);
    ASSERT_EQ(a[s].animations.size(), b[s].animations.size());
    for (std::size_t i = 0; i < a[s].animations.size(); ++i) {
      const auto& x = a[s].animations[i];
      const auto& y = b[s].animations[i];
      EXPECT_EQ(x.frame, y.frame);
      // All three counts must match before any key is indexed. A mismatch here also skips the
      // animations and sets that follow.
      ASSERT_EQ(x.scales.size(), y.scales.size());
      ASSERT_EQ(x.rotations.size(), y.rotations.size());
      ASSERT_EQ(x.translations.size(), y.translations.size());
      for (std::size_t k = 0; k < x.rotations.size(); ++k) {
        // Key times must match exactly, while the rotation values beside them get the tolerance.
        EXPECT_EQ(x.rotations[k].time, y.rotations[k].time);
        ExpectNear(x.rotations[k].wxyz, y.rotations[k].wxyz, x.frame + " rotation");
      }
      for (std::size_t k = 0; k < x.scales.size(); ++k) ExpectNear(x.scales[k].value, y.scales[k].value, "scale");
      for (std::size_t k = 0; k < x.translations.size(); ++k) {
        ExpectNear(x.translations[k].value, y.translations[k].value, "translation");
      }
    }
  }
}

}  // namespace ks::test
