// The subcommands of resmod.
#pragma once

#include <string>
#include <vector>

namespace resmod {

struct Global {
    std::string libPath; // --lib
};

struct Command {
    const char* name;
    const char* summary;
    const char* usage; // the --help text after the summary
    int (*run)(const Global& global, const std::vector<std::string>& argv);
};

const std::vector<Command>& Commands();
// The program's --help text.
std::string ProgramHelp();
std::string VersionText(const Global& global);

} // namespace resmod
