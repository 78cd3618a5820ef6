// The glTF mapping on its own: the change of handedness on an asymmetric fixture,
// a model written and read back, the import rules (names, interpolations, what is
// skipped), and hostile files refused with the object and the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "gltf_model.h"

namespace {

using namespace ks::xfile;
using ks::gltf::EmbeddedImage;
using nlohmann::json;

// The offset sits in elements 12 to 14, the last row of a row-vector matrix. glTF stores
// column-major matrices for column vectors, which puts the same numbers in the same places, so the
// tests can compare the arrays element by element without a transpose.
std::array<float, 16> Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Root holds a triangle and two children: Right (+x) and Ahead (+z, away from a
// viewer looking down +z in the left-handed .x space).
XFrame Frame(const char* name, const std::array<float, 16>& matrix) {
  XFrame frame;
  frame.name = name;
  frame.has_name = true;
  frame.matrix = matrix;
  return frame;
}

// The two children lie on different axes, so a mirror across the wrong one changes a sign that a
// test looks at. Frames nest by value: each child is complete before it is copied into root, and
// root before it is copied into the model. A later change to a local would not reach the result.
XModel AsymmetricFixture() {
  XModel model;
  XFrame root = Frame("Root", Translation(0, 0, 0));
  XFrame right = Frame("Right", Translation(2, 0, 0));
  XFrame ahead = Frame("Ahead", Translation(0, 0, 3));
  XMesh mesh;
  mesh.name = "Triangle";
  mesh.has_name = true;
  mesh.vertex_count = 3;
  // All three corners have z = 0, so mirroring z leaves the positions as they are. Only the
  // normals and the order of the indices can show whether the faces were handled.
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Clockwise as seen from -z, the side the normals face, as Direct3D's front faces are.
  mesh.normals = {0, 0, -1, 0, 0, -1, 0, 0, -1};
  // Corners (0,0,0), (0,1,0), (1,0,0) have the cross product (0, 0, -1), the same way as the
  // normals. Once the normals are mirrored to +z, this order would face away from them, so the
  // export has to reverse it.
  mesh.indices = {0, 2, 1};
  mesh.attributes = {0};
  XMaterial material;
  material.diffuse = {0.5f, 0.25f, 1.0f, 0.5f};
  // Chosen so that the expected roughness, sqrt(2 / (30 + 2)), is 0.25.
  material.power = 30;
  material.specular = {0.1f, 0.2f, 0.3f};
  material.emissive = {0.0f, 0.5f, 0.0f};
  mesh.materials = {material};
  root.meshes.push_back(mesh);
  root.children = {right, ahead};
  model.frames.push_back(root);
  return model;
}

// The JSON chunk and the binary chunk of a .glb.
struct Glb {
  json document;
  std::string bin;
};

// A .glb starts with a 12-byte header, then a chunk header of 8 bytes whose first 4 are the JSON
// length; hence the length at 12 and the text at 20. The lengths are little-endian and are copied
// as they stand, which relies on a little-endian host.
Glb SplitGlb(const std::string& bytes) {
  Glb glb;
  std::uint32_t jsonLength = 0;
  std::memcpy(&jsonLength, bytes.data() + 12, 4);
  glb.document = json::parse(bytes.substr(20, jsonLength));
  const std::size_t binAt = 20 + jsonLength;
  // The binary chunk has its own 8-byte header, skipped here. Without such a chunk bin stays
  // empty. Padding at the end of the chunk is kept, which does no harm because accessors count
  // from its start.
  if (binAt + 8 <= bytes.size()) glb.bin = bytes.substr(binAt + 8);
  return glb;
}

// Follows accessor to buffer view to bytes, adding both offsets; glTF lets either be left out,
// meaning 0. A VEC3 accessor with count 3 gives 9 floats, 36 bytes. The component type and the
// stride are not looked at, so this fits tightly packed float data only.
std::vector<float> FloatsOf(const Glb& glb, int accessor) {
  const json& a = glb.document["accessors"][accessor];
  const json& view = glb.document["bufferViews"][a["bufferView"].get<int>()];
  const int components = a["type"] == "VEC3" ? 3 : a["type"] == "VEC2" ? 2 : a["type"] == "VEC4" ? 4 : 1;
  std::vector<float> out(a["count"].get<std::size_t>() * static_cast<std::size_t>(components));
  std::memcpy(out.data(), glb.bin.data() + view.value("byteOffset", 0) + a.value("byteOffset", 0), out.size() * 4);
  return out;
}

// The same walk as FloatsOf, for tightly packed 16-bit scalars: a triangle's three indices are 6
// bytes. An accessor with 32-bit indices would need its own reader.
std::vector<std::uint16_t> IndicesOf(const Glb& glb, int accessor) {
  const json& a = glb.document["accessors"][accessor];
  const json& view = glb.document["bufferViews"][a["bufferView"].get<int>()];
  std::vector<std::uint16_t> out(a["count"].get<std::size_t>());
  std::memcpy(out.data(), glb.bin.data() + view.value("byteOffset", 0) + a.value("byteOffset", 0), out.size() * 2);
  return out;
}

// The result refers into the document passed in, which must outlive it. When two nodes share a
// name the first one wins.
const json& NodeNamed(const json& document, const std::string& name) {
  for (const json& node : document["nodes"]) {
    if (node.value("name", "") == name) return node;
  }
  // Static because it is returned by reference: a missing node is recorded as a test failure, and
  // the caller still gets a reference to an object that exists.
  static const json none;
  ADD_FAILURE() << "no node " << name;
  return none;
}

// Uses EXPECT_TRUE because googletest's fatal assertions can only be used in functions returning
// void. A failed export is therefore recorded, and the caller goes on with whatever bytes holds.
std::string ToGlb(const XModel& model) {
  std::string bytes;
  ks::gltf::WriteResult result;
  Error error;
  EXPECT_TRUE(ks::gltf::ModelToGlb(model, "", {}, bytes, result, error)) << error.message;
  return bytes;
}

// Right-handed glTF keeps x and y and mirrors z: a mirror across x (or none at all)
// shows as a wrong sign here. Faces stay front-facing: counter-clockwise around the
// normals they carry.
TEST(GltfExport, MirrorsZAndKeepsFacesFrontFacing) {
  const Glb glb = SplitGlb(ToGlb(AsymmetricFixture()));
  EXPECT_EQ((std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1}),
            NodeNamed(glb.document, "Right")["matrix"].get<std::vector<double>>());
  // The rotation part is the identity, so the mirror shows in element 14 alone: 3 becomes -3.
  EXPECT_EQ((std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1}),
            NodeNamed(glb.document, "Ahead")["matrix"].get<std::vector<double>>());

  const json& primitive = glb.document["meshes"][0]["primitives"][0];
  const std::vector<float> p = FloatsOf(glb, primitive["attributes"]["POSITION"]);
  const std::vector<float> n = FloatsOf(glb, primitive["attributes"]["NORMAL"]);
  const std::vector<std::uint16_t> i = IndicesOf(glb, primitive["indices"]);
  ASSERT_EQ(3u, i.size());
  // Positions are fetched through the index buffer, so corners 0, 1 and 2 come in the exported
  // winding order and not in vertex order.
  auto at = [&](int corner, int axis) { return p[i[static_cast<std::size_t>(corner)] * 3u + static_cast<unsigned>(axis)]; };
  const float u[3] = {at(1, 0) - at(0, 0), at(1, 1) - at(0, 1), at(1, 2) - at(0, 2)};
  const float v[3] = {at(2, 0) - at(0, 0), at(2, 1) - at(0, 1), at(2, 2) - at(0, 2)};
  // The cross product of the two edges leaving corner 0. For the order 0, 1, 2 the edges are
  // (1,0,0) and (0,1,0) and the result is (0,0,1), which agrees with the mirrored normal. With the
  // source order 0, 2, 1 it would be (0,0,-1) and the dot product below -1.
  const float face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  EXPECT_EQ(1.0f, n[2]) << "the normal (0, 0, -1) mirrors to (0, 0, 1)";
  EXPECT_GT(face[0] * n[0] + face[1] * n[1] + face[2] * n[2], 0.0f) << "counter-clockwise around its normal";

  const json& material = glb.document["materials"][0];
  // Follows from the fixture's diffuse alpha of 0.5.
  EXPECT_EQ("BLEND", material["alphaMode"]);
  EXPECT_EQ(0.0, material["pbrMetallicRoughness"]["metallicFactor"]);
  EXPECT_NEAR(std::sqrt(2.0 / 32.0), material["pbrMetallicRoughness"]["roughnessFactor"].get<double>(), 1e-9);
  // Exact comparison as doubles works because 0 and 0.5 are exact in both float and double; a
  // value such as 0.1f would need a tolerance.
  EXPECT_EQ((std::vector<double>{0, 0.5, 0}), material["emissiveFactor"].get<std::vector<double>>());
}

// Written and read back, the model is the model: frames, matrices, the mesh with its
// winding, materials with their specular colour and power.
TEST(GltfExport, AModelReadsBackAsItWasWritten) {
  const XModel source = AsymmetricFixture();
  XModel back;
  std::vector<EmbeddedImage> images;
  Error error;
  ASSERT_TRUE(ks::gltf::ReadModelFromMemory(ToGlb(source), "fixture.glb", "", back, images, error)) << error.message;
  ASSERT_EQ(1u, back.frames.size());
  const XFrame& root = back.frames[0];
  EXPECT_EQ("Root", root.name);
  ASSERT_EQ(2u, root.children.size());
  EXPECT_EQ("Right", root.children[0].name);
  // Compared exactly: negating z twice loses no bits, and a zero that comes back as -0 still
  // compares equal.
  EXPECT_EQ(source.frames[0].children[1].matrix, root.children[1].matrix);
  ASSERT_EQ(1u, root.meshes.size());
  const XMesh& mesh = root.meshes[0];
  EXPECT_EQ("Triangle", mesh.name);
  EXPECT_EQ(source.frames[0].meshes[0].positions, mesh.positions);
  EXPECT_EQ(source.frames[0].meshes[0].normals, mesh.normals);
  EXPECT_EQ(source.frames[0].meshes[0].indices, mesh.indices);
  ASSERT_EQ(1u, mesh.materials.size());
  const XMaterial& m = mesh.materials[0];
  EXPECT_EQ(source.frames[0].meshes[0].materials[0].diffuse, m.diffuse);
  EXPECT_EQ(source.frames[0].meshes[0].materials[0].specular, m.specular);
  // Roughness 0.25 also inverts to 2 / 0.0625 - 2 = 30 exactly, so this check holds whether the
  // power is stored by itself or derived from the roughness.
  EXPECT_EQ(30.0f, m.power);
}

// Key times strictly increase even where a set jumps (two keys at one tick), and
// the weights of every vertex sum to 1.
TEST(GltfExport, JumpsGetIncreasingTimesAndWeightsAreNormalised) {
  XModel model = AsymmetricFixture();
  XMesh& mesh = model.frames[0].meshes[0];
  mesh.has_skin = true;
  XBone a, b;
  a.name = "Right";
  // Vertices and weights run in parallel. Over both bones vertex 0 gets 0.3 + 0.3 = 0.6, vertex 1
  // gets 0.7 and vertex 2 gets 0.1 + 0.2 = 0.3. None sums to 1, so each has to be rescaled; vertex
  // 2, for instance, to 1/3 and 2/3.
  a.vertices = {0, 1, 2};
  a.weights = {0.3f, 0.7f, 0.1f};
  // The inverse of the bone frame's placement: Right stands at x = 2 under an identity root, so
  // its offset moves by -2. Ahead's offset undoes z = 3 in the same way.
  a.offset = Translation(-2, 0, 0);
  b.name = "Ahead";
  b.vertices = {0, 2};
  b.weights = {0.3f, 0.2f};
  b.offset = Translation(0, 0, -3);
  mesh.bones = {a, b};
  XAnimationSet set;
  set.name = "Jump";
  set.has_name = true;
  set.ticks_per_second = 30;
  XAnimation anim;
  anim.frame = "Right";
  // At 30 ticks per second these keys fall at 0, 0.5, 0.5 and 1 second, with y jumping from 0 to 5
  // at the repeated time. glTF requires strictly increasing times, so the second of the pair has
  // to move.
  anim.translations = {{0, {0, 0, 0}}, {15, {0, 0, 0}}, {15, {0, 5, 0}}, {30, {0, 5, 0}}};
  set.animations = {anim};
  model.sets = {set};
  const Glb glb = SplitGlb(ToGlb(model));
  const json& animation = glb.document["animations"][0];
  EXPECT_EQ("Jump", animation["name"]);
  for (const json& sampler : animation["samplers"]) {
    const std::vector<float> times = FloatsOf(glb, sampler["input"]);
    for (std::size_t k = 1; k < times.size(); ++k) EXPECT_LT(times[k - 1], times[k]);
  }
  const std::vector<float> t = FloatsOf(glb, animation["samplers"][0]["input"]);
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ(0.5f, t[1]);
  // The first key of the pair stays at exactly 0.5 and the second may only be nudged. The next
  // float after 0.5 is about 6e-8 higher, well inside this tolerance, so the jump stays
  // practically instant.
  EXPECT_NEAR(0.5f, t[2], 1e-6f);
  // glTF forbids a matrix on a node that an animation targets, which is why Right, read as a
  // matrix in the export test without animation, takes another form here.
  EXPECT_TRUE(NodeNamed(glb.document, "Right").contains("translation") || !NodeNamed(glb.document, "Right").contains("matrix"));
  const std::vector<float> weights = FloatsOf(glb, glb.document["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"]);
  for (std::size_t v = 0; v < 3; ++v) {
    EXPECT_EQ(1.0f, weights[v * 4] + weights[v * 4 + 1] + weights[v * 4 + 2] + weights[v * 4 + 3]) << v;
  }
}

// --- reading ----------------------------------------------------------------------

std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// Callers name T explicitly, because it sets the width of each value: plain literals such as 0, 1,
// 2 would be deduced as int and take 4 bytes each instead of 2. Bytes go out in host order, which
// has to be little-endian for glTF.
template <class T>
void Append(std::string& bytes, std::initializer_list<T> values) {
  for (T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A small valid file: a triangle on node 0 and an animation moving node 0, its
// values (bytes 52..75) linear and, for cubic splines, 6 more (bytes 76..147).
std::string BaseBuffer(std::initializer_list<float> times = {0.0f, 1.0f}) {
  std::string bytes;
  Append<float>(bytes, {0, 0, 0, 1, 0, 0, 0, 1, 0});
  // The fourth value is padding. Three indices take 6 bytes, and the floats that follow must start
  // on a multiple of 4, here at byte 44.
  Append<std::uint16_t>(bytes, {0, 1, 2, 0});
  // Has to be exactly two times: the views in BaseDocument use fixed offsets, so another count
  // would shift everything after byte 51.
  Append<float>(bytes, times);
  Append<float>(bytes, {0, 0, 0, 0, 4, 0});
  // A cubic spline stores an in-tangent, a value and an out-tangent for each key. The nines are
  // tangents and the values are (1,2,3) and (4,5,6), so a reader that picks the wrong element
  // shows a 9.
  Append<float>(bytes, {9, 9, 9, 1, 2, 3, 9, 9, 9, 9, 9, 9, 4, 5, 6, 9, 9, 9});
  return bytes;
}

// Builds a new document on every call, so a test can alter one part and leave the rest valid.
json BaseDocument(std::initializer_list<float> times = {0.0f, 1.0f}) {
  const std::string bytes = BaseBuffer(times);
  // Tests address these parts by number. Accessor n reads view n: 0 positions, 1 indices, 2 key
  // times, 3 linear values, 4 spline triples. In this notation a list made up only of pairs with a
  // string first becomes an object and other lists become arrays, so the extra braces around
  // single entries are needed.
  return json{
      {"asset", {{"version", "2.0"}}},
      {"buffers", {{{"byteLength", bytes.size()}, {"uri", "data:application/octet-stream;base64," + Base64(bytes)}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
        {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 8}},
        {{"buffer", 0}, {"byteOffset", 44}, {"byteLength", 8}},
        {{"buffer", 0}, {"byteOffset", 52}, {"byteLength", 24}},
        {{"buffer", 0}, {"byteOffset", 76}, {"byteLength", 72}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}}},
        {{"bufferView", 1}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", 2}, {"componentType", 5126}, {"count", 2}, {"type", "SCALAR"}, {"min", {0}}, {"max", {1}}},
        {{"bufferView", 3}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}},
        {{"bufferView", 4}, {"componentType", 5126}, {"count", 6}, {"type", "VEC3"}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"scenes", {{{"nodes", {0}}}}},
      {"animations",
       {{{"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}},
         {"samplers", {{{"input", 2}, {"output", 3}}}}}}}};
}

struct Read {
  bool ok = false;
  XModel model;
  std::vector<EmbeddedImage> images;
  std::string message;
};

// The name given here matters to other tests: messages start with "test.gltf: " and embedded
// images are named after its stem. With the default empty folder, external buffer files are
// refused.
Read ReadText(const std::string& text, const std::string& folder = "") {
  Read r;
  Error error;
  r.ok = ks::gltf::ReadModelFromMemory(text, "test.gltf", folder, r.model, r.images, error);
  r.message = error.message;
  return r;
}

Read ReadJson(const json& document, const std::string& folder = "") { return ReadText(document.dump(), folder); }

// Matches part of a warning, so tests depend on its subject and not on its full wording.
bool Warned(const XModel& model, const std::string& part) {
  for (const std::string& w : model.warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(GltfImport, TheSmallFileReads) {
  const Read r = ReadJson(BaseDocument());
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(1u, r.model.frames.size());
  EXPECT_EQ("Node_0", r.model.frames[0].name);
  ASSERT_EQ(1u, r.model.sets.size());
  EXPECT_EQ(4800.0, r.model.sets[0].ticks_per_second);
  const XAnimation& a = r.model.sets[0].animations[0];
  ASSERT_EQ(2u, a.translations.size());
  // The key at 1 second times 4800 ticks per second.
  EXPECT_EQ(4800.0f, a.translations[1].time);
  EXPECT_EQ(4.0f, a.translations[1].value[1]);
  // The kinds the channel does not drive hold the node's own value.
  ASSERT_EQ(1u, a.rotations.size());
  // The quaternion is stored with w first, unlike glTF's x, y, z, w, so a 1 here is the identity
  // rotation.
  EXPECT_EQ(1.0f, a.rotations[0].wxyz[0]);
  ASSERT_EQ(1u, a.scales.size());
  EXPECT_EQ(1.0f, a.scales[0].value[0]);
}

// An unnamed node is Node_N; a name already taken gets a suffix.
TEST(GltfImport, UnnamedNodesAreNodeNAndClashesGetASuffix) {
  json d = BaseDocument();
  // Node 1 is explicitly named "Node_2", the very name that unnamed node 2 would get from its
  // index. Node 2 therefore falls back to "Node_2_1".
  d["nodes"] = {{{"mesh", 0}, {"children", {1, 2}}}, {{"name", "Node_2"}}, json::object()};
  const Read r = ReadJson(d);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(2u, r.model.frames[0].children.size());
  EXPECT_EQ("Node_0", r.model.frames[0].name);
  EXPECT_EQ("Node_2", r.model.frames[0].children[0].name);
  EXPECT_EQ("Node_2_1", r.model.frames[0].children[1].name);
}

TEST(GltfImport, StepHoldsCubicSplineIsSampledMorphsAndCamerasAreSkipped) {
  json step = BaseDocument();
  step["animations"][0]["samplers"][0]["interpolation"] = "STEP";
  Read r = ReadJson(step);
  ASSERT_TRUE(r.ok) << r.message;
  // Refers into r, so the checks on it have to come before r is assigned again for the spline
  // case.
  const auto& keys = r.model.sets[0].animations[0].translations;
  // Keys are interpolated linearly, so a hold needs one more key. Two STEP keys become (0, y 0),
  // (4800, y 0) and (4800, y 4): flat up to the tick, then a jump at it.
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ(4800.0f, keys[1].time);
  EXPECT_EQ(0.0f, keys[1].value[1]) << "the first value holds up to the next key";
  EXPECT_EQ(4800.0f, keys[2].time);
  EXPECT_EQ(4.0f, keys[2].value[1]);

  json cubic = BaseDocument();
  // Replaces the whole sampler. Accessor 4 supplies 6 elements for 2 key times, the three per key
  // that a spline needs.
  cubic["animations"][0]["samplers"][0] = {{"input", 2}, {"output", 4}, {"interpolation", "CUBICSPLINE"}};
  r = ReadJson(cubic);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(Warned(r.model, "cubic spline"));
  const auto& sampled = r.model.sets[0].animations[0].translations;
  ASSERT_EQ(2u, sampled.size());
  EXPECT_EQ((std::array<float, 3>{1, 2, -3}), sampled[0].value) << "the key's value, not its tangents (z mirrored)";

  json skipped = BaseDocument();
  skipped["meshes"][0]["primitives"][0]["targets"] = {{{"POSITION", 0}}};
  skipped["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}}}};
  r = ReadJson(skipped);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(Warned(r.model, "morph targets"));
  EXPECT_TRUE(Warned(r.model, "cameras"));
}

// An embedded image comes back with a name beside the model; an image outside the
// file's folder is not named as a texture.
TEST(GltfImport, EmbeddedImagesAreKeptAndOutsideImagesSkipped) {
  // Just the 8-byte PNG signature followed by filler, so the test passes only while the import
  // hands the bytes on without decoding them. The first byte has its top bit set, which also
  // exercises the casts in Base64.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
  json d = BaseDocument();
  d["images"] = {{{"uri", "data:image/png;base64," + Base64(png)}}, {{"uri", "../../secret.png"}}};
  d["textures"] = {{{"source", 0}}, {{"source", 1}}};
  d["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}},
                    {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 1}}}}}}};
  d["meshes"][0]["primitives"][0]["material"] = 0;
  // Copies the primitive after its material is set, so the two differ only in the material
  // assigned on the next line. Sharing accessor 0 is what makes the count of 3 vertices, not 6,
  // meaningful below.
  d["meshes"][0]["primitives"].push_back(d["meshes"][0]["primitives"][0]);
  d["meshes"][0]["primitives"][1]["material"] = 1;
  const Read r = ReadJson(d);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(1u, r.images.size());
  EXPECT_EQ("test_image0.png", r.images[0].name);
  EXPECT_EQ(png, r.images[0].bytes);
  const XMesh& mesh = r.model.frames[0].meshes[0];
  ASSERT_EQ(2u, mesh.materials.size());
  EXPECT_EQ("test_image0.png", mesh.materials[0].texture);
  EXPECT_FALSE(mesh.materials[1].has_texture);
  EXPECT_TRUE(Warned(r.model, "outside the file's folder"));
  EXPECT_EQ(3u, mesh.vertex_count) << "primitives sharing their accessors share their vertices";
}

// One way to break a file: change is applied to a fresh BaseDocument, so the fault it adds should
// be the reason for the refusal, and expected checks that it is.
struct Hostile {
  const char* what;
  std::function<void(json&)> change;
  const char* expected;  // part of the message
};

// Each fault is refused with a message that names the file and says what is wrong.
TEST(GltfImport, HostileFilesAreRefusedWithTheObjectAndTheFault) {
  const std::vector<Hostile> cases = {
      {"more elements than the view holds", [](json& d) { d["accessors"][0]["count"] = 1000000; }, "accessor 0"},
      {"an offset far past the view", [](json& d) { d["accessors"][0]["byteOffset"] = 1ull << 60; }, "accessor 0"},
      {"a view past its buffer", [](json& d) { d["bufferViews"][0]["byteLength"] = 100000; }, "buffer view 0"},
      {"a stride too small", [](json& d) { d["bufferViews"][0]["byteStride"] = 4; }, "stride"},
      {"an index past the vertices", [](json& d) { d["accessors"][0]["count"] = 2; }, "past its 2 vertices"},
      {"the wrong element type", [](json& d) { d["accessors"][0]["type"] = "VEC2"; }, "wrong element type"},
      {"a sparse accessor",
       [](json& d) {
         d["accessors"][0]["sparse"] = {{"count", 1},
                                        {"indices", {{"bufferView", 1}, {"componentType", 5123}}},
                                        {"values", {{"bufferView", 0}}}};
       },
       "sparse"},
      {"a node its own child", [](json& d) { d["nodes"][0]["children"] = {0}; }, "node 0"},
      {"a cycle of two nodes",
       [](json& d) {
         d["nodes"] = {{{"children", {1}}}, {{"children", {0}}}};
         // Neither node of the cycle is a root, so the scene lists none. The cycle has to be found
         // from the nodes themselves, not by walking down from the scene.
         d["scenes"][0]["nodes"] = json::array();
       },
       "its own ancestor"},
      {"a missing mesh", [](json& d) { d["nodes"][0]["mesh"] = 7; }, "names mesh 7"},
      {"a missing child", [](json& d) { d["nodes"][0]["children"] = {5}; }, "names node 5"},
      {"too few key values", [](json& d) { d["accessors"][3]["count"] = 1; }, "2 key times for 1 values"},
      {"an unknown target", [](json& d) { d["animations"][0]["channels"][0]["target"]["path"] = "colour"; }, "colour"},
      {"a second channel on one property",
       [](json& d) { d["animations"][0]["channels"].push_back(d["animations"][0]["channels"][0]); }, "same property"},
      {"an image view past its buffer",
       [](json& d) {
         // Becomes view 5, after the base document's 0 to 4. Bytes 100 to 1099 run past the
         // 148-byte buffer. Only the image uses this view, and the message is expected to name the
         // image.
         d["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 100}, {"byteLength", 1000}});
         d["images"] = {{{"bufferView", 5}, {"mimeType", "image/png"}}};
       },
       "image 0"},
      {"a required extension", [](json& d) { d["extensionsRequired"] = {"KHR_draco_mesh_compression"}; },
       "KHR_draco_mesh_compression"},
      {"glTF 1", [](json& d) { d["asset"]["version"] = "1.0"; }, "version 1.0"},
      {"no asset", [](json& d) { d.erase("asset"); }, "asset"},
      {"a joint past the skin",
       [](json& d) {
         // One joint, so 0 is the only valid joint number. The index bytes read as unsigned bytes
         // give vertex 0 the joints 0, 0, 1, 0, and the 1 is already past the skin.
         d["skins"] = {{{"joints", {0}}}};
         d["nodes"][0]["skin"] = 0;
         d["accessors"].push_back({{"bufferView", 1}, {"componentType", 5121}, {"count", 2}, {"type", "VEC4"}});
         d["accessors"].push_back({{"bufferView", 4}, {"componentType", 5126}, {"count", 2}, {"type", "VEC4"}});
         // The joint and weight accessors hold two elements, so the positions are cut to two as
         // well. The indices go too, since index 2 would otherwise be past the vertices and the
         // file could be refused for that instead.
         d["accessors"][0]["count"] = 2;
         d["meshes"][0]["primitives"][0].erase("indices");
         d["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = 5;
         d["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"] = 6;
       },
       "names joint"},
  };
  for (const Hostile& c : cases) {
    json d = BaseDocument();
    c.change(d);
    const Read r = ReadJson(d);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(std::string::npos, r.message.find("test.gltf: ")) << c.what << ": " << r.message;
    EXPECT_NE(std::string::npos, r.message.find(c.expected)) << c.what << ": " << r.message;
  }
  // Nesting deep enough to exhaust a recursive reader's stack.
  const std::string deep = "{\"extras\": " + std::string(100000, '[') + std::string(100000, ']') + ", " +
                           BaseDocument().dump().substr(1);
  // The text is spliced by hand, with the opening brace of a valid document cut off and the nested
  // member put in front. The rest stays well formed, so depth is the only fault.
  const Read nested = ReadText(deep);
  EXPECT_FALSE(nested.ok);
  EXPECT_NE(std::string::npos, nested.message.find("nests deeper")) << nested.message;
  // A chain of nodes far deeper than a hierarchy may be, refused at once: a check
  // that walked up from every node would take time in the square of its length.
  json chain = BaseDocument();
  chain["nodes"] = json::array();
  for (int i = 0; i < 100000; ++i) chain["nodes"].push_back({{"children", {i + 1}}});
  // The loop's last node names child 100000; this leaf provides it, so the chain is not refused
  // for a missing node.
  chain["nodes"].push_back(json::object());
  chain["scenes"][0]["nodes"] = {0};
  const Read deepChain = ReadJson(chain);
  EXPECT_FALSE(deepChain.ok);
  EXPECT_NE(std::string::npos, deepChain.message.find("nested deeper than 1024")) << deepChain.message;
  // Accessor 2's stated minimum 0 and maximum 1 still hold for the times 1, 0, so only their order
  // is wrong.
  const Read decreasing = ReadJson(BaseDocument({1.0f, 0.0f}));
  EXPECT_FALSE(decreasing.ok);
  EXPECT_NE(std::string::npos, decreasing.message.find("do not increase")) << decreasing.message;
}

// Buffers are read from the file's folder only: a path out of it, absolute or
// through "..", is not read even when the file exists.
TEST(GltfImport, ExternalFilesOutsideTheFoldersAreNotRead) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("keyshear-gltf-" + std::to_string(::getpid()));
  fs::create_directories(root / "model");
  json d = BaseDocument();
  const std::string bytes = BaseBuffer();
  // Both files get the same valid bytes, so a refusal of the outer one cannot come from a missing
  // or malformed buffer.
  for (const fs::path& at : {root / "model" / "inside.bin", root / "outside.bin"}) {
    Error error;
    ASSERT_TRUE(WriteFileAtomically(at.string(), bytes, error));
  }
  const std::string folder = (root / "model").string() + "/";
  d["buffers"][0]["uri"] = "inside.bin";
  EXPECT_TRUE(ReadJson(d, folder).ok) << ReadJson(d, folder).message;
  EXPECT_FALSE(ReadJson(d, "").ok) << "reading from memory opens no file";
  for (const std::string& uri : {std::string("../outside.bin"), (root / "outside.bin").string()}) {
    d["buffers"][0]["uri"] = uri;
    const Read r = ReadJson(d, folder);
    EXPECT_FALSE(r.ok) << uri;
  }
  fs::remove_all(root);
}

TEST(GltfImport, BrokenContainersAreRefused) {
  // This local hides the json type for the rest of the test.
  const std::string json = BaseDocument().dump();
  std::string glb = "glTF";
  // After the magic come version 2, a total length, the chunk length and the chunk type, whose
  // bytes spell "JSON". The total is the false part: 100000, far more than the string holds.
  Append<std::uint32_t>(glb, {2, 100000, static_cast<std::uint32_t>(json.size()), 0x4E4F534Au});
  glb += json;
  Read r = ReadText(glb);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(std::string::npos, r.message.find("states 100000 bytes")) << r.message;
  // Overwrites the version at bytes 4 to 7. The explicit length is needed because the literal
  // contains zero bytes. The false total is still there, so the message about the version also
  // shows that the version is checked before the length.
  glb.replace(4, 4, std::string("\x01\0\0\0", 4));
  r = ReadText(glb);
  EXPECT_NE(std::string::npos, r.message.find("version 1")) << r.message;
  EXPECT_NE(std::string::npos, ReadText("{\"asset\": ").message.find("JSON"));
  EXPECT_FALSE(ReadText("").ok);
}

}  // namespace
