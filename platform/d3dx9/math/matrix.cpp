// Matrix construction, products, inversion and decomposition.
#include <d3dx9math.h>

#include <cmath>

namespace {

// Direct3D's "invalid call" result (facility 0x876, code 2156).
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu);

// Returns the identity by value, so a local matrix can start as a neutral factor that leaves a
// product unchanged.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return out;
}

// The comparison is exact, with no tolerance: an element of 1.0000001 from rounding gives FALSE,
// as does a NaN, while -0.0 still counts as zero.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}

// Vectors are rows here, so the product applies m1 first and m2 second. The sum is built in a
// local because out may be the same matrix as m1 or m2, whose elements are still being read.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                  m1->m[i][3] * m2->m[3][j];
    }
  }
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, m1, m2);
  return D3DXMatrixTranspose(out, &r);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

namespace {

// Cofactor expansion in double precision: the 2x2 minors of the lower two rows and of
// the upper two rows are shared between all sixteen cofactors.
struct Cofactors {
  double c[4][4];  // c[i][j] = cofactor of element (i, j)
  // Kept in double so that D3DXMatrixInverse can test and divide by it before any narrowing to
  // float.
  double determinant;
};

// Computes the determinant and all cofactors in one pass for both D3DXMatrixDeterminant and
// D3DXMatrixInverse.
Cofactors ComputeCofactors(const D3DXMATRIX& a) {
  double m[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = a.m[i][j];

  // s0 to s5 are the minors of rows 0 and 1 for the column pairs 01, 02, 03, 12, 13 and 23. c0 to
  // c5 below use the same pairs in rows 2 and 3, so s0 and c5 cover complementary columns, as do
  // s1 and c4, and so on.
  const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  const double s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  const double s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  const double s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];

  Cofactors f;
  // A cofactor in row 0 or 1 leaves out that row, so it combines the other upper row with the c
  // minors. The sign is negative where i + j is odd.
  f.c[0][0] = m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3;
  f.c[0][1] = -(m[1][0] * c5 - m[1][2] * c2 + m[1][3] * c1);
  f.c[0][2] = m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0;
  f.c[0][3] = -(m[1][0] * c3 - m[1][1] * c1 + m[1][2] * c0);
  f.c[1][0] = -(m[0][1] * c5 - m[0][2] * c4 + m[0][3] * c3);
  f.c[1][1] = m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1;
  f.c[1][2] = -(m[0][0] * c4 - m[0][1] * c2 + m[0][3] * c0);
  f.c[1][3] = m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0;
  // For rows 2 and 3 the roles swap: the remaining lower row is combined with the s minors.
  f.c[2][0] = m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3;
  f.c[2][1] = -(m[3][0] * s5 - m[3][2] * s2 + m[3][3] * s1);
  f.c[2][2] = m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0;
  f.c[2][3] = -(m[3][0] * s3 - m[3][1] * s1 + m[3][2] * s0);
  f.c[3][0] = -(m[2][1] * s5 - m[2][2] * s4 + m[2][3] * s3);
  f.c[3][1] = m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1;
  f.c[3][2] = -(m[2][0] * s4 - m[2][1] * s2 + m[2][3] * s0);
  f.c[3][3] = m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0;
  // Each upper minor is multiplied by its complementary lower one. For a diagonal matrix 2, 3, 4,
  // 5 only s0 = 6 and c5 = 20 are non-zero, which gives 120.
  f.determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  return f;
}

}  // namespace

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  return static_cast<FLOAT>(ComputeCofactors(*m).determinant);
}

// Returns null and leaves out untouched when there is no usable inverse. The determinant is
// written before that test, so the caller gets it in either case.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
  const Cofactors f = ComputeCofactors(*m);
  if (determinant != nullptr) *determinant = static_cast<FLOAT>(f.determinant);
  // Only an exact zero, an infinity or a NaN is rejected; a nearly singular matrix is still
  // inverted and can yield very large elements.
  if (f.determinant == 0.0 || !std::isfinite(f.determinant)) return nullptr;
  const double inv = 1.0 / f.determinant;
  D3DXMATRIX r;
  // The swapped indices transpose the cofactors. For a diagonal matrix 2, 4, 5, 1 the determinant
  // is 40 and the first cofactor 20, so the first element becomes 0.5.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<FLOAT>(f.c[j][i] * inv);  // adjugate / det
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
  D3DXMatrixIdentity(out);
  out->_11 = sx;
  out->_22 = sy;
  out->_33 = sz;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  D3DXMatrixIdentity(out);
  // The offset sits in the fourth row because points are row vectors (x, y, z, 1); a direction
  // with w = 0 is not moved.
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

// The angle is in radians. A positive angle turns +y towards +z: at a quarter turn (0, 1, 0)
// becomes (0, 0, 1).
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_22 = c;
  out->_23 = s;
  out->_32 = -s;
  out->_33 = c;
  return out;
}

// A positive angle turns +z towards +x, so the negative sine is in the first row here, unlike in
// the X and Z rotations.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_13 = -s;
  out->_31 = s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_12 = s;
  out->_21 = -s;
  out->_22 = c;
  return out;
}

// Rodrigues' formula for an axis of any non-zero length. With axis (0, 0, 1) it reduces to
// D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  const FLOAT c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  D3DXMatrixIdentity(out);
  // A zero axis has no direction, so the identity is returned; the formula below would instead
  // scale everything by the cosine.
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return out;
  out->_11 = t * n.x * n.x + c;
  out->_12 = t * n.x * n.y + s * n.z;
  out->_13 = t * n.x * n.z - s * n.y;
  out->_21 = t * n.x * n.y - s * n.z;
  out->_22 = t * n.y * n.y + c;
  out->_23 = t * n.y * n.z + s * n.x;
  out->_31 = t * n.x * n.z + s * n.y;
  out->_32 = t * n.y * n.z - s * n.x;
  out->_33 = t * n.z * n.z + c;
  return out;
}

// Expects a unit quaternion and does not normalise it. Each term is a product of two components,
// so q and -q give the same matrix. For (0, 0, 0.7071, 0.7071), _11 is about 0 and _12 about 1, a
// quarter turn about z.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  const FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  D3DXMatrixIdentity(out);
  out->_11 = 1.0f - 2.0f * (y * y + z * z);
  out->_12 = 2.0f * (x * y + z * w);
  out->_13 = 2.0f * (x * z - y * w);
  out->_21 = 2.0f * (x * y - z * w);
  out->_22 = 1.0f - 2.0f * (x * x + z * z);
  out->_23 = 2.0f * (y * z + x * w);
  out->_31 = 2.0f * (x * z + y * w);
  out->_32 = 2.0f * (y * z - x * w);
  out->_33 = 1.0f - 2.0f * (x * x + y * y);
  return out;
}

// Roll is applied first, then pitch, then yaw, the reverse of the parameter order. Matrix products
// do not commute, so another order gives another orientation.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX rz, rx, ry;
  D3DXMatrixRotationZ(&rz, roll);
  D3DXMatrixRotationX(&rx, pitch);
  D3DXMatrixRotationY(&ry, yaw);
  *out = rz * rx * ry;
  return out;
}

// A null pointer drops its factor from the product; if all are null the result is the identity.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                            const D3DXQUATERNION* scalingRotation,
                                            const D3DXVECTOR3* scaling, const D3DXVECTOR3* rotationCenter,
                                            const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  // M = Sc^-1 * Sr^-1 * S * Sr * Sc * Rc^-1 * R * Rc * T
  D3DXMATRIX result = Identity();
  D3DXMATRIX t;
  if (scaling != nullptr) {
    D3DXMATRIX sr = Identity(), srInverse = Identity();
    if (scalingRotation != nullptr) {
      D3DXMatrixRotationQuaternion(&sr, scalingRotation);
      // The transpose stands in for the inverse, which holds only for a pure rotation and so needs
      // a unit scalingRotation.
      D3DXMatrixTranspose(&srInverse, &sr);
    }
    D3DXMATRIX sc = Identity(), scInverse = Identity();
    if (scalingCenter != nullptr) {
      D3DXMatrixTranslation(&sc, scalingCenter->x, scalingCenter->y, scalingCenter->z);
      D3DXMatrixTranslation(&scInverse, -scalingCenter->x, -scalingCenter->y, -scalingCenter->z);
    }
    D3DXMatrixScaling(&t, scaling->x, scaling->y, scaling->z);
    // With centre (1, 0, 0) and scale 2, the centre stays where it is and (2, 0, 0) moves to (3,
    // 0, 0).
    result = scInverse * srInverse * t * sr * sc;
  }
  // A rotation centre given without a rotation has no effect, since its two translations would
  // cancel out.
  if (rotation != nullptr) {
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, rotation);
    if (rotationCenter != nullptr) {
      D3DXMATRIX rc, rcInverse;
      D3DXMatrixTranslation(&rcInverse, -rotationCenter->x, -rotationCenter->y, -rotationCenter->z);
      D3DXMatrixTranslation(&rc, rotationCenter->x, rotationCenter->y, rotationCenter->z);
      result = result * rcInverse * r * rc;
    } else {
      result = result * r;
    }
  }
  // Adding to the fourth row equals multiplying by T on the right, because the fourth column is
  // still (0, 0, 0, 1).
  if (translation != nullptr) {
    result._41 += translation->x;
    result._42 += translation->y;
    result._43 += translation->z;
  }
  *out = result;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling,
                                                  const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation,
                                                  const D3DXVECTOR3* translation) {
  // A uniform scale is the same along all axes, so it needs no scaling rotation; it is centred on
  // the origin and applied before the rotation.
  const D3DXVECTOR3 s(scaling, scaling, scaling);
  return D3DXMatrixTransformation(out, nullptr, nullptr, &s, rotationCenter, rotation, translation);
}

namespace {

// Builds the inverse of the camera's placement: the axes become columns, and the last row brings
// eye to the origin. This requires the axes to be unit length and mutually perpendicular.
D3DXMATRIX* ViewFromAxes(D3DXMATRIX* out, const D3DXVECTOR3& xaxis, const D3DXVECTOR3& yaxis,
                         const D3DXVECTOR3& zaxis, const D3DXVECTOR3& eye) {
  *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f,
                    xaxis.y, yaxis.y, zaxis.y, 0.0f,
                    xaxis.z, yaxis.z, zaxis.z, 0.0f,
                    -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1.0f);
  return out;
}

// Neither forward nor up needs unit length, and up need not be perpendicular to forward. They must
// not be parallel, though, as their cross product is then zero and gives no x axis.
D3DXMATRIX* LookAlong(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& forward,
                      const D3DXVECTOR3& up) {
  D3DXVECTOR3 zaxis, xaxis, yaxis, cross;
  D3DXVec3Normalize(&zaxis, &forward);
  D3DXVec3Cross(&cross, &up, &zaxis);
  D3DXVec3Normalize(&xaxis, &cross);
  // No normalisation is needed, since zaxis and xaxis are already perpendicular unit vectors.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  return ViewFromAxes(out, xaxis, yaxis, zaxis, eye);
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  const D3DXVECTOR3 e = *eye;
  return LookAlong(out, e, *at - e, *up);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  const D3DXVECTOR3 e = *eye;
  // The z axis points from the target back to the eye, so what lies ahead has negative view z, as
  // D3DXMatrixPerspectiveFovRH expects.
  return LookAlong(out, e, e - *at, *up);
}

// fovy is the full vertical angle in radians, and aspect is width over height. The output w equals
// view z, so after the divide depth runs from 0 at zn to 1 at zf. The planes must differ, and zn
// must not be 0, or every depth becomes 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  const FLOAT yScale = 1.0f / std::tan(fovy * 0.5f);
  const FLOAT xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0,
                    0, yScale, 0, 0,
                    0, 0, zf / (zf - zn), 1.0f,
                    0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

// Here w is -z, so points with negative view z get a positive w; z = -zn maps to depth 0 and z =
// -zf to 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  const FLOAT yScale = 1.0f / std::tan(fovy * 0.5f);
  const FLOAT xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0,
                    0, yScale, 0, 0,
                    0, 0, zf / (zn - zf), -1.0f,
                    0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// w stays 1, so depth is linear: with zn = 1 and zf = 5, z = 3 gives 0.5. The sizes w and h are
// those of the view volume, with x = w / 2 landing on 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f / w, 0, 0, 0,
                    0, 2.0f / h, 0, 0,
                    0, 0, 1.0f / (zf - zn), 0,
                    0, 0, zn / (zn - zf), 1.0f);
  return out;
}

// Splits a matrix of the form scale * rotation * translation. Failures return before any output is
// written. Shear is not detected, as the rows are only measured and normalised.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation,
                                   D3DXVECTOR3* outTranslation, const D3DXMATRIX* m) {
  if (outScale == nullptr || outRotation == nullptr || outTranslation == nullptr || m == nullptr)
    return kInvalidCall;
  D3DXVECTOR3 rows[3] = {D3DXVECTOR3(m->_11, m->_12, m->_13), D3DXVECTOR3(m->_21, m->_22, m->_23),
                         D3DXVECTOR3(m->_31, m->_32, m->_33)};
  D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  // A zero-length row has lost its direction, so no rotation can be recovered from it.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return kInvalidCall;
  // A reflection cannot be a rotation: fold it into the x scale.
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &rows[0], &rows[1]);
  // The triple product has the sign of the 3x3 determinant. For a diagonal 1, 1, -1 the scale
  // becomes (-1, 1, 1) and the rotation a half turn about y.
  if (D3DXVec3Dot(&cross, &rows[2]) < 0.0f) scale.x = -scale.x;
  // Dividing by the signed scale also flips the first row of a reflection, which must happen
  // before the quaternion conversion because that expects a proper rotation.
  rows[0] /= scale.x;
  rows[1] /= scale.y;
  rows[2] /= scale.z;
  D3DXMATRIX rotation(rows[0].x, rows[0].y, rows[0].z, 0,
                      rows[1].x, rows[1].y, rows[1].z, 0,
                      rows[2].x, rows[2].y, rows[2].z, 0,
                      0, 0, 0, 1);
  *outTranslation = D3DXVECTOR3(m->_41, m->_42, m->_43);
  *outScale = scale;
  D3DXQuaternionRotationMatrix(outRotation, &rotation);
  return S_OK;
}
