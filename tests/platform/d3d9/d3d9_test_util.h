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

// A windowed REF device of the given size, without a window, with a depth buffer.
IDirect3DDevice9* CreateRefDevice(IDirect3D9* d3d, int width, int height,
                                  DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  D3DFORMAT depth = D3DFMT_D24X8);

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
::testing::AssertionResult MatchesReference(const Image& image, const std::string& name);

}  // namespace ks::d3d9::test
