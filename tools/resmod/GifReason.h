// Why the library refuses a GIF file, found by the library's own GIF reader
// (linked into the tool) on the file's bytes and put in words.
#pragma once

#include <string>

#include "Bytes.h"
#include "LibHost.h"

namespace resmod {

struct GifVerdict {
    bool loads = true;
    bool ended = false;  // the reason is the file's end (a truncated file)
    std::string reason;  // empty when it loads
};

// The reader's walk over the blocks (head, block list, each image's
// descriptor and the extent of its data), without decoding: what the
// library checks before it holds anything.
GifVerdict GifBlocksVerdict(ByteView bytes);

// The library's GIF road on the bytes, decoding and composing every frame
// into surfaces of the host's Display, with the budget the library gives
// the file: LoadImageAni's road (each entry a surface of its own) or, with
// sharedTiles, a path image's (consecutive frames share unchanged tiles).
GifVerdict GifRoadVerdict(Host& host, ByteView bytes, bool sharedTiles);

} // namespace resmod
