// Saving as one step: a table, the vehicle list after a deletion and the
// tables that 新建 overwrites are each written as a new file beside the old
// one and put in its place by one rename, so that a save cut short at any
// disk write (a kill, a power loss) or failing there (a full disk) leaves
// the old rows or the new ones, whole.  A failed save keeps the changes on
// screen; and every way out of a changed table asks about them first.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "db/table_replace.h"
#include "platform/file.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kTable = "小车维修记录";

struct CutCase {
    plat::DiskCut kind;
    const char* name;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

std::string KindName(const ::testing::TestParamInfo<CutCase>& info) {
    return info.param.name;
}

class SaveTest : public LedgerTest {
public:
    void SetUp() override {
        LedgerTest::SetUp();
        MakeVehicleList({"小车", "货车"});
        MakeTables("小车");
        MakeTables("货车");
        AddRecords(kTable, {{"2026年1月2日", "城东", "换机油", "100"},
                            {"2026年2月3日", "城西", "补胎", "30"},
                            {"2026年3月4日", "城南", "洗车", "20"}});
        AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "待办理"}});
        Start();
    }
    void TearDown() override {
        plat::CutDiskWritesAfterForTesting(-1);
        LedgerTest::TearDown();
    }

    static std::string SystemPath(const std::string& gbkPath) { return plat::SystemFileName(gbkPath); }
    static std::string Bytes(const std::string& gbkPath) { return testutil::ReadAll(SystemPath(gbkPath)); }
    static bool NewCopyLeft(const std::string& gbkPath) { return plat::FileExists(DbReplacementPath(gbkPath)); }

    // The program ends (as by a kill: nothing more is written) and starts
    // again on the same data folder.
    void Restart() {
        plat::CutDiskWritesAfterForTesting(-1);
        rttest::DestroyAllWindows();
        DbManager().CloseAll();
        ledger::Modified = 0;
        Start();
    }

    // The data folder as it is now, and back to that, with the program
    // started again on it.
    void TakeSnapshot() {
        m_snapshot.clear();
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            m_snapshot[entry.path().string()] = testutil::ReadAll(entry.path().string());
        }
    }
    void ResetToSnapshot() {
        plat::CutDiskWritesAfterForTesting(-1);
        rttest::DestroyAllWindows();
        DbManager().CloseAll();
        std::vector<std::string> extra;
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (!m_snapshot.count(entry.path().string())) extra.push_back(entry.path().string());
        }
        for (const std::string& path : extra) std::filesystem::remove(path);
        for (const auto& [path, bytes] : m_snapshot) testutil::WriteAll(path, bytes);
        ledger::Modified = 0;
        Start();
    }

    // Types the (code page 936) text into the cell as the user does.
    void TypeInto(int r, int c, const std::string& text) {
        Grid().SetFocusCell(r, c);
        ASSERT_TRUE(Grid().BeginEdit());
        Grid().Editor()->setText(QString::fromStdString(plat::GbkToUtf8Lossy(text)));
        Grid().EndEdit(true);
        ASSERT_EQ(Grid().GetCell(r, c), text);
    }

    // Changes of every kind to the repair table on screen: a row marked
    // deleted, an edit, an added row filled in.
    void ChangeTable() {
        Grid().SetFocusCell(1, 2);
        ledger::MarkRowDeleted({});
        TypeInto(2, 4, "35");
        ledger::AppendRow({});
        TypeInto(4, 3, "换轮胎");
    }

    // The rows a save of the grid writes: those not marked deleted.
    Rows ShownRows() {
        Rows out;
        for (int r = 1; r < Grid().RowCount(); ++r) {
            if (Grid().GetBackColour(r, 1) == ledger::kDeletedRowColour) continue;
            std::vector<std::string> row;
            for (int c = 1; c < Grid().ColumnCount(); ++c) row.push_back(Grid().GetCell(r, c));
            out.push_back(row);
        }
        return out;
    }

    // The table on screen still holds its changes, and says so.
    void ExpectChangesKept(const Rows& changed) {
        EXPECT_TRUE(U("高级表格1").Visible());
        EXPECT_EQ(ledger::TableName, kTable);
        EXPECT_EQ(ShownRows(), changed);
        EXPECT_EQ(ledger::Modified, 1);
        EXPECT_FALSE(U("超级按钮保存").Disabled());
    }

    // Disk writes of one whole save of the changed table; the data is as
    // before afterwards.
    int64_t WritesOfWholeSave() {
        Choose(kTable);
        ChangeTable();
        plat::CutDiskWritesAfterForTesting(int64_t(1) << 40);
        EXPECT_TRUE(ledger::SaveTable());
        const int64_t writes = plat::DiskWritesForTesting();
        ResetToSnapshot();
        return writes;
    }

    std::map<std::string, std::string> m_snapshot;
};

class SaveCutTest : public SaveTest, public ::testing::WithParamInterface<CutCase> {};

// The save is cut before each of its disk writes, renames and flushes in
// turn: dropped from there on (the process was killed), failing from there
// on (the disk is full), or failing there once.
TEST_P(SaveCutTest, LeavesTheOldRowsOrTheNewOnesWhole) {
    const plat::DiskCut kind = GetParam().kind;
    const std::string path = ledger::TableFilePath(kTable);
    const Rows oldRows = ReadTable(kTable);
    const std::string oldBytes = Bytes(path);
    TakeSnapshot();
    const int64_t writes = WritesOfWholeSave();
    ASSERT_GE(writes, 3 * 4 + 3) << "every field, the new file's flush, the rename and the folder's flush";

    bool sawNew = false;
    for (int64_t k = 0; k <= writes; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(writes) + " writes");
        Choose(kTable);
        ChangeTable();
        const Rows newRows = ShownRows();
        ASSERT_NE(newRows, oldRows);
        script.Messages.clear();
        plat::CutDiskWritesAfterForTesting(k, kind);
        const bool saved = ledger::SaveTable();
        plat::CutDiskWritesAfterForTesting(-1);

        if (kind == plat::DiskCut::drop) {
            // What a start after the kill finds: never a mix, and once the
            // new rows are in place they stay for every later cut.
            Restart();
            const Rows stored = ReadTable(kTable);
            EXPECT_TRUE(stored == oldRows || stored == newRows);
            if (sawNew || k == writes) {
                EXPECT_EQ(stored, newRows);
            }
            if (k == 0) {
                EXPECT_EQ(stored, oldRows);
            }
            sawNew = sawNew || stored == newRows;
            EXPECT_FALSE(NewCopyLeft(path)) << "a new file left by a cut save is gone at the next start";
            Choose(kTable);
            EXPECT_EQ(ShownRows(), stored);
        } else if (k < writes) {
            EXPECT_FALSE(saved);
            ASSERT_EQ(script.Messages.size(), 1u);
            EXPECT_EQ(script.Messages[0].Text.rfind(std::string("保存 ") + kTable + " 失败：", 0), 0u)
                << plat::GbkToUtf8Lossy(script.Messages[0].Text);
            ExpectChangesKept(newRows);
            if (k < writes - 1) {
                EXPECT_TRUE(Bytes(path) == oldBytes) << "the old file as it was";
            } else {
                // Only the folder's flush failed: the new file is in place,
                // and saving again makes sure of it.
                EXPECT_EQ(ReadTable(kTable), newRows);
            }
            if (kind == plat::DiskCut::failOnce) {
                EXPECT_FALSE(NewCopyLeft(path));
            }
            // With the disk working again the same save goes through, and
            // takes away a new file that the failed one left.
            EXPECT_TRUE(ledger::SaveTable());
            EXPECT_EQ(ReadTable(kTable), newRows);
            EXPECT_FALSE(NewCopyLeft(path));
            EXPECT_EQ(ledger::Modified, 0);
            EXPECT_TRUE(U("超级按钮保存").Disabled());
        } else {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(script.Messages.empty());
            Restart();
            EXPECT_EQ(ReadTable(kTable), newRows);
        }
        ResetToSnapshot();
    }
    if (kind == plat::DiskCut::drop) {
        EXPECT_TRUE(sawNew);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveCutTest,
                         ::testing::Values(CutCase{plat::DiskCut::drop, "drop"}, CutCase{plat::DiskCut::fail, "fail"},
                                           CutCase{plat::DiskCut::failOnce, "failOnce"}),
                         KindName);

// The rows saved are the table's next records: their ids go on from where
// the table's counter stood, as after removing every record.
TEST_F(SaveTest, SavedRowsTakeTheNextRecordIds) {
    auto nextId = [&] {
        const std::string bytes = Bytes(ledger::TableFilePath(kTable));
        int32_t id = 0;
        std::memcpy(&id, bytes.data() + 20, 4);
        return id;
    };
    ASSERT_EQ(nextId(), 4);
    Choose(kTable);
    ChangeTable();
    ASSERT_TRUE(ledger::SaveTable());
    EXPECT_EQ(nextId(), 4 + 3);
    ASSERT_TRUE(ledger::SaveTable());
    EXPECT_EQ(nextId(), 4 + 3 + 3);
}

// Another program with the table open keeps reading the file it opened: the
// save leaves it alone and says so, and the changes stay on screen.
TEST_F(SaveTest, TableOpenInAnotherProgramIsNotReplaced) {
    const std::string path = ledger::TableFilePath(kTable);
    const std::string oldBytes = Bytes(path);
    Choose(kTable);
    ChangeTable();
    const Rows changed = ShownRows();
    CFile other;
    ASSERT_TRUE(other.Open(path, CFile::modeRead | CFile::shareDenyNone));
    EXPECT_FALSE(ledger::SaveTable());
    ASSERT_EQ(script.Messages.size(), 1u);
    const std::string& text = script.Messages[0].Text;
    EXPECT_EQ(text.rfind(std::string("无法保存 ") + kTable + ".dat：", 0), 0u) << plat::GbkToUtf8Lossy(text);
    EXPECT_NE(text.find("正在"), std::string::npos) << plat::GbkToUtf8Lossy(text);
    ExpectChangesKept(changed);
    EXPECT_TRUE(Bytes(path) == oldBytes);
    EXPECT_FALSE(NewCopyLeft(path));
    other.Close();
    EXPECT_TRUE(ledger::SaveTable());
    EXPECT_EQ(ReadTable(kTable), changed);
}

// While another program has the vehicle list open, neither adding nor
// deleting a vehicle changes anything: the list stays as it was, no table is
// made or deleted, and a message says why.
TEST_F(SaveTest, VehicleListOpenInAnotherProgramIsNotReplaced) {
    const std::string list = DataPath(kVehicleListFile);
    const std::string listBytes = Bytes(list);
    CFile other;
    ASSERT_TRUE(other.Open(list, CFile::modeRead | CFile::shareDenyNone));

    script.InputAnswers.push_back(std::string("新车"));
    ledger::NewVehicle({});
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text.rfind("无法建立 新车：车辆列表 files.dat 正在被其他程序使用", 0), 0u)
        << plat::GbkToUtf8Lossy(script.Messages[0].Text);
    EXPECT_TRUE(Bytes(list) == listBytes);
    for (const char* t : {"新车加油记录", "新车维修记录", "新车违章记录"}) {
        EXPECT_FALSE(plat::FileExists(ledger::TableFilePath(t))) << t;
    }

    script.Messages.clear();
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        w["高级表格管理"].Grid()->SetFocusCell(2, 1);
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    ASSERT_EQ(script.Messages.size(), 3u);
    EXPECT_EQ(script.Messages[2].Text.rfind("无法删除 货车：车辆列表 files.dat 正在被其他程序使用", 0), 0u)
        << plat::GbkToUtf8Lossy(script.Messages[2].Text);
    EXPECT_TRUE(Bytes(list) == listBytes);
    for (const char* t : {"货车加油记录", "货车维修记录", "货车违章记录"}) {
        EXPECT_TRUE(plat::FileExists(ledger::TableFilePath(t))) << t;
    }
    other.Close();
}

// Deleting a vehicle rewrites the vehicle list as one step, and only then
// deletes the vehicle's tables: every vehicle the list names has its tables,
// and the management window shows what the list holds.
class VehicleListCutTest : public SaveTest, public ::testing::WithParamInterface<CutCase> {
protected:
    // Deletes 货车 (row 2) in the management window with the disk writes cut
    // after k (none when negative); answers the writes made and fills
    // `shown` with the vehicles the window then lists.
    int64_t DeleteSecondVehicle(int64_t k, plat::DiskCut kind, std::vector<std::string>* shown) {
        int64_t made = 0;
        WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
            GridWidget& g = *w["高级表格管理"].Grid();
            g.SetFocusCell(2, 1);
            script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
            plat::CutDiskWritesAfterForTesting(k < 0 ? int64_t(1) << 40 : k, kind);
            ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
            made = plat::DiskWritesForTesting();
            plat::CutDiskWritesAfterForTesting(-1);
            shown->clear();
            for (int r = 1; r < g.RowCount(); ++r) shown->push_back(g.GetCell(r, 1));
        });
        return made;
    }
};

TEST_P(VehicleListCutTest, LeavesTheOldListOrTheNewOneWhole) {
    const plat::DiskCut kind = GetParam().kind;
    const std::string list = DataPath(kVehicleListFile);
    const std::vector<std::string> oldList = VehicleListRecords();
    ASSERT_EQ(oldList.size(), 2u);
    const std::vector<std::string> newList = {oldList[0]};
    const std::string oldBytes = Bytes(list);
    TakeSnapshot();

    std::vector<std::string> shown;
    const int64_t writes = DeleteSecondVehicle(-1, kind, &shown);
    ASSERT_EQ(VehicleListRecords(), newList);
    ASSERT_EQ(shown, std::vector<std::string>{"小车"});
    ASSERT_GT(writes, 5) << "the new list, its flush, the rename, the folder's flush, the three tables";
    ResetToSnapshot();

    for (int64_t k = 0; k <= writes; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(writes) + " writes");
        script.Messages.clear();
        DeleteSecondVehicle(k, kind, &shown);
        if (kind != plat::DiskCut::drop) {
            if (k < writes) {
                EXPECT_GT(script.Messages.size(), 2u) << "the failure is reported";
            }
            if (kind == plat::DiskCut::failOnce) {
                EXPECT_FALSE(NewCopyLeft(list));
            }
        }
        Restart();
        const std::vector<std::string> stored = VehicleListRecords();
        EXPECT_TRUE(stored == oldList || stored == newList);
        if (k == writes) {
            EXPECT_EQ(stored, newList);
        }
        if (kind != plat::DiskCut::drop) {
            EXPECT_EQ(shown.size(), stored.size()) << "the window showed what the list holds";
            if (stored == oldList && k < writes - 1) {
                EXPECT_TRUE(Bytes(list) == oldBytes);
            }
        }
        if (stored == oldList) {
            for (const char* t : {"货车加油记录", "货车维修记录", "货车违章记录"}) {
                EXPECT_TRUE(plat::FileExists(ledger::TableFilePath(t))) << "a listed vehicle keeps its tables";
            }
        }
        EXPECT_FALSE(NewCopyLeft(list)) << "gone at the next start";
        ResetToSnapshot();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VehicleListCutTest,
                         ::testing::Values(CutCase{plat::DiskCut::drop, "drop"}, CutCase{plat::DiskCut::fail, "fail"},
                                           CutCase{plat::DiskCut::failOnce, "failOnce"}),
                         KindName);

// 新建 with the name of an existing vehicle, answered Yes, empties its three
// tables, each as one step.
class OverwriteCutTest : public SaveTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(OverwriteCutTest, LeavesEachTableWithItsOldRowsOrEmpty) {
    const plat::DiskCut kind = GetParam().kind;
    const char* kinds[] = {"加油记录", "维修记录", "违章记录"};
    AddRecords("小车加油记录", {{"2026年1月1日", "92#", 200.0}});
    std::vector<Rows> oldRows;
    std::vector<std::string> oldBytes;
    for (const char* k : kinds) {
        oldRows.push_back(ReadTable(std::string("小车") + k));
        oldBytes.push_back(Bytes(ledger::TableFilePath(std::string("小车") + k)));
        ASSERT_FALSE(oldRows.back().empty());
    }
    TakeSnapshot();
    auto overwrite = [&](int64_t k) {
        script.InputAnswers.push_back(std::string("小车"));
        script.MessageAnswers = {rt::kIdYes};
        plat::CutDiskWritesAfterForTesting(k < 0 ? int64_t(1) << 40 : k, kind);
        ledger::NewVehicle({});
        const int64_t made = plat::DiskWritesForTesting();
        plat::CutDiskWritesAfterForTesting(-1);
        return made;
    };

    const int64_t writes = overwrite(-1);
    for (const char* k : kinds) ASSERT_TRUE(ReadTable(std::string("小车") + k).empty()) << k;
    ASSERT_GT(writes, 9) << "three new files, each flushed, renamed and its folder flushed";
    ResetToSnapshot();

    for (int64_t k = 0; k <= writes; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(writes) + " writes");
        script.Messages.clear();
        overwrite(k);
        const size_t messages = script.Messages.size();
        Restart();
        for (size_t i = 0; i < 3; ++i) {
            const std::string table = std::string("小车") + kinds[i];
            const Rows stored = ReadTable(table);
            EXPECT_TRUE(stored == oldRows[i] || stored.empty()) << kinds[i];
            if (k == writes) {
                EXPECT_TRUE(stored.empty()) << kinds[i];
            }
            if (kind != plat::DiskCut::drop && !stored.empty()) {
                EXPECT_GE(messages, 2u) << "a table left as it was is reported";
                EXPECT_TRUE(Bytes(ledger::TableFilePath(table)) == oldBytes[i]) << kinds[i];
            }
            EXPECT_FALSE(NewCopyLeft(ledger::TableFilePath(table))) << "gone at the next start";
        }
        EXPECT_EQ(VehicleListRecords().size(), 2u);
        ResetToSnapshot();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OverwriteCutTest,
                         ::testing::Values(CutCase{plat::DiskCut::drop, "drop"}, CutCase{plat::DiskCut::fail, "fail"},
                                           CutCase{plat::DiskCut::failOnce, "failOnce"}),
                         KindName);

// 新建 of a vehicle that is not in the list adds it as one step: its three
// tables are made first, then the list is rewritten with it, so that a
// listed vehicle always has its tables and no record is left half written.
class AddVehicleCutTest : public SaveTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(AddVehicleCutTest, LeavesTheOldListOrTheNewOneWhole) {
    const plat::DiskCut kind = GetParam().kind;
    const std::vector<std::string> oldList = VehicleListRecords();
    ASSERT_EQ(oldList.size(), 2u);
    std::vector<std::string> newList = oldList;
    newList.push_back("新车加油记录|新车维修记录|新车违章记录");
    const std::string listBytes = Bytes(DataPath(kVehicleListFile));
    TakeSnapshot();
    auto add = [&](int64_t k) {
        script.InputAnswers.push_back(std::string("新车"));
        plat::CutDiskWritesAfterForTesting(k < 0 ? int64_t(1) << 40 : k, kind);
        ledger::NewVehicle({});
        const int64_t made = plat::DiskWritesForTesting();
        plat::CutDiskWritesAfterForTesting(-1);
        return made;
    };

    const int64_t writes = add(-1);
    ASSERT_EQ(VehicleListRecords(), newList);
    ASSERT_GT(writes, 12) << "three new tables and the new list, each flushed, renamed and its folder flushed";
    ResetToSnapshot();

    for (int64_t k = 0; k <= writes; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(writes) + " writes");
        script.Messages.clear();
        add(k);
        const size_t messages = script.Messages.size();
        Restart();
        const std::vector<std::string> stored = VehicleListRecords();
        EXPECT_TRUE(stored == oldList || stored == newList);
        if (k == writes) {
            EXPECT_EQ(stored, newList);
        }
        if (stored == newList) {
            for (const char* t : {"新车加油记录", "新车维修记录", "新车违章记录"}) {
                EXPECT_TRUE(plat::FileExists(ledger::TableFilePath(t))) << "a listed vehicle has its tables";
                EXPECT_TRUE(ReadTable(t).empty()) << t;
            }
        } else if (kind != plat::DiskCut::drop) {
            EXPECT_GE(messages, 1u) << "the failure is reported";
            EXPECT_TRUE(Bytes(DataPath(kVehicleListFile)) == listBytes);
        }
        EXPECT_FALSE(NewCopyLeft(DataPath(kVehicleListFile))) << "gone at the next start";
        ResetToSnapshot();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AddVehicleCutTest,
                         ::testing::Values(CutCase{plat::DiskCut::drop, "drop"}, CutCase{plat::DiskCut::fail, "fail"},
                                           CutCase{plat::DiskCut::failOnce, "failOnce"}),
                         KindName);

// ---------------------------------------------------------------------------
// The save question on every way out

class WaysOutTest;

struct Change {
    const char* what;
    const char* table;
    std::function<void(WaysOutTest&)> make;
};

struct WayOut {
    const char* what;
    // Takes the way out.
    std::function<void(WaysOutTest&)> take;
};

class WaysOutTest : public SaveTest {
protected:
    static std::vector<Change> Changes() {
        return {
            {"edit", kTable, [](WaysOutTest& t) { t.TypeInto(1, 2, "城北"); }},
            {"paste", kTable, [](WaysOutTest& t) {
                 t.Grid().SetFocusCell(1, 2);
                 QApplication::clipboard()->setText(QString::fromStdString(plat::GbkToUtf8Lossy("解放路")));
                 ledger::PasteCells({});
             }},
            {"添加", kTable, [](WaysOutTest&) { ledger::AppendRow({}); }},
            {"mark", kTable, [](WaysOutTest& t) {
                 t.Grid().SetFocusCell(2, 2);
                 ledger::MarkRowDeleted({});
             }},
            {"restore", kTable, [](WaysOutTest& t) {
                 t.Grid().SetFocusCell(2, 2);
                 ledger::MarkRowDeleted({});
                 ASSERT_TRUE(ledger::SaveTable());
                 ASSERT_TRUE(t.U("超级按钮保存").Disabled());
                 ledger::RestoreRow({});
             }},
            {"points step", "小车违章记录", [](WaysOutTest& t) {
                 t.Grid().SetFocusCell(1, 5);
                 ledger::StepPenaltyPoints({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
             }},
            {"offence", "小车违章记录", [](WaysOutTest& t) {
                 t.Grid().SetFocusCell(1, 3);
                 t.U("组合框违章").SetCurrentSelection(2);
                 ledger::PickViolationBehaviour({});
             }},
        };
    }

    static std::vector<WayOut> Ways() {
        return {
            {"退出", [](WaysOutTest&) { ledger::ExitButtonClicked({}); }},
            {"close box", [](WaysOutTest& t) { t.Start().Close(); }},
            {"新建", [](WaysOutTest& t) {
                 t.script.InputAnswers.push_back(std::string("新车"));
                 ledger::NewVehicle({});
             }},
            {"打开", [](WaysOutTest& t) { t.Choose("货车维修记录"); }},
            {"车辆管理", [](WaysOutTest&) {
                 CloseSoon(kVehicleManagementWindowName);
                 ledger::ShowVehicleManagement({});
             }},
            {"对比", [](WaysOutTest&) {
                 CloseSoon(kComparisonWindowName);
                 ledger::ShowComparison({});
             }},
        };
    }

    // A modal window of that name that opens now is closed as soon as it
    // shows; s_modalShown says whether one did.
    static void CloseSoon(const char* name) {
        s_modalShown = false;
        QTimer::singleShot(0, [name] {
            if (rt::Window* w = rt::FindWindow(name)) {
                s_modalShown = true;
                w->Destroy();
            }
        });
    }
    static inline bool s_modalShown = false;

    size_t SaveQuestions() const {
        size_t n = 0;
        for (const auto& m : script.Messages) n += m.Title == "数据已经被修改";
        return n;
    }
};

TEST_F(WaysOutTest, EveryChangeMakesEveryWayOutAsk) {
    TakeSnapshot();
    for (const Change& change : Changes()) {
        for (const WayOut& way : Ways()) {
            SCOPED_TRACE(std::string(change.what) + " then " + way.what);
            Choose(change.table);
            ASSERT_TRUE(U("超级按钮保存").Disabled()) << "nothing to save in the table just opened";
            change.make(*this);
            EXPECT_FALSE(U("超级按钮保存").Disabled());
            EXPECT_EQ(ledger::Modified, 1);
            script.Messages.clear();
            script.MessageAnswers = {rt::kIdNo};
            way.take(*this);
            EXPECT_EQ(SaveQuestions(), 1u);
            ResetToSnapshot();
        }
    }
}

// The save the question asked for fails: the way out stops there, and the
// table stays on screen with its changes.
TEST_F(WaysOutTest, AFailedSaveStopsTheWayOut) {
    TakeSnapshot();
    for (const WayOut& way : Ways()) {
        SCOPED_TRACE(way.what);
        const std::string oldBytes = Bytes(ledger::TableFilePath(kTable));
        Choose(kTable);
        ChangeTable();
        const Rows changed = ShownRows();
        script.Messages.clear();
        script.Inputs.clear();
        s_modalShown = false;
        script.MessageAnswers = {rt::kIdYes};
        plat::CutDiskWritesAfterForTesting(0, plat::DiskCut::fail);
        way.take(*this);
        plat::CutDiskWritesAfterForTesting(-1);
        rttest::Pump(2);
        EXPECT_EQ(SaveQuestions(), 1u);
        ASSERT_EQ(script.Messages.size(), 2u) << "the question and the failure";
        EXPECT_NE(script.Messages[1].Text.find("失败"), std::string::npos);
        EXPECT_NE(rt::FindWindow(kStartWindowName), nullptr);
        EXPECT_FALSE(s_modalShown);
        EXPECT_TRUE(script.Inputs.empty()) << "no name asked for";
        ASSERT_NE(rt::FindWindow(kStartWindowName), nullptr);
        ExpectChangesKept(changed);
        EXPECT_TRUE(Bytes(ledger::TableFilePath(kTable)) == oldBytes);
        // The changes can still be saved, into the table they belong to.
        EXPECT_TRUE(ledger::SaveTable());
        EXPECT_EQ(ReadTable(kTable), changed);
        ResetToSnapshot();
    }
}

// 新建, No to the question and Cancel at the name: the table is still on
// screen with its change, so it still counts as unsaved.
TEST_F(WaysOutTest, NewVehicleCancelledKeepsTheChange) {
    Choose(kTable);
    TypeInto(1, 2, "城北");
    script.MessageAnswers = {rt::kIdNo};
    script.InputAnswers.push_back(std::nullopt);
    ledger::NewVehicle({});
    ASSERT_EQ(SaveQuestions(), 1u);
    ASSERT_EQ(script.Inputs.size(), 1u);
    EXPECT_TRUE(U("高级表格1").Visible());
    EXPECT_EQ(Grid().GetCell(1, 2), "城北");
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("超级按钮保存").Disabled());
    script.MessageAnswers = {rt::kIdYes};
    ledger::ExitButtonClicked({});
    EXPECT_EQ(SaveQuestions(), 2u) << "退出 asks";
    EXPECT_TRUE(rttest::WaitFor([] { return rt::FindWindow(kStartWindowName) == nullptr; }));
    EXPECT_EQ(ReadTable(kTable)[0][1], "城北");
}

// 保存 is lit exactly while the table holds a change: a mark or restore that
// changes no row is none.
TEST_F(WaysOutTest, MarksThatChangeNothingLeaveSaveOut) {
    Choose(kTable);
    Grid().SetFocusCell(-1, -1);
    ledger::MarkRowDeleted({});
    ledger::RestoreRow({});
    Grid().SetFocusCell(1, 2);
    ledger::RestoreRow({});
    EXPECT_TRUE(U("超级按钮保存").Disabled());
    EXPECT_EQ(ledger::Modified, 0);
    ledger::MarkRowDeleted({});
    EXPECT_FALSE(U("超级按钮保存").Disabled());
    EXPECT_EQ(ledger::Modified, 1);
}

}  // namespace
