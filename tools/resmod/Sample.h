// The sample resource tree: frame files of several versions and pixel
// formats for the scene-object, character, magic and item families, a tiled
// ".gsa" animation, two GIF files, a resource table with the metadata
// library, and a "tablerr.log" written by the library itself.
#pragma once

#include <string>
#include <vector>

#include "LibHost.h"
#include "Picture.h"

namespace resmod {

// One image of the tree that `render` can show: by ID or by path.
struct SampleImage {
    const char* label; // short name, also the PNG name of the demo
    unsigned id;       // 0 for a path image
    const char* path;  // relative path of the file
    const char* what;  // one line for people
};
const std::vector<SampleImage>& SampleImages();

struct WrittenFile {
    std::string path; // relative to the tree
    std::string what;
    bool ok;
    std::string error;
};

// Writes the tree under dir (created when missing). Each file is written
// through a temporary name; a file that fails does not stop the others.
std::vector<WrittenFile> WriteSampleTree(Host& host, const std::string& dir);

// The pictures the sample frames are made from (direction d, frame f of
// the image, counted from 0; g is the frame's number in the whole image).
Picture GrassFrame(int d, int g);
Picture TreeFrame(int g);
Picture HouseFrame(int g);  // drawn at 4x4-block resolution
Picture HeroFrame(int d, int g);
Picture SparkFrame(int g);  // two colours and one alpha per block
Picture PotionFrame();
Picture BannerFrame(int g);

} // namespace resmod
