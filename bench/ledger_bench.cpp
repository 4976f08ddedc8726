// Loading a refuelling table into the grid and saving it back, on the real
// start window (offscreen), for tables of 2,500 to 20,000 records; and the
// memory that the loaded rows take.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/data_files.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_manager.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/scripted_dialogs.h"
#include "runtime/startup.h"

namespace {

std::string g_folder;
rt::ScriptedDialogs g_dialogs;

// Bytes of heap in use now.
double HeapInUse() {
    return double(mallinfo2().uordblks);
}

std::string VehicleFor(int records) {
    return "车" + std::to_string(records);
}

void MakeVehicle(int records) {
    const std::string vehicle = VehicleFor(records);
    DbOpen({ledger::VehicleListPath(), "files"});
    DbAppendBlank();
    DbWriteField(1, vehicle + "加油记录");
    DbWriteField(2, vehicle + "维修记录");
    DbWriteField(3, vehicle + "违章记录");
    DbClose("files");
    const std::string table = ledger::TableFilePath(vehicle + "加油记录");
    DbCreate(table, *ledger::RefuelLayout);
    DbOpen({table, "t", DbValue(), 4});
    for (int r = 0; r < records; ++r) {
        DbAppendBlank();
        DbWriteField(1, "2026年12月19日");
        DbWriteField(2, "92#");
        for (int f = 3; f <= 11; ++f) DbWriteField(f, r * 1.25 + f);
        DbWriteField(12, "中国石化城东加油站");
    }
    DbClose("t");
}

void Choose(const std::string& line) {
    ledger::ShowTableChooser({});
    rt::Unit& chooser = ledger::MainUnit("列表框1");
    for (int i = 0; i < chooser.ItemCount(); ++i) {
        if (chooser.ItemText(i) == line) chooser.SetCurrentSelection(i);
    }
    ledger::OpenTable({});
}

// No table on screen: its file closed and the grid emptied, as before the
// first table is opened.
void EmptyGrid() {
    DbClose("files1");
    ledger::MainGrid().SetRowCount(1);
    ledger::MainGrid().SetColumnCount(1);
}

void LoadTable(benchmark::State& state) {
    const int records = int(state.range(0));
    const std::string line = VehicleFor(records) + "加油记录";
    for (auto _ : state) {
        Choose(line);
        if (ledger::MainGrid().RowCount() != records + 1) state.SkipWithError("rows");
        state.PauseTiming();
        EmptyGrid();  // between runs
        state.ResumeTiming();
    }
}

void SaveTable(benchmark::State& state) {
    const int records = int(state.range(0));
    Choose(VehicleFor(records) + "加油记录");
    for (auto _ : state) {
        if (!ledger::SaveTable()) state.SkipWithError("save");
    }
    DbClose("files1");
}

BENCHMARK(LoadTable)->Arg(2500)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveTable)->Arg(2500)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/vardelo-ledger-bench-XXXXXX";
    g_folder = mkdtemp(tmpl);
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

    std::vector<字段信息> list;
    for (const char* n : kVehicleListFieldNames) {
        字段信息 f;
        f.HasName = true;
        f.Name = n;
        f.Type = FieldText;
        f.Length = kVehicleListFieldLength;
        list.push_back(f);
    }
    DbCreate(ledger::VehicleListPath(), list);
    for (int records : {2500, 10000, 20000}) MakeVehicle(records);
    rt::LoadWindow(StartWindowDef());
    ledger::MainUnit("编辑框字号").SetContent("17");

    // Memory of the loaded rows: heap in use with each table loaded, against
    // an empty grid.
    EmptyGrid();
    const double base = HeapInUse();
    for (int records : {2500, 10000, 20000}) {
        Choose(VehicleFor(records) + "加油记录");
        const double bytes = HeapInUse() - base;
        std::printf("memory: %5d records loaded: %8.0f KiB more than an empty grid, %.0f bytes a record\n", records,
                    bytes / 1024, bytes / records);
        EmptyGrid();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    DbManager().CloseAll();
    const std::string cmd = "rm -rf '" + g_folder + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
