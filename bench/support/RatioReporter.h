// Google Benchmark's console table, then ratios of named runs measured in
// the same run: "what / peer  N.NNx". Each benchmark's time is its median
// when repeated, else its one run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace benchratio {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a pipe or a file gets plain text.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration && !m_medians.count(name))
                m_times[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_times[r.run_name.str()] = r.GetAdjustedRealTime();
                m_medians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints time(ours) / time(peer) for each pair; false when a run is
    // missing (then nothing is made up).
    bool PrintRatios(const char* title, const std::vector<std::pair<std::string, std::string>>& pairs) const
    {
        std::printf("\n%s\n", title);
        bool all = true;
        for (const auto& [ours, peer] : pairs) {
            const auto a = m_times.find(ours), b = m_times.find(peer);
            if (a == m_times.end() || b == m_times.end() || b->second <= 0) {
                std::printf("  %-40s MISSING (%s or %s did not run)\n", ours.c_str(), ours.c_str(), peer.c_str());
                all = false;
                continue;
            }
            std::printf("  %-40s %8.2fx the time of %s\n", ours.c_str(), a->second / b->second, peer.c_str());
        }
        return all;
    }

private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_medians;
};

} // namespace benchratio
