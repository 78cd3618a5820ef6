/*
 * Exercises the reference counting and interface lookup of ks::com::ComObject through a one-method
 * interface, then SafeRelease and the HRESULT macros. A new object starts with one reference, and
 * the live object count has to return to its starting value after the last release.
 */
#include <gtest/gtest.h>

#include <com_object.h>

namespace {

KS_DEFINE_GUID(IID_ITestThing, 0x1d2a6c1e, 0x3b44, 0x4f7e, 0x9a, 0x10, 0x22, 0x31, 0x40, 0x5f, 0x6e, 0x7d);
KS_DEFINE_GUID(IID_IOther, 0x2d2a6c1e, 0x3b44, 0x4f7e, 0x9a, 0x10, 0x22, 0x31, 0x40, 0x5f, 0x6e, 0x7d);

struct ITestThing : IUnknown {
  virtual int Value() = 0;
};

class TestThing final : public ks::com::ComObject<ITestThing> {
 public:
  int Value() override { return 7; }

 private:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ITestThing; }
};

TEST(ComObject, ReferenceCountingDeletesAtZeroAndCountsLiveObjects) {
  const long before = ks::com::LiveObjectCount();
  ITestThing* thing = new TestThing;
  EXPECT_EQ(ks::com::LiveObjectCount(), before + 1);
  EXPECT_EQ(thing->AddRef(), 2u);

  void* same = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_ITestThing, &same), S_OK);
  EXPECT_EQ(same, thing);
  // Starts non-null, so the null seen afterwards proves that the failed query cleared the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(thing->QueryInterface(IID_IOther, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(thing->QueryInterface(IID_ITestThing, nullptr), E_POINTER);

  // Three references are open here: from new, AddRef and the successful query. The two failed
  // queries added none.
  EXPECT_EQ(thing->Release(), 2u);
  EXPECT_EQ(thing->Release(), 1u);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(ks::com::LiveObjectCount(), before);
}

TEST(ComObject, SafeReleaseClearsThePointer) {
  ITestThing* thing = new TestThing;
  ks::com::SafeRelease(thing);
  EXPECT_EQ(thing, nullptr);
  ks::com::SafeRelease(thing);  // releasing a null pointer is a no-op
}

TEST(HResult, SuccessAndFailureFollowTheSignBit) {
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
  // The sign bit, the facility shifted by 16 and the code combine: 0x80000000 | 0x08760000 |
  // 0x086C.
  EXPECT_EQ(MakeFailure(0x876, 0x86C), static_cast<HRESULT>(0x8876086Cu));
}

}  // namespace
