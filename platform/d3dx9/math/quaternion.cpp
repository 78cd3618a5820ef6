// Quaternion products, conversions and interpolation.
#include <d3dx9math.h>

#include <cmath>

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                              const D3DXQUATERNION* q2) {
  // Hamilton product q2 * q1: rotating by the result rotates by q1 first, then by q2,
  // which matches the row-vector matrix product M(q1) * M(q2).
  const D3DXQUATERNION& a = *q2;
  const D3DXQUATERNION& b = *q1;
  const D3DXQUATERNION r(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                         a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                         a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                         a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  *out = r;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT length = D3DXQuaternionLength(q);
  *out = length > 0.0f ? *q / length : D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT lengthSq = D3DXQuaternionLengthSq(q);
  if (lengthSq == 0.0f) {
    *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f);
    return out;
  }
  *out = D3DXQUATERNION(-q->x / lengthSq, -q->y / lengthSq, -q->z / lengthSq, q->w / lengthSq);
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  const FLOAT s = std::sin(angle * 0.5f);
  *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  // Take the largest of w, x, y, z from the diagonal first so the division is well
  // conditioned, then the others from the off-diagonal sums and differences.
  const FLOAT trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    const FLOAT s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 >= m->_22 && m->_11 >= m->_33) {
    const FLOAT s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;  // 4x
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 >= m->_33) {
    const FLOAT s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;  // 4y
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    const FLOAT s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;  // 4z
    q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch,
                                                          FLOAT roll) {
  const D3DXVECTOR3 xAxis(1, 0, 0), yAxis(0, 1, 0), zAxis(0, 0, 1);
  D3DXQUATERNION qz, qx, qy;
  D3DXQuaternionRotationAxis(&qz, &zAxis, roll);
  D3DXQuaternionRotationAxis(&qx, &xAxis, pitch);
  D3DXQuaternionRotationAxis(&qy, &yAxis, yaw);
  *out = qz * qx * qy;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                           const D3DXQUATERNION* q2, FLOAT t) {
  const D3DXQUATERNION a = *q1;
  D3DXQUATERNION b = *q2;
  FLOAT cosine = D3DXQuaternionDot(&a, &b);
  if (cosine < 0.0f) {  // q and -q are the same rotation: go the short way round
    b = -b;
    cosine = -cosine;
  }
  FLOAT wa, wb;
  if (cosine > 0.9999f) {
    // Nearly parallel: sin(theta) is too small to divide by, and lerp is exact enough.
    wa = 1.0f - t;
    wb = t;
  } else {
    const FLOAT theta = std::acos(cosine);
    const FLOAT inv = 1.0f / std::sin(theta);
    wa = std::sin((1.0f - t) * theta) * inv;
    wb = std::sin(t * theta) * inv;
  }
  *out = a * wa + b * wb;
  return out;
}

void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis != nullptr) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  if (angle != nullptr) {
    const FLOAT w = q->w > 1.0f ? 1.0f : (q->w < -1.0f ? -1.0f : q->w);
    *angle = 2.0f * std::acos(w);
  }
}
