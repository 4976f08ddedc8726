// Memo writes: 200 records of a byte-string field, every one rewritten in
// turn with sizes that grow, shrink, empty and refill its value, opened deny
// none as another process would share the table.  The argument is the
// largest value in KiB; the sizes cycle through 1/8, 1, 1/2, 0 and 1/4 of it,
// so every pass takes blocks from the free list and from the end of the
// file, frees runs in the middle and cuts the file's end.
//
// Every write's result is checked, and after the last pass every value is
// read back and compared; a failure stops the benchmark with an error and
// the program exits with status 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/record_db.h"

namespace {

constexpr int kRecords = 200;

std::string ScratchFolder() {
    static std::string folder = [] {
        char tmpl[] = "/tmp/vardelo-memo-bench-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

std::vector<uint8_t> Value(int record, int pass, int32_t size) {
    std::vector<uint8_t> v(static_cast<size_t>(size));
    uint32_t x = uint32_t(record * 7919 + pass * 104729 + 1);
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return v;
}

int32_t SizeOf(int record, int pass, int32_t largest) {
    static constexpr int kEighths[] = {1, 8, 4, 0, 2};
    return largest * kEighths[(record + pass) % 5] / 8;
}

bool g_failed = false;

void MemoRewrite(benchmark::State& state) {
    const int32_t largest = int32_t(state.range(0)) * 1024;
    const std::string path = ScratchFolder() + "/memo";
    std::remove((path + ".KVB").c_str());
    std::remove((path + ".KVR").c_str());
    const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
    CRecordDb db;
    if (DbCreateFiles(path + ".KVB", 2, fields) != DbOk ||
        db.Open((path + ".KVB").c_str(), nullptr, 0, 0, nullptr, nullptr) != DbOk) {
        state.SkipWithError("the table cannot be made");
        g_failed = true;
        return;
    }
    for (int r = 0; r < kRecords; ++r) {
        if (db.AppendBlank() != DbOk) {
            state.SkipWithError("append failed");
            g_failed = true;
            return;
        }
    }
    int pass = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRecords; ++r) {
            const std::vector<uint8_t> v = Value(r, pass, SizeOf(r, pass, largest));
            db.CurrentRecord = r;
            if (db.WriteField(1, v.data(), int32_t(v.size())) != DbOk) {
                state.SkipWithError(("write failed, record " + std::to_string(r)).c_str());
                g_failed = true;
                return;
            }
            bytes += int64_t(v.size());
        }
        ++pass;
    }
    for (int r = 0; r < kRecords; ++r) {
        DbBuffer got;
        db.CurrentRecord = r;
        if (db.ReadField(1, got) != DbOk || got != Value(r, pass - 1, SizeOf(r, pass - 1, largest))) {
            state.SkipWithError(("wrong value read back, record " + std::to_string(r)).c_str());
            g_failed = true;
            return;
        }
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Each repetition is ten passes over the records.
BENCHMARK(MemoRewrite)->Arg(4)->Arg(64)->Arg(256)->ArgName("KiB")->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + ScratchFolder() + "'";
    const bool cleaned = std::system(cmd.c_str()) == 0;
    return g_failed || !cleaned ? 1 : 0;
}
