#pragma once
// Streams of valid frames around fuzzer bytes, so that mutations land in frame payloads (side
// information, allocations, scale factors, Huffman data) instead of in the search for a header.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/MP3decdr.h"

namespace tunewell::fuzz {

constexpr size_t MaxBuiltFrames = 6;

// Four input bytes as a header the decoder accepts: the sync bits set, and no reserved layer,
// version, bit rate or sampling frequency. Free format becomes the lowest bit rate so that the
// frame length is known.
inline std::array<uint8_t, 4> ValidHeader(const uint8_t* bytes) {
  std::array<uint8_t, 4> h{0xFF, static_cast<uint8_t>(bytes[1] | 0xE0), bytes[2], bytes[3]};
  if ((h[1] & 0x18) == 0x08) h[1] |= 0x18;  // reserved version: MPEG-1
  if ((h[1] & 0x06) == 0x00) h[1] |= 0x02;  // reserved layer: Layer III
  if ((h[2] & 0xF0) == 0xF0) h[2] &= 0xEF;  // bad bit rate: index 14
  if ((h[2] & 0xF0) == 0x00) h[2] |= 0x10;  // free format: index 1
  if ((h[2] & 0x0C) == 0x0C) h[2] &= 0xF3;  // reserved sampling frequency: index 0
  return h;
}

// Layer III frames that start with an empty bit reservoir, where main_data_begin would point
// before the stream.
inline void ClearReservoirPointer(uint8_t* frame, const TMPEGHeader& header, size_t bytes) {
  const size_t side = header.ProtectionBit == 0 ? 6 : 4;
  if (bytes < side + 2) return;
  frame[side] = 0;
  if (header.VersionId == 1) frame[side + 1] &= 0x7F;  // MPEG-1: nine bits
}

// Frames of the input's header, each filled with the next input bytes (zeros once they run out).
inline std::vector<uint8_t> BuildFrames(const uint8_t* data, size_t size, bool emptyReservoir) {
  std::vector<uint8_t> stream;
  if (size < 4) return stream;
  const std::array<uint8_t, 4> header = ValidHeader(data);
  TMPEGHeader parsed{};
  const int32_t length = DecoderParseHeader(header.data(), 4, parsed);
  if (length <= 4) return stream;
  const size_t bytes = static_cast<size_t>(length) +
                       static_cast<size_t>(parsed.PaddingBit) * (parsed.LayerCode == 3 ? 4 : 1);
  size_t pos = 4;
  for (size_t frame = 0; frame < MaxBuiltFrames && pos < size; ++frame) {
    const size_t start = stream.size();
    stream.insert(stream.end(), header.begin(), header.end());
    const size_t take = std::min(bytes - 4, size - pos);
    stream.insert(stream.end(), data + pos, data + pos + take);
    stream.resize(start + bytes, 0);
    if (emptyReservoir && parsed.LayerCode == 1 && frame == 0) {
      ClearReservoirPointer(stream.data() + start, parsed, bytes);
    }
    pos += take;
  }
  return stream;
}

}  // namespace tunewell::fuzz
