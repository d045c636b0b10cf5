// The entry point of the shared library: it creates the static objects at
// load and destroys them at unload, nothing more, and always succeeds.
#include "frame/LibStatics.h"

#ifdef _WIN32

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        CreateLibStatics();
    else if (reason == DLL_PROCESS_DETACH)
        DestroyLibStatics();
    return TRUE;
}

#else

__attribute__((constructor)) static void LibraryLoad()
{
    CreateLibStatics();
}

__attribute__((destructor)) static void LibraryUnload()
{
    DestroyLibStatics();
}

#endif
