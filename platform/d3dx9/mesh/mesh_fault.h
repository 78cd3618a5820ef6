// Internal: why a mesh operation refused, kept per thread so that the .x loader can
// tell the user more than a result code (GetLastMeshError in d3dx9mesh.h).
#pragma once

#include <d3dx9mesh.h>

#include <string>

namespace ks::d3dx9 {

// Records `reason` as the cause of the failure `hr` and returns `hr`, so that a
// refusal reads `return NoteMeshFault(D3DERR_INVALIDCALL, "...")`.
HRESULT NoteMeshFault(HRESULT hr, std::string reason);

}  // namespace ks::d3dx9
