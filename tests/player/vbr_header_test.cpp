/*
 * Tests how the player finds an MP3 stream's leading header frame (a Xing, Info or VBRI tag) and
 * how it uses that frame. MakeStream and LameFrame build such a first frame byte by byte. Each
 * test parses its four header bytes with DecoderParseHeader. It then passes them to ReadVbrHeader
 * along with the pending, start and size counters, or passes a whole frame to ParseVbrHeader. It
 * then checks whether the frame was consumed as a header and how the audio extent, encoder delay
 * and padding came out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "player/MP3Plyr.h"

namespace tunewell {
namespace {

// Writes the value most significant byte first into bytes[at..at+3], so 1234 (0x000004D2) lands as
// 00 00 04 D2; the caller must leave room for four bytes.
void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct Fixture {
  const char* what;
  uint8_t header[4];
  // Length of the first frame: it sizes the stream, and it is the amount a skipped header frame
  // moves start and position by.
  int32_t frameLength;
  // Offset of the four tag letters from the start of the frame.
  size_t tagAt;
  const char* tag;
  uint32_t flags;  // Xing flags; ignored for VBRI
  bool skipped;    // the frame is taken as a header frame
};

// A first frame with a tag written at `tagAt`, followed by a few kilobytes of further audio.
std::vector<uint8_t> MakeStream(const Fixture& f, uint32_t byteCount) {
  // Zero bytes after the first frame, so the reader has more data past the frame to stand for
  // audio.
  std::vector<uint8_t> bytes(static_cast<size_t>(f.frameLength) + 4000, 0);
  std::memcpy(bytes.data(), f.header, 4);
  std::memcpy(bytes.data() + f.tagAt, f.tag, 4);
  if (std::strcmp(f.tag, "VBRI") == 0) {
    // VBRI layout as written here: byte count at tag+10 and frame count at tag+14.
    PutBigEndian(bytes, f.tagAt + 10, byteCount);
    PutBigEndian(bytes, f.tagAt + 14, 1234);
  } else {
    // Xing layout: flags at tag+4, then the optional fields in flag order starting at tag+8.
    PutBigEndian(bytes, f.tagAt + 4, f.flags);
    size_t at = f.tagAt + 8;
    // The frame count, when bit 0 is set, takes the first slot and pushes the byte count back by
    // four. With flags 3, frames sit at tag+8 and bytes at tag+12; with flags 2, bytes sit at
    // tag+8.
    if (f.flags & 1) PutBigEndian(bytes, (at += 4) - 4, 1234);
    if (f.flags & 2) PutBigEndian(bytes, at, byteCount);
  }
  return bytes;
}

TEST(VbrHeader, PositionsByVersionModeAndCrc) {
  // Tag offsets are 4 header bytes plus the side information: 32 for MPEG-1 stereo (36), 17 for
  // MPEG-1 mono and MPEG-2 stereo (21), 9 for MPEG-2 mono (13), plus 2 when a CRC follows the
  // header. A VBRI tag at 36 is accepted here only in the MPEG-1 stereo frame, and the tag match
  // is case-sensitive.
  const Fixture cases[] = {
      {"MPEG-1 stereo", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "Xing", 3, true},
      {"MPEG-1 stereo, bytes only", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "Xing", 2, true},
      {"MPEG-1 mono", {0xFF, 0xFB, 0x90, 0xC4}, 417, 21, "Xing", 3, true},
      {"MPEG-1 stereo with CRC", {0xFF, 0xFA, 0x90, 0x64}, 417, 38, "Xing", 3, true},
      {"MPEG-1 mono with CRC", {0xFF, 0xFA, 0x90, 0xC4}, 417, 23, "Xing", 3, true},
      {"MPEG-2 stereo", {0xFF, 0xF3, 0x90, 0x64}, 208, 21, "Xing", 3, true},
      {"MPEG-2 mono", {0xFF, 0xF3, 0x90, 0xC4}, 208, 13, "Xing", 3, true},
      {"MPEG-2.5 mono", {0xFF, 0xE3, 0x90, 0xC4}, 417, 13, "Xing", 3, true},
      {"VBRI, MPEG-1 stereo", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "VBRI", 0, true},
      {"VBRI at 36 of a mono frame", {0xFF, 0xFB, 0x90, 0xC4}, 417, 36, "VBRI", 0, false},
      {"VBRI at 36 of an MPEG-2 frame", {0xFF, 0xF3, 0x90, 0x64}, 208, 36, "VBRI", 0, false},
      {"lower-case tag is audio", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "xing", 3, false},
  };
  for (const Fixture& f : cases) {
    // 100000 is the byte count written into the tag.
    TMemoryStream stream(MakeStream(f, 100000));
    TMPStreamReader reader(65536);
    reader.Open(&stream, true);
    ASSERT_TRUE(reader.Ensure(f.frameLength));
    // pending is the part of the first frame not yet consumed, start is where audio begins, and
    // size is the audio extent; 500000 marks a size left unchanged.
    int32_t pending = f.frameLength;
    int32_t start = 0;
    int32_t size = 500000;
    TMPEGHeader first{};
    ASSERT_GT(DecoderParseHeader(f.header, 4, first), 0) << f.what;
    ASSERT_TRUE(ReadVbrHeader(reader, first, pending, start, size)) << f.what;
    if (f.skipped) {
      EXPECT_EQ(pending, 0) << f.what;
      EXPECT_EQ(start, f.frameLength) << f.what;
      EXPECT_EQ(reader.Position(), f.frameLength) << f.what;
      // The tag's byte count replaces the size only when it carries one, that is Xing bit 1 or any
      // VBRI tag. The skipped frame is then taken off, so 100000 - 417 = 99583.
      EXPECT_EQ(size, (f.flags == 0 || (f.flags & 2) ? 100000 : 500000) - f.frameLength) << f.what;
    } else {
      // A rejected tag leaves every counter and the reader where they were, so the frame goes on
      // to be decoded as audio.
      EXPECT_EQ(pending, f.frameLength) << f.what;
      EXPECT_EQ(start, 0) << f.what;
      EXPECT_EQ(size, 500000) << f.what;
      EXPECT_EQ(reader.Position(), 0) << f.what;
    }
  }
}

// A Xing tag holding only a frame count still skips its frame: start moves from 10 to 427, but an
// unbounded size stays unbounded instead of losing 417.
TEST(VbrHeader, FrameCountOnlyKeepsTheExtentAndAnOpenEndStaysOpen) {
  const Fixture f{"frames only", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "Xing", 1, true};
  TMemoryStream stream(MakeStream(f, 0));
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Ensure(417));
  TMPEGHeader first{};
  DecoderParseHeader(f.header, 4, first);
  int32_t pending = 417, start = 10, size = UnboundedAudioSize;
  ASSERT_TRUE(ReadVbrHeader(reader, first, pending, start, size));
  EXPECT_EQ(start, 427);
  EXPECT_EQ(size, UnboundedAudioSize);
}

// Byte counts of zero, or with the top bit set (negative as int32), are ignored. The given size
// only loses the frame: 3000 - 417 = 2583.
TEST(VbrHeader, ZeroOrNegativeCountsAreIgnored) {
  for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    const Fixture f{"count", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "Xing", 2, true};
    TMemoryStream stream(MakeStream(f, count));
    TMPStreamReader reader(65536);
    reader.Open(&stream, true);
    ASSERT_TRUE(reader.Ensure(417));
    TMPEGHeader first{};
    DecoderParseHeader(f.header, 4, first);
    int32_t pending = 417, start = 0, size = 3000;
    ASSERT_TRUE(ReadVbrHeader(reader, first, pending, start, size));
    EXPECT_EQ(size, 3000 - 417) << count;
  }
}

// The data is cut to 300 bytes, short of the 417-byte frame, so reading the header frame fails
// instead of skipping part of it.
TEST(VbrHeader, AHeaderFrameCutShortFailsTheOpen) {
  const Fixture f{"cut", {0xFF, 0xFB, 0x90, 0x64}, 417, 36, "Xing", 3, true};
  auto bytes = MakeStream(f, 5000);
  bytes.resize(300);
  TMemoryStream stream(bytes);
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  TMPEGHeader first{};
  DecoderParseHeader(f.header, 4, first);
  int32_t pending = 417, start = 0, size = 300;
  EXPECT_FALSE(ReadVbrHeader(reader, first, pending, start, size));
}

// Flags byte 20 is the low byte of the flags at 17..20. With value 3, the frame count would be at
// 21..24 and the byte count at 25..28, beyond the 26 bytes.
TEST(VbrHeader, ATinyFrameAtTheEndOfTheDataIsReadSafely) {
  // An 8 kbit/s MPEG-2 mono frame of 26 bytes: the tag's fields would lie past the data.
  std::vector<uint8_t> bytes = {0xFF, 0xF3, 0x10, 0xC0};
  bytes.resize(26, 0);
  std::memcpy(bytes.data() + 13, "Xing", 4);
  bytes[20] = 3;
  TMemoryStream stream(bytes);
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Ensure(26));
  TMPEGHeader first{};
  ASSERT_EQ(DecoderParseHeader(bytes.data(), 4, first), 26);
  int32_t pending = 26, start = 0, size = 26;
  ASSERT_TRUE(ReadVbrHeader(reader, first, pending, start, size));
  EXPECT_EQ(start, 26);
  // No byte count was read, so the size of 26 only loses the frame itself and ends at 0.
  EXPECT_EQ(size, 0);
}

// A 417-byte MPEG-1 stereo "Info" frame as lame writes it: all four Xing fields, then the LAME
// tag with the encoder's delay and padding and its CRC over the frame up to the CRC.
std::vector<uint8_t> LameFrame(int32_t frames, int32_t delay, int32_t padding) {
  // Layout: Info at 36, flags 15 at 40 (all four fields), frames at 44, bytes at 48, the 100-byte
  // TOC at 52..151, a quality field at 152..155, and the LAME tag from 156.
  std::vector<uint8_t> frame(417, 0);
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(frame.data(), header, 4);
  std::memcpy(frame.data() + 36, "Info", 4);
  PutBigEndian(frame, 40, 15);
  PutBigEndian(frame, 44, static_cast<uint32_t>(frames));
  PutBigEndian(frame, 48, 100000);
  // TOC ramp from 0 to 255, so its last entry is 255.
  for (size_t i = 0; i < 100; ++i) frame[52 + i] = static_cast<uint8_t>(i * 255 / 99);
  const size_t lame = 156;
  std::memcpy(frame.data() + lame, "LAME3.100", 9);
  // Delay and padding are packed as two 12-bit figures in three bytes. For 576 (0x240) and 1206
  // (0x4B6), the bytes are 0x24, 0x04 and 0xB6.
  frame[lame + 21] = static_cast<uint8_t>(delay >> 4);
  frame[lame + 22] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
  frame[lame + 23] = static_cast<uint8_t>(padding);
  uint32_t crc = 0;
  // CRC-16 with the reflected polynomial 0xA001 and start value 0, over bytes 0..189, stored high
  // byte first at 190..191.
  for (size_t i = 0; i < lame + 34; ++i) {
    crc ^= frame[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  frame[lame + 34] = static_cast<uint8_t>(crc >> 8);
  frame[lame + 35] = static_cast<uint8_t>(crc);
  return frame;
}

TEST(VbrHeader, LameTagDelayAndPaddingOnlyWhenTheTagHolds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int32_t length;  // of the frame as the stream has it
    int32_t delay, padding;
  };
  // "no frame count" keeps the figures while a single frame rejects them. A frame length of 180
  // ends before the tag's bytes at 156..191.
  std::vector<Case> cases = {
      {"whole", LameFrame(100, 576, 1206), 417, 576, 1206},
      {"largest figures", LameFrame(100, 4095, 4095), 417, 4095, 4095},
      {"no frame count", LameFrame(0, 576, 700), 417, 576, 700},
      {"more delay and padding than audio", LameFrame(1, 576, 576), 417, -1, -1},
      {"tag past the frame's end", LameFrame(100, 576, 576), 180, -1, -1},
  };
  cases.push_back({"a byte before the tag changed", LameFrame(100, 576, 576), 417, -1, -1});
  // Byte 10 lies inside the CRC range, so the stored CRC no longer matches.
  cases.back().frame[10] ^= 1;
  cases.push_back({"a figure changed", LameFrame(100, 576, 576), 417, -1, -1});
  // Flips a bit of the padding figure, again breaking the CRC.
  cases.back().frame[156 + 23] ^= 1;
  cases.push_back({"Xing instead of Info", LameFrame(100, 576, 576), 417, -1, -1});
  std::memcpy(cases.back().frame.data() + 36, "Xing", 4);  // the CRC covers the name too
  for (const Case& c : cases) {
    TMPEGHeader first{};
    ASSERT_GT(DecoderParseHeader(c.frame.data(), 4, first), 0);
    const TVbrHeader header = ParseVbrHeader(c.frame.data(), c.length, first);
    // Each frame is still found as a header; only the delay and padding fall back to -1.
    EXPECT_NE(header.Kind, TVbrHeaderKind::None) << c.what;
    EXPECT_EQ(header.EncoderDelay, c.delay) << c.what;
    EXPECT_EQ(header.EncoderPadding, c.padding) << c.what;
  }
  const std::vector<uint8_t> whole = LameFrame(100, 576, 1206);
  TMPEGHeader first{};
  DecoderParseHeader(whole.data(), 4, first);
  const TVbrHeader header = ParseVbrHeader(whole.data(), 417, first);
  EXPECT_EQ(header.Kind, TVbrHeaderKind::Info);
  EXPECT_EQ(header.Frames, 100);
  ASSERT_TRUE(header.HasToc);
  EXPECT_EQ(header.Toc[99], 255);
}

TEST(VbrHeader, AnInfoFrameIsSkippedAsAXingFrameIs) {
  std::vector<uint8_t> bytes = LameFrame(10, 576, 576);
  bytes.resize(417 + 4000, 0);
  TMemoryStream stream(bytes);
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Ensure(417));
  TMPEGHeader first{};
  DecoderParseHeader(bytes.data(), 4, first);
  int32_t pending = 417, start = 0, size = UnboundedAudioSize;
  TVbrHeader found;
  // The optional last argument receives the parsed tag. The Info frame is skipped exactly like a
  // Xing frame, and its byte count of 100000 sets the size.
  ASSERT_TRUE(ReadVbrHeader(reader, first, pending, start, size, &found));
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(start, 417);
  EXPECT_EQ(size, 100000 - 417);
  EXPECT_EQ(found.Kind, TVbrHeaderKind::Info);
  EXPECT_EQ(found.EncoderDelay, 576);
}

}  // namespace
}  // namespace tunewell
