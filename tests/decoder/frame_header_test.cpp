/*
 * Checks the decoder's header parser, free-format length search, first-frame search and header
 * compatibility mask on byte streams put together by hand. Every buffer goes through Exact, so the
 * decoder sees a heap block of exactly the given size and any overread shows under
 * AddressSanitizer. FreeFormatStream, Join and Frames build the streams. The first-frame cases
 * start the offset at 99 and the bit rate at -1, so each expectation also shows whether the search
 * wrote them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "decoder/MP3decdr.h"

namespace tunewell {
namespace {

// Heap copies of exactly the given size, so a read past the end shows under AddressSanitizer.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
  // make_unique value-initialises the array before the bytes overwrite it; an empty vector still
  // gives a valid zero-length block.
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

TEST(FrameHeader, ParsesTheFieldsOfAnMpeg1LayerIIIHeader) {
  const uint8_t bytes[] = {0xFF, 0xFB, 0x90, 0x64};
  TMPEGHeader h{};
  // The result is the frame length in bytes, here 417 for a 128 kbit/s, 44100 Hz frame without
  // padding.
  EXPECT_EQ(DecoderParseHeader(bytes, 4, h), 417);
  EXPECT_EQ(h.SyncKind, 1);
  EXPECT_EQ(h.VersionId, 1);
  // LayerCode holds the raw two-bit layer field, which is 1 for Layer III.
  EXPECT_EQ(h.LayerCode, 1);
  EXPECT_EQ(h.ProtectionBit, 1);
  EXPECT_EQ(h.BitrateIndex, 9);
  EXPECT_EQ(h.SampleRateIndex, 0);
  EXPECT_EQ(h.PaddingBit, 0);
  EXPECT_EQ(h.Mode, 1);
  EXPECT_EQ(h.ModeExtension, 2);
  EXPECT_EQ(h.RightsBit, 0);
  EXPECT_EQ(h.HomeBit, 1);
  EXPECT_EQ(h.Emphasis, 0);
}

TEST(FrameHeader, FrameLengthsAndRejections) {
  struct Case {
    const char* what;
    uint8_t b[4];
    int32_t length;  // INT32_MIN: any negative value
  };
  // A length of 0 marks a rejected header. The padded 0x92 header still gives 417, so the returned
  // length leaves the padding slot to the caller. The MPEG-2.5 rows show that its Layer II uses
  // the MPEG-2 row, and that a 2.5 sync with VersionId 1 is parsed as MPEG-1.
  const Case cases[] = {
      {"MPEG-1 L3 128k 44100", {0xFF, 0xFB, 0x90, 0x64}, 417},
      {"padding is the caller's", {0xFF, 0xFB, 0x92, 0x64}, 417},
      {"MPEG-1 L3 320k 48000", {0xFF, 0xFB, 0xE4, 0x00}, 960},
      {"MPEG-2 L3 8k 22050", {0xFF, 0xF3, 0x10, 0xC0}, 26},
      {"MPEG-2.5 L3 8k 11025", {0xFF, 0xE3, 0x10, 0xC0}, 52},
      {"MPEG-2 L3 160k 24000", {0xFF, 0xF3, 0xE4, 0x00}, 480},
      {"MPEG-1 L1 32k 44100", {0xFF, 0xFF, 0x10, 0x00}, 32},
      {"MPEG-1 L1 448k 48000", {0xFF, 0xFF, 0xE4, 0x00}, 448},
      {"MPEG-1 L2 192k 32000", {0xFF, 0xFD, 0xA8, 0x00}, 864},
      {"MPEG-2 L2 128k 24000", {0xFF, 0xF5, 0xC4, 0x00}, 768},
      {"MPEG-2.5 L2 takes the MPEG-2 row", {0xFF, 0xE5, 0xC4, 0x00}, 768},
      {"MPEG-2.5 sync with VersionId 1 reads as MPEG-1", {0xFF, 0xEB, 0x90, 0x64}, 417},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, 0},
      {"forbidden bit rate", {0xFF, 0xFB, 0xF0, 0x64}, 0},
      {"no sync", {0xFF, 0x7B, 0x90, 0x64}, 0},
      {"no sync byte", {0xFE, 0xFB, 0x90, 0x64}, 0},
      {"reserved sampling frequency", {0xFF, 0xFB, 0x9C, 0x64}, INT32_MIN},
  };
  for (const Case& c : cases) {
    TMPEGHeader h{};
    const int32_t length = DecoderParseHeader(c.b, 4, h);
    // INT32_MIN in the table means only the sign is checked, since the reserved sampling frequency
    // may give any negative value.
    if (c.length == INT32_MIN) {
      EXPECT_LT(length, 0) << c.what;
    } else {
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

TEST(FrameHeader, NoSyncLeavesTheOtherFieldsAlone) {
  TMPEGHeader h{};
  h.Mode = 2;
  h.SyncKind = 1;
  const uint8_t bytes[] = {0x00, 0xFB, 0x90, 0x64};
  // Without sync the parser clears SyncKind and returns 0 but leaves Mode as the caller set it, so
  // other fields can't be taken as reset after a failure.
  EXPECT_EQ(DecoderParseHeader(bytes, 4, h), 0);
  EXPECT_EQ(h.SyncKind, 0);
  EXPECT_EQ(h.Mode, 2);
}

// A free-format stream: frames of `length` bytes (plus padding slots) with identical first two
// bytes, padded where `padded` says.
std::vector<uint8_t> FreeFormatStream(uint8_t byte1, int32_t length, int32_t slot, size_t size,
                                      bool firstPadded) {
  // The third header byte holds only the padding bit (0x02), so the bit-rate index is 0, the
  // free-format case, and the sampling-frequency index is 0; all frame data stay zero.
  std::vector<uint8_t> bytes(size, 0);
  size_t at = 0;
  bool padded = firstPadded;
  // Stops once fewer than four bytes remain, so no partial header is written at the end.
  while (at + 4 <= size) {
    bytes[at] = 0xFF;
    bytes[at + 1] = byte1;
    bytes[at + 2] = padded ? 0x02 : 0x00;
    bytes[at + 3] = 0x00;
    // Only the first frame may carry a padding slot: with length 300 and a 4-byte slot the headers
    // sit at 0, 304, 604 and so on.
    at += static_cast<size_t>(length + (padded ? slot : 0));
    padded = false;
  }
  return bytes;
}

TEST(FrameHeader, FreeFormatLengthFollowsTheChain) {
  struct Case {
    const char* what;
    uint8_t byte1;
    int32_t slot;
    bool firstPadded;
  };
  const Case cases[] = {
      {"Layer III", 0xFB, 1, false},
      {"Layer III, padded first frame", 0xFB, 1, true},
      {"Layer I", 0xFF, 4, false},
      {"Layer I, padded first frame", 0xFF, 4, true},
  };
  for (const Case& c : cases) {
    const auto stream = FreeFormatStream(c.byte1, 300, c.slot, 10000, c.firstPadded);
    const auto exact = Exact(stream);
    // The search reports 300 even when the first frame is one slot longer, so it gives the
    // unpadded length.
    EXPECT_EQ(DecoderFindFreeFormatLength(exact.get(), 10000), 300) << c.what;
    TMPEGHeader h{};
    // A free-format header parses to the chained length when a window is given; with 0 available
    // bytes nothing can be followed and the result is 0.
    EXPECT_EQ(DecoderParseHeader(exact.get(), 10000, h), 300) << c.what;
    EXPECT_EQ(DecoderParseHeader(exact.get(), 0, h), 0) << c.what << ": no window";
  }
}

TEST(FrameHeader, FreeFormatSearchLimits) {
  // Frames of 24 bytes need a window of 28 to hold a second header.
  const auto shortFrames = FreeFormatStream(0xFB, 24, 1, 64, false);
  const auto exact = Exact(shortFrames);
  EXPECT_EQ(DecoderFindFreeFormatLength(exact.get(), 27), 0);
  EXPECT_EQ(DecoderFindFreeFormatLength(exact.get(), 28), 24);

  // A frame whose first two bytes change breaks the chain through it; the walk checks only the
  // headers it lands on, so the next candidate that steps over the broken frame is taken.
  auto broken = FreeFormatStream(0xFB, 300, 1, 2000, false);
  // Breaks the header at 900. A candidate of 300 lands on 300, 600 and then 900 and fails; 600
  // lands on 600, 1200 and 1800, never on 900, so it is the length found.
  broken[900 + 1] = 0xFA;
  const auto brokenExact = Exact(broken);
  EXPECT_EQ(DecoderFindFreeFormatLength(brokenExact.get(), 2000), 600);

  // Nothing chains when every later header differs.
  auto lonely = FreeFormatStream(0xFB, 300, 1, 2000, false);
  // Only the header at 0 keeps 0xFB, so no candidate length reaches a matching header.
  for (size_t at = 300; at < 2000; at += 300) lonely[at + 1] = 0xFA;
  const auto lonelyExact = Exact(lonely);
  EXPECT_EQ(DecoderFindFreeFormatLength(lonelyExact.get(), 2000), 0);

  // A huge available count is clamped to the 10000-byte window, so only that much is read.
  const auto big = FreeFormatStream(0xFB, 300, 1, 10000, false);
  const auto bigExact = Exact(big);
  // The buffer holds just 10000 bytes, so any read beyond the clamped window would show under the
  // sanitizer.
  EXPECT_EQ(DecoderFindFreeFormatLength(bigExact.get(), 0xFFFFFFFFu), 300);
}

// Bytes put together from parts: junk, frames and the like.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `count` frames of `whole` bytes each behind the four header bytes, their data zero.
std::vector<uint8_t> Frames(std::vector<uint8_t> header, size_t whole, int count) {
  std::vector<uint8_t> out;
  for (int n = 0; n < count; ++n) {
    out.insert(out.end(), header.begin(), header.end());
    // Each frame is its header followed by zeros up to `whole` bytes, so the next header starts
    // exactly `whole` bytes later.
    out.resize(out.size() + whole - header.size(), 0);
  }
  return out;
}

TEST(FirstFrame, ASyncIsTakenOnlyWhenTheFollowingHeadersConfirmIt) {
  const std::vector<uint8_t> l3 = {0xFF, 0xFB, 0x90, 0x64};        // 417 bytes
  const std::vector<uint8_t> l3Padded = {0xFF, 0xFB, 0x92, 0x64};  // 418 bytes
  const std::vector<uint8_t> l3At48 = {0xFF, 0xFB, 0x94, 0x64};    // another sampling rate
  const std::vector<uint8_t> mpeg2 = {0xFF, 0xF2, 0x10, 0x00};     // 26 bytes, CRC
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t length;   // 0: nothing found
    uint32_t offset;  // where the frame is, or the first sync pattern when none is
    int32_t bitrate;
  };
  // Copies and shortens a stream, used to cut a frame short of its stated length.
  auto cut = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Traced examples: in the false-header case the MPEG-2 header at 1 claims a 26-byte frame, but
  // byte 27 is 0x33, so the search goes on to 506 = 1 + 4 + 501. A header is kept only when the
  // next two headers agree with it, which moves the find to 417 and then to 834 in the 48000 Hz
  // cases. A frame ending exactly at the buffer end, or followed only by a three-byte stub, is
  // accepted; a frame longer than the buffer is not.
  const Case cases[] = {
      {"junk, then three frames", Join({{0x00, 0x12}, Frames(l3, 417, 3)}), 417, 2, 128000},
      {"a padded first frame leads to the header after its slot",
       Join({Frames(l3Padded, 418, 1), Frames(l3, 417, 2)}), 417, 0, 128000},
      {"bit rate and padding may change from frame to frame",
       Join({Frames(l3, 417, 1), Frames({0xFF, 0xFA, 0xE2, 0x00}, 1045, 1), Frames(l3, 417, 1)}),
       417, 0, 128000},
      {"a reserved layer before the stream is passed over",
       Join({{0xFF, 0xF9, 0x90, 0x64}, Frames(l3, 417, 3)}), 417, 4, 128000},
      {"a false header in junk is passed over",
       Join({{0x11}, mpeg2, std::vector<uint8_t>(501, 0x33), Frames(l3, 417, 3)}), 417, 506,
       128000},
      {"a header whose frame ends inside the next frame's data is passed over",
       Join({{0xFF, 0xFB, 0x90, 0x64, 0x00}, Frames(l3, 417, 3)}), 417, 5, 128000},
      {"the first following header must agree", Join({Frames(l3, 417, 1), Frames(l3At48, 384, 3)}),
       384, 417, 128000},
      {"the second following header must agree too",
       Join({Frames(l3, 417, 2), Frames(l3At48, 384, 2)}), 384, 834, 128000},
      {"a lone frame that fills the buffer is the last of the data", Frames(l3, 417, 1), 417, 0,
       128000},
      {"two frames and a stub of three bytes", Join({Frames(l3, 417, 2), {0xFF, 0xFB, 0x90}}), 417,
       0, 128000},
      {"a frame longer than the buffer is not taken", cut(Frames(l3, 417, 1), 416), 0, 0, 0},
      {"a false header alone is not taken", Join({mpeg2, std::vector<uint8_t>(100, 0x33)}), 0, 0,
       0},
  };
  for (const Case& c : cases) {
    const auto buffer = Exact(c.bytes);
    TMPEGHeader h{};
    int32_t bitrate = -1;
    uint32_t offset = 99;
    const auto size = static_cast<uint32_t>(c.bytes.size());
    // Every case, found or not, expects offset and bit rate to be overwritten: a failed search
    // that saw a sync reports that sync's position and a bit rate of 0.
    EXPECT_EQ(DecoderFindFirstFrame(buffer.get(), size, h, bitrate, offset), c.length) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(bitrate, c.bitrate) << c.what;
  }
}

TEST(FirstFrame, NoSyncWritesNothing) {
  const auto buffer = Exact({0x00, 0xFF, 0x12, 0xFF});
  TMPEGHeader h{};
  int32_t bitrate = -1;
  uint32_t offset = 99;
  // The 0xFF bytes are followed by 0x12 or end the buffer, so no sync is seen and the sentinels
  // stay as set; an empty buffer likewise writes nothing.
  EXPECT_EQ(DecoderFindFirstFrame(buffer.get(), 4, h, bitrate, offset), 0);
  EXPECT_EQ(offset, 99u);
  EXPECT_EQ(bitrate, -1);
  EXPECT_EQ(DecoderFindFirstFrame(buffer.get(), 0, h, bitrate, offset), 0);
  EXPECT_EQ(offset, 99u);
}

TEST(FirstFrame, ASyncTooCloseToTheEndIsUnusable) {
  for (uint32_t tail : {2u, 3u}) {
    std::vector<uint8_t> bytes(10, 0);
    bytes[10 - tail] = 0xFF;
    bytes[10 - tail + 1] = 0xFB;
    if (tail == 3) bytes[9] = 0x90;
    const auto buffer = Exact(bytes);
    TMPEGHeader h{};
    int32_t bitrate = -1;
    uint32_t offset = 99;
    // A sync two or three bytes from the end cannot hold a four-byte header: the search fails but
    // still writes that sync's position and a bit rate of 0, unlike the no-sync case.
    EXPECT_EQ(DecoderFindFirstFrame(buffer.get(), 10, h, bitrate, offset), 0);
    EXPECT_EQ(offset, 10 - tail);
    EXPECT_EQ(bitrate, 0);
  }
}

TEST(FirstFrame, FreeFormatBitratesByLayerAndVersion) {
  struct Case {
    const char* what;
    uint8_t byte1;
    int32_t slot;
    int32_t bitrate;
  };
  const Case cases[] = {
      {"MPEG-1 L3 44100", 0xFB, 1, 300 * 882 * 1000 / 2880},
      {"MPEG-1 L2 44100", 0xFD, 1, 300 * 882 * 1000 / 2880},
      {"MPEG-1 L1 44100", 0xFF, 4, 300 * 882 * 1000 / 960},
      {"MPEG-2 L3 22050", 0xF3, 1, 300 * 441 * 1000 / 1440},
      {"MPEG-2.5 L3 11025", 0xE3, 1, 300 * 441 * 500 / 1440},
  };
  for (const Case& c : cases) {
    const auto stream = FreeFormatStream(c.byte1, 300, c.slot, 10000, false);
    const auto exact = Exact(stream);
    TMPEGHeader h{};
    int32_t bitrate = -1;
    uint32_t offset = 99;
    EXPECT_EQ(DecoderFindFirstFrame(exact.get(), 10000, h, bitrate, offset), 300) << c.what;
    EXPECT_EQ(bitrate, c.bitrate) << c.what;
    EXPECT_EQ(offset, 0u);
  }
}

TEST(FrameHeader, CompatibilityMaskIgnoresWhatMayChangeBetweenFrames) {
  // Places the first stream byte in the lowest eight bits, the layout HeaderCompatibilityMask is
  // applied to here.
  auto word = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 |
           static_cast<uint32_t>(b2) << 16 | static_cast<uint32_t>(b3) << 24;
  };
  const uint32_t first = word(0xFF, 0xFB, 0x90, 0x64);
  // Equal under the mask although protection bit, bit rate, padding, private bit and the whole
  // fourth byte differ; a changed sampling frequency (0x94) or version (0xF3) is not masked away.
  EXPECT_EQ(first & HeaderCompatibilityMask,
            word(0xFF, 0xFA, 0xE3, 0xFF) & HeaderCompatibilityMask);
  EXPECT_NE(first & HeaderCompatibilityMask,
            word(0xFF, 0xFB, 0x94, 0x64) & HeaderCompatibilityMask);
  EXPECT_NE(first & HeaderCompatibilityMask,
            word(0xFF, 0xF3, 0x90, 0x64) & HeaderCompatibilityMask);
}

}  // namespace
}  // namespace tunewell
