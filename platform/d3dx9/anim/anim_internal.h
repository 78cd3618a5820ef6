// Internals shared by the keyframed set and the controller: result codes and
// the interpolation of key values. Not part of the public API.
#pragma once

#include <d3dx9anim.h>

namespace ks::d3dx9::anim {

// The two failure codes of this module: a missing or out-of-range argument, and
// a name or key that is not there.
inline constexpr HRESULT kInvalidCall = D3DERR_INVALIDCALL;
inline constexpr HRESULT kNotFound = D3DERR_NOTFOUND;

inline D3DXVECTOR3 Lerp(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float s) {
  return D3DXVECTOR3(a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z));
}

// The rotation a rotation key stands for: its x, y and z negated, w kept.
inline D3DXQUATERNION KeyRotation(const D3DXQUATERNION& key) {
  return D3DXQUATERNION(-key.x, -key.y, -key.z, key.w);
}

}  // namespace ks::d3dx9::anim
