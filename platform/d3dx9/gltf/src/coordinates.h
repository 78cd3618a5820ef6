// The one change of coordinates between .x (left-handed, row vectors) and glTF
// (right-handed, column vectors): z is mirrored. It is its own inverse, so reading
// and writing use the same functions.
//
// A D3DX matrix's 16 floats, row by row (translation in 12..14), are exactly the
// column-major array glTF stores for the transposed (column-vector) matrix, so
// matrices only need the mirror S M S: every element with exactly one index 2
// changes sign.
#pragma once

#include <array>

namespace ks::gltf {

inline void MirrorPoint(float* p) { p[2] = -p[2]; }

inline void MirrorMatrix(float* m) {
  for (int i : {2, 6, 8, 9, 11, 14}) m[i] = -m[i];
}

inline std::array<float, 16> MirroredMatrix(const std::array<float, 16>& m) {
  std::array<float, 16> out = m;
  MirrorMatrix(out.data());
  return out;
}

// An .x rotation key (w, x, y, z) holds the conjugate of the rotation the frame
// turns by; mirrored, the rotation's axis keeps x and y, loses z and turns the
// other way: the glTF rotation (x, y, z, w) is (kx, ky, -kz, kw).
inline std::array<float, 4> GltfRotationFromKey(const std::array<float, 4>& wxyz) {
  return {wxyz[1], wxyz[2], -wxyz[3], wxyz[0]};
}
inline std::array<float, 4> KeyFromGltfRotation(const float* xyzw) {
  return {xyzw[3], xyzw[0], xyzw[1], -xyzw[2]};
}

}  // namespace ks::gltf
