// Direct3D 9: result codes, interfaces and the entry point, with their published
// values and method order. Devices of type D3DDEVTYPE_REF are the port's own
// software rasterizer; D3DDEVTYPE_HAL is OpenGL through EGL.
#pragma once

#include <unknwn.h>

#include "d3d9caps.h"
#include "d3d9types.h"

// Callers pass this to Direct3DCreate9, which returns null for another number.
constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr DWORD D3DENUM_WHQL_LEVEL = 0x00000002;
constexpr DWORD D3DSGR_NO_CALIBRATION = 0x00000000;
constexpr DWORD D3DSGR_CALIBRATE = 0x00000001;
constexpr DWORD D3DCURSOR_IMMEDIATE_UPDATE = 0x00000001;
// The device's Present below has no flags parameter; in Direct3D 9 these belong to the swap
// chain's own Present.
constexpr DWORD D3DPRESENT_DONOTWAIT = 0x00000001;
constexpr DWORD D3DPRESENT_LINEAR_CONTENT = 0x00000002;

// Behaviour flags of CreateDevice.
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x00000002;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x00000004;
constexpr DWORD D3DCREATE_PUREDEVICE = 0x00000010;
// An application picks one of software, hardware and mixed vertex processing and combines it with
// the other flags by OR: hardware with multithreading is 0x40 | 0x04 = 0x44.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;
constexpr DWORD D3DCREATE_DISABLE_DRIVER_MANAGEMENT = 0x00000100;
constexpr DWORD D3DCREATE_ADAPTERGROUP_DEVICE = 0x00000200;
constexpr DWORD D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX = 0x00000400;
constexpr DWORD D3DCREATE_NOWINDOWCHANGES = 0x00000800;

// Result codes (facility 0x876).
constexpr HRESULT MAKE_D3DHRESULT(unsigned code) { return MakeFailure(0x876, code); }
// Leaves the top bit clear, so the result counts as success: 2159 is 0x86F and becomes 0x0876086F.
// The code must stay below 0x10000 or it would run into the facility bits.
constexpr HRESULT MAKE_D3DSTATUS(unsigned code) { return static_cast<HRESULT>((0x876u << 16) | code); }

inline constexpr HRESULT D3D_OK = S_OK;
// The numbers have gaps, such as 2080 and 2083 to 2085, so they cannot be counted up from the
// first.
inline constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MAKE_D3DHRESULT(2072);
inline constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = MAKE_D3DHRESULT(2073);
inline constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = MAKE_D3DHRESULT(2074);
inline constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = MAKE_D3DHRESULT(2075);
inline constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = MAKE_D3DHRESULT(2076);
inline constexpr HRESULT D3DERR_TOOMANYOPERATIONS = MAKE_D3DHRESULT(2077);
inline constexpr HRESULT D3DERR_CONFLICTINGTEXTUREFILTER = MAKE_D3DHRESULT(2078);
inline constexpr HRESULT D3DERR_UNSUPPORTEDFACTORVALUE = MAKE_D3DHRESULT(2079);
inline constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = MAKE_D3DHRESULT(2081);
inline constexpr HRESULT D3DERR_UNSUPPORTEDTEXTUREFILTER = MAKE_D3DHRESULT(2082);
inline constexpr HRESULT D3DERR_CONFLICTINGTEXTUREPALETTE = MAKE_D3DHRESULT(2086);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MAKE_D3DHRESULT(2087);
inline constexpr HRESULT D3DERR_NOTFOUND = MAKE_D3DHRESULT(2150);
inline constexpr HRESULT D3DERR_MOREDATA = MAKE_D3DHRESULT(2151);
// While this is reported the device cannot be restored yet. D3DERR_DEVICENOTRESET is the next
// stage, in which the application may call Reset.
inline constexpr HRESULT D3DERR_DEVICELOST = MAKE_D3DHRESULT(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = MAKE_D3DHRESULT(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MAKE_D3DHRESULT(2154);
// Lies apart from the codes around it: 380 is 0x17C, so the full value is 0x8876017C.
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MAKE_D3DHRESULT(380);
inline constexpr HRESULT D3DERR_INVALIDDEVICE = MAKE_D3DHRESULT(2155);
inline constexpr HRESULT D3DERR_INVALIDCALL = MAKE_D3DHRESULT(2156);
inline constexpr HRESULT D3DERR_DRIVERINVALIDCALL = MAKE_D3DHRESULT(2157);
// The answer to a call that was asked not to wait while the device is still busy; the caller may
// try again. 540 is 0x21C, giving 0x8876021C.
inline constexpr HRESULT D3DERR_WASSTILLDRAWING = MAKE_D3DHRESULT(540);
// A success code, so a test for failure does not notice it. Code that cares whether mipmaps are
// generated has to compare with it directly.
inline constexpr HRESULT D3DOK_NOAUTOGEN = MAKE_D3DSTATUS(2159);

// Checks facility, top bit and code together: 2156 is 0x86C, 2150 is 0x866 and 2153 is 0x869. The
// casts are needed because these literals do not fit a signed 32-bit value.
static_assert(D3DERR_INVALIDCALL == static_cast<HRESULT>(0x8876086Cu));
static_assert(D3DERR_NOTFOUND == static_cast<HRESULT>(0x88760866u));
static_assert(D3DERR_DEVICENOTRESET == static_cast<HRESULT>(0x88760869u));

// QueryInterface tells interfaces apart by these 16 bytes, so one changed digit would make a
// request with the proper id fail.
KS_DEFINE_GUID(IID_IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
KS_DEFINE_GUID(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9,
               0xeb);
KS_DEFINE_GUID(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7,
               0x04);
KS_DEFINE_GUID(IID_IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2,
               0x98, 0xce);
KS_DEFINE_GUID(IID_IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18,
               0xb5);
KS_DEFINE_GUID(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8,
               0x9b);
KS_DEFINE_GUID(IID_IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24,
               0x55, 0xe3);
KS_DEFINE_GUID(IID_IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac,
               0xde, 0x35);
KS_DEFINE_GUID(IID_IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39,
               0xdc, 0x85, 0x46);

// Declared ahead because the interfaces name one another: a resource hands out its device, and the
// device creates resources.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
// Interfaces that appear in the device's method table but that this port never
// creates; their methods that would hand one out return D3DERR_NOTAVAILABLE.
struct IDirect3DSwapChain9;
// These types stay incomplete in this header, which is enough for passing pointers but not for
// calling a method through one.
struct IDirect3DVolumeTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DStateBlock9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DQuery9;

// The order of the virtual methods is the order of the method table, here and in the interfaces
// below. Counting from 0, the three methods of IUnknown come first, so GetDevice is slot 3 and
// GetType slot 10. Inserting or moving a method shifts the later slots, including those of the
// derived interfaces.
struct IDirect3DResource9 : IUnknown {
  // As is usual for COM, a pointer handed out this way carries its own reference, which the caller
  // has to release.
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) = 0;
  // The size goes both ways: the caller gives the room it has and gets back the number of bytes
  // needed. D3DERR_MOREDATA means the room was too small, D3DERR_NOTFOUND that nothing is stored
  // under the id.
  virtual HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) = 0;
  virtual HRESULT FreePrivateData(REFGUID guid) = 0;
  // Returns the priority that was set before, not a result code.
  virtual DWORD SetPriority(DWORD priority) = 0;
  virtual DWORD GetPriority() = 0;
  virtual void PreLoad() = 0;
  // Lets a caller holding a general resource or base texture pointer find out what it is before
  // casting it.
  virtual D3DRESOURCETYPE GetType() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and lifetime stays with
  // Release. It is also not virtual, because a virtual destructor would take slots in the method
  // table.
  ~IDirect3DResource9() = default;
};

// The resource methods fill the table up to slot 10, so GetContainer is slot 11.
struct IDirect3DSurface9 : IDirect3DResource9 {
  // For a level of a texture the container is that texture; the id asked for decides which
  // interface comes back.
  virtual HRESULT GetContainer(REFIID riid, void** container) = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // A null rect locks the whole surface. Rows must be stepped by the returned pitch, which can be
  // larger than the width in bytes.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
  // A device context obtained here has to go back through ReleaseDC before the surface is used
  // otherwise.
  virtual HRESULT GetDC(HDC* dc) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;

 protected:
  ~IDirect3DSurface9() = default;
};

// Adds six methods in slots 11 to 16, so the methods of a plain texture begin at slot 17.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  // Returns the previous level. In Direct3D it has an effect only on textures of the managed pool.
  virtual DWORD SetLOD(DWORD lod) = 0;
  virtual DWORD GetLOD() = 0;
  virtual DWORD GetLevelCount() = 0;
  virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
  virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
  virtual void GenerateMipSubLevels() = 0;

 protected:
  ~IDirect3DBaseTexture9() = default;
};

// Level 0 is the largest, and each further level halves both sides down to at least 1: a 64 x 16
// texture has 4 x 1 at level 4 and ends with 1 x 1 at level 6.
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface shares the level's pixels instead of copying them, and the caller releases the
  // reference it gets.
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
  // Null marks the whole texture. UpdateTexture goes by such regions when it decides what to copy.
  virtual HRESULT AddDirtyRect(const RECT* dirty) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

// Offset and size of Lock count bytes, not vertices; 0 for both locks the whole buffer.
struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

// The table has the same shape as that of a vertex buffer, but the types are unrelated; GetType is
// what tells them apart.
struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DIndexBuffer9() = default;
};

// Derives from IUnknown directly, so it has no private data or priority and cannot be passed where
// a resource is expected.
struct IDirect3DVertexDeclaration9 : IUnknown {
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // With elements null, writes only the element count (D3DDECL_END included).
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

 protected:
  ~IDirect3DVertexDeclaration9() = default;
};

// Answers questions about adapters and formats before any device exists, then creates the device.
// Adapter arguments run from 0 to GetAdapterCount() - 1.
struct IDirect3D9 : IUnknown {
  virtual HRESULT RegisterSoftwareDevice(void* initialize_function) = 0;
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  // The mode number runs from 0 to one less than GetAdapterModeCount gives for the same adapter
  // and format, so both calls need the same format.
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) = 0;
  // Asks about one format for one use. The same format can be accepted as a texture and refused as
  // a render target, so usage and resource type matter as much as the format.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format,
                                             BOOL windowed, D3DMULTISAMPLE_TYPE multisample,
                                             DWORD* quality_levels) = 0;
  // Needed besides CheckDeviceFormat because a depth format that is supported by itself may still
  // not work with a given render target.
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format) = 0;
  virtual HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                              D3DFORMAT target) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  // The parameters are read and written: values left open, such as a back buffer size of 0 for a
  // window, come back filled in.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

 protected:
  ~IDirect3D9() = default;
};
using LPDIRECT3D9 = IDirect3D9*;

// The longest of the tables. Its order mixes related and unrelated calls, and Reset, for example,
// has to stay at slot 16, so new helpers belong outside this interface.
struct IDirect3DDevice9 : IUnknown {
  // Tells a lost device from one that is ready for Reset; an application polls it after Present
  // reports the loss.
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual UINT GetAvailableTextureMem() = 0;
  virtual HRESULT EvictManagedResources() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9** direct3d) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  virtual HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
  virtual HRESULT SetCursorProperties(UINT x_hot_spot, UINT y_hot_spot, IDirect3DSurface9* bitmap) = 0;
  virtual void SetCursorPosition(int x, int y, DWORD flags) = 0;
  virtual BOOL ShowCursor(BOOL show) = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                            IDirect3DSwapChain9** swap_chain) = 0;
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) = 0;
  virtual UINT GetNumberOfSwapChains() = 0;
  // In Direct3D the application first has to release what it created in the default pool, and
  // afterwards set its states again, because they return to their defaults.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  // Null rectangles mean the whole back buffer and the whole client area, and a null window means
  // the one chosen at creation.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window, const RGNDATA* dirty) = 0;
  virtual HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                                IDirect3DSurface9** back_buffer) = 0;
  virtual HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) = 0;
  virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;
  virtual void SetGammaRamp(UINT swap_chain, DWORD flags, const D3DGAMMARAMP* ramp) = 0;
  virtual void GetGammaRamp(UINT swap_chain, D3DGAMMARAMP* ramp) = 0;
  // With levels 0 the full chain is made: 256 x 256 gives 9 levels, from 256 down to 1.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                      HANDLE* shared) = 0;
  virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
  // The length is in bytes. An fvf of 0 makes a buffer with no fixed vertex format, whose layout
  // comes from a declaration or a later SetFVF.
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  // Also in bytes, so 300 indices of 16 bits need a length of 600.
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                     DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                     HANDLE* shared) = 0;
  virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                            IDirect3DSurface9** surface, HANDLE* shared) = 0;
  virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest,
                                const POINT* dest_point) = 0;
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) = 0;
  // Copies from the device into system memory. The destination needs the same size and format as
  // the render target, since nothing is scaled or converted.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) = 0;
  virtual HRESULT GetFrontBufferData(UINT swap_chain, IDirect3DSurface9* dest) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest,
                              const RECT* dest_rect, D3DTEXTUREFILTERTYPE filter) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Setting target 0 also resets the viewport to cover the new target, so a custom viewport has to
  // be set afterwards.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* render_target) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** render_target) = 0;
  // Null removes the depth buffer.
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* depth_stencil) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** depth_stencil) = 0;
  // Drawing belongs between this and EndScene, and the pairs do not nest.
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // A count of 0 with null rects clears the whole viewport. The flags choose among colour, depth
  // and stencil, and values for the unchosen ones are ignored.
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
  // Stores the light's values only; it contributes nothing until LightEnable turns it on.
  virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
  virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
  // Points to four floats a, b, c, d. Points with ax + by + cz + dw of at least 0 are kept.
  virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
  virtual HRESULT GetClipPlane(DWORD index, float* plane) = 0;
  // Values travel as 32 bits whatever their meaning, so a float state is passed by its bit
  // pattern: 1.0 is 0x3F800000.
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) = 0;
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9** block) = 0;
  virtual HRESULT SetClipStatus(const D3DCLIPSTATUS9* status) = 0;
  virtual HRESULT GetClipStatus(D3DCLIPSTATUS9* status) = 0;
  // Here the getter comes before the setter, unlike the transform, light and render state pairs
  // above. The same holds for the stage and sampler states, and the order must stay.
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT ValidateDevice(DWORD* passes) = 0;
  virtual HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) = 0;
  virtual HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) = 0;
  virtual HRESULT SetCurrentTexturePalette(UINT palette) = 0;
  virtual HRESULT GetCurrentTexturePalette(UINT* palette) = 0;
  // Takes effect only while the scissor test render state is on.
  virtual HRESULT SetScissorRect(const RECT* rect) = 0;
  virtual HRESULT GetScissorRect(RECT* rect) = 0;
  virtual HRESULT SetSoftwareVertexProcessing(BOOL software) = 0;
  virtual BOOL GetSoftwareVertexProcessing() = 0;
  virtual HRESULT SetNPatchMode(float segments) = 0;
  virtual float GetNPatchMode() = 0;
  // The count is in primitives: 10 triangles use 30 vertices as a list but 12 as a strip.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) = 0;
  // The base is signed and is added to each index, so index 5 with base 100 reads vertex 105. The
  // minimum index and vertex count describe the range used before the base is added.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT min_vertex_index,
                                       UINT num_vertices, UINT start_index, UINT primitive_count) = 0;
  // Reads vertices straight from the caller's memory and leaves stream 0 unset, so a buffer bound
  // there has to be bound again.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices,
                                  UINT stride) = 0;
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                         UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                         const void* vertices, UINT stride) = 0;
  virtual HRESULT ProcessVertices(UINT source_start, UINT dest_index, UINT vertex_count,
                                  IDirect3DVertexBuffer9* dest, IDirect3DVertexDeclaration9* declaration,
                                  DWORD flags) = 0;
  // No length is passed; the array must end with D3DDECL_END.
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** declaration) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
  virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
  // Takes the place of the current vertex declaration, just as SetVertexDeclaration takes the
  // place of the format.
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT GetFVF(DWORD* fvf) = 0;
  virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
  // Counts registers of four floats, so a count of 4 reads 16 floats, one matrix. The boolean
  // version below counts single values.
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
  virtual HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) = 0;
  virtual HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) = 0;
  virtual HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) = 0;
  virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  virtual HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  // Both offset and stride are in bytes: with offset 64 and stride 32, vertex 3 starts at byte
  // 160.
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                  UINT* stride) = 0;
  virtual HRESULT SetStreamSourceFreq(UINT stream, UINT setting) = 0;
  virtual HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* indices) = 0;
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9** indices) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;
  virtual HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) = 0;
  virtual HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  virtual HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  // The segments are four floats, one for each edge of the patch; the triangular patch below takes
  // three.
  virtual HRESULT DrawRectPatch(UINT handle, const float* segments, const D3DRECTPATCH_INFO* info) = 0;
  virtual HRESULT DrawTriPatch(UINT handle, const float* segments, const D3DTRIPATCH_INFO* info) = 0;
  virtual HRESULT DeletePatch(UINT handle) = 0;
  virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};

using LPDIRECT3DDEVICE9 = IDirect3DDevice9*;
using LPDIRECT3DTEXTURE9 = IDirect3DTexture9*;
using LPDIRECT3DBASETEXTURE9 = IDirect3DBaseTexture9*;
using LPDIRECT3DSURFACE9 = IDirect3DSurface9*;
using LPDIRECT3DVERTEXBUFFER9 = IDirect3DVertexBuffer9*;
using LPDIRECT3DINDEXBUFFER9 = IDirect3DIndexBuffer9*;
using LPDIRECT3DVERTEXDECLARATION9 = IDirect3DVertexDeclaration9*;
using LPDIRECT3DRESOURCE9 = IDirect3DResource9*;

// Creates the Direct3D object; null unless sdk_version is D3D_SDK_VERSION.
IDirect3D9* Direct3DCreate9(UINT sdk_version);
