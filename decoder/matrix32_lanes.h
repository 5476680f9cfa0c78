#pragma once
// The 32-point matrixing of one slot in vectors of four values (SSE2), or of two slots at once in
// the two halves of eight-value vectors (AVX2, where this header is compiled with it): every
// operation stays within a 128-bit half, so each half computes what the four-value form does,
// operation for operation. Internal to each file that includes it, which may be compiled for
// different processors.

#include <immintrin.h>

#include <cstdint>

namespace tunewell {
namespace {

template <class V>
V Splat(float x);
template <class V>
V LoadFour(const float* p);  // the same four values in every 128-bit half

template <>
inline __m128 Splat<__m128>(float x) {
  return _mm_set1_ps(x);
}
template <>
inline __m128 LoadFour<__m128>(const float* p) {
  return _mm_loadu_ps(p);
}
inline __m128 Add(__m128 a, __m128 b) {
  return _mm_add_ps(a, b);
}
inline __m128 Sub(__m128 a, __m128 b) {
  return _mm_sub_ps(a, b);
}
inline __m128 Mul(__m128 a, __m128 b) {
  return _mm_mul_ps(a, b);
}
template <int Imm>
__m128 Shuffle(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, Imm);
}
inline __m128 UnpackLow(__m128 a, __m128 b) {
  return _mm_unpacklo_ps(a, b);
}
inline __m128 UnpackHigh(__m128 a, __m128 b) {
  return _mm_unpackhi_ps(a, b);
}
inline __m128 LowHalves(__m128 a, __m128 b) {
  return _mm_movelh_ps(a, b);
}
inline __m128 HighHalves(__m128 a, __m128 b) {
  return _mm_movehl_ps(b, a);
}
inline __m128 Zero(__m128 /*type*/) {
  return _mm_setzero_ps();
}

#if defined(__AVX2__)
template <>
inline __m256 Splat<__m256>(float x) {
  return _mm256_set1_ps(x);
}
template <>
inline __m256 LoadFour<__m256>(const float* p) {
  return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p));
}
inline __m256 Add(__m256 a, __m256 b) {
  return _mm256_add_ps(a, b);
}
inline __m256 Sub(__m256 a, __m256 b) {
  return _mm256_sub_ps(a, b);
}
inline __m256 Mul(__m256 a, __m256 b) {
  return _mm256_mul_ps(a, b);
}
template <int Imm>
__m256 Shuffle(__m256 a, __m256 b) {
  return _mm256_shuffle_ps(a, b, Imm);
}
inline __m256 UnpackLow(__m256 a, __m256 b) {
  return _mm256_unpacklo_ps(a, b);
}
inline __m256 UnpackHigh(__m256 a, __m256 b) {
  return _mm256_unpackhi_ps(a, b);
}
inline __m256 LowHalves(__m256 a, __m256 b) {
  return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}
inline __m256 HighHalves(__m256 a, __m256 b) {
  return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}
inline __m256 Zero(__m256 /*type*/) {
  return _mm256_setzero_ps();
}
#endif

template <class V>
V Reversed(V v) {
  return Shuffle<_MM_SHUFFLE(0, 1, 2, 3)>(v, v);
}

template <class V>
void Transpose4(V& r0, V& r1, V& r2, V& r3) {
  const V t0 = UnpackLow(r0, r1);
  const V t1 = UnpackLow(r2, r3);
  const V t2 = UnpackHigh(r0, r1);
  const V t3 = UnpackHigh(r2, r3);
  r0 = LowHalves(t0, t1);
  r1 = HighHalves(t0, t1);
  r2 = LowHalves(t2, t3);
  r3 = HighHalves(t2, t3);
}

// One butterfly level of Lee's factorisation on a block of 8 values (two vectors).
template <class V>
void Butterfly8(V low, V high, V cosines, V& sums, V& diffs) {
  const V mirrored = Reversed(high);
  sums = Add(low, mirrored);
  diffs = Mul(Sub(low, mirrored), cosines);
}

// Four 4-point transforms at once, one per lane: x[k] holds input k of every lane.
template <class V>
void Dct4Lanes(const V (&x)[4], const float* cosines, V (&y)[4]) {
  const V c0 = Splat<V>(cosines[0]);
  const V c1 = Splat<V>(cosines[1]);
  const V c2 = Splat<V>(cosines[2]);
  const V s0 = Add(x[0], x[3]);
  const V s1 = Add(x[1], x[2]);
  const V d0 = Mul(Sub(x[0], x[3]), c0);
  const V d1 = Mul(Sub(x[1], x[2]), c1);
  const V odd0 = Add(d0, d1);
  const V odd1 = Mul(Sub(d0, d1), c2);
  y[0] = Add(s0, s1);
  y[2] = Mul(Sub(s0, s1), c2);
  y[1] = Add(odd0, odd1);
  y[3] = odd1;
}

// (a[1], a[2], a[3], b[0]): the four values after a's first, across two vectors.
template <class V>
V Following(V a, V b) {
  const V t = Shuffle<_MM_SHUFFLE(0, 0, 3, 3)>(a, b);  // a3, a3, b0, b0
  return Shuffle<_MM_SHUFFLE(2, 0, 2, 1)>(a, t);
}

// out[2m] = even[m], out[2m + 1] = odd[m] + odd[m + 1], the last odd value alone; in registers,
// as a scalar recombination stalls on the vectors it reads back.
template <int N, class V>
void Recombine(const V (&even)[N], const V (&odd)[N], V (&out)[2 * N]) {
  for (int i = 0; i < N; ++i) {
    const V next = Following(odd[i], i + 1 < N ? odd[i + 1] : Zero(odd[i]));
    const V sums = Add(odd[i], next);
    out[2 * i] = UnpackLow(even[i], sums);
    out[2 * i + 1] = UnpackHigh(even[i], sums);
  }
}

// Lee's factorisation of the 32-point cosine transform, with the butterflies of the 32-, 16- and
// 8-point levels four values at a time and the four-point transforms one per lane. `c` holds the
// 16, 8, 4, 2 and 1 point coefficients.
template <class V>
void Matrix32Lanes(const V (&v)[8], const float* c, V (&result)[8]) {
  // Level 32: a = sums (0 ... 15), b = scaled differences.
  V a[4];
  V b[4];
  for (int32_t q = 0; q < 4; ++q) {
    const V mirrored = Reversed(v[7 - q]);
    a[q] = Add(v[q], mirrored);
    b[q] = Mul(Sub(v[q], mirrored), LoadFour<V>(c + 4 * q));
  }
  // Level 16: the 8-point inputs, in the order sums of a, differences of a, sums of b,
  // differences of b; two vectors each.
  V eight[4][2];
  const V c8low = LoadFour<V>(c + 16);
  const V c8high = LoadFour<V>(c + 20);
  for (int32_t half = 0; half < 2; ++half) {
    const V* x = half == 0 ? a : b;
    V(&sums)[2] = eight[2 * half];
    V(&diffs)[2] = eight[2 * half + 1];
    const V mirrored0 = Reversed(x[3]);
    const V mirrored1 = Reversed(x[2]);
    sums[0] = Add(x[0], mirrored0);
    sums[1] = Add(x[1], mirrored1);
    diffs[0] = Mul(Sub(x[0], mirrored0), c8low);
    diffs[1] = Mul(Sub(x[1], mirrored1), c8high);
  }
  // Level 8: lane i of four sums and of four differences belongs to 8-point input i.
  const V c4 = LoadFour<V>(c + 24);
  V s[4];
  V d[4];
  for (int32_t i = 0; i < 4; ++i) Butterfly8(eight[i][0], eight[i][1], c4, s[i], d[i]);
  Transpose4(s[0], s[1], s[2], s[3]);
  Transpose4(d[0], d[1], d[2], d[3]);
  V evenOut[4];
  V oddOut[4];
  Dct4Lanes(s, c + 28, evenOut);
  Dct4Lanes(d, c + 28, oddOut);
  // The 8-point outputs, lane i for input i, then one row per input.
  V y[8];
  for (int32_t m = 0; m < 3; ++m) {
    y[2 * m] = evenOut[m];
    y[2 * m + 1] = Add(oddOut[m], oddOut[m + 1]);
  }
  y[6] = evenOut[3];
  y[7] = oddOut[3];
  Transpose4(y[0], y[1], y[2], y[3]);
  Transpose4(y[4], y[5], y[6], y[7]);
  // Output i of the 8-point transforms is y[i] (values 0 ... 3) and y[4 + i] (4 ... 7).
  const V rows[4][2] = {{y[0], y[4]}, {y[1], y[5]}, {y[2], y[6]}, {y[3], y[7]}};
  V sixteen[2][4];
  Recombine(rows[0], rows[1], sixteen[0]);
  Recombine(rows[2], rows[3], sixteen[1]);
  Recombine(sixteen[0], sixteen[1], result);
}

}  // namespace
}  // namespace tunewell
