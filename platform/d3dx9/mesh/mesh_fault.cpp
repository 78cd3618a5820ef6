// The per-thread record of the last refused mesh operation.
#include "mesh_fault.h"

#include <d3dx9mesh.h>

#include <utility>

namespace ks::d3dx9 {
namespace {

struct MeshFault {
  HRESULT hr = S_OK;
  std::string reason;
};

thread_local MeshFault lastFault;

}  // namespace

HRESULT NoteMeshFault(HRESULT hr, std::string reason) {
  lastFault.hr = hr;
  lastFault.reason = std::move(reason);
  return hr;
}

const char* GetLastMeshError(HRESULT hr) {
  return lastFault.hr == hr && FAILED(hr) ? lastFault.reason.c_str() : "";
}

void ClearLastMeshError() { lastFault = MeshFault{}; }

}  // namespace ks::d3dx9
