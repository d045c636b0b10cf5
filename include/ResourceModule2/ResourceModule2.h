/**
 * @file
 * Everything the library exports, under the names the host links against,
 * and every interface a host implements or calls: a host includes
 * <ResourceModule2/ResourceModule2.h> and nothing else. docs/host.md tells
 * how to write one.
 *
 * Threads: every function here is called on the host thread. The library's
 * loader thread calls the host's Display (surfaces), VFile and IVFileStream,
 * and IMessageLog; those say so in their headers.
 *
 * Ownership: what a Create*, Load* or Duplicate* function returns belongs to
 * the caller, who ends it with its Destroy* function or Release; results
 * named "owned by the library" must not be freed. Surfaces are allocated by
 * the host's Display through the library-wide Display that the image library
 * takes at its start event, so the surface functions need that event first.
 *
 * The binary contract of the 32-bit Windows DLL (built with the i686
 * mingw-w64 g++): the functions below are plain C names, __cdecl, and any
 * C or C++ compiler can call them. The interfaces are C++ classes with the
 * ABI of that toolchain: member functions __thiscall, one vtable slot per
 * operation in the order given (the [slot N] of each comment), two slots for
 * the virtual destructor of IImage, and IVFileStream::GetPath returning a
 * libstdc++ std::string. A host built with another C++ toolchain (MSVC,
 * clang-cl) can use the C functions that take and return records and
 * surfaces, but not the interfaces, so neither the factories' modules nor
 * its own Display and VFile.
 */
#pragma once

#include <cstdint>
#include <cstdio>

#include "AniFunctions.h"
#include "Display.h"
#include "IIDImage.h"
#include "IImage.h"
#include "IImageLib.h"
#include "IModule.h"
#include "IRecordLoader.h"
#include "RM2Api.h"
#include "Surface.h"
#include "SurfaceFunctions.h"
#include "VFile.h"
#include <ResourceModule2/Version.h> // generated from the project version

// The exported functions are declared beside what they work on: the module
// factories in IImageLib.h and IRecordLoader.h, the path-image factories in
// IImage.h, the image-ID scheme in IIDImage.h, raw surfaces, pixel formats
// and the naked surface stream in SurfaceFunctions.h, animation records,
// ".gsa" files and the static GIF cache in AniFunctions.h.
