// Small meshes for the mesh tests, built through the public calls.
#pragma once

#include <com_object.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fake_device.h"

namespace ks::test {

// Builds small meshes through the D3DX calls, fills and reads back their buffers, and checks face
// adjacency. A test takes the fixture's fake device, creates a mesh on it or has a maker do so,
// and compares what it reads with what it expects. Copies go as raw bytes, so a vertex struct must
// have exactly the layout and size of the mesh's format. Mesh pointers sit in holders local to the
// test body, which release them before the fixture compares the live object count at the end.
struct PosNormalTex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
// Must describe the struct above field by field: 12 bytes of position, 12 of normal and 8 of
// texture coordinates, 32 in all.
constexpr DWORD kPosNormalTex = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Holds one reference and releases it.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  // A copy would release the same single reference a second time.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { ks::com::SafeRelease(p); }
  // Lets a holder be passed as an out parameter. It does not release what p already holds, so pass
  // an empty holder or the old reference leaks.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// A fixture whose meshes are made on a fake device, and which checks that every
// object made during a test is released by its end.
class FakeDeviceTest : public ::testing::Test {
 protected:
  // The count is read before the device exists, so whatever the device adds to it must be gone by
  // the end too.
  void SetUp() override {
    liveBefore_ = ks::com::LiveObjectCount();
    device_ = new FakeDevice;
  }
  void TearDown() override {
    device_->Release();
    EXPECT_EQ(ks::com::LiveObjectCount(), liveBefore_) << "objects leaked";
  }
  FakeDevice* device_ = nullptr;
  long liveBefore_ = 0;
};

// The copy length comes from the vector, not the mesh, so pass no more vertices or indices than
// the mesh was created with. A failed ASSERT returns from this function only; the calling test
// runs on.
template <class Vertex>
void Fill(ID3DXMesh* mesh, const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices,
          const std::vector<DWORD>& attributes = {}) {
  void* data = nullptr;
  ASSERT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
  mesh->UnlockVertexBuffer();
  ASSERT_EQ(mesh->LockIndexBuffer(0, &data), D3D_OK);
  // The index width was fixed when the mesh was created; writing with the wrong one would garble
  // every face.
  const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (wide) static_cast<uint32_t*>(data)[i] = indices[i];
    else static_cast<WORD*>(data)[i] = static_cast<WORD>(indices[i]);
  }
  mesh->UnlockIndexBuffer();
  DWORD* ids = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &ids), D3D_OK);
  // Runs over the mesh's faces, so a non-empty attribute list needs an entry for each of them; an
  // empty list gives every face id 0.
  for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) ids[f] = attributes.empty() ? 0 : attributes[f];
  mesh->UnlockAttributeBuffer();
}

// Uses EXPECT because ASSERT needs a function returning void. The size of Vertex must equal the
// mesh's stride.
template <class Vertex>
std::vector<Vertex> Vertices(ID3DXMesh* mesh) {
  std::vector<Vertex> out(mesh->GetNumVertices());
  void* data = nullptr;
  EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
  std::memcpy(out.data(), data, out.size() * sizeof(Vertex));
  mesh->UnlockVertexBuffer();
  return out;
}

// Widens 16-bit indices, so callers compare the same type whatever the mesh's options.
inline std::vector<uint32_t> Indices(ID3DXMesh* mesh) {
  std::vector<uint32_t> out(mesh->GetNumFaces() * 3);
  void* data = nullptr;
  EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
  const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = wide ? static_cast<uint32_t*>(data)[i] : static_cast<WORD*>(data)[i];
  mesh->UnlockIndexBuffer();
  return out;
}

inline std::vector<DWORD> Attributes(ID3DXMesh* mesh) {
  DWORD* ids = nullptr;
  EXPECT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &ids), D3D_OK);
  // Copied before the unlock, as the locked pointer is not to be used after it.
  std::vector<DWORD> out(ids, ids + mesh->GetNumFaces());
  mesh->UnlockAttributeBuffer();
  return out;
}

// A cube of side 2 around the origin: 6 sides of 4 corners each (24 vertices, one
// normal and texture corner per side), 12 faces wound clockwise seen from outside.
// Side s has attribute id s.
inline void MakeCube(IDirect3DDevice9* device, DWORD fvf, ID3DXMesh** mesh) {
  // n is the outward normal and, since the half side is 1, also the side's centre; u is the
  // direction in which the texture's first coordinate grows.
  struct Side {
    D3DXVECTOR3 n, u;
  } sides[] = {{{0, 0, -1}, {1, 0, 0}}, {{0, 0, 1}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}},
               {{-1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}}};
  std::vector<PosNormalTex> vertices;
  std::vector<uint32_t> indices;
  std::vector<DWORD> attributes;
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int s = 0; s < 6; ++s) {
    D3DXVECTOR3 v;
    // The order u x n sets the winding. For side 0, (1,0,0) x (0,0,-1) gives (0,1,0), so the
    // corners run bottom left, top left, top right, bottom right seen from outside.
    D3DXVec3Cross(&v, &sides[s].u, &sides[s].n);
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (const auto& c : corners) {
      const D3DXVECTOR3 p = sides[s].n + sides[s].u * c[0] + v * c[1];
      vertices.push_back({p.x, p.y, p.z, sides[s].n.x, sides[s].n.y, sides[s].n.z, (c[0] + 1) / 2, (c[1] + 1) / 2});
    }
    // Both faces keep the corner order and share the diagonal 0-2. Side 2 starts at vertex 8 and
    // gives 8,9,10 and 8,10,11.
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + k);
    attributes.push_back(static_cast<DWORD>(s));
    attributes.push_back(static_cast<DWORD>(s));
  }
  Ref<ID3DXMesh> full;
  ASSERT_EQ(D3DXCreateMeshFVF(12, 24, D3DXMESH_MANAGED, kPosNormalTex, device, &full), D3D_OK);
  Fill(full, vertices, indices, attributes);
  if (fvf == kPosNormalTex) {
    *mesh = full.p;
    // The reference passes to the caller; left in place, it would be released when the holder goes
    // out of scope.
    full.p = nullptr;
  } else {
    ASSERT_EQ(full->CloneMeshFVF(D3DXMESH_MANAGED, fvf, device, mesh), D3D_OK);
  }
}

// An n x n grid of quads in the xy plane, two faces each, with 32-bit indices and
// the faces in a shuffled order, as a badly ordered exporter might leave them.
inline void MakeShuffledGrid(IDirect3DDevice9* device, int n, ID3DXMesh** mesh) {
  std::vector<PosNormalTex> vertices;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      vertices.push_back({float(x), float(y), 0, 0, 0, -1, float(x) / n, float(y) / n});
  std::vector<std::array<uint32_t, 3>> faces;
  // Rows hold n + 1 vertices, because neighbouring quads share corners: with n = 2, at(1, 2) is 7.
  auto at = [n](int x, int y) { return static_cast<uint32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The two faces run the diagonal in opposite directions, which is what lets adjacency pair
      // them.
      faces.push_back({at(x, y), at(x, y + 1), at(x + 1, y + 1)});
      faces.push_back({at(x, y), at(x + 1, y + 1), at(x + 1, y)});
    }
  // A fixed seed repeats the order from run to run, though std::shuffle may order differently in
  // another standard library. Whole faces move, so their winding stays.
  std::mt19937 random(7);
  std::shuffle(faces.begin(), faces.end(), random);
  std::vector<uint32_t> indices;
  for (const auto& f : faces) indices.insert(indices.end(), f.begin(), f.end());
  ASSERT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(faces.size()), static_cast<DWORD>(vertices.size()),
                              D3DXMESH_MANAGED | D3DXMESH_32BIT, kPosNormalTex, device, mesh),
            D3D_OK);
  Fill(*mesh, vertices, indices);
}

// Every neighbour relation is mutual, and neighbours share the edge's two positions.
inline void ExpectAdjacencyConsistent(ID3DXMesh* mesh, const std::vector<DWORD>& adjacency) {
  const std::vector<uint32_t> idx = Indices(mesh);
  const DWORD faces = mesh->GetNumFaces();
  ASSERT_EQ(adjacency.size(), faces * 3u);
  std::vector<float> xyz(mesh->GetNumVertices() * 3);
  {
    void* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    // Steps by the mesh's own stride and takes the first 12 bytes, so any format with a float
    // position at offset 0 works.
    for (DWORD v = 0; v < mesh->GetNumVertices(); ++v)
      std::memcpy(&xyz[v * 3], static_cast<BYTE*>(data) + v * mesh->GetNumBytesPerVertex(), 12);
    mesh->UnlockVertexBuffer();
  }
  // Compares places, not indices, since split corners have different indices at one position.
  auto same = [&](uint32_t a, uint32_t b) {
    return std::fabs(xyz[a * 3] - xyz[b * 3]) < 1e-3f && std::fabs(xyz[a * 3 + 1] - xyz[b * 3 + 1]) < 1e-3f &&
           std::fabs(xyz[a * 3 + 2] - xyz[b * 3 + 2]) < 1e-3f;
  };
  for (DWORD f = 0; f < faces; ++f)
    for (int e = 0; e < 3; ++e) {
      const DWORD g = adjacency[f * 3 + e];
      if (g == 0xFFFFFFFFu) continue;
      ASSERT_LT(g, faces);
      // The range end is formed as pointer plus 3 because indexing past the last face's entries
      // would leave the vector.
      EXPECT_NE(std::find(&adjacency[g * 3], &adjacency[g * 3] + 3, f), &adjacency[g * 3] + 3)
          << "face " << g << " does not list " << f;
      const uint32_t a = idx[f * 3 + e], b = idx[f * 3 + (e + 1) % 3];
      bool found = false;
      // Edge e of f runs from a to b, so a neighbour with matching winding must run it from b to
      // a.
      for (int k = 0; k < 3; ++k)
        found |= same(idx[g * 3 + k], b) && same(idx[g * 3 + (k + 1) % 3], a);
      EXPECT_TRUE(found) << "faces " << f << " and " << g << " share no edge";
    }
}

}  // namespace ks::test
