/*
 * Implements a Direct3D 9 device on top of an exchangeable rendering backend, either OpenGL or
 * software. The Set and Get calls mostly just store state in members. A draw call checks its
 * arguments, works out the vertex layout and the vertex range it needs, and hands both to Submit,
 * which gathers the stored state into one DrawRecord for the backend. Draws need BeginScene first,
 * while Present and Reset are refused until EndScene. Device loss is simulated: Present turns a
 * pending loss into a real one, TestCooperativeLevel counts it down, and a successful Reset ends
 * it and restores the default state.
 */
#include "device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "d3d9_testing.h"
#include "d3d9_window_bridge.h"
#include "formats.h"
#include "resources.h"
#include "vertex_pipeline.h"

namespace ks::d3d9 {
namespace {

// Copies the bits and does no numeric conversion, because Direct3D passes float-valued render
// states through DWORD slots. For example 1.f becomes 0x3F800000, not 1.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The inverse of FloatBits; Submit needs it for the mip LOD bias, which the sampler state array
// holds as raw bits.
float BitsFloat(DWORD bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  return m;
}

// Vertices a primitive list of `count` primitives uses; 0 for an unknown type.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT count) {
  // The arithmetic is 32-bit. The draw calls compare primitive_count with caps_.MaxPrimitiveCount
  // before they use the result as a size or a range. Four primitives give 8 vertices for a line
  // list, 5 for a line strip, 12 for a triangle list and 6 for a strip or fan.
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count * 2;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLELIST: return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count + 2;
    default: return 0;
  }
}

// Turns strips and fans into lists; `indices` holds one entry per listed vertex.
D3DPRIMITIVETYPE ExpandToList(D3DPRIMITIVETYPE type, UINT count, std::vector<std::uint32_t>* indices) {
  // The input is moved aside so that the same vector can take the output. For a strip or fan it
  // must hold VertexCountFor(type, count) entries, since the loops read up to in[count] for lines
  // and in[count + 1] for triangles without checking.
  const std::vector<std::uint32_t> in = std::move(*indices);
  // A moved-from vector is valid but its content is unspecified, so it is emptied before anything
  // is appended.
  indices->clear();
  switch (type) {
    case D3DPT_LINESTRIP:
      indices->reserve(count * 2);
      for (UINT i = 0; i < count; ++i) {
        indices->push_back(in[i]);
        indices->push_back(in[i + 1]);
      }
      return D3DPT_LINELIST;
    case D3DPT_TRIANGLESTRIP:
      indices->reserve(count * 3);
      // With the input 0 1 2 3 4 and three triangles this gives 0 1 2, then 2 1 3, then 2 3 4.
      // Without the swap on odd triangles, culling would drop half of the strip.
      for (UINT i = 0; i < count; ++i) {
        // Every other triangle of a strip is flipped back to the strip's winding.
        if (i % 2 == 0) {
          indices->insert(indices->end(), {in[i], in[i + 1], in[i + 2]});
        } else {
          indices->insert(indices->end(), {in[i + 1], in[i], in[i + 2]});
        }
      }
      return D3DPT_TRIANGLELIST;
    case D3DPT_TRIANGLEFAN:
      indices->reserve(count * 3);
      // All triangles of a fan share in[0]. The input 0 1 2 3 4 with three triangles becomes 0 1
      // 2, 0 2 3, 0 3 4.
      for (UINT i = 0; i < count; ++i) indices->insert(indices->end(), {in[0], in[i + 1], in[i + 2]});
      return D3DPT_TRIANGLELIST;
    default:
      *indices = in;
      return type;
  }
}

// Uses the steady clock, so that a change of the system time cannot stretch or skip the frame
// pacing in Present.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Construction and setup are separate steps because Initialize can fail with an HRESULT. On
// failure the half-built device goes through Release, the same teardown path a finished one takes,
// and *out is left untouched.
HRESULT CreateDeviceObject(Direct3D* direct3d, UINT adapter, D3DDEVTYPE type, HWND focus_window,
                           DWORD behavior_flags, const D3DPRESENT_PARAMETERS& parameters, const D3DCAPS9& caps,
                           BackendKind kind, IDirect3DDevice9** out) {
  Device* device = new (std::nothrow) Device(direct3d, adapter, type, focus_window, behavior_flags, caps, kind);
  if (device == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = device->Initialize(parameters);
  if (FAILED(hr)) {
    device->Release();
    return hr;
  }
  *out = device;
  return D3D_OK;
}

// Gives null for a null pointer and for a device of another implementation, so the test services
// below can refuse both with one check.
Device* AsPortDevice(IDirect3DDevice9* device) { return dynamic_cast<Device*>(device); }

// The device holds a reference on its Direct3D parent until the destructor, since later calls such
// as Reset and GetDisplayMode go through it. world_ gets 256 entries, one for each world matrix
// index that SetTransform accepts.
Device::Device(Direct3D* direct3d, UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
               const D3DCAPS9& caps, BackendKind kind)
    : direct3d_(direct3d),
      adapter_(adapter),
      type_(type),
      focus_window_(focus_window),
      behavior_flags_(behavior_flags),
      caps_(caps),
      kind_(kind),
      world_(256) {
  direct3d_->AddRef();
}

// The order matters: bound resources are given back while backend_ still exists, and the parent
// reference goes last. backend_ may be null here when Initialize failed to create one.
Device::~Device() {
  UnbindAll();
  backend_.reset();
  direct3d_->Release();
}

ULONG Device::AddRef() { return ++public_refs_; }

// Two counts decide the lifetime: public_refs_ for the application and internal_refs_ for holders
// inside the port. The object is deleted once both are zero, so it can outlive the application's
// last Release. A call at zero returns 0 at once, which keeps the unsigned count from wrapping.
ULONG Device::Release() {
  if (public_refs_ == 0) return 0;
  const ULONG left = --public_refs_;
  if (left == 0) {
    // Bound resources are given back first; they may be the last holders of the
    // object itself.
    ++internal_refs_;
    // The extra internal reference taken just above keeps the count over zero while resources are
    // unbound, so the object cannot be deleted in the middle of this function. ReleaseInternal
    // then drops it and deletes the device if no other internal holder is left.
    UnbindAll();
    released_ = true;
    ReleaseInternal();
  }
  // The object may already be gone at this point, which is why the result comes from a local and
  // no member is read.
  return left;
}

// Deletes the device only after Release has set released_. A drop to zero internal references
// during normal use therefore has no effect.
void Device::ReleaseInternal() {
  if (internal_refs_ > 0) --internal_refs_;
  if (internal_refs_ == 0 && public_refs_ == 0 && released_) delete this;
}

// Runs once, from CreateDeviceObject. presentation_ must be stored before ResetState, which
// derives the viewport, the scissor rectangle and the default depth test from it. Any failure
// returns early and leaves the cleanup to the caller.
HRESULT Device::Initialize(const D3DPRESENT_PARAMETERS& parameters) {
  presentation_ = parameters;
  BackendSetup setup;
  setup.adapter = adapter_;
  setup.focus_window = focus_window_;
  // The depth format is given as D3DFMT_UNKNOWN when no automatic depth buffer was asked for, so
  // the backend can tell the two cases apart from the shape alone. Reset builds its shape in the
  // same way.
  setup.back_buffer = {static_cast<int>(parameters.BackBufferWidth), static_cast<int>(parameters.BackBufferHeight),
                       parameters.BackBufferFormat,
                       parameters.EnableAutoDepthStencil ? parameters.AutoDepthStencilFormat : D3DFMT_UNKNOWN,
                       parameters.MultiSampleType, parameters.MultiSampleQuality};
  backend_ = kind_ == BackendKind::kGl ? CreateGlBackend(setup) : CreateSoftwareBackend(setup);
  if (!backend_) return D3DERR_NOTAVAILABLE;
  if (!backend_->Resize(setup.back_buffer)) return D3DERR_OUTOFVIDEOMEMORY;
  software_vp_ = (behavior_flags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  ResetState();
  return D3D_OK;
}

void Device::UnbindAll() {
  for (Texture*& t : textures_) com::SafeRelease(t);
  com::SafeRelease(stream_);
  com::SafeRelease(indices_);
  com::SafeRelease(declaration_);
}

// Puts the device into the state Direct3D documents for a new or reset device. Initialize and
// Reset call it after presentation_ has been updated. It drops all bindings and ends an open
// scene, but leaves the loss members alone.
void Device::ResetState() {
  UnbindAll();
  std::fill(std::begin(render_states_), std::end(render_states_), 0u);
  DWORD* rs = render_states_;
  // Depth testing starts enabled only if the device has an automatic depth buffer. Submit checks
  // for the buffer again, because the application may turn this state on later.
  rs[D3DRS_ZENABLE] = presentation_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states are kept as bits, here and below. A plain 1 would read back as a tiny
  // denormal number.
  rs[D3DRS_FOGEND] = FloatBits(1.f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xffffffffu;
  rs[D3DRS_TEXTUREFACTOR] = 0xffffffffu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = FloatBits(1.f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xffffffffu;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(1.f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xf;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.f);
  rs[D3DRS_ADAPTIVETESS_W] = FloatBits(1.f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xffffffffu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (DWORD stage = 0; stage < 8; ++stage) {
    DWORD* ts = stage_states_[stage];
    // 33 entries cover the state types 0 to D3DTSS_CONSTANT, which is the same bound the stage
    // state accessors check.
    std::fill(ts, ts + 33, 0u);
    // By default stage 0 modulates the texture with the current color and the later stages are
    // off.
    ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    ts[D3DTSS_TEXCOORDINDEX] = stage;
    ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (DWORD* ss : sampler_states_) {
    // 14 entries cover the state types 0 to D3DSAMP_DMAPOFFSET, the bound used by the sampler
    // state accessors.
    std::fill(ss, ss + 14, 0u);
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
  }
  std::fill(world_.begin(), world_.end(), Identity());
  view_ = projection_ = Identity();
  for (D3DMATRIX& m : texture_transforms_) m = Identity();
  material_ = {};
  lights_.clear();
  // The viewport and the scissor rectangle cover the whole back buffer again. After a Reset to a
  // smaller size the old values could reach outside it.
  viewport_ = {0, 0, presentation_.BackBufferWidth, presentation_.BackBufferHeight, 0.f, 1.f};
  scissor_ = {0, 0, static_cast<LONG>(presentation_.BackBufferWidth), static_cast<LONG>(presentation_.BackBufferHeight)};
  std::memset(clip_planes_, 0, sizeof(clip_planes_));
  clip_status_ = {};
  fvf_ = 0;
  stream_offset_ = stream_stride_ = 0;
  stream_freq_ = 1;
  in_scene_ = false;
}

// Looks the format up in the list of the parent's device type entry for this adapter. If there is
// no such entry, no format counts as supported.
bool Device::SupportsTextureFormat(D3DFORMAT format) const {
  const ScriptedDeviceType* t = direct3d_->FindDeviceType(adapter_, type_);
  return t != nullptr && std::find(t->texture_formats.begin(), t->texture_formats.end(), format) !=
                             t->texture_formats.end();
}

bool Device::ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height) {
  return backend_->ReadBack(pixels, width, height);
}

// Only arms the loss; the next Present outside a scene makes it real. With lost_polls 2, that
// Present returns D3DERR_DEVICELOST, the next two TestCooperativeLevel calls do too, and the third
// returns D3DERR_DEVICENOTRESET. A negative count is treated as 0, so the first poll already
// allows a Reset.
void Device::SimulateLoss(int lost_polls) {
  loss_pending_ = true;
  loss_polls_ = std::max(0, lost_polls);
}

// ---------------------------------------------------------------------------
// Frame

HRESULT Device::TestCooperativeLevel() {
  // Calling this is what moves a simulated loss forward: each poll of a lost device uses up one of
  // lost_polls_left_. Reset keeps failing with D3DERR_DEVICELOST until the count is zero, so an
  // application that does not poll cannot recover.
  if (!lost_) return D3D_OK;
  if (lost_polls_left_ > 0) {
    --lost_polls_left_;
    return D3DERR_DEVICELOST;
  }
  return D3DERR_DEVICENOTRESET;
}

// A fixed figure of 512 MiB, or 536870912 bytes. It does not shrink as textures are created.
UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::GetDirect3D(IDirect3D9** direct3d) {
  if (direct3d == nullptr) return D3DERR_INVALIDCALL;
  // The caller gets its own reference and must release it, as with the other interface getters
  // here.
  direct3d_->AddRef();
  *direct3d = direct3d_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (caps == nullptr) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) {
  if (swap_chain != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
  // A windowed device shows the desktop's mode. In full screen the mode is built from the
  // presentation parameters: an unset refresh rate becomes 60, and a back buffer format with alpha
  // is reported as its X twin, because display modes have no alpha.
  if (presentation_.Windowed) return direct3d_->GetAdapterDisplayMode(adapter_, mode);
  *mode = {presentation_.BackBufferWidth, presentation_.BackBufferHeight,
           presentation_.FullScreen_RefreshRateInHz != 0 ? presentation_.FullScreen_RefreshRateInHz : 60,
           presentation_.BackBufferFormat == D3DFMT_A8R8G8B8   ? D3DFMT_X8R8G8B8
           : presentation_.BackBufferFormat == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5
                                                               : presentation_.BackBufferFormat};
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (parameters == nullptr) return D3DERR_INVALIDCALL;
  *parameters = {adapter_, type_, focus_window_, behavior_flags_};
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** chain) {
  // The unsupported creation calls clear the output pointer before failing, so a caller that
  // ignores the result does not go on with an uninitialized interface.
  if (chain != nullptr) *chain = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::GetSwapChain(UINT, IDirect3DSwapChain9** chain) {
  if (chain != nullptr) *chain = nullptr;
  return D3DERR_NOTAVAILABLE;
}

// The checks run from cheap to costly, and nothing is changed until the backend resize. The work
// is done on a copy, so a refused Reset leaves the caller's parameters as they were. On success
// the validated values are written back to the caller.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (parameters == nullptr || in_scene_) return D3DERR_INVALIDCALL;
  if (lost_ && lost_polls_left_ > 0) return D3DERR_DEVICELOST;
  // Resources of the default pool would not survive; the caller must free them.
  if (default_pool_resources_ > 0) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS pp = *parameters;
  const HRESULT valid = direct3d_->ValidatePresentation(adapter_, type_, focus_window_, &pp);
  if (FAILED(valid)) return valid;
  const BackBufferShape shape = {static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight),
                               pp.BackBufferFormat, pp.EnableAutoDepthStencil ? pp.AutoDepthStencilFormat : D3DFMT_UNKNOWN,
                               pp.MultiSampleType, pp.MultiSampleQuality};
  if (!backend_->Resize(shape)) {
    // After a failed resize the device counts as lost with no polls left. TestCooperativeLevel
    // then answers D3DERR_DEVICENOTRESET, which tells the application to try Reset again, perhaps
    // with a smaller size.
    lost_ = true;
    lost_polls_left_ = 0;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // Must come before ResetState, which sizes the viewport and the scissor rectangle from
  // presentation_.
  presentation_ = pp;
  *parameters = pp;
  lost_ = false;
  loss_pending_ = false;
  present_count_ = 0;
  software_vp_ = (behavior_flags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  ResetState();
  return D3D_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, HWND dest_window, const RGNDATA*) {
  if (in_scene_) return D3DERR_INVALIDCALL;
  // A pending loss takes effect here, at a frame boundary, so it never starts halfway through a
  // scene. The count is copied at this moment, and the frame is not shown.
  if (loss_pending_) {
    loss_pending_ = false;
    lost_ = true;
    lost_polls_left_ = loss_polls_;
  }
  if (lost_) return D3DERR_DEVICELOST;
  // The window given to the call wins, then the device window from the presentation parameters,
  // then the focus window. If all are null, or no window bridge is set, the backend is given a
  // null window and the frame is not paced.
  HWND window = dest_window != nullptr ? dest_window
                : presentation_.hDeviceWindow != nullptr ? presentation_.hDeviceWindow
                                                        : focus_window_;
  const WindowBridge* bridge = GetWindowBridge();
  const bool to_window = window != nullptr && bridge != nullptr;
  if (to_window && presentation_.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    // Without a vertical blank to wait for, frames are paced to the refresh rate.
    D3DDISPLAYMODE mode{};
    GetDisplayMode(0, &mode);
    // At 60 Hz this is 16666666 ns. The fallback to 60 covers adapters that report a refresh rate
    // of 0, and the max keeps the divisor from being zero.
    const std::int64_t frame_ns = 1000000000LL / std::max<UINT>(1, mode.RefreshRate != 0 ? mode.RefreshRate : 60);
    const std::int64_t due = last_present_ns_ + frame_ns;
    const std::int64_t now = NowNs();
    // Sleeps only for the rest of the current frame. If the last present ended 10 ms ago at 60 Hz,
    // the wait is about 6.7 ms; if the frame is already late there is none. The second condition
    // limits the wait to less than one frame.
    if (now < due && due - now < frame_ns) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
  }
  if (!backend_->Present(to_window ? window : nullptr, bridge)) return D3DERR_INVALIDCALL;
  // Taken after the backend has presented, so the next frame is paced from the end of this one. A
  // failed present changes neither the time stamp nor the counter.
  last_present_ns_ = NowNs();
  ++present_count_;
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (swap_chain != 0 || index >= presentation_.BackBufferCount) return D3DERR_INVALIDCALL;
  // Each call makes a new surface object that stands for the back buffer, so two calls return
  // different pointers. The caller owns the result and must release it.
  BackBufferSurface* s = new (std::nothrow) BackBufferSurface(this);
  if (s == nullptr) return E_OUTOFMEMORY;
  *surface = s;
  return D3D_OK;
}

HRESULT Device::GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) {
  if (swap_chain != 0 || status == nullptr) return D3DERR_INVALIDCALL;
  return D3DERR_INVALIDCALL;  // no scan-line information (D3DCAPS_READ_SCANLINE is not set)
}

void Device::GetGammaRamp(UINT, D3DGAMMARAMP* ramp) {
  if (ramp == nullptr) return;
  // An identity ramp. Multiplying by 257 spreads 0..255 evenly over the full 16-bit range: 0 stays
  // 0, 128 becomes 32896 and 255 becomes 65535.
  for (int i = 0; i < 256; ++i) ramp->red[i] = ramp->green[i] = ramp->blue[i] = static_cast<WORD>(i * 257);
}

// ---------------------------------------------------------------------------
// Resources

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared) {
  // Shared handles are not supported and a request for one is refused, here and in the two buffer
  // creation calls. The remaining checks are left to the Create function of the resource.
  if (shared != nullptr) return D3DERR_INVALIDCALL;
  return Texture::Create(this, width, height, levels, usage, format, pool, texture);
}

HRESULT Device::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                    IDirect3DVolumeTexture9** texture, HANDLE*) {
  if (texture != nullptr) *texture = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9** texture, HANDLE*) {
  if (texture != nullptr) *texture = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* shared) {
  if (shared != nullptr) return D3DERR_INVALIDCALL;
  return VertexBuffer::Create(this, length, usage, fvf, pool, buffer);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (shared != nullptr) return D3DERR_INVALIDCALL;
  return IndexBuffer::Create(this, length, usage, format, pool, buffer);
}

HRESULT Device::CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                   IDirect3DSurface9** surface, HANDLE*) {
  if (surface != nullptr) *surface = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                          IDirect3DSurface9** surface, HANDLE*) {
  if (surface != nullptr) *surface = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) {
  return D3DERR_INVALIDCALL;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  // Copies the levels of a system-memory texture into a default-pool texture of
  // the same format whose levels have the same sizes.
  Texture* from = dynamic_cast<Texture*>(source);
  Texture* to = dynamic_cast<Texture*>(dest);
  // dynamic_cast gives null for a null pointer as well as for a foreign type, so this condition
  // covers both before the pools are looked at.
  if (from == nullptr || to == nullptr || from->pool() != D3DPOOL_SYSTEMMEM || to->pool() != D3DPOOL_DEFAULT) {
    return D3DERR_INVALIDCALL;
  }
  // The source may have more levels than the destination but not fewer, because every destination
  // level needs data to copy.
  if (from->GetLevelCount() < to->GetLevelCount()) return D3DERR_INVALIDCALL;
  return to->CopyLevelsFrom(*from) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** surface, HANDLE*) {
  if (surface != nullptr) *surface = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
  // Only the back buffer can be rendered to.
  if (index != 0 || dynamic_cast<BackBufferSurface*>(target) == nullptr) return D3DERR_INVALIDCALL;
  // Nothing is stored: the back buffer is the one target there is, so accepting it changes
  // nothing.
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** target) {
  if (target == nullptr) return D3DERR_INVALIDCALL;
  *target = nullptr;
  if (index != 0) return D3DERR_NOTFOUND;
  // Hands out a back buffer surface, so the caller gets a new object with its own reference, as
  // from GetBackBuffer.
  return GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, target);
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  return D3DERR_NOTFOUND;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) {
  return VertexDeclaration::Create(this, elements, declaration);
}

// The new object gets its reference before the old one is released. If the same declaration is set
// again, its count cannot drop to zero in between. A foreign object is refused before the current
// binding is touched. The setters for streams, indices and textures follow the same order.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  VertexDeclaration* d = nullptr;
  if (declaration != nullptr) {
    d = dynamic_cast<VertexDeclaration*>(declaration);
    if (d == nullptr) return D3DERR_INVALIDCALL;
    d->AddRef();
  }
  com::SafeRelease(declaration_);
  declaration_ = d;
  // A declaration and an FVF code exclude each other, and the last one set wins. Passing null
  // leaves fvf_ as it is.
  if (d != nullptr) fvf_ = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  if (declaration == nullptr) return D3DERR_INVALIDCALL;
  *declaration = declaration_;
  if (declaration_ != nullptr) declaration_->AddRef();
  return D3D_OK;
}

// A non-zero code is decoded once just to reject bad ones early; the layout is thrown away, and
// ResolveLayout decodes the code again for each draw.
HRESULT Device::SetFVF(DWORD fvf) {
  if (fvf != 0) {
    VertexLayout layout;
    if (!LayoutFromFvf(fvf, &layout)) return D3DERR_INVALIDCALL;
  }
  fvf_ = fvf;
  // ResolveLayout looks at the declaration first, so an old one left in place would hide the code
  // just set.
  com::SafeRelease(declaration_);
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (fvf == nullptr) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD*, IDirect3DVertexShader9** shader) {
  if (shader != nullptr) *shader = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  // Succeeds with null, which is the true answer: no shader can be created, so none can be bound.
  // GetPixelShader does the same.
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD*, IDirect3DPixelShader9** shader) {
  if (shader != nullptr) *shader = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  return D3D_OK;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** block) {
  if (block != nullptr) *block = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block) {
  if (block != nullptr) *block = nullptr;
  return D3DERR_INVALIDCALL;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** query) {
  if (query != nullptr) *query = nullptr;
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (stream >= caps_.MaxStreams && stream >= 1) return D3DERR_INVALIDCALL;
  VertexBuffer* b = nullptr;
  if (buffer != nullptr) {
    b = dynamic_cast<VertexBuffer*>(buffer);
    // The stride limit is checked only together with a buffer; unbinding with a null buffer
    // accepts any stride.
    if (b == nullptr || stride > caps_.MaxStreamStride) return D3DERR_INVALIDCALL;
    b->AddRef();
  }
  com::SafeRelease(stream_);
  stream_ = b;
  stream_offset_ = offset;
  stream_stride_ = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream != 0 || buffer == nullptr || offset == nullptr || stride == nullptr) return D3DERR_INVALIDCALL;
  *buffer = stream_;
  if (stream_ != nullptr) stream_->AddRef();
  *offset = stream_offset_;
  *stride = stream_stride_;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  // A setting of 1 means no instancing and is the one value accepted, so stream_freq_ stays at its
  // default.
  if (stream != 0 || setting != 1) return D3DERR_INVALIDCALL;
  stream_freq_ = setting;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream != 0 || setting == nullptr) return D3DERR_INVALIDCALL;
  *setting = stream_freq_;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indices) {
  IndexBuffer* b = nullptr;
  if (indices != nullptr) {
    b = dynamic_cast<IndexBuffer*>(indices);
    if (b == nullptr) return D3DERR_INVALIDCALL;
    b->AddRef();
  }
  com::SafeRelease(indices_);
  indices_ = b;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** indices) {
  if (indices == nullptr) return D3DERR_INVALIDCALL;
  *indices = indices_;
  if (indices_ != nullptr) indices_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (texture == nullptr || stage >= 16) return D3DERR_INVALIDCALL;
  *texture = textures_[stage];
  if (textures_[stage] != nullptr) textures_[stage]->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  if (stage >= 16) return D3DERR_INVALIDCALL;
  Texture* t = nullptr;
  if (texture != nullptr) {
    t = dynamic_cast<Texture*>(texture);
    // Scratch-pool textures cannot be bound in Direct3D. All 16 slots are stored and can be read
    // back, but Submit uses slot 0 alone.
    if (t == nullptr || t->pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    t->AddRef();
  }
  com::SafeRelease(textures_[stage]);
  textures_[stage] = t;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// State

HRESULT Device::BeginScene() {
  if (in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = false;
  return D3D_OK;
}

// Clears the given rectangles, or the whole viewport if count is 0. Everything is cut to the
// viewport and to the back buffer first, so the backend gets non-empty rectangles inside the
// target.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if ((count != 0 && rects == nullptr) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    return D3DERR_INVALIDCALL;
  }
  const bool has_depth = presentation_.EnableAutoDepthStencil != FALSE;
  if ((flags & D3DCLEAR_ZBUFFER) && !has_depth) return D3DERR_INVALIDCALL;
  // None of the depth formats the port offers has stencil bits.
  if (flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;
  if (z < 0.f || z > 1.f) return D3DERR_INVALIDCALL;
  // A lost device accepts the call and does nothing. The test comes after the argument checks, so
  // wrong arguments are still reported while the device is lost.
  if (lost_) return D3D_OK;
  const LONG left = static_cast<LONG>(viewport_.X);
  const LONG top = static_cast<LONG>(viewport_.Y);
  const LONG right = std::min<LONG>(static_cast<LONG>(viewport_.X + viewport_.Width),
                                    static_cast<LONG>(presentation_.BackBufferWidth));
  const LONG bottom = std::min<LONG>(static_cast<LONG>(viewport_.Y + viewport_.Height),
                                     static_cast<LONG>(presentation_.BackBufferHeight));
  std::vector<RECT> clipped;
  if (count == 0) {
    if (right > left && bottom > top) clipped.push_back({left, top, right, bottom});
  } else {
    for (DWORD i = 0; i < count; ++i) {
      // With a viewport of 640 by 480 at the origin, a rectangle from (600, 400) to (700, 500) is
      // cut to (600, 400)-(640, 480). One that lies fully outside ends up with right <= left or
      // bottom <= top and is dropped.
      const RECT r = {std::max(left, rects[i].x1), std::max(top, rects[i].y1), std::min(right, rects[i].x2),
                      std::min(bottom, rects[i].y2)};
      if (r.right > r.left && r.bottom > r.top) clipped.push_back(r);
    }
  }
  // Nothing is left to clear, which counts as success. The backend must not see an empty list, as
  // it could not tell it from a request to clear everything.
  if (clipped.empty()) return D3D_OK;
  backend_->Clear(clipped, flags, color, z, stencil);
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (matrix == nullptr) return D3DERR_INVALIDCALL;
  // Compared as a number because world matrices are addressed as 256 plus an index. State 256 is
  // world_[0] and 511 is world_[255]; GetTransform uses the same mapping.
  const DWORD s = state;
  if (s == D3DTS_VIEW) {
    view_ = *matrix;
  } else if (s == D3DTS_PROJECTION) {
    projection_ = *matrix;
  } else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) {
    texture_transforms_[s - D3DTS_TEXTURE0] = *matrix;
  } else if (s >= 256 && s < 512) {
    world_[s - 256] = *matrix;
  } else {
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (matrix == nullptr) return D3DERR_INVALIDCALL;
  const DWORD s = state;
  if (s == D3DTS_VIEW) {
    *matrix = view_;
  } else if (s == D3DTS_PROJECTION) {
    *matrix = projection_;
  } else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) {
    *matrix = texture_transforms_[s - D3DTS_TEXTURE0];
  } else if (s >= 256 && s < 512) {
    *matrix = world_[s - 256];
  } else {
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (matrix == nullptr) return D3DERR_INVALIDCALL;
  D3DMATRIX current;
  // Goes through GetTransform and SetTransform, so the valid states are checked in one place and
  // an unknown one changes nothing.
  const HRESULT hr = GetTransform(state, &current);
  if (FAILED(hr)) return hr;
  // The given matrix is the first factor and the current one the second. The order matters, since
  // matrix products do not commute.
  const D3DMATRIX product = MultiplyMatrices(*matrix, current);
  return SetTransform(state, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (viewport == nullptr) return D3DERR_INVALIDCALL;
  // The sums are 64-bit so that they cannot wrap. In 32 bits an X of 0xFFFFFFFF plus a Width of 2
  // would give 1 and pass the size check.
  const std::uint64_t right = static_cast<std::uint64_t>(viewport->X) + viewport->Width;
  const std::uint64_t bottom = static_cast<std::uint64_t>(viewport->Y) + viewport->Height;
  // The depth limits are written as a negated range test so that NaN fails as well; a plain "less
  // than 0 or greater than 1" would let it through.
  if (viewport->Width == 0 || viewport->Height == 0 || right > presentation_.BackBufferWidth ||
      bottom > presentation_.BackBufferHeight || !(viewport->MinZ >= 0.f && viewport->MinZ <= 1.f) ||
      !(viewport->MaxZ >= 0.f && viewport->MaxZ <= 1.f)) {
    return D3DERR_INVALIDCALL;
  }
  viewport_ = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (viewport == nullptr) return D3DERR_INVALIDCALL;
  *viewport = viewport_;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  if (material == nullptr) return D3DERR_INVALIDCALL;
  material_ = *material;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  if (material == nullptr) return D3DERR_INVALIDCALL;
  *material = material_;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (light == nullptr || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) {
    return D3DERR_INVALIDCALL;
  }
  // Which fields are checked depends on the type: spot and directional lights need a non-zero
  // direction, point and spot lights a range that is not negative, and a spot light an outer cone
  // Phi at least as wide as the inner cone Theta.
  if (light->Type != D3DLIGHT_POINT) {
    const D3DVECTOR& d = light->Direction;
    if (d.x == 0.f && d.y == 0.f && d.z == 0.f) return D3DERR_INVALIDCALL;
  }
  if (light->Type != D3DLIGHT_DIRECTIONAL && light->Range < 0.f) return D3DERR_INVALIDCALL;
  if (light->Type == D3DLIGHT_SPOT && (light->Theta < 0.f || light->Phi < light->Theta)) return D3DERR_INVALIDCALL;
  // Creates the slot if it is missing and replaces just the light, so an enabled light stays
  // enabled when its values change.
  lights_[index].light = *light;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  if (light == nullptr) return D3DERR_INVALIDCALL;
  const auto found = lights_.find(index);
  if (found == lights_.end()) return D3DERR_INVALIDCALL;
  *light = found->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto found = lights_.find(index);
  if (found == lights_.end()) {
    // Enabling a light that was never set gives it Direct3D's default: a white
    // directional light along +z.
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.f, 1.f, 1.f, 0.f};
    slot.light.Direction = {0.f, 0.f, 1.f};
    found = lights_.emplace(index, slot).first;
  }
  if (enable) {
    const auto enabled = std::count_if(lights_.begin(), lights_.end(), [](const auto& l) { return l.second.enabled; });
    // The limit applies to lights that are being switched on. With a limit of 8 and eight lights
    // enabled, a ninth is refused, while enabling one of the eight again succeeds.
    if (!found->second.enabled && static_cast<DWORD>(enabled) >= caps_.MaxActiveLights) return D3DERR_INVALIDCALL;
  }
  found->second.enabled = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (enable == nullptr) return D3DERR_INVALIDCALL;
  const auto found = lights_.find(index);
  if (found == lights_.end()) return D3DERR_INVALIDCALL;
  // Direct3D reports an enabled light with a non-zero value other than TRUE.
  *enable = found->second.enabled ? 128 : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (plane == nullptr || index >= D3DMAXUSERCLIPPLANES) return D3DERR_INVALIDCALL;
  // A plane is four floats; the caller's array must hold that many.
  std::copy(plane, plane + 4, clip_planes_[index]);
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (plane == nullptr || index >= D3DMAXUSERCLIPPLANES) return D3DERR_INVALIDCALL;
  std::copy(clip_planes_[index], clip_planes_[index] + 4, plane);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= D3D_MAX_RENDER_STATES) return D3DERR_INVALIDCALL;
  // The value is stored unchecked and takes effect at the next draw, when Submit reads and casts
  // it. Nothing is sent to the backend here.
  render_states_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (value == nullptr || state >= D3D_MAX_RENDER_STATES) return D3DERR_INVALIDCALL;
  *value = render_states_[state];
  return D3D_OK;
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* status) {
  if (status == nullptr) return D3DERR_INVALIDCALL;
  clip_status_ = *status;
  return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status) {
  if (status == nullptr) return D3DERR_INVALIDCALL;
  *status = clip_status_;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  // The upper bound matches the 33 entries per stage that ResetState fills, so the type can be
  // used directly as an index.
  if (value == nullptr || stage >= 8 || type > D3DTSS_CONSTANT) return D3DERR_INVALIDCALL;
  *value = stage_states_[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= 8 || type > D3DTSS_CONSTANT) return D3DERR_INVALIDCALL;
  stage_states_[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  // D3DSAMP_DMAPOFFSET is the last of the 14 entries per sampler, so larger types would read past
  // the row.
  if (value == nullptr || sampler >= 16 || type > D3DSAMP_DMAPOFFSET) return D3DERR_INVALIDCALL;
  *value = sampler_states_[sampler][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= 16 || type > D3DSAMP_DMAPOFFSET) return D3DERR_INVALIDCALL;
  sampler_states_[sampler][type] = value;
  return D3D_OK;
}

// Looks at sampler 0 alone, the one Submit uses. The pass count is set to 1 before the filters are
// checked, so it is written even when the call fails.
HRESULT Device::ValidateDevice(DWORD* passes) {
  if (passes == nullptr) return D3DERR_INVALIDCALL;
  *passes = 1;
  const DWORD min_filter = sampler_states_[0][D3DSAMP_MINFILTER];
  const DWORD mag_filter = sampler_states_[0][D3DSAMP_MAGFILTER];
  if (min_filter > D3DTEXF_ANISOTROPIC || mag_filter > D3DTEXF_ANISOTROPIC ||
      sampler_states_[0][D3DSAMP_MIPFILTER] > D3DTEXF_LINEAR) {
    return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  if (rect == nullptr) return D3DERR_INVALIDCALL;
  // Stored for Submit, which passes it on together with the D3DRS_SCISSORTESTENABLE flag.
  scissor_ = *rect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (rect == nullptr) return D3DERR_INVALIDCALL;
  *rect = scissor_;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  // Only a device created for mixed vertex processing can switch.
  if ((behavior_flags_ & D3DCREATE_MIXED_VERTEXPROCESSING) == 0) {
    const bool created_software = (behavior_flags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    // For other devices the call succeeds if it asks for the mode the device already has, and is
    // refused if it asks for the other one.
    return (software != FALSE) == created_software ? D3D_OK : D3DERR_INVALIDCALL;
  }
  software_vp_ = software != FALSE;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Drawing

bool Device::ResolveLayout(UINT stride, VertexLayout* layout) const {
  if (declaration_ != nullptr) {
    if (!LayoutFromDeclaration(declaration_->elements(), layout)) return false;
    if (stride < layout->stride) return false;
    layout->stride = stride;
    return true;
  }
  if (fvf_ == 0 || !LayoutFromFvf(fvf_, layout)) return false;
  if (stride < layout->stride) return false;
  layout->stride = stride;
  return true;
}

// The common end of the four draw calls. The vertices used are vertex_count entries starting at
// first_vertex, counted from vertex_base. Indices must already be relative to first_vertex and lie
// below vertex_count, as they are not checked again here. With sequential set, indices is empty
// and vertices are used in order.
HRESULT Device::Submit(D3DPRIMITIVETYPE type, UINT primitive_count, const BYTE* vertex_base,
                       std::size_t vertex_bytes, UINT stride, const VertexLayout& layout,
                       std::vector<std::uint32_t>&& indices, bool sequential, UINT first_vertex, UINT vertex_count,
                       DrawSources sources) {
  // Computed in std::size_t to avoid a 32-bit wrap. A first vertex of 10 with 36 vertices of 24
  // bytes needs 240 + 864 = 1104 bytes.
  if (static_cast<std::size_t>(first_vertex) * stride + static_cast<std::size_t>(vertex_count) * stride > vertex_bytes) {
    return D3DERR_INVALIDCALL;
  }
  // While the device is lost, a draw succeeds without drawing. The range check comes first, so a
  // bad range is reported in either case.
  if (lost_) return D3D_OK;
  const BYTE* range = vertex_base + static_cast<std::size_t>(first_vertex) * stride;
  DrawRecord draw;
  // Backends receive lists only. A strip or fan without indices first gets 0, 1, 2 and so on,
  // because the expansion works on indices; after that the draw is an indexed one.
  if (type == D3DPT_LINESTRIP || type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN) {
    if (sequential) {
      indices.resize(vertex_count);
      for (UINT i = 0; i < vertex_count; ++i) indices[i] = i;
      sequential = false;
    }
    type = ExpandToList(type, primitive_count, &indices);
    sources.index_buffer = {};  // the list drawn is no longer the buffer's
  }
  sources.first_vertex = first_vertex;
  draw.primitive = type;
  draw.primitive_count = primitive_count;
  // The pointer refers to the caller's vector, which lives until Submit returns. The record as a
  // whole is valid only during backend_->Draw, as vs.world and draw.transformed point to device
  // members too.
  draw.indices = sequential ? nullptr : indices.data();
  draw.index_count = sequential ? 0 : static_cast<UINT>(indices.size());
  draw.num_vertices = vertex_count;

  const DWORD* rs = render_states_;
  VertexStateRecord& vs = draw.vertex_state;
  vs.world = world_.data();
  vs.view = view_;
  vs.projection = projection_;
  vs.vertex_blend = rs[D3DRS_VERTEXBLEND];
  vs.indexed_blend = rs[D3DRS_INDEXEDVERTEXBLENDENABLE] != FALSE;
  vs.lighting = rs[D3DRS_LIGHTING] != FALSE;
  vs.normalize_normals = rs[D3DRS_NORMALIZENORMALS] != FALSE;
  vs.local_viewer = rs[D3DRS_LOCALVIEWER] != FALSE;
  vs.color_vertex = rs[D3DRS_COLORVERTEX] != FALSE;
  vs.specular_enable = rs[D3DRS_SPECULARENABLE] != FALSE;
  vs.diffuse_source = static_cast<D3DMATERIALCOLORSOURCE>(rs[D3DRS_DIFFUSEMATERIALSOURCE]);
  vs.specular_source = static_cast<D3DMATERIALCOLORSOURCE>(rs[D3DRS_SPECULARMATERIALSOURCE]);
  vs.ambient_source = static_cast<D3DMATERIALCOLORSOURCE>(rs[D3DRS_AMBIENTMATERIALSOURCE]);
  vs.emissive_source = static_cast<D3DMATERIALCOLORSOURCE>(rs[D3DRS_EMISSIVEMATERIALSOURCE]);
  vs.ambient = rs[D3DRS_AMBIENT];
  vs.material = material_;
  for (const auto& [index, slot] : lights_) {
    // vs.lights takes at most 8 lights; further enabled ones are left out.
    if (slot.enabled && vs.light_count < 8) vs.lights[vs.light_count++] = slot.light;
  }

  RasterRecord& raster = draw.raster;
  raster.fill_mode = static_cast<D3DFILLMODE>(rs[D3DRS_FILLMODE]);
  raster.shade_mode = static_cast<D3DSHADEMODE>(rs[D3DRS_SHADEMODE]);
  raster.cull_mode = static_cast<D3DCULL>(rs[D3DRS_CULLMODE]);
  // The depth test needs both the state and a depth buffer, because an application may enable the
  // state on a device without one.
  raster.z_enable = rs[D3DRS_ZENABLE] != D3DZB_FALSE && presentation_.EnableAutoDepthStencil;
  raster.z_write = rs[D3DRS_ZWRITEENABLE] != FALSE;
  raster.z_func = static_cast<D3DCMPFUNC>(rs[D3DRS_ZFUNC]);
  raster.alpha_blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
  raster.src_blend = static_cast<D3DBLEND>(rs[D3DRS_SRCBLEND]);
  raster.dest_blend = static_cast<D3DBLEND>(rs[D3DRS_DESTBLEND]);
  raster.alpha_test = rs[D3DRS_ALPHATESTENABLE] != FALSE;
  raster.alpha_func = static_cast<D3DCMPFUNC>(rs[D3DRS_ALPHAFUNC]);
  // Alpha is compared as an 8-bit value, so the higher bits of the state are dropped. The color
  // write mask below likewise keeps its four channel bits.
  raster.alpha_ref = rs[D3DRS_ALPHAREF] & 0xff;
  raster.specular_enable = vs.specular_enable;
  raster.color_write_mask = rs[D3DRS_COLORWRITEENABLE] & 0xf;
  raster.dither = rs[D3DRS_DITHERENABLE] != FALSE;
  raster.viewport = viewport_;
  raster.scissor_enable = rs[D3DRS_SCISSORTESTENABLE] != FALSE;
  raster.scissor = scissor_;

  StageRecord& stage = draw.stage0;
  const DWORD* ts = stage_states_[0];
  stage.color_op = static_cast<D3DTEXTUREOP>(ts[D3DTSS_COLOROP]);
  stage.color_arg1 = ts[D3DTSS_COLORARG1];
  stage.color_arg2 = ts[D3DTSS_COLORARG2];
  stage.alpha_op = static_cast<D3DTEXTUREOP>(ts[D3DTSS_ALPHAOP]);
  stage.alpha_arg1 = ts[D3DTSS_ALPHAARG1];
  stage.alpha_arg2 = ts[D3DTSS_ALPHAARG2];
  stage.texcoord_index = ts[D3DTSS_TEXCOORDINDEX];
  stage.texture_factor = rs[D3DRS_TEXTUREFACTOR];
  if (textures_[0] != nullptr) stage.texture = &textures_[0]->View();
  const DWORD* ss = sampler_states_[0];
  SamplerRecord& sampler = stage.sampler;
  sampler.min_filter = static_cast<D3DTEXTUREFILTERTYPE>(ss[D3DSAMP_MINFILTER]);
  sampler.mag_filter = static_cast<D3DTEXTUREFILTERTYPE>(ss[D3DSAMP_MAGFILTER]);
  sampler.mip_filter = static_cast<D3DTEXTUREFILTERTYPE>(ss[D3DSAMP_MIPFILTER]);
  // The upper bound is forced to at least 1 because std::clamp is undefined if it lies below the
  // lower one. With a device limit of 16, a stored 0 becomes 1 and a stored 32 becomes 16.
  sampler.max_anisotropy = std::clamp<DWORD>(ss[D3DSAMP_MAXANISOTROPY], 1, caps_.MaxAnisotropy > 0 ? caps_.MaxAnisotropy : 1);
  sampler.address_u = static_cast<D3DTEXTUREADDRESS>(ss[D3DSAMP_ADDRESSU]);
  sampler.address_v = static_cast<D3DTEXTUREADDRESS>(ss[D3DSAMP_ADDRESSV]);
  sampler.border_color = ss[D3DSAMP_BORDERCOLOR];
  sampler.max_mip_level = ss[D3DSAMP_MAXMIPLEVEL];
  sampler.mip_lod_bias = BitsFloat(ss[D3DSAMP_MIPMAPLODBIAS]);

  // Vertices are transformed here in three cases: the device is in software vertex mode, the
  // backend cannot transform by itself, or the positions are already in screen space and must not
  // go through the matrices.
  const bool software = software_vp_ || backend_->WantsTransformedVertices() || layout.position_rhw;
  if (software) {
    draw.vertex_processing = VertexProcessing::kSoftware;
    try {
      // transformed_ is a member so that its memory is reused from draw to draw. A failed
      // allocation is turned into an HRESULT, since no exception may leave a COM method.
      transformed_.resize(vertex_count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The full name is needed: inside a member function the plain name would find the
    // ProcessVertices method of the device interface and hide this free function.
    ks::d3d9::ProcessVertices(range, vertex_count, layout, vs, viewport_, stage.texcoord_index, transformed_.data());
    draw.transformed = transformed_.data();
  } else {
    draw.vertex_processing = VertexProcessing::kHardware;
  }
  // The untransformed vertices and their layout are passed in both modes; index 0 of the draw is
  // the vertex at range, not the start of the buffer.
  draw.vertices = range;
  draw.layout = layout;
  draw.sources = sources;
  backend_->Draw(draw);
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) {
  if (!in_scene_) return D3DERR_INVALIDCALL;
  const UINT vertex_count = VertexCountFor(type, primitive_count);
  if (vertex_count == 0 && type != D3DPT_POINTLIST) return D3DERR_INVALIDCALL;
  if (primitive_count == 0) return D3D_OK;
  if (primitive_count > caps_.MaxPrimitiveCount || stream_ == nullptr) return D3DERR_INVALIDCALL;
  VertexLayout layout;
  if (!ResolveLayout(stream_stride_, &layout)) return D3DERR_INVALIDCALL;
  const std::vector<BYTE>& bytes = stream_->bytes();
  // Must be checked before the subtraction below, which would wrap to a huge size if the offset
  // were past the end of the buffer.
  if (stream_offset_ > bytes.size()) return D3DERR_INVALIDCALL;
  DrawSources sources;
  sources.vertex_buffer = stream_->View();
  sources.stream_offset = stream_offset_;
  // The base pointer already includes the stream offset, so start_vertex counts from there. Submit
  // checks the range against the bytes that remain.
  return Submit(type, primitive_count, bytes.data() + stream_offset_, bytes.size() - stream_offset_, stream_stride_,
                layout, {}, true, start_vertex, vertex_count, sources);
}

// The caller's minimum index and vertex count are ignored; the real range is found by scanning the
// indices.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT, UINT, UINT start_index,
                                     UINT primitive_count) {
  if (!in_scene_) return D3DERR_INVALIDCALL;
  const UINT index_count = VertexCountFor(type, primitive_count);
  if (index_count == 0 && type != D3DPT_POINTLIST) return D3DERR_INVALIDCALL;
  if (primitive_count == 0) return D3D_OK;
  if (primitive_count > caps_.MaxPrimitiveCount || stream_ == nullptr || indices_ == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  VertexLayout layout;
  if (!ResolveLayout(stream_stride_, &layout)) return D3DERR_INVALIDCALL;
  const std::vector<BYTE>& index_bytes = indices_->bytes();
  const UINT index_size = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
  // The sum is made in std::size_t. Starting at index 100, 36 indices of 2 bytes need 272 bytes in
  // the index buffer.
  if ((static_cast<std::size_t>(start_index) + index_count) * index_size > index_bytes.size()) {
    return D3DERR_INVALIDCALL;
  }
  // Indices are resolved to absolute vertices and checked against the buffer, so
  // a wrong index can never read outside it: one pass finds the smallest and
  // largest index, the second writes the indices counted from the smallest.
  const BYTE* source = index_bytes.data() + static_cast<std::size_t>(start_index) * index_size;
  // Reads one index through memcpy, because the buffer holds plain bytes, and widens 16-bit
  // indices to 32 bits.
  auto index_at = [source, index_size](UINT i) -> std::uint32_t {
    if (index_size == 4) {
      std::uint32_t value;
      std::memcpy(&value, source + 4 * static_cast<std::size_t>(i), 4);
      return value;
    }
    std::uint16_t v16;
    std::memcpy(&v16, source + 2 * static_cast<std::size_t>(i), 2);
    return v16;
  };
  std::uint32_t smallest = UINT32_MAX;
  std::uint32_t largest = 0;
  for (UINT i = 0; i < index_count; ++i) {
    const std::uint32_t value = index_at(i);
    smallest = std::min(smallest, value);
    largest = std::max(largest, value);
  }
  // Signed 64-bit, as the base may be negative. With a base of -4 and indices 10 to 13, lowest is
  // 6 and highest is 9, so four vertices are submitted from vertex 6 and the indices become 0 to
  // 3. A base of -5 with a smallest index of 2 gives -3 and is refused.
  const std::int64_t lowest = static_cast<std::int64_t>(base_vertex_index) + smallest;
  const std::int64_t highest = static_cast<std::int64_t>(base_vertex_index) + largest;
  const std::vector<BYTE>& bytes = stream_->bytes();
  // These tests protect the next lines: a zero stride would divide by zero, a large offset would
  // wrap the subtraction, and a negative lowest would become a huge vertex number in the unsigned
  // cast.
  if (lowest < 0 || stream_offset_ > bytes.size() || stream_stride_ == 0) return D3DERR_INVALIDCALL;
  // Counts whole vertices. A buffer of 1000 bytes with an offset of 40 and a stride of 24 holds
  // 40, so 39 is the highest vertex allowed.
  const std::size_t available = (bytes.size() - stream_offset_) / stream_stride_;
  if (static_cast<std::uint64_t>(highest) >= available) return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> indices(index_count);
  for (UINT i = 0; i < index_count; ++i) indices[i] = index_at(i) - smallest;
  DrawSources sources;
  sources.vertex_buffer = stream_->View();
  sources.stream_offset = stream_offset_;
  sources.index_buffer = indices_->View();
  sources.index_size = index_size;
  sources.start_index = start_index;
  sources.base_vertex = base_vertex_index;
  return Submit(type, primitive_count, bytes.data() + stream_offset_, bytes.size() - stream_offset_, stream_stride_,
                layout, std::move(indices), false, static_cast<UINT>(lowest), static_cast<UINT>(highest - lowest + 1),
                sources);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride) {
  if (!in_scene_ || vertices == nullptr || stride == 0) return D3DERR_INVALIDCALL;
  const UINT vertex_count = VertexCountFor(type, primitive_count);
  if (vertex_count == 0 && type != D3DPT_POINTLIST) return D3DERR_INVALIDCALL;
  if (primitive_count > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  // Drawing from user memory leaves stream 0 unset, as Direct3D does.
  com::SafeRelease(stream_);
  // Done before the check for zero primitives, so even an empty draw unbinds the stream. Draws
  // from buffers fail afterwards until SetStreamSource is called again.
  stream_offset_ = stream_stride_ = 0;
  if (primitive_count == 0) return D3D_OK;
  VertexLayout layout;
  if (!ResolveLayout(stride, &layout)) return D3DERR_INVALIDCALL;
  // The size is derived from the draw itself, because the interface does not say how large the
  // caller's memory is. The caller must supply vertex_count vertices of the given stride. No
  // sources are passed, since the data is in no buffer.
  return Submit(type, primitive_count, static_cast<const BYTE*>(vertices), static_cast<std::size_t>(vertex_count) * stride,
                stride, layout, {}, true, 0, vertex_count);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                       UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                       const void* vertices, UINT stride) {
  if (!in_scene_ || vertices == nullptr || indices == nullptr || stride == 0) return D3DERR_INVALIDCALL;
  if (index_format != D3DFMT_INDEX16 && index_format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  const UINT index_count = VertexCountFor(type, primitive_count);
  if (index_count == 0 && type != D3DPT_POINTLIST) return D3DERR_INVALIDCALL;
  if (primitive_count > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  // Both the stream and the index buffer are unbound, also for a draw of zero primitives.
  com::SafeRelease(stream_);
  com::SafeRelease(indices_);
  stream_offset_ = stream_stride_ = 0;
  if (primitive_count == 0) return D3D_OK;
  VertexLayout layout;
  if (!ResolveLayout(stride, &layout)) return D3DERR_INVALIDCALL;
  // The caller states which vertices exist; indices outside them are refused.
  std::vector<std::uint32_t> list(index_count);
  for (UINT i = 0; i < index_count; ++i) {
    std::uint32_t value;
    if (index_format == D3DFMT_INDEX32) {
      std::memcpy(&value, static_cast<const BYTE*>(indices) + 4 * i, 4);
    } else {
      std::uint16_t v16;
      std::memcpy(&v16, static_cast<const BYTE*>(indices) + 2 * i, 2);
      value = v16;
    }
    // The first test keeps the subtraction from wrapping. With a minimum of 5 and 4 vertices, the
    // indices 5 to 8 are accepted and become 0 to 3, while 9 gives 4 and is refused. One bad index
    // rejects the whole draw.
    if (value < min_vertex_index || value - min_vertex_index >= num_vertices) return D3DERR_INVALIDCALL;
    list[i] = value - min_vertex_index;
  }
  // vertices points to vertex 0, not to the minimum index, so the size includes the skipped part.
  // A minimum of 5 with 4 vertices of 32 bytes spans 9 * 32 = 288 bytes, and Submit then starts at
  // byte 160.
  const std::size_t bytes = (static_cast<std::size_t>(min_vertex_index) + num_vertices) * stride;
  return Submit(type, primitive_count, static_cast<const BYTE*>(vertices), bytes, stride, layout, std::move(list), false,
                min_vertex_index, num_vertices);
}

// ---------------------------------------------------------------------------
// Test services

HRESULT ReadBackBuffer(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  // The test services accept any device interface and refuse null or one that this port did not
  // create.
  Device* d = AsPortDevice(device);
  if (d == nullptr || pixels == nullptr || width == nullptr || height == nullptr) return D3DERR_INVALIDCALL;
  return d->ReadBack(pixels, width, height) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT SimulateDeviceLoss(IDirect3DDevice9* device, int lost_polls) {
  Device* d = AsPortDevice(device);
  if (d == nullptr) return D3DERR_INVALIDCALL;
  // Has no visible effect until the next Present; see Device::SimulateLoss for how the polls are
  // counted.
  d->SimulateLoss(lost_polls);
  return D3D_OK;
}

HRESULT GetPresentCount(IDirect3DDevice9* device, std::uint64_t* count) {
  Device* d = AsPortDevice(device);
  if (d == nullptr || count == nullptr) return D3DERR_INVALIDCALL;
  *count = d->present_count();
  return D3D_OK;
}

}  // namespace ks::d3d9
