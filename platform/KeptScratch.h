// One block of scratch memory kept from one load to the next, so that a load
// that needs a large buffer does not free it and have the next load ask the
// system for fresh pages again. At most kKeptScratchBytes are kept; a larger
// block goes back to the heap at once. Lock-free: the kept block is taken
// and given back with an atomic exchange, and a load that finds it taken (or
// too small) allocates its own block, so loads on several threads never wait
// for each other.
#pragma once

#include <cstddef>

namespace platform {

// The most a kept block holds for its next user (the block's head aside).
constexpr size_t kKeptScratchBytes = size_t(4) << 20;

// A block of at least `bytes` (0 counts as 1) with the alignment of malloc:
// the kept one when it is large enough, else a new one. *capacity receives
// what the block holds (at least `bytes`). Null when memory runs out.
void* TakeScratch(size_t bytes, size_t* capacity);
// Gives back a block of TakeScratch with the capacity it came with: it is
// kept for the next TakeScratch when it holds at most kKeptScratchBytes and
// more than the block kept already, otherwise freed. Null is ignored.
void GiveScratch(void* block, size_t capacity);
// Frees the kept blocks, the scratch and the small one below (the library's
// end, and its GIF cache's release).
void ReleaseKeptScratch();
// The capacity of the block kept now, 0 without one. For tests.
size_t KeptScratchCapacity();

// One small block kept from one free to the next allocation of that kind
// (an animation record of a few tiles, made and freed by every small GIF
// load), so that such a load does not cost two heap calls, which are slow
// on some systems. Blocks are plain malloc blocks without a head: one taken
// and handed to a caller may go back to the heap with free(). At most
// kKeptSmallBytes are kept; lock-free like the scratch above.
constexpr size_t kKeptSmallBytes = 256;

// A block of at least `bytes` (at most kKeptSmallBytes), all of them zero:
// the kept one when it holds that many, else a new one from calloc. Null
// when memory runs out.
void* TakeSmallZeroed(size_t bytes);
// Gives back a block of TakeSmallZeroed (or any malloc block) that holds
// at least `capacity` bytes: kept for the next TakeSmallZeroed when
// `capacity` is at most kKeptSmallBytes and no block is kept, else freed.
// Null is ignored.
void GiveSmall(void* block, size_t capacity);
// What the kept small block holds, 0 without one. For tests.
size_t KeptSmallCapacity();

} // namespace platform
