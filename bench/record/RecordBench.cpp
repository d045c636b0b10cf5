// Tables loaded beside a raw read of the same file (small tables, where the
// fixed cost of a load shows, and a large one), through a table alone and
// through a record loader made for it; and key lookups beside
// std::lower_bound over the same records, from a thousand records to ten
// million, with keys at random and in ascending order. Ends with the ratios
// of each pair, measured in the same run.
//
// Repeated runs are interleaved at random and reported as medians unless
// the command line says otherwise, so that a load that comes and goes on a
// shared machine falls on both sides of a ratio alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "IRecordLoader.h"
#include "RatioReporter.h"
#include "record/RecordLoader.h"
#include "record/RecordTable.h"
#include "support/RecordFiles.h"

namespace {

constexpr int32_t kUnit = 64;
constexpr int32_t kLoadSizes[] = {1000, 10000, 1000000};
constexpr int32_t kFindSizes[] = {1000, 10000, 100000, 1000000, 10000000};
constexpr int32_t kKeySizes[] = {4, 8};
// The metadata library a loader reads twice when it is made.
constexpr size_t kMetaLibBytes = 64 * 1024;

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

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "bench_record: %s: %s\n", why.c_str(), std::strerror(errno));
    std::exit(1);
}

// A table file of count records under a name of its own in the temporary
// folder, so that runs side by side do not share it; in lower case, so
// that the record loader's table name (lower-cased) opens it without a
// search of the folder. Removed when the object goes.
class TableFile {
public:
    explicit TableFile(int32_t count)
    {
        std::random_device seed;
        std::mt19937 rng(seed());
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            std::string name = "rm2-bench-record-" + std::to_string(count) + "-";
            for (int i = 0; i < 8; ++i)
                name.push_back(static_cast<char>('a' + rng() % 26));
            m_path = (std::filesystem::temp_directory_path() / (name + ".bin")).string();
            fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            Die("cannot make " + m_path);
        FILE* f = fdopen(fd, "wb");
        if (!f)
            Die("cannot write " + m_path);
        const std::string head = recordfiles::MakeResFile(3, kUnit, count, "");
        bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
        std::vector<char> chunk(size_t(65536) * kUnit, 'r');
        for (int32_t first = 0; ok && first < count; first += 65536) {
            const int32_t n = std::min(count - first, 65536);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t key = int64_t(first + i) * 2;
                std::memcpy(&chunk[size_t(i) * kUnit], &key, sizeof key);
            }
            ok = std::fwrite(chunk.data(), 1, size_t(n) * kUnit, f) == size_t(n) * kUnit;
        }
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::remove(m_path.c_str());
            Die("cannot write " + m_path);
        }
    }
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    ~TableFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct TableDeleter {
    void operator()(CRecordTable* t) const { t->Release(); }
};
using TablePtr = std::unique_ptr<CRecordTable, TableDeleter>;

// The files of the load benchmarks, made before the first run.
std::vector<std::unique_ptr<TableFile>> g_loadFiles;
// The tables of the lookups: loaded once, their files removed at once.
std::vector<TablePtr> g_findTables;

const std::string& LoadPath(int32_t count)
{
    for (size_t i = 0; i < std::size(kLoadSizes); ++i)
        if (kLoadSizes[i] == count)
            return g_loadFiles[i]->path();
    Die("no file of " + std::to_string(count) + " records");
}

CRecordTable& FindTable(int32_t count)
{
    for (size_t i = 0; i < std::size(kFindSizes); ++i)
        if (kFindSizes[i] == count)
            return *g_findTables[i];
    Die("no table of " + std::to_string(count) + " records");
}

// How the keys of the lookups come: at random over twice the key range
// (about half of them miss), or a walk through the table in key order,
// every key present.
enum class KeyOrder { Random, Ascending };

std::vector<int32_t> Keys(KeyOrder order, int32_t count)
{
    std::vector<int32_t> keys(4096);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> dist(0, 2 * count - 1);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = order == KeyOrder::Random ? dist(rng) : static_cast<int32_t>(2 * (int64_t(i) * count / 4096));
    return keys;
}

void SetLoadBytes(benchmark::State& state, int32_t count)
{
    state.SetBytesProcessed(state.iterations() * int64_t(count) * kUnit);
}

// What a table costs to make from its file.
void BM_LoadTable(benchmark::State& state, int32_t count)
{
    const std::string& path = LoadPath(count);
    for (auto _ : state) {
        CRecordTable* table = new CRecordTable(path.c_str());
        benchmark::DoNotOptimize(table->GetRecordData());
        if (!table->IsLoaded())
            state.SkipWithError("the table did not load");
        table->Release();
    }
    SetLoadBytes(state, count);
}

// What a record loader costs to make and end: it loads the metadata
// library twice.
void BM_CreateLoader(benchmark::State& state)
{
    for (auto _ : state) {
        IRecordLoader* loader = CreateRecordLoader(nullptr, nullptr, "RecordLoader");
        benchmark::DoNotOptimize(loader);
        loader->Destroy();
    }
}

// A record loader made for the table and ended after it.
void BM_LoaderTable(benchmark::State& state, int32_t count)
{
    const std::string& path = LoadPath(count);
    for (auto _ : state) {
        IRecordLoader* loader = CreateRecordLoader(nullptr, nullptr, "RecordLoader");
        IRecordTable* table = loader->GetTable(path.c_str());
        benchmark::DoNotOptimize(table);
        if (!table)
            state.SkipWithError("the table did not load");
        loader->Destroy();
    }
    SetLoadBytes(state, count);
}

// The floor: the whole file read into a block of its size.
void BM_Fread(benchmark::State& state, int32_t count)
{
    const std::string& path = LoadPath(count);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        char* data = static_cast<char*>(std::malloc(size_t(size)));
        benchmark::DoNotOptimize(std::fread(data, 1, size_t(size), f));
        std::fclose(f);
        std::free(data);
    }
    SetLoadBytes(state, count);
}

void BM_FindRecord(benchmark::State& state, KeyOrder order, int32_t keySize, int32_t count)
{
    CRecordTable& table = FindTable(count);
    const std::vector<int32_t> keys = Keys(order, count);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FindRecord(keys[i], keySize));
        i = (i + 1) & (keys.size() - 1);
    }
}

template <class Rec>
void BM_LowerBound(benchmark::State& state, KeyOrder order, int32_t count)
{
    CRecordTable& table = FindTable(count);
    const Rec* first = static_cast<const Rec*>(table.GetRecordData());
    const Rec* last = first + table.GetRecordCount();
    const std::vector<int32_t> keys = Keys(order, count);
    size_t i = 0;
    for (auto _ : state) {
        const decltype(Rec::key) key = keys[i];
        const Rec* r = std::lower_bound(first, last, key, [](const Rec& a, decltype(key) k) { return a.key < k; });
        benchmark::DoNotOptimize(r != last && r->key == key ? r : nullptr);
        i = (i + 1) & (keys.size() - 1);
    }
}

// The loaders' working folder: a folder of its own holding the metadata
// library where a loader looks for it, removed when the object goes.
class LoaderFolder {
public:
    LoaderFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rm2-bench-record-XXXXXX").string();
        if (!mkdtemp(&tmpl[0]))
            Die("cannot make a folder " + tmpl);
        m_path = tmpl;
        std::error_code ec;
        std::filesystem::create_directories(m_path / "ResBin" / "vmb", ec);
        if (ec || !recordfiles::WriteFileBytes((m_path / "ResBin" / "vmb" / kMetaLibFileName).string(),
                                               recordfiles::MakeMetaLib(kMetaLibBytes)))
            Die("cannot write the metadata library in " + m_path.string());
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    LoaderFolder(const LoaderFolder&) = delete;
    LoaderFolder& operator=(const LoaderFolder&) = delete;
    ~LoaderFolder()
    {
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::filesystem::path m_path, m_previous;
};

bool HasFlag(int argc, char** argv, const char* prefix)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Medians of interleaved repetitions unless the command line chooses.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) {
        args.push_back(&repetitions[0]);
        if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
            args.push_back(&interleave[0]);
        if (!HasFlag(argc, argv, "--benchmark_report_aggregates_only"))
            args.push_back(&aggregates[0]);
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());

    const LoaderFolder folder;
    for (int32_t count : kLoadSizes)
        g_loadFiles.push_back(std::make_unique<TableFile>(count));
    for (int32_t count : kFindSizes) {
        const TableFile file(count);
        g_findTables.emplace_back(new CRecordTable(file.path().c_str()));
        if (!g_findTables.back()->IsLoaded() || g_findTables.back()->GetRecordCount() != count)
            Die("the table of " + std::to_string(count) + " records did not load");
    }

    std::vector<std::pair<std::string, std::string>> loadPairs, findPairs;
    benchmark::RegisterBenchmark("CreateLoader", BM_CreateLoader)->Unit(benchmark::kMicrosecond);
    for (int32_t count : kLoadSizes) {
        const std::string n = "/" + std::to_string(count);
        const auto unitMs = count >= 1000000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
        benchmark::RegisterBenchmark(("LoadTable" + n).c_str(), BM_LoadTable, count)->Unit(unitMs);
        benchmark::RegisterBenchmark(("LoaderTable" + n).c_str(), BM_LoaderTable, count)->Unit(unitMs);
        benchmark::RegisterBenchmark(("Fread" + n).c_str(), BM_Fread, count)->Unit(unitMs);
        loadPairs.push_back({"LoadTable" + n, "Fread" + n});
        loadPairs.push_back({"LoaderTable" + n, "Fread" + n});
    }
    for (KeyOrder order : {KeyOrder::Random, KeyOrder::Ascending}) {
        for (int32_t keySize : kKeySizes) {
            for (int32_t count : kFindSizes) {
                const std::string name = std::string(order == KeyOrder::Random ? "/random/" : "/ascending/") +
                                         std::to_string(keySize) + "/" + std::to_string(count);
                benchmark::RegisterBenchmark(("FindRecord" + name).c_str(), BM_FindRecord, order, keySize, count);
                if (keySize == 4)
                    benchmark::RegisterBenchmark(("LowerBound" + name).c_str(), BM_LowerBound<Record4>, order, count);
                else
                    benchmark::RegisterBenchmark(("LowerBound" + name).c_str(), BM_LowerBound<Record8>, order, count);
                findPairs.push_back({"FindRecord" + name, "LowerBound" + name});
            }
        }
    }

    benchratio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool loads = reporter.PrintRatios("table loads against fread of the same file (goal at 1000 records: at most 2x):",
                                            loadPairs);
    const bool finds = reporter.PrintRatios("FindRecord against std::lower_bound over the same records, keys at random "
                                            "(half of them missing) and in ascending order (goal: at most 1x):",
                                            findPairs);
    benchmark::Shutdown();
    g_findTables.clear();
    g_loadFiles.clear();
    return loads && finds ? 0 : 1;
}
