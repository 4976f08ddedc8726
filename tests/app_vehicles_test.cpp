// Creating and deleting vehicles, the comparison window, the font size, the
// title colour, the links and the instructions window; and a user's session
// from an empty data folder to a restart.
#include <QApplication>
#include <QInputDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "app/convert.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "runtime/scripted_dialogs.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

std::string TablePath(const std::string& table) {
    return ledger::TableFilePath(table);
}

// Every test here begins with the start window already open, so U() can find its controls and the
// ledger handlers can be called directly with a hand-made event instead of a real click.
class VehiclesTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        Start();
    }
    // Queues the reply to the name prompt before the call that asks for it, because the reply has
    // to be waiting when the prompt runs. std::nullopt stands for Cancel. An empty string is an
    // accepted name, not a cancel.
    void New(const std::optional<std::string>& name) {
        script.InputAnswers.push_back(name);
        ledger::NewVehicle({});
    }
    // Gives each vehicle row as "number:name". Row 0 holds the headings, so reading starts at 1
    // and a grid with headings only gives an empty list.
    std::vector<std::string> ManagementRows(rt::Window& w) {
        GridWidget& g = *w["高级表格管理"].Grid();
        std::vector<std::string> rows;
        for (int r = 1; r < g.RowCount(); ++r) rows.push_back(g.GetCell(r, 0) + ":" + g.GetCell(r, 1));
        return rows;
    }
};

TEST_F(VehiclesTest, CancelChangesNothing) {
    ledger::ShowTableChooser({});
    New(std::nullopt);
    ASSERT_EQ(script.Inputs.size(), 1u);
    EXPECT_EQ(script.Inputs[0].Prompt, "请输入车辆的名称或车牌号");
    EXPECT_EQ(script.Inputs[0].Title, "建立一个新的汽车加油记录文件");
    EXPECT_EQ(script.Inputs[0].Initial, "");
    EXPECT_TRUE(VehicleListRecords().empty());
    EXPECT_FALSE(U("列表框1").Visible());
    EXPECT_EQ(ledger::Modified, 0);
}

TEST_F(VehiclesTest, NewVehicleMakesItsRecordAndThreeTables) {
    // The second name is empty. Its tables are then called by their kind alone, and they sit
    // beside those of the first vehicle without a clash.
    for (const std::string& name : {std::string("京A12345"), std::string()}) {
        New(name);
        for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
            EXPECT_TRUE(plat::FileExists(TablePath(name + kind))) << plat::GbkToUtf8Lossy(name + kind);
        }
    }
    // A list record holds the three table names of one vehicle, shown here joined by "|", in the
    // order fuel, maintenance, violation. The vehicle name is not stored by itself; it is the part
    // in front of the kind.
    EXPECT_EQ(VehicleListRecords(),
              (std::vector<std::string>{"京A12345加油记录|京A12345维修记录|京A12345违章记录", "加油记录|维修记录|违章记录"}));
    // Opened under the alias "t", which DbClose must release again before the check at the end
    // that no database is left open. Fields count from 1, so number 12 is the last one.
    DbOpen({TablePath("京A12345加油记录"), "t"});
    EXPECT_EQ(DbFieldCount(), 12);
    EXPECT_EQ(DbFieldName(12), "加油地点");
    DbClose("t");
    EXPECT_FALSE(U("高级表格1").Visible());
    EXPECT_TRUE(DbManager().Databases.empty());
}

TEST_F(VehiclesTest, ExistingNameAsksBeforeOverwriting) {
    New("小车");
    // This row is the marker for the rest of the test: it must survive the No and be gone after
    // the Yes.
    AddRecords("小车维修记录", {{"d", "p", "w", "10"}});
    script.MessageAnswers = {rt::kIdNo};
    New("小车");
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text,
              "小车 已经存在，是否要覆盖 . . .       \r\n\r\n  警告：如果选择覆盖，以前的数据将全部消失！");
    EXPECT_EQ(script.Messages[0].Title, "信息：");
    EXPECT_EQ(ReadTable("小车维修记录").size(), 1u);
    script.MessageAnswers = {rt::kIdYes};
    New("小车");
    EXPECT_TRUE(ReadTable("小车维修记录").empty()) << "created anew";
    // Overwriting reuses the vehicle's place in the list; a second record for the same name would
    // make this 2.
    EXPECT_EQ(VehicleListRecords().size(), 1u);
}

TEST_F(VehiclesTest, NamesThatCannotBeFileNamesAreRefused) {
    // The limit comes from the list field, which must hold the name plus the kind. Each kind is
    // four Chinese characters, 8 bytes in code page 936, so a name of field length - 8 fills the
    // field exactly and one of field length - 7 is a byte too long.
    const std::string tooLong(kVehicleListFieldLength - 7, 'a');
    const std::string longest(kVehicleListFieldLength - 8, 'a');
    struct Case {
        std::string name;
        bool accepted;
    };
    // The refused names hold path separators, characters that Windows bars from file names, a
    // control character, or are the folder names "." and "..". In the last group 0x81 is a lead
    // byte followed by an invalid second byte or by nothing, 0xFF cannot lead a character, and
    // 0x7F cannot be a second byte.
    const Case cases[] = {{"../../etc/x", false}, {"a/b", false},  {"a\\b", false}, {"a:b", false},
                          {"a*b", false},         {"a?b", false},  {"a\"b", false}, {"a<b", false},
                          {"a|b", false},         {"a\tb", false}, {".", false},    {"..", false},
                          {tooLong, false},       {longest, true}, {"粤B·12345", true}, {"我的车", true},
                          // Bytes that are not code page 936 text.
                          {"\x81\x2f", false},   {"车\x81\x2f", false}, {"a\x81", false}, {"\xff\xa1", false},
                          {"\xa1\x7f", false}};
    int accepted = 0;
    for (const auto& c : cases) {
        script.Messages.clear();
        New(c.name);
        EXPECT_EQ(script.Messages.empty(), c.accepted) << plat::GbkToUtf8Lossy(c.name);
        // The second condition keeps a wrongly accepted name from indexing an empty vector; the
        // check above has already reported it and the loop goes on to the other names.
        if (!c.accepted && !script.Messages.empty()) {
            // rfind with start 0 returns 0 only when the text begins with these words, so this is
            // a prefix test.
            EXPECT_EQ(script.Messages[0].Text.rfind("车辆名称", 0), 0u) << plat::GbkToUtf8Lossy(c.name);
        }
        accepted += c.accepted;
    }
    // Three of the names are accepted, so three records are expected, and the file count further
    // down comes to 2 + 3 * 3 = 11.
    EXPECT_EQ(int(VehicleListRecords().size()), accepted);
    // The plat functions take paths in code page 936, so the UTF-8 folder name is converted before
    // the rest is appended.
    EXPECT_FALSE(plat::FileExists(plat::Utf8ToGbk(dir.path()) + "/etc/x加油记录.dat"));
    // Only the accepted names made files: three each, beside the two data files.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2 + 3 * accepted);
    // A Chinese character whose second byte is 0x5C is a character, not a separator.
    EXPECT_EQ(ledger::VehicleNameProblem("\x81\x5c"), "");
}

TEST_F(VehiclesTest, MissingVehicleListChangesNothing) {
    // The list file goes away only after the start window is up, so each later step has to cope
    // with its absence by itself.
    ASSERT_TRUE(plat::DeleteFile(DataPath(kVehicleListFile)));
    New("甲");
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_NE(script.Messages[0].Text.find("指定文件未找到"), std::string::npos);
    EXPECT_FALSE(plat::FileExists(TablePath("甲加油记录")));
    // The first lambda opens the modal window and the second receives it while it is open, so
    // whatever looks at its grid has to happen inside the second one. The headings are filled in
    // even without a list; the first vehicle row stays blank.
    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(0, 1), "汽车名称");
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(1, 1), "");
    });
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["高级表格管理"].Grid()->GetCell(1, 1), "");
        // Row 1 exists but has no name, so this asks for a deletion with a valid row number and no
        // vehicle behind it.
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    // Messages is not cleared in this test: the one from New is still counted, and the two windows
    // together with the delete click add two more.
    EXPECT_EQ(script.Messages.size(), 3u);
    EXPECT_TRUE(script.Errors.empty()) << "no run-time error";
    EXPECT_TRUE(DbManager().Databases.empty());
}

TEST_F(VehiclesTest, ManagementListsAndDeletesInGridOrder) {
    for (const char* n : {"甲", "乙", "丙"}) New(n);
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        EXPECT_EQ(ManagementRows(w), (std::vector<std::string>{"1:甲", "2:乙", "3:丙"}));
        EXPECT_EQ(w["高级表格管理"].Grid()->GetCell(0, 1), "汽车名称");
        // The delete button starts disabled and is enabled by the grid's mouse release handler,
        // called directly on the next line.
        EXPECT_TRUE(w["超级按钮删除车辆"].Disabled());
        ledger::EnableDeleteVehicle({rt::EventKind::GridLeftButtonReleased, &w});
        EXPECT_FALSE(w["超级按钮删除车辆"].Disabled());
        // No to either question deletes nothing.
        w["高级表格管理"].Grid()->SetFocusCell(2, 1);
        // Deletion asks twice. The first queue answers No at once; the second gets past the first
        // question and stops at the other. The row count must still be 3 after both.
        for (const std::deque<int>& answers : {std::deque<int>{rt::kIdNo}, std::deque<int>{rt::kIdYes, rt::kIdNo}}) {
            script.MessageAnswers = answers;
            ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
            EXPECT_EQ(ManagementRows(w).size(), 3u);
        }
        script.Messages.clear();
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
        ASSERT_EQ(script.Messages.size(), 2u);
        EXPECT_EQ(script.Messages[0].Text, "   要删除 乙 的记录吗？ . . .     \r\n\r\n    删除后的记录将无法恢复！");
        EXPECT_EQ(script.Messages[1].Text, "   确实要删除 乙 的记录吗？ . . .     ");
        // The remaining rows keep the numbers they were given when the window was filled, so after
        // the second of three goes the grid reads 1 and 3, not 1 and 2.
        EXPECT_EQ(ManagementRows(w), (std::vector<std::string>{"1:甲", "3:丙"}));
    });
    EXPECT_EQ(VehicleListRecords(), (std::vector<std::string>{"甲加油记录|甲维修记录|甲违章记录", "丙加油记录|丙维修记录|丙违章记录"}));
    for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
        EXPECT_FALSE(plat::FileExists(TablePath(std::string("乙") + kind)));
        EXPECT_TRUE(plat::FileExists(TablePath(std::string("丙") + kind)));
    }
    // After a deletion the start window has no table to work on, so the controls that edit, save
    // or resize one must be disabled.
    for (const char* b : {"超级按钮删除", "超级按钮保存", "超级按钮添加", "编辑框字号", "调节器字号"}) {
        EXPECT_TRUE(U(b).Disabled()) << b;
    }
}

TEST_F(VehiclesTest, DeletingTheOnlyVehicleAndDeletingWithoutAVehicleRow) {
    New("甲");
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        // The header row is no vehicle: nothing is asked, nothing deleted.
        w["高级表格管理"].Grid()->SetFocusCell(-1, -1);
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
        EXPECT_TRUE(script.Messages.empty());
        // With a real row in focus the same handler asks its two questions, which shows that the
        // silence above came from the focus and not from the window.
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    EXPECT_TRUE(VehicleListRecords().empty());
}

TEST_F(VehiclesTest, DeletingTheVehicleOnScreenTakesItsData) {
    New("甲");
    AddRecords("甲维修记录", {{"d", "p", "w", "10"}});
    AddRecords("甲违章记录", {{"d", "p", "w", "100", "3", "待办理"}});
    // The fuel table is now open on screen while its vehicle is about to be deleted. It has to be
    // closed first, or its file could not be removed and a third message would name it.
    Choose("甲加油记录");
    ledger::AppendRow({});
    ledger::MarkModified({});
    // Saving puts the new row in the file and leaves no unsaved edit, so no save question takes
    // one of the two answers queued below.
    ASSERT_TRUE(ledger::SaveTable());
    ASSERT_EQ(ReadTable("甲加油记录").size(), 1u);
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    EXPECT_EQ(script.Messages.size(), 2u) << "only the two questions";
    for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
        EXPECT_FALSE(plat::FileExists(TablePath(std::string("甲") + kind))) << kind;
    }
    EXPECT_FALSE(U("高级表格1").Visible());
    New("甲");
    for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
        EXPECT_TRUE(ReadTable(std::string("甲") + kind).empty()) << kind;
    }
    Choose("甲加油记录");
    // One row means headings only. Making the vehicle again under the same name must start from
    // empty tables, on screen as well as on disk.
    EXPECT_EQ(Grid().RowCount(), 1) << "the old rows do not come back";
}

TEST_F(VehiclesTest, OverwritingTheVehicleOnScreenEmptiesItsTables) {
    New("乙");
    AddRecords("乙加油记录", {{"d", "92#", 1.0}});
    AddRecords("乙维修记录", {{"d", "p", "w", "10"}});
    AddRecords("乙违章记录", {{"d", "p", "w", "100", "3", "待办理"}});
    Choose("乙维修记录");
    ledger::AppendRow({});
    ledger::MarkModified({});
    script.MessageAnswers = {rt::kIdNo, rt::kIdYes};  // no save; overwrite
    New("乙");
    ASSERT_EQ(script.Messages.size(), 2u) << "the save question and the overwrite question only";
    for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
        EXPECT_TRUE(ReadTable(std::string("乙") + kind).empty()) << kind;
    }
    EXPECT_EQ(VehicleListRecords().size(), 1u);
    // The table that was on screen is gone: no grid, nothing to add to or save.
    EXPECT_FALSE(U("高级表格1").Visible());
    for (const char* b : {"超级按钮删除", "超级按钮保存", "超级按钮添加", "编辑框字号", "调节器字号"}) {
        EXPECT_TRUE(U(b).Disabled()) << b;
    }
    // The table of another vehicle on screen is closed as well.
    New("丙");
    Choose("丙维修记录");
    script.MessageAnswers = {rt::kIdYes};
    New("乙");
    EXPECT_TRUE(U("超级按钮添加").Disabled()) << "丙's table was closed";
    for (const auto& db : DbManager().Databases) EXPECT_NE(db->Alias, "files1");
}

bool TableAliasOpen() {
    for (const auto& db : DbManager().Databases) {
        if (db->Alias == "files1") return true;
    }
    return false;
}

// 新建 hides the grid; the table on screen goes with it, whichever vehicle
// it belongs to: after the save question the editing controls and the font
// size are out of use and the panel names no table, so nothing that is
// still in reach (buttons, shortcuts) changes a table that is not shown.
TEST_F(VehiclesTest, NewVehicleClosesTheTableOnScreen) {
    New("丙");
    std::vector<std::vector<DbValue>> records;
    for (int i = 1; i <= 300; ++i) records.push_back({"2026年1月1日", "城东", "换机油", "100"});
    struct Case {
        const char* name;  // of the vehicle created
        int answer;        // to the save question
        size_t stored;     // rows of 丙维修记录 afterwards
    };
    const Case cases[] = {{"乙", rt::kIdNo, 300}, {"丁", rt::kIdYes, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DbCreate(TablePath("丙维修记录"), *ledger::RepairLayout));
        AddRecords("丙维修记录", records);
        Choose("丙维修记录");
        Resize(1280, 800);
        // A row marked and restored: 恢复 is in use.
        Grid().SetFocusCell(2, 2);
        ledger::DeleteButtonClicked({});
        ledger::RestoreButtonClicked({});
        Grid().SetFocusCell(300, 2);
        QTest::mouseClick(U("超级按钮添加").Widget(), Qt::LeftButton);
        rttest::Pump(1);
        ASSERT_EQ(Grid().RowCount(), 302);
        script.Messages.clear();
        script.MessageAnswers = {c.answer};
        New(c.name);
        ASSERT_EQ(script.Messages.size(), 1u) << "the save question only";
        EXPECT_EQ(script.Messages[0].Title, "数据已经被修改");
        EXPECT_FALSE(U("高级表格1").Visible());
        EXPECT_FALSE(TableAliasOpen()) << "丙维修记录 is closed";
        for (const char* b : {"超级按钮删除", "超级按钮保存", "超级按钮添加", "编辑框字号", "调节器字号"}) {
            EXPECT_TRUE(U(b).Disabled()) << b;
        }
        EXPECT_EQ(U("标签1").Caption(), "") << "the panel names no table";
        SaveShot(c.answer == rt::kIdNo ? "vardelo_new_vehicle.png" : "vardelo_new_vehicle_saved.png");

        // What is still in reach changes nothing.
        Start().Widget()->activateWindow();
        for (const char* b : {"超级按钮恢复", "超级按钮添加", "超级按钮删除"}) {
            QTest::mouseClick(U(b).Widget(), Qt::LeftButton);
            rttest::Pump(1);
        }
        for (Qt::Key key : {Qt::Key_D, Qt::Key_F}) {
            QTest::keyClick(Start().Widget(), key, Qt::ControlModifier);
            rttest::Pump(1);
        }
        EXPECT_TRUE(U("超级按钮保存").Disabled());
        QTest::mouseClick(U("超级按钮保存").Widget(), Qt::LeftButton);
        rttest::Pump(1);
        EXPECT_EQ(ReadTable("丙维修记录").size(), c.stored);
        EXPECT_TRUE(ReadTable(std::string(c.name) + "维修记录").empty());
        EXPECT_EQ(script.Messages.size(), 1u) << "no save was tried";
    }
}

TEST_F(VehiclesTest, FilesThatCannotBeDeletedOrCreatedAreNamed) {
    New("甲");
    // Another holder of the violation table keeps it from being replaced or deleted.
    ASSERT_TRUE(DbOpen({TablePath("甲违章记录"), "held"}));
    script.MessageAnswers = {rt::kIdYes};
    New("甲");
    // The overwrite question comes first, then the message naming the file that could not be
    // replaced.
    ASSERT_EQ(script.Messages.size(), 2u);
    EXPECT_NE(script.Messages[1].Text.find("甲违章记录.dat"), std::string::npos) << plat::GbkToUtf8Lossy(script.Messages[1].Text);
    script.Messages.clear();
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    // Two questions and one failure message. Only the held table is named; the fuel table, which
    // nobody holds, is deleted in spite of the failure on the other.
    ASSERT_EQ(script.Messages.size(), 3u);
    EXPECT_NE(script.Messages[2].Text.find("甲违章记录.dat"), std::string::npos) << plat::GbkToUtf8Lossy(script.Messages[2].Text);
    EXPECT_EQ(script.Messages[2].Text.find("甲加油记录"), std::string::npos);
    EXPECT_FALSE(plat::FileExists(TablePath("甲加油记录")));
    // The test's own handle has to be released here, as nothing in the ledger knows the alias
    // "held".
    DbClose("held");
}

TEST_F(VehiclesTest, ComparisonShowsTheLastRecordsFigures) {
    for (int i = 1; i <= 7; ++i) New("车" + std::to_string(i));
    // Only the last record counts. For 车1 that gives 1234.5 / 15000 = 0.082, shown as 0.08, and
    // 210.37 / 15000 = 0.014, shown as 0.01. The first record would have given 100 / 1000 = 0.1
    // and 20 / 1000 = 0.02.
    AddRecords("车1加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 100.0, 20.0, 0.0, 1000.0},
                                {"d", "92#", 1.0, 1.0, 1.0, 1234.5, 210.37, 0.0, 15000.0}});
    // 300 / 3000 is shown as "0.1", without a trailing zero, and 40 / 3000 = 0.0133 as "0.01".
    AddRecords("车2加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 300.0, 40.0, 0.0, 3000.0}});
    std::vector<std::vector<std::string>> seen[2];
    // The window is opened twice and both fillings are compared, so anything left over from the
    // first round, such as a table still open or a repeated row, would show as a difference.
    for (int round = 0; round < 2; ++round) {
        WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
            GridWidget& g = *w["高级表格对比"].Grid();
            // One heading row and seven vehicles, including five whose fuel tables are empty.
            EXPECT_EQ(g.RowCount(), 8);
            for (int r = 0; r < g.RowCount(); ++r) {
                std::vector<std::string> row;
                for (int c = 0; c < 4; ++c) {
                    row.push_back(g.GetCell(r, c));
                    EXPECT_EQ(g.Alignment(r, c), 2);
                }
                seen[round].push_back(row);
            }
        });
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0][0], (std::vector<std::string>{"", "汽车名称", "公里/单价(元)", "公里/油耗(升)"}));
    EXPECT_EQ(seen[0][1], (std::vector<std::string>{"1", "车1加油记录", "0.08", "0.01"}));
    EXPECT_EQ(seen[0][2], (std::vector<std::string>{"2", "车2加油记录", "0.1", "0.01"}));
    EXPECT_EQ(seen[0][7][1], "车7加油记录");
    EXPECT_TRUE(DbManager().Databases.empty());
    EXPECT_FALSE(U("高级表格1").Visible());
}

TEST_F(VehiclesTest, ComparisonWithTheTableOnScreenAndAMissingTable) {
    New("甲");
    New("乙");
    AddRecords("甲加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 100.0, 20.0, 0.0, 1000.0}});
    AddRecords("乙加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 500.0, 60.0, 0.0, 2000.0}});
    Choose("甲加油记录");
    ASSERT_TRUE(plat::DeleteFile(TablePath("乙加油记录")));
    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
        GridWidget& g = *w["高级表格对比"].Grid();
        EXPECT_EQ(g.GetCell(1, 2), "0.1") << "the figures of the table that was on screen";
        EXPECT_EQ(g.GetCell(2, 1), "乙加油记录");
        EXPECT_EQ(g.GetCell(2, 2), "") << "no figures of another vehicle";
        EXPECT_EQ(g.GetCell(2, 3), "");
    });
    EXPECT_TRUE(script.Errors.empty());
    EXPECT_TRUE(U("超级按钮保存").Disabled());
}

// A figure that cannot be computed (no refuelling rows, or no odometer
// reading in the last row) shows as the empty text, as for a table that
// cannot be read.
TEST_F(VehiclesTest, ComparisonLeavesFiguresThatCannotBeComputedEmpty) {
    for (const char* n : {"甲", "乙", "丙"}) New(n);
    AddRecords("乙加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 500.0, 60.0, 0.0, 0.0}});
    AddRecords("丙加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 500.0, 60.0, 0.0, 2000.0}});
    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
        GridWidget& g = *w["高级表格对比"].Grid();
        const std::vector<std::vector<std::string>> expected = {
            {"1", "甲加油记录", "", ""}, {"2", "乙加油记录", "", ""}, {"3", "丙加油记录", "0.25", "0.03"}};
        for (int r = 1; r <= 3; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 4; ++c) row.push_back(g.GetCell(r, c));
            EXPECT_EQ(row, expected[size_t(r - 1)]) << r;
        }
    });
}

// A name typed with characters that code page 936 cannot hold is refused as
// such, through the real input box; a typed "?" is still refused as no
// file name.
TEST_F(VehiclesTest, TypedNameOutsideCodePage936IsRefusedAsSuch) {
    class TypedInput : public rt::ScriptedDialogs {
    public:
        QString typed;
        std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                            const std::string& initial, int mode) override {
            Inputs.push_back({prompt, title, initial, mode});
            QTimer::singleShot(0, [this] {
                rttest::WaitFor([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) != nullptr; });
                auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                dialog->setTextValue(typed);
                dialog->accept();
            });
            return rt::QtDialogs().InputBox(prompt, title, initial, mode);
        }
    };
    TypedInput dialogs;
    rt::ScopedDialogs scoped(dialogs);
    const std::string gbkMessage = "车辆名称含有不成字的字节（不是有效的 GBK 文字），不能用在文件名中。";
    struct Case {
        const char16_t* typed;
        bool gbk;       // refused with the code page message
        bool accepted;
    };
    const Case cases[] = {{u"รถของฉัน", true, false}, {u"我的รถ", true, false}, {u"a?b", false, false},
                          {u"京A·12345", false, true}};
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf16(c.typed);
        SCOPED_TRACE(typed.toStdString());
        dialogs.typed = typed;
        dialogs.Messages.clear();
        ledger::NewVehicle({});
        if (c.accepted) {
            EXPECT_TRUE(dialogs.Messages.empty());
            continue;
        }
        ASSERT_EQ(dialogs.Messages.size(), 1u);
        if (c.gbk) {
            EXPECT_EQ(dialogs.Messages[0].Text, gbkMessage);
        } else {
            EXPECT_EQ(dialogs.Messages[0].Text.rfind("车辆名称不能含有控制字符", 0), 0u)
                << plat::GbkToUtf8Lossy(dialogs.Messages[0].Text);
        }
    }
    EXPECT_EQ(VehicleListRecords(), (std::vector<std::string>{"京A·12345加油记录|京A·12345维修记录|京A·12345违章记录"}));
}

TEST_F(VehiclesTest, FontSizeSteps) {
    New("甲");
    // The size is set before the table is chosen, so that the grid is built at 17 and the widths
    // and heights taken below are those for that size.
    U("编辑框字号").SetContent("17");
    Choose("甲维修记录");
    ledger::AppendRow({});
    GridWidget& g = Grid();
    const int width = g.ColumnWidth(2), height = g.RowHeight(1), headerWidth = g.ColumnWidth(0);
    struct Step {
        int step;
        std::string size;
        int delta;
    };
    // delta is measured from the size 17 baseline, not from the previous step: going up to 18 adds
    // 5 to the column width and the row height, and going back to 17 takes the same 5 off again.
    // Column 0 keeps its width throughout.
    const Step steps[] = {{1, "18", 5}, {-1, "17", 0}};
    for (const auto& s : steps) {
        // The last member of the event carries the direction of the spin button, 1 for up and -1
        // for down.
        ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, s.step});
        EXPECT_EQ(U("编辑框字号").Content(), s.size);
        EXPECT_EQ(g.FontHeight(1, 2), std::atoi(s.size.c_str()));
        EXPECT_EQ(g.FontHeight(0, 0), std::atoi(s.size.c_str()));
        EXPECT_EQ(g.ColumnWidth(2), width + s.delta);
        EXPECT_EQ(g.RowHeight(1), height + s.delta);
        EXPECT_EQ(g.ColumnWidth(0), headerWidth);
        EXPECT_EQ(plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小"), s.size);
    }
    // A fraction is kept in the edit box, 17.5 + 1 = 18.5, while the font height uses the whole
    // part, 18.
    U("编辑框字号").SetContent("17.5");
    ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
    EXPECT_EQ(U("编辑框字号").Content(), "18.5");
    EXPECT_EQ(g.FontHeight(1, 1), 18);
    U("编辑框字号").SetContent("1");
    // The size runs 0, -1, -2, and the settings file follows the edit box.
    for (int i = 0; i < 3; ++i) ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, -1});
    EXPECT_EQ(U("编辑框字号").Content(), "-2");
    EXPECT_EQ(plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小"), "-2");
}

// The title's ten colours, k = 1 .. 10, as 0x00BBGGRR values.
const uint32_t kTitleColourTable[10] = {
    0x0000FF,  // red
    0x800000,  // dark blue
    0x008000,  // green
    0x800080,  // purple
    0x0080FF,  // orange
    0x00FF00,  // bright green
    0xFF00FF,  // magenta
    0xC080FF,  // pink
    0x00E080,  // yellow-green
    0xFFFF00,  // cyan
};

// The link pictures: where each lies in the start window, and the web page
// it opens.
struct LinkPicture {
    const char* unit;
    // Position inside the window's client area when the window has its design size; the test sets
    // that size before it compares.
    int left, top;
    const char* address;
};
// Covers the picture boxes 2 to 13 once each, in no numerical order.
const LinkPicture kLinkPictures[12] = {
    {"图片框2", 288, 168, "https://gab.122.gov.cn/"},   {"图片框3", 820, 168, "https://www.autohome.com.cn/"},
    {"图片框8", 552, 168, "https://www.petrochina.com.cn/"}, {"图片框5", 820, 248, "https://www.dongchedi.com/"},
    {"图片框6", 552, 250, "https://www.pcauto.com.cn/"}, {"图片框11", 288, 250, "https://www.dpac.org.cn/"},
    {"图片框10", 288, 332, "https://map.baidu.com/"},    {"图片框9", 552, 332, "https://www.amap.com/"},
    {"图片框4", 820, 328, "https://www.yiche.com/"},     {"图片框7", 820, 416, "https://www.sinopec.com/"},
    {"图片框12", 552, 416, "https://www.weather.com.cn/"}, {"图片框13", 288, 416, "https://www.mot.gov.cn/"},
};

TEST_F(VehiclesTest, TitleColoursLinksAndInstructions) {
    // Each tick picks k = 1 + |r| mod 10 from the C library's generator and
    // shows colour k; over many ticks every colour comes up.
    std::srand(1);
    // The expected picks are drawn first. Seeding again with the same value makes the handler draw
    // the same sequence, which works only while each tick takes exactly one number and nothing
    // else calls rand() in between.
    std::vector<int> picks;
    for (int i = 0; i < 200; ++i) picks.push_back(1 + std::abs(std::rand()) % 10);
    std::srand(1);
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        ledger::CycleTitleColour({});
        const uint32_t colour = U("透明标签1").TextColour();
        // Picks run from 1 to 10 and the array from 0, hence the - 1.
        EXPECT_EQ(colour, kTitleColourTable[picks[size_t(i)] - 1]) << "tick " << i;
        seen.insert(colour);
    }
    EXPECT_EQ(seen.size(), 10u);

    // A click on each picture where it lies in the window (at its design
    // size) opens its page.
    rt::Window& w = Start();
    w.SetWidth(1193);
    w.SetHeight(778);
    // Lets the resize events be handled first; the positions checked below are those after the new
    // layout.
    rttest::Pump(3);
    QWidget* client = w.Client();
    std::set<std::string> addresses;
    for (const LinkPicture& link : kLinkPictures) {
        SCOPED_TRACE(link.unit);
        rt::Unit& picture = U(link.unit);
        EXPECT_EQ(picture.Left(), link.left);
        EXPECT_EQ(picture.Top(), link.top);
        EXPECT_EQ(picture.Width(), 250);
        EXPECT_EQ(picture.Height(), 62);
        EXPECT_EQ(picture.Widget()->cursor().shape(), Qt::PointingHandCursor);
        // The middle of a 250 by 62 picture. For the first link this is (288 + 125, 168 + 31) =
        // (413, 199).
        const QPoint at(link.left + 125, link.top + 31);
        // Asks the window which widget lies at that point instead of clicking the picture
        // directly, so another control covering it would be noticed. A child widget inside the
        // picture also counts as a hit.
        QWidget* hit = client->childAt(at);
        ASSERT_NE(hit, nullptr);
        EXPECT_TRUE(hit == picture.Widget() || picture.Widget()->isAncestorOf(hit));
        const size_t before = script.Urls.size();
        // The click position must be relative to the widget that receives it, so the point is
        // converted from client coordinates.
        QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(client, at));
        rttest::Pump(1);
        ASSERT_EQ(script.Urls.size(), before + 1);
        EXPECT_EQ(script.Urls.back(), link.address);
        addresses.insert(script.Urls.back());
    }
    // A set drops duplicates, so 12 means that no two pictures open the same page.
    EXPECT_EQ(addresses.size(), 12u);
    EXPECT_TRUE(script.Messages.empty()) << "an address that opens says nothing";
    WithModal(kInstructionsWindowName, [] { ledger::ShowInstructions({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["标签1"].Caption(), HelpText());
        ledger::CloseInstructions({rt::EventKind::Clicked, &w});
        EXPECT_TRUE(w.IsDestroying());
    });
}

// Without a browser a link says so and shows its address for copying.
TEST_F(VehiclesTest, LinkThatCannotBeOpenedShowsItsAddress) {
    // Makes the scripted browser report failure; the address it was asked to open is still
    // recorded in Urls.
    script.UrlOpens = false;
    // The first and the last picture box and one between them.
    for (int n : {2, 9, 13}) {
        script.Messages.clear();
        rt::Unit& picture = U(("图片框" + std::to_string(n)).c_str());
        QTest::mouseClick(picture.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        rttest::Pump(1);
        EXPECT_EQ(script.Urls.back(), ledger::LinkAddress(n));
        ASSERT_EQ(script.Messages.size(), 1u) << n;
        const std::string& text = script.Messages[0].Text;
        EXPECT_NE(text.find("无法打开"), std::string::npos) << plat::GbkToUtf8Lossy(text);
        EXPECT_NE(text.find(ledger::LinkAddress(n)), std::string::npos) << plat::GbkToUtf8Lossy(text);
        // The low four bits of a message box style select the buttons. Masking them leaves the
        // icon out of the comparison and checks that OK is the only button.
        EXPECT_EQ(script.Messages[0].Style & 0xF, rt::kMbOk);
    }
}

}  // namespace
