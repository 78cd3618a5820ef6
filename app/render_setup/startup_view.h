// The view the desktop program starts with, which keyshear-cli's `render --camera
// startup` shows too: an orbit camera 35 units behind the avatar, pitched 25 and
// turned 145 degrees, with a 70-degree field of view and planes at 1.01 and 5000.
//
//   SetUpStartupView(&avatar, 0, 0, width, height);
//   avatar.Update(0.0f);   // the first frame's update puts the orbit camera in place
//   device->SetTransform(D3DTS_VIEW, avatar.camera->GetView());
#pragma once

#include <wintypes.h>

class Avatar;

// The start-up turn in degrees, from the avatar's axes of construction: "Reset View"
// and keyshear-cli's framed render look at the model from there too.
inline constexpr float kStartupPitch = 25.0f;
inline constexpr float kStartupYaw = 145.0f;

// Puts `avatar` in orbit mode standing still (no acceleration, speed limits of 0, no
// friction, a camera without lag) and gives its camera the start-up offset, turn,
// field of view and a viewport of the given rectangle. Without a camera (it could not
// be made) only the avatar is set.
void SetUpStartupView(Avatar* avatar, DWORD left, DWORD top, DWORD width, DWORD height);
