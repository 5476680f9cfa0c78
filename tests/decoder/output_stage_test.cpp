// PCM output stage: rounding and clipping of window sums, and polarity inversion.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/layer12_tables.h"
#include "decoder/pcm_output.h"
#include "decoder/synthesis.h"
#include "tests/decoder/frame_builder.h"

namespace tunewell::test {
namespace {

// Ties go to the even integer in both signs (0.5 → 0, 1.5 → 2, 2.5 → 2, -2.5 → -2). Values off a
// tie round to nearest (1234.51 → 1235). 32767.5 would round to the even 32768 and so gives 32767,
// while -32767.5 lands on -32768.
TEST(ConvertSample, RoundsHalvesToEvenAndClipsWhateverTheSize) {
  struct Case {
    double Sum;
    int16_t Sample;
  };
  const Case cases[] = {
      {0.0, 0},           {0.49, 0},          {0.5, 0},          {1.5, 2},
      {2.5, 2},           {-2.5, -2},         {3.5, 4},          {-0.5, 0},
      {-1.5, -2},         {1234.51, 1235},    {32766.5, 32766},  {32767.4, 32767},
      {32767.5, 32767},   {40000.0, 32767},   {1.0e12, 32767},   {-32767.5, -32768},
      {-32768.0, -32768}, {-32768.4, -32768}, {-1.0e12, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertSample(c.Sum), c.Sample) << c.Sum;
}

class Polarity : public ::testing::Test {
 protected:
  void SetUp() override { DecoderSelectRoutines(CpuFpu); }
  // The polarity setting outlasts a stream open, so it is switched off after each test to keep it
  // from reaching the next one.
  void TearDown() override { DecoderSetInvertPolarity(false); }

  // Four loud Layer II frames (scale factor 0, wide codes) decoded from a fresh open.
  static std::vector<int16_t> DecodeLoudFrames() {
    TLayer2FrameLayout layout;
    layout.Table = AllocTableA;
    layout.Allocation.assign(54, 0);
    layout.Scfsi.assign(54, 2);
    layout.Scale.assign(54, {0, 0, 0});
    for (int32_t j = 0; j < 16; ++j) layout.Allocation[static_cast<size_t>(j)] = 13;
    // The product wraps in 32 bits, and the shift by 19 keeps its top 13 bits, so each code lies
    // in 0..8191 and the codes spread over that range.
    layout.Code = [](int32_t g, int32_t j, int32_t i) {
      return static_cast<uint32_t>((g * 5077 + j * 911 + i * 37) * 2654435761u) >> 19;
    };
    const std::vector<uint8_t> frame = BuildLayer2Frame(layout, 576);
    int32_t length = 0;
    const TMPEGHeader header = ParsedHeader(layout.Header, length);
    // Each call opens afresh before decoding, which lets the polarity tests compare two runs
    // sample by sample.
    EXPECT_EQ(DecoderOpenStream(header, length, 0, 0, 0, 24000), 1);
    std::vector<int16_t> out;
    std::array<int16_t, 2304> pcm{};
    // The same frame is decoded four times. The whole 2304-word buffer is appended each time, so
    // the result holds 9216 words.
    for (int32_t f = 0; f < 4; ++f) {
      DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data());
      out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
  }
};

// Within range, each inverted sample must be the exact negation, since ties-to-even rounding
// treats both signs alike. Only the limits differ. -32768 has no positive partner and becomes
// 32767, and a plain 32767 may come from a sum clipped from above, which may invert to -32768.
TEST_F(Polarity, NegatesTheOutputExceptAtTheNegativeLimitAndWhereClipped) {
  const std::vector<int16_t> plain = DecodeLoudFrames();
  DecoderSetInvertPolarity(true);
  EXPECT_EQ(DecoderGetInvertPolarity(), 1);
  const std::vector<int16_t> inverted = DecodeLoudFrames();
  ASSERT_EQ(plain.size(), inverted.size());
  int32_t clipped = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == -32768) {
      ++clipped;
      ASSERT_EQ(inverted[i], 32767) << i;
    } else if (plain[i] == 32767) {
      ++clipped;
      ASSERT_LE(inverted[i], -32767) << i;
    } else {
      ASSERT_EQ(inverted[i], -plain[i]) << i;
    }
  }
  EXPECT_GT(clipped, 0);  // the fixture reaches the limits
}

// Turning inversion on twice must not negate twice, and turning it off restores the window bit for
// bit. memcmp would show even a sign flip of a zero entry.
TEST_F(Polarity, SettingTheSameValueTwiceChangesNothingAndOffRestoresTheWindow) {
  const std::array<float, SynthesisWindowSize> before = TheDecoder.Synthesis.Window;
  DecoderSetInvertPolarity(false);
  EXPECT_EQ(DecoderGetInvertPolarity(), 0);
  EXPECT_EQ(std::memcmp(before.data(), TheDecoder.Synthesis.Window.data(), sizeof before), 0);
  DecoderSetInvertPolarity(true);
  const std::array<float, SynthesisWindowSize> negated = TheDecoder.Synthesis.Window;
  DecoderSetInvertPolarity(true);
  EXPECT_EQ(DecoderGetInvertPolarity(), 1);
  EXPECT_EQ(std::memcmp(negated.data(), TheDecoder.Synthesis.Window.data(), sizeof negated), 0);
  DecoderSetInvertPolarity(false);
  EXPECT_EQ(std::memcmp(before.data(), TheDecoder.Synthesis.Window.data(), sizeof before), 0);
}

TEST_F(Polarity, SurvivesAStreamOpen) {
  DecoderSetInvertPolarity(true);
  DecodeLoudFrames();
  EXPECT_EQ(DecoderGetInvertPolarity(), 1);
  // Row 1, entry 0 holds D[32], which is negative in the standard's window.
  EXPECT_GT(TheDecoder.Synthesis.Window[16], 0.0f);
  // Scaling by 65536, a power of two, is exact, so the stored entry must equal the negated table
  // unit precisely.
  EXPECT_EQ(TheDecoder.Synthesis.Window[16] * 65536.0f,
            -static_cast<float>(SynthesisWindowUnits[32]));
}

// A mono routine writes 32 consecutive samples. A stereo routine writes the same samples to every
// second word, starting where it is pointed.
struct TOutputMember {
  const char* Name;
  void (*Mono)(const float*, int32_t, int16_t*);
  void (*Stereo)(const float*, int32_t, int16_t*);
};

// The portable and 3DNow! members are always listed. The vector members are listed only on x86-64,
// and AVX2 only when the processor running the test supports it.
std::vector<TOutputMember> OutputMembers() {
  std::vector<TOutputMember> members{{"portable", SynthMonoPortable, SynthStereoPortable},
                                     {"3dnow", SynthMonoThreeDNow, SynthStereoThreeDNow}};
#if defined(__x86_64__)
  members.push_back({"sse2", SynthMonoSse2, SynthStereoSse2});
  if (__builtin_cpu_supports("avx2")) members.push_back({"avx2", SynthMonoAvx2, SynthStereoAvx2});
#endif
  return members;
}

// The right channel's store starts one word into a row: it writes the odd words and nothing else,
// not even the word after the row (the buffer ends there, so a sanitizer sees any touch of it).
TEST(OutputMembers, StereoStoreWritesEverySecondWordAndNothingPastTheRow) {
  EnsureSynthesisTables();
  // A fixed seed keeps the ring, and so any failure, reproducible.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-3000.0f, 3000.0f);
  std::array<float, SynthesisRingSize> ring{};
  for (float& x : ring) x = dist(gen);
  // Sentinel for the even words; if one of them changes, the store wrote where it must not.
  constexpr int16_t untouched = 0x7777;
  for (const TOutputMember& member : OutputMembers()) {
    for (int32_t offset : {0, 96, 480}) {
      std::array<int16_t, 32> mono{};
      member.Mono(ring.data(), offset, mono.data());
      // Exactly 64 words, with the store starting at word 1, so sample 31 lands on word 63, the
      // row's final word.
      std::vector<int16_t> row(64, untouched);
      member.Stereo(ring.data(), offset, row.data() + 1);
      for (size_t j = 0; j < 32; ++j) {
        ASSERT_EQ(row[2 * j + 1], mono[j])
            << member.Name << " offset " << offset << " sample " << j;
        ASSERT_EQ(row[2 * j], untouched)
            << member.Name << " offset " << offset << " word " << 2 * j;
      }
    }
  }
}

#if defined(__x86_64__)
// The pair members give each channel what the stereo member gives it, on rings that differ: with
// sums beyond the sample range, and with a NaN and infinities on the middle sample's positions.
TEST(OutputMembers, PairMatchesTheStereoMemberOnEachRing) {
  EnsureSynthesisTables();
  std::mt19937 gen(7);
  // A range of ±40000 drives many sums past the int16 limits, so clipping is compared too.
  std::uniform_real_distribution<float> dist(-40000.0f, 40000.0f);
  std::array<float, SynthesisRingSize> left{};
  std::array<float, SynthesisRingSize> right{};
  for (float& x : left) x = dist(gen);
  for (float& x : right) x = dist(gen);
  std::array<float, SynthesisRingSize> oddLeft = left;
  std::array<float, SynthesisRingSize> oddRight = right;
  // Only the second ring pair gets the NaN and the infinities; the first pair stays finite.
  oddLeft[32] = std::numeric_limits<float>::quiet_NaN();
  oddRight[64] = std::numeric_limits<float>::infinity();
  oddLeft[448] = -std::numeric_limits<float>::infinity();
  struct TPairMember {
    const char* Name;
    void (*Stereo)(const float*, int32_t, int16_t*);
    void (*Pair)(const float*, const float*, int32_t, int16_t*);
  };
  std::vector<TPairMember> members{{"sse2", SynthStereoSse2, SynthPairSse2}};
  if (__builtin_cpu_supports("avx2")) members.push_back({"avx2", SynthStereoAvx2, SynthPairAvx2});
  const std::array<std::array<const float*, 2>, 2> ringPairs{
      {{left.data(), right.data()}, {oddLeft.data(), oddRight.data()}}};
  for (const TPairMember& member : members) {
    for (size_t rings = 0; rings < ringPairs.size(); ++rings) {
      const auto [l, r] = ringPairs[rings];
      for (int32_t offset : {0, 96, 480}) {
        std::array<int16_t, 64> expected{};
        // The expected output is the stereo member run once per ring, with the left ring in the
        // even words and the right ring in the odd ones.
        member.Stereo(l, offset, expected.data());
        member.Stereo(r, offset, expected.data() + 1);
        std::array<int16_t, 64> paired{};
        // The pair member must produce the same 64 interleaved words in one call.
        member.Pair(l, r, offset, paired.data());
        ASSERT_EQ(paired, expected) << member.Name << " rings " << rings << " offset " << offset;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace tunewell::test
