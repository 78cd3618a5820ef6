// A small animated model for the tests of set management, written as text .x into
// a folder of its own and loaded on the software reference device.
//
//   frames       Root > Hips > Leg
//   set 0 Walk   Hips translation keys at 0, 10, 20; Leg rotation keys at 0, 20
//   set 1 Run    Hips translation keys at 0, 15 (and one scale key)
//   set 2 Jump   Leg translation: one key at 0
// Without a rate given the file is read at 4800 ticks per second.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <d3d9.h>
#include <d3dx9.h>

#include "animated_model.h"
#include "temp_folder.h"
#include "windowless_device.h"

namespace set_test {

inline const char kFrames[] =
    "Frame Root {\n"
    " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
    " Frame Hips {\n"
    "  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }\n"
    "  Frame Leg { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,-1,0,1;; } }\n"
    " }\n"
    "}\n";

inline const char kSets[] =
    "AnimationSet Walk {\n"
    " Animation { {Hips} AnimationKey { 2; 3; 0;3;0,0,0;;, 10;3;1,0,0;;, 20;3;2,0,0;;; } }\n"
    " Animation { {Leg} AnimationKey { 0; 2; 0;4;1,0,0,0;;, 20;4;0.70710678,0.70710678,0,0;;; } }\n"
    "}\n"
    "AnimationSet Run {\n"
    " Animation { {Hips} AnimationKey { 2; 2; 0;3;0,0,0;;, 15;3;3,0,0;;; }\n"
    "             AnimationKey { 1; 1; 0;3;1,1,1;;; } }\n"
    "}\n"
    "AnimationSet Jump {\n"
    " Animation { {Leg} AnimationKey { 2; 1; 0;3;0,5,0;;; } }\n"
    "}\n";

// A file of animation sets only, at 24 ticks per second: Walk drives Hips (keys at 0
// and 24, playing once) and Tail, which the model lacks; Fly drives only Wing; Wave
// drives Leg.
inline const char kSetsOnly[] =
    "xof 0303txt 0032\n"
    "AnimTicksPerSecond { 24; }\n"
    "AnimationSet Walk {\n"
    " Animation { {Hips} AnimationKey { 2; 2; 0;3;0,0,0;;, 24;3;0,0,9;;; } AnimationOptions { 0; 1; } }\n"
    " Animation { {Tail} AnimationKey { 2; 1; 0;3;0,0,0;;; } }\n"
    "}\n"
    "AnimationSet Fly {\n"
    " Animation { {Wing} AnimationKey { 2; 1; 0;3;0,0,0;;; } }\n"
    "}\n"
    "AnimationSet Wave {\n"
    " Animation { {Leg} AnimationKey { 0; 1; 0;4;1,0,0,0;;; } }\n"
    "}\n";

inline std::string ModelText(const std::string& ticksPerSecond = "") {
  std::string text = "xof 0303txt 0032\n";
  if (!ticksPerSecond.empty()) text += "AnimTicksPerSecond { " + ticksPerSecond + "; }\n";
  return text + kFrames + kSets;
}

using ::TempFolder;

// The software reference device without a window.
class ReferenceDevice {
 public:
  ReferenceDevice()
      : device(test_device::CreateWindowlessDevice(Direct3DCreate9(D3D_SDK_VERSION), D3DDEVTYPE_REF,
                                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, 16, 16, D3DFMT_D16)) {
    EXPECT_NE(nullptr, device);
  }
  ~ReferenceDevice() {
    if (device != nullptr) device->Release();
  }
  ReferenceDevice(const ReferenceDevice&) = delete;
  ReferenceDevice& operator=(const ReferenceDevice&) = delete;

  IDirect3DDevice9* device = nullptr;
};

inline std::vector<std::string> SetNames(AnimatedModel& model) {
  std::vector<std::string> names;
  for (UINT i = 0; i < model.GetNumAnimationSets(); ++i) {
    ID3DXAnimationSet* set = model.GetAnimationSet(i);
    names.emplace_back(set->GetName() != nullptr ? set->GetName() : "");
    set->Release();
  }
  return names;
}

// The keyframed interface of set `index` (one reference), or null.
inline ID3DXKeyframedAnimationSet* Keyframed(AnimatedModel& model, UINT index) {
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  if (set == nullptr) return nullptr;
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed));
  set->Release();
  return keyframed;
}

}  // namespace set_test
