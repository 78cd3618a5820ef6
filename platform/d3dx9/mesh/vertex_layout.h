// Internal: where each component of a vertex lives, from an FVF or a declaration.
#pragma once

#include <d3dx9mesh.h>

#include <cstddef>
#include <cstring>

namespace ks::d3dx9 {

// The elements of one declaration, without its end marker, held in place. Every
// mesh and skin keeps a layout and every mesh creation builds one, so the list
// allocates nothing, and a copy copies only the elements in use.
class ElementList {
 public:
  // A declaration read up to its end marker holds at most this many.
  static constexpr std::size_t kCapacity = MAX_FVF_DECL_SIZE;

  ElementList() = default;
  ElementList(const ElementList& other) : size_(other.size_) { Copy(other); }
  ElementList& operator=(const ElementList& other) {
    size_ = other.size_;
    Copy(other);
    return *this;
  }

  // False when the list is full.
  bool push_back(const D3DVERTEXELEMENT9& e) {
    if (size_ == kCapacity) return false;
    items_[size_++] = e;
    return true;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const D3DVERTEXELEMENT9& operator[](std::size_t i) const { return items_[i]; }
  const D3DVERTEXELEMENT9* begin() const { return items_; }
  const D3DVERTEXELEMENT9* end() const { return items_ + size_; }

 private:
  void Copy(const ElementList& other) {
    if (size_ > 0) std::memcpy(items_, other.items_, size_ * sizeof(D3DVERTEXELEMENT9));
  }
  D3DVERTEXELEMENT9 items_[kCapacity];  // only the first size_ are set
  std::size_t size_ = 0;
};

// A vertex format as a declaration of stream 0 plus the offsets the mesh code reads
// often. Offsets are -1 for components the format lacks.
struct VertexLayout {
  ElementList elements;
  DWORD fvf = 0;                            // 0 when the declaration has no FVF form
  UINT stride = 0;
  int position = -1;       // float3 (or float4 for XYZRHW / XYZW)
  int blend_weights = -1;  // blend_weight_count floats
  int blend_weight_count = 0;
  int blend_indices = -1;  // four bytes (UBYTE4 or D3DCOLOR)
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
