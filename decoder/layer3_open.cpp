// The Layer III part of opening a stream (band tables of the stream's rate, line limits, derived
// tables, cleared buffers, drivers) and the frame dispatch.

#include <algorithm>

#include "decoder/decoder_state.h"
#include "decoder/layer3.h"
#include "decoder/layer3_open.h"
#include "decoder/layer3_tables.h"
#include "decoder/stream_setup.h"
#include "decoder/synthesis.h"

namespace tunewell {

namespace {

// Sampling index 3 is reserved and has no row in the band boundary table.
constexpr int32_t ReservedSampleRate = 3;
constexpr int32_t SingleChannelMode = 3;
constexpr int32_t MixDownOption = 1;

// Indexed by the channel option plus one, so options 0 to 3 pick stereo, mix-down, left and right
// in turn.
constexpr std::array<Layer3ChannelDriverFn, 5> ChannelDrivers{
    ChannelDriverMono, ChannelDriverStereo, ChannelDriverMixDown, ChannelDriverLeft,
    ChannelDriverRight};

}  // namespace

// Each long band's lines get its index in LongBandOfLine. Short ends are tripled because the three
// windows are interleaved, while short widths stay per window: boundaries 4 and 8 give an end of
// 24 and a width of 4.
BandLayout MakeBandLayout(const BandBoundaries& row) {
  BandLayout bands{};
  for (int32_t i = 0; i < LongBandCount; ++i) {
    bands.LongEnds[i] = row.Long[i + 1];
    bands.LongWidths[i] = row.Long[i + 1] - row.Long[i];
    for (int32_t line = row.Long[i]; line < row.Long[i + 1]; ++line) {
      bands.LongBandOfLine[static_cast<size_t>(line)] = static_cast<uint8_t>(i);
    }
  }
  for (int32_t i = 0; i < ShortBandCount; ++i) {
    bands.ShortEnds[i] = 3 * row.Short[i + 1];
    bands.ShortWidths[i] = row.Short[i + 1] - row.Short[i];
  }
  return bands;
}

int32_t Layer3Open(Layer3State& s, const Layer3OpenArguments& a) {
  // The reservoir and irregularity count are cleared before the checks, so a failed open still
  // leaves them empty.
  s.MainData.Fill = 0;
  s.Irregularities = 0;
  s.MainData.Start = 0;
  const TMPEGHeader& h = a.Header;
  // A reserved sampling index has no band table.
  if (h.LayerCode != LayerCodeIII || (h.SampleRateIndex & 3) == ReservedSampleRate) return 0;

  s.Mpeg1 = h.VersionId == 1;
  s.MixedLongBands = s.Mpeg1 ? 8 : 6;
  s.FrameLength = a.FrameLength;

  // Row set 0 is for MPEG-1; other versions use set 2 when SyncKind is 2 and set 1 otherwise.
  const int32_t set = s.Mpeg1 ? 0 : (h.SyncKind == 2 ? 2 : 1);
  const BandBoundaries& row =
      BandBoundaryTable[static_cast<size_t>(set)][static_cast<size_t>(h.SampleRateIndex & 3)];
  s.Bands = MakeBandLayout(row);
  // The clamp keeps the limit between 0 and one granule's lines for any bandwidth.
  s.LineLimit = std::clamp(a.BandwidthSubbands * LinesPerSubband, 0, LinesPerGranule);
  s.OutputSubbandLimit = (s.LineLimit + 17) / LinesPerSubband;

  // A stream opened single-channel mixes its two-channel frames down; one opened with two
  // channels plays its single-channel frames on both.
  const bool twoChannels = h.Mode != SingleChannelMode;
  int32_t option = a.ChannelOption & ChannelOptionMask;
  // A single-channel stream with option 0 becomes a mix-down, so any two-channel frame in it is
  // mixed into one channel.
  if (!twoChannels && option == 0) option = MixDownOption;
  s.TwoChannelDriver = ChannelDrivers[static_cast<size_t>(option + 1)];
  // Single-channel frames are copied to both outputs only when the stream has two channels and
  // plays them as coded.
  s.OneChannelDriver = twoChannels && option == 0 ? ChannelDriverMonoOnBoth : ChannelDriverMono;
  s.SecondOverlapSlot = 1;
  s.PcmBytesPerFrame = a.PcmBytesPerFrame;
  s.SecondGranuleOffset = a.PcmBytesPerFrame / 4;
  s.SilenceValue = a.SilenceValue;

  // The tables are rebuilt and the buffers zeroed on every open, so the first frame's overlap
  // starts from silence.
  BuildRequantiseTables(s.Requantise);
  BuildHybridTables(s.Hybrid);
  s.HybridOutput.fill(0.0f);
  for (auto& channel : s.SpectrumBuffers) {
    for (auto& buffer : channel) buffer.fill(0.0f);
  }
  // Only a successful open sets this, so Layer3DecodeFrame needs one first.
  s.FrameDriver = s.Mpeg1 ? Layer3FrameDriverMpeg1 : Layer3FrameDriverLsf;
  return 1;
}

int32_t Layer3OpenStream(const TMPEGHeader& header, int32_t frameLength, int32_t downsampleShift,
                         uint8_t outputOptions, int32_t bandwidth) {
  TDecoderState& dec = TheDecoder;
  Layer3State& s = dec.Layer3;
  dec.Setup.FrameLength = frameLength;
  dec.Setup.DownsampleShift = ClampDownsampleShift(downsampleShift);
  dec.Setup.ChannelOption = outputOptions & ChannelOptionMask;
  const int32_t rate = StreamSampleRate(header);
  dec.Setup.BandwidthSubbands =
      BandwidthSubbandsFor(rate, ClampBandwidth(bandwidth), dec.Setup.DownsampleShift);

  // Any non-zero channel option (mix-down, left or right) gives one output channel.
  const bool oneOutputChannel = header.Mode == SingleChannelMode || dec.Setup.ChannelOption != 0;
  const int32_t channels = oneOutputChannel ? 1 : 2;
  // With a shift of 1, an MPEG-1 frame gives 1152 >> 1 = 576 samples per channel.
  const int32_t samplesPerChannel =
      (header.VersionId == 1 ? 1152 : 576) >> dec.Setup.DownsampleShift;
  SetOutputFormat(channels, samplesPerChannel, rate, frameLength);
  dec.Routines.SynthesisDriver = channels == 2 ? SynthesizeLayer3Stereo : SynthesizeLayer3Mono;

  s.Synthesis = dec.Routines.SynthesisDriver;
  s.MixSynthesis = SynthesizeLayer3MixDown;
  // A single output channel has no pair routine.
  s.PairSynthesis = channels == 2 ? SynthesizeLayer3Pair : nullptr;
  s.Routines = &dec.Routines.Layer3;
  s.LineGains = dec.Equalizer.LineGains.data();
  s.LineEqualizerOn = &dec.Equalizer.LineEqualizerOn;
  if (Layer3Open(s, {header, frameLength, dec.Setup.BandwidthSubbands, dec.Setup.ChannelOption,
                     dec.Setup.PcmBytesPerFrame, 0}) == 0) {
    return 0;
  }
  // Synthesis is reset only once Layer3Open has succeeded.
  ResetSynthesis();
  return 1;
}

TDecodeResult Layer3DecodeFrame(const uint8_t* frame, uint32_t available, int16_t* pcm) {
  Layer3State& s = TheDecoder.Layer3;
  return s.FrameDriver(s, frame, available, pcm);
}

}  // namespace tunewell
