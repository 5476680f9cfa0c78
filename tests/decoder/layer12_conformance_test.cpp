// Layers I and II against the ISO/IEC 11172-4 reference output, and every illegal or unusual
// Layer I/II stream of the vector folder decoded without a fault.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/decoder/conformance_support.h"

namespace tunewell::test {
namespace {

struct TVector {
  const char* Name;
  // The stream carries content in subband 31, which the decoder never decodes (the set-up caps
  // the bandwidth at 31 subbands): judged after the same low-pass of both signals. What stays
  // is mostly the two signals' own rounding, no longer alike once the top band is missing.
  bool TopBandContent;
};

constexpr TVector Vectors[] = {
    {"l1-fl1", false},  {"l1-fl2", false},  {"l1-fl3", false},  {"l1-fl4", false},
    {"l1-fl5", false},  {"l1-fl6", false},  {"l1-fl7", false},  {"l1-fl8", false},
    {"l2-fl10", false}, {"l2-fl11", false}, {"l2-fl12", false}, {"l2-fl13", false},
    {"l2-fl14", false}, {"l2-fl15", false}, {"l2-fl16", false}, {"l2-test32", false},
};

// The start of subband 28 (a subband is 1/64 of the rate wide): well below subband 30 even with
// the filter's transition of about 0.013 of the rate.
constexpr double InBandCutoff = 28.0 / 64.0;

TEST(Layer12Conformance, MeetsFullAccuracy) {
  if (VectorPath("").empty()) GTEST_SKIP() << "no vector folder at " TW_SHARED_DIR "/vectors";
  std::printf("%-10s %8s %8s %6s %10s %8s %8s\n", "stream", "samples", "rms", "max", "in-band",
              "rms", "max");
  for (const TVector& v : Vectors) {
    const std::string name = v.Name;
    const std::vector<uint8_t> stream = ReadBytes(VectorPath(name + ".bit"));
    const std::vector<int16_t> reference = ReadPcm(VectorPath(name + ".pcm"));
    ASSERT_FALSE(stream.empty()) << name;
    ASSERT_FALSE(reference.empty()) << name;
    const TDecodedStream decoded = DecodeStream(stream);
    ASSERT_EQ(decoded.OpenResult, 1) << name;
    EXPECT_EQ(decoded.RefusedBytes, 0) << name;
    const TDifference full = CompareSamples(decoded.Pcm, reference);
    // Nearly the whole reference is covered (it may hold samples past the last frame).
    EXPECT_GE(full.Samples, decoded.Pcm.size()) << name;
    if (!v.TopBandContent) {
      std::printf("%-10s %8zu %8.4f %6.0f\n", v.Name, full.Samples, full.Rms, full.Max);
      EXPECT_TRUE(MeetsFullAccuracy(full)) << name << ": rms " << full.Rms << " max " << full.Max;
      continue;
    }
    const TDifference inBand =
        CompareLowPassed(decoded.Pcm, reference, decoded.Format.Channels, InBandCutoff);
    std::printf("%-10s %8zu %8.4f %6.0f %10s %8.4f %8.3f\n", v.Name, full.Samples, full.Rms,
                full.Max, "low-pass", inBand.Rms, inBand.Max);
    EXPECT_TRUE(MeetsFullAccuracy(inBand))
        << name << ": in-band rms " << inBand.Rms << " max " << inBand.Max;
    // The top band is where the whole difference is: without the low-pass it misses the bar.
    EXPECT_FALSE(MeetsFullAccuracy(full)) << name << " no longer needs the in-band comparison";
  }
}

bool IsIllegalOrUnusual(const std::string& name) {
  return name.rfind("ILL", 0) == 0 || name.find("nonstandard") != std::string::npos;
}

TEST(Layer12Conformance, IllegalAndUnusualStreamsDecodeSafely) {
  const std::string folder = VectorPath("");
  if (folder.empty()) GTEST_SKIP() << "no vector folder at " TW_SHARED_DIR "/vectors";
  int32_t streams = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".bit" || !IsIllegalOrUnusual(name)) continue;
    const std::vector<uint8_t> stream = ReadBytes(entry.path().string());
    TMPEGHeader header{};
    int32_t bitrate = 0;
    uint32_t offset = 0;
    if (DecoderFindFirstFrame(stream.data(), static_cast<uint32_t>(stream.size()), header, bitrate,
                              offset) <= 0 ||
        (header.LayerCode != 2 && header.LayerCode != 3)) {
      continue;
    }
    ++streams;
    for (uint8_t options = 0; options < 4; ++options) {
      const TDecodedStream decoded = DecodeStream(stream, options);
      if (decoded.OpenResult != 1) continue;
      const size_t bytes = decoded.Pcm.size() * 2;
      EXPECT_EQ(bytes, static_cast<size_t>(decoded.Frames) *
                           static_cast<size_t>(decoded.Format.SamplesPerFrame) * 2)
          << name;
    }
    std::printf("%-32s frames decoded safely\n", name.c_str());
  }
  EXPECT_GT(streams, 20);
}

}  // namespace
}  // namespace tunewell::test
