// Polyphase synthesis against the standard's own formulation (64-value vectors, a 1024-value
// shift buffer and the 512-tap window D), for every driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/layer12_tables.h"
#include "decoder/synthesis.h"

namespace tunewell::test {
namespace {

// The synthesis of ISO/IEC 11172-3 as it is written there, in double precision.
class TStandardSynthesis {
 public:
  // Shifts the history, matrixes the slot into 64 new values at the front of V, then windows the
  // history into 32 samples. Each sample is rounded and clamped to 16 bits. `stride` picks every
  // stride-th input value: stride 2 reads one channel of an interleaved row.
  std::array<int16_t, 32> Slot(const float* subbands, int32_t stride = 1) {
    // Moves every value 64 places toward the end, so the oldest 64 fall off. The loop stops at 64
    // so the unsigned index never wraps below zero.
    for (size_t i = V.size() - 1; i >= 64; --i) V[i] = V[i - 64];
    for (int32_t i = 0; i < 64; ++i) {
      double sum = 0.0;
      for (int32_t k = 0; k < 32; ++k) {
        sum += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * subbands[stride * k];
      }
      V[static_cast<size_t>(i)] = sum;
    }
    std::array<int16_t, 32> out{};
    for (int32_t j = 0; j < 32; ++j) {
      double sum = 0.0;
      for (int32_t i = 0; i < 8; ++i) {
        // Reads the windowing vector U straight out of V. U[64i+j] is V[128i+j] and U[64i+32+j] is
        // V[128i+96+j]. For j = 0, i = 1 the two terms are V[128]·D(64) and V[224]·D(96).
        sum += V[static_cast<size_t>(128 * i + j)] * D(64 * i + j);
        sum += V[static_cast<size_t>(128 * i + 96 + j)] * D(64 * i + 32 + j);
      }
      // Clamping the double before the cast keeps loud sums in range of int16_t. Without it, a sum
      // above 32767 would be converted out of range.
      const double r = std::nearbyint(sum);
      out[static_cast<size_t>(j)] = static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
    }
    return out;
  }

 private:
  // Reads the window from the decoder's own table and scales each entry down by 65536.
  static double D(int32_t i) { return SynthesisWindowUnits[static_cast<size_t>(i)] / 65536.0; }
  // Starts all zero, so a new reference object matches a synthesis that has just been reset.
  std::array<double, 1024> V{};
};

// A fixed seed gives the same values on every run, so any failure reproduces.
std::vector<float> RandomSamples(size_t count, float amplitude, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(count);
  for (float& x : v) x = dist(gen);
  return v;
}

// The even and the odd words of interleaved output.
std::pair<std::vector<int16_t>, std::vector<int16_t>> SplitChannels(
    const std::vector<int16_t>& out) {
  std::pair<std::vector<int16_t>, std::vector<int16_t>> channels;
  // Stops at the last whole pair; an odd trailing word is dropped.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    channels.first.push_back(out[i]);
    channels.second.push_back(out[i + 1]);
  }
  return channels;
}

class Synthesis : public ::testing::Test {
 protected:
  // Each test starts from the FPU routines and an empty synthesis history. Without the reset,
  // history left by earlier tests would leak into the output.
  void SetUp() override {
    DecoderSelectRoutines(CpuFpu);
    ResetSynthesis();
  }

  // Mono output of the standard synthesis for `rows` slots of `stride`-spaced values.
  static std::vector<int16_t> Standard(const std::vector<float>& samples, int32_t rows,
                                       int32_t rowValues, int32_t offset, int32_t stride) {
    // Each call builds a fresh reference, so its history starts empty like the reset driver. Row r
    // starts at r·rowValues + offset. With rowValues 64, offset 1 and stride 2, it reads the odd
    // values, which are the right channel.
    TStandardSynthesis ref;
    std::vector<int16_t> out;
    for (int32_t r = 0; r < rows; ++r) {
      const auto slot = ref.Slot(samples.data() + r * rowValues + offset, stride);
      out.insert(out.end(), slot.begin(), slot.end());
    }
    return out;
  }

  // Every sample must be within 1 of the reference, and fewer than a twentieth may differ at all.
  // For 36 rows of 32 samples that is 1152 samples, so at most 56 may differ.
  static void ExpectWithinOne(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    ASSERT_EQ(a.size(), b.size());
    int32_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_LE(std::abs(a[i] - b[i]), 1) << "sample " << i;
      differing += a[i] != b[i];
    }
    EXPECT_LT(differing, static_cast<int32_t>(a.size() / 20));
  }
};

TEST_F(Synthesis, MatrixingIsTheCosineTransform) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // Amplitude 1000 over 32 terms, checked against an absolute tolerance of 0.02.
    const std::vector<float> s = RandomSamples(32, 1000.0f, seed);
    std::array<float, 32> x{};
    Matrix32(s.data(), x.data());
    for (int32_t m = 0; m < 32; ++m) {
      double expected = 0.0;
      for (int32_t k = 0; k < 32; ++k) {
        expected += s[static_cast<size_t>(k)] * std::cos(std::numbers::pi * m * (2 * k + 1) / 64);
      }
      EXPECT_NEAR(x[static_cast<size_t>(m)], expected, 0.02) << "m " << m;
    }
  }
}

TEST_F(Synthesis, ImpulseGivesTheStandardResponseOverSixteenSlotsThenSilence) {
  for (int32_t subband : {0, 1, 13, 30, 31}) {
    ResetSynthesis();
    std::vector<float> samples(20 * 32, 0.0f);
    // A single nonzero value in the first slot only.
    samples[static_cast<size_t>(subband)] = 20000.0f;
    // Filled with 0x7777 so any sample the driver leaves unwritten shows up as nonzero.
    std::vector<int16_t> out(samples.size(), 0x7777);
    SynthesizeLayer12Mono(samples.data(), out.data(), 20);
    const std::vector<int16_t> expected = Standard(samples, 20, 32, 0, 1);
    ExpectWithinOne(out, expected);
    int32_t loud = 0;
    // More than 20 loud samples in the first 16 slots shows the response is really there, not
    // merely close to zero.
    for (size_t i = 0; i < 512; ++i) loud += std::abs(out[i]) > 100;
    EXPECT_GT(loud, 20) << "subband " << subband;
    // The window spans 512 taps, so from sample 512 (slot 16) on the impulse has left the history.
    for (size_t i = 512; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "subband " << subband;
  }
}

TEST_F(Synthesis, ZerosAfterAResetGiveZeros) {
  std::vector<float> samples(36 * 32, 0.0f);
  std::vector<int16_t> out(samples.size(), 0x7777);
  SynthesizeLayer12Mono(samples.data(), out.data(), 36);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(Synthesis, EveryLayer12DriverMatchesTheStandard) {
  const std::vector<float> stereo = RandomSamples(36 * 64, 3000.0f, 7);
  std::vector<int16_t> out(36 * 64);

  // The stereo driver reads 64 values per row, left in the even places and right in the odd.
  SynthesizeLayer12Stereo(stereo.data(), out.data(), 36);
  const auto [left, right] = SplitChannels(out);
  ExpectWithinOne(left, Standard(stereo, 36, 64, 0, 2));
  ExpectWithinOne(right, Standard(stereo, 36, 64, 1, 2));

  // Left only and right only are exactly the channels of the stereo output.
  std::vector<int16_t> single(36 * 32);
  // The history carries over between calls, so each driver is reset to start from the same empty
  // state.
  ResetSynthesis();
  SynthesizeLayer12Left(stereo.data(), single.data(), 36);
  EXPECT_EQ(single, left);
  ResetSynthesis();
  SynthesizeLayer12Right(stereo.data(), single.data(), 36);
  EXPECT_EQ(single, right);

  std::vector<float> mono(36 * 32);
  // Averaging each pair gives the input that the mix-down must reproduce exactly.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
  ResetSynthesis();
  SynthesizeLayer12Mono(mono.data(), single.data(), 36);
  ExpectWithinOne(single, Standard(mono, 36, 32, 0, 1));
  std::vector<int16_t> mixed(36 * 32);
  ResetSynthesis();
  SynthesizeLayer12MixDown(stereo.data(), mixed.data(), 36);
  EXPECT_EQ(mixed, single);
}

TEST_F(Synthesis, Layer3StereoFillsEvenThenOddWords) {
  const std::vector<float> hybrid0 = RandomSamples(576, 3000.0f, 11);
  const std::vector<float> hybrid1 = RandomSamples(576, 3000.0f, 12);
  std::vector<int16_t> out(18 * 64, 0x7777);
  // Channel 0 writes only the even words; the odd words must still hold their fill.
  SynthesizeLayer3Stereo(hybrid0.data(), out.data(), 0);
  for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], 0x7777);
  SynthesizeLayer3Stereo(hybrid1.data(), out.data(), 1);
  const auto [left, right] = SplitChannels(out);
  // 576 values make 18 rows of 32.
  ExpectWithinOne(left, Standard(hybrid0, 18, 32, 0, 1));
  ExpectWithinOne(right, Standard(hybrid1, 18, 32, 0, 1));

  // The mono driver writes the same samples contiguously.
  std::vector<int16_t> mono(18 * 32);
  // After the reset, channel 0's history is empty, just as channel 1's was when hybrid1 went in,
  // so the outputs match bit for bit.
  ResetSynthesis();
  SynthesizeLayer3Mono(hybrid1.data(), mono.data(), 0);
  EXPECT_EQ(mono, right);
}

TEST_F(Synthesis, ContinuesAcrossCallsAndRestartsAfterAReset) {
  const std::vector<float> samples = RandomSamples(48 * 32, 2000.0f, 21);
  std::vector<int16_t> whole(48 * 32);
  SynthesizeLayer12Mono(samples.data(), whole.data(), 48);
  // In pieces of 12 rows (Layer I frames) the output is the same.
  ResetSynthesis();
  std::vector<int16_t> pieces(48 * 32);
  // Four calls of 12 rows must match the single 48-row call exactly, because the history carries
  // across calls.
  for (int32_t f = 0; f < 4; ++f) {
    SynthesizeLayer12Mono(samples.data() + f * 12 * 32, pieces.data() + f * 12 * 32, 12);
  }
  EXPECT_EQ(pieces, whole);
  // After a reset the old slots no longer sound.
  ResetSynthesis();
  std::vector<int16_t> restarted(12 * 32);
  SynthesizeLayer12Mono(samples.data(), restarted.data(), 12);
  // Compares only the first 384 samples of whole, which also began from a reset in SetUp.
  EXPECT_TRUE(std::equal(restarted.begin(), restarted.end(), whole.begin()));
}

#if defined(__x86_64__)
// Both channels at once give what each channel's own matrixing gives, bit for bit, with the
// equalizer's gains and without, from an interleaved row and from two rows.
TEST(MatrixPair, MatchesEachChannelMatrixedAlone) {
  // Checked at run time, so builds for x86-64 still pass on processors without AVX2.
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
  EnsureSynthesisTables();
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  TEqualizerState& eq = TheDecoder.Equalizer;
  // TheDecoder is shared by all tests, so the equalizer is saved here and restored at the end.
  const TEqualizerState saved = eq;
  // Gains fall in [0.25, 1.25), so none is zero.
  for (float& gain : eq.SubbandGains) gain = 0.25f + std::abs(dist(gen));
  // One value past the row, for the right channel read as the first of a row starting one later.
  std::vector<float> values(2 * SubbandCount + 1);
  for (const int32_t on : {0, 1}) {
    eq.SubbandEqualizerOn = on;
    for (int32_t trial = 0; trial < 4; ++trial) {
      for (float& x : values) x = dist(gen);
      std::array<float, SubbandCount> left{};
      std::array<float, SubbandCount> right{};
      MatrixPairAvx2(values.data(), left.data(), right.data());
      std::array<float, SubbandCount> expectedLeft{};
      std::array<float, SubbandCount> expectedRight{};
      MatrixSlotInterleaved(values.data(), expectedLeft.data());
      MatrixSlotInterleaved(values.data() + 1, expectedRight.data());
      // Array equality: the AVX2 result must be identical, not just close.
      EXPECT_EQ(left, expectedLeft) << "equalizer " << on << " trial " << trial;
      EXPECT_EQ(right, expectedRight) << "equalizer " << on << " trial " << trial;
      // Two rows of their own, as a two-channel Layer III granule has them.
      MatrixRowsAvx2(values.data(), values.data() + SubbandCount, left.data(), right.data());
      MatrixSlot(values.data(), expectedLeft.data());
      MatrixSlot(values.data() + SubbandCount, expectedRight.data());
      EXPECT_EQ(left, expectedLeft) << "rows, equalizer " << on << " trial " << trial;
      EXPECT_EQ(right, expectedRight) << "rows, equalizer " << on << " trial " << trial;
    }
  }
  eq = saved;
}
#endif

}  // namespace
}  // namespace tunewell::test
