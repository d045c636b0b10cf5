// Files as the library reads them: one file for `info`, a whole tree for
// `check`.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"
#include "LibHost.h"
#include "Tree.h"

namespace resmod {

// The tool's reading of a file (or of an ID's frame file under the host's
// root) and, for frame files, .gsa and GIF files, whether the library loads
// it. Exit code 3 with the reason when either refuses it.
Node InspectWithLibrary(Host& host, const std::string& arg);

// The check of a tree: the --json document, and its lines for people (one
// per bad, not checked or named skipped entry, path order). jobs worker
// processes (1: this process). Exit code 2 when tree is no folder.
struct CheckReport {
    Node doc;
    std::vector<std::string> lines;
    size_t files = 0, good = 0, bad = 0, unread = 0, skipped = 0;
    double rate = 0; // files per second
    int workers = 1;
};
CheckReport CheckTree(const Global& g, const std::string& tree, int jobs);

int RunCheck(const Global& g, const std::vector<std::string>& argv);
extern const char kCheckUsage[];

} // namespace resmod
