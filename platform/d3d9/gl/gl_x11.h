// The one X11 question the OpenGL backend asks, kept in its own file because
// Xlib's macros (None, Always, Status, ...) collide with the Windows-style names.
#pragma once

namespace ks::d3d9::gl {

// The visual id of X11 window `window` on Xlib display `display`; false when the
// window does not exist.
bool WindowVisual(void* display, unsigned long window, unsigned long* visual_id);

}  // namespace ks::d3d9::gl
