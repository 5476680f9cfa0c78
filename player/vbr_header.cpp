// Xing, "Info" and VBRI header frames: skipped, and their byte count taken as the audio's
// extent; the LAME tag after a Xing header gives the encoder's delay and padding.

#include <algorithm>
#include <climits>
#include <cstring>

#include "player/MP3Plyr.h"
#include "stream/MPAssert.h"

namespace tunewell {

namespace {

// The header stands right after the frame header and the Layer III side information.
int32_t TagOffset(const TMPEGHeader& first) {
  const bool mono = first.Mode == 3;
  const int32_t offset = first.VersionId == 1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  return offset + (first.ProtectionBit == 0 ? 2 : 0);
}

// The big-endian count at `at`, or 0 when it lies past the bytes in view.
int32_t CountAt(const uint8_t* bytes, int32_t inView, int32_t at) {
  if (at + 4 > inView) return 0;
  auto word = static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
              static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  return static_cast<int32_t>(word);
}

bool TagIs(const uint8_t* bytes, int32_t inView, int32_t at, const char* tag) {
  return at + 4 <= inView && std::memcmp(bytes + at, tag, 4) == 0;
}

// The LAME tag's check: CRC-16 with the polynomial 0x8005, bits reflected, starting at 0.
uint16_t LameCrc(const uint8_t* bytes, int32_t count) {
  uint32_t crc = 0;
  for (int32_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

constexpr int32_t kLameTagSize = 36;
constexpr int32_t kLameCrcAt = 34;

// Delay and padding from the LAME tag at `at`, kept only when the tag's CRC over the frame up
// to it holds and the figures fit the stream: a tag edited or damaged after encoding says
// nothing reliable.
void ReadLameTag(const uint8_t* frame, int32_t frameLength, int32_t at, const TMPEGHeader& first,
                 TVbrHeader& header) {
  if (first.LayerCode != 1 || at + kLameTagSize > frameLength) return;
  const uint8_t* tag = frame + at;
  const auto stored = static_cast<uint16_t>(tag[kLameCrcAt] << 8 | tag[kLameCrcAt + 1]);
  if (LameCrc(frame, at + kLameCrcAt) != stored) return;
  const int32_t delay = tag[21] << 4 | tag[22] >> 4;
  const int32_t padding = (tag[22] & 0x0F) << 8 | tag[23];
  const int64_t samplesPerFrame = first.VersionId == 1 ? 1152 : 576;
  if (header.Frames > 0 && delay + padding >= header.Frames * samplesPerFrame) return;
  header.EncoderDelay = delay;
  header.EncoderPadding = padding;
}

}  // namespace

TVbrHeaderKind FindVbrHeader(const uint8_t* frame, int32_t inView, const TMPEGHeader& first) {
  const int32_t o = TagOffset(first);
  if (TagIs(frame, inView, o, "Xing")) return TVbrHeaderKind::Xing;
  if (TagIs(frame, inView, o, "Info")) return TVbrHeaderKind::Info;
  if (TagIs(frame, inView, o, "VBRI")) return TVbrHeaderKind::Vbri;
  return TVbrHeaderKind::None;
}

TVbrHeader ParseVbrHeader(const uint8_t* frame, int32_t frameLength, const TMPEGHeader& first) {
  TVbrHeader header;
  header.Kind = FindVbrHeader(frame, frameLength, first);
  const int32_t o = TagOffset(first);
  switch (header.Kind) {
    case TVbrHeaderKind::Xing:
    case TVbrHeaderKind::Info: {
      const int32_t flags = CountAt(frame, frameLength, o + 4);
      int32_t at = o + 8;
      if (flags & 1) header.Frames = std::max(CountAt(frame, frameLength, (at += 4) - 4), 0);
      if (flags & 2) at += 4;
      if ((flags & 4) && at + 100 <= frameLength) {
        header.HasToc = true;
        std::memcpy(header.Toc.data(), frame + at, 100);
      }
      if (flags & 4) at += 100;
      if (flags & 8) at += 4;
      ReadLameTag(frame, frameLength, at, first, header);
      break;
    }
    case TVbrHeaderKind::Vbri:
      header.Frames = std::max(CountAt(frame, frameLength, o + 14), 0);
      break;
    case TVbrHeaderKind::None:
      break;
  }
  return header;
}

bool ReadVbrHeader(TMPStreamReader& reader, const TMPEGHeader& first, int32_t& pendingFrameLength,
                   int32_t& audioStart, int32_t& audioSize, TVbrHeader* found) {
  MPAssert(reader.Stream() != nullptr);
  const int32_t o = TagOffset(first);
  // A tiny first frame may end before the header's fields: look at what the reader holds.
  reader.Ensure(std::min(std::max(o + 18, pendingFrameLength), reader.Capacity()));
  const uint8_t* bytes = reader.Current();
  const int32_t inView = reader.Contiguous();

  int32_t byteCount = 0;
  switch (FindVbrHeader(bytes, inView, first)) {
    case TVbrHeaderKind::Xing:
    case TVbrHeaderKind::Info: {
      const int32_t flags = CountAt(bytes, inView, o + 4);
      if (flags & 2) byteCount = CountAt(bytes, inView, (flags & 1) ? o + 12 : o + 8);
      break;
    }
    case TVbrHeaderKind::Vbri:
      byteCount = CountAt(bytes, inView, o + 10);
      break;
    case TVbrHeaderKind::None:
      return true;
  }
  if (found != nullptr) *found = ParseVbrHeader(bytes, std::min(pendingFrameLength, inView), first);
  if (byteCount > 0) audioSize = byteCount;

  if (!reader.Skip(pendingFrameLength)) return false;
  audioStart = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(audioStart) + pendingFrameLength, INT32_MAX));
  if (audioSize != UnboundedAudioSize) audioSize -= pendingFrameLength;
  pendingFrameLength = 0;
  return true;
}

}  // namespace tunewell
