// The library's static objects, created at load in a fixed order and
// destroyed at unload in the reverse order:
//   1. the two path-image registries g_IImagePathMap (plain, gray)
//   2. g_IImageSet
//   3. the assertion stream
//   4. the client-log state (checks the size of "client.log")
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class CImage;

using IImagePathMap = std::unordered_map<std::string, CImage*>;
using IImageSet = std::unordered_map<CImage*, uint32_t>;

// g_IImagePathMap[0] is the plain registry, [1] the gray one.
extern IImagePathMap* g_IImagePathMap;
extern IImageSet* g_IImageSet;

// Called by the entry point of the library (and by test mains).
void CreateLibStatics();
void DestroyLibStatics();
