/**
 * @file
 * Export and calling-convention macros shared by every public header.
 */
#pragma once

#if defined(_WIN32)
#define RM2_CALL __cdecl
#if defined(RM2_BUILDING_LIBRARY)
#define RM2_EXPORT __declspec(dllexport)
#else
#define RM2_EXPORT
#endif
#else
#define RM2_CALL
#define RM2_EXPORT __attribute__((visibility("default")))
#endif

// Every exported function of the library is declared with RM2_API and
// defined with RM2_API as well; nothing else leaves the library.
#define RM2_API extern "C" RM2_EXPORT
