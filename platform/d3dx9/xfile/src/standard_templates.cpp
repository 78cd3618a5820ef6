// The standard templates every .x reader knows without the file declaring them.
// They are kept in the text encoding and read once by the port's own parser.
#include <mutex>

#include "xfile_document.h"
#include "xfile_tokens.h"

namespace ks::xfile {
namespace {

// The order of the entries matters to a reader of this text: a template used as a member type,
// such as Vector in Mesh, is declared before its user, and a count member stands before the array
// it sizes, so a MeshFace with nFaceVertexIndices 3 holds three indices. Brackets set what else
// may be nested: [...] leaves a template open, a named list restricts it, and none closes it. A
// file's redeclaration is matched against these GUIDs, member names, types and order, so an edit
// here also changes which declarations count as repeats.
constexpr std::string_view kStandardTemplates = R"(xof 0303txt 0032
template Header { <3D82AB43-62DA-11cf-AB39-0020AF71E433> WORD major; WORD minor; DWORD flags; }
template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }
template Coords2d { <F6F23F44-7686-11cf-8F52-0040333594A3> FLOAT u; FLOAT v; }
template Matrix4x4 { <F6F23F45-7686-11cf-8F52-0040333594A3> array FLOAT matrix[16]; }
template ColorRGBA { <35FF44E0-6C7C-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; FLOAT alpha; }
template ColorRGB { <D3E16E81-7835-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; }
template IndexedColor { <1630B820-7842-11cf-8F52-0040333594A3> DWORD index; ColorRGBA indexColor; }
template Boolean { <4885AE61-78E8-11cf-8F52-0040333594A3> WORD truefalse; }
template Boolean2d { <4885AE63-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }
template MaterialWrap { <4885AE60-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }
template TextureFilename { <A42790E1-7810-11cf-8F52-0040333594A3> STRING filename; }
template Material { <3D82AB4D-62DA-11cf-AB39-0020AF71E433> ColorRGBA faceColor; FLOAT power; ColorRGB specularColor; ColorRGB emissiveColor; [...] }
template MeshFace { <3D82AB5F-62DA-11cf-AB39-0020AF71E433> DWORD nFaceVertexIndices; array DWORD faceVertexIndices[nFaceVertexIndices]; }
template MeshFaceWraps { <4885AE62-78E8-11cf-8F52-0040333594A3> DWORD nFaceWrapValues; array Boolean2d faceWrapValues[nFaceWrapValues]; }
template MeshTextureCoords { <F6F23F40-7686-11cf-8F52-0040333594A3> DWORD nTextureCoords; array Coords2d textureCoords[nTextureCoords]; }
template MeshMaterialList { <F6F23F42-7686-11cf-8F52-0040333594A3> DWORD nMaterials; DWORD nFaceIndexes; array DWORD faceIndexes[nFaceIndexes]; [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>] }
template MeshNormals { <F6F23F43-7686-11cf-8F52-0040333594A3> DWORD nNormals; array Vector normals[nNormals]; DWORD nFaceNormals; array MeshFace faceNormals[nFaceNormals]; }
template MeshVertexColors { <1630B821-7842-11cf-8F52-0040333594A3> DWORD nVertexColors; array IndexedColor vertexColors[nVertexColors]; }
template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; array Vector vertices[nVertices]; DWORD nFaces; array MeshFace faces[nFaces]; [...] }
template FrameTransformMatrix { <F6F23F41-7686-11cf-8F52-0040333594A3> Matrix4x4 frameMatrix; }
template Frame { <3D82AB46-62DA-11cf-AB39-0020AF71E433> [...] }
template FloatKeys { <10DD46A9-775B-11cf-8F52-0040333594A3> DWORD nValues; array FLOAT values[nValues]; }
template TimedFloatKeys { <F406B180-7B3B-11cf-8F52-0040333594A3> DWORD time; FloatKeys tfkeys; }
template AnimationKey { <10DD46A8-775B-11cf-8F52-0040333594A3> DWORD keyType; DWORD nKeys; array TimedFloatKeys keys[nKeys]; }
template AnimationOptions { <E2BF56C0-840F-11cf-8F52-0040333594A3> DWORD openclosed; DWORD positionquality; }
template Animation { <3D82AB4F-62DA-11cf-AB39-0020AF71E433> [...] }
template AnimationSet { <3D82AB50-62DA-11cf-AB39-0020AF71E433> [Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>] }
template AnimTicksPerSecond { <9E415A43-7BA6-4a73-8743-B73D47E88476> DWORD AnimTicksPerSecond; }
template Url { <3A23EEA1-94B1-11d0-AB39-0020AF71E433> DWORD nUrls; array STRING urls[nUrls]; }
template Guid { <A42790E0-7810-11cf-8F52-0040333594A3> DWORD data1; WORD data2; WORD data3; array UCHAR data4[8]; }
template StringProperty { <7F0F21E0-BFE1-11d1-82C0-00A0C9697271> STRING key; STRING value; }
template PropertyBag { <7F0F21E1-BFE1-11d1-82C0-00A0C9697271> [StringProperty <7F0F21E0-BFE1-11d1-82C0-00A0C9697271>] }
template ExternalVisual { <98116AA0-BDBA-11d1-82C0-00A0C9697271> Guid guidExternalVisual; [...] }
template RightHanded { <7F5D5EA0-D53A-11d1-82C0-00A0C9697271> DWORD bRightHanded; }
template XSkinMeshHeader { <3CF169CE-FF7C-44ab-93C0-F78F62D172E2> WORD nMaxSkinWeightsPerVertex; WORD nMaxSkinWeightsPerFace; WORD nBones; }
template VertexDuplicationIndices { <B8D65549-D7C9-4995-89CF-53A9A8B031E3> DWORD nIndices; DWORD nOriginalVertices; array DWORD indices[nIndices]; }
template FaceAdjacency { <A64C844A-E282-4756-8B80-250CDE04398C> DWORD nIndices; array DWORD indices[nIndices]; }
template SkinWeights { <6F0D123B-BAD2-4167-A0D0-80224F25FABB> STRING transformNodeName; DWORD nWeights; array DWORD vertexIndices[nWeights]; array FLOAT weights[nWeights]; Matrix4x4 matrixOffset; }
template FVFData { <B6E70A0E-8EF9-4e83-94AD-ECC8B0C04897> DWORD dwFVF; DWORD nDWords; array DWORD data[nDWords]; }
template VertexElement { <F752461C-1E23-48f6-B9F8-8350850F336F> DWORD Type; DWORD Method; DWORD Usage; DWORD UsageIndex; }
template DeclData { <BF22E553-292C-4781-9FEA-62BD554BDDA9> DWORD nElements; array VertexElement Elements[nElements]; DWORD nDWords; array DWORD data[nDWords]; }
template EffectFloats { <F1CFE2B3-0DE3-4e28-AFA1-155A750A282D> DWORD nFloats; array FLOAT Floats[nFloats]; }
template EffectString { <D55B097E-BDB6-4c52-B03D-6051C89D0E42> STRING Value; }
template EffectDWord { <622C0ED0-956E-4da9-908A-2AF94F3CE716> DWORD Value; }
template EffectParamFloats { <3014B9A0-62F5-478c-9B86-E4AC9F4E418B> STRING ParamName; DWORD nFloats; array FLOAT Floats[nFloats]; }
template EffectParamString { <1DBC4C88-94C1-46ee-9076-2C28818C9481> STRING ParamName; STRING Value; }
template EffectParamDWord { <E13963BC-AE51-4c5d-B00F-CFA3A9D97CE5> STRING ParamName; DWORD Value; }
template EffectInstance { <E331F7E4-0559-4cc2-8E99-1CEC1657928F> STRING EffectFilename; [...] }
template CompressedAnimationSet { <7F9B00B3-F125-4890-876E-1CFFBF697C4D> DWORD CompressedBlockSize; FLOAT TicksPerSec; DWORD PlaybackType; DWORD BufferLength; array DWORD CompressedData[BufferLength]; }
)";

// Parses the text on first use and hands every later caller the same document. Other documents
// point straight at the templates held here, so this one has static lifetime and is returned
// const; changing a template in it would change it for all of them.
const Document& Standard() {
  static Document standard;
  static std::once_flag once;
  // Threads arriving together wait here until the first has finished, so no caller sees a
  // half-filled table.
  std::call_once(once, [] {
    // This parse must not lead back into AddStandardTemplates, because entering call_once again on
    // the same flag from inside its own callback would deadlock.
    ParseStandardTemplates(kStandardTemplates, standard);
    standard.FindTemplate("");  // builds the name index now, so later lookups only read it
  });
  return standard;
}

}  // namespace

// Makes the standard templates available by one of two routes. An empty document shares the whole
// table without copying a template. A document that already has templates keeps them, gains copies
// of the standard ones whose names it lacks, and then has its member links worked out again. A
// second call finds every name present and adds nothing.
void Document::AddStandardTemplates() {
  const Document& standard = Standard();
  // Sharing needs an empty table because ShareAll appends: with 3 templates already present, the
  // standard one at index 1 would land at 4, and links and name lookups would point at the wrong
  // entries.
  if (templates.empty()) {
    // Shared at the standard table's own indices, with its name index, so its
    // member links and lookups hold here unchanged.
    templates.ShareAll(standard.templates);
    // These two describe the table just shared and must be copied together with it. Standard() has
    // already built them, so this document need not index the names again.
    template_slots_ = standard.template_slots_;
    indexed_ = standard.indexed_;
    return;
  }
  for (std::size_t i = 0; i < standard.templates.size(); ++i) {
    // On a name clash the document's own declaration wins. push_back takes its argument by value,
    // so the document owns this copy, and relinking below cannot write into the standard table.
    if (FindTemplate(standard.templates[i].name) < 0) templates.push_back(standard.templates[i]);
  }
  // Struct members name their templates; indices are resolved against this document.
  for (std::size_t i = 0; i < templates.size(); ++i) {
    // This reference stays valid even if Own(i) below swaps a shared template for a copy: the
    // original lives on in the standard table, and its names and types equal the copy's.
    const std::vector<Member>& members = templates[i].members;
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k].type != Primitive::Struct) continue;
      // Links are looked up only after all the templates are in, so a member may name one appended
      // later. A name that is not found gives a negative index, which is stored like any other.
      const int s = FindTemplate(members[k].type_name);
      // Own copies a template that is still shared, so it is called only when the link really
      // changes. If two unrelated templates came first, a standard one moves from index 1 to 3,
      // and a copied member linking to 1 is rewritten to 3.
      if (s != members[k].struct_template) templates.Own(i).members[k].struct_template = s;
    }
  }
}

}  // namespace ks::xfile
