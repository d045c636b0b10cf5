#include "Walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "Cli.h"
#include "TestHooks.h"

namespace resmod {
namespace {

// Folders inside the tree are never entered through a link; the tree itself
// may be one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kTreeFlags = kFolderFlags & ~O_NOFOLLOW;

const char* SpecialKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// One folder on the way down: its own name, where its path ends, and the
// names of the folders under it still to visit. fd is -1 while it is
// closed (none left to visit, or given back under a low open-file limit).
struct Level {
    std::string name;
    size_t pathEnd = 0;
    int fd = -1;
    std::vector<std::string> folders;
    size_t next = 0;
};

class Walker {
public:
    explicit Walker(const std::string& dir) : m_path(dir)
    {
        const int fd = open(dir.c_str(), kTreeFlags);
        if (fd < 0)
            Fail(kExitFile, Format("cannot read %s: %s", dir.c_str(), std::strerror(errno)));
        while (m_path.size() > 1 && m_path.back() == '/')
            m_path.pop_back();
        m_levels.emplace_back();
        m_levels.back().pathEnd = m_path.size();
        m_levels.back().fd = fd;
    }
    ~Walker()
    {
        for (Level& l : m_levels)
            if (l.fd >= 0)
                close(l.fd);
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    std::vector<WalkEntry> Run()
    {
        Read(m_levels.back());
        while (!m_levels.empty()) {
            Level& top = m_levels.back();
            if (top.next == top.folders.size()) {
                if (top.fd >= 0)
                    close(top.fd);
                m_levels.pop_back();
                continue;
            }
            std::string name = std::move(top.folders[top.next++]);
            const bool last = top.next == top.folders.size();
            if (last) {
                top.folders.clear();
                top.folders.shrink_to_fit();
                top.next = 0;
            }
            const size_t end = top.pathEnd;
            if (!Reopen(m_levels.size() - 1))
                continue;
            m_path.resize(end);
            const std::string path = Join(name);
            const int fd = OpenFolder(m_levels.back().fd, name);
            if (last) {
                // Nothing more to open here: the folder's fd is not needed.
                close(m_levels.back().fd);
                m_levels.back().fd = -1;
            }
            if (fd < 0) {
                NotChecked(path, Format("cannot open the folder: %s", std::strerror(errno)));
                continue;
            }
            Level level;
            level.name = std::move(name);
            level.pathEnd = m_path.size();
            level.fd = fd;
            m_levels.push_back(std::move(level));
            Read(m_levels.back());
        }
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const WalkEntry& a, const WalkEntry& b) { return a.path < b.path; });
        return std::move(m_entries);
    }

private:
    // m_path is the folder's path; the entry's, with name.
    std::string Join(const std::string& name)
    {
        if (m_path != "/")
            m_path += '/';
        m_path += name;
        return m_path;
    }

    void NotChecked(const std::string& path, std::string reason)
    {
        m_entries.push_back({path, WalkEntry::NotChecked, std::move(reason)});
    }

    // Opens a folder under parent; under a low open-file limit the folders
    // higher up give their fds back (they are opened again when needed).
    int OpenFolder(int parent, const std::string& name)
    {
        for (;;) {
            const int fd = openat(parent, name.c_str(), kFolderFlags);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !GiveBackOne(parent))
                return fd;
        }
    }

    bool GiveBackOne(int keep)
    {
        for (Level& l : m_levels)
            if (l.fd >= 0 && l.fd != keep) {
                close(l.fd);
                l.fd = -1;
                return true;
            }
        return false;
    }

    // Opens the folder of level k again, a name at a time from the nearest
    // open level above it (or from the folder walked). False, with the
    // folder named as not checked, when it cannot be.
    bool Reopen(size_t k)
    {
        if (m_levels[k].fd >= 0)
            return true;
        size_t from = k;
        while (from > 0 && m_levels[from].fd < 0)
            --from;
        int fd = m_levels[from].fd;
        bool own = false;
        if (fd < 0) {
            fd = open(m_path.substr(0, m_levels[0].pathEnd).c_str(), kTreeFlags);
            own = true;
        }
        for (size_t j = from + 1; fd >= 0 && j <= k; ++j) {
            const int next = OpenFolder(fd, m_levels[j].name);
            if (own)
                close(fd);
            fd = next;
            own = true;
        }
        if (fd < 0) {
            NotChecked(m_path.substr(0, m_levels[k].pathEnd),
                       Format("cannot open the folder again: %s", std::strerror(errno)));
            m_levels[k].folders.clear();
            m_levels[k].next = 0;
            return false;
        }
        m_levels[k].fd = fd;
        return true;
    }

    // Reads the folder at the top: its files become entries, its folders
    // names to visit.
    void Read(Level& level)
    {
        m_path.resize(level.pathEnd);
        const std::string folder = m_path;
        // Read through a second fd: closedir closes the one it was given.
        int dupFd = fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
        while (dupFd < 0 && (errno == EMFILE || errno == ENFILE) && GiveBackOne(level.fd))
            dupFd = fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
        DIR* d = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
        if (!d) {
            const int err = errno;
            if (dupFd >= 0)
                close(dupFd);
            NotChecked(folder, Format("cannot read the folder: %s", std::strerror(err)));
            return;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
        for (;;) {
            errno = 0;
            const dirent* e = readdir(d);
            if (!e) {
                // The end, or an error only errno tells.
                if (errno != 0)
                    NotChecked(folder, Format("cannot read the whole folder: %s", std::strerror(errno)));
                break;
            }
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            NoMemoryHook(name);
            Entry(level, name, e->d_type);
            m_path.resize(level.pathEnd);
        }
        // Visited in name order: the same walk whatever order the file
        // system lists them in.
        std::sort(level.folders.begin(), level.folders.end());
    }

    void Entry(Level& level, const char* name, unsigned char type)
    {
        if (type == DT_DIR) {
            level.folders.emplace_back(name);
            return;
        }
        const std::string path = Join(name);
        if (type == DT_REG) {
            m_entries.push_back({path, WalkEntry::File, ""});
            return;
        }
        // Links, special files and file systems that give no type: asked
        // without opening them.
        struct stat st;
        if (fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            NotChecked(path, Format("cannot read its kind: %s", std::strerror(errno)));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            level.folders.emplace_back(name);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            if (fstatat(level.fd, name, &st, 0) != 0) {
                NotChecked(path, errno == ELOOP     ? std::string("a link loop")
                                 : errno == ENOENT ? std::string("a link to nothing")
                                                   : Format("a link that cannot be followed: %s", std::strerror(errno)));
                return;
            }
            if (S_ISDIR(st.st_mode)) {
                m_entries.push_back({path, WalkEntry::Skipped, "a link to a folder, not followed"});
                return;
            }
            if (!S_ISREG(st.st_mode)) {
                NotChecked(path, Format("a link to %s", SpecialKind(st.st_mode)));
                return;
            }
            m_entries.push_back({path, WalkEntry::File, ""});
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            NotChecked(path, Format("not a regular file (%s)", SpecialKind(st.st_mode)));
            return;
        }
        m_entries.push_back({path, WalkEntry::File, ""});
    }

    std::string m_path;
    std::vector<Level> m_levels;
    std::vector<WalkEntry> m_entries;
};

} // namespace

std::vector<WalkEntry> WalkTree(const std::string& dir)
{
    Walker walker(dir);
    return walker.Run();
}

} // namespace resmod
