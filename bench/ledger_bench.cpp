// The ledger's own work on the real start window (offscreen), beside the
// same work through SQLite:
//   Load/N         choosing a refuelling table of N records (2,500, 10,000,
//                  20,000) loads it into the grid;
//   Save/N         保存 writes the loaded table back;
//   SqliteLoad/N   the same records read from an SQLite table into the same
//                  grid cells, as the load fills them (row count, texts,
//                  alignment, font height, one batch);
//   SqliteSave/N   the grid's rows written into that SQLite table in one
//                  transaction (DELETE, then one INSERT a row), committed
//                  with SQLite's defaults (rollback journal, synchronous
//                  FULL: flushed to disk at the commit);
//   Paste<Kind>/N  粘贴 of N rows over the N rows of a refuelling, repair or
//                  violation table (2,500 and 10,000).
// and the memory that the loaded rows take.
//
// Every result is checked: a load must show every record as stored, a save
// must leave the table holding exactly the records that were loaded, a paste
// must leave the pasted texts, the figures and the total they give.  A
// failed check stops that benchmark with an error, and the program then
// exits with status 1.  Each benchmark is repeated; the summary reports the
// medians and the engine's against SQLite's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/convert.h"
#include "app/data_files.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_error.h"
#include "db/db_manager.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/scripted_dialogs.h"
#include "runtime/startup.h"

namespace {

std::string g_folder;
rt::ScriptedDialogs g_dialogs;
// Set by any failure outside a benchmark's own error.
bool g_failed = false;

using Records = std::vector<std::vector<DbValue>>;

enum class Kind { Refuel, Repair, Violation };

const char* KindText(Kind kind) {
    switch (kind) {
    case Kind::Refuel: return "加油记录";
    case Kind::Repair: return "维修记录";
    case Kind::Violation: return "违章记录";
    }
    return "";
}

const std::vector<字段信息>& LayoutOf(Kind kind) {
    switch (kind) {
    case Kind::Refuel: return *ledger::RefuelLayout;
    case Kind::Repair: return *ledger::RepairLayout;
    case Kind::Violation: return *ledger::ViolationLayout;
    }
    return *ledger::RefuelLayout;
}

// The records of a table of n rows.  Variant 0 is what the table holds,
// variant 1 what is pasted over it.  Refuelling figures are those that the
// ledger computes from the amounts, prices and odometer readings (litres,
// running totals, per kilometre), so that a save and a paste keep them.
Records MakeRecords(Kind kind, int n, int variant) {
    Records out;
    out.reserve(size_t(n));
    double money = 0, litres = 0;
    for (int r = 0; r < n; ++r) {
        const std::string date = DateText(2026, 1 + (r + variant) % 12, 1 + r % 28);
        if (kind == Kind::Refuel) {
            const double amount = 150 + ((r * 7 + variant * 3) % 11) * 10;
            const double price = variant ? 7.45 : 7.15;
            const double bought = Dec2(amount / price);
            money = Dec2(money + amount);
            litres = Dec2(litres + bought);
            const double odometer = 12000 + 300.0 * r + variant * 5;
            out.push_back({date, variant ? "95#" : "92#", amount, price, bought, money, litres, odometer,
                           odometer + 300, Dec2(amount / 300), Dec2(bought / 300),
                           variant ? "中国石油城西加油站" : "中国石化城东加油站"});
        } else if (kind == Kind::Repair) {
            out.push_back({date, variant ? "城西汽修厂" : "城东汽修厂", variant ? "换轮胎" : "换机油、机滤",
                           IntToText(100 + (r * 13 + variant * 7) % 50) + (r % 2 ? ".5" : "")});
        } else {
            const bool pending = (r + variant) % 3 == 0;
            out.push_back({date, variant ? "解放路" : "人民路与解放路口",
                           variant ? "驾驶机动车违反道路交通信号灯通行的" : "机动车违反规定停放、临时停车",
                           IntToText(50 + (r * 17 + variant * 11) % 200), variant ? "6" : "3",
                           pending ? "待办理" : "已消除"});
        }
    }
    return out;
}

// A value as the grid shows it.
std::string Shown(const DbValue& v) {
    return v.IsText() ? v.Bytes : NumberToText(v.Double);
}

std::string VehicleFor(const char* purpose, int records) {
    return purpose + std::to_string(records);
}

std::string TableOf(const std::string& vehicle, Kind kind) {
    return vehicle + KindText(kind);
}

// Empty when it worked; otherwise what failed, with the engine's code.
std::string EngineFailure(const std::string& what) {
    const int32_t code = DbLastError();
    return what + ": " + std::to_string(code) + " " + plat::GbkToUtf8Lossy(DbErrorText(code));
}

// A vehicle with its three tables; the table of `kind` holds `records`.
std::string MakeVehicle(const std::string& vehicle, Kind kind, const Records& records) {
    if (!DbOpen({ledger::VehicleListPath(), "files"})) return EngineFailure("open the vehicle list");
    const bool listed = DbAppendBlank() && DbWriteField(1, TableOf(vehicle, Kind::Refuel)) &&
                        DbWriteField(2, TableOf(vehicle, Kind::Repair)) &&
                        DbWriteField(3, TableOf(vehicle, Kind::Violation));
    DbClose("files");
    if (!listed) return EngineFailure("list the vehicle");
    for (Kind k : {Kind::Refuel, Kind::Repair, Kind::Violation}) {
        if (!DbCreate(ledger::TableFilePath(TableOf(vehicle, k)), LayoutOf(k))) return EngineFailure("create");
    }
    if (!DbOpen({ledger::TableFilePath(TableOf(vehicle, kind)), "t", DbValue(), 4})) return EngineFailure("open");
    for (const auto& record : records) {
        if (!DbAppendBlank()) return EngineFailure("append");
        for (size_t j = 0; j < record.size(); ++j) {
            if (!DbWriteField(int32_t(j + 1), record[j])) return EngineFailure("write");
        }
    }
    DbClose("t");
    return {};
}

// No table on screen: its file closed and the grid emptied, as before the
// first table is opened.
void EmptyGrid() {
    DbClose(ledger::kTableAlias);
    ledger::MainGrid().SetRowCount(1);
    ledger::MainGrid().SetColumnCount(1);
}

// Chooses a table in the chooser as the user does; unsaved changes of the
// table before are dropped (the scripted question answers No).
void Choose(const std::string& line) {
    ledger::ShowTableChooser({});
    rt::Unit& chooser = ledger::MainUnit("列表框1");
    for (int i = 0; i < chooser.ItemCount(); ++i) {
        if (chooser.ItemText(i) == line) chooser.SetCurrentSelection(i);
    }
    ledger::OpenTable({});
    g_dialogs.Messages.clear();
}

// Empty when data rows 1 .. of the grid show exactly the records (from
// column 1 on, every column the records have).
std::string CheckGrid(const Records& records) {
    const GridWidget& grid = ledger::MainGrid();
    if (grid.RowCount() != int(records.size()) + 1) {
        return "the grid has " + std::to_string(grid.RowCount() - 1) + " data rows, not " +
               std::to_string(records.size());
    }
    for (size_t r = 0; r < records.size(); ++r) {
        if (grid.GetCell(int(r) + 1, 0) != IntToText(int(r) + 1)) return "row number " + std::to_string(r + 1);
        for (size_t j = 0; j < records[r].size(); ++j) {
            if (grid.GetCell(int(r) + 1, int(j) + 1) != Shown(records[r][j])) {
                return "cell (" + std::to_string(r + 1) + ", " + std::to_string(j + 1) + ") shows \"" +
                       plat::GbkToUtf8Lossy(grid.GetCell(int(r) + 1, int(j) + 1)) + "\", not \"" +
                       plat::GbkToUtf8Lossy(Shown(records[r][j])) + "\"";
            }
        }
    }
    return {};
}

// Empty when the table open as "files1" holds exactly the records, each
// value of the kind and value stored.
std::string CheckStoredTable(const Records& records) {
    if (!DbSelect(ledger::kTableAlias)) return EngineFailure("select the saved table");
    const int32_t n = DbRecordCount();
    if (n != int32_t(records.size())) return "the saved table holds " + std::to_string(n) + " records";
    DbFirst();
    for (size_t r = 0; r < records.size(); ++r) {
        for (size_t j = 0; j < records[r].size(); ++j) {
            const DbValue got = DbReadField(int32_t(j + 1));
            if (DbLastError() != DbOk) return EngineFailure("read back");
            const DbValue& want = records[r][j];
            const bool same = got.Type == want.Type && (want.IsText() ? got.Bytes == want.Bytes
                                                                       : got.Double == want.Double);
            if (!same) {
                return "record " + std::to_string(r + 1) + " field " + std::to_string(j + 1) + " reads \"" +
                       plat::GbkToUtf8Lossy(Shown(got)) + "\" after the save, not \"" +
                       plat::GbkToUtf8Lossy(Shown(want)) + "\"";
            }
        }
        DbSkip();
    }
    return {};
}

// Stops the benchmark with the failure, if any; true when there is none.
bool Passed(benchmark::State& state, const std::string& failure) {
    if (failure.empty()) return true;
    state.SkipWithError(failure.c_str());
    return false;
}

constexpr int kLoadSizes[] = {2500, 10000, 20000};
constexpr int kPasteSizes[] = {2500, 10000};

// The records of the load-and-save vehicles, by size.
std::map<int, Records> g_refuels;

void Load(benchmark::State& state) {
    const int n = int(state.range(0));
    EmptyGrid();
    for (auto _ : state) Choose(TableOf(VehicleFor("车", n), Kind::Refuel));
    Passed(state, CheckGrid(g_refuels[n]));
}

void Save(benchmark::State& state) {
    const int n = int(state.range(0));
    Choose(TableOf(VehicleFor("车", n), Kind::Refuel));
    if (!Passed(state, CheckGrid(g_refuels[n]))) return;
    for (auto _ : state) {
        if (!ledger::SaveTable()) {
            state.SkipWithError("SaveTable answered false");
            return;
        }
    }
    Passed(state, CheckStoredTable(g_refuels[n]));
}

// ---------------------------------------------------------------------------
// SQLite

// One SQLite table per size, "refuel" with the twelve fields f1 .. f12 (text
// for 1, 2 and 12, real for the others).
class SqliteTable {
public:
    explicit SqliteTable(const std::string& path) : m_path(path) {}
    ~SqliteTable() { Close(); }

    const std::string& Error() const { return m_error; }

    bool Open() {
        Close();
        return Ok(sqlite3_open(m_path.c_str(), &m_db), "sqlite3_open");
    }

    void Close() {
        for (sqlite3_stmt* st : {m_select, m_insert}) sqlite3_finalize(st);
        m_select = m_insert = nullptr;
        sqlite3_close(m_db);
        m_db = nullptr;
    }

    bool Create() {
        std::remove(m_path.c_str());
        if (!Open()) return false;
        std::string columns;
        for (int f = 1; f <= 12; ++f) columns += (f > 1 ? ", f" : "f") + std::to_string(f) + (IsText(f) ? " TEXT" : " REAL");
        return Exec("CREATE TABLE refuel (" + columns + ")");
    }

    // Writes the records as they are, in one transaction.
    bool Fill(const Records& records) {
        if (!Exec("BEGIN")) return false;
        for (const auto& record : records) {
            for (int f = 1; f <= 12; ++f) {
                const DbValue& v = record[size_t(f - 1)];
                if (!Bind(f, v.IsText() ? DbValue(v.Bytes) : v)) return false;
            }
            if (!StepInsert()) return false;
        }
        return Exec("COMMIT");
    }

    // The load: every record into the grid, as the ledger's load fills it.
    bool LoadIntoGrid(GridWidget& grid) {
        if (!Open()) return false;
        if (!Prepare("SELECT f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 FROM refuel ORDER BY rowid", m_select))
            return false;
        GridUpdate batch(grid);
        grid.SetRowCount(1);
        grid.SetColumnCount(13);
        int rows = 0;
        std::vector<std::vector<std::string>> texts;
        int rc;
        while ((rc = sqlite3_step(m_select)) == SQLITE_ROW) {
            std::vector<std::string> row(12);
            for (int f = 0; f < 12; ++f) {
                if (IsText(f + 1)) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_select, f));
                    row[size_t(f)].assign(t ? t : "", size_t(sqlite3_column_bytes(m_select, f)));
                } else {
                    row[size_t(f)] = NumberToText(sqlite3_column_double(m_select, f));
                }
            }
            texts.push_back(std::move(row));
            ++rows;
        }
        if (rc != SQLITE_DONE) return Fail(std::string("SELECT: ") + sqlite3_errmsg(m_db));
        grid.SetRowCount(rows + 1);
        for (int j = 1; j <= 12; ++j) grid.SetCell(0, j, (*ledger::RefuelLayout)[size_t(j - 1)].Name);
        for (int r = 1; r <= rows; ++r) {
            grid.SetCell(r, 0, IntToText(r));
            for (int j = 1; j <= 12; ++j) grid.SetCell(r, j, texts[size_t(r - 1)][size_t(j - 1)]);
        }
        grid.SetAlignment(0, 0, grid.RowCount() - 1, grid.ColumnCount() - 1, ledger::kCentred);
        grid.SetFontHeight(0, 0, grid.RowCount() - 1, grid.ColumnCount() - 1, 17);
        return true;
    }

    // The save: the grid's data rows replace the table's, in one transaction.
    bool SaveFromGrid(const GridWidget& grid) {
        if (!m_db && !Open()) return false;
        if (!Exec("BEGIN") || !Exec("DELETE FROM refuel")) return false;
        for (int r = 1; r < grid.RowCount(); ++r) {
            if (grid.GetBackColour(r, 1) == ledger::kDeletedRowColour) continue;
            for (int f = 1; f <= 12; ++f) {
                const std::string text = grid.GetCell(r, f);
                if (!Bind(f, IsText(f) ? DbValue(text) : DbValue(TextToNumber(text)))) return false;
            }
            if (!StepInsert()) return false;
        }
        return Exec("COMMIT");
    }

    // Empty when the table holds exactly the records.
    std::string Check(const Records& records) {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        std::string failure;
        if (sqlite3_open(m_path.c_str(), &db) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT * FROM refuel ORDER BY rowid", -1, &st, nullptr) != SQLITE_OK) {
            failure = std::string("SQLite read back: ") + sqlite3_errmsg(db);
        }
        size_t r = 0;
        while (failure.empty() && sqlite3_step(st) == SQLITE_ROW) {
            if (r >= records.size()) {
                failure = "SQLite holds more rows than were saved";
                break;
            }
            for (int f = 0; f < 12 && failure.empty(); ++f) {
                const DbValue& want = records[r][size_t(f)];
                bool same;
                if (want.IsText()) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, f));
                    same = sqlite3_column_type(st, f) == SQLITE_TEXT &&
                           std::string(t ? t : "", size_t(sqlite3_column_bytes(st, f))) == want.Bytes;
                } else {
                    same = sqlite3_column_type(st, f) == SQLITE_FLOAT && sqlite3_column_double(st, f) == want.Double;
                }
                if (!same) failure = "SQLite row " + std::to_string(r + 1) + " field " + std::to_string(f + 1);
            }
            ++r;
        }
        if (failure.empty() && r != records.size()) failure = "SQLite holds " + std::to_string(r) + " rows";
        sqlite3_finalize(st);
        sqlite3_close(db);
        return failure;
    }

private:
    static bool IsText(int field) { return field == 1 || field == 2 || field == 12; }

    bool Fail(const std::string& what) {
        if (m_error.empty()) m_error = what;
        return false;
    }
    bool Ok(int rc, const char* what) {
        if (rc == SQLITE_OK) return true;
        return Fail(std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
    }
    bool Exec(const std::string& sql) {
        return Ok(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
    }
    bool Prepare(const char* sql, sqlite3_stmt*& st) {
        sqlite3_finalize(st);
        st = nullptr;
        return Ok(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr), sql);
    }
    bool Bind(int slot, const DbValue& v) {
        if (!m_insert && !Prepare("INSERT INTO refuel VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", m_insert))
            return false;
        const int rc = v.IsText() ? sqlite3_bind_text(m_insert, slot, v.Bytes.data(), int(v.Bytes.size()),
                                                      SQLITE_TRANSIENT)
                                  : sqlite3_bind_double(m_insert, slot, v.Double);
        return Ok(rc, "bind");
    }
    bool StepInsert() {
        if (sqlite3_step(m_insert) != SQLITE_DONE) {
            sqlite3_reset(m_insert);
            return Fail(std::string("INSERT: ") + sqlite3_errmsg(m_db));
        }
        return Ok(sqlite3_reset(m_insert), "reset");
    }

    std::string m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::string m_error;
};

std::map<int, std::unique_ptr<SqliteTable>> g_sqlite;

void SqliteLoad(benchmark::State& state) {
    const int n = int(state.range(0));
    SqliteTable& table = *g_sqlite[n];
    EmptyGrid();
    for (auto _ : state) {
        if (!table.LoadIntoGrid(ledger::MainGrid())) {
            state.SkipWithError(table.Error().c_str());
            return;
        }
    }
    Passed(state, CheckGrid(g_refuels[n]));
}

void SqliteSave(benchmark::State& state) {
    const int n = int(state.range(0));
    SqliteTable& table = *g_sqlite[n];
    Choose(TableOf(VehicleFor("车", n), Kind::Refuel));
    if (!Passed(state, CheckGrid(g_refuels[n]))) return;
    for (auto _ : state) {
        if (!table.SaveFromGrid(ledger::MainGrid())) {
            state.SkipWithError(table.Error().c_str());
            return;
        }
    }
    table.Close();
    Passed(state, table.Check(g_refuels[n]));
}

// ---------------------------------------------------------------------------
// Pasting

// The clipboard text of the records: a tab between cells, CR LF between rows.
std::string ClipboardText(const Records& records) {
    std::string text;
    for (size_t r = 0; r < records.size(); ++r) {
        if (r) text += "\r\n";
        for (size_t j = 0; j < records[r].size(); ++j) {
            if (j) text += '\t';
            text += Shown(records[r][j]);
        }
    }
    return text;
}

// Empty when the panel and the colours show what the pasted rows give: the
// sum of the costs or fines, pending violations in red.
std::string CheckPastedLook(Kind kind, const Records& pasted) {
    if (kind == Kind::Refuel) return {};
    double sum = 0;
    for (const auto& record : pasted) sum += TextToNumber(record[3].Bytes);
    const std::string caption = (kind == Kind::Repair ? "维修支出合计： " : "罚款合计： ") + NumberToText(sum) + " 元";
    if (ledger::MainUnit("标签1").Caption() != caption) {
        return "the panel shows \"" + plat::GbkToUtf8Lossy(ledger::MainUnit("标签1").Caption()) + "\", not \"" +
               plat::GbkToUtf8Lossy(caption) + "\"";
    }
    if (kind == Kind::Violation) {
        const GridWidget& grid = ledger::MainGrid();
        for (size_t r = 0; r < pasted.size(); ++r) {
            const uint32_t want = pasted[r][5].Bytes == "待办理" ? ledger::kPendingColour : 0;
            for (int c = 1; c <= 6; ++c) {
                if (grid.TextColour(int(r) + 1, c) != want) return "colour of row " + std::to_string(r + 1);
            }
        }
    }
    return {};
}

struct PasteCase {
    std::string table;
    Records pasted;
    QString clipboard;
};
std::map<std::pair<Kind, int>, PasteCase> g_pastes;

void Paste(benchmark::State& state, Kind kind) {
    const int n = int(state.range(0));
    const PasteCase& c = g_pastes[{kind, n}];
    Choose(c.table);
    ledger::MainGrid().SetFocusCell(1, 1);
    QApplication::clipboard()->setText(c.clipboard);
    for (auto _ : state) ledger::PasteCells({});
    if (!Passed(state, CheckGrid(c.pasted))) return;
    Passed(state, CheckPastedLook(kind, c.pasted));
}

void PasteRefuel(benchmark::State& state) { Paste(state, Kind::Refuel); }
void PasteRepair(benchmark::State& state) { Paste(state, Kind::Repair); }
void PasteViolation(benchmark::State& state) { Paste(state, Kind::Violation); }

// Each repetition is one load, save or paste; the benchmark reports their
// median.
constexpr int kRepetitions = 5;

void Register() {
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> loadSave[] = {
        {"Load", Load}, {"SqliteLoad", SqliteLoad}, {"Save", Save}, {"SqliteSave", SqliteSave}};
    for (auto [name, fn] : loadSave) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        for (int n : kLoadSizes) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
            ->UseRealTime();
    }
    const std::pair<const char*, Fn> pastes[] = {
        {"PasteRefuel", PasteRefuel}, {"PasteRepair", PasteRepair}, {"PasteViolation", PasteViolation}};
    for (auto [name, fn] : pastes) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        for (int n : kPasteSizes) b->Arg(n);
        b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
            ->UseRealTime();
    }
}

// Prints each benchmark's median and, at the end, all medians with the
// engine's against SQLite's; remembers whether any benchmark stopped with an error.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                m_errors.push_back(run.benchmark_name() + ": " + run.error_message);
                shown.push_back(run);
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
                shown.push_back(run);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (m_failed) {
            std::printf("\nFailed:\n");
            for (const std::string& e : m_errors) std::printf("  %s\n", e.c_str());
            return;
        }
        std::printf("\nMedians of %d runs, ms:\n", kRepetitions);
        std::printf("  %-16s %10s %10s %10s\n", "", "2500", "10000", "20000");
        for (const auto& [name, bySize] : m_medians) {
            std::printf("  %-16s", name.c_str());
            for (const char* size : {"2500", "10000", "20000"}) {
                auto it = bySize.find(size);
                if (it == bySize.end()) std::printf(" %10s", "");
                else std::printf(" %10.2f", it->second);
            }
            std::printf("\n");
        }
        for (const char* what : {"Load", "Save"}) {
            std::printf("  %-16s", (std::string(what) + " / SQLite").c_str());
            for (const char* size : {"2500", "10000", "20000"}) {
                const double engine = m_medians[what][size];
                const double sqlite = m_medians[std::string("Sqlite") + what][size];
                if (engine > 0 && sqlite > 0) std::printf(" %10.2f", engine / sqlite);
                else std::printf(" %10s", "-");
            }
            std::printf("   (the engine's time over SQLite's)\n");
        }
    }

    bool Failed() const { return m_failed; }

private:
    std::map<std::string, std::map<std::string, double>> m_medians;
    std::vector<std::string> m_errors;
    bool m_failed = false;
};

// Heap in use now, in bytes.
double HeapInUse() {
    // Returned as double because uordblks is unsigned: a difference of two readings may then be
    // negative instead of wrapping.
    return double(mallinfo2().uordblks);
}

// The data folder with the vehicle list and every table; empty when it
// worked.
std::string MakeData() {
    std::vector<字段信息> list;
    for (const char* name : kVehicleListFieldNames) {
        字段信息 f;
        f.HasName = true;
        f.Name = name;
        f.Type = FieldText;
        f.Length = kVehicleListFieldLength;
        list.push_back(f);
    }
    if (!DbCreate(ledger::VehicleListPath(), list)) return EngineFailure("create the vehicle list");
    for (int n : kLoadSizes) {
        g_refuels[n] = MakeRecords(Kind::Refuel, n, 0);
        if (std::string e = MakeVehicle(VehicleFor("车", n), Kind::Refuel, g_refuels[n]); !e.empty()) return e;
        auto table = std::make_unique<SqliteTable>(g_folder + "/refuel" + std::to_string(n) + ".sqlite");
        if (!table->Create() || !table->Fill(g_refuels[n])) return table->Error();
        table->Close();
        g_sqlite[n] = std::move(table);
    }
    for (Kind kind : {Kind::Refuel, Kind::Repair, Kind::Violation}) {
        for (int n : kPasteSizes) {
            const std::string vehicle = VehicleFor(kind == Kind::Refuel ? "贴油" : kind == Kind::Repair ? "贴修" : "贴章", n);
            if (std::string e = MakeVehicle(vehicle, kind, MakeRecords(kind, n, 0)); !e.empty()) return e;
            PasteCase& c = g_pastes[{kind, n}];
            c.table = TableOf(vehicle, kind);
            c.pasted = MakeRecords(kind, n, 1);
            c.clipboard = QString::fromStdString(plat::GbkToUtf8Lossy(ClipboardText(c.pasted)));
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/vardelo-ledger-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = made;
    mkdir((g_folder + "/" + kDataFolder).c_str(), 0755);
    rt::StartUp(argc, argv);
    rt::SetDialogService(&g_dialogs);
    ledger::SetProgramDirectoryForTesting(plat::Utf8ToGbk(g_folder));
    plat::SetCurrentDirectory(plat::Utf8ToGbk(g_folder));
    plat::SetSettingsFilePathForTesting(plat::Utf8ToGbk(g_folder + "/config.ini"));
    InstallFormPictures();
    ledger::RegisterLedgerHandlers();
    ledger::AllocateLayouts();
    ledger::FillLayouts();

    if (std::string e = MakeData(); !e.empty()) {
        std::fprintf(stderr, "making the tables failed: %s\n", e.c_str());
        g_failed = true;
    }
    if (!g_failed) {
        rt::LoadWindow(StartWindowDef());
        ledger::MainUnit("编辑框字号").SetContent("17");

        // Memory of the loaded rows: heap in use with each table loaded,
        // against an empty grid.
        EmptyGrid();
        const double base = HeapInUse();
        for (int n : kLoadSizes) {
            Choose(TableOf(VehicleFor("车", n), Kind::Refuel));
            if (std::string e = CheckGrid(g_refuels[n]); !e.empty()) {
                std::fprintf(stderr, "load of %d records: %s\n", n, e.c_str());
                g_failed = true;
            }
            const double bytes = HeapInUse() - base;
            std::printf("memory: %5d records loaded: %8.0f KiB more than an empty grid, %.0f bytes a record\n", n,
                        bytes / 1024, bytes / n);
            EmptyGrid();
        }
    }

    bool benchFailed = false;
    if (!g_failed) {
        benchmark::Initialize(&argc, argv);
        Register();
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        benchFailed = reporter.Failed();
    }

    g_sqlite.clear();
    DbManager().CloseAll();
    const std::string cmd = "rm -rf '" + g_folder + "'";
    const bool cleaned = std::system(cmd.c_str()) == 0;
    return g_failed || benchFailed || !cleaned ? 1 : 0;
}
