// The ledger's workload on the engine and, for comparison, on SQLite:
// append 5,000 refuelling records and write their 12 fields, read every
// field back, remove all records.
//
// The engine runs it through the commands, opened deny none (share 1: every
// field read or write takes and releases the record's byte lock) and
// exclusive (share 4: no locks).  SQLite (synchronous=OFF) runs it three
// ways:
//   SqliteNaive        one statement per operation, each its own
//                      transaction: an INSERT of a blank row and 12 UPDATEs
//                      per record, 12 SELECTs per record;
//   SqliteOneTx        the same prepared statements inside one transaction;
//   SqliteRowOneTx     one INSERT of all 12 values and one SELECT of all 12
//                      values per record, inside one transaction.
//
// Every call's result is checked and every value read back is compared with
// the value written: the first failure stops the benchmark with an error,
// and the program then exits with status 1.  Each benchmark is repeated and
// reported by its median; the summary at the end compares the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "db/db_error.h"
#include "db/db_manager.h"
#include "platform/system.h"

namespace {

constexpr int kRecords = 5000;
constexpr int kFields = 12;

std::string ScratchFolder() {
    return benchutil::ScratchFolder("bench");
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

// Names a call of the workload for its error message: what was called and,
// when record is not negative, for which record and field.  It costs nothing
// to pass; the text is built only when the call has failed.
struct Place {
    const char* what;
    int record = -1;
    int field = 0;

    std::string Text() const {
        std::string text = what;
        if (record >= 0) {
            text += " (record " + std::to_string(record) + ", field " + std::to_string(field) + ")";
        }
        return text;
    }
};

// What a failed engine command left in DbLastError, readable on the console.
std::string EngineFailure(const Place& at) {
    const int32_t code = DbLastError();
    return at.Text() + ": " + std::to_string(code) + " " + plat::GbkToUtf8Lossy(DbErrorText(code));
}

// Empty when the value read back is the one written.
std::string Compare(const DbValue& got, int record, int field) {
    const DbValue want = FieldValue(record, field);
    if (got.Type != want.Type) return Place{"wrong kind read back", record, field}.Text();
    if (want.Type == DbKindText ? got.Bytes != want.Bytes : got.Double != want.Double) {
        return Place{"wrong value read back", record, field}.Text();
    }
    return {};
}

// ---------------------------------------------------------------------------
// The engine

// One pass of the workload; empty when every command succeeded and every value
// read back matched.
std::string EnginePass(const std::string& path, int32_t share) {
    if (!DbOpen({path, "files1", DbValue(), share})) return EngineFailure({"DbOpen"});
    struct Closer {
        ~Closer() { DbClose("files1"); }
    } closer;
    for (int r = 0; r < kRecords; ++r) {
        if (!DbAppendBlank()) return EngineFailure({"DbAppendBlank", r, 0});
        for (int f = 1; f <= kFields; ++f) {
            if (!DbWriteField(f, FieldValue(r, f))) return EngineFailure({"DbWriteField", r, f});
        }
    }
    const int32_t n = DbRecordCount();
    if (DbLastError() != DbOk) return EngineFailure({"DbRecordCount"});
    if (n != kRecords) return "DbRecordCount answers " + std::to_string(n);
    DbFirst();
    if (DbLastError() != DbOk) return EngineFailure({"DbFirst"});
    for (int r = 0; r < n; ++r) {
        for (int f = 1; f <= kFields; ++f) {
            const DbValue v = DbReadField(f);
            if (DbLastError() != DbOk) return EngineFailure({"DbReadField", r, f});
            if (std::string e = Compare(v, r, f); !e.empty()) return e;
        }
        if (!DbSkip()) return EngineFailure({"DbSkip", r, 0});
    }
    if (!DbRemoveAll()) return EngineFailure({"DbRemoveAll"});
    if (DbRecordCount() != 0 || DbLastError() != DbOk) return "records remain after DbRemoveAll";
    return {};
}

void Engine(benchmark::State& state) {
    const int32_t share = int32_t(state.range(0));
    const std::string path = ScratchFolder() + "/refuel.dat";
    std::remove(path.c_str());
    if (!DbCreate(path, RefuelLayout())) {
        state.SkipWithError(EngineFailure({"DbCreate"}).c_str());
        return;
    }
    for (auto _ : state) {
        if (std::string e = EnginePass(path, share); !e.empty()) {
            state.SkipWithError(e.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords * kFields * 2);
}

// ---------------------------------------------------------------------------
// SQLite

enum class SqliteStyle { Naive, OneTx, RowOneTx };

// One connection with the table and the prepared statements of a style;
// Error() is empty while every call has succeeded.
class SqliteBench {
public:
    SqliteBench(const std::string& path, SqliteStyle style) : m_style(style) {
        std::remove(path.c_str());
        if (!Ok(sqlite3_open(path.c_str(), &m_db), {"sqlite3_open"})) return;
        if (!Exec("PRAGMA synchronous=OFF")) return;
        std::string columns;
        for (int f = 1; f <= kFields; ++f) {
            columns += (f > 1 ? ", f" : "f") + std::to_string(f) + (IsText(f) ? " TEXT" : " REAL");
        }
        if (!Exec("CREATE TABLE refuel (" + columns + ")")) return;
        if (style == SqliteStyle::RowOneTx) {
            std::string all, marks;
            for (int f = 1; f <= kFields; ++f) {
                all += (f > 1 ? ", f" : "f") + std::to_string(f);
                marks += f > 1 ? ", ?" : "?";
            }
            Prepare("INSERT INTO refuel (" + all + ") VALUES (" + marks + ")", m_insert);
            Prepare("SELECT " + all + " FROM refuel WHERE rowid = ?", m_selectRow);
        } else {
            Prepare("INSERT INTO refuel DEFAULT VALUES", m_insert);
            m_update.resize(kFields + 1);
            m_select.resize(kFields + 1);
            for (int f = 1; f <= kFields; ++f) {
                const std::string column = "f" + std::to_string(f);
                Prepare("UPDATE refuel SET " + column + " = ? WHERE rowid = ?", m_update[size_t(f)]);
                Prepare("SELECT " + column + " FROM refuel WHERE rowid = ?", m_select[size_t(f)]);
            }
        }
    }

    ~SqliteBench() {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_selectRow);
        for (sqlite3_stmt* st : m_update) sqlite3_finalize(st);
        for (sqlite3_stmt* st : m_select) sqlite3_finalize(st);
        sqlite3_close(m_db);
    }

    const std::string& Error() const { return m_error; }

    // One pass of the workload; false with Error() set at the first failure.
    bool Pass() {
        const bool oneTx = m_style != SqliteStyle::Naive;
        if (oneTx && !Exec("BEGIN")) return false;
        for (int r = 0; r < kRecords; ++r) {
            if (m_style == SqliteStyle::RowOneTx) {
                for (int f = 1; f <= kFields; ++f) {
                    if (!Bind(m_insert, f, FieldValue(r, f), {"bind", r, f})) return false;
                }
                if (!Step(m_insert, SQLITE_DONE, {"INSERT", r, 0})) return false;
                if (sqlite3_last_insert_rowid(m_db) != r + 1) return Fail({"unexpected rowid", r, 0});
                continue;
            }
            if (!Step(m_insert, SQLITE_DONE, {"INSERT", r, 0})) return false;
            const sqlite3_int64 row = sqlite3_last_insert_rowid(m_db);
            if (row != r + 1) return Fail({"unexpected rowid", r, 0});
            for (int f = 1; f <= kFields; ++f) {
                sqlite3_stmt* st = m_update[size_t(f)];
                if (!Bind(st, 1, FieldValue(r, f), {"bind", r, f})) return false;
                if (!Ok(sqlite3_bind_int64(st, 2, row), {"bind", r, f})) return false;
                if (!Step(st, SQLITE_DONE, {"UPDATE", r, f})) return false;
                if (sqlite3_changes(m_db) != 1) return Fail({"UPDATE changed no row", r, f});
            }
        }
        for (int r = 0; r < kRecords; ++r) {
            const sqlite3_int64 row = r + 1;
            if (m_style == SqliteStyle::RowOneTx) {
                if (!Ok(sqlite3_bind_int64(m_selectRow, 1, row), {"bind", r, 0})) return false;
                if (!Step(m_selectRow, SQLITE_ROW, {"SELECT", r, 0}, false)) return false;
                for (int f = 1; f <= kFields; ++f) {
                    if (!Column(m_selectRow, f - 1, r, f)) return false;
                }
                if (!Finish(m_selectRow, {"SELECT", r, 0})) return false;
                continue;
            }
            for (int f = 1; f <= kFields; ++f) {
                sqlite3_stmt* st = m_select[size_t(f)];
                if (!Ok(sqlite3_bind_int64(st, 1, row), {"bind", r, f})) return false;
                if (!Step(st, SQLITE_ROW, {"SELECT", r, f}, false)) return false;
                if (!Column(st, 0, r, f)) return false;
                if (!Finish(st, {"SELECT", r, f})) return false;
            }
        }
        if (!Exec("DELETE FROM refuel")) return false;
        if (const int removed = sqlite3_changes(m_db); removed != kRecords) {
            return Fail({"DELETE"}, ("removed " + std::to_string(removed)).c_str());
        }
        if (oneTx && !Exec("COMMIT")) return false;
        // Back to an empty file, as the engine's remove all leaves it.
        return Exec("VACUUM");
    }

private:
    static bool IsText(int field) { return field == 1 || field == 2 || field == 12; }

    // Keeps the first failure: where it happened and, when given, why.
    bool Fail(const Place& at, const char* why = nullptr) {
        if (m_error.empty()) m_error = why ? at.Text() + ": " + why : at.Text();
        return false;
    }

    bool Ok(int rc, const Place& at) {
        if (rc == SQLITE_OK) return true;
        return Fail(at, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    }

    bool Exec(const std::string& sql) {
        return Ok(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), {sql.c_str()});
    }

    void Prepare(const std::string& sql, sqlite3_stmt*& st) {
        Ok(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr), {sql.c_str()});
    }

    bool Bind(sqlite3_stmt* st, int slot, const DbValue& v, const Place& at) {
        const int rc = v.Type == DbKindText
                           ? sqlite3_bind_text(st, slot, v.Bytes.c_str(), int(v.Bytes.size()), SQLITE_TRANSIENT)
                           : sqlite3_bind_double(st, slot, v.Double);
        return Ok(rc, at);
    }

    // Steps st, expecting `want`; resets it afterwards when reset is true.
    bool Step(sqlite3_stmt* st, int want, const Place& at, bool reset = true) {
        const int rc = sqlite3_step(st);
        if (rc != want) {
            sqlite3_reset(st);
            return Fail(at, rc == SQLITE_ROW ? "a row more than expected" : sqlite3_errmsg(m_db));
        }
        return !reset || Ok(sqlite3_reset(st), at);
    }

    // After the one row of a SELECT: no second row, then reset.
    bool Finish(sqlite3_stmt* st, const Place& at) {
        if (!Step(st, SQLITE_DONE, at, false)) return false;
        return Ok(sqlite3_reset(st), at);
    }

    bool Column(sqlite3_stmt* st, int column, int record, int field) {
        DbValue got;
        if (IsText(field)) {
            if (sqlite3_column_type(st, column) != SQLITE_TEXT) return Fail({"wrong kind read back", record, field});
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
            got = DbValue(std::string(text, size_t(sqlite3_column_bytes(st, column))));
        } else {
            if (sqlite3_column_type(st, column) != SQLITE_FLOAT) return Fail({"wrong kind read back", record, field});
            got = DbValue(sqlite3_column_double(st, column));
        }
        if (std::string e = Compare(got, record, field); !e.empty()) {
            if (m_error.empty()) m_error = e;
            return false;
        }
        return true;
    }

    SqliteStyle m_style;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_selectRow = nullptr;
    std::vector<sqlite3_stmt*> m_update, m_select;
    std::string m_error;
};

void Sqlite(benchmark::State& state, SqliteStyle style) {
    SqliteBench bench(ScratchFolder() + "/refuel.sqlite", style);
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    for (auto _ : state) {
        if (!bench.Pass()) {
            state.SkipWithError(bench.Error().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords * kFields * 2);
}

void SqliteNaive(benchmark::State& state) { Sqlite(state, SqliteStyle::Naive); }
void SqliteOneTx(benchmark::State& state) { Sqlite(state, SqliteStyle::OneTx); }
void SqliteRowOneTx(benchmark::State& state) { Sqlite(state, SqliteStyle::RowOneTx); }

// Each repetition is one pass; the naive SQLite pass takes many seconds, so
// it is repeated less often.
constexpr int kRepetitions = 5;
constexpr int kNaiveRepetitions = 3;

BENCHMARK(Engine)->Arg(1)->Arg(4)->ArgName("share")->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(SqliteNaive)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kNaiveRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(SqliteOneTx)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(SqliteRowOneTx)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();

// Prints the usual table and, at the end, the medians side by side; remembers
// whether any benchmark stopped with an error.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string& args = run.run_name.args;
                const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
                m_medians.emplace_back(name, run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (m_failed) {
            std::printf("\nA benchmark stopped with an error; no summary.\n");
            return;
        }
        std::printf("\nMedians of %d records x %d fields, written and read back:\n", kRecords, kFields);
        for (const auto& [name, ms] : m_medians) std::printf("  %-22s %9.1f ms\n", name.c_str(), ms);
        for (const auto& [engine, te] : m_medians) {
            if (engine.rfind("Engine", 0) != 0 || te <= 0) continue;
            for (const auto& [sqlite, ts] : m_medians) {
                if (sqlite.rfind("Sqlite", 0) != 0 || ts <= 0) continue;
                std::printf("  %s / %s: %.2f (%s is faster)\n", sqlite.c_str(), engine.c_str(), ts / te,
                            ts < te ? "SQLite" : "the engine");
            }
        }
    }

    bool Failed() const { return m_failed; }

private:
    std::vector<std::pair<std::string, double>> m_medians;
    bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const bool cleaned = benchutil::RemoveScratchFolder(ScratchFolder());
    return reporter.Failed() || !cleaned ? 1 : 0;
}
