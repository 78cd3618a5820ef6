// The text writer on arrays large enough to be formatted in chunks on many
// threads: the text must be exactly what one element after another gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "xfile_document.h"
#include "xfile_model.h"

namespace {

using namespace ks::xfile;

// The writer's float spelling: shortest round trip, with a decimal point.
std::string Spell(float f) {
  char buffer[32];
  std::string s(buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr);
  if (s.find('.') != std::string::npos) return s;
  const std::size_t e = s.find('e');
  return e == std::string::npos ? s + ".0" : s.insert(e, ".0");
}

// Floats from all over the range: subnormals, huge, negative, tiny fractions.
class FloatSource {
 public:
  float Next() {
    for (;;) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint32_t bits = static_cast<std::uint32_t>(state_ >> 32);
      float f;
      std::memcpy(&f, &bits, 4);
      if (std::isfinite(f)) return f;
    }
  }

 private:
  std::uint64_t state_ = 12345;
};

// Appends count values, sixteen a line, each line beginning with indent.
template <class Spelling>
void AppendLines(std::string& text, std::size_t count, const std::string& indent, const Spelling& spell) {
  text += indent;
  for (std::size_t i = 0; i < count; ++i) {
    text += spell(i);
    if (i + 1 == count) break;
    text += ',';
    if ((i + 1) % 16 == 0) text += "\n" + indent;
  }
  text += ";\n";
}

// A mesh whose vertices, faces (of three to six corners), duplicate indices and
// skin weights are each well past the size that is split across threads, and
// not a whole number of chunks, written in the writer's own layout.
std::string LargeMeshText() {
  constexpr std::size_t kVertices = 30001, kFaces = 40003, kWeights = 70001;
  FloatSource floats;
  std::string t = "Frame Root {\n Mesh Grid {\n  " + std::to_string(kVertices) + ";\n";
  for (std::size_t v = 0; v < kVertices; ++v) {
    t += "  ";
    for (int c = 0; c < 3; ++c) t += Spell(floats.Next()) + ";";
    t += v + 1 < kVertices ? ",\n" : ";\n";
  }
  t += "  " + std::to_string(kFaces) + ";\n";
  for (std::size_t f = 0; f < kFaces; ++f) {
    const std::size_t corners = 3 + f % 4;
    t += "  " + std::to_string(corners) + ";";
    for (std::size_t k = 0; k < corners; ++k) t += std::to_string((f * 7 + k * 1009) % kVertices) + (k + 1 < corners ? "," : ";");
    t += f + 1 < kFaces ? ",\n" : ";\n";
  }
  t += "  VertexDuplicationIndices {\n   " + std::to_string(kWeights) + ";\n   " + std::to_string(kVertices) + ";\n";
  AppendLines(t, kWeights, "   ", [](std::size_t i) { return std::to_string(i * 2654435761u % 4294967291u); });
  t += "  }\n  SkinWeights {\n   \"Root\";\n   " + std::to_string(kWeights) + ";\n";
  AppendLines(t, kWeights, "   ", [](std::size_t i) { return std::to_string(i % kVertices); });
  AppendLines(t, kWeights, "   ", [&](std::size_t) { return Spell(floats.Next()); });
  t += "   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;\n  }\n }\n}\n\n";
  return t;
}

TEST(Writer, LargeArraysAreSpelledAsOneElementAfterAnother) {
  const std::string body = LargeMeshText();
  Document doc;
  Error error;
  ASSERT_TRUE(ParseDocument("xof 0303txt 0032\n" + body, "large.x", doc, error)) << error.message;
  std::string text;
  ASSERT_TRUE(WriteDocument(doc, WriteFormat::Text, text, error)) << error.message;
  const std::size_t at = text.find("Frame Root {\n");
  ASSERT_NE(at, std::string::npos);
  const std::string written = text.substr(at);
  ASSERT_EQ(written.size(), body.size());
  // The first difference, not two 10 MB strings, when they differ.
  const auto mismatch = std::mismatch(written.begin(), written.end(), body.begin());
  EXPECT_TRUE(mismatch.first == written.end())
      << "at " << (mismatch.first - written.begin()) << ": "
      << written.substr(static_cast<std::size_t>(mismatch.first - written.begin()), 60);
}

// Key times as a model holds them (single-precision ticks) are written as whole
// ticks in every form, up to the last tick a DWORD holds, which a float spells as
// 2^32 and a careless conversion wraps to 0.
TEST(Writer, KeyTimesAreWrittenAsTheirTicksUpToTheLast) {
  const std::string source = R"(xof 0303txt 0032
AnimTicksPerSecond { 4294967295; }
Frame Bone { FrameTransformMatrix { 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; } }
AnimationSet Late {
 Animation { { Bone }
  AnimationKey { 0; 2; 16777216; 4; 1.0,0.0,0.0,0.0;;, 4294967295; 4; 1.0,0.0,0.0,0.0;;; }
  AnimationKey { 2; 4; 0; 3; 0.0,0.0,0.0;;, 16777216; 3; 0.0,1.0,0.0;;, 4294967040; 3; 0.0,2.0,0.0;;,
                 4294967295; 3; 0.0,3.0,0.0;;; }
 }
}
)";
  XModel model;
  Error error;
  ASSERT_TRUE(LoadModelFromMemory(source, "late.x", model, error)) << error.message;
  Document doc;
  ASSERT_TRUE(ModelToDocument(model, doc, error)) << error.message;
  for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string written;
    ASSERT_TRUE(WriteDocument(doc, format, written, error)) << error.message;
    Document back;
    ASSERT_TRUE(ParseDocument(written, "written.x", back, error)) << error.message;
    std::vector<std::uint32_t> rotations, translations, rates;
    for (const DataObject& o : back.objects) {
      if (back.TemplateName(o) == "AnimTicksPerSecond") rates.push_back(o.data[0]);
      if (back.TemplateName(o) != "AnimationKey") continue;
      // type; count; then per key: time, value count, values.
      std::vector<std::uint32_t>& times = o.data[0] == 0 ? rotations : translations;
      for (std::size_t at = 2; at < o.data.size(); at += 2 + o.data[at + 1]) times.push_back(o.data[at]);
    }
    EXPECT_EQ(rates, std::vector<std::uint32_t>({4294967295u}));
    EXPECT_EQ(rotations, std::vector<std::uint32_t>({16777216u, 4294967295u}));
    EXPECT_EQ(translations, std::vector<std::uint32_t>({0u, 16777216u, 4294967040u, 4294967295u}));
  }
}

// A mesh without vertices or faces (a file may give one) is written with its
// empty arrays, in every form, and reads back.
TEST(Writer, EmptyMeshesAreWritten) {
  XModel model;
  Error error;
  ASSERT_TRUE(LoadModelFromMemory("xof 0302txt 0064\nMesh {\n 0;\n 0;\n}\n", "empty.x", model, error)) << error.message;
  Document doc;
  ASSERT_TRUE(ModelToDocument(model, doc, error)) << error.message;
  for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
    std::string written;
    ASSERT_TRUE(WriteDocument(doc, format, written, error)) << error.message;
    XModel back;
    EXPECT_TRUE(LoadModelFromMemory(written, "written.x", back, error)) << error.message;
  }
}

}  // namespace
