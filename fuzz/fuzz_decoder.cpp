// Arbitrary bytes through the decoder the way the playback component drives it: routine
// selection, the first confirmed frame, an open, then every frame that agrees with the first
// header, confirmed by the next one after a resync; free-format frames keep the first length. The
// last input byte picks the channel option and the bandwidth, so all output layouts are reached.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/MP3decdr.h"

using namespace tunewell;

namespace {

constexpr std::array<int32_t, 4> Bandwidths{24000, 1000, 8000, 48000};

uint32_t Word(const uint8_t* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, 4);
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t control = data[size - 1];
  DecoderSelectRoutines(CpuFpu);

  TMPEGHeader first{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  const int32_t length =
      DecoderFindFirstFrame(data, static_cast<uint32_t>(size), first, bitrate, offset);
  if (length <= 0 || offset + 4 > size) return 0;
  const auto options = static_cast<uint8_t>(control & 3);
  if (DecoderOpenStream(first, length, 0, 0, options, Bandwidths[(control >> 2) & 3]) != 1) {
    return 0;
  }
  TDecoderOutputFormat format{};
  DecoderGetOutputFormat(format);

  alignas(16) std::array<int16_t, 2304> pcm{};
  const uint32_t firstWord = Word(data + offset);
  const int32_t freeFormatLength = first.BitrateIndex == 0 ? length : 0;
  // After skipped bytes a header counts only when the frame after it belongs to the stream too.
  const auto frameAt = [&](size_t pos, bool resyncing) -> size_t {
    const int32_t whole = DecoderFollowingFrameLength(data + pos, firstWord, freeFormatLength);
    if (whole <= 0) return 0;
    const size_t next = pos + static_cast<size_t>(whole);
    if (!resyncing || next + 4 > size) return static_cast<size_t>(whole);
    return DecoderFollowingFrameLength(data + next, firstWord, freeFormatLength) > 0
               ? static_cast<size_t>(whole)
               : 0;
  };
  size_t pos = offset;
  bool resyncing = false;
  while (pos + 4 <= size) {
    const size_t frameBytes = frameAt(pos, resyncing);
    if (frameBytes == 0) {
      ++pos;
      resyncing = true;
      continue;
    }
    const TDecodeResult result =
        DecoderDecodeFrame(data + pos, static_cast<uint32_t>(size - pos), pcm.data());
    if (result.Written > format.SamplesPerFrame * 2) __builtin_trap();
    pos += frameBytes;
    resyncing = false;
  }
  return 0;
}
