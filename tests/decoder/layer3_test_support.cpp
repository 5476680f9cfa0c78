/*
 * Decodes a Layer III byte stream frame by frame through the decoder's public calls, and collects
 * its PCM, the per-frame results and a log of each frame's channels and missing back data. A
 * double-precision polyphase synthesis can be put into the decoder's granule slots after the open.
 * It is built once from a window table file and a cosine matrix. It writes rounded samples into
 * the decoder's buffer and keeps the clipped, unrounded values of the current frame beside them.
 * StartFrame must run before each decode, and Reset once per stream.
 */
#include "tests/decoder/layer3_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "decoder/MP3decdr.h"
#include "decoder/decoder_state.h"

namespace tunewell::test {

namespace {

// The standard's synthesis: V = N S into a 1024-value shift buffer, window with D, sum.
class ReferenceSynthesis {
 public:
  ReferenceSynthesis() {
    std::ifstream in(SharedPath("tables/synthesis-window.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      int index = 0;
      double printed = 0;
      long k = 0;
      words >> index >> printed >> k;
      // Empty lines and lines starting with '#' are skipped. Of each remaining line only the index
      // and the integer third column are used, and the integer is scaled by 1/65536; the printed
      // decimal is read only to step past it.
      window_[static_cast<size_t>(index)] = static_cast<double>(k) / 65536.0;
    }
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 64; ++i) {
      // N[i][k] = cos((16 + i)(2k + 1)π/64), for 64 outputs and 32 subbands; acos(-1) gives π.
      for (int k = 0; k < 32; ++k) matrix_[i][k] = std::cos((16 + i) * (2 * k + 1) * pi / 64.0);
    }
  }

  // Where the frame's PCM begins; the unrounded samples of the frame are kept alongside.
  void StartFrame(int16_t* frame, size_t words) {
    frame_ = frame;
    // Zeroed for the whole frame, so a frame that is never synthesised leaves zeros here.
    unrounded_.assign(words, 0.0);
  }
  const std::vector<double>& Unrounded() const { return unrounded_; }

  // Clears both shift buffers between streams. The channel count sets how far apart Store places
  // consecutive samples of one channel.
  void Reset(int32_t channels) {
    channels_ = channels;
    for (auto& v : v_) v.fill(0.0);
  }

  void Granule(const float* samples, int16_t* pcm, int32_t channel) {
    std::array<double, 32> sums{};
    // A granule is 18 time slots of 32 subband samples. Slot t reads samples[32t..32t+31] and
    // yields output samples 32t..32t+31 of this channel.
    for (int32_t t = 0; t < 18; ++t) {
      Slot(v_[static_cast<size_t>(channel)], samples + 32 * t, sums);
      Store(sums, pcm, t, channel);
    }
  }

  // Both channels through their own shift buffers, the mean of their sums to one channel.
  void MixedGranule(const float* first, const float* second, int16_t* pcm) {
    std::array<double, 32> left{}, right{};
    for (int32_t t = 0; t < 18; ++t) {
      Slot(v_[0], first + 32 * t, left);
      Slot(v_[1], second + 32 * t, right);
      // The mean is taken on the unclipped sums, before Store clips and rounds it, and it is
      // always stored as channel 0.
      for (size_t j = 0; j < 32; ++j) left[j] = (left[j] + right[j]) / 2;
      Store(left, pcm, t, 0);
    }
  }

 private:
  void Slot(std::array<double, 1024>& v, const float* samples, std::array<double, 32>& sums) {
    // Shifts V by 64 so that the 64 newest values go at the front and the oldest 64 fall off the
    // end of the 1024.
    std::memmove(v.data() + 64, v.data(), (1024 - 64) * sizeof(double));
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += matrix_[i][k] * samples[k];
      v[static_cast<size_t>(i)] = sum;
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        // Each output sample takes 16 products. For j = 0 and i = 1 they are D[64]·V[128] and
        // D[96]·V[224].
        sum += window_[static_cast<size_t>(64 * i + j)] * v[static_cast<size_t>(128 * i + j)];
        sum += window_[static_cast<size_t>(64 * i + 32 + j)] *
               v[static_cast<size_t>(128 * i + 96 + j)];
      }
      sums[static_cast<size_t>(j)] = sum;
    }
  }

  void Store(const std::array<double, 32>& sums, int16_t* pcm, int32_t t, int32_t channel) {
    for (int j = 0; j < 32; ++j) {
      // Clipping before nearbyint keeps the value inside int16. nearbyint follows the current
      // rounding mode, which is round-half-to-even by default, so 2.5 stores 2.
      const double clipped = std::clamp(sums[static_cast<size_t>(j)], -32768.0, 32767.0);
      // The samples are interleaved. For t = 2, j = 5, two channels and channel 1: word = (64 +
      // 5)·2 + 1 = 139.
      const size_t word = static_cast<size_t>((32 * t + j) * channels_ + channel);
      pcm[word] = static_cast<int16_t>(std::nearbyint(clipped));
      // pcm may point past the start of the frame, for a later granule, so the offset from frame_
      // puts the unrounded value at the same position within the frame.
      unrounded_[static_cast<size_t>(pcm - frame_) + word] = clipped;
    }
  }

  std::array<double, 512> window_{};
  std::array<std::array<double, 32>, 64> matrix_{};
  std::array<std::array<double, 1024>, 2> v_{};
  std::vector<double> unrounded_;
  int16_t* frame_ = nullptr;
  int32_t channels_ = 1;
};

// One instance, built on first use, so the table file is read once per program. Its shift buffers
// persist between calls until Reset.
ReferenceSynthesis& Reference() {
  static ReferenceSynthesis synthesis;
  return synthesis;
}

// Free functions with the plain signature that the decoder's synthesis slots take.
void SynthesiseGranule(const float* samples, int16_t* pcm, int32_t channel) {
  Reference().Granule(samples, pcm, channel);
}

void SynthesiseMixedGranule(const float* first, const float* second, int16_t* pcm) {
  Reference().MixedGranule(first, second, pcm);
}

}  // namespace

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SharedPath(const std::string& name) {
  return std::string(TW_SHARED_DIR) + "/" + name;
}

Layer3Decoded DecodeLayer3Stream(const std::vector<uint8_t>& bytes, int32_t channelOption,
                                 Synthesis synthesis, int32_t freeFormatLength,
                                 bool openTwoChannels) {
  Layer3Decoded result;
  TMPEGHeader first{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  int32_t firstLength = DecoderFindFirstFrame(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                              first, bitrate, offset);
  // A free-format first frame (bitrate index 0) has no length the search could give, so the
  // caller's length stands in for it.
  if (firstLength <= 0 && first.BitrateIndex == 0) firstLength = freeFormatLength;
  if (firstLength <= 0 || first.LayerCode != 1) return result;
  // Mode 3 is single channel. Rewriting it to 0 presents the first frame to the open as a stereo
  // one.
  if (openTwoChannels && first.Mode == 3) first.Mode = 0;

  DecoderSelectRoutines(CpuFpu);
  if (DecoderOpenStream(first, firstLength, 0, 0, static_cast<uint8_t>(channelOption), 24000) !=
      1) {
    return result;
  }
  result.Opened = true;
  TDecoderOutputFormat format{};
  DecoderGetOutputFormat(format);
  result.Channels = format.Channels;
  result.SampleRate = format.SampleRate;
  Layer3State& state = TheDecoder.Layer3;
  // The swap comes after the open, and Reset gets the opened channel count, so Store interleaves
  // by the output layout.
  if (synthesis == Synthesis::Reference) {
    state.Synthesis = SynthesiseGranule;
    state.MixSynthesis = SynthesiseMixedGranule;
    state.PairSynthesis = nullptr;
    Reference().Reset(result.Channels);
  }

  // The playback component's loop: a frame must agree with the first header and be whole.
  uint32_t firstWord = 0;
  // Each candidate's first four bytes are compared with these under HeaderCompatibilityMask. A
  // mismatch, or an unparseable header, moves on by one byte to resynchronise.
  std::memcpy(&firstWord, bytes.data() + offset, 4);
  const auto pcmSamples = static_cast<size_t>(format.SamplesPerFrame);
  std::vector<int16_t> pcm(pcmSamples);
  size_t pos = offset;
  while (pos + 4 <= bytes.size()) {
    TMPEGHeader h{};
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + pos, 4);
    int32_t length = DecoderParseHeader(bytes.data() + pos, 0, h);
    if (h.BitrateIndex == 0 && h.SyncKind != 0) length = firstLength;
    if (length <= 0 || ((word ^ firstWord) & HeaderCompatibilityMask) != 0) {
      ++pos;
      continue;
    }
    // The parsed length leaves out the padding byte. A frame running past the end of the data ends
    // the loop.
    const size_t frameBytes = static_cast<size_t>(length + h.PaddingBit);
    if (pos + frameBytes > bytes.size()) break;
    Reference().StartFrame(pcm.data(), pcmSamples);
    const TDecodeResult decoded = DecoderDecodeFrame(
        bytes.data() + pos, static_cast<uint32_t>(bytes.size() - pos), pcm.data());
    // Written counts bytes, so a whole frame must write twice SamplesPerFrame.
    const bool whole = decoded.Consumed > 0 && decoded.Written == format.SamplesPerFrame * 2;
    const bool nothing = decoded.Consumed == 0 && decoded.Written == 0;
    if (!whole && !nothing) ++result.BadResults;
    // An undecoded frame still adds one frame of silence, so Pcm keeps one frame for each counted
    // frame.
    if (decoded.Consumed < 1) {
      std::fill(pcm.begin(), pcm.end(), 0);
      ++result.UndecodedFrames;
    }
    result.FrameLog.push_back(
        {h.Mode == 3 ? 1 : 2, decoded.Consumed > 0 && state.MainData.Start < 0});
    result.Pcm.insert(result.Pcm.end(), pcm.begin(), pcm.end());
    if (synthesis == Synthesis::Reference) {
      // Appended even for undecoded frames, where StartFrame left zeros, so Unrounded stays
      // aligned with Pcm word for word.
      result.Unrounded.insert(result.Unrounded.end(), Reference().Unrounded().begin(),
                              Reference().Unrounded().end());
    }
    ++result.Frames;
    pos += frameBytes;
  }
  return result;
}

}  // namespace tunewell::test
