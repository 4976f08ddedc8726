// Ground of the ledger's tests: a data folder of its own, the real start
// window on the offscreen platform, scripted dialogs, and helpers to make
// vehicles and records as the program stores them.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/data_files.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_error.h"
#include "db/db_manager.h"
#include "platform/system.h"
#include "runtime/grid/grid_widget.h"
#include "tests/runtime_env.h"
#include "tests/test_util.h"

namespace apptest {

// Describes one text field for DbCreate; the helpers below build their table layouts from it.
inline 字段信息 Text(const char* name, int32_t length) {
    字段信息 f;
    f.HasName = true;
    f.Name = name;
    f.Type = FieldText;
    f.Length = length;
    return f;
}

class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because QApplication keeps references to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        rt::StartUp(argc, argv);
        // Replies scripted by an earlier use are dropped before the service gets the address.
        script = rt::ScriptedDialogs();
        rt::SetDialogService(&script);
        rt::ClearHandlers();
        ledger::RegisterLedgerHandlers();
        InstallFormPictures();

        data = dir.path() + "/" + kDataFolder;
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        // The platform and ledger calls take GBK paths, while mkdir above gets the UTF-8 one.
        ledger::SetProgramDirectoryForTesting(plat::Utf8ToGbk(dir.path()));
        plat::SetCurrentDirectory(plat::Utf8ToGbk(dir.path()));
        plat::SetSettingsFilePathForTesting(plat::Utf8ToGbk(dir.file("config.ini")));
        ledger::Modified = 0;
        ledger::FontStep = 0;
        ledger::TableKind.clear();
        ledger::TableName.clear();
        // Allocation comes before filling; MakeTables later dereferences these layouts, so it
        // works only between here and FreeGlobals.
        ledger::AllocateLayouts();
        ledger::FillLayouts();
        MakeVehicleList({});
        MakeCatalogue({"3  驾驶机动车有拨打、接听手持电话等妨碍安全驾驶的行为的", "12 饮酒后驾驶机动车的",
                       "0  机动车违反规定停放、临时停车"});
    }

    void TearDown() override {
        // Windows go first, while the tables and globals their handlers may use still exist; the
        // globals go after the tables are closed.
        rttest::DestroyAllWindows();
        DbManager().CloseAll();
        ledger::FreeGlobals();
        ledger::SetProgramDirectoryForTesting("");
        rt::SetDialogService(nullptr);
    }

    // Data files --------------------------------------------------------------

    std::string DataPath(const std::string& gbkName) const {
        return plat::Utf8ToGbk(data) + "/" + gbkName;
    }

    // Writes one record per vehicle, holding the names of its three tables. A test calls it again
    // to replace the empty list made in SetUp.
    void MakeVehicleList(const std::vector<std::string>& vehicles) {
        std::vector<字段信息> layout;
        for (const char* n : kVehicleListFieldNames) layout.push_back(Text(n, kVehicleListFieldLength));
        ASSERT_TRUE(DbCreate(DataPath(kVehicleListFile), layout));
        ASSERT_TRUE(DbOpen({DataPath(kVehicleListFile), "setup"}));
        for (const std::string& v : vehicles) {
            // The appended record becomes the current one, which the field writes then fill.
            ASSERT_TRUE(DbAppendBlank());
            ASSERT_TRUE(DbWriteField(1, v + "加油记录"));
            ASSERT_TRUE(DbWriteField(2, v + "维修记录"));
            ASSERT_TRUE(DbWriteField(3, v + "违章记录"));
        }
        DbClose("setup");
    }

    void MakeCatalogue(const std::vector<std::string>& items) {
        const std::string path = DataPath(kCatalogueFile);
        ASSERT_TRUE(DbCreate(path, {Text(kCatalogueFieldName, kCatalogueFieldLength)}));
        ASSERT_TRUE(DbOpen({path, "setup"}));
        for (const std::string& item : items) {
            ASSERT_TRUE(DbAppendBlank());
            ASSERT_TRUE(DbWriteField(1, item));
        }
        DbClose("setup");
    }

    // The three tables of a vehicle, as the program creates them.
    void MakeTables(const std::string& vehicle) {
        // File names must be the vehicle's name plus the same three endings that MakeVehicleList
        // stores, or the list would point to tables that do not exist.
        ASSERT_TRUE(DbCreate(ledger::TableFilePath(vehicle + "加油记录"), *ledger::RefuelLayout));
        ASSERT_TRUE(DbCreate(ledger::TableFilePath(vehicle + "维修记录"), *ledger::RepairLayout));
        ASSERT_TRUE(DbCreate(ledger::TableFilePath(vehicle + "违章记录"), *ledger::ViolationLayout));
    }

    // Appends records to a table; each value a text, or a number for a
    // double field.
    // Opens a table for the test, or uses it where the program has it open.
    static bool OpenForTest(const std::string& table, const char* alias, bool* opened) {
        *opened = DbOpen({ledger::TableFilePath(table), alias});
        // A table the program already has open is selected by its name instead. *opened then stays
        // false, which tells the caller to leave it open.
        return *opened || (DbLastError() == DbErrAlreadyOpen && DbSelect(table));
    }

    void AddRecords(const std::string& table, const std::vector<std::vector<DbValue>>& records) {
        bool opened = false;
        ASSERT_TRUE(OpenForTest(table, "setup", &opened));
        for (const auto& record : records) {
            ASSERT_TRUE(DbAppendBlank());
            // Fields are numbered from 1, so value 0 goes to field 1. A record with fewer values
            // than the table has fields leaves the rest blank.
            for (size_t j = 0; j < record.size(); ++j) ASSERT_TRUE(DbWriteField(int32_t(j + 1), record[j]));
        }
        if (opened) DbClose("setup");
    }

    // Reads every record of a table as texts (numbers in "%.13g").
    std::vector<std::vector<std::string>> ReadTable(const std::string& table) {
        std::vector<std::vector<std::string>> out;
        bool opened = false;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(OpenForTest(table, "check", &opened));
        // A table that was already open may stand on any record, so reading starts from the first.
        // Its current record moves and is not put back.
        DbFirst();
        const int32_t n = DbRecordCount();
        const int32_t fields = DbFieldCount();
        for (int32_t r = 0; r < n; ++r) {
            std::vector<std::string> row;
            for (int32_t j = 1; j <= fields; ++j) {
                const DbValue v = DbReadField(j);
                if (v.IsText()) {
                    row.push_back(v.Bytes);
                } else {
                    char buf[64];
                    // A stored 300.0 reads back as "300" and 37.84 as "37.84", so tests compare
                    // with these short forms.
                    std::snprintf(buf, sizeof buf, "%.13g", v.Double);
                    row.push_back(buf);
                }
            }
            out.push_back(row);
            DbSkip();
        }
        if (opened) DbClose("check");
        return out;
    }

    std::vector<std::string> VehicleListRecords() {
        std::vector<std::string> out;
        EXPECT_TRUE(DbOpen({DataPath(kVehicleListFile), "check"}) || DbLastError() == DbErrAlreadyOpen);
        DbSelect("check");
        DbFirst();
        const int32_t n = DbRecordCount();
        for (int32_t r = 0; r < n; ++r) {
            // One string per vehicle, its three table names joined by "|", such as
            // "京A12345加油记录|京A12345维修记录|京A12345违章记录".
            out.push_back(DbReadField(1).Bytes + "|" + DbReadField(2).Bytes + "|" + DbReadField(3).Bytes);
            DbSkip();
        }
        DbClose("check");
        return out;
    }

    // The start window ------------------------------------------------------

    rt::Window& Start() {
        if (!rt::FindWindow(kStartWindowName)) {
            EXPECT_NE(rt::LoadWindow(StartWindowDef()), nullptr);
            rttest::Pump(2);
        }
        return ledger::MainWindow();
    }
    rt::Unit& U(const char* name) { return Start()[name]; }
    // Gives the start window that outer size and lays it out as a resize does.
    rt::Window& Resize(int width, int height) {
        rt::Window& w = Start();
        w.SetWidth(width);
        w.SetHeight(height);
        rttest::Pump(3);
        ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
        rttest::Pump(2);
        return w;
    }
    // Saves what the start window shows as a PNG file in the temporary
    // folder, for a look.
    void SaveShot(const char* file) {
        rttest::Pump(2);
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + file;
        EXPECT_TRUE(Start().Client()->grab().save(QString::fromStdString(path))) << path;
    }
    GridWidget& Grid() { return *U("高级表格1").Grid(); }

    // Chooses a line of the table chooser as the user would.
    void Choose(const std::string& line) {
        // Opening the chooser comes first, as its list is searched right after.
        ledger::ShowTableChooser({});
        rt::Unit& chooser = U("列表框1");
        int index = -1;
        for (int i = 0; i < chooser.ItemCount(); ++i) {
            // No early exit: if a line appears twice, the last one is chosen. The index stays -1
            // when the line is missing.
            if (chooser.ItemText(i) == line) index = i;
        }
        ASSERT_GE(index, 0) << plat::GbkToUtf8Lossy(line);
        chooser.SetCurrentSelection(index);
        // Selecting from code raises no event, so the handler a user's choice would trigger is
        // called directly.
        ledger::OpenTable({});
    }

    // Takes the cells from column 0 on; row 0 is the header row.
    std::vector<std::string> Row(int r) {
        std::vector<std::string> out;
        for (int c = 0; c < Grid().ColumnCount(); ++c) out.push_back(Grid().GetCell(r, c));
        return out;
    }

    // Runs `inside` while the modal window of that name is open, then closes
    // it; `open` opens it (and returns once it has been closed).
    void WithModal(const char* windowName, const std::function<void()>& open,
                   const std::function<void(rt::Window&)>& inside) {
        bool ran = false;
        // Queued before open() because open() blocks until the window is gone. The timer fires
        // inside the modal window's own event loop, and the captured locals are still alive then.
        QTimer::singleShot(0, [&] {
            rt::Window* w = rt::FindWindow(windowName);
            ASSERT_NE(w, nullptr);
            // A failed ASSERT within `inside` returns only from it, so the window is still closed
            // below and open() can return.
            inside(*w);
            ran = true;
            // Skipped when `inside` has already asked for the window to go, for instance by
            // pressing its close button.
            if (!w->IsDestroying()) w->Destroy();
        });
        open();
        // Fails the test if the window was not found or the timer never fired, where the checks in
        // `inside` would otherwise be skipped unnoticed.
        EXPECT_TRUE(ran);
    }

    testutil::ScratchDir dir;
    std::string data;  // the data folder (UTF-8 path)
    // The dialog service points here from SetUp until TearDown resets it.
    rt::ScriptedDialogs script;
};

}  // namespace apptest
