// Conformance harness: vector decoding through the public interface and the comparisons.

#include "tests/decoder/conformance_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tunewell::test {

namespace {

// The Bandwidth argument for DecoderOpenStream, the value the header gives for the playback
// component's call.
constexpr int32_t PlayerBandwidth = 24000;
// Output bytes per decoded frame: 4608 bytes hold 2304 16-bit samples, such as 1152 samples on
// each of two channels.
constexpr size_t MaxPcmBytesPerFrame = 4608;

}  // namespace

std::string VectorPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(TW_SHARED_DIR) / "vectors";
  // An absent folder gives an empty path, which the tests take as the sign to skip.
  if (!std::filesystem::is_directory(dir)) return {};
  return (dir / name).string();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The low byte comes first, so 0x34 0x12 gives 0x1234 on any machine; an odd last byte is
    // dropped.
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

TDecodedStream DecodeStream(const std::vector<uint8_t>& stream, uint8_t outputOptions,
                            uint32_t cpuFlags) {
  TDecodedStream result;
  int32_t bitrate = 0;
  uint32_t offset = 0;
  // Gives the first frame's length and sets `offset` to where it starts; decoding begins there.
  const int32_t length = DecoderFindFirstFrame(stream.data(), static_cast<uint32_t>(stream.size()),
                                               result.Header, bitrate, offset);
  // With no frame, FrameFound stays false and no PCM is produced.
  if (length <= 0) return result;
  result.FrameFound = true;
  DecoderSelectRoutines(cpuFlags);
  result.OpenResult =
      DecoderOpenStream(result.Header, length, 0, 0, outputOptions, PlayerBandwidth);
  // Any open result other than 1 stops before decoding; the caller reads OpenResult to tell why.
  if (result.OpenResult != 1) return result;
  DecoderGetOutputFormat(result.Format);

  // Written is a byte count, so half of it is the number of samples appended.
  std::vector<int16_t> frame(MaxPcmBytesPerFrame / 2);
  size_t position = offset;
  while (position < stream.size()) {
    const TDecodeResult decoded = DecoderDecodeFrame(
        stream.data() + position, static_cast<uint32_t>(stream.size() - position), frame.data());
    // At a refused position the loop steps one byte on and counts it, until a frame decodes or the
    // stream ends.
    if (decoded.Consumed <= 0) {
      ++position;
      ++result.RefusedBytes;
      continue;
    }
    result.Pcm.insert(result.Pcm.end(), frame.begin(), frame.begin() + decoded.Written / 2);
    position += static_cast<size_t>(decoded.Consumed);
    ++result.Frames;
  }
  return result;
}

bool HasTool(const std::string& name) {
  // Uses the shell's command -v, so a builtin or function of that name also counts.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

namespace {

std::vector<uint8_t> Mpg123Output(const std::string& path, const std::string& options) {
  if (!HasTool("mpg123")) return {};
  const std::string command =
      "mpg123 -q --no-gapless -s " + options + " '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 65536> chunk;
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
  }
  // A non-zero exit status discards everything read, so a partial decode gives no samples.
  if (pclose(pipe) != 0) return {};
  return bytes;
}

}  // namespace

std::vector<int16_t> Mpg123Decode(const std::string& path, const std::string& options) {
  const std::vector<uint8_t> bytes = Mpg123Output(path, options);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

std::vector<float> Mpg123DecodeFloat(const std::string& path, const std::string& options) {
  // -e f32 makes mpg123 write 32-bit floats; scaling by 32768 puts full scale 1.0 into 16-bit
  // units.
  const std::vector<uint8_t> bytes = Mpg123Output(path, "-e f32 " + options);
  std::vector<float> samples(bytes.size() / 4);
  for (size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(&samples[i], bytes.data() + 4 * i, 4);  // little-endian like the machine
    samples[i] *= 32768.0f;
  }
  return samples;
}

TDifference CompareSamples(const std::vector<int16_t>& decoded,
                           const std::vector<int16_t>& reference) {
  TDifference d;
  // Only the overlap is compared; when either side is empty, Rms and Max stay 0 and Samples is 0.
  d.Samples = std::min(decoded.size(), reference.size());
  double squares = 0.0;
  for (size_t i = 0; i < d.Samples; ++i) {
    const double diff = static_cast<double>(decoded[i]) - reference[i];
    squares += diff * diff;
    d.Max = std::max(d.Max, std::abs(diff));
  }
  if (d.Samples > 0) d.Rms = std::sqrt(squares / static_cast<double>(d.Samples));
  return d;
}

}  // namespace tunewell::test
