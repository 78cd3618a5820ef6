// Helpers shared by the animation tests: building small keyframed sets and
// comparing vectors, quaternions and matrices within one tolerance.
#pragma once

#include <cmath>
#include <initializer_list>
#include <vector>

#include <com_object.h>
#include <d3dx9anim.h>
#include <gtest/gtest.h>

namespace ks::anim_test {

inline constexpr float kTolerance = 1e-5f;

inline D3DXKEY_VECTOR3 V(float tick, float x, float y, float z) { return {tick, D3DXVECTOR3(x, y, z)}; }
inline D3DXKEY_VECTOR3 V(float tick, float all) { return V(tick, all, all, all); }
inline D3DXKEY_QUATERNION Q(float tick, const D3DXQUATERNION& q) { return {tick, q}; }

// The rotation by angle radians about the y axis.
inline D3DXQUATERNION YRotation(float angle) {
  return D3DXQUATERNION(0.0f, std::sin(angle / 2.0f), 0.0f, std::cos(angle / 2.0f));
}
// What a rotation key stores for a rotation: x, y and z negated.
inline D3DXQUATERNION Stored(const D3DXQUATERNION& q) { return D3DXQUATERNION(-q.x, -q.y, -q.z, q.w); }

inline void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance = kTolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The same rotation: q and -q are one rotation, so compare up to sign.
inline void ExpectSameRotation(const D3DXQUATERNION& actual, const D3DXQUATERNION& expected,
                               float tolerance = kTolerance) {
  const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance) << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", "
                                               << actual.w << ")";
}

inline void ExpectNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = kTolerance) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "[" << r << "][" << c << "]";
  }
}

// Owns one reference to an interface for the length of a test.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* pointer) : p(pointer) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { com::SafeRelease(p); }
  T* operator->() const { return p; }
  T** out() { return &p; }
};

struct AnimationKeys {
  const char* name;
  std::vector<D3DXKEY_VECTOR3> scale;
  std::vector<D3DXKEY_QUATERNION> rotation;
  std::vector<D3DXKEY_VECTOR3> translation;
};

// A keyframed set holding the given animations, or none with a test failure.
inline ID3DXKeyframedAnimationSet* MakeSet(const char* name, double ticks_per_second, D3DXPLAYBACK_TYPE playback,
                                           std::initializer_list<AnimationKeys> animations,
                                           const std::vector<D3DXKEY_CALLBACK>& callbacks = {}) {
  ID3DXKeyframedAnimationSet* set = nullptr;
  HRESULT hr = D3DXCreateKeyframedAnimationSet(name, ticks_per_second, playback, static_cast<UINT>(animations.size()),
                                               static_cast<UINT>(callbacks.size()),
                                               callbacks.empty() ? nullptr : callbacks.data(), &set);
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return nullptr;
  for (const AnimationKeys& a : animations) {
    hr = set->RegisterAnimationSRTKeys(a.name, static_cast<UINT>(a.scale.size()), static_cast<UINT>(a.rotation.size()),
                                       static_cast<UINT>(a.translation.size()), a.scale.data(), a.rotation.data(),
                                       a.translation.data(), nullptr);
    EXPECT_EQ(hr, S_OK) << a.name;
  }
  return set;
}

}  // namespace ks::anim_test
