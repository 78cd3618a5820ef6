// Test and tool services of the Direct3D port that Direct3D itself does not offer:
// reading the back buffer of a device without a window, and causing device loss.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9.h"

namespace ks::d3d9 {

// Copies the device's back buffer: `pixels` gets width × height values 0xAARRGGBB,
// rows top first, as the back-buffer format holds them (a 16-bit format is shown
// with its reduced precision, expanded to 8 bits per channel). Fails with
// D3DERR_INVALIDCALL for a null argument or a device not made by this port.
HRESULT ReadBackBuffer(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, int* width, int* height);

// Makes the device lost, as when another program takes the screen: the next
// Present fails with D3DERR_DEVICELOST; TestCooperativeLevel then returns
// D3DERR_DEVICELOST for `lost_polls` calls and D3DERR_DEVICENOTRESET afterwards,
// until Reset succeeds.
HRESULT SimulateDeviceLoss(IDirect3DDevice9* device, int lost_polls = 1);

// Number of frames the device presented since it was created or last reset.
HRESULT GetPresentCount(IDirect3DDevice9* device, std::uint64_t* count);

}  // namespace ks::d3d9
