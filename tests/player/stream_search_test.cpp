// Finding the stream: files cut anywhere, leading tags, junk holding a false header and long runs
// of zeros all play from their first whole frame, at the stream's rate, as the whole file does.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>

#include "player_test_support.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Two seconds of two tones under noise, encoded by `encoder` from raw 16-bit stereo at 44100 Hz
// ("IN" and "OUT" stand for the files). The noise gives the coded data the byte pairs that look
// like headers. Empty when the encoder fails.
std::vector<uint8_t> Encoded(const std::string& encoder) {
  const fs::path folder = fs::temp_directory_path();
  const std::string stem = "tw-search-" + std::to_string(getpid());
  const fs::path raw = folder / (stem + ".raw");
  const fs::path coded = folder / (stem + ".out");
  {
    std::minstd_rand noise(22);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 2 * 44100; ++i) {
      const double t = i / 44100.0;
      const auto jitter = [&] { return static_cast<double>(noise() % 3000) - 1500.0; };
      pcm.push_back(
          static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t) + jitter()));
      pcm.push_back(
          static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 660 * t) + jitter()));
    }
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file);
    std::fclose(file);
  }
  std::string command = encoder;
  command.replace(command.find("IN"), 2, "'" + raw.string() + "'");
  command.replace(command.find("OUT"), 3, "'" + coded.string() + "'");
  const bool made = std::system((command + " 2>/dev/null").c_str()) == 0;
  std::vector<uint8_t> bytes;
  if (made) {
    std::ifstream in(coded, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(raw);
  fs::remove(coded);
  return bytes;
}

// A Layer III stream by lame, without a tag or a VBR header frame.
std::vector<uint8_t> LameStream(const std::string& options = "-m j -b 128") {
  if (!HaveTool("lame")) return {};
  return Encoded("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -t " + options +
                 " IN OUT");
}

// Where each frame of a clean stream starts.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 4 <= stream.size();) {
    TMPEGHeader h{};
    const int32_t length = DecoderParseHeader(stream.data() + at, 0, h);
    if (length <= 0) break;
    starts.push_back(at);
    at += static_cast<size_t>(length + h.PaddingBit);
  }
  return starts;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An ID3v2.3 tag with one UTF-16 title frame: its text starts with the byte-order mark FF FE.
std::vector<uint8_t> Utf16Tag() {
  const std::vector<uint8_t> body = {1, 0xFF, 0xFE, 'T', 0, 'w', 0};
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(10 + 7 + 10)};
  const std::vector<uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, 7, 0, 0};
  tag.insert(tag.end(), frame.begin(), frame.end());
  tag.insert(tag.end(), body.begin(), body.end());
  tag.resize(tag.size() + 10, 0);
  return tag;
}

class StreamSearchTest : public PlayerHarness {
 protected:
  void SetUp() override {
    stream_ = LameStream();
    if (stream_.empty()) GTEST_SKIP() << "lame is needed to make the test streams";
    frames_ = FrameStarts(stream_);
    ASSERT_GT(frames_.size(), 60u);
    whole_ = Play(stream_);
    ASSERT_EQ(whole_.size(), frames_.size() * kPcmPerFrame);
  }

  // Everything the device plays of these bytes, whose first frame has this rate.
  std::vector<uint8_t> Play(std::vector<uint8_t> bytes, int32_t rate = 44100) {
    events_.clear();
    const size_t before = device_.Played().size();
    OpenMemory(std::move(bytes));
    EXPECT_EQ(player_->SampleRate(), rate);
    EXPECT_TRUE(PlayToEnd());
    EXPECT_EQ(Events().back(), "end:end-of-stream");
    const std::vector<uint8_t> played = device_.Played();
    return {played.begin() + static_cast<std::ptrdiff_t>(before), played.end()};
  }

  static constexpr size_t kPcmPerFrame = 1152 * 2 * 2;
  std::vector<uint8_t> stream_;
  std::vector<size_t> frames_;
  std::vector<uint8_t> whole_;
};

// A partial download or a recording from the middle: cut anywhere, the file plays from its first
// whole frame. The first frames lack the bit reservoir (main data reaches up to 511 bytes back,
// over two frames here) and the filterbanks' history; from the fourth, the samples are those of
// the whole file.
TEST_F(StreamSearchTest, ACutFilePlaysFromItsFirstWholeFrame) {
  std::minstd_rand pick(80361);
  std::vector<size_t> cuts = {1, 2, 3, frames_[1] - 1, frames_[1] + 1, frames_[5] + 2};
  while (cuts.size() < 36) cuts.push_back(1 + pick() % (frames_[frames_.size() - 10]));
  for (const size_t cut : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    size_t first = 0;
    while (frames_[first] < cut) ++first;
    const std::vector<uint8_t> pcm =
        Play({stream_.begin() + static_cast<std::ptrdiff_t>(cut), stream_.end()});
    EXPECT_EQ(player_->AudioStart(), static_cast<int32_t>(frames_[first] - cut));
    ASSERT_EQ(pcm.size(), (frames_.size() - first) * kPcmPerFrame);
    const size_t settled = 3 * kPcmPerFrame;
    EXPECT_TRUE(
        std::equal(pcm.begin() + settled, pcm.end(),
                   whole_.begin() + static_cast<std::ptrdiff_t>(first * kPcmPerFrame + settled)));
  }
}

// What comes before the audio: the file plays whole, every sample as without it.
TEST_F(StreamSearchTest, WhateverLeadsTheAudioIsPassedOver) {
  std::vector<uint8_t> junk(506, 0x5A);
  // An MPEG-2 Layer III header, 22050 Hz, 8 kbit/s, inside the junk.
  junk[200] = 0xFF, junk[201] = 0xF2, junk[202] = 0x10, junk[203] = 0x00;
  struct Case {
    const char* what;
    std::vector<uint8_t> lead;
  } cases[] = {
      {"the same UTF-16 tag twice", Cat({Utf16Tag(), Utf16Tag()})},
      {"junk holding a false header", junk},
      {"20000 zero bytes", std::vector<uint8_t>(20000, 0)},
      {"a tag, then more zeros than the reader holds at once",
       Cat({Utf16Tag(), std::vector<uint8_t>(200000, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> pcm = Play(Cat({c.lead, stream_}));
    EXPECT_EQ(player_->AudioStart(), static_cast<int32_t>(c.lead.size()));
    EXPECT_TRUE(pcm == whole_);
  }
}

// Files joined end to end whose sampling rate, version or layer change: each part plays as
// it does alone, the device reopened at each new output format; played again, the file starts
// in its first format.
TEST_F(StreamSearchTest, AStreamJoinedInAnotherFormatPlaysOn) {
  const std::vector<uint8_t> mpeg2 = LameStream("-b 64 --resample 22.05");
  const std::vector<uint8_t> mpeg25 = LameStream("-b 32 --resample 11.025");
  const std::vector<uint8_t> layer2 =
      HaveTool("twolame") ? Encoded("twolame --quiet -r -s 44100 -N 2 IN OUT") : stream_;
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> parts;
    std::vector<int32_t> rates;  // of the device's opens
  } cases[] = {
      {"44100 Hz, then 22050 Hz", {stream_, mpeg2}, {44100, 22050}},
      {"22050 Hz, then 44100 Hz and back", {mpeg2, stream_, mpeg2}, {22050, 44100, 22050}},
      {"MPEG-1, then MPEG-2.5", {stream_, mpeg25}, {44100, 11025}},
      {"Layer II, then Layer III at the same rate", {layer2, stream_}, {44100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> joined, expected;
    for (const auto& part : c.parts) {
      ASSERT_FALSE(part.empty());
      joined.insert(joined.end(), part.begin(), part.end());
      const std::vector<uint8_t> alone = Play(part, part == mpeg2    ? 22050
                                                    : part == mpeg25 ? 11025
                                                                     : 44100);
      expected.insert(expected.end(), alone.begin(), alone.end());
    }
    const size_t opens = device_.OpenedRates().size();
    EXPECT_TRUE(Play(joined, c.rates.front()) == expected);
    const std::vector<int32_t> rates = device_.OpenedRates();
    EXPECT_EQ(std::vector<int32_t>(rates.begin() + static_cast<std::ptrdiff_t>(opens), rates.end()),
              c.rates);
    events_.clear();
    player_->Play();
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(device_.OpenedRates().at(rates.size()), c.rates.front());
  }
}

// Free-format Layer I frames whose sampling index is the reserved one name no rate: after a
// stream they are no new stream (the device is not reopened at a made-up rate), and alone they
// are no file the player can play.
TEST_F(StreamSearchTest, FramesOfTheReservedSamplingRateAreNoStream) {
  std::vector<uint8_t> reserved;
  for (int frame = 0; frame < 40; ++frame) {
    const std::vector<uint8_t> header = {0xFF, 0xFF, 0x0C, 0xC0};  // free format, index 3, mono
    reserved.insert(reserved.end(), header.begin(), header.end());
    reserved.resize(reserved.size() + 296, 0x11);
  }
  const size_t opens = device_.OpenedRates().size();
  EXPECT_TRUE(Play(Cat({stream_, reserved})) == whole_);
  const std::vector<int32_t> rates = device_.OpenedRates();
  EXPECT_EQ(std::vector<int32_t>(rates.begin() + static_cast<std::ptrdiff_t>(opens), rates.end()),
            std::vector<int32_t>{44100});
  EXPECT_THROW(OpenMemory(reserved), EMP3PlayerError);
}

}  // namespace
}  // namespace tunewell::test
