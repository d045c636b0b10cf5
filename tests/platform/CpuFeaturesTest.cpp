// The processor-feature owner: what an RM2_CPU value does to each
// processor's level. The library's own reading of the variable is checked
// by the CpuOverride runs (tests/ani), which ctest starts under each value.
#include <gtest/gtest.h>

#include "platform/CpuFeatures.h"

namespace {

using platform::CpuCode;

TEST(CpuFeatures, AnOverrideOnlyLowersTheProcessorsLevel)
{
    const CpuCode all[] = {CpuCode::kPortable, CpuCode::kSsse3, CpuCode::kAvx2, CpuCode::kAvx512};
    for (CpuCode processor : all) {
        SCOPED_TRACE(platform::CpuCodeName(processor));
        for (CpuCode named : all)
            EXPECT_EQ(platform::LowerCpuCode(processor, platform::CpuCodeName(named)),
                      named < processor ? named : processor)
                << platform::CpuCodeName(named);
        // Unknown spellings and an unset variable leave the processor's level.
        for (const char* ignored : {static_cast<const char*>(nullptr), "", "AVX2", "avx", "avx1024", "sse2", "avx2 "})
            EXPECT_EQ(platform::LowerCpuCode(processor, ignored), processor) << (ignored ? ignored : "(unset)");
    }
}

TEST(CpuFeatures, TheCodeInUseIsNeverAboveTheProcessors)
{
    EXPECT_LE(platform::CpuCodeInUse(), platform::ProcessorCpuCode());
    EXPECT_TRUE(platform::HasCpuCode(CpuCode::kPortable));
    EXPECT_STREQ(platform::CpuCodeName(CpuCode::kAvx512), "avx512");
}

} // namespace
