// The controller against an independent player of the same keys: Assimp reads
// the corpus files, a small player written here interpolates Assimp's keys with
// Assimp's own quaternion and matrix types, and the world-space position of
// every frame must agree with what the controller poses.
//
// Assimp converts .x files (left-handed, row vectors) to its right-handed,
// column-vector space by mirroring z: a point (x, y, z) of the file is
// (x, y, -z) in Assimp's scene, and a matrix M becomes F M^T F, F = diag(1, 1, -1, 1).
//
// Two ways of getting the controller's side:
//   * Bridge: keyframed sets and frames built here from Assimp's data, mapped back
//     into the file's space (z mirrored, rotations mirrored and stored as rotation
//     keys hold them). It checks sampling, blending-free composition and the
//     rotation-key convention against Assimp on real data.
//   * Loader: the file loaded with D3DXLoadMeshHierarchyFromX, which builds the
//     frames, registers their matrices as outputs and the sets with a controller.

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9frame.h>
#include <d3dx9mesh.h>

#include "anim_test_support.h"

namespace ks::anim_test {
namespace {

const char* const kAnimatedFiles[] = {"anim_test.x", "Testwuson.X"};

std::string CorpusPath(const char* name) { return std::string(KEYSHEAR_CORPUS_DIR) + "/x/" + name; }

using Positions = std::map<std::string, D3DXVECTOR3>;

// ---------------------------------------------------------------------------
// The peer: Assimp's scene and keys, interpolated here.
// ---------------------------------------------------------------------------

// The value of `keys` at `tick`: the first or last key's outside them, `blend` of the
// two keys around it inside, `fallback` without keys.
template <typename Key, typename Value, typename Blend>
Value SampleKeys(const Key* keys, unsigned count, double tick, const Value& fallback, Blend blend) {
  if (count == 0) return fallback;
  if (tick <= keys[0].mTime) return keys[0].mValue;
  if (tick >= keys[count - 1].mTime) return keys[count - 1].mValue;
  unsigned k = 0;
  while (!(tick < keys[k + 1].mTime)) ++k;
  const float f = static_cast<float>((tick - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime));
  return blend(keys[k].mValue, keys[k + 1].mValue, f);
}

aiVector3D SampleVectorKeys(const aiVectorKey* keys, unsigned count, double tick, const aiVector3D& fallback) {
  return SampleKeys(keys, count, tick, fallback, [](const aiVector3D& a, const aiVector3D& b, float f) {
    return a + (b - a) * f;
  });
}

aiQuaternion SampleQuatKeys(const aiQuatKey* keys, unsigned count, double tick, const aiQuaternion& fallback) {
  return SampleKeys(keys, count, tick, fallback, [](const aiQuaternion& a, const aiQuaternion& b, float f) {
    aiQuaternion out;
    aiQuaternion::Interpolate(out, a, b, f);
    return out;
  });
}

const aiNodeAnim* FindChannel(const aiAnimation* animation, const aiString& node) {
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    if (animation->mChannels[c]->mNodeName == node) return animation->mChannels[c];
  }
  return nullptr;
}

// World positions of every node at a tick, in the file's space (z mirrored back).
void PeerPositions(const aiNode* node, const aiMatrix4x4& parent, const aiAnimation* animation, double tick,
                   Positions* out) {
  aiMatrix4x4 local = node->mTransformation;
  if (const aiNodeAnim* channel = animation != nullptr ? FindChannel(animation, node->mName) : nullptr) {
    aiVector3D scaling, position;
    aiQuaternion rotation;
    node->mTransformation.Decompose(scaling, rotation, position);
    local = aiMatrix4x4(SampleVectorKeys(channel->mScalingKeys, channel->mNumScalingKeys, tick, scaling),
                        SampleQuatKeys(channel->mRotationKeys, channel->mNumRotationKeys, tick, rotation),
                        SampleVectorKeys(channel->mPositionKeys, channel->mNumPositionKeys, tick, position));
  }
  const aiMatrix4x4 world = parent * local;
  (*out)[node->mName.C_Str()] = D3DXVECTOR3(world.a4, world.b4, -world.c4);
  for (unsigned i = 0; i < node->mNumChildren; ++i) PeerPositions(node->mChildren[i], world, animation, tick, out);
}

// ---------------------------------------------------------------------------
// The controller's side: frames posed by the controller, walked here.
// ---------------------------------------------------------------------------

void FramePositions(const D3DXFRAME* frame, const D3DXMATRIX& parent, Positions* out) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    const D3DXMATRIX world = frame->TransformationMatrix * parent;
    if (frame->Name != nullptr) (*out)[frame->Name] = D3DXVECTOR3(world._41, world._42, world._43);
    FramePositions(frame->pFrameFirstChild, world, out);
  }
}

// Every frame both sides know must sit at the same place. The tolerance is
// relative to the model's size, since keys are single precision.
void ExpectSamePositions(const Positions& ours, const Positions& peer, float size) {
  int compared = 0;
  for (const auto& [name, position] : ours) {
    const auto found = peer.find(name);
    if (found == peer.end()) continue;
    ++compared;
    SCOPED_TRACE(name);
    ExpectNear(position, found->second, 1e-4f * size);
  }
  EXPECT_GT(compared, 1);
}

float ModelSize(const Positions& positions) {
  float size = 1.0f;
  for (const auto& [name, p] : positions) size = std::max(size, std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
  return size;
}

// Ticks to sample: spread over the keyed range, most of them between keys.
std::vector<double> SampleTicks(const aiAnimation* animation) {
  double first = 1e300, last = -1e300;
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    const aiNodeAnim* ch = animation->mChannels[c];
    for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) first = std::min(first, ch->mPositionKeys[k].mTime), last = std::max(last, ch->mPositionKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) first = std::min(first, ch->mRotationKeys[k].mTime), last = std::max(last, ch->mRotationKeys[k].mTime);
    for (unsigned k = 0; k < ch->mNumScalingKeys; ++k) first = std::min(first, ch->mScalingKeys[k].mTime), last = std::max(last, ch->mScalingKeys[k].mTime);
  }
  if (!(last > first)) return {std::max(first, 0.0) < 1e300 ? std::max(first, 0.0) : 0.0};
  std::vector<double> ticks;
  // Strictly inside the period: a looping set shows its first pose again at the period.
  for (int i = 0; i < 8; ++i) ticks.push_back(first + (last - first) * (i + 0.37) / 8.0);
  ticks.push_back(first);
  return ticks;
}

// The rotation of Assimp's mirrored space, seen in the file's space: mirroring z
// turns the rotation (w, x, y, z) into (w, -x, -y, z).
[[maybe_unused]] D3DXQUATERNION Unmirror(const aiQuaternion& q) { return D3DXQUATERNION(-q.x, -q.y, q.z, q.w); }

[[maybe_unused]] D3DXMATRIX Unmirror(const aiMatrix4x4& m) {
  const float f[4] = {1, 1, -1, 1};
  D3DXMATRIX out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out.m[r][c] = f[r] * f[c] * m[c][r];
  }
  return out;
}

// Frames and sets built from Assimp's scene, mapped back into the file's space.
struct Bridge {
  std::deque<D3DXFRAME> frames;
  std::deque<std::string> names;
  std::map<std::string, D3DXMATRIX> bind_pose;
  ID3DXAnimationController* controller = nullptr;

  D3DXFRAME* Build(const aiNode* node) {
    D3DXFRAME& frame = frames.emplace_back();
    frame = D3DXFRAME{};
    names.emplace_back(node->mName.C_Str());
    frame.Name = names.back().data();
    frame.TransformationMatrix = Unmirror(node->mTransformation);
    bind_pose[names.back()] = frame.TransformationMatrix;
    D3DXFRAME** link = &frame.pFrameFirstChild;
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
      *link = Build(node->mChildren[i]);
      link = &(*link)->pFrameSibling;
    }
    return &frame;
  }

  explicit Bridge(const aiScene* scene) {
    Build(scene->mRootNode);
    EXPECT_EQ(D3DXCreateAnimationController(static_cast<UINT>(frames.size()), scene->mNumAnimations, 1, 0, &controller),
              S_OK);
    for (D3DXFRAME& frame : frames) {
      EXPECT_EQ(controller->RegisterAnimationOutput(frame.Name, &frame.TransformationMatrix, nullptr, nullptr, nullptr),
                S_OK);
    }
    for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
      const aiAnimation* animation = scene->mAnimations[a];
      ID3DXKeyframedAnimationSet* set = nullptr;
      EXPECT_EQ(D3DXCreateKeyframedAnimationSet(animation->mName.C_Str(), animation->mTicksPerSecond, D3DXPLAY_LOOP,
                                                animation->mNumChannels, 0, nullptr, &set),
                S_OK);
      for (unsigned c = 0; c < animation->mNumChannels; ++c) {
        const aiNodeAnim* ch = animation->mChannels[c];
        std::vector<D3DXKEY_VECTOR3> scale, translation;
        std::vector<D3DXKEY_QUATERNION> rotation;
        for (unsigned k = 0; k < ch->mNumScalingKeys; ++k) {
          const aiVectorKey& key = ch->mScalingKeys[k];
          scale.push_back(V(static_cast<float>(key.mTime), key.mValue.x, key.mValue.y, key.mValue.z));
        }
        for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) {
          const aiVectorKey& key = ch->mPositionKeys[k];
          translation.push_back(V(static_cast<float>(key.mTime), key.mValue.x, key.mValue.y, -key.mValue.z));
        }
        for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) {
          const aiQuatKey& key = ch->mRotationKeys[k];
          rotation.push_back(Q(static_cast<float>(key.mTime), Stored(Unmirror(key.mValue))));
        }
        EXPECT_EQ(set->RegisterAnimationSRTKeys(ch->mNodeName.C_Str(), static_cast<UINT>(scale.size()),
                                                static_cast<UINT>(rotation.size()),
                                                static_cast<UINT>(translation.size()), scale.data(), rotation.data(),
                                                translation.data(), nullptr),
                  S_OK);
      }
      EXPECT_EQ(controller->RegisterAnimationSet(set), S_OK);
      set->Release();
    }
  }

  ~Bridge() { com::SafeRelease(controller); }
};

class AssimpPeer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    scene_ = aiImportFile(CorpusPath(GetParam()).c_str(), 0);
    ASSERT_NE(scene_, nullptr) << aiGetErrorString();
    ASSERT_GT(scene_->mNumAnimations, 0u);
  }
  void TearDown() override {
    if (scene_ != nullptr) aiReleaseImport(scene_);
  }

  // Poses every animation at its sample ticks through the controller and
  // compares with the peer. reset puts the frames back into their bind pose.
  void CompareEverySet(ID3DXAnimationController* controller, const D3DXFRAME* root,
                       const std::function<void()>& reset) {
    Positions bind;
    PeerPositions(scene_->mRootNode, aiMatrix4x4(), nullptr, 0, &bind);
    const float size = ModelSize(bind);
    for (unsigned a = 0; a < scene_->mNumAnimations; ++a) {
      const aiAnimation* animation = scene_->mAnimations[a];
      SCOPED_TRACE(animation->mName.C_Str());
      Ref<ID3DXAnimationSet> set;
      ASSERT_EQ(controller->GetAnimationSetByName(animation->mName.C_Str(), set.out()), S_OK);
      ID3DXKeyframedAnimationSet* keyframed = nullptr;
      ASSERT_EQ(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)), S_OK);
      const double tps = keyframed->GetSourceTicksPerSecond();
      keyframed->Release();
      EXPECT_DOUBLE_EQ(tps, animation->mTicksPerSecond);
      ASSERT_EQ(controller->SetTrackAnimationSet(0, set.p), S_OK);
      for (const double tick : SampleTicks(animation)) {
        SCOPED_TRACE(testing::Message() << "tick " << tick);
        reset();
        ASSERT_EQ(controller->SetTrackPosition(0, tick / tps), S_OK);
        ASSERT_EQ(controller->AdvanceTime(0.0, nullptr), S_OK);
        Positions ours, peer;
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        FramePositions(root, identity, &ours);
        PeerPositions(scene_->mRootNode, aiMatrix4x4(), animation, tick, &peer);
        ExpectSamePositions(ours, peer, size);
      }
    }
  }

  const aiScene* scene_ = nullptr;
};

TEST_P(AssimpPeer, SetsBuiltFromTheSameKeysPoseLikeThePeer) {
  Bridge bridge(scene_);
  ASSERT_NE(bridge.controller, nullptr);
  CompareEverySet(bridge.controller, &bridge.frames.front(), [&] {
    for (D3DXFRAME& frame : bridge.frames) frame.TransformationMatrix = bridge.bind_pose[frame.Name];
  });
}

// Keeps the frames and containers the loader hands over; meshes are only held.
struct Allocator final : ID3DXAllocateHierarchy {
  HRESULT CreateFrame(LPCSTR name, LPD3DXFRAME* out) override {
    auto* frame = new D3DXFRAME{};
    if (name != nullptr) {
      frame->Name = new char[std::strlen(name) + 1];
      std::strcpy(frame->Name, name);
    }
    D3DXMatrixIdentity(&frame->TransformationMatrix);
    *out = frame;
    return S_OK;
  }
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* data, const D3DXMATERIAL*, const D3DXEFFECTINSTANCE*,
                              DWORD, const DWORD*, LPD3DXSKININFO skin, LPD3DXMESHCONTAINER* out) override {
    auto* container = new D3DXMESHCONTAINER{};
    container->MeshData.Type = data->Type;
    container->MeshData.pMesh = data->pMesh;
    if (container->MeshData.pMesh != nullptr) container->MeshData.pMesh->AddRef();
    container->pSkinInfo = skin;
    if (skin != nullptr) skin->AddRef();
    *out = container;
    return S_OK;
  }
  HRESULT DestroyFrame(LPD3DXFRAME frame) override {
    delete[] frame->Name;
    delete frame;
    return S_OK;
  }
  HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER container) override {
    com::SafeRelease(container->MeshData.pMesh);
    com::SafeRelease(container->pSkinInfo);
    delete container;
    return S_OK;
  }
};

void SaveBindPose(D3DXFRAME* frame, std::vector<std::pair<D3DXFRAME*, D3DXMATRIX>>* out) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    out->emplace_back(frame, frame->TransformationMatrix);
    SaveBindPose(frame->pFrameFirstChild, out);
  }
}

TEST_P(AssimpPeer, LoadedFilePosesLikeThePeer) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS parameters{};
  parameters.BackBufferWidth = 16;
  parameters.BackBufferHeight = 16;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  const HRESULT created = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, nullptr,
                                            D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
  d3d->Release();
  ASSERT_EQ(created, S_OK) << "no REF device to load meshes with";

  Allocator allocator;
  D3DXFRAME* root = nullptr;
  ID3DXAnimationController* controller = nullptr;
  const HRESULT loaded = D3DXLoadMeshHierarchyFromX(CorpusPath(GetParam()).c_str(), D3DXMESH_SYSTEMMEM, device,
                                                    &allocator, nullptr, &root, &controller);
  ASSERT_EQ(loaded, S_OK);
  ASSERT_NE(controller, nullptr);
  std::vector<std::pair<D3DXFRAME*, D3DXMATRIX>> bind;
  SaveBindPose(root, &bind);
  CompareEverySet(controller, root, [&] {
    for (auto& [frame, matrix] : bind) frame->TransformationMatrix = matrix;
  });
  controller->Release();
  D3DXFrameDestroy(root, &allocator);
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(Corpus, AssimpPeer, testing::ValuesIn(kAnimatedFiles),
                         [](const testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace ks::anim_test
