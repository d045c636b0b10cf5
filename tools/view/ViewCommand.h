// `resmod view TREE`: the viewer window (or a headless run) over SDL2.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

namespace resmod {

extern const char kViewSummary[];
extern const char kViewUsage[];
int RunView(const Global& global, const std::vector<std::string>& argv);

} // namespace resmod
