// Layer III stereo processing: mid/side, and intensity stereo of MPEG-1 and of the lower
// sampling frequencies. The right channel's scale factors are its intensity positions.

#include <algorithm>

#include "decoder/layer3_state.h"

namespace tunewell {

namespace {

// Long band 21 and short band 12 carry no scale factor. MPEG-1 gives them the intensity position
// of the band below; the lower sampling frequencies give them that band's position (and
// partition) when that band is in the intensity region too, else position 0.
constexpr int32_t LastLongPosition = 20;
constexpr int32_t LastShortPosition = 11;
constexpr int32_t IllegalMpeg1Position = 7;
constexpr int32_t LongBlock = -1;  // the window argument of a long band

using RatioPair = std::array<float, 2>;

void ApplyPair(const RatioPair& k, float& left, float& right) {
  right = left * k[1];
  left = left * k[0];
}

int32_t LongStart(const BandLayout& layout, int32_t band) {
  return band == 0 ? 0 : layout.LongEnds[static_cast<size_t>(band - 1)];
}

int32_t ShortStart(const BandLayout& layout, int32_t band) {
  return band == 0 ? 0 : layout.ShortEnds[static_cast<size_t>(band - 1)];
}

// The intensity region of the right channel, band by band: long blocks above its last non-zero
// band; short blocks window by window above that window's last non-zero band; the long part of
// a mixed block when its short part is zero in every window. `pairOf(band, window, first)` gives
// the ratios, `first` being the first band of the region. Lines from `leftLineCount` on are zero
// in both channels and stay so.
template <typename PairOf>
void ApplyIntensity(const BandLayout& layout, const BandInfo& right, int32_t leftLineCount,
                    float* left, float* rightLines, PairOf pairOf) {
  auto longBand = [&](int32_t b, int32_t first) {
    const RatioPair& k = pairOf(b, LongBlock, first);
    const int32_t end = std::min(layout.LongEnds[static_cast<size_t>(b)], leftLineCount);
    for (int32_t line = LongStart(layout, b); line < end; ++line) {
      ApplyPair(k, left[line], rightLines[line]);
    }
  };
  if (right.BlockKind == 0) {
    const int32_t first = right.LastNonZeroBand + 1;
    for (int32_t b = first; b < LongBandCount; ++b) longBand(b, first);
    return;
  }
  bool shortPartZero = true;
  for (int32_t w = 0; w < 3; ++w) {
    const int32_t last = right.LastNonZeroShortBand[static_cast<size_t>(w)];
    shortPartZero = shortPartZero && last < right.FirstShortBand;
    const int32_t first = std::max(last + 1, right.FirstShortBand);
    for (int32_t b = first; b < ShortBandCount; ++b) {
      const RatioPair& k = pairOf(b, w, first);
      const int32_t start = ShortStart(layout, b) + w;
      const int32_t end =
          std::min(start + 3 * layout.ShortWidths[static_cast<size_t>(b)], leftLineCount);
      for (int32_t line = start; line < end; line += 3) ApplyPair(k, left[line], rightLines[line]);
    }
  }
  if (right.LongBands > 0 && shortPartZero) {
    const int32_t first = right.LastNonZeroLongBand + 1;
    for (int32_t b = first; b < right.LongBands; ++b) longBand(b, first);
  }
}

// The intensity position of a band; `missing` is that of the band without a scale factor when
// the band below is outside the region, or -1 for the band below's.
int32_t PositionOf(const ScaleFactors& positions, int32_t band, int32_t window, int32_t first,
                   int32_t missing) {
  const int32_t last = window == LongBlock ? LastLongPosition : LastShortPosition;
  if (band > last && first > last && missing >= 0) return missing;
  const int32_t b = std::min(band, last);
  return positions[static_cast<size_t>(window == LongBlock ? b : ShortScaleFactor(window, b))];
}

// The lower-frequency partition (0 ... 3) of band b, as the scale-factor reader used it.
int32_t LsfPartitionOf(const IntensityInfo& info, int32_t band) {
  int32_t end = 0;
  for (int32_t p = 0; p < 3; ++p) {
    end += info.PartitionSizes[p];
    if (band < end) return p;
  }
  return 3;
}

const RatioPair& LsfPair(const std::array<RatioPair, 63>& table, const IntensityInfo& info,
                         int32_t band, int32_t position) {
  const int32_t p = LsfPartitionOf(info, band);
  const int32_t slen = p < 3 ? info.Slen[p] : 0;
  const int32_t offset = (1 << slen) - 1;
  return table[static_cast<size_t>(std::clamp(offset + position, offset, 2 * offset))];
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void SumsAndDifferences(float* __restrict channel0,
                                                      float* __restrict channel1, int32_t lines) {
  for (int32_t i = 0; i < lines; ++i) {
    const float m = channel0[i], s = channel1[i];
    channel0[i] = m + s;
    channel1[i] = m - s;
  }
}

}  // namespace

// Outside the anonymous namespace: clang takes an internal multi-versioned function for unused
// although its dispatcher calls it. Each line's sum and difference are the same at any width.
namespace multiversioned {

[[gnu::target("default")]] void MidSideLines(float* channel0, float* channel1, int32_t lines) {
  SumsAndDifferences(channel0, channel1, lines);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void MidSideLines(float* channel0, float* channel1, int32_t lines) {
  SumsAndDifferences(channel0, channel1, lines);
}
#endif

}  // namespace multiversioned

void MidSide(float* channel0, float* channel1, int32_t lines) {
  multiversioned::MidSideLines(channel0, channel1, lines);
}

int32_t IntensityStartLine(const BandLayout& layout, const BandInfo& right) {
  if (right.LastNonZeroBand == NoNonZeroBand) return 0;
  return right.BlockKind == 0 ? layout.LongEnds[right.LastNonZeroBand]
                              : layout.ShortEnds[right.LastNonZeroBand];
}

void IntensityMpeg1(const RequantiseTables& tables, const BandLayout& layout, bool midSide,
                    const ScaleFactors& rightScaleFactors, const BandInfo& right,
                    int32_t leftLineCount, float* left, float* rightLines) {
  const auto& ratios = tables.IntensityRatio[midSide ? 1 : 0];
  ApplyIntensity(
      layout, right, leftLineCount, left, rightLines,
      [&](int32_t band, int32_t window, int32_t first) -> const RatioPair& {
        const int32_t position = PositionOf(rightScaleFactors, band, window, first, -1);
        return ratios[static_cast<size_t>(std::clamp(position, 0, IllegalMpeg1Position))];
      });
}

void IntensityLsf(const RequantiseTables& tables, const BandLayout& layout, bool midSide,
                  const IntensityInfo& intensity, const ScaleFactors& rightScaleFactors,
                  const BandInfo& right, int32_t leftLineCount, float* left, float* rightLines) {
  const auto& table =
      tables.LsfIntensity[static_cast<size_t>(intensity.IntensityScale & 1)][midSide ? 1 : 0];
  // The partitions of a mixed block's short part begin at short band 3, after the long partition.
  const bool mixed = right.BlockKind == 1 && right.LongBands > 0;
  ApplyIntensity(layout, right, leftLineCount, left, rightLines,
                 [&](int32_t band, int32_t window, int32_t first) -> const RatioPair& {
                   const int32_t position = PositionOf(rightScaleFactors, band, window, first, 0);
                   int32_t partitionBand =
                       std::min(band, window == LongBlock ? LastLongPosition : LastShortPosition);
                   if (window != LongBlock && mixed) {
                     partitionBand += intensity.PartitionSizes[0] - right.FirstShortBand;
                   }
                   return LsfPair(table, intensity, partitionBand, position);
                 });
}

}  // namespace tunewell
