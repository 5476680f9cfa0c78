// DecoderSelectRoutines: fills the processor-dependent routine slots.

#include "decoder/routine_select.h"

#include "decoder/decoder_state.h"
#include "decoder/pcm_output.h"
#include "decoder/synthesis.h"

namespace tunewell {

namespace {

// True only when every bit of `bits` is set in `flags`, so a mask that names several features
// demands all of them; a zero mask is always satisfied.
bool Has(uint32_t flags, uint32_t bits) {
  return (flags & bits) == bits;
}

// The single-precision vector members, on the processors that build them; they come after the
// 3DNow! rows of each slot.
TRoutineMember VectorMemberFor(uint32_t flags) {
#if defined(__x86_64__)
  // AVX2 is taken only together with SSE and SSE2; a processor reporting AVX2 without them falls
  // through to the SSE2 test and then to Portable.
  if (Has(flags, CpuSSE | CpuSSE2 | CpuAVX2)) return TRoutineMember::Avx2;
  if (Has(flags, CpuSSE | CpuSSE2)) return TRoutineMember::Sse2;
#endif
  (void)flags;
  // Builds other than x86-64 always land here; the void cast keeps `flags` used.
  return TRoutineMember::Portable;
}

TRoutineMember AntialiasMemberFor(uint32_t flags) {
  // The extended test comes first, so flags carrying both 3DNow! bits pick Extended3DNow.
  if (Has(flags, CpuE3DNow)) return TRoutineMember::Extended3DNow;
  if (Has(flags, Cpu3DNow)) return TRoutineMember::ThreeDNow;
  return TRoutineMember::Portable;
}

TRoutineMember OutputMemberFor(uint32_t flags) {
  // The extended output member also needs MMXExt: flags with E3DNow and 3DNow but no MMXExt get
  // ThreeDNow. Both 3DNow! rows precede the vector members, and the Pentium rows come only after
  // them.
  if (Has(flags, CpuE3DNow | CpuMMXExt)) return TRoutineMember::Extended3DNow;
  if (Has(flags, Cpu3DNow)) return TRoutineMember::ThreeDNow;
  if (const TRoutineMember vector = VectorMemberFor(flags); vector != TRoutineMember::Portable) {
    return vector;
  }
  if (IsIntelPentiumOrLater(flags)) {
    return Has(flags, CpuCMOV) ? TRoutineMember::PentiumCmov : TRoutineMember::Pentium;
  }
  return TRoutineMember::Portable;
}

TRoutineMember HybridMemberFor(uint32_t flags) {
  // The hybrid slot never gets a 3DNow!-only or vector member: extended 3DNow! with CMOV, else an
  // Intel Pentium-class processor, else Portable.
  if (Has(flags, CpuE3DNow | CpuCMOV)) return TRoutineMember::Extended3DNow;
  if (IsIntelPentiumOrLater(flags)) return TRoutineMember::Pentium;
  return TRoutineMember::Portable;
}

TRoutineMember KernelMemberFor(uint32_t flags) {
  // Plain 3DNow! is not tested here, so a 3DNow!-only processor gets a vector, Pentium or Portable
  // kernel.
  if (Has(flags, CpuE3DNow)) return TRoutineMember::Extended3DNow;
  if (const TRoutineMember vector = VectorMemberFor(flags); vector != TRoutineMember::Portable) {
    return vector;
  }
  if (IsIntelPentiumOrLater(flags)) return TRoutineMember::Pentium;
  return TRoutineMember::Portable;
}

bool UsesThreeDNowArithmetic(TRoutineMember member) {
  return member == TRoutineMember::ThreeDNow || member == TRoutineMember::Extended3DNow;
}

Imdct36RoutineFn Imdct36MemberOf(TRoutineMember member) {
  switch (member) {
    case TRoutineMember::Extended3DNow:
      return Imdct36ThreeDNow;
#if defined(__x86_64__)
    case TRoutineMember::Sse2:
      return Imdct36Sse2;
    case TRoutineMember::Avx2:
      return Imdct36Avx2;
#endif
    // ThreeDNow, Pentium and PentiumCmov all map to the portable 36-point routine.
    default:
      return Imdct36Portable;
  }
}

// The AVX2 kernel has a hybrid pass of its own that transforms eight subbands at once.
HybridRoutineFn HybridMemberOf(TRoutineMember kernels) {
#if defined(__x86_64__)
  // Any member other than Avx2 uses the portable hybrid pass.
  if (kernels == TRoutineMember::Avx2) return HybridAvx2;
#endif
  (void)kernels;
  return HybridPortable;
}

// The Pentium members compute exactly what the portable ones do, and the extended-3DNow! members
// what the 3DNow! ones do; they share code. The vector kernels have the 3DNow! arithmetic too.
Layer3Routines Layer3MembersOf(const TRoutineChoice& choice) {
  // Extended3DNow, Sse2 and Avx2 kernels share the single-precision 12-point routine; every other
  // member gets the portable one.
  const bool singleKernels = choice[Imdct12Slot] == TRoutineMember::Extended3DNow ||
                             choice[Imdct12Slot] == TRoutineMember::Sse2 ||
                             choice[Imdct12Slot] == TRoutineMember::Avx2;
  // The hybrid routine is chosen from the 36-point kernel's member, not from HybridSlot.
  return {UsesThreeDNowArithmetic(choice[AntialiasSlot]) ? AntialiasThreeDNow : AntialiasPortable,
          HybridMemberOf(choice[Imdct36Slot]), Imdct36MemberOf(choice[Imdct36Slot]),
          singleKernels ? Imdct12ThreeDNow : Imdct12Portable};
}

void SetOutputRoutines(TRoutineMember member, TRoutineSlots& slots) {
  // Cleared first so pointers from an earlier selection never survive: only Sse2 and Avx2 set the
  // pair routine, and only Avx2 sets the matrix routines.
  slots.SynthPairRoutine = nullptr;
  slots.MatrixPairRoutine = nullptr;
  slots.MatrixRowsRoutine = nullptr;
  switch (member) {
    case TRoutineMember::ThreeDNow:
    case TRoutineMember::Extended3DNow:
      slots.SynthMonoRoutine = SynthMonoThreeDNow;
      slots.SynthStereoRoutine = SynthStereoThreeDNow;
      return;
#if defined(__x86_64__)
    case TRoutineMember::Sse2:
      slots.SynthMonoRoutine = SynthMonoSse2;
      slots.SynthStereoRoutine = SynthStereoSse2;
      slots.SynthPairRoutine = SynthPairSse2;
      return;
    case TRoutineMember::Avx2:
      slots.SynthMonoRoutine = SynthMonoAvx2;
      slots.SynthStereoRoutine = SynthStereoAvx2;
      slots.SynthPairRoutine = SynthPairAvx2;
      slots.MatrixPairRoutine = MatrixPairAvx2;
      slots.MatrixRowsRoutine = MatrixRowsAvx2;
      return;
#endif
    // Portable, Pentium and PentiumCmov output all use the portable members.
    default:
      slots.SynthMonoRoutine = SynthMonoPortable;
      slots.SynthStereoRoutine = SynthStereoPortable;
  }
}

}  // namespace

const char* RoutineMemberName(TRoutineMember member) {
  switch (member) {
    case TRoutineMember::Portable:
      return "portable";
    case TRoutineMember::Pentium:
      return "pentium";
    case TRoutineMember::PentiumCmov:
      return "pentium-cmov";
    case TRoutineMember::ThreeDNow:
      return "3dnow";
    case TRoutineMember::Extended3DNow:
      return "e3dnow";
    case TRoutineMember::Sse2:
      return "sse2";
    case TRoutineMember::Avx2:
      return "avx2";
  }
  // Reached only for a value outside the listed members.
  return "";
}

uint32_t NormaliseCpuFlags(uint32_t flags) {
  // The extended bit is dropped unless plain 3DNow! is present; flags with E3DNow alone behave as
  // if neither were set.
  return (flags & Cpu3DNow) != 0 ? flags : flags & ~CpuE3DNow;
}

bool IsIntelPentiumOrLater(uint32_t flags) {
  // Needs the Intel vendor bit plus either the Pentium or the P6 class bit.
  return (flags & CpuVendorIntel) != 0 && (flags & (CpuClassPentium | CpuClassP6)) != 0;
}

TRoutineChoice ChooseRoutines(uint32_t flags) {
  // Normalised once here, so every chooser below sees the same consistent flags.
  flags = NormaliseCpuFlags(flags);
  const TRoutineMember output = OutputMemberFor(flags);
  const TRoutineMember kernels = KernelMemberFor(flags);
  TRoutineChoice choice{};
  choice[AntialiasSlot] = AntialiasMemberFor(flags);
  choice[HybridSlot] = HybridMemberFor(flags);
  choice[Imdct36Slot] = kernels;
  choice[Imdct12Slot] = kernels;
  choice[SynthMonoSlot] = output;
  choice[SynthStereoSlot] = output;
  return choice;
}

void DecoderSelectRoutines(uint32_t flags) {
  const TRoutineChoice choice = ChooseRoutines(flags);
  TRoutineSlots& slots = TheDecoder.Routines;
  // Both synthesis slots hold the same member, so the mono slot decides all output routines.
  SetOutputRoutines(choice[SynthMonoSlot], slots);
  slots.Layer3 = Layer3MembersOf(choice);
  // Records a name for every slot of the choice, including HybridSlot.
  for (size_t slot = 0; slot < choice.size(); ++slot) {
    slots.MemberNames[slot] = RoutineMemberName(choice[slot]);
  }
}

const char* DecoderRoutineMember(int32_t slot) {
  // Out-of-range slots and slots never named both yield an empty string rather than a null
  // pointer.
  if (slot < 0 || slot >= RoutineSlotCount) return "";
  const char* name = TheDecoder.Routines.MemberNames[static_cast<size_t>(slot)];
  return name != nullptr ? name : "";
}

}  // namespace tunewell
