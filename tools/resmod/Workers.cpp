#include "Workers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Cli.h"
#include "TestHooks.h"

namespace resmod {
namespace {

// Indexes a worker holds at once: enough to keep it busy, few enough that
// the work stays spread when files take different times.
constexpr size_t kAhead = 4;

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Moves all size bytes through read or write, across short transfers and
// interruptions; false when the other end is gone.
template <class Op, class Ptr>
bool Transfer(Op op, int fd, Ptr data, size_t size)
{
    while (size > 0) {
        ssize_t n = op(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read is the end of the pipe, so a value cut off in the middle, 1 byte of 4 and
        // then the end, also gives false.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    return Transfer(::write, fd, static_cast<const char*>(data), size);
}

bool ReadAll(int fd, void* data, size_t size) { return Transfer(::read, fd, static_cast<char*>(data), size); }

FileResult RunOne(const std::function<FileResult(size_t)>& work, size_t index)
{
    try {
        return work(index);
    } catch (const ToolError& e) {
        return {e.code, "", e.what(), e.reason};
    } catch (const std::bad_alloc&) {
        return {kExitFile, "", "out of memory"};
    } catch (const std::exception& e) {
        return {kExitFile, "", Format("internal error: %s", e.what())};
    }
}

// A result on the wire: index, code, then the three texts with their lengths.
// A record with code kStarting goes before each file's result.
constexpr int kStarting = -1;
// A result on the wire: index, code, then the two texts with their lengths.
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::string Encode(uint32_t index, const FileResult& r)
{
    std::string out;
    PutU32(out, index);
    PutU32(out, uint32_t(r.code));
    PutU32(out, uint32_t(r.kind.size()));
    out += r.kind;
    PutU32(out, uint32_t(r.text.size()));
    out += r.text;
    PutU32(out, uint32_t(r.reason.size()));
    out += r.reason;
    return out;
}

// One whole record from the front of buf, if it holds one.
bool Decode(std::string& buf, uint32_t* index, FileResult* r)
{
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, buf.data() + at, 4);
        return v;
    };
    if (buf.size() < 12)
        return false;
    const size_t kindLen = u32(8);
    if (buf.size() < 16 + kindLen)
        return false;
    const size_t textLen = u32(12 + kindLen);
    if (buf.size() < 20 + kindLen + textLen)
        return false;
    const size_t reasonLen = u32(16 + kindLen + textLen);
    if (buf.size() < 20 + kindLen + textLen + reasonLen)
        return false;
    *index = u32(0);
    r->code = int(u32(4));
    r->kind = buf.substr(12, kindLen);
    r->text = buf.substr(16 + kindLen, textLen);
    r->reason = buf.substr(20 + kindLen + textLen, reasonLen);
    buf.erase(0, 20 + kindLen + textLen + reasonLen);
    return true;
}

[[noreturn]] void WorkerMain(int in, int out, const StartWorker& start)
{
    std::function<FileResult(size_t)> work;
    try {
        work = start();
    } catch (const ToolError& e) {
        // Every file the worker is given fails the same way.
        const FileResult failed{e.code, "", e.what()};
        work = [failed](size_t) { return failed; };
    }
    uint32_t index;
    while (ReadAll(in, &index, 4)) {
        // Which file this worker is on, should it die on it.
        const std::string starting = Encode(index, {kStarting, "", ""});
        if (!WriteAll(out, starting.data(), starting.size()))
            break;
        std::string record = Encode(index, RunOne(work, index));
        if (!WriteAll(out, record.data(), record.size()))
            break;
        DieAfterFileHook();
    }
    std::fflush(stderr);
    _exit(0); // the parent owns everything else this process inherited
}

struct Worker {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::deque<size_t> inFlight;
    std::string buf;
    bool onFront = false; // inFlight.front() is started
    size_t finished = 0;  // files this worker gave a result for
};

std::string HowItEnded(int status)
{
    if (WIFSIGNALED(status))
        return Format("signal %d, %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
    return Format("exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace

// Counts the cores this process may run on, so one confined to 2 cores of 16 gets 2.
int DefaultJobs()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

std::vector<FileResult> RunInWorkers(size_t count, int jobs, const StartWorker& start, const OnResult& onResult)
{
    std::vector<FileResult> results(count);
    size_t done = 0, bad = 0;
    auto finish = [&](size_t index, FileResult r) {
        bad += r.code != 0;
        results[index] = std::move(r);
        onResult(++done, bad);
    };
    jobs = int(std::min<size_t>(size_t(std::max(jobs, 1)), count));
    if (jobs <= 1) {
        if (count == 0)
            return results;
        std::function<FileResult(size_t)> work = start();
        for (size_t i = 0; i < count; ++i)
            finish(i, RunOne(work, i));
        return results;
    }

    // A worker that is gone must not end the parent through SIGPIPE.
    struct IgnorePipe {
        struct sigaction old;
        IgnorePipe()
        {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &old);
        }
        ~IgnorePipe() { sigaction(SIGPIPE, &old, nullptr); }
    } ignorePipe;

    std::deque<size_t> pending;
    for (size_t i = 0; i < count; ++i)
        pending.push_back(i);
    std::vector<Worker> workers;
    auto spawn = [&] {
        int down[2], up[2];
        if (pipe(down) != 0)
            Fail(kExitFile, Format("cannot make a pipe: %s", std::strerror(errno)));
        if (pipe(up) != 0) {
            close(down[0]);
            close(down[1]);
            Fail(kExitFile, Format("cannot make a pipe: %s", std::strerror(errno)));
        }
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid < 0)
            Fail(kExitFile, Format("cannot start a worker process: %s", std::strerror(errno)));
        if (pid == 0) {
            for (const Worker& w : workers) {
                close(w.toChild);
                close(w.fromChild);
            }
            close(down[1]);
            close(up[0]);
            WorkerMain(down[0], up[1], start);
        }
        close(down[0]);
        close(up[1]);
        Worker w;
        w.pid = pid;
        w.toChild = down[1];
        w.fromChild = up[0];
        workers.push_back(std::move(w));
    };
    // Ends every worker when something fails in the parent.
    struct Reap {
        std::vector<Worker>& workers;
        ~Reap()
        {
            for (Worker& w : workers) {
                if (w.toChild >= 0)
                    close(w.toChild);
                close(w.fromChild);
                kill(w.pid, SIGKILL);
                waitpid(w.pid, nullptr, 0);
            }
        }
    } reap{workers};

    for (int j = 0; j < jobs; ++j)
        spawn();
    while (!workers.empty()) {
        for (Worker& w : workers) {
            while (w.toChild >= 0 && w.inFlight.size() < kAhead && !pending.empty()) {
                uint32_t index = uint32_t(pending.front());
                if (!WriteAll(w.toChild, &index, 4))
                    break; // the worker is gone; its end shows on the other pipe
                pending.pop_front();
                w.inFlight.push_back(index);
            }
            if (pending.empty() && w.toChild >= 0) {
                close(w.toChild); // no more work: the worker ends after its last result
                w.toChild = -1;
            }
        }
        std::vector<pollfd> fds;
        for (const Worker& w : workers)
            fds.push_back({w.fromChild, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Fail(kExitFile, Format("cannot wait for the workers: %s", std::strerror(errno)));
        }
        for (size_t k = fds.size(); k-- > 0;) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Worker& w = workers[k];
            char chunk[65536];
            ssize_t n = read(w.fromChild, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                w.buf.append(chunk, size_t(n));
                uint32_t index;
                FileResult r;
                while (Decode(w.buf, &index, &r)) {
                    if (w.inFlight.empty() || w.inFlight.front() != index || w.onFront == (r.code == kStarting))
                        Fail(kExitFile, "a worker process answered out of turn");
                    if (r.code == kStarting) {
                        w.onFront = true;
                        continue;
                    }
                    w.onFront = false;
                    ++w.finished;
                    w.inFlight.pop_front();
                    finish(index, std::move(r));
                }
                continue;
            }
            // The worker ended: normally after its input closed and every
            // result came; otherwise the file it was on is bad and the rest
            // of its share goes back to the queue. A worker that ended
            // between two files blames none, unless it never got to one.
            if (w.toChild >= 0)
                close(w.toChild);
            close(w.fromChild);
            int status = 0;
            waitpid(w.pid, &status, 0);
            std::deque<size_t> left = std::move(w.inFlight);
            const bool blame = w.onFront || w.finished == 0;
            workers.erase(workers.begin() + std::ptrdiff_t(k));
            if (!left.empty() && blame) {
                finish(left.front(), {kExitContent, "", Format("the worker process checking it ended (%s)",
                                                               HowItEnded(status).c_str())});
                left.pop_front();
            }
            pending.insert(pending.begin(), left.begin(), left.end());
            if (!pending.empty())
                spawn();
        }
    }
    return results;
}

RateBar::RateBar(size_t total, const char* noun) : Progress(total), m_noun(noun), m_start(Now()) {}

double RateBar::Rate(size_t done) const
{
    const double t = Now() - m_start;
    return t > 0 ? double(done) / t : 0;
}

void RateBar::Update(size_t done, size_t bad)
{
    if (!shown())
        return;
    const double now = Now();
    // The last update is drawn whatever the time, so the bar ends on the full count; m_lastDraw
    // starts at -1 to let the first call through.
    if (done < total() && now - m_lastDraw < 0.1)
        return;
    m_lastDraw = now;
    constexpr int kWidth = 30;
    // 50 of 200 gives 7.5, cut to 7 marks and 23 dots; a total of 0 draws a full bar instead of
    // dividing by zero.
    const int filled = total() ? int(double(done) / double(total()) * kWidth) : kWidth;
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    Show(Format("[%s] %zu/%zu %s, %zu bad, %.0f/s", bar.c_str(), done, total(), m_noun, bad, Rate(done)));
}

} // namespace resmod
