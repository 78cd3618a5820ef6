// A reference-counted implementation base for the port's interfaces.
//
//   class Mesh final : public ks::com::ComObject<ID3DXMesh> {
//     bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXMesh || ...; }
//   };
//
// A new object starts with one reference, owned by whoever created it. Every live
// object is counted, so tests can check that an operation released everything it
// made (LiveObjectCount returns to its earlier value).
#pragma once

#include "unknwn.h"

namespace ks::com {

// Number of ComObject instances alive in the process right now.
long LiveObjectCount();

namespace detail {
void CountObject(int delta);
void ReportOverRelease(const void* object);
}  // namespace detail

template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || SupportsInterface(iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG AddRef() override { return ++references_; }

  ULONG Release() override {
    if (references_ == 0) {
      detail::ReportOverRelease(this);
      return 0;
    }
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 protected:
  ComObject() { detail::CountObject(+1); }
  virtual ~ComObject() { detail::CountObject(-1); }

  // Interfaces beyond IUnknown that QueryInterface hands out for this object.
  virtual bool SupportsInterface(REFIID iid) const = 0;

 private:
  ULONG references_ = 1;
};

// Releases an interface pointer if it is set, and clears it.
template <class T>
void SafeRelease(T*& pointer) {
  if (pointer != nullptr) {
    pointer->Release();
    pointer = nullptr;
  }
}

}  // namespace ks::com
