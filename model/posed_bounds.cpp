// The sphere around the posed model: see posed_bounds.h.
#include "posed_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "animated_model.h"

namespace {

bool IsFinite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Appends in depth-first order, each parent before its children; a null frame adds nothing, which
// ends the recursion. The downcast relies on every node in the tree having been created as a
// ModelFrame.
void CollectFrames(D3DXFRAME* frame, std::vector<ModelFrame*>* frames) {
  // Siblings by iteration and children by recursion: a long sibling chain costs no depth.
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    frames->push_back(static_cast<ModelFrame*>(frame));
    CollectFrames(frame->pFrameFirstChild, frames);
  }
}

// The container's vertices in world space: skinned ones as their bones place them
// now, others through their frame's combined matrix.
void CollectMeshPoints(ModelFrame* frame, ModelMeshContainer* container, std::vector<D3DXVECTOR3>* points) {
  ID3DXMesh* mesh = container->MeshData.Type == D3DXMESHTYPE_MESH ? container->MeshData.pMesh : nullptr;
  // The vertex loop reads a position from the start of each vertex, where an FVF layout puts it,
  // so a format without one is skipped.
  if (mesh == nullptr || (mesh->GetFVF() & D3DFVF_POSITION_MASK) == 0) return;
  const DWORD count = mesh->GetNumVertices();
  const DWORD stride = mesh->GetNumBytesPerVertex();
  void* data = nullptr;
  if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || data == nullptr) return;
  const BYTE* vertices = static_cast<const BYTE*>(data);
  const D3DXMATRIX* place = &frame->CombinedMatrix;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  std::vector<BYTE> skinned;
  ID3DXSkinInfo* skin = container->pSkinInfo;
  if (skin != nullptr && container->BoneOffsets != nullptr && container->BoneMatrices != nullptr) {
    const DWORD bones = skin->GetNumBones();
    std::vector<D3DXMATRIX> matrices(bones);
    for (DWORD b = 0; b < bones; ++b) {
      if (container->BoneMatrices[b] != nullptr) {
        // Row vectors apply the left matrix first: the offset takes a vertex from mesh space into
        // the bone's space, then the bone's current matrix takes it to world space.
        D3DXMatrixMultiply(&matrices[b], &container->BoneOffsets[b], container->BoneMatrices[b]);
      } else {
        D3DXMatrixIdentity(&matrices[b]);
      }
    }
    // Same stride as the source, so the loop below can read either buffer. If skinning fails,
    // vertices and place keep their values and the unskinned vertices go through the frame matrix.
    skinned.assign(static_cast<size_t>(count) * stride, 0);
    if (SUCCEEDED(skin->UpdateSkinnedMesh(matrices.data(), nullptr, vertices, skinned.data()))) {
      vertices = skinned.data();
      place = &identity;  // the bone matrices already lead to world space
    }
  }
  for (DWORD v = 0; v < count; ++v) {
    D3DXVECTOR3 position;
    std::memcpy(&position, vertices + static_cast<size_t>(v) * stride, sizeof(position));
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &position, place);
    // A NaN must not get in: as the first point it would stay in low and high, since comparisons
    // with NaN are false.
    if (IsFinite(world)) points->push_back(world);
  }
  mesh->UnlockVertexBuffer();
}

}  // namespace

bool PosedBoundingSphere(AnimatedModel& model, BoundingSphere* sphere) {
  if (sphere == nullptr || model.Root == nullptr) return false;
  std::vector<ModelFrame*> frames;
  CollectFrames(model.Root, &frames);
  std::vector<D3DXVECTOR3> points;
  for (ModelFrame* frame : frames) {
    for (D3DXMESHCONTAINER* base = frame->pMeshContainer; base != nullptr; base = base->pNextMeshContainer) {
      CollectMeshPoints(frame, static_cast<ModelMeshContainer*>(base), &points);
    }
  }
  // Also reached when meshes exist but gave no usable point. Row 4 of a frame's matrix is its
  // translation.
  if (points.empty()) {
    for (ModelFrame* frame : frames) {
      const D3DXVECTOR3 origin(frame->CombinedMatrix._41, frame->CombinedMatrix._42, frame->CombinedMatrix._43);
      if (IsFinite(origin)) points.push_back(origin);
    }
  }
  if (points.empty()) return false;

  // Starting from a real point rather than zero keeps the world origin out of the box.
  D3DXVECTOR3 low = points[0];
  D3DXVECTOR3 high = points[0];
  for (const D3DXVECTOR3& p : points) {
    low = D3DXVECTOR3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = D3DXVECTOR3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
  }
  // Points (0,0,0), (4,0,0) and (4,2,0) give centre (2,1,0) and radius sqrt(5), about 2.24. The
  // sphere encloses every point but need not be the smallest one.
  const D3DXVECTOR3 centre = (low + high) * 0.5f;
  float radius = 0.0f;
  for (const D3DXVECTOR3& p : points) {
    const D3DXVECTOR3 offset = p - centre;
    radius = std::max(radius, D3DXVec3Length(&offset));
  }
  // Coordinates near the float limit give an infinite size: nothing a camera can fit.
  if (!IsFinite(centre) || !std::isfinite(radius)) return false;
  sphere->centre = centre;
  sphere->radius = radius;
  return true;
}
