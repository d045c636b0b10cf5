// The image-ID layout helpers used throughout the library (the exported
// IDIMAGE_* functions are declared in ResourceModule2.h).
// What each type means is the type tables' (IDImageTexts.h).
#pragma once

// The type byte of an ID: bits 16-23.
constexpr unsigned IDIMAGE_GetType(unsigned id) { return (id >> 16) & 0xFF; }

// Serial number of an ID: for the types of split numbers (the character and
// equipment types) bits 0-15 x 1000 + bits 24-31, else bits 0-15.
unsigned IDIMAGE_GetNumber(unsigned id);

// Builds an ID from a type and a serial number; for the magic type the
// sub-index is taken from bits 16-23 of number.
unsigned IDIMAGE_MakeID(unsigned type, unsigned number);

// Sub-index of a magic ID, else 0.
unsigned IDIMAGE_GetMagicIndex(unsigned id);

// The serial numbers' thousands (bits 0-15) of player characters among the
// types whose folder is chosen by the number.
constexpr unsigned kIDPlayerFirst = 1;
constexpr unsigned kIDPlayerLast = 9999;

// Whether an ID is a player character's: every ID of the equipment types,
// and the character type's with bits 0-15 in the player range.
bool IDIMAGE_IsPlayerID(unsigned id);
