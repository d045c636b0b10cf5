/**
 * @file
 * The exported functions of pixel surfaces: raw surfaces, pixel formats and
 * the naked surface stream.
 */
#pragma once

#include <cstdint>
#include <cstdio>

#include "RM2Api.h"
#include "Surface.h"

class IVFileStream;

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
