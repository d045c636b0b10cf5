// The image-ID layout helpers used throughout the library (the exported
// IDIMAGE_* functions are declared in ResourceModule2.h).
#pragma once

// Serial number of an ID: for the split-number types (200, 203, 205-207,
// 210-215) bits 0-15 x 1000 + bits 24-31, else bits 0-15.
unsigned IDIMAGE_GetNumber(unsigned id);

// Builds an ID from a type and a serial number; for type 201 the sub-index
// is taken from bits 16-23 of number.
unsigned IDIMAGE_MakeID(unsigned type, unsigned number);

// Sub-index of a magic (type 201) ID, else 0.
unsigned IDIMAGE_GetMagicIndex(unsigned id);
