// Pictures of images as the game would draw them: ID images through the
// image library (LoadImageImmediate and the frame getters, each frame's
// surface drawn through a Display handle), path images through the
// path-image factories and Draw; both composited by the reference Display.
#pragma once

#include <string>

#include "LibHost.h"
#include "Picture.h"
#include "Tree.h"

namespace resmod {

struct RenderChoice {
    bool sheet = false; // every frame, one row per direction, a thin grid between
    int dir = 0;
    int frame = 0;
};

// Where an image comes from: an ID under the host's root, or a file.
struct ImageSource {
    unsigned id = 0;      // ID road when not 0
    std::string path;     // path road (or a frame file given by path, then id is set too)
    std::string display;  // how messages name it
};

// Turns a command-line argument into a source: a number or a scene-object
// file name is an ID; an existing file is a path (a frame file then gets an
// ID: idOverride, else the one its name gives, else item 1).
ImageSource ResolveSource(Host& host, const std::string& arg, unsigned idOverride);

// Renders the source; meta receives what was drawn. Exit codes: 1 for a
// frame or direction out of range, 2 for a missing file, 3 for a file the
// library refuses.
Picture Render(Host& host, const ImageSource& source, const RenderChoice& choice, Node* meta);

constexpr Rgba kGridColour{96, 96, 96, 255};

} // namespace resmod
