// Matrixing of both channels of a slot at once: the left channel in the low half of each
// eight-value vector, the right in the high half. Compiled for AVX2 (without fused multiply-add,
// so each half rounds as the four-value form does); call only where the processor has it.

#include "decoder/decoder_state.h"
#include "decoder/matrix32_lanes.h"
#include "decoder/synthesis.h"

namespace tunewell {

namespace {

// Left channel in the low half of each vector, right in the high half.
void MatrixHalves(__m256 (&v)[8], float* left, float* right) {
  const TEqualizerState& eq = TheDecoder.Equalizer;
  if (eq.SubbandEqualizerOn != 0) {
    for (int32_t q = 0; q < 8; ++q) v[q] = Mul(v[q], LoadFour<__m256>(&eq.SubbandGains[4 * q]));
  }
  __m256 result[8];
  Matrix32Lanes(v, TheDecoder.Synthesis.Cosines.data(), result);
  for (int32_t q = 0; q < 8; ++q) {
    _mm_storeu_ps(left + 4 * q, _mm256_castps256_ps128(result[q]));
    _mm_storeu_ps(right + 4 * q, _mm256_extractf128_ps(result[q], 1));
  }
}

}  // namespace

void MatrixPairAvx2(const float* values, float* left, float* right) {
  __m256 v[8];
  for (int32_t q = 0; q < 8; ++q) {
    // (l0, r0, ... l3, r3) and (l0, l1, l2, l3, r0, r1, r2, r3) after the lane shuffle.
    const __m256 pairs = _mm256_loadu_ps(values + 8 * q);
    v[q] = _mm256_permutevar8x32_ps(pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  }
  MatrixHalves(v, left, right);
}

void MatrixRowsAvx2(const float* first, const float* second, float* left, float* right) {
  __m256 v[8];
  for (int32_t q = 0; q < 8; ++q) v[q] = _mm256_loadu2_m128(second + 4 * q, first + 4 * q);
  MatrixHalves(v, left, right);
}

}  // namespace tunewell
