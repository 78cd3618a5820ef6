// Writes Keyshear's default model, Korvath: a two-legged, tailed creature of 26 bones
// with one skinned, textured body mesh and one long animation take at 4800 ticks per
// second that holds four actions one after another:
//
//   ticks      0 ....  9600 idle    breathing, looking about, tail swaying
//           9600 .... 24000 walk    two strides of 1.5 s
//          24000 .... 33600 run     leaning forward, strides of 0.6 s
//          33600 .... 43200 attack  right claw raised, struck down, recovered
//
// Each action fades in and out over a quarter second, so the take can be cut at the
// action boundaries into sets that start and end in the rest pose.
//
//   korvath-generator OUTPUT_FOLDER     writes OUTPUT_FOLDER/Korvath.x and Korvath.tga
//
// The model goes through the project's own writer (D3DXSaveMeshHierarchyToFile), in
// the text form.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <d3d9.h>
#include <d3dx9.h>

#include "atomic_file.h"

namespace {

constexpr double kTicksPerSecond = 4800.0;
constexpr double kTakeSeconds = 9.0;
constexpr double kKeyStepTicks = 240.0;  // 20 keys per second
constexpr int kSides = 8;                // sides of every limb's tube
constexpr int kRings = 4;                // rings along it
constexpr float kPi = 3.14159265f;
// The skeleton below is drawn up at two-thirds size; this brings the creature to
// about 26 units, which fills the desktop program's start-up view well.
constexpr float kScale = 1.5f;

struct Bone {
  const char* name;
  int parent;             // index in kBones, -1 for the hips
  D3DXVECTOR3 offset;     // joint position in the parent's space (the bind pose has no rotation)
  D3DXVECTOR3 tip;        // where the limb's tube ends, from the joint
  float startRadius;
  float endRadius;
};

// The skeleton; every parent comes before its children.
const Bone kBones[] = {
    {"Hips", -1, {0.0f, 0.0f, 0.0f}, {0.0f, 1.5f, 0.0f}, 1.3f, 1.2f},
    {"Spine1", 0, {0.0f, 1.5f, 0.0f}, {0.0f, 1.5f, 0.0f}, 1.2f, 1.25f},
    {"Spine2", 1, {0.0f, 1.5f, 0.0f}, {0.0f, 1.5f, 0.0f}, 1.25f, 1.4f},
    {"Chest", 2, {0.0f, 1.5f, 0.0f}, {0.0f, 1.6f, 0.0f}, 1.4f, 0.7f},
    {"Neck", 3, {0.0f, 1.6f, 0.0f}, {0.0f, 1.2f, -0.3f}, 0.6f, 0.6f},
    {"Head", 4, {0.0f, 1.2f, -0.3f}, {0.0f, 0.6f, -1.6f}, 0.9f, 0.5f},
    {"Jaw", 5, {0.0f, -0.3f, -0.3f}, {0.0f, -0.1f, -1.3f}, 0.45f, 0.25f},
    {"Clavicle_L", 3, {0.9f, 1.0f, 0.0f}, {0.9f, 0.0f, 0.0f}, 0.5f, 0.45f},
    {"UpperArm_L", 7, {0.9f, 0.0f, 0.0f}, {0.0f, -2.4f, 0.0f}, 0.45f, 0.38f},
    {"Forearm_L", 8, {0.0f, -2.4f, 0.0f}, {0.0f, -2.2f, 0.0f}, 0.38f, 0.3f},
    {"Hand_L", 9, {0.0f, -2.2f, 0.0f}, {0.0f, -1.0f, -0.2f}, 0.35f, 0.15f},
    {"Clavicle_R", 3, {-0.9f, 1.0f, 0.0f}, {-0.9f, 0.0f, 0.0f}, 0.5f, 0.45f},
    {"UpperArm_R", 11, {-0.9f, 0.0f, 0.0f}, {0.0f, -2.4f, 0.0f}, 0.45f, 0.38f},
    {"Forearm_R", 12, {0.0f, -2.4f, 0.0f}, {0.0f, -2.2f, 0.0f}, 0.38f, 0.3f},
    {"Hand_R", 13, {0.0f, -2.2f, 0.0f}, {0.0f, -1.0f, -0.2f}, 0.35f, 0.15f},
    {"Thigh_L", 0, {0.9f, -0.4f, 0.0f}, {0.0f, -3.6f, 0.0f}, 0.7f, 0.5f},
    {"Shin_L", 15, {0.0f, -3.6f, 0.0f}, {0.0f, -3.6f, 0.0f}, 0.5f, 0.35f},
    {"Foot_L", 16, {0.0f, -3.6f, 0.0f}, {0.0f, -0.8f, -1.0f}, 0.4f, 0.35f},
    {"Toe_L", 17, {0.0f, -0.8f, -1.0f}, {0.0f, -0.05f, -0.9f}, 0.35f, 0.12f},
    {"Thigh_R", 0, {-0.9f, -0.4f, 0.0f}, {0.0f, -3.6f, 0.0f}, 0.7f, 0.5f},
    {"Shin_R", 19, {0.0f, -3.6f, 0.0f}, {0.0f, -3.6f, 0.0f}, 0.5f, 0.35f},
    {"Foot_R", 20, {0.0f, -3.6f, 0.0f}, {0.0f, -0.8f, -1.0f}, 0.4f, 0.35f},
    {"Toe_R", 21, {0.0f, -0.8f, -1.0f}, {0.0f, -0.05f, -0.9f}, 0.35f, 0.12f},
    {"Tail1", 0, {0.0f, -0.2f, 0.8f}, {0.0f, 0.0f, 1.8f}, 0.6f, 0.45f},
    {"Tail2", 23, {0.0f, 0.0f, 1.8f}, {0.0f, 0.0f, 1.6f}, 0.45f, 0.3f},
    {"Tail3", 24, {0.0f, 0.0f, 1.6f}, {0.0f, 0.0f, 1.6f}, 0.3f, 0.05f},
};
constexpr int kBoneCount = static_cast<int>(sizeof(kBones) / sizeof(kBones[0]));

int BoneIndex(const char* name) {
  for (int i = 0; i < kBoneCount; ++i) {
    if (std::strcmp(kBones[i].name, name) == 0) return i;
  }
  return -1;
}

// Joint positions of the bind pose in model space.
std::vector<D3DXVECTOR3> BindPositions() {
  std::vector<D3DXVECTOR3> positions(kBoneCount);
  for (int i = 0; i < kBoneCount; ++i) {
    positions[i] = kBones[i].offset * kScale;
    if (kBones[i].parent >= 0) positions[i] += positions[kBones[i].parent];
  }
  return positions;
}

// ---- Motion ----

// 0 outside [start, end], 1 inside, with quarter-second smooth ramps at both ends.
float Envelope(double t, double start, double end) {
  const double ramp = 0.25;
  if (t <= start || t >= end) return 0.0f;
  const double in = std::min(1.0, (t - start) / ramp);
  const double out = std::min(1.0, (end - t) / ramp);
  const double x = std::min(in, out);
  return static_cast<float>(x * x * (3.0 - 2.0 * x));
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Local rotation (yaw, pitch, roll in degrees) of every bone and the hips' offset
// from their rest position, at `t` seconds into the take.
struct PoseSample {
  D3DXVECTOR3 angles[kBoneCount];
  D3DXVECTOR3 hipsShift;
};

PoseSample SamplePose(double t) {
  PoseSample pose{};
  auto add = [&](const char* name, float yaw, float pitch, float roll) {
    const int i = BoneIndex(name);
    pose.angles[i] += D3DXVECTOR3(yaw, pitch, roll);
  };
  const float tau = 2.0f * kPi;

  // Idle: breathing, a look about, the tail swaying.
  const float idle = Envelope(t, 0.0, 2.0);
  if (idle > 0.0f) {
    const float breath = std::sin(tau * 0.5f * static_cast<float>(t));
    add("Spine2", 0.0f, 2.5f * breath * idle, 0.0f);
    add("Chest", 0.0f, 2.0f * breath * idle, 0.0f);
    add("Head", 25.0f * std::sin(tau * 0.5f * static_cast<float>(t)) * idle, -5.0f * idle, 0.0f);
    add("Jaw", 0.0f, -6.0f * std::max(0.0f, breath) * idle, 0.0f);
    add("Tail1", 12.0f * std::sin(tau * 0.7f * static_cast<float>(t)) * idle, 0.0f, 0.0f);
    add("Tail2", 15.0f * std::sin(tau * 0.7f * static_cast<float>(t) - 0.8f) * idle, 0.0f, 0.0f);
    add("UpperArm_L", 0.0f, 0.0f, 6.0f * idle);
    add("UpperArm_R", 0.0f, 0.0f, -6.0f * idle);
    pose.hipsShift.y += -0.08f * (1.0f - breath) * idle;
  }

  // Walk and run: the same stride at different speeds and sizes.
  struct Gait {
    double start, end, period;
    float legSwing, kneeBend, armSwing, lean, bob;
  };
  const Gait gaits[] = {{2.0, 5.0, 1.5, 28.0f, 35.0f, 18.0f, 4.0f, 0.25f},
                        {5.0, 7.0, 0.6, 45.0f, 70.0f, 40.0f, 18.0f, 0.6f}};
  for (const Gait& g : gaits) {
    const float e = Envelope(t, g.start, g.end);
    if (e <= 0.0f) continue;
    const float p = tau * static_cast<float>((t - g.start) / g.period);
    const float s = std::sin(p);
    add("Thigh_L", 0.0f, -g.legSwing * s * e, 0.0f);
    add("Thigh_R", 0.0f, g.legSwing * s * e, 0.0f);
    add("Shin_L", 0.0f, g.kneeBend * std::max(0.0f, std::sin(p + 1.2f)) * e, 0.0f);
    add("Shin_R", 0.0f, g.kneeBend * std::max(0.0f, std::sin(p + 1.2f + kPi)) * e, 0.0f);
    add("Foot_L", 0.0f, -0.4f * g.legSwing * s * e, 0.0f);
    add("Foot_R", 0.0f, 0.4f * g.legSwing * s * e, 0.0f);
    add("UpperArm_L", 0.0f, g.armSwing * s * e, 0.0f);
    add("UpperArm_R", 0.0f, -g.armSwing * s * e, 0.0f);
    add("Forearm_L", 0.0f, -0.8f * g.armSwing * e, 0.0f);
    add("Forearm_R", 0.0f, -0.8f * g.armSwing * e, 0.0f);
    add("Spine1", 6.0f * s * e, -g.lean * 0.5f * e, 0.0f);
    add("Chest", -8.0f * s * e, -g.lean * 0.5f * e, 0.0f);
    add("Head", 0.0f, g.lean * 0.8f * e, 0.0f);
    add("Tail1", -10.0f * s * e, 8.0f * e, 0.0f);
    add("Tail2", -12.0f * std::sin(p - 0.7f) * e, 5.0f * e, 0.0f);
    add("Tail3", -14.0f * std::sin(p - 1.4f) * e, 0.0f, 0.0f);
    pose.hipsShift.y += g.bob * std::fabs(std::cos(p)) * e - g.bob * 0.5f * e;
    pose.hipsShift.x += 0.15f * s * e;
  }

  // Attack: raise the right claw (wind-up), strike down and across, recover.
  const float attack = Envelope(t, 7.0, 9.0);
  if (attack > 0.0f) {
    const double a = t - 7.0;
    float raise = 0.0f;  // 0 rest, 1 raised, -0.4 struck through
    if (a < 0.7) raise = static_cast<float>(std::sin(a / 0.7 * kPi * 0.5));
    else if (a < 0.95) raise = 1.0f - 1.4f * static_cast<float>((a - 0.7) / 0.25);
    else raise = -0.4f * static_cast<float>(std::max(0.0, 1.0 - (a - 0.95) / 0.8));
    add("UpperArm_R", 20.0f * raise * attack, -140.0f * raise * attack, -20.0f * raise * attack);
    add("Forearm_R", 0.0f, -50.0f * std::max(0.0f, raise) * attack, 0.0f);
    add("Hand_R", 0.0f, 30.0f * raise * attack, 0.0f);
    add("Chest", 25.0f * raise * attack, 10.0f * raise * attack, 0.0f);
    add("Spine2", 10.0f * raise * attack, 0.0f, 0.0f);
    const float strike = (a > 0.6 && a < 1.3) ? static_cast<float>(std::sin((a - 0.6) / 0.7 * kPi)) : 0.0f;
    add("Jaw", 0.0f, -25.0f * strike * attack, 0.0f);
    add("Head", -10.0f * raise * attack, -10.0f * strike * attack, 0.0f);
    add("Thigh_L", 0.0f, -20.0f * attack, 0.0f);
    add("Shin_L", 0.0f, 20.0f * attack, 0.0f);
    add("Thigh_R", 0.0f, 15.0f * attack, 0.0f);
    add("Tail1", 0.0f, 15.0f * strike * attack, 0.0f);
    pose.hipsShift.y += -0.4f * attack;
  }
  return pose;
}

// ---- Mesh ----

struct Vertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u, v;
};

struct Influence {
  int bone;
  DWORD vertex;
  float weight;
};

// One tube per bone from its joint along its tip, closed at both ends. The first
// ring is shared half and half with the parent bone, so the joints bend smoothly.
void BuildBody(std::vector<Vertex>* vertices, std::vector<WORD>* indices, std::vector<Influence>* influences) {
  const std::vector<D3DXVECTOR3> joints = BindPositions();
  for (int b = 0; b < kBoneCount; ++b) {
    const Bone& bone = kBones[b];
    const D3DXVECTOR3 start = joints[b];
    D3DXVECTOR3 axis;
    const D3DXVECTOR3 tip = bone.tip * kScale;
    D3DXVec3Normalize(&axis, &tip);
    const float length = D3DXVec3Length(&tip);
    const D3DXVECTOR3 helper = std::fabs(axis.y) > 0.9f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(0, 1, 0);
    D3DXVECTOR3 side1, side2;
    D3DXVec3Cross(&side1, &helper, &axis);
    D3DXVec3Normalize(&side1, &side1);
    D3DXVec3Cross(&side2, &axis, &side1);

    const auto base = static_cast<DWORD>(vertices->size());
    for (int r = 0; r < kRings; ++r) {
      const float along = static_cast<float>(r) / static_cast<float>(kRings - 1);
      const float radius = (bone.startRadius + (bone.endRadius - bone.startRadius) * along) * kScale;
      for (int s = 0; s <= kSides; ++s) {
        const float angle = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(kSides);
        const D3DXVECTOR3 out = side1 * std::cos(angle) + side2 * std::sin(angle);
        Vertex v;
        v.position = start + axis * (length * along) + out * radius;
        v.normal = out;
        v.u = static_cast<float>(s) / static_cast<float>(kSides);
        v.v = along;
        const auto index = static_cast<DWORD>(vertices->size());
        vertices->push_back(v);
        if (r == 0 && bone.parent >= 0) {
          influences->push_back({b, index, 0.5f});
          influences->push_back({bone.parent, index, 0.5f});
        } else {
          influences->push_back({b, index, 1.0f});
        }
      }
    }
    const auto ringStart = [&](int r) { return base + static_cast<DWORD>(r * (kSides + 1)); };
    // Side faces, clockwise seen from outside (the front faces of a left-handed
    // scene with counter-clockwise culling).
    for (int r = 0; r + 1 < kRings; ++r) {
      for (int s = 0; s < kSides; ++s) {
        const DWORD a = ringStart(r) + static_cast<DWORD>(s);
        const DWORD b2 = a + 1;
        const DWORD c = ringStart(r + 1) + static_cast<DWORD>(s);
        const DWORD d = c + 1;
        for (DWORD i : {a, c, b2, b2, c, d}) indices->push_back(static_cast<WORD>(i));
      }
    }
    // Caps.
    for (int end = 0; end < 2; ++end) {
      Vertex centre;
      centre.position = end == 0 ? start : start + tip;
      centre.normal = end == 0 ? -axis : axis;
      centre.u = 0.5f;
      centre.v = end == 0 ? 0.0f : 1.0f;
      const auto index = static_cast<DWORD>(vertices->size());
      vertices->push_back(centre);
      influences->push_back({b, index, 1.0f});
      const DWORD ring = ringStart(end == 0 ? 0 : kRings - 1);
      for (int s = 0; s < kSides; ++s) {
        const DWORD a = ring + static_cast<DWORD>(s);
        if (end == 0) {
          for (DWORD i : {index, a, a + 1}) indices->push_back(static_cast<WORD>(i));
        } else {
          for (DWORD i : {index, a + 1, a}) indices->push_back(static_cast<WORD>(i));
        }
      }
    }
  }
}

// A 256 x 256 texture of green scales with a pale yellow belly band (24-bit TGA).
bool WriteTexture(const std::string& path) {
  const int size = 256;
  std::vector<unsigned char> file(18 + size * size * 3);
  file[2] = 2;  // uncompressed true colour
  file[12] = static_cast<unsigned char>(size & 0xFF);
  file[13] = static_cast<unsigned char>(size >> 8);
  file[14] = static_cast<unsigned char>(size & 0xFF);
  file[15] = static_cast<unsigned char>(size >> 8);
  file[16] = 24;
  file[17] = 0x20;  // rows top first
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float u = static_cast<float>(x) / size;
      const float v = static_cast<float>(y) / size;
      // Offset rows of round scales, darker at their rims.
      const float cellU = u * 16.0f + ((static_cast<int>(v * 16.0f) % 2) ? 0.5f : 0.0f);
      const float cellV = v * 16.0f;
      const float du = cellU - std::floor(cellU) - 0.5f;
      const float dv = cellV - std::floor(cellV) - 0.5f;
      const float rim = std::min(1.0f, std::sqrt(du * du + dv * dv) * 2.0f);
      const float shade = 1.0f - 0.45f * rim * rim;
      // The belly faces the tube's second side direction: around u = 0.75.
      const float belly = std::max(0.0f, std::cos((u - 0.75f) * 2.0f * kPi));
      const float r = (0.40f + 0.55f * belly) * shade;
      const float g = (0.62f + 0.28f * belly) * shade;
      const float b = (0.30f + 0.30f * belly) * shade;
      unsigned char* p = &file[18 + (static_cast<size_t>(y) * size + static_cast<size_t>(x)) * 3];
      p[0] = static_cast<unsigned char>(std::min(255.0f, b * 255.0f));
      p[1] = static_cast<unsigned char>(std::min(255.0f, g * 255.0f));
      p[2] = static_cast<unsigned char>(std::min(255.0f, r * 255.0f));
    }
  }
  ks::xfile::Error error;
  return ks::xfile::WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), error);
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "korvath-generator: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvath-generator OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string modelPath = folder + "/Korvath.x";
  const std::string texturePath = folder + "/Korvath.tga";

  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (direct3d == nullptr) return Fail("Direct3DCreate9", E_FAIL);
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = 16;
  parameters.BackBufferHeight = 16;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  HRESULT hr = direct3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                      &device);
  direct3d->Release();
  if (FAILED(hr)) return Fail("creating the reference device", hr);

  // The body.
  std::vector<Vertex> vertices;
  std::vector<WORD> indices;
  std::vector<Influence> influences;
  BuildBody(&vertices, &indices, &influences);
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  ID3DXMesh* mesh = nullptr;
  hr = D3DXCreateMeshFVF(static_cast<DWORD>(indices.size() / 3), static_cast<DWORD>(vertices.size()),
                         D3DXMESH_MANAGED, fvf, device, &mesh);
  if (FAILED(hr)) return Fail("D3DXCreateMeshFVF", hr);
  void* data = nullptr;
  mesh->LockVertexBuffer(0, &data);
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
  mesh->UnlockVertexBuffer();
  mesh->LockIndexBuffer(0, &data);
  std::memcpy(data, indices.data(), indices.size() * sizeof(WORD));
  mesh->UnlockIndexBuffer();
  DWORD* attributes = nullptr;
  mesh->LockAttributeBuffer(0, &attributes);
  for (size_t f = 0; f < indices.size() / 3; ++f) attributes[f] = 0;
  mesh->UnlockAttributeBuffer();

  // The skin: bone offsets undo the bind pose's joint positions.
  ID3DXSkinInfo* skin = nullptr;
  hr = D3DXCreateSkinInfoFVF(static_cast<DWORD>(vertices.size()), fvf, kBoneCount, &skin);
  if (FAILED(hr)) return Fail("D3DXCreateSkinInfoFVF", hr);
  const std::vector<D3DXVECTOR3> joints = BindPositions();
  for (int b = 0; b < kBoneCount; ++b) {
    skin->SetBoneName(static_cast<DWORD>(b), kBones[b].name);
    D3DXMATRIX offset;
    D3DXMatrixTranslation(&offset, -joints[b].x, -joints[b].y, -joints[b].z);
    skin->SetBoneOffsetMatrix(static_cast<DWORD>(b), &offset);
    std::vector<DWORD> influenced;
    std::vector<float> weights;
    for (const Influence& i : influences) {
      if (i.bone == b) {
        influenced.push_back(i.vertex);
        weights.push_back(i.weight);
      }
    }
    skin->SetBoneInfluence(static_cast<DWORD>(b), static_cast<DWORD>(influenced.size()), influenced.data(),
                           weights.data());
  }

  // The frames: "Korvath" carries the body; the bones hang below it.
  std::vector<D3DXFRAME> frames(kBoneCount + 1);
  std::vector<std::string> names(kBoneCount + 1);
  names[0] = "Korvath";
  for (int b = 0; b < kBoneCount; ++b) names[b + 1] = kBones[b].name;
  for (int i = 0; i <= kBoneCount; ++i) {
    frames[i] = D3DXFRAME{};
    frames[i].Name = names[i].data();
    D3DXMatrixIdentity(&frames[i].TransformationMatrix);
  }
  // The creature is built facing -z; turned about y it faces the start-up camera.
  D3DXMatrixRotationY(&frames[0].TransformationMatrix, kPi);
  for (int b = 0; b < kBoneCount; ++b) {
    D3DXFRAME& frame = frames[b + 1];
    const D3DXVECTOR3 offset = kBones[b].offset * kScale;
    D3DXMatrixTranslation(&frame.TransformationMatrix, offset.x, offset.y, offset.z);
    D3DXFRAME& parent = kBones[b].parent < 0 ? frames[0] : frames[kBones[b].parent + 1];
    // Append as the parent's last child, so the file lists the bones in table order.
    D3DXFRAME** slot = &parent.pFrameFirstChild;
    while (*slot != nullptr) slot = &(*slot)->pFrameSibling;
    *slot = &frame;
  }
  char textureName[] = "Korvath.tga";
  char meshName[] = "KorvathBody";
  D3DXMATERIAL material = {};
  material.MatD3D.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  material.MatD3D.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  material.MatD3D.Specular = {0.35f, 0.32f, 0.25f, 1.0f};
  material.MatD3D.Power = 24.0f;
  material.pTextureFilename = textureName;
  D3DXMESHCONTAINER container = {};
  container.Name = meshName;
  container.MeshData.Type = D3DXMESHTYPE_MESH;
  container.MeshData.pMesh = mesh;
  container.pMaterials = &material;
  container.NumMaterials = 1;
  container.pSkinInfo = skin;
  frames[0].pMeshContainer = &container;

  // The take.
  ID3DXKeyframedAnimationSet* take = nullptr;
  hr = D3DXCreateKeyframedAnimationSet("Korvath_Take", kTicksPerSecond, D3DXPLAY_LOOP, kBoneCount, 0, nullptr, &take);
  if (FAILED(hr)) return Fail("D3DXCreateKeyframedAnimationSet", hr);
  const int keyCount = static_cast<int>(kTakeSeconds * kTicksPerSecond / kKeyStepTicks) + 1;
  std::vector<PoseSample> samples(keyCount);
  for (int k = 0; k < keyCount; ++k) samples[k] = SamplePose(k * kKeyStepTicks / kTicksPerSecond);
  for (int b = 0; b < kBoneCount; ++b) {
    const float endTick = static_cast<float>(kTakeSeconds * kTicksPerSecond);
    D3DXKEY_VECTOR3 scale[2] = {{0.0f, D3DXVECTOR3(1, 1, 1)}, {endTick, D3DXVECTOR3(1, 1, 1)}};
    std::vector<D3DXKEY_QUATERNION> rotations(keyCount);
    std::vector<D3DXKEY_VECTOR3> translations;
    for (int k = 0; k < keyCount; ++k) {
      const D3DXVECTOR3& a = samples[k].angles[b];
      D3DXQUATERNION q;
      D3DXQuaternionRotationYawPitchRoll(&q, Radians(a.x), Radians(a.y), Radians(a.z));
      // Rotation keys hold the rotation with x, y and z negated.
      rotations[k].Time = static_cast<float>(k * kKeyStepTicks);
      rotations[k].Value = D3DXQUATERNION(-q.x, -q.y, -q.z, q.w);
    }
    if (b == 0) {
      for (int k = 0; k < keyCount; ++k) {
        translations.push_back(
            {static_cast<float>(k * kKeyStepTicks), (kBones[0].offset + samples[k].hipsShift) * kScale});
      }
    } else {
      translations.push_back({0.0f, kBones[b].offset * kScale});
      translations.push_back({endTick, kBones[b].offset * kScale});
    }
    hr = take->RegisterAnimationSRTKeys(kBones[b].name, 2, static_cast<UINT>(rotations.size()),
                                        static_cast<UINT>(translations.size()), scale, rotations.data(),
                                        translations.data(), nullptr);
    if (FAILED(hr)) return Fail("RegisterAnimationSRTKeys", hr);
  }
  ID3DXAnimationController* controller = nullptr;
  hr = D3DXCreateAnimationController(kBoneCount, 1, 2, 30, &controller);
  if (FAILED(hr)) return Fail("D3DXCreateAnimationController", hr);
  for (int b = 0; b < kBoneCount; ++b) {
    controller->RegisterAnimationOutput(kBones[b].name, &frames[b + 1].TransformationMatrix, nullptr, nullptr,
                                        nullptr);
  }
  controller->RegisterAnimationSet(take);

  if (!WriteTexture(texturePath)) {
    std::fprintf(stderr, "korvath-generator: %s cannot be written\n", texturePath.c_str());
    return 1;
  }
  hr = D3DXSaveMeshHierarchyToFile(modelPath.c_str(), D3DXF_FILEFORMAT_TEXT, &frames[0], controller, nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "korvath-generator: %s\n", ks::d3dx9::GetLastLoadError());
    return Fail("D3DXSaveMeshHierarchyToFile", hr);
  }

  controller->Release();
  take->Release();
  skin->Release();
  mesh->Release();
  device->Release();
  return 0;
}
