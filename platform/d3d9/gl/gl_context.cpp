/*
 * Opens EGL displays and makes OpenGL 3.3 core contexts on them, each with a set of window
 * surfaces it owns. Create picks a display, makes the context and binds it once as a test, so a
 * returned object is already current on the calling thread. Switches to a surface go through Bind,
 * which keeps the per-thread g_current and the object's bound_ in step with EGL. To show a frame,
 * MakeCurrentOnWindow must succeed before SwapWindow, because SwapWindow takes whatever surface
 * bound_ holds.
 */
#include "gl_context.h"

// Native types stay opaque here; the one Xlib call needed is declared below.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl_x11.h"

namespace ks::d3d9::gl {
namespace {

// EGL tracks the current context per thread, so this record is per thread too; a process-wide one
// would let MakeCurrent return early on a thread where nothing is bound.
thread_local const EglContext* g_current = nullptr;

// Matches whole words in a space-separated list. A plain substring search would accept a name that
// is only the start of a longer one, so both neighbours of each hit must be a space or an end of
// the string. A null list, which eglQueryString returns on failure, counts as having no
// extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// Looked up once and then reused. Null means the client library has no EGL_EXT_platform_base, and
// callers then have no way to open a display.
PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay() {
  static const auto function = [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(client, "EGL_EXT_platform_base")) return PFNEGLGETPLATFORMDISPLAYEXTPROC{};
    return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  }();
  return function;
}

EGLDisplay Initialized(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0;
  EGLint minor = 0;
  // Initializing a display that is already initialized is harmless in EGL, so a display shared by
  // several devices can pass through here again.
  return eglInitialize(display, &major, &minor) ? display : EGL_NO_DISPLAY;
}

// The surfaceless platform first (it needs nothing but Mesa), then the first
// EGL device.
EGLDisplay HeadlessDisplay() {
  static const EGLDisplay display = [] {
    const PFNEGLGETPLATFORMDISPLAYEXTPROC get = GetPlatformDisplay();
    if (get == nullptr) return EGL_NO_DISPLAY;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
      const EGLDisplay d = Initialized(get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
      if (d != EGL_NO_DISPLAY) return d;
    }
    if (HasExtension(client, "EGL_EXT_platform_device") && HasExtension(client, "EGL_EXT_device_enumeration")) {
      auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
      EGLDeviceEXT devices[8];
      EGLint count = 0;
      if (query != nullptr && query(8, devices, &count)) {
        // The first device that initializes wins; ones that fail are passed over.
        for (EGLint i = 0; i < count; ++i) {
          const EGLDisplay d = Initialized(get(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
          if (d != EGL_NO_DISPLAY) return d;
        }
      }
    }
    return EGL_NO_DISPLAY;
  }();
  return display;
}

// One entry per Xlib connection. A failure is stored as well, so a connection that could not be
// opened is not tried again and keeps giving EGL_NO_DISPLAY.
EGLDisplay X11Display(void* native) {
  static std::map<void*, EGLDisplay> displays;
  const auto found = displays.find(native);
  if (found != displays.end()) return found->second;
  EGLDisplay display = EGL_NO_DISPLAY;
  const PFNEGLGETPLATFORMDISPLAYEXTPROC get = GetPlatformDisplay();
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (get != nullptr && HasExtension(client, "EGL_EXT_platform_x11")) {
    display = Initialized(get(EGL_PLATFORM_X11_EXT, native, nullptr));
  }
  displays.emplace(native, display);
  return display;
}

}  // namespace

std::unique_ptr<EglContext> EglContext::Create(void* x11_display) {
  const EGLDisplay display = x11_display != nullptr ? X11Display(x11_display) : HeadlessDisplay();
  if (display == EGL_NO_DISPLAY) return nullptr;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const bool no_config = HasExtension(extensions, "EGL_KHR_no_config_context") ||
                         HasExtension(extensions, "EGL_MESA_configless_context");
  const bool surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");
  // A window surface needs a context free of any one config.
  if (x11_display != nullptr && (!no_config || !surfaceless)) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;

  EGLConfig config = EGL_NO_CONFIG_KHR;
  // A config is needed if the context cannot be made without one or if a pbuffer has to stand in
  // for the missing surface. The same config then serves both, which keeps them compatible when
  // they are bound together.
  if (!no_config || !surfaceless) {
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return nullptr;
  std::unique_ptr<EglContext> result(new EglContext());
  result->display_ = display;
  result->context_ = context;
  result->x11_display_ = x11_display;
  if (!surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLSurface pbuffer = eglCreatePbufferSurface(display, config, size);
    if (pbuffer == EGL_NO_SURFACE) return nullptr;  // the destructor frees the context
    result->headless_surface_ = pbuffer;
  }
  // Binding proves that the context works with its surface, or with none when headless_surface_ is
  // null. On failure the unique_ptr destroys the half-built object and its EGL handles.
  if (!result->Bind(result->headless_surface_)) return nullptr;
  return result;
}

EglContext::~EglContext() {
  const EGLDisplay display = display_;
  // The context is released first, because EGL only defers the destruction of surfaces and
  // contexts that are still current.
  if (g_current == this) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    g_current = nullptr;
  }
  for (const auto& [xid, surface] : windows_) eglDestroySurface(display, surface);
  if (headless_surface_ != nullptr) eglDestroySurface(display, headless_surface_);
  if (context_ != nullptr) eglDestroyContext(display, context_);
  // Let EGL free what it keeps for this thread once no context is current.
  if (g_current == nullptr) eglReleaseThread();
}

// Makes the context current with one surface for both drawing and reading; null means no surface,
// which needs a surfaceless context. g_current and bound_ change only on success, so after a
// failure they still describe the last binding that worked.
bool EglContext::Bind(void* surface) {
  const EGLSurface s = surface != nullptr ? static_cast<EGLSurface>(surface) : EGL_NO_SURFACE;
  if (!eglMakeCurrent(display_, s, s, context_)) return false;
  g_current = this;
  bound_ = surface;
  return true;
}

bool EglContext::MakeCurrent() {
  if (g_current == this) return true;
  // Restores the surface bound last, which may be a window's, so a SwapWindow that follows still
  // finds its target after another context was current in between.
  return Bind(bound_ != nullptr ? bound_ : headless_surface_);
}

// The size is written only when the result is true. The surface stays in windows_ until DropWindow
// or the destructor, so the config search runs once per window.
bool EglContext::MakeCurrentOnWindow(unsigned long xid, int* width, int* height) {
  if (x11_display_ == nullptr || xid == 0) return false;
  auto found = windows_.find(xid);
  if (found == windows_.end()) {
    unsigned long visual = 0;
    if (!WindowVisual(x11_display_, xid, &visual)) return false;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    // The first call only counts the matching configs; the second fills an array of that size. All
    // of them are needed because the visual is compared by hand below.
    if (!eglChooseConfig(display_, wanted, nullptr, 0, &count) || count < 1) return false;
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    eglChooseConfig(display_, wanted, configs.data(), count, &count);
    // A window surface must use the window's own visual, so a config with the right colour sizes
    // but another visual id is not enough.
    EGLConfig chosen = nullptr;
    for (EGLint i = 0; i < count && chosen == nullptr; ++i) {
      EGLint id = 0;
      if (eglGetConfigAttrib(display_, configs[i], EGL_NATIVE_VISUAL_ID, &id) &&
          static_cast<unsigned long>(id) == visual) {
        chosen = configs[i];
      }
    }
    if (chosen == nullptr) return false;
    auto create = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    if (create == nullptr) return false;
    unsigned long native = xid;  // the X11 platform takes a pointer to the Window
    const EGLSurface surface = create(display_, chosen, &native, nullptr);
    if (surface == EGL_NO_SURFACE) return false;
    found = windows_.emplace(xid, surface).first;
  }
  // Rebinding is skipped when this context is already current with this surface. The swap interval
  // acts on the surface bound to the current context, so it has to be set after Bind.
  if (bound_ != found->second || g_current != this) {
    if (!Bind(found->second)) return false;
    // Frames go out as fast as they are made; pacing is the device's business.
    eglSwapInterval(display_, 0);
  }
  // Asked on every call, since the surface is kept while the window may be resized.
  EGLint w = 0;
  EGLint h = 0;
  eglQuerySurface(display_, found->second, EGL_WIDTH, &w);
  eglQuerySurface(display_, found->second, EGL_HEIGHT, &h);
  *width = w;
  *height = h;
  return true;
}

bool EglContext::SwapWindow() {
  // With no window surface bound there is nothing to show. This does not make the context current
  // itself, and EGL swaps only a surface bound on the calling thread.
  if (bound_ == nullptr || bound_ == headless_surface_) return false;
  return eglSwapBuffers(display_, bound_) == EGL_TRUE;
}

void EglContext::DropWindow(unsigned long xid) {
  const auto found = windows_.find(xid);
  if (found == windows_.end()) return;
  // The context moves off the surface before it is destroyed, otherwise bound_ would keep a dead
  // handle that MakeCurrent would bind again. If that move fails, everything is unbound and bound_
  // is cleared, so the next MakeCurrent starts from headless_surface_.
  if (bound_ == found->second) {
    if (!Bind(headless_surface_)) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      g_current = nullptr;
      bound_ = nullptr;
    }
  }
  eglDestroySurface(display_, found->second);
  windows_.erase(found);
}

}  // namespace ks::d3d9::gl
