// keyshear-cli sets and merge, and what info says of a set's rate, on the small model
// of the set management tests; Assimp, reading the saved files on its own, sees the
// same sets, rates and keys.
#include <gtest/gtest.h>

#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "set_test_model.h"

namespace {

using cli_test::Json;
using cli_test::JsonValue;
using cli_test::Result;
using cli_test::RunCli;

// What Assimp reads of a file's animations: name, ticks per second and the times of
// the translation keys of the first channel, in file order.
struct AssimpAnimation {
  std::string name;
  double ticksPerSecond = 0;
  // In ticks as the file stores them, not in seconds. Empty when the animation has no channel or
  // its first channel has no position keys.
  std::vector<double> translationTimes;
};

// A file Assimp cannot read records a failure and gives an empty list, so callers assert the count
// before they index into it. Names and times are copied out because the scene belongs to the
// importer and is freed with it on return.
std::vector<AssimpAnimation> AssimpAnimations(const std::string& file) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file, 0);
  EXPECT_NE(nullptr, scene) << importer.GetErrorString();
  std::vector<AssimpAnimation> result;
  if (scene == nullptr) return result;
  for (unsigned i = 0; i < scene->mNumAnimations; ++i) {
    const aiAnimation* animation = scene->mAnimations[i];
    AssimpAnimation a{animation->mName.C_Str(), animation->mTicksPerSecond, {}};
    if (animation->mNumChannels > 0) {
      const aiNodeAnim* channel = animation->mChannels[0];
      for (unsigned k = 0; k < channel->mNumPositionKeys; ++k) a.translationTimes.push_back(channel->mPositionKeys[k].mTime);
    }
    result.push_back(a);
  }
  return result;
}

class CliSets : public ::testing::Test {
 protected:
  // No rate is passed, so the text has no AnimTicksPerSecond and the sets are read at the assumed
  // 4800.
  void SetUp() override { model = folder.Write("model.x", set_test::ModelText()); }

  // A failed run is recorded but its output is still parsed, since the fatal ASSERT macros cannot
  // be used in a function that returns a value.
  JsonValue Info(const std::string& file) {
    const Result info = RunCli({"info", file, "--json"});
    EXPECT_EQ(0, info.code) << info.err;
    return Json(info.out);
  }
  std::vector<std::string> Names(const std::string& file) {
    std::vector<std::string> names;
    // Held in a variable because the loop walks items inside this tree; with a temporary in the
    // range expression they could be gone before the first pass.
    const JsonValue root = Info(file);
    for (const JsonValue& set : root.Find("animation_sets")->items) names.push_back(set.Find("name")->text);
    return names;
  }

  set_test::TempFolder folder;
  std::string model;
};

TEST_F(CliSets, InfoTellsAnAssumedRateFromAGivenOne) {
  const JsonValue assumed = Info(model);
  EXPECT_FALSE(assumed.Find("animation_sets")->items[0].Find("ticks_per_second_given")->boolean);
  EXPECT_NE(std::string::npos, RunCli({"info", model}).out.find("[0] Walk: 4800 ticks/s (assumed), 20 ticks"));

  // The stated rate equals the assumed one, so the two files differ in whether a rate is given and
  // not in its value. A flag worked out from the number 4800 alone would fail here.
  const std::string given = folder.Write("given.x", set_test::ModelText("4800"));
  EXPECT_TRUE(Info(given).Find("animation_sets")->items[0].Find("ticks_per_second_given")->boolean);
  EXPECT_NE(std::string::npos, RunCli({"info", given}).out.find("[0] Walk: 4800 ticks/s, 20 ticks"));

  // A save states the rate.
  const std::string out = folder / "out.x";
  ASSERT_EQ(0, RunCli({"convert", model, "-o", out, "--format", "binary"}).code);
  EXPECT_TRUE(Info(out).Find("animation_sets")->items[0].Find("ticks_per_second_given")->boolean);
  const std::vector<AssimpAnimation> seen = AssimpAnimations(out);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(4800.0, seen[0].ticksPerSecond);
}

// Each option names sets as the options before it left them, so moving one changes what the later
// ones refer to.
TEST_F(CliSets, ChangesApplyInTheOrderGiven) {
  const std::string out = folder / "out.x";
  // The rename stores the space as an underscore, hence Walk_Cycle from here on. In --order, index
  // 1 still means Run, as the sets then stand Walk_Cycle, Run, Jump. Afterwards index 0 is Jump,
  // so "0=30" sets Jump's rate. "walk_cycle" finds its set although the case differs, and
  // --keep-speed belongs to the --ticks-per-second just before it. Deleting Run leaves the two
  // sets checked below.
  const Result r = RunCli({"sets", model, "-o", out, "--format", "text", "--rename", "Walk=Walk Cycle",
                           "--order", "Jump,Walk_Cycle,1", "--playback", "Walk_Cycle=once", "--ticks-per-second",
                           "0=30", "--ticks-per-second", "walk_cycle=2400", "--keep-speed", "--delete", "Run",
                           "--close-loop", "Walk_Cycle"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(out + ": text, 2 animation sets: Jump, Walk_Cycle\n", r.out);
  const JsonValue root = Info(out);
  const JsonValue& jump = root.Find("animation_sets")->items[0];
  const JsonValue& walk = root.Find("animation_sets")->items[1];
  EXPECT_EQ(30.0, jump.Find("ticks_per_second")->number);
  EXPECT_EQ("once", walk.Find("playback")->text);
  EXPECT_EQ(2400.0, walk.Find("ticks_per_second")->number);
  EXPECT_EQ(10.0, walk.Find("length_ticks")->number);  // keys at 0, 5 and 10 of 2400 a second
  const std::vector<AssimpAnimation> seen = AssimpAnimations(out);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("Jump", seen[0].name);
  EXPECT_EQ("Walk_Cycle", seen[1].name);
  // Assimp keeps one rate for a whole file (the last AnimTicksPerSecond), so the
  // rates of a file whose sets differ in theirs are not compared with it.
  EXPECT_EQ(2400.0, seen[1].ticksPerSecond);
  // These are the Hips keys. Going from 4800 to 2400 with --keep-speed halves their ticks, 0, 10,
  // 20 to 0, 5, 10, so the set still lasts 20/4800 = 10/2400 of a second.
  EXPECT_EQ((std::vector<double>{0, 5, 10}), seen[1].translationTimes);
  // Tick 10 is the last key, which had x = 2 in the model; --close-loop gives it the first key's
  // value without adding a key or lengthening the set.
  const Result pose = RunCli({"pose", out, "Walk_Cycle", "10"});
  // Copied, not bound by reference, because the parsed tree is a temporary that ends with this
  // statement.
  const JsonValue hips = *Json(pose.out).Find("poses")->items.at(0).Find("frames")->Find("Hips");
  EXPECT_NEAR(0.0, hips.items.at(0).number, 1e-3);  // the loop closed: back where it started

  // Keys that meet on one tick are noted.
  const Result merged = RunCli({"sets", model, "-o", out, "--ticks-per-second", "Walk=240", "--keep-speed"});
  // From 4800 to 240 the ticks shrink twentyfold: the Hips keys 0, 10, 20 land on 0, 0.5 and 1,
  // and the middle one has no whole tick to itself. The Leg keys land on 0 and 1, so one key is
  // lost in all. That is a note on the error stream, not a failure. The set is still called Walk
  // because the earlier run saved to another file.
  EXPECT_EQ(0, merged.code);
  EXPECT_NE(std::string::npos, merged.err.find("Walk=240: 1 key fell on the tick of another and was dropped"))
      << merged.err;
}

TEST_F(CliSets, RefusedChangesWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    // 1 when the arguments parse but the model's sets or the value's range refuse the change, 2
    // when the command line itself is malformed. So "Walk=0" gives 1 and "Walk=fast" gives 2.
    int code;
    std::string message;
  } cases[] = {
      {{"--rename", "Walk=RUN"}, 1, "--rename Walk=RUN: An animation set named 'Run' already exists."},
      {{"--order", "Walk,Run"}, 1, "--order Walk,Run: The order must list every animation set once: 'Jump' is missing."},
      {{"--order", "Walk,Run,Jump,walk"}, 1, "'Walk' is listed twice."},
      {{"--delete", "Sprint"}, 1, "no animation set 'Sprint'"},
      {{"--rename", "Walk=Stroll", "--delete", "Walk"}, 1, "no animation set 'Walk'"},  // it was renamed first
      {{"--ticks-per-second", "Walk=0"}, 1, "Ticks per second must be 1 or more."},
      {{"--playback", "Walk=sometimes"}, 2, "expected SET=loop or SET=once"},
      {{"--keep-speed"}, 2, "--keep-speed must follow a --ticks-per-second"},
      {{"--ticks-per-second", "Walk=fast"}, 2, "expected SET=N"},
      {{}, 2, "nothing to change"},
  };
  for (const Case& c : cases) {
    // The cases share one path, so a file written by one of them would also fail the existence
    // check of those after it.
    const std::string out = folder / "refused.x";
    std::vector<std::string> args = {"sets", model, "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunCli(args);
    EXPECT_EQ(c.code, r.code) << c.message;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
}


// The source brings one set of each kind: Walk clashes with a name in the model and has an
// animation for the absent Tail, Fly drives nothing the model has, and Wave fits as it is.
TEST_F(CliSets, MergeAddsSetsAndReportsWhatItDid) {
  const std::string other = folder.Write("other.x", set_test::kSetsOnly);
  const std::string out = folder / "merged.x";
  const std::string report = folder / "report.json";
  const Result r = RunCli({"merge", model, "--from", other, "-o", out, "--report", report});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ("Added 'Walk' as 'Walk_2' (1 animation)\n"
            "Added 'Wave' (1 animation)\n"
            "Dropped from 'Walk' the animations of frames the model does not have: Tail\n"
            "Not added: 'Fly' (none of its animations drives a frame of the model)\n" +
                out + ": text, 5 animation sets: Walk, Run, Jump, Walk_2, Wave\n",
            r.out);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const JsonValue json = Json(text.str());
  const JsonValue& added = json.Find("added")->items.at(0);
  EXPECT_EQ("Walk_2", added.Find("name")->text);
  EXPECT_EQ("Walk", added.Find("source_name")->text);
  EXPECT_TRUE(added.Find("renamed")->boolean);
  EXPECT_EQ("Tail", json.Find("dropped")->items.at(0).Find("frames")->items.at(0).text);
  EXPECT_EQ("Fly", json.Find("skipped")->items.at(0).text);
  // The merged set keeps its source's 24 ticks per second beside the model's sets at 4800.
  EXPECT_EQ(24.0, Info(out).Find("animation_sets")->items[3].Find("ticks_per_second")->number);
  const std::vector<AssimpAnimation> seen = AssimpAnimations(out);
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ("Walk_2", seen[3].name);
  // The keys keep their source ticks; rescaled to 4800 a second, the last would be at 4800.
  EXPECT_EQ((std::vector<double>{0, 24}), seen[3].translationTimes);

  // --from-set picks sets of the source, by index or name.
  ASSERT_EQ(0, RunCli({"merge", model, "--from", model, "--from-set", "jump", "--from-set", "0", "-o", out}).code);
  // The model is merged into itself, so both picked sets clash and get a suffix. They are added in
  // the order of the options, Jump before Walk, not in the order of the source, and "jump" matches
  // whatever its case.
  EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump", "Jump_2", "Walk_2"}), Names(out));
}

TEST_F(CliSets, MergeThatAddsNothingWritesNothing) {
  struct Case {
    std::string source;
    std::vector<std::string> extra;
    // A part of the expected error text. The last case breaks off inside a key, so its error must
    // name the file and a line.
    std::string message;
  } cases[] = {
      {set_test::kSetsOnly, {"--from-set", "Fly"}, "None of the animations drives a frame of the model"},
      {set_test::kSetsOnly, {"--from-set", "Swim"}, "no animation set 'Swim'"},
      {"xof 0303txt 0032\nAnimationSet Walk { Animation { {Hips} AnimationKey { 2; 2; 0;3;", {}, "source.x: line"},
  };
  for (const Case& c : cases) {
    const std::string out = folder / "merged.x";
    // Each case overwrites source.x with its own text before the command runs.
    std::vector<std::string> args = {"merge", model, "--from", folder.Write("source.x", c.source), "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = RunCli(args);
    EXPECT_EQ(1, r.code) << c.message;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A missing --from is a usage error and exits with 2, unlike the merges above, which start and
  // then fail with 1.
  EXPECT_EQ(2, RunCli({"merge", model, "-o", folder / "merged.x"}).code);  // no --from
}

}  // namespace
