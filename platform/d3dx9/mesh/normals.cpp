// Vertex normals from the faces around each vertex.
//
// Each face contributes its unnormalised normal cross(p1 - p0, p2 - p0), whose length
// is twice its area, so large faces weigh more than slivers. With an adjacency, the
// vertices it joins (the same corner split across faces) pool their sums, so a
// surface split only for texture seams shades smoothly across the seam. The normal
// points to the side from which the face's corners run clockwise, the front side for
// Direct3D's default culling.
#include <cmath>
#include <cstring>
#include <new>

#include "mesh_object.h"

namespace ks::d3dx9 {

HRESULT ComputeNormals(Mesh* mesh, const DWORD* adjacency) {
  const VertexLayout& layout = mesh->Layout();
  if (layout.position < 0 || layout.normal < 0) return D3DERR_INVALIDCALL;
  MeshContents contents;
  HRESULT hr = mesh->Read(&contents);
  if (FAILED(hr)) return hr;
  const DWORD vertexCount = mesh->GetNumVertices();
  const DWORD faces = mesh->GetNumFaces();
  std::vector<DWORD> reps(vertexCount);
  if (adjacency != nullptr) {
    for (size_t i = 0; i < static_cast<size_t>(faces) * 3; ++i)
      if (adjacency[i] != 0xFFFFFFFFu && adjacency[i] >= faces) return D3DERR_INVALIDCALL;
    hr = mesh->ConvertAdjacencyToPointReps(adjacency, reps.data());
    if (FAILED(hr)) return hr;
  } else {
    for (DWORD v = 0; v < vertexCount; ++v) reps[v] = v;
  }
  const UINT stride = layout.stride;
  auto read3 = [&](DWORD v, int offset) {
    D3DXVECTOR3 r;
    std::memcpy(&r.x, contents.vertices.data() + static_cast<size_t>(v) * stride + offset, 12);
    return r;
  };
  std::vector<D3DXVECTOR3> sums(vertexCount, D3DXVECTOR3(0, 0, 0));
  for (DWORD f = 0; f < faces; ++f) {
    const uint32_t* idx = &contents.indices[f * 3ull];
    const D3DXVECTOR3 p0 = read3(idx[0], layout.position), p1 = read3(idx[1], layout.position),
                      p2 = read3(idx[2], layout.position);
    const D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0;
    D3DXVECTOR3 n;
    D3DXVec3Cross(&n, &e1, &e2);
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) continue;
    for (int k = 0; k < 3; ++k) sums[reps[idx[k]]] += n;
  }
  for (DWORD v = 0; v < vertexCount; ++v) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &sums[reps[v]]);
    std::memcpy(contents.vertices.data() + static_cast<size_t>(v) * stride + layout.normal, &n.x, 12);
  }
  return mesh->Write(contents);
}

}  // namespace ks::d3dx9

HRESULT WINAPI D3DXComputeNormals(LPD3DXBASEMESH pMesh, const DWORD* pAdjacency) {
  ks::d3dx9::Mesh* mesh = ks::d3dx9::Mesh::From(pMesh);
  if (mesh == nullptr) return D3DERR_INVALIDCALL;
  try {
    return ks::d3dx9::ComputeNormals(mesh, pAdjacency);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
