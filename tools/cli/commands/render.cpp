// keyshear-cli render: a posed model drawn with the desktop program's lights and render
// states into a PNG.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <d3d9.h>
#include <d3d9_testing.h>
#include <d3dx9.h>

#include "avatar.h"
#include "camera.h"
#include "command.h"
#include "framing.h"
#include "model_files.h"
#include "model_sets.h"
#include "output_files.h"
#include "posed_bounds.h"
#include "render_setup.h"
#include "startup_view.h"
namespace keyshear_cli {
namespace {

// Draws one frame of a model into an off-screen back buffer and saves it as a PNG. RunRender
// checks the options, creates a device of the picture's size, loads and poses the model, and then
// picks a camera: FramingCamera measures the posed model, while StartupCamera takes its matrices
// from a temporary Avatar. After drawing, the pixels are read back, encoded and written. The order
// matters, since the framing depends on the pose and the read-back on the finished scene.
const char kRenderHelp[] =
    "usage: keyshear-cli render FILE -o OUT.png [--set SET [--tick TICK]] [--device ref|hal]\n"
    "                           [--size WxH] [--skinning auto|indexed|nonindexed|software]\n"
    "                           [--wireframe] [--camera frame|startup]\n"
    "\n"
    "Draws the model, posed as 'pose' poses it (without --set: as the file stores it),\n"
    "with the desktop program's lights and render states, into a PNG (default size\n"
    "400x400, reference device). --camera frame (the default) frames the whole model;\n"
    "--camera startup uses the desktop program's start-up view.\n";

// A camera that looks at the whole model from the direction of the desktop
// program's start-up view, with the same 70-degree field of view.
void FramingCamera(AnimatedModel& model, UINT width, UINT height, D3DXMATRIX* view, D3DXMATRIX* projection) {
  BoundingSphere sphere;
  PosedBoundingSphere(model, &sphere);
  const D3DXVECTOR3 center = sphere.centre;
  // A model with no real extent, such as a single point, is framed as if its radius were 1; a zero
  // radius would put both clip planes at the same distance.
  const float radius = sphere.radius > 1e-6f ? sphere.radius : 1.0f;

  const float fieldOfView = 70.0f;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // FramingDistance is given the angle in degrees, while the projection below needs it in radians.
  const float distance = FramingDistance(radius, fieldOfView, aspect);

  D3DXMATRIX turn;
  D3DXMatrixRotationYawPitchRoll(&turn, kStartupYaw * kDegreesToRadians, kStartupPitch * kDegreesToRadians, 0.0f);
  const D3DXVECTOR3 back(0.0f, 0.0f, -1.0f);
  D3DXVECTOR3 direction;
  D3DXVec3TransformNormal(&direction, &back, &turn);
  // The direction is a unit vector turned without scaling, so the eye lies exactly `distance` from
  // the centre.
  const D3DXVECTOR3 eye = center + direction * distance;
  const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(view, &eye, &center, &up);
  // The planes enclose the sphere with a margin of a fifth of its radius: distance 2 and radius 1
  // give 0.8 and 3.2. The near plane must stay above zero, so at distance 1.1 the lower bound of
  // 0.01 replaces -0.1.
  const float nearPlane = std::max(distance - radius * 1.2f, radius * 0.01f);
  const float farPlane = distance + radius * 1.2f;
  D3DXMatrixPerspectiveFovLH(projection, fieldOfView * kDegreesToRadians, aspect, nearPlane, farPlane);
}

// The desktop program's own start-up view, as its first frame shows it.
void StartupCamera(UINT width, UINT height, D3DXMATRIX* view, D3DXMATRIX* projection) {
  // The avatar ends with this function, so the matrices are copied out of its camera rather than
  // pointed to.
  Avatar avatar;
  SetUpStartupView(&avatar, 0, 0, width, height);
  avatar.Update(0.0f);  // the first frame's update puts the orbit camera in place
  *view = *avatar.camera->GetView();
  *projection = *avatar.camera->GetProjection();
}

Failure RunRender(Arguments& args, std::ostream& out, std::ostream& err) {
  Failure failure;
  // Values are stored as text and checked after the loop, so options may come in any order: --tick
  // may precede the --set it needs.
  std::string file, output, setText, tickText, deviceText = "ref", sizeText = "400x400", skinning = "auto";
  std::string cameraText = "frame";
  bool wireframe = false;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, &failure)) return failure;
    } else if (a == "--set") {
      if (!args.TakeValue(a, &setText, &failure)) return failure;
    } else if (a == "--tick") {
      if (!args.TakeValue(a, &tickText, &failure)) return failure;
    } else if (a == "--device") {
      if (!args.TakeValue(a, &deviceText, &failure)) return failure;
    } else if (a == "--size") {
      if (!args.TakeValue(a, &sizeText, &failure)) return failure;
    } else if (a == "--skinning") {
      if (!args.TakeValue(a, &skinning, &failure)) return failure;
    } else if (a == "--camera") {
      if (!args.TakeValue(a, &cameraText, &failure)) return failure;
    } else if (a == "--wireframe") {
      wireframe = true;
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  if (file.empty() || output.empty()) {
    return Usage("FILE and -o OUT.png are needed");
  }
  if (!HasExtension(output, ".png")) return Usage("-o " + output + ": the picture's name must end in .png");
  // Links and a second name of the same file are no way around it: the model stays.
  if (SameFile(output, file)) return BadInput(output + ": is the model itself (" + file + "); choose another OUT.png");
  D3DDEVTYPE type = D3DDEVTYPE_REF;
  if (deviceText == "hal") type = D3DDEVTYPE_HAL;
  else if (deviceText != "ref") {
    return Usage("--device must be ref or hal");
  }
  UINT width = 0, height = 0;
  const size_t x = sizeText.find('x');
  // "640x480" has its 'x' at 3 and splits into "640" and "480". A missing 'x' is caught first,
  // before npos could reach substr, and "1x2x3" fails because "2x3" is not all digits.
  if (x == std::string::npos || !ParseUnsigned(sizeText.substr(0, x), &width) ||
      !ParseUnsigned(sizeText.substr(x + 1), &height) || width == 0 || height == 0 || width > 8192 || height > 8192) {
    return Usage("--size must be WxH, each 1 to 8192");
  }
  DWORD preference = kSkinningAutomatic;
  if (skinning == "indexed") preference = SkinningIndexed;
  else if (skinning == "nonindexed") preference = SkinningNonIndexed;
  else if (skinning == "software") preference = SkinningSoftware;
  else if (skinning != "auto") {
    return Usage("--skinning must be auto, indexed, nonindexed or software");
  }
  if (cameraText != "frame" && cameraText != "startup") {
    return Usage("--camera must be frame or startup");
  }
  // This default is also the tick used when --set is given without --tick, so the set is then
  // posed at tick 0.
  double tick = 0.0;
  if (!tickText.empty() && !ParseTick(tickText, &tick)) {
    return Usage("--tick '" + tickText + "' is not a number of ticks");
  }
  if (!tickText.empty() && setText.empty()) {
    return Usage("--tick needs --set");
  }

  WindowlessDevice device;
  if ((failure = device.Create(type, width, height, true)).failed()) return failure;
  TextureStore textures;
  textures.warnings = &err;
  {
    // The inner block ends the model's life before the pixels are read back, and before the
    // textures and the device it was loaded with go away.
    AnimatedModel model;
    // Set ahead of the load, so that the choice is already in place while LoadModelFile runs.
    model.SkinningPreference = preference;
    if ((failure = LoadModelFile(file, device.device, &textures, &model)).failed()) return failure;
    if (!setText.empty()) {
      UINT index = 0;
      if (!FindSet(model, setText, &index)) return BadInput(MissingSetMessage(model, file, setText));
      std::string refusal;
      if (!tickText.empty() && !TickInSet(model, index, tick, "--tick " + tickText, &refusal)) {
        return BadInput(refusal);
      }
      PoseModel(model, index, tick);
    } else {
      model.SetWorldMatrix(nullptr, true);
    }

    D3DXMATRIX view, projection;
    // The camera is chosen after the pose, because the framing sphere is measured on the model as
    // posed.
    if (cameraText == "startup") StartupCamera(width, height, &view, &projection);
    else FramingCamera(model, width, height, &view, &projection);
    RenderStateChoices choices;
    if (wireframe) choices.fillMode = D3DFILL_WIREFRAME;
    ApplyRenderSetup(device.device, choices, &view, &projection);

    IDirect3DDevice9* d = device.device;
    // Depth is cleared to 1.0, the far end of the range, so that whatever is drawn lies in front
    // of it.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x0079D3FF, 1.0f, 0);
    d->BeginScene();
    // Direct3D 9 expects drawing calls between BeginScene and EndScene, so the model is drawn
    // inside the pair.
    model.Draw();
    d->EndScene();
  }

  std::vector<std::uint32_t> pixels;
  int readWidth = 0, readHeight = 0;
  // The picture is taken straight from the back buffer and nothing is presented. The size used for
  // the PNG is the one read back, not the one asked for.
  const HRESULT read = ks::d3d9::ReadBackBuffer(device.device, &pixels, &readWidth, &readHeight);
  std::string png;
  if (FAILED(read) || !EncodePng(pixels, readWidth, readHeight, &png)) {
    return BadInput("the picture could not be read back (" + Hex(read) + ")");
  }
  // The file is written after encoding has succeeded, so a failed read-back leaves an existing
  // OUT.png as it was.
  if ((failure = WriteFileAtomically(output, png)).failed()) return failure;
  out << output << ": " << readWidth << "x" << readHeight << " PNG\n";
  return {};
}

}  // namespace

extern const Command kRenderCommand = {"render", "draw a posed model into a PNG", kRenderHelp, &RunRender};

}  // namespace keyshear_cli
