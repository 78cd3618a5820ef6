// keyshear-cli: its commands run in-process through keyshear_cli::Run, and the built
// program itself for exit statuses and a whole split, on corpus files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <d3dx9.h>

#include "animated_model.h"
#include "cli.h"
#include "cli_json.h"
#include "model_files.h"
#include "model_sets.h"
#include "set_management.h"
#include "set_ticks.h"
#include "cli_test_support.h"
#include "png_test_support.h"
#include "xfile_document.h"

namespace {

namespace fs = std::filesystem;
using keyshear_cli::JsonValue;
using cli_test::Json;
using cli_test::Result;
using cli_test::RunCli;
using cli_test::TempFolder;

const std::string kCorpus = std::string(KEYSHEAR_CORPUS_DIR) + "/x/";
// Many checks below depend on this model's layout: Wuson_Run is set 0 with 4640 ticks, Wuson_Walk
// is set 1 with 17280 ticks, and the highest set index is 2. Replacing the file means revisiting
// those numbers.
const std::string kWuson = kCorpus + "Testwuson.X";

// Reads the bytes unchanged, with no newline translation, so that results can be compared exactly
// and PNG data can be decoded. A file that cannot be opened gives an empty string rather than an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asks the info command for the names, so callers see the sets as a user would, in the order info
// lists them. If the output has no animation_sets member the list is empty, and the caller's
// comparison fails.
std::vector<std::string> SetNames(const std::string& file) {
  const Result info = RunCli({"info", file, "--json"});
  EXPECT_EQ(0, info.code) << info.err;
  std::vector<std::string> names;
  const JsonValue root = Json(info.out);
  if (const JsonValue* sets = root.Find("animation_sets")) {
    for (const JsonValue& set : sets->items) names.push_back(set.Find("name")->text);
  }
  return names;
}

// Frame name -> world position, one map per tick.
std::vector<std::map<std::string, std::vector<double>>> Poses(const std::string& file, const std::string& set,
                                                              const std::vector<int>& ticks) {
  // All ticks go into one pose command, so the model is loaded once per call. Callers rely on
  // result[i] being the pose at ticks[i].
  std::vector<std::string> args = {"pose", file, set};
  for (int t : ticks) args.push_back(std::to_string(t));
  const Result r = RunCli(args);
  EXPECT_EQ(0, r.code) << r.err;
  std::vector<std::map<std::string, std::vector<double>>> result;
  const JsonValue root = Json(r.out);
  for (const JsonValue& pose : root.Find("poses")->items) {
    std::map<std::string, std::vector<double>> frames;
    // Each frame's value is a JSON array of coordinates, copied in order, so index 0 is x.
    for (const auto& [name, value] : pose.Find("frames")->members) {
      for (const JsonValue& c : value.items) frames[name].push_back(c.number);
    }
    result.push_back(frames);
  }
  return result;
}

// The local transform animation `j` of `set` gives its frame at `position` seconds:
// scale, then rotation, then translation.
D3DXMATRIX LocalTransform(ID3DXKeyframedAnimationSet* set, UINT j, double position) {
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  // GetSRT takes its outputs in the order scale, rotation, translation, hence &r between the two
  // vectors.
  EXPECT_EQ(S_OK, set->GetSRT(position, j, &s, &r, &t));
  D3DXMATRIX scale, rotation, translation, result;
  D3DXMatrixScaling(&scale, s.x, s.y, s.z);
  D3DXMatrixRotationQuaternion(&rotation, &r);
  D3DXMatrixTranslation(&translation, t.x, t.y, t.z);
  // D3DX transforms row vectors, so the left factor acts first. Swapping the factors would rotate
  // before scaling, or scale the translation too, and the result would no longer match the frame's
  // matrix.
  D3DXMatrixMultiply(&result, &scale, &rotation);
  D3DXMatrixMultiply(&result, &result, &translation);
  return result;
}

// Equal sizes, together with every wanted name being found, mean that both poses hold the same
// frames. The assertions leave only this helper, so the calling test goes on to its next tick;
// where tells the failures apart.
void ExpectSamePoses(const std::map<std::string, std::vector<double>>& want,
                     const std::map<std::string, std::vector<double>>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  for (const auto& [name, position] : want) {
    const auto it = got.find(name);
    ASSERT_NE(got.end(), it) << where << ": " << name;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(position[i], it->second[i], 1e-5) << where << ": " << name;
  }
}

// Compares where the frames end up rather than the stored keys, since a cut may need keys that the
// source did not have. The source is posed once, and each output form is then checked against
// those same positions.
TEST(KeyshearCli, SplitRunIntoHalvesInEachFormKeepsThePoses) {
  TempFolder folder;
  // Wuson_Run is 4640 ticks long. Ticks are compared inside each half: a pose at a
  // set's very end is held a hair short of it, and the halves end sooner.
  const std::vector<int> firstTicks = {0, 160, 1000, 2000, 2319};
  const std::vector<int> secondTicks = {0, 333, 1500, 2319};
  // Joins both halves' ticks into one list on the source's time line. Entries 0 to 4 are the first
  // half's ticks; entries 5 to 8 are the second half's moved by 2320, so its tick 333 is source
  // tick 2653.
  std::vector<int> sourceTicks = firstTicks;
  for (int t : secondTicks) sourceTicks.push_back(2320 + t);
  const auto source = Poses(kWuson, "Wuson_Run", sourceTicks);

  for (const std::string form : {"binary", "text", "compressed"}) {
    const std::string out = folder / ("halves_" + form + ".x");
    // The two definitions name the same source in both accepted ways, by name and by index 0. The
    // space in First Half cannot be kept in the stored name, so the command must say on stderr
    // what it stored instead.
    const Result split = RunCli({"split", kWuson, "-o", out, "--format", form, "--set", "First Half=Wuson_Run:0-2320",
                                 "--set", "Second_Half=0:2320-4640"});
    ASSERT_EQ(0, split.code) << split.err;
    EXPECT_NE(std::string::npos, split.err.find("stored as First_Half")) << split.err;

    const JsonValue info = Json(RunCli({"info", out, "--json"}).out);
    EXPECT_EQ(form, info.Find("format")->text);
    ASSERT_EQ((std::vector<std::string>{"First_Half", "Second_Half"}), SetNames(out)) << form;
    for (const JsonValue& set : info.Find("animation_sets")->items) {
      // A cut must take over the source's tick rate and playback mode; only the length changes, to
      // 2320 for each half.
      EXPECT_EQ(4800.0, set.Find("ticks_per_second")->number);
      EXPECT_EQ(2320.0, set.Find("length_ticks")->number);
      EXPECT_EQ("loop", set.Find("playback")->text);
    }

    const auto first = Poses(out, "First_Half", firstTicks);
    const auto second = Poses(out, "Second_Half", secondTicks);
    for (size_t i = 0; i < firstTicks.size(); ++i) {
      ExpectSamePoses(source[i], first[i], form + " first half, tick " + std::to_string(firstTicks[i]));
    }
    for (size_t i = 0; i < secondTicks.size(); ++i) {
      // The second half's poses follow the first's five in source, so its tick 333, at i = 1, is
      // compared with source[6].
      ExpectSamePoses(source[firstTicks.size() + i], second[i],
                      form + " second half, tick " + std::to_string(secondTicks[i]));
    }
  }
}

// A take whose last key lies at tick 55 of 4800 per second, where the period times the
// rate is 54.99999...: it is 55 ticks long for info, split and duplicate, and its pose
// at tick 55 is the last key's.
TEST(KeyshearCli, TheLastTickOfATakeCounts) {
  TempFolder folder;
  const std::string take = folder / "take.x";
  // The x coordinate equals the tick at both keys, 0 and 55, so linear interpolation makes the
  // expected x the tick itself. The temporary stream closes at the end of the statement, so the
  // file is complete before a command reads it.
  std::ofstream(take) << "xof 0303txt 0032\nFrame Bone { }\nAnimTicksPerSecond { 4800; }\n"
                         "AnimationSet Take { Animation { { Bone } AnimationKey { 2; 2; 0;3;0,0,0;;, 55;3;55,0,0;;; } } }\n";
  EXPECT_EQ(55.0, Json(RunCli({"info", take, "--json"}).out).Find("animation_sets")->items[0].Find("length_ticks")->number);
  const std::string out = folder / "cut.x";
  const Result split = RunCli({"split", take, "-o", out, "--set", "Tail=Take:40-55", "--duplicate", "Whole=Take"});
  ASSERT_EQ(0, split.code) << split.err;
  // Copied by value, because the tree that Json returns is a temporary that ends with this
  // statement.
  const JsonValue sets = *Json(RunCli({"info", out, "--json"}).out).Find("animation_sets");
  ASSERT_EQ(2u, sets.items.size());
  // Ticks 40 to 55 leave 15, and the cut is renumbered from 0. Its tick 15 is therefore the take's
  // tick 55, which is why the Tail row below expects x = 55.
  EXPECT_EQ(15.0, sets.items[0].Find("length_ticks")->number);
  EXPECT_EQ(55.0, sets.items[1].Find("length_ticks")->number);
  // The first row spells out std::tuple to give the list its element type; the others convert to
  // it. The last two rows ask for the same half tick in plain and in exponent notation, and both
  // must land midway, at 27.5.
  for (const auto& [file, set, tick, x] : {std::tuple{take, "Take", "55", 55.0}, {out, "Whole", "55", 55.0}, {out, "Tail", "15", 55.0},
                                           {take, "Take", "27.5", 27.5}, {take, "Take", "2.75e1", 27.5}}) {
    const Result pose = RunCli({"pose", file, set, tick});
    ASSERT_EQ(0, pose.code) << pose.err;
    const JsonValue bone = *Json(pose.out).Find("poses")->items[0].Find("frames")->Find("Bone");
    EXPECT_NEAR(x, bone.items[0].number, 1e-3) << set << " at " << tick;
  }
}

// On a real take, the pose at each set's last tick is its last keys' pose: every frame's
// local transform lies within the motion of a thousandth of a tick of them.
TEST(KeyshearCli, PoseAtTheLastTickOfARealTakeIsItsLastKeys) {
  // Declared before the model so that it outlives it, as locals are destroyed in reverse order.
  keyshear_cli::WindowlessDevice device;
  AnimatedModel model;
  ASSERT_FALSE(keyshear_cli::LoadWithoutDrawing(kWuson, &device, &model).failed());
  for (UINT index = 0; index < model.GetNumAnimationSets(); ++index) {
    ID3DXKeyframedAnimationSet* set = KeyframedSetAt(model, index);
    ASSERT_NE(nullptr, set);
    const UINT length = SetLengthInTicks(set);
    // A set without length has no tick before its last, so there is no motion to measure against.
    // The reference is released here as well, since continue skips the release at the loop's end.
    if (length == 0) {
      set->Release();
      continue;
    }
    const double period = set->GetPeriod();
    const double tick = 1.0 / set->GetSourceTicksPerSecond();
    // Leaves the pose in the frames' TransformationMatrix, which the loop below compares with what
    // the set itself gives at its period.
    keyshear_cli::PoseModel(model, index, length);
    for (UINT j = 0; j < set->GetNumAnimations(); ++j) {
      const char* name = nullptr;
      ASSERT_EQ(S_OK, set->GetAnimationNameByIndex(j, &name));
      const D3DXFRAME* frame = D3DXFrameFind(model.Root, name);
      ASSERT_NE(nullptr, frame) << name;
      // last is the expected transform, taken from the set without PoseModel. before lies one tick
      // earlier, and the difference between them tells how fast this frame is moving at the end.
      const D3DXMATRIX last = LocalTransform(set, j, period);
      const D3DXMATRIX before = LocalTransform(set, j, period - tick);
      float perTick = 0.0f, off = 0.0f;
      for (int e = 0; e < 16; ++e) {
        // e runs over the sixteen matrix elements, with e / 4 as the row and e % 4 as the column.
        // Both figures are the largest single difference, not a sum.
        perTick = std::max(perTick, std::fabs(last.m[e / 4][e % 4] - before.m[e / 4][e % 4]));
        off = std::max(off, std::fabs(last.m[e / 4][e % 4] - frame->TransformationMatrix.m[e / 4][e % 4]));
      }
      // The allowance grows with the frame's speed: a frame whose largest element changes by 0.02
      // in the last tick may be off by 2e-5 + 1e-5 = 3e-5. The fixed part leaves room for float
      // rounding in frames that stand still, where perTick is 0.
      EXPECT_LE(off, 1e-3f * perTick + 1e-5f) << set->GetName() << ": " << name;
    }
    set->Release();
  }
}

// Four spellings of the same definitions, in text and JSON, each with and without a byte order
// mark, must give the same sets.
TEST(KeyshearCli, DefinitionsFilesInTextAndJson) {
  TempFolder folder;
  // Packs the text form's leniencies into one file: a comment, an empty line, a CRLF line end,
  // leading blanks, blanks around the equals sign, and a definition without a range, which takes
  // the whole set.
  const std::string text = "# cuts of the walk\n\nStride=Wuson_Walk:0-8640\r\n  Whole_Run = Wuson_Run\n";
  // The JSON twin gives one source by index and the other by name, and leaves out start and end
  // for the whole set. Whole Run has a space here, yet must come out as Whole_Run just as in the
  // text form.
  const std::string json = R"({"definitions": [{"name": "Stride", "source": 1, "start": 0, "end": 8640},
    {"name": "Whole Run", "source": "Wuson_Run"}]})";
  const std::string bom = "\xEF\xBB\xBF";  // as editors that save UTF-8 may start a file
  std::ofstream(folder / "defs.txt") << text;
  std::ofstream(folder / "defs.json") << json;
  std::ofstream(folder / "bom.txt") << bom + text;
  std::ofstream(folder / "bom.json") << bom + json;
  for (const std::string defs : {"defs.txt", "defs.json", "bom.txt", "bom.json"}) {
    const std::string out = folder / (defs + ".x");
    const Result r = RunCli({"split", kWuson, "-o", out, "--defs", folder / defs, "--duplicate", "Bind=Wuson_Walk"});
    ASSERT_EQ(0, r.code) << defs << ": " << r.err;
    // Sets from the definitions file come first, in file order, and the duplicate follows them.
    EXPECT_EQ((std::vector<std::string>{"Stride", "Whole_Run", "Bind"}), SetNames(out)) << defs;
  }
}

// Each row is a command line, its exit status and a part of its message. Status 2 means the
// command line itself cannot be understood, and 1 that a well-formed request fails on its files or
// values. So the tick inf gives 2, as it is no number of ticks, while 1e999 gives 1, as a number
// outside the set.
TEST(KeyshearCli, RefusalsNameTheFileAndWhereAndUseTheDialogsMessages) {
  TempFolder folder;
  std::ofstream(folder / "bad.txt") << "Good=0:0-10\nno range here\n";
  // The comma before the closing brace is what makes this invalid JSON.
  std::ofstream(folder / "bad.json") << "[{\"name\": \"A\", \"source\": 0, \"start\": 1,}]";
  const std::string out = folder / "out.x";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "usage: keyshear-cli COMMAND"},
      {{"explode"}, 2, "unknown command 'explode'"},
      {{"info"}, 2, "FILE is missing"},
      {{"info", kWuson, "--bogus"}, 2, "unknown option --bogus"},
      {{"pose", kWuson, "Wuson_Run", "ten"}, 2, "TICK 'ten'"},
      {{"convert", kWuson, "-o", out}, 2, "--format"},
      {{"convert", kWuson, "-o", out, "--format", "zip"}, 2, "binary, text, compressed, glb or gltf"},
      {{"split", kWuson, "-o", out, "--set", "NoRange=Wuson_Run"}, 2, "NAME=SOURCE:START-END"},
      {{"render", kWuson, "-o", folder / "a.png", "--size", "0x10"}, 2, "--size"},
      {{"info", folder / "missing.x"}, 1, folder / "missing.x"},
      {{"info", std::string(KEYSHEAR_CORPUS_DIR) + "/malformed/malformed_vertex_count.x"}, 1,
       "malformed_vertex_count.x: line 3"},
      {{"pose", kWuson, "Wuson_Jump", "0"}, 1, "no animation set 'Wuson_Jump'"},
      {{"split", kWuson, "-o", out, "--set", "A=Wuson_Run:0-10", "--set", "a=Wuson_Walk:0-10"}, 1,
       "--set a=Wuson_Walk:0-10: Invalid Option: A new set definition with this name already exists in the list. "
       "Names must be unique."},
      {{"split", kWuson, "-o", out, "--set", "A=Wuson_Run:10-10"}, 1,
       "Invalid Range: The data range specified is empty, you must select a portion of the animation to extract."},
      {{"split", kWuson, "-o", out, "--set", "=Wuson_Run:0-10"}, 1,
       "Invalid Option: All new set definitions must have a name."},
      {{"split", kWuson, "-o", out, "--set", "A=Nothing:0-10"}, 1,
       "Invalid Source: You must specify a source animation set to extract data from."},
      {{"split", kWuson, "-o", out, "--set", "A=Wuson_Run:0-5000"}, 1, "past the end of set 'Wuson_Run' (4640 ticks)"},
      {{"split", kWuson, "-o", out, "--duplicate", "Still=Wuson_Bind"}, 1, "Invalid Range"},
      {{"split", kWuson, "-o", out, "--defs", folder / "bad.txt"}, 1, folder / "bad.txt" + ":2: expected"},
      {{"split", kWuson, "-o", out, "--defs", folder / "bad.json"}, 1, folder / "bad.json" + ": line 1, column"},
      {{"split", kWuson, "-o", out, "--set", "A=0:0-10", "--defs", folder.path()}, 1, folder.path() + ": not a file"},
      {{"pose", kWuson, "-1", "0"}, 1,
       "SET -1 is out of range: the animation sets of " + kWuson + " are numbered 0 to 2"},
      {{"pose", kWuson, "99999999999999999999", "0"}, 1, "SET 99999999999999999999 is out of range"},
      {{"pose", kWuson, "Wuson_Run", "-1"}, 1, "TICK -1 is out of range: set 'Wuson_Run' runs from tick 0 to 4640"},
      {{"pose", kWuson, "Wuson_Run", "1e9"}, 1, "TICK 1e9 is out of range"},
      {{"pose", kWuson, "Wuson_Run", "99999999999999999999"}, 1, "TICK 99999999999999999999 is out of range"},
      {{"pose", kWuson, "Wuson_Run", "1e999"}, 1, "TICK 1e999 is out of range"},
      {{"pose", kWuson, "Wuson_Run", "4640.5"}, 1, "TICK 4640.5 is out of range"},
      {{"pose", kWuson, "Wuson_Run", "inf"}, 2, "TICK 'inf' is not a number of ticks"},
      {{"render", kWuson, "-o", folder / "a.png", "--set", "Wuson_Run", "--tick", "-1"}, 1,
       "--tick -1 is out of range: set 'Wuson_Run' runs from tick 0 to 4640"},
      {{"render", kWuson, "-o", folder / "a.png", "--set", "-1"}, 1, "SET -1 is out of range"},
      {{"render", kWuson, "-o", folder / "a.jpg"}, 2, "-o " + folder / "a.jpg" + ": the picture's name must end in .png"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Only for the failure messages, to show which row went wrong.
    for (const std::string& a : c.args) joined += a + " ";
    const Result r = RunCli(c.args);
    EXPECT_EQ(c.code, r.code) << joined << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << joined << "\n" << r.err;
    // out is shared by the rows and nothing else creates it, so it must still be absent after each
    // one. A file that one row wrongly wrote would make the rows after it fail here too.
    EXPECT_FALSE(fs::exists(out)) << joined;
  }
}

// A compressed file that inflates more than 256-fold is refused unless the command
// line raises the limit; every command that loads a model takes the option.
TEST(KeyshearCli, MaxInflatedLetsAHighlyCompressedFileLoad) {
  TempFolder folder;
  // The added set turns the cube, which gives pose and split something to work on. The cube file
  // itself is used for its mesh and its frame named Cube.
  std::string text = ReadFile(kCorpus + "test_cube_text.x") +
                     "AnimationSet Turn { Animation { { Cube } AnimationKey { 0; 2; 0; 4; 1.0, 0.0, 0.0, 0.0;;, "
                     "10; 4; 0.0, 0.0, 1.0, 0.0;;; } } }\n";
  // 8 MiB of blanks change nothing in the model but deflate to very little, which pushes the ratio
  // past 256.
  text.append(std::size_t{8} << 20, ' ');
  // The 16-byte header stays uncompressed and only its format field differs, so the text's own
  // header is cut off by substr(16) before the rest is deflated.
  std::string packed = "xof 0303tzip0032";
  ks::xfile::Error error;
  ASSERT_TRUE(ks::xfile::DeflateBlocks(std::string_view(text).substr(16), packed, error)) << error.message;
  // Guards the setup: if the file packed less tightly, the refusals below would not be exercised
  // at all.
  ASSERT_LT(packed.size() * 256, text.size());
  const std::string file = folder / "spaces.x";
  std::ofstream(file, std::ios::binary) << packed;

  const std::vector<std::vector<std::string>> commands = {
      {"info", file},
      {"pose", file, "Turn", "0"},
      {"convert", file, "-o", folder / "out.x", "--format", "binary"},
      {"split", file, "-o", folder / "split.x", "--duplicate", "Half=Turn"},
      {"render", file, "-o", folder / "out.png", "--size", "16x16"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const Result refused = RunCli(command);
    EXPECT_EQ(1, refused.code);
    EXPECT_NE(std::string::npos, refused.err.find("spaces.x: byte 16: the body states")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("(256 times the file's size, at most 1 GiB)")) << refused.err;
    std::vector<std::string> raised = command;
    // 9M is just enough for the 8 MiB of blanks plus the cube's text. The same commands must then
    // succeed with nothing else changed.
    raised.insert(raised.end(), {"--max-inflated", "9M"});
    const Result r = RunCli(raised);
    EXPECT_EQ(0, r.code) << r.err;
  }
  EXPECT_NE(std::string::npos, RunCli({"info", file, "--help"}).out.find("--max-inflated BYTES"));
  // Without its 16-byte header the text is text.size() - 16 bytes long, so this limit is one byte
  // short of that. The message must repeat the limit the user gave, not the default one.
  const Result small = RunCli({"info", file, "--max-inflated", std::to_string(text.size() - 17)});
  EXPECT_NE(std::string::npos, small.err.find("past the limit of " + std::to_string(text.size() - 17) + " bytes (0x"))
      << small.err;
  // Zero, an unknown suffix, a suffix without digits, a negative number and two very large ones.
  // They are mistakes in the command line, so the status is 2, not the 1 of a file that exceeds
  // its limit.
  for (const char* value : {"0", "12X", "K", "-5", "999999999999G", "1234567890123"}) {
    const Result r = RunCli({"info", file, "--max-inflated", value});
    EXPECT_EQ(2, r.code) << value;
    EXPECT_NE(std::string::npos, r.err.find("--max-inflated needs a number of bytes")) << r.err;
  }
  // With the option last on the line there is no value to take.
  EXPECT_EQ(2, RunCli({"info", file, "--max-inflated"}).code);
}

// However the output names the model (itself, a link to it, a second hard link),
// render refuses to draw over it.
TEST(KeyshearCli, RenderNeverWritesOverItsModel) {
  TempFolder folder;
  const std::string model = folder / "cube.png";  // a model of any name loads
  fs::copy_file(kCorpus + "test_cube_text.x", model);
  const std::string original = ReadFile(model);
  fs::create_symlink(model, folder / "link.png");
  fs::create_hard_link(model, folder / "hard.png");
  // Leaves the folder and comes back in by its own name: for a folder /tmp/abc this is
  // /tmp/abc/../abc/cube.png. Comparing the two paths as strings would not show that they are the
  // same file.
  const std::string roundabout = folder / ".." + folder.path().substr(folder.path().rfind('/')) + "/cube.png";
  for (const std::string& output : {model, folder / "link.png", folder / "hard.png", roundabout}) {
    const Result r = RunCli({"render", model, "-o", output});
    EXPECT_EQ(1, r.code) << output;
    EXPECT_NE(std::string::npos, r.err.find(output + ": is the model itself")) << r.err;
    // Checked after each attempt, since a refusal that comes after the file was opened for writing
    // would already have emptied it.
    EXPECT_EQ(original, ReadFile(model));
  }
  // The link must still be a link, not a picture put in its place.
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  // Another name in the same folder is an ordinary output, and the .png ending is accepted in
  // capitals too.
  EXPECT_EQ(0, RunCli({"render", model, "-o", folder / "picture.PNG"}).code);
}

TEST(KeyshearCli, OutputsAreWrittenWholeOrNotAtAll) {
  TempFolder folder;
  const std::string out = folder / "kept.x";
  // An earlier output lets the refused split below show that it leaves an existing file as it was,
  // rather than emptying or removing it.
  std::ofstream(out) << "the previous file";
  // A refused definition writes nothing.
  EXPECT_EQ(1, RunCli({"split", kWuson, "-o", out, "--set", "A=Wuson_Run:5-5"}).code);
  EXPECT_EQ("the previous file", ReadFile(out));
  // A folder that cannot take the file: nothing appears, and nothing is left behind.
  fs::create_directory(folder / "locked");
  // Read and search permission stay, so is_empty can still list the folder; only creating files in
  // it is denied.
  chmod((folder / "locked").c_str(), 0500);
  const bool enforced = access((folder / "locked").c_str(), W_OK) != 0;  // root ignores the mode
  if (enforced) {
    EXPECT_EQ(1, RunCli({"convert", kWuson, "-o", folder / "locked/out.x", "--format", "text"}).code);
    EXPECT_EQ(1, RunCli({"render", kCorpus + "test_cube_text.x", "-o", folder / "locked/out.png"}).code);
    // Empty means that neither the output nor any partly written file was left.
    EXPECT_TRUE(fs::is_empty(folder / "locked"));
  }
  // Removing entries from a folder needs write permission on it, so the permission is given back
  // before the test ends.
  chmod((folder / "locked").c_str(), 0700);
  // Here the parent folder does not exist at all. This check needs no permissions, so it runs for
  // root as well.
  const Result noFolder = RunCli({"render", kCorpus + "test_cube_text.x", "-o", folder / "none/out.png"});
  EXPECT_EQ(1, noFolder.code);
  EXPECT_NE(std::string::npos, noFolder.err.find(folder / "none/out.png")) << noFolder.err;
}

// Compares what info reports before and after a conversion: counts of frames, sets, bones and
// materials, and the mesh names. Vertex and key values are not compared here.
TEST(KeyshearCli, ConvertKeepsTheModelInEveryForm) {
  TempFolder folder;
  for (const std::string file : {"Testwuson.X", "test_cube_compressed.x", "anim_test.x"}) {
    const JsonValue original = Json(RunCli({"info", kCorpus + file, "--json"}).out);
    for (const std::string form : {"binary", "text", "compressed"}) {
      // The form is part of the name, so the outputs of one source do not overwrite each other.
      const std::string out = folder / (form + "_" + file);
      const Result r = RunCli({"convert", kCorpus + file, "-o", out, "--format", form});
      ASSERT_EQ(0, r.code) << r.err;
      JsonValue converted = Json(RunCli({"info", out, "--json"}).out);
      EXPECT_EQ(form, converted.Find("format")->text);
      EXPECT_EQ(32.0, converted.Find("float_bits")->number);
      for (const char* key : {"frames", "animation_sets"}) {
        EXPECT_EQ(original.Find(key)->items.size(), converted.Find(key)->items.size()) << file << " " << form;
      }
      const auto& meshes = original.Find("meshes")->items;
      const auto& again = converted.Find("meshes")->items;
      // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
      ASSERT_EQ(meshes.size(), again.size());
      for (size_t i = 0; i < meshes.size(); ++i) {
        EXPECT_EQ(meshes[i].Find("name")->text, again[i].Find("name")->text);
        EXPECT_EQ(meshes[i].Find("bones")->items.size(), again[i].Find("bones")->items.size());
        EXPECT_EQ(meshes[i].Find("materials")->items.size(), again[i].Find("materials")->items.size());
      }
    }
  }
}

TEST(KeyshearCli, InfoReportsEncodingFramesMeshesAndSets) {
  const std::pair<const char*, const char*> files[] = {
      {"test_cube_text.x", "text"}, {"test_cube_binary.x", "binary"}, {"test_cube_compressed.x", "compressed"}};
  for (const auto& [file, form] : files) {
    const JsonValue info = Json(RunCli({"info", kCorpus + file, "--json"}).out);
    EXPECT_EQ(form, info.Find("format")->text);
    EXPECT_EQ(32.0, info.Find("float_bits")->number);
  }
  // Kept in a variable because mesh and run below are references into it.
  const JsonValue wuson = Json(RunCli({"info", kWuson, "--json"}).out);
  EXPECT_EQ(kWuson, wuson.Find("file")->text);
  // at throws on an empty list, which the test framework reports as a failure; indexing with []
  // would be undefined.
  const auto& mesh = wuson.Find("meshes")->items.at(0);
  EXPECT_EQ("Wuson", mesh.Find("frame")->text);
  EXPECT_GT(mesh.Find("vertices")->number, 0);
  EXPECT_GT(mesh.Find("faces")->number, 0);
  EXPECT_EQ(37u, mesh.Find("bones")->items.size());
  const auto& run = wuson.Find("animation_sets")->items.at(0);
  EXPECT_EQ(0.0, run.Find("index")->number);
  EXPECT_EQ("Wuson_Run", run.Find("name")->text);
  EXPECT_EQ(4640.0, run.Find("length_ticks")->number);
  // Stays false both when no animation drives Root and when Root has another number of translation
  // keys, so the one check after the loop covers both.
  bool sawRootKeys = false;
  for (const JsonValue& animation : run.Find("animations")->items) {
    if (animation.Find("frame")->text == "Root") {
      sawRootKeys = animation.Find("translation_keys")->number == 30.0;
    }
  }
  EXPECT_TRUE(sawRootKeys);
  // Every frame names its parent; the top ones have none.
  for (const JsonValue& frame : wuson.Find("frames")->items) {
    // Checks only that the member is present, whatever its value, so frames at the top must carry
    // it too.
    ASSERT_NE(nullptr, frame.Find("parent"));
  }
  const Result text = RunCli({"info", kWuson});
  // The plain listing must agree with the JSON: the same index, tick rate, length and playback
  // mode, on one line.
  EXPECT_NE(std::string::npos, text.out.find("[1] Wuson_Walk: 4800 ticks/s, 17280 ticks, loop")) << text.out;
}

TEST(KeyshearCli, RenderFramesThePosedModelOnTheBackground) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> extra;
  };
  // The first row has no extra options and so covers the defaults; the others vary the set, tick,
  // size, fill and skinning method. The pictures are not compared with each other, only held to
  // the same framing rules.
  const Case cases[] = {{{}},
                        {{"--set", "Wuson_Walk", "--tick", "4000", "--size", "120x80"}},
                        {{"--wireframe", "--skinning", "software"}},
                        {{"--skinning", "indexed", "--set", "0"}},
                        {{"--skinning", "nonindexed", "--set", "0", "--tick", "100"}}};
  constexpr unsigned kBackground = 0x79D3FF;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kWuson, "-o", folder / "wuson.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = RunCli(args);
    ASSERT_EQ(0, r.code) << r.err;
    int width = 0, height = 0;
    std::vector<unsigned> pixels;
    ASSERT_TRUE(tools_test::DecodeOwnPng(ReadFile(folder / "wuson.png"), &width, &height, &pixels));
    // The only row with --size asks for 120x80; the others must come out at the default 400x400.
    const bool small = std::find(c.extra.begin(), c.extra.end(), "--size") != c.extra.end();
    EXPECT_EQ(small ? 120 : 400, width);
    EXPECT_EQ(small ? 80 : 400, height);
    // Framed: the corners show the background, and the model covers a fair share.
    EXPECT_EQ(kBackground, pixels.front());
    EXPECT_EQ(kBackground, pixels.back());
    size_t covered = 0;
    for (unsigned p : pixels) covered += p != kBackground;
    // At 400x400 there are 160000 pixels, so a filled model must cover more than 8000 of them, and
    // a wireframe, which draws only lines, more than 1600. The wireframe case is recognised by its
    // first option, so --wireframe must stay first in its row.
    EXPECT_GT(covered, pixels.size() / (c.extra.size() > 0 && c.extra[0] == "--wireframe" ? 100 : 20));
    // Some background must remain around the model; at 400x400 it may cover fewer than 144000
    // pixels.
    EXPECT_LT(covered, pixels.size() * 9 / 10);
  }
  // The start-up view is the desktop program's: a small creature far away.
  ASSERT_EQ(0, RunCli({"render", kWuson, "-o", folder / "startup.png", "--camera", "startup"}).code);
  int width = 0, height = 0;
  std::vector<unsigned> pixels;
  ASSERT_TRUE(tools_test::DecodeOwnPng(ReadFile(folder / "startup.png"), &width, &height, &pixels));
  size_t covered = 0;
  for (unsigned p : pixels) covered += p != kBackground;
  EXPECT_GT(covered, 0u);
  // The limit is the same twentieth that a framed, filled model has to exceed, so the two cameras
  // cannot be mistaken for each other. The check above rules out an empty picture.
  EXPECT_LT(covered, pixels.size() / 20);
}

// A model whose textures cannot be loaded (too large for the device, cut short,
// missing) still renders, untextured, with one warning per texture naming it and
// saying why, however many materials ask for it.
TEST(KeyshearCli, RenderWarnsOnceOfEachTextureThatFails) {
  TempFolder folder;
  // Two faces use only the first two of the four materials, yet the textures of the other two must
  // be reported as well. huge.tga and HUGE.tga differ only in case and count as one texture,
  // reported under the spelling that comes first.
  std::ofstream(folder / "model.x") << R"(xof 0303txt 0032
Frame Root {
 Mesh Quad {
  4; -1.0;-1.0;0.0;, 1.0;-1.0;0.0;, -1.0;1.0;0.0;, 1.0;1.0;0.0;;
  2; 3;0,2,1;, 3;1,2,3;;
  MeshTextureCoords { 4; 0.0;1.0;, 1.0;1.0;, 0.0;0.0;, 1.0;0.0;; }
  MeshMaterialList {
   4; 2; 0, 1;
   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "huge.tga"; } }
   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "HUGE.tga"; } }
   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "short.tga"; } }
   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "missing.tga"; } }
  }
 }
}
)";
  // 18-byte headers of 32-bit TGA files: 16384 x 16384 and 64 x 64, no pixels.
  auto tgaHeader = [](unsigned char side) {
    // Width and height are little-endian 16-bit fields at bytes 12 and 14. side goes into their
    // high bytes, so 0x40 gives 0x4000 = 16384. Byte 2 marks an uncompressed true-colour image and
    // byte 16 gives the bits per pixel.
    std::string h(18, '\0');
    h[2] = 2;
    h[13] = h[15] = static_cast<char>(side);
    h[16] = 32;
    return h;
  };
  std::ofstream(folder / "huge.tga", std::ios::binary) << tgaHeader(0x40);
  std::string shortTga = tgaHeader(0);
  // Sets the low bytes instead, for 64 x 64. That size fits the device, so loading gets as far as
  // the pixels, of which 64 * 64 * 4 = 16384 bytes are announced and none are there.
  shortTga[12] = shortTga[14] = 64;
  std::ofstream(folder / "short.tga", std::ios::binary) << shortTga;

  const Result r = RunCli({"render", folder / "model.x", "-o", folder / "out.png", "--size", "32x32"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(fs::exists(folder / "out.png"));
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // Must be fatal, as the lines are indexed next. The exact count also shows that the repeated
  // texture gave no second warning and that nothing else was printed.
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "keyshear-cli: warning: texture 'huge.tga' not loaded: " + folder / "huge.tga" +
                          ": the image is 16384 x 16384 pixels, larger than the device's textures (4096 x 4096)");
  EXPECT_EQ(lines[1], "keyshear-cli: warning: texture 'short.tga' not loaded: " + folder / "short.tga" +
                          ": the TGA pixel data is truncated");
  EXPECT_EQ(lines[2], "keyshear-cli: warning: texture 'missing.tga' not loaded: " + folder / "missing.tga" +
                          ": no such file");
}

// Texture names are found as the desktop program finds them: this exporter wrote
// absolute paths of its own machine (C:\...\bottom.tga), and the files lie beside the
// model, so the cube is drawn with their arrows and letters and nothing is missing.
TEST(KeyshearCli, RenderFindsTexturesNamedByAnotherMachinesPaths) {
  TempFolder folder;
  const Result r = RunCli({"render", kCorpus + "kwxport_test_cubewithvcolors.x", "-o", folder / "cube.png",
                           "--size", "64x64"});
  ASSERT_EQ(0, r.code) << r.err;
  // A texture that was not found would put a warning here while the exit status stayed 0, so the
  // status alone would not tell.
  EXPECT_EQ("", r.err);
  int width = 0, height = 0;
  std::vector<unsigned> pixels;
  ASSERT_TRUE(tools_test::DecodeOwnPng(ReadFile(folder / "cube.png"), &width, &height, &pixels));
  size_t dark = 0;
  // Counts pixels whose red, green and blue are all below 48. Of 64 x 64 = 4096 pixels more than
  // 40 must be that dark, which the textures' arrows and letters provide.
  for (unsigned p : pixels) dark += ((p >> 16) & 255) < 48 && ((p >> 8) & 255) < 48 && (p & 255) < 48;
  EXPECT_GT(dark, pixels.size() / 100);
}

TEST(KeyshearCli, RenderMatchesItsReferenceImage) {
  TempFolder folder;
  // The size has to match the stored picture, which was made at 48x48.
  ASSERT_EQ(0, RunCli({"render", kCorpus + "test_cube_text.x", "-o", folder / "cube.png", "--size", "48x48"}).code);
  tools_test::ExpectLikeReference(std::string(KEYSHEAR_TEST_DATA_DIR) + "/tools/cube_text_48.png", folder / "cube.png");
}

TEST(KeyshearCli, TheOpenGlDeviceDrawsTheSamePicture) {
  TempFolder folder;
  const std::vector<std::string> common = {"render", kWuson, "--set", "Wuson_Walk", "--tick", "3000", "--size", "96x96"};
  // Both runs share the model, set, tick and size; only the output and the device differ, so any
  // difference in the pictures comes from the device.
  std::vector<std::string> ref = common, hal = common;
  ref.insert(ref.end(), {"-o", folder / "ref.png"});
  hal.insert(hal.end(), {"-o", folder / "hal.png", "--device", "hal"});
  ASSERT_EQ(0, RunCli(ref).code);
  const Result r = RunCli(hal);
  // A machine that cannot create the OpenGL device skips the comparison. Any other failure falls
  // through to the assertion below, so a broken render is not hidden as a skip.
  if (r.code != 0 && r.err.find("could not be created") != std::string::npos) GTEST_SKIP() << r.err;
  ASSERT_EQ(0, r.code) << r.err;
  tools_test::ExpectLikeReference(folder / "ref.png", folder / "hal.png");
}

TEST(KeyshearCli, HelpForEveryCommand) {
  for (const std::string command : {"info", "pose", "split", "convert", "render"}) {
    const Result r = RunCli({command, "--help"});
    EXPECT_EQ(0, r.code);
    // Position 0 means that the help begins with the usage line and that it names the right
    // command.
    EXPECT_EQ(0u, r.out.find("usage: keyshear-cli " + command)) << r.out;
  }
  EXPECT_EQ(0, RunCli({"--help"}).code);
}

// ---- The built program ----

int RunProgram(const std::string& arguments, std::string* out) {
  // The line goes through the shell, so arguments with special characters must arrive already
  // quoted. Standard error is merged into the same pipe, and out therefore receives both streams.
  const std::string command = std::string(KEYSHEAR_BINARY_DIR) + "/tools/cli/keyshear-cli " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out->append(buffer, n);
  // pclose waits for the program, so the pipe is read to its end first; a program with more output
  // than the pipe holds could otherwise not finish. Anything but a normal exit gives -1, like a
  // failed popen.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KeyshearCliProgram, ExitStatusesAndAWholeSplit) {
  TempFolder folder;
  std::string out;
  EXPECT_EQ(2, RunProgram("", &out));
  // RunProgram appends to the string, so it is cleared between runs to keep one run's output from
  // satisfying the next check.
  out.clear();
  EXPECT_EQ(1, RunProgram("info " + folder / "missing.x", &out));
  EXPECT_NE(std::string::npos, out.find("missing.x")) << out;
  out.clear();
  // The two ranges meet at tick 2320 and together cover the whole 4640-tick set.
  EXPECT_EQ(0, RunProgram("split '" + kWuson + "' -o " + folder / "two.x" +
                              " --format compressed --set A=Wuson_Run:0-2320 --set B=Wuson_Run:2320-4640",
                          &out))
      << out;
  // The file written by the separate process is read back in-process.
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), SetNames(folder / "two.x"));
  // Only the finished file is there.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
  // A temporary file left beside the output would make this 2.
  EXPECT_EQ(1u, files);
}

}  // namespace
