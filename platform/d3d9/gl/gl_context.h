// EGL for the OpenGL backend: the displays, one OpenGL 3.3 core context per
// device, and window surfaces on X11 windows.
//
// Two kinds of display are used, both without Qt:
//   * headless: Mesa's surfaceless platform (or else the EGL device platform),
//     opened through eglGetPlatformDisplayEXT; no X server is needed. Contexts
//     render into framebuffer objects only (surfaceless contexts, or a 1 × 1
//     pbuffer where the display cannot bind a context without a surface).
//   * X11: the window system's own Xlib connection (WindowBridge::
//     get_native_display). Contexts there are made without a config
//     (EGL_KHR_no_config_context), so they can draw into the window surface of
//     any window whose visual has an EGL config.
// Displays are opened once per process and never terminated: several devices
// may share one, and Mesa keeps per-display state for the life of the process.
//
// EGL's own header is kept out of this one: with X11 enabled it brings Xlib's
// macros (None, Always, Status, ...) that collide with the Windows-style names.
#pragma once

#include <map>
#include <memory>

namespace ks::d3d9::gl {

class EglContext {
 public:
  // A context on the headless display (x11_display null) or on the X11 display.
  // Null when EGL offers no OpenGL 3.3 core context there.
  static std::unique_ptr<EglContext> Create(void* x11_display);
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Makes the context current for rendering into framebuffer objects. Cheap when
  // it is already current on this thread.
  bool MakeCurrent();
  bool on_x11() const { return x11_display_ != nullptr; }

  // Makes the context current with the window surface of X11 window `xid`
  // (created on first use with the config whose native visual is the window's)
  // and reports the surface's size. False when no surface can be made.
  bool MakeCurrentOnWindow(unsigned long xid, int* width, int* height);
  // Shows the back buffer of the window surface made current last; false on failure.
  bool SwapWindow();
  // Forgets the surface of a window that is gone or was replaced.
  void DropWindow(unsigned long xid);

 private:
  EglContext() = default;
  bool Bind(void* surface);

  void* display_ = nullptr;    // EGLDisplay
  void* context_ = nullptr;    // EGLContext
  void* headless_surface_ = nullptr;  // EGLSurface: 1 × 1 pbuffer, or null when surfaceless
  void* x11_display_ = nullptr;
  std::map<unsigned long, void*> windows_;  // X11 window → EGLSurface
  void* bound_ = nullptr;      // the surface the context was last made current with
};

}  // namespace ks::d3d9::gl
