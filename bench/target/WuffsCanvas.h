/* Wuffs decoding a whole GIF into one canvas (WuffsCanvas.c). */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The frames decoded (a damaged file stops at its damage), or -1 when the
 * file has no image. Adds a byte of every frame to *checksum. */
int WuffsCanvasDecode(const uint8_t* data, size_t size, uint32_t* checksum);
#ifdef __cplusplus
}
#endif
