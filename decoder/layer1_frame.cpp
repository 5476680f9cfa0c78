// Layer I frame decoder: allocation, scale factors, 12 rows of samples, then the synthesis.

#include <array>
#include <cstddef>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "decoder/layer12.h"

namespace tunewell {

namespace {

// Class codes: the allocation a (0 none, 1 ... 14 for a + 1 bits), a + 15 in the joint region.
constexpr uint8_t JointOffset = 15;
// Both marks lie above every class code (at most 14 + 15 = 29), so ReadRow can tell them from
// slots.
constexpr uint8_t EndOfSlots = 30;
constexpr uint8_t BandwidthLimit = 31;
// Read as no allocation. In the joint region, 15 + 15 would also equal EndOfSlots.
constexpr uint32_t ForbiddenAllocation = 15;

struct TSlotInfo {
  // One entry more than the slots, so EndOfSlots fits at slot 64.
  std::array<uint8_t, MaxSlots + 1> Class;
  std::array<uint8_t, MaxSlots> Allocation;
  std::array<float, MaxSlots> Combined;  // factor x scale factor
  uint32_t SkipBits;
};

void ReadAllocation(TBitReader& bits, int32_t jointBound, TSlotInfo& info) {
  const int32_t slots = TheDecoder.Layer12.CodedSlots;
  const int32_t bandwidth = TheDecoder.Setup.BandwidthSubbands;
  info.SkipBits = 0;
  for (int32_t slot = 0; slot < slots;) {
    uint32_t a = bits.Read(4);
    if (a == ForbiddenAllocation) a = 0;  // would read as a joint-region code
    // A slot past the bandwidth still holds a + 1 bits in every row; a joint pair counts them
    // once, since it shares one sample.
    if (slot >= bandwidth && a != 0) info.SkipBits += a + 1;
    const auto allocation = static_cast<uint8_t>(a);
    // In two-channel frames jointBound and the bandwidth are even, so pairs start on even slots
    // and the bandwidth mark never falls on a pair's second slot.
    if (slot >= jointBound) {
      info.Allocation[slot] = info.Allocation[slot + 1] = allocation;
      info.Class[slot] = info.Class[slot + 1] = static_cast<uint8_t>(allocation + JointOffset);
      slot += 2;
    } else {
      info.Allocation[slot] = info.Class[slot] = allocation;
      ++slot;
    }
  }
  info.Class[static_cast<size_t>(bandwidth)] = BandwidthLimit;
  // This is written after the bandwidth mark, so when both are equal the end mark wins and nothing
  // is skipped.
  info.Class[static_cast<size_t>(slots)] = EndOfSlots;
}

void ReadScaleFactors(TBitReader& bits, TSlotInfo& info) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  for (int32_t j = 0; j < l12.CodedSlots; ++j) {
    const uint8_t a = info.Allocation[j];
    // Joint pairs share an allocation, but each slot reads its own scale factor. Slots past the
    // bandwidth are read as well, since their bits come before the samples.
    info.Combined[j] = a != 0 ? l12.LayerIFactors[a] * l12.ScaleFactors[bits.Read(6)] : 0.0f;
  }
}

float ReadSample(TBitReader& bits, uint8_t allocation) {
  const int32_t code = static_cast<int32_t>(bits.Read(allocation + 1));
  // With the factor 2 / (2^(a+1) − 1), the value is 2(code − (2^a − 1)) / (2^(a+1) − 1). For a =
  // 2, code 3 gives 0 and code 5 gives 4/7 before the scale factor.
  return static_cast<float>(code - ((1 << allocation) - 1));
}

void ReadRow(TBitReader& bits, const TSlotInfo& info, float* row) {
  for (int32_t j = 0;;) {
    const uint8_t cls = info.Class[static_cast<size_t>(j)];
    if (cls == EndOfSlots) return;
    if (cls == BandwidthLimit) {
      // Values past the bandwidth are never written and keep the zeros SelectFrameLayout filled
      // in.
      bits.Skip(info.SkipBits);
      return;
    }
    const uint8_t a = info.Allocation[j];
    const float sample = a != 0 ? ReadSample(bits, a) : 0.0f;
    row[j] = sample * info.Combined[j];
    if (cls >= JointOffset) {
      row[j + 1] = sample * info.Combined[j + 1];
      j += 2;
    } else {
      ++j;
    }
  }
}

}  // namespace

TDecodeResult Layer1DecodeFrame(const uint8_t* frame, uint32_t available, int16_t* pcm) {
  TBitReader bits;
  bits.Start(frame, available);
  TLayer12FrameHeader header;
  // ReadLayer12Header also selects the layout, which sets the CodedSlots and bandwidth read below.
  if (!ReadLayer12Header(bits, header)) return {0, 0};

  TLayer12State& l12 = TheDecoder.Layer12;
  TSlotInfo info;
  ReadAllocation(bits, header.JointBound, info);
  ReadScaleFactors(bits, info);
  const int32_t rowValues = SubbandCount * l12.Channels;
  for (int32_t row = 0; row < LayerIRows; ++row) {
    ReadRow(bits, info, l12.Samples.data() + row * rowValues);
  }
  TheDecoder.Routines.SynthesisDriver(l12.Samples.data(), pcm, LayerIRows);
  return {Layer12ConsumedBytes(frame, available, 4 * header.PaddingBit),
          TheDecoder.Setup.PcmBytesPerFrame};
}

}  // namespace tunewell
