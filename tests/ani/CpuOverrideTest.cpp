// The codes the library runs follow platform::CpuCodeInUse(): ctest runs
// this program under RM2_CPU=portable, ssse3, avx2 and avx512 (and without
// it), and each run checks that the variable picked the lower of its value
// and the processor's level for the block decoders and the index-row
// writers alike. The byte-for-byte comparisons of each code with the
// portable one run under the same values in the surface tests
// (BlockDecode*, IndexRows.*).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ResourceModule2.h"
#include "surface/IndexRow.h"
#include "platform/CpuFeatures.h"
#include "surface/BlockDecode.h"

namespace {

using platform::CpuCode;

constexpr CpuCode kCodes[] = {CpuCode::kPortable, CpuCode::kSsse3, CpuCode::kAvx2, CpuCode::kAvx512};

// The level this run asks for: the variable's, bounded by the processor.
CpuCode Expected()
{
    const CpuCode processor = platform::ProcessorCpuCode();
    const char* value = std::getenv("RM2_CPU");
    if (value)
        for (CpuCode code : kCodes)
            if (std::strcmp(value, platform::CpuCodeName(code)) == 0)
                return code < processor ? code : processor;
    return processor;
}

TEST(CpuOverride, TheVariablePicksTheCodeEverywhere)
{
    const CpuCode want = Expected();
    SCOPED_TRACE(testing::Message() << "RM2_CPU " << (std::getenv("RM2_CPU") ? std::getenv("RM2_CPU") : "unset")
                                    << ", processor " << platform::CpuCodeName(platform::ProcessorCpuCode()));
    ASSERT_EQ(platform::CpuCodeInUse(), want) << platform::CpuCodeName(platform::CpuCodeInUse());
    for (CpuCode code : kCodes)
        EXPECT_EQ(platform::HasCpuCode(code), code <= want) << platform::CpuCodeName(code);
    for (int from : {kAttribDXT1, kAttribDXT3, kAttribDXT5})
        for (int to : {kAttrib1555, kAttrib4444, kAttrib8888}) {
            SCOPED_TRACE(testing::Message() << "attrib " << from << " -> " << to);
            const surface::BlockDecoder picked = surface::FindBlockDecoder(from, to);
            EXPECT_EQ(picked, surface::FindBlockDecoder(from, to, want));
            // Asking for a code above the level gives the level's own.
            EXPECT_EQ(surface::FindBlockDecoder(from, to, CpuCode::kAvx512), picked);
            // Each vector level has decoders of its own.
            if (want != CpuCode::kPortable) {
                EXPECT_NE(picked, surface::FindBlockDecoder(from, to, CpuCode::kPortable));
            }
        }
    const surface::IndexRowWriter row = surface::FindIndexRowWriter();
    EXPECT_EQ(row, surface::FindIndexRowWriter(want));
    EXPECT_EQ(row, surface::FindIndexRowWriter(CpuCode::kAvx512));
    // Below AVX-512 the rows have the portable code only.
    EXPECT_EQ(row == surface::FindIndexRowWriter(CpuCode::kPortable), want < CpuCode::kAvx512);
}

} // namespace
