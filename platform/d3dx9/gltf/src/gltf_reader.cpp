// A glTF 2.0 file as the model an .x file describes. tinygltf parses the file;
// every index, accessor and buffer view it hands over is checked here before use,
// so a hostile file is refused with the object and the fault, never read past.
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "coordinates.h"
#include "file_paths.h"
#include "gltf_extras.h"
#include "gltf_model.h"
#include "input_guard.h"
#include "names.h"
#include "texture_images.h"

namespace ks::gltf {
namespace {

using namespace ks::xfile;

// Sets read from glTF run at this rate (seconds x 4800 = ticks).
constexpr double kTicksPerSecond = 4800.0;
// Frame calls itself once per level, so this bounds the stack a nested hierarchy takes. Depth 1024
// is still read, 1025 is refused.
constexpr int kMaxDepth = 1024;
// A mesh or a sampler may serve many nodes or channels, each read on its own: what
// all of them add up to is bounded, so that a small file cannot ask for unbounded
// memory. The vertex bound is the most one mesh of the programs' devices may hold.
constexpr std::size_t kMaxVertices = 16777215;
// Counted after STEP keys are doubled: a STEP sampler of n keys adds 2n - 1 to the total.
constexpr std::size_t kMaxKeys = std::size_t{1} << 24;
// A skin used by several nodes counts its joints once for each of them.
constexpr std::size_t kMaxBones = std::size_t{1} << 20;

// What Reader::Throw throws and ReadModelFromMemory catches. It does not derive from
// std::exception, so it needs its own catch clause.
struct Fail {
  std::string message;
};

// --- tinygltf's file access, kept inside the file's folder ---------------------

struct FolderAccess {
  // The callbacks get at this through their void* user argument, so the object has to live until
  // parsing is over.
  std::string folder;
};

// Answers only whether the path lies inside the folder, not whether a file is there; a missing
// file shows up as a failed read in ReadFileInFolder.
bool FileExistsInFolder(const std::string& path, void* user) {
  return PathInsideFolder(path, static_cast<FolderAccess*>(user)->folder);
}

// Returns the path as it came, so that characters such as ~ or $ are not expanded and the folder
// check sees the very path that is opened.
std::string KeepPath(const std::string& path, void*) { return path; }

bool ReadFileInFolder(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  // The folder is checked here as well, so the limit holds whether or not the existence callback
  // was asked first.
  if (!PathInsideFolder(path, static_cast<FolderAccess*>(user)->folder)) {
    if (err != nullptr) *err += "'" + path + "' lies outside the file's folder and is not read\n";
    return false;
  }
  std::string bytes;
  Error error;
  if (!ReadFileBytes(path, bytes, error)) {
    if (err != nullptr) *err += error.message + "\n";
    return false;
  }
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool RefuseWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err != nullptr) *err += "reading never writes\n";
  return false;
}

// Images keep the bytes they were stored with; nothing is decoded while reading.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
  // TextureName later tells PNG from JPEG by these bytes and passes them on whole, so they must
  // stay in their stored form. An image of size 0 stays empty.
  if (size > 0) image->image.assign(bytes, bytes + size);
  image->as_is = true;
  // True even for empty or unknown data: the model still loads, and TextureName skips the image
  // with a warning if a material uses it.
  return true;
}

// --- accessors -----------------------------------------------------------------

int ComponentCount(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT4: return 16;
    // Not reached from Values, which first tests the type against its caller's list; those lists
    // hold only the types above. Code that divides by this count relies on that.
    default: return 0;
  }
}

// The size in bytes. Values divides by it when it checks the stride, so a component type added to
// a caller's list must get a case here, or the divisor is 0.
int ComponentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

// Reads one component as a double, which holds each of these types exactly. Values wider than a
// byte are copied with memcpy because p need not be aligned for them. The normalized flag has no
// effect on floats and 32-bit integers.
double Component(const unsigned char* p, int componentType, bool normalized) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto v = static_cast<std::int8_t>(p[0]);
      // Signed types have one more negative value than positive ones: -128 / 127 is about -1.008
      // and is raised to -1, the same result as for -127.
      return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: return 0;
  }
}

// What moves one vertex: up to eight joints (JOINTS_0 and JOINTS_1), each once.
struct Influence {
  // Two sets of four. ReadVertices derives its loop bound from this number, and each slot it reads
  // adds at most one entry, so the arrays cannot overflow.
  static constexpr int kMax = 8;
  std::uint32_t joint[kMax];
  float weight[kMax];
  // Only the first count entries of joint and weight are set; the rest are uninitialized.
  int count = 0;
};

// Turns one parsed document into an XModel in a single call of Read. It keeps references to the
// document and to both outputs and a view of the source name, so all of them must outlive it. A
// fault is thrown as Fail with the outputs partly filled; the caller has to reset them.
class Reader {
 public:
  Reader(const tinygltf::Model& gltf, std::string_view sourceName, XModel& out, std::vector<EmbeddedImage>& images)
      : g_(gltf), source_(sourceName), out_(out), images_(images) {}

  // The order matters. CheckNodes fills parent_ and holder_of_, which Roots and Frame use, and
  // rules out the cycles that would make Frame recurse without end. NameNodes must run before
  // frames, bones and animations look their names up by node index.
  void Read() {
    CheckNodes();
    NameNodes();
    Warnings();
    for (int root : Roots()) {
      // Such a node lends its mesh to the frame it names, so it does not become a frame itself.
      if (holder_of_[static_cast<std::size_t>(root)] >= 0) continue;
      const tinygltf::Node& node = g_.nodes[static_cast<std::size_t>(root)];
      if (IsRootGroup(node)) {
        // A node this program adds above the top-level frames: they are the roots.
        for (int c : node.children) out_.frames.push_back(Frame(c, 1));
        continue;
      }
      out_.frames.push_back(Frame(root, 0));
    }
    for (std::size_t a = 0; a < g_.animations.size(); ++a) ReadAnimation(a);
  }

 private:
  [[noreturn]] void Throw(const std::string& what) const { throw Fail{std::string(source_) + ": " + what}; }

  // Returns a reference into the list or throws. A list of 3 takes 0 to 2. The -1 that stands for
  // an absent reference is refused too, so callers test optional references before they call.
  template <class T>
  const T& At(const std::vector<T>& list, int index, const char* kind, const std::string& where) const {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
      Throw(where + "names " + kind + " " + std::to_string(index) + ", the file has " + std::to_string(list.size()));
    }
    return list[static_cast<std::size_t>(index)];
  }

  // An accessor's values, components per element as its type gives them. types and
  // componentTypes list what the use allows. T is float for values (integers up to
  // 2^24, the largest joint index included, are exact), std::uint32_t for indices.
  template <class T>
  std::vector<T> Values(int index, std::initializer_list<int> types, std::initializer_list<int> componentTypes,
                        const std::string& use, int* typeOut = nullptr) const {
    // The range is tested before At is called because the call would build its message text for a
    // good index as well; here At runs only to throw.
    if (index < 0 || static_cast<std::size_t>(index) >= g_.accessors.size()) At(g_.accessors, index, "accessor", use + ": ");
    const tinygltf::Accessor& a = g_.accessors[static_cast<std::size_t>(index)];
    // Messages are made only when they are needed: a file has thousands of accessors.
    const auto self = [&] { return "accessor " + std::to_string(index) + " (" + use + ")"; };
    if (std::find(types.begin(), types.end(), a.type) == types.end()) Throw(self() + " has the wrong element type");
    if (std::find(componentTypes.begin(), componentTypes.end(), a.componentType) == componentTypes.end()) {
      Throw(self() + " has the wrong component type");
    }
    // The base buffer alone would give values without the replacements a sparse accessor lists.
    if (a.sparse.isSparse) Throw(self() + " is sparse, which is not read");
    const int components = ComponentCount(a.type);
    const std::size_t size = static_cast<std::size_t>(ComponentSize(a.componentType));
    const std::size_t elementSize = static_cast<std::size_t>(components) * size;
    std::vector<T> values;
    if (typeOut != nullptr) *typeOut = a.type;
    // An empty accessor needs no buffer view. typeOut is already set at this point, so a caller
    // can still divide by the component count.
    if (a.count == 0) return values;
    if (a.bufferView < 0) Throw(self() + " has no buffer view");
    if (static_cast<std::size_t>(a.bufferView) >= g_.bufferViews.size()) At(g_.bufferViews, a.bufferView, "buffer view", self() + ": ");
    const tinygltf::BufferView& view = g_.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= g_.buffers.size()) At(g_.buffers, view.buffer, "buffer", self() + ": ");
    const tinygltf::Buffer& buffer = g_.buffers[static_cast<std::size_t>(view.buffer)];
    // The offset is compared first, so the subtraction cannot wrap below zero; a sum of offset and
    // length could overflow and pass the test.
    if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset) {
      Throw("buffer view " + std::to_string(a.bufferView) + " reaches past the end of buffer " +
            std::to_string(view.buffer));
    }
    // A stride of 0 means that the elements are packed without gaps.
    const std::size_t stride = view.byteStride != 0 ? view.byteStride : elementSize;
    if (stride < elementSize || stride % size != 0) Throw(self() + " has a byte stride that does not fit its elements");
    // count <= byteLength keeps the products below from overflowing.
    if (a.count > view.byteLength || a.byteOffset > view.byteLength ||
        elementSize > view.byteLength - a.byteOffset ||
        (a.count - 1) * stride > view.byteLength - a.byteOffset - elementSize) {
      Throw(self() + " holds " + std::to_string(a.count) + " elements, more than buffer view " +
            std::to_string(a.bufferView) + " has room for");
    }
    // The last element needs no padding after it: 3 float VEC3 elements with a stride of 16 need 2
    // * 16 + 12 = 44 bytes, and a view of 44 bytes passes the test above.
    const unsigned char* base = buffer.data.data() + view.byteOffset + a.byteOffset;
    values.resize(a.count * static_cast<std::size_t>(components));
    // The test on T matters: for std::uint32_t a plain copy would store the bit patterns of floats
    // where converted numbers are expected.
    if (std::is_same_v<T, float> && a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && stride == elementSize) {
      std::memcpy(values.data(), base, values.size() * sizeof(float));  // packed floats: the usual case
      return values;
    }
    T* out = values.data();
    // Everything else goes one component at a time: e * stride finds the element, and p then moves
    // on by the component size, so gaps between elements are skipped.
    for (std::size_t e = 0; e < a.count; ++e) {
      const unsigned char* p = base + e * stride;
      for (int c = 0; c < components; ++c, p += size) {
        *out++ = static_cast<T>(Component(p, a.componentType, a.normalized));
      }
    }
    return values;
  }

  // --- nodes -----------------------------------------------------------------

  // Every node has at most one parent and none is its own ancestor.
  void CheckNodes() {
    // Fills parent_, then holder_of_ and held_meshes_, in that order. The other methods index by
    // node without a further check because the children were checked here.
    const std::size_t n = g_.nodes.size();
    parent_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c : g_.nodes[i].children) {
        At(g_.nodes, c, "node", "node " + std::to_string(i) + ": its children ");
        // A list that names the same child twice fails the first test as well, since the first
        // mention has already set the parent.
        if (parent_[static_cast<std::size_t>(c)] >= 0 || c == static_cast<int>(i)) {
          Throw("node " + std::to_string(c) + " is a child of more than one node (or of itself)");
        }
        parent_[static_cast<std::size_t>(c)] = static_cast<int>(i);
      }
    }
    // With one parent each, a node that no walk down from the parentless nodes reaches
    // lies on a cycle. One walk, so that a long chain costs no more than its length.
    std::vector<bool> reached(n, false);
    // An explicit stack instead of recursion, so the walk does not depend on kMaxDepth. A node has
    // one parent at most and is therefore pushed once at most.
    std::vector<int> pending;
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_[i] < 0) pending.push_back(static_cast<int>(i));
    }
    while (!pending.empty()) {
      const int node = pending.back();
      pending.pop_back();
      reached[static_cast<std::size_t>(node)] = true;
      for (int c : g_.nodes[static_cast<std::size_t>(node)].children) pending.push_back(c);
    }
    // If nodes 0 and 1 are each other's child, both have a parent and neither is pushed, so node 0
    // is reported.
    for (std::size_t i = 0; i < n; ++i) {
      if (!reached[i]) Throw("node " + std::to_string(i) + " is its own ancestor");
    }
    // Nodes that carry a further mesh of a frame (written so by this program).
    holder_of_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      const int frame = MeshHolderOf(g_.nodes[i]);
      // The mark counts only on a childless node with a mesh that names another existing node
      // which is not marked itself. In every other case the node is read as an ordinary frame and
      // no error is raised, so a stray mark from elsewhere does no more than get ignored.
      if (frame < 0 || static_cast<std::size_t>(frame) >= n || frame == static_cast<int>(i) ||
          g_.nodes[i].mesh < 0 || !g_.nodes[i].children.empty() || MeshHolderOf(g_.nodes[static_cast<std::size_t>(frame)]) >= 0) {
        continue;
      }
      holder_of_[i] = frame;
      // Nodes are visited in index order, so a frame's further meshes keep that order.
      held_meshes_[frame].push_back(static_cast<int>(i));
    }
  }

  // With scenes in the file only one counts: the default scene, or scene 0 if none is set. Nodes
  // it does not reach give no frames. Without scenes every parentless node is a root, in index
  // order.
  std::vector<int> Roots() const {
    std::vector<int> roots;
    if (!g_.scenes.empty()) {
      const int scene = g_.defaultScene >= 0 ? g_.defaultScene : 0;
      for (int r : At(g_.scenes, scene, "scene", "the default scene ").nodes) {
        At(g_.nodes, r, "node", "scene " + std::to_string(scene) + " ");
        // A node with a parent could otherwise be read twice, once as a root and once below its
        // parent.
        if (parent_[static_cast<std::size_t>(r)] >= 0) {
          Throw("scene " + std::to_string(scene) + " names node " + std::to_string(r) + ", which has a parent");
        }
        // A root the scene names twice is kept once, at its first place.
        if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
      }
      return roots;
    }
    for (std::size_t i = 0; i < g_.nodes.size(); ++i) {
      if (parent_[i] < 0) roots.push_back(static_cast<int>(i));
    }
    return roots;
  }

  // Unnamed nodes are Node_N (N the node's index); a name already taken gets a
  // suffix, so that bones and animations find the right frame by name.
  void NameNodes() {
    // Two passes: the first gathers all names the file gives, so that a generated name also makes
    // way for one that only a later node carries.
    const std::size_t n = g_.nodes.size();
    names_.resize(n);
    std::set<std::string> given;
    // Names are compared after conversion, in the form the frames carry, because two that differ
    // in UTF-8 might become equal there.
    for (const tinygltf::Node& node : g_.nodes) {
      if (!node.name.empty()) given.insert(Latin1FromUtf8(node.name));
    }
    std::set<std::string> taken;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = g_.nodes[i].name.empty() ? "Node_" + std::to_string(i) : Latin1FromUtf8(g_.nodes[i].name);
      const bool generated = g_.nodes[i].name.empty();
      // If node 0 has no name and node 1 is called Node_0, node 0 becomes Node_0_1 and node 1
      // keeps its name. Of two nodes called Arm the second becomes Arm_1, or Arm_2 if some node in
      // the file is already called Arm_1.
      if (taken.count(name) != 0 || (generated && given.count(name) != 0)) {
        std::string candidate;
        for (int k = 1;; ++k) {
          candidate = name + "_" + std::to_string(k);
          if (taken.count(candidate) == 0 && given.count(candidate) == 0) break;
        }
        name = candidate;
      }
      taken.insert(name);
      names_[i] = name;
    }
  }

  void Warnings() {
    if (!g_.cameras.empty()) out_.warnings.push_back(std::to_string(g_.cameras.size()) + " cameras were skipped");
    if (!g_.lights.empty()) out_.warnings.push_back(std::to_string(g_.lights.size()) + " lights were skipped");
  }

  // The node's local matrix as a frame matrix (row vectors, left-handed).
  std::array<float, 16> LocalMatrix(const tinygltf::Node& node, std::size_t index) const {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // False means the property is absent and its default stays in force. One that is present must
    // have the right size and finite numbers, or the file is refused.
    auto finite = [&](const std::vector<double>& v, std::size_t size) {
      if (v.empty()) return false;
      if (v.size() != size) Throw("node " + std::to_string(index) + " has a transform of the wrong size");
      for (double d : v) {
        if (!std::isfinite(d)) Throw("node " + std::to_string(index) + " has a transform that is not finite");
      }
      return true;
    };
    // A matrix takes precedence: when there is one, scale, rotation and translation are not looked
    // at.
    if (finite(node.matrix, 16)) {
      for (int i = 0; i < 16; ++i) m[static_cast<std::size_t>(i)] = static_cast<float>(node.matrix[static_cast<std::size_t>(i)]);
    } else {
      double s[3] = {1, 1, 1}, r[4] = {0, 0, 0, 1}, t[3] = {0, 0, 0};
      if (finite(node.scale, 3)) std::copy(node.scale.begin(), node.scale.end(), s);
      if (finite(node.rotation, 4)) std::copy(node.rotation.begin(), node.rotation.end(), r);
      if (finite(node.translation, 3)) std::copy(node.translation.begin(), node.translation.end(), t);
      // The formulas below give a pure rotation only for a quaternion of length 1; any other
      // length would add scale or shear. A quaternion of all zeros has no direction and becomes
      // the identity.
      const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
      if (len > 0) {
        for (double& c : r) c /= len;
      } else {
        r[3] = 1;
      }
      const double x = r[0], y = r[1], z = r[2], w = r[3];
      // Columns of the rotation (column vectors), scaled; stored column-major.
      const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                                {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                                {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
      // A quarter turn about z has z = w = 0.7071, so rot[0] is (0, 1, 0): the x axis turns onto
      // y. With a scale of 2 in x, m[0..2] becomes (0, 2, 0). The translation goes to m[12..14].
      for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) m[static_cast<std::size_t>(c * 4 + row)] = static_cast<float>(rot[c][row] * s[c]);
        m[static_cast<std::size_t>(12 + c)] = static_cast<float>(t[c]);
      }
    }
    MirrorMatrix(m.data());
    return m;
  }

  // Builds the frame of a node and everything below it, depth first, with the children in file
  // order. The index must be in range already. Each node's matrix stays relative to its parent, so
  // nothing is multiplied on the way down.
  XFrame Frame(int index, int depth) {
    if (depth > kMaxDepth) Throw("the node hierarchy is nested deeper than " + std::to_string(kMaxDepth) + " levels");
    const tinygltf::Node& node = g_.nodes[static_cast<std::size_t>(index)];
    XFrame frame;
    frame.name = names_[static_cast<std::size_t>(index)];
    frame.has_name = true;
    frame.matrix = LocalMatrix(node, static_cast<std::size_t>(index));
    if (node.mesh >= 0) frame.meshes.push_back(Mesh(node, index));
    const auto held = held_meshes_.find(index);
    // Meshes of marked nodes follow the frame's own mesh. Mesh is given the marked node, so that
    // its skin applies; its transform is not used here.
    if (held != held_meshes_.end()) {
      for (int h : held->second) frame.meshes.push_back(Mesh(g_.nodes[static_cast<std::size_t>(h)], h));
    }
    for (int c : node.children) {
      // Already added to its frame's meshes; a child frame would show the mesh a second time.
      if (holder_of_[static_cast<std::size_t>(c)] >= 0) continue;
      frame.children.push_back(Frame(c, depth + 1));
    }
    return frame;
  }

  // --- meshes ----------------------------------------------------------------

  struct VertexSource {
    std::vector<int> accessors;  // the accessors a primitive's vertices come from
    // Position of the first vertex in the arrays of the whole XMesh. It is added to the
    // primitive's own indices, which start at 0.
    std::uint32_t base = 0;
    std::uint32_t count = 0;
  };

  // Joins all triangle primitives of a glTF mesh into one XMesh: their vertices are appended to
  // common arrays, and each triangle remembers its material. The mesh is read anew for every node
  // that uses it, because the skin comes from the node.
  XMesh Mesh(const tinygltf::Node& node, int nodeIndex) {
    const std::string where = "node " + std::to_string(nodeIndex) + ": ";
    const tinygltf::Mesh& mesh = At(g_.meshes, node.mesh, "mesh", where);
    const std::string self = "mesh " + std::to_string(node.mesh);
    XMesh x;
    x.has_name = !mesh.name.empty();
    x.name = x.has_name ? Latin1FromUtf8(mesh.name) : std::string();
    const tinygltf::Skin* skin = node.skin >= 0 ? &At(g_.skins, node.skin, "skin", where) : nullptr;

    std::vector<VertexSource> sources;
    std::vector<Influence> influences;
    std::vector<bool> hasNormal;
    std::map<int, std::uint32_t> materialOf;
    // The number of texture coordinate sets and the presence of colours are settled before any
    // vertex is read. The arrays run parallel to the positions, so every primitive has to add
    // entries to each of them, even for data it lacks.
    int texcoordSets = 0;
    for (const tinygltf::Primitive& p : mesh.primitives) {
      // Sets count only without a gap from 0: TEXCOORD_0 and TEXCOORD_2 give one set. If one
      // primitive has one set and another has two, the mesh gets two.
      for (int s = 0; p.attributes.count("TEXCOORD_" + std::to_string(s)) != 0 && s < 8; ++s) {
        texcoordSets = std::max(texcoordSets, s + 1);
      }
    }
    x.texcoords.resize(static_cast<std::size_t>(texcoordSets));
    bool anyColor = false;
    for (const tinygltf::Primitive& p : mesh.primitives) anyColor = anyColor || p.attributes.count("COLOR_0") != 0;
    bool warnedMorph = false;

    for (std::size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
      const tinygltf::Primitive& p = mesh.primitives[pi];
      const std::string prim = self + " primitive " + std::to_string(pi);
      // A negative mode means that none was given, and triangles are the default.
      const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        out_.warnings.push_back(prim + ": points and lines were skipped");
        continue;
      }
      const auto position = p.attributes.find("POSITION");
      if (position == p.attributes.end()) {
        out_.warnings.push_back(prim + ": a primitive without positions was skipped");
        continue;
      }
      if (!p.targets.empty() && !warnedMorph) {
        out_.warnings.push_back(self + ": morph targets were skipped");
        warnedMorph = true;
      }
      // Primitives that share their vertex accessors share their vertices.
      std::vector<int> keys;
      // The attributes are sorted by name, so their order in the file makes no difference to the
      // comparison.
      for (const auto& [name, accessor] : p.attributes) keys.push_back(accessor);
      const VertexSource* source = nullptr;
      for (const VertexSource& s : sources) {
        if (s.accessors == keys) source = &s;
      }
      if (source == nullptr) {
        // push_back may move the vector's elements, so source is taken afresh afterwards and is
        // not kept from one primitive to the next.
        sources.push_back(ReadVertices(p, prim, skin, x, influences, hasNormal, texcoordSets, anyColor));
        sources.back().accessors = keys;
        source = &sources.back();
      }
      const std::uint32_t base = source->base, count = source->count;

      std::vector<std::uint32_t> corners;
      if (p.indices >= 0) {
        const std::vector<std::uint32_t> indices =
            Values<std::uint32_t>(p.indices, {TINYGLTF_TYPE_SCALAR},
                   {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                   prim + " indices");
        // Checked against this primitive's own count, not the mesh's, so that base plus index
        // stays within the vertices the primitive brought.
        for (std::uint32_t i : indices) {
          if (i >= count) Throw(prim + ": index " + std::to_string(i) + " is past its " + std::to_string(count) + " vertices");
        }
        corners = indices;
      } else {
        // Without indices the vertices are used in their stored order.
        corners.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) corners[i] = i;
      }
      std::uint32_t material = 0;
      // Material numbers are local to the mesh and given in order of first use: primitives with
      // materials 7, 3 and 7 get 0, 1 and 0. A missing material (-1) gets a number of its own in
      // the same way.
      const auto known = materialOf.find(p.material);
      if (known != materialOf.end()) {
        material = known->second;
      } else {
        material = static_cast<std::uint32_t>(x.materials.size());
        x.materials.push_back(Material(p.material, prim));
        materialOf[p.material] = material;
      }
      auto triangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        // The mirror turns the winding; swapping two corners turns it back.
        x.indices.insert(x.indices.end(), {base + a, base + c, base + b});
        // One entry per triangle: attributes[f] belongs to indices[3f] to indices[3f + 2], so the
        // two must grow together.
        x.attributes.push_back(material);
      };
      if (mode == TINYGLTF_MODE_TRIANGLES) {
        // One or two corners left over at the end are dropped. Adding 2 to i, instead of taking 2
        // from the size, keeps the test right for an empty list.
        for (std::size_t i = 0; i + 2 < corners.size(); i += 3) triangle(corners[i], corners[i + 1], corners[i + 2]);
      } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        for (std::size_t i = 0; i + 2 < corners.size(); ++i) {
          if (i % 2 == 0) {
            triangle(corners[i], corners[i + 1], corners[i + 2]);
          } else {
            // Every second triangle of a strip runs the other way round. Corners 0 1 2 3 give (0,
            // 1, 2) and (2, 1, 3), which face the same side.
            triangle(corners[i + 1], corners[i], corners[i + 2]);
          }
        }
      } else {
        // Every triangle starts at the first corner: corners 0 1 2 3 give (0, 1, 2) and (0, 2, 3).
        for (std::size_t i = 1; i + 1 < corners.size(); ++i) triangle(corners[0], corners[i], corners[i + 1]);
      }
    }
    // The steps from here on need the finished index list: missing normals are summed over the
    // faces, and Skin counts the joints of each face.
    x.vertex_count = static_cast<std::uint32_t>(x.positions.size() / 3);
    FillMissingNormals(x, hasNormal);
    // No vertex was split or merged, so each one stands for itself and the original count equals
    // the count.
    x.duplicates.resize(x.vertex_count);
    for (std::uint32_t v = 0; v < x.vertex_count; ++v) x.duplicates[v] = v;
    x.original_vertex_count = x.vertex_count;
    if (skin != nullptr) Skin(*skin, node.skin, x, influences);
    return x;
  }

  VertexSource ReadVertices(const tinygltf::Primitive& p, const std::string& prim, const tinygltf::Skin* skin, XMesh& x,
                            std::vector<Influence>& influences,
                            std::vector<bool>& hasNormal, int texcoordSets, bool anyColor) {
    constexpr int kFloatType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    const std::vector<float> positions =
        Values<float>(p.attributes.at("POSITION"), {TINYGLTF_TYPE_VEC3}, {kFloatType}, prim + " POSITION");
    const std::size_t count = positions.size() / 3;
    // Checked before the mesh's arrays grow, and summed over the whole file, not per mesh.
    vertices_read_ += count;
    if (vertices_read_ > kMaxVertices) {
      Throw(prim + ": the file's meshes, as its nodes use them, hold more than " + std::to_string(kMaxVertices) +
            " vertices");
    }
    VertexSource source;
    // The limit just checked keeps both numbers far below 2^32, so the casts lose nothing.
    source.base = static_cast<std::uint32_t>(x.positions.size() / 3);
    source.count = static_cast<std::uint32_t>(count);
    // Gives an empty vector for an absent attribute, otherwise exactly count * components values,
    // or it throws. The loops below index by vertex without a further check because of that.
    auto attribute = [&](const char* name, std::initializer_list<int> types, std::initializer_list<int> componentTypes,
                         int components) {
      const auto found = p.attributes.find(name);
      if (found == p.attributes.end()) return std::vector<float>();
      int type = 0;
      std::vector<float> values = Values<float>(found->second, types, componentTypes, prim + " " + name, &type);
      const int have = ComponentCount(type);
      if (values.size() / static_cast<std::size_t>(have) != count) {
        Throw(prim + ": " + name + " has " + std::to_string(values.size() / static_cast<std::size_t>(have)) +
              " elements for " + std::to_string(count) + " positions");
      }
      if (have != components) {  // RGB colours gain an opaque alpha
        std::vector<float> widened(count * static_cast<std::size_t>(components), 1.0f);
        for (std::size_t e = 0; e < count; ++e) {
          for (int c = 0; c < have && c < components; ++c) {
            widened[e * static_cast<std::size_t>(components) + static_cast<std::size_t>(c)] =
                values[e * static_cast<std::size_t>(have) + static_cast<std::size_t>(c)];
          }
        }
        values.swap(widened);
      }
      return values;
    };
    x.positions.insert(x.positions.end(), positions.begin(), positions.end());
    // Only the new vertices: a second mirror would undo the first for those of earlier primitives.
    for (std::size_t v = source.base; v < source.base + count; ++v) MirrorPoint(&x.positions[v * 3]);
    const std::vector<float> normals = attribute("NORMAL", {TINYGLTF_TYPE_VEC3}, {kFloatType}, 3);
    // Zeros keep the array parallel to the positions and are the starting value for the sums in
    // FillMissingNormals.
    x.normals.resize(x.positions.size(), 0.0f);
    // resize gives the new value to the added entries only, so earlier primitives keep theirs.
    hasNormal.resize(x.positions.size() / 3, !normals.empty());
    if (!normals.empty()) {
      std::copy(normals.begin(), normals.end(), x.normals.begin() + static_cast<std::ptrdiff_t>(source.base) * 3);
      for (std::size_t v = source.base; v < source.base + count; ++v) MirrorPoint(&x.normals[v * 3]);
    }
    const std::initializer_list<int> unitTypes = {kFloatType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};
    for (int s = 0; s < texcoordSets; ++s) {
      const std::string name = "TEXCOORD_" + std::to_string(s);
      const std::vector<float> uv = attribute(name.c_str(), {TINYGLTF_TYPE_VEC2}, unitTypes, 2);
      auto& set = x.texcoords[static_cast<std::size_t>(s)];
      // A primitive without this set gets (0, 0) for each vertex, or the coordinates of later
      // primitives would slide onto its vertices.
      if (uv.empty()) {
        set.resize(set.size() + count * 2, 0.0f);
      } else {
        set.insert(set.end(), uv.begin(), uv.end());
      }
    }
    if (anyColor) {
      const std::vector<float> colors = attribute("COLOR_0", {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4}, unitTypes, 4);
      for (std::size_t v = 0; v < count; ++v) {
        auto byte = [&](int c) {
          // In a mesh where only some primitives have colours, the others become opaque white. A
          // value that is not finite counts as 0, and the rest is cut to 0..1 before it is scaled
          // to a byte.
          const float value = colors.empty() ? 1.0f : colors[v * 4 + static_cast<std::size_t>(c)];
          return static_cast<std::uint32_t>(
              std::lround(std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f) * 255.0f));
        };
        // Alpha is in the top byte, then red, green and blue. The colour (1, 0.5, 0, 1) gives 255,
        // 128, 0 and 255, packed as 0xFFFF8000.
        x.colors.push_back((byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2));
      }
    }
    // Grows without a skin as well, with a count of 0 for each new vertex, so that the index of a
    // vertex is also the index of its influences.
    influences.resize(x.positions.size() / 3);
    if (skin != nullptr) {
      for (int set = 0; set * 4 < Influence::kMax; ++set) {
        const std::string j = "JOINTS_" + std::to_string(set), w = "WEIGHTS_" + std::to_string(set);
        // The first incomplete pair ends the loop, so JOINTS_1 is not read unless set 0 is
        // complete.
        if (p.attributes.count(j) == 0 || p.attributes.count(w) == 0) break;
        const std::vector<float> joints =
            attribute(j.c_str(), {TINYGLTF_TYPE_VEC4},
                      {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}, 4);
        const std::vector<float> weights = attribute(w.c_str(), {TINYGLTF_TYPE_VEC4}, unitTypes, 4);
        for (std::size_t v = 0; v < count; ++v) {
          Influence& in = influences[source.base + v];
          for (std::size_t c = 0; c < 4; ++c) {
            const float weight = weights[v * 4 + c];
            const float joint = joints[v * 4 + c];
            // Tested before the joint number, so that whatever an unused slot with weight 0 names
            // does not matter. The negated comparison also catches NaN.
            if (!(weight > 0) || !std::isfinite(weight)) continue;
            if (joint >= static_cast<float>(skin->joints.size())) {
              Throw(prim + ": vertex " + std::to_string(v) + " names joint " +
                    std::to_string(static_cast<std::uint64_t>(joint)) + " of a skin with " +
                    std::to_string(skin->joints.size()));
            }
            const auto j32 = static_cast<std::uint32_t>(joint);
            int k = 0;
            while (k < in.count && in.joint[k] != j32) ++k;
            // A joint named twice is merged by adding its weights: joints 3, 3, 5, 0 with weights
            // 0.25, 0.25, 0.5, 0 become joint 3 with 0.5 and joint 5 with 0.5. The weights are not
            // rescaled to a sum of 1.
            if (k == in.count) {
              in.joint[in.count] = j32;
              in.weight[in.count++] = weight;
            } else {
              in.weight[k] += weight;
            }
          }
        }
      }
    }
    return source;
  }

  // Vertices of a primitive without normals get the average of their faces' normals.
  static void FillMissingNormals(XMesh& x, const std::vector<bool>& hasNormal) {
    // Nothing is summed when every vertex came with a normal.
    bool missing = false;
    for (bool h : hasNormal) missing = missing || !h;
    if (!missing) return;
    for (std::size_t f = 0; f + 2 < x.indices.size(); f += 3) {
      const float* a = &x.positions[x.indices[f] * 3];
      const float* b = &x.positions[x.indices[f + 1] * 3];
      const float* c = &x.positions[x.indices[f + 2] * 3];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // The cross product is not normalized: its length is twice the face's area, so large faces
      // weigh more in the average. The corners are already mirrored and swapped: the glTF triangle
      // (0,0,0), (1,0,0), (0,1,0), which faces +z, gives (0, 0, -1) here, its mirrored normal.
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t vertex = x.indices[f + k];
        // A normal the file gives is left alone, even where the vertex shares a face with one that
        // has none.
        if (hasNormal[vertex]) continue;
        for (int i = 0; i < 3; ++i) x.normals[vertex * 3 + static_cast<std::size_t>(i)] += n[i];
      }
    }
    for (std::size_t v = 0; v < hasNormal.size(); ++v) {
      if (hasNormal[v]) continue;
      float* n = &x.normals[v * 3];
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A vertex in no face, or only in faces without area, has a sum of zero; it keeps the zero
      // normal and the division is avoided.
      if (length > 0) {
        for (int i = 0; i < 3; ++i) n[i] /= length;
      }
    }
  }

  // Fills the bones from the skin's joints and turns the influences round, from joints per vertex
  // to vertices per bone. It must run after the indices are complete and with influences parallel
  // to the vertices.
  void Skin(const tinygltf::Skin& skin, int skinIndex, XMesh& x,
            const std::vector<Influence>& influences) {
    const std::string self = "skin " + std::to_string(skinIndex);
    std::vector<float> inverseBind;
    if (skin.inverseBindMatrices >= 0) {
      inverseBind = Values<float>(skin.inverseBindMatrices, {TINYGLTF_TYPE_MAT4}, {TINYGLTF_COMPONENT_TYPE_FLOAT},
                           self + " inverse bind matrices");
      // Surplus matrices are accepted and ignored; too few would leave joints without one.
      if (inverseBind.size() / 16 < skin.joints.size()) {
        Throw(self + ": " + std::to_string(inverseBind.size() / 16) + " inverse bind matrices for " +
              std::to_string(skin.joints.size()) + " joints");
      }
    }
    // Counted before the bones are allocated, so a refused skin takes no memory for them.
    bones_read_ += skin.joints.size();
    if (bones_read_ > kMaxBones) {
      Throw(self + ": the file's skins, as its nodes use them, hold more than " + std::to_string(kMaxBones) + " joints");
    }
    x.has_skin = true;
    x.bones.resize(skin.joints.size());
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
      const int node = skin.joints[j];
      At(g_.nodes, node, "node", self + ": joint " + std::to_string(j) + " ");
      XBone& bone = x.bones[j];
      // Bones refer to frames by name, which works because NameNodes has made the names unique.
      bone.name = names_[static_cast<std::size_t>(node)];
      // The identity stands when the skin gives no matrices. It needs no mirroring, since it is
      // its own mirror image.
      bone.offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      if (!inverseBind.empty()) {
        for (std::size_t i = 0; i < 16; ++i) bone.offset[i] = static_cast<float>(inverseBind[j * 16 + i]);
        // Mirrored like the frame matrices. Because S times S is the identity, (S A S)(S B S) = S
        // (A B) S, so products of offsets and frame matrices stay consistent.
        MirrorMatrix(bone.offset.data());
      }
    }
    std::uint32_t perVertex = 0;
    // A first pass counts the vertices of each bone so that the lists can be reserved at their
    // final size. The joint numbers index the bones directly; ReadVertices has checked them
    // against the same skin.
    std::vector<std::size_t> perBone(x.bones.size(), 0);
    for (const Influence& in : influences) {
      for (int k = 0; k < in.count; ++k) ++perBone[in.joint[k]];
    }
    for (std::size_t b = 0; b < x.bones.size(); ++b) {
      x.bones[b].vertices.reserve(perBone[b]);
      x.bones[b].weights.reserve(perBone[b]);
    }
    // Vertices are visited in order, so each bone's list is ascending, and its weights stand at
    // the same positions.
    for (std::size_t v = 0; v < influences.size(); ++v) {
      const Influence& in = influences[v];
      perVertex = std::max(perVertex, static_cast<std::uint32_t>(in.count));
      for (int k = 0; k < in.count; ++k) {
        x.bones[in.joint[k]].vertices.push_back(static_cast<std::uint32_t>(v));
        x.bones[in.joint[k]].weights.push_back(in.weight[k]);
      }
    }
    std::uint32_t perFace = 0;
    for (std::size_t f = 0; f + 2 < x.indices.size(); f += 3) {
      // Collects the different joints of the three corners, 3 * 8 = 24 at most. Corners moved by
      // joints {0, 1}, {1, 2} and {2} count as 3, not 5.
      std::uint32_t joints[3 * Influence::kMax];
      int n = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const Influence& in = influences[x.indices[f + c]];
        for (int k = 0; k < in.count; ++k) {
          if (std::find(joints, joints + n, in.joint[k]) == joints + n) joints[n++] = in.joint[k];
        }
      }
      perFace = std::max(perFace, static_cast<std::uint32_t>(n));
    }
    x.max_weights_per_vertex = perVertex;
    x.max_weights_per_face = perFace;
  }

  // An index below 0, for a primitive without a material, gives an XMaterial with its default
  // values.
  XMaterial Material(int index, const std::string& prim) {
    XMaterial m;
    if (index < 0) return m;
    const tinygltf::Material& g = At(g_.materials, index, "material", prim + ": ");
    const auto& pbr = g.pbrMetallicRoughness;
    // The base colour becomes the diffuse colour, alpha included. The test on the size covers
    // lists shorter than four.
    for (std::size_t i = 0; i < 4 && i < pbr.baseColorFactor.size(); ++i) {
      m.diffuse[i] = static_cast<float>(pbr.baseColorFactor[i]);
    }
    for (std::size_t i = 0; i < 3 && i < g.emissiveFactor.size(); ++i) {
      m.emissive[i] = static_cast<float>(g.emissiveFactor[i]);
    }
    // The extras are taken whole or not at all: ReadMaterialExtras checks everything before it
    // writes. If it fails, the specular colour keeps its default and only the power is derived.
    if (!ReadMaterialExtras(g.extras, m)) {
      // The inverse of the roughness a specular power is written as.
      const double r = std::clamp(pbr.roughnessFactor, 0.05, 1.0);
      // A roughness of 1 gives 0, 0.5 gives 2 / 0.25 - 2 = 6, and the lower bound of 0.05 gives 2
      // / 0.0025 - 2 = 798. Without that bound, a roughness of 0 would divide by zero.
      m.power = static_cast<float>(2.0 / (r * r) - 2.0);
    }
    if (pbr.baseColorTexture.index >= 0) {
      const std::string where = "material " + std::to_string(index) + ": ";
      const tinygltf::Texture& t = At(g_.textures, pbr.baseColorTexture.index, "texture", where);
      if (t.source >= 0) {
        std::string name;
        // If the image has no usable name the material stays without a texture, and the model is
        // still read.
        if (TextureName(t.source, where, name)) {
          m.has_texture = true;
          m.texture = name;
        }
      }
    }
    return m;
  }

  // External images keep their relative name; embedded ones get a name beside the
  // model and their bytes.
  bool TextureName(int imageIndex, const std::string& where, std::string& name) {
    // Skipped images are remembered too, with an empty name, so that several materials sharing an
    // image cause one warning, and an embedded image is handed out once.
    const auto known = image_names_.find(imageIndex);
    if (known != image_names_.end()) {
      name = known->second;
      return !name.empty();
    }
    const tinygltf::Image& image = At(g_.images, imageIndex, "image", where);
    const bool external = !image.uri.empty() && image.uri.rfind("data:", 0) != 0;
    if (external) {
      if (IsContainedRelativeUri(image.uri)) {
        name = Latin1FromUtf8(image.uri);
      } else {
        out_.warnings.push_back("image " + std::to_string(imageIndex) + " lies outside the file's folder and was skipped");
      }
    } else {
      const std::string bytes(image.image.begin(), image.image.end());
      // The type is told from the bytes themselves; a type declared in the file is not consulted.
      const std::string type = SniffImageType(bytes);
      if (type.empty()) {
        out_.warnings.push_back("image " + std::to_string(imageIndex) + " is neither PNG nor JPEG and was skipped");
      } else {
        // The source name loses its folder and its extension: image 2 of models/car.glb, a PNG, is
        // called car_image2.png. The image's index keeps the names within one file apart. A dot in
        // first place is not taken for the start of an extension.
        std::string stem(source_);
        const std::size_t slash = stem.find_last_of("/\\");
        if (slash != std::string::npos) stem.erase(0, slash + 1);
        const std::size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        name = stem + "_image" + std::to_string(imageIndex) + (type == "image/png" ? ".png" : ".jpg");
        images_.push_back({name, bytes});
      }
    }
    image_names_[imageIndex] = name;
    return !name.empty();
  }

  // --- animations ------------------------------------------------------------

  struct Track {
    // Ascending, but two neighbours may be equal where a STEP sampler changes its value.
    std::vector<float> times;     // ticks
    std::vector<float> values;    // components per key
  };

  // A sampler's keys: LINEAR as they are, STEP as keys that hold their value up to
  // the next key, CUBICSPLINE sampled at its keys.
  Track Keys(const tinygltf::Animation& animation, const tinygltf::AnimationSampler& sampler, int components,
             const std::string& self, bool& cubic) {
    const std::vector<float> input =
        Values<float>(sampler.input, {TINYGLTF_TYPE_SCALAR}, {TINYGLTF_COMPONENT_TYPE_FLOAT}, self + " input");
    // Four components mean a rotation, three a translation or a scale.
    const int type = components == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3;
    const std::vector<float> output =
        Values<float>(sampler.output, {type},
               {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
               self + " output");
    const bool isCubic = sampler.interpolation == "CUBICSPLINE";
    const bool isStep = sampler.interpolation == "STEP";
    // A cubic spline stores three groups per key: the incoming tangent, the value and the outgoing
    // tangent. A rotation then takes 12 numbers per key instead of 4.
    const std::size_t perKey = static_cast<std::size_t>(components) * (isCubic ? 3 : 1);
    if (output.size() != input.size() * perKey) {
      Throw(self + ": " + std::to_string(input.size()) + " key times for " +
            std::to_string(output.size() / perKey) + " values");
    }
    Track track;
    for (std::size_t k = 0; k < input.size(); ++k) {
      const float t = input[k];
      // Equal neighbouring times pass; a time that goes back, or is not finite, is refused.
      if (!std::isfinite(t) || (k > 0 && t < input[k - 1])) Throw(self + ": key times do not increase");
      // Times before 0 are moved to 0. Half a second becomes 2400 ticks.
      const float tick = static_cast<float>(std::max(static_cast<double>(t), 0.0) * kTicksPerSecond);
      // For a cubic spline the incoming tangent is skipped: the value of key 2 of a rotation
      // starts at 2 * 12 + 4 = 28.
      const float* value = &output[k * perKey + (isCubic ? static_cast<std::size_t>(components) : 0)];
      // The old value is repeated at the new key's time, just before the new one. Values A at 0 s
      // and B at 1 s become A at 0, A at 4800 and B at 4800, so linear interpolation holds A and
      // then jumps.
      if (isStep && k > 0) {
        track.times.push_back(tick);
        // A copy of its own, because inserting a vector's own elements into it is not allowed:
        // growing could move them during the insertion.
        const std::vector<float> held(track.values.end() - components, track.values.end());
        track.values.insert(track.values.end(), held.begin(), held.end());
      }
      track.times.push_back(tick);
      track.values.insert(track.values.end(), value, value + components);
    }
    keys_read_ += track.times.size();
    if (keys_read_ > kMaxKeys) {
      Throw(self + ": the file's animations, as their channels use them, hold more than " + std::to_string(kMaxKeys) +
            " keys");
    }
    // Only ever switched on, so one cubic channel is enough for the animation's single warning.
    cubic = cubic || isCubic;
    (void)animation;
    return track;
  }

  // Reads the channels of one animation into a set, with one XAnimation for each node they drive.
  // After the last channel, each of those nodes has at least one key for what no channel drives.
  void ReadAnimation(std::size_t index) {
    const tinygltf::Animation& animation = g_.animations[index];
    const std::string self = "animation " + std::to_string(index);
    XAnimationSet set;
    set.has_name = !animation.name.empty();
    set.name = set.has_name ? Latin1FromUtf8(animation.name) : std::string();
    set.ticks_per_second = kTicksPerSecond;
    // Times come in seconds, so the speed is the file's own whatever the rate.
    set.ticks_per_second_given = true;
    std::map<int, std::size_t> animationOf;  // node -> index in set.animations
    std::map<int, std::array<bool, 3>> driven;
    bool cubic = false, morph = false;
    for (std::size_t c = 0; c < animation.channels.size(); ++c) {
      const tinygltf::AnimationChannel& channel = animation.channels[c];
      const std::string where = self + " channel " + std::to_string(c);
      if (channel.target_path == "weights") {
        morph = true;
        continue;
      }
      if (channel.target_node < 0) continue;  // a target an extension defines
      At(g_.nodes, channel.target_node, "node", where + ": ");
      const int kind = channel.target_path == "translation" ? 0 : channel.target_path == "rotation" ? 1
                       : channel.target_path == "scale"     ? 2
                                                            : -1;
      if (kind < 0) Throw(where + ": unknown target path '" + channel.target_path + "'");
      // A marked node has no frame, so there is nothing for the keys to move.
      if (holder_of_[static_cast<std::size_t>(channel.target_node)] >= 0) continue;
      const tinygltf::AnimationSampler& sampler = At(animation.samplers, channel.sampler, "sampler", where + ": ");
      const Track track = Keys(animation, sampler, kind == 1 ? 4 : 3, where, cubic);
      // The first channel of a node creates its entry and later ones join it. The map stores an
      // index, not a pointer, because emplace_back may move the entries.
      auto [slot, added] = animationOf.try_emplace(channel.target_node, set.animations.size());
      if (added) {
        set.animations.emplace_back();
        set.animations.back().frame = names_[static_cast<std::size_t>(channel.target_node)];
      }
      XAnimation& a = set.animations[slot->second];
      auto& seen = driven[channel.target_node];
      // Two channels would put their keys one after the other into the same list, and the times
      // would no longer ascend.
      if (seen[static_cast<std::size_t>(kind)]) Throw(where + ": a second channel drives the same property");
      seen[static_cast<std::size_t>(kind)] = true;
      for (std::size_t k = 0; k < track.times.size(); ++k) {
        if (kind == 1) {
          float q[4];
          for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(track.values[k * 4 + static_cast<std::size_t>(i)]);
          const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
          // Stored quaternions, above all those packed as integers, are only close to length 1.
          // One without a usable length becomes the identity.
          if (length > 0 && std::isfinite(length)) {
            for (float& v : q) v /= length;
          } else {
            q[0] = q[1] = q[2] = 0, q[3] = 1;
          }
          a.rotations.push_back({track.times[k], KeyFromGltfRotation(q)});
        } else {
          std::array<float, 3> v;
          for (std::size_t i = 0; i < 3; ++i) {
            const float d = track.values[k * 3 + i];
            v[i] = std::isfinite(d) ? static_cast<float>(d) : 0.0f;
          }
          if (kind == 0) {
            MirrorPoint(v.data());
            a.translations.push_back({track.times[k], v});
          } else {
            // Scales are not mirrored: a factor along z is the same in both directions.
            a.scales.push_back({track.times[k], v});
          }
        }
      }
    }
    // What a channel does not drive keeps the node's own value in glTF; the
    // program's sets give the identity instead, so the node's value becomes a key.
    for (auto& [node, slot] : animationOf) {
      XAnimation& a = set.animations[slot];
      // LocalMatrix has mirrored already, so the parts taken from it are used as they are. A node
      // at (0, 2, 5) with only its rotation driven gets the single translation key (0, 2, -5) at
      // time 0.
      const std::array<float, 16> m = LocalMatrix(g_.nodes[static_cast<std::size_t>(node)], static_cast<std::size_t>(node));
      std::array<float, 3> s, t;
      std::array<float, 4> wxyz;
      DecomposeMatrixKey(m.data(), s, wxyz, t);
      if (a.translations.empty()) a.translations.push_back({0, t});
      if (a.rotations.empty()) a.rotations.push_back({0, wxyz});
      if (a.scales.empty()) a.scales.push_back({0, s});
    }
    if (cubic) out_.warnings.push_back(self + ": cubic spline keys were sampled at their times as linear keys");
    if (morph) out_.warnings.push_back(self + ": morph target weights were skipped");
    out_.sets.push_back(std::move(set));
  }

  const tinygltf::Model& g_;
  std::string_view source_;
  XModel& out_;
  std::vector<EmbeddedImage>& images_;
  // The parent's index for each node, -1 for none.
  std::vector<int> parent_;
  // For a node that carries a further mesh of a frame, that frame's node; -1 for all others.
  std::vector<int> holder_of_;
  // The same relation from the other side: a frame's node and the nodes that carry its further
  // meshes.
  std::map<int, std::vector<int>> held_meshes_;
  std::vector<std::string> names_;
  // Image index to texture name; an empty name marks an image that was skipped.
  std::map<int, std::string> image_names_;
  // These three totals run over the whole file and are not reset between meshes or animations, so
  // data used repeatedly counts each time.
  std::size_t vertices_read_ = 0;
  std::size_t keys_read_ = 0;
  std::size_t bones_read_ = 0;
};

}  // namespace

// Both outputs are emptied first and again after a fault, so they hold something only when the
// result is true. An empty folder means that the bytes must be complete in themselves.
bool ReadModelFromMemory(std::string_view bytes, std::string_view sourceName, const std::string& folder, XModel& out,
                         std::vector<EmbeddedImage>& images, Error& error) {
  out = XModel();
  images.clear();
  CheckedInput input;
  if (!CheckInput(bytes, sourceName, input, error)) return false;

  tinygltf::TinyGLTF loader;
  FolderAccess access{folder};
  // The callbacks hold a pointer to access, which therefore stays in this function, as long-lived
  // as the loader.
  tinygltf::FsCallbacks fs{&FileExistsInFolder, &KeepPath, &ReadFileInFolder, &RefuseWrite, &access};
  loader.SetFsCallbacks(fs);
  loader.SetImageLoader(&KeepImageBytes, nullptr);
  tinygltf::Model gltf;
  std::string err, warn;
  // tinygltf joins uris to this folder; an empty one reads nothing outside memory.
  const std::string base = folder.empty() ? std::string("/nonexistent-folder") : folder;
  bool ok = false;
  try {
    ok = input.binary ? loader.LoadBinaryFromMemory(&gltf, &err, &warn,
                                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                                    static_cast<unsigned int>(bytes.size()), base)
                      : loader.LoadASCIIFromString(&gltf, &err, &warn, bytes.data(),
                                                   static_cast<unsigned int>(bytes.size()), base);
  } catch (const std::exception& e) {
    // An exception from the parser takes the same path as a failure it reports itself.
    err = e.what();
    ok = false;
  }
  if (!ok) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    // The message has to fit on one line: the parser's separate lines are joined with semicolons,
    // after trailing breaks and blanks were cut off.
    for (char& c : err) c = c == '\n' ? ';' : c;
    error = {Fault::BadValue, std::string(sourceName) + ": " + (err.empty() ? "the glTF file does not read" : err)};
    return false;
  }
  // The version and the required extensions are known only after parsing, and they are judged
  // before any of the content is converted.
  if (!CheckDocument(gltf.asset.version, gltf.extensionsRequired, sourceName, error)) return false;
  try {
    Reader(gltf, sourceName, out, images).Read();
  } catch (const Fail& f) {
    // The reader writes straight into out and images, so what it had finished before the fault is
    // thrown away here.
    out = XModel();
    images.clear();
    error = {Fault::BadValue, f.message};
    return false;
  } catch (const std::bad_alloc&) {
    // Reported as its own fault, because it says nothing against the file; the outputs are emptied
    // all the same.
    out = XModel();
    images.clear();
    error = {Fault::OutOfMemory, std::string(sourceName) + ": out of memory"};
    return false;
  }
  return true;
}

// A bare file name has no folder part, and an empty folder would keep the model's buffers and
// images from being read, so "./" is passed instead. If the file itself cannot be read, out and
// images are left as they were.
bool ReadModel(const std::string& path, XModel& out, std::vector<EmbeddedImage>& images, Error& error) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  const std::string folder = FolderOf(path);
  return ReadModelFromMemory(bytes, path, folder.empty() ? "./" : folder, out, images, error);
}

}  // namespace ks::gltf
