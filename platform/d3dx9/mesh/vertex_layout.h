// Internal: where each component of a vertex lives, from an FVF or a declaration.
#pragma once

#include <d3dx9mesh.h>

#include <cstddef>
#include <vector>

namespace ks::d3dx9 {

// A vertex format as a declaration of stream 0 plus the offsets the mesh code reads
// often. Offsets are -1 for components the format lacks.
struct VertexLayout {
  std::vector<D3DVERTEXELEMENT9> elements;  // without the end marker
  DWORD fvf = 0;                            // 0 when the declaration has no FVF form
  UINT stride = 0;
  int position = -1;       // float3 (or float4 for XYZRHW / XYZW)
  int blendWeights = -1;   // blendWeightCount floats
  int blendWeightCount = 0;
  int blendIndices = -1;   // four bytes (UBYTE4 or D3DCOLOR)
  int normal = -1;         // float3

  // The element for a usage, or null.
  const D3DVERTEXELEMENT9* Find(BYTE usage, BYTE usageIndex) const;
  // Declaration with its end marker, ready for GetDeclaration.
  void CopyDeclaration(D3DVERTEXELEMENT9 out[MAX_FVF_DECL_SIZE]) const;
};

// Bytes one element of a declaration type occupies (0 for D3DDECLTYPE_UNUSED or an
// unknown type).
UINT DeclTypeSize(BYTE type);

// Build a layout; false when the FVF or declaration is not one a mesh can hold
// (unknown bits, overlapping or out-of-range elements, several streams).
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout);
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* declaration, VertexLayout* layout);

}  // namespace ks::d3dx9
