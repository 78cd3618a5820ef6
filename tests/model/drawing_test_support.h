// Walking a loaded model's frames and containers, posing it, and drawing it into
// the back buffer with a fixed light and a camera framing given bounds, for the
// tests that compare pictures.
#pragma once

#include <d3d9.h>
#include <d3d9_testing.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "animated_model.h"

namespace model_test {

using Image = std::vector<std::uint32_t>;

template <class Visit>
void ForEachFrame(D3DXFRAME* frame, Visit visit) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    visit(static_cast<ModelFrame*>(frame));
    ForEachFrame(frame->pFrameFirstChild, visit);
  }
}

template <class Visit>
void ForEachContainer(D3DXFRAME* root, Visit visit) {
  ForEachFrame(root, [&](ModelFrame* frame) {
    for (D3DXMESHCONTAINER* c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
      visit(frame, static_cast<ModelMeshContainer*>(c));
    }
  });
}

// Poses `model` at `seconds` of set 0.
inline void Pose(AnimatedModel& model, double seconds) {
  ID3DXAnimationSet* set = model.GetAnimationSet(0);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(S_OK, model.SetTrackAnimationSet(0, set));
  set->Release();
  ASSERT_EQ(S_OK, model.SetTrackPosition(0, seconds));
  model.AdvanceTime(0.0, true, nullptr);
}

// Looks at the centre of the bounds from -z, far enough back to see all of them,
// with one directional light.
inline void SetScene(IDirect3DDevice9* device, const D3DXVECTOR3& low, const D3DXVECTOR3& high) {
  const D3DXVECTOR3 centre = (low + high) * 0.5f;
  const D3DXVECTOR3 extent = high - low;
  const float radius = std::max(0.01f, D3DXVec3Length(&extent) * 0.5f);
  const D3DXVECTOR3 eye = centre + D3DXVECTOR3(0.0f, 0.0f, -2.6f * radius);
  const D3DXVECTOR3 up(0, 1, 0);
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &centre, &up);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4, 1.0f, radius * 0.5f, radius * 5.0f);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0.3f, -0.5f, 0.8f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(40, 40, 40));
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
}

// Clears, draws the scene between BeginScene and EndScene, and reads the back
// buffer back.
template <class DrawScene>
Image Render(IDirect3DDevice9* device, DrawScene draw) {
  EXPECT_EQ(S_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
  EXPECT_EQ(S_OK, device->BeginScene());
  draw();
  EXPECT_EQ(S_OK, device->EndScene());
  Image pixels;
  int width = 0, height = 0;
  EXPECT_EQ(S_OK, ks::d3d9::ReadBackBuffer(device, &pixels, &width, &height));
  return pixels;
}

// How two pictures differ: the share of pixels off by more than 12 in some channel,
// and how much of the first one the model covers.
struct Difference {
  double share;    // of pixels differing by more than the tolerance in some channel
  double covered;  // share of pixels that are not background
};

inline Difference Compare(const Image& a, const Image& b) {
  size_t differing = 0, covered = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if ((a[i] & 0xFFFFFF) != 0) ++covered;
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = static_cast<int>((a[i] >> shift) & 0xFF);
      const int cb = static_cast<int>((b[i] >> shift) & 0xFF);
      if (std::abs(ca - cb) > 12) {
        ++differing;
        break;
      }
    }
  }
  return {static_cast<double>(differing) / a.size(), static_cast<double>(covered) / a.size()};
}

}  // namespace model_test
