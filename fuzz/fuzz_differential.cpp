// Tunewell's decoder against libmpg123 on valid streams: Layer III frames built around one valid
// header with the fuzzer's bytes as payload, starting with an empty reservoir. (Random Layer I and
// II payloads nearly always allocate more bits than their frame holds, where the two decoders
// part by design; the conformance and encoder-corpus tests compare those layers.) Where both
// decoders decode a frame, their samples must agree within full accuracy (no sample more than
// MaxDifference apart); any other outcome is reported with the frame and the header.
//
// libmpg123 mutes a frame whose data it finds inconsistent (a Huffman part longer than the bits
// the frame and the reservoir hold, allocations that overrun a Layer I or II frame), where ours
// reads the missing bits as zeros; what a decoder does there is its own choice. The comparison
// ends at the first such frame, as the two synthesis histories part there.
//
// libmpg123 is an oracle here only; nothing else links it.

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder/MP3decdr.h"
#include "fuzz/frame_stream.h"

using namespace tunewell;

namespace {

constexpr int MaxDifference = 2;

using TFrames = std::vector<std::vector<int16_t>>;

// Our frames as the component decodes them; an empty frame was not decoded.
TFrames DecodeOurs(const std::vector<uint8_t>& stream, int& channels) {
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
    pos += static_cast<uint32_t>(frameLength) + h.PaddingBit * (h.LayerCode == 3 ? 4 : 1);
  }
  return frames;
}

struct TOracle {
  mpg123_handle* handle = nullptr;
  TOracle() {
    mpg123_init();
    handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr) std::abort();
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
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

bool Silent(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

[[noreturn]] void Report(const std::vector<uint8_t>& stream, size_t frame, const char* what) {
  std::fprintf(stderr, "decoders disagree: header %02X %02X %02X %02X, frame %zu: %s\n", stream[0],
               stream[1], stream[2], stream[3], frame, what);
  __builtin_trap();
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
  const TFrames ours = DecodeOurs(stream, ourChannels);
  int theirChannels = 0;
  const TFrames theirs = DecodeOracle(stream, ours.size(), theirChannels);
  for (size_t f = 0; f < ours.size(); ++f) {
    if (ours[f].empty() || theirs[f].empty()) continue;
    if (Silent(theirs[f]) && !Silent(ours[f])) break;
    if (ourChannels != theirChannels) Report(stream, f, "channels");
    if (ours[f].size() != theirs[f].size()) {
      std::fprintf(stderr, "%zu samples against %zu\n", ours[f].size(), theirs[f].size());
      Report(stream, f, "frame size");
    }
    for (size_t i = 0; i < ours[f].size(); ++i) {
      if (std::abs(ours[f][i] - theirs[f][i]) > MaxDifference) {
        std::fprintf(stderr, "sample %zu: %d against %d\n", i, ours[f][i], theirs[f][i]);
        Report(stream, f, "samples");
      }
    }
  }
  return 0;
}
