// Index rows to 16-bit pixels: four table look-ups a 64-bit store, or with
// AVX2 sixteen gathered look-ups a 32-byte store (compiled for AVX2 in this
// function only and chosen at run time: the rest of the library assumes no
// more than the compiler's baseline).
#include "ani/IndexRow.h"

#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_ROW_AVX2 1
#include <immintrin.h>
#else
#define RM2_ROW_AVX2 0
#endif

namespace anirow {
namespace {

void WriteRowPortable(const uint8_t* src, int n, const uint16_t* table, uint8_t* dst)
{
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const uint64_t v = uint64_t(table[src[x]]) | uint64_t(table[src[x + 1]]) << 16 |
                           uint64_t(table[src[x + 2]]) << 32 | uint64_t(table[src[x + 3]]) << 48;
        std::memcpy(dst + 2 * x, &v, 8);
    }
    for (; x < n; ++x)
        std::memcpy(dst + 2 * x, &table[src[x]], 2);
}

#if RM2_ROW_AVX2
// A gather of 32-bit words at table + index (in 16-bit steps) holds the
// entry in its low half and the next entry (for index 255 the one past
// the end) in its high half, which the mask drops before the words are packed.
__attribute__((target("avx2"))) void WriteRowAvx2(const uint8_t* src, int n, const uint16_t* table, uint8_t* dst)
{
    const int* base = reinterpret_cast<const int*>(table);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i i0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i i1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x + 8)));
        const __m256i g0 = _mm256_and_si256(_mm256_i32gather_epi32(base, i0, 2), low);
        const __m256i g1 = _mm256_and_si256(_mm256_i32gather_epi32(base, i1, 2), low);
        // packus works within 128-bit lanes: the 64-bit quarters come out
        // as g0 low, g1 low, g0 high, g1 high.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), packed);
    }
    WriteRowPortable(src + x, n - x, table, dst + 2 * x);
}
#endif

} // namespace

bool HasRowCode(RowCode code)
{
    switch (code) {
    case RowCode::kFastest:
    case RowCode::kPortable:
        return true;
    case RowCode::kAvx2:
#if RM2_ROW_AVX2
    {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2;
    }
#else
        return false;
#endif
    }
    return false;
}

IndexRowWriter FindIndexRowWriter(RowCode code)
{
#if RM2_ROW_AVX2
    if ((code == RowCode::kFastest || code == RowCode::kAvx2) && HasRowCode(RowCode::kAvx2))
        return &WriteRowAvx2;
#endif
    (void)code;
    return &WriteRowPortable;
}

} // namespace anirow
