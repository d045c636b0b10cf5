// Command-line plumbing shared by the subcommands: exit codes, errors that
// carry their exit code, option parsing, numbers, whole-file reads, writes
// through a temporary name, and the progress line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace resmod {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,   // bad command line
    kExitFile = 2,    // a file cannot be read or written
    kExitContent = 3, // a file's content is invalid
};

// Thrown inside the tool only (never across the library).
struct ToolError : std::runtime_error {
    ToolError(int c, const std::string& m) : std::runtime_error(m), code(c) {}
    int code;
};

[[noreturn]] void Fail(int code, const std::string& message);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct OptSpec {
    const char* name;   // "--frame"
    bool value;         // takes a value
    const char* alias;  // "-o" or null
};

struct Args {
    std::string command;
    std::vector<std::string> pos;
    std::map<std::string, std::string> opts;
    bool Has(const std::string& name) const { return opts.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& def = "") const;
    // An integer option (decimal or 0x hex); def when absent.
    int64_t GetInt(const std::string& name, int64_t def) const;
};

// "--help" and "--json" are known to every command. Unknown options and
// missing values are command-line errors.
Args ParseArgs(const std::string& command, const std::vector<std::string>& argv, std::initializer_list<OptSpec> specs);

// Decimal or 0x hexadecimal; false when the text is not a whole number.
bool ParseNumber(const std::string& text, int64_t* out);
int64_t NumberArg(const std::string& text, const char* what);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Writes to "<path>.tmp-<pid>" in the same folder and renames it over path,
// so a failed write leaves no partial file.
void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);
// The temporary name WriteFileAtomic uses, for writers that need a path.
std::string TempNameFor(const std::string& path);
void CommitTemp(const std::string& temp, const std::string& path);
void MakeDirs(const std::string& dir);
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string AbsolutePath(const std::string& path);
bool IsFile(const std::string& path);

// A progress line on stderr, shown only when stderr is a terminal.
class Progress {
public:
    explicit Progress(size_t total);
    ~Progress();
    void Step(size_t index, const std::string& what);
    void Done();

private:
    size_t m_total;
    bool m_shown;
    bool m_active = false;
};

// Prints "resmod: <message>" on stderr.
void Warn(const std::string& message);

} // namespace resmod
