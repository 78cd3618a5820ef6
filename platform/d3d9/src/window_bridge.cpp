/*
 * Keeps one bridge pointer for the namespace, null until set, and never frees it.
 */
#include "d3d9_window_bridge.h"

namespace ks::d3d9 {
namespace {
const WindowBridge* g_bridge = nullptr;
}  // namespace

void SetWindowBridge(const WindowBridge* bridge) { g_bridge = bridge; }
const WindowBridge* GetWindowBridge() { return g_bridge; }

}  // namespace ks::d3d9
