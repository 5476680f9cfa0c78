// Streams that are more than one plain run of frames, decoded by `tunewell --wav`: free format of
// both layers, and files whose format changes part-way.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/decoder/conformance_support.h"

namespace tunewell::test {
namespace {

// The channel count, sample rate and samples of a WAV file as DecodeWithTunewell reads them; all
// stay zero or empty when the run failed.
struct TWav {
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  std::vector<int16_t> Samples;
};

// Assembles a little-endian 32-bit value from the four bytes at offset `at`, whatever the
// machine's byte order.
uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// Copies the bytes as 16-bit samples in the machine's byte order; an odd last byte is dropped.
std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The input decoded by tunewell --wav; a failed run leaves no samples.
TWav DecodeWithTunewell(const TTempFolder& folder, const std::string& input) {
  const std::string output = (folder / "out.wav").string();
  const TRunResult run = RunTunewell({"--wav", output, input});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string wav = ReadFile(output);
  TWav result;
  // Fewer than 44 bytes cannot hold the header whose fixed offsets are read below.
  if (run.status != 0 || wav.size() < 44) return result;
  // The word at offset 20 carries the channel count in its high half, so the shift keeps only
  // that; offset 24 is the sample rate.
  result.Channels = static_cast<int32_t>(Word(wav, 20) >> 16);
  result.SampleRate = static_cast<int32_t>(Word(wav, 24));
  // The samples are taken to begin right after a 44-byte header, with no other chunk before the
  // data.
  result.Samples = Samples(wav.substr(44));
  return result;
}

// mpg123's decode of every frame, Info frames and encoder delay included.
std::vector<int16_t> DecodeWithMpg123(const std::string& input) {
  TTempFolder folder;
  const std::string raw = (folder / "out.raw").string();
  // --no-gapless keeps the encoder delay and padding, and -s writes raw samples to standard
  // output, which goes to the file.
  const std::string command =
      "mpg123 -q --no-gapless -s " + ShellQuote(input) + " >" + ShellQuote(raw) + " 2>/dev/null";
  // A failing mpg123 gives an empty reference, which the callers assert against.
  if (std::system(command.c_str()) != 0) return {};
  return Samples(ReadFile(raw));
}

TEST(WavStreams, FreeFormatVectorsDecodeAtFullAccuracy) {
  for (const char* name : {"l3-he_free", "l2-nonstandard-free_format"}) {
    SCOPED_TRACE(name);
    const std::string bitstream = VectorPath(std::string(name) + ".bit");
    // GTEST_SKIP inside the loop ends the whole test, so an absent folder skips both vectors.
    if (bitstream.empty()) GTEST_SKIP() << "../shared/vectors is absent";
    TTempFolder folder;
    const TWav wav = DecodeWithTunewell(folder, bitstream);
    const std::vector<int16_t> reference = ReadPcm(VectorPath(std::string(name) + ".pcm"));
    // The references stop a frame short of the stream.
    EXPECT_GE(wav.Samples.size(), reference.size());
    const TDifference d = CompareSamples(wav.Samples, reference);
    EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;

    // The --info output must mark the stream as free format.
    const TRunResult info = RunTunewell({"--info", bitstream});
    EXPECT_NE(info.out.find(" (free format)\n"), std::string::npos) << info.out;
  }
}

// lame writes free format up to 640 kbit/s: frames of up to 2880 bytes at 32 kHz.
TEST(WavStreams, LameFreeFormatDecodesAsMpg123DoesAtFullAccuracy) {
  if (!HaveTool("mpg123")) GTEST_SKIP() << "mpg123 is needed as the reference decoder";
  // Each case: lame's options, the rate the WAV must carry, and the bitrate line --info must
  // print.
  struct Case {
    const char* options;
    int32_t rate;
    const char* bitrate;
  } cases[] = {
      {"-b 200", 44100, "bitrate: 200 (free format)\n"},
      {"-b 320", 44100, "bitrate: 320 (free format)\n"},
      {"-b 640", 44100, "bitrate: 640 (free format)\n"},
      {"-b 640 --resample 32", 32000, "bitrate: 640 (free format)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TTempFolder folder;
    const std::vector<uint8_t> stream =
        MakeStream(folder.Path(), 1.0, std::string("-t --freeformat ") + c.options);
    // An empty stream means the tools are missing; skipping here ends the remaining cases too.
    if (stream.empty()) GTEST_SKIP() << "sox and lame are needed to make the test streams";
    const std::string input = (folder / "free.mp3").string();
    WriteFile(input, stream);
    const TWav wav = DecodeWithTunewell(folder, input);
    EXPECT_EQ(wav.SampleRate, c.rate);
    const std::vector<int16_t> reference = DecodeWithMpg123(input);
    ASSERT_FALSE(reference.empty());
    // Both decoders see the same bytes, so the lengths must match exactly, unlike the conformance
    // vectors above.
    EXPECT_EQ(wav.Samples.size(), reference.size());
    const TDifference d = CompareSamples(wav.Samples, reference);
    EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;

    const TRunResult info = RunTunewell({"--info", input});
    EXPECT_NE(info.out.find(c.bitrate), std::string::npos) << info.out;
  }
}

// Files joined end to end: a change of layer at the same rate plays on into the one WAV file as
// mpg123 plays it; a change of sampling rate cannot, and says so instead of ending silently.
TEST(WavStreams, JoinedStreamsOfAnotherLayerOrRate) {
  if (!HaveTool("mpg123") || !HaveTool("twolame")) {
    GTEST_SKIP() << "mpg123 and twolame are needed";
  }
  TTempFolder folder;
  const std::vector<uint8_t> layer3 = MakeStream(folder.Path(), 1.0, "-b 128 -t");
  if (layer3.empty()) GTEST_SKIP() << "sox and lame are needed to make the test streams";
  // Resampled to 22.05 kHz, so appending it to the first stream changes the sampling rate
  // part-way.
  const std::vector<uint8_t> lowRate = MakeStream(folder.Path(), 1.0, "-b 64 --resample 22.05 -t");
  const std::string wav = (folder / "tone.wav").string();
  const std::string mp2 = (folder / "tone.mp2").string();
  // sox makes one second of two sine tones in stereo at 44100 Hz, and twolame encodes it as layer
  // II.
  const std::string make = "sox -n -r 44100 -c 2 " + ShellQuote(wav) +
                           " synth 1 sine 440 sine 660 vol 0.5 && twolame --quiet " +
                           ShellQuote(wav) + " " + ShellQuote(mp2);
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string layer2 = ReadFile(mp2);

  // Layer II first, then layer III: the layer changes at the join, and mpg123's decode of the same
  // file is the reference.
  std::vector<uint8_t> layers(layer2.begin(), layer2.end());
  layers.insert(layers.end(), layer3.begin(), layer3.end());
  const std::string layersFile = (folder / "layers.mp3").string();
  WriteFile(layersFile, layers);
  const TWav decoded = DecodeWithTunewell(folder, layersFile);
  const std::vector<int16_t> reference = DecodeWithMpg123(layersFile);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(decoded.Samples.size(), reference.size());
  const TDifference d = CompareSamples(decoded.Samples, reference);
  EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;

  std::vector<uint8_t> rates = layer3;
  rates.insert(rates.end(), lowRate.begin(), lowRate.end());
  const std::string ratesFile = (folder / "rates.mp3").string();
  WriteFile(ratesFile, rates);
  const TRunResult run = RunTunewell({"--wav", (folder / "rates.wav").string(), ratesFile});
  // The refusal must show as exit status 1 with the message on standard error.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("changes its sampling rate"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tunewell::test
