// Path lookup and file operations of the platform layer, in a temporary
// directory of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/FoundationTempDir.h"
#include "platform/Platform.h"

namespace {

// Appends exactly the n bytes that each fread reports, so zero bytes in the content survive and a
// short last chunk adds nothing stale from buf. The loop ends on a zero count, which end of file
// and a read error both give. The stream stays open; the caller closes it.
std::string ReadAll(FILE* f)
{
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    return s;
}

// Opens the path for reading and answers its content, or "<absent>".
std::string OpenAndRead(const std::string& path, FILE* (*open)(const char*, const char*) = &platform::OpenFile)
{
    FILE* f = open(path.c_str(), "rb");
    if (!f)
        return "<absent>";
    std::string s = ReadAll(f);
    std::fclose(f);
    return s;
}

class PathLookup : public ::testing::Test {
protected:
    // Runs before each test on a fixture object of its own, so a test may overwrite, delete or
    // move these files without disturbing the next one.
    void SetUp() override
    {
        // Directories and names mix upper and lower case, so that a lookup spelled differently has
        // something to resolve.
        dir.Write("ResBin/VMB/Wyn_Res.vmb", "metalib");
        dir.Write("Dump/ImageLib.log", "dump");
#ifndef _WIN32
        // Names that only a case-sensitive file system holds side by side,
        // and raw GBK bytes as names.
        dir.Write("Data/item.tab", "lower");
        dir.Write("Data/Item.tab", "upper");
        dir.Write("Gbk/\x81\x5c.txt", "trail backslash");   // one two-byte character, trail byte '\'
        // 0x61 and 0x41 are 'a' and 'A' in ASCII. A case fold that went byte by byte would let the
        // name with 0x41 match this file, and the lookup table below expects "<absent>" for it.
        dir.Write("Gbk/\x81\x61.txt", "trail small letter"); // trail byte 'a'
#endif
    }
    std::string Root() const { return dir.Path().string(); }
    TempDir dir;
};

TEST_F(PathLookup, BackslashesAndLetterCaseReachTheFile)
{
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {
        {"ResBin\\vmb/wyn_res.vmb", "metalib"},
        {"ResBin\\vmb\\wyn_res.vmb", "metalib"},
        {"resbin/VMB/WYN_RES.VMB", "metalib"},
        {"ResBin/VMB/Wyn_Res.vmb", "metalib"},
        {"Dump\\imagelib.LOG", "dump"},
        {"ResBin\\vmb\\absent.vmb", "<absent>"},
        {"NoDir\\wyn_res.vmb", "<absent>"},
#ifndef _WIN32
        // An exact name wins over its case-insensitive twins.
        {"Data\\item.tab", "lower"},
        {"Data\\Item.tab", "upper"},
        // The bytes of a two-byte character are neither separators nor letters.
        {"Gbk\\\x81\x5c.txt", "trail backslash"},
        {"gbk\\\x81\x5c.TXT", "trail backslash"},
        {"Gbk\\\x81\x41.txt", "<absent>"},
        {"Gbk\\\x81\x61.txt", "trail small letter"},
#endif
    };
    // Both opens for reading find files alike (the one for regular files
    // only tries the name as given first).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenAndRead(Root() + "/" + c.path), c.content);
        EXPECT_EQ(OpenAndRead(Root() + "/" + c.path, &platform::OpenRegularFile), c.content);
    }
}

#ifndef _WIN32
// Case twins and no exact match: the smallest name (bytewise) is taken, for
// files and folders alike, whatever order the twins were made in or the
// directory lists them in. Eight sets of four twins, each made in another
// order, so that no listing order passes by chance.
TEST_F(PathLookup, CaseTwinsWithoutAnExactMatchGiveTheSmallestName)
{
    const char* const spellings[] = {"f_x", "F_x", "f_X", "F_X"}; // the smallest last
    for (int set = 0; set < 8; ++set) {
        SCOPED_TRACE(set);
        const std::string folder = "Twins" + std::to_string(set) + "/";
        for (int i = 0; i < 4; ++i) {
            std::string name = spellings[(i + set) % 4];
            name[1] = static_cast<char>('0' + set);
            dir.Write(folder + name + ".txt", name);
        }
        dir.Write(folder + (set % 2 ? "sub/" : "SUB/") + "x.txt", set % 2 ? "sub" : "SUB");
        dir.Write(folder + (set % 2 ? "SUB/" : "sub/") + "x.txt", set % 2 ? "SUB" : "sub");
        const std::string wanted = std::string("F") + static_cast<char>('0' + set) + "X";
        EXPECT_EQ(OpenAndRead(Root() + "/" + folder + "f" + static_cast<char>('0' + set) + "X.TXT"), wanted);
        EXPECT_EQ(OpenAndRead(Root() + "\\" + folder + "Sub\\x.txt"), "SUB");
    }
}
#endif

TEST_F(PathLookup, RelativePathsResolveFromTheWorkingDirectory)
{
    // Has to stay in scope until the end of the test, because the relative paths below only mean
    // something while dir is the working directory.
    ScopedWorkingDirectory cwd(dir.Path());
    EXPECT_EQ(OpenAndRead("ResBin\\vmb/wyn_res.vmb"), "metalib");
#ifndef _WIN32
    // The result stays relative and takes the spelling found on disk, component by component:
    // resbin becomes ResBin, vmb becomes VMB.
    EXPECT_EQ(platform::ResolvePath("resbin\\vmb\\wyn_res.vmb"), "ResBin/VMB/Wyn_Res.vmb");
    // The leading dot and the trailing separator both survive, the latter turned into a forward
    // slash.
    EXPECT_EQ(platform::ResolvePath(".\\resbin\\vmb\\"), "./ResBin/VMB/");
#endif
}

TEST_F(PathLookup, FileToBeCreatedKeepsItsNameUnlessAMatchExists)
{
    struct Case {
        const char* path;   // as the library writes it
        const char* target; // the file that must receive the text
    } cases[] = {
        {"dump\\NewName.log", "Dump/NewName.log"},
        {"DUMP\\imagelib.log", "Dump/ImageLib.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = Root() + "/" + c.path;
        FILE* f = platform::OpenFile(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("written", f);
        // Closing flushes the buffered text, so the read that follows sees it.
        std::fclose(f);
        EXPECT_EQ(dir.Read(c.target), "written");
    }
    // Nothing was created beside the existing file.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path() / "Dump")) {
        (void)e;
        ++entries;
    }
    // ImageLib.log from SetUp and NewName.log from the first row make two. A third entry would be
    // an imagelib.log created beside the original.
    EXPECT_EQ(entries, 2);

    std::string appended = Root() + "/dump\\imagelib.log";
    // The second row left "written" in this file, so appending through another spelling must give
    // "written+more".
    FILE* f = platform::OpenFile(appended.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("+more", f);
    std::fclose(f);
    EXPECT_EQ(dir.Read("Dump/ImageLib.log"), "written+more");

    std::string noDir = Root() + "/NoDir\\x.log";
    // Mode "w" may create a file, but not the directory it would lie in.
    EXPECT_EQ(platform::OpenFile(noDir.c_str(), "w"), nullptr);
    EXPECT_EQ(platform::OpenFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(platform::OpenFile(noDir.c_str(), nullptr), nullptr);
}

TEST_F(PathLookup, DeleteFile)
{
    std::string path = Root() + "/dump\\IMAGELIB.log";
    EXPECT_TRUE(platform::DeleteFile(path.c_str()));
    EXPECT_FALSE(dir.Exists("Dump/ImageLib.log"));
    EXPECT_FALSE(platform::DeleteFile(path.c_str())) << "already gone";
    // Dump is empty by now, its one file having just been deleted. The refusal therefore has to
    // come from its being a directory, not from its contents.
    std::string directory = Root() + "/Dump";
    EXPECT_FALSE(platform::DeleteFile(directory.c_str())) << "a directory is not a file";
    EXPECT_FALSE(platform::DeleteFile(nullptr));
}

// A plain POSIX rename replaces an existing target without a word, so the refusal has to be made
// on purpose. Source and target must both keep their content after it.
TEST_F(PathLookup, MoveFileRefusesAnExistingTarget)
{
    dir.Write("a.tmp", "A");
    dir.Write("b.dat", "B");
    std::string a = dir / "a.tmp", b = dir / "b.dat", c = dir / "c.dat";

    EXPECT_FALSE(platform::MoveFile(a.c_str(), b.c_str()));
    EXPECT_EQ(dir.Read("a.tmp"), "A");
    EXPECT_EQ(dir.Read("b.dat"), "B");
    // A target that differs only in case is the same file on Windows.
    std::string bUpper = dir / "B.DAT";
    // No file has exactly this name on a case-sensitive system; the refusal depends on the lookup
    // finding b.dat.
    EXPECT_FALSE(platform::MoveFile(a.c_str(), bUpper.c_str()));

    EXPECT_TRUE(platform::MoveFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(dir.Exists("a.tmp"));
    EXPECT_EQ(dir.Read("c.dat"), "A");

    EXPECT_FALSE(platform::MoveFile(a.c_str(), c.c_str())) << "source gone";
    EXPECT_FALSE(platform::MoveFile(nullptr, c.c_str()));
}

// The counterpart of MoveFile: here an existing target is overwritten. The target is spelled
// SAVE.GSO, and the content has to arrive in Save.gso.
TEST_F(PathLookup, ReplaceFileSwapsTheContentInOneStep)
{
    dir.Write("save.tmp", "new");
    dir.Write("Save.gso", "old");
    std::string from = dir / "save.tmp", to = dir / "SAVE.GSO";
    EXPECT_TRUE(platform::ReplaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(dir.Read("Save.gso"), "new");
    EXPECT_FALSE(dir.Exists("save.tmp"));

    // A missing source leaves the target as it was.
    EXPECT_FALSE(platform::ReplaceFile(from.c_str(), to.c_str()));
    EXPECT_EQ(dir.Read("Save.gso"), "new");

    // A target that does not exist yet is simply created.
    dir.Write("other.tmp", "x");
    std::string other = dir / "other.tmp", fresh = dir / "fresh.gso";
    EXPECT_TRUE(platform::ReplaceFile(other.c_str(), fresh.c_str()));
    EXPECT_EQ(dir.Read("fresh.gso"), "x");
}

TEST_F(PathLookup, SetArchiveAttributeClearsReadOnly)
{
    namespace fs = std::filesystem;
    fs::path path = dir.Path() / "ResBin/VMB/Wyn_Res.vmb";
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Makes sure that the file really is read-only first; otherwise the check for the write bit
    // below would prove nothing.
    ASSERT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    std::string asWritten = dir / "resbin\\vmb\\wyn_res.vmb";
    EXPECT_TRUE(platform::SetArchiveAttribute(asWritten.c_str()));
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
#ifndef _WIN32
    // Starting from 0444, only the owner's write bit may be added, which gives 0644.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << "other permissions kept";
#endif

    std::string missing = dir / "missing.gso";
    EXPECT_FALSE(platform::SetArchiveAttribute(missing.c_str()));
}

#ifndef _WIN32
TEST(TempDirectory, ComesFromTmpdirWithATrailingSeparator)
{
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
    // Afterwards old only tells whether the variable was set.
    std::string saved = old ? old : "";
    struct Case {
        const char* tmpdir; // null: unset
        const char* expected;
    } cases[] = {
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
        {"", "/tmp/"},
        {nullptr, "/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        // An unset variable and an empty one are separate cases, and setenv takes no null value.
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(platform::GetTempDirectory(), c.expected);
    }
    // Puts back an unset variable as unset, not as an empty string.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
#endif

// The hook has no context argument, so it leaves what it was given in these globals.
std::string g_hookText, g_hookCaption;
platform::MessageBoxResult AnswerOk(const char* text, const char* caption)
{
    g_hookText = text;
    g_hookCaption = caption;
    return platform::MessageBoxResult::Ok;
}

TEST(MessageBox, HookTakesTheTextAndGivesTheAnswer)
{
    platform::SetMessageBoxHook(AnswerOk);
    EXPECT_EQ(platform::ShowMessageBox("text", "ASSERT"), platform::MessageBoxResult::Ok);
    EXPECT_EQ(g_hookText, "text");
    EXPECT_EQ(g_hookCaption, "ASSERT");
    // Removed again so that later boxes do not land in AnswerOk; the check below also needs the
    // hook gone.
    platform::SetMessageBoxHook(nullptr);
#ifndef _WIN32
    // Without a window system the box answers Cancel, which lets a program go on.
    EXPECT_EQ(platform::ShowMessageBox("shown on stderr", "ASSERT"), platform::MessageBoxResult::Cancel);
#endif
}

} // namespace
