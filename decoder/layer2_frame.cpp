// Layer II frame decoder: allocation, scfsi, scale factors, samples, then the synthesis.

#include <array>
#include <cstddef>

#include "decoder/bit_reader.h"
#include "decoder/decoder_state.h"
#include "decoder/layer12.h"
#include "decoder/layer12_tables.h"

namespace tunewell {

namespace {

// Quantisation class codes beyond the plain classes 0 ... 17.
constexpr uint8_t JointOffset = 18;  // class + 18: one sample set for the slot pair
constexpr uint8_t EndOfSlots = 36;
constexpr uint8_t BandwidthLimit = 37;

constexpr int32_t Parts = 3;
constexpr int32_t GranulesPerPart = 4;

// Bits of three samples by class, for skipping the subbands above the bandwidth.
constexpr std::array<uint32_t, 18> BitsPerTriple{0,  5,  7,  9,  10, 12, 15, 18, 21,
                                                 24, 27, 30, 33, 36, 39, 42, 45, 48};

struct TSlotInfo {
  std::array<uint8_t, MaxSlots + 1> Class;  // with the joint offset and the end marks
  std::array<uint8_t, MaxSlots + 1> Plain;
  std::array<std::array<float, Parts>, MaxSlots> Combined;  // factor x scale factor per part
  uint32_t SkipBits;
};

// Returns the slot after the last coded one.
int32_t ReadAllocation(TBitReader& bits, int32_t jointBound, TSlotInfo& info) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  const TAllocationTable& table = AllocationTables[static_cast<size_t>(l12.AllocationTable)];
  const int32_t bandwidth = TheDecoder.Setup.BandwidthSubbands;
  info.SkipBits = 0;
  int32_t slot = 0;
  for (size_t g = 0; g < table.Groups.size(); ++g) {
    const TAllocationGroup& group = table.Groups[g];
    const int32_t end = slot + l12.GroupSlots[g];
    while (slot < end) {
      const uint8_t cls = group.Classes[bits.Read(group.Bits)];
      if (slot >= bandwidth) info.SkipBits += BitsPerTriple[cls];
      if (slot >= jointBound) {
        info.Plain[slot] = info.Plain[slot + 1] = cls;
        info.Class[slot] = info.Class[slot + 1] = static_cast<uint8_t>(cls + JointOffset);
        slot += 2;
      } else {
        info.Plain[slot] = info.Class[slot] = cls;
        ++slot;
      }
    }
  }
  info.Class[static_cast<size_t>(bandwidth)] = BandwidthLimit;
  info.Class[static_cast<size_t>(slot)] = EndOfSlots;
  return slot;
}

void ReadScaleFactors(TBitReader& bits, int32_t slots, TSlotInfo& info) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  std::array<uint8_t, MaxSlots> scfsi;
  for (int32_t j = 0; j < slots; ++j) {
    scfsi[j] = info.Plain[j] != 0 ? static_cast<uint8_t>(bits.Read(2)) : 4;
  }
  for (int32_t j = 0; j < slots; ++j) {
    std::array<float, Parts>& part = info.Combined[j];
    if (scfsi[j] == 4) {
      part = {0.0f, 0.0f, 0.0f};
      continue;
    }
    const float factor = l12.LayerIIFactors[info.Plain[j]];
    auto scale = [&] { return factor * l12.ScaleFactors[bits.Read(6)]; };
    switch (scfsi[j]) {
      case 0:
        part[0] = scale();
        part[1] = scale();
        part[2] = scale();
        break;
      case 1:
        part[0] = part[1] = scale();
        part[2] = scale();
        break;
      case 2:
        part[0] = part[1] = part[2] = scale();
        break;
      default:
        part[0] = scale();
        part[1] = part[2] = scale();
        break;
    }
  }
}

// How the samples of one slot (or joint pair) are read, settled once per frame. Both kinds of
// code go through one path without a branch on the kind, which the processor would mispredict
// all over a frame: a grouped code's plain digits come out 0 (no code bits), a plain code looks
// up the zero row of a one-row table.
struct TSlotReader {
  bool Joint;  // one set of samples for this slot and the next
  uint8_t Slot;
  uint8_t ReadBits;                    // of one grouped code, or of the three plain codes together
  uint8_t CodeBits;                    // of one plain code; 0 for a grouped code
  uint32_t CodeMask;                   // of one plain code; 0 for a grouped code
  int32_t Centre;                      // of a plain code
  uint32_t GroupMask;                  // of a grouped code; 0 for a plain code
  const std::array<float, 3>* Digits;  // of a grouped code
};

struct TFramePlan {
  std::array<TSlotReader, MaxSlots> Readers;
  int32_t Count;
  std::array<uint8_t, MaxSlots> Silent;  // slots with no samples, below the bandwidth
  int32_t SilentCount;
  uint32_t SkipBits;  // of the granule's slots above the bandwidth
};

constexpr std::array<std::array<float, 3>, 1> NoDigits{};

// The readers of the slots below both the bandwidth and the last coded slot.
void PlanFrame(const TSlotInfo& info, TFramePlan& plan) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  plan.Count = 0;
  plan.SilentCount = 0;
  plan.SkipBits = 0;
  for (int32_t j = 0;;) {
    const uint8_t cls = info.Class[static_cast<size_t>(j)];
    if (cls == EndOfSlots) return;
    if (cls == BandwidthLimit) {
      plan.SkipBits = info.SkipBits;
      return;
    }
    const bool joint = cls >= JointOffset;
    const uint8_t plain = joint ? static_cast<uint8_t>(cls - JointOffset) : cls;
    if (plain == 0) {
      plan.Silent[static_cast<size_t>(plan.SilentCount++)] = static_cast<uint8_t>(j);
      if (joint) plan.Silent[static_cast<size_t>(plan.SilentCount++)] = static_cast<uint8_t>(j + 1);
      j += joint ? 2 : 1;
      continue;
    }
    TSlotReader& r = plan.Readers[static_cast<size_t>(plan.Count++)];
    r.Joint = joint;
    r.Slot = static_cast<uint8_t>(j);
    const bool grouped = plain == 1 || plain == 2 || plain == 4;
    r.Digits = plain == 1   ? l12.Grouped3.data()
               : plain == 2 ? l12.Grouped5.data()
               : plain == 4 ? l12.Grouped9.data()
                            : NoDigits.data();
    r.GroupMask = grouped ? (1u << BitsPerTriple[plain]) - 1 : 0;
    r.CodeBits = static_cast<uint8_t>(grouped ? 0 : plain == 3 ? 3 : plain - 1);
    r.CodeMask = (1u << r.CodeBits) - 1;
    r.Centre = grouped ? 0 : (1 << (r.CodeBits - 1)) - 1;
    r.ReadBits = static_cast<uint8_t>(grouped ? BitsPerTriple[plain] : 3 * r.CodeBits);
    j += joint ? 2 : 1;
  }
}

// Silent slots hold zeros in all rows of the frame.
void ClearSilentSlots(const TFramePlan& plan, float* samples, int32_t rowValues) {
  for (int32_t i = 0; i < plan.SilentCount; ++i) {
    float* column = samples + plan.Silent[static_cast<size_t>(i)];
    for (int32_t row = 0; row < LayerIIRows; ++row) column[row * rowValues] = 0.0f;
  }
}

// One granule: three rows of samples starting at `rows`.
void ReadGranule(TBitReader& bits, const TFramePlan& plan, const TSlotInfo& info, size_t part,
                 float* rows, int32_t rowValues) {
  float* const row1 = rows + rowValues;
  float* const row2 = row1 + rowValues;
  for (int32_t i = 0; i < plan.Count; ++i) {
    const TSlotReader& r = plan.Readers[static_cast<size_t>(i)];
    const uint64_t codes = bits.ReadSome(r.ReadBits);
    const std::array<float, 3>& digits = r.Digits[codes & r.GroupMask];
    const auto sample = [&](int32_t shift, float digit) {
      const auto code = static_cast<int32_t>((codes >> shift) & r.CodeMask) - r.Centre;
      return static_cast<float>(code) + digit;
    };
    const std::array<float, 3> triple{sample(2 * r.CodeBits, digits[0]),
                                      sample(r.CodeBits, digits[1]), sample(0, digits[2])};
    const size_t j = r.Slot;
    const float left = info.Combined[j][part];
    rows[j] = triple[0] * left;
    row1[j] = triple[1] * left;
    row2[j] = triple[2] * left;
    if (r.Joint) {
      const float right = info.Combined[j + 1][part];
      rows[j + 1] = triple[0] * right;
      row1[j + 1] = triple[1] * right;
      row2[j + 1] = triple[2] * right;
    }
  }
  bits.Skip(plan.SkipBits);
}

}  // namespace

TDecodeResult Layer2DecodeFrame(const uint8_t* frame, uint32_t available, int16_t* pcm) {
  TBitReader bits;
  bits.Start(frame, available);
  TLayer12FrameHeader header;
  if (!ReadLayer12Header(bits, header)) return {0, 0};

  TLayer12State& l12 = TheDecoder.Layer12;
  TSlotInfo info;
  const int32_t slots = ReadAllocation(bits, header.JointBound, info);
  ReadScaleFactors(bits, slots, info);
  TFramePlan plan;
  PlanFrame(info, plan);

  const int32_t rowValues = SubbandCount * l12.Channels;
  ClearSilentSlots(plan, l12.Samples.data(), rowValues);
  for (int32_t granule = 0; granule < Parts * GranulesPerPart; ++granule) {
    ReadGranule(bits, plan, info, static_cast<size_t>(granule / GranulesPerPart),
                l12.Samples.data() + granule * 3 * rowValues, rowValues);
  }
  TheDecoder.Routines.SynthesisDriver(l12.Samples.data(), pcm, LayerIIRows);
  return {Layer12ConsumedBytes(frame, available, header.PaddingBit),
          TheDecoder.Setup.PcmBytesPerFrame};
}

}  // namespace tunewell
