// A small GIF writer for tests and benchmarks: files are built from recipes
// (screen, tables, images with their control extensions) with a plain LZW
// encoder, and odd inputs from the raw pieces (code lists, sub-blocks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace anigif {

struct Rgb {
    uint8_t r, g, b;
};

// LZW codes for the index bytes: a clear code first, then the codes, then
// the end code (when endCode). With clearWhenFull false a full table is not
// followed by a clear code: the encoder just stops adding strings.
std::vector<uint16_t> LzwCodes(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull = true,
                               bool endCode = true);

// Packs codes least significant bit first, widening the code as a decoder
// does (after each code, when the next free code reaches 2^width, up to 12).
std::string PackCodes(const std::vector<uint16_t>& codes, int minCodeSize);

// The bytes as data sub-blocks of at most blockSize bytes, then the empty
// sub-block.
std::string SubBlocks(const std::string& bytes, size_t blockSize = 255);

// The minimum code size byte and the sub-blocks of the codes.
std::string ImageData(const std::vector<uint16_t>& codes, int minCodeSize);

struct Image {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices; // width x height
    std::vector<Rgb> localTable;  // padded to a power of two (2..256)
    bool interlaced = false;      // the flag only; rows are stored as given
    bool control = false;         // write a graphic control extension first
    int disposal = 0;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint16_t delay = 0;
    int minCodeSize = 0;          // 0: from the table sizes (at least 2)
    std::string data;             // when not empty, replaces the encoded data (min code size byte included)
};

struct Gif {
    std::string version = "89a";
    uint16_t width = 0, height = 0;
    std::vector<Rgb> globalTable; // empty: none
    uint8_t background = 0;
    std::vector<Image> images;
    bool trailer = true;
};

// Pieces: the 13-byte head and the global table; one control extension;
// one image (descriptor, local table, data); a comment extension.
std::string Head(const Gif& gif);
std::string Control(int disposal, bool transparent, uint8_t index, uint16_t delay = 0);
std::string ImageBlock(const Image& image, int globalEntries);
std::string Comment(const std::string& text);

std::string Build(const Gif& gif);

// An animation of `frames` whole-screen images over one 256-colour table: a
// gradient that moves a pixel a frame under dithering noise, a picture that
// fills the LZW table quickly. With deferredClear the encoder goes on
// without a clear code once the table is full, as common encoders do.
std::string NoisyAnimation(int frames, int width, int height, bool deferredClear, uint32_t seed = 1);

} // namespace anigif
