// The subcommands of resmod.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ResourceModule2.h"

namespace resmod {

struct Global {
    std::string libPath; // --lib
};

struct Command {
    const char* name;
    const char* summary;
    const char* usage; // the --help text after the summary
    int (*run)(const Global& global, const std::vector<std::string>& argv);
    bool json; // has a JSON report (--json)
};

// The command table: every command is one row.
const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
// The program's --help text.
std::string ProgramHelp();
std::string VersionText(const Global& global);

// What the commands share (each command's file uses them).
class Library;
struct Args;
class Node;
// The library, loaded once for the process (in a worker process: its own).
const Library& Lib(const Global& g);
// Fails as Lib does when there is no library to load, without loading it:
// before worker processes that load their own.
void FindLibrary(const Global& g);
// The options every command shares: true when --help was answered; --json
// is refused where the command has no JSON report.
bool CommonOptions(const Args& args);
void NeedPositional(const Args& args, size_t min, size_t max, const char* what);
int IntOption(const Args& args, const char* name, int def, int lo, int hi);
// -j N (--jobs): worker processes; default the number of cores.
int JobsOption(const Args& args);
// --root as an absolute path (default: the working directory).
std::string Root(const Args& args);
// The document as JSON with --json, else as text.
void Print(const Args& args, const Node& doc);
// "N done, M failed" on stderr.
void Summary(size_t done, size_t failed);

// The folder the game would run in for this table: the parent of the
// nearest folder named ResBin above it, else the table's own folder.
std::string TableRoot(const std::string& absFile);

// pack's writing, for every host of the tool's code: the pictures (names:
// how messages call them) into out, a .gsa through the library's
// SaveImageAni (tiles of options.tile pixels) or a frame file (.gso, .gsn)
// by BuildFrameFile, its frames split over options.dirs directions, each
// anchored at its bottom middle. Adds what it wrote to doc. Exit code 1 for
// a bad option, 3 for pictures the format cannot hold, 2 when out cannot be
// written.
struct PackOptions {
    int attrib = kAttrib8888;
    int tile = 64;
    int dirs = 1;
    uint32_t version = kFrameVersionNewest;
};
struct Picture;
struct LibExports;
void PackPictures(const LibExports& api, const std::string& out, const std::vector<Picture>& pictures,
                  const std::vector<std::string>& names, const PackOptions& options, Node& doc);

} // namespace resmod
