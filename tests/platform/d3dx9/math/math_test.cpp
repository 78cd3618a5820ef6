// D3DX math against hand-computed values: row vectors, left-handed, M1 * M2 applies M1 first.
#include <d3dx9math.h>

#include <gtest/gtest.h>

namespace {

// Checks the D3DX vector, matrix and quaternion functions, mostly by applying a result to a known
// point or by reaching the same transform along two routes. The helpers compare within a
// tolerance, because the values pass through float trigonometry. Rotations given as quaternions
// are usually turned into matrices before comparison, since q and -q are the same rotation but
// differ in every component. The tests share no state and can run in any order.
constexpr float kEps = 1e-5f;

void ExpectNear(const D3DXVECTOR3& v, float x, float y, float z, float eps = kEps) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float eps = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << "at " << r << "," << c;
}

// Treats v as a point with w = 1 and divides by the resulting w, so it serves projections as well
// as affine matrices.
D3DXVECTOR3 Apply(const D3DXMATRIX& m, D3DXVECTOR3 v) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

TEST(MathTest, RotationsTurnAxesTheLeftHandedWay) {
  D3DXMATRIX m;
  const float quarter = D3DX_PI / 2;
  // D3DX functions return their output pointer, so the result can be dereferenced within the same
  // expression.
  ExpectNear(Apply(*D3DXMatrixRotationX(&m, quarter), {0, 1, 0}), 0, 0, 1);
  ExpectNear(Apply(*D3DXMatrixRotationY(&m, quarter), {0, 0, 1}), 1, 0, 0);
  ExpectNear(Apply(*D3DXMatrixRotationZ(&m, quarter), {1, 0, 0}), 0, 1, 0);

  // Axis rotations agree with the single-axis ones, and a non-unit axis is normalised.
  D3DXMATRIX axis, single;
  const D3DXVECTOR3 y(0, 5, 0);
  ExpectMatrixNear(*D3DXMatrixRotationAxis(&axis, &y, 0.7f), *D3DXMatrixRotationY(&single, 0.7f));

  // Yaw-pitch-roll is roll, then pitch, then yaw.
  D3DXMATRIX rz, rx, ry, ypr;
  D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, -0.4f, 1.1f);
  // Each factor needs its own matrix: the calls return pointers to their outputs, so a shared one
  // would be overwritten before the product is formed.
  ExpectMatrixNear(ypr, *D3DXMatrixRotationZ(&rz, 1.1f) * *D3DXMatrixRotationX(&rx, -0.4f) *
                            *D3DXMatrixRotationY(&ry, 0.3f));
}

TEST(MathTest, MultiplyAppliesLeftOperandFirstAndAllowsAliasing) {
  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, 1, 2, 3);
  D3DXMatrixScaling(&s, 2, 2, 2);
  // (1+1)*2, (1+2)*2, (1+3)*2 gives 4, 6, 8; the other order gives 1*2+1, 1*2+2, 1*2+3.
  ExpectNear(Apply(t * s, {1, 1, 1}), 4, 6, 8);  // translate, then scale
  ExpectNear(Apply(s * t, {1, 1, 1}), 3, 4, 5);  // scale, then translate

  // The output is the left operand here and the right operand below; writing elements before all
  // inputs are read would spoil either product.
  D3DXMATRIX m = t;
  D3DXMatrixMultiply(&m, &m, &s);
  ExpectMatrixNear(m, t * s);
  m = s;
  D3DXMatrixMultiply(&m, &t, &m);
  ExpectMatrixNear(m, t * s);
}

TEST(MathTest, TransformCoordDividesByWAndNormalIgnoresTranslation) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 5, 6, 7);
  m._44 = 2.0f;
  const D3DXVECTOR3 v(1, 2, 3);
  // The point becomes (6, 8, 10) with w = 2, hence (3, 4, 5) after the division.
  ExpectNear(Apply(m, v), 3, 4, 5);
  D3DXVECTOR3 n;
  ExpectNear(*D3DXVec3TransformNormal(&n, &v, &m), 1, 2, 3);
  D3DXVECTOR4 w;
  D3DXVec3Transform(&w, &v, &m);
  EXPECT_FLOAT_EQ(w.w, 2.0f);
}

TEST(MathTest, InverseAndDeterminant) {
  D3DXMATRIX a, b, c, m;
  D3DXMatrixRotationYawPitchRoll(&a, 0.4f, 0.2f, -0.9f);
  D3DXMatrixScaling(&b, 2, 3, 4);
  D3DXMatrixTranslation(&c, -1, 5, 2);
  m = b * a * c;
  D3DXMATRIX inv, identity;
  float det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  // Rotation and translation have determinant 1, so only the scale counts: 2 * 3 * 4 = 24.
  EXPECT_NEAR(det, 24.0f, 1e-4f);
  ExpectMatrixNear(m * inv, *D3DXMatrixIdentity(&identity));
  // In place.
  D3DXMatrixInverse(&m, nullptr, &m);
  ExpectMatrixNear(m, inv);

  D3DXMATRIX singular;
  D3DXMatrixScaling(&singular, 1, 0, 1);
  // Starts as the identity so that any write by the failing inverse would show. The determinant is
  // still reported, replacing the earlier 24 with 0.
  D3DXMATRIX untouched = identity;
  EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&untouched));
}

TEST(MathTest, QuaternionsMatchMatricesAndMultiplyInApplicationOrder) {
  const D3DXVECTOR3 axis1(1, 2, 3), axis2(-2, 0, 1);
  D3DXQUATERNION q1, q2;
  D3DXQuaternionRotationAxis(&q1, &axis1, 0.8f);
  D3DXQuaternionRotationAxis(&q2, &axis2, -1.3f);
  D3DXMATRIX m1, m2, fromQ;
  D3DXMatrixRotationAxis(&m1, &axis1, 0.8f);
  D3DXMatrixRotationAxis(&m2, &axis2, -1.3f);
  ExpectMatrixNear(*D3DXMatrixRotationQuaternion(&fromQ, &q1), m1);

  D3DXQUATERNION product;
  D3DXQuaternionMultiply(&product, &q1, &q2);
  ExpectMatrixNear(*D3DXMatrixRotationQuaternion(&fromQ, &product), m1 * m2);

  // Matrix to quaternion and back, including a rotation near 180 degrees (trace < 0).
  for (float angle : {0.8f, 3.1f, -2.9f}) {
    D3DXMATRIX m;
    D3DXMatrixRotationAxis(&m, &axis1, angle);
    D3DXQUATERNION q;
    // The 3x3 trace is 1 + 2cos(angle), about -1.0 for 3.1 and 2.4 for 0.8, so the angles cover
    // both signs.
    D3DXQuaternionRotationMatrix(&q, &m);
    EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, 1e-5f);
    ExpectMatrixNear(*D3DXMatrixRotationQuaternion(&fromQ, &q), m);
  }

  D3DXQUATERNION ypr;
  D3DXQuaternionRotationYawPitchRoll(&ypr, 0.3f, -0.4f, 1.1f);
  D3DXMATRIX yprMatrix;
  ExpectMatrixNear(*D3DXMatrixRotationQuaternion(&fromQ, &ypr),
                   *D3DXMatrixRotationYawPitchRoll(&yprMatrix, 0.3f, -0.4f, 1.1f));
}

TEST(MathTest, SlerpTakesTheShortArc) {
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXQUATERNION a, b, mid;
  D3DXQuaternionIdentity(&a);
  D3DXQuaternionRotationAxis(&b, &z, D3DX_PI / 2);
  D3DXQuaternionSlerp(&mid, &a, &b, 0.5f);
  D3DXQUATERNION expected;
  D3DXQuaternionRotationAxis(&expected, &z, D3DX_PI / 4);
  EXPECT_NEAR(mid.z, expected.z, kEps);
  EXPECT_NEAR(mid.w, expected.w, kEps);

  // -b is the same rotation as b; the result must not swing the long way round.
  const D3DXQUATERNION negB = -b;
  D3DXQuaternionSlerp(&mid, &a, &negB, 0.5f);
  // The midpoint may come back with either sign, so only the size of the dot product is checked.
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&mid, &expected)), 1.0f, kEps);

  D3DXQuaternionSlerp(&mid, &a, &b, 1.0f);
  EXPECT_NEAR(mid.z, b.z, kEps);
  D3DXQuaternionSlerp(&mid, &a, &a, 0.3f);  // identical inputs: no division by sin(0)
  EXPECT_NEAR(mid.w, 1.0f, kEps);
}

TEST(MathTest, DecomposeRecoversScaleRotationTranslation) {
  const D3DXVECTOR3 axis(0.3f, -1, 0.5f);
  D3DXQUATERNION rotation;
  D3DXQuaternionRotationAxis(&rotation, &axis, 2.2f);
  struct Case {
    D3DXVECTOR3 scale;
  } cases[] = {{{1, 1, 1}}, {{2, 0.5f, 3}}, {{-1, 1, 1}}};
  for (const Case& c : cases) {
    const D3DXVECTOR3 t(4, -5, 6);
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, &c.scale, nullptr, &rotation, &t);
    D3DXVECTOR3 s, tr;
    D3DXQUATERNION r;
    ASSERT_EQ(D3DXMatrixDecompose(&s, &r, &tr, &m), S_OK);
    ExpectNear(tr, 4, -5, 6);
    D3DXMATRIX rebuilt;
    D3DXMatrixTransformation(&rebuilt, nullptr, nullptr, &s, nullptr, &r, &tr);
    // Compares the rebuilt matrix, not s and r: a mirror can be split into scale and rotation in
    // more than one way.
    ExpectMatrixNear(rebuilt, m, 1e-4f);
  }
  D3DXMATRIX flat;
  // A zero scale flattens the y axis, leaving no direction from which to recover the rotation.
  D3DXMatrixScaling(&flat, 1, 0, 1);
  D3DXVECTOR3 s, tr;
  D3DXQUATERNION r;
  EXPECT_TRUE(FAILED(D3DXMatrixDecompose(&s, &r, &tr, &flat)));
}

TEST(MathTest, ViewAndProjection) {
  const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  ExpectNear(Apply(view, {0, 0, 0}), 0, 0, 10);  // looking down +z
  ExpectNear(Apply(view, {1, 2, 0}), 1, 2, 10);

  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 2.0f, 1.0f, 100.0f);
  // _22 is cot(fov / 2) = cot(45 degrees) = 1, and _11 is that divided by the aspect ratio of 2.
  EXPECT_NEAR(proj._11, 0.5f, kEps);
  EXPECT_NEAR(proj._22, 1.0f, kEps);
  // With _34 = 1 and _44 = 0, w becomes the view-space z, which gives the perspective division.
  EXPECT_EQ(proj._34, 1.0f);
  EXPECT_EQ(proj._44, 0.0f);
  EXPECT_NEAR(Apply(proj, {0, 0, 1}).z, 0.0f, kEps);    // near plane -> depth 0
  EXPECT_NEAR(Apply(proj, {0, 0, 100}).z, 1.0f, kEps);  // far plane -> depth 1
}

TEST(MathTest, VectorBasics) {
  const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  D3DXVECTOR3 c;
  ExpectNear(*D3DXVec3Cross(&c, &x, &y), 0, 0, 1);
  const D3DXVECTOR3 v(3, 0, 4);
  EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 5.0f);
  D3DXVECTOR3 n;
  ExpectNear(*D3DXVec3Normalize(&n, &v), 0.6f, 0, 0.8f);
  const D3DXVECTOR3 zero(0, 0, 0);
  // A zero vector has no direction; the result is zero, not NaN from dividing by the length.
  ExpectNear(*D3DXVec3Normalize(&n, &zero), 0, 0, 0);
  ExpectNear(*D3DXVec3Lerp(&n, &x, &v, 0.5f), 2, 0, 2);
  // Channels go from bytes to floats and back, and must return to exactly the same bytes.
  EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(0xff804020u)), 0xff804020u);
  EXPECT_FLOAT_EQ(D3DXToRadian(180.0f), D3DX_PI);
}

}  // namespace
