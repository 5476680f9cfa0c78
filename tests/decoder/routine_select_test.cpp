// Routine selection: the member each of the six slots gets for a capability word, and the
// arithmetic of the chosen output members.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "decoder/MP3decdr.h"
#include "decoder/decoder_state.h"
#include "decoder/pcm_output.h"
#include "decoder/synthesis.h"

namespace tunewell {
namespace {

using TNames = std::array<std::string, RoutineSlotCount>;

// Selects for the given word and reads the name of every slot. Copying the names into strings lets
// EXPECT_EQ compare contents rather than pointers.
TNames SelectedMembers(uint32_t flags) {
  DecoderSelectRoutines(flags);
  TNames names;
  for (int32_t slot = 0; slot < RoutineSlotCount; ++slot) names[slot] = DecoderRoutineMember(slot);
  return names;
}

// Runs first in this program: nothing has been selected yet.
TEST(RoutineSelection, NoMemberBeforeTheFirstSelection) {
  // Depends on test order: any selection earlier in this program would have given the slots names.
  for (int32_t slot = 0; slot < RoutineSlotCount; ++slot)
    EXPECT_STREQ(DecoderRoutineMember(slot), "");
}

TEST(RoutineSelection, MembersOfEverySlot) {
  constexpr uint32_t intelP6 = CpuFpu | CpuVendorIntel | CpuClassP6;
  constexpr uint32_t amd = CpuFpu | CpuVendorAMD | CpuClassP6;
  struct Case {
    const char* What;
    uint32_t Flags;
    TNames Names;  // antialias, hybrid, imdct36, imdct12, synth mono, synth stereo
  };
  // The SSE2 and AVX2 bits count only together with SSE. The hybrid and output slots get extended
  // 3DNow! members only when CMOV and MMX extensions are also present. A 486 class with CMOV still
  // gets only portable members. Where both 3DNow! and SSE2 apply, 3DNow! takes the antialias and
  // output slots and SSE2 takes both IMDCT slots.
  const Case cases[] = {
      {"nothing", 0, {"portable", "portable", "portable", "portable", "portable", "portable"}},
      {"FPU only",
       CpuFpu,
       {"portable", "portable", "portable", "portable", "portable", "portable"}},
      {"MMX and SSE select nothing by themselves",
       CpuFpu | CpuMMX | CpuSSE | CpuMMXExt,
       {"portable", "portable", "portable", "portable", "portable", "portable"}},
      {"Intel P6 with CMOV",
       intelP6 | CpuCMOV,
       {"portable", "pentium", "pentium", "pentium", "pentium-cmov", "pentium-cmov"}},
      {"Intel Pentium",
       CpuFpu | CpuVendorIntel | CpuClassPentium,
       {"portable", "pentium", "pentium", "pentium", "pentium", "pentium"}},
      {"Intel 486 with CMOV",
       CpuFpu | CpuVendorIntel | CpuClass486 | CpuCMOV,
       {"portable", "portable", "portable", "portable", "portable", "portable"}},
      {"AMD with everything",
       amd | CpuMMX | Cpu3DNow | CpuE3DNow | CpuMMXExt | CpuCMOV | CpuSSE,
       {"e3dnow", "e3dnow", "e3dnow", "e3dnow", "e3dnow", "e3dnow"}},
      {"AMD 3DNow! and extended 3DNow!, no CMOV, no MMX extensions",
       amd | Cpu3DNow | CpuE3DNow,
       {"e3dnow", "portable", "e3dnow", "e3dnow", "3dnow", "3dnow"}},
      {"AMD 3DNow! only",
       amd | Cpu3DNow | CpuCMOV,
       {"3dnow", "portable", "portable", "portable", "3dnow", "3dnow"}},
      {"AMD without 3DNow!",
       amd | CpuCMOV | CpuMMXExt,
       {"portable", "portable", "portable", "portable", "portable", "portable"}},
      {"SSE2: the vector output members",
       intelP6 | CpuCMOV | CpuMMX | CpuSSE | CpuMMXExt | CpuSSE2,
       {"portable", "pentium", "sse2", "sse2", "sse2", "sse2"}},
      {"AVX2",
       amd | CpuCMOV | CpuMMX | CpuSSE | CpuMMXExt | CpuSSE2 | CpuAVX2,
       {"portable", "portable", "avx2", "avx2", "avx2", "avx2"}},
      {"SSE2 and AVX2 without SSE select nothing",
       intelP6 | CpuCMOV | CpuSSE2 | CpuAVX2,
       {"portable", "pentium", "pentium", "pentium", "pentium-cmov", "pentium-cmov"}},
      {"the 3DNow! rows come first",
       amd | Cpu3DNow | CpuSSE | CpuSSE2,
       {"3dnow", "portable", "sse2", "sse2", "3dnow", "3dnow"}},
      {"the Cyrix 486 word",
       CpuFpu | CpuVendorCyrix | CpuClass486,
       {"portable", "portable", "portable", "portable", "portable", "portable"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectedMembers(c.Flags), c.Names) << c.What;
}

TEST(RoutineSelection, ExtendedThreeDNowWithoutThreeDNowCountsAsNeither) {
  constexpr uint32_t others[] = {CpuFpu | CpuVendorAMD | CpuClassP6 | CpuCMOV | CpuMMXExt,
                                 CpuFpu | CpuVendorIntel | CpuClassP6 | CpuCMOV,
                                 CpuFpu | CpuVendorIntel | CpuClassPentium | CpuMMXExt};
  for (const uint32_t flags : others) {
    // Extended 3DNow! without 3DNow! must change no slot, on an AMD word or an Intel one.
    EXPECT_EQ(SelectedMembers(flags | CpuE3DNow), SelectedMembers(flags)) << std::hex << flags;
  }
}

TEST(RoutineSelection, SlotNumbersOutOfRangeNameNothing) {
  // Selecting first means an empty name here comes from the range check, not from slots that were
  // never filled.
  DecoderSelectRoutines(CpuFpu);
  EXPECT_STREQ(DecoderRoutineMember(-1), "");
  EXPECT_STREQ(DecoderRoutineMember(RoutineSlotCount), "");
}

// Sample 1 of the output slot for a ring whose only non-zero value is X_0[17]: it meets
// D[1] = -1/65536 there (and D[481] in sample 31), so the sum is exactly `sum`.
int16_t SampleThroughSlot(uint32_t flags, double sum, bool stereo) {
  EnsureSynthesisTables();
  const TSynthesisState& syn = TheDecoder.Synthesis;
  // Checks that Window[1] is -1/65536, or +1/65536 with polarity inverted, before the sum is
  // divided by it.
  EXPECT_EQ(syn.Window[1] * (syn.PolarityInverted != 0 ? 65536.0f : -65536.0f), 1.0f);
  std::array<float, SynthesisRingSize> ring{};
  // Division by ±1/65536 is a power-of-two scaling, so for sums such as 2.5, Window[1]·ring[17]
  // gives the sum back exactly; a NaN stays NaN.
  ring[17] = static_cast<float>(sum / syn.Window[1]);
  std::array<int16_t, 64> out{};
  DecoderSelectRoutines(flags);
  const TRoutineSlots& slots = TheDecoder.Routines;
  (stereo ? slots.SynthStereoRoutine : slots.SynthMonoRoutine)(ring.data(), 0, out.data());
  // Sample 1 is word 1 in the mono output and word 2 in the interleaved stereo output.
  return out[stereo ? 2 : 1];
}

// The output members this processor can run, with the flags that select them.
struct TOutputMember {
  const char* What;
  uint32_t Flags;
  // The 3DNow! members round halves away from zero and the others round them to even, as the case
  // tables of this file show.
  bool HalvesAwayFromZero;
};

std::vector<TOutputMember> RunnableOutputMembers() {
  constexpr uint32_t amd = CpuFpu | CpuVendorAMD | CpuClassP6;
  std::vector<TOutputMember> members{
      {"portable", CpuFpu, false},
      {"pentium", CpuFpu | CpuVendorIntel | CpuClassPentium, false},
      {"pentium-cmov", CpuFpu | CpuVendorIntel | CpuClassP6 | CpuCMOV, false},
      {"3dnow", amd | Cpu3DNow, true},
      {"e3dnow", amd | Cpu3DNow | CpuE3DNow | CpuMMXExt | CpuCMOV, true},
  };
#if defined(__x86_64__)
  members.push_back({"sse2", CpuFpu | CpuSSE | CpuSSE2, false});
  if (__builtin_cpu_supports("avx2")) {
    members.push_back({"avx2", CpuFpu | CpuSSE | CpuSSE2 | CpuAVX2, false});
  }
#endif
  return members;
}

TEST(RoutineSelection, ChosenOutputMembersRoundAsTheirKind) {
  for (const TOutputMember& m : RunnableOutputMembers()) {
    DecoderSelectRoutines(m.Flags);
    // Confirms that the flags chose the named member before its rounding is judged.
    EXPECT_STREQ(DecoderRoutineMember(SynthMonoSlot), m.What);
    const int16_t away = m.HalvesAwayFromZero ? 1 : 0;
    for (const bool stereo : {false, true}) {
      // 2.5 gives 2 under ties-to-even and 3 away from zero; -2.5 gives -2 or -3.
      EXPECT_EQ(SampleThroughSlot(m.Flags, 2.5, stereo), 2 + away) << m.What;
      EXPECT_EQ(SampleThroughSlot(m.Flags, -2.5, stereo), -2 - away) << m.What;
    }
  }
}

// Whatever the size of the sum, and NaN, every member clips.
TEST(RoutineSelection, ChosenOutputMembersClip) {
  // 32767.5 would round up to 32768 under either rule, so it checks clipping at the top. A NaN sum
  // must come out as 32767.
  const struct {
    double Sum;
    int16_t Sample;
  } cases[] = {{32767.5, 32767},
               {-32768.4, -32768},
               {1.0e12, 32767},
               {-1.0e12, -32768},
               {std::numeric_limits<double>::quiet_NaN(), 32767}};
  for (const TOutputMember& m : RunnableOutputMembers()) {
    for (const auto& c : cases) {
      for (const bool stereo : {false, true}) {
        EXPECT_EQ(SampleThroughSlot(m.Flags, c.Sum, stereo), c.Sample) << m.What << " " << c.Sum;
      }
    }
  }
}

TEST(RoutineSelection, ThreeDNowConversion) {
  struct Case {
    float Sum;
    int16_t Sample;
  };
  // Halves go away from zero here (0.5 → 1, -0.5 → -1), unlike ConvertSample. -32768.5, which
  // would round to -32769, clips to -32768.
  const Case cases[] = {{0.0f, 0},           {0.49f, 0},          {-0.49f, 0},
                        {0.5f, 1},           {-0.5f, -1},         {1.5f, 2},
                        {-1.5f, -2},         {-1.0f, -1},         {32767.5f, 32767},
                        {-32768.4f, -32768}, {-32768.5f, -32768}, {1.0e12f, 32767},
                        {-1.0e12f, -32768}};
  for (const Case& c : cases) EXPECT_EQ(ConvertSampleThreeDNow(c.Sum), c.Sample) << c.Sum;
}

}  // namespace
}  // namespace tunewell
