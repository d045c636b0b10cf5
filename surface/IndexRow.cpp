// Index rows to 16-bit pixels: four table look-ups a 64-bit store; with
// AVX2 sixteen gathered look-ups a 32-byte store; with AVX-512 the whole
// table in eight registers and thirty-two pixels picked by four two-register
// word permutes and three blends. The vector code is compiled for its
// instruction set in its own functions only and chosen at run time by the
// level platform::CpuCodeInUse() gives.
#include "surface/IndexRow.h"

#include <algorithm>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RM2_ROW_X86 1
#include <immintrin.h>
#else
#define RM2_ROW_X86 0
#endif

namespace surface {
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

void WriteRowsPortable(const uint8_t* src, size_t srcStride, int n, int rows, const uint16_t* table, uint8_t* dst,
                       size_t dstStride)
{
    for (int y = 0; y < rows; ++y)
        WriteRowPortable(src + size_t(y) * srcStride, n, table, dst + size_t(y) * dstStride);
}

#if RM2_ROW_X86
// A gather of 32-bit words at table + index (in 16-bit steps) holds the
// entry in its low half and the next entry (for index 255 the one past
// the end) in its high half, which the mask drops before the words are
// packed.
__attribute__((target("avx2"))) void WriteRowsAvx2(const uint8_t* src, size_t srcStride, int n, int rows,
                                                   const uint16_t* table, uint8_t* dst, size_t dstStride)
{
    const int* base = reinterpret_cast<const int*>(table);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
        int x = 0;
        for (; x + 16 <= n; x += 16) {
            const __m256i i0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
            const __m256i i1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x + 8)));
            const __m256i g0 = _mm256_and_si256(_mm256_i32gather_epi32(base, i0, 2), low);
            const __m256i g1 = _mm256_and_si256(_mm256_i32gather_epi32(base, i1, 2), low);
            // packus works within 128-bit lanes: the 64-bit quarters come
            // out as g0 low, g1 low, g0 high, g1 high.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), packed);
        }
        WriteRowPortable(src + x, n - x, table, dst + 2 * x);
    }
    // The compiler leaves the upper halves of the registers dirty here,
    // which would slow the SSE code of the caller.
    _mm256_zeroupper();
}

// Index bits 0-5 pick one of 64 entries from a register pair, bits 6 and 7
// the pair.
#define RM2_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
RM2_AVX512 inline __attribute__((always_inline)) __m512i LookUp(const __m512i* t, __m512i idx)
{
    const __m512i a = _mm512_permutex2var_epi16(t[0], idx, t[1]);
    const __m512i b = _mm512_permutex2var_epi16(t[2], idx, t[3]);
    const __m512i c = _mm512_permutex2var_epi16(t[4], idx, t[5]);
    const __m512i d = _mm512_permutex2var_epi16(t[6], idx, t[7]);
    const __mmask32 m6 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x40));
    const __mmask32 m7 = _mm512_test_epi16_mask(idx, _mm512_set1_epi16(0x80));
    return _mm512_mask_blend_epi16(m7, _mm512_mask_blend_epi16(m6, a, b), _mm512_mask_blend_epi16(m6, c, d));
}

// A row's last pixels go through masked loads and stores, which touch no
// byte outside the mask.
RM2_AVX512 void WriteRowsAvx512(const uint8_t* src, size_t srcStride, int n, int rows, const uint16_t* table,
                                uint8_t* dst, size_t dstStride)
{
    __m512i t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = _mm512_loadu_si512(table + 32 * k);
    for (int y = 0; y < rows; ++y, src += srcStride, dst += dstStride) {
        int x = 0;
        for (; x + 32 <= n; x += 32) {
            const __m512i idx = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
            _mm512_storeu_si512(dst + 2 * x, LookUp(t, idx));
        }
        if (x < n) {
            const __mmask32 mask = __mmask32((1u << (n - x)) - 1);
            const __m512i idx = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(mask, src + x));
            _mm512_mask_storeu_epi16(dst + 2 * x, mask, LookUp(t, idx));
        }
    }
}
#endif

} // namespace

IndexRowWriter FindIndexRowWriter(platform::CpuCode code)
{
    switch (std::min(code, platform::CpuCodeInUse())) {
#if RM2_ROW_X86
    case platform::CpuCode::kAvx512:
        return &WriteRowsAvx512;
    case platform::CpuCode::kAvx2:
        return &WriteRowsAvx2;
#endif
    default:
        return &WriteRowsPortable;
    }
}

} // namespace surface
