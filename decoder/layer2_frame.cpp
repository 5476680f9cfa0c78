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

// How the samples of one slot (or joint pair) are read, settled once per frame so that the
// granule loop does no class dispatch beyond the kind of code.
struct TSlotReader {
  enum TKind : uint8_t { Silent, Grouped, Plain };
  TKind Kind;
  bool Joint;  // one set of samples for this slot and the next
  uint8_t Slot;
  uint8_t ReadBits;                    // of one grouped code, or of the three plain codes together
  uint8_t CodeBits;                    // of one plain code
  int32_t Centre;                      // of a plain code
  const std::array<float, 3>* Digits;  // of a grouped code
};

struct TFramePlan {
  std::array<TSlotReader, MaxSlots> Readers;
  int32_t Count;
  uint32_t SkipBits;  // of the granule's slots above the bandwidth
};

// The readers of the slots below both the bandwidth and the last coded slot.
void PlanFrame(const TSlotInfo& info, TFramePlan& plan) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  plan.Count = 0;
  plan.SkipBits = 0;
  for (int32_t j = 0;;) {
    const uint8_t cls = info.Class[static_cast<size_t>(j)];
    if (cls == EndOfSlots) return;
    if (cls == BandwidthLimit) {
      plan.SkipBits = info.SkipBits;
      return;
    }
    TSlotReader& r = plan.Readers[static_cast<size_t>(plan.Count++)];
    const uint8_t plain = cls >= JointOffset ? static_cast<uint8_t>(cls - JointOffset) : cls;
    r.Joint = cls >= JointOffset;
    r.Slot = static_cast<uint8_t>(j);
    r.Digits = plain == 1   ? l12.Grouped3.data()
               : plain == 2 ? l12.Grouped5.data()
               : plain == 4 ? l12.Grouped9.data()
                            : nullptr;
    r.Kind = plain == 0            ? TSlotReader::Silent
             : r.Digits != nullptr ? TSlotReader::Grouped
                                   : TSlotReader::Plain;
    r.CodeBits = static_cast<uint8_t>(r.Kind != TSlotReader::Plain ? 0
                                      : plain == 3                 ? 3
                                                                   : plain - 1);
    r.ReadBits = static_cast<uint8_t>(r.Kind == TSlotReader::Grouped ? BitsPerTriple[plain]
                                                                     : 3 * r.CodeBits);
    r.Centre = r.Kind == TSlotReader::Plain ? (1 << (r.CodeBits - 1)) - 1 : 0;
    j += r.Joint ? 2 : 1;
  }
}

// One granule: three rows of samples starting at `rows`.
void ReadGranule(TBitReader& bits, const TFramePlan& plan, const TSlotInfo& info, size_t part,
                 float* rows, int32_t rowValues) {
  float* const row1 = rows + rowValues;
  float* const row2 = row1 + rowValues;
  for (int32_t i = 0; i < plan.Count; ++i) {
    const TSlotReader& r = plan.Readers[static_cast<size_t>(i)];
    std::array<float, 3> triple{0.0f, 0.0f, 0.0f};
    if (r.Kind == TSlotReader::Grouped) {
      triple = r.Digits[bits.ReadSome(r.ReadBits)];
    } else if (r.Kind == TSlotReader::Plain) {
      const uint64_t codes = bits.ReadSome(r.ReadBits);
      const uint32_t mask = (1u << r.CodeBits) - 1;
      const auto code = [&](int32_t shift) {
        return static_cast<float>(static_cast<int32_t>((codes >> shift) & mask) - r.Centre);
      };
      triple = {code(2 * r.CodeBits), code(r.CodeBits), code(0)};
    }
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
  for (int32_t granule = 0; granule < Parts * GranulesPerPart; ++granule) {
    ReadGranule(bits, plan, info, static_cast<size_t>(granule / GranulesPerPart),
                l12.Samples.data() + granule * 3 * rowValues, rowValues);
  }
  TheDecoder.Routines.SynthesisDriver(l12.Samples.data(), pcm, LayerIIRows);
  return {Layer12ConsumedBytes(frame, available, header.PaddingBit),
          TheDecoder.Setup.PcmBytesPerFrame};
}

}  // namespace tunewell
