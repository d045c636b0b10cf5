/*
 * Gives the subcommands their option parsing, file input and output, messages and progress line.
 * Failures go through Fail, which throws a ToolError carrying an exit code and the innermost file
 * on the calling thread's FileScope stack. Input files are opened by OpenRegular, which judges the
 * opened descriptor; standard input is first copied to a temporary file by InputPath, so that it
 * can be read by name. Output runs from CreateTemp to CommitTemp, both of which resolve links
 * through OutputFile, and ends in a rename. The standard input copy and the verbose and quiet
 * flags are shared by the whole process, so ParseArgs must run before code that asks Verbose or
 * Quiet.
 */
#include "Cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Gbk.h"

namespace resmod {

namespace {

// The FileScope stack of each thread: the viewer's loader thread opens files
// through the host's VFile while the host thread works on others.
thread_local std::vector<std::string> g_files;
// Shared by all threads, unlike g_files. ParseArgs only turns these two flags on, so one set by an
// earlier parse stays set.
bool g_verbose = false;
bool g_quiet = false;

// The copy of standard input; removed by the process that made it (never
// by a worker process forked from it).
struct StdinCopy {
    // An empty file name means that no copy has been made yet; InputPath and ShownName both test
    // for that.
    std::string dir, file;
    pid_t owner = 0;
    ~StdinCopy()
    {
        // A forked worker inherits this object and may run the destructor on exit; comparing
        // process IDs keeps it from deleting a file its parent still reads.
        if (!file.empty() && getpid() == owner) {
            // The file goes first, because rmdir removes only an empty folder.
            std::remove(file.c_str());
            rmdir(dir.c_str());
        }
    }
} g_stdin;

} // namespace

// Arguments other than "-" come back unchanged, so a caller can pass any input argument through
// here.
std::string InputPath(const std::string& arg)
{
    if (arg != kStdin)
        return arg;
    // Standard input can be consumed only once, so a second "-" gets the copy made for the first.
    if (!g_stdin.file.empty())
        return g_stdin.file;
    if (isatty(0))
        Fail(kExitUsage, "- reads a file from standard input, which is a terminal here (pipe or redirect the file "
                         "into resmod)");
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "resmod-stdin-XXXXXX").string();
    if (!mkdtemp(&tmpl[0]))
        Fail(kExitFile, Format("cannot make a temporary folder %s: %s", tmpl.c_str(), std::strerror(errno)));
    // The names and the owner are recorded before the file is opened, so that the destructor can
    // remove what exists when a later step fails.
    g_stdin.dir = tmpl;
    g_stdin.file = tmpl + "/stdin";
    g_stdin.owner = getpid();
    FILE* out = std::fopen(g_stdin.file.c_str(), "wb");
    if (!out)
        Fail(kExitFile, Format("cannot write %s: %s", g_stdin.file.c_str(), std::strerror(errno)));
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal that interrupts the read is no error; the read is tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // The write stands before "&& ok", so it runs for each block, and an earlier failure is
        // still remembered at the end.
        ok = std::fwrite(buf, 1, size_t(n), out) == size_t(n) && ok;
    }
    // Buffered bytes may reach the disk only in fclose, so its result counts as part of the copy.
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        Fail(kExitFile, "cannot read standard input");
    return g_stdin.file;
}

std::string ShownName(const std::string& path)
{
    // Both forms are compared because a command may have made the path absolute before it names
    // the file in a message.
    if (!g_stdin.file.empty() && (path == g_stdin.file || AbsolutePath(path) == g_stdin.file))
        return kStdin;
    return path;
}

void Fail(int code, const std::string& message, const std::string& reason)
{
    throw ToolError(code, message, g_files.empty() ? "" : g_files.back(), reason);
}

// Scopes must end in the reverse order of their making and on the thread that made them, since the
// destructor pops whatever is last on its own thread's stack.
FileScope::FileScope(const std::string& file) { g_files.push_back(file); }

FileScope::~FileScope() { g_files.pop_back(); }

void SetVerbose(bool on) { g_verbose = on; }

bool Verbose() { return g_verbose; }

void SetQuiet(bool on) { g_quiet = on; }

bool Quiet() { return g_quiet; }

std::string Plural(int64_t n, const char* noun)
{
    std::string word = noun;
    if (n != 1) {
        // A final y after a consonant becomes "ies": "library" gives "libraries", while "key"
        // gives "keys". The size test protects the look at the letter before the last. Zero takes
        // the plural too.
        const bool y = word.size() > 1 && word.back() == 'y' && !std::strchr("aeiou", word[word.size() - 2]);
        word = y ? word.substr(0, word.size() - 1) + "ies" : word + "s";
    }
    return Format("%lld %s", (long long)n, word.c_str());
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    // This pass only measures. A negative result is a formatting error and leaves the returned
    // string empty.
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating zero: for "abc" n is 3, the buffer holds 4 bytes,
        // and the last resize cuts it back to 3.
        out.resize(size_t(n) + 1);
        std::vsnprintf(&out[0], out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return out;
}

std::string Args::Get(const std::string& name, const std::string& def) const
{
    auto it = opts.find(name);
    // An option that is present without a value is stored as an empty string, so def stands only
    // for an absent option.
    return it == opts.end() ? def : it->second;
}

int64_t Args::GetInt(const std::string& name, int64_t def) const
{
    auto it = opts.find(name);
    if (it == opts.end())
        return def;
    return NumberArg(it->second, name.c_str());
}

// Sorts argv into positional arguments and options. Options are stored under their long names, so
// "-o x" and "--output x" fill the same entry, and a repeated option keeps its last value.
Args ParseArgs(const std::string& command, const std::vector<std::string>& argv, std::initializer_list<OptSpec> specs)
{
    std::vector<OptSpec> all(specs);
    all.push_back({"--help", false, "-h"});
    all.push_back({"--json", false, nullptr});
    all.push_back({"--verbose", false, "-v"});
    all.push_back({"--quiet", false, "-q"});
    Args args;
    args.command = command;
    bool optionsEnd = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // A lone "-" has size 1 and so counts as positional, which lets it stand for standard
        // input. After "--" everything is positional.
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            args.pos.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        size_t eq = a.find('=');
        // Only a long option is split, at its first "=", so --output=a=b has the value "a=b".
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptSpec* opt = nullptr;
        for (const OptSpec& s : all)
            if (name == s.name || (s.alias && name == s.alias))
                opt = &s;
        // A short option with its value joined on: -j4.
        for (const OptSpec& s : all)
            if (!opt && s.value && s.alias && std::strlen(s.alias) == 2 && a.compare(0, 2, s.alias) == 0 &&
                a.size() > 2 && a[1] != '-') {
                // For "-j4" the exact match above found nothing; the two-character alias "-j" fits
                // and the value becomes "4". The !opt test lets the first fitting alias win.
                opt = &s;
                value = a.substr(2);
                inlineValue = true;
            }
        if (!opt) {
            // A negative number is a value, not an option.
            int64_t n;
            // This comes after the option lookup, so "-5" turns into a positional argument only
            // when no option claims it.
            if (ParseNumber(a, &n)) {
                args.pos.push_back(a);
                continue;
            }
            Fail(kExitUsage, Format("%s: unknown option %s (see resmod %s --help)", command.c_str(), name.c_str(),
                                    command.c_str()));
        }
        if (opt->value && !inlineValue) {
            if (i + 1 >= argv.size())
                Fail(kExitUsage, Format("%s: option %s needs a value", command.c_str(), opt->name));
            // The next argument is taken whatever it begins with, which is what makes "--dir -1"
            // and "-o -" work.
            value = argv[++i];
        } else if (!opt->value && inlineValue) {
            Fail(kExitUsage, Format("%s: option %s takes no value", command.c_str(), opt->name));
        }
        args.opts[opt->name] = value;
    }
    if (args.Has("--verbose"))
        SetVerbose(true);
    if (args.Has("--quiet"))
        SetQuiet(true);
    return args;
}

// Reads an optional minus, an optional 0x and then the digits, so "-0x10" gives -16. *out is
// written only on success.
bool ParseNumber(const std::string& text, int64_t* out)
{
    if (text.empty())
        return false;
    const char* s = text.c_str();
    bool neg = false;
    if (*s == '-') {
        neg = true;
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Refuses "-" and "0x" with nothing after them, which strtoull would report as zero.
    if (!*s)
        return false;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, base);
    // A character left at end means trailing text, as in "12a". The cap at INT64_MAX keeps the
    // negation below within range; it also refuses the lowest 64-bit value, -9223372036854775808.
    if (errno || *end || v > uint64_t(INT64_MAX))
        return false;
    *out = neg ? -int64_t(v) : int64_t(v);
    return true;
}

int64_t NumberArg(const std::string& text, const char* what)
{
    int64_t v = 0;
    if (!ParseNumber(text, &v))
        Fail(kExitUsage, Format("%s: '%s' is not a number", what, text.c_str()));
    return v;
}

namespace {

// The file opened read-only without blocking (a FIFO's open would wait for
// a writer), looked at, then set back to blocking reads.
int OpenRegular(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // opened by name from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        Fail(kExitFile, Format("cannot read %s: %s", path.c_str(), std::strerror(errno)));
    struct stat st;
    const char* wrong = nullptr;
    // The descriptor is examined, not the name, so the answer holds for the very file that will be
    // read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0)
        wrong = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        wrong = "it is a folder";
    else if (!S_ISREG(st.st_mode))
        wrong = "not a regular file";
    else if (fcntl(fd, F_SETFL, 0) != 0)
        wrong = std::strerror(errno);
    if (wrong) {
        // Nothing owns the descriptor yet, so it has to be closed before Fail throws.
        close(fd);
        Fail(kExitFile, Format("cannot read %s: %s", path.c_str(), wrong));
    }
    return fd;
}

} // namespace

FILE* OpenInput(const std::string& path)
{
    FileScope scope(path);
    const int fd = OpenRegular(path);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        // close may change errno, so the reason is saved first.
        const int err = errno;
        close(fd);
        Fail(kExitFile, Format("cannot read %s: %s", path.c_str(), std::strerror(err)));
    }
    return f;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    return InputFile(path).Take();
}

InputFile::InputFile(const std::string& path)
{
    FileScope scope(path);
    const int fd = OpenRegular(path);
    // Closes the descriptor on each way out of the constructor, the throwing ones included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        Fail(kExitFile, Format("cannot read %s: %s", path.c_str(), std::strerror(errno)));
    const size_t size = size_t(st.st_size);
    try {
        // One byte more than the size, so that a file that grew is seen.
        m_bytes.resize(size + 1);
    } catch (const std::bad_alloc&) {
        Fail(kExitFile, Format("cannot read %s: no memory for its %zu bytes", path.c_str(), size));
    }
    size_t got = 0;
    // For a file of 100 bytes the buffer has 101. An unchanged file ends with got at 100, one that
    // grew fills all 101, and one cut to 60 stops at 60; both of the latter differ from size and
    // are refused.
    while (got < m_bytes.size()) {
        const ssize_t n = read(fd, m_bytes.data() + got, m_bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(kExitFile, Format("cannot read %s: %s", path.c_str(), std::strerror(errno)));
        if (n == 0)
            break;
        got += size_t(n);
    }
    if (got != size)
        Fail(kExitFile, Format("cannot read %s: changed while being read (%zu bytes of %zu)", path.c_str(), got, size));
    // Drops the spare byte, so that bytes() covers the file's content alone.
    m_bytes.resize(size);
}

std::string OutputFile(const std::string& path)
{
    if (path == kStdout)
        return path;
    FileScope scope(path);
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        // lstat looks at the link itself, so each hop of a chain is seen and judged in turn.
        if (lstat(target.c_str(), &st) != 0) {
            // A missing parent folder gives ENOENT as well; in that case creating the temporary
            // file fails later.
            if (errno == ENOENT)
                return target; // a new file (or the missing target of a link)
            Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), std::strerror(errno)));
        }
        if (S_ISREG(st.st_mode))
            return target;
        if (!S_ISLNK(st.st_mode)) {
            const char* what = S_ISDIR(st.st_mode)                        ? "a folder"
                               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                               : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                               : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                            : "not a regular file";
            Fail(kExitFile, Format("cannot write %s: it is %s (give a file name, or - for standard output)",
                                   path.c_str(), what));
        }
        // Ends a chain that loops, such as a link to a link that points back, with the error text
        // the system uses for it.
        if (hops == 40)
            Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), std::strerror(ELOOP)));
        char link[4096];
        ssize_t n = readlink(target.c_str(), link, sizeof link);
        // readlink neither terminates the text nor reports that it was cut, so a completely filled
        // buffer is treated as too long.
        if (n < 0 || size_t(n) >= sizeof link)
            Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), std::strerror(n < 0 ? errno : ENAMETOOLONG)));
        link[n] = 0;
        // A relative target is taken from the folder of the link that holds
        // it; the text is joined, not simplified, so that ".." after a link
        // to a folder leads where the system takes it.
        target = link[0] == '/' ? std::string(link) : DirName(target) + "/" + link;
    }
}

FILE* CreateTemp(const std::string& path, std::string* name)
{
    FileScope scope(path);
    int fd = -1;
    if (path == kStdout) {
        // mkstemp picks an unused name and opens the file exclusively in one step, writing the
        // name into the template.
        std::string tmpl = (std::filesystem::temp_directory_path() / "resmod-out-XXXXXX").string();
        fd = mkstemp(&tmpl[0]);
        if (fd < 0)
            Fail(kExitFile, Format("cannot make a temporary file %s: %s", tmpl.c_str(), std::strerror(errno)));
        *name = tmpl;
    } else {
        // Never through what is there already: a name someone else holds,
        // a link planted at it above all, is passed over for the next.
        const std::string base = OutputFile(path) + ".tmp-" + std::to_string(getpid());
        // Tries the plain name, then "-1" up to "-99", a hundred names in all; an error other than
        // EEXIST stops at once. The names lie beside the resolved target, so the later rename
        // stays within one folder.
        for (int n = 0; fd < 0; ++n) {
            const std::string candidate = n ? base + "-" + std::to_string(n) : base;
            fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            const int err = errno;
            if (fd >= 0)
                *name = candidate;
            else if (err != EEXIST || n == 99)
                Fail(kExitFile, Format("cannot write %s: %s", path.c_str(),
                                       err == EEXIST ? "every temporary name beside it is taken" : std::strerror(err)));
        }
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        std::remove(name->c_str());
        Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), std::strerror(err)));
    }
    return f;
}

// The empty file stays behind to hold the name; the caller has to pass it to CommitTemp or remove
// it.
std::string TempNameFor(const std::string& path)
{
    std::string name;
    std::fclose(CreateTemp(path, &name));
    return name;
}

namespace {

bool WriteAll(FILE* f, const void* data, size_t size)
{
    // An empty vector may have a null data pointer, so a size of zero succeeds without calling
    // fwrite.
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

} // namespace

// Takes over the temporary file: after success or a ToolError nothing is left under its name.
void CommitTemp(const std::string& temp, const std::string& path)
{
    FileScope scope(path);
    if (path == kStdout) {
        std::vector<uint8_t> bytes;
        try {
            bytes = ReadFileBytes(temp);
        } catch (const ToolError&) {
            std::remove(temp.c_str());
            throw;
        }
        // The bytes are in memory by now, so the file can go before the write; a failing standard
        // output then leaves nothing behind.
        std::remove(temp.c_str());
        WriteFileAtomic(path, bytes);
        return;
    }
    std::string target;
    try {
        target = OutputFile(path); // again: the path may have changed meanwhile
    } catch (const ToolError&) {
        std::remove(temp.c_str());
        throw;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the complete
    // new one.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        std::remove(temp.c_str());
        Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), std::strerror(err)));
    }
}

void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FileScope scope(path);
    if (path == kStdout) {
        // The flush makes a full disk or a closed pipe show up here, where it can still set the
        // exit code.
        if (!WriteAll(stdout, bytes.data(), bytes.size()) || std::fflush(stdout) != 0)
            Fail(kExitFile, "cannot write to standard output");
        return;
    }
    std::string temp;
    FILE* f = CreateTemp(path, &temp);
    bool ok = WriteAll(f, bytes.data(), bytes.size());
    // fclose stands first so that the stream is closed even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(temp.c_str());
        Fail(kExitFile, Format("cannot write %s: write error", path.c_str()));
    }
    CommitTemp(temp, path);
}

void MakeDirs(const std::string& dir)
{
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A folder that exists already is no error; the second test catches a path that is something
    // other than a folder.
    if (ec || !std::filesystem::is_directory(dir))
        Fail(kExitFile, Format("cannot create folder %s: %s", dir.c_str(), ec ? ec.message().c_str() : "not a folder"));
}

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string DirName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    // Backslashes separate too, so a Windows-style path also yields its last part.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    // ".." is left for the system to take: after a link to a folder it
    // leads out of the folder the link points to, which no reading of the
    // text can tell.
    for (const auto& part : p)
        if (part == "..")
            return p.string();
    // Without ".." the text can be tidied with no change of meaning: "./a//b" becomes the working
    // directory followed by "/a/b".
    return p.lexically_normal().string();
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool EndsWithNoCase(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i])
            return false;
    return true;
}

// Whether the line shows is settled once, here, so --quiet must have been parsed before a Progress
// is made.
Progress::Progress(size_t total) : m_total(total), m_shown(total > 1 && isatty(2) && !Quiet()) {}

Progress::~Progress() { Done(); }

void Progress::Step(size_t index, const std::string& what)
{
    if (m_shown)
        Show(Format("[%zu/%zu] %s", index + 1, m_total, what.c_str()));
}

void Progress::Show(const std::string& text)
{
    if (!m_shown)
        return;
    // The carriage return goes to the first column and the escape sequence clears to the end of
    // the line, so a shorter text leaves no remains of a longer one.
    std::fprintf(stderr, "\r\033[K%s", ShownText(text).c_str());
    std::fflush(stderr);
    m_active = true;
}

void Progress::Done()
{
    // Erases only a line that was really drawn, so callers may call Done before each ordinary
    // output and again at the end.
    if (m_active) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_active = false;
    }
}

void Warn(const std::string& message)
{
    std::fflush(stdout); // keeps the order when both streams go to one file
    // Starts on a clean line when a progress line may be showing.
    std::fprintf(stderr, "%sresmod: %s\n", isatty(2) ? "\r\033[K" : "", ShownText(message).c_str());
}

} // namespace resmod
