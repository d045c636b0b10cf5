// Rows of palette indices turned into 16-bit pixels through a table: the
// inner loop of the GIF roads' tiles. The fastest code the processor has is
// chosen at run time; every code writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace anirow {

enum class RowCode {
    kFastest,  // the best the processor has
    kPortable, // four pixels a store, any compiler and processor
    kAvx2,     // sixteen pixels a store, table entries gathered (x86 with AVX2)
    kAvx512,   // thirty-two pixels a store, the table held in registers (x86 with AVX-512 BW and VL)
};

// Whether this build and processor have the code.
bool HasRowCode(RowCode code);

// Writes table[indices[y * indexStride + i]] for i < n, y < rows into
// out + y * outStride (2 n bytes a row, any alignment). The table's 256
// entries are followed by one more readable entry, which is never written
// out: kRowTableEntries in all.
using IndexRowWriter = void (*)(const uint8_t* indices, size_t indexStride, int n, int rows, const uint16_t* table,
                                uint8_t* out, size_t outStride);
constexpr int kRowTableEntries = 257;

// The writer of a code; the portable one when the processor lacks it.
IndexRowWriter FindIndexRowWriter(RowCode code = RowCode::kFastest);

} // namespace anirow
