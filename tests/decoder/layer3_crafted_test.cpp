// Layer III streams written bit by bit for what encoders such as lame never write (intensity
// stereo in every block kind, mixed blocks at 8000 Hz), decoded by us and by mpg123 from the same
// bytes and held to full accuracy against each other; and, where mpg123 takes the lower sampling
// frequencies' illegal intensity positions for positions, held to what they mean.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decoder/layer3_tables.h"
#include "tests/decoder/conformance_support.h"
#include "tests/decoder/frame_builder.h"
#include "tests/decoder/layer3_test_support.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t Frames = 4;

// -1, 0 or 1 in a pattern that differs between lines, windows and channels.
int32_t Pattern(int32_t line, int32_t salt) {
  return static_cast<int32_t>((static_cast<uint32_t>(line * 7 + salt * 13) * 2654435761u) >> 30) %
             3 -
         1;
}

struct TBands {
  const BandBoundaries& Row;
  // Coded position of line `i` of short band `b`, window `w`.
  int32_t Short(int32_t b, int32_t w, int32_t i) const {
    return 3 * Row.Short[static_cast<size_t>(b)] +
           w * (Row.Short[static_cast<size_t>(b + 1)] - Row.Short[static_cast<size_t>(b)]) + i;
  }
  int32_t ShortWidth(int32_t b) const {
    return Row.Short[static_cast<size_t>(b + 1)] - Row.Short[static_cast<size_t>(b)];
  }
};

// Fills the long bands below `longEnd` and, per window, the short bands below `shortEnd[w]`
// (from `firstShort`) with the pattern; everything else stays zero.
void Fill(TLayer3Granule& g, const TBands& bands, int32_t longEnd, int32_t firstShort,
          const std::array<int32_t, 3>& shortEnd, int32_t salt) {
  for (int32_t i = 0; i < bands.Row.Long[static_cast<size_t>(longEnd)]; ++i) {
    g.Values[static_cast<size_t>(i)] = Pattern(i, salt);
  }
  if (g.BlockType != 2) return;
  for (int32_t w = 0; w < 3; ++w) {
    for (int32_t b = firstShort; b < shortEnd[static_cast<size_t>(w)]; ++b) {
      for (int32_t i = 0; i < bands.ShortWidth(b); ++i) {
        const int32_t at = bands.Short(b, w, i);
        g.Values[static_cast<size_t>(at)] = Pattern(at, salt + w);
      }
    }
  }
}

// Intensity positions 0 ... 7 (7 the illegal one), different in every band and window.
std::vector<int32_t> Positions(int32_t count) {
  std::vector<int32_t> positions(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) positions[static_cast<size_t>(i)] = (i * 3 + 1) % 8;
  return positions;
}

struct TCase {
  const char* Name;
  std::function<TLayer3FrameLayout()> Make;
};

// MPEG-1 joint stereo at 44100 Hz: the left channel has every band; the right channel has
// `rightLong` long bands or, for short and mixed blocks, the short bands below rightShort[w].
TLayer3FrameLayout IntensityFrame(int32_t modeExtension, int32_t blockType, int32_t mixed,
                                  int32_t rightLong, std::array<int32_t, 3> rightShort) {
  TLayer3FrameLayout f;
  f.Header.ModeExtension = modeExtension;
  const TBands bands{BandBoundaryTable[0][0]};
  const int32_t firstShort = mixed != 0 ? 3 : 0;
  for (int32_t gr = 0; gr < 2; ++gr) {
    for (int32_t c = 0; c < 2; ++c) {
      TLayer3Granule& g = f.Granules[static_cast<size_t>(gr)][static_cast<size_t>(c)];
      g.BlockType = blockType;
      g.Mixed = mixed;
      g.GlobalGain = 176;
      const int32_t longBands = blockType != 2 ? 22 : mixed != 0 ? 8 : 0;
      if (c == 0) {
        Fill(g, bands, longBands, firstShort, {13, 13, 13}, gr);
        continue;
      }
      g.ScalefacCompress = 15;  // slen 4 and 3: positions up to 7 everywhere
      g.ScaleFactors = Positions(blockType == 2 ? 36 : 21);
      Fill(g, bands, std::min(rightLong, longBands), firstShort, rightShort, gr + 5);
    }
  }
  return f;
}

// MPEG-2.5 at 8000 Hz, one channel, a mixed block with values in its long and short parts.
TLayer3FrameLayout Mixed8000() {
  TLayer3FrameLayout f;
  f.Header = {1, 0, 8, 2, 3, 0, 0, 1};  // 64 kbit/s, index 2 of the lower rates
  f.Mpeg25 = true;
  const TBands bands{BandBoundaryTable[2][2]};
  TLayer3Granule& g = f.Granules[0][0];
  g.BlockType = 2;
  g.Mixed = 1;
  g.GlobalGain = 176;
  Fill(g, bands, 6, 3, {9, 8, 7}, 1);
  return f;
}

// MPEG-1 mono, granule 0 short (or mixed), granule 1 long reusing all of granule 0's scale
// factors (scfsi 1111), which no encoder writes after short blocks.
TLayer3FrameLayout ScfsiAfterShort(int32_t mixed) {
  TLayer3FrameLayout f;
  f.Header = {1, 1, 14, 0, 3, 0, 0, 1};
  f.Scfsi[0] = 0b1111;
  const TBands bands{BandBoundaryTable[0][0]};
  for (int32_t gr = 0; gr < 2; ++gr) {
    TLayer3Granule& g = f.Granules[static_cast<size_t>(gr)][0];
    g.BlockType = gr == 0 ? 2 : 0;
    g.Mixed = gr == 0 ? mixed : 0;
    g.GlobalGain = 180;
    g.ScalefacCompress = 15;
    Fill(g, bands,
         g.BlockType != 2 ? 22
         : mixed != 0     ? 8
                          : 0,
         mixed != 0 ? 3 : 0, {13, 13, 13}, gr + 2);
  }
  f.Granules[0][0].ScaleFactors = Positions(36);
  return f;
}

const TCase Cases[] = {
    {"ScfsiAfterShortBlocks", [] { return ScfsiAfterShort(0); }},
    {"ScfsiAfterMixedBlocks", [] { return ScfsiAfterShort(1); }},
    {"LongRightToBand10", [] { return IntensityFrame(1, 0, 0, 11, {}); }},
    {"LongRightToBand20", [] { return IntensityFrame(1, 0, 0, 21, {}); }},
    {"LongRightSilent", [] { return IntensityFrame(1, 0, 0, 0, {}); }},
    {"LongMidSideRightToBand12", [] { return IntensityFrame(3, 0, 0, 13, {}); }},
    {"ShortWindowsOwnBounds",
     [] {
       return IntensityFrame(1, 2, 0, 0, {4, 8, 0});
     }},
    {"ShortRightToBand11",
     [] {
       return IntensityFrame(1, 2, 0, 0, {12, 12, 11});
     }},
    {"ShortMidSide",
     [] {
       return IntensityFrame(3, 2, 0, 0, {2, 6, 10});
     }},
    {"MixedShortPartSilent",
     [] {
       return IntensityFrame(1, 2, 1, 3, {3, 3, 3});
     }},
    {"MixedShortPartInWindow1",
     [] {
       return IntensityFrame(1, 2, 1, 3, {3, 6, 3});
     }},
    {"MixedEightKilohertz", Mixed8000},
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return info.param.Name;
}

class Layer3Crafted : public ::testing::TestWithParam<TCase> {};

TEST_P(Layer3Crafted, AgreesWithMpg123) {
  if (!HasTool("mpg123")) GTEST_SKIP() << "mpg123 not installed";
  const TCase& k = GetParam();
  const std::vector<uint8_t> frame = BuildLayer3Frame(k.Make());
  ASSERT_FALSE(frame.empty()) << "the frame's data do not fit its length";
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < Frames; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  const fs::path path =
      fs::temp_directory_path() / ("tw-crafted-" + std::to_string(getpid()) + ".mp3");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  const std::vector<int16_t> theirs = Mpg123Decode(path.string());
  fs::remove(path);

  const Layer3Decoded ours = DecodeLayer3Stream(stream);
  ASSERT_TRUE(ours.Opened);
  EXPECT_EQ(ours.Frames, Frames);
  EXPECT_EQ(ours.UndecodedFrames, 0);
  ASSERT_EQ(theirs.size(), ours.Pcm.size());
  const TDifference d = CompareSamples(ours.Pcm, theirs);
  int32_t peak = 0;
  for (int16_t v : theirs) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
  std::printf("| %-26s | peak %5d | rms %.4f max %.0f |\n", k.Name, peak, d.Rms, d.Max);
  EXPECT_GT(peak, 100) << "the case decodes to near silence";
  EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Crafted, ::testing::ValuesIn(Cases), CaseName);

// MPEG-2.5 joint stereo whose right channel codes nothing: its positions take no bits, so every
// band holds 0, the illegal position of a partition without bits, and no band is intensity
// coded. The left channel fills every band, band 21 included.
TLayer3FrameLayout RightCodesNothing(int32_t sampleRateIndex, int32_t modeExtension) {
  TLayer3FrameLayout f;
  f.Header = {1, 0, 8, sampleRateIndex, 1, modeExtension, 0, 1};  // 64 kbit/s
  f.Mpeg25 = true;
  TLayer3Granule& left = f.Granules[0][0];
  left.GlobalGain = 176;
  Fill(left, TBands{BandBoundaryTable[2][static_cast<size_t>(sampleRateIndex)]}, 22, 0, {}, 3);
  f.Granules[0][1].GlobalGain = 176;
  return f;
}

Layer3Decoded DecodeRepeated(const TLayer3FrameLayout& layout) {
  const std::vector<uint8_t> frame = BuildLayer3Frame(layout);
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < Frames; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return DecodeLayer3Stream(stream);
}

TEST(Layer3CraftedLowerFrequencies, IntensityAtIllegalPositionsChangesNothing) {
  struct TIllegalCase {
    const char* Name;
    int32_t SampleRateIndex;
    int32_t WithIntensity, Without;  // mode extensions
  };
  const TIllegalCase cases[] = {
      {"8000 Hz", 2, 1, 0},
      {"8000 Hz, M/S", 2, 3, 2},
      {"11025 Hz", 0, 1, 0},
      {"11025 Hz, M/S", 0, 3, 2},
  };
  for (const TIllegalCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const Layer3Decoded with =
        DecodeRepeated(RightCodesNothing(k.SampleRateIndex, k.WithIntensity));
    const Layer3Decoded without = DecodeRepeated(RightCodesNothing(k.SampleRateIndex, k.Without));
    ASSERT_TRUE(with.Opened && without.Opened);
    EXPECT_EQ(with.Frames, Frames);
    EXPECT_EQ(with.UndecodedFrames, 0);
    ASSERT_EQ(with.Channels, 2);
    EXPECT_EQ(with.Pcm, without.Pcm);
    std::array<int32_t, 2> peak{};
    for (size_t i = 0; i < with.Pcm.size(); ++i) {
      peak[i % 2] = std::max(peak[i % 2], std::abs(static_cast<int32_t>(with.Pcm[i])));
    }
    EXPECT_GT(peak[0], 100) << "the case decodes to near silence";
    // Without M/S the right channel keeps what it coded; with it, it equals the left.
    EXPECT_EQ(peak[1], k.WithIntensity == 1 ? 0 : peak[0]);
  }
}

}  // namespace
}  // namespace tunewell::test
