// Which vector code runs here: the one owner of the processor's features.
// The decoders compile each instruction set's code in functions of their own
// and ask this file which of them the processor may run; the rest of the
// library assumes no more than the compiler's baseline (the 32-bit Windows
// build's has no SSE).
#pragma once

namespace platform {

// The levels, each needing everything the one before needs:
//   kPortable  nothing: plain C++, the same bits on any processor;
//   kSsse3     x86 with SSSE3 (byte shuffles);
//   kAvx2      and AVX2 (256-bit integer lanes, gathers);
//   kAvx512    and AVX-512 F, BW and VL (512-bit registers, 16-bit lanes and
//              masks at every width).
// A code may use only its level's features and those below it.
enum class CpuCode { kPortable, kSsse3, kAvx2, kAvx512 };
constexpr int kCpuCodeCount = 4;

// The highest level the processor (and the system, which must save the wide
// registers) supports; kPortable off x86 or without GCC-style built-ins.
CpuCode ProcessorCpuCode();

// The level the library runs: the processor's, lowered by the environment
// variable RM2_CPU (portable, ssse3, avx2 or avx512), which is read once, at
// the first call. The variable never raises the level above the processor's;
// an unknown value is ignored. Tests and benchmarks set it to force a code.
CpuCode CpuCodeInUse();

// Whether a code may run here: at or below CpuCodeInUse().
inline bool HasCpuCode(CpuCode code) { return code <= CpuCodeInUse(); }

// The level that an override value gives on a processor of level
// `processor`: the lower of the two; `processor` where value is null or
// unknown.
CpuCode LowerCpuCode(CpuCode processor, const char* value);

// The override's spelling of a code ("portable", "ssse3", "avx2", "avx512").
const char* CpuCodeName(CpuCode code);

} // namespace platform
