// Index rows to 16-bit pixels: four table look-ups a 64-bit store; with
// AVX-512 the whole table in eight registers and thirty-two pixels picked by
// four two-register word permutes and three blends. (AVX2 has no word
// permute across a register: its gathers, sixteen look-ups a 32-byte store,
// were measured 6-27 % slower than the four look-ups on most GIF files, so
// AVX2 keeps the portable rows.) The vector code is compiled for its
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
#endif
    default:
        return &WriteRowsPortable;
    }
}

} // namespace surface
