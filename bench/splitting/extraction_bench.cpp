// Set extraction on a large take: 100 animations with 2,000 keys of each kind, cut
// into 64 definitions of a sixty-fourth each. Every definition reads all of its
// source animation's keys (that is what the set interface hands out), so one apply
// reads 64 x 100 x 6,000 = 38.4 million source keys; the rate is reported as items
// (source keys read) per second. Target: 100 million or more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <d3dx9.h>

#include "animated_model.h"
#include "hierarchy_builder.h"
#include "set_definition.h"

namespace {

constexpr UINT kAnimations = 100;
constexpr UINT kKeys = 2000;
constexpr UINT kDefinitions = 64;
constexpr float kKeyStep = 10.0f;  // ticks between keys

ID3DXKeyframedAnimationSet* MakeTake() {
  ID3DXKeyframedAnimationSet* take = nullptr;
  D3DXCreateKeyframedAnimationSet("Take", 4800.0, D3DXPLAY_LOOP, kAnimations, 0, nullptr, &take);
  std::vector<D3DXKEY_VECTOR3> scale(kKeys), translation(kKeys);
  std::vector<D3DXKEY_QUATERNION> rotation(kKeys);
  for (UINT a = 0; a < kAnimations; ++a) {
    for (UINT k = 0; k < kKeys; ++k) {
      const float t = static_cast<float>(k) * kKeyStep;
      const float f = static_cast<float>(a + k) * 0.001f;
      scale[k] = {t, D3DXVECTOR3(1.0f + f, 1.0f, 1.0f - f)};
      translation[k] = {t, D3DXVECTOR3(f, 2.0f * f, -f)};
      D3DXQUATERNION q;
      D3DXQuaternionRotationYawPitchRoll(&q, f, 0.5f * f, 0.0f);
      rotation[k] = {t, q};
    }
    const std::string name = "Bone" + std::to_string(a);
    take->RegisterAnimationSRTKeys(name.c_str(), kKeys, kKeys, kKeys, scale.data(), rotation.data(),
                                   translation.data(), nullptr);
  }
  return take;
}

void BM_ApplySetDefinitions(benchmark::State& state) {
  ID3DXKeyframedAnimationSet* take = MakeTake();
  AnimatedModel model;
  HierarchyBuilder builder(&model);
  D3DXFRAME* root = nullptr;
  builder.CreateFrame("Root", &root);
  model.Root = static_cast<ModelFrame*>(root);
  D3DXCreateAnimationController(1, kDefinitions, 2, 30, &model.Controller);

  const double length = static_cast<double>(kKeys - 1) * kKeyStep;
  std::vector<SetDefinition> definitions(kDefinitions);
  for (UINT i = 0; i < kDefinitions; ++i) {
    SetDefinition& d = definitions[i];
    d = SetDefinition{};
    std::snprintf(d.Name, sizeof(d.Name), "Part%u", i);
    d.SourceSet = 0;
    d.RangeStart = static_cast<double>(static_cast<UINT>(length * i / kDefinitions));
    d.RangeEnd = static_cast<double>(static_cast<UINT>(length * (i + 1) / kDefinitions));
  }

  for (auto _ : state) {
    state.PauseTiming();
    while (model.Controller->GetNumAnimationSets() > 0) {
      ID3DXAnimationSet* set = nullptr;
      model.Controller->GetAnimationSet(0, &set);
      model.Controller->UnregisterAnimationSet(set);
      set->Release();
    }
    model.Controller->RegisterAnimationSet(take);
    state.ResumeTiming();
    benchmark::DoNotOptimize(model.ApplySetDefinitions(kDefinitions, definitions.data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDefinitions * kAnimations * kKeys * 3);
  take->Release();
}
BENCHMARK(BM_ApplySetDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
