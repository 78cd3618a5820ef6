/*
 * Fetches a window's attributes through Xlib and reports its visual's id, leaving the output
 * untouched when the lookup fails.
 */
#include "gl_x11.h"

#include <X11/Xlib.h>

namespace ks::d3d9::gl {

bool WindowVisual(void* display, unsigned long window, unsigned long* visual_id) {
  if (display == nullptr || window == 0) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(static_cast<Display*>(display), window, &attributes) == 0) return false;
  *visual_id = XVisualIDFromVisual(attributes.visual);
  return true;
}

}  // namespace ks::d3d9::gl
