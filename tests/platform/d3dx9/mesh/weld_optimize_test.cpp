// Welding, normals and in-place optimisation, checked on a cube and a shuffled grid.
#include <com_object.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "mesh_fixtures.h"
#include "vertex_cache.h"

namespace ks::test {
namespace {

class WeldOptimizeTest : public FakeDeviceTest {};

D3DXWELDEPSILONS Epsilons(float value) {
  D3DXWELDEPSILONS eps;
  float* all = &eps.Position;
  for (int i = 0; i < 17; ++i) all[i] = value;
  return eps;
}

double Acmr(ID3DXMesh* mesh, unsigned cacheSize) {
  const std::vector<uint32_t> idx = Indices(mesh);
  return ks::d3dx9::AverageCacheMissRatio(idx.data(), mesh->GetNumFaces(), mesh->GetNumVertices(), cacheSize);
}

TEST_F(WeldOptimizeTest, CubeCornersWeldWhereAttributesAllow) {
  struct Case {
    const char* name;
    DWORD fvf;
    DWORD flags;
    DWORD expectedVertices;
  } cases[] = {
      {"positions only", D3DFVF_XYZ, 0, 8},
      {"normals differ per side", kPosNormalTex, 0, 24},
      {"weld all ignores normals", kPosNormalTex, D3DXWELDEPSILONS_WELDALL, 8},
      {"normals differ, no texture", D3DFVF_XYZ | D3DFVF_NORMAL, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ID3DXMesh> cube;
    MakeCube(device_, c.fvf, &cube.p);
    std::vector<DWORD> adjacency(36);
    ASSERT_EQ(cube->GenerateAdjacency(0.001f, adjacency.data()), D3D_OK);
    const D3DXWELDEPSILONS eps = Epsilons(0.001f);
    std::vector<DWORD> faceRemap(12);
    Ref<ID3DXBuffer> vertexRemap;
    // In place: the same adjacency array in and out.
    ASSERT_EQ(D3DXWeldVertices(cube, c.flags, &eps, adjacency.data(), adjacency.data(), faceRemap.data(),
                               &vertexRemap),
              D3D_OK);
    EXPECT_EQ(cube->GetNumVertices(), c.expectedVertices);
    EXPECT_EQ(cube->GetNumFaces(), 12u);
    EXPECT_EQ(vertexRemap->GetBufferSize(), c.expectedVertices * 4);
    for (DWORD f = 0; f < 12; ++f) EXPECT_EQ(faceRemap[f], f);
    // The cube is closed, and stays so: every edge has a neighbour, mutually.
    EXPECT_EQ(std::count(adjacency.begin(), adjacency.end(), 0xFFFFFFFFu), 0);
    ExpectAdjacencyConsistent(cube, adjacency);
    // Every kept vertex is the old vertex the remap names, and the corners are all
    // still there.
    std::set<std::tuple<float, float, float>> corners;
    const UINT stride = cube->GetNumBytesPerVertex();
    void* data = nullptr;
    ASSERT_EQ(cube->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    for (DWORD v = 0; v < cube->GetNumVertices(); ++v) {
      const float* p = reinterpret_cast<const float*>(static_cast<BYTE*>(data) + v * stride);
      corners.insert({p[0], p[1], p[2]});
    }
    cube->UnlockVertexBuffer();
    EXPECT_EQ(corners.size(), 8u);
  }
}

TEST_F(WeldOptimizeTest, WeldEpsilonsAreInclusiveAndSignedZeroesMatch) {
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
  // Vertex 3 is vertex 0 with a negative zero; vertex 4 is 0.25 off vertex 2 (exact
  // in binary, so the epsilon's edge is tested exactly); vertex 5 is further.
  Fill<D3DXVECTOR3>(mesh, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {-0.0f, 0, -0.0f}, {1.25f, 1, 0}, {1.75f, 1, 0}},
                    {0, 1, 2, 3, 4, 5});
  D3DXWELDEPSILONS eps = Epsilons(0.25f);
  ASSERT_EQ(D3DXWeldVertices(mesh, 0, &eps, nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(mesh->GetNumVertices(), 4u);
  EXPECT_EQ(Indices(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // Kept vertices keep their own values: welding picks one, it does not average.
  EXPECT_EQ(Vertices<D3DXVECTOR3>(mesh)[2], D3DXVECTOR3(1, 1, 0));
}

TEST_F(WeldOptimizeTest, PartialMatchesShareWhatMatchesAndKeepWhatDiffers) {
  // Two triangles meeting at one corner whose normals nearly agree and whose texture
  // coordinates differ (a seam).
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, kPosNormalTex, device_, &mesh), D3D_OK);
  const std::vector<PosNormalTex> vertices = {
      {0, 0, 0, 0, 0, -1, 0, 0},         {0, 1, 0, 0, 0, -1, 0, 1}, {1, 1, 0, 0, 0, -1, 1, 1},
      {0, 0, 0, 0, 0.0005f, -1, 0.5f, 0}, {1, 1, 5, 0, 0, -1, 0, 0}, {1, 0, 5, 0, 0, -1, 0, 0}};
  const D3DXWELDEPSILONS eps = Epsilons(0.001f);
  Fill(mesh, vertices, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(D3DXWeldVertices(mesh, 0, &eps, nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(mesh->GetNumVertices(), 6u);
  EXPECT_EQ(Vertices<PosNormalTex>(mesh)[3].ny, 0.0005f);  // untouched without the flag

  Fill(mesh, vertices, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(D3DXWeldVertices(mesh, D3DXWELDEPSILONS_WELDPARTIALMATCHES, &eps, nullptr, nullptr, nullptr, nullptr),
            D3D_OK);
  const std::vector<PosNormalTex> out = Vertices<PosNormalTex>(mesh);
  ASSERT_EQ(out.size(), 6u);  // the seam stays
  EXPECT_EQ(out[3].ny, 0.0f);  // the normal now matches its neighbour exactly
  EXPECT_EQ(out[3].u, 0.5f);
}

TEST_F(WeldOptimizeTest, ComputeNormalsFollowsWindingAndPoolsAcrossAdjacency) {
  Ref<ID3DXMesh> cube;
  MakeCube(device_, kPosNormalTex, &cube.p);
  // Spoil the stored normals first.
  std::vector<PosNormalTex> vertices = Vertices<PosNormalTex>(cube);
  for (auto& v : vertices) v.nx = v.ny = v.nz = 5;
  Fill(cube, vertices, Indices(cube), Attributes(cube));

  ASSERT_EQ(D3DXComputeNormals(cube, nullptr), D3D_OK);
  for (const PosNormalTex& v : Vertices<PosNormalTex>(cube)) {
    // Without adjacency each side is flat: the normal is the side's outward axis.
    const D3DXVECTOR3 n(v.nx, v.ny, v.nz), p(v.x, v.y, v.z);
    EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Dot(&n, &p), 1.0f, 1e-5f);
  }
  std::vector<DWORD> adjacency(36);
  ASSERT_EQ(cube->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
  ASSERT_EQ(D3DXComputeNormals(cube, adjacency.data()), D3D_OK);
  for (const PosNormalTex& v : Vertices<PosNormalTex>(cube)) {
    // Joined corners share one normal pointing out of the corner.
    const D3DXVECTOR3 n(v.nx, v.ny, v.nz);
    EXPECT_GT(n.x * v.x, 0.0f);
    EXPECT_GT(n.y * v.y, 0.0f);
    EXPECT_GT(n.z * v.z, 0.0f);
  }
  Ref<ID3DXMesh> noNormals;
  ASSERT_EQ(cube->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &noNormals), D3D_OK);
  EXPECT_EQ(D3DXComputeNormals(noNormals, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(WeldOptimizeTest, VertexCacheOrderLowersMissRatioAndKeepsTheMesh) {
  Ref<ID3DXMesh> grid;
  MakeShuffledGrid(device_, 24, &grid.p);
  const DWORD faces = grid->GetNumFaces();
  // Three attribute ids, one per strip of the grid, scattered through the face list.
  std::vector<DWORD> ids(faces);
  const std::vector<uint32_t> shuffled = Indices(grid);
  for (DWORD f = 0; f < faces; ++f) ids[f] = (shuffled[f * 3] % 25) * 3 / 25;
  Fill(grid, Vertices<PosNormalTex>(grid), shuffled, ids);
  const std::vector<PosNormalTex> oldVertices = Vertices<PosNormalTex>(grid);
  const std::vector<uint32_t> oldIndices = Indices(grid);

  const double before = Acmr(grid, 16);
  std::vector<DWORD> adjacency(faces * 3);
  ASSERT_EQ(grid->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
  std::vector<DWORD> faceRemap(faces);
  Ref<ID3DXBuffer> vertexRemap;
  ASSERT_EQ(grid->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), adjacency.data(), faceRemap.data(),
                                  &vertexRemap),
            D3D_OK);
  const double after = Acmr(grid, 16);
  EXPECT_GT(before, 1.5);
  EXPECT_LT(after, 1.0);
  EXPECT_LT(after, before * 0.5);

  // Same faces: new face f is old face faceRemap[f], through the vertex remap.
  const std::vector<uint32_t> newIndices = Indices(grid);
  const std::vector<PosNormalTex> newVertices = Vertices<PosNormalTex>(grid);
  const DWORD* vremap = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
  ASSERT_EQ(vertexRemap->GetBufferSize(), grid->GetNumVertices() * 4);
  for (DWORD f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(vremap[newIndices[f * 3 + k]], oldIndices[faceRemap[f] * 3 + k]);
      EXPECT_EQ(newVertices[newIndices[f * 3 + k]].x, oldVertices[vremap[newIndices[f * 3 + k]]].x);
    }
  // Sorted attributes with a table that covers them, and adjacency still right.
  const std::vector<DWORD> sorted = Attributes(grid);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  DWORD count = 0;
  ASSERT_EQ(grid->GetAttributeTable(nullptr, &count), D3D_OK);
  ASSERT_EQ(count, 3u);
  std::vector<D3DXATTRIBUTERANGE> table(count);
  ASSERT_EQ(grid->GetAttributeTable(table.data(), &count), D3D_OK);
  DWORD next = 0;
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].AttribId, i);
    EXPECT_EQ(table[i].FaceStart, next);
    next += table[i].FaceCount;
    for (DWORD f = table[i].FaceStart; f < table[i].FaceStart + table[i].FaceCount; ++f)
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(newIndices[f * 3 + k], table[i].VertexStart);
        EXPECT_LT(newIndices[f * 3 + k], table[i].VertexStart + table[i].VertexCount);
      }
  }
  EXPECT_EQ(next, faces);
  ExpectAdjacencyConsistent(grid, adjacency);
  std::vector<DWORD> regenerated(faces * 3);
  ASSERT_EQ(grid->GenerateAdjacency(0.0f, regenerated.data()), D3D_OK);
  EXPECT_EQ(regenerated, adjacency);

  // The order is the one the optimisation itself would make: a second pass moves no
  // face and no vertex, on a copy (ordered afresh) as on the mesh itself.
  Ref<ID3DXMesh> copy;
  ASSERT_EQ(grid->CloneMeshFVF(D3DXMESH_MANAGED, grid->GetFVF(), device_, &copy.p), D3D_OK);
  for (ID3DXMesh* optimised : {copy.p, grid.p}) {
    std::vector<DWORD> secondFaceRemap(faces);
    Ref<ID3DXBuffer> secondVertexRemap;
    ASSERT_EQ(optimised->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), adjacency.data(),
                                         secondFaceRemap.data(), &secondVertexRemap),
              D3D_OK);
    for (DWORD f = 0; f < faces; ++f) ASSERT_EQ(secondFaceRemap[f], f);
    const DWORD* secondRemap = static_cast<const DWORD*>(secondVertexRemap->GetBufferPointer());
    ASSERT_EQ(secondVertexRemap->GetBufferSize(), optimised->GetNumVertices() * 4);
    for (DWORD v = 0; v < optimised->GetNumVertices(); ++v) ASSERT_EQ(secondRemap[v], v);
    EXPECT_EQ(Indices(optimised), newIndices);
  }
}

TEST_F(WeldOptimizeTest, OptimizeCompactsAndHonoursItsFlags) {
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 5, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
  // Vertex 2 is unused.
  Fill<D3DXVECTOR3>(mesh, {{0, 0, 0}, {0, 1, 0}, {9, 9, 9}, {1, 1, 0}, {1, 0, 0}}, {0, 1, 3, 0, 3, 4}, {1, 0});
  Ref<ID3DXBuffer> remap;
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, &remap), D3D_OK);
  EXPECT_EQ(mesh->GetNumVertices(), 4u);
  EXPECT_EQ(Attributes(mesh), (std::vector<DWORD>{1, 0}));  // compacting alone keeps face order
  const DWORD* r = static_cast<const DWORD*>(remap->GetBufferPointer());
  EXPECT_EQ(std::vector<DWORD>(r, r + 4), (std::vector<DWORD>{0, 1, 3, 4}));

  std::vector<DWORD> faceRemap(2);
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_IGNOREVERTS, nullptr, nullptr,
                                  faceRemap.data(), nullptr),
            D3D_OK);
  EXPECT_EQ(faceRemap, (std::vector<DWORD>{1, 0}));
  EXPECT_EQ(Indices(mesh), (std::vector<uint32_t>{0, 2, 3, 0, 1, 2}));  // vertices untouched

  EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER, nullptr, nullptr, nullptr,
                                  nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(mesh->OptimizeInplace(0, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);

  // The copying form leaves the original alone.
  Ref<ID3DXMesh> copy;
  ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_VERTEXCACHE | D3DXMESH_32BIT | D3DXMESH_MANAGED, nullptr, nullptr, nullptr,
                           nullptr, &copy),
            D3D_OK);
  EXPECT_EQ(copy->GetOptions(), static_cast<DWORD>(D3DXMESH_32BIT | D3DXMESH_MANAGED));
  EXPECT_EQ(Attributes(mesh), (std::vector<DWORD>{0, 1}));
}

TEST_F(WeldOptimizeTest, NonFiniteAndHugePositionsAreHandledNotTrusted) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(3, 9, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, device_, &mesh), D3D_OK);
  struct PosNormal {
    float x, y, z, nx, ny, nz;
  };
  Fill<PosNormal>(mesh,
                  {{nan, 0, 0, 0, 0, 0}, {nan, 0, 0, 0, 0, 0}, {0, inf, 0, 0, 0, 0}, {big, big, -big, 0, 0, 0},
                   {big, big, -big, 0, 0, 0}, {-big, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 1e-30f, 0, 0, 0, 0},
                   {1, 0, 0, 0, 0, 0}},
                  {0, 1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<DWORD> adjacency(9);
  for (float eps : {0.0f, 0.5f, 1e30f}) {
    ASSERT_EQ(mesh->GenerateAdjacency(eps, adjacency.data()), D3D_OK);
    for (DWORD n : adjacency) EXPECT_TRUE(n == 0xFFFFFFFFu || n < 3);
  }
  ASSERT_EQ(D3DXComputeNormals(mesh, nullptr), D3D_OK);
  const D3DXWELDEPSILONS eps = Epsilons(0.001f);
  ASSERT_EQ(D3DXWeldVertices(mesh, 0, &eps, nullptr, adjacency.data(), nullptr, nullptr), D3D_OK);
  // NaN never equals anything; the two huge corners are one point, and so are the
  // origin and its 1e-30 neighbour.
  EXPECT_EQ(mesh->GetNumVertices(), 7u);
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), adjacency.data(), nullptr, nullptr),
            D3D_OK);
  EXPECT_EQ(mesh->GetNumFaces(), 3u);
}

}  // namespace
}  // namespace ks::test
