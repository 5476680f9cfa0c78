// The conformance streams of ../shared/vectors over the whole band against their reference
// output: ISO/IEC 11172-4 full accuracy (RMS below 1/sqrt(12), no sample off by more than 2), and
// no worse than mpg123 on the same bytes where mpg123 is installed. Each stream prints one row
// of the table: our RMS and maximum, then mpg123's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/decoder/conformance_support.h"
#include "tests/decoder/layer3_test_support.h"

namespace tunewell::test {
namespace {

// mpg123 may be a little better or worse on a stream; ours may not be worse by more than this.
constexpr double PeerMargin = 0.005;

struct TPair {
  std::vector<double> Decoded, Reference;
  // Expected values halfway between two integers (means of two reference channels): a 16-bit
  // output misses each by 0.5 at least.
  size_t Halves = 0;
};

// The least RMS any 16-bit output can reach against `p`'s reference.
double RoundingFloor(const TPair& p) {
  if (p.Reference.empty()) return 0.0;
  return 0.5 * std::sqrt(static_cast<double>(p.Halves) / static_cast<double>(p.Reference.size()));
}

TDifference Difference(const TPair& p) {
  TDifference d;
  d.Samples = std::min(p.Decoded.size(), p.Reference.size());
  double squares = 0.0;
  for (size_t i = 0; i < d.Samples; ++i) {
    const double diff = p.Decoded[i] - p.Reference[i];
    squares += diff * diff;
    d.Max = std::max(d.Max, std::abs(diff));
  }
  if (d.Samples > 0) d.Rms = std::sqrt(squares / static_cast<double>(d.Samples));
  return d;
}

// Layers I and II: sample for sample (references may run past the last frame).
TPair Direct(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference) {
  const size_t n = std::min(decoded.size(), reference.size());
  return {{decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(n)},
          {reference.begin(), reference.begin() + static_cast<ptrdiff_t>(n)}};
}

// Layer III: the reference holds each frame as coded, and nothing for the frames the decoder
// writes as silence because their main data begin before the stream. A two-channel frame in a
// single-channel output is compared with the mean of the reference's channels; a single-channel
// frame in a two-channel output with the reference's one channel on both.
TPair Aligned(const Layer3Decoded& log, const std::vector<int16_t>& decoded,
              const std::vector<int16_t>& reference) {
  TPair p;
  const size_t channels = static_cast<size_t>(log.Channels);
  const size_t perChannel = log.Pcm.size() / log.FrameLog.size() / channels;
  size_t in = 0;
  for (size_t f = 0; f < log.FrameLog.size(); ++f) {
    const Layer3Frame& frame = log.FrameLog[f];
    if (frame.MissingBackData) continue;
    const auto coded = static_cast<size_t>(frame.CodedChannels);
    if (in + perChannel * coded > reference.size()) break;
    const size_t out = f * perChannel * channels;
    for (size_t i = 0; i < perChannel; ++i) {
      const int16_t* ref = reference.data() + in + i * coded;
      for (size_t c = 0; c < channels; ++c) {
        const double expected =
            channels == 1 && coded == 2 ? (ref[0] + ref[1]) / 2.0 : ref[std::min(c, coded - 1)];
        if (expected != std::floor(expected)) ++p.Halves;
        p.Reference.push_back(expected);
        p.Decoded.push_back(decoded[out + i * channels + c]);
      }
    }
    in += perChannel * coded;
  }
  return p;
}

struct TStream {
  const char* Name;
};

std::string TestName(const ::testing::TestParamInfo<TStream>& info) {
  std::string n = info.param.Name;
  for (char& ch : n) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
  }
  return n;
}

class Conformance : public ::testing::TestWithParam<TStream> {};

TEST_P(Conformance, FullAccuracyOverTheWholeBand) {
  const std::string name = GetParam().Name;
  const std::string bit = VectorPath(name + ".bit");
  if (bit.empty()) GTEST_SKIP() << "no vector folder at " TW_SHARED_DIR "/vectors";
  const std::vector<uint8_t> stream = ReadBytes(bit);
  const std::vector<int16_t> reference = ReadPcm(VectorPath(name + ".pcm"));
  ASSERT_FALSE(stream.empty()) << name;
  ASSERT_FALSE(reference.empty()) << name;

  TPair ours;
  TPair theirs;
  const bool layer3 = name.rfind("l3-", 0) == 0 || name.rfind("M2L3", 0) == 0;
  if (layer3) {
    const Layer3Decoded decoded = DecodeLayer3Stream(stream);
    ASSERT_TRUE(decoded.Opened) << name;
    ASSERT_FALSE(decoded.FrameLog.empty()) << name;
    EXPECT_EQ(decoded.UndecodedFrames, 0) << name;
    EXPECT_EQ(decoded.BadResults, 0) << name;
    ours = Aligned(decoded, decoded.Pcm, reference);
    const std::vector<int16_t> peer = Mpg123Decode(bit, decoded.Channels == 1 ? "-m" : "");
    if (peer.size() == decoded.Pcm.size()) theirs = Aligned(decoded, peer, reference);
  } else {
    const TDecodedStream decoded = DecodeStream(stream);
    ASSERT_EQ(decoded.OpenResult, 1) << name;
    EXPECT_EQ(decoded.RefusedBytes, 0) << name;
    ours = Direct(decoded.Pcm, reference);
    EXPECT_GE(ours.Decoded.size(), decoded.Pcm.size()) << name << ": reference too short";
    const std::vector<int16_t> peer = Mpg123Decode(bit);
    if (!peer.empty()) theirs = Direct(peer, reference);
  }
  const TDifference d = Difference(ours);
  const TDifference peer = Difference(theirs);
  std::printf("| %-20s | %8zu | %7.4f / %5.0f |", name.c_str(), d.Samples, d.Rms, d.Max);
  if (peer.Samples > 0) {
    std::printf(" %7.4f / %5.0f |\n", peer.Rms, peer.Max);
  } else {
    std::printf(" %15s |\n", "no mpg123");
  }
  EXPECT_TRUE(MeetsFullAccuracy(d)) << name << ": rms " << d.Rms << " max " << d.Max;
  // l3-he_mode opens single-channel and mixes its two-channel frames down: about every second
  // of their expected values is a half.
  if (ours.Halves > 0) {
    const double floor = RoundingFloor(ours);
    std::printf("| %-20s | rounding floor %7.4f |\n", name.c_str(), floor);
    EXPECT_LE(d.Rms, floor + PeerMargin) << name << ": no 16-bit output gets below " << floor;
  }
  if (peer.Samples > 0) {
    EXPECT_EQ(peer.Samples, d.Samples) << name;
    EXPECT_LE(d.Rms, peer.Rms + PeerMargin) << name << ": mpg123 reaches " << peer.Rms;
  }
}

// A stream whose mode changes opened with two channels: each channel against the reference's
// own (its single-channel frames on both), with no mean and so no rounding floor in between.
TEST(ConformanceModeChange, TwoChannelOpenMatchesEachReferenceChannel) {
  const std::string bit = VectorPath("l3-he_mode.bit");
  if (bit.empty()) GTEST_SKIP() << "no vector folder at " TW_SHARED_DIR "/vectors";
  const std::vector<int16_t> reference = ReadPcm(VectorPath("l3-he_mode.pcm"));
  const Layer3Decoded decoded =
      DecodeLayer3Stream(ReadBytes(bit), 0, Synthesis::Decoder, 0, /*openTwoChannels=*/true);
  ASSERT_EQ(decoded.Channels, 2);
  EXPECT_EQ(decoded.UndecodedFrames, 0);
  const TPair ours = Aligned(decoded, decoded.Pcm, reference);
  const TDifference d = Difference(ours);
  std::printf("| %-20s | %8zu | %7.4f / %5.0f |\n", "l3-he_mode two-ch", d.Samples, d.Rms, d.Max);
  EXPECT_EQ(d.Samples, decoded.Pcm.size());
  EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;
  EXPECT_LE(d.Max, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Layers12, Conformance,
                         ::testing::Values(TStream{"l1-fl1"}, TStream{"l1-fl2"}, TStream{"l1-fl3"},
                                           TStream{"l1-fl4"}, TStream{"l1-fl5"}, TStream{"l1-fl6"},
                                           TStream{"l1-fl7"}, TStream{"l1-fl8"}, TStream{"l2-fl10"},
                                           TStream{"l2-fl11"}, TStream{"l2-fl12"},
                                           TStream{"l2-fl13"}, TStream{"l2-fl14"},
                                           TStream{"l2-fl15"}, TStream{"l2-fl16"},
                                           TStream{"l2-test32"}),
                         TestName);

INSTANTIATE_TEST_SUITE_P(
    Layer3, Conformance,
    ::testing::Values(TStream{"l3-compl"}, TStream{"l3-he_32khz"}, TStream{"l3-he_44khz"},
                      TStream{"l3-he_48khz"}, TStream{"l3-he_free"}, TStream{"l3-he_mode"},
                      TStream{"l3-hecommon"}, TStream{"l3-si"}, TStream{"l3-si_block"},
                      TStream{"l3-si_huff"}, TStream{"l3-sin1k0db"}, TStream{"l3-test45"},
                      TStream{"l3-test46"}, TStream{"M2L3_bitrate_16_all"},
                      TStream{"M2L3_bitrate_22_all"}, TStream{"M2L3_bitrate_24_all"},
                      TStream{"M2L3_compl24"}, TStream{"M2L3_noise"}),
    TestName);

}  // namespace
}  // namespace tunewell::test
