// Model files and the texture cache: loading the model at the current path, the
// "&Open" and "Save &As" commands with their file dialogs, and the cache that serves
// the model's texture requests while an .x file loads.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "app_shell.h"
#include "saved_texture_names.h"
#include "startup_options.h"
#include "texture_paths.h"

namespace {

// The filter each file dialog showed last; both start at the first.
DWORD openFilterIndex = 1;
DWORD saveFilterIndex = 1;

constexpr DWORD kOpenFlags =
    OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER;
constexpr DWORD kSaveFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXTENSIONDIFFERENT |
                             OFN_PATHMUSTEXIST | OFN_EXPLORER;
// The structure size programs of the 32-bit layout pass.
constexpr DWORD kFileDialogStructSize = 76;
constexpr DWORD kFileBufferSize = 260;

constexpr char kOpenFilters[] =
    "All Supported Formats\0*.X;*.GLB;*.GLTF\0"
    "DirectX Mesh Files (*.x)\0*.X\0"
    "glTF Files (*.glb, *.gltf)\0*.GLB;*.GLTF\0";
constexpr char kSaveFilters[] =
    "Binary DirectX Mesh File (*.x)\0*.X\0"
    "Text DirectX Mesh File (*.x)\0*.X\0"
    "Compressed DirectX Mesh File (*.x)\0*.X\0"
    "glTF binary (*.glb)\0*.GLB\0";
constexpr DWORD kGlbFilterIndex = 4;

// A glTF binary file is named .glb: the dialog's default extension (.x), or none,
// becomes .glb. A name changed here has not been through the dialog's overwrite
// prompt, so an existing file is asked about as the dialog would.
bool NameGlb(char (&file)[kFileBufferSize], HWND owner) {
  std::string name = file;
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  std::string extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(dot) : "";
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".glb") return true;
  if (extension == ".x") name.resize(dot);
  name += ".glb";
  if (name.size() >= kFileBufferSize) return false;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) {
    const std::string question = name + " already exists.\nDo you want to replace it?";
    if (MessageBoxA(owner, question.c_str(), "Save As", MB_YESNO | MB_ICONWARNING) != IDYES) return false;
  }
  std::memcpy(file, name.c_str(), name.size() + 1);
  return true;
}

char* HeapCopy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// The last component of a path, after its last '\\' or '/'.
std::string FileNameOf(const char* path) {
  if (path == nullptr) return std::string();
  const std::string text = path;
  const std::size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Why the last load or save failed, as the library says (file, where, what), or
// `file` and `fallback` when it says nothing.
std::string LastFileError(const char* file, const char* fallback) {
  const char* reason = ks::d3dx9::GetLastLoadError();
  if (reason != nullptr && *reason != '\0') return reason;
  return std::string(file != nullptr ? file : "") + ": " + fallback;
}

// The image of that name among those the model's file holds, or null.
const ks::gltf::EmbeddedImage* EmbeddedImageNamed(const AnimatedModel* model, const char* name) {
  if (model == nullptr) return nullptr;
  for (const ks::gltf::EmbeddedImage& image : model->EmbeddedImages)
    if (image.name == name) return &image;
  return nullptr;
}

// The model file as the file system spells its path, or the path as given.
std::string ModelFileKey(const char* modelPath) {
  const std::string path = modelPath != nullptr ? modelPath : "";
  const std::filesystem::path found = ExistingFile(path);
  return found.empty() ? path : FileKey(found);
}

void ReplacePath(char*& path, const char* value) {
  char* copy = HeapCopy(value);
  if (copy == nullptr) return;  // out of memory: the old path stays
  std::free(path);
  path = copy;
}

}  // namespace

IDirect3DTexture9* TextureLoadCallback(void* context, const char* fileName) {
  if (context == nullptr || fileName == nullptr) return nullptr;
  return static_cast<AppShell*>(context)->LoadTexture(fileName);
}

IDirect3DTexture9* AppShell::LoadTexture(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  const ks::gltf::EmbeddedImage* image = EmbeddedImageNamed(loadingModel, fileName);
  ResolvedTexture resolved;
  if (image != nullptr) {
    // An image inside the model file is keyed by that file and its name; the key starts
    // with a NUL, which no path holds, so it never meets a file's entry.
    resolved.load = std::string(modelPath != nullptr ? modelPath : "") + " (embedded image " + fileName + ")";
    resolved.key = std::string(1, '\0') + ModelFileKey(modelPath) + std::string(1, '\0') + fileName;
  } else {
    resolved = ResolveTexture(modelPath, fileName);
  }
  // The key of a file is its own path as the file system spells it, so names that
  // differ only in letter case and reach one file find one entry.
  const auto cached = textureIndex.find(resolved.key);
  if (cached != textureIndex.end()) return textures[cached->second]->texture;
  if (failedTextures.count(resolved.key) != 0) return nullptr;

  auto* entry = new (std::nothrow) TextureCacheEntry;
  if (entry == nullptr) return nullptr;
  HRESULT hr = E_FAIL;
  if (image != nullptr) {
    hr = image->bytes.size() > UINT32_MAX
             ? E_OUTOFMEMORY
             : ks::d3dx9::CreateTextureFromNamedMemoryEx(
                   device, resolved.load.c_str(), image->bytes.data(), static_cast<UINT>(image->bytes.size()),
                   D3DX_DEFAULT, D3DX_DEFAULT, 3, 0, textureFormat, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                   nullptr, nullptr, &entry->texture);
  } else {
    hr = D3DXCreateTextureFromFileExA(device, resolved.load.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 3, 0, textureFormat,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                      &entry->texture);
  }
  if (FAILED(hr) || entry->texture == nullptr) {
    // Nothing is cached: the next model load tries the file again. The model draws
    // without it, and the user learns which texture is missing and why.
    if (entry->texture != nullptr) entry->texture->Release();
    delete entry;
    if (failedTextures.insert(resolved.key).second) {
      failedTextureNames.emplace_back(fileName);
      std::fprintf(stderr, "keyshear: texture '%s' not loaded: %s\n", fileName, ks::d3dx9::GetLastTextureError());
    }
    return nullptr;
  }
  entry->name = HeapCopy(fileName);
  try {
    entry->file = resolved.key;
    textures.push_back(entry);  // the cache grows past its first size instead of overflowing
    textureIndex.emplace(entry->file, textureCount);
  } catch (const std::bad_alloc&) {
    if (textures.size() > textureCount) textures.pop_back();
    entry->texture->Release();
    std::free(entry->name);
    delete entry;
    return nullptr;
  }
  ++textureCount;
  return entry->texture;
}

void AppShell::ReleaseTextures() {
  for (std::uint32_t i = 0; i < textureCount; ++i) {
    TextureCacheEntry* entry = textures[i];
    if (entry == nullptr) continue;
    if (entry->texture != nullptr) entry->texture->Release();
    std::free(entry->name);
    delete entry;
    textures[i] = nullptr;
  }
  textures.clear();
  textureIndex.clear();
  failedTextures.clear();
  failedTextureNames.clear();
  textureCount = 0;
  if (device != nullptr) {
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetTexture(0, nullptr);
  }
  model.Unload();
}

void AppShell::PlaceLoadedModel() {
  D3DXMATRIX placement;
  D3DXMatrixTranslation(&placement, 0.0f, -9.0f, 0.0f);
  model.SetWorldMatrix(&placement, true);
  optionsDialog.OnModelChanged(nullptr);
}

bool AppShell::LoadModel() {
  ReleaseTextures();
  model.SetCallback(kTextureCallbackSlot, TextureLoadCallback, this);
  loadingModel = &model;
  const HRESULT hr = model.Load(modelPath, D3DXMESH_MANAGED, device, false);
  loadingModel = nullptr;
  if (FAILED(hr)) {
    // The model had to go first (a new device); the view stays empty, and says why.
    ShowOpenFailed(LastFileError(modelPath, "cannot be opened"));
    optionsDialog.OnModelChanged(nullptr);
    return false;
  }
  PlaceLoadedModel();
  return true;
}

bool AppShell::LoadIntoView(const char* file, std::string* reason) {
  // The texture callback resolves names against modelPath, so it names the new file
  // while that loads; the old name comes back on failure.
  const std::string previous = modelPath != nullptr ? modelPath : "";
  const std::string wanted = file;
  ReplacePath(modelPath, wanted.c_str());

  AnimatedModel candidate;
  candidate.SkinningPreference = model.SkinningPreference;
  candidate.MinTracks = model.MinTracks;
  candidate.MinAnimationSets = model.MinAnimationSets;
  candidate.MinAnimationOutputs = model.MinAnimationOutputs;
  candidate.MinEvents = model.MinEvents;
  candidate.CallbackKeyCapacity = model.CallbackKeyCapacity;
  candidate.SetCallback(kTextureCallbackSlot, TextureLoadCallback, this);
  failedTextures.clear();  // the cache itself stays
  failedTextureNames.clear();
  loadingModel = &candidate;
  const HRESULT hr = candidate.Load(modelPath, D3DXMESH_MANAGED, device, false);
  loadingModel = nullptr;
  if (FAILED(hr)) {
    *reason = LastFileError(wanted.c_str(), "cannot be opened");
    ReplacePath(modelPath, previous.c_str());
    return false;
  }
  // Refused while a model is loaded, when the registration of its load stands.
  model.SetCallback(kTextureCallbackSlot, TextureLoadCallback, this);
  StopPlayback();
  model.SwapLoadedContent(candidate);
  PlaceLoadedModel();
  return true;  // the previous content goes with `candidate`
}

void AppShell::ShowOpenFailed(const std::string& reason) {
  const std::string text = "The model could not be opened.\n\n" + reason;
  MessageBoxA(window, text.c_str(), "Open Failed", MB_OK | MB_ICONERROR);
}

bool AppShell::OpenModelFile(const char* file) {
  std::string reason;
  if (LoadIntoView(file, &reason)) {
    FrameModel();  // before start-up has a view, Startup frames it
    RememberFile(modelPath);
    return true;
  }
  ShowOpenFailed(reason);
  return false;
}

bool AppShell::OpenDefaultModel() {
  // The first place that holds the file decides; the current folder's model is the
  // one the program always opened.
  std::string firstFailure;
  std::string reason;
  for (const std::string& candidate : DefaultModelCandidates()) {
    if (ExistingFile(candidate).empty()) continue;
    if (LoadIntoView(candidate.c_str(), &reason)) return true;
    if (firstFailure.empty()) firstFailure = reason;
  }
  if (firstFailure.empty()) {
    // Found nowhere: the loader says so for the place the program names.
    LoadIntoView(kDefaultModelPath, &firstFailure);
  }
  ShowOpenFailed(firstFailure);
  return false;
}

bool AppShell::OpenModel() {
  if (!ConfirmDiscardChanges()) return false;
  char file[kFileBufferSize] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = kFileDialogStructSize;
  ofn.hwndOwner = window;
  ofn.lpstrFilter = kOpenFilters;
  ofn.nFilterIndex = openFilterIndex;
  // Both dialogs start in the folder of the model shown.
  const std::string folder = ModelFolder(modelPath);
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = kFileBufferSize - 1;
  ofn.Flags = kOpenFlags;
  if (!GetOpenFileNameA(&ofn)) return false;
  openFilterIndex = ofn.nFilterIndex;
  return OpenModelFile(file);
}

bool AppShell::SaveModelAs() {
  char file[kFileBufferSize] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = kFileDialogStructSize;
  ofn.hwndOwner = window;
  ofn.lpstrFilter = kSaveFilters;
  ofn.nFilterIndex = saveFilterIndex;
  const std::string folder = ModelFolder(modelPath);
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  // The current file's name is proposed.
  const std::string proposed = FileNameOf(modelPath);
  if (model.Root != nullptr && proposed.size() < kFileBufferSize - 1) {
    std::memcpy(file, proposed.c_str(), proposed.size() + 1);
  }
  ofn.lpstrFile = file;
  ofn.nMaxFile = kFileBufferSize - 1;
  ofn.lpstrDefExt = ".x";
  ofn.Flags = kSaveFlags;
  if (!GetSaveFileNameA(&ofn)) return false;
  saveFilterIndex = ofn.nFilterIndex;

  DWORD format = D3DXF_FILEFORMAT_BINARY;
  if (ofn.nFilterIndex == 2) format = D3DXF_FILEFORMAT_TEXT;
  if (ofn.nFilterIndex == 3) format = D3DXF_FILEFORMAT_COMPRESSED;
  if (ofn.nFilterIndex == kGlbFilterIndex) {
    format = kFileFormatGlb;
    if (!NameGlb(file, window)) return false;
  }
  return SaveModelFile(file, format);
}

bool AppShell::SaveModelFile(const char* file, DWORD format) {
  std::string reason;
  if (model.Root == nullptr) {
    reason = std::string(file) + ": there is no model to save";
  } else {
    // Textures stay where they are; the saved file names them from its own folder
    // (a .glb holds them instead).
    std::optional<SavedTextureNames> textureNames;
    if (format != kFileFormatGlb) textureNames.emplace(model.Root, modelPath, file);
    if (SUCCEEDED(model.Save(file, format))) {
      StopPlayback();
      ReplacePath(modelPath, file);
      optionsDialog.OnModelChanged(nullptr);
      RememberFile(modelPath);
      return true;
    }
    if (textureNames) textureNames->Restore();
    reason = LastFileError(file, "cannot be written");
  }
  // Whatever was at the file stays as it was, and so does the model's file name.
  const std::string text = "The model could not be saved.\n\n" + reason;
  MessageBoxA(window, text.c_str(), "Save Failed", MB_OK | MB_ICONERROR);
  return false;
}

bool AppShell::HasUnsavedChanges() const {
  return model.Root != nullptr && (optionsDialog.ChangesApplied || optionsDialog.DefinitionCount > 0);
}

bool AppShell::ConfirmDiscardChanges() {
  if (!HasUnsavedChanges()) return true;
  const std::string text = "Save changes to " + FileNameOf(modelPath) + "?";
  switch (MessageBoxA(window, text.c_str(), "Unsaved Changes", MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES:
      return SaveModelAs();  // goes on only when the work is in a file
    case IDNO:
      return true;
    default:
      return false;
  }
}
