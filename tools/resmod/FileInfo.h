// What a file is and its head fields, read by the tool's own readers from
// the bytes (the library has no export that tells them). The readers step
// over rows and records without touching them.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "Tree.h"

namespace resmod {

enum class FileKind { Unknown, Frame, Ext, Ani, Gif, Res, MetaLib };

FileKind DetectKind(ByteView bytes, const std::string& name);
const char* KindName(FileKind kind);

// The fields of a file of that kind under "file"/"kind" of a document.
// Invalid content (truncated, out of range, wrong size or checksum) is exit
// code 3 with a message naming the file and the place.
Node InspectBytes(ByteView bytes, const std::string& name, FileKind kind);

} // namespace resmod
