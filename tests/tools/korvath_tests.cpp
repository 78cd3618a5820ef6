// The default model the build generates: what the desktop program opens at start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_json.h"
#include "png_test_support.h"

namespace {

// Drives the keyshear-cli entry point in process on the generated Korvath.x model and checks what
// comes back. The first two tests go through RunJson, which turns the command's standard output
// into a JsonValue that they search by key. The last test calls Run itself, because its result is
// a PNG file that is then compared with a stored picture.
const std::string kData = std::string(KEYSHEAR_BINARY_DIR) + "/app/Data/";

// Takes args by value so that the program name can be put in front. The argv pointers lead into
// the strings of args, so they are gathered only after that insertion and args must stay unchanged
// until Run returns.
keyshear_cli::JsonValue RunJson(std::vector<std::string> args) {
  args.insert(args.begin(), "keyshear-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  EXPECT_EQ(0, keyshear_cli::Run(static_cast<int>(argv.size()), argv.data(), out, err)) << err.str();
  keyshear_cli::JsonValue value;
  std::string error;
  EXPECT_TRUE(keyshear_cli::ParseJson(out.str(), &value, &error)) << error;
  return value;
}

TEST(Korvath, ASkinnedTexturedCreatureWithOneLongTake) {
  const keyshear_cli::JsonValue info = RunJson({"info", kData + "Korvath.x", "--json"});
  ASSERT_EQ(1u, info.Find("meshes")->items.size());
  const keyshear_cli::JsonValue& mesh = info.Find("meshes")->items[0];
  const size_t bones = mesh.Find("bones")->items.size();
  EXPECT_GE(bones, 20u);
  EXPECT_LE(bones, 40u);
  ASSERT_EQ(1u, mesh.Find("materials")->items.size());
  const std::string texture = mesh.Find("materials")->items[0].Find("texture")->text;
  EXPECT_TRUE(std::filesystem::exists(kData + texture)) << texture;

  ASSERT_EQ(1u, info.Find("animation_sets")->items.size());
  const keyshear_cli::JsonValue& take = info.Find("animation_sets")->items[0];
  EXPECT_EQ(4800.0, take.Find("ticks_per_second")->number);
  // 43200 ticks at 4800 per second make a take of 9 seconds.
  EXPECT_EQ(43200.0, take.Find("length_ticks")->number);
  EXPECT_EQ(bones, take.Find("animations")->items.size());
}

TEST(Korvath, TheTakeHoldsFourDistinctActions) {
  // Middles of idle, walk, run and attack, and the rest pose between two actions.
  const keyshear_cli::JsonValue poses =
      RunJson({"pose", kData + "Korvath.x", "0", "4800", "16800", "28800", "37000", "9600"});
  std::vector<std::vector<double>> hands;
  for (const auto& pose : poses.Find("poses")->items) {
    std::vector<double> v;
    for (const char* frame : {"Hand_L", "Hand_R", "Toe_L", "Head"}) {
      for (const auto& c : pose.Find("frames")->Find(frame)->items) v.push_back(c.number);
    }
    hands.push_back(v);
  }
  // Stops here on a wrong count, because the loops below index five entries.
  ASSERT_EQ(5u, hands.size());
  for (size_t a = 0; a < 5; ++a) {
    for (size_t b = a + 1; b < 5; ++b) {
      double distance = 0.0;
      // The largest difference in a single coordinate decides, so one clearly moved hand, toe or
      // head is enough to tell two poses apart.
      for (size_t i = 0; i < hands[a].size(); ++i) distance = std::max(distance, std::fabs(hands[a][i] - hands[b][i]));
      EXPECT_GT(distance, 0.5) << "poses " << a << " and " << b;
    }
  }
}

TEST(Korvath, AWalkingPoseLooksAsItsReference) {
  const std::string out = std::string(KEYSHEAR_BINARY_DIR) + "/korvath_walk_64.test.png";
  std::vector<std::string> args = {"keyshear-cli", "render", kData + "Korvath.x", "-o", out, "--size", "64x64",
                                   "--set", "0", "--tick", "16800"};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream log;
  ASSERT_EQ(0, keyshear_cli::Run(static_cast<int>(argv.size()), argv.data(), log, log)) << log.str();
  tools_test::ExpectLikeReference(std::string(KEYSHEAR_TEST_DATA_DIR) + "/tools/korvath_walk_64.png", out);
  // Reached even when the pictures differ: a fatal assertion inside ExpectLikeReference returns
  // only from that helper.
  std::filesystem::remove(out);
}

}  // namespace
