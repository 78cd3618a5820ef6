// A second, independent reader (Assimp) opens what the writer produces in each
// encoding and sees the same frames, meshes and animations as the port.
#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "atomic_file.h"
#include "xfile_document.h"
#include "xfile_model.h"
#include "xfile_test_support.h"

namespace {

using namespace ks::xfile;

// Loads each listed corpus file into a model, turns that into a document, writes it to disk in
// three encodings and compares what Assimp imports with names and counts taken from the model.
// Assimp also imports the source file itself, so rotations can be compared between two results of
// the same reader. CollectNodes walks Assimp's node tree depth first and adds to the caller's set
// and counter without clearing them, so both must start empty for each scene.
void CollectNodes(const aiNode* node, std::set<std::string>& names, std::size_t& meshes) {
  names.insert(node->mName.C_Str());
  meshes += node->mNumMeshes;
  for (unsigned i = 0; i < node->mNumChildren; ++i) CollectNodes(node->mChildren[i], names, meshes);
}

TEST(PeerReader, AssimpSeesWhatWasWritten) {
  const std::string dir = std::string(KEYSHEAR_BINARY_DIR) + "/peer_reader_tmp";
  std::filesystem::create_directories(dir);
  for (const char* file : {"x/test_cube_text.x", "x/kwxport_test_cubewithvcolors.x", "x/anim_test.x",
                           "x/Testwuson.X", "x/fromtruespace_bin32.x"}) {
    const XModel model = ks::test::LoadCorpus(file);
    std::set<std::string> frames;
    std::size_t triangles = 0, meshes = 0;
    ks::test::ForEachFrame(model.frames, [&](const XFrame& f) {
      // Unnamed frames are left out of the set because there is no name to look for among Assimp's
      // nodes.
      if (f.has_name) frames.insert(f.name);
      for (const XMesh& m : f.meshes) {
        ++meshes;
        triangles += m.indices.size() / 3;
      }
    });
    const aiScene* reference = aiImportFile(ks::test::CorpusPath(file).c_str(), 0);
    ASSERT_NE(reference, nullptr) << aiGetErrorString();
    // This count and the same check on each written scene make one index valid for the source
    // scene, the written scene and the model's sets.
    ASSERT_EQ(reference->mNumAnimations, model.sets.size());
    Document doc;
    Error error;
    ASSERT_TRUE(ModelToDocument(model, doc, error));
    for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
      SCOPED_TRACE(std::string(file) + " form " + std::to_string(static_cast<int>(format)));
      std::string bytes;
      ASSERT_TRUE(WriteDocument(doc, format, bytes, error));
      // The three encodings share one path, so each write replaces the file that the previous pass
      // imported.
      const std::string path = dir + "/peer.x";
      ASSERT_TRUE(WriteFileAtomically(path, bytes, error));
      const aiScene* scene = aiImportFile(path.c_str(), 0);
      ASSERT_NE(scene, nullptr) << aiGetErrorString();
      std::set<std::string> nodes;
      std::size_t nodeMeshes = 0;
      CollectNodes(scene->mRootNode, nodes, nodeMeshes);
      // The check runs one way: every named frame must appear as a node, while extra nodes in
      // Assimp's tree are accepted.
      for (const std::string& f : frames) EXPECT_TRUE(nodes.count(f)) << f;
      // Assimp splits a mesh per material; faces add up to the same triangles.
      std::size_t faces = 0;
      for (unsigned i = 0; i < scene->mNumMeshes; ++i) faces += scene->mMeshes[i]->mNumFaces;
      EXPECT_EQ(faces, triangles);
      EXPECT_GE(scene->mNumMeshes, meshes);
      ASSERT_EQ(scene->mNumAnimations, model.sets.size());
      for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
        const aiAnimation* anim = scene->mAnimations[a];
        const XAnimationSet& set = model.sets[a];
        EXPECT_EQ(std::string(anim->mName.C_Str()), set.name);
        ASSERT_EQ(anim->mNumChannels, set.animations.size());
        for (unsigned c = 0; c < anim->mNumChannels; ++c) {
          const aiNodeAnim* channel = anim->mChannels[c];
          const XAnimation& mine = set.animations[c];
          EXPECT_EQ(std::string(channel->mNodeName.C_Str()), mine.frame);
          EXPECT_EQ(channel->mNumRotationKeys, mine.rotations.size());
          EXPECT_EQ(channel->mNumPositionKeys, mine.translations.size());
          EXPECT_EQ(channel->mNumScalingKeys, mine.scales.size());
          // Rotations as Assimp reads them from the source file and from ours.
          const aiNodeAnim* source = reference->mAnimations[a]->mChannels[c];
          // The loop below indexes both key arrays with one counter, so unequal lengths have to
          // stop the test here.
          ASSERT_EQ(source->mNumRotationKeys, channel->mNumRotationKeys);
          for (unsigned k = 0; k < channel->mNumRotationKeys; ++k) {
            const aiQuaternion& p = source->mRotationKeys[k].mValue;
            const aiQuaternion& q = channel->mRotationKeys[k].mValue;
            // A quaternion and its negation are the same rotation, so the sign of the dot product
            // is dropped: (1,0,0,0) against (-1,0,0,0) gives -1, which counts as a match.
            EXPECT_NEAR(std::fabs(p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z), 1.0f, 1e-4f) << mine.frame;
            EXPECT_EQ(source->mRotationKeys[k].mTime, channel->mRotationKeys[k].mTime);
          }
        }
      }
      // Nodes, meshes and animation channels belong to the scene, so the release comes after the
      // last comparison that reads them.
      aiReleaseImport(scene);
    }
    aiReleaseImport(reference);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
