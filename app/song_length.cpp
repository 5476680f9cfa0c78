#include "app/SongLength.h"

#include <algorithm>
#include <vector>

#include "player/MP3Plyr.h"
#include "stream/MPStreamReader.h"

namespace tunewell {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1'000'000;

// Up to `count` bytes of the file from `offset`; fewer where the file ends or cannot be read.
std::vector<uint8_t> BytesAt(const std::string& fileName, int64_t offset, int32_t count) {
  std::vector<uint8_t> bytes;
  if (offset < 0) return bytes;
  try {
    TFileStream file(fileName);
    bytes.resize(static_cast<size_t>(count));
    file.Seek(offset, 0);
    int32_t got = 0;
    while (got < count) {
      const int32_t n = file.Read(bytes.data() + got, count - got);
      if (n <= 0) break;
      got += n;
    }
    bytes.resize(static_cast<size_t>(got));
  } catch (const std::exception&) {
    bytes.clear();
  }
  return bytes;
}

int32_t BigEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) << 24 |
                              static_cast<uint32_t>(bytes[at + 1]) << 16 |
                              static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
}

// Where a Xing or VBRI header stands in its frame: after the frame header and the Layer III side
// information.
size_t VbrTagOffset(const TMPEGHeader& first) {
  const bool mono = first.Mode == 3;
  const size_t offset = first.VersionId == 1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  return offset + (first.ProtectionBit == 0 ? 2 : 0);
}

// The audio frames the VBR header frame counts; 0 when it gives no count. The header frame is the
// one the player skipped, right before the audio.
int64_t VbrFrameCount(const TMP3Player& player) {
  const uint32_t word = player.FirstHeaderWord();
  const uint8_t first[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  TMPEGHeader header{};
  const int32_t length = DecoderParseHeader(first, 4, header);
  if (length <= 0) return 0;
  const int32_t whole = length + header.PaddingBit * (header.LayerCode == 3 ? 4 : 1);
  const std::vector<uint8_t> frame =
      BytesAt(player.FileName(), int64_t{player.AudioStart()} - whole, std::min(whole, 64));
  const size_t o = VbrTagOffset(player.FirstHeader());
  switch (FindVbrHeader(frame.data(), static_cast<int32_t>(frame.size()), player.FirstHeader())) {
    case TVbrHeaderKind::Xing:
    case TVbrHeaderKind::Info:
      return (BigEndianAt(frame, o + 4) & 1) != 0 ? std::max(BigEndianAt(frame, o + 8), 0) : 0;
    case TVbrHeaderKind::Vbri:
      return std::max(BigEndianAt(frame, o + 14), 0);
    case TVbrHeaderKind::None:
      break;
  }
  return 0;
}

// Bits per second of the frame at the start of the audio; 0 when there is none. Behind a VBR
// header frame it is read from the file, as the player knows only the header frame's.
int64_t FirstAudioBitrate(const TMP3Player& player) {
  if (!player.HasVbrHeader()) return player.Bitrate();
  // Enough for the frame and the two headers that confirm it.
  const std::vector<uint8_t> bytes = BytesAt(player.FileName(), player.AudioStart(), 8192);
  TMPEGHeader header{};
  int32_t bitrate = 0;
  uint32_t offset = 0;
  if (DecoderFindFirstFrame(bytes.data(), static_cast<uint32_t>(bytes.size()), header, bitrate,
                            offset) <= 0 ||
      offset != 0) {
    return 0;
  }
  return bitrate;
}

// The audio range keeps an ID3v1 tag at the end of the file; a container's data, and audio cut
// before an APE tag, end before it.
int64_t AudioBytes(const TMP3Player& player) {
  constexpr int64_t kId3v1Bytes = 128;
  const TMP3InfoType found = player.FoundInfo();
  const bool tagInRange = found.Contains(mitID3V1) && !found.Contains(mitRiff) &&
                          !found.Contains(mitMacBin) && !found.Contains(mitAPE);
  const int64_t bytes = player.AudioSize();
  return tagInRange && bytes > kId3v1Bytes ? bytes - kId3v1Bytes : bytes;
}

}  // namespace

int64_t SongLengthMicroseconds(const TMP3Player& player) {
  if (!player.IsOpen() || player.SampleRate() <= 0) return 0;
  const TDecoderOutputFormat& format = player.OutputFormat();
  if (player.HasVbrHeader() && format.Channels > 0) {
    // The output format counts the samples of every channel.
    const int64_t samples = VbrFrameCount(player) * (format.SamplesPerFrame / format.Channels);
    if (samples > 0) return samples * kMicrosecondsPerSecond / player.SampleRate();
  }
  if (player.AudioSize() == UnboundedAudioSize) return 0;
  const int64_t bitrate = FirstAudioBitrate(player);
  if (bitrate <= 0) return 0;
  return AudioBytes(player) * 8 * kMicrosecondsPerSecond / bitrate;
}

}  // namespace tunewell
