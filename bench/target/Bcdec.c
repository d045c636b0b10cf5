/* bcdec's block decoders, built here as they come (one block per call). */
#define BCDEC_IMPLEMENTATION
#include "bcdec.h"
