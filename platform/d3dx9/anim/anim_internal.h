// Internals shared by the keyframed set and the controller: result codes and
// the interpolation of key values. Not part of the public API.
#pragma once

#include <d3dx9anim.h>

namespace ks::d3dx9::anim {

// The Direct3D result codes this module reports (same values as D3DERR_INVALIDCALL
// and D3DERR_NOTFOUND); spelled here so the module does not depend on the order in
// which the device header grows.
inline constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu);
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x88760866u);

inline D3DXVECTOR3 Lerp(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float s) {
  return D3DXVECTOR3(a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z));
}

// The rotation a rotation key stands for: its x, y and z negated, w kept.
inline D3DXQUATERNION KeyRotation(const D3DXQUATERNION& key) {
  return D3DXQUATERNION(-key.x, -key.y, -key.z, key.w);
}

}  // namespace ks::d3dx9::anim
