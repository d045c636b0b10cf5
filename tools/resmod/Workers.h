// Work on many files spread over worker processes. The image library is one
// instance per process and its host calls come from one thread, so each
// worker is a process with a host and a library of its own; the parent
// hands out file indexes a few at a time and merges the results in index
// order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"

namespace resmod {

struct FileResult {
    FileResult() = default;
    FileResult(int c, std::string k, std::string t, std::string r = "")
        : code(c), kind(std::move(k)), text(std::move(t)), reason(std::move(r))
    {
    }
    int code = 0;      // an exit code: 0 ok
    std::string kind;  // what the file is ("frame file" ...)
    std::string text;  // the message: what was written, or why the file is bad
    std::string reason; // the reader's words for why the file is bad, or empty
};

// Builds a worker's state (its host) and returns the work for one index.
using StartWorker = std::function<std::function<FileResult(size_t index)>()>;
// Called in the parent after each result: files done so far, bad so far.
using OnResult = std::function<void(size_t done, size_t bad)>;

// The default for -j: the number of cores.
int DefaultJobs();

// Runs the work for indexes 0..count-1 in `jobs` worker processes (in this
// process when jobs is 1 or count is 1; the caller must not have loaded the
// library before). A worker that dies marks the file it was on as bad
// (exit code 3, naming the signal) and is replaced.
std::vector<FileResult> RunInWorkers(size_t count, int jobs, const StartWorker& start, const OnResult& onResult);

// A progress bar on stderr with counts and rate, shown only when stderr is
// a terminal, redrawn at most ten times a second.
class RateBar : public Progress {
public:
    RateBar(size_t total, const char* noun);
    void Update(size_t done, size_t bad);
    // Files per second since the bar was made.
    double Rate(size_t done) const;

private:
    const char* m_noun;
    double m_start;
    double m_lastDraw = -1;
};

} // namespace resmod
