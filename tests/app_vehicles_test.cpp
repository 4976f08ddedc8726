// Creating and deleting vehicles, the comparison window, the font size, the
// title colour, the links and the instructions window; and a user's session
// from an empty data folder to a restart.
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/convert.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

std::string TablePath(const std::string& table) {
    return ledger::TableFilePath(table);
}

class VehiclesTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        Start();
    }
    void New(const std::optional<std::string>& name) {
        script.InputAnswers.push_back(name);
        ledger::NewVehicle({});
    }
    std::vector<std::string> ManagementRows(rt::Window& w) {
        GridWidget& g = *w["高级表格管理"].Grid();
        std::vector<std::string> rows;
        for (int r = 1; r < g.RowCount(); ++r) rows.push_back(g.GetCell(r, 0) + ":" + g.GetCell(r, 1));
        return rows;
    }
};

TEST_F(VehiclesTest, CancelChangesNothing) {
    ledger::Modified = 1;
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
    for (const std::string& name : {std::string("京A12345"), std::string()}) {
        New(name);
        for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
            EXPECT_TRUE(plat::FileExists(TablePath(name + kind))) << plat::GbkToUtf8Lossy(name + kind);
        }
    }
    EXPECT_EQ(VehicleListRecords(),
              (std::vector<std::string>{"京A12345加油记录|京A12345维修记录|京A12345违章记录", "加油记录|维修记录|违章记录"}));
    DbOpen({TablePath("京A12345加油记录"), "t"});
    EXPECT_EQ(DbFieldCount(), 12);
    EXPECT_EQ(DbFieldName(12), "加油地点");
    DbClose("t");
    EXPECT_FALSE(U("高级表格1").Visible());
    EXPECT_TRUE(DbManager().Databases.empty());
}

TEST_F(VehiclesTest, ExistingNameAsksBeforeOverwriting) {
    New("小车");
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
    EXPECT_EQ(VehicleListRecords().size(), 1u);
}

TEST_F(VehiclesTest, NamesThatCannotBeFileNamesAreRefused) {
    const std::string tooLong(kVehicleListFieldLength - 7, 'a');
    const std::string longest(kVehicleListFieldLength - 8, 'a');
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {{"../../etc/x", false}, {"a/b", false},  {"a\\b", false}, {"a:b", false},
                          {"a*b", false},         {"a?b", false},  {"a\"b", false}, {"a<b", false},
                          {"a|b", false},         {"a\tb", false}, {".", false},    {"..", false},
                          {tooLong, false},       {longest, true}, {"粤B·12345", true}, {"我的车", true}};
    int accepted = 0;
    for (const auto& c : cases) {
        script.Messages.clear();
        New(c.name);
        EXPECT_EQ(script.Messages.empty(), c.accepted) << plat::GbkToUtf8Lossy(c.name);
        accepted += c.accepted;
    }
    EXPECT_EQ(int(VehicleListRecords().size()), accepted);
    EXPECT_FALSE(plat::FileExists(plat::Utf8ToGbk(dir.path()) + "/etc/x加油记录.dat"));
    // A Chinese character whose second byte is 0x5C is a character, not a separator.
    EXPECT_EQ(ledger::VehicleNameProblem("\x81\x5c"), "");
}

TEST_F(VehiclesTest, MissingVehicleListChangesNothing) {
    ASSERT_TRUE(plat::DeleteFile(DataPath(kVehicleListFile)));
    New("甲");
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_NE(script.Messages[0].Text.find("指定文件未找到"), std::string::npos);
    EXPECT_FALSE(plat::FileExists(TablePath("甲加油记录")));
    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(0, 1), "汽车名称");
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(1, 1), "");
    });
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["高级表格管理"].Grid()->GetCell(1, 1), "");
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    EXPECT_EQ(script.Messages.size(), 3u);
    EXPECT_TRUE(script.Errors.empty()) << "no run-time error";
    EXPECT_TRUE(DbManager().Databases.empty());
}

TEST_F(VehiclesTest, ManagementListsAndDeletesInGridOrder) {
    for (const char* n : {"甲", "乙", "丙"}) New(n);
    WithModal(kVehicleManagementWindowName, [] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        EXPECT_EQ(ManagementRows(w), (std::vector<std::string>{"1:甲", "2:乙", "3:丙"}));
        EXPECT_EQ(w["高级表格管理"].Grid()->GetCell(0, 1), "汽车名称");
        EXPECT_TRUE(w["超级按钮删除车辆"].Disabled());
        ledger::EnableDeleteVehicle({rt::EventKind::GridLeftButtonReleased, &w});
        EXPECT_FALSE(w["超级按钮删除车辆"].Disabled());
        // No to either question deletes nothing.
        w["高级表格管理"].Grid()->SetFocusCell(2, 1);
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
        EXPECT_EQ(ManagementRows(w), (std::vector<std::string>{"1:甲", "3:丙"}));
    });
    EXPECT_EQ(VehicleListRecords(), (std::vector<std::string>{"甲加油记录|甲维修记录|甲违章记录", "丙加油记录|丙维修记录|丙违章记录"}));
    for (const char* kind : {"加油记录", "维修记录", "违章记录"}) {
        EXPECT_FALSE(plat::FileExists(TablePath(std::string("乙") + kind)));
        EXPECT_TRUE(plat::FileExists(TablePath(std::string("丙") + kind)));
    }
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
        w["高级表格管理"].Grid()->SetFocusCell(1, 1);
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        ledger::DeleteVehicle({rt::EventKind::Clicked, &w});
    });
    EXPECT_TRUE(VehicleListRecords().empty());
}

TEST_F(VehiclesTest, ComparisonShowsTheLastRecordsFigures) {
    for (int i = 1; i <= 7; ++i) New("车" + std::to_string(i));
    AddRecords("车1加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 100.0, 20.0, 0.0, 1000.0},
                                {"d", "92#", 1.0, 1.0, 1.0, 1234.5, 210.37, 0.0, 15000.0}});
    AddRecords("车2加油记录", {{"d", "92#", 1.0, 1.0, 1.0, 300.0, 40.0, 0.0, 3000.0}});
    std::vector<std::vector<std::string>> seen[2];
    for (int round = 0; round < 2; ++round) {
        WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
            GridWidget& g = *w["高级表格对比"].Grid();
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
        EXPECT_EQ(g.GetCell(1, 2), "0.1") << "read from the open table on screen";
        EXPECT_EQ(g.GetCell(2, 1), "乙加油记录");
        EXPECT_EQ(g.GetCell(2, 2), "") << "no figures of another vehicle";
        EXPECT_EQ(g.GetCell(2, 3), "");
    });
    EXPECT_TRUE(script.Errors.empty());
    EXPECT_TRUE(U("超级按钮保存").Disabled());
}

TEST_F(VehiclesTest, FontSizeSteps) {
    New("甲");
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
    const Step steps[] = {{1, "18", 5}, {-1, "17", 0}};
    for (const auto& s : steps) {
        ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, s.step});
        EXPECT_EQ(U("编辑框字号").Content(), s.size);
        EXPECT_EQ(g.FontHeight(1, 2), std::atoi(s.size.c_str()));
        EXPECT_EQ(g.FontHeight(0, 0), std::atoi(s.size.c_str()));
        EXPECT_EQ(g.ColumnWidth(2), width + s.delta);
        EXPECT_EQ(g.RowHeight(1), height + s.delta);
        EXPECT_EQ(g.ColumnWidth(0), headerWidth);
        EXPECT_EQ(plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小"), s.size);
    }
    U("编辑框字号").SetContent("17.5");
    ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
    EXPECT_EQ(U("编辑框字号").Content(), "18.5");
    EXPECT_EQ(g.FontHeight(1, 1), 18);
    U("编辑框字号").SetContent("1");
    for (int i = 0; i < 3; ++i) ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, -1});
    EXPECT_EQ(U("编辑框字号").Content(), "-2");
    EXPECT_EQ(plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小"), "-2");
}

TEST_F(VehiclesTest, TitleColoursLinksAndInstructions) {
    std::srand(1);
    for (int i = 0; i < 50; ++i) {
        ledger::CycleTitleColour({});
        const uint32_t colour = U("透明标签1").TextColour();
        EXPECT_NE(std::find(std::begin(ledger::kTitleColours), std::end(ledger::kTitleColours), colour),
                  std::end(ledger::kTitleColours));
    }
    std::set<std::string> addresses;
    for (int n = 2; n <= 13; ++n) {
        rt::Unit& picture = U(("图片框" + std::to_string(n)).c_str());
        QTest::mouseClick(picture.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        rttest::Pump(1);
        ASSERT_EQ(script.Urls.size(), size_t(n - 1)) << n;
        EXPECT_EQ(script.Urls.back(), ledger::LinkAddress(n));
        addresses.insert(script.Urls.back());
    }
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
    script.UrlOpens = false;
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
        EXPECT_EQ(script.Messages[0].Style & 0xF, rt::kMbOk);
    }
}

}  // namespace
