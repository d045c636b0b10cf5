// resmod against inputs and outputs that a hostile or unlucky user sets up:
// a FIFO under an input's name, a file cut or swapped for a FIFO while the
// tool reads it, a link planted at the temporary name of an output, chains
// of relative links at -o. Every run has a time limit, so a hang is a
// failure (exit 124) and not a stuck suite; a crash shows as 128 + signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ShellText.h"
#include "support/FoundationTempDir.h"

namespace {

using tooltest::Quote;
using tooltest::Slurp;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// The shell runs `before` in cwd, then becomes resmod (so that $$ in
// `before` is resmod's process ID); with limit, resmod runs under timeout.
Outcome Resmod(const std::string& cwd, const std::vector<std::string>& args, const std::string& env = "",
           const std::string& before = "", bool limit = true)
{
    std::string cmd = "cd " + Quote(cwd) + " && ";
    if (!before.empty())
        cmd += before + " && ";
    cmd += "exec " + std::string(limit ? "timeout -k 5 30 " : "") + "env " + env + " " + Quote(RESMOD_EXE);
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    cmd += " >.out 2>.err";
    Outcome r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    r.out = Slurp(cwd + "/.out");
    r.err = Slurp(cwd + "/.err");
    return r;
}

// The shim that changes one file under the tool (InputShim.c). A tool built
// with AddressSanitizer accepts a library preloaded before its runtime.
std::string Shim(const std::string& what, const std::string& fileEnd)
{
    return "LD_PRELOAD=" + Quote(RESMOD_INPUT_SHIM) + " RESMOD_SHIM_DO=" + what + " RESMOD_SHIM_FILE=" +
           Quote(fileEnd) + " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string Joined(const std::vector<std::string>& args)
{
    std::string line = "resmod";
    for (const std::string& a : args)
        line += " " + a;
    return line;
}

mode_t KindOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tree = m_dir / "tree";
        Outcome r = Resmod(m_dir.Path().string(), {"sample", m_tree});
        ASSERT_EQ(0, r.code) << r.err;
        std::filesystem::create_directory(m_dir / "work");
    }
    std::string Work() const { return m_dir / "work"; }
    std::string In(const std::string& name) const { return Work() + "/" + name; }
    TempDir m_dir;
    std::string m_tree;
};

TEST_F(HostileInput, NoInputHangsOrKillsTheTool)
{
    ASSERT_EQ(0, mkfifo(In("pipe.gso").c_str(), 0644));
    // Every case runs in a folder with a FIFO where a record loader started
    // there would read its metadata library.
    std::filesystem::create_directories(In("ResBin/vmb"));
    ASSERT_EQ(0, mkfifo(In("ResBin/vmb/wyn_res.vmb").c_str(), 0644));
    const std::string png = In("one.png");
    ASSERT_EQ(0, Resmod(Work(), {"render", "0x1F010007", "--root", m_tree, "-o", png}).code);
    const std::string gsa = m_tree + "/anim/banner.gsa", gso = m_tree + "/object/CC/CC_MCH_0007.gso";
    struct Case {
        std::vector<std::string> args;
        std::string env;  // the shim's change, if any
        int code;
        std::string line; // a failure's one line on stderr; check's lines and a success on stdout
    } cases[] = {
        // A FIFO given by name is refused before anything is read from it.
        {{"info", "pipe.gso"}, "", 2, "cannot read pipe.gso: not a regular file"},
        {{"table", "pipe.gso"}, "", 2, "/pipe.gso: not a regular file"},
        {{"render", "pipe.gso", "-o", "x.png"}, "", 2, "cannot read pipe.gso: not a regular file"},
        {{"pack", "x.gso", png, "pipe.gso"}, "", 2, "cannot read pipe.gso: not a regular file; nothing written"},
        {{"tablerr", "pipe.gso"}, "", 2, "cannot read pipe.gso: not a regular file"},
        // A file swapped for a FIFO after the tool found it, just before it
        // opens it: given by name, and listed by check.
        {{"info", gso}, Shim("fifo", "/CC_MCH_0007.gso"), 2, gso + ": not a regular file"},
        {{"check", m_tree, "-j", "1"}, Shim("fifo", "/CC_MCH_0007.gso"), 3, gso + ": not a regular file"},
        // A file cut to nothing after the tool took its size (and, when it
        // mapped files, after it mapped this one).
        {{"info", gsa}, Shim("cut", "/banner.gsa"), 2, gsa + ": changed while being read"},
        {{"render", gsa, "-o", "x.png"}, Shim("cut", "/banner.gsa"), 2, gsa + ": changed while being read"},
        {{"check", m_tree, "-j", "1"}, Shim("cut", "/banner.gsa"), 3, gsa + ": changed while being read"},
        // The record loader starts where its tables are, never in the
        // working directory.
        {{"table", m_tree + "/ResBin/item.bin"}, "", 0, "table_name: ResBin/item.bin"},
        {{"check", m_tree, "-j", "1"}, "", 0, "12 good, 0 bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args) + (c.env.empty() ? "" : "  [" + c.env.substr(c.env.find("RESMOD_SHIM_DO")) + "]"));
        Outcome r = Resmod(Work(), c.args, c.env);
        EXPECT_EQ(c.code, r.code) << r.err;
        const std::string& text = c.args[0] == "check" || c.code == 0 ? r.out : r.err;
        EXPECT_TRUE(Contains(text, c.line)) << "no '" << c.line << "' in: " << text;
        if (c.args[0] != "check" && c.code != 0) {
            EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_FALSE(std::filesystem::exists(In("x.png")));
        EXPECT_FALSE(std::filesystem::exists(In("x.gso")));
        // The changed file is put back for the next case.
        std::error_code ec;
        for (const std::string& f : {gso, gsa})
            if (std::filesystem::exists(f + ".aside", ec))
                std::filesystem::rename(f + ".aside", f);
        if (std::filesystem::file_size(gsa) == 0) {
            ASSERT_EQ(0, Resmod(m_dir.Path().string(), {"sample", m_tree}).code);
        }
    }
}

TEST_F(HostileInput, ALinkAtTheTemporaryNameIsPassedOver)
{
    const std::string png = In("one.png");
    ASSERT_EQ(0, Resmod(Work(), {"render", "0x1F010007", "--root", m_tree, "-o", png}).code);
    const std::string picture = Slurp(png);
    struct Case {
        std::string out;
        std::vector<std::string> args;
    } cases[] = {
        {"r.png", {"render", "0x1F010007", "--root", m_tree, "-o", "r.png"}},
        {"p.gso", {"pack", "p.gso", png}},
        {"p.gsa", {"pack", "p.gsa", png}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        std::ofstream(In("victim")) << "keep me";
        // The link is planted at the name this very process would use.
        const std::string plant = "ln -s victim " + Quote(c.out) + ".tmp-$$ && ln -s victim " + Quote(c.out) + ".tmp-$$-1";
        Outcome r = Resmod(Work(), c.args, "", plant, false);
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_TRUE(Slurp(In("victim")) == "keep me") << "the link was followed";
        EXPECT_EQ(S_IFREG, KindOf(In(c.out))) << "the output became a link";
        if (c.out == "r.png") {
            EXPECT_TRUE(picture == Slurp(In(c.out)));
        } else {
            EXPECT_EQ(0, Resmod(Work(), {"info", c.out}).code);
        }
        // The planted links stay as they were; nothing else is left.
        int links = 0;
        for (const auto& e : std::filesystem::directory_iterator(Work())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(c.out + ".tmp-", 0) == 0) {
                EXPECT_EQ(S_IFLNK, KindOf(e.path().string())) << name;
                ++links;
                std::filesystem::remove(e.path());
            }
        }
        EXPECT_EQ(2, links);
    }
}

TEST_F(HostileInput, RelativeLinksAtTheOutputAreFollowedHopByHop)
{
    // top -> a/l1 -> ../b/l2 -> c/final.png: each target is taken from the
    // folder of the link that holds it. d is a link to the folder deep/er,
    // so d/../f.png is deep/f.png to the system, not ./f.png.
    for (const char* dir : {"a", "b/c", "deep/er"})
        std::filesystem::create_directories(In(dir));
    std::filesystem::create_symlink("a/l1", In("top"));
    std::filesystem::create_symlink("../b/l2", In("a/l1"));
    std::filesystem::create_symlink("c/final.png", In("b/l2"));
    std::filesystem::create_directory_symlink("deep/er", In("d"));
    std::filesystem::create_symlink("d/l3", In("via"));
    std::filesystem::create_symlink("../f.png", In("deep/er/l3"));
    const std::string png = In("one.png");
    ASSERT_EQ(0, Resmod(Work(), {"render", "0x1F010007", "--root", m_tree, "-o", png}).code);

    struct Case {
        std::vector<std::string> args;
        const char* written; // the file that gets the output
    } cases[] = {
        {{"render", "0x1F010007", "--root", m_tree, "-o", "top"}, "b/c/final.png"},
        {{"render", "0x1F010007", "--root", m_tree, "-o", In("top")}, "b/c/final.png"},
        {{"render", "0x1F010007", "--root", m_tree, "-o", "via"}, "deep/f.png"},
        {{"pack", "top", png}, nullptr}, // refused: the name must end in .gsa, .gso or .gsn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        std::error_code ec;
        std::filesystem::remove(In("b/c/final.png"), ec);
        std::filesystem::remove(In("deep/f.png"), ec);
        Outcome r = Resmod(Work(), c.args);
        if (!c.written) {
            EXPECT_EQ(1, r.code);
            continue;
        }
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_TRUE(Slurp(png) == Slurp(In(c.written))) << c.written << " does not hold the picture";
        for (const char* link : {"top", "a/l1", "b/l2", "via", "d", "deep/er/l3"})
            EXPECT_EQ(S_IFLNK, KindOf(In(link))) << link;
        EXPECT_FALSE(std::filesystem::exists(In("f.png")));
    }
    // Frame files and .gsa files through a chain too.
    std::filesystem::create_symlink("a/g1.gsa", In("top.gsa"));
    std::filesystem::create_symlink("../b/g2.gsa", In("a/g1.gsa"));
    std::filesystem::create_symlink("c/final.gsa", In("b/g2.gsa"));
    std::filesystem::create_symlink("d/g3.gso", In("via.gso"));
    std::filesystem::create_symlink("../f.gso", In("deep/er/g3.gso"));
    ASSERT_EQ(0, Resmod(Work(), {"pack", "top.gsa", png}).code);
    ASSERT_EQ(0, Resmod(Work(), {"pack", "via.gso", png}).code);
    EXPECT_EQ(S_IFREG, KindOf(In("b/c/final.gsa")));
    EXPECT_EQ(S_IFREG, KindOf(In("deep/f.gso")));
    EXPECT_EQ(0, Resmod(Work(), {"info", "top.gsa"}).code);
    EXPECT_EQ(0, Resmod(Work(), {"info", "via.gso"}).code);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Work()))
        EXPECT_FALSE(Contains(e.path().filename().string(), ".tmp-")) << e.path();

    // An input named through the folder link and "..": the system's
    // deep/f.gso, not a ./f.gso that the text seems to name.
    Outcome info = Resmod(Work(), {"info", "d/../f.gso"});
    EXPECT_EQ(0, info.code) << info.err;
}

} // namespace
