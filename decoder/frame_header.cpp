// Frame header parsing, frame lengths and the search for the first frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/MP3decdr.h"

namespace tunewell {

namespace {

using RateRow = std::array<int32_t, 16>;

// Bit rates in kbit/s by [layer][VersionId][BitrateIndex]; layer 0 is Layer I.
constexpr std::array<std::array<RateRow, 2>, 3> BitrateTable{{
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}},
    {{{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}}},
    {{{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
}};

// Sampling frequencies in units of 50 Hz by [VersionId][SampleRateIndex].
constexpr std::array<std::array<int32_t, 4>, 2> SampleRateTable{{
    {441, 480, 320, -999},
    {882, 960, 640, -999},
}};

// Free-format searches look at no more than the first 10000 bytes. Candidate lengths start at 24,
// and no new scan begins at or past 2000, though a scan begun below it may still test a match
// further on.
constexpr uint32_t FreeFormatWindow = 10000;
constexpr int32_t FreeFormatSearchEnd = 2000;
constexpr int32_t FreeFormatFirstCandidate = 24;

// Headers that must follow a first frame before it is taken.
constexpr int32_t ConfirmingHeaders = 2;

// These are the values of the header's two layer bits; DecoderParseHeader returns 0 for the
// reserved value 0.
constexpr int32_t LayerI = 3, LayerII = 2, LayerIII = 1;

int32_t SlotSize(int32_t layerCode) {
  return layerCode == LayerI ? 4 : 1;
}

int32_t TableBitrate(const TMPEGHeader& h) {
  return BitrateTable[static_cast<size_t>(3 - h.LayerCode)][static_cast<size_t>(h.VersionId)]
                     [static_cast<size_t>(h.BitrateIndex)];
}

// Index 3 reads −999, so any length computed from it comes out negative and callers reject it as
// they reject 0.
int32_t TableSampleRate(const TMPEGHeader& h) {
  return SampleRateTable[static_cast<size_t>(h.VersionId)][static_cast<size_t>(h.SampleRateIndex)];
}

bool SameFirstTwoBytes(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1];
}

// True when every frame header of the chain of length `length` inside the window matches.
bool ChainHolds(const uint8_t* bytes, int32_t windowEnd, int32_t length, int32_t slot) {
  int32_t q = 0;
  int32_t count = 0;
  for (;;) {
    // Each step adds the padding of the frame it leaves, read from that frame's third byte. Past
    // the first step q ≤ windowEnd = available − 3, so bytes[q + 2] stays inside the buffer.
    q += length + ((bytes[q + 2] >> 1) & 1) * slot;
    // Running past the window counts as success once at least one following header has matched.
    if (q > windowEnd) return count > 0;
    if (!SameFirstTwoBytes(bytes + q, bytes)) return false;
    ++count;
  }
}

void FillFields(const uint8_t* b, int32_t syncKind, TMPEGHeader& h) {
  h.SyncKind = syncKind;
  h.VersionId = (b[1] >> 3) & 1;
  h.LayerCode = (b[1] >> 1) & 3;
  h.ProtectionBit = b[1] & 1;
  h.BitrateIndex = (b[2] >> 4) & 15;
  h.SampleRateIndex = (b[2] >> 2) & 3;
  h.PaddingBit = (b[2] >> 1) & 1;
  h.PrivateBit = b[2] & 1;
  h.Mode = (b[3] >> 6) & 3;
  h.ModeExtension = (b[3] >> 4) & 3;
  h.RightsBit = (b[3] >> 3) & 1;
  h.HomeBit = (b[3] >> 2) & 1;
  h.Emphasis = b[3] & 3;
}

// Kind 1 is the sync 0xFFF and kind 2 is 0xFFE. Kind 2 Layer III lengths use 2880 rather than
// 1440, and kind 2 halves the free-format bit rate.
int32_t SyncKindOf(const uint8_t* b) {
  if (b[0] != 0xFF) return 0;
  if ((b[1] & 0xF0) == 0xF0) return 1;
  if ((b[1] & 0xF0) == 0xE0) return 2;
  return 0;
}

// This inverts the length formulas into bit/s, with f in 50 Hz units. For example, length 417 at
// 882 gives 417 · 882 · 1000 / 2880 = 127706.
int32_t FreeFormatBitrate(const TMPEGHeader& h, int32_t length) {
  int64_t scaled = static_cast<int64_t>(length) * TableSampleRate(h);
  if (h.LayerCode == LayerI) return static_cast<int32_t>(scaled * 1000 / 960);
  if (h.LayerCode == LayerII || h.VersionId == 1) return static_cast<int32_t>(scaled * 1000 / 2880);
  if (h.SyncKind == 2) return static_cast<int32_t>(scaled * 500 / 1440);
  return static_cast<int32_t>(scaled * 1000 / 1440);
}

uint32_t WordOf(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

int32_t PaddingSlot(const TMPEGHeader& h) {
  return h.PaddingBit * SlotSize(h.LayerCode);
}

// Returns length when no 0xFF byte lies at or after from, which ends the caller's loop.
uint32_t NextSyncByte(const uint8_t* buffer, uint32_t length, uint32_t from) {
  if (from >= length) return length;
  const void* found = std::memchr(buffer + from, 0xFF, length - from);
  return found == nullptr ? length
                          : static_cast<uint32_t>(static_cast<const uint8_t*>(found) - buffer);
}

// Lame's Layer III data and tag text hold byte pairs that read as a header: a frame is taken
// only when the headers at its computed length belong to the same stream. Where the buffer
// ends before them, the frame stands as the last of the data.
bool ConfirmedByFollowingHeaders(const uint8_t* buffer, uint32_t length, uint32_t at, int32_t whole,
                                 int32_t freeLength) {
  // The sum is 64-bit so a huge length cannot wrap; a frame running past the buffer is rejected.
  uint64_t next = uint64_t{at} + static_cast<uint64_t>(whole);
  if (next > length) return false;
  for (int32_t n = 0; n < ConfirmingHeaders; ++n) {
    if (next + 4 > length) return true;
    // Every following header is compared with the candidate's own word, not with its
    // predecessor's.
    const int32_t following =
        DecoderFollowingFrameLength(buffer + next, WordOf(buffer + at), freeLength);
    if (following <= 0) return false;
    next += static_cast<uint64_t>(following);
  }
  return true;
}

}  // namespace

int32_t DecoderFindFreeFormatLength(const uint8_t* bytes, uint32_t available) {
  if (available > FreeFormatWindow) available = FreeFormatWindow;
  const int32_t windowEnd = static_cast<int32_t>(available) - 3;
  if (windowEnd < 0) return 0;
  const int32_t slot = SlotSize((bytes[1] >> 1) & 3);
  const int32_t firstPadding = (bytes[2] >> 1) & 1;
  int32_t k = FreeFormatFirstCandidate;
  while (k < FreeFormatSearchEnd) {
    int32_t e = k;
    while (e < windowEnd && !SameFirstTwoBytes(bytes + e, bytes)) ++e;
    if (e >= windowEnd) return 0;
    // A padded first frame reaches the next header one slot later, so its padding is taken off: a
    // padded Layer III frame matched at 418 has length 417.
    const int32_t length = e - firstPadding * slot;
    if (length <= 0) return 0;
    // If the chain at this spacing fails, scanning resumes one byte past this match.
    if (ChainHolds(bytes, windowEnd, length, slot)) return length;
    k = e + 1;
  }
  return 0;
}

int32_t DecoderParseHeader(const uint8_t* bytes, uint32_t available, TMPEGHeader& header) {
  if (available > FreeFormatWindow) available = FreeFormatWindow;
  // SyncKind 0 marks a failed parse. The other fields are filled before the layer check and may
  // hold a rejected header's values.
  header.SyncKind = 0;
  const int32_t syncKind = SyncKindOf(bytes);
  if (syncKind == 0) return 0;
  FillFields(bytes, syncKind, header);
  if (header.LayerCode == 0) return 0;
  // A caller passing available 0 gets 0 here, because the search needs at least 3 bytes.
  if (header.BitrateIndex == 0) return DecoderFindFreeFormatLength(bytes, available);

  const int32_t b = TableBitrate(header);
  const int32_t f = TableSampleRate(header);
  // 12 · 1000 / 50 = 240 four-byte slots. For example, 32 kbit/s at 882 gives 4 · (7680 / 882) = 4
  // · 8 = 32 bytes.
  if (header.LayerCode == LayerI) return 4 * (b * 240 / f);
  // 72 · 1000 / 50 = 1440; for example, 64 kbit/s at 441 gives 92160 / 441 = 208 bytes. Kind 2
  // Layer III falls through to 2880.
  if (header.LayerCode == LayerIII && header.VersionId == 0 && syncKind == 1) return b * 1440 / f;
  // For example, 128 kbit/s at 882 gives 368640 / 882 = 417 bytes, padding not included.
  return b * 2880 / f;
}

int32_t DecoderConfirmFrame(const uint8_t* buffer, uint32_t length, TMPEGHeader& header) {
  if (length < 4) return 0;
  TMPEGHeader candidate{};
  const int32_t result = DecoderParseHeader(buffer, length, candidate);
  if (result <= 0) return 0;
  // Following headers skip the free-format search, so they are given the searched length instead.
  const int32_t freeLength = candidate.BitrateIndex == 0 ? result : 0;
  if (!ConfirmedByFollowingHeaders(buffer, length, 0, result + PaddingSlot(candidate),
                                   freeLength)) {
    return 0;
  }
  // header is written only once the frame is confirmed.
  header = candidate;
  return result;
}

int32_t DecoderFindFirstFrame(const uint8_t* buffer, uint32_t length, TMPEGHeader& header,
                              int32_t& bitrate, uint32_t& offset) {
  bool syncSeen = false;
  // The condition i + 1 < length keeps the second byte that SyncKindOf reads inside the buffer.
  for (uint32_t i = NextSyncByte(buffer, length, 0); i + 1 < length;
       i = NextSyncByte(buffer, length, i + 1)) {
    if (SyncKindOf(buffer + i) == 0) continue;
    // The first sync pair sets offset with bitrate 0, so a failed search still reports where sync
    // was first seen. With no sync at all, both stay untouched.
    if (!syncSeen) {
      syncSeen = true;
      offset = i;
      bitrate = 0;
    }
    const int32_t result = DecoderConfirmFrame(buffer + i, length - i, header);
    if (result <= 0) continue;
    offset = i;
    bitrate =
        header.BitrateIndex != 0 ? TableBitrate(header) * 1000 : FreeFormatBitrate(header, result);
    return result;
  }
  return 0;
}

int32_t DecoderFollowingFrameLength(const uint8_t* bytes, uint32_t firstWord,
                                    int32_t freeFormatLength) {
  if (((WordOf(bytes) ^ firstWord) & HeaderCompatibilityMask) != 0) return 0;
  TMPEGHeader h{};
  // With available 0 the free-format search returns 0, and freeFormatLength stands in for it.
  int32_t length = DecoderParseHeader(bytes, 0, h);
  // Free-format and fixed-rate headers never chain together.
  if ((h.BitrateIndex == 0) != (freeFormatLength > 0)) return 0;
  if (h.BitrateIndex == 0) length = freeFormatLength;
  return length > 0 ? length + PaddingSlot(h) : 0;
}

}  // namespace tunewell
