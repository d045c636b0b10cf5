// Command-line plumbing shared by the subcommands: exit codes, errors that
// carry their exit code, option parsing, numbers, whole-file reads, writes
// through a temporary name, and the progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"

namespace resmod {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,   // bad command line
    kExitFile = 2,    // a file cannot be read or written
    kExitContent = 3, // a file's content is invalid
};

// Thrown inside the tool only (never across the library). file is the
// file the tool was working on when it failed (see FileScope), or empty;
// reason, when not empty, the reader's words for why the file is refused
// (also at the end of the message).
struct ToolError : std::runtime_error {
    ToolError(int c, const std::string& m, std::string f = "", std::string r = "")
        : std::runtime_error(m), code(c), file(std::move(f)), reason(std::move(r))
    {
    }
    int code;
    std::string file;
    std::string reason;
};

// Throws a ToolError naming the innermost FileScope's file.
[[noreturn]] void Fail(int code, const std::string& message, const std::string& reason = "");
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "1 frame", "3 frames", "2 libraries".
std::string Plural(int64_t n, const char* noun);

// While one lives, failures name its file (nested scopes: the innermost).
class FileScope {
public:
    explicit FileScope(const std::string& file);
    ~FileScope();
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;
};

// --verbose: the library's own log lines are shown on standard error.
void SetVerbose(bool on);
bool Verbose();
// --quiet: for scripts; no progress line, no "wrote" lines, no summaries.
// What a command was asked for, and every failure, still show.
void SetQuiet(bool on);
bool Quiet();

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

// "--help", "--json" and "--verbose" are known to every command (a command
// without a JSON report refuses --json itself). Unknown options and missing
// values are command-line errors.
Args ParseArgs(const std::string& command, const std::vector<std::string>& argv, std::initializer_list<OptSpec> specs);

// Decimal or 0x hexadecimal; false when the text is not a whole number.
bool ParseNumber(const std::string& text, int64_t* out);
int64_t NumberArg(const std::string& text, const char* what);

// The input name that means standard input.
constexpr const char kStdin[] = "-";
// The file an input argument names: the argument itself, or for "-" a copy
// of standard input (read once, whole, into a file of its own in the
// temporary folder, removed when resmod ends), since the readers and the
// library take files by name. Exit code 1 when standard input is a terminal.
std::string InputPath(const std::string& arg);
// How messages name a file: "-" for the copy of standard input, else path.
std::string ShownName(const std::string& path);

// Every input is opened without blocking and looked at before anything is
// read: a folder, FIFO, device or socket is exit code 2 ("it is a folder",
// "not a regular file"), so a FIFO under an input's name cannot hold the
// tool. OpenInput gives the opened file as a stream.
FILE* OpenInput(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// A regular file read whole into memory, so that a file cut or rewritten
// while the tool works on it cannot fault (as a mapping would, with
// SIGBUS). A file whose size changes while it is read is exit code 2,
// "changed while being read". Exit code 2 as for OpenInput otherwise.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ByteView bytes() const { return m_bytes; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// The output name that means standard output.
constexpr const char kStdout[] = "-";
// The file an output path is written to: the path itself when it is a
// regular file or missing, a symbolic link's final target (followed hop by
// hop, a relative target against the folder of the link that holds it); "-"
// as it is.
// Exit code 2 for a folder, device, FIFO or socket, which are never replaced.
std::string OutputFile(const std::string& path);
// Writes to a temporary name beside OutputFile(path) and renames it over
// that file, so a failed write leaves no partial file; "-" writes to
// standard output.
void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);
// A new temporary file for path, created exclusively (O_CREAT | O_EXCL |
// O_NOFOLLOW): "<file>.tmp-<pid>" beside OutputFile(path), or
// "<file>.tmp-<pid>-<n>" when something (a file, a planted link) already has
// that name, which is left alone; for "-" a new file in the temporary
// folder. The name is in *name; the caller closes the stream.
FILE* CreateTemp(const std::string& path, std::string* name);
// The same for writers that write by name (the library's saves): the file
// is made empty and closed, and the writer replaces it.
std::string TempNameFor(const std::string& path);
// Puts the temporary file in place (for "-" copies it to standard output
// and removes it).
void CommitTemp(const std::string& temp, const std::string& path);
void MakeDirs(const std::string& dir);
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string AbsolutePath(const std::string& path);
bool IsFile(const std::string& path);
// Whether s ends in tail, a lower-case ending, in any case.
bool EndsWithNoCase(const std::string& s, const char* tail);

// A progress line on stderr, shown only when stderr is a terminal.
class Progress {
public:
    explicit Progress(size_t total);
    ~Progress();
    void Step(size_t index, const std::string& what);
    void Done();

protected:
    // Replaces the line with text (when it is shown at all).
    void Show(const std::string& text);
    bool shown() const { return m_shown; }
    size_t total() const { return m_total; }

private:
    size_t m_total;
    bool m_shown;
    bool m_active = false;
};

// Prints "resmod: <message>" on stderr.
void Warn(const std::string& message);

} // namespace resmod
