// glTF through keyshear-cli: every animated corpus model and the default model
// exported, checked by the Khronos glTF-Validator, read back by Keyshear and by
// Assimp and posed as Keyshear poses the .x; the corpus glTF files read, posed as
// Assimp poses them, saved as .x and read again.
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cmath>
#include <functional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "png_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCorpus = std::string(KEYSHEAR_CORPUS_DIR) + "/";
const std::string kKorvath = std::string(KEYSHEAR_BINARY_DIR) + "/app/Data/Korvath.x";
const std::string kValidator = std::string(KEYSHEAR_SOURCE_DIR) + "/tests/tools/gltf/validate.js";

using cli_test::Result;
using cli_test::RunCli;
using cli_test::TempFolder;

json RunJson(const std::vector<std::string>& args) {
  const Result r = RunCli(args);
  EXPECT_EQ(0, r.code) << r.err;
  return json::parse(r.out, nullptr, false);
}

// The validator's verdict line and messages for one file; clean only when it ran and
// found neither an error nor a warning (a missing node or validator fails too).
std::string Validate(const std::string& file, bool* clean) {
  const std::string command = "node '" + kValidator + "' '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  *clean = status == 0;
  return output;
}

// World positions of every named frame: pose[tick][frame] = {x, y, z}.
using Pose = std::map<std::string, std::array<double, 3>>;

std::vector<Pose> Poses(const std::string& file, int set, const std::vector<double>& ticks) {
  std::vector<std::string> args = {"pose", file, std::to_string(set)};
  for (double t : ticks) {
    std::ostringstream s;
    s.precision(17);
    s << t;
    args.push_back(s.str());
  }
  const json report = RunJson(args);
  std::vector<Pose> poses;
  if (!report.is_object()) return poses;
  for (const json& p : report["poses"]) {
    Pose pose;
    for (const auto& [name, xyz] : p["frames"].items()) pose[name] = {xyz[0], xyz[1], xyz[2]};
    poses.push_back(pose);
  }
  return poses;
}

// The largest extent of the frames' positions over the poses: the model's size.
double Size(const std::vector<Pose>& poses) {
  double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
  for (const Pose& pose : poses) {
    for (const auto& [name, p] : pose) {
      for (int i = 0; i < 3; ++i) low[i] = std::min(low[i], p[static_cast<std::size_t>(i)]);
      for (int i = 0; i < 3; ++i) high[i] = std::max(high[i], p[static_cast<std::size_t>(i)]);
    }
  }
  double size = 0;
  for (int i = 0; i < 3; ++i) size = std::max(size, high[i] - low[i]);
  return std::max(size, 1e-6);
}

void ExpectSamePose(const Pose& want, const Pose& got, double tolerance, const std::string& what) {
  for (const auto& [name, p] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      ADD_FAILURE() << what << ": frame " << name << " is missing";
      continue;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i], found->second[i], tolerance) << what << ": frame " << name << " axis " << i;
    }
  }
}

// Ticks of a set spread over its length, both ends included.
std::vector<double> SampleTicks(double length) {
  std::vector<double> ticks;
  for (int i = 0; i <= 8; ++i) ticks.push_back(length * i / 8.0);
  return ticks;
}

// --- Assimp, posing a glTF file on its own ------------------------------------

template <class Key, class Value, class Mix>
Value Sample(const Key* keys, unsigned count, double time, Value fallback, Mix mix) {
  if (count == 0) return fallback;
  if (time <= keys[0].mTime) return keys[0].mValue;
  for (unsigned k = 0; k + 1 < count; ++k) {
    if (time < keys[k + 1].mTime) {
      const double w = (time - keys[k].mTime) / (keys[k + 1].mTime - keys[k].mTime);
      return mix(keys[k].mValue, keys[k + 1].mValue, static_cast<float>(w));
    }
  }
  return keys[count - 1].mValue;
}

// World positions of Assimp's nodes at `seconds` of animation `index`, mirrored into
// the left-handed coordinates of Keyshear's poses.
Pose AssimpPose(const aiScene* scene, unsigned index, double seconds) {
  std::map<std::string, const aiNodeAnim*> channels;
  const aiAnimation* animation = scene->mAnimations[index];
  const double ticksPerSecond = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1.0;
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    channels[animation->mChannels[c]->mNodeName.C_Str()] = animation->mChannels[c];
  }
  const double time = seconds * ticksPerSecond;
  Pose pose;
  std::function<void(const aiNode*, const aiMatrix4x4&)> walk = [&](const aiNode* node, const aiMatrix4x4& parent) {
    aiMatrix4x4 local = node->mTransformation;
    const auto found = channels.find(node->mName.C_Str());
    if (found != channels.end()) {
      const aiNodeAnim* a = found->second;
      aiVector3D s, t;
      aiQuaternion r;
      node->mTransformation.Decompose(s, r, t);
      auto lerp = [](const aiVector3D& x, const aiVector3D& y, float w) { return x + (y - x) * w; };
      auto slerp = [](const aiQuaternion& x, const aiQuaternion& y, float w) {
        aiQuaternion out;
        aiQuaternion::Interpolate(out, x, y, w);
        return out;
      };
      t = Sample(a->mPositionKeys, a->mNumPositionKeys, time, t, lerp);
      r = Sample(a->mRotationKeys, a->mNumRotationKeys, time, r, slerp);
      s = Sample(a->mScalingKeys, a->mNumScalingKeys, time, s, lerp);
      local = aiMatrix4x4(s, r, t);
    }
    const aiMatrix4x4 world = parent * local;
    std::string name = node->mName.C_Str();
    // Assimp names an unnamed node "nodes[N]", Keyshear "Node_N".
    if (name.rfind("nodes[", 0) == 0 && name.back() == ']') name = "Node_" + name.substr(6, name.size() - 7);
    pose[name] = {world.a4, world.b4, -world.c4};
    for (unsigned i = 0; i < node->mNumChildren; ++i) walk(node->mChildren[i], world);
  };
  walk(scene->mRootNode, aiMatrix4x4());
  return pose;
}

// The frames both poses name.
Pose Common(const Pose& keyshear, const Pose& other) {
  Pose common;
  for (const auto& [name, p] : keyshear) {
    if (other.count(name) != 0) common[name] = p;
  }
  return common;
}

struct SetInfo {
  std::string name;
  double ticksPerSecond;
  double lengthTicks;
};

std::vector<SetInfo> Sets(const json& info) {
  std::vector<SetInfo> sets;
  for (const json& s : info["animation_sets"]) {
    sets.push_back({s["name"].is_string() ? s["name"].get<std::string>() : "", s["ticks_per_second"],
                    s["length_ticks"]});
  }
  return sets;
}

// --- export -------------------------------------------------------------------

class ExportOf : public testing::TestWithParam<std::string> {};

// Export, validate, read back: the same frames, meshes, bones and sets, posed the
// same at sampled ticks of every set; Assimp poses the export the same way too.
TEST_P(ExportOf, ValidatesAndPosesAsTheXFileBothInKeyshearAndInAssimp) {
  const std::string source = GetParam();
  TempFolder temp;
  const std::string glb = temp / "model.glb";
  const Result convert = RunCli({"convert", source, "-o", glb});
  ASSERT_EQ(0, convert.code) << convert.err;

  bool clean = false;
  const std::string verdict = Validate(glb, &clean);
  EXPECT_TRUE(clean) << verdict;
  EXPECT_NE(std::string::npos, verdict.find("errors=0 warnings=0")) << verdict;

  const json want = RunJson({"info", source, "--json"});
  const json got = RunJson({"info", glb, "--json"});
  ASSERT_TRUE(want.is_object() && got.is_object());
  EXPECT_EQ(want["frames"], got["frames"]);
  ASSERT_EQ(want["meshes"].size(), got["meshes"].size());
  std::set<std::string> frames;
  for (const json& f : want["frames"]) frames.insert(f["name"].get<std::string>());
  for (std::size_t m = 0; m < want["meshes"].size(); ++m) {
    const json& a = want["meshes"][m];
    const json& b = got["meshes"][m];
    EXPECT_EQ(a["name"], b["name"]);
    EXPECT_EQ(a["frame"], b["frame"]);
    EXPECT_EQ(a["vertices"], b["vertices"]);
    EXPECT_EQ(a["faces"], b["faces"]);
    // Bones without a frame follow the mesh's frame; glTF names them by that frame.
    std::vector<std::string> bones;
    for (const json& bone : a["bones"]) {
      if (frames.count(bone.get<std::string>()) != 0) bones.push_back(bone);
    }
    std::vector<std::string> gotBones;
    for (const json& bone : b["bones"]) {
      if (bone != a["frame"] || std::count(bones.begin(), bones.end(), bone.get<std::string>()) != 0) {
        gotBones.push_back(bone);
      }
    }
    EXPECT_EQ(bones, gotBones) << a["name"];
  }
  const std::vector<SetInfo> wantSets = Sets(want), gotSets = Sets(got);
  ASSERT_EQ(wantSets.size(), gotSets.size());

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(glb, 0);
  ASSERT_NE(nullptr, scene) << importer.GetErrorString();
  ASSERT_EQ(wantSets.size(), scene->mNumAnimations);

  for (std::size_t s = 0; s < wantSets.size(); ++s) {
    EXPECT_EQ(wantSets[s].name, gotSets[s].name);
    const std::vector<double> ticks = SampleTicks(wantSets[s].lengthTicks);
    std::vector<double> gltfTicks;
    for (double t : ticks) gltfTicks.push_back(t / wantSets[s].ticksPerSecond * 4800.0);
    const std::vector<Pose> x = Poses(source, static_cast<int>(s), ticks);
    const std::vector<Pose> back = Poses(glb, static_cast<int>(s), gltfTicks);
    ASSERT_EQ(x.size(), back.size());
    const double tolerance = 1e-4 * Size(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::string what = wantSets[s].name + " at tick " + std::to_string(ticks[i]);
      ExpectSamePose(x[i], back[i], tolerance, "read back, " + what);
      // The last tick wraps to the start in Keyshear's looping sets; Assimp clamps.
      if (i + 1 == x.size()) continue;
      const Pose assimp = AssimpPose(scene, static_cast<unsigned>(s), ticks[i] / wantSets[s].ticksPerSecond);
      const Pose common = Common(x[i], assimp);
      EXPECT_EQ(common.size(), x[i].size()) << "Assimp names other frames";
      ExpectSamePose(common, assimp, tolerance, "Assimp, " + what);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AnimatedModels, ExportOf,
                         testing::Values(kCorpus + "x/anim_test.x", kCorpus + "x/Testwuson.X", kKorvath),
                         [](const testing::TestParamInfo<std::string>& param) {
                           const std::string name = fs::path(param.param).stem().string();
                           std::string clean;
                           for (char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return clean;
                         });

// A .gltf keeps its buffer and its textures (TGA converted to PNG) beside it; the
// validator reads them from there.
TEST(GltfExport, TextGltfWritesItsBufferAndImagesBeside) {
  TempFolder temp;
  const std::string out = temp / "cube.gltf";
  const Result r = RunCli({"convert", kCorpus + "x/kwxport_test_cubewithvcolors.x", "-o", out});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(fs::exists(temp / "cube.bin"));
  for (const char* image : {"bottom.png", "top.png", "updown.png"}) EXPECT_TRUE(fs::exists(temp / image)) << image;
  bool clean = false;
  const std::string verdict = Validate(out, &clean);
  EXPECT_TRUE(clean) << verdict;
}

// Images embedded in a .glb go beside the .x it is saved as, but a different file of
// the same name is never written over: the save is refused before anything is written.
// A copy holding the same bytes, from an earlier save, is no obstacle.
TEST(GltfImport, EmbeddedImagesNeverReplaceAnotherFileBesideTheSavedX) {
  TempFolder temp;
  const std::string glb = temp / "cube.glb";
  ASSERT_EQ(0, RunCli({"convert", kCorpus + "x/kwxport_test_cubewithvcolors.x", "-o", glb}).code);
  const std::string x = temp / "cube.x";
  const Result first = RunCli({"convert", glb, "-o", x, "--format", "text"});
  ASSERT_EQ(0, first.code) << first.err;
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    if (entry.path().extension() == ".png") images.push_back(entry.path());
  }
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(0, RunCli({"convert", glb, "-o", x, "--format", "text"}).code) << "the same images again";

  fs::remove(x);
  { std::ofstream(images[0], std::ios::binary | std::ios::trunc) << "the user's own picture"; }
  const Result clash = RunCli({"convert", glb, "-o", x, "--format", "text"});
  EXPECT_EQ(1, clash.code);
  EXPECT_NE(std::string::npos, clash.err.find(images[0].filename().string())) << clash.err;
  EXPECT_FALSE(fs::exists(x));
  std::ifstream kept(images[0], std::ios::binary);
  EXPECT_EQ("the user's own picture", std::string(std::istreambuf_iterator<char>(kept), {}));
}

// A .glb holds its textures: render draws them from the file's own images, with
// nothing beside it. Each damaged image is one warning naming it, and the model draws
// as it does without textures.
TEST(GltfImport, RenderDrawsTheImagesTheFileHolds) {
  TempFolder temp;
  const std::string source = kCorpus + "x/kwxport_test_cubewithvcolors.x";
  const std::string glb = temp / "cube.glb";
  ASSERT_EQ(0, RunCli({"convert", source, "-o", glb}).code);
  // The .x alone in a folder: none of its textures can be found.
  fs::copy_file(source, temp / "plain.x");
  auto render = [&](const std::string& model, const std::string& picture, std::vector<unsigned>* pixels) {
    const Result r = RunCli({"render", model, "-o", picture, "--size", "64x64"});
    int w = 0, h = 0;
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(tools_test::DecodeOwnPng(tools_test::ReadBytes(picture), &w, &h, pixels)) << picture;
    return r.err;
  };
  auto dark = [](const std::vector<unsigned>& pixels) {  // the arrows and letters of the textures
    size_t n = 0;
    for (unsigned p : pixels) n += ((p >> 16) & 255) < 48 && ((p >> 8) & 255) < 48 && (p & 255) < 48;
    return n;
  };
  std::vector<unsigned> plain, textured, damaged;
  render(temp / "plain.x", temp / "plain.png", &plain);
  EXPECT_EQ("", render(glb, temp / "glb.png", &textured));
  EXPECT_EQ(0u, dark(plain));
  EXPECT_GT(dark(textured), textured.size() / 100);

  // Every embedded PNG's pixel data overwritten.
  std::string bytes = tools_test::ReadBytes(glb);
  int images = 0;
  for (size_t at = bytes.find("IDAT"); at != std::string::npos; at = bytes.find("IDAT", at + 24), ++images)
    for (size_t i = at + 4; i < at + 24 && i < bytes.size(); ++i) bytes[i] = '\xff';
  ASSERT_EQ(3, images);
  std::ofstream(temp / "damaged.glb", std::ios::binary) << bytes;
  const std::string err = render(temp / "damaged.glb", temp / "damaged.png", &damaged);
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(3u, lines.size()) << err;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "damaged_image" + std::to_string(i) + ".png";
    EXPECT_EQ(0u, lines[i].find("keyshear-cli: warning: texture '" + name + "' not loaded: " + temp / "damaged.glb" +
                                " (embedded image " + name + "): the PNG "))
        << lines[i];
  }
  tools_test::ExpectLikeReference(temp / "plain.png", temp / "damaged.png");
}

// split writes glTF when OUT is named so; --format must agree with the name.
TEST(GltfExport, SplitWritesGltfAndFormatsMustMatchTheName) {
  TempFolder temp;
  const std::string out = temp / "halves.glb";
  const std::string wuson = kCorpus + "x/Testwuson.X";
  const Result r = RunCli({"split", wuson, "-o", out, "--set", "First=Wuson_Run:0-200", "--set", "Second=Wuson_Run:200-400"});
  ASSERT_EQ(0, r.code) << r.err;
  const json info = RunJson({"info", out, "--json"});
  ASSERT_EQ(2u, info["animation_sets"].size());
  EXPECT_EQ("First", info["animation_sets"][0]["name"]);
  EXPECT_EQ("glb", info["format"]);
  bool clean = false;
  EXPECT_TRUE((Validate(out, &clean), clean));

  EXPECT_EQ(2, RunCli({"convert", wuson, "-o", temp / "a.glb", "--format", "text"}).code);
  EXPECT_EQ(2, RunCli({"convert", wuson, "-o", temp / "a.x", "--format", "glb"}).code);
  EXPECT_EQ(2, RunCli({"convert", wuson, "-o", temp / "a.x"}).code);
  EXPECT_EQ(0, RunCli({"convert", wuson, "-o", temp / "a.bin.gltf", "--format", "gltf"}).code);
}

// --- import ---------------------------------------------------------------------

class CorpusGltf : public testing::TestWithParam<std::string> {};

// A file made by another tool opens, poses as Assimp poses it, and saved as .x
// reads again with the same poses.
TEST_P(CorpusGltf, PosesAsAssimpAndSurvivesASaveAsX) {
  const std::string file = kCorpus + "gltf/" + GetParam();
  TempFolder temp;
  const json info = RunJson({"info", file, "--json"});
  ASSERT_TRUE(info.is_object());
  ASSERT_FALSE(info["meshes"].empty());
  EXPECT_FALSE(info["meshes"][0]["bones"].empty());
  const std::vector<SetInfo> sets = Sets(info);
  ASSERT_EQ(1u, sets.size());

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file, 0);
  ASSERT_NE(nullptr, scene) << importer.GetErrorString();
  ASSERT_EQ(1u, scene->mNumAnimations);

  const std::string x = temp / "saved.x";
  const Result save = RunCli({"convert", file, "-o", x, "--format", "text"});
  ASSERT_EQ(0, save.code) << save.err;

  const std::vector<double> ticks = SampleTicks(sets[0].lengthTicks);
  const std::vector<Pose> poses = Poses(file, 0, ticks);
  const std::vector<Pose> saved = Poses(x, 0, ticks);
  ASSERT_EQ(ticks.size(), poses.size());
  const double tolerance = 1e-4 * Size(poses);
  std::size_t compared = 0;
  for (std::size_t i = 0; i + 1 < ticks.size(); ++i) {
    const std::string what = GetParam() + " at tick " + std::to_string(ticks[i]);
    const Pose assimp = AssimpPose(scene, 0, ticks[i] / 4800.0);
    const Pose common = Common(poses[i], assimp);
    compared += common.size();
    ExpectSamePose(common, assimp, tolerance, "Assimp, " + what);
    // .x keys lie on whole ticks: a key time moves by up to half a tick.
    ExpectSamePose(poses[i], saved[i], 5 * tolerance, "saved as .x, " + what);
  }
  EXPECT_GT(compared, 0u) << "no frame name in common with Assimp";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusGltf, testing::Values("RiggedSimple.gltf", "RiggedFigure.gltf", "SimpleSkin.gltf"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return fs::path(param.param).stem().string();
                         });

}  // namespace
