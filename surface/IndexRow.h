// Rows of palette indices turned into 16-bit pixels through a table: the
// inner loop of the GIF roads' tiles. The fastest code the processor has is
// chosen at run time; every code writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CpuFeatures.h"

namespace surface {

// The codes (platform/CpuFeatures.h): kPortable writes four pixels a store,
// any compiler and processor; kSsse3 has no code of its own and runs the
// portable one; kAvx2 writes sixteen pixels a store, table entries gathered;
// kAvx512 thirty-two, the table held in registers.

// Writes table[indices[y * indexStride + i]] for i < n, y < rows into
// out + y * outStride (2 n bytes a row, any alignment). The table's 256
// entries are followed by one more readable entry, which is never written
// out: kRowTableEntries in all.
using IndexRowWriter = void (*)(const uint8_t* indices, size_t indexStride, int n, int rows, const uint16_t* table,
                                uint8_t* out, size_t outStride);
constexpr int kRowTableEntries = 257;

// The writer of a code; above platform::CpuCodeInUse() the highest code at
// or below that level.
IndexRowWriter FindIndexRowWriter(platform::CpuCode code = platform::CpuCodeInUse());

} // namespace surface
