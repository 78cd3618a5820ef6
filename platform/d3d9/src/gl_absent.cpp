// Built when the OpenGL backend is not part of the library: the HAL device type
// then reports itself unavailable.
#include "backend.h"

namespace ks::d3d9 {

bool ProbeGlBackend(GlBackendInfo*) { return false; }
std::unique_ptr<Backend> CreateGlBackend(const BackendSetup&) { return nullptr; }

}  // namespace ks::d3d9
