// The index-row writers: every code the processor has writes the plain
// table look-ups and nothing beside the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/CpuFeatures.h"
#include "surface/IndexRow.h"

TEST(IndexRows, EveryCodeWritesThePlainLookUps)
{
    std::mt19937 rng(7);
    uint16_t table[surface::kRowTableEntries];
    for (uint16_t& v : table)
        v = uint16_t(rng());
    constexpr size_t kIndexStride = 90, kOutStride = 2 * 80 + 6;
    std::vector<uint8_t> indices(3 * kIndexStride);
    for (uint8_t& v : indices)
        v = uint8_t(rng());
    indices[5] = 255; // the last entry
    for (platform::CpuCode code : {platform::CpuCode::kPortable, platform::CpuCode::kSsse3, platform::CpuCode::kAvx2,
                                   platform::CpuCode::kAvx512}) {
        if (!platform::HasCpuCode(code))
            continue;
        SCOPED_TRACE(platform::CpuCodeName(code));
        const surface::IndexRowWriter write = surface::FindIndexRowWriter(code);
        // Lengths across the 32-, 16- and 4-pixel steps and their tails, at
        // every alignment of source and destination, one to three rows.
        for (int n = 0; n <= 70; ++n)
            for (int offset = 0; offset < 4; ++offset) {
                const int rows = 1 + (n + offset) % 3;
                std::vector<uint8_t> out(3 * kOutStride + 8, 0xCD);
                uint8_t* at = out.data() + offset + 1;
                write(indices.data() + offset, kIndexStride, n, rows, table, at, kOutStride);
                for (size_t i = 0; i < out.size(); ++i) {
                    const size_t from = size_t(offset + 1);
                    const size_t y = i >= from ? (i - from) / kOutStride : 0, x = i >= from ? (i - from) % kOutStride : 0;
                    if (i >= from && int(y) < rows && x < size_t(2 * n)) {
                        const uint16_t want = table[indices[y * kIndexStride + size_t(offset) + x / 2]];
                        ASSERT_EQ(out[i], uint8_t(x % 2 ? want >> 8 : want)) << "n " << n << ", row " << y << ", byte " << x;
                    } else {
                        // Nothing beside the rows is written.
                        ASSERT_EQ(out[i], 0xCD) << "n " << n << ", byte " << i << " of the buffer";
                    }
                }
            }
    }
}
