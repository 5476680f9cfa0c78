// Bit-level writers of Layer I/II test frames.

#include "tests/decoder/frame_builder.h"

#include <algorithm>
#include <cstddef>

#include "decoder/decoder_state.h"
#include "decoder/layer12.h"
#include "decoder/layer12_tables.h"

namespace tunewell::test {

// Bits go in most significant first. used_ counts the bits filled in the last byte, and a new zero
// byte is appended when it reaches 8. Example: with used_ at 6, Put(0b101, 3) sets the last byte's
// two low bits to 1 and 0, then starts a new byte whose top bit is 1.
void TBitWriter::Put(uint32_t value, int32_t bits) {
  for (int32_t b = bits - 1; b >= 0; --b) {
    if (used_ == 8) {
      bytes_.push_back(0);
      used_ = 0;
    }
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> b) & 1u) << (7 - used_)));
    ++used_;
  }
}

// The result is padded with zero bytes up to length but never truncated, so Bytes(0) returns
// exactly the bytes written.
std::vector<uint8_t> TBitWriter::Bytes(size_t length) const {
  std::vector<uint8_t> out = bytes_;
  out.resize(std::max(length, out.size()), 0);
  return out;
}

// The fields are written in header order after a 12-bit all-ones sync. The private bit and the
// four bits after the mode extension are zero. When ProtectionBit is 0, a fixed 16-bit value fills
// the CRC field without being computed from the frame.
void PutHeader(TBitWriter& w, const TFrameHeaderFields& layout) {
  w.Put(0xFFF, 12);
  w.Put(static_cast<uint32_t>(layout.VersionId), 1);
  w.Put(static_cast<uint32_t>(layout.LayerCode), 2);
  w.Put(static_cast<uint32_t>(layout.ProtectionBit), 1);
  w.Put(static_cast<uint32_t>(layout.BitrateIndex), 4);
  w.Put(static_cast<uint32_t>(layout.SampleRateIndex), 2);
  w.Put(static_cast<uint32_t>(layout.PaddingBit), 1);
  w.Put(0, 1);
  w.Put(static_cast<uint32_t>(layout.Mode), 2);
  w.Put(static_cast<uint32_t>(layout.ModeExtension), 2);
  w.Put(0, 4);
  if (layout.ProtectionBit == 0) w.Put(0xBEEF, 16);
}

// The four header bytes are rebuilt and handed to DecoderParseHeader. Its return value, the frame
// length, comes back through frameLength.
TMPEGHeader ParsedHeader(const TFrameHeaderFields& layout, int32_t& frameLength) {
  TBitWriter w;
  PutHeader(w, layout);
  const std::vector<uint8_t> bytes = w.Bytes(4);
  TMPEGHeader header{};
  frameLength = DecoderParseHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), header);
  return header;
}

// Maps an allocation class to its number of quantization levels. Class 0 means no samples, and cls
// must be 0 to 17.
int32_t LevelsOfClass(int32_t cls) {
  static constexpr std::array<int32_t, 18> levels{
      0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  return levels[static_cast<size_t>(cls)];
}

namespace {

// Class of every slot, with the joint region's allocation copied to the odd slot.
std::vector<int32_t> SlotClasses(const TLayer2FrameLayout& layout, int32_t width, int32_t bound) {
  // In stereo, slots alternate left and right, so slot parity is the channel. From bound upward,
  // an odd slot takes the allocation of the even slot before it, because the joint region shares
  // allocations. Example: with bound 8, slot 9 uses Allocation[8].
  const TAllocationTable& table = AllocationTables[static_cast<size_t>(layout.Table)];
  std::vector<int32_t> classes;
  for (const TAllocationGroup& group : table.Groups) {
    for (int32_t s = 0; s < group.Size * width; ++s) {
      const auto slot = static_cast<int32_t>(classes.size());
      const int32_t allocation = slot >= bound && slot % 2 == 1
                                     ? layout.Allocation[static_cast<size_t>(slot - 1)]
                                     : layout.Allocation[static_cast<size_t>(slot)];
      classes.push_back(group.Classes[static_cast<size_t>(allocation)]);
    }
  }
  return classes;
}

}  // namespace

std::vector<uint8_t> BuildLayer2Frame(const TLayer2FrameLayout& layout, size_t length) {
  // In mono, bound is MaxSlots, so no slot is in the joint region and every slot is written.
  const int32_t width = layout.Header.Mode == 3 ? 1 : 2;
  const int32_t bound =
      width == 2 ? JointBoundSlots(layout.Header.Mode, layout.Header.ModeExtension) : MaxSlots;
  const TAllocationTable& table = AllocationTables[static_cast<size_t>(layout.Table)];
  const std::vector<int32_t> classes = SlotClasses(layout, width, bound);
  const auto slots = static_cast<int32_t>(classes.size());
  // Joint-region right-channel slots have no allocation or sample bits of their own; they reuse
  // the left channel's.
  auto written = [&](int32_t slot) { return slot < bound || slot % 2 == 0; };

  TBitWriter w;
  PutHeader(w, layout.Header);
  int32_t slot = 0;
  // Allocations are written first, group by group, each in its group's bit width.
  for (const TAllocationGroup& group : table.Groups) {
    for (int32_t s = 0; s < group.Size * width; ++s, ++slot) {
      if (written(slot))
        w.Put(static_cast<uint32_t>(layout.Allocation[static_cast<size_t>(slot)]), group.Bits);
    }
  }
  // Selection info goes to every slot with a nonzero class, joint odd slots included, because each
  // channel keeps its own scale factors.
  for (int32_t j = 0; j < slots; ++j) {
    if (classes[static_cast<size_t>(j)] != 0)
      w.Put(static_cast<uint32_t>(layout.Scfsi[static_cast<size_t>(j)]), 2);
  }
  for (int32_t j = 0; j < slots; ++j) {
    if (classes[static_cast<size_t>(j)] == 0) continue;
    const auto& sf = layout.Scale[static_cast<size_t>(j)];
    // The selection code decides how many scale factors are stored: three for 0, one for 2, and
    // two for 1 and 3, which keep different pairs.
    switch (layout.Scfsi[static_cast<size_t>(j)]) {
      case 0:
        w.Put(static_cast<uint32_t>(sf[0]), 6);
        w.Put(static_cast<uint32_t>(sf[1]), 6);
        w.Put(static_cast<uint32_t>(sf[2]), 6);
        break;
      case 1:
        w.Put(static_cast<uint32_t>(sf[0]), 6);
        w.Put(static_cast<uint32_t>(sf[2]), 6);
        break;
      case 2:
        w.Put(static_cast<uint32_t>(sf[0]), 6);
        break;
      default:
        w.Put(static_cast<uint32_t>(sf[0]), 6);
        w.Put(static_cast<uint32_t>(sf[1]), 6);
        break;
    }
  }
  // There are twelve granules, each with three samples per slot. The code callback receives
  // granule, slot and sample index, so every written sample value comes from layout.Code.
  for (int32_t granule = 0; granule < 12; ++granule) {
    for (int32_t j = 0; j < slots; ++j) {
      const int32_t cls = classes[static_cast<size_t>(j)];
      if (cls == 0 || !written(j)) continue;
      // Classes 1, 2 and 4 pack their three samples into one grouped code of 5, 7 or 10 bits.
      // Other classes write three codes: class 3 with 7 levels needs 3 bits, and a class c above 4
      // needs c-1 bits, so class 5 with 15 levels uses 4.
      if (cls == 1 || cls == 2 || cls == 4) {
        w.Put(layout.Code(granule, j, 0), cls == 1 ? 5 : cls == 2 ? 7 : 10);
      } else {
        const int32_t nb = cls == 3 ? 3 : cls - 1;
        for (int32_t i = 0; i < 3; ++i) w.Put(layout.Code(granule, j, i), nb);
      }
    }
  }
  // The frame is zero-padded to the requested length. Bits beyond length are kept, because Bytes
  // never truncates.
  return w.Bytes(length);
}

namespace {

// Bits of each MPEG-1 scale factor in reading order for a granule's block type.
std::vector<int32_t> Mpeg1ScaleFactorBits(const TLayer3Granule& g) {
  // The low four bits of ScalefacCompress select this row, which gives the bit widths of the first
  // and second run of scale factors.
  static constexpr std::array<std::array<int32_t, 2>, 16> slen{{{0, 0},
                                                                {0, 1},
                                                                {0, 2},
                                                                {0, 3},
                                                                {3, 0},
                                                                {1, 1},
                                                                {1, 2},
                                                                {1, 3},
                                                                {2, 1},
                                                                {2, 2},
                                                                {2, 3},
                                                                {3, 1},
                                                                {3, 2},
                                                                {3, 3},
                                                                {4, 2},
                                                                {4, 3}}};
  const auto [slen1, slen2] = slen[static_cast<size_t>(g.ScalefacCompress & 15)];
  // Long blocks read 11 then 10 factors, mixed short blocks 17 then 18, and pure short blocks 18
  // then 18.
  const int32_t first = g.BlockType != 2 ? 11 : g.Mixed != 0 ? 17 : 18;
  const int32_t second = g.BlockType != 2 ? 10 : 18;
  std::vector<int32_t> bits(static_cast<size_t>(first), slen1);
  bits.insert(bits.end(), static_cast<size_t>(second), slen2);
  return bits;
}

// Table 1: (x, y) of 0 or 1 in 1, 3, 2 or 3 bits.
void PutPair(TBitWriter& w, int32_t x, int32_t y) {
  static constexpr std::array<std::array<uint32_t, 2>, 4> codes{{{1, 1}, {1, 3}, {1, 2}, {0, 3}}};
  const auto& code = codes[static_cast<size_t>((x != 0 ? 2 : 0) + (y != 0 ? 1 : 0))];
  w.Put(code[0], static_cast<int32_t>(code[1]));
  if (x != 0) w.Put(x < 0 ? 1 : 0, 1);
  if (y != 0) w.Put(y < 0 ? 1 : 0, 1);
}

// Scale factors and Huffman data of one granule.
TBitWriter CodeGranule(const TLayer3Granule& g, bool mpeg1, int32_t reused, int32_t& bigValues) {
  TBitWriter bits;
  if (mpeg1) {
    const std::vector<int32_t> widths = Mpeg1ScaleFactorBits(g);
    // upper_bound places factor i in a group: 0-5 go to group 0, 6-10 to 1, 11-15 to 2, 16-20 to
    // 3. A group's factor is skipped when bit 3-group of reused is set. Example: i=7 is in group 1
    // and checks bit 2.
    constexpr std::array<size_t, 4> groupEnds{6, 11, 16, 21};
    for (size_t i = 0; i < widths.size(); ++i) {
      const size_t group = static_cast<size_t>(
          std::upper_bound(groupEnds.begin(), groupEnds.end(), i) - groupEnds.begin());
      if (group < 4 && ((reused >> (3 - group)) & 1) != 0) continue;
      // Factors beyond the supplied list are written as 0.
      const int32_t value = i < g.ScaleFactors.size() ? g.ScaleFactors[i] : 0;
      bits.Put(static_cast<uint32_t>(value), widths[i]);
    }
  }
  int32_t last = -1;
  for (int32_t i = 0; i < 576; ++i) {
    if (g.Values[static_cast<size_t>(i)] != 0) last = i;
  }
  bigValues = (last + 2) / 2;
  for (int32_t p = 0; p < bigValues; ++p) {
    PutPair(bits, g.Values[static_cast<size_t>(2 * p)], g.Values[static_cast<size_t>(2 * p + 1)]);
  }
  return bits;
}

}  // namespace

std::vector<uint8_t> BuildLayer3Frame(const TLayer3FrameLayout& f) {
  // VersionId 1 selects MPEG-1, which has two granules per frame and the longer side-info fields.
  const bool mpeg1 = f.Header.VersionId == 1;
  const int32_t channels = f.Header.Mode == 3 ? 1 : 2;
  const int32_t granules = mpeg1 ? 2 : 1;
  TBitWriter w;
  PutHeader(w, f.Header);
  w.Put(0, mpeg1 ? 9 : 8);  // main_data_begin
  // Private bits: MPEG-1 uses 5 in mono and 3 in stereo, while the other versions use one per
  // channel.
  w.Put(0, mpeg1 ? (channels == 1 ? 5 : 3) : channels);
  if (mpeg1) {
    for (int32_t c = 0; c < channels; ++c) {
      w.Put(static_cast<uint32_t>(f.Scfsi[static_cast<size_t>(c)]), 4);
    }
  }
  TBitWriter main;
  for (int32_t gr = 0; gr < granules; ++gr) {
    for (int32_t c = 0; c < channels; ++c) {
      const TLayer3Granule& g = f.Granules[static_cast<size_t>(gr)][static_cast<size_t>(c)];
      int32_t bigValues = 0;
      // Scale factors are reused only in the second granule and only for non-short blocks. The
      // first granule always writes its own.
      const int32_t reused = gr == 1 && g.BlockType != 2 ? f.Scfsi[static_cast<size_t>(c)] : 0;
      const TBitWriter coded = CodeGranule(g, mpeg1, reused, bigValues);
      // The 12-bit part2_3_length is the exact bit count of this granule's coded scale factors and
      // Huffman data.
      w.Put(static_cast<uint32_t>(coded.BitCount()), 12);
      w.Put(static_cast<uint32_t>(bigValues), 9);
      w.Put(static_cast<uint32_t>(g.GlobalGain), 8);
      w.Put(static_cast<uint32_t>(g.ScalefacCompress), mpeg1 ? 4 : 9);
      // A block-switching granule writes its block type and mixed flag, then two table selects of
      // 1 and zero subblock gains. Otherwise it writes three table selects of 1 and fixed region
      // counts.
      if (g.BlockType != 0) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(g.BlockType), 2);
        w.Put(static_cast<uint32_t>(g.Mixed), 1);
        w.Put(1, 5);
        w.Put(1, 5);
        w.Put(0, 9);  // subblock gains
      } else {
        w.Put(0, 1);
        for (int32_t t = 0; t < 3; ++t) w.Put(1, 5);
        w.Put(15, 4);  // region0_count
        w.Put(7, 3);   // region1_count
      }
      if (mpeg1) w.Put(0, 1);  // preflag
      w.Put(0, 2);             // scalefac_scale, count1table_select
      const std::vector<uint8_t> bytes = coded.Bytes(0);
      // Coded granules are not byte-aligned, so they are copied bit by bit to keep main data
      // contiguous after the side info.
      for (int32_t bit = 0; bit < coded.BitCount(); ++bit) {
        main.Put((bytes[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1u, 1);
      }
    }
  }
  std::vector<uint8_t> frame = w.Bytes(0);
  const std::vector<uint8_t> data = main.Bytes(0);
  frame.insert(frame.end(), data.begin(), data.end());
  // Clearing this bit, the last sync bit in byte 1, marks the frame as MPEG-2.5.
  if (f.Mpeg25) frame[1] &= 0xEF;
  // MPEG-2.5 lengths are not twice MPEG-2's where the halved rate rounds down (11025 Hz).
  TMPEGHeader header{};
  // The length is taken from parsing the finished header, so it follows whatever version bits the
  // frame now carries.
  int32_t length = DecoderParseHeader(frame.data(), 4, header);
  if (length <= 0) return {};
  length += f.Header.PaddingBit;
  // An empty result means the header did not parse or the coded bits exceed the frame length.
  // Otherwise the frame is zero-padded to that length.
  if (static_cast<int32_t>(frame.size()) > length) return {};  // does not fit
  frame.resize(static_cast<size_t>(length), 0);
  return frame;
}

}  // namespace tunewell::test
