// From a Document to the model it describes, and back.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "fill_later_vector.h"
#include "name_case.h"
#include "xfile_model.h"
#include "xfile_tokens.h"

namespace ks::xfile {
namespace {

// Packs r, g, b, a floats as 0xAARRGGBB, each clamped to 0..1 and rounded to the nearest of 256
// steps. For {1, 0.5, 0, 1} the green is 127.5, rounded to 128, and the result is 0xffff8000.
std::uint32_t ColorToD3D(const float c[4]) {
  auto channel = [](float v) {
    // Written as a negated test so that NaN lands here too and gives 0; it would pass a plain v <=
    // 0 and reach lround, whose result for NaN is unspecified.
    if (!(v > 0)) return 0u;
    if (v >= 1) return 255u;
    return static_cast<unsigned>(std::lround(v * 255.0f));
  };
  return (channel(c[3]) << 24) | (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
}

// A time or rate as the file's DWORD of ticks, rounded to the nearest. Key times
// are single-precision ticks, where the last tick, 4294967295, is 2^32; such times
// take the range's end instead of wrapping to 0, negatives and NaN become 0.
std::uint32_t WholeTicks(double ticks) {
  // The same negated form as in ColorToD3D: a comparison with NaN is false, so NaN leaves here
  // before llround.
  if (!(ticks > 0.0)) return 0;
  if (ticks >= 4294967295.0) return 0xffffffffu;
  return static_cast<std::uint32_t>(std::llround(ticks));
}

// Turns a parsed document into a model in one walk over its roots. Each Build or Read method
// returns false once Bad has filled error_, and callers pass that straight up, so the first
// failure ends the walk; Warn merely adds a line to the model and lets the walk go on. The
// document, model and error are held by reference and the source name as a view, so they must
// outlive the builder.
class Builder {
 public:
  Builder(const Document& doc, std::string_view source, XModel& model, Error& error)
      : doc_(doc), source_(source), model_(model), error_(error) {}

  // Roots are taken in file order, which matters for the tick rate: it applies to the animation
  // sets after it. With a set, then AnimTicksPerSecond 30, then another set, the first set gets
  // 4800 marked as not given and the second gets 30 marked as given.
  bool Run() {
    double ticks = 4800;
    bool ticksGiven = false;
    for (std::uint32_t root : doc_.roots) {
      const DataObject& o = doc_.objects[root];
      const std::string& t = doc_.TemplateName(o);
      // Frames and meshes are built where they end up; a failed build clears the
      // whole model, so a half-built one is never seen.
      if (EqualNoCase(t, "Frame")) {
        // The new frame is filled through a reference into model_.frames. That holds because
        // BuildFrame appends to the frame's own lists and not to model_.frames, so the element
        // does not move meanwhile.
        if (!BuildFrame(o, model_.frames.emplace_back(), 0)) return false;
      } else if (EqualNoCase(t, "Mesh")) {
        // A mesh outside any frame gets a frame of its own.
        if (!BuildMesh(o, model_.frames.emplace_back().meshes.emplace_back())) return false;
      } else if (EqualNoCase(t, "AnimTicksPerSecond")) {
        Cursor c(o);
        std::uint32_t v = 0;
        if (!c.Dword(v)) return Bad(o, "AnimTicksPerSecond holds no value");
        // A rate of 0 leaves the rate in force, and whether one was given, as they were.
        if (v == 0) {
          Warn(o, "AnimTicksPerSecond of 0 ignored");
        } else {
          ticks = v;
          ticksGiven = true;
        }
      } else if (EqualNoCase(t, "AnimationSet")) {
        XAnimationSet set;
        set.ticks_per_second = ticks;
        set.ticks_per_second_given = ticksGiven;
        if (!BuildSet(o, set)) return false;
        model_.sets.push_back(std::move(set));
      }
    }
    // Warnings from parsing are copied behind those raised while building, so the list is not in
    // file order.
    model_.warnings.insert(model_.warnings.end(), doc_.warnings.begin(), doc_.warnings.end());
    return true;
  }

 private:
  std::string Where(const DataObject& o) const {
    std::string s(source_);
    s += doc_.encoding == Encoding::Text ? ": line " : ": byte ";
    s += std::to_string(o.where);
    s += ": " + doc_.TemplateName(o);
    if (o.has_name) s += " '" + o.name + "'";
    return s;
  }
  // Returns false in every case, so that a caller can record the fault and leave in one statement.
  bool Bad(const DataObject& o, const std::string& what, Fault fault = Fault::BadValue) {
    error_.fault = fault;
    error_.message = Where(o) + ": " + what;
    return false;
  }
  void Warn(const DataObject& o, const std::string& what) { model_.warnings.push_back(Where(o) + ": " + what); }
  bool Short(const DataObject& o) { return Bad(o, "the object holds fewer values than its template needs"); }

  // Null stands for a child that has no object behind it, such as an unresolved reference. Most
  // callers pass over it; BuildMaterialList makes an error of it when the child is a reference.
  const DataObject* ChildObject(const Child& c) const {
    if (!c.resolved || c.object >= doc_.objects.size()) return nullptr;
    return &doc_.objects[c.object];
  }

  // Recurses through nested frames, with depth 0 for a root; depth 256 still builds and 257 is
  // refused, which bounds the stack used. Mesh references are followed, so a mesh shared by two
  // frames is built once in each. Frame references are not, so the recursion follows nested
  // definitions alone.
  bool BuildFrame(const DataObject& o, XFrame& frame, int depth) {
    if (depth > 256) return Bad(o, "frames nested too deeply");
    frame.name = o.name;
    frame.has_name = o.has_name;
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr) continue;
      const std::string& t = doc_.TemplateName(*child);
      if (EqualNoCase(t, "FrameTransformMatrix")) {
        Cursor cur(*child);
        // A second matrix in the same frame overwrites the first.
        if (!cur.Floats(frame.matrix.data(), 16)) return Short(*child);
      } else if (EqualNoCase(t, "Mesh")) {
        if (!BuildMesh(*child, frame.meshes.emplace_back())) return false;
      } else if (EqualNoCase(t, "Frame") && !c.reference) {
        if (!BuildFrame(*child, frame.children.emplace_back(), depth + 1)) return false;
      }
    }
    return true;
  }

  // Faces as a flat list of corner indices plus the start of each face. Both
  // are grown unwritten: when the faces read whole, every entry has been set.
  bool ReadFaces(Cursor& cur, const DataObject& o, std::uint32_t limit, const char* what,
                 FillLaterVector<std::uint32_t>& corners, FillLaterVector<std::uint32_t>& starts) {
    // Reads a face count and then, for each face, its size and its indices. Two faces stored as
    // 3,0,1,2 and 4,0,2,3,4 give corners 0,1,2,0,2,3,4 and starts 0,3,7. On success each index is
    // below limit, which callers rely on when they index tables with it unchecked.
    std::uint32_t faces = 0;
    if (!cur.Dword(faces)) return Short(o);
    // Each face takes at least one DWORD for its size, so a larger count cannot be true. The test
    // also keeps a false count from sizing the allocation below.
    if (faces > cur.Remaining()) return Bad(o, std::to_string(faces) + " " + what + " claimed but the data ends first", Fault::BadArraySize);
    // One entry more than there are faces, so that face f runs from starts[f] to starts[f + 1] for
    // the last face too.
    starts.resize(static_cast<std::size_t>(faces) + 1);
    // First pass: the face sizes, checked against the data, give every face's
    // start; the corners are then copied in one allocation. Faces before one
    // that runs past the data still have their indices checked first, so the
    // first fault in file order is the one reported.
    const std::uint32_t* base = cur.Here();
    const std::size_t available = cur.Remaining();
    std::size_t at = 0, total = 0;
    std::uint32_t whole = 0;
    for (; whole < faces; ++whole) {
      if (at >= available) break;
      const std::uint32_t n = base[at];
      // The subtraction cannot go below zero because at < available was just tested. Comparing at
      // + 1 + n instead could wrap where size_t has 32 bits.
      if (n > available - at - 1) break;
      starts[whole] = static_cast<std::uint32_t>(total);
      total += n;
      at += 1 + std::size_t{n};
    }
    // Sized by the whole faces alone; a face cut off by the end of the data has no place here and
    // is reported after the loop.
    corners.resize(total);
    std::uint32_t* out = corners.data();
    at = 0;
    for (std::uint32_t f = 0; f < whole; ++f) {
      const std::uint32_t n = base[at++];
      const std::uint32_t* p = base + at;
      // A triangle with any index out of range falls through to the general loop, which finds and
      // names the offending index.
      if (n == 3 && p[0] < limit && p[1] < limit && p[2] < limit) {  // the common triangle
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out += 3;
        at += 3;
        continue;
      }
      for (std::uint32_t k = 0; k < n; ++k) {
        if (p[k] >= limit) {
          return Bad(o, std::string(what) + " " + std::to_string(f) + " uses index " + std::to_string(p[k]) +
                            " but there are only " + std::to_string(limit),
                     Fault::IndexOutOfRange);
        }
        out[k] = p[k];
      }
      out += n;
      at += n;
    }
    // Tested after the index loop on purpose: a bad index in an earlier face comes first in the
    // file and so is reported instead of the missing data.
    if (whole < faces) return Short(o);
    cur.Skip(at);
    starts[faces] = static_cast<std::uint32_t>(total);
    return true;
  }

  // Vertex components that DeclData or FVFData carry beside the mesh's own lists. Both readers
  // write to the same members, so what a later child supplies replaces the earlier values. An
  // empty list means the component was absent.
  struct ExtraComponents {
    std::vector<float> normals;  // per original vertex
    // Indexed by coordinate set. A set that was skipped or is not made of two floats can be an
    // empty entry in the middle.
    std::vector<std::vector<float>> texcoords;
    std::vector<std::uint32_t> colors;
  };

  // Size of a vertex element in DWORDs, looked up by its type: type 2 gives 3 and type 16 gives 2.
  // Types from 17 up give 0, which ReadDeclData reports as unknown. The table holds single bytes,
  // so its sizeof is also its number of entries.
  static std::uint32_t DeclTypeDwords(std::uint32_t type) {
    static const std::uint8_t kSizes[] = {1, 2, 3, 4, 1, 1, 1, 2, 1, 1, 2, 1, 2, 1, 1, 1, 2};
    return type < sizeof kSizes ? kSizes[type] : 0;
  }

  // Reads a list of elements, a DWORD count and then the vertices with their elements interleaved.
  // Normals, two-float coordinate sets 0 to 7 and the first diffuse colour are kept; other
  // elements merely add to the stride so that the offsets after them come out right.
  bool ReadDeclData(const DataObject& o, std::uint32_t vertices, ExtraComponents& extra) {
    Cursor cur(o);
    std::uint32_t elements = 0;
    if (!cur.Dword(elements)) return Short(o);
    // Four DWORDs per element, multiplied in 64 bits so that a huge count cannot wrap. Once this
    // holds, the four reads in the loop below cannot run short, which is why their results go
    // untested.
    if (static_cast<std::uint64_t>(elements) * 4 > cur.Remaining()) return Short(o);
    struct Element {
      std::uint32_t type, usage, index, offset;
    };
    std::vector<Element> list;
    std::uint32_t stride = 0;
    for (std::uint32_t i = 0; i < elements; ++i) {
      std::uint32_t type = 0, method = 0, usage = 0, index = 0;
      cur.Dword(type);
      cur.Dword(method);
      cur.Dword(usage);
      cur.Dword(index);
      const std::uint32_t size = DeclTypeDwords(type);
      if (size == 0) return Bad(o, "vertex element " + std::to_string(i) + " has unknown type " + std::to_string(type));
      // The offset of an element is the sum of the sizes before it. Types 2, 4 and 1 have sizes 3,
      // 1 and 2, so they sit at 0, 3 and 4 in a vertex of 6 DWORDs.
      list.push_back({type, usage, index, stride});
      stride += size;
    }
    std::uint32_t dwords = 0;
    if (!cur.Dword(dwords)) return Short(o);
    if (dwords > cur.Remaining()) return Short(o);
    // The count must match exactly, not just suffice. Together with the check against the
    // remaining data this keeps each read at v * stride + offset below inside the object.
    if (static_cast<std::uint64_t>(stride) * vertices != dwords) {
      return Bad(o, "holds " + std::to_string(dwords) + " DWORDs but " + std::to_string(vertices) + " vertices of " +
                        std::to_string(stride) + " need " + std::to_string(static_cast<std::uint64_t>(stride) * vertices),
                 Fault::BadArraySize);
    }
    const std::uint32_t* data = cur.Here();
    for (const Element& e : list) {
      if (e.usage == 3 && e.type == 2) {  // normal, 3 floats
        extra.normals.resize(static_cast<std::size_t>(vertices) * 3);
        for (std::uint32_t v = 0; v < vertices; ++v) {
          // The document keeps floats as raw DWORDs; memcpy takes their bits over without
          // converting the value or reading memory through the wrong type.
          std::memcpy(&extra.normals[v * 3], data + static_cast<std::size_t>(v) * stride + e.offset, 12);
        }
      } else if (e.usage == 5 && e.type == 1 && e.index < 8) {  // texture coordinates, 2 floats
        // Growing up to e.index leaves the sets in between empty until an element fills them.
        if (extra.texcoords.size() <= e.index) extra.texcoords.resize(e.index + 1);
        std::vector<float>& set = extra.texcoords[e.index];
        set.resize(static_cast<std::size_t>(vertices) * 2);
        for (std::uint32_t v = 0; v < vertices; ++v) {
          std::memcpy(&set[v * 2], data + static_cast<std::size_t>(v) * stride + e.offset, 8);
        }
      } else if (e.usage == 10 && e.type == 4 && e.index == 0) {  // diffuse colour
        extra.colors.resize(vertices);
        for (std::uint32_t v = 0; v < vertices; ++v) extra.colors[v] = data[static_cast<std::size_t>(v) * stride + e.offset];
      }
    }
    return true;
  }

  // Does for a flexible vertex format code what ReadDeclData does for an element list. Components
  // lie in the fixed order in which the bits are tested here, so the order of these tests
  // determines the offsets. FVF 0x112 has a normal at 0 and one coordinate set at 3, a stride of
  // 5, so 10 vertices need 50 DWORDs.
  bool ReadFvfData(const DataObject& o, std::uint32_t vertices, ExtraComponents& extra) {
    Cursor cur(o);
    std::uint32_t fvf = 0, dwords = 0;
    if (!cur.Dword(fvf) || !cur.Dword(dwords)) return Short(o);
    if (dwords > cur.Remaining()) return Short(o);
    // The value ~0u marks a component as absent; 0 cannot, since it is the offset of a normal.
    std::uint32_t stride = 0, normal = ~0u, diffuse = ~0u;
    if (fvf & 0x10) {
      normal = stride;
      stride += 3;
    }
    // Bits 0x20 and 0x80 each take one DWORD that is stepped over, to keep the offsets that follow
    // correct.
    if (fvf & 0x20) stride += 1;
    if (fvf & 0x40) diffuse = stride++;
    if (fvf & 0x80) stride += 1;
    const std::uint32_t sets = (fvf >> 8) & 0xf;
    // The field can say up to 15, but texStart and texSize have 8 entries, and the two size bits
    // of set 7 are already the top bits of the DWORD.
    if (sets > 8) return Bad(o, "FVF " + std::to_string(fvf) + " names more than 8 texture coordinate sets");
    std::uint32_t texStart[8], texSize[8];
    for (std::uint32_t i = 0; i < sets; ++i) {
      // Two bits per set, from bit 16 up, choose its number of floats: 0 means 2, 1 means 3, 2
      // means 4 and 3 means 1.
      static const std::uint32_t kSize[] = {2, 3, 4, 1};
      texStart[i] = stride;
      texSize[i] = kSize[(fvf >> (16 + 2 * i)) & 3];
      stride += texSize[i];
    }
    if (static_cast<std::uint64_t>(stride) * vertices != dwords) {
      return Bad(o, "holds " + std::to_string(dwords) + " DWORDs but " + std::to_string(vertices) + " vertices of FVF " +
                        std::to_string(fvf) + " need " + std::to_string(static_cast<std::uint64_t>(stride) * vertices),
                 Fault::BadArraySize);
    }
    const std::uint32_t* data = cur.Here();
    if (normal != ~0u) {
      extra.normals.resize(static_cast<std::size_t>(vertices) * 3);
      for (std::uint32_t v = 0; v < vertices; ++v) std::memcpy(&extra.normals[v * 3], data + static_cast<std::size_t>(v) * stride + normal, 12);
    }
    if (diffuse != ~0u) {
      extra.colors.resize(vertices);
      for (std::uint32_t v = 0; v < vertices; ++v) extra.colors[v] = data[static_cast<std::size_t>(v) * stride + diffuse];
    }
    // Only ever grows the list, so sets that a DeclData child supplied earlier are kept unless
    // this data has the same set.
    if (extra.texcoords.size() < sets) extra.texcoords.resize(sets);
    for (std::uint32_t i = 0; i < sets; ++i) {
      // Sets of another size keep their entry in the list, so the later sets stay at their own
      // index.
      if (texSize[i] != 2) continue;
      std::vector<float>& set = extra.texcoords[i];
      set.resize(static_cast<std::size_t>(vertices) * 2);
      for (std::uint32_t v = 0; v < vertices; ++v) std::memcpy(&set[v * 2], data + static_cast<std::size_t>(v) * stride + texStart[i], 8);
    }
    return true;
  }

  // The object's own data is 11 floats in fixed order: diffuse 4, power 1, specular 3, emissive 3.
  // Texture and effect are optional children, and their has_ flags are set once they have been
  // read.
  bool BuildMaterial(const DataObject& o, XMaterial& m) {
    Cursor cur(o);
    if (!cur.Floats(m.diffuse.data(), 4) || !cur.Float(m.power) || !cur.Floats(m.specular.data(), 3) ||
        !cur.Floats(m.emissive.data(), 3)) {
      return Short(o);
    }
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr) continue;
      const std::string& t = doc_.TemplateName(*child);
      if (EqualNoCase(t, "TextureFilename")) {
        Cursor tc(*child);
        if (!tc.String(m.texture)) return Short(*child);
        m.has_texture = true;
      } else if (EqualNoCase(t, "EffectInstance")) {
        if (!BuildEffect(*child, m.effect)) return false;
        m.has_effect = true;
      }
    }
    return true;
  }

  // Collects the effect's file name and its parameter defaults in file order. The kind of each
  // default says which of floats, text and value was filled; children of other templates are
  // passed over.
  bool BuildEffect(const DataObject& o, XEffect& e) {
    Cursor cur(o);
    if (!cur.String(e.file)) return Short(o);
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr) continue;
      const std::string& t = doc_.TemplateName(*child);
      Cursor pc(*child);
      XEffectDefault d;
      if (EqualNoCase(t, "EffectParamFloats")) {
        std::uint32_t n = 0;
        // The count is held against the remaining data before it sizes the array, so the Floats
        // call after it has all its values.
        if (!pc.String(d.name) || !pc.Dword(n) || n > pc.Remaining()) return Short(*child);
        d.kind = XEffectDefault::Floats;
        d.floats.resize(n);
        pc.Floats(d.floats.data(), n);
      } else if (EqualNoCase(t, "EffectParamString")) {
        if (!pc.String(d.name) || !pc.String(d.text)) return Short(*child);
        d.kind = XEffectDefault::String;
      } else if (EqualNoCase(t, "EffectParamDWord")) {
        if (!pc.String(d.name) || !pc.Dword(d.value)) return Short(*child);
        d.kind = XEffectDefault::Dword;
      } else {
        continue;
      }
      e.defaults.push_back(std::move(d));
    }
    return true;
  }

  // Works in stages that depend on their order: positions and faces first, then the children in
  // whatever order the file has them, then the splitting of vertices by normal, and after that
  // everything sized by the final vertex count. Bone weights come last because they need to know
  // which vertices were split.
  bool BuildMesh(const DataObject& o, XMesh& mesh) {
    mesh.name = o.name;
    mesh.has_name = o.has_name;
    Cursor cur(o);
    std::uint32_t nVertices = 0;
    if (!cur.Dword(nVertices)) return Short(o);
    // Three DWORDs per position, multiplied in 64 bits so that the product cannot wrap and pass
    // the test.
    if (static_cast<std::uint64_t>(nVertices) * 3 > cur.Remaining()) {
      return Bad(o, std::to_string(nVertices) + " vertices claimed but the data holds fewer", Fault::BadArraySize);
    }
    // Positions, normals and coordinates are read in place from the document.
    const std::uint32_t* positions = cur.Here();
    cur.Skip(static_cast<std::size_t>(nVertices) * 3);
    FillLaterVector<std::uint32_t> corners, starts;
    // From here on each corner is known to be below nVertices, so it can index the per-vertex
    // arrays without a check.
    if (!ReadFaces(cur, o, nVertices, "face", corners, starts)) return false;
    // ReadFaces leaves at least one entry in starts, even for a mesh of no faces, so the
    // subtraction cannot wrap.
    const std::uint32_t nFaces = static_cast<std::uint32_t>(starts.size() - 1);

    // Per-corner normal indices and the table they index. Normals given per
    // vertex are indexed by each corner's position instead.
    const void* normalTable = nullptr;
    FillLaterVector<std::uint32_t> normalCorners;
    bool haveNormals = false, normalsPerVertex = false;
    const void* uv0 = nullptr;
    std::vector<std::uint32_t> colors;
    ExtraComponents extra;
    std::vector<std::uint32_t> faceMaterials;
    std::vector<XMaterial> materials;
    const std::uint32_t* duplicates = nullptr;  // read in place from the document
    std::uint32_t originalCount = nVertices;
    bool haveWeights = false;

    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr) continue;
      const std::string& t = doc_.TemplateName(*child);
      if (EqualNoCase(t, "MeshNormals")) {
        Cursor nc(*child);
        std::uint32_t nNormals = 0;
        if (!nc.Dword(nNormals)) return Short(*child);
        if (static_cast<std::uint64_t>(nNormals) * 3 > nc.Remaining()) return Short(*child);
        normalTable = nc.Here();
        nc.Skip(static_cast<std::size_t>(nNormals) * 3);
        FillLaterVector<std::uint32_t> ncorners, nstarts;
        // The limit here is the number of normals, so each normal corner can index normalTable.
        if (!ReadFaces(nc, *child, nNormals, "normal face", ncorners, nstarts)) return false;
        // Equal starts mean the same number of faces with the same sizes, so entry k of both
        // corner lists belongs to the same corner. Without that the lists cannot be paired, and
        // the normals are of use only if there is one for each vertex.
        if (nstarts == starts) {
          normalCorners = std::move(ncorners);
          normalsPerVertex = false;
          haveNormals = true;
        } else if (nNormals == nVertices) {
          Warn(*child, "normal faces do not match the mesh's faces; normals taken per vertex");
          normalsPerVertex = true;
          haveNormals = true;
        } else {
          Warn(*child, "normal faces do not match the mesh's faces; normals ignored");
        }
      } else if (EqualNoCase(t, "MeshTextureCoords")) {
        Cursor tc(*child);
        std::uint32_t n = 0;
        if (!tc.Dword(n)) return Short(*child);
        // Too many coordinates still give each vertex its own, so that merely warns; too few would
        // leave vertices without any and is an error.
        if (n != nVertices) {
          if (n < nVertices) return Bad(*child, std::to_string(n) + " coordinates for " + std::to_string(nVertices) + " vertices", Fault::BadArraySize);
          Warn(*child, "more texture coordinates than vertices; the rest are ignored");
        }
        if (static_cast<std::uint64_t>(nVertices) * 2 > tc.Remaining()) return Short(*child);
        uv0 = tc.Here();
        tc.Skip(static_cast<std::size_t>(nVertices) * 2);
      } else if (EqualNoCase(t, "MeshVertexColors")) {
        Cursor vc(*child);
        std::uint32_t n = 0;
        if (!vc.Dword(n)) return Short(*child);
        // Five DWORDs per entry: a vertex index and four floats. With this checked, the reads in
        // the loop cannot run short.
        if (static_cast<std::uint64_t>(n) * 5 > vc.Remaining()) return Short(*child);
        // Vertices that the list does not name stay opaque white. If one is named twice, the last
        // entry counts.
        colors.assign(nVertices, 0xffffffffu);
        for (std::uint32_t i = 0; i < n; ++i) {
          std::uint32_t index = 0;
          float rgba[4];
          vc.Dword(index);
          vc.Floats(rgba, 4);
          if (index >= nVertices) {
            return Bad(*child, "colour for vertex " + std::to_string(index) + " of " + std::to_string(nVertices), Fault::IndexOutOfRange);
          }
          colors[index] = ColorToD3D(rgba);
        }
      } else if (EqualNoCase(t, "MeshMaterialList")) {
        if (!BuildMaterialList(*child, nFaces, faceMaterials, materials)) return false;
      } else if (EqualNoCase(t, "XSkinMeshHeader")) {
        Cursor hc(*child);
        std::uint32_t perVertex = 0, perFace = 0, bones = 0;
        // All three values must be present, but the bone count is not stored: mesh.bones follows
        // from the SkinWeights children themselves.
        if (!hc.Dword(perVertex) || !hc.Dword(perFace) || !hc.Dword(bones)) return Short(*child);
        mesh.has_skin = true;
        mesh.max_weights_per_vertex = perVertex;
        mesh.max_weights_per_face = perFace;
      } else if (EqualNoCase(t, "SkinWeights")) {
        mesh.has_skin = true;
        haveWeights = true;  // read once the vertices are split
      } else if (EqualNoCase(t, "VertexDuplicationIndices")) {
        Cursor dc(*child);
        std::uint32_t n = 0, original = 0;
        if (!dc.Dword(n) || !dc.Dword(original)) return Short(*child);
        if (n > dc.Remaining()) return Short(*child);
        // A mismatch leaves duplicates null, and the mesh then gets the default mapping further
        // down, as if the child were absent.
        if (n != nVertices) {
          Warn(*child, "duplication indices do not match the vertex count; ignored");
          continue;
        }
        const std::uint32_t* given = dc.Here();
        for (std::uint32_t v = 0; v < n; ++v) {
          // Checked here once, so the values can later be copied to the mesh in bulk.
          if (given[v] >= nVertices) {
            return Bad(*child, "vertex " + std::to_string(v) + " duplicates vertex " + std::to_string(given[v]) +
                                   " of " + std::to_string(nVertices),
                       Fault::IndexOutOfRange);
          }
        }
        duplicates = given;
        // Clamped so that the original count does not exceed the vertices there are.
        originalCount = std::min(original, nVertices);
      } else if (EqualNoCase(t, "DeclData")) {
        if (!ReadDeclData(*child, nVertices, extra)) return false;
      } else if (EqualNoCase(t, "FVFData")) {
        if (!ReadFvfData(*child, nVertices, extra)) return false;
      }
    }
    // Normals from declaration or FVF data stand in only when no MeshNormals child supplied usable
    // ones. The table then points into extra, which lives until the end of this method, past the
    // copying of the normals.
    if (!haveNormals && !extra.normals.empty()) {
      normalTable = extra.normals.data();
      normalsPerVertex = true;
      haveNormals = true;
    }
    // A MeshVertexColors child takes precedence over colours from declaration or FVF data.
    const std::vector<std::uint32_t>& colorSource = colors.empty() ? extra.colors : colors;

    // Split corners: a position used with two different normals becomes two
    // vertices. Vertices below nVertices are the file's own; each one split off
    // after them has the position it came from in splitFrom. Every corner is
    // then renumbered in place to its vertex.
    BulkVector<std::uint32_t> splitFrom;
    // The normal index of each vertex, ~0u while none is known. It grows in step with splitFrom:
    // entry nVertices + i belongs to the vertex split off from splitFrom[i].
    BulkVector<std::uint32_t> vertexNormal;
    std::unordered_multimap<std::uint32_t, std::uint32_t> extras;  // position -> extra vertices
    if (haveNormals) {
      vertexNormal.assign(nVertices, ~0u);
      std::unordered_map<std::uint64_t, std::uint32_t> split;  // (position, normal) -> extra vertex
      // Normals per vertex read the corners themselves; a corner is read before
      // it is renumbered, and such corners never split.
      const std::uint32_t* cornerNormals = normalsPerVertex ? corners.data() : normalCorners.data();
      // The first corner to use a position gives it its normal. If position 2 of a 4-vertex mesh
      // is used with normals 5, 7, 5 and 7, vertex 2 takes normal 5, the second corner creates
      // vertex 4 with normal 7, the third stays at 2 and the fourth finds vertex 4 again. So each
      // pair of position and normal has one vertex.
      for (std::size_t k = 0; k < corners.size(); ++k) {
        const std::uint32_t p = corners[k], n = cornerNormals[k];
        if (vertexNormal[p] == ~0u || vertexNormal[p] == n) {
          vertexNormal[p] = n;
          continue;
        }
        // Position in the upper half and normal in the lower make a key unique to the pair. The
        // number offered for a new vertex is the present size of vertexNormal, so it must be taken
        // before the push_back below.
        auto [it, added] = split.try_emplace((std::uint64_t{p} << 32) | n, static_cast<std::uint32_t>(vertexNormal.size()));
        if (added) {
          splitFrom.push_back(p);
          vertexNormal.push_back(n);
          extras.emplace(p, it->second);
        }
        corners[k] = it->second;
      }
    }
    // The final number of vertices; from here on the per-vertex arrays of the mesh are sized by
    // it, not by nVertices.
    const std::uint32_t count = nVertices + static_cast<std::uint32_t>(splitFrom.size());
    // Copies a per-vertex value of `size` bytes from the file's vertices to all.
    auto spread = [&](const void* in, void* out, std::size_t size) {
      // An empty mesh can have null data pointers, which memcpy must not be given even for a size
      // of 0.
      if (count == 0) return;
      // The file's own vertices go first and keep their numbers; the split ones follow in the
      // order of splitFrom, which is the order in which they were numbered.
      std::memcpy(out, in, size * nVertices);
      char* to = static_cast<char*>(out) + size * nVertices;
      for (std::uint32_t from : splitFrom) {
        std::memcpy(to, static_cast<const char*>(in) + size * from, size);
        to += size;
      }
    };
    mesh.vertex_count = count;
    mesh.positions.resize(static_cast<std::size_t>(count) * 3);
    spread(positions, mesh.positions.data(), 12);
    if (haveNormals) {
      mesh.normals.resize(static_cast<std::size_t>(count) * 3);  // zero for a vertex no corner gave a normal
      // Normals do not go through spread, because a split vertex differs from its source in just
      // this value. Each vertex looks up its own index, 12 bytes per normal.
      for (std::uint32_t v = 0; v < count; ++v) {
        if (vertexNormal[v] != ~0u) {
          std::memcpy(&mesh.normals[v * 3], static_cast<const char*>(normalTable) + std::size_t{vertexNormal[v]} * 12, 12);
        }
      }
    }
    auto spread2 = [&](const void* in) {
      std::vector<float> out(static_cast<std::size_t>(count) * 2);
      spread(in, out.data(), 8);
      return out;
    };
    // Coordinates from MeshTextureCoords win over set 0 of the extra data.
    if (uv0 != nullptr) {
      mesh.texcoords.push_back(spread2(uv0));
    } else if (!extra.texcoords.empty() && !extra.texcoords[0].empty()) {
      mesh.texcoords.push_back(spread2(extra.texcoords[0].data()));
    }
    // Further sets are taken up to the first gap and only if set 0 exists, so a set's place in
    // mesh.texcoords is also its set number. With sets 0, 1 and 3 present, 0 and 1 are kept.
    for (std::size_t s = 1; s < extra.texcoords.size() && !mesh.texcoords.empty(); ++s) {
      if (extra.texcoords[s].empty()) break;
      mesh.texcoords.push_back(spread2(extra.texcoords[s].data()));
    }
    if (!colorSource.empty()) {
      mesh.colors.resize(count);
      spread(colorSource.data(), mesh.colors.data(), 4);
    }
    mesh.duplicates.resize(count);
    if (duplicates != nullptr) {
      // A split vertex takes over the mapping of the vertex it came from, so both still lead to
      // the same one.
      spread(duplicates, mesh.duplicates.data(), 4);
    } else {
      // Without a mapping from the file each vertex stands for itself, and each split one for the
      // vertex it came from.
      for (std::uint32_t v = 0; v < nVertices; ++v) mesh.duplicates[v] = v;
      std::copy(splitFrom.begin(), splitFrom.end(), mesh.duplicates.begin() + nVertices);
    }
    mesh.original_vertex_count = originalCount;

    // Triangles: every face as a fan around its first corner.
    std::size_t triangles = 0;
    // A face of n corners gives n - 2 triangles, and one with fewer than 3 gives none. The loop
    // below writes through bare pointers, so it must skip exactly the faces skipped here or it
    // would run past the arrays.
    for (std::uint32_t f = 0; f < nFaces; ++f) {
      const std::uint32_t n = starts[f + 1] - starts[f];
      if (n >= 3) triangles += n - 2;
    }
    mesh.indices.resize(triangles * 3);
    mesh.attributes.resize(triangles);
    std::uint32_t* index = mesh.indices.data();
    std::uint32_t* attributeOut = mesh.attributes.data();
    for (std::uint32_t f = 0; f < nFaces; ++f) {
      const std::uint32_t a = starts[f], n = starts[f + 1] - starts[f];
      if (n < 3) continue;
      // Each triangle of a face repeats the face's material, since attributes has one entry per
      // triangle. Without a material list it is 0.
      const std::uint32_t attribute = faceMaterials.empty() ? 0 : faceMaterials[f];
      const std::uint32_t* c = corners.data() + a;
      // A face with corners c0 to c3 gives c0,c1,c2 and c0,c2,c3. The corners were renumbered
      // above, so split vertices are already in place.
      for (std::uint32_t k = 1; k + 1 < n; ++k) {
        index[0] = c[0];
        index[1] = c[k];
        index[2] = c[k + 1];
        index += 3;
        *attributeOut++ = attribute;
      }
    }
    mesh.materials = std::move(materials);

    if (!haveWeights) return true;
    // A second walk over the children: a SkinWeights child may stand before the normals in the
    // file, and extras is complete only after the split.
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr || !EqualNoCase(doc_.TemplateName(*child), "SkinWeights")) continue;
      if (!BuildBone(*child, nVertices, extras, mesh.bones.emplace_back())) return false;
    }
    return true;
  }

  // One bone's weights. A vertex that was split passes its weight on to the
  // vertices split off it.
  bool BuildBone(const DataObject& w, std::uint32_t nVertices,
                 const std::unordered_multimap<std::uint32_t, std::uint32_t>& extras, XBone& bone) {
    Cursor wc(w);
    std::uint32_t n = 0;
    if (!wc.String(bone.name) || !wc.Dword(n)) return Short(w);
    // Room for n indices, n weights and the 16 floats of the offset matrix, added up in 64 bits so
    // that a huge n cannot wrap.
    if (static_cast<std::uint64_t>(n) * 2 + 16 > wc.Remaining()) return Short(w);
    const std::uint32_t* vertices = wc.Here();  // n indices, then n weights
    const std::uint32_t* values = vertices + n;
    wc.Skip(std::size_t{n} * 2);
    if (!wc.Floats(bone.offset.data(), 16)) return Short(w);
    // The limit is the file's own vertex count, since the file knows nothing of the split
    // vertices. Each index is tested before any is copied.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (vertices[i] >= nVertices) {
        return Bad(w, "weight " + std::to_string(i) + " names vertex " + std::to_string(vertices[i]) +
                          " of a mesh with " + std::to_string(nVertices) + " vertices",
                   Fault::IndexOutOfRange);
      }
    }
    // With no splits the two lists can be copied as blocks; the loop below would give the same
    // result one entry at a time.
    if (extras.empty()) {  // no vertex was split
      bone.vertices.assign(vertices, vertices + n);
      bone.weights.resize(n);
      if (n > 0) std::memcpy(bone.weights.data(), values, std::size_t{n} * 4);
      return true;
    }
    bone.vertices.reserve(n);
    bone.weights.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t p = vertices[i];
      float weight;
      std::memcpy(&weight, values + i, 4);
      bone.vertices.push_back(p);
      bone.weights.push_back(weight);
      auto range = extras.equal_range(p);
      // If vertex 2 was split into 2 and 4, a weight of 0.5 for it becomes the entries (2, 0.5)
      // and (4, 0.5). Otherwise the corners that moved to vertex 4 would not follow the bone.
      for (auto it = range.first; it != range.second; ++it) {
        bone.vertices.push_back(it->second);
        bone.weights.push_back(weight);
      }
    }
    return true;
  }

  // The data holds two counts and then a material index per face; the materials are children,
  // either defined in place or referenced. On success each face has an entry in faceMaterials.
  bool BuildMaterialList(const DataObject& o, std::uint32_t nFaces, std::vector<std::uint32_t>& faceMaterials,
                         std::vector<XMaterial>& materials) {
    Cursor cur(o);
    std::uint32_t nMaterials = 0, nIndexes = 0;
    if (!cur.Dword(nMaterials) || !cur.Dword(nIndexes)) return Short(o);
    if (nIndexes > cur.Remaining()) return Short(o);
    const std::uint32_t* list = cur.Here();  // read in place from the document
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr) {
        // A missing material cannot be passed over like other unresolved children: the later ones
        // would move up a place and the face indices would pick the wrong ones.
        if (c.reference) return Bad(o, "material '" + c.ref_name + "' is referenced but never defined", Fault::BadReference);
        continue;
      }
      if (!EqualNoCase(doc_.TemplateName(*child), "Material")) continue;
      if (!BuildMaterial(*child, materials.emplace_back())) return false;
    }
    if (materials.size() != nMaterials) {
      Warn(o, std::to_string(nMaterials) + " materials announced, " + std::to_string(materials.size()) + " given");
      // Fills up with default materials so that indices into the announced range stay valid. The
      // two limits keep a false count from forcing a large allocation; beyond them the list stays
      // short and a face that needs a missing entry fails below.
      if (materials.size() < nMaterials && nMaterials <= nFaces + 1 && nMaterials <= 65536) materials.resize(nMaterials);
    }
    faceMaterials.resize(nFaces);
    // With the list {0, 2} and four faces the faces get 0, 2, 2 and 2. A single entry thus covers
    // a whole mesh, and an empty list gives 0 throughout.
    for (std::uint32_t f = 0; f < nFaces; ++f) {
      // A list shorter than the faces goes on with its last entry.
      const std::uint32_t m = f < nIndexes ? list[f] : (nIndexes > 0 ? list[nIndexes - 1] : 0);
      // Index 0 is accepted when there are no materials at all, so a bare list does not make the
      // mesh fail.
      if (m >= materials.size() && !(materials.empty() && m == 0)) {
        return Bad(o, "face " + std::to_string(f) + " uses material " + std::to_string(m) + " of " +
                          std::to_string(materials.size()),
                   Fault::IndexOutOfRange);
      }
      faceMaterials[f] = m;
    }
    if (nIndexes > nFaces) Warn(o, "more face material indices than faces");
    return true;
  }

  bool BuildSet(const DataObject& o, XAnimationSet& set) {
    set.name = o.name;
    set.has_name = o.has_name;
    for (const Child& c : o.children) {
      const DataObject* child = ChildObject(c);
      if (child == nullptr || !EqualNoCase(doc_.TemplateName(*child), "Animation")) continue;
      XAnimation anim;
      if (!BuildAnimation(*child, anim)) return false;
      // The frame name is what ties an animation to the model, so one without it is dropped with a
      // warning and the rest of the set is kept.
      if (anim.frame.empty()) {
        Warn(*child, "animation drives no frame; ignored");
        continue;
      }
      set.animations.push_back(std::move(anim));
    }
    return true;
  }

  // Gathers the target frame, the options and the keys of one animation from its children. Several
  // AnimationKey children add to the same tracks.
  bool BuildAnimation(const DataObject& o, XAnimation& anim) {
    for (const Child& c : o.children) {
      if (c.reference) {
        // The name written in the reference is used whether or not it was resolved, so an
        // animation can name a frame that this document does not define. A reference without a
        // name takes it from the object it leads to.
        if (!c.ref_name.empty()) {
          anim.frame = c.ref_name;
        } else if (const DataObject* target = ChildObject(c)) {
          anim.frame = target->name;
        }
        continue;
      }
      const DataObject* child = ChildObject(c);
      if (child == nullptr) continue;
      const std::string& t = doc_.TemplateName(*child);
      // A frame defined inside the animation serves only as a name here; its contents are not
      // built.
      if (EqualNoCase(t, "Frame")) {
        anim.frame = child->name;
      } else if (EqualNoCase(t, "AnimationOptions")) {
        Cursor oc(*child);
        if (!oc.Dword(anim.open_closed) || !oc.Dword(anim.position_quality)) return Short(*child);
        anim.has_options = true;
      } else if (EqualNoCase(t, "AnimationKey")) {
        if (!BuildKeys(*child, anim)) return false;
      }
    }
    return true;
  }

  // Each key is a time, a value count and that many values. Keys go to the track of their type in
  // the order of the file; they are not sorted by time.
  bool BuildKeys(const DataObject& o, XAnimation& anim) {
    Cursor cur(o);
    std::uint32_t type = 0, n = 0;
    if (!cur.Dword(type) || !cur.Dword(n)) return Short(o);
    if (n > cur.Remaining()) return Short(o);
    // Values needed per key, by key type: 4 for a rotation, 3 for a scale or a translation, 16 for
    // a matrix.
    static const std::uint32_t kValues[] = {4, 3, 3, 3, 16};
    if (type > 4) return Bad(o, "unknown key type " + std::to_string(type));
    if (type == 3) type = 2;  // an old spelling of position keys
    const std::uint32_t needed = kValues[type];
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t time = 0, count = 0;
      if (!cur.Dword(time) || !cur.Dword(count)) return Short(o);
      // With the count known to fit in the data, and at least as large as needed, the Floats and
      // Skip calls below cannot run short.
      if (count > cur.Remaining()) return Short(o);
      if (count < needed) {
        return Bad(o, "key " + std::to_string(i) + " holds " + std::to_string(count) + " values, " +
                          std::to_string(needed) + " needed");
      }
      float v[16];
      cur.Floats(v, needed);
      // Values beyond those needed are stepped over, so that the next key is read from its own
      // start.
      cur.Skip(count - needed);
      // A float holds whole numbers exactly up to 2^24, so later times are rounded: 16777217
      // becomes 16777216.
      const float t = static_cast<float>(time);
      switch (type) {
        case 0: anim.rotations.push_back({t, {v[0], v[1], v[2], v[3]}}); break;
        case 1: anim.scales.push_back({t, {v[0], v[1], v[2]}}); break;
        case 2: anim.translations.push_back({t, {v[0], v[1], v[2]}}); break;
        // A matrix key is taken apart into one key on each of the three tracks, all at the same
        // time, so the model needs no matrix track.
        default: {
          XVectorKey s{t, {}}, p{t, {}};
          XRotationKey r{t, {}};
          DecomposeMatrixKey(v, s.value, r.wxyz, p.value);
          anim.scales.push_back(s);
          anim.rotations.push_back(r);
          anim.translations.push_back(p);
        }
      }
    }
    return true;
  }

  const Document& doc_;
  std::string_view source_;
  XModel& model_;
  Error& error_;
};

// --- Model to document -------------------------------------------------------

class DocumentMaker {
 public:
  // Writes into a document that must already have its templates, since Add looks them up by name.
  // Objects are handled by their index in doc_.objects and joined by AddChild, because the vector
  // moves its elements as it grows.
  explicit DocumentMaker(Document& doc) : doc_(doc) {}

  std::uint32_t Add(const char* templ, const std::string& name, bool hasName) {
    DataObject o;
    o.templ = static_cast<std::uint32_t>(doc_.FindTemplate(templ));
    // Names are kept in the form every encoding can carry, so that frames, bones
    // and animation references still match after a save in text.
    o.name = TextSafeName(name);
    // An empty name counts as no name, whatever hasName says.
    o.has_name = hasName && !name.empty();
    doc_.objects.push_back(std::move(o));
    return static_cast<std::uint32_t>(doc_.objects.size() - 1);
  }
  // The reference holds until the next Add, which can move the objects. Code in this class
  // therefore fills an object first, or calls At again, before it adds another.
  DataObject& At(std::uint32_t i) { return doc_.objects[i]; }
  void AddChild(std::uint32_t parent, std::uint32_t child) {
    Child c;
    c.object = child;
    c.resolved = true;
    doc_.objects[parent].children.push_back(c);
  }
  // Finds the first object with the same name among those added so far, so frames must be added
  // before the animations that drive them. If there is none the child stays unresolved but keeps
  // the name, which BuildAnimation can still use.
  void AddReference(std::uint32_t parent, const std::string& name) {
    Child c;
    c.reference = true;
    c.ref_name = TextSafeName(name);
    for (std::uint32_t i = 0; i < doc_.objects.size(); ++i) {
      if (doc_.objects[i].has_name && doc_.objects[i].name == c.ref_name) {
        c.object = i;
        c.resolved = true;
        break;
      }
    }
    doc_.objects[parent].children.push_back(c);
  }
  // Copies the bits of the float into a DWORD; a plain conversion would store its integer value.
  static void PutFloat(DataObject& o, float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    o.data.push_back(bits);
  }
  static void PutFloats(DataObject& o, const float* f, std::size_t n) {
    if (n == 0) return;  // f may then be the null data of an empty array
    const std::size_t at = o.data.size();
    o.data.resize(at + n);
    std::memcpy(o.data.data() + at, f, n * 4);
  }
  // The text itself goes to the strings list; the data receives its position there, which keeps it
  // in order among the numbers.
  static void PutString(DataObject& o, const std::string& s) {
    o.data.push_back(static_cast<std::uint32_t>(o.strings.size()));
    o.strings.push_back(s);
  }

  // Adds a frame with its matrix, meshes and child frames, and returns its index. The caller
  // decides where it hangs: ModelToDocument makes it a root, the recursion below a child.
  std::uint32_t Frame(const XFrame& f) {
    const std::uint32_t frame = Add("Frame", f.name, f.has_name);
    const std::uint32_t matrix = Add("FrameTransformMatrix", "", false);
    PutFloats(At(matrix), f.matrix.data(), 16);
    AddChild(frame, matrix);
    for (const XMesh& m : f.meshes) AddChild(frame, Mesh(m));
    for (const XFrame& c : f.children) AddChild(frame, Frame(c));
    return frame;
  }

  // Writes the face list that ReadFaces reads, with each face a triangle: indices 0,1,2,0,2,3
  // become 2, then 3,0,1,2 and 3,0,2,3.
  static void PutTriangles(DataObject& o, const XMesh& m) {
    const std::size_t triangles = m.indices.size() / 3;
    o.data.push_back(static_cast<std::uint32_t>(triangles));
    o.data.reserve(o.data.size() + triangles * 4);
    for (std::size_t t = 0; t < triangles; ++t) {
      o.data.push_back(3);
      o.data.insert(o.data.end(), m.indices.begin() + static_cast<std::ptrdiff_t>(t * 3),
                    m.indices.begin() + static_cast<std::ptrdiff_t>(t * 3 + 3));
    }
  }

  // Adds the mesh object and hangs one child on it for each kind of data the mesh has. The order
  // of the values in each child is the one BuildMesh and its helpers read.
  std::uint32_t Mesh(const XMesh& m) {
    const std::uint32_t mesh = Add("Mesh", m.name, m.has_name);
    {
      DataObject& o = At(mesh);
      o.data.push_back(m.vertex_count);
      PutFloats(o, m.positions.data(), m.positions.size());
      PutTriangles(o, m);
    }
    if (!m.normals.empty()) {
      const std::uint32_t normals = Add("MeshNormals", "", false);
      DataObject& o = At(normals);
      o.data.push_back(m.vertex_count);
      PutFloats(o, m.normals.data(), m.normals.size());
      // Normals here are one per vertex, so the faces of the normals are those of the mesh. When
      // read back, each position meets a single normal and no vertex is split again.
      PutTriangles(o, m);
      AddChild(mesh, normals);
    }
    if (!m.texcoords.empty()) {
      const std::uint32_t uv = Add("MeshTextureCoords", "", false);
      At(uv).data.push_back(m.vertex_count);
      PutFloats(At(uv), m.texcoords[0].data(), m.texcoords[0].size());
      AddChild(mesh, uv);
    }
    if (!m.colors.empty()) {
      const std::uint32_t colors = Add("MeshVertexColors", "", false);
      DataObject& o = At(colors);
      o.data.push_back(m.vertex_count);
      for (std::uint32_t v = 0; v < m.vertex_count; ++v) {
        const std::uint32_t c = m.colors[v];
        o.data.push_back(v);
        // The reverse of ColorToD3D, written as red, green, blue, alpha. Dividing by 255 lets the
        // rounding there bring the same byte back: 128 is written as about 0.50196 and returns as
        // 128.
        PutFloat(o, static_cast<float>((c >> 16) & 0xff) / 255.0f);
        PutFloat(o, static_cast<float>((c >> 8) & 0xff) / 255.0f);
        PutFloat(o, static_cast<float>(c & 0xff) / 255.0f);
        PutFloat(o, static_cast<float>((c >> 24) & 0xff) / 255.0f);
      }
      AddChild(mesh, colors);
    }
    if (m.texcoords.size() > 1) {
      // Further coordinate sets travel as declaration data.
      const std::uint32_t decl = Add("DeclData", "", false);
      DataObject& o = At(decl);
      // Set 0 is left out because it has already gone into MeshTextureCoords.
      const std::uint32_t sets = static_cast<std::uint32_t>(m.texcoords.size() - 1);
      o.data.push_back(sets);
      for (std::uint32_t s = 0; s < sets; ++s) {
        // Type, method, usage and usage index. Type 1 with usage 5 is the combination ReadDeclData
        // takes as two-float texture coordinates, and the index starts at 1 to match the set
        // number.
        o.data.insert(o.data.end(), {1u, 0u, 5u, s + 1});
      }
      // Two floats for each set of each vertex: 2 further sets and 100 vertices make 400 DWORDs.
      // ReadDeclData refuses the object if this does not match its stride times the vertex count.
      o.data.push_back(sets * 2 * m.vertex_count);
      // The vertex loop is the outer one because the sets are interleaved within each vertex.
      for (std::uint32_t v = 0; v < m.vertex_count; ++v) {
        for (std::uint32_t s = 1; s <= sets; ++s) PutFloats(o, &m.texcoords[s][v * 2], 2);
      }
      AddChild(mesh, decl);
    }
    if (!m.materials.empty()) {
      const std::uint32_t list = Add("MeshMaterialList", "", false);
      {
        DataObject& o = At(list);
        o.data.push_back(static_cast<std::uint32_t>(m.materials.size()));
        // One index per triangle, which agrees with the faces PutTriangles wrote.
        o.data.push_back(static_cast<std::uint32_t>(m.attributes.size()));
        o.data.insert(o.data.end(), m.attributes.begin(), m.attributes.end());
      }
      for (const XMaterial& mat : m.materials) {
        const std::uint32_t material = Add("Material", "", false);
        // This reference is not used after the Add for the texture below; from there on the
        // material is addressed by its index.
        DataObject& o = At(material);
        PutFloats(o, mat.diffuse.data(), 4);
        PutFloat(o, mat.power);
        PutFloats(o, mat.specular.data(), 3);
        PutFloats(o, mat.emissive.data(), 3);
        if (mat.has_texture) {
          const std::uint32_t texture = Add("TextureFilename", "", false);
          PutString(At(texture), mat.texture);
          AddChild(material, texture);
        }
        AddChild(list, material);
      }
      AddChild(mesh, list);
    }
    if (m.has_skin) {
      const std::uint32_t header = Add("XSkinMeshHeader", "", false);
      // The three header values are cut to 16 bits.
      At(header).data = {m.max_weights_per_vertex & 0xffffu, m.max_weights_per_face & 0xffffu,
                         static_cast<std::uint32_t>(m.bones.size()) & 0xffffu};
      AddChild(mesh, header);
      for (const XBone& b : m.bones) {
        const std::uint32_t w = Add("SkinWeights", "", false);
        DataObject& o = At(w);
        // The name passes through TextSafeName just as Add does it for frames, so a bone still
        // matches its frame by name.
        PutString(o, TextSafeName(b.name));
        o.data.push_back(static_cast<std::uint32_t>(b.vertices.size()));
        o.data.insert(o.data.end(), b.vertices.begin(), b.vertices.end());
        PutFloats(o, b.weights.data(), b.weights.size());
        PutFloats(o, b.offset.data(), 16);
        AddChild(mesh, w);
      }
    }
    if (!m.duplicates.empty()) {
      const std::uint32_t dup = Add("VertexDuplicationIndices", "", false);
      DataObject& o = At(dup);
      o.data.push_back(static_cast<std::uint32_t>(m.duplicates.size()));
      o.data.push_back(m.original_vertex_count);
      o.data.insert(o.data.end(), m.duplicates.begin(), m.duplicates.end());
      AddChild(mesh, dup);
    }
    return mesh;
  }

  // Adds one track of three-value keys, type 1 for scales and 2 for translations; an empty track
  // adds no object.
  void VectorKeys(std::uint32_t anim, std::uint32_t type, const std::vector<XVectorKey>& keys) {
    if (keys.empty()) return;
    const std::uint32_t k = Add("AnimationKey", "", false);
    DataObject& o = At(k);
    o.data.push_back(type);
    o.data.push_back(static_cast<std::uint32_t>(keys.size()));
    for (const XVectorKey& key : keys) {
      // Times become whole ticks here, so a fraction in the model is rounded away.
      o.data.push_back(WholeTicks(key.time));
      o.data.push_back(3);
      PutFloats(o, key.value.data(), 3);
    }
    AddChild(anim, k);
  }

  // Adds a whole animation set and, unlike Frame, enters it as a root itself. The frames it refers
  // to must have been added before, or AddReference finds nothing to resolve to.
  void Set(const XAnimationSet& s) {
    const std::uint32_t set = Add("AnimationSet", s.name, s.has_name);
    for (const XAnimation& a : s.animations) {
      const std::uint32_t anim = Add("Animation", "", false);
      if (!a.frame.empty()) AddReference(anim, a.frame);
      if (!a.rotations.empty()) {
        const std::uint32_t k = Add("AnimationKey", "", false);
        DataObject& o = At(k);
        o.data.push_back(0);
        o.data.push_back(static_cast<std::uint32_t>(a.rotations.size()));
        for (const XRotationKey& key : a.rotations) {
          o.data.push_back(WholeTicks(key.time));
          o.data.push_back(4);
          PutFloats(o, key.wxyz.data(), 4);
        }
        AddChild(anim, k);
      }
      VectorKeys(anim, 1, a.scales);
      VectorKeys(anim, 2, a.translations);
      const std::uint32_t options = Add("AnimationOptions", "", false);
      At(options).data = {a.open_closed, a.position_quality};
      AddChild(anim, options);
      AddChild(set, anim);
    }
    doc_.roots.push_back(set);
  }

 private:
  Document& doc_;
};

}  // namespace

// Splits a row-vector matrix into scale, rotation and translation. The scales are the lengths of
// the first three rows; what remains after dividing by them is taken as a rotation. A matrix
// scaling by 2 on each axis and moving by 5 along x gives scale {2, 2, 2}, a w of 1 with the other
// parts zero, and translation {5, 0, 0}.
void DecomposeMatrixKey(const float m[16], std::array<float, 3>& scale, std::array<float, 4>& wxyz,
                        std::array<float, 3>& translation) {
  double r[3][3];
  for (int i = 0; i < 3; ++i) {
    const double len = std::sqrt(double{m[i * 4]} * m[i * 4] + double{m[i * 4 + 1]} * m[i * 4 + 1] +
                                 double{m[i * 4 + 2]} * m[i * 4 + 2]);
    scale[static_cast<std::size_t>(i)] = static_cast<float>(len);
    // A row of length 0 has no direction, so the matching row of the identity takes its place
    // instead of a division by zero.
    for (int j = 0; j < 3; ++j) r[i][j] = len > 0 ? m[i * 4 + j] / len : (i == j ? 1.0 : 0.0);
  }
  // The determinant of the rows is negative when they mirror, which no quaternion can express.
  const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                     r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  if (det < 0) {
    // A mirror: carried by a negative x scale.
    scale[0] = -scale[0];
    // The row is turned together with its scale, so their product is still the original row.
    for (int j = 0; j < 3; ++j) r[0][j] = -r[0][j];
  }
  // Quaternion (x, y, z, w) whose row-vector rotation matrix is r.
  double x, y, z, w;
  // Each branch divides by s, four times the component it finds first, and the tests pick a
  // component that is not near zero. A half turn about x has the diagonal 1, -1, -1 and trace -1,
  // so w is 0 and useless as a divisor; the second branch gets s = 4 and x = 1.
  const double trace = r[0][0] + r[1][1] + r[2][2];
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    w = s / 4;
    x = (r[1][2] - r[2][1]) / s;
    y = (r[2][0] - r[0][2]) / s;
    z = (r[0][1] - r[1][0]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
    x = s / 4;
    w = (r[1][2] - r[2][1]) / s;
    y = (r[0][1] + r[1][0]) / s;
    z = (r[2][0] + r[0][2]) / s;
  } else if (r[1][1] > r[2][2]) {
    const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
    y = s / 4;
    w = (r[2][0] - r[0][2]) / s;
    x = (r[0][1] + r[1][0]) / s;
    z = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
    z = s / 4;
    w = (r[0][1] - r[1][0]) / s;
    x = (r[2][0] + r[0][2]) / s;
    y = (r[1][2] + r[2][1]) / s;
  }
  // The file keeps rotations with x, y and z negated.
  wxyz = {static_cast<float>(w), static_cast<float>(-x), static_cast<float>(-y), static_cast<float>(-z)};
  // With row vectors the translation lies in the fourth row.
  translation = {m[12], m[13], m[14]};
}

// The model and the error are cleared at the start, so nothing from an earlier call remains. After
// a failure the model is empty again, including its warnings, and error tells what went wrong.
bool BuildModel(const Document& document, std::string_view sourceName, XModel& out, Error& error) {
  out = XModel();
  error = Error();
  Builder builder(document, sourceName, out, error);
  if (!builder.Run()) {
    out = XModel();
    return false;
  }
  return true;
}

// The parsed document lives only for this call, which is enough: the builder reads it in place but
// copies what the model keeps.
bool LoadModelFromMemory(std::string_view bytes, std::string_view sourceName, XModel& out, Error& error) {
  Document doc;
  if (!ParseDocument(bytes, sourceName, doc, error)) {
    out = XModel();
    return false;
  }
  return BuildModel(doc, sourceName, out, error);
}

// Templates come first because Add looks them up, and frames come before animation sets so that
// references to them can be resolved.
bool ModelToDocument(const XModel& model, Document& out, Error& error) {
  out = Document();
  error = Error();
  out.AddStandardTemplates();
  DocumentMaker maker(out);
  for (const XFrame& f : model.frames) out.roots.push_back(maker.Frame(f));
  // Starts at a value that differs from a real rate, so that the first set writes its own.
  double ticks = -1;
  for (const XAnimationSet& s : model.sets) {
    // A rate stays in force for the sets after it when read, so it is written only where it
    // changes. Sets at 4800, 4800 and 30 get one object before the first and one before the third.
    if (s.ticks_per_second != ticks) {
      ticks = s.ticks_per_second;
      const std::uint32_t t = maker.Add("AnimTicksPerSecond", "", false);
      // Raised to at least 1, since a rate that rounds to 0 would be ignored by Builder::Run.
      maker.At(t).data.push_back(WholeTicks(std::max(1.0, ticks)));
      out.roots.push_back(t);
    }
    maker.Set(s);
  }
  return true;
}

}  // namespace ks::xfile
