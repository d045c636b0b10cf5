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

int RunCheck(const Global& g, const std::vector<std::string>& argv);
extern const char kCheckUsage[];

} // namespace resmod
