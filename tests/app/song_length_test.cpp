// The song length the desktop's media controls announce, against the audio frames the file
// really holds: a constant bit rate file, a Layer II file, and a VBR file whose first audio frame
// has a bit rate far from the average, so that only the Xing frame count gives the length.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/SongLength.h"
#include "player/MP3Plyr.h"

namespace tunewell {
namespace {

std::string FixturePath(const std::string& name) {
  return std::string(TW_SOURCE_DIR) + "/tests/player/fixtures/" + name;
}

// Microseconds of the frames whose headers chain from the start of the audio to its end.
int64_t WalkedMicroseconds(const TMP3Player& player) {
  std::ifstream in(player.FileName(), std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  const int64_t end =
      std::min<int64_t>(int64_t{player.AudioStart()} + player.AudioSize(), file.size());
  int64_t frames = 0;
  for (int64_t at = player.AudioStart(); at + 4 <= end; ++frames) {
    TMPEGHeader header{};
    const int32_t length = DecoderParseHeader(&file[static_cast<size_t>(at)], 4, header);
    if (length <= 0) break;
    at += length + header.PaddingBit * (header.LayerCode == 3 ? 4 : 1);
  }
  const TDecoderOutputFormat& format = player.OutputFormat();
  return frames * (format.SamplesPerFrame / format.Channels) * 1'000'000 / player.SampleRate();
}

TEST(SongLength, FollowsTheFramesOfTheFile) {
  struct Case {
    const char* file;
    bool vbrHeader;
    int64_t tolerance;  // microseconds
  };
  // A constant bit rate length counts padding slots as an average: within one frame.
  const Case cases[] = {
      {"tone.mp2", false, 0}, {"tone.mp3", false, 26'122}, {"tone-vbr.mp3", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TMP3Player player;
    player.SetAutoPlay(false);
    player.SetFileName(FixturePath(c.file));
    ASSERT_TRUE(player.IsOpen());
    ASSERT_EQ(player.HasVbrHeader(), c.vbrHeader);
    const int64_t walked = WalkedMicroseconds(player);
    ASSERT_GT(walked, 900'000) << "each fixture holds about a second";
    EXPECT_NEAR(SongLengthMicroseconds(player), walked, c.tolerance);
  }
}

TEST(SongLength, IsUnknownWithNothingOpen) {
  TMP3Player player;
  EXPECT_EQ(SongLengthMicroseconds(player), 0);
}

}  // namespace
}  // namespace tunewell
