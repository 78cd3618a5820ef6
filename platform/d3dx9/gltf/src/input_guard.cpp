#include "input_guard.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace ks::gltf {
namespace {

using xfile::Error;
using xfile::Fault;

// glTF documents nest a handful of levels; extras may nest more, but not this far.
constexpr int kMaxDepth = 64;

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

bool Refuse(Error& error, std::string_view sourceName, Fault fault, const std::string& what) {
  error = {fault, std::string(sourceName) + ": " + what};
  return false;
}

struct TooDeep {};

// The largest byte count an index can name in a JSON number: negative, fractional
// or missing values give -1.
long double Number(const nlohmann::json& object, const char* key, long double fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<std::int64_t>() >= 0)) return -1;
  return static_cast<long double>(found->get<std::uint64_t>());
}

bool CheckImageViews(const nlohmann::json& document, std::string_view sourceName, Error& error) {
  const auto images = document.find("images");
  if (images == document.end() || !images->is_array()) return true;
  const nlohmann::json empty = nlohmann::json::array();
  const auto viewsAt = document.find("bufferViews");
  const auto buffersAt = document.find("buffers");
  const nlohmann::json& views = viewsAt != document.end() && viewsAt->is_array() ? *viewsAt : empty;
  const nlohmann::json& buffers = buffersAt != document.end() && buffersAt->is_array() ? *buffersAt : empty;
  for (std::size_t i = 0; i < images->size(); ++i) {
    const nlohmann::json& image = (*images)[i];
    if (!image.is_object() || !image.contains("bufferView")) continue;
    const std::string where = "image " + std::to_string(i) + ": ";
    const long double v = Number(image, "bufferView", -1);
    if (v < 0 || v >= views.size() || !views[static_cast<std::size_t>(v)].is_object()) {
      return Refuse(error, sourceName, Fault::IndexOutOfRange, where + "its buffer view does not exist");
    }
    const nlohmann::json& view = views[static_cast<std::size_t>(v)];
    const long double b = Number(view, "buffer", -1);
    const long double offset = Number(view, "byteOffset", 0);
    const long double length = Number(view, "byteLength", -1);
    if (b < 0 || b >= buffers.size() || !buffers[static_cast<std::size_t>(b)].is_object() || offset < 0 ||
        length < 0) {
      return Refuse(error, sourceName, Fault::IndexOutOfRange, where + "its buffer view names no buffer");
    }
    const long double size = Number(buffers[static_cast<std::size_t>(b)], "byteLength", -1);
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
  out = CheckedInput();
  if (bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0) {
    out.binary = true;
    if (bytes.size() < 20) return Refuse(error, sourceName, Fault::UnexpectedEnd, "the GLB header is cut short");
    if (Le32(bytes, 4) != 2) {
      return Refuse(error, sourceName, Fault::BadVersion,
                    "GLB container version " + std::to_string(Le32(bytes, 4)) + " (only 2 is read)");
    }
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

  int depth = 0;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(out.json.begin(), out.json.end(),
                                     [&](int level, nlohmann::json::parse_event_t, nlohmann::json&) {
                                       if (level > kMaxDepth) throw TooDeep{};
                                       depth = std::max(depth, level);
                                       return true;
                                     });
  } catch (const TooDeep&) {
    return Refuse(error, sourceName, Fault::BadValue,
                  "the JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const nlohmann::json::parse_error& e) {
    return Refuse(error, sourceName, Fault::UnexpectedToken,
                  std::string("the JSON does not parse at byte ") + std::to_string(e.byte));
  } catch (const nlohmann::json::exception&) {
    return Refuse(error, sourceName, Fault::BadValue, "the JSON holds a number out of range");
  }
  if (!document.is_object()) return Refuse(error, sourceName, Fault::BadValue, "the JSON document is not an object");
  const auto asset = document.find("asset");
  if (asset == document.end() || !asset->is_object() || !asset->contains("version") ||
      !(*asset)["version"].is_string()) {
    return Refuse(error, sourceName, Fault::BadHeader, "the document has no asset version (not a glTF file)");
  }
  const std::string version = (*asset)["version"].get<std::string>();
  if (version.rfind("2.", 0) != 0) {
    return Refuse(error, sourceName, Fault::BadVersion, "glTF version " + version + " (only 2.x is read)");
  }
  const auto required = document.find("extensionsRequired");
  if (required != document.end() && required->is_array()) {
    for (const auto& name : *required) {
      return Refuse(error, sourceName, Fault::BadValue,
                    "the file requires the extension " + (name.is_string() ? name.get<std::string>() : "?") +
                        ", which is not read");
    }
  }
  const auto used = document.find("extensionsUsed");
  if (used != document.end() && used->is_array()) {
    for (const auto& name : *used) {
      if (name.is_string()) out.extensionsUsed.push_back(name.get<std::string>());
    }
  }
  return CheckImageViews(document, sourceName, error);
}

bool PathInsideFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec || !std::filesystem::is_regular_file(target, ec)) return false;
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
  while (start <= uri.size()) {
    const std::size_t end = uri.find_first_of("/\\", start);
    const std::string_view part = uri.substr(start, end == std::string_view::npos ? uri.size() - start : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace ks::gltf
