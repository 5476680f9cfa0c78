// Subband and line equalizers as Layers I and II see them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/layer12_tables.h"
#include "tests/decoder/frame_builder.h"

namespace tunewell::test {
namespace {

// TheDecoder is global state. Tests change its equalizer through the Ref accessors, so the fixture
// saves TheDecoder.Equalizer in SetUp and restores it in TearDown to keep the tests independent.
class Equalizer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Selecting the plain-FPU routines makes the exact-equality comparisons independent of the
    // host processor's faster paths.
    DecoderSelectRoutines(CpuFpu);
    saved_ = TheDecoder.Equalizer;
  }
  void TearDown() override { TheDecoder.Equalizer = saved_; }

  // Sets all 32 subband gains. Each test then changes the gains it needs one by one.
  static void SetSubbandGains(float gain) {
    for (int32_t k = 0; k < 32; ++k) DecoderSubbandGainRef(k) = gain;
  }

  // Three stereo Layer II frames from a fresh open; `subbands` of each channel carry samples.
  static std::vector<int16_t> Decode(int32_t subbands, uint8_t options = 0, int32_t scale = 6) {
    // Table A has 54 slots, interleaved left/right in stereo. Allocation 3 in the first 2*subbands
    // slots gives both channels of those subbands samples. Each slot's three parts get scale
    // factors scale, scale+2 and scale+4.
    TLayer2FrameLayout layout;
    layout.Table = AllocTableA;
    layout.Allocation.assign(54, 0);
    layout.Scfsi.assign(54, 0);
    layout.Scale.assign(54, {scale, scale + 2, scale + 4});
    for (int32_t j = 0; j < 2 * subbands; ++j) layout.Allocation[static_cast<size_t>(j)] = 3;
    // This is a fixed pattern of codes 0 to 6 with no randomness. Two decodes with the same
    // settings therefore see identical bits, which lets their outputs be compared exactly.
    layout.Code = [](int32_t g, int32_t j, int32_t i) {
      return static_cast<uint32_t>(g * 3 + j * 5 + i) % 7;
    };
    const std::vector<uint8_t> frame = BuildLayer2Frame(layout, 576);
    int32_t length = 0;
    const TMPEGHeader header = ParsedHeader(layout.Header, length);
    // The stream is reopened on every call, so no synthesis history carries over between decodes.
    // options is the channel option; the tests use 0 to 3, with 1 as the mix-down.
    EXPECT_EQ(DecoderOpenStream(header, length, 0, 0, options, 24000), 1);
    std::vector<int16_t> out;
    std::array<int16_t, 2304> pcm{};
    // The same frame is decoded three times. Only the first r.Written / 2 values of pcm are
    // appended, because Written is halved to count 16-bit samples.
    for (int32_t f = 0; f < 3; ++f) {
      const TDecodeResult r =
          DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data());
      out.insert(out.begin() + static_cast<ptrdiff_t>(out.size()), pcm.begin(),
                 pcm.begin() + r.Written / 2);
    }
    return out;
  }

  static bool AllZero(const std::vector<int16_t>& v) {
    for (int16_t s : v) {
      if (s != 0) return false;
    }
    return true;
  }

  TEqualizerState saved_;
};

TEST_F(Equalizer, UnitGainsGiveIdenticalOutputInEveryChannelMode) {
  // Each channel option is compared with itself: output with the equalizer off against output with
  // unit gains and the equalizer on.
  for (uint8_t options = 0; options < 4; ++options) {
    DecoderSubbandEqualizerRef() = 0;
    const std::vector<int16_t> off = Decode(27, options);
    SetSubbandGains(1.0f);
    DecoderSubbandEqualizerRef() = 1;
    EXPECT_EQ(Decode(27, options), off) << "channel option " << int{options};
  }
}

// With the equalizer off, the zero gain of subband 0 is ignored, which gives a non-silent
// reference. With it on, options 0, 2 and 3 become silent, while the mix-down (option 1) keeps its
// unequalized output.
TEST_F(Equalizer, ZeroGainRemovesItsSubbandExceptInTheMixDown) {
  SetSubbandGains(1.0f);
  DecoderSubbandGainRef(0) = 0.0f;
  DecoderSubbandEqualizerRef() = 0;
  const std::vector<int16_t> off = Decode(1);
  const std::vector<int16_t> mixedOff = Decode(1, 1);
  ASSERT_FALSE(AllZero(off));
  DecoderSubbandEqualizerRef() = 1;
  EXPECT_TRUE(AllZero(Decode(1)));
  EXPECT_TRUE(AllZero(Decode(1, 2)));
  EXPECT_TRUE(AllZero(Decode(1, 3)));
  EXPECT_EQ(Decode(1, 1), mixedOff);
}

TEST_F(Equalizer, GainsScaleTheOutput) {
  SetSubbandGains(0.5f);
  DecoderSubbandEqualizerRef() = 0;
  // A scale factor of 12 keeps samples below full scale, so halving can be checked without
  // clipping skewing the ratio.
  const std::vector<int16_t> off = Decode(10, 0, 12);  // quiet enough not to clip
  DecoderSubbandEqualizerRef() = 1;
  const std::vector<int16_t> half = Decode(10, 0, 12);
  ASSERT_EQ(off.size(), half.size());
  for (size_t i = 0; i < off.size(); ++i) {
    ASSERT_LT(std::abs(off[i]), 32767) << i;
    // A tolerance of 1 allows for rounding of both outputs to 16-bit integers.
    ASSERT_NEAR(half[i], off[i] / 2.0, 1.0) << i;
  }
}

// Every line gain is zero and the line equalizer is on, yet Layer II output must match the
// unequalized decode exactly.
TEST_F(Equalizer, LineEqualizerLeavesLayerIIAlone) {
  DecoderSubbandEqualizerRef() = 0;
  DecoderLineEqualizerRef() = 0;
  const std::vector<int16_t> off = Decode(20);
  for (int32_t i = 0; i < 576; ++i) DecoderLineGainRef(i) = 0.0f;
  DecoderLineEqualizerRef() = 1;
  EXPECT_EQ(Decode(20), off);
}

// The gains are written before Decode, which runs DecoderOpenStream. They must still hold
// afterwards, and the references must point into TheDecoder.Equalizer itself.
TEST_F(Equalizer, ReferencesReachTheTablesAndSurviveOpens) {
  DecoderSubbandGainRef(31) = 0.25f;
  DecoderLineGainRef(575) = 4.0f;
  DecoderSubbandEqualizerRef() = 0;
  Decode(1);
  EXPECT_EQ(TheDecoder.Equalizer.SubbandGains[31], 0.25f);
  EXPECT_EQ(TheDecoder.Equalizer.LineGains[575], 4.0f);
  EXPECT_EQ(&DecoderSubbandGainRef(31), &TheDecoder.Equalizer.SubbandGains[31]);
  EXPECT_EQ(&DecoderLineEqualizerRef(), &TheDecoder.Equalizer.LineEqualizerOn);
}

// Layer III content only in subband 31 (lines 558 ... 575), which the decoder decodes; alias
// reduction carries some of it into subband 30. Each equalizer silences it with zero gains in
// the two top subbands (lines 540 ... 575).
TEST_F(Equalizer, TopSubbandAndLinesAreEqualized) {
  TLayer3FrameLayout layout;
  layout.Header.Mode = 3;
  for (auto& granule : layout.Granules) {
    for (int32_t line = 558; line < 576; ++line) granule[0].Values[static_cast<size_t>(line)] = 1;
    granule[0].GlobalGain = 190;
  }
  const std::vector<uint8_t> frame = BuildLayer3Frame(layout);
  ASSERT_FALSE(frame.empty());
  // Each call reopens the stream so every measurement starts without synthesis history. It returns
  // the largest absolute sample over three decoded frames.
  auto peak = [&] {
    TMPEGHeader header{};
    const int32_t length = DecoderParseHeader(frame.data(), 4, header);
    EXPECT_EQ(DecoderOpenStream(header, length, 0, 0, 0, 24000), 1);
    std::array<int16_t, 2304> pcm{};
    int32_t top = 0;
    for (int32_t f = 0; f < 3; ++f) {
      DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data());
      for (int16_t v : pcm) top = std::max(top, std::abs(static_cast<int32_t>(v)));
    }
    return top;
  };
  SetSubbandGains(1.0f);
  for (int32_t i = 0; i < 576; ++i) DecoderLineGainRef(i) = 1.0f;
  DecoderSubbandEqualizerRef() = 0;
  DecoderLineEqualizerRef() = 0;
  EXPECT_GT(peak(), 1000);
  // Subband 30 is zeroed too, because alias reduction spreads some of subband 31's content into
  // it.
  DecoderSubbandGainRef(30) = 0.0f;
  DecoderSubbandGainRef(31) = 0.0f;
  DecoderSubbandEqualizerRef() = 1;
  EXPECT_EQ(peak(), 0);
  DecoderSubbandEqualizerRef() = 0;
  for (int32_t i = 540; i < 576; ++i) DecoderLineGainRef(i) = 0.0f;
  DecoderLineEqualizerRef() = 1;
  EXPECT_EQ(peak(), 0);
}

}  // namespace
}  // namespace tunewell::test
