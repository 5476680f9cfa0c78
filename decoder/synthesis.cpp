// Polyphase synthesis: equalizer gains, matrixing into the rings, and the synthesis drivers.
//
// The standard's 64-value vector of a time slot is (X[16 ... 31], 0, -X[31 ... 1], -X[0 ... 15])
// for the 32-point transform X, so a ring keeps only X: 32 values per slot, 16 slots.

#include "decoder/synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "decoder/layer12_tables.h"
#if defined(__x86_64__)
#include "decoder/matrix32_lanes.h"
#endif

namespace tunewell {

namespace {

// A time slot takes this many values in a ring and in a Layer III row, and each slot moves the
// ring offset by this amount.
constexpr int32_t SlotValues = 32;
constexpr int32_t Layer3Slots = 18;

// Steps back one slot and wraps with a mask, which needs SynthesisRingSize to be a power of two.
// With a 512-value ring of 16 slots, offset 0 becomes 480. Offsets that start at 0 stay multiples
// of 32.
int32_t NextOffset(int32_t offset) {
  return (offset - SlotValues) & (SynthesisRingSize - 1);
}

// Lee's factorisation of the N-point cosine transform X[m] = sum_k x[k] cos(pi m (2k + 1) / 2N):
// the even outputs are the transform of the sums x[k] + x[N-1-k], the odd ones the neighbour sums
// of the transform of the scaled differences.
// Inlined whole into Matrix32, so that the compiler sees one straight-line transform.
template <int N>
[[gnu::always_inline]] inline void Dct(const float* in, float* out, const float* cosines) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    std::array<float, H> sums, diffs, even, odd;
    for (int k = 0; k < H; ++k) {
      // cosines[k] holds 0.5 / cos(pi (2k + 1) / 2N) for this level, so the differences enter the
      // odd half already scaled.
      sums[k] = in[k] + in[N - 1 - k];
      diffs[k] = (in[k] - in[N - 1 - k]) * cosines[k];
    }
    // Both halves are H-point transforms and read the same next H entries. N = 32 uses entries 0
    // ... 15, N = 16 uses 16 ... 23, and so on down to entry 30 for N = 2.
    Dct<H>(sums.data(), even.data(), cosines + H);
    Dct<H>(diffs.data(), odd.data(), cosines + H);
    for (int m = 0; m < H; ++m) out[2 * m] = even[m];
    // Odd output 2m + 1 is the sum of two neighbouring odd-half values. The last one, N - 1, has
    // no right neighbour and takes odd[H - 1] alone.
    for (int m = 0; m < H - 1; ++m) out[2 * m + 1] = odd[m] + odd[m + 1];
    out[N - 1] = odd[H - 1];
  }
}

using TMatrixing = void (*)(const float* values, float* dest);

// One ring, 32 contiguous output samples per slot: every single-channel member.
void SynthesizeOneRing(const float* samples, int16_t* out, int32_t rows, int32_t rowValues,
                       TMatrixing matrix) {
  TSynthesisState& syn = TheDecoder.Synthesis;
  float* ring = syn.Ring[0].data();
  const TSynthOutputRoutine output = TheDecoder.Routines.SynthMonoRoutine;
  int32_t offset = syn.RingOffset[0];
  for (int32_t row = 0; row < rows; ++row) {
    // Each row is matrixed into the ring at the current offset before the output routine windows
    // the ring from that same offset, so every 32-sample output includes its own slot.
    matrix(samples + row * rowValues, ring + offset);
    output(ring, offset, out + row * SlotValues);
    offset = NextOffset(offset);
  }
  syn.RingOffset[0] = offset;
}

}  // namespace

void EnsureSynthesisTables() {
  TSynthesisState& syn = TheDecoder.Synthesis;
  // The tables are built once and never change after that, so later resets only clear the rings.
  if (syn.TablesBuilt) return;
  int32_t index = 0;
  // The levels n = 16, 8, 4, 2, 1 give 31 cosines in the order Dct reads them. The first is 0.5 /
  // cos(pi / 64), about 0.5006, and the last is 0.5 / cos(pi / 4), about 0.7071.
  for (int32_t n = 16; n >= 1; n /= 2) {
    for (int32_t j = 0; j < n; ++j) {
      syn.Cosines[index++] =
          static_cast<float>(0.5 / std::cos(std::numbers::pi * (2 * j + 1) / (4.0 * n)));
    }
  }
  constexpr float unit = 1.0f / 65536.0f;
  for (int32_t k = 0; k < 16; ++k) {
    for (int32_t j = 0; j < 16; ++j) {
      // Takes the first 16 of every 32 table entries; for example, k = 1, j = 0 copies entry 32
      // into Window[16]. Multiplying by 1 / 65536 turns the integer units into floats.
      syn.Window[16 * k + j] = unit * static_cast<float>(SynthesisWindowUnits[j + 32 * k]);
    }
  }
  for (int32_t i = 0; i < 8; ++i) {
    // Adds eight more entries after the first 256, taken from every 64th table entry starting at
    // 48, each stored negated.
    syn.Window[256 + i] = -unit * static_cast<float>(SynthesisWindowUnits[48 + 64 * i]);
  }
  for (int32_t i = 0; i < SynthesisWindowSize; ++i) syn.WideWindow[i] = syn.Window[i];
  syn.TablesBuilt = true;
}

void ResetSynthesis() {
  EnsureSynthesisTables();
  TSynthesisState& syn = TheDecoder.Synthesis;
  // Zeroing both rings keeps the last stream's history out of the first outputs. Setting both
  // offsets to 0 makes them equal, which lets SynthesizeLayer3Pair use its two-ring path from the
  // start.
  for (auto& ring : syn.Ring) ring.fill(0.0f);
  syn.RingOffset = {0, 0};
}

#if defined(__x86_64__)

namespace {

void Matrix32Vectors(const __m128 (&v)[8], float* out) {
  __m128 result[8];
  Matrix32Lanes(v, TheDecoder.Synthesis.Cosines.data(), result);
  for (int32_t q = 0; q < 8; ++q) _mm_storeu_ps(out + 4 * q, result[q]);
}

// The 32 values of one channel of a slot, as vectors: `Stride` 1 for a row of its own, 2 for
// channel `Channel` of an interleaved row (read from the row's start, so never past its end).
template <int Stride, int Channel>
void LoadSlot(const float* values, __m128 (&v)[8]) {
  for (int32_t q = 0; q < 8; ++q) {
    if constexpr (Stride == 1) {
      v[q] = _mm_loadu_ps(values + 4 * q);
    } else {
      // The two loads hold l0 r0 l1 r1 and l2 r2 l3 r3. Shuffle 2,0,2,0 keeps the even lanes of
      // both (l0 ... l3), and 3,1,3,1 keeps the odd lanes (r0 ... r3).
      const __m128 first = _mm_loadu_ps(values + 8 * q);
      const __m128 second = _mm_loadu_ps(values + 8 * q + 4);
      v[q] = Channel == 0 ? _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))
                          : _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    }
  }
}

template <int Stride, int Channel>
void MatrixWithGains(const float* values, float* dest) {
  const TEqualizerState& eq = TheDecoder.Equalizer;
  __m128 v[8];
  LoadSlot<Stride, Channel>(values, v);
  // Gains are applied per subband, four per vector; when the equalizer is off, the values pass
  // through unscaled.
  if (eq.SubbandEqualizerOn != 0) {
    for (int32_t q = 0; q < 8; ++q) v[q] = _mm_mul_ps(v[q], _mm_loadu_ps(&eq.SubbandGains[4 * q]));
  }
  Matrix32Vectors(v, dest);
}

void MixDownVectors(const float* values, float* dest) {
  __m128 left[8];
  __m128 right[8];
  LoadSlot<2, 0>(values, left);
  LoadSlot<2, 1>(values, right);
  for (int32_t q = 0; q < 8; ++q) {
    // Each subband becomes the mean of the two channels, with no equalizer gains: left 0.2 and
    // right 0.6 give 0.4.
    left[q] = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(left[q], right[q]));
  }
  Matrix32Vectors(left, dest);
}

}  // namespace

void Matrix32(const float* in, float* out) {
  __m128 v[8];
  LoadSlot<1, 0>(in, v);
  Matrix32Vectors(v, out);
}

#else

void Matrix32(const float* in, float* out) {
  Dct<SubbandCount>(in, out, TheDecoder.Synthesis.Cosines.data());
}

namespace {

template <int Stride, int Channel>
void MatrixWithGains(const float* values, float* dest) {
  const TEqualizerState& eq = TheDecoder.Equalizer;
  std::array<float, SubbandCount> scratch;
  // Gathers one channel: Stride 2 with Channel 1 reads values 1, 3, ... 63.
  for (int k = 0; k < SubbandCount; ++k) scratch[k] = values[Stride * k + Channel];
  if (eq.SubbandEqualizerOn != 0) {
    for (int k = 0; k < SubbandCount; ++k) scratch[k] *= eq.SubbandGains[k];
  }
  Matrix32(scratch.data(), dest);
}

void MixDownVectors(const float* values, float* dest) {
  std::array<float, SubbandCount> mixed;
  for (int k = 0; k < SubbandCount; ++k) mixed[k] = 0.5f * (values[2 * k] + values[2 * k + 1]);
  Matrix32(mixed.data(), dest);
}

}  // namespace

#endif

namespace {

void MatrixSecondChannel(const float* values, float* dest) {
  MatrixWithGains<2, 1>(values, dest);
}

}  // namespace

void MatrixSlot(const float* values, float* dest) {
  MatrixWithGains<1, 0>(values, dest);
}

void MatrixSlotInterleaved(const float* values, float* dest) {
  MatrixWithGains<2, 0>(values, dest);
}

void MatrixSlotMixDown(const float* values, float* dest) {
  MixDownVectors(values, dest);
}

void SynthesizeLayer12Mono(const float* samples, int16_t* out, int32_t rows) {
  SynthesizeOneRing(samples, out, rows, SlotValues, MatrixSlot);
}

void SynthesizeLayer12MixDown(const float* samples, int16_t* out, int32_t rows) {
  // Rows of 64 interleaved values go through a single ring, so mix-down, left-only and right-only
  // all give single-channel output of 32 samples per row.
  SynthesizeOneRing(samples, out, rows, 2 * SlotValues, MatrixSlotMixDown);
}

void SynthesizeLayer12Left(const float* samples, int16_t* out, int32_t rows) {
  SynthesizeOneRing(samples, out, rows, 2 * SlotValues, MatrixSlotInterleaved);
}

void SynthesizeLayer12Right(const float* samples, int16_t* out, int32_t rows) {
  SynthesizeOneRing(samples, out, rows, 2 * SlotValues, MatrixSecondChannel);
}

// Both rings through the stereo output, one time slot per row; `fill` matrixes a row into them.
template <typename Fill>
void SynthesizeBothRings(int16_t* out, int32_t rows, Fill fill) {
  TSynthesisState& syn = TheDecoder.Synthesis;
  float* left = syn.Ring[0].data();
  float* right = syn.Ring[1].data();
  const TSynthOutputRoutine output = TheDecoder.Routines.SynthStereoRoutine;
  const TSynthPairRoutine pair = TheDecoder.Routines.SynthPairRoutine;
  // Both rings use RingOffset[0]; this function leaves RingOffset[1] unchanged.
  int32_t offset = syn.RingOffset[0];
  for (int32_t row = 0; row < rows; ++row) {
    // Each row fills 64 output words, with left at the even positions and right at the odd ones.
    int16_t* rowOut = out + row * 2 * SlotValues;
    fill(row, left + offset, right + offset);
    // When a pair routine is selected, it windows both rings together. Otherwise the stereo
    // routine writes each channel into every second word.
    if (pair != nullptr) {
      pair(left, right, offset, rowOut);
    } else {
      output(left, offset, rowOut);
      output(right, offset, rowOut + 1);
    }
    offset = NextOffset(offset);
  }
  syn.RingOffset[0] = offset;
}

void SynthesizeLayer12Stereo(const float* samples, int16_t* out, int32_t rows) {
  const TMatrixPairRoutine pair = TheDecoder.Routines.MatrixPairRoutine;
  SynthesizeBothRings(out, rows, [samples, pair](int32_t row, float* left, float* right) {
    const float* values = samples + row * 2 * SlotValues;
    // When selected, the pair matrixing routine fills both ring slots from the interleaved row at
    // once. Otherwise each channel is matrixed on its own with the same gains.
    if (pair != nullptr) {
      pair(values, left, right);
      return;
    }
    MatrixSlotInterleaved(values, left);
    MatrixSecondChannel(values, right);
  });
}

void SynthesizeLayer12MonoOnBoth(const float* samples, int16_t* out, int32_t rows) {
  // Both rings, so that a two-channel frame after this one continues both histories.
  SynthesizeBothRings(out, rows, [samples](int32_t row, float* left, float* right) {
    MatrixSlot(samples + row * SlotValues, left);
    // The right ring's slot gets a copy of the left slot's 32 values rather than a second
    // matrixing, so both histories match.
    std::copy_n(left, SlotValues, right);
  });
}

void SynthesizeLayer3Mono(const float* hybridOutput, int16_t* out, int32_t /*unused*/) {
  SynthesizeOneRing(hybridOutput, out, Layer3Slots, SlotValues, MatrixSlot);
}

void SynthesizeLayer3Stereo(const float* hybridOutput, int16_t* out, int32_t channel) {
  TSynthesisState& syn = TheDecoder.Synthesis;
  // Any nonzero channel selects ring 1 and its offset.
  const size_t c = channel != 0 ? 1 : 0;
  float* ring = syn.Ring[c].data();
  const TSynthOutputRoutine output = TheDecoder.Routines.SynthStereoRoutine;
  int32_t offset = syn.RingOffset[c];
  // Channel 1 starts one word in, so its samples land on the odd words. Each slot moves 64 words
  // forward.
  out += c;
  for (int32_t slot = 0; slot < Layer3Slots; ++slot) {
    MatrixSlot(hybridOutput + slot * SlotValues, ring + offset);
    output(ring, offset, out + slot * 2 * SlotValues);
    offset = NextOffset(offset);
  }
  syn.RingOffset[c] = offset;
}

void SynthesizeLayer3Pair(const float* first, const float* second, int16_t* out) {
  TSynthesisState& syn = TheDecoder.Synthesis;
  // The rings' offsets differ after single-channel granules, which advance ring 0 alone.
  if (TheDecoder.Routines.SynthPairRoutine == nullptr || syn.RingOffset[0] != syn.RingOffset[1]) {
    SynthesizeLayer3Stereo(first, out, 0);
    SynthesizeLayer3Stereo(second, out, 1);
    return;
  }
  // This two-row matrixing routine is optional; without it, each row is matrixed separately.
  const TMatrixRowsRoutine rows = TheDecoder.Routines.MatrixRowsRoutine;
  const auto fill = [first, second, rows](int32_t slot, float* left, float* right) {
    const float* firstRow = first + slot * SlotValues;
    const float* secondRow = second + slot * SlotValues;
    if (rows != nullptr) {
      rows(firstRow, secondRow, left, right);
      return;
    }
    MatrixSlot(firstRow, left);
    MatrixSlot(secondRow, right);
  };
  SynthesizeBothRings(out, Layer3Slots, fill);
  // SynthesizeBothRings moved only RingOffset[0]. Copying it here keeps the two offsets equal, so
  // the next granule can take this path again.
  syn.RingOffset[1] = syn.RingOffset[0];
}

void SynthesizeLayer3MixDown(const float* first, const float* second, int16_t* out) {
  constexpr int32_t mask = SynthesisRingSize - 1;
  TSynthesisState& syn = TheDecoder.Synthesis;
  float* left = syn.Ring[0].data();
  float* right = syn.Ring[1].data();
  float* mix = syn.MixRing.data();
  const TSynthOutputRoutine output = TheDecoder.Routines.SynthMonoRoutine;
  int32_t offset = syn.RingOffset[0];
  int32_t other = syn.RingOffset[1];
  // The rings' offsets differ after single-channel granules, which advance ring 0 alone.
  for (int32_t i = 0; i < SynthesisRingSize; ++i) {
    // Rebuilds the whole mix ring as the mean of both histories, each read from its own offset:
    // mix[offset + i] pairs left[offset + i] with right[other + i]. The mask wraps the sums that
    // run past the ring's end.
    mix[(offset + i) & mask] = 0.5f * (left[(offset + i) & mask] + right[(other + i) & mask]);
  }
  for (int32_t slot = 0; slot < Layer3Slots; ++slot) {
    MatrixSlot(first + slot * SlotValues, left + offset);
    MatrixSlot(second + slot * SlotValues, right + other);
    for (int32_t j = 0; j < SlotValues; ++j) {
      // The new slot is averaged into the mix ring without a mask, because offsets are multiples
      // of 32 and a slot never crosses the ring's end.
      mix[offset + j] = 0.5f * (left[offset + j] + right[other + j]);
    }
    output(mix, offset, out + slot * SlotValues);
    offset = NextOffset(offset);
    other = NextOffset(other);
  }
  syn.RingOffset = {offset, other};
}

TSynthesisDriver Layer12SynthesisDriver(int32_t modeIndex) {
  static constexpr std::array<TSynthesisDriver, 5> drivers{
      SynthesizeLayer12Mono, SynthesizeLayer12Stereo, SynthesizeLayer12MixDown,
      SynthesizeLayer12Left, SynthesizeLayer12Right};
  // The index must be 0 ... 4, where 1 is stereo, 2 mix-down, 3 left only and 4 right only; for
  // example, ChannelOption 2 selects SynthesizeLayer12Left.
  return drivers[static_cast<size_t>(modeIndex)];
}

}  // namespace tunewell
