// Textures made on the reference device in the formats the program asks for.
#include <d3d9.h>
#include <d3dx9tex.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>


namespace {

// One device serves the whole loop, and each texture is described, locked and released before the
// next is made. The formats cover a block-compressed one, a 32-bit one and two 16-bit ones.
TEST(TextureOnReferenceDevice, ProgramFormatsWithThreeLevels) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  // The device gets no window below, so there is none to take a size from and the back buffer
  // needs its own.
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 8;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  const std::string path = std::string(KEYSHEAR_CORPUS_DIR) + "/x/top.tga";
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}) {
    SCOPED_TRACE(static_cast<int>(format));
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 3, 0, format,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 3u);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, format);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    // D3DX_DEFAULT rounds each side up to a power of two, so a 3-wide image gives 4, and 4 & 3 is
    // 0.
    EXPECT_GE(desc.Width, info.Width);
    EXPECT_EQ(desc.Width & (desc.Width - 1), 0u);  // a power of two
    D3DLOCKED_RECT locked;
    // Level 2 is the last of the three, so locking it shows the chain is there to its end.
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_NE(locked.pBits, nullptr);
    texture->UnlockRect(2);
    texture->Release();
  }
  device->Release();
  d3d->Release();
}

}  // namespace
