// The software device keeps a plain scalar version of every loop it also runs
// four-wide; both give the same results. Tests switch the device to the scalar
// code to compare the two on whole frames.
#pragma once

#include <atomic>

namespace ks::d3d9::soft {

inline std::atomic<bool> g_scalar_reference_paths{false};

inline void UseScalarReferencePaths(bool on) { g_scalar_reference_paths.store(on, std::memory_order_relaxed); }
inline bool ScalarReferencePaths() { return g_scalar_reference_paths.load(std::memory_order_relaxed); }

}  // namespace ks::d3d9::soft
