// Flexible vertex formats and vertex declarations, in both directions.
//
// An FVF lays components out in a fixed order: position (with blend weights and the
// packed blend indices), normal, point size, diffuse, specular, then up to eight
// texture coordinate sets of 1 to 4 floats each.
#include "vertex_layout.h"

#include <algorithm>
#include <cstring>

namespace ks::d3dx9 {

namespace {

// The top 16 bits are the two-bit size codes of the eight texture coordinate sets. LayoutFromFVF
// refuses an FVF with a bit outside this mask.
constexpr DWORD kKnownFvfBits = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                                D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 |
                                D3DFVF_LASTBETA_D3DCOLOR | 0xffff0000u;

D3DVERTEXELEMENT9 Element(WORD offset, BYTE type, BYTE usage, BYTE usageIndex) {
  return {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, usageIndex};
}

// Relies on FLOAT1 to FLOAT4 being consecutive type codes. count must be 1 to 4; 5 would yield
// D3DCOLOR.
BYTE FloatType(int count) {
  return static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + (count - 1));
}

// The FVF whose layout equals the declaration, or 0.
DWORD FvfOf(const ElementList& elements) {
  // The cursor i walks the elements once, in the order an FVF lays them out. Each step consumes
  // its component if that is next; one that is out of order or has no FVF form is never consumed,
  // and the final check on i then returns 0.
  DWORD fvf = 0;
  size_t i = 0;
  // Looks only at the element under the cursor and never searches ahead, which is what enforces
  // the order.
  auto at = [&](BYTE usage, BYTE index) -> const D3DVERTEXELEMENT9* {
    if (i < elements.size() && elements[i].Usage == usage && elements[i].UsageIndex == index) return &elements[i];
    return nullptr;
  };
  // A POSITIONT of another type is left unconsumed, so the function ends up returning 0.
  if (const auto* e = at(D3DDECLUSAGE_POSITIONT, 0); e && e->Type == D3DDECLTYPE_FLOAT4) {
    fvf |= D3DFVF_XYZRHW;
    ++i;
  } else if (const auto* p = at(D3DDECLUSAGE_POSITION, 0)) {
    ++i;
    // Blend weights are not looked for after a float4 position, so a declaration that has them
    // there yields 0.
    if (p->Type == D3DDECLTYPE_FLOAT4) {
      fvf |= D3DFVF_XYZW;
    } else if (p->Type == D3DDECLTYPE_FLOAT3) {
      int betas = 0;
      if (const auto* w = at(D3DDECLUSAGE_BLENDWEIGHT, 0)) {
        if (w->Type > D3DDECLTYPE_FLOAT4) return 0;
        betas = w->Type - D3DDECLTYPE_FLOAT1 + 1;
        ++i;
      }
      // Packed indices count as the last beta. Three float weights followed by UBYTE4 give betas =
      // 4, hence XYZB4 with LASTBETA_UBYTE4; indices without weights give XYZB1.
      if (const auto* b = at(D3DDECLUSAGE_BLENDINDICES, 0)) {
        if (b->Type == D3DDECLTYPE_UBYTE4) fvf |= D3DFVF_LASTBETA_UBYTE4;
        else if (b->Type == D3DDECLTYPE_D3DCOLOR) fvf |= D3DFVF_LASTBETA_D3DCOLOR;
        else return 0;
        ++betas;
        ++i;
      }
      static constexpr DWORD kXyzb[] = {D3DFVF_XYZ, D3DFVF_XYZB1, D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB4,
                                        D3DFVF_XYZB5};
      // Four weights plus packed indices make 5, the last entry of kXyzb.
      if (betas > 5) return 0;
      fvf |= kXyzb[betas];
    } else {
      return 0;
    }
  }
  if (const auto* e = at(D3DDECLUSAGE_NORMAL, 0)) {
    if (e->Type != D3DDECLTYPE_FLOAT3) return 0;
    fvf |= D3DFVF_NORMAL;
    ++i;
  }
  if (const auto* e = at(D3DDECLUSAGE_PSIZE, 0)) {
    if (e->Type != D3DDECLTYPE_FLOAT1) return 0;
    fvf |= D3DFVF_PSIZE;
    ++i;
  }
  if (const auto* e = at(D3DDECLUSAGE_COLOR, 0)) {
    if (e->Type != D3DDECLTYPE_D3DCOLOR) return 0;
    fvf |= D3DFVF_DIFFUSE;
    ++i;
  }
  if (const auto* e = at(D3DDECLUSAGE_COLOR, 1)) {
    if (e->Type != D3DDECLTYPE_D3DCOLOR) return 0;
    fvf |= D3DFVF_SPECULAR;
    ++i;
  }
  DWORD sets = 0;
  while (sets < 8) {
    const auto* e = at(D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(sets));
    if (e == nullptr) break;
    if (e->Type > D3DDECLTYPE_FLOAT4) return 0;
    static constexpr DWORD kFormat[] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                        D3DFVF_TEXTUREFORMAT4};
    // The float type codes start at 0 and so index kFormat directly. Each set has two bits from
    // bit 16 up: set 1 puts its code at bit 18.
    fvf |= kFormat[e->Type] << (sets * 2 + 16);
    ++sets;
    ++i;
  }
  fvf |= sets << D3DFVF_TEXCOUNT_SHIFT;
  // Leftover elements mean the declaration holds something an FVF cannot express at that place. An
  // empty declaration also ends here, with fvf still 0.
  if (i != elements.size() || fvf == 0) return 0;
  // The FVF must also reproduce the offsets (a declaration may leave gaps).
  VertexLayout check;
  // Builds the layout back from the FVF to compare offsets. A float3 position at 0 with a normal
  // at 16 passes the walk above, but the FVF puts the normal at 12, so the result is 0.
  // LayoutFromFVF does not call this function, so there is no recursion.
  if (!LayoutFromFVF(fvf, &check) || check.elements.size() != elements.size()) return 0;
  for (size_t k = 0; k < elements.size(); ++k)
    if (check.elements[k].Offset != elements[k].Offset) return 0;
  return fvf;
}

// Derives the cached offsets from layout->elements, which must be set first. A component of a type
// not listed for its usage keeps -1, as if absent, though it stays in elements.
void FillOffsets(VertexLayout* layout) {
  // The caller may pass a layout that was filled before, so old offsets are reset first.
  layout->position = layout->blend_weights = layout->blend_indices = layout->normal = -1;
  layout->blend_weight_count = 0;
  for (const auto& e : layout->elements) {
    // Only the first set of each usage is cached; others are reached through Find.
    if (e.UsageIndex != 0) continue;
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
      case D3DDECLUSAGE_POSITIONT:
        if (e.Type == D3DDECLTYPE_FLOAT3 || e.Type == D3DDECLTYPE_FLOAT4) layout->position = e.Offset;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        if (e.Type <= D3DDECLTYPE_FLOAT4) {
          layout->blend_weights = e.Offset;
          layout->blend_weight_count = e.Type - D3DDECLTYPE_FLOAT1 + 1;
        }
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (e.Type == D3DDECLTYPE_UBYTE4 || e.Type == D3DDECLTYPE_D3DCOLOR) layout->blend_indices = e.Offset;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.Type == D3DDECLTYPE_FLOAT3) layout->normal = e.Offset;
        break;
      default:
        break;
    }
  }
}

}  // namespace

// LayoutFromDeclaration relies on the 0 for unknown types to reject them.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

// The pointer refers into this layout's own elements, so it must not outlive the layout or be used
// after elements is reassigned.
const D3DVERTEXELEMENT9* VertexLayout::Find(BYTE usage, BYTE usageIndex) const {
  for (const auto& e : elements)
    if (e.Usage == usage && e.UsageIndex == usageIndex) return &e;
  return nullptr;
}

void VertexLayout::CopyDeclaration(D3DVERTEXELEMENT9 out[MAX_FVF_DECL_SIZE]) const {
  // Keeps one slot free for the end marker.
  size_t n = std::min<size_t>(elements.size(), MAX_FVF_DECL_SIZE - 1);
  std::copy_n(elements.begin(), n, out);
  out[n] = D3DDECL_END();
}

// Works on locals and writes *layout only after every check has passed, so a failed call leaves it
// as it was.
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout) {
  if ((fvf & ~kKnownFvfBits) != 0) return false;
  const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // Beyond eight sets the size codes run out: the shift for set 8 would be 8 * 2 + 16 = 32, the
  // full width of a DWORD.
  if (texCount > 8) return false;
  ElementList elements;  // at most 15 entries: an FVF names each component once
  WORD offset = 0;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  const bool lastBetaUbyte4 = (fvf & D3DFVF_LASTBETA_UBYTE4) != 0;
  const bool lastBetaColor = (fvf & D3DFVF_LASTBETA_D3DCOLOR) != 0;
  if (lastBetaUbyte4 && lastBetaColor) return false;
  switch (position) {
    case 0: break;
    case D3DFVF_XYZRHW:
      elements.push_back(Element(offset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0));
      offset += 16;
      break;
    case D3DFVF_XYZW:
      elements.push_back(Element(offset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0));
      offset += 16;
      break;
    case D3DFVF_XYZ:
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      elements.push_back(Element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0));
      offset += 12;
      // The XYZBn codes are 2 apart, so XYZB3 gives 4 / 2 + 1 = 3 betas.
      int betas = position == D3DFVF_XYZ ? 0 : static_cast<int>((position - D3DFVF_XYZB1) / 2 + 1);
      const bool packedIndices = betas > 0 && (lastBetaUbyte4 || lastBetaColor);
      // Packed indices take the place of the last beta: XYZB4 with LASTBETA_UBYTE4 is three float
      // weights and four index bytes. On plain XYZ the LASTBETA flags add no element.
      const int weights = packedIndices ? betas - 1 : betas;
      // Rejects XYZB5 unless its last beta holds packed indices, which leaves four weights.
      if (weights > 4) return false;  // five weights have no declaration type
      if (weights > 0) {
        elements.push_back(Element(offset, FloatType(weights), D3DDECLUSAGE_BLENDWEIGHT, 0));
        offset = static_cast<WORD>(offset + 4 * weights);
      }
      if (packedIndices) {
        elements.push_back(Element(offset, lastBetaUbyte4 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                                   D3DDECLUSAGE_BLENDINDICES, 0));
        offset += 4;
      }
      break;
    }
    default:
      return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    elements.push_back(Element(offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0));
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    elements.push_back(Element(offset, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0));
    offset += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    elements.push_back(Element(offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0));
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    elements.push_back(Element(offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1));
    offset += 4;
  }
  for (DWORD set = 0; set < texCount; ++set) {
    // Code 0 means two floats, so a set whose size bits are left clear is a 2D coordinate.
    static constexpr int kFloats[] = {2, 3, 4, 1};  // indexed by the TEXTUREFORMAT code
    const int floats = kFloats[(fvf >> (set * 2 + 16)) & 3];
    elements.push_back(Element(offset, FloatType(floats), D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(set)));
    offset = static_cast<WORD>(offset + 4 * floats);
  }
  // Size bits of texture sets the FVF does not have must be clear.
  if (texCount < 8 && (fvf >> (texCount * 2 + 16)) != 0) return false;
  layout->elements = elements;
  layout->fvf = fvf;
  // The components are packed without gaps, so the final offset is the vertex size: XYZ, a normal
  // and one 2D texture set give 12 + 12 + 8 = 32.
  layout->stride = offset;
  FillOffsets(layout);
  return true;
}

// Accepts elements in any order and with gaps between them. As with LayoutFromFVF, *layout is
// written only on success.
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* declaration, VertexLayout* layout) {
  if (declaration == nullptr) return false;
  ElementList elements;
  UINT stride = 0;
  for (int i = 0;; ++i) {
    if (i >= MAX_FVF_DECL_SIZE) return false;  // no end marker within the longest declaration
    const D3DVERTEXELEMENT9& e = declaration[i];
    if (e.Stream == 0xFF) break;
    const UINT size = DeclTypeSize(e.Type);
    if (e.Stream != 0 || size == 0 || e.Method != D3DDECLMETHOD_DEFAULT) return false;
    if (e.Usage > MAXD3DDECLUSAGE || e.UsageIndex > MAXD3DDECLUSAGEINDEX) return false;
    for (const auto& other : elements) {
      // Compares half-open byte ranges, so touching elements pass: 0 to 12 and 12 to 24 do not
      // overlap, while a float3 at 8 clashes with one at 0.
      const bool overlap = e.Offset < other.Offset + DeclTypeSize(other.Type) && other.Offset < e.Offset + size;
      if (overlap || (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex)) return false;
    }
    elements.push_back(e);  // always room: the loop ends by kCapacity elements
    // The furthest end counts, not the last element or the sum of sizes: float3 elements at 0 and
    // 16 give 28.
    stride = std::max<UINT>(stride, e.Offset + size);
  }
  layout->elements = elements;
  layout->stride = stride;
  layout->fvf = FvfOf(layout->elements);
  FillOffsets(layout);
  return true;
}

}  // namespace ks::d3dx9

using ks::d3dx9::VertexLayout;

// An FVF that is refused gives 0, and so does FVF 0, which is accepted but has no components.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF) {
  VertexLayout layout;
  return ks::d3dx9::LayoutFromFVF(FVF, &layout) ? layout.stride : 0;
}

// Does not validate as LayoutFromDeclaration does: it measures whichever stream is asked for and
// returns 0 if no element uses it.
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream) {
  if (pDecl == nullptr) return 0;
  UINT size = 0;
  for (int i = 0; i < MAX_FVF_DECL_SIZE && pDecl[i].Stream != 0xFF; ++i)
    if (pDecl[i].Stream == Stream) size = std::max<UINT>(size, pDecl[i].Offset + ks::d3dx9::DeclTypeSize(pDecl[i].Type));
  return size;
}

// The end marker is not counted. The bound stops the scan at MAX_FVF_DECL_SIZE when no marker is
// found.
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl) {
  if (pDecl == nullptr) return 0;
  UINT n = 0;
  while (n < MAX_FVF_DECL_SIZE && pDecl[n].Stream != 0xFF) ++n;
  return n;
}

HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]) {
  if (pDeclarator == nullptr) return D3DERR_INVALIDCALL;
  VertexLayout layout;
  if (!ks::d3dx9::LayoutFromFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
  // Writes the elements in use and the end marker; entries after the marker stay untouched.
  layout.CopyDeclaration(pDeclarator);
  return D3D_OK;
}

HRESULT WINAPI D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* pDeclarator, DWORD* pFVF) {
  if (pDeclarator == nullptr || pFVF == nullptr) return D3DERR_INVALIDCALL;
  VertexLayout layout;
  if (!ks::d3dx9::LayoutFromDeclaration(pDeclarator, &layout)) return D3DERR_INVALIDCALL;
  // An fvf of 0 is ambiguous: with elements present it means no FVF matches, which is an error,
  // while an empty declaration truly is FVF 0 and succeeds.
  if (layout.fvf == 0 && !layout.elements.empty()) return D3DERR_INVALIDCALL;
  *pFVF = layout.fvf;
  return D3D_OK;
}
