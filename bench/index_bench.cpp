// Indexed writes: a table of a number and a name with one index on the
// number (page size 512), opened deny none as another process would share
// it.  `IndexedAppend` appends 2,000 records to an empty table, each a blank
// record whose number is then written (so every append inserts an entry
// and every number write moves it); `KeyWrite` rewrites the numbers of
// 2,000 records, chosen at random, with numbers that move each record to
// another place of the tree (leaves split, empty and are freed).
//
// Every result is checked, and after the last pass the index is compared
// with the records; a failure stops the benchmark with an error and the
// program exits with status 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "db/db_create.h"
#include "db/db_error.h"
#include "db/record_db.h"
#include "tests/index_fixture.h"

namespace {

constexpr int32_t kRecords = 2000;

std::string ScratchFolder() {
    return benchutil::ScratchFolder("index-bench");
}

bool g_failed = false;

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
    g_failed = true;
}

indexfx::IndexSettings ByNumber() {
    indexfx::IndexSettings s;
    s.Fields = {{"编号", FieldInt}};
    return s;
}

// A new table with an empty index, opened; false when it cannot be made.
bool MakeTable(CRecordDb& db, const std::string& name) {
    const std::string path = ScratchFolder() + "/" + name;
    std::remove((path + ".KVB").c_str());
    const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"名称", FieldText, 12}};
    if (DbCreateFiles(path + ".KVB", 2, fields) != DbOk) return false;
    indexfx::WriteEmptyIndex(path + ".KVX", ByNumber());
    const std::vector<std::string> names = {name};
    return db.Open((path + ".KVB").c_str(), nullptr, 0, 0, nullptr, &names) == DbOk;
}

int32_t WriteNumber(CRecordDb& db, int32_t record, int32_t number) {
    db.CurrentRecord = record;
    return db.WriteField(0, reinterpret_cast<const uint8_t*>(&number), 4);
}

// The index holds exactly one entry per record, with the record's number.
bool IndexMatches(CRecordDb& db, const std::string& name, const std::vector<int32_t>& numbers) {
    const indexfx::TreeReport report = indexfx::CheckTree(ScratchFolder() + "/" + name + ".KVX", db.IndexDescs[0]);
    if (!report.Error.empty() || report.Entries.size() != numbers.size()) return false;
    std::vector<std::pair<int32_t, int32_t>> expected, got;
    for (size_t r = 0; r < numbers.size(); ++r) expected.emplace_back(numbers[r], int32_t(r));
    for (const indexfx::TreeEntry& e : report.Entries) {
        int32_t key = 0;
        std::memcpy(&key, e.Key.data(), 4);
        got.emplace_back(key, e.Record);
    }
    std::sort(expected.begin(), expected.end());
    return got == expected;
}

void IndexedAppend(benchmark::State& state) {
    std::vector<int32_t> numbers;
    CRecordDb db;
    for (auto _ : state) {
        state.PauseTiming();
        db.Reset();
        if (!MakeTable(db, "append")) return Fail(state, "the table cannot be made");
        numbers.clear();
        state.ResumeTiming();
        for (int32_t r = 0; r < kRecords; ++r) {
            const int32_t number = (r * 7919) % 100003;
            if (db.AppendBlank() != DbOk) return Fail(state, "append failed");
            if (WriteNumber(db, r, number) != DbOk) return Fail(state, "number write failed");
            numbers.push_back(number);
        }
    }
    if (!IndexMatches(db, "append", numbers)) return Fail(state, "the index does not match the records");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void KeyWrite(benchmark::State& state) {
    CRecordDb db;
    if (!MakeTable(db, "keys")) return Fail(state, "the table cannot be made");
    std::vector<int32_t> numbers;
    for (int32_t r = 0; r < kRecords; ++r) {
        if (db.AppendBlank() != DbOk || WriteNumber(db, r, r * 10) != DbOk) return Fail(state, "fill failed");
        numbers.push_back(r * 10);
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> pick(0, kRecords - 1), value(0, kRecords * 10);
    for (auto _ : state) {
        for (int32_t i = 0; i < kRecords; ++i) {
            const int32_t r = pick(rng);
            const int32_t number = value(rng);
            if (WriteNumber(db, r, number) != DbOk) return Fail(state, "key write failed");
            numbers[size_t(r)] = number;
        }
    }
    if (!IndexMatches(db, "keys", numbers)) return Fail(state, "the index does not match the records");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Each repetition is ten passes of 2,000 operations.
BENCHMARK(IndexedAppend)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(KeyWrite)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchutil::RunAndClean(argc, argv, ScratchFolder(), g_failed);
}
