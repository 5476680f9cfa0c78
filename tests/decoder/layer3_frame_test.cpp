// Layer III frames built bit by bit, decoded through the public interface: the frame drivers,
// the bit reservoir, the side information and the channel drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decoder/MP3decdr.h"
#include "tests/decoder/frame_builder.h"

namespace tunewell::test {
namespace {

// One granule of one channel: a single loud line coded with table 1 unless `Bits` says else.
struct GranuleLayout {
  int32_t GlobalGain = 200;
  int32_t BigValues = 1;
  int32_t BlockType = 0;  // 0 without window switching
  int32_t Mixed = 0;
  int32_t Part2_3Length = -1;  // -1: the length of Bits
  std::string Bits = "010";    // (1, 0) of table 1, sign +
};

struct FrameLayout {
  TFrameHeaderFields Header{1, 1, 9, 1,
                            3, 0, 0, 1};  // MPEG-1 Layer III, 128 kbit/s, 48000 Hz, mono
  bool Mpeg25 = false;
  int32_t MainDataBegin = 0;
  std::array<std::array<GranuleLayout, 2>, 2> Granules{};  // [granule][channel]
};

int32_t FrameLength(const FrameLayout& f) {
  int32_t length = 0;
  ParsedHeader(f.Header, length);
  return length * (f.Mpeg25 ? 2 : 1) + f.Header.PaddingBit;
}

void PutString(TBitWriter& w, const std::string& bits) {
  for (char c : bits) w.Put(c == '1' ? 1 : 0, 1);
}

int32_t Part2_3(const GranuleLayout& g) {
  return g.Part2_3Length >= 0 ? g.Part2_3Length : static_cast<int32_t>(g.Bits.size());
}

// The frame's header and side information; the main data follow in `mainData`.
std::vector<uint8_t> BuildFrame(const FrameLayout& f, const std::vector<uint8_t>& mainData) {
  const bool mpeg1 = f.Header.VersionId == 1;
  const int32_t channels = f.Header.Mode == 3 ? 1 : 2;
  TBitWriter w;
  PutHeader(w, f.Header);
  w.Put(static_cast<uint32_t>(f.MainDataBegin), mpeg1 ? 9 : 8);
  w.Put(0, mpeg1 ? (channels == 1 ? 5 : 3) : channels);
  if (mpeg1) w.Put(0, 4 * channels);
  for (int32_t g = 0; g < (mpeg1 ? 2 : 1); ++g) {
    for (int32_t c = 0; c < channels; ++c) {
      const GranuleLayout& s = f.Granules[g][c];
      w.Put(static_cast<uint32_t>(Part2_3(s)), 12);
      w.Put(static_cast<uint32_t>(s.BigValues), 9);
      w.Put(static_cast<uint32_t>(s.GlobalGain), 8);
      w.Put(0, mpeg1 ? 4 : 9);  // scalefac_compress
      if (s.BlockType != 0) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(s.BlockType), 2);
        w.Put(static_cast<uint32_t>(s.Mixed), 1);
        w.Put(1, 5);  // table 1
        w.Put(1, 5);
        w.Put(0, 9);  // subblock gains
      } else {
        w.Put(0, 1);
        w.Put(1, 5);   // table 1 for region 0
        w.Put(0, 10);  // tables 0 for regions 1 and 2
        w.Put(15, 4);  // region0_count
        w.Put(7, 3);
      }
      if (mpeg1) w.Put(0, 1);  // preflag
      w.Put(0, 2);             // scalefac_scale, count1table_select
    }
  }
  std::vector<uint8_t> frame = w.Bytes(0);
  frame.insert(frame.end(), mainData.begin(), mainData.end());
  frame.resize(static_cast<size_t>(FrameLength(f)), 0);
  if (f.Mpeg25) frame[1] &= 0xEF;
  return frame;
}

// This frame's own granule data, packed.
std::vector<uint8_t> OwnMainData(const FrameLayout& f) {
  const int32_t channels = f.Header.Mode == 3 ? 1 : 2;
  TBitWriter w;
  for (int32_t g = 0; g < (f.Header.VersionId == 1 ? 2 : 1); ++g) {
    for (int32_t c = 0; c < channels; ++c) PutString(w, f.Granules[g][c].Bits);
  }
  return w.Bytes(0);
}

struct Decoded {
  std::vector<TDecodeResult> Results;
  std::vector<std::vector<int16_t>> Frames;
  TDecoderOutputFormat Format{};
};

// Opened with the first frame's header, or with `openWith`'s, with the members `cpu` selects.
Decoded DecodeFrames(const std::vector<std::vector<uint8_t>>& frames, uint8_t options = 0,
                     const std::vector<uint8_t>* openWith = nullptr, uint32_t cpu = CpuFpu) {
  Decoded d;
  TMPEGHeader header{};
  const int32_t length =
      DecoderParseHeader(openWith != nullptr ? openWith->data() : frames[0].data(), 4, header);
  DecoderSelectRoutines(cpu);
  EXPECT_EQ(DecoderOpenStream(header, length, 0, 0, options, 24000), 1);
  DecoderGetOutputFormat(d.Format);
  for (const auto& frame : frames) {
    std::vector<int16_t> pcm(2304, 12345);
    d.Results.push_back(
        DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data()));
    pcm.resize(static_cast<size_t>(d.Format.SamplesPerFrame));
    d.Frames.push_back(pcm);
  }
  return d;
}

int32_t Peak(const std::vector<int16_t>& pcm) {
  int32_t peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
  return peak;
}

FrameLayout Loud(int32_t mode = 3, int32_t protection = 1) {
  FrameLayout f;
  f.Header.Mode = mode;
  f.Header.ProtectionBit = protection;
  return f;
}

TEST(Layer3Frames, SideInformationSizesWithAndWithoutCrc) {
  for (const int32_t mode : {3, 0}) {
    std::vector<int16_t> first;
    for (const int32_t protection : {1, 0}) {
      const FrameLayout f = Loud(mode, protection);
      const auto frame = BuildFrame(f, OwnMainData(f));
      const Decoded d = DecodeFrames({frame, frame});
      ASSERT_EQ(d.Results[0].Consumed, 384);
      EXPECT_EQ(d.Results[0].Written, mode == 3 ? 2304 : 4608);
      EXPECT_GT(Peak(d.Frames[1]), 1000) << mode << " " << protection;
      if (first.empty()) {
        first = d.Frames[1];
      } else {
        EXPECT_EQ(d.Frames[1], first) << "a CRC moves the main data by two bytes";
      }
    }
  }
}

TEST(Layer3Frames, MissingBackDataGivesOneFrameOfSilence) {
  FrameLayout f = Loud();
  f.MainDataBegin = 100;
  f.Header.PaddingBit = 1;
  const auto frame = BuildFrame(f, OwnMainData(f));
  const Decoded d = DecodeFrames({frame});
  EXPECT_EQ(d.Results[0].Consumed, 385);
  EXPECT_EQ(d.Results[0].Written, 2304);
  EXPECT_EQ(Peak(d.Frames[0]), 0);
}

// Every frame's granules lie 511 bytes before its own main data: the first two frames cannot
// be decoded, the rest decode through many compactions exactly as frames carrying their own data.
TEST(Layer3Frames, ReservoirReachingBack511BytesSurvivesCompaction) {
  constexpr int32_t Frames = 60;
  const FrameLayout own = Loud();
  const int32_t mainBytes = 384 - 21;
  const std::vector<uint8_t> granuleData = OwnMainData(own);
  std::vector<uint8_t> stream(static_cast<size_t>(Frames * mainBytes), 0);
  for (int32_t k = 2; k < Frames; ++k) {
    const int32_t at = k * mainBytes - 511;
    std::copy(granuleData.begin(), granuleData.end(), stream.begin() + at);
  }
  std::vector<std::vector<uint8_t>> back, plain;
  for (int32_t k = 0; k < Frames; ++k) {
    FrameLayout f = own;
    f.MainDataBegin = 511;
    back.push_back(
        BuildFrame(f, {stream.begin() + k * mainBytes, stream.begin() + (k + 1) * mainBytes}));
    plain.push_back(BuildFrame(own, granuleData));
  }
  const Decoded reaching = DecodeFrames(back);
  const Decoded reference = DecodeFrames(plain);
  EXPECT_EQ(Peak(reaching.Frames[0]), 0);
  EXPECT_EQ(Peak(reaching.Frames[1]), 0);
  for (int32_t k = 0; k < Frames; ++k) EXPECT_EQ(reaching.Results[k].Consumed, 384);
  for (int32_t k = 4; k < Frames; ++k) {
    EXPECT_EQ(reaching.Frames[k], reference.Frames[k]) << "frame " << k;
  }
  EXPECT_GT(Peak(reference.Frames[10]), 1000);
}

TEST(Layer3Frames, BadSyncAndOversizedMainDataAreNotDecoded) {
  const FrameLayout f = Loud();
  auto frame = BuildFrame(f, OwnMainData(f));
  auto bad = frame;
  bad[1] = 0xEB;  // 0xFFE: not an MPEG-1 sync
  const Decoded d = DecodeFrames({frame, bad, frame});
  EXPECT_EQ(d.Results[1].Consumed, 0);
  EXPECT_EQ(d.Results[1].Written, 0);
  EXPECT_EQ(d.Frames[1], std::vector<int16_t>(1152, 12345)) << "nothing is written";
  EXPECT_EQ(d.Results[2].Consumed, 384);
}

TEST(Layer3Frames, LowerFrequencySyncs) {
  struct Case {
    bool Mpeg25;
    uint8_t SecondByte;  // replaces byte 1 of the frame when not 0
    int32_t Consumed;
  };
  // MPEG-2 at 24000 Hz, 64 kbit/s: 192 bytes; as MPEG-2.5 (12000 Hz) 384 bytes.
  for (const Case& k : {Case{false, 0, 192}, Case{true, 0, 384}, Case{true, 0xD3, 0}}) {
    FrameLayout f;
    f.Header = {1, 0, 8, 1, 3, 0, 0, 1};
    f.Mpeg25 = k.Mpeg25;
    f.Granules[0][0].Bits = "010";
    auto frame = BuildFrame(f, OwnMainData(f));
    auto second = frame;
    if (k.SecondByte != 0) second[1] = k.SecondByte;
    const Decoded d = DecodeFrames({frame, second, frame});
    EXPECT_EQ(d.Format.SampleRate, k.Mpeg25 ? 12000 : 24000);
    EXPECT_EQ(d.Format.SamplesPerFrame, 576);
    EXPECT_EQ(d.Results[0].Consumed, k.Mpeg25 ? 384 : 192);
    EXPECT_EQ(d.Results[1].Consumed, k.Consumed);
    EXPECT_GT(Peak(d.Frames[2]), 1000);
  }
}

// A granule whose Huffman data run 40 bits past its part2_3_length is silent; the other channel
// decodes as usual.
TEST(Layer3Frames, HuffmanOverrunSilencesThatChannelOnly) {
  FrameLayout f = Loud(0);
  for (auto& granule : f.Granules) {
    granule[0].BigValues = 100;  // 100 pairs of one bit or more each, in 2 bits
    granule[0].Bits = "11";
  }
  TBitWriter w;
  PutString(w,
            "11010"
            "11010" +
                std::string(300, '1'));
  const auto frame = BuildFrame(f, w.Bytes(0));
  const Decoded d = DecodeFrames({frame, frame, frame});
  int32_t left = 0, right = 0;
  for (size_t i = 0; i < d.Frames[2].size(); i += 2) {
    left = std::max(left, std::abs(static_cast<int32_t>(d.Frames[2][i])));
    right = std::max(right, std::abs(static_cast<int32_t>(d.Frames[2][i + 1])));
  }
  EXPECT_EQ(left, 0);
  EXPECT_GT(right, 1000);
}

// Frames that no well-formed stream holds are reported, frame by frame, so that a comparison with
// another decoder can stop where the two may part by choice.
TEST(Layer3Frames, IrregularitiesOfEachFrame) {
  struct Case {
    const char* What;
    int32_t MainDataBegin;
    int32_t BigValues;      // of the second granule
    int32_t Part2_3Length;  // of the second granule; -1: the length of its bits
    std::string Bits;
    uint32_t Expected;
  };
  const std::string count1Quadruple =
      "010"
      "0101"
      "0";  // then table A's (0, 0, 0, 1), sign +
  const Case cases[] = {
      {"own main data", 0, 1, -1, "010", 0},
      {"main data before the stream", 100, 1, -1, "010", FrameMainDataMissing},
      {"granules longer than the main data", 0, 1, 4095, "010", FramePartPastMainData},
      {"big values past part2_3_length", 0, 1, 2, "010", FramePartOverrun},
      {"count1 quadruple across the end", 0, 1, 7, count1Quadruple, FramePartOverrun},
      {"count1 quadruple inside", 0, 1, 8, count1Quadruple, 0},
      // (0, 0) pairs of one bit each up to line 576
      {"big values beyond the granule", 0, 289, -1, std::string(300, '1'),
       FrameBigValuesBeyondGranule},
  };
  const FrameLayout regular = Loud();
  const auto regularFrame = BuildFrame(regular, OwnMainData(regular));
  for (const Case& k : cases) {
    FrameLayout f = Loud();
    f.MainDataBegin = k.MainDataBegin;
    f.Granules[1][0].BigValues = k.BigValues;
    f.Granules[1][0].Part2_3Length = k.Part2_3Length;
    f.Granules[1][0].Bits = k.Bits;
    const auto frame = BuildFrame(f, OwnMainData(f));
    TMPEGHeader header{};
    DecoderSelectRoutines(CpuFpu);
    ASSERT_EQ(
        DecoderOpenStream(header, DecoderParseHeader(frame.data(), 4, header), 0, 0, 0, 24000), 1);
    std::vector<int16_t> pcm(2304);
    ASSERT_GT(
        DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data()).Consumed,
        0);
    EXPECT_EQ(DecoderFrameIrregularities(), k.Expected) << k.What;
    DecoderDecodeFrame(regularFrame.data(), static_cast<uint32_t>(regularFrame.size()), pcm.data());
    EXPECT_EQ(DecoderFrameIrregularities(), 0u) << k.What << ", then a regular frame";
  }
}

// The mix-down averages the two channels, with the same or different block types; left and
// right only give the stereo channels.
TEST(Layer3Frames, ChannelOptions) {
  struct Case {
    const char* What;
    int32_t RightBlockType;
  };
  for (const Case& k : {Case{"same block types", 0}, Case{"long and short", 2}}) {
    std::vector<std::vector<uint8_t>> frames;
    for (int32_t n = 0; n < 4; ++n) {
      FrameLayout f = Loud(0);
      for (auto& granule : f.Granules) {
        granule[0].Bits = "001";  // (0, 1): line 1 of the left
        granule[1].Bits = "010";
        granule[1].GlobalGain = 195 + n;
        granule[1].BlockType = k.RightBlockType;
      }
      frames.push_back(BuildFrame(f, OwnMainData(f)));
    }
    const Decoded stereo = DecodeFrames(frames, 0);
    const Decoded mix = DecodeFrames(frames, 1);
    const Decoded left = DecodeFrames(frames, 2);
    const Decoded right = DecodeFrames(frames, 3);
    ASSERT_EQ(mix.Format.Channels, 1);
    for (size_t f = 0; f < frames.size(); ++f) {
      for (size_t i = 0; i < 1152; ++i) {
        const int32_t l = stereo.Frames[f][2 * i], r = stereo.Frames[f][2 * i + 1];
        EXPECT_NEAR(mix.Frames[f][i], (l + r) / 2.0, 1.0) << k.What << " " << f << " " << i;
        EXPECT_EQ(left.Frames[f][i], l);
        EXPECT_EQ(right.Frames[f][i], r);
      }
    }
    EXPECT_GT(Peak(mix.Frames[3]), 1000);
  }
}

TEST(Layer3Frames, LineEqualizer) {
  const FrameLayout f = Loud();
  const auto frame = BuildFrame(f, OwnMainData(f));
  const std::vector<std::vector<uint8_t>> frames{frame, frame, frame};
  const Decoded plain = DecodeFrames(frames);
  for (int32_t i = 0; i < 576; ++i) DecoderLineGainRef(i) = 1.0f;
  DecoderLineEqualizerRef() = 1;
  const Decoded unity = DecodeFrames(frames);
  for (int32_t i = 0; i < 576; ++i) DecoderLineGainRef(i) = 0.0f;
  std::vector<std::vector<uint8_t>> thenSilenced{frame, frame};
  Decoded silenced;
  {
    // Equalizer off for the first frame, all gains 0 from the second on.
    DecoderLineEqualizerRef() = 0;
    TMPEGHeader header{};
    const int32_t length = DecoderParseHeader(frame.data(), 4, header);
    DecoderSelectRoutines(CpuFpu);
    ASSERT_EQ(DecoderOpenStream(header, length, 0, 0, 0, 24000), 1);
    std::vector<int16_t> pcm(2304);
    DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data());
    DecoderLineEqualizerRef() = 1;
    for (int32_t n = 0; n < 2; ++n) {
      DecoderDecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data());
      silenced.Frames.push_back(pcm);
    }
  }
  DecoderLineEqualizerRef() = 0;
  EXPECT_EQ(unity.Frames, plain.Frames);
  // The overlap of the last loud granule still sounds in the first silenced frame.
  EXPECT_GT(Peak(silenced.Frames[0]), 100);
  EXPECT_EQ(Peak(silenced.Frames[1]), 0);
}

// Channel 0's history runs through every frame of a stream whose mode changes, channel 1's
// through its two-channel frames only, as the conformance references have it. A two-channel
// output plays a single-channel frame on both; a single-channel one the mean of both channels.
// With the portable members and with this processor's, which synthesise both channels at once.
void ModeChangesKeepEachChannelsHistory(uint32_t cpu) {
  struct Case {
    const char* What;
    TFrameHeaderFields Header;
    const char* Modes;  // m single-channel frame, s two-channel frame
  };
  const TFrameHeaderFields mpeg1{1, 1, 9, 1, 3, 0, 0, 1};
  const TFrameHeaderFields mpeg2{1, 0, 8, 1, 3, 0, 0, 1};  // one granule per frame
  for (const Case& k :
       {Case{"MPEG-1 mono first", mpeg1, "mmsss"}, Case{"MPEG-1 stereo first", mpeg1, "ssmmss"},
        Case{"MPEG-2 odd mono run", mpeg2, "ssmsss"}, Case{"MPEG-2 mono first", mpeg2, "mmmsms"}}) {
    FrameLayout mono;
    mono.Header = k.Header;
    // Channel 1 on line 1, where the single-channel frames have line 0, louder frame by frame.
    const auto stereoFrame = [&mono](int32_t n) {
      FrameLayout stereo = mono;
      stereo.Header.Mode = 0;
      for (auto& granule : stereo.Granules) {
        granule[1].Bits = "001";
        granule[1].GlobalGain = 196 + 2 * n;
      }
      return BuildFrame(stereo, OwnMainData(stereo));
    };
    const auto monoFrame = BuildFrame(mono, OwnMainData(mono));
    const auto opener = stereoFrame(0);
    std::vector<std::vector<uint8_t>> frames, twoChannelOnly;
    for (const char* m = k.Modes; *m != 0; ++m) {
      frames.push_back(*m == 'm' ? monoFrame : stereoFrame(static_cast<int32_t>(frames.size())));
      if (*m == 's') twoChannelOnly.push_back(frames.back());
    }
    const Decoded both = DecodeFrames(frames, 0, &opener, cpu);
    const Decoded one = DecodeFrames(frames, 0, &monoFrame, cpu);
    const Decoded alone = DecodeFrames(twoChannelOnly, 0, nullptr, cpu);
    ASSERT_EQ(both.Format.Channels, 2);
    ASSERT_EQ(one.Format.Channels, 1);
    size_t twoChannelFrames = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<int16_t> left, right, mixed = one.Frames[f], aloneRight;
      for (size_t i = 0; i < both.Frames[f].size(); i += 2) {
        left.push_back(both.Frames[f][i]);
        right.push_back(both.Frames[f][i + 1]);
      }
      if (k.Modes[f] == 'm') {
        EXPECT_EQ(right, left) << k.What << ", frame " << f << ": on both channels";
        EXPECT_EQ(mixed, left) << k.What << ", frame " << f << ": channel 0's history";
        EXPECT_GT(Peak(left), 1000) << k.What << ", frame " << f;
        continue;
      }
      const std::vector<int16_t>& own = alone.Frames[twoChannelFrames++];
      for (size_t i = 1; i < own.size(); i += 2) aloneRight.push_back(own[i]);
      EXPECT_EQ(right, aloneRight) << k.What << ", frame " << f << ": channel 1's own history";
      double worst = 0.0;
      for (size_t i = 0; i < mixed.size(); ++i) {
        worst = std::max(worst, std::abs(mixed[i] - (left[i] + right[i]) / 2.0));
      }
      EXPECT_LE(worst, 1.0) << k.What << ", frame " << f << ": the mean of both channels";
      EXPECT_GT(Peak(right), 1000) << k.What << ", frame " << f;
    }
  }
}

TEST(Layer3Frames, ModeChangesKeepEachChannelsHistory) {
  for (const uint32_t cpu : {CpuFpu, DecoderDetectCpu()}) {
    SCOPED_TRACE(cpu == CpuFpu ? "portable members" : "this processor's members");
    ModeChangesKeepEachChannelsHistory(cpu);
  }
}

}  // namespace
}  // namespace tunewell::test
