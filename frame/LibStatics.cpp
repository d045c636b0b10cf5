// The library's static objects. They are heap objects created and destroyed
// here in a fixed order, not statics of their own files, whose order of
// construction across files nothing fixes.
#include "frame/LibStatics.h"

#include "frame/DiagnosticsInternal.h"
#include "platform/KeptScratch.h"

IImagePathMap* g_IImagePathMap = nullptr;
IImageSet* g_IImageSet = nullptr;

namespace {
bool g_bStaticsCreated = false; // load and unload run on one thread
} // namespace

void CreateLibStatics()
{
    if (g_bStaticsCreated)
        return;
    g_bStaticsCreated = true;
    g_IImagePathMap = new IImagePathMap[2];
    g_IImageSet = new IImageSet;
    diag::CreateAssertionStream();
    diag::CreateClientLogState();
}

void DestroyLibStatics()
{
    if (!g_bStaticsCreated)
        return;
    g_bStaticsCreated = false;
    diag::DestroyClientLogState();
    diag::DestroyAssertionStream();
    delete g_IImageSet;
    g_IImageSet = nullptr;
    delete[] g_IImagePathMap;
    g_IImagePathMap = nullptr;
    platform::ReleaseKeptScratch();
}
