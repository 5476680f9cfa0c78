// Layers I and II: tables built once per process, allocation-table choice and the stream opens.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>

#include "decoder/decoder_state.h"
#include "decoder/layer12.h"
#include "decoder/layer12_tables.h"
#include "decoder/stream_setup.h"
#include "decoder/synthesis.h"

namespace tunewell {

namespace {

constexpr std::array<int32_t, 18> LayerIILevels{
    0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

constexpr int32_t SingleChannelMode = 3;

// The three base-`levels` digits of every code, least significant first, centred on 0.
template <size_t Codes>
void BuildGrouping(std::array<std::array<float, 3>, Codes>& table, int32_t levels) {
  for (size_t code = 0; code < Codes; ++code) {
    auto rest = static_cast<int32_t>(code);
    for (float& digit : table[code]) {
      digit = static_cast<float>(rest % levels - (levels - 1) / 2);
      rest /= levels;
    }
  }
}

void BuildLayerITables() {
  TLayer12State& l12 = TheDecoder.Layer12;
  if (l12.LayerITablesBuilt) return;
  for (int32_t a = 1; a < 16; ++a) {
    l12.LayerIFactors[static_cast<size_t>(a)] = static_cast<float>(2.0 / ((2 << a) - 1));
  }
  l12.LayerITablesBuilt = true;
}

// The allocation table of a frame (Layer I: none). A combination of bit rate and mode that
// ISO/IEC 11172-3 does not allow takes the table of its bit rate per channel (all such stereo
// rates are low, all such single-channel rates high); the bad bit-rate index keeps the last.
int32_t FrameAllocationTable(int32_t bitrateIndex, int32_t mode) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  if ((l12.OpenHeader.LayerCode & 3) == LayerCodeI) return 0;
  TMPEGHeader header = l12.OpenHeader;
  header.BitrateIndex = bitrateIndex;
  header.Mode = mode;
  const int32_t table = Layer2AllocationTableFor(header);
  if (table >= 0) return table;
  if (bitrateIndex == 15) return l12.AllocationTable;
  const int32_t rate = header.SampleRateIndex & 3;
  if (mode != SingleChannelMode) return rate == 2 ? AllocTableD : AllocTableC;
  return rate == 1 ? AllocTableA : AllocTableB;
}

// The synthesis driver of a frame with `width` channels in the stream's output.
TSynthesisDriver FrameSynthesisDriver(int32_t width) {
  const TLayer12State& l12 = TheDecoder.Layer12;
  if (width == 1)
    return l12.OutputChannels == 2 ? SynthesizeLayer12MonoOnBoth : SynthesizeLayer12Mono;
  // A stream opened single-channel mixes a two-channel frame down unless asked for one side.
  const int32_t option = TheDecoder.Setup.ChannelOption;
  return Layer12SynthesisDriver(option == 0 && l12.OutputChannels == 1 ? 2 : option + 1);
}

// The slot layout of a frame; rebuilt only when its table or channel count differs from the last.
void SelectFrameLayout(int32_t table, int32_t width) {
  TDecoderState& dec = TheDecoder;
  TLayer12State& l12 = dec.Layer12;
  const int32_t key = table * 2 + width;
  if (key == l12.LayoutKey) return;
  l12.LayoutKey = key;
  l12.AllocationTable = table;
  l12.Channels = width;
  int32_t coded = 0;
  for (size_t g = 0; g < l12.GroupSlots.size(); ++g) {
    const int32_t size = (l12.OpenHeader.LayerCode & 3) == LayerCodeI
                             ? (g == 0 ? SubbandCount : 0)
                             : AllocationTables[static_cast<size_t>(table)].Groups[g].Size;
    l12.GroupSlots[g] = size * width;
    coded += size;
  }
  l12.CodedSlots = coded * width;
  dec.Setup.BandwidthSubbands = std::min(l12.StreamSubbands, coded) * width;
  dec.Routines.SynthesisDriver = FrameSynthesisDriver(width);
  // Rows are 32 or 64 values wide and only the coded slots below the bandwidth are written.
  l12.Samples.fill(0.0f);
}

// Shared end of both opens: the first frame's layout, output format, cleared buffers.
int32_t FinishOpen(const TMPEGHeader& header, int32_t table, int32_t samplesPerChannel,
                   uint8_t outputOptions, int32_t bandwidth) {
  TDecoderState& dec = TheDecoder;
  TLayer12State& l12 = dec.Layer12;
  const bool twoChannels = header.Mode != SingleChannelMode;
  dec.Setup.ChannelOption = outputOptions & ChannelOptionMask;
  l12.OpenHeader = header;
  l12.StreamSubbands =
      BandwidthSubbandsFor(StreamSampleRate(header), bandwidth, dec.Setup.DownsampleShift);
  l12.OutputChannels = twoChannels && dec.Setup.ChannelOption == 0 ? 2 : 1;
  l12.LayoutKey = -1;
  SelectFrameLayout(table, twoChannels ? 2 : 1);
  SetOutputFormat(l12.OutputChannels, samplesPerChannel, StreamSampleRate(header),
                  dec.Setup.FrameLength);
  ResetSynthesis();
  return 1;
}

void StoreCommonSetup(int32_t frameLength, int32_t downsampleShift) {
  TheDecoder.Setup.FrameLength = frameLength;
  TheDecoder.Setup.DownsampleShift = ClampDownsampleShift(downsampleShift);
}

}  // namespace

void BuildLayer12Tables() {
  TLayer12State& l12 = TheDecoder.Layer12;
  if (l12.TablesBuilt) return;
  for (size_t k = 1; k < LayerIILevels.size(); ++k) {
    l12.LayerIIFactors[k] = static_cast<float>(2.0 / LayerIILevels[k]);
  }
  for (size_t i = 0; i < l12.ScaleFactors.size(); ++i) {
    l12.ScaleFactors[i] = static_cast<float>(std::exp2(-static_cast<double>(i) / 3.0) * 65536.0);
  }
  BuildGrouping(l12.Grouped3, 3);
  BuildGrouping(l12.Grouped5, 5);
  BuildGrouping(l12.Grouped9, 9);
  l12.TablesBuilt = true;
}

int32_t Layer2AllocationTableFor(const TMPEGHeader& header) {
  if (header.VersionId != 1) return AllocTableLower;
  const int32_t rate = header.SampleRateIndex & 3;
  const int32_t small = rate == 2 ? AllocTableD : AllocTableC;  // 32000 Hz : otherwise
  const int32_t large = rate == 1 ? AllocTableA : AllocTableB;  // 48000 Hz : otherwise
  const int32_t index = header.BitrateIndex & 15;
  if (header.Mode != SingleChannelMode) {
    switch (index) {
      case 1:
      case 2:
      case 3:
      case 5:
      case 15:
        return -1;
      case 4:
      case 6:
        return small;
      case 7:
      case 8:
      case 9:
        return AllocTableA;
      default:
        return large;
    }
  }
  if (index >= 11) return -1;
  if (index == 1 || index == 2) return small;
  if (index >= 3 && index <= 5) return AllocTableA;
  return large;
}

int32_t JointBoundSlots(int32_t mode, int32_t modeExtension) {
  if (mode == 1) return 8 * ((modeExtension & 3) + 1);
  if (mode == SingleChannelMode) return SubbandCount;
  return MaxSlots;
}

int32_t Layer12ConsumedBytes(const uint8_t* frame, uint32_t available, int32_t paddingBytes) {
  std::array<uint8_t, 4> bytes{};
  std::copy_n(frame, std::min<uint32_t>(available, 4), bytes.begin());
  TMPEGHeader fields{};
  int32_t length = DecoderParseHeader(bytes.data(), 0, fields);
  if (fields.BitrateIndex == 0 || length <= 0) length = TheDecoder.Setup.FrameLength;
  const int64_t consumed = int64_t{length} + paddingBytes;
  return static_cast<int32_t>(std::min<int64_t>(consumed, INT32_MAX));
}

bool ReadLayer12Header(TBitReader& bits, TLayer12FrameHeader& header) {
  if (bits.Read(12) != 0xFFF) return false;
  bits.Read(3);  // version and layer: the open's
  const uint32_t protectionBit = bits.Read(1);
  header.BitrateIndex = static_cast<int32_t>(bits.Read(4));
  bits.Read(2);  // sampling index: the open's
  header.PaddingBit = static_cast<int32_t>(bits.Read(1));
  bits.Read(1);
  header.Mode = static_cast<int32_t>(bits.Read(2));
  const uint32_t modeExtension = bits.Read(2);
  bits.Read(protectionBit != 0 ? 4 : 20);  // flags, emphasis and the CRC, never verified
  header.JointBound = JointBoundSlots(header.Mode, static_cast<int32_t>(modeExtension));
  SelectFrameLayout(FrameAllocationTable(header.BitrateIndex, header.Mode),
                    header.Mode == SingleChannelMode ? 1 : 2);
  return true;
}

int32_t Layer1OpenStream(const TMPEGHeader& header, int32_t frameLength, int32_t downsampleShift,
                         uint8_t outputOptions, int32_t bandwidth) {
  BuildLayerITables();
  StoreCommonSetup(frameLength, downsampleShift);
  return FinishOpen(header, 0, 384 >> TheDecoder.Setup.DownsampleShift, outputOptions,
                    ClampBandwidth(bandwidth));
}

int32_t Layer2OpenStream(const TMPEGHeader& header, int32_t frameLength, int32_t downsampleShift,
                         uint8_t outputOptions, int32_t bandwidth) {
  StoreCommonSetup(frameLength, downsampleShift);
  if ((header.SampleRateIndex & 3) == 3) return 0;
  const int32_t table = Layer2AllocationTableFor(header);
  if (table < 0) return 0;
  return FinishOpen(header, table, 1152 >> TheDecoder.Setup.DownsampleShift, outputOptions,
                    ClampBandwidth(bandwidth));
}

}  // namespace tunewell
