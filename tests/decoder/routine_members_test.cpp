// Every member of the routine slots decodes the conformance streams within one unit of the
// portable members.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/MP3decdr.h"
#include "tests/decoder/conformance_support.h"

namespace tunewell::test {
namespace {

// The streams are decoded with each member set; each name is joined to ".bit" and looked up with
// VectorPath.
const char* const Streams[] = {
    "l1-fl1",      "l1-fl2",      "l1-fl3",     "l1-fl4",      "l1-fl5",     "l1-fl6",
    "l1-fl7",      "l1-fl8",      "l2-fl10",    "l2-fl11",     "l2-fl12",    "l2-fl13",
    "l2-fl14",     "l2-fl15",     "l2-fl16",    "l2-test32",   "l3-compl",   "l3-he_32khz",
    "l3-he_44khz", "l3-he_48khz", "l3-he_mode", "l3-hecommon", "l3-si",      "l3-si_block",
    "l3-si_huff",  "l3-sin1k0db", "l3-test45",  "l3-test46",   "M2L3_noise", "M2L3_compl24"};

// An AMD P6-class word with the FPU bit; the 3DNow! sets add their own bits to it.
constexpr uint32_t Amd = CpuFpu | CpuVendorAMD | CpuClassP6;

struct TMemberSet {
  const char* What;
  uint32_t Flags;
  bool SameArithmetic;  // as the portable members: the output is identical
};
// The SSE2 set is added on x86-64 builds, and the AVX2 set only when the running processor has
// AVX2, so the number of sets depends on the machine.
std::vector<TMemberSet> MemberSets() {
  std::vector<TMemberSet> sets{
      {"pentium", CpuFpu | CpuVendorIntel | CpuClassPentium, true},
      {"pentium-cmov", CpuFpu | CpuVendorIntel | CpuClassP6 | CpuCMOV, true},
      {"3dnow", Amd | Cpu3DNow, false},
      {"e3dnow kernels, 3dnow output", Amd | Cpu3DNow | CpuE3DNow, false},
      {"e3dnow everywhere", Amd | Cpu3DNow | CpuE3DNow | CpuMMXExt | CpuCMOV, false},
  };
#if defined(__x86_64__)
  sets.push_back({"sse2", CpuFpu | CpuSSE | CpuSSE2, false});
  if (__builtin_cpu_supports("avx2")) {
    sets.push_back({"avx2", CpuFpu | CpuSSE | CpuSSE2 | CpuAVX2, false});
  }
#endif
  return sets;
}

TEST(RoutineMembers, WithinOneUnitOfThePortableMembers) {
  // An empty path for the first stream counts as the vectors being absent, and then the test is
  // skipped.
  if (VectorPath("l1-fl1.bit").empty()) GTEST_SKIP() << "../shared/vectors is absent";
  const std::vector<TMemberSet> sets = MemberSets();
  std::vector<size_t> differing(sets.size());
  for (const char* name : Streams) {
    const auto bytes = ReadBytes(VectorPath(std::string(name) + ".bit"));
    // The portable decode is the reference. Every set must give the same number of samples and be
    // at most one unit from it everywhere.
    const TDecodedStream portable = DecodeStream(bytes, 0, CpuFpu);
    ASSERT_GT(portable.Frames, 0) << name;
    for (size_t m = 0; m < sets.size(); ++m) {
      const TMemberSet& set = sets[m];
      const TDecodedStream member = DecodeStream(bytes, 0, set.Flags);
      ASSERT_EQ(member.Pcm.size(), portable.Pcm.size()) << name << " " << set.What;
      int32_t worst = 0;
      for (size_t i = 0; i < member.Pcm.size(); ++i) {
        // The int16 difference is taken in int, so even -32768 against 32767 gives 65535 without
        // overflow.
        worst = std::max(worst, std::abs(member.Pcm[i] - portable.Pcm[i]));
        if (member.Pcm[i] != portable.Pcm[i]) ++differing[m];
      }
      EXPECT_LE(worst, 1) << name << " " << set.What;
    }
  }
  // The selection shows in the output wherever the arithmetic differs.
  for (size_t m = 0; m < sets.size(); ++m) {
    // The counts are summed over every stream. A set marked SameArithmetic must not differ in a
    // single sample, and every other set must differ somewhere, which shows that its members were
    // really chosen.
    EXPECT_EQ(differing[m] == 0, sets[m].SameArithmetic)
        << sets[m].What << ": " << differing[m] << " samples differ";
  }
}

#if defined(__x86_64__)
// Four lanes or eight, the vector members add the same products in the same order.
TEST(RoutineMembers, SseAndAvxMembersAgreeExactly) {
  if (VectorPath("l1-fl1.bit").empty()) GTEST_SKIP() << "../shared/vectors is absent";
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
  for (const char* name : Streams) {
    const auto bytes = ReadBytes(VectorPath(std::string(name) + ".bit"));
    const TDecodedStream sse = DecodeStream(bytes, 0, CpuFpu | CpuSSE | CpuSSE2);
    const TDecodedStream avx = DecodeStream(bytes, 0, CpuFpu | CpuSSE | CpuSSE2 | CpuAVX2);
    // Requires exact equality over whole streams, not the one-unit bound of the test above.
    EXPECT_TRUE(sse.Pcm == avx.Pcm) << name;
  }
}
#endif

}  // namespace
}  // namespace tunewell::test
