// resmod: a host of the ResourceModule2 library and a tool for its files.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "Tree.h"

namespace {

using namespace resmod;

// Whether the command line asks for a JSON report (before any "--").
bool WantsJson(const Command* command, const std::vector<std::string>& rest)
{
    // The command is still null when a global option or the command name itself was at fault, so
    // those failures give no JSON, whatever stands later on the line.
    if (!command || !command->json)
        return false;
    for (const std::string& a : rest) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

// A failure as a JSON document on standard output, beside the line on
// standard error.
void PrintJsonError(const ToolError& e)
{
    Node doc = Document("error");
    doc.Add("error", e.what());
    if (!e.reason.empty())
        doc.Add("reason", e.reason);
    doc.AddName("file", e.file);
    doc.Add("exit", e.code);
    std::string out = doc.Json();
    std::fwrite(out.data(), 1, out.size(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // These live outside the try so that the handlers can still ask WantsJson whether the failed
    // command was given --json.
    Global global;
    const Command* command = nullptr;
    std::vector<std::string> rest;
    try {
        int i = 1;
        // Global options end at the first argument without a leading dash. An empty argument also
        // ends them, since its first character is the terminating zero, and is then looked up as a
        // command name.
        for (; i < argc && argv[i][0] == '-'; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::fputs(ProgramHelp().c_str(), stdout);
                return kExitOk;
            }
            if (a == "--version") {
                // Options act in the order given, so a --lib counts here if it came before
                // --version.
                std::fputs(VersionText(global).c_str(), stdout);
                return kExitOk;
            }
            if (a == "--verbose" || a == "-v") {
                SetVerbose(true);
                continue;
            }
            if (a == "--quiet" || a == "-q") {
                SetQuiet(true);
                continue;
            }
            if (a == "--lib") {
                if (i + 1 >= argc)
                    Fail(kExitUsage, "option --lib needs a value: the path of libResourceModule2.so");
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
        command = FindCommand(argv[i]);
        if (!command)
            Fail(kExitUsage, Format("unknown command '%s' (see resmod --help)", argv[i]));
        // When the command name is the last argument, both ends of the range are equal and rest is
        // empty.
        rest.assign(argv + i + 1, argv + argc);
        int code = command->run(global, rest);
        std::fflush(stdout);
        return code;
    } catch (const ToolError& e) {
        // What the command already printed is flushed first, so it comes ahead of the error line
        // when both streams go to one place.
        std::fflush(stdout);
        Warn(e.what());
        if (WantsJson(command, rest))
            PrintJsonError(e);
        return e.code;
    } catch (const std::bad_alloc&) {
        // One line and exit code 2, whatever command ran out of memory.
        std::fflush(stdout);
        std::fputs("resmod: out of memory\n", stderr);
        // Building the document allocates too and may fail again; that second failure is dropped
        // so that the exit code still gets out.
        try {
            if (WantsJson(command, rest))
                PrintJsonError(ToolError(kExitFile, "out of memory"));
        } catch (const std::exception&) {
        }
        return kExitFile;
    } catch (const std::exception& e) {
        ToolError internal(kExitFile, Format("internal error: %s", e.what()));
        std::fflush(stdout);
        Warn(internal.what());
        if (WantsJson(command, rest))
            PrintJsonError(internal);
        return internal.code;
    }
}
