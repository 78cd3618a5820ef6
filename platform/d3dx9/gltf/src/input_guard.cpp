/*
 * Decides whether a glTF or GLB file may be read, and otherwise refuses it with a fault and a
 * message. CheckInput works on the raw bytes: it locates the JSON text, measures its nesting and,
 * where the text mentions images, parses it to follow each embedded image to its buffer.
 * CheckDocument comes later, once the version and required extensions have been read. The two path
 * checks share no state with these: one looks only at the text of a reference, the other asks the
 * file system where a path leads.
 */
#include "input_guard.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <document.h>
#include <system_error>

namespace ks::gltf {
namespace {

using xfile::Error;
using xfile::Fault;

// glTF documents nest a handful of levels; extras may nest more, but not this far.
constexpr int kMaxDepth = 64;

// There is no bounds check here, so callers must have made sure that at + 4 bytes exist. The copy
// avoids an unaligned read, and the value is taken in the host's byte order, which must be
// little-endian.
std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The result is false in every case, so a check can fill error and fail in a single return
// statement.
bool Refuse(Error& error, std::string_view sourceName, Fault fault, const std::string& what) {
  error = {fault, std::string(sourceName) + ": " + what};
  return false;
}

// The largest byte count an index can name in a JSON number: negative, fractional
// or missing values give -1.
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>;

// A byte count or index of a JSON object: fallback when missing, -1 when it is not a
// whole number from 0 up.
long double Number(const JsonValue& object, const char* key, long double fallback) {
  const auto found = object.FindMember(key);
  if (found == object.MemberEnd()) return fallback;
  // A number written as 3.0 is held as a double and fails this test too. Passing -1 as the
  // fallback makes a missing member look the same as a malformed one, so callers need just one
  // test for below zero.
  if (!found->value.IsUint64()) return -1;
  return static_cast<long double>(found->value.GetUint64());
}

// A member of the wrong type gives null just like a missing one, so the result can be used as an
// array after a null test alone.
const JsonValue* ArrayMember(const JsonValue& object, const char* key) {
  const auto found = object.FindMember(key);
  return found != object.MemberEnd() && found->value.IsArray() ? &found->value : nullptr;
}

// The document must already be known to be an object, because member lookup requires one. The
// first bad image ends the walk.
bool CheckImageViews(const JsonValue& document, std::string_view sourceName, Error& error) {
  const JsonValue* images = ArrayMember(document, "images");
  if (images == nullptr) return true;
  const JsonValue* views = ArrayMember(document, "bufferViews");
  const JsonValue* buffers = ArrayMember(document, "buffers");
  for (rapidjson::SizeType i = 0; i < images->Size(); ++i) {
    const JsonValue& image = (*images)[i];
    // Images without a buffer view have no range to check here.
    if (!image.IsObject() || !image.HasMember("bufferView")) continue;
    const std::string where = "image " + std::to_string(i) + ": ";
    const long double v = Number(image, "bufferView", -1);
    // The range tests must come before the cast and the indexing: -1 or a huge index would
    // otherwise pick an element outside the array.
    if (views == nullptr || v < 0 || v >= views->Size() || !(*views)[static_cast<rapidjson::SizeType>(v)].IsObject()) {
      return Refuse(error, sourceName, Fault::IndexOutOfRange, where + "its buffer view does not exist");
    }
    const JsonValue& view = (*views)[static_cast<rapidjson::SizeType>(v)];
    const long double b = Number(view, "buffer", -1);
    const long double offset = Number(view, "byteOffset", 0);
    const long double length = Number(view, "byteLength", -1);
    // A missing byteLength arrives as -1 and is refused here, while a missing byteOffset counts as
    // 0.
    if (buffers == nullptr || b < 0 || b >= buffers->Size() ||
        !(*buffers)[static_cast<rapidjson::SizeType>(b)].IsObject() || offset < 0 || length < 0) {
      return Refuse(error, sourceName, Fault::IndexOutOfRange, where + "its buffer view names no buffer");
    }
    const long double size = Number((*buffers)[static_cast<rapidjson::SizeType>(b)], "byteLength", -1);
    // The sum is made in floating point, so it cannot wrap round to a small value. Offset 100 with
    // length 50 needs a buffer of at least 150 bytes; one of 120 is refused.
    if (size < 0 || offset + length > size) {
      return Refuse(error, sourceName, Fault::IndexOutOfRange,
                    where + "its buffer view reaches past the end of its buffer");
    }
  }
  return true;
}

}  // namespace

bool CheckInput(std::string_view bytes, std::string_view sourceName, CheckedInput& out, Error& error) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Refuse(error, sourceName, Fault::BadValue, "the file is larger than glTF allows (4 GiB)");
  }
  // The json view set below points into bytes, so the caller must keep those bytes alive as long
  // as out is used.
  out = CheckedInput();
  if (bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0) {
    out.binary = true;
    // The fields read below lie at offsets 4 to 16, four bytes each, so 20 bytes cover them all.
    if (bytes.size() < 20) return Refuse(error, sourceName, Fault::UnexpectedEnd, "the GLB header is cut short");
    if (Le32(bytes, 4) != 2) {
      return Refuse(error, sourceName, Fault::BadVersion,
                    "GLB container version " + std::to_string(Le32(bytes, 4)) + " (only 2 is read)");
    }
    // Both lengths are widened to 64 bits so that 20 + jsonLength cannot wrap: in 32 bits a
    // jsonLength of 0xFFFFFFFF would give 19 and pass the test against length.
    const std::uint64_t length = Le32(bytes, 8);
    const std::uint64_t jsonLength = Le32(bytes, 12);
    if (length > bytes.size()) {
      return Refuse(error, sourceName, Fault::UnexpectedEnd,
                    "the GLB header states " + std::to_string(length) + " bytes, the file has " +
                        std::to_string(bytes.size()));
    }
    if (Le32(bytes, 16) != 0x4E4F534Au || jsonLength == 0 || 20 + jsonLength > length) {
      return Refuse(error, sourceName, Fault::BadHeader, "the GLB's first chunk is not a JSON chunk within the file");
    }
    out.json = bytes.substr(20, static_cast<std::size_t>(jsonLength));
  } else {
    out.json = bytes;
  }

  // Nesting is counted by a scan of the text, so that no parser ever recurses into
  // a deep file.
  int depth = 0;
  // Brackets inside strings are plain text and must not count towards the depth.
  bool inString = false;
  for (std::size_t i = 0; i < out.json.size(); ++i) {
    const char c = out.json[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Level 64 still passes; opening a 65th is refused.
      if (++depth > kMaxDepth) {
        return Refuse(error, sourceName, Fault::BadValue,
                      "the JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // tinygltf hands an image's buffer view to its loader without checking it against
  // its buffer; files with images are checked first.
  if (out.json.find("\"images\"") == std::string_view::npos) return true;
  JsonDocument document;
  // The length is passed along because the view has no terminator of its own; in a GLB more data
  // may follow the JSON.
  document.Parse(out.json.data(), out.json.size());
  if (document.HasParseError()) {
    return Refuse(error, sourceName, Fault::UnexpectedToken,
                  "the JSON does not parse at byte " + std::to_string(document.GetErrorOffset()));
  }
  if (!document.IsObject()) return Refuse(error, sourceName, Fault::BadValue, "the JSON document is not an object");
  return CheckImageViews(document, sourceName, error);
}

bool CheckDocument(const std::string& version, const std::vector<std::string>& required, std::string_view sourceName,
                   Error& error) {
  if (version.empty()) {
    return Refuse(error, sourceName, Fault::BadHeader, "the document has no asset version (not a glTF file)");
  }
  // rfind from position 0 can match only at the start: "2.0" passes, "2" and "12.0" do not.
  if (version.rfind("2.", 0) != 0) {
    return Refuse(error, sourceName, Fault::BadVersion, "glTF version " + version + " (only 2.x is read)");
  }
  // Returns on the first pass, so the message names the first extension in the list; an empty list
  // falls through to success.
  for (const std::string& name : required) {
    return Refuse(error, sourceName, Fault::BadValue, "the file requires the extension " + name + ", which is not read");
  }
  return true;
}

bool PathInsideFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec || !std::filesystem::is_regular_file(target, ec)) return false;
  // Whole components are compared, not characters, so a folder "tex" does not match a file under
  // "textures".
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // the trailing separator of a folder
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

bool IsContainedRelativeUri(std::string_view uri) {
  if (uri.empty() || uri.front() == '/' || uri.front() == '\\') return false;
  if (uri.find(':') != std::string_view::npos) return false;  // a scheme or a drive letter
  std::size_t start = 0;
  // start may equal the size, after a trailing separator; the last part is then empty and
  // harmless.
  while (start <= uri.size()) {
    const std::size_t end = uri.find_first_of("/\\", start);
    const std::string_view part = uri.substr(start, end == std::string_view::npos ? uri.size() - start : end - start);
    // Only a whole ".." component counts: "a..b.png" passes, while "a/../b.png" is refused even
    // though it would end up inside the folder.
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace ks::gltf
