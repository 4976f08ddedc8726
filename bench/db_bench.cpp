// The ledger's workload on the engine and, for comparison, on SQLite:
// append 10,000 refuelling records and write their 12 fields through the
// commands, read every field back, remove all records.  One statement per
// operation on the SQLite side, synchronous=OFF.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "db/db_error.h"
#include "db/db_manager.h"
#include "platform/system.h"

namespace {

constexpr int kRecords = 10000;

std::string ScratchFolder() {
    static std::string folder = [] {
        char tmpl[] = "/tmp/vardelo-bench-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

std::vector<字段信息> RefuelLayout() {
    const std::tuple<const char*, int32_t, int32_t> fields[] = {
        {"日期", 10, 14},    {"油号", 10, 6},     {"本次金额", 6, 20}, {"单价", 6, 20},
        {"加油量", 6, 20},   {"合计金额", 6, 20}, {"合计油量", 6, 20}, {"已驶里程", 6, 20},
        {"预计里程", 6, 20}, {"每公里价", 6, 20}, {"公里油耗", 6, 20}, {"加油地点", 10, 40}};
    std::vector<字段信息> out;
    for (auto [name, type, length] : fields) {
        字段信息 f;
        f.HasName = true;
        f.Name = name;
        f.Type = type;
        f.Length = length;
        out.push_back(f);
    }
    return out;
}

// One record's values, as the ledger's save writes them.
DbValue FieldValue(int record, int field) {
    if (field == 1) return DbValue("2026年12月19日");
    if (field == 2) return DbValue("92#");
    if (field == 12) return DbValue("中国石化城东加油站");
    return DbValue(double(record) * 1.5 + field);
}

void EngineWorkload(benchmark::State& state) {
    const int32_t share = int32_t(state.range(0));
    const std::string path = ScratchFolder() + "/refuel.dat";
    if (!DbCreate(path, RefuelLayout())) state.SkipWithError(DbErrorText(DbLastError()));
    for (auto _ : state) {
        DbOpen({path, "files1", DbValue(), share});
        for (int r = 0; r < kRecords; ++r) {
            DbAppendBlank();
            for (int f = 1; f <= 12; ++f) DbWriteField(f, FieldValue(r, f));
        }
        double sum = 0;
        DbFirst();
        const int32_t n = DbRecordCount();
        for (int32_t r = 0; r < n; ++r) {
            for (int f = 1; f <= 12; ++f) {
                DbValue v = DbReadField(f);
                if (v.Type == DbKindDouble) sum += v.Double;
            }
            DbSkip();
        }
        benchmark::DoNotOptimize(sum);
        if (n != kRecords) state.SkipWithError("record count");
        DbRemoveAll();
        DbClose("files1");
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 12 * 2);
}

void SqliteWorkload(benchmark::State& state) {
    const std::string path = ScratchFolder() + "/refuel.sqlite";
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE refuel (f1 TEXT, f2 TEXT, f3 REAL, f4 REAL, f5 REAL, f6 REAL, f7 REAL, f8 REAL, "
                 "f9 REAL, f10 REAL, f11 REAL, f12 TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO refuel DEFAULT VALUES", -1, &insert, nullptr);
    std::vector<sqlite3_stmt*> update(13), select(13);
    for (int f = 1; f <= 12; ++f) {
        const std::string u = "UPDATE refuel SET f" + std::to_string(f) + " = ? WHERE rowid = ?";
        const std::string s = "SELECT f" + std::to_string(f) + " FROM refuel WHERE rowid = ?";
        sqlite3_prepare_v2(db, u.c_str(), -1, &update[size_t(f)], nullptr);
        sqlite3_prepare_v2(db, s.c_str(), -1, &select[size_t(f)], nullptr);
    }
    for (auto _ : state) {
        for (int r = 0; r < kRecords; ++r) {
            sqlite3_step(insert);
            sqlite3_reset(insert);
            const sqlite3_int64 row = sqlite3_last_insert_rowid(db);
            for (int f = 1; f <= 12; ++f) {
                sqlite3_stmt* st = update[size_t(f)];
                const DbValue v = FieldValue(r, f);
                if (v.Type == DbKindText) sqlite3_bind_text(st, 1, v.Bytes.c_str(), int(v.Bytes.size()), SQLITE_TRANSIENT);
                else sqlite3_bind_double(st, 1, v.Double);
                sqlite3_bind_int64(st, 2, row);
                sqlite3_step(st);
                sqlite3_reset(st);
            }
        }
        double sum = 0;
        for (sqlite3_int64 row = 1; row <= kRecords; ++row) {
            for (int f = 1; f <= 12; ++f) {
                sqlite3_stmt* st = select[size_t(f)];
                sqlite3_bind_int64(st, 1, row);
                if (sqlite3_step(st) == SQLITE_ROW && f > 2 && f < 12) sum += sqlite3_column_double(st, 0);
                sqlite3_reset(st);
            }
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_exec(db, "DELETE FROM refuel", nullptr, nullptr, nullptr);
        // Row ids start at 1 again, like a fresh table.
        sqlite3_exec(db, "DELETE FROM sqlite_sequence", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    for (auto* st : update) sqlite3_finalize(st);
    for (auto* st : select) sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRecords * 12 * 2);
}

BENCHMARK(EngineWorkload)->Arg(1)->Arg(4)->ArgName("share")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteWorkload)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints the usual table and, at the end, how the engine compares.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double sqlite = m_times["SqliteWorkload/iterations:1"];
        for (const auto& [name, t] : m_times) {
            if (name.rfind("EngineWorkload", 0) == 0 && t > 0 && sqlite > 0) {
                std::printf("%s: SQLite takes %.1f times as long\n", name.c_str(), sqlite / t);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + ScratchFolder() + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
