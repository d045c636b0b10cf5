// Small sound files of every kind the library reads, built with the test
// writers: the generated seeds of the fuzz targets, and the files the
// truncation sweeps and fault-injection tests load.
#pragma once

#include <string>
#include <vector>

namespace fuzzsample {

struct Sample {
    std::string name; // a file name: what it shows, then the extension
    std::string bytes;
};

// Frame files of every version: direct and block surfaces, points, second
// surfaces, spans, pairs, a longer head, a null surface.
std::vector<Sample> FrameFiles();
// The "ext" companion for a frame file of `frames` frames: 3 points each.
std::string ExtFile(int frames);
// ".gsa" files: tiled (merged on load), single-tile block surfaces, 1555.
std::vector<Sample> GsaFiles();
// GIF files: one pixel, an animation with every disposal and transparency,
// local tables, a picture cut into tiles, extensions, GIF87a.
std::vector<Sample> GifFiles();
// Naked surface streams in a row: null image, direct and block surfaces.
std::vector<Sample> NakedStreams();
// Resource files of every head version, sorted by 1-, 2-, 4- and 8-byte
// keys; one without records.
std::vector<Sample> ResFiles();
std::vector<Sample> MetaLibs();
// Scene-object file names and near misses.
std::vector<Sample> FileNames();

// Where the frame file of an image ID lies below a VFile's root: its file
// name with '/' separators.
std::string FileNameOfID(unsigned id);

} // namespace fuzzsample
