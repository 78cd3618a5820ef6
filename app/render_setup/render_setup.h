// The fixed-function state every picture of the model is drawn with: depth test,
// Gouraud lighting with specular highlights, counter-clockwise culling, the texture
// filters and fill mode the user chose, the vertex format of the model's meshes, and
// the four directional lights of the scene. The desktop program and keyshear-cli
// both set their devices up through this one piece of code, so the tool's previews
// look like the program's view.
//
//   RenderStateChoices choices;                       // solid, linear filters, anisotropy 1
//   ApplyRenderSetup(device, choices, camera.GetView(), camera.GetProjection());
//
// No window system: only the device interface is used. Choices are pushed as given;
// checking them against the device's capabilities is the caller's business.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

// The user's render-state choices. The defaults are the desktop program's at start.
struct RenderStateChoices {
  D3DFILLMODE fillMode = D3DFILL_SOLID;
  D3DTEXTUREFILTERTYPE minFilter = D3DTEXF_LINEAR;
  D3DTEXTUREFILTERTYPE magFilter = D3DTEXF_LINEAR;
  D3DTEXTUREFILTERTYPE mipFilter = D3DTEXF_LINEAR;
  DWORD maxAnisotropy = 1;
};

// Number of scene lights, and light `index` (0 to 3) as it is set on the device:
// directional, with the diffuse and specular colours and direction of the scene and
// every other field zero. Out of range: an all-zero light.
inline constexpr DWORD SceneLightCount = 4;
D3DLIGHT9 SceneLight(DWORD index);

// Render states (depth, dithering, Gouraud shading, culling, lighting, specular,
// normalised normals, ambient 0x000D0D0D), sampler 0's filters and anisotropy, the
// fill mode and the vertex format D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1. Nothing
// without a device.
void ApplyFixedFunctionStates(IDirect3DDevice9* device, const RenderStateChoices& choices);
// Sets and enables the four scene lights. Nothing without a device.
void ApplySceneLights(IDirect3DDevice9* device);
// Everything in the order the program applies it: the fixed-function states, the
// view and projection transforms (each only when given), then the lights.
void ApplyRenderSetup(IDirect3DDevice9* device, const RenderStateChoices& choices, const D3DXMATRIX* view,
                      const D3DXMATRIX* projection);
