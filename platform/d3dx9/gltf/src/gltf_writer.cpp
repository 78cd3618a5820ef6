// The model as a glTF 2.0 document: every frame a node, every mesh container a
// mesh with one primitive per material, every skin a skin, every animation set an
// animation. The document is serialised by tinygltf; files are written atomically.
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <document.h>
#include <prettywriter.h>
#include <stringbuffer.h>
#include <sstream>
#include <unordered_map>

#include "atomic_file.h"
#include "coordinates.h"
#include "file_paths.h"
#include "gltf_extras.h"
#include "gltf_model.h"
#include "names.h"
#include "texture_images.h"

namespace ks::gltf {
namespace {

using namespace ks::xfile;

constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;

// JSON holds no NaN or infinity, and a reader's arithmetic should meet none: such
// values in a model (an .x file may hold them) are written as 0.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Cleans all 16 elements before they are compared, decomposed or mirrored, so that one NaN does
// not spread into the numbers computed from it.
std::array<float, 16> FiniteMatrix(const std::array<float, 16>& m) {
  std::array<float, 16> out;
  for (std::size_t i = 0; i < 16; ++i) out[i] = Finite(m[i]);
  return out;
}

// The comparison is exact, with no tolerance: a matrix that differs from the identity in its last
// bit is still written out, and -0 counts as 0.
bool IsIdentity(const std::array<float, 16>& m) {
  static constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return m == kIdentity;
}

// The binary buffer and the views and accessors into it.
class BufferBuilder {
 public:
  // Keeps a reference, so the model must outlive the builder. View writes into buffers[0], which
  // therefore has to exist before the first call; Writer::Build adds it at the start.
  explicit BufferBuilder(tinygltf::Model& model) : model_(model) {}

  // Appends a copy of the bytes to buffer 0 and returns the index of the new view. With 10 bytes
  // already held, the size is padded to (10 + 3) & ~3 = 12, and the view starts at offset 12.
  // Callers pass target 0 for data that is neither vertex attributes nor indices, such as images
  // and key times.
  int View(const void* bytes, std::size_t size, int target) {
    auto& data = model_.buffers[0].data;
    data.resize((data.size() + 3) & ~std::size_t{3}, 0);  // every view starts on a 4-byte boundary
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = size;
    view.target = target;
    const auto* p = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), p, p + size);
    model_.bufferViews.push_back(view);
    return static_cast<int>(model_.bufferViews.size() - 1);
  }

  // Gives the values a view of their own, so the accessor starts at the view's first byte. The
  // count is in elements, not scalars: for colours, values holds 4 bytes per vertex while count is
  // the number of vertices. The caller has to keep the two in step.
  template <class T>
  int Accessor(const std::vector<T>& values, int componentType, int type, std::size_t count, int target,
               bool normalized = false) {
    tinygltf::Accessor a;
    a.bufferView = View(values.data(), values.size() * sizeof(T), target);
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    a.normalized = normalized;
    model_.accessors.push_back(a);
    return static_cast<int>(model_.accessors.size() - 1);
  }

  // A float accessor with the per-component bounds the validator asks for.
  int Floats(const std::vector<float>& values, int type, int components, int target, bool bounds) {
    // Elements rather than floats: 12 floats of a VEC3 make 4.
    const std::size_t count = values.size() / static_cast<std::size_t>(components);
    const int index = Accessor(values, kFloat, type, count, target);
    // Without elements the bounds would stay infinite, which JSON cannot hold, so they are left
    // out.
    if (bounds && count > 0) {
      auto& a = model_.accessors[static_cast<std::size_t>(index)];
      a.minValues.assign(static_cast<std::size_t>(components), std::numeric_limits<double>::infinity());
      a.maxValues.assign(static_cast<std::size_t>(components), -std::numeric_limits<double>::infinity());
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are interleaved, so the remainder picks the component: with 3 components, float 7
        // belongs to component 1, the y of the third element.
        const std::size_t c = i % static_cast<std::size_t>(components);
        a.minValues[c] = std::min<double>(a.minValues[c], values[i]);
        a.maxValues[c] = std::max<double>(a.maxValues[c], values[i]);
      }
    }
    return index;
  }

 private:
  tinygltf::Model& model_;
};

// Vertex influences of a skinned mesh: the four strongest per vertex, weights
// normalised so that each vertex's sum is 1 in float arithmetic.
struct Influences {
  std::vector<std::uint16_t> joints;  // 4 per vertex
  std::vector<float> weights;         // 4 per vertex
};

// Turns the per-vertex lists of (joint, weight) into two flat arrays with four slots for each
// vertex. The joint numbers are positions in the skin's joint list, not node indices, and
// fallbackJoint is one of them.
Influences StrongestFour(const std::vector<std::vector<std::pair<int, float>>>& perVertex, int fallbackJoint) {
  Influences out;
  // Slots that a vertex does not fill keep joint 0 with weight 0, which has no effect on it.
  out.joints.assign(perVertex.size() * 4, 0);
  out.weights.assign(perVertex.size() * 4, 0.0f);
  for (std::size_t v = 0; v < perVertex.size(); ++v) {
    std::vector<std::pair<int, float>> list = perVertex[v];
    // A stable sort keeps bones of equal weight in their incoming order, so the choice of four
    // does not vary between runs. It also puts the strongest influence first, which the remainder
    // below relies on.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (list.size() > 4) list.resize(4);
    double sum = 0;
    for (const auto& [joint, weight] : list) sum += weight;
    // The negated comparison also catches a NaN sum, which would otherwise reach the division.
    if (list.empty() || !(sum > 0)) {
      // A vertex no bone moves stays with the mesh's frame, as the program draws it.
      out.joints[v * 4] = static_cast<std::uint16_t>(fallbackJoint);
      out.weights[v * 4] = 1.0f;
      continue;
    }
    // The strongest influence is not divided but takes what the others leave, so rounding errors
    // land where they matter least. Weights 2, 1, 1 sum to 4: the last two become 0.25 each and
    // the first gets 1 - 0.25 - 0.25 = 0.5. Being the largest of at most four, it keeps about a
    // quarter or more, so the subtraction does not drive it below zero.
    float rest = 1.0f;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const float w = static_cast<float>(list[i].second / sum);
      out.joints[v * 4 + i] = static_cast<std::uint16_t>(list[i].first);
      out.weights[v * 4 + i] = w;
      rest -= w;
    }
    out.joints[v * 4] = static_cast<std::uint16_t>(list[0].first);
    out.weights[v * 4] = rest;
  }
  return out;
}

// Blinn-Phong specular power to a roughness that highlights about as widely.
double RoughnessFromPower(float power) {
  // Zero, negative and NaN powers count as fully rough. Otherwise a higher power gives a smoother
  // surface: 6 gives sqrt(2 / 8) = 0.5, and 30 gives sqrt(2 / 32) = 0.25.
  if (!(power > 0)) return 1.0;
  return std::clamp(std::sqrt(2.0 / (static_cast<double>(power) + 2.0)), 0.0, 1.0);
}

double Unit(float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0; }

// Builds the document in passes over one growing tinygltf model. Frames become nodes first, and
// their meshes are only queued; the queue is worked off once every frame has a node, because a
// bone may name a frame that comes later in the tree. Glb and gltf output differ here only in
// where image bytes go: into the buffer, or into beside_files for the caller to write.
class Writer {
 public:
  // The model, folder, embedded images and result are held by reference and must stay alive until
  // Build has returned.
  Writer(const XModel& model, const std::string& textureFolder, const std::vector<EmbeddedImage>& embedded,
         bool glb, WriteResult& result)
      : model_(model), folder_(textureFolder), embedded_(embedded), glb_(glb), result_(result), buffers_(out_) {}

  // The images that go beside a .gltf (empty for .glb).
  std::vector<PreparedImage> beside_files;

  // Call it once for each Writer, since every step appends to the members. The returned reference
  // points into the Writer and ends with it. The order matters: animated names decide how AddFrame
  // writes a transform, skins need all frame nodes, grouping needs the finished skins, and
  // animations look up nodes by frame name.
  tinygltf::Model& Build() {
    out_.asset.version = "2.0";
    out_.asset.generator = "Keyshear";
    // Has to come before the first accessor or image, as all binary data is appended to this
    // buffer.
    out_.buffers.emplace_back();
    FindAnimatedFrames();
    out_.scenes.emplace_back();
    for (const XFrame& f : model_.frames) out_.scenes[0].nodes.push_back(AddFrame(f, -1));
    // Taken before the meshes are added, because skinned meshes may append nodes of their own to
    // the same list. The first frameRoots entries are then still the top-level frames.
    const std::size_t frameRoots = out_.scenes[0].nodes.size();
    for (const PendingMesh& p : pending_) AddMesh(p);
    if (SkinSpansRoots()) GroupRoots(frameRoots);
    for (std::size_t i = 0; i < model_.sets.size(); ++i) AddAnimation(model_.sets[i]);
    out_.defaultScene = 0;
    if (out_.scenes[0].nodes.empty()) {  // a scene must list nodes; a model without frames has none
      out_.scenes.clear();
      out_.defaultScene = -1;
    }
    // A glTF buffer may not be empty, so a model without binary data gets none. WriteModel tests
    // for this before it touches buffers[0].
    if (out_.buffers[0].data.empty()) out_.buffers.clear();
    return out_;
  }

 private:
  // A mesh waiting for all frames to have nodes. The pointer leads into the caller's model, and
  // node is -1 when MeshNode still has to create one.
  struct PendingMesh {
    const XMesh* mesh;
    int frame_node;
    int node;  // the node that carries it
  };

  // Collects names rather than nodes, since it runs before any node exists. A name that matches no
  // frame does no harm here.
  void FindAnimatedFrames() {
    for (const XAnimationSet& s : model_.sets) {
      for (const XAnimation& a : s.animations) animated_.insert({a.frame, true});
    }
  }

  // A skin's joints must share one root node; bones in several top-level frames
  // (or a bone without a frame on a mesh in another one) need a node above them.
  bool SkinSpansRoots() const {
    for (const tinygltf::Skin& skin : out_.skins) {
      for (int joint : skin.joints) {
        // Joints are always frame nodes, and those are created before all others, so each joint is
        // a valid index into root_of_. Comparing with the first joint is enough to find a second
        // root.
        if (root_of_[static_cast<std::size_t>(joint)] != root_of_[static_cast<std::size_t>(skin.joints[0])]) return true;
      }
    }
    return false;
  }

  // Puts one new node above the top-level frames and leaves the skinned mesh nodes beside it. With
  // roots 0, 5, 9, 10, of which the first two are frames, and 11 nodes so far, node 11 gets
  // children 0 and 5 and the roots become 11, 9, 10. Appending the group at the end keeps every
  // node index already stored in skins and children valid.
  void GroupRoots(std::size_t frameRoots) {
    auto& roots = out_.scenes[0].nodes;
    tinygltf::Node group;
    group.children.assign(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(frameRoots));
    MarkRootGroup(group);
    out_.nodes.push_back(std::move(group));
    roots.erase(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(frameRoots));
    roots.insert(roots.begin(), static_cast<int>(out_.nodes.size() - 1));
  }

  // Adds the frame, queues its meshes, then recurses into its children, and returns the frame's
  // node index. A parent of -1 marks a top-level frame. The caller links the returned index into
  // its own child list or the scene.
  int AddFrame(const XFrame& frame, int parent) {
    const int index = static_cast<int>(out_.nodes.size());
    out_.nodes.emplace_back();
    // Grows in step with the nodes, so both share one index. A top-level frame is its own root,
    // and a child copies its parent's entry, which carries the root down any depth.
    root_of_.push_back(parent < 0 ? index : root_of_[static_cast<std::size_t>(parent)]);
    {
      // This reference lives only in the inner block: adding children grows out_.nodes and may
      // move its elements.
      tinygltf::Node& node = out_.nodes.back();
      if (frame.has_name) node.name = Utf8FromLatin1(frame.name);
      // The match is by name, so every frame that shares an animated name is written as
      // translation, rotation and scale, although the channels drive only the first of them.
      const bool animated = frame.has_name && animated_.count(frame.name) != 0;
      const std::array<float, 16> matrix = FiniteMatrix(frame.matrix);
      if (animated) {
        // Animated nodes must carry translation, rotation and scale, not a matrix.
        std::array<float, 3> s, t;
        std::array<float, 4> wxyz;
        DecomposeMatrixKey(matrix.data(), s, wxyz, t);
        // A finite matrix does not guarantee finite parts after decomposition, so they are checked
        // again.
        for (float& c : s) c = Finite(c);
        for (float& c : t) c = Finite(c);
        for (float& c : wxyz) c = Finite(c);
        // Rotation and translation go through the same conversions as the keys in AddAnimation, so
        // the rest pose and the animated poses agree. Scale stays as it is, because a mirror along
        // an axis does not change it.
        const std::array<float, 4> r = GltfRotationFromKey(wxyz);
        MirrorPoint(t.data());
        node.scale = {s[0], s[1], s[2]};
        node.rotation = {r[0], r[1], r[2], r[3]};
        node.translation = {t[0], t[1], t[2]};
        RemoveDefaults(node);
      } else if (!IsIdentity(matrix)) {
        const std::array<float, 16> m = MirroredMatrix(matrix);
        node.matrix.assign(m.begin(), m.end());
        // glTF node matrices are affine.
        node.matrix[3] = node.matrix[7] = node.matrix[11] = 0;
        node.matrix[15] = 1;
      }
      // The first frame of a name, parents before children, keeps the entry. Bones and animations
      // that use the name resolve to this node.
      if (frame.has_name && first_node_.count(frame.name) == 0) first_node_[frame.name] = index;
    }
    for (std::size_t i = 0; i < frame.meshes.size(); ++i) {
      const XMesh& mesh = frame.meshes[i];
      // A node carries one mesh, so only a frame's first mesh can sit on the frame's node. A
      // skinned one may do so only on an unanimated top-level frame with an identity matrix, where
      // it makes no difference that glTF ignores the node's transform. Any other mesh is queued
      // with -1; the second mesh of frame node 3 is queued as node -1 with frame_node 3.
      const bool onFrame = i == 0 && (!mesh.has_skin || (parent < 0 && IsIdentity(frame.matrix) &&
                                                         !(frame.has_name && animated_.count(frame.name))));
      pending_.push_back({&mesh, index, onFrame ? index : -1});
    }
    for (const XFrame& child : frame.children) {
      const int c = AddFrame(child, index);
      // The parent is looked up again by index, since the recursive call may have moved the node
      // array.
      out_.nodes[static_cast<std::size_t>(index)].children.push_back(c);
    }
    return index;
  }

  // Drops parts equal to glTF's defaults, as an absent property means the same. The rotation is in
  // x, y, z, w order, so its identity ends in 1.
  static void RemoveDefaults(tinygltf::Node& node) {
    if (node.scale == std::vector<double>{1, 1, 1}) node.scale.clear();
    if (node.rotation == std::vector<double>{0, 0, 0, 1}) node.rotation.clear();
    if (node.translation == std::vector<double>{0, 0, 0}) node.translation.clear();
  }

  // The node of the mesh container; other than the frame's own node, a node of its
  // own that says which frame holds the mesh: skinned ones among the scene's roots
  // (a skinned mesh ignores its node's place), others as a child of the frame.
  int MeshNode(const PendingMesh& p) {
    if (p.node >= 0) return p.node;
    // Nodes made here come after all frame nodes and have no entry in root_of_; no joint refers to
    // them.
    const int index = static_cast<int>(out_.nodes.size());
    out_.nodes.emplace_back();
    out_.nodes.back().name = Utf8FromLatin1(p.mesh->name);
    SetMeshHolder(out_.nodes.back(), p.frame_node);
    if (p.mesh->has_skin) {
      out_.scenes[0].nodes.push_back(index);
    } else {
      out_.nodes[static_cast<std::size_t>(p.frame_node)].children.push_back(index);
    }
    return index;
  }

  // Writes the vertex data once and lets every primitive of the mesh share it, with only the
  // indices differing. Attributes shorter than the vertex count are left out rather than padded.
  void AddMesh(const PendingMesh& p) {
    const XMesh& x = *p.mesh;
    const std::size_t vertices = x.vertex_count;
    // Checked before MeshNode, so that a mesh without usable geometry adds no node of its own.
    if (vertices == 0 || x.indices.empty() || x.positions.size() < vertices * 3) return;
    const int node = MeshNode(p);
    tinygltf::Mesh mesh;
    if (x.has_name) mesh.name = Utf8FromLatin1(x.name);

    std::map<std::string, int> attributes;
    std::vector<float> positions(x.positions.begin(), x.positions.begin() + static_cast<std::ptrdiff_t>(vertices * 3));
    for (float& f : positions) f = Finite(f);
    // The mirror reverses the triangles as seen from outside, so it belongs together with the
    // corner swap further down; changing one without the other would turn the faces inside out.
    for (std::size_t v = 0; v < vertices; ++v) MirrorPoint(&positions[v * 3]);
    attributes["POSITION"] = buffers_.Floats(positions, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    if (x.normals.size() >= vertices * 3) {
      std::vector<float> normals(x.normals.begin(), x.normals.begin() + static_cast<std::ptrdiff_t>(vertices * 3));
      std::size_t degenerate = 0;
      for (std::size_t v = 0; v < vertices; ++v) {
        float* n = &normals[v * 3];
        MirrorPoint(n);
        // Computed in double, because the square of a large float overflows: 1e20 squared is 1e40,
        // beyond the range of float.
        const double length = std::sqrt(double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2]);
        // glTF wants unit normals, and these cannot be scaled to one. The negated test lets NaN in
        // as well, and an infinite length is caught by the second test.
        if (!(length > 1e-12) || !std::isfinite(length)) {
          n[0] = 0, n[1] = 1, n[2] = 0;
          ++degenerate;
        } else {
          for (int i = 0; i < 3; ++i) n[i] = static_cast<float>(n[i] / length);
        }
      }
      if (degenerate > 0) {
        result_.warnings.push_back("mesh '" + x.name + "': " + std::to_string(degenerate) +
                                   " normals of zero length were written as +Y");
      }
      attributes["NORMAL"] = buffers_.Floats(normals, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    }
    int texcoordSets = 0;
    for (const std::vector<float>& set : x.texcoords) {
      // Stops instead of skipping, because glTF numbers the sets without gaps. If the second of
      // three sets is too short, only TEXCOORD_0 is written.
      if (set.size() < vertices * 2) break;
      std::vector<float> uv(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(vertices * 2));
      for (float& f : uv) f = std::isfinite(f) ? f : 0.0f;
      attributes["TEXCOORD_" + std::to_string(texcoordSets++)] =
          buffers_.Floats(uv, TINYGLTF_TYPE_VEC2, 2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    }
    if (x.colors.size() >= vertices) {
      std::vector<std::uint8_t> rgba(vertices * 4);
      for (std::size_t v = 0; v < vertices; ++v) {
        const std::uint32_t c = x.colors[v];  // 0xAARRGGBB
        // glTF wants the bytes in red, green, blue, alpha order: 0x80FF4020 becomes 255, 64, 32,
        // 128. The accessor is normalised, so a reader sees 255 as 1.0.
        rgba[v * 4 + 0] = static_cast<std::uint8_t>(c >> 16);
        rgba[v * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        rgba[v * 4 + 2] = static_cast<std::uint8_t>(c);
        rgba[v * 4 + 3] = static_cast<std::uint8_t>(c >> 24);
      }
      attributes["COLOR_0"] = buffers_.Accessor(rgba, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4,
                                                vertices, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    }
    // Has to run before the primitives are made, because it adds the joint and weight attributes
    // to the map that each primitive copies.
    if (x.has_skin) AddSkin(x, p, node, attributes);

    // One primitive per material, in material order; faces keep their order within.
    const std::size_t faces = x.indices.size() / 3;
    // A mesh without materials still needs one group to hold its faces.
    const std::size_t groups = std::max<std::size_t>(x.materials.size(), 1);
    std::vector<std::vector<std::uint32_t>> corners(groups);
    for (std::size_t f = 0; f < faces; ++f) {
      // A face without a material number goes to the first material, and a number past the end
      // goes to the last: with 3 materials, number 7 lands in group 2.
      std::size_t group = f < x.attributes.size() ? x.attributes[f] : 0;
      if (group >= groups) group = groups - 1;
      const std::uint32_t* tri = &x.indices[f * 3];
      // A face that points outside the vertices is dropped whole, since a reader would have to
      // reject such an index.
      if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
      // The mirror turns the winding; swapping two corners turns it back.
      corners[group].insert(corners[group].end(), {tri[0], tri[2], tri[1]});
    }
    for (std::size_t g = 0; g < groups; ++g) {
      // A material that no face uses yields neither a primitive nor a material entry.
      if (corners[g].empty()) continue;
      tinygltf::Primitive primitive;
      primitive.mode = TINYGLTF_MODE_TRIANGLES;
      primitive.attributes = attributes;
      // With 65535 vertices the highest index is 65534, which still fits below the restart value;
      // one vertex more needs 32-bit indices.
      if (vertices <= 0xFFFF) {  // 0xFFFF itself would mean a primitive restart
        std::vector<std::uint16_t> small(corners[g].begin(), corners[g].end());
        primitive.indices = buffers_.Accessor(small, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR,
                                              small.size(), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      } else {
        primitive.indices = buffers_.Accessor(corners[g], TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                                              corners[g].size(), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      }
      // In the single group of a mesh without materials this test fails, and the primitive is left
      // with glTF's default material.
      if (g < x.materials.size()) primitive.material = AddMaterial(x.materials[g], x, texcoordSets > 0);
      mesh.primitives.push_back(std::move(primitive));
    }
    if (mesh.primitives.empty()) return;
    out_.meshes.push_back(std::move(mesh));
    out_.nodes[static_cast<std::size_t>(node)].mesh = static_cast<int>(out_.meshes.size() - 1);
  }

  // Bones become joints: the first frame of the bone's name, its offset matrix the
  // inverse bind matrix. A bone without a frame follows the mesh's frame unchanged,
  // as the program draws it: its joint is that frame with an identity matrix.
  void AddSkin(const XMesh& x, const PendingMesh& p, int meshNode, std::map<std::string, int>& attributes) {
    tinygltf::Skin skin;
    std::vector<float> inverseBind;
    std::unordered_map<int, int> jointOfNode;
    // Returns the joint number for a node and creates the joint on first use. A node gets one
    // joint however many bones name it, and the first offset matrix given for it is the one kept.
    // Joints and inverse bind matrices are appended together, so their orders match.
    auto joint = [&](int node, const std::array<float, 16>& offset) {
      const auto found = jointOfNode.find(node);
      if (found != jointOfNode.end()) return found->second;
      const int j = static_cast<int>(skin.joints.size());
      skin.joints.push_back(node);
      std::array<float, 16> m = MirroredMatrix(FiniteMatrix(offset));
      // Elements 3, 7, 11 and 15 form the bottom row of a column-major matrix, which glTF requires
      // to be 0, 0, 0, 1.
      m[3] = m[7] = m[11] = 0;
      m[15] = 1;
      inverseBind.insert(inverseBind.end(), m.begin(), m.end());
      jointOfNode[node] = j;
      return j;
    };
    static constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::vector<std::pair<int, float>>> perVertex(x.vertex_count);
    std::size_t frameless = 0;
    for (const XBone& bone : x.bones) {
      const auto found = first_node_.find(bone.name);
      int j;
      if (found != first_node_.end()) {
        j = joint(found->second, bone.offset);
      } else {
        // All bones without a frame come to the same node, so they share one joint.
        j = joint(p.frame_node, kIdentity);
        ++frameless;
      }
      for (std::size_t i = 0; i < bone.vertices.size() && i < bone.weights.size(); ++i) {
        const std::uint32_t v = bone.vertices[i];
        const float w = bone.weights[i];
        // Skips vertices the mesh does not have and weights that are zero, negative, NaN or
        // infinite. Every list therefore holds positive weights only, and an empty list means that
        // no bone moves the vertex.
        if (v >= perVertex.size() || !(w > 0) || !std::isfinite(w)) continue;
        auto& list = perVertex[v];
        // Two bones can end at the same joint, but glTF does not allow a joint twice in one
        // vertex. Their weights are added: 0.3 and 0.2 on one joint become a single entry of 0.5.
        const auto same = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == j; });
        if (same != list.end()) {
          same->second += w;
        } else {
          list.emplace_back(j, w);
        }
      }
    }
    if (frameless > 0) {
      result_.warnings.push_back("mesh '" + x.name + "': " + std::to_string(frameless) +
                                 " bones without a frame follow the mesh's frame");
    }
    bool unmoved = false;
    for (const auto& list : perVertex) unmoved = unmoved || list.empty();
    // The mesh's frame is made a joint only when some vertex needs it. If it is new, it goes at
    // the end of the list, so the joint numbers already stored in perVertex stay right. Otherwise
    // the 0 is a filler that StrongestFour does not use.
    const int fallback = unmoved || skin.joints.empty() ? joint(p.frame_node, kIdentity) : 0;
    const Influences influences = StrongestFour(perVertex, fallback);
    // With 256 joints the highest number is 255, which still fits in a byte.
    if (skin.joints.size() <= 256) {
      std::vector<std::uint8_t> small(influences.joints.begin(), influences.joints.end());
      attributes["JOINTS_0"] = buffers_.Accessor(small, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4,
                                                 x.vertex_count, TINYGLTF_TARGET_ARRAY_BUFFER);
    } else {
      attributes["JOINTS_0"] = buffers_.Accessor(influences.joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                 TINYGLTF_TYPE_VEC4, x.vertex_count, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    attributes["WEIGHTS_0"] =
        buffers_.Floats(influences.weights, TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    skin.inverseBindMatrices = buffers_.Floats(inverseBind, TINYGLTF_TYPE_MAT4, 16, 0, false);
    out_.skins.push_back(std::move(skin));
    out_.nodes[static_cast<std::size_t>(meshNode)].skin = static_cast<int>(out_.skins.size() - 1);
  }

  // Adds a new material on each call, so one that is used by several meshes is written several
  // times; their textures are shared through AddTexture.
  int AddMaterial(const XMaterial& m, const XMesh& mesh, bool hasTexcoords) {
    tinygltf::Material material;
    auto& pbr = material.pbrMetallicRoughness;
    pbr.baseColorFactor = {Unit(m.diffuse[0]), Unit(m.diffuse[1]), Unit(m.diffuse[2]), Unit(m.diffuse[3])};
    // Set explicitly because glTF's default is fully metallic, which would take away the diffuse
    // colour.
    pbr.metallicFactor = 0.0;
    pbr.roughnessFactor = RoughnessFromPower(m.power);
    material.emissiveFactor = {Unit(m.emissive[0]), Unit(m.emissive[1]), Unit(m.emissive[2])};
    // In glTF's default mode alpha is ignored, so a translucent diffuse colour would be drawn
    // solid without this.
    if (pbr.baseColorFactor[3] < 1.0) material.alphaMode = "BLEND";
    material.extras = MaterialExtras(m);
    // A texture needs coordinates to be sampled with; on a mesh without any, the material keeps
    // its plain colour.
    if (m.has_texture && hasTexcoords) {
      const int texture = AddTexture(m.texture, mesh);
      if (texture >= 0) pbr.baseColorTexture.index = texture;
    }
    out_.materials.push_back(std::move(material));
    return static_cast<int>(out_.materials.size() - 1);
  }

  // Returns the texture's index, or -1 if it could not be loaded. Both outcomes are remembered by
  // name, so a texture used by ten materials is loaded once, and a missing one is warned about
  // once, under the first mesh that asked for it.
  int AddTexture(const std::string& name, const XMesh& mesh) {
    const auto known = texture_of_name_.find(name);
    if (known != texture_of_name_.end()) return known->second;
    PreparedImage image;
    std::string why;
    if (!LoadTexture(name, image, why)) {
      result_.warnings.push_back("mesh '" + mesh.name + "': texture '" + name + "' " + why);
      texture_of_name_[name] = -1;
      return -1;
    }
    tinygltf::Image gi;
    gi.mimeType = image.mime_type;
    if (glb_) {
      // In a .glb the image lives in the shared buffer and is found through its view, with no file
      // name written.
      gi.bufferView = buffers_.View(image.bytes.data(), image.bytes.size(), 0);
    } else {
      image.file_name = UniqueFileName(image.file_name);
      // The name is copied into the document before the image is moved to beside_files, so both
      // carry the same unique name.
      gi.uri = image.file_name;
      beside_files.push_back(std::move(image));
    }
    out_.images.push_back(std::move(gi));
    // One sampler, at index 0, serves all textures and is created with the first of them.
    if (out_.samplers.empty()) {
      tinygltf::Sampler sampler;
      sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
      sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
      out_.samplers.push_back(sampler);
    }
    tinygltf::Texture texture;
    texture.source = static_cast<int>(out_.images.size() - 1);
    texture.sampler = 0;
    out_.textures.push_back(texture);
    return texture_of_name_[name] = static_cast<int>(out_.textures.size() - 1);
  }

  bool LoadTexture(const std::string& name, PreparedImage& image, std::string& why) {
    // Embedded images come before files of the same name. If one is found but cannot be prepared,
    // that is the result; the folder is not tried after it.
    for (const EmbeddedImage& e : embedded_) {
      if (e.name == name) return PrepareImage(e.bytes, name, image, why);
    }
    std::string path;
    if (!FindTextureFile(folder_, name, path)) {
      why = "was not found beside the model; the material keeps its colour";
      return false;
    }
    std::string bytes;
    Error error;
    if (!ReadFileBytes(path, bytes, error, std::uint64_t{1} << 30)) {
      why = "could not be read: " + error.message;
      return false;
    }
    if (!PrepareImage(bytes, name, image, why)) {
      why = "(" + path + ") could not be converted: " + why;
      return false;
    }
    return true;
  }

  // Keeps images from different folders or formats from overwriting each other: a second wood.png
  // becomes 1_wood.png and a third 2_wood.png. The chosen name is recorded, so later calls avoid
  // it too.
  std::string UniqueFileName(const std::string& name) {
    std::string candidate = name;
    for (int n = 1; used_file_names_.count(candidate) != 0; ++n) candidate = std::to_string(n) + "_" + name;
    used_file_names_.insert({candidate, true});
    return candidate;
  }

  // Key times in seconds, strictly increasing as glTF requires: a key at the time of
  // the one before it (a jump) moves to the next representable time.
  int Times(const std::vector<float>& ticks, double ticksPerSecond,
            std::vector<std::pair<std::vector<float>, int>>& known) {
    std::vector<float> seconds(ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      // Negative and non-finite times are written as 0, since glTF key times start at 0 or later.
      float t = std::max(0.0f, Finite(static_cast<float>(ticks[i] / ticksPerSecond)));
      // Also handles keys that go back in time. At 10 ticks per second, ticks 0, 10, 10 become 0,
      // 1 and the next float above 1, so the jump takes an imperceptible moment. The comparison is
      // with the time already adjusted, so a run of equal keys keeps climbing.
      if (i > 0 && !(t > seconds[i - 1])) t = Finite(std::nextafter(seconds[i - 1], std::numeric_limits<float>::infinity()));
      seconds[i] = t;
    }
    // Channels with exactly equal times share one accessor; often translation, rotation and scale
    // have the same keys, and their times are then stored once.
    for (const auto& [values, accessor] : known) {
      if (values == seconds) return accessor;
    }
    // Bounds are requested because glTF requires a minimum and maximum on key times.
    const int accessor = buffers_.Floats(seconds, TINYGLTF_TYPE_SCALAR, 1, 0, true);
    known.emplace_back(std::move(seconds), accessor);
    return accessor;
  }

  // Adds a sampler and the channel that uses it. The input accessor and the values must describe
  // the same number of keys. For rotations, linear interpolation means a spherical one in glTF, so
  // they have to be unit quaternions.
  void Channel(tinygltf::Animation& animation, int node, const char* path, int input, const std::vector<float>& values,
               int type, int components) {
    tinygltf::AnimationSampler sampler;
    sampler.input = input;
    sampler.output = buffers_.Floats(values, type, components, 0, false);
    sampler.interpolation = "LINEAR";
    animation.samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    channel.sampler = static_cast<int>(animation.samplers.size() - 1);
    channel.target_node = node;
    channel.target_path = path;
    animation.channels.push_back(channel);
  }

  // Every animation drives translation, rotation and scale of its frame: the
  // program's sets give a frame the identity for a kind of key they lack.
  void AddAnimation(const XAnimationSet& set) {
    tinygltf::Animation animation;
    if (set.has_name) animation.name = Utf8FromLatin1(set.name);
    // A rate that is zero, negative, NaN or infinite is replaced by 4800 ticks per second, so that
    // key 2400 falls at half a second.
    const double tps = set.ticks_per_second > 0 && std::isfinite(set.ticks_per_second) ? set.ticks_per_second : 4800.0;
    std::vector<std::pair<std::vector<float>, int>> times;
    std::unordered_map<int, bool> driven;
    for (const XAnimation& a : set.animations) {
      const auto found = first_node_.find(a.frame);
      // Skips animations of frames that are not in the model, and all but the first for a node,
      // since glTF forbids two channels with the same node and path in one animation.
      if (found == first_node_.end() || driven.count(found->second) != 0) continue;
      const int node = found->second;
      driven[node] = true;

      std::vector<float> ticks, values;
      // Fills the shared ticks and values afresh, so the result must be written with Channel
      // before the next call. Without keys it leaves a single key at time 0 with the identity
      // value.
      auto vectors = [&](const std::vector<XVectorKey>& keys, const std::array<float, 3>& identity, bool mirror) {
        ticks.clear();
        values.clear();
        if (keys.empty()) {
          ticks.push_back(0);
          values.insert(values.end(), identity.begin(), identity.end());
        }
        for (const XVectorKey& k : keys) {
          ticks.push_back(k.time);
          std::array<float, 3> v = {Finite(k.value[0]), Finite(k.value[1]), Finite(k.value[2])};
          if (mirror) MirrorPoint(v.data());
          values.insert(values.end(), v.begin(), v.end());
        }
      };
      vectors(a.translations, {0, 0, 0}, true);
      Channel(animation, node, "translation", Times(ticks, tps, times), values, TINYGLTF_TYPE_VEC3, 3);

      ticks.clear();
      values.clear();
      // Starts as the identity and then holds the last rotation written. It is the only key when
      // there are none, and stands in for a first key that cannot be normalised.
      std::array<float, 4> previous{0, 0, 0, 1};
      if (a.rotations.empty()) {
        ticks.push_back(0);
        values.insert(values.end(), previous.begin(), previous.end());
      }
      for (const XRotationKey& k : a.rotations) {
        std::array<float, 4> q = GltfRotationFromKey(k.wxyz);
        double length = 0;
        for (float c : q) length += double{c} * c;
        length = std::sqrt(length);
        // A zero or non-finite quaternion has no direction, so the frame holds its previous
        // rotation at this key.
        if (!(length > 1e-12) || !std::isfinite(length)) {
          q = previous;
        } else {
          for (float& c : q) c = static_cast<float>(c / length);
        }
        // Both sides take the short way between keys; keeping neighbours in one
        // hemisphere makes that the same way for every reader.
        if (q[0] * previous[0] + q[1] * previous[1] + q[2] * previous[2] + q[3] * previous[3] < 0) {
          // A quaternion and its negative are the same rotation. After 0, 0, 0, 1 the key 0, 0,
          // 0.6, -0.8 has the dot product -0.8 and is written as 0, 0, -0.6, 0.8.
          for (float& c : q) c = -c;
        }
        ticks.push_back(k.time);
        values.insert(values.end(), q.begin(), q.end());
        previous = q;
      }
      Channel(animation, node, "rotation", Times(ticks, tps, times), values, TINYGLTF_TYPE_VEC4, 4);

      vectors(a.scales, {1, 1, 1}, false);
      Channel(animation, node, "scale", Times(ticks, tps, times), values, TINYGLTF_TYPE_VEC3, 3);
    }
    // glTF requires at least one channel in an animation.
    if (animation.channels.empty()) {
      result_.warnings.push_back("animation set '" + set.name + "' drives no frame and was left out");
      return;
    }
    out_.animations.push_back(std::move(animation));
  }

  const XModel& model_;
  const std::string& folder_;
  const std::vector<EmbeddedImage>& embedded_;
  const bool glb_;
  WriteResult& result_;
  tinygltf::Model out_;
  BufferBuilder buffers_;
  // Used as a set: the names of all frames that some animation set mentions.
  std::unordered_map<std::string, bool> animated_;
  std::unordered_map<std::string, int> first_node_;
  // Texture index by the model's texture name, with -1 for a texture that failed to load.
  std::unordered_map<std::string, int> texture_of_name_;
  std::unordered_map<std::string, bool> used_file_names_;
  std::vector<PendingMesh> pending_;
  std::vector<int> root_of_;  // the top-level frame's node of every frame's node
};

// The file name without folder and last extension: out/car.v2.gltf gives car.v2. A leading dot
// does not start an extension, so .gltf stays whole, and a path that ends in a slash gives model.
std::string StemOf(const std::string& path) {
  std::size_t start = path.find_last_of('/');
  start = start == std::string::npos ? 0 : start + 1;
  std::string name = path.substr(start);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "model" : name;
}

// Works in memory, so a failure here leaves no half-written file behind.
bool Serialise(const tinygltf::Model& model, bool glb, std::string& out, Error& error) {
  tinygltf::TinyGLTF gltf;
  // The document already holds its image views or names, and the image files are written by
  // WriteModel, so tinygltf is given no image writer.
  gltf.SetImageWriter(nullptr, nullptr);
  std::ostringstream stream;
  // The last two arguments are pretty printing and binary output, so a .gltf is indented text and
  // a .glb is binary.
  if (!gltf.WriteGltfSceneToStream(&model, stream, !glb, glb)) {
    error = {Fault::WriteFailed, "the glTF document could not be serialised"};
    return false;
  }
  out = std::move(stream).str();
  return true;
}

}  // namespace

// Ignores case, so model.GLB is accepted. When it returns false, out is left unchanged. A dot in a
// folder name does no harm: for a.glb/model the text after the last dot is glb/model, which
// matches neither.
bool ContainerFromPath(std::string_view path, Container& out) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "glb") {
    out = Container::Glb;
    return true;
  }
  if (extension == "gltf") {
    out = Container::Gltf;
    return true;
  }
  return false;
}

// Everything ends up in one string, images included, so the caller has no further files to write.
bool ModelToGlb(const XModel& model, const std::string& textureFolder, const std::vector<EmbeddedImage>& embedded,
                std::string& out, WriteResult& result, Error& error) {
  Writer writer(model, textureFolder, embedded, true, result);
  return Serialise(writer.Build(), true, out, error);
}

// A .glb is written as one file. A .gltf is written in the order images, .bin, document, so a new
// document never appears before the files it names. Each file is replaced atomically but the group
// is not: a failure part way leaves the files already written in place.
bool WriteModel(const XModel& model, const std::string& path, Container container, const std::string& textureFolder,
                const std::vector<EmbeddedImage>& embedded, WriteResult& result, Error& error) {
  if (container == Container::Glb) {
    std::string bytes;
    if (!ModelToGlb(model, textureFolder, embedded, bytes, result, error)) return false;
    return WriteFileAtomically(path, bytes, error);
  }
  Writer writer(model, textureFolder, embedded, false, result);
  tinygltf::Model& document = writer.Build();
  const std::string folder = FolderOf(path);
  const std::string binName = StemOf(path) + ".bin";
  std::vector<unsigned char> bin;
  // Takes the bytes out before serialising, so that tinygltf does not encode them as base64 into
  // the JSON. The buffer's entry stays in the document and is completed below.
  if (!document.buffers.empty()) bin.swap(document.buffers[0].data);
  std::string json;
  if (!Serialise(document, false, json, error)) return false;
  if (!bin.empty()) {
    // tinygltf embeds buffers in a stream; the buffer goes into its own file instead.
    rapidjson::Document parsed;
    parsed.Parse(json.data(), json.size());
    // The entry is about to be changed in place, and rapidjson asserts when a missing member or
    // element is accessed, so its shape is checked first.
    if (parsed.HasParseError() || !parsed.IsObject() || !parsed.HasMember("buffers") || !parsed["buffers"].IsArray() ||
        parsed["buffers"].Empty()) {
      error = {Fault::WriteFailed, path + ": the glTF document could not be serialised"};
      return false;
    }
    auto& allocator = parsed.GetAllocator();
    rapidjson::Value& buffer = parsed["buffers"][0];
    // The serialised values describe the emptied buffer. They are replaced by the real size and
    // the name of the .bin file, without a folder, because a reader resolves it relative to the
    // .gltf.
    buffer.RemoveMember("uri");
    buffer.RemoveMember("byteLength");
    buffer.AddMember("byteLength", rapidjson::Value(static_cast<std::uint64_t>(bin.size())), allocator);
    // Passing the allocator makes rapidjson copy the string instead of pointing at it.
    buffer.AddMember("uri", rapidjson::Value(binName.c_str(), static_cast<rapidjson::SizeType>(binName.size()), allocator),
                     allocator);
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> out(text);
    out.SetIndent(' ', 2);
    parsed.Accept(out);
    json.assign(text.GetString(), text.GetSize());
  }
  for (const PreparedImage& image : writer.beside_files) {
    if (!WriteFileAtomically(folder + image.file_name, image.bytes, error)) return false;
  }
  // A document without binary data has no buffer entry, and no .bin file is written for it.
  if (!bin.empty() &&
      !WriteFileAtomically(folder + binName, std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()),
                           error)) {
    return false;
  }
  return WriteFileAtomically(path, json, error);
}

}  // namespace ks::gltf
