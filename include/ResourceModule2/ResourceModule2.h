// Everything the library exports, under the names the host links against,
// and every interface a host implements or calls: a host includes
// <ResourceModule2/ResourceModule2.h> and nothing else. docs/host.md tells
// how to write one.
//
// Threads: every function here is called on the host thread. The library's
// loader thread calls the host's Display (surfaces), VFile and IVFileStream,
// and IMessageLog; those say so in their headers.
//
// Ownership: what a Create*, Load* or Duplicate* function returns belongs to
// the caller, who ends it with its Destroy* function or Release; results
// named "owned by the library" must not be freed. Surfaces are allocated by
// the host's Display through the library-wide Display that the image library
// takes at its start event, so the surface functions need that event first.
//
// The binary contract of the 32-bit Windows DLL (built with the i686
// mingw-w64 g++): the functions below are plain C names, __cdecl, and any
// C or C++ compiler can call them. The interfaces are C++ classes with the
// ABI of that toolchain: member functions __thiscall, one vtable slot per
// operation in the order given (the [slot N] of each comment), two slots for
// the virtual destructor of IImage, and IVFileStream::GetPath returning a
// libstdc++ std::string. A host built with another C++ toolchain (MSVC,
// clang-cl) can use the C functions that take and return records and
// surfaces, but not the interfaces, so neither the factories' modules nor
// its own Display and VFile.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Display.h"
#include "IIDImage.h"
#include "IImage.h"
#include "IImageLib.h"
#include "IModule.h"
#include "IRecordLoader.h"
#include "RM2Api.h"
#include "Surface.h"
#include "VFile.h"
#include <ResourceModule2/Version.h> // generated from the project version

// Module factories: build, initialise and name one module; null on failure.
// The host assigns its ID with SetModuleID and ends it with Release. kernel
/// and owner must outlive the module. CreateGameImageLib also looks up "VFile".
RM2_API IImageLib* RM2_CALL CreateGameImageLib(IKernel* kernel, IModuleManager* owner, const char* name);
/// Reads and verifies "ResBin\vmb\wyn_res.vmb" at once.
RM2_API IRecordLoader* RM2_CALL CreateRecordLoader(IKernel* kernel, IModuleManager* owner, const char* name);

// Path-image factories: an IImage drawn through pDisplay (which must outlive
// it), or null; the caller ends it with Release. Images by path are shared
// per path and counted.
/// A .gsa or .gif file; bStream streams .gsa tiles on demand, bKeepAni keeps the record in memory.
RM2_API IImage* RM2_CALL CreateIImageByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni);
/// The file with its colours moved percent per cent toward gray.
RM2_API IImage* RM2_CALL CreateGrayIImageByPath(Display* pDisplay, const char* path, int percent);
/// A GIF file in memory (len bytes at data, read at once); nIgnored is not read.
RM2_API IImage* RM2_CALL CreateIImageByData(Display* pDisplay, const void* data, int len, int nIgnored, int bKeepAni);
/// A one-image GIF of at most 256 x 256 pixels in memory, through the static GIF cache.
RM2_API IImage* RM2_CALL CreateStaticIImageByData(Display* pDisplay, const void* data, int len);

// Image-ID scheme. Text results are constant strings owned by the library.
/// buf receives the relative file name of the ID: at least 256 bytes, cleared.
RM2_API void RM2_CALL IDIMAGE_ImageID2FileName(unsigned id, char* buf);
/// The ID of a scene-object file name ("CC_MCH_0007.gso"), or 0.
RM2_API unsigned RM2_CALL IDIMAGE_FileNameToImageID(const char* name);
/// Directory, old directory and display name of the ID's type (flag: name flag, may be null).
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDir(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDirOld(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeName(unsigned id, int* flag);
/// Chinese name and English code of the city in bits 24-31; "____" outside the table.
RM2_API const char* RM2_CALL IDIMAGE_GetCityChName(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetCityEnName(unsigned id);
/// Whether the ID's file exists: VFile::Exists(name, 3).
RM2_API bool RM2_CALL IDIMAGE_IsImageExist(unsigned id);
/// 1 for the "boy" IDs of types 200 and 210-215, else 0.
RM2_API int RM2_CALL IDIMAGE_IsBoyType(const unsigned* id);

// Raw surfaces, made and freed by the library-wide Display.
/// A new surface of w x h (blocks for the DXT formats) in that format, or null.
RM2_API TImage* RM2_CALL CreateImage(int w, int h, int attrib);
/// Frees *pp and sets it to null.
RM2_API void RM2_CALL DestroyImage(TImage** pp);
/// A new copy of the surface, or null.
RM2_API TImage* RM2_CALL DuplicateImage(const TImage* src);
/// Sets every pixel byte to 0.
RM2_API void RM2_CALL ClearImage(TImage* s);
/// Copies src into dst at x, y, clipped, without blending; nothing when the formats differ.
RM2_API void RM2_CALL BltImage(TImage* dst, int x, int y, const TImage* src);

/// Pixel formats. Channel arguments are taken as their low 8 bits.
RM2_API uint16_t RM2_CALL ComposeHi1555(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API uint16_t RM2_CALL ComposeHi4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API uint32_t RM2_CALL ComposeHi8888(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API void RM2_CALL ReduceHi1555(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API void RM2_CALL ReduceHi4444(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API void RM2_CALL ReduceHi8888(uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API uint8_t RM2_CALL getAlpha1555(uint16_t v);
RM2_API uint8_t RM2_CALL getAlpha4444(uint16_t v);
/// Replaces *pp by a copy in the format attrib (a block surface is decoded); true on success.
RM2_API bool RM2_CALL TImageFormatChangeInLib(TImage** pp, int attrib);

// Naked surface stream: a 16-byte head (w, h, pitch, attrib) and the rows.
/// Writes the surface (a null surface as the null image); 1, or 0 for a null file.
RM2_API int RM2_CALL NakedWriteImage(const TImage* s, FILE* file);
/// Writes the null image (16 zero bytes); 1, or 0 for a null file.
RM2_API int RM2_CALL writeNullImg(FILE* file);
/// Reads one stream into a new surface *out (null for the null image); 1, or 0 on failure.
RM2_API int RM2_CALL NakedReadImage(TImage** out, FILE* file);
/// The same through a VFile stream; with load false the stream is skipped and *out is null.
RM2_API int RM2_CALL NakedReadImageV(TImage** out, IVFileStream* file, bool load);

// Animation records and files. A record and its tiles belong to the caller
// and are freed with DestroyImageAni.
/// A record of that grid with every tile null, or null.
RM2_API TImageAni* RM2_CALL CreateImageAni(int tileWidth, int tileHeight, int width, int height, int frames);
/// Frees every tile and the record, sets *pp to null.
RM2_API void RM2_CALL DestroyImageAni(TImageAni** pp);
/// 1 when the file opens through VFile and begins like a .gsa file, else 0.
RM2_API int RM2_CALL IsImageAniFile(const char* path);
/// The whole .gsa or .gif file through VFile, or null.
RM2_API TImageAni* RM2_CALL LoadImageAni(const char* path);
/// From an open .gsa file: the head alone (rec null) or the tiles a rectangle of frame 0 needs.
RM2_API TImageAni* RM2_CALL LoadImageAniEx(IVFileStream* file, TImageAni* rec, int x, int y, int w, int h);
/// Writes the record as a .gsa file with the standard file functions; 1, or 0 on failure.
RM2_API int RM2_CALL SaveImageAni(const char* path, const TImageAni* rec);

// The static GIF cache: one record reused by every LoadStaticGifAni, owned by
// the library; a result is valid until the next call. The image library
/// initialises it at its start event and finalises it at the event (2, 4).
RM2_API void RM2_CALL InitializeStaticGifAni();
RM2_API void RM2_CALL FinalizeStaticGifAni();
/// A one-image GIF of at most 256 x 256 pixels as the static record, or null.
RM2_API TImageAni* RM2_CALL LoadStaticGifAni(const char* path);
