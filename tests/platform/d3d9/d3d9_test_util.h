// Helpers of the Direct3D tests: matrices, windowless devices, PNG reference images.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ks::d3d9::test {

D3DMATRIX Identity();
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);
D3DMATRIX Translation(float x, float y, float z);
D3DMATRIX Scaling(float x, float y, float z);
D3DMATRIX RotationX(float radians);
D3DMATRIX RotationY(float radians);
D3DMATRIX RotationZ(float radians);
D3DMATRIX LookAtLH(D3DVECTOR eye, D3DVECTOR at, D3DVECTOR up);
D3DMATRIX PerspectiveFovLH(float fov_y, float aspect, float near_z, float far_z);

// A windowed device of the given type and size, without a window, with a depth
// buffer; null when the device type cannot be created.
IDirect3DDevice9* CreateTestDevice(IDirect3D9* d3d, D3DDEVTYPE type, int width, int height, DWORD behavior,
                                   D3DFORMAT depth = D3DFMT_D24X8);
inline IDirect3DDevice9* CreateRefDevice(IDirect3D9* d3d, int width, int height,
                                         DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                         D3DFORMAT depth = D3DFMT_D24X8) {
  return CreateTestDevice(d3d, D3DDEVTYPE_REF, width, height, behavior, depth);
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
};

Image ReadBack(IDirect3DDevice9* device);
bool WritePng(const std::string& path, const Image& image);
bool ReadPng(const std::string& path, Image* image);

// Compares with the reference image `name` (in the test data folder). With
// KEYSHEAR_UPDATE_REFERENCES set in the environment, writes it instead. On a
// mismatch the actual image is written next to the build for inspection.
// With a tolerance, at least `share` of the pixels must lie within `max_difference`
// per channel (for devices other than the one that made the references).
struct Tolerance {
  int max_difference = 0;
  double share = 1.0;
};
::testing::AssertionResult MatchesReference(const Image& image, const std::string& name, Tolerance tolerance = {});

}  // namespace ks::d3d9::test
