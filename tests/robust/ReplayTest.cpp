// The fuzz targets' seeds and every input the fuzzers ever failed on, fed
// through the same entries the fuzzers call: each regression input through
// every target, each seed through its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "RobustFixture.h"

namespace {

// Kept outside the fixture because Collect is handed over as a handler that gets only the message.
// Run reads what has gathered here after each input.
std::vector<std::string>& Failures()
{
    static std::vector<std::string> failures;
    return failures;
}

void Collect(const std::string& what) { Failures().push_back(what); }

// These names serve as test parameters, as test names and as corpus folder names, so each must be
// unique and hold only characters that gtest accepts in a test name.
std::vector<std::string> TargetNames()
{
    std::vector<std::string> names;
    for (const fuzzentry::Target& t : fuzzentry::Targets())
        names.push_back(t.name);
    return names;
}

class Replay : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        Failures().clear();
        fuzzentry::SetFailHandler(Collect);
    }
    void TearDown() override
    {
        fuzzentry::SetFailHandler(nullptr);
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
    }

    // The list is emptied before each file, so a message is reported under the trace of the input
    // that caused it. ADD_FAILURE does not return, so the remaining files still run.
    void Run(const fuzzentry::Target& target, const std::vector<std::string>& files)
    {
        for (const std::string& file : files) {
            // A licence text kept among the seeds is no input. The size test comes first because
            // size() - 7 would wrap for a shorter path.
            if (file.size() >= 7 && file.compare(file.size() - 7, 7, "LICENSE") == 0)
                continue;
            SCOPED_TRACE(file);
            const std::string bytes = robust::ReadFileBytes(file);
            Failures().clear();
            target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            for (const std::string& f : Failures())
                ADD_FAILURE() << f;
        }
    }
};

TEST_P(Replay, SeedsAndRegressionInputs)
{
    const std::string source = robust::SourceDir();
    if (source.empty())
        GTEST_SKIP() << "RM2_SOURCE_DIR is not set";
    const fuzzentry::Target* target = fuzzentry::FindTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const std::vector<std::string> seeds = robust::FilesUnder(source + "/fuzz/corpus/" + GetParam());
    // Each target must have seeds of its own, while the regress folder may be empty or absent.
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << GetParam();
    Run(*target, seeds);
    Run(*target, robust::FilesUnder(source + "/fuzz/regress"));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
