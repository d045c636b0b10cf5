// resmod: a host of the ResourceModule2 library and a tool for its files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"

int main(int argc, char** argv)
{
    using namespace resmod;
    Global global;
    int i = 1;
    try {
        for (; i < argc && argv[i][0] == '-'; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::fputs(ProgramHelp().c_str(), stdout);
                return kExitOk;
            }
            if (a == "--version") {
                std::fputs(VersionText(global).c_str(), stdout);
                return kExitOk;
            }
            if (a == "--lib" && i + 1 < argc) {
                global.libPath = argv[++i];
                continue;
            }
            if (a.compare(0, 6, "--lib=") == 0) {
                global.libPath = a.substr(6);
                continue;
            }
            Fail(kExitUsage, Format("unknown option %s (see resmod --help)", a.c_str()));
        }
        if (i >= argc) {
            std::fputs(ProgramHelp().c_str(), stderr);
            return kExitUsage;
        }
        const std::string name = argv[i];
        for (const Command& c : Commands())
            if (name == c.name) {
                std::vector<std::string> rest(argv + i + 1, argv + argc);
                int code = c.run(global, rest);
                std::fflush(stdout);
                return code;
            }
        Fail(kExitUsage, Format("unknown command '%s' (see resmod --help)", name.c_str()));
    } catch (const ToolError& e) {
        std::fflush(stdout);
        Warn(e.what());
        return e.code;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Warn(Format("internal error: %s", e.what()));
        return kExitFile;
    }
}
