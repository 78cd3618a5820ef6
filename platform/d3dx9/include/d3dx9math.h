// D3DX math: vectors, matrices, quaternions and colours.
//
// Conventions are Direct3D's: vectors are rows and are multiplied on the left of a
// matrix (v' = v * M), so M1 * M2 applies M1 first; the coordinate system is
// left-handed, and a positive rotation angle turns clockwise when looking along the
// axis towards the origin. Every function that writes through an output pointer
// accepts that pointer aliasing any of its inputs, and returns it.
#pragma once

#include <cmath>

#include <d3d9.h>

// D3DVECTOR, D3DCOLORVALUE and D3DMATRIX, which the D3DX types extend, come from
// Direct3D's own header.

#define D3DX_PI (3.14159265358979323846f)
// Both operands are float, so the quotient (about 0.3183) is computed in single precision. The
// outer brackets keep it one unit inside a larger expression such as x / D3DX_1BYPI.
#define D3DX_1BYPI (1.0f / D3DX_PI)
// The argument is bracketed, so a sum can be passed: D3DXToRadian(45 + 45) gives about 1.5708. The
// angle parameters below take radians, so degree values go through this first.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

// Declared ahead of their definitions because the multiply functions are prototyped before the
// types are complete, and the inline operators inside the types call those functions.
struct D3DXMATRIX;
struct D3DXQUATERNION;

// ---------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------

struct D3DXVECTOR2 {
  // The order of the members matters: the pointer conversions below hand out &x and callers index
  // from there, so y has to follow x directly with nothing in between.
  FLOAT x;
  FLOAT y;

  // Defaulted, so a plain local "D3DXVECTOR2 v;" holds indeterminate values until it is assigned,
  // while "D3DXVECTOR2 v{}" is zeroed. The other types here with a defaulted constructor behave
  // the same way.
  D3DXVECTOR2() = default;
  // Reads two floats from values, which must point at that many. It is explicit so that a float
  // pointer does not turn into a vector unnoticed in a call.
  explicit D3DXVECTOR2(const FLOAT* values) : x(values[0]), y(values[1]) {}
  D3DXVECTOR2(FLOAT vx, FLOAT vy) : x(vx), y(vy) {}

  // Lets a vector be passed where a float array is expected and be indexed as one. The pointer
  // refers to the object itself, so writes through it change the vector and it is valid only as
  // long as the vector is.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) { x += v.x; y += v.y; return *this; }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) { x -= v.x; y -= v.y; return *this; }
  D3DXVECTOR2& operator*=(FLOAT f) { x *= f; y *= f; return *this; }
  // Each component is divided directly and f is not tested: with IEEE floats a zero f gives
  // infinities, or NaN for a component that is itself zero.
  D3DXVECTOR2& operator/=(FLOAT f) { x /= f; y /= f; return *this; }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return {-x, -y}; }

  D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return {x + v.x, y + v.y}; }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return {x - v.x, y - v.y}; }
  D3DXVECTOR2 operator*(FLOAT f) const { return {x * f, y * f}; }
  D3DXVECTOR2 operator/(FLOAT f) const { return {x / f, y / f}; }
  friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return {f * v.x, f * v.y}; }

  // Exact comparison with no tolerance. Results reached by different arithmetic can differ in the
  // last bit and compare unequal; 0 and -0 compare equal, and a vector holding a NaN is not equal
  // even to itself.
  bool operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
  // Defined as the negation of ==, so the two can never disagree; with a NaN component this
  // returns true.
  bool operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }
};
using LPD3DXVECTOR2 = D3DXVECTOR2*;

// Adds functions but no data to D3DVECTOR, so it keeps that type's size and layout. A data member
// or virtual function added here would break code that treats arrays of one as arrays of the
// other.
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  explicit D3DXVECTOR3(const FLOAT* values) : D3DVECTOR{values[0], values[1], values[2]} {}
  // Lets a plain D3DVECTOR, for example a field of a Direct3D structure, be used directly in the
  // operators below, which take const D3DXVECTOR3&.
  D3DXVECTOR3(const D3DVECTOR& v) : D3DVECTOR(v) {}  // NOLINT: implicit as in the published API
  D3DXVECTOR3(FLOAT vx, FLOAT vy, FLOAT vz) : D3DVECTOR{vx, vy, vz} {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  D3DXVECTOR3& operator*=(FLOAT f) { x *= f; y *= f; z *= f; return *this; }
  D3DXVECTOR3& operator/=(FLOAT f) { x /= f; y /= f; z /= f; return *this; }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }

  D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  D3DXVECTOR3 operator*(FLOAT f) const { return {x * f, y * f, z * f}; }
  D3DXVECTOR3 operator/(FLOAT f) const { return {x / f, y / f, z / f}; }
  // A member operator needs the vector on its left, so the scalar-first form is a friend. Being
  // defined inside the class, it is found through its vector argument.
  friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return {f * v.x, f * v.y, f * v.z}; }

  bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};
using LPD3DXVECTOR3 = D3DXVECTOR3*;

struct D3DXVECTOR4 {
  FLOAT x;
  FLOAT y;
  FLOAT z;
  FLOAT w;

  D3DXVECTOR4() = default;
  explicit D3DXVECTOR4(const FLOAT* values) : x(values[0]), y(values[1]), z(values[2]), w(values[3]) {}
  // Extends a three-component vector with a chosen w: 1 makes it a point that a matrix translates,
  // 0 a direction that translation leaves alone.
  D3DXVECTOR4(const D3DVECTOR& v, FLOAT vw) : x(v.x), y(v.y), z(v.z), w(vw) {}
  D3DXVECTOR4(FLOAT vx, FLOAT vy, FLOAT vz, FLOAT vw) : x(vx), y(vy), z(vz), w(vw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
  D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
  D3DXVECTOR4& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXVECTOR4& operator/=(FLOAT f) { x /= f; y /= f; z /= f; w /= f; return *this; }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return {-x, -y, -z, -w}; }

  D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const { return {x - v.x, y - v.y, z - v.z, w - v.w}; }
  D3DXVECTOR4 operator*(FLOAT f) const { return {x * f, y * f, z * f, w * f}; }
  D3DXVECTOR4 operator/(FLOAT f) const { return {x / f, y / f, z / f, w / f}; }
  friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) { return {f * v.x, f * v.y, f * v.z, f * v.w}; }

  // w takes part as well, so (1, 2, 3, 1) and (2, 4, 6, 2) are unequal although they describe the
  // same point after division by w.
  bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
using LPD3DXVECTOR4 = D3DXVECTOR4*;

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);

// Sixteen floats stored row by row, with no data beyond D3DMATRIX. As vectors are rows multiplied
// on the left, the translation sits in the fourth row (_41, _42, _43), not in the fourth column.
struct D3DXMATRIX : public D3DMATRIX {
  // Leaves the elements indeterminate rather than setting the identity; call D3DXMatrixIdentity
  // when a neutral starting matrix is needed.
  D3DXMATRIX() = default;
  explicit D3DXMATRIX(const FLOAT* values) {
    // i / 4 is the row and i % 4 the column, so values must hold 16 floats in row order: values[6]
    // goes to m[1][2], which is _23, and values[12] to m[3][0], which is _41. A column-major
    // source has to be transposed first.
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = values[i];
  }
  D3DXMATRIX(const D3DMATRIX& other) : D3DMATRIX(other) {}  // NOLINT: implicit as published
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14,
             FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
             FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34,
             FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
    _11 = f11; _12 = f12; _13 = f13; _14 = f14;
    _21 = f21; _22 = f22; _23 = f23; _24 = f24;
    _31 = f31; _32 = f32; _33 = f33; _34 = f34;
    _41 = f41; _42 = f42; _43 = f43; _44 = f44;
  }

  // Indices count from zero while the member names count from one: (3, 0) is _41. Neither index is
  // range-checked, so both must be below 4.
  FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }

  // The matrix is output and first input at once, which relies on D3DXMatrixMultiply accepting
  // aliased pointers. The transform already held is applied first and other second, so world *=
  // view gives world * view.
  D3DXMATRIX& operator*=(const D3DXMATRIX& other) { D3DXMatrixMultiply(this, this, &other); return *this; }
  D3DXMATRIX& operator+=(const D3DXMATRIX& other) {
    // Each element depends only on its own position in the two matrices, so adding a matrix to
    // itself works and simply doubles it.
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] += other.m[i / 4][i % 4];
    return *this;
  }
  D3DXMATRIX& operator-=(const D3DXMATRIX& other) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] -= other.m[i / 4][i % 4];
    return *this;
  }
  // Scales all 16 elements, _44 included. This is not the same as combining with a scaling matrix:
  // doubling the identity puts 2 in w as well, and the factor cancels once the result is divided
  // by w.
  D3DXMATRIX& operator*=(FLOAT f) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] *= f;
    return *this;
  }
  D3DXMATRIX& operator/=(FLOAT f) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] /= f;
    return *this;
  }

  D3DXMATRIX operator+() const { return *this; }
  D3DXMATRIX operator-() const { D3DXMATRIX r = *this; r *= -1.0f; return r; }

  // r starts out uninitialised and is filled completely by D3DXMatrixMultiply. The product is not
  // commutative: in a * b the transform a acts first.
  D3DXMATRIX operator*(const D3DXMATRIX& other) const { D3DXMATRIX r; D3DXMatrixMultiply(&r, this, &other); return r; }
  D3DXMATRIX operator+(const D3DXMATRIX& other) const { D3DXMATRIX r = *this; r += other; return r; }
  D3DXMATRIX operator-(const D3DXMATRIX& other) const { D3DXMATRIX r = *this; r -= other; return r; }
  D3DXMATRIX operator*(FLOAT f) const { D3DXMATRIX r = *this; r *= f; return r; }
  D3DXMATRIX operator/(FLOAT f) const { D3DXMATRIX r = *this; r /= f; return r; }
  friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

  bool operator==(const D3DXMATRIX& other) const {
    // Stops at the first differing element. The comparison is exact, so a matrix multiplied by its
    // computed inverse need not compare equal to the identity.
    for (int i = 0; i < 16; ++i)
      if (m[i / 4][i % 4] != other.m[i / 4][i % 4]) return false;
    return true;
  }
  bool operator!=(const D3DXMATRIX& other) const { return !(*this == other); }
};
using LPD3DXMATRIX = D3DXMATRIX*;

// ---------------------------------------------------------------------------
// Quaternions: (x, y, z) = sin(angle / 2) * axis, w = cos(angle / 2).
// ---------------------------------------------------------------------------

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                              const D3DXQUATERNION* q2);

// Holds the same four floats as D3DXVECTOR4 but is a separate type, because * between two
// quaternions must compose rotations rather than work on components. Functions that treat a value
// as a rotation expect unit length.
struct D3DXQUATERNION {
  FLOAT x;
  FLOAT y;
  FLOAT z;
  FLOAT w;

  // Does not produce the identity rotation: a plain local is indeterminate and "{}" gives four
  // zeros, which is no rotation at all. D3DXQuaternionIdentity sets (0, 0, 0, 1).
  D3DXQUATERNION() = default;
  explicit D3DXQUATERNION(const FLOAT* values) : x(values[0]), y(values[1]), z(values[2]), w(values[3]) {}
  // The scalar part comes last. A quarter turn about z is (0, 0, 0.7071, 0.7071), the sine and
  // cosine of 45 degrees, half the turn.
  D3DXQUATERNION(FLOAT qx, FLOAT qy, FLOAT qz, FLOAT qw) : x(qx), y(qy), z(qz), w(qw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
  D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
  // Appends q: the rotation already held happens first, then q. As with the matrix operator, this
  // depends on the multiply function allowing its output to alias an input.
  D3DXQUATERNION& operator*=(const D3DXQUATERNION& q) { D3DXQuaternionMultiply(this, this, &q); return *this; }
  D3DXQUATERNION& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXQUATERNION& operator/=(FLOAT f) { x /= f; y /= f; z /= f; w /= f; return *this; }

  D3DXQUATERNION operator+() const { return *this; }
  // Negates all four components, which gives the same rotation and not the reverse one. To undo a
  // unit rotation use D3DXQuaternionConjugate, which keeps the sign of w.
  D3DXQUATERNION operator-() const { return {-x, -y, -z, -w}; }

  // A plain component sum, useful for blending but in general not of unit length: normalise the
  // result before using it as a rotation.
  D3DXQUATERNION operator+(const D3DXQUATERNION& q) const { return {x + q.x, y + q.y, z + q.z, w + q.w}; }
  D3DXQUATERNION operator-(const D3DXQUATERNION& q) const { return {x - q.x, y - q.y, z - q.z, w - q.w}; }
  D3DXQUATERNION operator*(const D3DXQUATERNION& q) const { D3DXQUATERNION r; D3DXQuaternionMultiply(&r, this, &q); return r; }
  D3DXQUATERNION operator*(FLOAT f) const { return {x * f, y * f, z * f, w * f}; }
  D3DXQUATERNION operator/(FLOAT f) const { return {x / f, y / f, z / f, w / f}; }
  friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return {f * q.x, f * q.y, f * q.z, f * q.w}; }

  // Compares stored components, not rotations: q and -q turn a vector identically but are unequal
  // here.
  bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
using LPD3DXQUATERNION = D3DXQUATERNION*;

// ---------------------------------------------------------------------------
// Planes and colours
// ---------------------------------------------------------------------------

struct D3DXPLANE {
  FLOAT a;
  FLOAT b;
  FLOAT c;
  FLOAT d;

  D3DXPLANE() = default;
  D3DXPLANE(FLOAT pa, FLOAT pb, FLOAT pc, FLOAT pd) : a(pa), b(pb), c(pc), d(pd) {}
  // Coefficients are compared as stored, so (1, 0, 0, 1) and its scaled copy (2, 0, 0, 2) are
  // unequal although both describe the same plane.
  bool operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  bool operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};
using LPD3DXPLANE = D3DXPLANE*;

// A colour with float channels in [0, 1] (not clamped). Converts to and from a packed
// 0xAARRGGBB value.
struct D3DXCOLOR {
  // In memory the channels run r, g, b, a, whereas the packed form has alpha in its top byte and
  // blue in its lowest. Converting between the two therefore has to move channels, not just
  // rescale them.
  FLOAT r;
  FLOAT g;
  FLOAT b;
  FLOAT a;

  D3DXCOLOR() = default;
  // Each byte is isolated and divided by 255, so 0xff becomes exactly 1. For 0x80FF4000 the result
  // is r = 1, g = 0.251, b = 0 and a = 0.502. A value written without its top byte, such as
  // 0xFF0000, gets alpha 0.
  D3DXCOLOR(DWORD argb)  // NOLINT: implicit as published
      : r(static_cast<FLOAT>((argb >> 16) & 0xff) / 255.0f),
        g(static_cast<FLOAT>((argb >> 8) & 0xff) / 255.0f),
        b(static_cast<FLOAT>(argb & 0xff) / 255.0f),
        a(static_cast<FLOAT>((argb >> 24) & 0xff) / 255.0f) {}
  D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}  // NOLINT
  D3DXCOLOR(FLOAT cr, FLOAT cg, FLOAT cb, FLOAT ca) : r(cr), g(cg), b(cb), a(ca) {}

  // Packs the colour, limiting each channel to a byte first. A value that came from the DWORD
  // constructor returns unchanged, since the rounding absorbs the small error of dividing by 255
  // and multiplying back.
  operator DWORD() const {
    auto channel = [](FLOAT v) -> DWORD {
      // Written as a negated test so that NaN, for which every comparison is false, also ends up
      // as 0. Converting a NaN or a sufficiently negative float to an unsigned integer would be
      // undefined behaviour.
      if (!(v > 0.0f)) return 0;
      // Keeps the result within eight bits. Without this limit 1.5 would become 383 (0x17F), and
      // its ninth bit would run into the neighbouring channel when the bytes are combined.
      if (v >= 1.0f) return 255;
      // Adding 0.5 turns the truncating cast into rounding to nearest: 0.5 gives 127.5 + 0.5 =
      // 128, not 127.
      return static_cast<DWORD>(v * 255.0f + 0.5f);
    };
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
  }
  operator D3DCOLORVALUE() const { return {r, g, b, a}; }
  operator FLOAT*() { return &r; }
  operator const FLOAT*() const { return &r; }

  // Works on alpha too and does not limit the result: 0.75 + 0.5 stays 1.25, so later steps can
  // bring it back into range. Limiting happens only on conversion to DWORD.
  D3DXCOLOR operator+(const D3DXCOLOR& c) const { return {r + c.r, g + c.g, b + c.b, a + c.a}; }
  D3DXCOLOR operator-(const D3DXCOLOR& c) const { return {r - c.r, g - c.g, b - c.b, a - c.a}; }
  // Alpha is scaled with the colour channels; to dim a colour without making it more transparent,
  // restore a afterwards.
  D3DXCOLOR operator*(FLOAT f) const { return {r * f, g * f, b * f, a * f}; }
  friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }
  bool operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const D3DXCOLOR& c) const { return !(*this == c); }
};
using LPD3DXCOLOR = D3DXCOLOR*;

// ---------------------------------------------------------------------------
// Vector functions
// ---------------------------------------------------------------------------

inline FLOAT D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
// Leaves out the square root, so it is the cheaper choice for comparing distances: for (3, 4) it
// returns 25 where D3DXVec2Length returns 5. Compare it with a squared limit.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v->x * v->x + v->y * v->y; }
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// The sum is built as a temporary before it is assigned, so out may be a or b. The other inline
// functions here that write through out also complete their result before storing it.
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = *a + *b;
  return out;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = *a - *b;
  return out;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* out, const D3DXVECTOR2* v, FLOAT s) {
  *out = *v * s;
  return out;
}
// s is not limited to [0, 1]; values outside it extrapolate along the line. From 2 to 10 with s =
// 0.25 a component becomes 2 + 0.25 * 8 = 4, and with s = 1.5 it becomes 14.
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s) {
  *out = D3DXVECTOR2(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y));
  return out;
}
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v);

inline FLOAT D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
// For unit vectors this is the cosine of the angle between them; otherwise it is also scaled by
// both lengths. Zero means perpendicular, negative an angle above 90 degrees.
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}
inline D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  // Each component of the product needs two components of both inputs, so the result is completed
  // in r before out is written; storing x straight into an aliased input would spoil y and z. The
  // order matters: x cross y is (0, 0, 1), and swapping them gives (0, 0, -1).
  const D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  *out = r;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a + *b;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a - *b;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, FLOAT s) {
  *out = *v * s;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s) {
  *out = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return out;
}
// Chooses per component, so the result may equal neither input: (1, 5, 3) and (2, 4, 3) give (1,
// 4, 3). Repeated over a set of points, with D3DXVec3Maximize as its partner, it yields the
// corners of the bounding box. When a comparison involves a NaN, the component of b is taken.
inline D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y, a->z < b->z ? a->z : b->z);
  return out;
}
inline D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y, a->z > b->z ? a->z : b->z);
  return out;
}

// Scales v to unit length; a zero vector stays zero.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
// (x, y, z, 1) * m, divided by the resulting w.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 0) * m: rotates and scales, ignores translation.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 1) * m, keeping w.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Array forms: `count` vectors read every `inStride` bytes and written every `outStride` bytes.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                UINT inStride, const D3DXMATRIX* m, UINT count);
// Meant for directions held in interleaved vertices, where the stride is the full vertex size; for
// tightly packed vectors it is sizeof(D3DXVECTOR3), 12 bytes.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT inStride, const D3DXMATRIX* m, UINT count);

inline FLOAT D3DXVec4Length(const D3DXVECTOR4* v) {
  return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w);
}
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
// Interpolates w like the other components and does not divide by it, so homogeneous points with
// different w values are blended before projection.
inline D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s) {
  *out = D3DXVECTOR4(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z),
                     a->w + s * (b->w - a->w));
  return out;
}
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v);
// Uses the w stored in v, whereas the three-component transforms supply 1 or 0 themselves. The
// result keeps its own w and is not divided by it.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);

// ---------------------------------------------------------------------------
// Matrix functions
// ---------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out);
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m);
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m);
// Returns null (and leaves out untouched) when m is singular. determinant may be null.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m);
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// Gives the transpose of m1 * m2 in one call, the form needed when a shader expects its matrix
// constants column by column.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle);
// The axis need not be unit length; a zero axis gives the identity.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle);
// The rotation of a unit quaternion.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Roll about z, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Scaling about a centre in a rotated frame, rotation about a centre, then translation.
// Any argument may be null and then means "none".
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                            const D3DXQUATERNION* scalingRotation,
                                            const D3DXVECTOR3* scaling, const D3DXVECTOR3* rotationCenter,
                                            const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation);
// Scale by the factor s, rotate about the centre, translate. Any pointer may be null.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling,
                                                  const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation,
                                                  const D3DXVECTOR3* translation);
// Builds a view matrix that puts eye at the origin and looks along +z. The side axis comes from a
// cross product with up, so up need not be perpendicular to the viewing direction but must not be
// parallel to it, and eye and at must differ.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// The right-handed counterpart: the camera looks along -z. Pair it with the RH projection, since
// mixing the two conventions puts the visible scene behind the camera.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// fovy is the vertical field of view in radians; depth maps to [0, 1].
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
// w and h are the width and height of the view volume in view-space units, not pixels. There is no
// perspective, so size does not change with depth.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// Splits m into scale, rotation and translation such that m = S * R * T. A matrix with
// a reflection yields a negative x scale. Fails with D3DERR_INVALIDCALL when a scale
// is zero.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation,
                                   D3DXVECTOR3* outTranslation, const D3DXMATRIX* m);

// ---------------------------------------------------------------------------
// Quaternion functions
// ---------------------------------------------------------------------------

inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
  return out;
}
// An exact test: (0, 0, 0, -1) is the same rotation yet gives FALSE, and so does a computed result
// that is off by one rounding step.
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* q) {
  return (q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f) ? TRUE : FALSE;
}
inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) {
  return std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
}
inline FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* q) {
  return q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w;
}
// For unit quaternions, a negative result means that they lie on opposite halves of the sphere;
// negating one of them selects the shorter arc before blending.
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
// Reverses the axis and keeps w. For a unit quaternion that is the opposite rotation; for other
// lengths the true inverse also divides by the squared length, which is the job of
// D3DXQuaternionInverse.
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}

// D3DXQuaternionMultiply (declared with the quaternion type) gives the rotation q1
// followed by the rotation q2: as matrices, M(q1) * M(q2).
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// Takes the whole rotation angle; the halving belongs to the quaternion form. An angle of D3DX_PI
// about x therefore gives approximately (1, 0, 0, 0).
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle);
// The rotation part of m (which should hold no scale or shear).
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m);
// The parameter order is not the order of application: as in the matrix version, roll comes first,
// then pitch, then yaw.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the shorter arc.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                           const D3DXQUATERNION* q2, FLOAT t);
// Unlike the other functions that produce a vector or quaternion, this takes its input first and
// returns nothing. As w is the cosine of half the angle, w = 0.7071 corresponds to an angle of
// about 1.5708.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle);

// ---------------------------------------------------------------------------
// Colour functions
// ---------------------------------------------------------------------------

inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s) {
  *out = D3DXCOLOR(a->r + s * (b->r - a->r), a->g + s * (b->g - a->g), a->b + s * (b->b - a->b),
                   a->a + s * (b->a - a->a));
  return out;
}
// Multiplies channel by channel, alpha included, as when a light tints a material. White with
// alpha 1 leaves the other colour unchanged and a zero channel removes it; inputs within [0, 1]
// give a result within [0, 1].
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return out;
}
