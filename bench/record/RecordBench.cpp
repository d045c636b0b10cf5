// Loading a large table beside a raw read of its file, and key lookups
// beside std::lower_bound over the same records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "record/RecordTable.h"

namespace {

// Compares CRecordTable with plain C and standard library code on one generated table of 1,000,000
// records. The file is written on the first call of TablePath() and stays until exit; the load
// benchmarks open it again in each pass, while the lookups share the one table held by Table().
// Both kinds of lookup walk the same key list from Keys(), so their times can be set side by side.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kUnit = 64;

// Every record starts with the 64-bit key 2 x index, so the same records
// are sorted by their first 4 bytes too; odd keys miss.
struct Record8 {
    int64_t key;
    char rest[kUnit - 8];
};
struct Record4 {
    // On a little-endian machine this is the low half of the 64-bit key; the largest, 1,999,998,
    // fits in it.
    int32_t key;
    char rest[kUnit - 4];
};
static_assert(sizeof(Record8) == kUnit && sizeof(Record4) == kUnit, "record layout");

// The table file: a unique name in the temporary folder, so that runs side
// by side do not share it, removed when the program ends.
class TableFile {
public:
    TableFile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rm2_bench_record-XXXXXX").string();
        const int fd = mkstemp(&tmpl[0]);
        if (fd < 0)
            Die("cannot make a temporary file " + tmpl);
        // Set once the file exists: Die removes it only when this is filled in.
        m_path = tmpl;
        std::string head(96, '\0');
        const int32_t fields[4] = {kResMagic, 3, kUnit, kRecords};
        std::memcpy(&head[0], fields, sizeof fields);
        std::vector<char> body(size_t(kRecords) * kUnit, 'r');
        for (int32_t i = 0; i < kRecords; ++i) {
            const int64_t key = int64_t(i) * 2;
            // Record 5, for instance, gets key 10 at byte 320 of the body.
            std::memcpy(&body[size_t(i) * kUnit], &key, sizeof key);
        }
        FILE* f = fdopen(fd, "wb");
        if (!f)
            Die("cannot write " + m_path);
        bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
        // ok comes last so that the write, and below it the close, still run after a failure;
        // fclose can be the first to report one.
        ok = std::fwrite(body.data(), 1, body.size(), f) == body.size() && ok;
        ok = std::fclose(f) == 0 && ok;
        if (!ok)
            Die("cannot write " + m_path);
    }
    ~TableFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    [[noreturn]] void Die(const std::string& why)
    {
        std::fprintf(stderr, "bench_record: %s: %s\n", why.c_str(), std::strerror(errno));
        // std::exit does not run the destructor of an object still being constructed, so the file
        // is removed here.
        if (!m_path.empty())
            std::remove(m_path.c_str());
        std::exit(1);
    }
    std::string m_path;
};

const std::string& TablePath()
{
    static const TableFile file;
    return file.path();
}

struct TableDeleter {
    void operator()(CRecordTable* t) const { t->Release(); }
};

CRecordTable& Table()
{
    // TablePath() completes its static first, so at exit the table is released before the file is
    // removed.
    static std::unique_ptr<CRecordTable, TableDeleter> table(new CRecordTable(TablePath().c_str()));
    return *table;
}

std::vector<int32_t> Keys()
{
    std::mt19937 rng(7);
    // Covers 0 to 1,999,999, so about half of the lookups miss.
    std::uniform_int_distribution<int32_t> dist(0, 2 * kRecords - 1);
    // A power of two, as the lookup loops wrap their index with a mask: (4095 + 1) & 4095 is 0.
    std::vector<int32_t> keys(4096);
    for (int32_t& k : keys)
        k = dist(rng);
    return keys;
}

void BM_LoadTable(benchmark::State& state)
{
    const std::string& path = TablePath();
    for (auto _ : state) {
        CRecordTable* table = new CRecordTable(path.c_str());
        benchmark::DoNotOptimize(table->GetRecordData());
        table->Release();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kRecords) * kUnit);
}
BENCHMARK(BM_LoadTable)->Unit(benchmark::kMillisecond);

void BM_RawRead(benchmark::State& state)
{
    const std::string& path = TablePath();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        // malloc leaves the memory unfilled, so no clearing is added to the read's time.
        char* data = static_cast<char*>(std::malloc(size_t(size)));
        benchmark::DoNotOptimize(std::fread(data, 1, size_t(size), f));
        std::fclose(f);
        std::free(data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kRecords) * kUnit);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void BM_FindRecord(benchmark::State& state)
{
    CRecordTable& table = Table();
    const int32_t keySize = static_cast<int32_t>(state.range(0));
    const std::vector<int32_t> keys = Keys();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FindRecord(keys[i], keySize));
        i = (i + 1) & (keys.size() - 1);
    }
}
BENCHMARK(BM_FindRecord)->Arg(4)->Arg(8);

template <class Rec>
void BM_LowerBound(benchmark::State& state)
{
    CRecordTable& table = Table();
    const Rec* first = static_cast<const Rec*>(table.GetRecordData());
    const Rec* last = first + table.GetRecordCount();
    const std::vector<int32_t> keys = Keys();
    size_t i = 0;
    for (auto _ : state) {
        const decltype(Rec::key) key = keys[i];
        const Rec* r = std::lower_bound(first, last, key, [](const Rec& a, decltype(key) k) { return a.key < k; });
        // lower_bound gives the first key not below the one sought: 7 stops at 8 and fails the
        // comparison, and 1,999,999 gives last, which must not be read.
        benchmark::DoNotOptimize(r != last && r->key == key ? r : nullptr);
        i = (i + 1) & (keys.size() - 1);
    }
}
BENCHMARK_TEMPLATE(BM_LowerBound, Record4);
BENCHMARK_TEMPLATE(BM_LowerBound, Record8);

} // namespace

BENCHMARK_MAIN();
