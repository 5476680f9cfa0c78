// Streams as users have them, through the tunewell command: lame files played gapless as mpg123
// plays them, the damaged LAME tags of the shared vectors, standard input and FIFOs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

uint32_t LittleWord(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// The samples of a WAV file's data chunk; empty when there is none.
std::vector<int16_t> WavSamples(const fs::path& path) {
  const std::string wav = ReadFile(path);
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = LittleWord(wav, at + 4);
    if (wav.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, wav.size() - at - 8) / 2;
      std::vector<int16_t> samples(n);
      for (size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(wav[at + 8 + 2 * i]) |
                                          static_cast<uint8_t>(wav[at + 9 + 2 * i]) << 8);
      }
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Full accuracy in 16-bit units: RMS of the difference below 1/sqrt(12), no sample off by more
// than 2.
::testing::AssertionResult FullAccuracy(const std::vector<int16_t>& got,
                                        const std::vector<int16_t>& reference) {
  if (got.size() != reference.size()) {
    return ::testing::AssertionFailure()
           << got.size() << " samples where the reference has " << reference.size();
  }
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int d = got[i] - reference[i];
    sum += double(d) * d;
    worst = std::max(worst, std::abs(d));
  }
  const double rms = got.empty() ? 0 : std::sqrt(sum / double(got.size()));
  if (rms >= 0.2887 || worst > 2) {
    return ::testing::AssertionFailure() << "rms " << rms << ", largest difference " << worst;
  }
  return ::testing::AssertionSuccess();
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

class CliStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sox") || !HaveTool("lame") || !HaveTool("mpg123")) {
      GTEST_SKIP() << "sox, lame and mpg123 are needed to make and check the test streams";
    }
  }

  // A two-tone source of `seconds` made with sox and encoded with lame, its tag and header frame
  // as lame writes them by default.
  fs::path Encode(const std::string& name, const std::string& soxFormat, double seconds,
                  const std::string& lameOptions) {
    const fs::path wav = folder_ / (name + ".src.wav");
    const fs::path mp3 = folder_ / (name + ".mp3");
    const std::string make = "sox -n -b 16 " + soxFormat + " " + ShellQuote(wav.string()) +
                             " synth " + std::to_string(seconds) +
                             " sine 440 sine 660 vol 0.5 && lame --quiet " + lameOptions + " " +
                             ShellQuote(wav.string()) + " " + ShellQuote(mp3.string());
    return Shell(make) == 0 ? mp3 : fs::path();
  }

  std::vector<int16_t> Mpg123(const fs::path& mp3) {
    const fs::path out = folder_ / (mp3.stem().string() + ".mpg123.wav");
    if (Shell("mpg123 -q -w " + ShellQuote(out.string()) + " " + ShellQuote(mp3.string())) != 0) {
      return {};
    }
    return WavSamples(out);
  }

  TTempFolder folder_;
};

TEST_F(CliStreamTest, WavOfLameFilesIsGaplessAsMpg123AndTheSource) {
  const struct {
    const char* name;
    const char* sox;
    double seconds;
    const char* lame;
  } cases[] = {
      {"cbr", "-r 44100 -c 2", 1.3, "-b 128"},   {"vbr", "-r 44100 -c 2", 1.3, "-V 2"},
      {"abr", "-r 32000 -c 2", 1.1, "--abr 96"}, {"mpeg2", "-r 22050 -c 1", 1.7, "-b 64"},
      {"mpeg25", "-r 11025 -c 1", 1.9, "-b 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mp3 = Encode(c.name, c.sox, c.seconds, c.lame);
    ASSERT_FALSE(mp3.empty());
    const fs::path source = folder_ / (std::string(c.name) + ".src.wav");
    const fs::path out = folder_ / (std::string(c.name) + ".tw.wav");
    const TRunResult run = RunTunewell({"--wav", out.string(), mp3.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<int16_t> ours = WavSamples(out);
    const std::vector<int16_t> reference = Mpg123(mp3);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ours.size(), WavSamples(source).size());
    EXPECT_TRUE(FullAccuracy(ours, reference));
  }
}

TEST_F(CliStreamTest, InfoShowsTheHeaderFrameDelayPaddingAndLength) {
  const fs::path mp3 = Encode("cbr", "-r 44100 -c 2", 1.0, "-b 128");
  ASSERT_FALSE(mp3.empty());
  const TRunResult run = RunTunewell({"--info", mp3.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\nvbr: Info\nencoder_delay: 576\nencoder_padding: ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "\nlength: 1.000\n")) << run.out;
  // The header frame is not audio.
  EXPECT_TRUE(Contains(run.out, "\naudio_start: 417\n")) << run.out;
}

// The shared vectors with a LAME tag: one whole, and header frames without audio whose tag is
// damaged, emptied or runs past the frame. None of the latter plays a sample.
TEST(CliVectors, LameTagVectorsPlayAsTheirReference) {
  const fs::path vectors = fs::path(TW_SHARED_DIR) / "vectors";
  if (!fs::exists(vectors / "l3-nonstandard-sin1k0db_lame_vbrtag.bit")) {
    GTEST_SKIP() << "the shared vectors are not in " << vectors;
  }
  TTempFolder folder;
  const struct {
    const char* name;
    const char* delay;  // what --info shows, "" for no encoder_delay line
  } cases[] = {
      {"l3-nonstandard-sin1k0db_lame_vbrtag", "576"},
      {"l3-nonstandard-vbrtag-corrupted", ""},
      {"l3-nonstandard-vbrtag-empty", ""},
      {"l3-nonstandard-vbrtag-noframes", ""},
      {"l3-nonstandard-vbrtag-only", "576"},
      {"l3-nonstandard-vbrtag-oob-read", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = folder / (std::string(c.name) + ".mp3");
    fs::copy_file(vectors / (std::string(c.name) + ".bit"), input);
    const fs::path out = folder / (std::string(c.name) + ".wav");
    const TRunResult run = RunTunewell({"--wav", out.string(), input.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<int16_t> ours = WavSamples(out);
    const std::string pcm = ReadFile(vectors / (std::string(c.name) + ".pcm"));
    if (pcm.size() == 4608) {
      // oob-read: the header's fields run past its 104-byte frame; it is still a header frame
      // (its reference decoded it as a frame of silence, mpg123 as nothing).
      EXPECT_TRUE(ours.empty());
    } else {
      std::vector<int16_t> reference(pcm.size() / 2);
      for (size_t i = 0; i < reference.size(); ++i) {
        reference[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                            static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
      }
      EXPECT_TRUE(FullAccuracy(ours, reference));
    }
    const TRunResult info = RunTunewell({"--info", input.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "\nvbr: Info\n")) << info.out;
    EXPECT_EQ(Contains(info.out, std::string("\nencoder_delay: ") + c.delay + "\n"),
              *c.delay != '\0')
        << info.out;
  }
}

// "-" and a FIFO are read as streams that cannot seek; the WAV file is the one the file gives.
TEST_F(CliStreamTest, StandardInputAndAFifoDecodeAsTheFileDoes) {
  const fs::path mp3 = Encode("vbr", "-r 44100 -c 2", 1.0, "-V 4");
  ASSERT_FALSE(mp3.empty());
  const fs::path fromFile = folder_ / "file.wav";
  ASSERT_EQ(RunTunewell({"--wav", fromFile.string(), mp3.string()}).status, 0);
  const std::string expected = ReadFile(fromFile);
  ASSERT_GT(expected.size(), 44u);

  const fs::path fromPipe = folder_ / "pipe.wav";
  const std::string tunewell = ShellQuote(TW_TUNEWELL);
  EXPECT_EQ(Shell("cat " + ShellQuote(mp3.string()) + " | env -u DISPLAY " + tunewell + " --wav " +
                  ShellQuote(fromPipe.string()) + " -"),
            0);
  EXPECT_TRUE(ReadFile(fromPipe) == expected) << "standard input";

  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fromFifo = folder_ / "fifo.wav";
  EXPECT_EQ(Shell("(cat " + ShellQuote(mp3.string()) + " > " + ShellQuote(fifo.string()) +
                  " &) ; env -u DISPLAY " + tunewell + " --wav " + ShellQuote(fromFifo.string()) +
                  " " + ShellQuote(fifo.string())),
            0);
  EXPECT_TRUE(ReadFile(fromFifo) == expected) << "FIFO";

  // --info reads what it shows from the one pass over the stream.
  const std::string info = folder_ / "info.txt";
  EXPECT_EQ(Shell("env -u DISPLAY " + tunewell + " --info - < /dev/null > /dev/null 2>&1"), 256);
  EXPECT_EQ(Shell("cat " + ShellQuote(mp3.string()) + " | env -u DISPLAY " + tunewell +
                  " --info - > " + ShellQuote(info)),
            0);
  EXPECT_TRUE(Contains(ReadFile(info), "\nvbr: Xing\nencoder_delay: 576\n")) << ReadFile(info);
}

}  // namespace
}  // namespace tunewell::test
