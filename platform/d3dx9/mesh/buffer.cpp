// ID3DXBuffer: a reference-counted block of bytes.
#include <com_object.h>
#include <d3dx9mesh.h>

#include <memory>
#include <new>

namespace {

class Buffer final : public ks::com::ComObject<ID3DXBuffer> {
 public:
  Buffer(std::unique_ptr<BYTE[]> bytes, DWORD size) : bytes_(std::move(bytes)), size_(size) {}
  LPVOID GetBufferPointer() override { return bytes_.get(); }
  DWORD GetBufferSize() override { return size_; }

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXBuffer; }

 private:
  std::unique_ptr<BYTE[]> bytes_;
  DWORD size_;
};

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (ppBuffer == nullptr) return D3DERR_INVALIDCALL;
  *ppBuffer = nullptr;
  // Zero-filled, so a buffer handed out before it is written holds no stale memory.
  std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[NumBytes == 0 ? 1 : NumBytes]());
  if (!bytes) return E_OUTOFMEMORY;
  auto* buffer = new (std::nothrow) Buffer(std::move(bytes), NumBytes);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  *ppBuffer = buffer;
  return D3D_OK;
}
