// Stream open, output format and frame dispatch.

#include "decoder/stream_setup.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "decoder/decoder_state.h"
#include "decoder/layer12.h"
#include "decoder/layer3.h"

namespace tunewell {

namespace {

constexpr int32_t MinBandwidth = 1000;
constexpr int32_t MaxDownsampleShift = 2;

// LayerRoutine by LayerCode; the reserved code 0 decodes as Layer II.
constexpr std::array<TLayerRoutine, 4> LayerRoutines{Layer2DecodeFrame, Layer3DecodeFrame,
                                                     Layer2DecodeFrame, Layer1DecodeFrame};

}  // namespace

int32_t ClampDownsampleShift(int32_t shift) {
  return std::clamp(shift, 0, MaxDownsampleShift);
}

int32_t ClampBandwidth(int32_t bandwidth) {
  return std::max(bandwidth, MinBandwidth);
}

int32_t StreamSampleRate(const TMPEGHeader& header) {
  static constexpr std::array<std::array<int32_t, 4>, 2> rates{{
      {22050, 24000, 16000, 1},
      {44100, 48000, 32000, 1},
  }};
  // Bit 0 of VersionId picks the row (1 gives the MPEG-1 rates, 0 the MPEG-2 rates) and the low
  // two bits of SampleRateIndex pick the column, so index 3 lands on the placeholder 1.
  const int32_t rate = rates[static_cast<size_t>(header.VersionId & 1)]
                            [static_cast<size_t>(header.SampleRateIndex & 3)];
  const bool mpeg25Layer3 = header.LayerCode == LayerCodeIII && header.SyncKind == 2;
  // Example: the MPEG-2 row at index 1 gives 24000, and 12000 for Layer III with the MPEG-2.5
  // sync. The rate > 1 test keeps the placeholder 1 from halving to 0, which BandwidthSubbandsFor
  // would then divide by.
  return mpeg25Layer3 && rate > 1 ? rate / 2 : rate;
}

int32_t BandwidthSubbandsFor(int32_t sampleRate, int32_t bandwidth, int32_t downsampleShift) {
  const int64_t f = sampleRate;
  // The bandwidth is divided by the subband width f / 64 and rounded to nearest by adding f / 2.
  // For example, 8000 Hz at 44100 Hz gives (512000 + 22050) / 44100 = 12.
  const int64_t n = (int64_t{bandwidth} * 64 + f / 2) / f;
  // The cap is 32, 16 or 8 for shifts 0, 1 and 2. For example, 24000 Hz at 44100 Hz gives 35
  // before the cap and 32 after it.
  return static_cast<int32_t>(std::min<int64_t>(n, SubbandCount >> downsampleShift));
}

void SetOutputFormat(int32_t channels, int32_t samplesPerChannel, int32_t sampleRate,
                     int32_t frameLength) {
  const int32_t shift = TheDecoder.Setup.DownsampleShift;
  TDecoderOutputFormat& format = TheDecoder.Format;
  format.Channels = channels;
  format.SamplesPerFrame = samplesPerChannel * channels;
  format.SampleRate = sampleRate >> shift;
  format.BitsPerSample = 16;
  format.FrameLength = frameLength;
  format.Reserved = 0;
  // Each 16-bit sample takes two bytes, so a two-channel frame of 1152 samples per channel gives
  // SamplesPerFrame 2304 and 4608 bytes.
  TheDecoder.Setup.PcmBytesPerFrame = format.SamplesPerFrame * 2;
}

int32_t DecoderOpenStream(const TMPEGHeader& header, int32_t frameLength, int32_t downsampleShift,
                          int32_t /*reserved*/, uint8_t outputOptions, int32_t bandwidth) {
  BuildLayer12Tables();
  // This is cleared before any path can return, so a refused or failed open leaves
  // DecoderDecodeFrame decoding nothing until a later open succeeds.
  TheDecoder.Setup.StreamReady = false;
  const int32_t layerCode = header.LayerCode & 3;
  // The routine is set from the two low bits of LayerCode even when the open is refused just
  // below; StreamReady then stays false, so the routine is not called.
  TheDecoder.Routines.LayerRoutine = LayerRoutines[static_cast<size_t>(layerCode)];
  // Only the full-rate 16-bit drivers exist.
  if (ClampDownsampleShift(downsampleShift) != 0 || (outputOptions & EightBitOutput) != 0) {
    return 0;
  }
  int32_t result = 0;
  switch (layerCode) {
    case LayerCodeI:
      result = Layer1OpenStream(header, frameLength, downsampleShift, outputOptions, bandwidth);
      break;
    case LayerCodeIII:
      result = Layer3OpenStream(header, frameLength, downsampleShift, outputOptions, bandwidth);
      break;
    // Covers Layer II and the reserved code 0, matching the LayerRoutines table.
    default:
      result = Layer2OpenStream(header, frameLength, downsampleShift, outputOptions, bandwidth);
      break;
  }
  // Only a result of exactly 1 marks the stream ready; the layer open's value is returned
  // unchanged either way.
  TheDecoder.Setup.StreamReady = result == 1;
  return result;
}

void DecoderGetOutputFormat(TDecoderOutputFormat& format) {
  format = TheDecoder.Format;
}

TDecodeResult DecoderDecodeFrame(const uint8_t* frame, uint32_t available, void* pcm) {
  const TRoutineSlots& slots = TheDecoder.Routines;
  // Calling rules broken (no successful open, no routine selection): decode nothing.
  if (!TheDecoder.Setup.StreamReady || slots.SynthMonoRoutine == nullptr) return {0, 0};
  return slots.LayerRoutine(frame, available, static_cast<int16_t*>(pcm));
}

uint32_t DecoderFrameIrregularities() {
  return TheDecoder.Layer3.Irregularities;
}

}  // namespace tunewell
