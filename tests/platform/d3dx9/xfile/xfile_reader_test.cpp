// The .x reader and writer on the public corpus, on malformed input and on small
// hand-written files that exercise the format's corners.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "atomic_file.h"
#include "xfile_document.h"
#include "xfile_model.h"
#include "xfile_test_support.h"

namespace {

using namespace ks::xfile;
using ks::test::ForEachFrame;
using ks::test::LoadCorpus;
using ks::test::ReadCorpus;

// Exercises the reader and writer on corpus files with known counts, on damaged or cut-off files
// that must fail with a reason, and on small files built in memory. Geometry and animation checks
// go through LoadModelFromMemory to an XModel, while checks of templates, references and raw
// values stop at the Document that ParseDocument fills. Round trips run from model to
// ModelToDocument to WriteDocument and back through the reader. Failures are judged by the fault
// code, by fragments of the message, or by both.
struct CorpusCase {
  // The path starts with "x/", which the test name generator further down skips by a fixed two
  // characters.
  const char* file;
  std::size_t frames;
  std::size_t meshes;
  std::size_t triangles;
  // Materials are summed over the meshes of all frames, as are triangles and bones.
  std::size_t materials;
  const char* texture;  // a texture name the file holds, or ""
  std::size_t bones;
  std::size_t sets;
  // Compared only when sets is above zero, so the 0 in rows without animation is a filler and not
  // an expected rate.
  double ticks;
  std::size_t firstAnimationKeys;  // rotation keys of the first set's first animation
};

// The first three rows hold the same numbers because one cube is stored in three encodings. The
// long texture path has doubled backslashes in the string itself, not just in this source, so the
// reader is expected to hand the name over without collapsing them.
const CorpusCase kCorpus[] = {
    {"x/test_cube_text.x", 2, 1, 12, 1, "", 1, 0, 0, 0},
    {"x/test_cube_binary.x", 2, 1, 12, 1, "", 1, 0, 0, 0},
    {"x/test_cube_compressed.x", 2, 1, 12, 1, "", 1, 0, 0, 0},
    {"x/kwxport_test_cubewithvcolors.x", 1, 1, 12, 3,
     "C:\\\\code\\\\sourceforge\\\\kwxport\\\\trunkMerged\\\\test\\\\data\\\\top.tga", 0, 0, 0, 0},
    {"x/anim_test.x", 4, 1, 840, 1, "", 4, 1, 24, 24},
    {"x/Testwuson.X", 39, 1, 3732, 0, "", 37, 3, 4800, 1},
    {"x/fromtruespace_bin32.x", 1, 1, 6656, 1, "", 0, 0, 0, 0},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the file name for a
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class CorpusTest : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, LoadsWhatTheFileHolds) {
  const CorpusCase& c = GetParam();
  XModel model = LoadCorpus(c.file);
  std::size_t frames = 0, meshes = 0, triangles = 0, materials = 0, bones = 0;
  // A row with an empty texture name starts out as found, so files that hold no such name pass the
  // check at the end.
  bool textureFound = *c.texture == '\0';
  ForEachFrame(model.frames, [&](const XFrame& f) {
    ++frames;
    for (const XMesh& m : f.meshes) {
      ++meshes;
      triangles += m.indices.size() / 3;
      materials += m.materials.size();
      bones += m.bones.size();
      // Each triangle has one attribute, the index of its material: 36 indices call for 12
      // attributes.
      EXPECT_EQ(m.attributes.size(), m.indices.size() / 3);
      // A fatal assertion inside this lambda returns from the lambda alone, so the counts compared
      // after the walk may be partial once one has failed.
      for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertex_count);
      // Taking at least 1 before subtracting keeps the unsigned size from wrapping. Three
      // materials allow attributes 0 to 2, and a mesh without materials allows just 0.
      for (std::uint32_t a : m.attributes) ASSERT_LE(a, std::max<std::size_t>(m.materials.size(), 1) - 1);
      for (const XMaterial& mat : m.materials) textureFound = textureFound || mat.texture == c.texture;
      for (const XBone& b : m.bones) {
        // Vertices and weights are parallel arrays, where entry n of one belongs to entry n of the
        // other.
        ASSERT_EQ(b.vertices.size(), b.weights.size());
        for (std::uint32_t v : b.vertices) ASSERT_LT(v, m.vertex_count);
      }
    }
  });
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(meshes, c.meshes);
  EXPECT_EQ(triangles, c.triangles);
  EXPECT_EQ(materials, c.materials);
  EXPECT_TRUE(textureFound) << c.texture;
  EXPECT_EQ(bones, c.bones);
  // This one is fatal because the block below reads sets[0].
  ASSERT_EQ(model.sets.size(), c.sets);
  if (c.sets > 0) {
    EXPECT_EQ(model.sets[0].ticks_per_second, c.ticks);
    ASSERT_FALSE(model.sets[0].animations.empty());
    EXPECT_EQ(model.sets[0].animations[0].rotations.size(), c.firstAnimationKeys);
  }
}

TEST_P(CorpusTest, RoundTripsThroughEveryEncoding) {
  const CorpusCase& c = GetParam();
  const XModel original = LoadCorpus(c.file);
  Document doc;
  Error error;
  ASSERT_TRUE(ModelToDocument(original, doc, error)) << error.message;
  // One document serves all three formats, so a write that altered it would show up as a
  // difference in a later pass.
  for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string bytes;
    ASSERT_TRUE(WriteDocument(doc, format, bytes, error)) << error.message;
    XModel again;
    ASSERT_TRUE(LoadModelFromMemory(bytes, "saved", again, error)) << error.message;
    ks::test::ExpectSameFrames(original.frames, again.frames);
    ks::test::ExpectSameSets(original.sets, again.sets);
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter's test name, and the
// names must be unique. "x/anim_test.x" loses its first two characters and becomes "anim_test_x".
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(kCorpus), [](const auto& param) {
  std::string name = param.param.file + 2;
  for (char& ch : name) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(CorpusDetails, AnimationTicksFollowTheirSetsAndSkinsSurviveTheSplit) {
  XModel wuson = LoadCorpus("x/Testwuson.X");
  // Fatal, since the lines below index the sets up to 2.
  ASSERT_EQ(wuson.sets.size(), 3u);
  EXPECT_EQ(wuson.sets[0].name, "Wuson_Run");
  EXPECT_EQ(wuson.sets[2].name, "Wuson_Bind");
  EXPECT_EQ(wuson.sets[1].animations.size(), 39u);
  EXPECT_EQ(wuson.sets[0].animations[1].frame, "Root");
  EXPECT_EQ(wuson.sets[0].animations[1].translations.size(), 30u);

  // anim_test: 422 positions split into 1720 corners by their normals; every split
  // vertex keeps its original in the duplication indices and its bone weights.
  XModel cylinder = LoadCorpus("x/anim_test.x");
  // The mesh is expected directly in the first top-level frame, not in a child frame.
  const XMesh& mesh = cylinder.frames[0].meshes[0];
  EXPECT_EQ(mesh.vertex_count, 1720u);
  EXPECT_EQ(mesh.original_vertex_count, 422u);
  ASSERT_EQ(mesh.duplicates.size(), 1720u);
  for (std::uint32_t v = 0; v < mesh.vertex_count; ++v) {
    const std::uint32_t o = mesh.duplicates[v];
    // The original's index is checked before it is used to address the positions in the next line.
    ASSERT_LT(o, mesh.vertex_count);
    // Twelve bytes are the three floats of one position. Comparing bytes demands an exact copy,
    // with no tolerance for rounding.
    EXPECT_EQ(std::memcmp(&mesh.positions[v * 3], &mesh.positions[o * 3], 12), 0);
  }
  EXPECT_EQ(mesh.bones.size(), 4u);
  // The sum runs over all bones and so over all split vertices. Had the weights stayed with the
  // 422 originals alone, the total would be near 422 and not 1720.
  float total = 0;
  for (const XBone& b : mesh.bones) {
    for (float w : b.weights) total += w;
  }
  // The tolerance of 1 leaves room for rounding in the file's weights and in the long float sum.
  EXPECT_NEAR(total, 1720.0f, 1.0f);  // every vertex's weights add up to 1

  XModel colours = LoadCorpus("x/kwxport_test_cubewithvcolors.x");
  const XMesh& box = colours.frames[0].meshes[0];
  // Colours are held per vertex, so their number has to match the vertex count after any
  // splitting.
  ASSERT_EQ(box.colors.size(), box.vertex_count);
  EXPECT_EQ(box.texcoords.size(), 1u);
}

// A frame's rotation and the first key of a set that holds the bind pose agree
// once the key is read with x, y and z negated: the convention matrix keys are
// decomposed into.
TEST(CorpusDetails, MatrixKeysDecomposeInTheFileRotationConvention) {
  XModel wuson = LoadCorpus("x/Testwuson.X");
  const XAnimationSet& bind = wuson.sets[2];
  std::size_t checked = 0;
  ForEachFrame(wuson.frames, [&](const XFrame& f) {
    for (const XAnimation& a : bind.animations) {
      // Pairs each frame with the animations that name it; an animation without rotation keys has
      // nothing to compare.
      if (a.frame != f.name || a.rotations.empty()) continue;
      std::array<float, 3> s, t;
      std::array<float, 4> q;
      // The outputs come in the order scale, rotation, translation, and the rotation has w first,
      // like the keys it is compared with.
      DecomposeMatrixKey(f.matrix.data(), s, q, t);
      const auto& k = a.rotations[0].wxyz;
      const float dot = q[0] * k[0] + q[1] * k[1] + q[2] * k[2] + q[3] * k[3];
      // The absolute value accepts either sign of the quaternion, as both describe the same
      // rotation.
      EXPECT_NEAR(std::fabs(dot), 1.0f, 2e-3f) << f.name;
      ++checked;
    }
  });
  // Guards against an empty success: if no animation matched a frame name, the loop above would
  // compare nothing and still pass.
  EXPECT_GT(checked, 30u);
}

// One damaged file together with the fault it must raise and a fragment its message must contain.
struct MalformedCase {
  const char* file;
  Fault fault;
  const char* reason;  // part of the message
};

// The fragments are chosen to show that the message points at the cause: an offending number, the
// name of an object, or the position of a compressed block.
const MalformedCase kMalformed[] = {
    {"malformed/empty.x", Fault::BadHeader, "empty"},
    {"malformed/malformed_vertex_count.x", Fault::BadArraySize, "178956970"},
    {"malformed/malformed_fvf_texcoord_oob.x", Fault::BadArraySize, "FVFData"},
    {"malformed/malformed_skinweights_oob.x", Fault::IndexOutOfRange, "1000000"},
    {"malformed/OV_GetNextToken.x", Fault::BadCompression, "block 0"},
};

TEST(Malformed, EveryFileIsRefusedWithAReason) {
  for (const MalformedCase& c : kMalformed) {
    SCOPED_TRACE(c.file);
    XModel model;
    Error error;
    EXPECT_FALSE(LoadModelFromMemory(ReadCorpus(c.file), c.file, model, error));
    EXPECT_EQ(error.fault, c.fault) << error.message;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
    // The name given to the loader has to come back in the message, so a failure can be traced to
    // its file.
    EXPECT_NE(error.message.find(c.file), std::string::npos) << error.message;
    EXPECT_TRUE(FAILED(FaultToHresult(error.fault)));
    // A refused file must leave no partly built frames in the caller's model.
    EXPECT_TRUE(model.frames.empty());
  }
}

// Every prefix of a file in each encoding is read without a crash and, short of
// the whole file, refused with a reason (or read as the objects it completes).
TEST(Malformed, EveryPrefixOfEachEncoding) {
  for (const char* file : {"x/test_cube_text.x", "x/test_cube_binary.x", "x/test_cube_compressed.x",
                           "x/kwxport_test_cubewithvcolors.x"}) {
    SCOPED_TRACE(file);
    const std::string bytes = ReadCorpus(file);
    std::size_t refused = 0;
    // Lengths run from 0 to one byte short of the file; the complete file is loaded separately
    // after the loop and must succeed.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      XModel model;
      Error error;
      const std::string prefix = bytes.substr(0, n);  // own allocation, so overreads are caught
      if (!LoadModelFromMemory(prefix, "prefix", model, error)) {
        ++refused;
        ASSERT_FALSE(error.message.empty()) << n;
      }
    }
    // Some prefixes end where all objects so far are complete, or lack just trailing bytes, and
    // load successfully. More than nine tenths must still be refused: for 1000 bytes, at least
    // 901.
    EXPECT_GT(refused, bytes.size() * 9 / 10);
    XModel whole;
    Error error;
    EXPECT_TRUE(LoadModelFromMemory(bytes, file, whole, error)) << error.message;
  }
}

// --- Hand-written files ----------------------------------------------------------

XModel Load(const std::string& text, Error* errorOut = nullptr) {
  XModel model;
  Error error;
  const bool ok = LoadModelFromMemory(text, "test.x", model, error);
  // A caller that passes errorOut wants to inspect the outcome, so failure is not a test failure
  // here. Without it the text is expected to load, and the check below reports the reader's
  // message.
  if (errorOut != nullptr) {
    *errorOut = error;
  } else {
    EXPECT_TRUE(ok) << error.message;
  }
  // The model is returned after a failure too, so callers that expect an error look at the Error
  // and ignore this value.
  return model;
}

TEST(Text, SeparatorsAreLenientAndCountsStrict) {
  // Missing and doubled separators, comments, an integer where a float goes.
  XModel m = Load(R"(xof 0303txt 0032
// comment
Mesh quad {
  4;
  0 0 0; 1,0,0;; 1;1;0;, 0;1;0;;   # stray separators
  1;
  4; 0, 1, 2, 3;;;
}
)");
  // The text has no Frame object, yet the model has one: a mesh at the top level is given a frame
  // to hold it.
  ASSERT_EQ(m.frames.size(), 1u);
  const XMesh& mesh = m.frames[0].meshes[0];
  EXPECT_EQ(mesh.vertex_count, 4u);
  // The quad is a fan of two triangles around its first corner.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));

  Error error;
  // Three vertices are claimed and four are given. The fourth, 1;1;1, falls where the face count
  // and the first face are expected, so the values after it no longer fit the layout.
  Load("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;1;; 1; 3;0,1,2;; }\n", &error);
  EXPECT_NE(error.fault, Fault::None) << error.message;  // a fourth vertex where nFaces goes
  Load("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;, 7; }\n", &error);
  EXPECT_EQ(error.fault, Fault::BadArraySize) << error.message;
  EXPECT_NE(error.message.find("line 2"), std::string::npos) << error.message;
  // With three vertices the valid indices are 0 to 2, so the 5 is refused although the face is
  // otherwise well formed.
  Load("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,5;; }\n", &error);
  EXPECT_EQ(error.fault, Fault::IndexOutOfRange) << error.message;
}

// Values in a text array read bit for bit as std::from_chars reads them, and a
// refused value names its line however long the separator runs before it.
TEST(Text, NumbersReadAsFromCharsAndLinesCountAcrossLongGaps) {
  // Covers signs, a missing digit before or after the point, exponents, and values that expose
  // double rounding. 16777217 is an example: it lies midway between the floats 16777216 and
  // 16777218, and the tie goes to the even one, 16777216.
  const char* const floats[] = {
      "0.17213833", "-12.375", "+2.5", "-0.0", "5.", ".25", "1e-3", "-1.5E+2",
      // the nearest double lies exactly halfway between two floats
      "1.85077565908432", "1.92727929353714", "16777217",
      "9007199254740993.5", "0.1234567890123456789012345", "340282356779733661637539395458142568448",
  };
  std::string text = "xof 0303txt 0032\ntemplate Values { <4F1A2B3C-0000-1111-2222-333344445555> DWORD n; array FLOAT v[n]; }\n"
                     "Values { " + std::to_string(std::size(floats)) + ";\n";
  // Every value gets a comma, including the last, which leaves a spare separator before the
  // closing semicolon.
  for (const char* f : floats) text += std::string(f) + ",\n";
  text += "; }\n";
  Document doc;
  Error error;
  ASSERT_TRUE(ParseDocument(text, "f.x", doc, error)) << error.message;
  // Data holds all members in one flat run, so the count n comes first and the array starts at
  // index 1.
  ASSERT_EQ(doc.objects.at(0).data.size(), std::size(floats) + 1);
  for (std::size_t i = 0; i < std::size(floats); ++i) {
    SCOPED_TRACE(floats[i]);
    // std::from_chars does not accept a leading plus, while the text reader does, so the sign is
    // skipped for the expected value.
    const char* f = floats[i] + (floats[i][0] == '+' ? 1 : 0);
    // from_chars leaves its output untouched when it reports a value out of range, so this initial
    // 0 decides what is expected in that case.
    float expected = 0;
    std::from_chars(f, f + std::strlen(f), expected);
    // Comparing bit patterns tells -0.0 from 0.0 and shows a difference in the last bit, which a
    // comparison of floats with tolerance would hide.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &expected, 4);
    EXPECT_EQ(doc.objects[0].data[i + 1], bits);
  }

  // The accepted range covers both signed and unsigned 32-bit spellings. -2147483648 is stored as
  // 0x80000000, 4294967295 keeps all bits set, and leading zeros or a plus sign change nothing.
  const std::string ints = "xof 0303txt 0032\ntemplate Ints { <4F1A2B3C-0000-1111-2222-333344445556> DWORD n; array DWORD v[n]; }\n"
                           "Ints { 5; 4294967295, -2147483648, 00000000001, +7, 1234567890; }\n";
  ASSERT_TRUE(ParseDocument(ints, "i.x", doc, error)) << error.message;
  // The leading 5 in the expected list is the member n, stored ahead of its array.
  EXPECT_EQ(std::vector<std::uint32_t>(doc.objects[0].data.begin(), doc.objects[0].data.end()),
            (std::vector<std::uint32_t>{5, 4294967295u, 0x80000000u, 1, 7, 1234567890}));

  // The first two values lie one step outside each end of the accepted range; the third begins as
  // a number but has a letter attached. The message must quote the whole token.
  struct {
    const char* values;
    const char* found;
  } refused[] = {{"4294967296", "found '4294967296'"}, {"-2147483649", "found '-2147483649'"}, {"12x", "found '12x'"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.values);
    // Runs of blanks and line ends longer than 16 characters, and a comment, before the value.
    const std::string gap = ",                    \n\n\n                 \n# a comment, 99\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n";
    const std::string bad = "xof 0303txt 0032\ntemplate Ints { <4F1A2B3C-0000-1111-2222-333344445556> DWORD n; array DWORD v[n]; }\n"
                            "Ints { 2; 1" + gap + r.values + "; }\n";
    EXPECT_FALSE(ParseDocument(bad, "r.x", doc, error));
    EXPECT_NE(error.message.find("line 9"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(r.found), std::string::npos) << error.message;
  }
}

TEST(Text, TemplatesReferencesAndUnknownObjects) {
  XModel m = Load(R"(xof 0302txt 0064
template MyNote {
  <11111111-2222-3333-4444-555555555555>
  DWORD n;
  array STRING lines[n];
  array FLOAT grid[n][2];
}
template Holder { <11111111-2222-3333-4444-666666666666> [MyNote <11111111-2222-3333-4444-555555555555>] }
Material Red { 1.0;0.0;0.0;1.0;; 5.0; 0.1;0.1;0.1;; 0;0;0;; TextureFileName { "red.png"; } }
MyNote { 2; "a", "b"; 1.5, 2.5, 3.5, 4.5; }
Holder { MyNote note { 1; "x"; 1.0, 2.0; } }
NoSuchTemplate thing { 1; 2; { Red } Nested { 3; } }
Frame Root {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1;; }
  Mesh tri {
    3; 0;0;0;, 1;0;0;, 0;1;0;;
    2; 3;0,1,2;, 3;2,1,0;;
    MeshMaterialList { 2; 1; 1;; { Red } Material Blue { 0;0;1;1;; 1; 0;0;0;; 0;0;0;; TextureFilename { "blue.tga"; } } }
  }
}
)");
  // Root is the one frame in the result; the Material, MyNote and Holder objects at the top level
  // add none.
  ASSERT_EQ(m.frames.size(), 1u);
  // Elements 12 to 14 of the matrix hold the translation, here 5, 6, 7.
  EXPECT_EQ(m.frames[0].matrix[12], 5.0f);
  const XMesh& mesh = m.frames[0].meshes[0];
  // The list mixes a reference to the top-level Red with a Blue defined in place, and both must
  // arrive in the order written, since attributes index this array.
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_EQ(mesh.materials[0].texture, "red.png");  // by reference, the other spelling
  EXPECT_EQ(mesh.materials[1].texture, "blue.tga");
  EXPECT_EQ(mesh.materials[1].diffuse[2], 1.0f);
  // A face-index list shorter than the faces goes on with its last entry.
  EXPECT_EQ(mesh.attributes, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_FALSE(m.warnings.empty());  // the unknown template was reported and skipped
}

// Member types are keywords in any case, with their synonyms; a GUID reads the
// same however its digits are spaced, and a malformed one is refused.
TEST(Text, TemplateKeywordsInAnyCaseAndGuidsInAnySpacing) {
  const std::string text =
      "xof 0303txt 0032\n"
      "template AllTypes { <4F1A2B3C-0000-1111-2222-333344445558>\n"
      "  word a; DWORD b; Float c; double d; char e; uChar f; byte g; sword h; SDWORD i;\n"
      "  string j; lpstr k; CString l; unicode m; Array dword n[2]; }\n"
      "template Spaced { < 4F1A2B3C 0000-1111 2222 3333-4444-5559 > DWORD x; }\n";
  Document doc;
  Error error;
  ASSERT_TRUE(ParseDocument(text, "types.x", doc, error)) << error.message;
  // FindTemplate returns a signed index, with -1 for a missing name, hence the cast before
  // indexing.
  const Template& all = doc.templates[static_cast<std::size_t>(doc.FindTemplate("AllTypes"))];
  using P = Primitive;
  // Several spellings share one type: uchar and byte both give Uchar, and string, lpstr, cstring
  // and unicode all give String. The array keyword adds no type of its own, so the last member is
  // a plain Dword with one dimension.
  const std::vector<P> expected{P::Word,   P::Dword,  P::Float,  P::Double, P::Char,   P::Uchar, P::Uchar,
                                P::Sword,  P::Sdword, P::String, P::String, P::String, P::String, P::Dword};
  ASSERT_EQ(all.members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all.members[i].type, expected[i]) << all.members[i].name;
  EXPECT_EQ(all.members.back().dims.size(), 1u);
  EXPECT_EQ(all.guid.Data1, 0x4F1A2B3Cu);
  // Data4 holds the last eight bytes of the GUID, so its final element is the closing pair of
  // digits, 58.
  EXPECT_EQ(all.guid.Data4[7], 0x58);
  const Template& spaced = doc.templates[static_cast<std::size_t>(doc.FindTemplate("Spaced"))];
  // The digits split into the same fields whether blanks or hyphens stand between them.
  EXPECT_EQ(spaced.guid.Data2, 0x0000);
  EXPECT_EQ(spaced.guid.Data3, 0x1111);
  EXPECT_EQ(spaced.guid.Data4[0], 0x22);
  EXPECT_EQ(spaced.guid.Data4[7], 0x59);
  // The three cases are a letter that is not a hexadecimal digit, one digit too many and one too
  // few.
  for (const char* bad : {"<4F1A2B3C-0000-1111-2222-33334444555G>", "<4F1A2B3C-0000-1111-2222-3333444455590>",
                          "<4F1A2B3C-0000-1111-2222-33334444555>"}) {
    const std::string file = std::string("xof 0303txt 0032\ntemplate Bad { ") + bad + " DWORD x; }\n";
    EXPECT_FALSE(ParseDocument(file, "bad.x", doc, error)) << bad;
    EXPECT_NE(error.message.find("GUID"), std::string::npos) << error.message;
  }
}

// A standard template declared again to the letter stays the shared one;
// a declaration that differs in anything it stores is read in full and replaces
// it, as does a repeat whose member templates were replaced before.
TEST(Text, RedeclaredStandardTemplatesStaySharedOnlyWhenTheSame) {
  // The GUID and the first two members are common to most rows, so those rows vary only in what
  // follows or in the name before it.
  const std::string mesh = "<3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; array Vector vertices[nVertices]; ";
  // The second row differs from the first in letter case of keywords and GUID, in spacing and in
  // extra separators, none of which is stored, so it stays shared. Letter case in a template's
  // name or in a member's type name does count. In the last row the Mesh text is unchanged, but
  // the Vector it refers to has just been replaced.
  const struct {
    std::string declarations;
    bool shared;
  } cases[] = {
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nFaces]; [...] }", true},
      {"template Mesh {\n <3d82ab44-62da-11cf-ab39-0020af71e433>\n dword nVertices;\n ARRAY Vector vertices[ nVertices ];"
       "\n DWORD nFaces;,\n array MeshFace faces[nFaces];;\n [ . . . ]\n}",
       true},
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nFaces]; }", false},           // closed
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nFaces]; [Material] }", false},  // restricted
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nFaces]; DWORD more; [...] }", false},
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nVertices]; [...] }", false},
      {"template Mesh { " + mesh + "DWORD nFaces; array MeshFace faces[12]; [...] }", false},
      {"template Mesh { " + mesh + "DWORD nFacez; array MeshFace faces[nFacez]; [...] }", false},
      {"template Mesh { " + mesh + "WORD nFaces; array MeshFace faces[nFaces]; [...] }", false},
      {"template Mesh { " + mesh + "DWORD nFaces; array meshFace faces[nFaces]; [...] }", false},
      {"template mesh { " + mesh + "DWORD nFaces; array MeshFace faces[nFaces]; [...] }", false},
      {"template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E434> DWORD nVertices; array Vector vertices[nVertices]; "
       "DWORD nFaces; array MeshFace faces[nFaces]; [...] }",
       false},
      {"template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; }\ntemplate Mesh { " + mesh +
           "DWORD nFaces; array MeshFace faces[nFaces]; [...] }",
       false},
  };
  for (const auto& c : cases) {
    Document doc;
    Error error;
    ASSERT_TRUE(ParseDocument("xof 0303txt 0032\n" + c.declarations + "\n", "again.x", doc, error)) << error.message;
    // Lookup ignores case, so this also finds the row that declares "mesh" in lower case.
    const int index = doc.FindTemplate("Mesh");
    ASSERT_GE(index, 0);
    // Lookup gives the earliest of equal names, so finding an unshared template here means the new
    // declaration took the standard one's place and was not merely added behind it.
    EXPECT_EQ(doc.templates.IsShared(static_cast<std::size_t>(index)), c.shared) << c.declarations;
  }
}

// A reference links to the first object of its name, else to the object of its
// GUID, and one that names nothing is reported; small documents are searched
// directly, large ones through tables, with the same outcome.
TEST(Text, ReferencesLinkToTheFirstObjectOfTheirNameOrGuid) {
  // No fillers gives a small document and 100 give a large one, so both ways of searching run on
  // the same references.
  for (int fillers : {0, 100}) {
    std::string text = "xof 0303txt 0032\n";
    for (int i = 0; i < fillers; ++i) text += "Vector v" + std::to_string(i) + " { 0; 0; 0; }\n";
    // After the fillers come the two Twins, then Tagged, so their indices are fillers, fillers + 1
    // and fillers + 2. With 100 fillers the references must reach objects 100 and 102; 101 would
    // mean the second Twin was taken.
    text += "Vector Twin { 1; 0; 0; }\nVector Twin { 2; 0; 0; }\n"
            "Vector Tagged { <11111111-2222-3333-4444-555555555555> 3; 0; 0; }\n"
            "Frame F { { Twin } { <11111111-2222-3333-4444-555555555555> } { Nobody } }\n";
    Document doc;
    Error error;
    ASSERT_TRUE(ParseDocument(text, "refs.x", doc, error)) << error.message;
    // The frame is the last object, and its references are entries in its child list, not objects
    // of their own.
    const std::vector<Child>& refs = doc.objects.back().children;
    ASSERT_EQ(refs.size(), 3u);
    const std::uint32_t first = static_cast<std::uint32_t>(fillers);
    EXPECT_TRUE(refs[0].resolved && refs[0].object == first) << fillers;
    EXPECT_TRUE(refs[1].resolved && refs[1].object == first + 2) << fillers;
    EXPECT_FALSE(refs[2].resolved) << fillers;
    // An unresolved name does not make parsing fail; it leaves the child unresolved and adds a
    // single warning.
    ASSERT_EQ(doc.warnings.size(), 1u) << fillers;
    EXPECT_NE(doc.warnings[0].find("Nobody"), std::string::npos);
  }
}

// Members of more dimensions than are held in place keep them all, in order,
// through reading and through writing in each encoding.
TEST(Text, MembersOfManyDimensionsReadAndWriteBack) {
  const std::string text =
      "xof 0303txt 0032\n"
      "template Box { <4F1A2B3C-0000-1111-2222-333344445557> DWORD n; array DWORD cells[n][2][3]; DWORD after; }\n"
      "Box { 2; 1,2,3,4,5,6,7,8,9,10,11,12; 99; }\n";
  // With n = 2 the array holds 2 * 2 * 3 = 12 cells, stored flat between n and the closing 99, for
  // 14 values in all. A lost dimension would move the 99 or leave values over.
  std::vector<std::uint32_t> expected{2};
  for (std::uint32_t v = 1; v <= 12; ++v) expected.push_back(v);
  expected.push_back(99);
  const auto valuesOf = [](const Document& doc) {
    const DataObject& box = doc.objects.at(doc.roots.at(0));
    return std::vector<std::uint32_t>(box.data.begin(), box.data.end());
  };
  Document doc;
  Error error;
  ASSERT_TRUE(ParseDocument(text, "box.x", doc, error)) << error.message;
  const Member& cells = doc.templates[static_cast<std::size_t>(doc.FindTemplate("Box"))].members.at(1);
  ASSERT_EQ(cells.dims.size(), 3u);
  // The first dimension refers to a member by its index in the template, 0 for n; the other two
  // are constants.
  EXPECT_EQ(cells.dims[0].member, 0);
  EXPECT_EQ(cells.dims[1].constant, 2u);
  EXPECT_EQ(cells.dims[2].constant, 3u);
  EXPECT_EQ(valuesOf(doc), expected);
  for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string bytes;
    ASSERT_TRUE(WriteDocument(doc, format, bytes, error)) << error.message;
    Document again;
    // Box is declared in the text above and is not a standard template, so reading it back depends
    // on the written file carrying its declaration.
    ASSERT_TRUE(ParseDocument(bytes, "saved", again, error)) << error.message;
    EXPECT_EQ(valuesOf(again), expected);
  }
}

TEST(Text, NormalsSplitCornersAndWeightsFollow) {
  XModel m = Load(R"(xof 0303txt 0032
Frame bone {}
Mesh {
  4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;;
  2; 3;0,1,2;, 3;1,3,2;;
  MeshNormals { 2; 0;0;1;, 0;0;-1;; 2; 3;0,0,0;, 3;1,1,1;; }
  MeshTextureCoords { 4; 0;0;, 1;0;, 0;1;, 1;1;; }
  XSkinMeshHeader { 1; 3; 1; }
  SkinWeights { "bone"; 2; 1, 2; 0.25, 0.75; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }
}
)");
  // The frame called bone comes first, and the mesh without a parent gets a frame of its own after
  // it.
  const XMesh& mesh = m.frames[1].meshes[0];
  // Vertices 1 and 2 are used with both normals: two more vertices.
  EXPECT_EQ(mesh.vertex_count, 6u);
  // Face one uses vertices 0, 1 and 2 with the first normal. Face two uses 1, 3 and 2 with the
  // second: 1 becomes new vertex 4, 3 keeps its number because this is its first use, and 2
  // becomes 5.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 4, 3, 5}));
  // Normals take three floats per vertex, so this is z of vertex 4, the copy of vertex 1 that
  // carries the second normal.
  EXPECT_EQ(mesh.normals[4 * 3 + 2], -1.0f);
  EXPECT_EQ(mesh.duplicates, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 2}));
  // Texture coordinates take two floats per vertex; the copy at 4 must repeat the u of vertex 1.
  EXPECT_EQ(mesh.texcoords[0][4 * 2], 1.0f);
  ASSERT_EQ(mesh.bones.size(), 1u);
  // Each weighted vertex is followed by its copies with the same weight: 1 and 4 get 0.25, 2 and 5
  // get 0.75.
  EXPECT_EQ(mesh.bones[0].vertices, (std::vector<std::uint32_t>{1, 4, 2, 5}));
  EXPECT_EQ(mesh.bones[0].weights, (std::vector<float>{0.25f, 0.25f, 0.75f, 0.75f}));
  EXPECT_EQ(mesh.max_weights_per_face, 3u);
}

TEST(Text, AnimationKeysTicksAndOptions) {
  XModel m = Load(R"(xof 0303txt 0032
Frame hip { Frame knee {} }
AnimationSet first { Animation { { hip } AnimationKey { 2; 2; 0;3;1,2,3;;, 10;3;4,5,6;;; } } }
AnimTicksPerSecond { 30; }
AnimationSet second {
  Animation a { AnimationOptions { 0; 1; } { knee }
    AnimationKey { 0; 1; 0;4;0.7071068,0.7071068,0,0;;; }
    AnimationKey { 4; 1; 5;16; 2,0,0,0, 0,2,0,0, 0,0,2,0, 1,2,3,1;;; }
  }
}
)");
  ASSERT_EQ(m.sets.size(), 2u);
  EXPECT_EQ(m.sets[0].ticks_per_second, 4800);  // before any AnimTicksPerSecond
  // The rate applies to sets that come after it in the file, so the first set keeps the default.
  EXPECT_EQ(m.sets[1].ticks_per_second, 30);
  const XAnimation& hip = m.sets[0].animations[0];
  // The animation is tied to its frame by the reference in braces, not by a name of its own.
  EXPECT_EQ(hip.frame, "hip");
  ASSERT_EQ(hip.translations.size(), 2u);
  EXPECT_EQ(hip.translations[1].time, 10.0f);
  EXPECT_EQ(hip.translations[1].value[2], 6.0f);
  const XAnimation& knee = m.sets[1].animations[0];
  EXPECT_EQ(knee.frame, "knee");
  EXPECT_TRUE(knee.has_options);
  // The first of the two option values is the one stored here.
  EXPECT_EQ(knee.open_closed, 0u);
  // One rotation comes from the quaternion key at time 0 and one from the matrix key at time 5;
  // both are added to the same list.
  ASSERT_EQ(knee.rotations.size(), 2u);
  // Index 1 is x, because w is stored first.
  EXPECT_NEAR(knee.rotations[0].wxyz[1], 0.7071068f, 1e-6f);
  // The matrix key splits into scale 2, the identity rotation and translation (1, 2, 3).
  ASSERT_EQ(knee.scales.size(), 1u);
  EXPECT_EQ(knee.scales[0].value, (std::array<float, 3>{2, 2, 2}));
  // Negating x, y and z of an identity rotation gives negative zeros. Float comparison treats -0.0
  // and 0.0 as equal, so the signs written here are not themselves tested.
  EXPECT_EQ(knee.rotations[1].wxyz, (std::array<float, 4>{1, -0.0f, -0.0f, -0.0f}));
  EXPECT_EQ(knee.translations[0].time, 5.0f);
  EXPECT_EQ(knee.translations[0].value, (std::array<float, 3>{1, 2, 3}));
}

TEST(Header, VersionsEncodingsAndFloatSizes) {
  struct {
    const char* header;
    Fault fault;
  } cases[] = {
      {"xof 0303txt 0032", Fault::None}, {"xof 0302txt 0064", Fault::None}, {"xof 0303txt 0128", Fault::BadFloatSize},
      {"xof 0201txt 0032", Fault::BadVersion}, {"xof 0303zip 0032", Fault::BadHeader}, {"xif 0303txt 0032", Fault::BadHeader},
      {"xof 0303", Fault::BadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Document doc;
    Error error;
    // The return value is not needed: the fault is None for accepted headers and names the reason
    // otherwise. For the short "xof 0303" the following line feed and "Fra" fall where the
    // encoding should be, which makes it a bad header.
    ParseDocument(std::string(c.header) + "\nFrame f {}\n", "h.x", doc, error);
    EXPECT_EQ(error.fault, c.fault) << error.message;
  }
}

// A binary file with 64-bit floats, and text with doubles in the header, read alike.
TEST(Binary, DoubleFloatsAndSeparatorTokens) {
  std::string b = "xof 0303bin 0064";
  // These helpers copy values straight from memory, so the bytes match the format's little-endian
  // order on a little-endian machine.
  auto word = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  auto dword = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  // A name token is the number 1, a 32-bit length and the characters, with no terminating zero.
  auto name = [&](const std::string& s) {
    word(1);
    dword(static_cast<std::uint32_t>(s.size()));
    b += s;
  };
  name("Frame");
  name("f");
  // Token 10 opens a brace and 11 closes it.
  word(10);
  name("FrameTransformMatrix");
  word(10);
  // Token 7 starts a list of floats and is followed by their count. The 0064 in the header makes
  // each of them eight bytes wide.
  word(7);
  dword(16);
  for (int i = 0; i < 16; ++i) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this is an identity with 2.5
    // as the y translation at 13.
    const double d = i == 13 ? 2.5 : (i % 5 == 0 ? 1.0 : 0.0);
    b.append(reinterpret_cast<const char*>(&d), 8);
  }
  word(20);  // a stray semicolon token
  word(11);
  word(11);
  XModel m;
  Error error;
  ASSERT_TRUE(LoadModelFromMemory(b, "b.x", m, error)) << error.message;
  EXPECT_EQ(m.frames[0].name, "f");
  EXPECT_EQ(m.frames[0].matrix[13], 2.5f);
  EXPECT_EQ(m.frames[0].matrix[15], 1.0f);

  // A list claiming more values than the file holds is refused before allocating.
  std::string bomb = "xof 0303bin 0032";
  // The bytes are a name token for Mesh, an opening brace and an integer list that claims
  // 0x7fffffff values with none following. The explicit length of 18 is needed because the zero
  // bytes would otherwise end the string early.
  bomb.append("\x01\x00\x04\x00\x00\x00Mesh\x0a\x00\x06\x00\xff\xff\xff\x7f", 18);
  ASSERT_FALSE(LoadModelFromMemory(bomb, "bomb.x", m, error));
  EXPECT_NE(error.message.find("byte"), std::string::npos) << error.message;
}

// Compressed text ("tzip") reads like plain text; blocks carry their dictionary.
TEST(Header, CompressedTextAcrossManyBlocks) {
  const std::string text = ReadCorpus("x/anim_test.x");
  std::string packed = "xof 0303tzip0032";
  Error error;
  // The first 16 bytes are the plain header, which is never compressed; packed already starts with
  // its own, and the blocks are appended behind it.
  ASSERT_TRUE(DeflateBlocks(std::string_view(text).substr(16), packed, error)) << error.message;
  EXPECT_LT(packed.size(), text.size() / 3);
  XModel a, b;
  ASSERT_TRUE(LoadModelFromMemory(text, "plain", a, error)) << error.message;
  ASSERT_TRUE(LoadModelFromMemory(packed, "packed", b, error)) << error.message;
  ks::test::ExpectSameFrames(a.frames, b.frames);
  ks::test::ExpectSameSets(a.sets, b.sets);
  // A block whose stated size is wrong is refused with its position.
  packed[20] = static_cast<char>(packed[20] ^ 0x01);
  // Only the stated size was changed, by a single bit, and the compressed bytes are intact, so the
  // reader has to compare the size with the data to notice.
  EXPECT_FALSE(LoadModelFromMemory(packed, "packed", b, error));
  EXPECT_EQ(error.fault, Fault::BadCompression);
  EXPECT_NE(error.message.find("block 0"), std::string::npos) << error.message;
}

TEST(Writer, TextIsReadableAndEveryFormatKeepsItsHeader) {
  XModel model = LoadCorpus("x/test_cube_text.x");
  Document doc;
  Error error;
  ASSERT_TRUE(ModelToDocument(model, doc, error));
  std::string text, binary, compressed;
  ASSERT_TRUE(WriteDocument(doc, WriteFormat::Text, text, error));
  ASSERT_TRUE(WriteDocument(doc, WriteFormat::Binary, binary, error));
  ASSERT_TRUE(WriteDocument(doc, WriteFormat::Compressed, compressed, error));
  EXPECT_EQ(text.substr(0, 16), "xof 0303txt 0032");
  EXPECT_EQ(binary.substr(0, 16), "xof 0303bin 0032");
  EXPECT_EQ(compressed.substr(0, 16), "xof 0303bzip0032");
  // Each compressed block starts with the signature CK.
  EXPECT_NE(compressed.find("CK"), std::string::npos);
  // Line feeds and printable ASCII are all that may appear, so tabs, carriage returns and bytes
  // above 126 would fail.
  for (char c : text) ASSERT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << static_cast<int>(c);
  EXPECT_NE(text.find("Frame Cube {\n"), std::string::npos);
  EXPECT_NE(text.find("FrameTransformMatrix {"), std::string::npos);
  EXPECT_NE(text.find("SkinWeights {"), std::string::npos);
  EXPECT_NE(text.find("template Mesh {"), std::string::npos);
  // Lines stay short enough to read.
  std::size_t longest = 0, start = 0;
  // Measures each line from just after the previous line feed up to the next one, without counting
  // the line feed itself.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      longest = std::max(longest, i - start);
      start = i + 1;
    }
  }
  EXPECT_LT(longest, 400u);
}

// Names the text form cannot carry (binary files allow spaces) are written so that
// frames, bones and animations still refer to each other.
TEST(Writer, NamesStayBoundInEveryEncoding) {
  std::string b = "xof 0303bin 0032";
  auto word = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  auto dword = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto name = [&](const std::string& n) {
    word(1);
    dword(static_cast<std::uint32_t>(n.size()));
    b += n;
  };
  name("Frame");
  name("Bip01 L Thigh");
  word(10);
  word(11);
  name("AnimationSet");
  word(10);
  name("Animation");
  // The first of these two tokens opens the Animation body and the second opens a reference, which
  // holds the frame's name and closes right after it.
  word(10);
  word(10);
  name("Bip01 L Thigh");
  word(11);
  name("AnimationKey");
  word(10);
  // Token 6 starts a list of integers, here four: key type 2 for position, one key, time 0 and
  // three values to follow. The floats come in a separate list.
  word(6);
  dword(4);
  for (std::uint32_t v : {2u, 1u, 0u, 3u}) dword(v);
  word(7);
  dword(3);
  for (float f : {1.0f, 2.0f, 3.0f}) b.append(reinterpret_cast<const char*>(&f), 4);
  // The three closing tokens end the key, the animation and the set, in that order.
  word(11);
  word(11);
  word(11);
  XModel model;
  Error error;
  ASSERT_TRUE(LoadModelFromMemory(b, "names.x", model, error)) << error.message;
  ASSERT_EQ(model.sets.size(), 1u);
  // Reading the binary form must leave the spaces in place; they are replaced later, on the way to
  // text.
  EXPECT_EQ(model.sets[0].animations[0].frame, "Bip01 L Thigh");
  Document doc;
  ASSERT_TRUE(ModelToDocument(model, doc, error));
  std::string text;
  ASSERT_TRUE(WriteDocument(doc, WriteFormat::Text, text, error));
  XModel again;
  ASSERT_TRUE(LoadModelFromMemory(text, "names.x", again, error)) << error.message;
  // The frame and the animation's reference must change in the same way, with spaces turned into
  // underscores. If just one were rewritten, the animation would no longer find its frame.
  EXPECT_EQ(again.frames[0].name, "Bip01_L_Thigh");
  EXPECT_EQ(again.sets[0].animations[0].frame, "Bip01_L_Thigh");
  EXPECT_EQ(again.sets[0].animations[0].translations[0].value, (std::array<float, 3>{1, 2, 3}));
}

TEST(Writer, SaveReplacesTheFileOnlyWhenComplete) {
  const std::string dir = std::string(KEYSHEAR_BINARY_DIR) + "/xfile_test_tmp";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/kept.x";
  Error error;
  ASSERT_TRUE(WriteFileAtomically(path, "old contents", error)) << error.message;
  // The second write goes to a path that already exists, which is the replacement this test is
  // about.
  ASSERT_TRUE(WriteFileAtomically(path, "new contents", error)) << error.message;
  std::string back;
  ASSERT_TRUE(ReadFileBytes(path, back, error));
  EXPECT_EQ(back, "new contents");
  // A target that cannot be replaced (a directory) fails and leaves nothing beside it.
  std::filesystem::create_directories(dir + "/adir");
  EXPECT_FALSE(WriteFileAtomically(dir + "/adir", "x", error));
  EXPECT_EQ(error.fault, Fault::WriteFailed);
  // Two entries are expected, kept.x and adir. A temporary file left behind by the failed write
  // would make three.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Template lookup ignores case, finds every template as the table grows past its
// first size, gives the earliest of equal names, and reports names it lacks.
TEST(TemplateLookup, FindsEveryTemplateAcrossTableGrowthIgnoringCase) {
  ks::xfile::Document doc;
  for (int i = 0; i < 300; ++i) {
    ks::xfile::Template t;
    t.name = "Tmpl" + std::to_string(i);
    doc.templates.push_back(t);
    // Looking up while the list is still growing makes the index take in later templates instead
    // of being built once at the end.
    if (i % 50 == 0) {
      EXPECT_EQ(doc.FindTemplate("tmpl0"), 0);  // lookups interleaved with appends
    }
  }
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(doc.FindTemplate("TMPL" + std::to_string(i)), i);
    EXPECT_EQ(doc.FindTemplate("tmpl" + std::to_string(i)), i);
  }
  // A missing name gives -1, and so does an empty one.
  EXPECT_EQ(doc.FindTemplate("Tmpl300"), -1);
  EXPECT_EQ(doc.FindTemplate(""), -1);
  ks::xfile::Template again;
  again.name = "TMPL7";
  // This adds a second template equal to Tmpl7 apart from case, at index 300; the lookup must
  // still give 7.
  doc.templates.push_back(again);
  EXPECT_EQ(doc.FindTemplate("tmpl7"), 7);
  doc.templates.Truncate(10);  // fewer templates than were indexed: the index starts over
  EXPECT_EQ(doc.FindTemplate("Tmpl9"), 9);
  // Tmpl10 was indexed before the cut, so a stale entry would still return 10 here.
  EXPECT_EQ(doc.FindTemplate("Tmpl10"), -1);
}

}  // namespace
