// The .x document model: templates and data objects as one file holds them.
//
// The reader fills a Document from bytes in any of the three encodings; the
// writer walks one to produce bytes. Every data object keeps its values flat, in
// template member order, as 32-bit slots (integers as themselves, floats as
// float bits, strings as an index into the object's string table), so a Mesh of
// a million vertices is one allocation and the hierarchy builder reads it with a
// bounds-checked cursor.
#pragma once

#include <unknwn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xfile_memory.h"

namespace ks::xfile {

enum class Encoding { Text, Binary };

enum class Primitive : std::uint8_t { Word, Dword, Float, Double, Char, Uchar, Sword, Sdword, String, Struct };

// One array dimension: a constant, or the value of an earlier member.
struct Dimension {
  std::uint32_t constant = 0;
  int member = -1;  // index of the sizing member in the same template, or -1
};

// The dimensions of one member. Members have none or one nearly always, so the
// first two are held in place; further ones move all of them to the heap.
class Dimensions {
 public:
  void push_back(const Dimension& d) {
    if (spilled_.empty() && count_ < kInPlace) {
      in_place_[count_++] = d;
      return;
    }
    if (spilled_.empty()) spilled_.assign(in_place_.begin(), in_place_.begin() + static_cast<std::ptrdiff_t>(count_));
    spilled_.push_back(d);
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const Dimension* begin() const { return spilled_.empty() ? in_place_.data() : spilled_.data(); }
  const Dimension* end() const { return begin() + count_; }
  const Dimension& operator[](std::size_t i) const { return begin()[i]; }

 private:
  static constexpr std::size_t kInPlace = 2;
  std::array<Dimension, kInPlace> in_place_{};
  std::size_t count_ = 0;
  std::vector<Dimension> spilled_;
};

struct Member {
  Primitive type = Primitive::Dword;
  std::string type_name;      // the template name when type is Struct
  int struct_template = -1;   // resolved template index when type is Struct
  std::string name;
  Dimensions dims;  // empty for a scalar member
};

enum class Openness { Closed, Open, Restricted };

struct Template {
  std::string name;
  GUID guid{};
  std::vector<Member> members;
  Openness openness = Openness::Closed;
  std::vector<std::string> restrictions;
  // Number of float slots of one value of this template when it is made only of
  // fixed-size float members (Vector: 3, Matrix4x4: 16), else 0.
  std::uint32_t float_run = 0;
  // True for a count followed by that many integers (MeshFace), read and written
  // in one step.
  bool counted_integers = false;
  // True when every member is a scalar float (Vector, Coords2d, ColorRGBA).
  bool scalar_floats = false;
};

// The templates of one document, by index. A document that reads a file starts
// with the standard templates, shared read-only with every other document and at
// the same indices as in their own table, so the links between them hold as they
// are and no document copies them. A template the document adds or replaces is
// its own.
class TemplateTable {
 public:
  TemplateTable() = default;
  TemplateTable(const TemplateTable& other) { *this = other; }
  TemplateTable& operator=(const TemplateTable& other);
  TemplateTable(TemplateTable&&) noexcept = default;
  TemplateTable& operator=(TemplateTable&&) noexcept = default;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Template& operator[](std::size_t i) const { return *items_[i]; }
  // True when the template at i is shared, not the document's own.
  bool IsShared(std::size_t i) const { return own_[i] == nullptr; }
  void reserve(std::size_t n) {
    items_.reserve(n);
    own_.reserve(n);
  }
  void push_back(Template t);
  // Replaces the template at i by t, which becomes the document's own.
  void Replace(std::size_t i, Template t);
  // The template at i for changing; a shared one is copied into the document first.
  Template& Own(std::size_t i);
  // Appends every template of `shared`, which must outlive this table, without copying them.
  void ShareAll(const TemplateTable& shared);
  // Keeps the first n templates (n no more than size()).
  void Truncate(std::size_t n) {
    items_.resize(n);
    own_.resize(n);
  }

 private:
  std::vector<const Template*> items_;
  std::vector<std::unique_ptr<Template>> own_;  // beside items_: set where the template is the document's own
};

struct Child {
  std::uint32_t object = 0;  // index into Document::objects; valid when resolved
  bool reference = false;
  bool resolved = false;
  std::string ref_name;  // for a reference: the name it gave
  GUID ref_guid{};
  bool ref_has_guid = false;
};

struct DataObject {
  std::uint32_t templ = 0;  // index into Document::templates
  std::string name;
  bool has_name = false;
  GUID guid{};
  bool has_guid = false;
  BulkVector<std::uint32_t> data;
  std::vector<std::string> strings;
  std::vector<Child> children;
  std::uint32_t where = 0;  // line (text) or byte offset (binary) of its start
};

struct Document {
  Encoding encoding = Encoding::Text;
  bool compressed = false;
  bool doubles = false;
  int minor_version = 3;
  TemplateTable templates;
  std::vector<DataObject> objects;
  std::vector<std::uint32_t> roots;  // top-level objects, file order
  std::vector<std::string> warnings;

  int FindTemplate(std::string_view name) const;  // case-insensitive; -1 if none
  // Adds the standard templates (Mesh, Frame, AnimationKey, ...) that are not there
  // yet. A document without templates shares them all.
  void AddStandardTemplates();
  const std::string& TemplateName(const DataObject& object) const { return templates[object.templ].name; }

 private:
  // Open-addressed table of template indices keyed by a case-insensitive hash of
  // their names, filled as templates are appended (templates are only appended,
  // or replaced in place under the same name). Lookups hash the name in place
  // and compare it with the template's own name, so they allocate nothing.
  struct TemplateSlot {
    std::uint32_t hash = 0;
    int index = -1;  // -1 marks an empty slot
  };
  mutable std::vector<TemplateSlot> template_slots_;
  mutable std::size_t indexed_ = 0;
};

// The closed list of reasons a read can fail; each maps to one HRESULT.
enum class Fault {
  None,
  FileNotFound,
  ReadFailed,
  BadHeader,
  BadVersion,
  BadFloatSize,
  BadCompression,
  UnexpectedEnd,
  UnexpectedToken,
  BadValue,
  UnknownTemplate,
  BadArraySize,
  BadReference,
  IndexOutOfRange,
  OutOfMemory,
  WriteFailed,
};

HRESULT FaultToHresult(Fault fault);

struct Error {
  Fault fault = Fault::None;
  std::string message;  // "file: line 12: expected ..." etc.
  explicit operator bool() const { return fault != Fault::None; }
};

// Parses a whole .x file held in memory. sourceName only labels messages.
bool ParseDocument(std::string_view bytes, std::string_view sourceName, Document& out, Error& error);

// Checks member references and links every reference child to the object it names.
// Unresolvable references are kept as warnings.
void ResolveReferences(Document& document);

enum class WriteFormat { Text, Binary, Compressed };

// A name as the text form can carry it: characters that would end or comment
// out a name there become '_'. Names that are already fine come back unchanged.
std::string TextSafeName(std::string_view name);

// Serialises a document (32-bit floats). Templates of the document that its data
// objects use are written ahead of the data.
bool WriteDocument(const Document& document, WriteFormat format, std::string& out, Error& error);

// An upper bound of the bytes WriteDocument produces in that format (text and
// binary; a compressed file is smaller than its binary form plus block headers).
std::size_t WrittenSizeBound(const Document& document, WriteFormat format);

// Compresses a body (what follows the 16-byte header) into the size field and
// MSZIP blocks of a compressed file, appended to out.
bool DeflateBlocks(std::string_view body, std::string& out, Error& error);

// The most bytes the body of a compressed file of fileBytes bytes may inflate
// to, by the size it states or by what its blocks produce: 256 times the file's
// size, never more than 1 GiB, so that a small file cannot take gigabytes of
// memory. A body past it is refused before any of that memory is taken.
std::uint64_t InflatedSizeLimit(std::uint64_t fileBytes);
// Replaces that limit by `bytes` for every later read in this process (0 gives
// the default back), for users who trust a file that compresses further.
void SetInflatedSizeLimit(std::uint64_t bytes);

// Inflates the MSZIP blocks that follow the 16-byte header of a compressed
// file. Every block must inflate to exactly its stated size, and the blocks
// together to the body's stated total, within InflatedSizeLimit.
bool InflateBlocks(std::string_view afterHeader, std::string& out, Error& error);

// Reads a whole file, refusing files above maxBytes.
bool ReadFileBytes(const std::string& path, std::string& out, Error& error,
                   std::uint64_t maxBytes = std::uint64_t{1} << 32);

// A whole file's bytes in storage that is not zero-filled first.
struct FileBuffer {
  BulkBytes bytes;
  std::string_view View() const { return {bytes.data(), bytes.size()}; }
};

// Reads a whole file as ReadFileBytes does, without clearing the memory first.
bool ReadFileBuffer(const std::string& path, FileBuffer& out, Error& error,
                    std::uint64_t maxBytes = std::uint64_t{1} << 32);

// Bounds-checked sequential reader over a data object's slots.
class Cursor {
 public:
  explicit Cursor(const DataObject& object) : object_(object) {}
  bool Dword(std::uint32_t& out) {
    if (at_ >= object_.data.size()) return false;
    out = object_.data[at_++];
    return true;
  }
  bool Float(float& out);
  bool Floats(float* out, std::size_t count);
  bool String(std::string& out);
  std::size_t Remaining() const { return object_.data.size() - at_; }
  const std::uint32_t* Here() const { return object_.data.data() + at_; }
  bool Skip(std::size_t count) {
    if (count > Remaining()) return false;
    at_ += count;
    return true;
  }

 private:
  const DataObject& object_;
  std::size_t at_ = 0;
};

}  // namespace ks::xfile
