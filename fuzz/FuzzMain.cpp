// The libFuzzer main of one target; RM2_FUZZ_TARGET names its entry.
#include <cstdio>
#include <cstdlib>

#include "FuzzEntries.h"
#include "frame/LibStatics.h"

namespace {
fuzzentry::Entry g_run = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CreateLibStatics();
    const fuzzentry::Target* target = fuzzentry::FindTarget(RM2_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz entry named %s\n", RM2_FUZZ_TARGET);
        std::abort();
    }
    g_run = target->run;
    // The temporary GIF files of the path-image factories go to this
    // process's own folder, so that parallel runs do not share them.
    setenv("TMPDIR", fuzzentry::Host().dir.c_str(), 1);
    fuzzentry::InstallHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_run(data, size);
}
