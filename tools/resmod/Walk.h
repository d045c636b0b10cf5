// The walk of a tree: every entry under a folder ends as a file to read, an
// entry skipped for a reason, or an entry that could not be walked, each
// named. The walk opens folders only, relative to their parent (so paths
// longer than the system takes are walked too), never opens anything that
// is not a folder, keeps the names still to visit but not their paths, and
// holds few folders open: its memory grows with the tree's width and depth,
// and a low open-file limit slows it without losing a folder.
#pragma once

#include <string>
#include <vector>

namespace resmod {

struct WalkEntry {
    enum Kind {
        File,       // a regular file, or a link to one
        Skipped,    // not followed: a link to a folder
        NotChecked, // could not be read or is no regular file: a FIFO, a
                    // device, a socket, a link loop or a link to nothing,
                    // a folder that cannot be opened or read
    };
    std::string path; // starts with the folder walked
    Kind kind = File;
    std::string reason; // for Skipped and NotChecked
};

// Every entry under dir but its folders, sorted by path. Exit code 2 when
// dir itself cannot be read.
std::vector<WalkEntry> WalkTree(const std::string& dir);

} // namespace resmod
