// Keeps the device's fixed-function state in line with the "&Render States" choices
// and with what the device can do: the capability check greys what the device
// cannot filter, replaces such choices and picks the texture formats; the states
// themselves are pushed by the render setup shared with keyshear-cli.
#include "app_shell.h"
#include "render_setup.h"

namespace {

// Turns the device's capabilities into menu states, support tables and corrected choices, then
// pushes those choices to the device. ApplyRenderStates drives the sequence and repeats the
// capability check on each run, so the choices are within the device's limits before they are set
// and the menu marks show what is really in use. The choices live in the shell's fields and are
// overwritten when unsupported. Start-up also calls the check by itself, before the model loads,
// because texture loading needs the chosen format.
struct FilterRow {
  UINT command;
  DWORD capability;
  int group;  // 0 minification, 1 magnification, 2 mip
  D3DTEXTUREFILTERTYPE filter;
};

// In the order the capability check walks them.
constexpr FilterRow kFilterRows[] = {
    {ID_MINFILTER_ANISOTROPIC, D3DPTFILTERCAPS_MINFANISOTROPIC, 0, D3DTEXF_ANISOTROPIC},
    {ID_MINFILTER_LINEAR, D3DPTFILTERCAPS_MINFLINEAR, 0, D3DTEXF_LINEAR},
    {ID_MINFILTER_POINT, D3DPTFILTERCAPS_MINFPOINT, 0, D3DTEXF_POINT},
    {ID_MAGFILTER_ANISOTROPIC, D3DPTFILTERCAPS_MAGFANISOTROPIC, 1, D3DTEXF_ANISOTROPIC},
    {ID_MAGFILTER_LINEAR, D3DPTFILTERCAPS_MAGFLINEAR, 1, D3DTEXF_LINEAR},
    {ID_MAGFILTER_POINT, D3DPTFILTERCAPS_MAGFPOINT, 1, D3DTEXF_POINT},
    {ID_MIPFILTER_LINEAR, D3DPTFILTERCAPS_MIPFLINEAR, 2, D3DTEXF_LINEAR},
    {ID_MIPFILTER_POINT, D3DPTFILTERCAPS_MIPFPOINT, 2, D3DTEXF_POINT},
};

// Order is preference: the first format the device accepts wins, so DXT1 is taken whenever it is
// available.
constexpr D3DFORMAT kTextureFormats[] = {D3DFMT_DXT1, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};
constexpr D3DFORMAT kAlphaTextureFormats[] = {D3DFMT_DXT3, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};

// The best filter of a group the device supports, in the order anisotropic, linear,
// point, none.
D3DTEXTUREFILTERTYPE Fallback(D3DTEXTUREFILTERTYPE current, const bool (&supported)[10]) {
  // The bound keeps the index inside the ten-entry table. A supported choice is kept, including
  // D3DTEXF_NONE, which the caller marks as supported; an unsupported anisotropic choice becomes
  // linear if the device has that.
  if (current < 10 && supported[current]) return current;
  if (supported[D3DTEXF_ANISOTROPIC]) return D3DTEXF_ANISOTROPIC;
  if (supported[D3DTEXF_LINEAR]) return D3DTEXF_LINEAR;
  if (supported[D3DTEXF_POINT]) return D3DTEXF_POINT;
  return D3DTEXF_NONE;
}

// The first candidate the device takes as a texture in the adapter format, or
// D3DFMT_UNKNOWN.
template <std::size_t N>
D3DFORMAT FirstTextureFormat(IDirect3D9* direct3d, const ModeSettings& s, const D3DFORMAT (&candidates)[N]) {
  for (D3DFORMAT candidate : candidates) {
    if (SUCCEEDED(direct3d->CheckDeviceFormat(s.adapterOrdinal, s.deviceType, s.displayMode.Format, 0,
                                              D3DRTYPE_TEXTURE, candidate))) {
      return candidate;
    }
  }
  return D3DFMT_UNKNOWN;
}

}  // namespace

// Returns false when the capabilities cannot be read or either format list has no match. By the
// time a format search fails, the menu, support tables and filter choices have already been
// updated.
bool AppShell::CheckDeviceCaps() {
  if (direct3d == nullptr) return false;
  const ModeSettings& s = settings.Current();
  D3DCAPS9 caps{};
  if (FAILED(direct3d->GetDeviceCaps(s.adapterOrdinal, s.deviceType, &caps))) return false;

  // The positions must match FilterRow::group: 0 minification, 1 magnification, 2 mip.
  bool* groups[3] = {minFilterSupported, magFilterSupported, mipFilterSupported};
  for (bool* group : groups) {
    // Cleared on every call, so support found by an earlier check cannot linger.
    for (int i = 0; i < 10; ++i) group[i] = false;
    group[D3DTEXF_NONE] = true;
  }
  maxAnisotropyLevel = 0;

  for (const FilterRow& row : kFilterRows) {
    const bool present = (caps.TextureFilterCaps & row.capability) != 0;
    EnableMenuItem(menu, row.command, MF_BYCOMMAND | (present ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    if (present) groups[row.group][row.filter] = true;
  }

  // Seven powers of two, 1 to 64, whose commands must be numbered consecutively. With
  // MaxAnisotropy 16, the entries 1 to 16 are enabled, 32 and 64 are greyed, and
  // maxAnisotropyLevel ends at 16.
  for (UINT i = 0; i < 7; ++i) {
    const DWORD level = 1u << i;
    const bool present = caps.MaxAnisotropy >= level;
    EnableMenuItem(menu, ID_MAXANISOTROPY_1 + i, MF_BYCOMMAND | (present ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    if (present) maxAnisotropyLevel = level;
  }

  minFilter = Fallback(minFilter, minFilterSupported);
  magFilter = Fallback(magFilter, magFilterSupported);
  // No table row sets anisotropic support for the mip group, so an unsupported mip choice falls to
  // linear, point or none.
  mipFilter = Fallback(mipFilter, mipFilterSupported);
  // A choice of 64 on a device with level 16 becomes 16, and it stays lowered afterwards.
  if (maxAnisotropy > maxAnisotropyLevel) maxAnisotropy = maxAnisotropyLevel;

  textureFormat = FirstTextureFormat(direct3d, s, kTextureFormats);
  // Reset first, so a failed search for the opaque format leaves no stale alpha format behind.
  alphaTextureFormat = D3DFMT_UNKNOWN;
  if (textureFormat == D3DFMT_UNKNOWN) {
    MessageBoxA(nullptr, "No valid texture formats could be found.", "Error.", MB_ICONERROR);
    return false;
  }
  alphaTextureFormat = FirstTextureFormat(direct3d, s, kAlphaTextureFormats);
  if (alphaTextureFormat == D3DFMT_UNKNOWN) {
    MessageBoxA(nullptr, "No valid alpha texture formats could be found.", "Error.", MB_ICONERROR);
    return false;
  }
  return true;
}

void AppShell::ApplyRenderStates() {
  if (device == nullptr || camera == nullptr) return;
  if (!CheckDeviceCaps()) {
    // The quit message ends RunMessageLoop on a later turn; until then the device keeps its
    // previous states.
    PostQuitMessage(0);
    return;
  }
  RenderStateChoices choices;
  choices.fillMode = fillMode;
  choices.minFilter = minFilter;
  choices.magFilter = magFilter;
  choices.mipFilter = mipFilter;
  choices.maxAnisotropy = maxAnisotropy;
  ApplyFixedFunctionStates(device, choices);
  // The camera supplies both transforms itself, between the fixed states and the lights, which is
  // the same order ApplyRenderSetup uses.
  camera->ApplyView(device);
  camera->ApplyProjection(device);
  ApplySceneLights(device);
  UpdateMenuChecks();
}

void AppShell::UpdateMenuChecks() {
  if (minFilter <= D3DTEXF_ANISOTROPIC) {
    // Adding the filter value works only while the commands follow the enum: none 0, point 1,
    // linear 2, anisotropic 3. A linear filter thus marks ID_MINFILTER_NONE + 2.
    CheckMenuRadioItem(menu, ID_MINFILTER_NONE, ID_MINFILTER_ANISOTROPIC, ID_MINFILTER_NONE + minFilter,
                       MF_BYCOMMAND);
  }
  if (magFilter <= D3DTEXF_ANISOTROPIC) {
    CheckMenuRadioItem(menu, ID_MAGFILTER_NONE, ID_MAGFILTER_ANISOTROPIC, ID_MAGFILTER_NONE + magFilter,
                       MF_BYCOMMAND);
  }
  // The mip group ends at linear, so a higher value would fall outside its range of commands.
  if (mipFilter <= D3DTEXF_LINEAR) {
    CheckMenuRadioItem(menu, ID_MIPFILTER_NONE, ID_MIPFILTER_LINEAR, ID_MIPFILTER_NONE + mipFilter, MF_BYCOMMAND);
  }
  // Point fill has no menu entry; the existing mark would stay as it is.
  if (fillMode == D3DFILL_SOLID || fillMode == D3DFILL_WIREFRAME) {
    CheckMenuRadioItem(menu, ID_FILLMODE_SOLID, ID_FILLMODE_WIREFRAME,
                       fillMode == D3DFILL_SOLID ? ID_FILLMODE_SOLID : ID_FILLMODE_WIREFRAME, MF_BYCOMMAND);
  }
  for (UINT i = 0; i < 7; ++i) {
    // A limit of 8 matches i = 3 and marks the fourth entry. A limit of 0 or one that is no power
    // of two matches nothing and leaves the old mark.
    if (maxAnisotropy == (1u << i)) {
      CheckMenuRadioItem(menu, ID_MAXANISOTROPY_1, ID_MAXANISOTROPY_64, ID_MAXANISOTROPY_1 + i, MF_BYCOMMAND);
    }
  }
}
