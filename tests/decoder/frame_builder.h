#pragma once
// Test fixtures: Layer I, II and III frames written bit by bit.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "decoder/MP3decdr.h"

namespace tunewell::test {

class TBitWriter {
 public:
  void Put(uint32_t value, int32_t bits);
  // Pads with zero bits to `length` bytes (or to the next whole byte when shorter).
  std::vector<uint8_t> Bytes(size_t length) const;
  int32_t BitCount() const { return static_cast<int32_t>(bytes_.size()) * 8 - (8 - used_); }

 private:
  std::vector<uint8_t> bytes_;
  int32_t used_ = 8;  // bits used in the last byte
};

struct TFrameHeaderFields {
  int32_t LayerCode = 2;
  int32_t VersionId = 1;
  int32_t BitrateIndex = 10;
  int32_t SampleRateIndex = 1;  // 48000 Hz
  int32_t Mode = 0;
  int32_t ModeExtension = 0;
  int32_t PaddingBit = 0;
  int32_t ProtectionBit = 1;  // no CRC
};

void PutHeader(TBitWriter& w, const TFrameHeaderFields& layout);
TMPEGHeader ParsedHeader(const TFrameHeaderFields& layout, int32_t& frameLength);

// A Layer II frame. Slots as the decoder counts them: subband s of channel c is slot 2s + c in
// a two-channel stream. In the joint region only the even slot's allocation and codes are
// written (one set for both channels).
struct TLayer2FrameLayout {
  TFrameHeaderFields Header;
  int32_t Table = 0;                          // TAllocationTableId
  std::vector<int32_t> Allocation;            // allocation value per slot
  std::vector<int32_t> Scfsi;                 // per slot with an allocation
  std::vector<std::array<int32_t, 3>> Scale;  // scale factor index per slot and part
  // Sample code of (granule 0 ... 11, slot, sample 0 ... 2); for grouped classes the code of the
  // triple is taken from sample 0.
  std::function<uint32_t(int32_t, int32_t, int32_t)> Code;
};

std::vector<uint8_t> BuildLayer2Frame(const TLayer2FrameLayout& layout, size_t length);

// Quantisation levels of a Layer II class (1 ... 17).
int32_t LevelsOfClass(int32_t cls);

// One granule of one Layer III channel. The Huffman data code every value with table 1 (values
// -1, 0 and 1) as big values up to the last non-zero value; no count1 part.
struct TLayer3Granule {
  int32_t GlobalGain = 170;
  int32_t BlockType = 0;  // 0: no window switching
  int32_t Mixed = 0;
  int32_t ScalefacCompress = 0;       // the lower sampling frequencies: only 0 (no scale factors)
  std::vector<int32_t> ScaleFactors;  // in reading order; missing ones are 0
  std::array<int32_t, 576> Values{};  // in coded order: short bands window after window
};

// A Layer III frame whose main data are all its own (main_data_begin 0).
struct TLayer3FrameLayout {
  TFrameHeaderFields Header{1, 1, 14, 0, 1, 1, 0, 1};  // MPEG-1, 320 kbit/s, 44100 Hz, intensity
  bool Mpeg25 = false;
  // MPEG-1 scfsi per channel; granule 1 of a long block then omits the reused groups' values.
  std::array<int32_t, 2> Scfsi{};
  std::array<std::array<TLayer3Granule, 2>, 2> Granules{};  // [granule][channel]
};

std::vector<uint8_t> BuildLayer3Frame(const TLayer3FrameLayout& layout);

}  // namespace tunewell::test
