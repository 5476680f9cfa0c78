// The tunewell command end to end: its arguments, --wav, --info and bad input in the queue.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decoder/MP3decdr.h"
#include "tests/cli/cli_support.h"
#include "tests/info/fixtures.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Little-endian 32-bit value at a byte offset, the way WAV header fields are stored: bytes 44 AC
// 00 00 give 44100. The caller must leave four bytes from at.
uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// Every frame of a clean stream decoded in order, as 16-bit PCM bytes, with the members the
// program selects on this processor (every capability allowed).
std::string DecodeStream(const Bytes& stream) {
  // Selection comes first, so the frame decoders below run the members chosen for this processor.
  DecoderSelectRoutines(DecoderDetectCpu());
  TMPEGHeader first{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  const int32_t length = DecoderFindFirstFrame(stream.data(), static_cast<uint32_t>(stream.size()),
                                               first, bitrate, offset);
  // Without a first frame, or when the stream cannot be opened, the result is empty, and the
  // caller's ASSERT_FALSE fails on it.
  if (length <= 0 || DecoderOpenStream(first, length, 0, 0, 0, 24000) == 0) return {};
  std::string pcm;
  alignas(16) uint8_t frame[8192];
  for (size_t at = offset; at + 4 <= stream.size();) {
    TMPEGHeader h{};
    // A non-positive length ends the loop, as at trailing bytes that do not parse as a header.
    const int32_t n = DecoderParseHeader(stream.data() + at, 0, h);
    if (n <= 0) break;
    // The frame's full length adds padding: 4 bytes per padding bit when LayerCode is 3, one byte
    // otherwise.
    const size_t whole = static_cast<size_t>(n + h.PaddingBit * (h.LayerCode == 3 ? 4 : 1));
    // A frame cut off by the end of the stream is not decoded.
    if (at + whole > stream.size()) break;
    const TDecodeResult result =
        DecoderDecodeFrame(stream.data() + at, static_cast<uint32_t>(stream.size() - at), frame);
    // Only the Written bytes are appended, so a frame that yields no PCM adds nothing.
    pcm.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(result.Written));
    at += whole;
  }
  return pcm;
}

// A WAV file whose sizes agree with its length; its data bytes.
::testing::AssertionResult ValidWav(const std::string& wav, std::string& data) {
  // 44 bytes is the whole fixed header: 12 for RIFF, 24 for the fmt chunk, 8 for the data chunk
  // header.
  if (wav.size() < 44) return ::testing::AssertionFailure() << "only " << wav.size() << " bytes";
  // Fixed offsets: a 16-byte fmt body and nothing between it and the data chunk.
  if (wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 8, "WAVEfmt ") != 0 ||
      wav.compare(36, 4, "data") != 0) {
    return ::testing::AssertionFailure() << "no RIFF/WAVE/fmt/data layout";
  }
  // The RIFF size counts everything after its first 8 bytes and the data size everything after
  // byte 44; a header whose sizes were never written back fails here.
  if (Word(wav, 4) != wav.size() - 8 || Word(wav, 40) != wav.size() - 44) {
    return ::testing::AssertionFailure()
           << "sizes " << Word(wav, 4) << "/" << Word(wav, 40) << " for " << wav.size() << " bytes";
  }
  data = wav.substr(44);
  return ::testing::AssertionSuccess();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder and one-second stream; without sox and lame every test of this
    // fixture is skipped, not failed.
    stream_ = MakeStream(folder_.Path(), 1.0);
    if (stream_.empty()) GTEST_SKIP() << "sox and lame are needed to make the test streams";
  }

  // Writes the bytes into the test's folder and returns the full path to pass as an argument.
  std::string Put(const std::string& name, const Bytes& bytes) const {
    WriteFile(folder_ / name, bytes);
    return (folder_ / name).string();
  }

  TTempFolder folder_;
  Bytes stream_;
};

TEST(CliArguments, UsageHelpAndVersion) {
  // No arguments: status 2, the usage on standard error and nothing on standard output.
  const TRunResult none = RunTunewell({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(Contains(none.err, "usage: tunewell")) << none.err;
  EXPECT_TRUE(none.out.empty());

  const TRunResult bad = RunTunewell({"--bogus", "a.mp3"});
  EXPECT_EQ(bad.status, 2);
  // An unknown option names itself on the line before the usage text.
  EXPECT_TRUE(Contains(bad.err, "tunewell: unknown option --bogus\nusage: tunewell")) << bad.err;

  const TRunResult help = RunTunewell({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "usage: tunewell")) << help.out;

  const TRunResult version = RunTunewell({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind from position 0 checks only for a prefix.
  EXPECT_EQ(version.out.rfind("tunewell ", 0), 0u) << version.out;
}

TEST_F(CliTest, WavOutputEqualsTheDecodersOwnOutput) {
  const std::string input = Put("in.mp3", stream_);
  const std::string output = (folder_ / "out.wav").string();
  const TRunResult run = RunTunewell({"--wav", output, input});
  ASSERT_EQ(run.status, 0) << run.err;
  // A successful decode to a file prints nothing on standard error.
  EXPECT_TRUE(run.err.empty()) << run.err;

  const std::string wav = ReadFile(output);
  std::string data;
  ASSERT_TRUE(ValidWav(wav, data));
  // Offset 20 holds the format tag in its low half and the channel count in its high half; offset
  // 32 holds the block align, then the bits per sample.
  EXPECT_EQ(Word(wav, 20) & 0xFFFF, 1u);  // PCM
  EXPECT_EQ(Word(wav, 20) >> 16, 2u);     // channels
  EXPECT_EQ(Word(wav, 24), 44100u);       // sample rate
  EXPECT_EQ(Word(wav, 32) >> 16, 16u);    // bits per sample
  // The test's own decode of the same bytes must match the WAV data byte for byte, so the program
  // neither adds nor drops samples.
  const std::string decoded = DecodeStream(stream_);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(data.size(), decoded.size());
  EXPECT_TRUE(data == decoded) << "the WAV data differ from the decoder's output";
}

TEST_F(CliTest, WavRefusesTheInputAPipeAndMissingFiles) {
  const std::string input = Put("in.mp3", stream_);
  // An output named like the input is refused before anything is written, and the input keeps its
  // length.
  const TRunResult same = RunTunewell({"--wav", input, input});
  EXPECT_EQ(same.status, 1);
  EXPECT_TRUE(Contains(same.err, "tunewell: " + input + ": is the input file")) << same.err;
  EXPECT_EQ(ReadFile(input).size(), stream_.size()) << "the input was touched";

  const fs::path link = folder_ / "link.wav";
  // The same file reached through a symbolic link is refused as well, and again the input keeps
  // its size.
  fs::create_symlink(input, link);
  EXPECT_EQ(RunTunewell({"--wav", link.string(), input}).status, 1);
  EXPECT_EQ(ReadFile(input).size(), stream_.size());

  const fs::path fifo = folder_ / "pipe.wav";
  // A named pipe as output is refused with "cannot seek"; the test never opens its other end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TRunResult pipe = RunTunewell({"--wav", fifo.string(), input});
  EXPECT_EQ(pipe.status, 1);
  EXPECT_TRUE(Contains(pipe.err, "tunewell: " + fifo.string() + ": cannot seek")) << pipe.err;

  const std::string missing = (folder_ / "missing.mp3").string();
  const TRunResult gone = RunTunewell({"--wav", (folder_ / "o.wav").string(), missing});
  EXPECT_EQ(gone.status, 1);
  // A missing input gives the system's message after the path, and that line only.
  EXPECT_EQ(gone.err, "tunewell: " + missing + ": No such file or directory\n");

  // Text with no frame in it is reported as an unknown format.
  const std::string text = Put("text.mp3", B("no MPEG audio in here\n"));
  const TRunResult unknown = RunTunewell({"--wav", (folder_ / "o.wav").string(), text});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "tunewell: " + text + ": unknown MPEG Audio format.\n");

  // /dev/null can seek: it is how the benchmark runs the whole program.
  EXPECT_EQ(RunTunewell({"--wav", "/dev/null", input}).status, 0);
}

TEST_F(CliTest, WavInterruptedLeavesAValidShorterFile) {
  // Ten minutes: the same second over and over.
  Bytes longStream;
  // 600 copies of the one-second stream back to back.
  for (int i = 0; i < 600; ++i) longStream.insert(longStream.end(), stream_.begin(), stream_.end());
  const std::string input = Put("long.mp3", longStream);
  const fs::path output = folder_ / "out.wav";
  // fork and execl let the test signal the program itself, with no shell in between.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard input and output go to /dev/null; standard error stays the test's own.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(TW_TUNEWELL, "tunewell", "--wav", output.c_str(), input.c_str(), nullptr);
    // Reached only when execl fails; 127 is what shells use for a command that cannot run.
    _exit(127);
  }
  // Interrupt once the first half second has been written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The file's size, or 0 while it does not exist yet.
  const auto written = [&output] {
    std::error_code error;
    const auto size = fs::file_size(output, error);
    return error ? 0 : size;
  };
  // Polls every 2 ms for 44 header bytes plus 176400 data bytes (44100 frames of 4 bytes), or
  // until the 30 s deadline.
  while (written() < 44 + 176400 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGINT);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  // The program must catch SIGINT and exit on its own rather than be ended by it.
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  // A fast machine can finish before the signal arrives; the test then has nothing to check.
  if (WEXITSTATUS(raw) == 0) GTEST_SKIP() << "the decode finished before the signal came";
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  std::string data;
  ASSERT_TRUE(ValidWav(ReadFile(output), data));
  EXPECT_GT(data.size(), 0u);
  // Less than the full 600 seconds of data, and a whole number of 4-byte stereo frames.
  EXPECT_LT(data.size(), 600u * 176400u);
  EXPECT_EQ(data.size() % 4, 0u);
}

// The last line of --info: six member names, one per routine slot.
bool IsRoutinesLine(const std::string& text) {
  static const std::string prefix = "routines:";
  // Must start with the prefix and end with a newline; empty text fails the rfind first, so back()
  // is never called on it.
  if (text.rfind(prefix, 0) != 0 || text.back() != '\n') return false;
  // Any of these names may fill a slot, and one name may fill several.
  const std::vector<std::string> members = {"portable", "pentium", "pentium-cmov", "3dnow",
                                            "e3dnow",   "sse2",    "avx2"};
  int count = 0;
  size_t at = prefix.size();
  // Each pass reads a space and then a name up to the next space or newline; "routines: a b\n"
  // yields a, then b, and stops when at reaches the final newline.
  while (at + 1 < text.size()) {
    if (text[at] != ' ') return false;
    const size_t end = text.find_first_of(" \n", at + 1);
    const std::string name = text.substr(at + 1, end - at - 1);
    if (std::find(members.begin(), members.end(), name) == members.end()) return false;
    ++count;
    at = end;
  }
  // Only a line with exactly one name per slot passes.
  return count == RoutineSlotCount;
}

TEST_F(CliTest, InfoShowsEachKindOfTag) {
  const Bytes v1 = ID3v1Block("\x96\xe9\x96\xbe\x82\xaf", CommentWithTrack("Comment", 3), 17,
                              "Artist v1", "Album v1", "1999");
  // An ID3v2.3 tag with only a title and an artist.
  const Bytes v2 = ID3v2Tag(Cat(
      {ID3v2Frame("TIT2", Latin1Body("Title v2")), ID3v2Frame("TPE1", Latin1Body("Artist v2"))}));
  const Bytes info =
      InfoList(Cat({RiffChunk("INAM", B("Riff title\0")), RiffChunk("IART", B("Riff artist"))}));
  const Bytes lyrics = Lyrics3v2(Cat({Lyrics3v2Field("IND", "00"), Lyrics3v2Field("LYR", "la")}));
  // The first byte of each ID3v2.4 text frame is its encoding: 0 Latin-1, 1 UTF-16, 2 UTF-16BE, 3
  // UTF-8, so every encoding is read once; genre "(17)" is the ID3v1 number for Rock.
  const Bytes v24 = ID3v2Tag(
      Cat({ID3v24Frame("TIT2", Cat({Bytes{3}, B("夜明けの歌")})),
           ID3v24Frame("TPE1", Cat({Bytes{1}, Utf16LE(u"歌手")})),
           ID3v24Frame("TALB", Cat({Bytes{2}, Utf16BE(u"アルバム")})),
           ID3v24Frame("TDRC", Cat({Bytes{3}, B("2004-05-06")})),
           ID3v24Frame("COMM", Cat({Bytes{1}, B("jpn"), Bytes{0, 0}, Utf16LE(u"コメント")})),
           ID3v24Frame("TCON", Cat({Bytes{0}, B("(17)")}))}),
      10, 4);
  // An APE tag whose title and genre outrank the ID3v1 block after it.
  const Bytes ape = APETag(Cat({APEItem("Title", "APE title"), APEItem("Genre", "Shoegaze")}), 2);
  // Each file: the stream inside a container or with tags around it. Trailing ID3v1 and Lyrics3
  // tags stay inside the audio range (the decode loop passes over them).
  struct TFile {
    const char* name;
    Bytes bytes;
    size_t audioStart, audioSize;
    std::string title, artist, album, year, comment, genre, tags;
  };
  // A RIFF container: a fmt chunk of 16 zero bytes, the stream as the data chunk, then the INFO
  // list; audio starts at 12 + 24 + 8 = 44.
  const Bytes riff =
      RiffFile(Cat({RiffChunk("fmt ", Filled(16, 0)), RiffChunk("data", stream_), info}));
  const size_t n = stream_.size();
  // With no title tag the title is the file name; audio_size counts a trailing ID3v1 block (128
  // bytes) and Lyrics3 bytes, but not the APE tag.
  const std::vector<TFile> files = {
      {"plain.mp3", stream_, 0, n, "plain.mp3", "", "", "", "", "", ""},
      {"v1.mp3", Cat({stream_, v1}), 0, n + 128, "夜明け", "Artist v1", "Album v1", "1999",
       "Comment", "Rock", "ID3v1"},
      {"v2.mp3", Cat({v2, stream_}), v2.size(), n, "Title v2", "Artist v2", "", "", "", "",
       "ID3v2.3"},
      {"riff.mp3", riff, 12 + 24 + 8, n, "Riff title", "Riff artist", "", "", "", "", "RIFF"},
      {"mac.mp3", MacBinaryFile(stream_), 128, n, "mac.mp3", "", "", "", "", "", "MacBinary"},
      {"lyrics.mp3", Cat({stream_, lyrics, v1}), 0, n + lyrics.size() + 128, "夜明け", "Artist v1",
       "Album v1", "1999", "Comment", "Rock", "ID3v1 Lyrics3"},
      {"v24.mp3", Cat({v24, stream_}), v24.size(), n, "夜明けの歌", "歌手", "アルバム",
       "2004-05-06", "コメント", "Rock", "ID3v2.4"},
      // The APE tag leaves the range, and the ID3v1 block after it with it.
      {"ape.mp3", Cat({stream_, ape, v1}), 0, n, "APE title", "Artist v1", "Album v1", "1999",
       "Comment", "Shoegaze", "ID3v1 APEv2"},
  };
  for (const TFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = Put(file.name, file.bytes);
    const TRunResult run = RunTunewell({"--info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // An empty value prints the key with a bare colon and no space.
    const auto line = [](const char* key, const std::string& value) {
      return std::string(key) + (value.empty() ? ":\n" : ": " + value + "\n");
    };
    const std::string expected =
        line("file", path) + line("title", file.title) + line("artist", file.artist) +
        line("album", file.album) + line("year", file.year) + line("comment", file.comment) +
        line("genre", file.genre) + "format: MPEG-1 Layer III\nsample_rate: 44100\nchannels: 2\n" +
        "mode: joint stereo\nbitrate: 128\nvbr: none\n" +
        line("audio_start", std::to_string(file.audioStart)) +
        line("audio_size", std::to_string(file.audioSize)) + line("tags", file.tags) + "\n";
    // Compares only the lines before the last; the routines line varies with the processor and is
    // checked on its own.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
    // std::min keeps substr in range when the output is shorter than expected.
    EXPECT_TRUE(IsRoutinesLine(run.out.substr(std::min(expected.size(), run.out.size()))))
        << run.out;
  }
}

TEST_F(CliTest, InfoTakesTheBitRateAfterAVbrHeaderFrame) {
  // "-V 5" makes a VBR stream, which lame opens with a Xing header frame.
  const Bytes vbr = MakeStream(folder_.Path(), 1.0, "-V 5");
  ASSERT_FALSE(vbr.empty());
  // A VBRI frame: the stream's first frame again, with the header where Xing would be.
  Bytes vbri(stream_.begin(), stream_.begin() + 417);
  // Everything after the 4-byte frame header is zeroed.
  std::fill(vbri.begin() + 4, vbri.end(), 0);
  const Bytes fields =
      Cat({B("VBRI"), Bytes{0, 1, 0, 0, 0, 50}, BigEndian(static_cast<int32_t>(stream_.size()))});
  // The fields go at offset 36 of the frame and end with the stream's size as a big-endian 32-bit
  // number.
  std::copy(fields.begin(), fields.end(), vbri.begin() + 36);
  const struct {
    const char* name;
    Bytes bytes;
    const char* kind;
  } cases[] = {{"xing.mp3", vbr, "Xing"}, {"vbri.mp3", Cat({vbri, stream_}), "VBRI"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRunResult run = RunTunewell({"--info", Put(c.name, c.bytes)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, std::string("\nvbr: ") + c.kind + "\n")) << run.out;
    // The header frame is not audio: the first audio frame comes after it.
    EXPECT_TRUE(Contains(run.out, "\naudio_start: 417\n")) << run.out;
    // The header frame's own bitrate must not be reported; zero would mean none was taken from the
    // audio.
    EXPECT_FALSE(Contains(run.out, "\nbitrate: 0\n")) << run.out;
  }
}

TEST_F(CliTest, InfoGoesOnAfterAFailingFile) {
  const std::string good = Put("good.mp3", stream_);
  const std::string missing = (folder_ / "missing.mp3").string();
  // The missing file fails first, yet the good one is still described, and the status stays 1.
  const TRunResult run = RunTunewell({"--info", missing, good});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tunewell: " + missing + ": No such file or directory\n");
  // The good file's block opens the output, so nothing was printed for the missing one.
  EXPECT_EQ(run.out.rfind("file: " + good + "\n", 0), 0u) << run.out;
}

TEST_F(CliTest, BadInputIsReportedAndTheQueueGoesOn) {
  const std::string good = Put("good.mp3", stream_);
  const std::string missing = (folder_ / "missing.mp3").string();
  fs::create_directory(folder_ / "folder.mp3");
  const std::string folder = (folder_ / "folder.mp3").string();
  const std::string empty = Put("empty.mp3", {});
  // A PNG signature followed by zeros: a real file that holds no MPEG audio.
  Bytes png = Cat({Bytes{0x89}, B("PNG\r\n\x1a\n"), Filled(2000, 0x00)});
  const std::string picture = Put("picture.mp3", png);
  // The stream cut after its first 2000 bytes.
  const std::string cut = Put("cut.mp3", Bytes(stream_.begin(), stream_.begin() + 2000));
  // Relative lines resolve against the list's folder; the second climbs above it.
  Put("list.m3u", B("missing-in-list.mp3\r\n../nowhere/x.mp3\r\n"));
  const std::string list = (folder_ / "list.m3u").string();
  Bytes binary(4096);
  // The bytes cycle through every value, so the playlist holds zero and control bytes.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string garbage = Put("garbage.m3u", binary);
  const std::string text = Put("notes.txt", B("text"));

  // The null device plays at once: the queue runs through without waiting.
  const TRunResult run = RunTunewell(
      {"--device", "null", missing, folder, empty, picture, cut, list, garbage, text, good});
  EXPECT_EQ(run.status, 1);
  const std::string expected[] = {
      "tunewell: " + missing + ": No such file or directory\n",
      "tunewell: " + folder + ": Is a directory\n",
      "tunewell: " + empty + ": unknown MPEG Audio format.\n",
      "tunewell: " + picture + ": unknown MPEG Audio format.\n",
      "tunewell: " + text + ": skipped",
      "tunewell: " + garbage + ": not a playlist (it holds binary data)\n",
      "tunewell: " + (folder_ / "missing-in-list.mp3").string() + ": No such file or directory\n",
      "tunewell: " + (folder_.Path().parent_path() / "nowhere/x.mp3").string() +
          ": No such file or directory\n",
  };
  // Each message only has to appear somewhere; their order on standard error is not checked.
  for (const std::string& message : expected) {
    EXPECT_TRUE(Contains(run.err, message)) << "missing: " << message << "\nin:\n" << run.err;
  }
  // The cut file plays up to its cut, without a complaint; the good one plays.
  EXPECT_TRUE(Contains(run.out, "cut.mp3 / \n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "good.mp3 / \n")) << run.out;
  // The cut file produces no error line at all.
  EXPECT_FALSE(Contains(run.err, cut)) << run.err;
}

TEST_F(CliTest, AQueueWhoseEveryEntryFailsEndsWithStatusOne) {
  const std::string missing = (folder_ / "missing.mp3").string();
  // With one entry that fails, the program still ends with status 1 and that entry's message
  // alone.
  const TRunResult run = RunTunewell({"--device", "null", missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tunewell: " + missing + ": No such file or directory\n");
}

TEST_F(CliTest, ADeviceThatFailsStopsTheQueueWithOneMessage) {
  const std::string a = Put("a.mp3", stream_);
  const std::string b = Put("b.mp3", stream_);
  // A device name nothing provides.
  const TRunResult run = RunTunewell({"--device", "tunewell-no-such-device", a, b});
  EXPECT_EQ(run.status, 1);
  // The device's failure once, against the first song, and what to do about it.
  EXPECT_EQ(run.err.rfind("tunewell: " + a + ": ", 0), 0u) << run.err;
  // The second song is never tried once the device has failed.
  EXPECT_FALSE(Contains(run.err, b)) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "\ntunewell: the sound device could not be opened; name another "
                       "with --device"))
      << run.err;
}

// An X display number nothing serves here.
std::string UnservedDisplay() {
  // Tries display numbers 97 to 199; a number counts as free when neither its socket nor its lock
  // file exists.
  for (int number = 97; number < 200; ++number) {
    const std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
  // Empty when every number is taken; the test asserts against that.
  return {};
}

// Decoding to a file or reading tags never plays: the sound library is not even loaded (the
// loader's own trace lists every library a run loads). Playing loads it.
TEST_F(CliTest, OnlyPlayingLoadsTheSoundLibrary) {
  const std::string input = Put("in.mp3", stream_);
  const struct {
    std::vector<std::string> arguments;
    bool plays;
  } cases[] = {
      {{"--wav", "/dev/null", input}, false},
      {{"--info", input}, false},
      {{"--device", "null", input}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    // LD_DEBUG=files makes the dynamic loader trace each library it opens onto standard error.
    const TRunResult run = RunTunewell(c.arguments, {"LD_DEBUG=files"});
    EXPECT_EQ(run.status, 0) << run.err;
    // libc.so appears in every trace, so its absence means the trace itself is missing.
    ASSERT_TRUE(Contains(run.err, "libc.so")) << "no loader trace:\n" << run.err;
    EXPECT_EQ(Contains(run.err, "libasound"), c.plays) << run.err;
  }
}

// A named display that cannot be opened (a server gone, an SSH session without its forwarding)
// is no reason to fail: the songs play in the terminal, after a word about it.
TEST_F(CliTest, AnUnreachableDisplayLeavesTheTerminal) {
  const std::string good = Put("good.mp3", stream_);
  const std::string x = UnservedDisplay();
  ASSERT_FALSE(x.empty());
  // The Wayland case points XDG_RUNTIME_DIR at the test's own folder, which holds no wayland-none
  // socket.
  const struct {
    std::vector<std::string> environment;
    std::string named;
  } cases[] = {
      {{"DISPLAY=" + x}, x},
      {{"XDG_RUNTIME_DIR=" + folder_.Path().string(), "WAYLAND_DISPLAY=wayland-none"},
       "wayland-none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    // RunTunewell unsets both display variables first, so only the one under test is set.
    const TRunResult run = RunTunewell({"--device", "null", good}, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "good.mp3 / \n")) << run.out;
    // The whole standard error is that one line.
    EXPECT_EQ(run.err, "tunewell: cannot open display \"" + c.named + "\"; using the terminal\n");
  }
}

}  // namespace
}  // namespace tunewell::test
