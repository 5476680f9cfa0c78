// A small corpus made here by other encoders (lame CBR and VBR from 8000 to 48000 Hz; twolame
// with a bit-rate change and mode changes; tones made by sox), decoded by us and by mpg123
// --no-gapless from the same bytes and held to full accuracy against each other.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/decoder/conformance_support.h"
#include "tests/decoder/layer3_test_support.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

void Put(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Two seconds of tones, a sweep over the whole band and a little noise; the channels differ but
// share most.
void WriteMusic(const fs::path& path, int32_t rate, int32_t channels) {
  const int32_t frames = 2 * rate;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  Put(out, static_cast<uint32_t>(36 + frames * channels * 2), 4);
  out.write("WAVEfmt ", 8);
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, static_cast<uint32_t>(channels), 2);
  Put(out, static_cast<uint32_t>(rate), 4);
  Put(out, static_cast<uint32_t>(rate * channels * 2), 4);
  Put(out, static_cast<uint32_t>(channels * 2), 2);
  Put(out, 16, 2);
  out.write("data", 4);
  Put(out, static_cast<uint32_t>(frames * channels * 2), 4);
  const double pi = std::acos(-1.0);
  uint32_t noise = 12345;
  for (int32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double sweep = rate / 4.0 * t;  // up to the top of the band in two seconds
    const double common = 6000 * std::sin(2 * pi * 440 * t) + 3000 * std::sin(2 * pi * sweep * t) +
                          800.0 * ((noise >> 16) / 32768.0 - 1.0);
    for (int32_t c = 0; c < channels; ++c) {
      const double own = 2500 * std::sin(2 * pi * (c == 0 ? 1000 : 1500) * t);
      Put(out, static_cast<uint32_t>(static_cast<int16_t>(common + own)), 2);
    }
  }
}

struct TCase {
  const char* Name;
  // Shell commands run in the case's folder that leave the stream in out.mp3 or out.mp2;
  // music-RATE-CHANNELS.wav are written beforehand for every input the commands name.
  const char* Commands;
  std::vector<std::pair<int32_t, int32_t>> Music;
  // mpg123's files and options, its outputs joined; by default out.* as it is. mpg123 plays
  // only the left channel of a Layer II stream where it is asked to mix down (-m), so a stream
  // that changes its mode is compared with its parts decoded one by one in our output's channels,
  // "mix" standing for mpg123's unrounded two channels mixed and rounded here. The frame after a
  // change is left out: it carries the synthesis history of the other part.
  std::vector<std::pair<const char*, const char*>> Parts = {};
};

const TCase Cases[] = {
    {"LameCbr128Joint44100", "lame --quiet -t -m j -b 128 music-44100-2.wav out.mp3", {{44100, 2}}},
    {"LameCbr320Stereo48000",
     "lame --quiet -t -m s -b 320 music-48000-2.wav out.mp3",
     {{48000, 2}}},
    {"LameVbrV2Joint44100", "lame --quiet -t -V 2 music-44100-2.wav out.mp3", {{44100, 2}}},
    {"LameVbrV5Mono32000", "lame --quiet -t -m m -V 5 music-32000-1.wav out.mp3", {{32000, 1}}},
    {"LameCbr64Joint24000", "lame --quiet -t -m j -b 64 music-24000-2.wav out.mp3", {{24000, 2}}},
    {"LameVbrV4Joint22050", "lame --quiet -t -m j -V 4 music-22050-2.wav out.mp3", {{22050, 2}}},
    {"LameCbr32Mono16000", "lame --quiet -t -m m -b 32 music-16000-1.wav out.mp3", {{16000, 1}}},
    {"LameCbr56Joint11025",
     "lame --quiet -t -m j --resample 11.025 -b 56 music-11025-2.wav out.mp3",
     {{11025, 2}}},
    {"LameCbr32Mono12000",
     "lame --quiet -t -m m --resample 12 -b 32 music-12000-1.wav out.mp3",
     {{12000, 1}}},
    {"LameCbr24Mono8000",
     "lame --quiet -t -m m --resample 8 -b 24 music-8000-1.wav out.mp3",
     {{8000, 1}}},
    {"LameCbr48Joint8000",
     "lame --quiet -t -m j --resample 8 -b 48 music-8000-2.wav out.mp3",
     {{8000, 2}}},
    {"SoxTonesLame44100",
     "sox -n -r 44100 -c 2 tones.wav synth 2 square 440 sine 3000-15000 vol 0.5 && "
     "lame --quiet -t -b 192 tones.wav out.mp3",
     {}},
    {"SoxTonesLame8000",
     "sox -n -r 8000 -c 1 tones.wav synth 2 sawtooth 300 vol 0.5 && "
     "lame --quiet -t -m m --resample 8 -b 16 tones.wav out.mp3",
     {}},
    {"TwolameBitRate160To192",
     "twolame --quiet -b 160 music-44100-2.wav a.mp2 && twolame --quiet -b 192 music-44100-2.wav "
     "b.mp2 && cat a.mp2 b.mp2 > out.mp2",
     {{44100, 2}}},
    {"TwolameSoxTones48000",
     "sox -n -r 48000 -c 2 tones.wav synth 2 sine 200-20000 square 1000 vol 0.4 && "
     "twolame --quiet -b 256 tones.wav out.mp2",
     {}},
    {"TwolameMonoThenStereo",
     "twolame --quiet -m m -b 96 music-44100-1.wav a.mp2 && twolame --quiet -b 192 "
     "music-44100-2.wav b.mp2 && cat a.mp2 b.mp2 > out.mp2",
     {{44100, 1}, {44100, 2}},
     {{"a.mp2", ""}, {"b.mp2", "mix"}}},
    {"TwolameStereoThenMono",
     "twolame --quiet -b 192 music-44100-2.wav a.mp2 && twolame --quiet -m m -b 96 "
     "music-44100-1.wav b.mp2 && cat a.mp2 b.mp2 > out.mp2",
     {{44100, 2}, {44100, 1}},
     {{"a.mp2", ""}, {"b.mp2", "--stereo"}}},
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return info.param.Name;
}

class Differential : public ::testing::TestWithParam<TCase> {};

TEST_P(Differential, AgreesWithMpg123) {
  for (const char* tool : {"lame", "twolame", "sox", "mpg123"}) {
    if (!HasTool(tool)) GTEST_SKIP() << tool << " not installed (scripts/install-deps)";
  }
  const TCase& k = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("tw-differential-" + std::to_string(getpid()) + "-" + k.Name);
  fs::create_directories(dir);
  for (const auto& [rate, channels] : k.Music) {
    WriteMusic(dir / ("music-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav"),
               rate, channels);
  }
  const std::string encode = "cd '" + dir.string() + "' && " + k.Commands;
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  const bool layer2 = fs::exists(dir / "out.mp2");
  const std::string stream = (dir / (layer2 ? "out.mp2" : "out.mp3")).string();
  std::vector<int16_t> theirs;
  std::vector<size_t> changes;  // where a later part begins in mpg123's output
  if (k.Parts.empty()) theirs = Mpg123Decode(stream);
  for (const auto& [file, options] : k.Parts) {
    if (!theirs.empty()) changes.push_back(theirs.size());
    const std::string path = (dir / file).string();
    if (std::string(options) == "mix") {
      const std::vector<float> part = Mpg123DecodeFloat(path);
      for (size_t i = 0; i + 1 < part.size(); i += 2) {
        const float mixed = std::nearbyint((part[i] + part[i + 1]) / 2);
        theirs.push_back(static_cast<int16_t>(std::clamp(mixed, -32768.0f, 32767.0f)));
      }
    } else {
      const std::vector<int16_t> part = Mpg123Decode(path, options);
      theirs.insert(theirs.end(), part.begin(), part.end());
    }
  }
  const std::vector<uint8_t> bytes = ReadBytes(stream);
  fs::remove_all(dir);

  std::vector<int16_t> ours;
  int32_t frames = 0;
  if (layer2) {
    const TDecodedStream decoded = DecodeStream(bytes);
    ASSERT_EQ(decoded.OpenResult, 1);
    EXPECT_EQ(decoded.RefusedBytes, 0);
    ours = decoded.Pcm;
    frames = decoded.Frames;
    for (const size_t change : changes) {
      const auto frameSamples = static_cast<size_t>(decoded.Format.SamplesPerFrame);
      for (size_t i = change; i < std::min(change + frameSamples, ours.size()); ++i) {
        ours[i] = i < theirs.size() ? theirs[i] : 0;
      }
    }
  } else {
    const Layer3Decoded decoded = DecodeLayer3Stream(bytes);
    ASSERT_TRUE(decoded.Opened);
    EXPECT_EQ(decoded.UndecodedFrames, 0);
    ours = decoded.Pcm;
    frames = decoded.Frames;
  }
  EXPECT_EQ(ours.size(), theirs.size());
  const TDifference d = CompareSamples(ours, theirs);
  std::printf("| %-24s | %4d frames | %8zu samples | rms %.4f max %.0f |\n", k.Name, frames,
              d.Samples, d.Rms, d.Max);
  EXPECT_GT(d.Samples, 8000u);
  EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Differential, ::testing::ValuesIn(Cases), CaseName);

// Music with many short blocks at 44100 Hz: their window 2 of short band 12 reaches 19.7 kHz.
TEST(DifferentialMusic, Lincity320AgreesWithMpg123) {
  const std::string path = std::string(TW_SHARED_DIR) + "/bench/lincity-320.mp3";
  if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
  if (!HasTool("mpg123")) GTEST_SKIP() << "mpg123 not installed";
  const Layer3Decoded decoded = DecodeLayer3Stream(ReadBytes(path));
  ASSERT_TRUE(decoded.Opened);
  std::vector<int16_t> ours = decoded.Pcm;
  const std::vector<int16_t> theirs = Mpg123Decode(path);
  // mpg123 writes nothing for the encoder's tag frame, which we decode as a silent frame.
  const size_t frameSamples = ours.size() / static_cast<size_t>(decoded.Frames);
  ASSERT_TRUE(ours.size() == theirs.size() || ours.size() == theirs.size() + frameSamples);
  ours.erase(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(ours.size() - theirs.size()));
  const TDifference d = CompareSamples(ours, theirs);
  std::printf("| lincity-320.mp3 | %8zu samples | rms %.4f max %.0f |\n", d.Samples, d.Rms, d.Max);
  EXPECT_TRUE(MeetsFullAccuracy(d)) << "rms " << d.Rms << " max " << d.Max;
}

}  // namespace
}  // namespace tunewell::test
