// Processor features through the compiler's built-ins, which also check that
// the system saves the AVX and AVX-512 registers.
#include "platform/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_CPU_X86 1
#else
#define RM2_CPU_X86 0
#endif

namespace platform {
namespace {

constexpr const char* kNames[kCpuCodeCount] = {"portable", "ssse3", "avx2", "avx512"};
static_assert(static_cast<int>(CpuCode::kAvx512) + 1 == kCpuCodeCount, "a name for every code");

CpuCode DetectProcessor()
{
#if RM2_CPU_X86
    // The feature words are filled by a constructor of the compiler's
    // run-time library, which may not have run yet when another static
    // initialiser asks.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3"))
        return CpuCode::kPortable;
    if (!__builtin_cpu_supports("avx2"))
        return CpuCode::kSsse3;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl"))
        return CpuCode::kAvx2;
    return CpuCode::kAvx512;
#else
    return CpuCode::kPortable;
#endif
}

} // namespace

CpuCode ProcessorCpuCode()
{
    static const CpuCode code = DetectProcessor();
    return code;
}

CpuCode LowerCpuCode(CpuCode processor, const char* value)
{
    if (!value)
        return processor;
    for (int k = 0; k < kCpuCodeCount; ++k)
        if (std::strcmp(value, kNames[k]) == 0)
            return static_cast<CpuCode>(k) < processor ? static_cast<CpuCode>(k) : processor;
    return processor;
}

CpuCode CpuCodeInUse()
{
    static const CpuCode code = LowerCpuCode(ProcessorCpuCode(), std::getenv("RM2_CPU"));
    return code;
}

const char* CpuCodeName(CpuCode code)
{
    const int k = static_cast<int>(code);
    return k >= 0 && k < kCpuCodeCount ? kNames[k] : "unknown";
}

} // namespace platform
