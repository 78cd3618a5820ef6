// Float comparisons for the view's vectors and matrices.
#pragma once

#include <gtest/gtest.h>

#include <d3dx9math.h>

// Compares vectors and matrices component by component and returns a gtest AssertionResult, so
// that a failing EXPECT_TRUE prints the values. The tolerance is an absolute bound on each
// component, and 0 asks for equal values.
inline constexpr float kViewTolerance = 1e-4f;

inline ::testing::AssertionResult VectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                                             float tolerance = kViewTolerance) {
  const float d[3] = {actual.x - expected.x, actual.y - expected.y, actual.z - expected.z};
  for (float v : d) {
    // Stated as a negated range check so that NaN fails too: comparisons with NaN are false.
    if (!(v <= tolerance && v >= -tolerance)) {
      return ::testing::AssertionFailure()
             << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not ("
             << expected.x << ", " << expected.y << ", " << expected.z << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult MatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected,
                                             float tolerance = kViewTolerance) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float d = actual.m[r][c] - expected.m[r][c];
      if (!(d <= tolerance && d >= -tolerance)) {
        // Row and column are printed counting from 1, as in the member names: m[3][2] is reported
        // as element 43.
        return ::testing::AssertionFailure() << "element " << r + 1 << c + 1 << " is " << actual.m[r][c]
                                             << ", expected " << expected.m[r][c];
      }
    }
  }
  return ::testing::AssertionSuccess();
}
