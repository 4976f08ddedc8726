// Memo writes, on tables opened deny none as another process would share
// them.  Every write's result is checked, and the values are read back and
// compared at the end of each case; a failure stops the benchmark with an
// error and the program exits with status 1.
//
// MemoRewrite: 200 records of a byte-string field, every one rewritten in
// turn with sizes that grow, shrink, empty and refill its value.  The
// argument is the largest value in KiB; the sizes cycle through 1/8, 1, 1/2,
// 0 and 1/4 of it, so every pass takes blocks from the free list and from
// the end of the file, frees runs in the middle and cuts the file's end.
//
// The other cases time one kind of write each (manual time: only the write
// itself counts; the files are flushed to disk before the first, and the
// counter "median" gives the median write, in the case's unit, beside the
// mean that the time column gives):
// - MemoLargeRewrite/adjacent: one value of 1, 4 or 16 MiB whose blocks
//   follow each other, rewritten in place with new bytes;
// - MemoLargeRewrite/scattered: the same for a value of 256 KiB, 1 MiB or
//   16 MiB whose blocks are every other block of the file (the blocks
//   between belong to other values);
// - MemoShrink: a 256 KiB value in the middle of the file cut to half, its
//   freed blocks joining the free list (it grows back between the writes);
// - MemoCutEnd: emptying the value in the file's last block, with a free
//   block of the list's middle below it, so that both are cut off, while
//   the free list holds about 1,000, 10,000 or 100,000 blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "db/db_create.h"
#include "db/db_error.h"
#include "db/record_db.h"

namespace {

constexpr int kRecords = 200;
constexpr int32_t kPayload = 500;

std::string ScratchFolder() {
    return benchutil::ScratchFolder("memo-bench");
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

// A fresh table of `records` empty records, open deny none.
class Table {
public:
    Table(benchmark::State& state, int records) : m_state(state) {
        const std::string& path = m_path;
        std::remove((path + ".KVB").c_str());
        std::remove((path + ".KVR").c_str());
        const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
        if (DbCreateFiles(path + ".KVB", 2, fields) != DbOk ||
            m_db.Open((path + ".KVB").c_str(), nullptr, 0, 0, nullptr, nullptr) != DbOk) {
            Fail("the table cannot be made");
            return;
        }
        for (int r = 0; r < records && m_ok; ++r) {
            if (m_db.AppendBlank() != DbOk) Fail("append failed");
        }
    }

    bool Ok() const { return m_ok; }

    bool Write(int record, const std::vector<uint8_t>& v) {
        m_db.CurrentRecord = record;
        if (m_db.WriteField(1, v.data(), int32_t(v.size())) == DbOk) return true;
        Fail("write failed, record " + std::to_string(record));
        return false;
    }

    // Writes the value and answers the seconds it took; keeps the time for
    // the median.
    double TimedWrite(int record, const std::vector<uint8_t>& v) {
        const auto start = std::chrono::steady_clock::now();
        Write(record, v);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_times.push_back(seconds);
        return seconds;
    }

    // Puts what the setup wrote on the disk, so that the timed writes do not
    // meet the system writing it back.
    void Settle() {
        for (const char* ext : {".KVB", ".KVR"}) {
            const int fd = ::open((m_path + ext).c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0) Fail("the files cannot be flushed");
            if (fd >= 0) ::close(fd);
        }
    }

    // Sets the counter "median" to the median timed write in `unit` seconds.
    void ReportMedian(double unit) {
        if (m_times.empty()) return;
        std::sort(m_times.begin(), m_times.end());
        m_state.counters["median"] = m_times[m_times.size() / 2] / unit;
    }

    bool Check(int record, const std::vector<uint8_t>& v) {
        DbBuffer got;
        m_db.CurrentRecord = record;
        if (m_db.ReadField(1, got) == DbOk && got == v) return true;
        Fail("wrong value read back, record " + std::to_string(record));
        return false;
    }

    void Fail(const std::string& what) {
        if (!m_ok) return;
        m_ok = false;
        g_failed = true;
        m_state.SkipWithError(what.c_str());
    }

private:
    benchmark::State& m_state;
    const std::string m_path = ScratchFolder() + "/memo";
    CRecordDb m_db;
    bool m_ok = true;
    std::vector<double> m_times;
};

void MemoRewrite(benchmark::State& state) {
    const int32_t largest = int32_t(state.range(0)) * 1024;
    Table t(state, kRecords);
    if (!t.Ok()) return;
    int pass = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRecords; ++r) {
            const std::vector<uint8_t> v = Value(r, pass, SizeOf(r, pass, largest));
            if (!t.Write(r, v)) return;
            bytes += int64_t(v.size());
        }
        ++pass;
    }
    for (int r = 0; r < kRecords; ++r) {
        if (!t.Check(r, Value(r, pass - 1, SizeOf(r, pass - 1, largest)))) return;
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Each repetition is ten passes over the records.
BENCHMARK(MemoRewrite)->Arg(4)->Arg(64)->Arg(256)->ArgName("KiB")->Unit(benchmark::kMillisecond)->Iterations(10)
    ->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

// Arguments: the value's size in KiB, 1 for scattered blocks.
void MemoLargeRewrite(benchmark::State& state) {
    const int32_t size = int32_t(state.range(0)) * 1024;
    const bool scattered = state.range(1) != 0;
    const int blocks = (size + kPayload - 1) / kPayload;
    // Scattered: records 0 .. 2 x blocks - 1 hold a block each, in file
    // order; every odd one is emptied from the last down, so the free list
    // runs through them upwards and the large value takes them in that order.
    const int small = scattered ? 2 * blocks : 0;
    const int large = small;
    Table t(state, small + 2);
    if (!t.Ok()) return;
    const std::vector<uint8_t> one = Value(0, 0, kPayload);
    for (int r = 0; r < small; ++r) {
        if (!t.Write(r, one)) return;
    }
    for (int r = small - 1; r > 0; r -= 2) {
        if (!t.Write(r, {})) return;
    }
    if (!t.Write(large, Value(large, 0, size))) return;
    // A small value behind it, so that it is not the file's last.
    if (!t.Write(large + 1, one)) return;
    t.Settle();
    int pass = 1;
    for (auto _ : state) {
        state.SetIterationTime(t.TimedWrite(large, Value(large, pass, size)));
        if (!t.Ok()) return;
        ++pass;
    }
    t.Check(large, Value(large, pass - 1, size));
    if (scattered) t.Check(0, one);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    t.ReportMedian(1e-3);
}

BENCHMARK(MemoLargeRewrite)
    ->ArgNames({"KiB", "scattered"})
    ->Args({1024, 0})->Args({4096, 0})->Args({16384, 0})
    ->Args({256, 1})->Args({1024, 1})->Args({16384, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();

void MemoShrink(benchmark::State& state) {
    const int32_t size = int32_t(state.range(0)) * 1024;
    Table t(state, 2);
    if (!t.Ok()) return;
    if (!t.Write(0, Value(0, 0, size)) || !t.Write(1, Value(1, 0, kPayload))) return;
    t.Settle();
    int pass = 1;
    for (auto _ : state) {
        state.SetIterationTime(t.TimedWrite(0, Value(0, pass, size / 2)));
        if (!t.Ok() || !t.Write(0, Value(0, pass, size))) return;
        ++pass;
    }
    t.Check(0, Value(0, pass - 1, size));
    t.Check(1, Value(1, 0, kPayload));
    t.ReportMedian(1e-6);
}

BENCHMARK(MemoShrink)->Arg(256)->ArgName("KiB")->Unit(benchmark::kMicrosecond)->Iterations(40)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseManualTime();

// The argument is the number of free blocks before the free list's end
// group.  Records 0 .. free - 1 hold a block each and are emptied first;
// then pairs of records, a free block x and a value v, follow up to the
// file's end.  Every x is emptied, the last first, so that the list runs
// x1, x2, ..., then the first group, and each cut unlinks an x from behind
// the one before it.  Each write empties the value in the last block.
constexpr int kCuts = 100;

void MemoCutEnd(benchmark::State& state) {
    const int free = int(state.range(0));
    const int records = free + 2 * kCuts;
    Table t(state, records);
    if (!t.Ok()) return;
    const std::vector<uint8_t> one = Value(0, 0, kPayload);
    for (int r = 0; r < records; ++r) {
        if (!t.Write(r, one)) return;
    }
    for (int r = 0; r < free; ++r) {
        if (!t.Write(r, {})) return;
    }
    for (int r = records - 2; r >= free; r -= 2) {
        if (!t.Write(r, {})) return;
    }
    t.Settle();
    int v = records - 1;
    for (auto _ : state) {
        state.SetIterationTime(t.TimedWrite(v, {}));
        if (!t.Ok()) return;
        v -= 2;
    }
    for (; v > free; v -= 2) t.Check(v, one);
    t.ReportMedian(1e-6);
}

BENCHMARK(MemoCutEnd)->Arg(1000)->Arg(10000)->Arg(100000)->ArgName("free")->Unit(benchmark::kMicrosecond)
    ->Iterations(kCuts)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return benchutil::RunAndClean(argc, argv, ScratchFolder(), g_failed);
}
