#pragma once
// PCM output stage: windowing of one time slot over a synthesis ring, rounding, clipping and
// storing of 32 signed 16-bit samples. The members here are the portable ones.

#include <cstdint>

namespace tunewell {

// A window sum to a sample: nearest integer, halves to even, clipped to -32768 ... 32767.
// Clipping first keeps the rounding in range: adding 1.5 * 2^52 and taking it away again leaves
// the nearest integer (halves to even, the current rounding mode) as an exact double. Inline, as
// every output member converts at least one sample per slot with it.
inline int16_t ConvertSample(double sum) {
  constexpr double roundingBias = 6755399441055744.0;
  const double clipped = !(sum < 32767.0) ? 32767.0 : (sum < -32768.0 ? -32768.0 : sum);
  const double rounded = (clipped + roundingBias) - roundingBias;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

// Stores sample j at out[j].
void SynthMonoPortable(const float* ring, int32_t offset, int16_t* out);
// Stores sample j at out[2j].
void SynthStereoPortable(const float* ring, int32_t offset, int16_t* out);

// pcm_output_3dnow.cpp: the members with the arithmetic of the 3DNow! code (the extended-3DNow!
// members compute the same): single-precision sums, halves rounded away from zero, saturation.
int16_t ConvertSampleThreeDNow(float sum);
void SynthMonoThreeDNow(const float* ring, int32_t offset, int16_t* out);
void SynthStereoThreeDNow(const float* ring, int32_t offset, int16_t* out);

#if defined(__x86_64__)
// pcm_output_simd.cpp: single-precision vector sums, 4 lanes (SSE2) or 8 (AVX2; call only where
// the processor has it). Both round halves to even and give identical samples.
void SynthMonoSse2(const float* ring, int32_t offset, int16_t* out);
void SynthStereoSse2(const float* ring, int32_t offset, int16_t* out);
void SynthMonoAvx2(const float* ring, int32_t offset, int16_t* out);
void SynthStereoAvx2(const float* ring, int32_t offset, int16_t* out);
// Both channels of a slot at once, sample j of each at out[2j] and out[2j + 1]: as the stereo
// member called on each ring, without its word-by-word stores.
void SynthPairSse2(const float* left, const float* right, int32_t offset, int16_t* out);
void SynthPairAvx2(const float* left, const float* right, int32_t offset, int16_t* out);
#endif

}  // namespace tunewell
