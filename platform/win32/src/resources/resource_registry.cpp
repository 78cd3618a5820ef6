// The registry of compiled resources: which module carries which tables, and the
// lookups the resource calls (LoadMenuA, LoadIconA, CreateDialogParamA, ...) use.
#include <winres_format.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace ks::win32 {

namespace {

std::map<HINSTANCE, ResourceModule>& Modules() {
  static std::map<HINSTANCE, ResourceModule> modules;
  return modules;
}

HINSTANCE Resolve(HINSTANCE module) { return module ? module : ExecutableModule(); }

const ResourceModule* ModuleFor(HINSTANCE module) {
  auto it = Modules().find(Resolve(module));
  return it == Modules().end() ? nullptr : &it->second;
}

// MAKEINTRESOURCE(id) or "#<decimal>" give an identifier; any other name none.
std::optional<WORD> IdentifierOf(LPCSTR name) {
  if (name == nullptr) return std::nullopt;
  if (IS_INTRESOURCE(name)) {
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    if (id == 0) return std::nullopt;
    return id;
  }
  if (name[0] != '#' || name[1] == '\0') return std::nullopt;
  unsigned long value = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<WORD>(value);
}

template <typename Record>
const Record* FindById(std::span<const Record> records, WORD id) {
  for (const Record& record : records)
    if (record.id == id) return &record;
  return nullptr;
}

// The record called `name` in one of the module's tables; null when the module has no
// resources or the name is no identifier.
template <typename Record>
const Record* FindNamed(HINSTANCE module, LPCSTR name,
                        std::span<const Record> ResourceModule::*table) {
  const ResourceModule* resources = ModuleFor(module);
  std::optional<WORD> id = IdentifierOf(name);
  return resources && id ? FindById(resources->*table, *id) : nullptr;
}

}  // namespace

HINSTANCE ExecutableModule() {
  // Any unique address does: the handle is only ever compared.
  static int executable;
  return reinterpret_cast<HINSTANCE>(&executable);
}

void RegisterResources(HINSTANCE module, const ResourceModule& resources) {
  Modules()[Resolve(module)] = resources;
}

void UnregisterResources(HINSTANCE module) { Modules().erase(Resolve(module)); }

const DialogResource* FindDialogResource(HINSTANCE module, LPCSTR name) {
  return FindNamed(module, name, &ResourceModule::dialogs);
}

const MenuResource* FindMenuResource(HINSTANCE module, LPCSTR name) {
  return FindNamed(module, name, &ResourceModule::menus);
}

const IconResource* FindIconResource(HINSTANCE module, LPCSTR name) {
  return FindNamed(module, name, &ResourceModule::icons);
}

const StringResource* FindStringResource(HINSTANCE module, UINT id) {
  const ResourceModule* resources = ModuleFor(module);
  if (!resources) return nullptr;
  for (const StringResource& s : resources->strings)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace ks::win32
