// The limits the .x reader enforces, each at its edge: the last value accepted and
// the first refused, with a reason that says which limit was passed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "xfile_document.h"
#include "xfile_model.h"

namespace {

using namespace ks::xfile;

std::string NestedFrames(int count) {
  std::string text = "xof 0303txt 0032\n";
  for (int i = 0; i < count; ++i) text += "Frame F" + std::to_string(i) + " {\n";
  for (int i = 0; i < count; ++i) text += "}\n";
  return text;
}

// A template whose one member is the next template, `count` of them in a chain,
// and an object of the first.
std::string NestedTemplates(int count) {
  std::string text = "xof 0303txt 0032\n";
  for (int i = 0; i < count; ++i) {
    text += "template T" + std::to_string(i) + " { <" + std::to_string(10000000 + i) +
            "-0000-4000-8000-000000000000> ";
    text += i + 1 < count ? "T" + std::to_string(i + 1) + " inner; }\n" : "DWORD value; }\n";
  }
  return text + "T0 { 7; }\n";
}

std::string Counted(std::uint32_t claimed, std::uint32_t present) {
  std::string text = "xof 0303txt 0032\ntemplate Values { <5a6b7c8d-0000-4000-8000-000000000001> DWORD n; array DWORD v[n]; }\n";
  text += "Values { " + std::to_string(claimed) + "; ";
  for (std::uint32_t i = 0; i < present; ++i) text += (i ? "," : "") + std::to_string(i);
  return text + "; }\n";
}

// A binary file of one name token whose length field says `length`, followed by
// `present` bytes.
std::string BinaryName(std::uint32_t length, std::uint32_t present) {
  std::string bytes = "xof 0303bin 0032";
  bytes += std::string("\x01\x00", 2);
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  return bytes + std::string(present, 'n');
}

TEST(ReaderLimits, DataObjectsNestTwoHundredAndFiftySevenDeep) {
  Document doc;
  Error error;
  EXPECT_TRUE(ParseDocument(NestedFrames(257), "deep.x", doc, error)) << error.message;
  XModel model;
  EXPECT_TRUE(LoadModelFromMemory(NestedFrames(257), "deep.x", model, error)) << error.message;
  EXPECT_FALSE(ParseDocument(NestedFrames(258), "deeper.x", doc, error));
  EXPECT_NE(error.message.find("nested too deeply"), std::string::npos) << error.message;
}

TEST(ReaderLimits, TemplatesNestThirtyThreeDeepInAnObject) {
  Document doc;
  Error error;
  ASSERT_TRUE(ParseDocument(NestedTemplates(33), "deep.x", doc, error)) << error.message;
  EXPECT_FALSE(ParseDocument(NestedTemplates(34), "deeper.x", doc, error));
  EXPECT_NE(error.message.find("templates nested too deeply"), std::string::npos) << error.message;
}

TEST(ReaderLimits, ACountIsHeldToTheValuesPresentAndTheBytesLeft) {
  Document doc;
  Error error;
  EXPECT_TRUE(ParseDocument(Counted(5, 5), "five.x", doc, error)) << error.message;
  EXPECT_FALSE(ParseDocument(Counted(6, 5), "six.x", doc, error));
  // A count beyond the bytes left is refused before any room is made for it.
  const std::string text = Counted(0, 0);
  const std::size_t left = text.size() - text.find("0;") - 1;
  EXPECT_FALSE(ParseDocument(Counted(static_cast<std::uint32_t>(left) + 100, 0), "many.x", doc, error));
  EXPECT_NE(error.message.find("elements claimed but only"), std::string::npos) << error.message;
  EXPECT_FALSE(ParseDocument(Counted(4294967295u, 0), "most.x", doc, error));
  EXPECT_NE(error.message.find("elements claimed but only"), std::string::npos) << error.message;
}

TEST(ReaderLimits, ANameIsAsLongAsTheFileHolds) {
  Document doc;
  Error error;
  // A name that takes the rest of the file is read (the object it names is then missing).
  EXPECT_FALSE(ParseDocument(BinaryName(1000, 1000), "name.x", doc, error));
  EXPECT_EQ(error.message.find("runs past"), std::string::npos) << error.message;
  EXPECT_FALSE(ParseDocument(BinaryName(1001, 1000), "longer.x", doc, error));
  EXPECT_NE(error.message.find("runs past"), std::string::npos) << error.message;
}

}  // namespace
