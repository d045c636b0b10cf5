// resmod view run as a user runs it, on the sample tree: headless runs with
// --frames/--shot/--keys, and the same script in a real window under Xvfb,
// whose screenshot must equal the headless one.
#include <gtest/gtest.h>

#include <png.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/FoundationTempDir.h"

namespace {

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Outcome {
    int code = -1;
    std::string out;
};

// Runs resmod with env in front (e.g. "env -u DISPLAY"); stdout kept.
Outcome Resmod(const std::string& env, const std::vector<std::string>& args, const std::string& cwd)
{
    std::string cmd = "cd " + Quote(cwd) + " && " + env + " " + Quote(RESMOD_EXE);
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    const std::string out = cwd + "/.stdout";
    cmd += " >" + Quote(out) + " 2>" + Quote(cwd + "/.stderr");
    Outcome r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    bool Read(const std::string& path)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            return false;
        image.format = PNG_FORMAT_RGBA;
        w = int(image.width);
        h = int(image.height);
        px.resize(PNG_IMAGE_SIZE(image));
        const bool ok = png_image_finish_read(&image, nullptr, px.data(), 0, nullptr) != 0;
        png_image_free(&image);
        return ok;
    }
    std::vector<int> At(int x, int y) const
    {
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Differing pixels of two shots of the same size.
int Differences(const Shot& a, const Shot& b)
{
    int n = 0;
    for (size_t i = 0; i + 3 < a.px.size() && a.px.size() == b.px.size(); i += 4)
        n += a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2];
    return n;
}

constexpr const char kHeadless[] = "env -u DISPLAY -u WAYLAND_DISPLAY";
const std::vector<int> kBackground{24, 26, 34, 255};
const std::vector<int> kSelection{255, 208, 64, 255};

class ViewRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Resmod("", {"sample", m_dir / "tree"}, m_dir.Path().string()).code, 0);
    }
    // A headless scripted run; its status line and shot.
    Outcome View(const std::string& env, const std::string& shot, const std::string& keys,
             const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args{"view", m_dir / "tree", "--frames", "24", "--settle", "--shot", shot};
        if (!keys.empty()) {
            args.push_back("--keys");
            args.push_back(keys);
        }
        args.insert(args.end(), more.begin(), more.end());
        return Resmod(env, args, m_dir.Path().string());
    }
    TempDir m_dir;
};

TEST_F(ViewRun, HeadlessShotShowsTheGridAndRepeatsExactly)
{
    const Outcome a = View(kHeadless, m_dir / "a.png", "");
    ASSERT_EQ(a.code, 0) << a.out;
    // The status line names the selected image: the first scene object, with
    // every ID image of the sample tree cached.
    EXPECT_NE(a.out.find("0x1F010007 object/CC/CC_MCH_0007.gso"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("DIR 1/2"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("CACHE 6"), std::string::npos) << a.out;
    Shot sa;
    ASSERT_TRUE(sa.Read(m_dir / "a.png"));
    EXPECT_EQ(sa.w, 640);
    EXPECT_EQ(sa.h, 480);
    EXPECT_EQ(sa.At(0, 0), kSelection) << "the selection frame of the first cell";
    EXPECT_EQ(sa.At(639, 300), kBackground);
    // Grass at the middle of the first cell, its frame drawn over the background.
    EXPECT_NE(sa.At(64, 60), kBackground);

    const Outcome b = View(kHeadless, m_dir / "b.png", "");
    ASSERT_EQ(b.code, 0);
    Shot sb;
    ASSERT_TRUE(sb.Read(m_dir / "b.png"));
    EXPECT_EQ(Differences(sa, sb), 0) << "a settled scripted run draws the same picture every time";
}

TEST_F(ViewRun, KeysMoveTheSelectionOpenAndZoom)
{
    const struct {
        const char* keys;
        const char* status; // part of the status line
    } cases[] = {
        {"right", "0x3009000C object/SM/SM_TXZ_0012.gso"},
        {"right right right d", "DIR 2/4"},
        {"down right right right enter + +", "anim/spin.gif  FRAME"},
        {"down right right right enter + +", "ZOOM 4"},
        {"down right enter + + +", "STREAM"},
        {"down right right g", "GRAY"},
        {"space", "PAUSED"},
        {"left left up", "CC_MCH_0007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const Outcome r = View(kHeadless, m_dir / "k.png", c.keys);
        ASSERT_EQ(r.code, 0);
        EXPECT_NE(r.out.find(c.status), std::string::npos) << r.out;
    }
    // Q ends the run before its frames are done; the shot is the last frame drawn.
    const Outcome q = View(kHeadless, m_dir / "q.png", "enter q");
    EXPECT_EQ(q.code, 0);
    Shot sq;
    ASSERT_TRUE(sq.Read(m_dir / "q.png"));
    EXPECT_NE(sq.At(0, 0), kSelection) << "the full view has no grid";
}

TEST_F(ViewRun, BadArgumentsAreUsageOrFileErrors)
{
    EXPECT_EQ(View(kHeadless, m_dir / "x.png", "jump").code, 1);
    EXPECT_EQ(View(kHeadless, m_dir / "x.png", "", {"--size", "10x10"}).code, 1);
    EXPECT_EQ(Resmod(kHeadless, {"view", m_dir / "none", "--frames", "2"}, m_dir.Path().string()).code, 2);
    EXPECT_EQ(View(kHeadless, m_dir / "x.png", "", {"--json"}).code, 1) << "view has no JSON report";
    EXPECT_FALSE(std::ifstream(m_dir / "x.png").good());
}

TEST_F(ViewRun, AWindowWithNoDisplayIsRefusedAtOnce)
{
    // Interactive, and scripted in a window: both need a display. The time
    // limit turns the old silent wait into a failure (124).
    const std::string env = "timeout -k 5 30 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";
    const std::vector<std::vector<std::string>> runs = {
        {"view", m_dir / "tree"},
        {"view", m_dir / "tree", "--frames", "3", "--window"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.size());
        const Outcome r = Resmod(env, args, m_dir.Path().string());
        EXPECT_EQ(r.code, 2);
        std::ifstream err(m_dir / ".stderr");
        const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("resmod: view: no display; use --frames N --shot FILE\n"), std::string::npos) << text;
    }
}

// An X server of our own when the CI gives none (RM2_TEST_DISPLAY): Xvfb
// picks a free display and writes its number to a pipe; ended by its PID.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the number and the newline in two writes and ends
        // itself when the second finds the pipe closed: read the whole line.
        std::string line;
        char c = 0;
        while (m_pid > 0 && line.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        if (!line.empty() && c == '\n')
            m_display = ":" + line;
    }
    ~Xvfb()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

bool XvfbInstalled() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

TEST_F(ViewRun, WindowUnderXvfbDrawsWhatTheHeadlessRunDraws)
{
    std::string display;
    std::unique_ptr<Xvfb> own;
    if (const char* given = std::getenv("RM2_TEST_DISPLAY"); given && *given) {
        display = given;
    } else {
        if (!XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh xvfb) and RM2_TEST_DISPLAY is not set";
        own = std::make_unique<Xvfb>();
        display = own->display();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }
    const std::string keys = "right right right d enter + . .";
    const Outcome h = View(kHeadless, m_dir / "headless.png", keys);
    ASSERT_EQ(h.code, 0);
    // Under the sanitizers the window run also loads the system's D-Bus library.
    const std::string env = "env DISPLAY=" + display + " SDL_VIDEODRIVER=x11 LSAN_OPTIONS=suppressions=" +
                            std::string(VIEW_LSAN_SUPPRESSIONS);
    const Outcome w = View(env, m_dir / "window.png", keys, {"--window"});
    ASSERT_EQ(w.code, 0) << "the window run failed on display " << display;
    EXPECT_EQ(w.out.substr(0, w.out.find('\n')), h.out.substr(0, h.out.find('\n'))) << "the status lines";
    Shot sh, sw;
    ASSERT_TRUE(sh.Read(m_dir / "headless.png"));
    ASSERT_TRUE(sw.Read(m_dir / "window.png"));
    ASSERT_EQ(sw.w, sh.w);
    ASSERT_EQ(sw.h, sh.h);
    EXPECT_EQ(Differences(sw, sh), 0);
}

} // namespace
