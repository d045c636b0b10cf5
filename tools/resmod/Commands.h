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
    bool json; // has a JSON report (--json)
};

// The command table: every command is one row.
const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
// The program's --help text.
std::string ProgramHelp();
std::string VersionText(const Global& global);

} // namespace resmod
