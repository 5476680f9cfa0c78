// PCM output members with single-precision vector sums: four window sums at a time with SSE2,
// eight with AVX2. Both add the products of each sum in the order of the ring's slots, as the
// portable member does, with the same products rounded to single precision (no fused
// multiply-add), so the two give identical samples, within one unit of the portable member's.
// Rounding halves to even and clipping before it, as in the portable member; sample 16 is the
// portable member's own.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>

#include "decoder/decoder_state.h"
#include "decoder/pcm_output.h"

namespace tunewell {

#if defined(__x86_64__)

namespace {

constexpr uint32_t RingMask = SynthesisRingSize - 1;

// The portable member's sum, with the window already in double.
int16_t MiddleSample(const float* ring, uint32_t o) {
  const double* window = TheDecoder.Synthesis.WideWindow.data() + 256;
  double middle = 0.0;
  for (uint32_t i = 0; i < 8; ++i) middle += window[i] * ring[(o + 32 + 64 * i) & RingMask];
  return ConvertSample(middle);
}

// Stores the slot's 32 samples, given as four vectors of eight in order, at out[stride * j]. With
// stride 2 word by word: the other channel's store of the same row lies two bytes off, and a
// vector load across it waits for both stores to retire.
[[gnu::always_inline]] inline void Store(const __m128i (&samples)[4], int16_t* out,
                                         int32_t stride) {
  if (stride == 1) {
    for (int32_t v = 0; v < 4; ++v) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), samples[v]);
    }
    return;
  }
  alignas(16) int16_t words[32];
  for (int32_t v = 0; v < 4; ++v)
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 8 * v), samples[v]);
  for (int32_t j = 0; j < 32; ++j) out[2 * j] = words[j];
}

// (first[0], second[3], second[2], second[1]): the high sums come in the reverse of their order.
__m128 ReversedAfter(__m128 first, __m128 second) {
  const __m128 t = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 3, 0, 0));
  return _mm_shuffle_ps(t, second, _MM_SHUFFLE(1, 2, 2, 0));
}

// NaN passes minps's second operand, so it clips high like the portable member.
__m128i ConvertFour(__m128 sums) {
  const __m128 clipped =
      _mm_max_ps(_mm_min_ps(sums, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
  return _mm_cvtps_epi32(clipped);
}

// The slot's 32 samples, as four vectors of eight in order.
[[gnu::always_inline]] inline void WindowSse2(const float* ring, uint32_t o,
                                              __m128i (&samples)[4]) {
  const float* window = TheDecoder.Synthesis.Window.data();
  __m128 low[4];
  __m128 high[4];
  for (int q = 0; q < 4; ++q) low[q] = high[q] = _mm_setzero_ps();
  for (uint32_t k = 0; k < 16; k += 2) {
    const float* even = ring + ((o + 32 * k) & RingMask) + 16;
    const float* lowRow = window + 16 * k;
    const float* highRow = window + 16 * (15 - k);
    for (int q = 0; q < 4; ++q) {
      const __m128 x = _mm_loadu_ps(even + 4 * q);
      low[q] = _mm_add_ps(low[q], _mm_mul_ps(_mm_load_ps(lowRow + 4 * q), x));
      high[q] = _mm_add_ps(high[q], _mm_mul_ps(_mm_load_ps(highRow + 4 * q), x));
    }
    // X_{k+1}[16 - j] for j = 4q ... 4q + 3: read upwards from X_{k+1}[13 - 4q], reversed.
    const float* odd = ring + ((o + 32 * (k + 1)) & RingMask);
    lowRow += 16;
    highRow -= 16;
    for (int q = 0; q < 4; ++q) {
      const __m128 up = _mm_loadu_ps(odd + 13 - 4 * q);
      const __m128 x = _mm_shuffle_ps(up, up, _MM_SHUFFLE(0, 1, 2, 3));
      low[q] = _mm_sub_ps(low[q], _mm_mul_ps(_mm_load_ps(lowRow + 4 * q), x));
      high[q] = _mm_add_ps(high[q], _mm_mul_ps(_mm_load_ps(highRow + 4 * q), x));
    }
  }
  // high[q] lane i is sum 32 - (4q + i): samples 17 ... 31 are the high sums 15 ... 1.
  samples[0] = _mm_packs_epi32(ConvertFour(low[0]), ConvertFour(low[1]));
  samples[1] = _mm_packs_epi32(ConvertFour(low[2]), ConvertFour(low[3]));
  samples[2] = _mm_packs_epi32(ConvertFour(ReversedAfter(high[3], high[3])),
                               ConvertFour(ReversedAfter(high[3], high[2])));
  samples[3] = _mm_packs_epi32(ConvertFour(ReversedAfter(high[2], high[1])),
                               ConvertFour(ReversedAfter(high[1], high[0])));
  samples[2] = _mm_insert_epi16(samples[2], MiddleSample(ring, o), 0);
}

void WindowSlotSse2(const float* ring, int32_t offset, int16_t* out, int32_t stride) {
  __m128i samples[4];
  WindowSse2(ring, static_cast<uint32_t>(offset), samples);
  Store(samples, out, stride);
}

void WindowPairSse2(const float* left, const float* right, int32_t offset, int16_t* out) {
  __m128i l[4];
  __m128i r[4];
  WindowSse2(left, static_cast<uint32_t>(offset), l);
  WindowSse2(right, static_cast<uint32_t>(offset), r);
  for (int32_t v = 0; v < 4; ++v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), _mm_unpacklo_epi16(l[v], r[v]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v + 8), _mm_unpackhi_epi16(l[v], r[v]));
  }
}

[[gnu::target("avx2")]] __m256i ConvertEight(__m256 sums) {
  const __m256 clipped =
      _mm256_max_ps(_mm256_min_ps(sums, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f));
  return _mm256_cvtps_epi32(clipped);
}

// Sixteen sums as samples in order: the pack interleaves the two 128-bit halves.
[[gnu::target("avx2")]] __m256i PackSixteen(__m256 first, __m256 second) {
  const __m256i packed = _mm256_packs_epi32(ConvertEight(first), ConvertEight(second));
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// The window sums of one ring: low[q] lane i is sum 8q + i, high[q] lane i sum 32 - (8q + i).
struct TRingSums {
  __m256 Low[2];
  __m256 High[2];
};

// The sums of each of `Rings` rings at the same offset, walked together: the ring positions of a
// slot are the same for both.
template <int Rings>
[[gnu::target("avx2"), gnu::always_inline]] inline void WindowSumsAvx2(
    const float* const (&rings)[Rings], uint32_t o, TRingSums (&sums)[Rings]) {
  const float* window = TheDecoder.Synthesis.Window.data();
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (TRingSums& s : sums) s.Low[0] = s.Low[1] = s.High[0] = s.High[1] = _mm256_setzero_ps();
  for (uint32_t k = 0; k < 16; k += 2) {
    const uint32_t even = ((o + 32 * k) & RingMask) + 16;
    // X_{k+1}[16 - j] for j = 8q ... 8q + 7: read upwards from X_{k+1}[9 - 8q], reversed.
    const uint32_t odd = (o + 32 * (k + 1)) & RingMask;
    const float* lowRow = window + 16 * k;
    const float* highRow = window + 16 * (15 - k);
    for (int c = 0; c < Rings; ++c) {
      TRingSums& s = sums[c];
      for (int q = 0; q < 2; ++q) {
        const __m256 x = _mm256_loadu_ps(rings[c] + even + 8 * q);
        s.Low[q] = _mm256_add_ps(s.Low[q], _mm256_mul_ps(_mm256_load_ps(lowRow + 8 * q), x));
        s.High[q] = _mm256_add_ps(s.High[q], _mm256_mul_ps(_mm256_load_ps(highRow + 8 * q), x));
      }
      for (int q = 0; q < 2; ++q) {
        const __m256 x =
            _mm256_permutevar8x32_ps(_mm256_loadu_ps(rings[c] + odd + 9 - 8 * q), reversed);
        s.Low[q] = _mm256_sub_ps(s.Low[q], _mm256_mul_ps(_mm256_load_ps(lowRow + 16 + 8 * q), x));
        s.High[q] =
            _mm256_add_ps(s.High[q], _mm256_mul_ps(_mm256_load_ps(highRow - 16 + 8 * q), x));
      }
    }
  }
}

// The slot's 32 samples in order, sixteen a vector, with `middle` as sample 16.
[[gnu::target("avx2"), gnu::always_inline]] inline void SamplesAvx2(const TRingSums& s,
                                                                    int16_t middle, __m256i& first,
                                                                    __m256i& second) {
  // Samples 16 ... 31: the middle sum, then the high sums 15 ... 1.
  const __m256i rotated = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
  const __m256 upper = _mm256_permutevar8x32_ps(s.High[1], rotated);  // 8, 15 ... 9
  const __m256 lower = _mm256_blend_ps(_mm256_permutevar8x32_ps(s.High[0], rotated), upper, 1);
  first = PackSixteen(s.Low[0], s.Low[1]);
  second = _mm256_insert_epi16(PackSixteen(upper, lower), middle, 0);
}

// The middle samples of two rings, each summed as MiddleSample sums it, in one vector each step.
std::array<int16_t, 2> MiddleSamples(const float* left, const float* right, uint32_t o) {
  const double* window = TheDecoder.Synthesis.WideWindow.data() + 256;
  __m128d middle = _mm_setzero_pd();
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t at = (o + 32 + 64 * i) & RingMask;
    const __m128 pair = _mm_unpacklo_ps(_mm_load_ss(left + at), _mm_load_ss(right + at));
    middle = _mm_add_pd(middle, _mm_mul_pd(_mm_set1_pd(window[i]), _mm_cvtps_pd(pair)));
  }
  // As ConvertSample: NaN passes minpd's second operand, and the conversion rounds halves to
  // even.
  const __m128d clipped =
      _mm_max_pd(_mm_min_pd(middle, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
  const __m128i samples = _mm_cvtpd_epi32(clipped);
  return {static_cast<int16_t>(_mm_cvtsi128_si32(samples)),
          static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(samples, 4)))};
}

[[gnu::target("avx2")]] void WindowSlotAvx2(const float* ring, int32_t offset, int16_t* out,
                                            int32_t stride) {
  const auto o = static_cast<uint32_t>(offset);
  const float* const rings[1] = {ring};
  TRingSums sums[1];
  WindowSumsAvx2(rings, o, sums);
  __m256i first;
  __m256i second;
  SamplesAvx2(sums[0], MiddleSample(ring, o), first, second);
  if (stride == 1) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), second);
    return;
  }
  const __m128i samples[4] = {_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1),
                              _mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)};
  Store(samples, out, stride);
}

// Interleaves in 128-bit lanes: words 0 ... 3 and 8 ... 11 of each channel in the low unpack.
[[gnu::target("avx2")]] void StoreInterleaved(__m256i left, __m256i right, int16_t* out) {
  const __m256i low = _mm256_unpacklo_epi16(left, right);
  const __m256i high = _mm256_unpackhi_epi16(left, right);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                      _mm256_permute2x128_si256(low, high, 0x31));
}

[[gnu::target("avx2")]] void WindowPairAvx2(const float* left, const float* right, int32_t offset,
                                            int16_t* out) {
  const auto o = static_cast<uint32_t>(offset);
  const float* const rings[2] = {left, right};
  TRingSums sums[2];
  WindowSumsAvx2(rings, o, sums);
  const std::array<int16_t, 2> middles = MiddleSamples(left, right, o);
  __m256i l[2];
  __m256i r[2];
  SamplesAvx2(sums[0], middles[0], l[0], l[1]);
  SamplesAvx2(sums[1], middles[1], r[0], r[1]);
  StoreInterleaved(l[0], r[0], out);
  StoreInterleaved(l[1], r[1], out + 32);
}

}  // namespace

void SynthPairSse2(const float* left, const float* right, int32_t offset, int16_t* out) {
  WindowPairSse2(left, right, offset, out);
}

void SynthPairAvx2(const float* left, const float* right, int32_t offset, int16_t* out) {
  WindowPairAvx2(left, right, offset, out);
}

void SynthMonoSse2(const float* ring, int32_t offset, int16_t* out) {
  WindowSlotSse2(ring, offset, out, 1);
}

void SynthStereoSse2(const float* ring, int32_t offset, int16_t* out) {
  WindowSlotSse2(ring, offset, out, 2);
}

void SynthMonoAvx2(const float* ring, int32_t offset, int16_t* out) {
  WindowSlotAvx2(ring, offset, out, 1);
}

void SynthStereoAvx2(const float* ring, int32_t offset, int16_t* out) {
  WindowSlotAvx2(ring, offset, out, 2);
}

#endif

}  // namespace tunewell
