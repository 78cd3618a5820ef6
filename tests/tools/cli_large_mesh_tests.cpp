// keyshear-cli on a model whose skinned mesh has 90,000 vertices, more than 16-bit
// indices address: it reads, cuts a set out of it and renders it like any other.
#include <gtest/gtest.h>

#include <string>

#include "cli_test_support.h"
#include "large_model.h"

namespace {

using cli_test::Json;
using cli_test::Result;
using cli_test::RunCli;
using cli_test::TempFolder;

TEST(KeyshearCliLargeMesh, InfoSplitAndRender) {
  TempFolder folder;
  std::string why;
  ASSERT_TRUE(model_test::WriteLargeSkinnedModel(folder / "large.x", &why)) << why;

  const Result split = RunCli({"split", folder / "large.x", "-o", folder / "cut.x", "--set", "Middle=Bend:10-40"});
  ASSERT_EQ(0, split.code) << split.err;
  const Result info = RunCli({"info", folder / "cut.x", "--json"});
  ASSERT_EQ(0, info.code) << info.err;
  const cli_test::JsonValue root = Json(info.out);
  const cli_test::JsonValue& mesh = root.Find("meshes")->items.at(0);
  EXPECT_EQ("Grid", mesh.Find("name")->text);
  EXPECT_EQ(static_cast<double>(model_test::kLargeGridVertices), mesh.Find("vertices")->number);
  EXPECT_EQ(static_cast<double>(model_test::kLargeGridFaces), mesh.Find("faces")->number);
  const cli_test::JsonValue& set = root.Find("animation_sets")->items.at(0);
  EXPECT_EQ("Middle", set.Find("name")->text);
  EXPECT_EQ(30.0, set.Find("length_ticks")->number);

  const Result render = RunCli({"render", folder / "cut.x", "-o", folder / "cut.png", "--size", "64x64"});
  EXPECT_EQ(0, render.code) << render.err;
}

}  // namespace
