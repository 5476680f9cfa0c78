// The 36-point kernel with single-precision vector sums: the arithmetic of the 3DNow! kernel
// (each product of a value and a cosine rounded to single precision and added in the order of the
// inputs, no fused multiply-add), eight or four outputs at a time. The SSE2 and AVX2 versions and
// Imdct36ThreeDNow give identical results.

#include <array>
#include <cmath>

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
  TFloatKernel() {
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < 18; ++k) {
      for (size_t m = 0; m < 18; ++m) {
        Rows[k][m] = static_cast<float>(
            std::cos(pi / 72.0 * static_cast<double>(2 * m + 1) * static_cast<double>(2 * k + 1)));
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

#endif

}  // namespace tunewell
