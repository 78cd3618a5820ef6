// One AdvanceTime of a 100-bone set played forward frame by frame, for a growing
// number of keys per animation and one or two tracks. The "per_bone_track"
// counter is the time of one animated bone on one track; it should stay flat as
// the keys grow, because the key search resumes where the previous frame ended.

#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <d3dx9anim.h>

namespace {

constexpr int kBones = 100;
constexpr double kTicksPerSecond = 30.0;
constexpr double kFrameStep = 1.0 / 60.0;

struct Rig {
  ID3DXAnimationController* controller = nullptr;
  std::vector<ID3DXKeyframedAnimationSet*> sets;
  std::vector<D3DXMATRIX> matrices = std::vector<D3DXMATRIX>(kBones);

  Rig(int keys, int tracks) {
    D3DXCreateAnimationController(kBones, tracks, tracks, 0, &controller);
    for (int b = 0; b < kBones; ++b) {
      controller->RegisterAnimationOutput(("bone" + std::to_string(b)).c_str(), &matrices[b], nullptr, nullptr,
                                          nullptr);
    }
    std::vector<D3DXKEY_VECTOR3> scale(keys), translation(keys);
    std::vector<D3DXKEY_QUATERNION> rotation(keys);
    for (int t = 0; t < tracks; ++t) {
      ID3DXKeyframedAnimationSet* set = nullptr;
      D3DXCreateKeyframedAnimationSet("run", kTicksPerSecond, D3DXPLAY_LOOP, kBones, 0, nullptr, &set);
      for (int b = 0; b < kBones; ++b) {
        for (int k = 0; k < keys; ++k) {
          const float tick = static_cast<float>(k);
          const float angle = 0.1f * static_cast<float>(k + b + t);
          scale[k] = {tick, D3DXVECTOR3(1.0f, 1.0f + 0.01f * (k % 5), 1.0f)};
          rotation[k] = {tick, D3DXQUATERNION(0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2))};
          translation[k] = {tick, D3DXVECTOR3(0.1f * k, 0.0f, 0.05f * b)};
        }
        set->RegisterAnimationSRTKeys(("bone" + std::to_string(b)).c_str(), keys, keys, keys, scale.data(),
                                      rotation.data(), translation.data(), nullptr);
      }
      controller->RegisterAnimationSet(set);
      controller->SetTrackAnimationSet(t, set);
      controller->SetTrackWeight(t, 1.0f / (t + 1));
      sets.push_back(set);
    }
  }

  ~Rig() {
    for (ID3DXKeyframedAnimationSet* set : sets) set->Release();
    controller->Release();
  }
};

void BM_AdvanceTimeForward(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const int tracks = static_cast<int>(state.range(1));
  Rig rig(keys, tracks);
  for (auto _ : state) {
    rig.controller->AdvanceTime(kFrameStep, nullptr);
    benchmark::DoNotOptimize(rig.matrices.data());
  }
  state.counters["per_bone_track"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBones * tracks,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdvanceTimeForward)
    ->ArgsProduct({{10, 100, 1000, 10000}, {1, 2}})
    ->ArgNames({"keys", "tracks"})
    ->Unit(benchmark::kMicrosecond);

// One set on two tracks half a period apart (a set blended with itself): each
// track must still resume its own search.
void BM_AdvanceTimeSharedSet(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  Rig rig(keys, 1);
  ID3DXAnimationController* controller = nullptr;
  rig.controller->CloneAnimationController(kBones, 1, 2, 0, &controller);
  rig.controller->Release();
  rig.controller = controller;
  controller->SetTrackAnimationSet(1, rig.sets[0]);
  controller->SetTrackPosition(1, rig.sets[0]->GetPeriod() / 2);
  for (auto _ : state) {
    controller->AdvanceTime(kFrameStep, nullptr);
    benchmark::DoNotOptimize(rig.matrices.data());
  }
  state.counters["per_bone_track"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBones * 2,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdvanceTimeSharedSet)->Arg(100)->Arg(1000)->Arg(10000)->ArgName("keys")->Unit(benchmark::kMicrosecond);

// Scrubbing: jumps to unrelated positions (as the options dialog does), each
// followed by a zero step; the search falls back to a binary search.
void BM_AdvanceTimeScrub(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  Rig rig(keys, 1);
  const double period = rig.sets[0]->GetPeriod();
  unsigned seed = 1;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    rig.controller->SetTrackPosition(0, period * (seed >> 8) / double(1u << 24));
    rig.controller->AdvanceTime(0.0, nullptr);
    benchmark::DoNotOptimize(rig.matrices.data());
  }
  state.counters["per_bone_track"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBones,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdvanceTimeScrub)->Arg(1000)->Arg(10000)->ArgName("keys")->Unit(benchmark::kMicrosecond);

}  // namespace
