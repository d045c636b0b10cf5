// Everything the library exports, under the names the host links against.
#pragma once

#include <cstdint>
#include <cstdio>

#include "IIDImage.h"
#include "IImage.h"
#include "IImageLib.h"
#include "IModule.h"
#include "IRecordLoader.h"
#include "RM2Api.h"
#include "Surface.h"

class Display;
class IVFileStream;

// Module factories.
RM2_API IImageLib* RM2_CALL CreateGameImageLib(IKernel* kernel, IModuleManager* owner, const char* name);
RM2_API IRecordLoader* RM2_CALL CreateRecordLoader(IKernel* kernel, IModuleManager* owner, const char* name);

// GIF files and their memory. A GIF road (LoadImageAni of a ".gif",
// LoadStaticGifAni, and the path-image factories given a GIF) holds at most
// 256 MiB at once and refuses, before allocating it, a file that would need
// more: the file read whole and its image codes gathered (twice its size), a
// canvas and a saved copy of the screen (2 bytes a screen pixel), the index
// bytes of the largest image's part on the screen (parts off the screen are
// decoded but not held), and every tile it returns (each frame cut into its
// tiles: a surface head, 2 bytes a tile pixel and a pointer). So an
// animation of F frames of W x H pixels needs about 2 x F x W x H bytes (a
// bit more for the padding of the last tile row and column): 380 frames of
// 472 x 298 take about 114 MiB. The path-image factories
// hold the record and the display handles made from it at once, and with
// bKeepAni a second record: they give each an equal share (a half, or a
// third with bKeepAni) of the 256 MiB.

// Path-image factories.
RM2_API IImage* RM2_CALL CreateIImageByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni);
RM2_API IImage* RM2_CALL CreateGrayIImageByPath(Display* pDisplay, const char* path, int percent);
RM2_API IImage* RM2_CALL CreateIImageByData(Display* pDisplay, const void* data, int len, int nIgnored, int bKeepAni);
RM2_API IImage* RM2_CALL CreateStaticIImageByData(Display* pDisplay, const void* data, int len);

// Image-ID scheme. Text results are constant strings owned by the library.
RM2_API void RM2_CALL IDIMAGE_ImageID2FileName(unsigned id, char* buf);
RM2_API unsigned RM2_CALL IDIMAGE_FileNameToImageID(const char* name);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDir(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeDirOld(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetTypeName(unsigned id, int* flag);
RM2_API const char* RM2_CALL IDIMAGE_GetCityChName(unsigned id);
RM2_API const char* RM2_CALL IDIMAGE_GetCityEnName(unsigned id);
RM2_API bool RM2_CALL IDIMAGE_IsImageExist(unsigned id);
RM2_API int RM2_CALL IDIMAGE_IsBoyType(const unsigned* id);

// Raw surfaces.
RM2_API TImage* RM2_CALL CreateImage(int w, int h, int attrib);
RM2_API void RM2_CALL DestroyImage(TImage** pp);
RM2_API TImage* RM2_CALL DuplicateImage(const TImage* src);
RM2_API void RM2_CALL ClearImage(TImage* s);
RM2_API void RM2_CALL BltImage(TImage* dst, int x, int y, const TImage* src);

// Pixel formats. Channel arguments are taken as their low 8 bits.
RM2_API uint16_t RM2_CALL ComposeHi1555(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API uint16_t RM2_CALL ComposeHi4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API uint32_t RM2_CALL ComposeHi8888(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
RM2_API void RM2_CALL ReduceHi1555(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API void RM2_CALL ReduceHi4444(uint16_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API void RM2_CALL ReduceHi8888(uint32_t v, uint8_t* a, uint8_t* r, uint8_t* g, uint8_t* b);
RM2_API uint8_t RM2_CALL getAlpha1555(uint16_t v);
RM2_API uint8_t RM2_CALL getAlpha4444(uint16_t v);
RM2_API bool RM2_CALL TImageFormatChangeInLib(TImage** pp, int attrib);

// Naked surface stream.
RM2_API int RM2_CALL NakedWriteImage(const TImage* s, FILE* file);
RM2_API int RM2_CALL writeNullImg(FILE* file);
RM2_API int RM2_CALL NakedReadImage(TImage** out, FILE* file);
RM2_API int RM2_CALL NakedReadImageV(TImage** out, IVFileStream* file, bool load);

// Animation records and files.
RM2_API TImageAni* RM2_CALL CreateImageAni(int tileWidth, int tileHeight, int width, int height, int frames);
RM2_API void RM2_CALL DestroyImageAni(TImageAni** pp);
RM2_API int RM2_CALL IsImageAniFile(const char* path);
RM2_API TImageAni* RM2_CALL LoadImageAni(const char* path);
RM2_API TImageAni* RM2_CALL LoadImageAniEx(IVFileStream* file, TImageAni* rec, int x, int y, int w, int h);
RM2_API int RM2_CALL SaveImageAni(const char* path, const TImageAni* rec);

// The static GIF cache.
RM2_API void RM2_CALL InitializeStaticGifAni();
RM2_API void RM2_CALL FinalizeStaticGifAni();
RM2_API TImageAni* RM2_CALL LoadStaticGifAni(const char* path);
