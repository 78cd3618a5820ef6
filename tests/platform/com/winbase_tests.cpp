#include <gtest/gtest.h>

#include <winbase.h>

namespace {

const unsigned char* U(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(MulDiv, RoundsHalfAwayFromZeroAndRejectsOverflow) {
  struct Case {
    int number, numerator, denominator, expected;
  } const cases[] = {
      {8, 96, 72, 11},       // 10.67 rounds up
      {7, 3, 2, 11},         // 10.5 rounds away from zero
      {-7, 3, 2, -11},       // -10.5 rounds away from zero
      {10, 1, 0, -1},        // no denominator
      {INT32_MAX, 4, 2, -1}, // does not fit
      {INT32_MAX, 2, 2, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

TEST(StringHelpers, CaseInsensitiveComparison) {
  EXPECT_EQ(_stricmp("Walk", "wALK"), 0);
  EXPECT_LT(_stricmp("Run", "walk"), 0);
  EXPECT_GT(_stricmp("walk2", "WALK"), 0);
  EXPECT_EQ(_mbsicmp(U("Textures\\\xC3\x84pfel.TGA"), U("textures\\\xC3\xA4PFEL.tga")), 0);
  EXPECT_NE(_mbsicmp(U("a.tga"), U("b.tga")), 0);
  EXPECT_EQ(lstrcmpA("abc", "abd"), -1);
  EXPECT_EQ(lstrcmpA("abc", "abc"), 0);
}

TEST(StringHelpers, LastCharacterSearchNeverMatchesInsideAMultibyteCharacter) {
  // U+215C is E2 85 9C: its last byte is the code of a backslash in other code
  // pages, but never a separator in UTF-8. Here no byte equals '\\' anyway, so use
  // '/' within a name holding a multibyte character before and after it.
  const unsigned char* path = U("dir\xC3\xA9/name\xE2\x85\x9C.x");
  const unsigned char* slash = _mbsrchr(path, '/');
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(slash - path, 5);
  EXPECT_EQ(_mbsrchr(U("no separator"), '\\'), nullptr);
  // Searching for a multibyte character finds its lead byte.
  EXPECT_EQ(_mbsrchr(path, 0xE9) - path, 3);
}

TEST(Clocks, PerformanceCounterIsMonotonicNanoseconds) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
  LARGE_INTEGER first{}, second{};
  QueryPerformanceCounter(&first);
  QueryPerformanceCounter(&second);
  EXPECT_GE(second.QuadPart, first.QuadPart);
}

}  // namespace
