// Devices and meshes for the model's tests: devices with chosen blending
// capabilities, and a small skinned ribbon whose bone influences the test chooses.
#pragma once

#include <d3d9.h>
#include <d3d9_scripted.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include "windowless_device.h"

#include <string>
#include <vector>

namespace model_test {

using test_device::CreateWindowlessDevice;

// A device of the port's software rasterizer that reports the given capabilities.
// Software vertex processing can be switched on and off (mixed processing).
inline IDirect3DDevice9* MakeDeviceWithCaps(const D3DCAPS9& caps, UINT width, UINT height) {
  ks::d3d9::ScriptedDeviceType type;
  type.type = D3DDEVTYPE_REF;
  type.caps = caps;
  type.back_buffer_formats = {D3DFMT_X8R8G8B8};
  type.depth_stencil_formats = {D3DFMT_D24S8, D3DFMT_D16};
  type.texture_formats = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  ks::d3d9::ScriptedAdapter adapter;
  adapter.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}};
  adapter.device_types = {type};
  ks::d3d9::ScriptedMachine machine;
  machine.adapters = {adapter};
  IDirect3DDevice9* device = CreateWindowlessDevice(ks::d3d9::CreateScriptedDirect3D(machine), D3DDEVTYPE_REF,
                                                     D3DCREATE_MIXED_VERTEXPROCESSING, width, height, D3DFMT_D24S8);
  EXPECT_NE(nullptr, device);
  return device;
}

// The same (64 × 64 unless given), with the software device's capabilities but the
// given vertex blending.
inline IDirect3DDevice9* MakeDevice(DWORD maxBlendMatrices, DWORD maxBlendIndex, UINT width = 64, UINT height = 64) {
  D3DCAPS9 caps = ks::d3d9::SoftwareDeviceCaps();
  caps.MaxVertexBlendMatrices = maxBlendMatrices;
  caps.MaxVertexBlendMatrixIndex = maxBlendIndex;
  return MakeDeviceWithCaps(caps, width, height);
}

// A flat ribbon along +x in the z = 0 plane: `segments` quads, vertex pair i at
// x = i with y = ±0.5, normals towards -z when asked for, and 32-bit indices when
// there are more vertices than 16-bit ones address. Vertex pair i is influenced by
// bones (i + j) % bones for j < perVertex, in equal shares, so a vertex has
// `perVertex` bones and a face perVertex + 1 (when there are enough bones). Bone b
// is named "bone<b>" and its offset is identity.
struct SkinnedRibbon {
  ID3DXMesh* mesh = nullptr;
  ID3DXSkinInfo* skin = nullptr;
  std::vector<DWORD> adjacency;

  ~SkinnedRibbon() {
    if (mesh != nullptr) mesh->Release();
    if (skin != nullptr) skin->Release();
  }
};

inline void MakeRibbon(IDirect3DDevice9* device, DWORD segments, DWORD bones, DWORD perVertex, bool normals,
                       SkinnedRibbon* out, DWORD options = D3DXMESH_MANAGED) {
  const DWORD fvf = D3DFVF_XYZ | (normals ? D3DFVF_NORMAL : 0);
  const DWORD vertices = 2 * (segments + 1);
  ASSERT_EQ(S_OK, D3DXCreateMeshFVF(2 * segments, vertices, ks::d3dx9::MeshOptionsFor(options, vertices), fvf, device,
                                    &out->mesh));
  const DWORD stride = out->mesh->GetNumBytesPerVertex();
  BYTE* data = nullptr;
  ASSERT_EQ(S_OK, out->mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&data)));
  for (DWORD v = 0; v < vertices; ++v) {
    float* f = reinterpret_cast<float*>(data + v * stride);
    f[0] = static_cast<float>(v / 2);
    f[1] = (v % 2 == 0) ? -0.5f : 0.5f;
    f[2] = 0.0f;
    if (normals) {
      f[3] = 0.0f;
      f[4] = 0.0f;
      f[5] = -1.0f;
    }
  }
  out->mesh->UnlockVertexBuffer();
  void* indices = nullptr;
  ASSERT_EQ(S_OK, out->mesh->LockIndexBuffer(0, &indices));
  const bool wide = (out->mesh->GetOptions() & D3DXMESH_32BIT) != 0;
  for (DWORD s = 0; s < segments; ++s) {
    const DWORD a = 2 * s;
    const DWORD quad[6] = {a, a + 1, a + 2, a + 1, a + 3, a + 2};
    for (int i = 0; i < 6; ++i) {
      if (wide) {
        static_cast<DWORD*>(indices)[6 * s + i] = quad[i];
      } else {
        static_cast<WORD*>(indices)[6 * s + i] = static_cast<WORD>(quad[i]);
      }
    }
  }
  out->mesh->UnlockIndexBuffer();
  DWORD* attributes = nullptr;
  ASSERT_EQ(S_OK, out->mesh->LockAttributeBuffer(0, &attributes));
  for (DWORD f = 0; f < 2 * segments; ++f) attributes[f] = 0;
  out->mesh->UnlockAttributeBuffer();
  out->adjacency.resize(3 * 2 * segments);
  ASSERT_EQ(S_OK, out->mesh->GenerateAdjacency(0.0f, out->adjacency.data()));

  if (bones == 0) return;
  ASSERT_EQ(S_OK, D3DXCreateSkinInfoFVF(vertices, fvf, bones, &out->skin));
  std::vector<std::vector<DWORD>> influenced(bones);
  std::vector<std::vector<float>> weights(bones);
  for (DWORD v = 0; v < vertices; ++v) {
    for (DWORD j = 0; j < perVertex; ++j) {
      const DWORD bone = (v / 2 + j) % bones;
      influenced[bone].push_back(v);
      weights[bone].push_back(1.0f / static_cast<float>(perVertex));
    }
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (DWORD b = 0; b < bones; ++b) {
    const std::string name = "bone" + std::to_string(b);
    ASSERT_EQ(S_OK, out->skin->SetBoneName(b, name.c_str()));
    ASSERT_EQ(S_OK, out->skin->SetBoneOffsetMatrix(b, &identity));
    if (!influenced[b].empty()) {
      ASSERT_EQ(S_OK, out->skin->SetBoneInfluence(b, static_cast<DWORD>(influenced[b].size()), influenced[b].data(),
                                                  weights[b].data()));
    }
  }
}

// One white material with the given texture name.
inline D3DXMATERIAL WhiteMaterial(char* textureName = nullptr) {
  D3DXMATERIAL material = {};
  material.MatD3D.Diffuse = {1, 1, 1, 1};
  material.MatD3D.Ambient = {0.2f, 0.2f, 0.2f, 1};
  material.pTextureFilename = textureName;
  return material;
}

inline std::string Corpus(const char* name) { return std::string(KEYSHEAR_CORPUS_DIR) + "/x/" + name; }

}  // namespace model_test
