// The scene's fixed-function state and its four lights.
#include "render_setup.h"

namespace {

// Fills a device with fixed state and four directional lights, reading only the constant table
// below and the caller's choices. ApplyRenderSetup is the one-call path: fixed states, then
// whichever transforms were given, then lights. A caller that computes its own transforms can call
// the two outer steps itself. Nothing is remembered between calls, so a device whose states were
// lost needs the whole sequence again.
struct LightColours {
  D3DCOLORVALUE diffuse;
  D3DCOLORVALUE specular;
  D3DVECTOR direction;
};

// A warm key light from the upper left, a grey fill from the upper right, and two
// lights from above, one from in front and one from behind.
constexpr LightColours kSceneLights[SceneLightCount] = {
    {{1.0f, 0.92f, 0.82f, 0.0f}, {1.0f, 0.92f, 0.82f, 0.0f}, {0.819f, -0.573f, 0.0f}},
    {{0.4f, 0.4f, 0.4f, 0.0f}, {0.6f, 0.6f, 0.6f, 0.0f}, {-0.819f, -0.573f, 0.0f}},
    {{0.8f, 0.8f, 0.8f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.707107f, -0.707107f}},
    {{0.6f, 0.6f, 0.6f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.707107f, 0.707107f}},
};

}  // namespace

D3DLIGHT9 SceneLight(DWORD index) {
  D3DLIGHT9 light = {};
  // The bound check must precede the table reads. The zeroed light it returns has Type 0, which is
  // no valid D3DLIGHTTYPE.
  if (index >= SceneLightCount) return light;
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = kSceneLights[index].diffuse;
  light.Specular = kSceneLights[index].specular;
  light.Direction = kSceneLights[index].direction;
  return light;
}

void ApplyFixedFunctionStates(IDirect3DDevice9* device, const RenderStateChoices& choices) {
  if (device == nullptr) return;
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetRenderState(D3DRS_DITHERENABLE, TRUE);
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  // Scaling in a world matrix also scales normals; renormalising them keeps the lighting from
  // changing with model size.
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  // 0x0D is 13 of 255, so unlit faces still receive about 5% ambient light per channel.
  device->SetRenderState(D3DRS_AMBIENT, 0x000D0D0D);

  device->SetSamplerState(0, D3DSAMP_MINFILTER, choices.minFilter);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, choices.magFilter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, choices.mipFilter);
  // Direct3D consults this limit only while a filter of this sampler is anisotropic.
  device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, choices.maxAnisotropy);

  device->SetRenderState(D3DRS_FILLMODE, choices.fillMode);
  // Position 12, normal 12 and one texture coordinate pair 8 make a 32-byte vertex.
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
}

void ApplySceneLights(IDirect3DDevice9* device) {
  if (device == nullptr) return;
  for (DWORD i = 0; i < SceneLightCount; ++i) {
    const D3DLIGHT9 light = SceneLight(i);
    device->SetLight(i, &light);
    device->LightEnable(i, TRUE);
  }
}

void ApplyRenderSetup(IDirect3DDevice9* device, const RenderStateChoices& choices, const D3DXMATRIX* view,
                      const D3DXMATRIX* projection) {
  if (device == nullptr) return;
  ApplyFixedFunctionStates(device, choices);
  if (view != nullptr) device->SetTransform(D3DTS_VIEW, view);
  if (projection != nullptr) device->SetTransform(D3DTS_PROJECTION, projection);
  ApplySceneLights(device);
}
