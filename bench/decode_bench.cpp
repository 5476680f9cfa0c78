// Decodes a file with the decoder alone, as the playback component walks it, and prints the
// time taken and the speed as a multiple of real time. Usage: tw_decode_bench FILE [REPEATS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "decoder/MP3decdr.h"

namespace {

using namespace tunewell;

// Holds one pass's result: seconds is the wall time of the frame loop alone, and audioSeconds is
// the length of the audio those frames carry.
struct TRun {
  double seconds;
  double audioSeconds;
};

uint32_t LittleEndianWord(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

int32_t PaddingSlot(const TMPEGHeader& h) {
  return h.PaddingBit * (h.LayerCode == 3 ? 4 : 1);
}

// Skips a leading ID3v2 tag, whose synchronised bytes could look like a frame.
size_t AudioStart(const std::vector<uint8_t>& data) {
  if (data.size() < 10 || std::memcmp(data.data(), "ID3", 3) != 0) return 0;
  // Each size byte gives seven bits: bytes 00 00 02 01 make 2<<7|1 = 257, so audio starts at 267,
  // after the ten-byte header, clamped to the data's size.
  const size_t size = (data[6] & 0x7Fu) << 21 | (data[7] & 0x7Fu) << 14 | (data[8] & 0x7Fu) << 7 |
                      (data[9] & 0x7Fu);
  return std::min(data.size(), size + 10);
}

bool DecodeAll(const std::vector<uint8_t>& data, TRun& run) {
  const size_t start = AudioStart(data);
  TMPEGHeader first{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  const auto length = DecoderFindFirstFrame(
      data.data() + start, static_cast<uint32_t>(data.size() - start), first, bitrate, offset);
  if (length <= 0) return false;
  size_t at = start + offset;
  // Later candidates must agree with this first header under HeaderCompatibilityMask; any that do
  // not are passed over one byte at a time until the stream is found again.
  const uint32_t firstWord = LittleEndianWord(data.data() + at);
  if (DecoderOpenStream(first, length, 0, 0, 0, 24000) == 0) return false;
  TDecoderOutputFormat format{};
  DecoderGetOutputFormat(format);

  // Static, so every repeat reuses one output buffer.
  alignas(16) static uint8_t pcm[8192];
  size_t frames = 0;
  // The clock starts after the first frame is found and the stream is opened, so only per-frame
  // decoding is timed.
  const auto begin = std::chrono::steady_clock::now();
  while (at + 4 <= data.size()) {
    TMPEGHeader h{};
    const int32_t frameLength = DecoderParseHeader(data.data() + at, 0, h);
    if (frameLength <= 0 ||
        ((LittleEndianWord(data.data() + at) ^ firstWord) & HeaderCompatibilityMask) != 0) {
      ++at;
      continue;
    }
    const size_t whole = static_cast<size_t>(frameLength + PaddingSlot(h));
    // A last frame cut short by the end of the file ends the loop undecoded.
    if (at + whole > data.size()) break;
    DecoderDecodeFrame(data.data() + at, static_cast<uint32_t>(data.size() - at), pcm);
    at += whole;
    ++frames;
  }
  const auto end = std::chrono::steady_clock::now();
  run.seconds = std::chrono::duration<double>(end - begin).count();
  // For example, 1000 frames of 2304 samples, 2 channels, at 44100 Hz give 1000*2304/2/44100 ≈
  // 26.1 s.
  run.audioSeconds =
      static_cast<double>(frames) * format.SamplesPerFrame / format.Channels / format.SampleRate;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tw_decode_bench FILE [REPEATS]\n");
    return 2;
  }
  // Read in one piece: a byte-wise read costs more than a tenth of a short file's decoding.
  std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
  // A file that fails to open gives an empty buffer, and gcount trims it to what was actually
  // read.
  std::vector<uint8_t> data(file ? static_cast<size_t>(file.tellg()) : 0);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(file.gcount()));
  // A missing, zero or non-numeric count still means one run.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  DecoderSelectRoutines(DecoderDetectCpu());
  std::vector<double> times;
  TRun run{};
  for (int i = 0; i < repeats; ++i) {
    if (!DecodeAll(data, run)) {
      std::fprintf(stderr, "tw_decode_bench: %s: no MPEG audio stream\n", argv[1]);
      return 1;
    }
    times.push_back(run.seconds);
  }
  std::sort(times.begin(), times.end());
  // With an even count this takes the upper middle value, so four times give index 2.
  const double median = times[times.size() / 2];
  std::printf("%.4f s  %.0fx real time  (%.1f s of audio)\n", median, run.audioSeconds / median,
              run.audioSeconds);
  return 0;
}
