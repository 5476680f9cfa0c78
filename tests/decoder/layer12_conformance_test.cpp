// Every illegal or unusual Layer I/II stream of the vector folder decoded without a fault (the
// conformance streams are in conformance_test.cpp).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/decoder/conformance_support.h"

namespace tunewell::test {
namespace {

// rfind from position 0 matches only an ILL prefix, while nonstandard may appear anywhere in the
// name.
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
    // Streams without a confirmed first frame, or whose layer code is neither 2 (Layer II) nor 3
    // (Layer I), are skipped and not counted.
    if (DecoderFindFirstFrame(stream.data(), static_cast<uint32_t>(stream.size()), header, bitrate,
                              offset) <= 0 ||
        (header.LayerCode != 2 && header.LayerCode != 3)) {
      continue;
    }
    ++streams;
    // All four option values are tried; an open that does not return 1 is passed over, otherwise
    // the PCM bytes must match frames × samples per frame × 2.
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
  // More than 20 streams must qualify, so an empty or wrong folder fails instead of passing.
  EXPECT_GT(streams, 20);
}

}  // namespace
}  // namespace tunewell::test
