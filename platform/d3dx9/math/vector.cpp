// Vector normalisation and transformation by matrices.
#include <d3dx9math.h>

// Normalises two-, three- and four-component vectors and multiplies vectors by 4x4 matrices in the
// row-vector convention, with the translation in the fourth matrix row. The single-vector
// functions build their result in a temporary before storing it, so out may point at the input.
// The array forms walk input and output by byte strides and hand each element to the matching
// single-vector function. Each function returns out, so calls can be nested.
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  const FLOAT length = D3DXVec2Length(v);
  *out = length > 0.0f ? *v / length : D3DXVECTOR2(0.0f, 0.0f);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  // The length picks the case: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). A zero vector, or
  // one whose length is NaN, fails the comparison with 0 and gives the zero vector.
  const FLOAT length = D3DXVec3Length(v);
  *out = length > 0.0f ? *v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  const FLOAT length = D3DXVec4Length(v);
  *out = length > 0.0f ? *v / length : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                      v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                      v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                      v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
  *out = r;
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  // The point counts as having w = 1, so the translation applies. A projection can leave another w
  // in r, which must be divided out: (2, 4, 6, 2) becomes (1, 2, 3).
  D3DXVec3Transform(&r, v, m);
  // A w of zero (a point at infinity) has no finite image; the division then yields
  // infinities as the published function does, rather than a silently wrong point.
  const FLOAT inv = 1.0f / r.w;
  *out = D3DXVECTOR3(r.x * inv, r.y * inv, r.z * inv);
  return out;
}

// The fourth row is left out, as if w were 0, so a direction is not moved by the translation. The
// result is not normalised: a uniform scale of 2 doubles its length.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const D3DXVECTOR3 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
                      v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                      v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  *out = r;
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                      v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                      v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                      v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  *out = r;
  return out;
}

namespace {

template <class Op>
D3DXVECTOR3* TransformArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v, UINT inStride, UINT count,
                            Op op) {
  auto* dst = reinterpret_cast<BYTE*>(out);
  const auto* src = reinterpret_cast<const BYTE*>(v);
  for (UINT i = 0; i < count; ++i) {
    // Strides are in bytes and may differ: with outStride 12 and inStride 32, element 2 is read at
    // byte 64 and written at byte 24.
    op(reinterpret_cast<D3DXVECTOR3*>(dst + static_cast<size_t>(i) * outStride),
       reinterpret_cast<const D3DXVECTOR3*>(src + static_cast<size_t>(i) * inStride));
  }
  return out;
}

}  // namespace

D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                UINT inStride, const D3DXMATRIX* m, UINT count) {
  return TransformArray(out, outStride, v, inStride, count,
                        [m](D3DXVECTOR3* o, const D3DXVECTOR3* i) { D3DXVec3TransformCoord(o, i, m); });
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT inStride, const D3DXMATRIX* m, UINT count) {
  return TransformArray(out, outStride, v, inStride, count,
                        [m](D3DXVECTOR3* o, const D3DXVECTOR3* i) { D3DXVec3TransformNormal(o, i, m); });
}
