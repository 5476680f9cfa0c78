// The 36-point kernel with single-precision vector sums: the arithmetic of the 3DNow! kernel
// (each product of a value and a cosine rounded to single precision and added in the order of the
// inputs, no fused multiply-add), eight or four outputs at a time. The SSE2 and AVX2 versions and
// Imdct36ThreeDNow give identical results.

#include <array>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "decoder/layer3_state.h"

namespace tunewell {

#if defined(__x86_64__)

namespace {

// The cosines in single precision, each input's row padded to 24 outputs: the long kernel's
// cosines of layer3_hybrid.cpp, computed alike here so that no call waits on another file's
// initialisation.
struct TFloatKernel {
  alignas(32) std::array<std::array<float, 24>, 18> Rows{};
  // Each cosine eight times, [input][output], for the sums over eight subbands.
  alignas(32) std::array<std::array<std::array<float, 8>, 18>, 18> Spread{};
  TFloatKernel() {
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < 18; ++k) {
      for (size_t m = 0; m < 18; ++m) {
        Rows[k][m] = static_cast<float>(
            std::cos(pi / 72.0 * static_cast<double>(2 * m + 1) * static_cast<double>(2 * k + 1)));
        Spread[k][m].fill(Rows[k][m]);
      }
    }
  }
};

const TFloatKernel FloatKernel;

}  // namespace

void Imdct36Sse2(float* p) {
  const auto& rows = FloatKernel.Rows;
  __m128 y[5];
  for (auto& v : y) v = _mm_setzero_ps();
  for (size_t k = 0; k < 18; ++k) {
    const __m128 x = _mm_set1_ps(p[k]);
    for (size_t q = 0; q < 5; ++q) {
      y[q] = _mm_add_ps(y[q], _mm_mul_ps(x, _mm_load_ps(rows[k].data() + 4 * q)));
    }
  }
  alignas(16) float out[20];
  for (size_t q = 0; q < 5; ++q) _mm_store_ps(out + 4 * q, y[q]);
  for (size_t m = 0; m < 18; ++m) p[m] = out[m];
}

[[gnu::target("avx2")]] void Imdct36Avx2(float* p) {
  const auto& rows = FloatKernel.Rows;
  __m256 y[3];
  for (auto& v : y) v = _mm256_setzero_ps();
  for (size_t k = 0; k < 18; ++k) {
    const __m256 x = _mm256_set1_ps(p[k]);
    for (size_t q = 0; q < 3; ++q) {
      y[q] = _mm256_add_ps(y[q], _mm256_mul_ps(x, _mm256_load_ps(rows[k].data() + 8 * q)));
    }
  }
  _mm256_storeu_ps(p, y[0]);
  _mm256_storeu_ps(p + 8, y[1]);
  alignas(32) float tail[8];
  _mm256_store_ps(tail, y[2]);
  p[16] = tail[0];
  p[17] = tail[1];
}

namespace {

// Eight vectors of eight: lane i of v[j] becomes lane j of v[i].
[[gnu::target("avx2"), gnu::always_inline]] inline void Transpose8(__m256* v) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Values 16 and 17 of eight subbands, value-major: each subband's pair loaded as one 64-bit
// word, subbands 0, 1, 4, 5 in `a` and 2, 3, 6, 7 in `b`, so that one shuffle a value puts them
// in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 PairsOf(const float* first,
                                                                  const float* second) {
  const __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(first)));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(second));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void LoadLastTwo(const float* rows,
                                                                    __m256* out) {
  const float* last = rows + 16;
  const __m256 a = _mm256_set_m128(PairsOf(last + 18 * 4, last + 18 * 5), PairsOf(last, last + 18));
  const __m256 b =
      _mm256_set_m128(PairsOf(last + 18 * 6, last + 18 * 7), PairsOf(last + 18 * 2, last + 18 * 3));
  out[0] = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  out[1] = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// The 18 values of eight subbands (rows of 18 floats), value-major: out[k] holds value k of each.
[[gnu::target("avx2"), gnu::always_inline]] inline void LoadColumns(const float* rows,
                                                                    __m256* out) {
  for (const int32_t first : {0, 8}) {
    __m256 v[8];
    for (int32_t j = 0; j < 8; ++j) v[j] = _mm256_loadu_ps(rows + 18 * j + first);
    Transpose8(v);
    for (int32_t i = 0; i < 8; ++i) out[first + i] = v[i];
  }
  LoadLastTwo(rows, out + 16);
}

// The first `count` rows back from value-major vectors, a row at a time: a loop of eight that the
// compiler unrolls, which a loop of `count` is not.
[[gnu::target("avx2"), gnu::always_inline]] inline void StoreColumns(const __m256* in, float* rows,
                                                                     int32_t count) {
  __m256 columns[2][8];
  for (const int32_t half : {0, 1}) {
    for (int32_t i = 0; i < 8; ++i) columns[half][i] = in[8 * half + i];
    Transpose8(columns[half]);
  }
  // Values 16 and 17 as pairs: subbands 0, 1 | 4, 5 in `a`, 2, 3 | 6, 7 in `b`.
  const __m256 a = _mm256_unpacklo_ps(in[16], in[17]);
  const __m256 b = _mm256_unpackhi_ps(in[16], in[17]);
  const __m128 pairs[4] = {_mm256_castps256_ps128(a), _mm256_castps256_ps128(b),
                           _mm256_extractf128_ps(a, 1), _mm256_extractf128_ps(b, 1)};
  for (int32_t j = 0; j < 8; ++j) {
    if (j == count) return;
    float* row = rows + 18 * j;
    _mm256_storeu_ps(row, columns[0][j]);
    _mm256_storeu_ps(row + 8, columns[1][j]);
    auto* last = reinterpret_cast<__m64*>(row + 16);
    if (j % 2 == 0) {
      _mm_storel_pi(last, pairs[j / 2]);
    } else {
      _mm_storeh_pi(last, pairs[j / 2]);
    }
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline void StoreLanes(float* at, __m256 value,
                                                                   int32_t count, __m256i mask) {
  if (count == 8) {
    _mm256_storeu_ps(at, value);
  } else {
    _mm256_maskstore_ps(at, mask, value);
  }
}

// Input k's products added to sums half ... half + 8.
[[gnu::target("avx2"), gnu::always_inline]] inline void AddInput(__m256 input, size_t k,
                                                                 size_t half, __m256 (&sums)[9]) {
  const auto& row = FloatKernel.Spread[k];
  for (size_t m = 0; m < 9; ++m) {
    sums[m] = _mm256_add_ps(sums[m], _mm256_mul_ps(input, _mm256_load_ps(row[half + m].data())));
  }
}

// Every input in order, unrolled: the compiler leaves a loop over them, which costs a tenth.
template <size_t... K>
[[gnu::target("avx2"), gnu::always_inline]] inline void AddInputs(const __m256 (&x)[18],
                                                                  size_t half, __m256 (&sums)[9],
                                                                  std::index_sequence<K...>) {
  (AddInput(x[K], K, half, sums), ...);
}

// Imdct36Avx2's sums for eight subbands: each output adds the products in the order of the
// inputs, from zero, without fused multiply-add. Only the first `subbands` lanes are written; the
// others may have read anything.
[[gnu::target("avx2")]] void LongGroupAvx2(const HybridTables& tables, int32_t windowType,
                                           float* spectrum, const float* overlap, float* out,
                                           int32_t firstSubband, int32_t subbands) {
  const __m256i mask =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(subbands), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  float* p = spectrum + 18 * firstSubband;
  __m256 x[18];
  LoadColumns(p, x);
  // Nine sums at a time, so that they and the input stay in registers.
  __m256 y[18];
  for (size_t half = 0; half < 18; half += 9) {
    __m256 sums[9];
    for (auto& v : sums) v = _mm256_setzero_ps();
    AddInputs(x, half, sums, std::make_index_sequence<18>{});
    for (size_t m = 0; m < 9; ++m) y[half + m] = sums[m];
  }
  const auto& w =
      tables.LaneWindows[static_cast<size_t>(firstSubband & 1)][static_cast<size_t>(windowType)];
  const float* window = w[0].data();  // entry i at window + 8 i
  __m256 r[18];
  LoadColumns(overlap + 18 * firstSubband, r);
  float* o = out + firstSubband;
  for (size_t j = 0; j < 9; ++j) {
    StoreLanes(o + 32 * j,
               _mm256_add_ps(r[j], _mm256_mul_ps(_mm256_load_ps(window + 8 * j), y[9 + j])),
               subbands, mask);
    StoreLanes(
        o + 32 * (9 + j),
        _mm256_add_ps(r[9 + j], _mm256_mul_ps(_mm256_load_ps(window + 8 * (9 + j)), y[17 - j])),
        subbands, mask);
  }
  __m256 next[18];
  for (size_t t = 0; t < 9; ++t)
    next[t] = _mm256_mul_ps(_mm256_load_ps(window + 8 * (18 + t)), y[8 - t]);
  for (size_t t = 9; t < 18; ++t)
    next[t] = _mm256_mul_ps(_mm256_load_ps(window + 8 * (18 + t)), y[t - 9]);
  StoreColumns(next, p, subbands);
}

}  // namespace

int32_t HybridAvx2(const HybridContext& context, float* spectrum, const float* overlap, float* out,
                   int32_t blockType, uint32_t longLines, uint32_t shortLines,
                   uint32_t overlapLines) {
  return HybridWithGroups(LongGroupAvx2, context, spectrum, overlap, out, blockType, longLines,
                          shortLines, overlapLines);
}

#endif

}  // namespace tunewell
