// Tunewell's decoder against libmpg123 on valid streams: Layer III frames built around one valid
// header with the fuzzer's bytes as payload, starting with an empty reservoir. (Random Layer I and
// II payloads nearly always allocate more bits than their frame holds, where the two decoders
// part by design; the conformance and encoder-corpus tests compare those layers.) Where both
// decoders decode a frame, their samples must agree within full accuracy (no sample more than
// MaxDifference apart); any other outcome is reported with the frame and the header.
//
// The comparison ends at the first frame the standard leaves open, as the two synthesis histories
// part there; our decoder reports them (DecoderFrameIrregularities):
// - main data that begin before the stream's first frame: ours writes a silent frame, libmpg123
//   decodes it from what it has;
// - a granule's part 2 and 3 that run past the main data the frame and the reservoir hold: ours
//   reads the missing bits as zeros, libmpg123 reads on into whatever its buffer holds;
// - scale factors or Huffman data that run past part2_3_length: ours drops a count1 quadruple
//   that crosses the end and keeps what it read of the big values, libmpg123 decodes them its
//   own way.
//
// libmpg123 is an oracle here only; nothing else links it.
//
// With TW_DIFF_DUMP=prefix set, a run also writes what it compared: prefix.mp3 (the stream both
// decoders read), prefix.ours.s16 and prefix.theirs.s16 (frames in order, one not decoded as
// silence), so that a third decoder can judge a disagreement, and tells per frame on stderr
// whether it was compared.

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/MP3decdr.h"
#include "fuzz/frame_stream.h"

using namespace tunewell;

namespace {

constexpr int MaxDifference = 2;

using TFrames = std::vector<std::vector<int16_t>>;

// Frames that no standard describes, which the target recognises itself:
// - mixed blocks of MPEG-2.5 at 11025 and 12000 Hz: libmpg123 parts from us there (ffmpeg and
//   madplay from both), while the same bytes as MPEG-2 agree;
// - intensity stereo in a granule whose channels differ in short blocks: which channel's block
//   kind shapes the intensity bands is open; ours, libmpg123 and ffmpeg give three answers, and
//   the same bytes with M/S stereo alone agree.
// And two where libmpg123 is wrong:
// - MPEG-1 intensity stereo in a granule whose right channel codes nothing (every intensity
//   position 0: all on the right). libmpg123 leaves part of the spectrum on the left, where ours,
//   ffmpeg and madplay agree to a step.
// - intensity stereo of the lower sampling frequencies: libmpg123 (as ffmpeg) takes a partition's
//   illegal position (its largest value, 0 where the partition has no bits) for an ordinary one.
//   Which bands hold one takes the right channel's scale factors and spectrum to tell, so every
//   such frame ends the comparison; the conformance streams hold ours there.
constexpr uint32_t MixedBlockMpeg25 = 1u << 31;
constexpr uint32_t IntensityAcrossBlockKinds = 1u << 30;
constexpr uint32_t IntensityRightSilentMpeg1 = 1u << 29;
constexpr uint32_t IntensityLowerFrequencies = 1u << 28;

uint32_t UndescribedFrame(const uint8_t* frame, size_t bytes) {
  const bool mpeg1 = (frame[1] & 0x08) != 0;
  const bool mpeg25 = (frame[1] & 0xF0) == 0xE0 && !mpeg1;
  const bool intensity = (frame[3] >> 6) == 1 && ((frame[3] >> 4) & 1) != 0;
  size_t bit = (frame[1] & 1) == 0 ? 48 : 32;  // header and CRC
  const auto read = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      v = v << 1 | (bit / 8 < bytes ? (frame[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
    }
    return v;
  };
  const int channels = (frame[3] >> 6) == 3 ? 1 : 2;
  read(mpeg1 ? 9 + (channels == 1 ? 5 : 3) + 4 * channels : 8 + channels);
  uint32_t found = !mpeg1 && intensity ? IntensityLowerFrequencies : 0;
  for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule) {
    std::array<bool, 2> shortBlocks{};
    for (int c = 0; c < channels; ++c) {
      const uint32_t part2_3Length = read(12);
      if (mpeg1 && intensity && c == 1 && part2_3Length == 0) found |= IntensityRightSilentMpeg1;
      read(9 + 8 + (mpeg1 ? 4 : 9));  // big_values, global_gain, scalefac_compress
      if (read(1) != 0) {
        shortBlocks[static_cast<size_t>(c)] = read(2) == 2;
        const bool mixed = read(1) != 0;
        if (mixed && mpeg25 && ((frame[2] >> 2) & 3) != 2) found |= MixedBlockMpeg25;
        read(10 + 9);
      } else {
        read(15 + 4 + 3);
      }
      read(mpeg1 ? 3 : 2);
    }
    if (intensity && channels == 2 && shortBlocks[0] != shortBlocks[1]) {
      found |= IntensityAcrossBlockKinds;
    }
  }
  return found;
}

// Our frames as the component decodes them (an empty frame was not decoded), with the
// irregularities of each.
TFrames DecodeOurs(const std::vector<uint8_t>& stream, int& channels,
                   std::vector<uint32_t>& irregularities) {
  TFrames frames;
  TMPEGHeader first{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  const auto size = static_cast<uint32_t>(stream.size());
  const int32_t length = DecoderFindFirstFrame(stream.data(), size, first, bitrate, offset);
  if (length <= 0 || offset != 0) return frames;
  if (DecoderOpenStream(first, length, 0, 0, 0, 24000) != 1) return frames;
  TDecoderOutputFormat format{};
  DecoderGetOutputFormat(format);
  channels = format.Channels;
  alignas(16) std::array<int16_t, 2304> pcm{};
  uint32_t pos = 0;
  while (pos + 4 <= size) {
    TMPEGHeader h{};
    const int32_t frameLength = DecoderParseHeader(stream.data() + pos, 0, h);
    if (frameLength <= 0) break;
    const TDecodeResult result = DecoderDecodeFrame(stream.data() + pos, size - pos, pcm.data());
    frames.emplace_back(pcm.begin(), pcm.begin() + (result.Consumed > 0 ? result.Written / 2 : 0));
    irregularities.push_back(result.Consumed > 0 ? DecoderFrameIrregularities() : 0);
    irregularities.back() |= UndescribedFrame(stream.data() + pos, size - pos);
    pos += static_cast<uint32_t>(frameLength) + h.PaddingBit * (h.LayerCode == 3 ? 4 : 1);
  }
  return frames;
}

// Each frame's peak before the output stage clips it, in 16-bit units: the stream decoded again
// through the subband equalizer at a gain of 2^-12, which scales the synthesis exactly.
std::vector<double> UnclippedPeaks(const std::vector<uint8_t>& stream) {
  constexpr float Attenuation = 1.0f / 4096;
  for (int32_t k = 0; k < 32; ++k) DecoderSubbandGainRef(k) = Attenuation;
  DecoderSubbandEqualizerRef() = 1;
  int channels = 0;
  std::vector<uint32_t> irregularities;
  const TFrames frames = DecodeOurs(stream, channels, irregularities);
  DecoderSubbandEqualizerRef() = 0;
  std::vector<double> peaks;
  for (const auto& frame : frames) {
    int peak = 0;
    for (const int16_t sample : frame) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    peaks.push_back((peak + 1) / static_cast<double>(Attenuation));
  }
  return peaks;
}

struct TOracle {
  mpg123_handle* handle = nullptr;
  TOracle() {
    mpg123_init();
    handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr) std::abort();
    // Frames carrying a Xing or Info tag are audio to our decoder; numbering must match.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(handle);
    for (const long rate :
         {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
      mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
  }
  ~TOracle() { mpg123_delete(handle); }
  TOracle(const TOracle&) = delete;
  TOracle& operator=(const TOracle&) = delete;
};

// libmpg123's frames by frame number; frames it skipped stay empty.
TFrames DecodeOracle(const std::vector<uint8_t>& stream, size_t count, int& channels) {
  static TOracle oracle;
  TFrames frames(count);
  mpg123_handle* h = oracle.handle;
  if (mpg123_open_feed(h) != MPG123_OK) std::abort();
  mpg123_feed(h, stream.data(), stream.size());
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(h, &number, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) break;
    if (number < 0 || static_cast<size_t>(number) >= count || audio == nullptr) continue;
    const auto* samples = reinterpret_cast<const int16_t*>(audio);
    frames[static_cast<size_t>(number)].assign(samples, samples + bytes / 2);
    long rate = 0;
    int encoding = 0;
    mpg123_getformat(h, &rate, &channels, &encoding);
  }
  mpg123_close(h);
  return frames;
}

void WriteFile(const std::string& name, const void* data, size_t bytes) {
  if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, bytes, file);
    std::fclose(file);
  }
}

void DumpFrames(const std::string& name, const TFrames& frames, size_t frameSamples) {
  std::vector<int16_t> all;
  for (const auto& frame : frames) {
    all.insert(all.end(), frame.begin(), frame.end());
    all.resize(all.size() + (frame.empty() ? frameSamples : 0), 0);
  }
  WriteFile(name, all.data(), all.size() * sizeof(int16_t));
}

void Dump(const std::vector<uint8_t>& stream, const TFrames& ours, const TFrames& theirs,
          int channels) {
  const char* prefix = std::getenv("TW_DIFF_DUMP");
  if (prefix == nullptr) return;
  TMPEGHeader h{};
  DecoderParseHeader(stream.data(), 4, h);
  const size_t frameSamples = (h.VersionId == 1 ? 1152u : 576u) * static_cast<size_t>(channels);
  WriteFile(std::string(prefix) + ".mp3", stream.data(), stream.size());
  DumpFrames(std::string(prefix) + ".ours.s16", ours, frameSamples);
  DumpFrames(std::string(prefix) + ".theirs.s16", theirs, frameSamples);
}

bool Silent(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

[[noreturn]] void Report(const std::vector<uint8_t>& stream, size_t frame, const char* what) {
  std::fprintf(stderr, "decoders disagree: header %02X %02X %02X %02X, frame %zu: %s\n", stream[0],
               stream[1], stream[2], stream[3], frame, what);
  __builtin_trap();
}

// True when a frame up to `last` sums values so far beyond full scale that single precision no
// longer holds a 16-bit step: decoders' rounding parts by up to about the peak times 2^-17 (seen:
// 4 at a peak 16 times full scale, 5 at 320 times), so frames above 8 times are not held to it.
bool BeyondPrecision(const std::vector<uint8_t>& stream, size_t last) {
  constexpr double PrecisionLimit = 1 << 18;
  const std::vector<double> peaks = UnclippedPeaks(stream);
  return std::any_of(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(last + 1),
                     [](double peak) { return peak > PrecisionLimit; });
}

// The first frame on which the decoders disagree and what about, or `regular` when they agree.
size_t FirstDisagreement(const TFrames& ours, const TFrames& theirs, size_t regular,
                         bool sameChannels, std::string& what) {
  for (size_t f = 0; f < regular; ++f) {
    if (ours[f].empty() || theirs[f].empty()) continue;
    if (Silent(theirs[f]) && !Silent(ours[f])) break;
    if (!sameChannels) {
      what = "channels";
      return f;
    }
    if (ours[f].size() != theirs[f].size()) {
      what = "frame size: " + std::to_string(ours[f].size()) + " samples against " +
             std::to_string(theirs[f].size());
      return f;
    }
    for (size_t i = 0; i < ours[f].size(); ++i) {
      if (std::abs(ours[f][i] - theirs[f][i]) > MaxDifference) {
        what = "samples: sample " + std::to_string(i) + ": " + std::to_string(ours[f][i]) +
               " against " + std::to_string(theirs[f][i]);
        return f;
      }
    }
  }
  return regular;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  DecoderSelectRoutines(CpuFpu);
  std::vector<uint8_t> input(data, data + size);
  input[1] = static_cast<uint8_t>((input[1] & ~0x06) | 0x02);  // Layer III
  const std::vector<uint8_t> stream = fuzz::BuildFrames(input.data(), input.size(), true);
  if (stream.empty()) return 0;
  int ourChannels = 0;
  std::vector<uint32_t> irregularities;
  const TFrames ours = DecodeOurs(stream, ourChannels, irregularities);
  const auto regular =
      static_cast<size_t>(std::find_if(irregularities.begin(), irregularities.end(),
                                       [](uint32_t i) { return i != 0; }) -
                          irregularities.begin());
  int theirChannels = 0;
  const TFrames theirs = DecodeOracle(stream, ours.size(), theirChannels);
  std::string what;
  const size_t f = FirstDisagreement(ours, theirs, regular, ourChannels == theirChannels, what);
  if (std::getenv("TW_DIFF_DUMP") != nullptr) {
    Dump(stream, ours, theirs, ourChannels);
    const std::vector<double> peaks = UnclippedPeaks(stream);
    for (size_t i = 0; i < ours.size(); ++i) {
      std::fprintf(stderr, "frame %zu: irregularities %u%s, unclipped peak %.0f%s\n", i,
                   irregularities[i], i < regular ? "" : " (not compared)", peaks[i],
                   i == f && f < regular ? ", first disagreement" : "");
    }
  }
  if (f < regular && !BeyondPrecision(stream, f)) Report(stream, f, what.c_str());
  return 0;
}
