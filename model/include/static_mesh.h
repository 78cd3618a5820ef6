// One drawable mesh with its adjacency and its table of materials, textures and
// effects.
//
// Entry i of the attribute table says how to draw the faces whose attribute id is i
// (for a blended mesh: the bone combinations whose AttribId is i). The wrapper holds
// one reference to the mesh, the adjacency buffer and every texture and effect in the
// table, and gives them back in Clear and in its destructor.
//
// Drawing operations must run inside the device's scene.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

struct AttributeEntry {
  D3DMATERIAL9 Material;        // set on the device before the subset is drawn
  IDirect3DTexture9* Texture;   // stage 0; none unsets the texture (reference held)
  ID3DXEffect* Effect;          // when present, the subset is drawn once per pass (reference held)
};

class StaticMesh {
 public:
  StaticMesh() = default;
  virtual ~StaticMesh();

  StaticMesh(const StaticMesh&) = delete;
  StaticMesh& operator=(const StaticMesh&) = delete;

  // Makes `mesh` the mesh drawn. With `keepAttributes` false everything is cleared
  // first; with it true only the previous mesh is let go and the adjacency and the
  // table stay. The wrapper takes its own reference (the caller keeps its own) and,
  // when given, its own reference to `adjacency`. D3DERR_INVALIDCALL without a mesh;
  // the code of QueryInterface when `mesh` is no ID3DXMesh (the wrapper then holds no
  // mesh).
  HRESULT Attach(IUnknown* mesh, ID3DXBuffer* adjacency, bool keepAttributes);

  // Adds `count` zeroed entries (black material, no texture, no effect) and returns
  // the index of the first, or -1 when memory runs out (the table is then unchanged).
  LONG AddAttributes(ULONG count);
  AttributeEntry* Attributes() { return AttributeTable; }

  // The mesh with a new reference for the caller, or null.
  ID3DXMesh* GetMesh();

  // Replaces the adjacency by a freshly generated one (3 entries per face). The old
  // one is released first, so after a failure the wrapper holds none.
  HRESULT GenerateAdjacency(float epsilon);
  // Welds the mesh in place (epsilons null: 0.001 for every component), then
  // regenerates the adjacency with 0.001.
  HRESULT WeldVertices(DWORD flags, const D3DXWELDEPSILONS* epsilons);
  // Optimises the mesh in place (sorting its attribute table so that subsets can be
  // drawn by id), then regenerates the adjacency with 0.001. Either remap may be
  // requested; the face remap then holds 4 bytes per face, and both come back with
  // one reference for the caller.
  HRESULT Optimize(DWORD flags, ID3DXBuffer** faceRemap, ID3DXBuffer** vertexRemap);

  // Draws one subset with the material, texture and effect of table entry `entry`
  // (-1: the entry with the subset's own id). An entry outside the table draws with
  // whatever material and texture the device has.
  void DrawSubset(DWORD subset, LONG entry = -1);
  // Draws subset i with entry i for every entry of the table, in order. Without a
  // table nothing is drawn.
  void DrawAll();

  // Releases everything and empties the table.
  void Clear();

  ID3DXBuffer* Adjacency = nullptr;
  ID3DXMesh* Mesh = nullptr;
  AttributeEntry* AttributeTable = nullptr;
  ULONG AttributeCount = 0;

 private:
  // Sets the entry's material and texture and draws the subset, through the
  // effect's passes when it has one.
  void DrawWithEntry(IDirect3DDevice9* device, DWORD subset, const AttributeEntry& entry);
};
