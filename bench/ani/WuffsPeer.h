// Wuffs as a peer of the GIF benchmark (C, one translation unit of its own;
// never linked into the library).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Wuffs' LZW decoder alone: the codes of one image (sub-blocks already
// joined) into at most outSize index bytes; the bytes written, or -1.
long WuffsLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize);

// Wuffs' GIF decoder, every frame into one BGRA canvas (non-premultiplied)
// with the frame before's disposal applied; the frames decoded, or -1. The
// canvas is allocated here and freed at the next call or with 0 bytes.
long WuffsCanvas(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
