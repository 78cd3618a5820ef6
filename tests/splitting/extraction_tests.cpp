// Set extraction: which keys a cut receives, what happens to the controller's sets,
// its capacity and track 0, and that every reference is given back.
//
// Timeline of the source used by most tests (ticks, one animation "Bone"):
//
//   scale        S0 ------- S1 ------- S2 ------- S3           at 0, 100, 200, 300
//   rotation     R0 ------------------ R1 ------------------ R2   at 0, 200, 400
//   translation  T0 --------------------------------------- T1   at 0, 400
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <com_object.h>
#include <d3dx9.h>

#include "animated_model.h"
#include "hierarchy_builder.h"
#include "set_definition.h"
#include "set_test_model.h"

namespace {

using ks::com::SafeRelease;

// With 100 ticks per second one tick lasts 0.01 s. GetSRT takes seconds while keys and ranges are
// given in ticks, so the tests divide by this: tick 50 is 0.5 s.
constexpr double kTicksPerSecond = 100.0;

// The roll stays zero; yaw and pitch are in radians.
D3DXQUATERNION Rotation(float yaw, float pitch) {
  D3DXQUATERNION q;
  D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, 0.0f);
  return q;
}

// A keyframed set named `name` with one animation "Bone" of the timeline above (or of
// the given scale keys only).
ID3DXKeyframedAnimationSet* MakeSource(const char* name, std::vector<D3DXKEY_VECTOR3> scale,
                                       std::vector<D3DXKEY_QUATERNION> rotation,
                                       std::vector<D3DXKEY_VECTOR3> translation,
                                       std::vector<D3DXKEY_CALLBACK> callbacks = {}) {
  // The caller owns the one reference returned and has to release it. EXPECT is used because
  // ASSERT can't stand in a function that returns a value.
  ID3DXKeyframedAnimationSet* set = nullptr;
  EXPECT_EQ(S_OK, D3DXCreateKeyframedAnimationSet(name, kTicksPerSecond, D3DXPLAY_LOOP, 1,
                                                  static_cast<UINT>(callbacks.size()),
                                                  callbacks.empty() ? nullptr : callbacks.data(), &set));
  // The single animation gets index 0, which is why the readers below pass 0. A kind with an empty
  // vector is registered with a count of 0.
  EXPECT_EQ(S_OK, set->RegisterAnimationSRTKeys("Bone", static_cast<UINT>(scale.size()),
                                                static_cast<UINT>(rotation.size()),
                                                static_cast<UINT>(translation.size()), scale.data(), rotation.data(),
                                                translation.data(), nullptr));
  return set;
}

// The values differ from key to key, so a pose taken at the wrong tick shows up: scale is (1.5, 1,
// 1) at tick 50, halfway from S0 to S1, and translation is (1, -2, 0.5) at tick 100.
ID3DXKeyframedAnimationSet* MakeTimelineSource(const char* name, std::vector<D3DXKEY_CALLBACK> callbacks = {}) {
  return MakeSource(name,
                    {{0, {1, 1, 1}}, {100, {2, 1, 1}}, {200, {2, 3, 1}}, {300, {1, 1, 4}}},
                    {{0, Rotation(0.0f, 0.0f)}, {200, Rotation(1.0f, 0.2f)}, {400, Rotation(2.0f, -0.4f)}},
                    {{0, {0, 0, 0}}, {400, {4, -8, 2}}}, std::move(callbacks));
}

// A model with one frame "Bone" and a controller of `setLimit` sets holding `sets`
// in order (the model takes the controller; the caller keeps its set references).
class ModelWithSets {
 public:
  // The setLimit must be at least the number of sets passed, or registering them fails. The frame
  // has to exist before the controller's output is registered, because the output writes straight
  // into that frame's matrix. The 2 tracks and 30 events are read back by the capacity test, so
  // change them together.
  ModelWithSets(UINT setLimit, const std::vector<ID3DXAnimationSet*>& sets) {
    HierarchyBuilder builder(&model);
    D3DXFRAME* frame = nullptr;
    EXPECT_EQ(S_OK, builder.CreateFrame("Bone", &frame));
    model.Root = static_cast<ModelFrame*>(frame);
    EXPECT_EQ(S_OK, D3DXCreateAnimationController(1, setLimit, 2, 30, &model.Controller));
    model.Controller->RegisterAnimationOutput("Bone", &model.Root->TransformationMatrix, nullptr, nullptr, nullptr);
    for (ID3DXAnimationSet* set : sets) EXPECT_EQ(S_OK, model.Controller->RegisterAnimationSet(set));
  }

  std::vector<std::string> SetNames() { return set_test::SetNames(model); }

  // The keyframed interface of the set at `index` (one reference).
  ID3DXKeyframedAnimationSet* Keyframed(UINT index) {
    // GetAnimationSet hands out a reference of its own, given back here once QueryInterface has
    // taken another. The result is null both for an index without a set and for a set that is not
    // keyframed, since the pointer starts as null.
    ID3DXAnimationSet* set = model.GetAnimationSet(index);
    if (set == nullptr) return nullptr;
    ID3DXKeyframedAnimationSet* keyframed = nullptr;
    set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed));
    set->Release();
    return keyframed;
  }

  AnimatedModel model;
};

// The braces clear the whole struct, so NewSet starts as null. The name is copied into the struct,
// so the caller's string may go away afterwards; a longer name is cut to fit. Start and end are
// source ticks.
SetDefinition Definition(const char* name, UINT source, double start, double end) {
  SetDefinition d{};
  std::snprintf(d.Name, sizeof(d.Name), "%s", name);
  d.SourceSet = source;
  d.RangeStart = start;
  d.RangeEnd = end;
  return d;
}

// Reads animation 0. A kind without keys gives an empty vector, and the copying call is skipped
// because there is nowhere to write.
std::vector<D3DXKEY_VECTOR3> ScaleKeys(ID3DXKeyframedAnimationSet* set) {
  std::vector<D3DXKEY_VECTOR3> keys(set->GetNumScaleKeys(0));
  if (!keys.empty()) set->GetScaleKeys(0, keys.data());
  return keys;
}

// Asks the set itself for the pose, so expected values come from the same interpolation that
// playback uses. GetSRT fills three outputs; only the scale is wanted.
D3DXVECTOR3 ScaleAt(ID3DXKeyframedAnimationSet* set, double tick) {
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  set->GetSRT(tick / kTicksPerSecond, 0, &s, &r, &t);
  return s;
}

void ExpectNear(const D3DXVECTOR3& want, const D3DXVECTOR3& got, const std::string& where) {
  EXPECT_NEAR(want.x, got.x, 1e-5f) << where;
  EXPECT_NEAR(want.y, got.y, 1e-5f) << where;
  EXPECT_NEAR(want.z, got.z, 1e-5f) << where;
}

// One cut of the scale keys: the expected keys as (time in the cut, source tick whose
// value the key carries).
struct ScaleCut {
  const char* what;
  double start;
  double end;
  std::vector<std::pair<float, double>> keys;
};

TEST(SetExtraction, ScaleKeysOfARangeTable) {
  // Time in the cut is the source tick minus the start. In the first row S1 at 100 lands on 50 and
  // S2 at 200 on 150; neither end lies on a key, so poses are added at 0 and at 250 - 50 = 200.
  // The last key stands at the cut's full length in each row, even where the source has no key
  // there.
  const ScaleCut cuts[] = {
      {"between keys: edge keys added at both ends", 50, 250, {{0, 50}, {50, 100}, {150, 200}, {200, 250}}},
      {"on keys: nothing added", 100, 300, {{0, 100}, {100, 200}, {200, 300}}},
      {"no key inside: the poses at both ends", 120, 180, {{0, 120}, {60, 180}}},
      {"the whole set", 0, 300, {{0, 0}, {100, 100}, {200, 200}, {300, 300}}},
      {"from the first key to a key", 0, 100, {{0, 0}, {100, 100}}},
      {"past the last key", 250, 400, {{0, 250}, {50, 300}, {150, 400}}},
      {"two ticks", 99, 100, {{0, 99}, {1, 100}}},
  };
  // Applying a definition replaces the controller's sets, so each row starts from a new source and
  // a new model.
  for (const ScaleCut& cut : cuts) {
    ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source");
    ModelWithSets m(4, {source});
    SetDefinition definition = Definition("Cut", 0, cut.start, cut.end);
    ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(1, &definition)) << cut.what;
    // A successful call leaves nothing in the definition for the caller to release.
    EXPECT_EQ(nullptr, definition.NewSet);
    // The source is gone from the controller by now, so the cut is at index 0.
    ID3DXKeyframedAnimationSet* made = m.Keyframed(0);
    ASSERT_NE(nullptr, made) << cut.what;
    const std::vector<D3DXKEY_VECTOR3> keys = ScaleKeys(made);
    // The counts must agree before the loop uses one index for both lists.
    ASSERT_EQ(cut.keys.size(), keys.size()) << cut.what;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Times are compared exactly, as whole ticks this small have exact float values. The values
      // may come from interpolation and get a tolerance.
      EXPECT_EQ(cut.keys[i].first, keys[i].Time) << cut.what << ", key " << i;
      ExpectNear(ScaleAt(source, cut.keys[i].second), keys[i].Value, std::string(cut.what) + ", key " + std::to_string(i));
    }
    made->Release();
    source->Release();
  }
}

TEST(SetExtraction, KeysOnBothEndsOfTheWholeTakeAreKeptAsTheyAre) {
  // Scale keys alone, with the range meeting both of them. No pose has to be computed, so the
  // values are compared exactly further down.
  ID3DXKeyframedAnimationSet* source =
      MakeSource("Take", {{0, {1, 2, 3}}, {4800, {3, 2, 1}}}, {}, {});
  ModelWithSets m(1, {source});
  SetDefinition definition = Definition("All", 0, 0, 4800);
  ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(1, &definition));
  ID3DXKeyframedAnimationSet* made = m.Keyframed(0);
  const std::vector<D3DXKEY_VECTOR3> keys = ScaleKeys(made);
  ASSERT_EQ(2u, keys.size());
  EXPECT_EQ(0.0f, keys[0].Time);
  EXPECT_EQ(4800.0f, keys[1].Time);
  EXPECT_EQ(D3DXVECTOR3(1, 2, 3), keys[0].Value);
  EXPECT_EQ(D3DXVECTOR3(3, 2, 1), keys[1].Value);
  // A kind the source has no keys of stays without keys.
  EXPECT_EQ(0u, made->GetNumRotationKeys(0));
  EXPECT_EQ(0u, made->GetNumTranslationKeys(0));
  made->Release();
  source->Release();
}

TEST(SetExtraction, RotationsInsideAreCopiedAndEdgeRotationsComeFromThePose) {
  ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source");
  ModelWithSets m(1, {source});
  SetDefinition definition = Definition("Cut", 0, 50, 250);
  ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(1, &definition));
  ID3DXKeyframedAnimationSet* made = m.Keyframed(0);
  std::vector<D3DXKEY_QUATERNION> keys(made->GetNumRotationKeys(0));
  // Of R0, R1 and R2 at 0, 200 and 400 only R1 lies within 50 to 250. It moves to 200 - 50 = 150,
  // and an edge key on either side makes three.
  ASSERT_EQ(3u, keys.size());
  made->GetRotationKeys(0, keys.data());
  D3DXKEY_QUATERNION inside{};
  // Key 1 is R1, read from the source through the reference the test kept.
  source->GetRotationKey(0, 1, &inside);
  EXPECT_EQ(150.0f, keys[1].Time);
  EXPECT_EQ(inside.Value, keys[1].Value);  // bit for bit

  D3DXVECTOR3 s, t;
  D3DXQUATERNION atStart;
  source->GetSRT(50 / kTicksPerSecond, 0, &s, &atStart, &t);
  EXPECT_EQ(0.0f, keys[0].Time);
  // A rotation key holds the conjugate of the rotation GetSRT returns: x, y and z change sign and
  // w stays. A key written straight from the pose would turn the bone the other way, whereas a
  // copied key is already in this form.
  EXPECT_FLOAT_EQ(-atStart.x, keys[0].Value.x);
  EXPECT_FLOAT_EQ(-atStart.y, keys[0].Value.y);
  EXPECT_FLOAT_EQ(-atStart.z, keys[0].Value.z);
  EXPECT_FLOAT_EQ(atStart.w, keys[0].Value.w);
  EXPECT_EQ(200.0f, keys[2].Time);
  made->Release();
  source->Release();
}

TEST(SetExtraction, TheCutPlaysTheSourcesMotionOverItsRange) {
  ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source");
  ModelWithSets m(1, {source});
  // Neither 30 nor 370 lies on a key of any kind, so scale, rotation and translation all need
  // poses at both ends.
  SetDefinition definition = Definition("Cut", 0, 30, 370);
  ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(1, &definition));
  ID3DXKeyframedAnimationSet* made = m.Keyframed(0);
  // Rate and playback type come from the source, while the period is that of the range: 370 - 30 =
  // 340 ticks, or 3.4 s.
  EXPECT_EQ(kTicksPerSecond, made->GetSourceTicksPerSecond());
  EXPECT_EQ(D3DXPLAY_LOOP, made->GetPlaybackType());
  EXPECT_NEAR(340 / kTicksPerSecond, made->GetPeriod(), 1e-9);
  // Steps of 17 ticks divide the 340 evenly, so the 21 samples include both ends. Splitting an
  // interpolated segment at a point on it leaves the same path, which is why the cut must agree
  // between keys too.
  for (double tick = 30; tick <= 370; tick += 17) {
    D3DXVECTOR3 ws, wt, gs, gt;
    D3DXQUATERNION wr, gr;
    source->GetSRT(tick / kTicksPerSecond, 0, &ws, &wr, &wt);
    // The cut's time zero is source tick 30.
    made->GetSRT((tick - 30) / kTicksPerSecond, 0, &gs, &gr, &gt);
    const std::string where = "tick " + std::to_string(tick);
    ExpectNear(ws, gs, where);
    ExpectNear(wt, gt, where);
    // q and -q are the same rotation.
    const float dot = std::fabs(wr.x * gr.x + wr.y * gr.y + wr.z * gr.z + wr.w * gr.w);
    EXPECT_NEAR(1.0f, dot, 1e-5f) << where;
  }
  made->Release();
  source->Release();
}

TEST(SetExtraction, CallbackKeysAreNotCarriedOver) {
  // Both callbacks lie inside the range 0 to 300 used below, so their absence from the cut can't
  // be put down to the range.
  ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source", {{10.0f, nullptr}, {150.0f, nullptr}});
  ASSERT_EQ(2u, source->GetNumCallbackKeys());
  ModelWithSets m(1, {source});
  SetDefinition definition = Definition("Cut", 0, 0, 300);
  ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(1, &definition));
  ID3DXKeyframedAnimationSet* made = m.Keyframed(0);
  EXPECT_EQ(0u, made->GetNumCallbackKeys());
  made->Release();
  source->Release();
}

// A set that is not keyframed: it offers only ID3DXAnimationSet.
class PlainSet final : public ks::com::ComObject<ID3DXAnimationSet> {
 public:
  LPCSTR GetName() override { return "Plain"; }
  DOUBLE GetPeriod() override { return 1.0; }
  DOUBLE GetPeriodicPosition(DOUBLE position) override { return position; }
  UINT GetNumAnimations() override { return 0; }
  HRESULT GetAnimationNameByIndex(UINT, LPCSTR*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetAnimationIndexByName(LPCSTR, UINT*) override { return D3DERR_NOTFOUND; }
  HRESULT GetSRT(DOUBLE, UINT, D3DXVECTOR3*, D3DXQUATERNION*, D3DXVECTOR3*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCallback(DOUBLE, DWORD, DOUBLE*, LPVOID*) override { return D3DERR_NOTFOUND; }

 protected:
  // A request for the keyframed interface gets false here, which is what makes this set unusable
  // as a source.
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXAnimationSet; }
};

TEST(SetExtraction, DefinitionsWithoutAUsableSourceYieldNoSetButTheOldSetsGoAllTheSame) {
  // Counted before anything is made and again after the inner scope, when the model has been
  // destroyed too; a reference kept anywhere would leave the second count higher.
  const long before = ks::com::LiveObjectCount();
  {
    ID3DXAnimationSet* plain = new PlainSet();
    ID3DXKeyframedAnimationSet* keyframed = MakeTimelineSource("Keyframed");
    ModelWithSets m(4, {plain, keyframed});
    // An old set is put on track 0 so that the test can show the track letting go of it.
    m.model.SetTrackAnimationSet(0, keyframed);
    // Source 0 is the set that is not keyframed, and 7 is past the two sets held. The call still
    // returns S_OK.
    SetDefinition definitions[] = {Definition("FromPlain", 0, 0, 10), Definition("Missing", 7, 0, 10)};
    ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(2, definitions));
    EXPECT_EQ(0u, m.model.GetNumAnimationSets());
    ID3DXAnimationSet* onTrack = nullptr;
    m.model.Controller->GetTrackAnimationSet(0, &onTrack);
    EXPECT_EQ(nullptr, onTrack);
    EXPECT_EQ(nullptr, definitions[0].NewSet);
    EXPECT_EQ(nullptr, definitions[1].NewSet);
    plain->Release();
    keyframed->Release();
  }
  EXPECT_EQ(before, ks::com::LiveObjectCount());
}

TEST(SetExtraction, NewSetsReplaceAllOldOnesInDefinitionOrderWithTheFirstOnTrackZero) {
  const long before = ks::com::LiveObjectCount();
  {
    ID3DXKeyframedAnimationSet* walk = MakeTimelineSource("Walk");
    ID3DXKeyframedAnimationSet* run = MakeTimelineSource("Run");
    ModelWithSets m(4, {walk, run});
    // Source numbers refer to the old order, Walk 0 and Run 1. Broken names a set that does not
    // exist: it is passed over without leaving a gap, so Attack follows Run_Start directly.
    SetDefinition definitions[] = {Definition("Run_Start", 1, 0, 100), Definition("Broken", 9, 0, 100),
                                   Definition("Attack", 0, 100, 300), Definition("Walk_All", 0, 0, 400)};
    ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(4, definitions));
    EXPECT_EQ((std::vector<std::string>{"Run_Start", "Attack", "Walk_All"}), m.SetNames());
    for (const SetDefinition& d : definitions) EXPECT_EQ(nullptr, d.NewSet);
    ID3DXAnimationSet* onTrack = nullptr;
    ASSERT_EQ(S_OK, m.model.Controller->GetTrackAnimationSet(0, &onTrack));
    ASSERT_NE(nullptr, onTrack);
    EXPECT_STREQ("Run_Start", onTrack->GetName());
    // GetTrackAnimationSet added a reference; without this release the final count would not
    // match.
    onTrack->Release();
    walk->Release();
    run->Release();
  }
  // The controller alone kept the new sets; unloading gave everything back.
  EXPECT_EQ(before, ks::com::LiveObjectCount());
}

TEST(SetExtraction, TheControllerIsEnlargedOnlyWhenItHasRoomForFewerSetsThanDefinitions) {
  // Ten definitions against room for fewer, exactly as many and more sets. Limit 4 grows to 10 in
  // another controller; 10 and 12 keep both their limit and their controller.
  for (const UINT limit : {4u, 10u, 12u}) {
    ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source");
    ModelWithSets m(limit, {source});
    // Kept for comparing addresses only. It holds no reference, so it must not be called through
    // after the sets are applied.
    ID3DXAnimationController* original = m.model.Controller;
    std::vector<SetDefinition> definitions;
    // Part0 covers ticks 0 to 20 and Part9 90 to 110, so neighbours overlap, which is allowed. The
    // temporary name lives until Definition has copied it.
    for (int i = 0; i < 10; ++i) definitions.push_back(Definition(("Part" + std::to_string(i)).c_str(), 0, i * 10, i * 10 + 20));
    ASSERT_EQ(S_OK, m.model.ApplySetDefinitions(10, definitions.data()));
    EXPECT_EQ(10u, m.model.GetNumAnimationSets()) << limit;
    EXPECT_EQ(std::max(limit, 10u), m.model.Controller->GetMaxNumAnimationSets()) << limit;
    EXPECT_EQ(limit >= 10, m.model.Controller == original) << limit;
    // A new controller must keep the track and event limits that ModelWithSets chose.
    EXPECT_EQ(2u, m.model.Controller->GetMaxNumTracks());
    EXPECT_EQ(30u, m.model.Controller->GetMaxNumEvents());
    source->Release();
  }
}

TEST(SetExtraction, RefusedCallsChangeNothing) {
  SetDefinition definition = Definition("Cut", 0, 0, 100);
  // Nothing was loaded here, so there is no controller to work on.
  AnimatedModel empty;
  EXPECT_EQ(D3DERR_INVALIDCALL, empty.ApplySetDefinitions(1, &definition));

  ID3DXKeyframedAnimationSet* source = MakeTimelineSource("Source");
  ModelWithSets m(1, {source});
  EXPECT_EQ(D3DERR_INVALIDCALL, m.model.ApplySetDefinitions(0, &definition));
  EXPECT_EQ(D3DERR_INVALIDCALL, m.model.ApplySetDefinitions(1, nullptr));
  // The source is still listed, so the refusals came before any set was removed.
  EXPECT_EQ((std::vector<std::string>{"Source"}), m.SetNames());
  source->Release();
}

}  // namespace
