// The table chooser and display, adding and saving, the refuelling figures,
// the violation editors, deletion marks and the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <cmath>

#include "app/convert.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

class TableTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        MakeVehicleList({"小车", "货车"});
        MakeTables("小车");
        MakeTables("货车");
        Start();
    }
    // A cell of the current row, by column.
    void Set(int r, int c, const std::string& text) { Grid().SetCell(r, c, text); }
    std::string Get(int r, int c) { return Grid().GetCell(r, c); }
    void Click(int r, int c) {
        Grid().SetFocusCell(r, c);
        ledger::RecalcRefuelRow({});
    }
    // Types text into a cell through the grid's own editor.
    void TypeInto(int r, int c, const QString& text) {
        Grid().SetFocusCell(r, c);
        ASSERT_TRUE(Grid().BeginEdit());
        Grid().Editor()->setText(text);
        Grid().EndEdit(true);
    }
    // Pastes text (code page 936) at a cell through the clipboard.
    void PasteAt(int r, int c, const std::string& text) {
        Grid().SetFocusCell(r, c);
        QApplication::clipboard()->setText(QString::fromStdString(plat::GbkToUtf8Lossy(text)));
        ledger::PasteCells({});
    }
};

TEST_F(TableTest, ChooserListsThreeTablesPerVehicle) {
    ledger::ShowTableChooser({});
    rt::Unit& chooser = U("列表框1");
    // Each vehicle's group ends with a separator, the last one included, which makes eight items
    // for two vehicles.
    const std::vector<std::string> expected = {"小车加油记录", "小车维修记录", "小车违章记录", "-----------------------",
                                               "货车加油记录", "货车维修记录", "货车违章记录", "-----------------------"};
    ASSERT_EQ(chooser.ItemCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(chooser.ItemText(int(i)), expected[i]);
    EXPECT_TRUE(chooser.Visible());
    EXPECT_EQ(DbManager().CurrentDb, -1) << "the vehicle list was closed";
}

// The line between two vehicles opens nothing: no grid without headers,
// nothing to add to, and the table on screen stays as it is, unasked.
TEST_F(TableTest, SeparatorOpensNothing) {
    ledger::ShowTableChooser({});
    rt::Unit& chooser = U("列表框1");
    ASSERT_EQ(chooser.ItemText(3), "-----------------------");
    chooser.SetCurrentSelection(3);
    ledger::OpenTable({});
    EXPECT_FALSE(U("高级表格1").Visible());
    EXPECT_TRUE(U("超级按钮添加").Disabled());
    EXPECT_TRUE(DbManager().Databases.empty()) << "nothing opened";
    EXPECT_TRUE(ledger::TableName.empty());

    Choose("小车维修记录");
    ledger::AppendRow({});
    ledger::ShowTableChooser({});
    chooser.SetCurrentSelection(7);
    ledger::OpenTable({});
    EXPECT_TRUE(script.Messages.empty()) << "no save question";
    EXPECT_EQ(ledger::TableName, "小车维修记录");
    EXPECT_TRUE(U("高级表格1").Visible());
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(Grid().ColumnCount(), 5);
    EXPECT_EQ(Get(0, 1), "维修日期");
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("超级按钮保存").Disabled());
}

TEST_F(TableTest, EmptyRefuellingTable) {
    Choose("小车加油记录");
    // The header row counts as a row, so an empty table has one. The 13 columns are the row number
    // and the 12 fields.
    EXPECT_EQ(Grid().RowCount(), 1);
    EXPECT_EQ(Grid().ColumnCount(), 13);
    EXPECT_EQ(Get(0, 3), "本次金额");
    EXPECT_EQ(U("标签1").Caption(), "小车加油记录");
    EXPECT_TRUE(U("高级表格1").Visible());
    EXPECT_FALSE(U("列表框1").Visible());
    for (const char* b : {"超级按钮添加", "超级按钮删除", "编辑框字号", "调节器字号"}) EXPECT_FALSE(U(b).Disabled()) << b;
    // Saving stays disabled until something has changed, while adding and deleting are possible at
    // once.
    EXPECT_TRUE(U("超级按钮保存").Disabled());
}

TEST_F(TableTest, RepairSumAndViolationColours) {
    // The empty amount in the third record counts as 0: 100 + 55.5 + 0 = 155.5.
    AddRecords("小车维修记录", {{"2026年1月2日", "城东", "换机油", "100"},
                                {"2026年2月2日", "城东", "换轮胎", "55.5"},
                                {"2026年3月2日", "城西", "洗车", ""}});
    Choose("小车维修记录");
    EXPECT_EQ(U("标签1").Caption(), "维修支出合计： 155.5 元");
    EXPECT_EQ(Row(2), (std::vector<std::string>{"2", "2026年2月2日", "城东", "换轮胎", "55.5"}));

    Choose("货车违章记录");
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 0 元");
    // The records go into the file behind the grid, so the table has to be chosen again before
    // they show.
    AddRecords("货车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "待办理"},
                                {"2026年2月5日", "解放路", "违停", "150", "", "已消除"},
                                {"2026年3月5日", "解放路", "违停", "50", "", ""}});
    Choose("货车违章记录");
    // The sum takes every fine whatever its state: 200 + 150 + 50 = 400.
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 400 元");
    for (int c = 1; c <= 6; ++c) {
        // A row is red only when its state is 待办理. The cleared row and the row with an empty state
        // both stay black.
        EXPECT_EQ(Grid().TextColour(1, c), 255u) << c;
        EXPECT_EQ(Grid().TextColour(2, c), 0u) << c;
        EXPECT_EQ(Grid().TextColour(3, c), 0u) << c;
    }
    EXPECT_EQ(Grid().TextColour(1, 0), 0u) << "the row number stays black";
}

// The designed widths, at a size whose texts they hold; at the designed
// size 17 a column whose header needs more (本次金额, 每公里价, 公里油耗) is
// as wide as that.
TEST_F(TableTest, ColumnWidthsByTableKind) {
    const std::vector<int> refuel = {40, 130, 60, 70, 70, 70, 100, 100, 100, 100, 70, 70, 340};
    const std::vector<int> repair = {40, 130, 300, 700, 90};
    const std::vector<int> violation = {40, 130, 300, 700, 70, 70, 60};
    const std::pair<const char*, const std::vector<int>*> order[] = {
        {"小车维修记录", &repair}, {"小车加油记录", &refuel}, {"小车违章记录", &violation}, {"小车加油记录", &refuel}};
    for (const char* size : {"12", "17"}) {
        U("编辑框字号").SetContent(size);
        for (auto [table, widths] : order) {
            Choose(table);
            ASSERT_EQ(Grid().ColumnCount(), int(widths->size()));
            for (size_t c = 0; c < widths->size(); ++c) {
                const int designed = (*widths)[c];
                const int expected = std::string(size) == "12" ? designed : std::max(designed, Grid().TextFitWidth(int(c)));
                EXPECT_EQ(Grid().ColumnWidth(int(c)), expected) << size << " " << table << " " << c;
            }
        }
    }
    EXPECT_GT(Grid().ColumnWidth(3), 70) << "本次金额 at 17";
}

TEST_F(TableTest, NumbersShowInShortForm) {
    // Whole numbers must show without a decimal point and zero as a plain 0, although the fields
    // hold doubles.
    AddRecords("小车加油记录", {{"2026年1月2日", "92#", 0.0, 7.15, 12.5, 200.0, 27.97, 12000.0, 12300.0, 0.67, 0.09, "城东站"}});
    Choose("小车加油记录");
    EXPECT_EQ(Row(1), (std::vector<std::string>{"1", "2026年1月2日", "92#", "0", "7.15", "12.5", "200", "27.97", "12000",
                                                 "12300", "0.67", "0.09", "城东站"}));
    for (int c = 0; c < 13; ++c) EXPECT_EQ(Grid().Alignment(1, c), 2) << c;
}

TEST_F(TableTest, AppendRow) {
    Choose("小车加油记录");
    ledger::AppendRow({});
    EXPECT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(Get(1, 0), "1");
    EXPECT_EQ(Get(1, 1), TodayText());
    // The first row of an empty table has nothing to copy, so apart from the number and today's
    // date it stays empty.
    for (int c = 2; c <= 12; ++c) EXPECT_EQ(Get(1, c), "") << c;
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("超级按钮保存").Disabled()) << "the added row can be saved";

    Set(1, 1, "2026年5月1日");
    Set(1, 2, "95#");
    Set(1, 9, "12000");
    ledger::AppendRow({});
    // A copied row continues the distance: column 8 takes column 9 of the row above, 12000, and
    // column 9 is that plus 300. The date and the fuel grade are copied as they are.
    EXPECT_EQ(Row(2), (std::vector<std::string>{"2", "2026年5月1日", "95#", "", "", "", "", "", "12000", "12300", "", "",
                                                 ""}));
    // With column 9 empty the next row gets an empty column 8, and the empty text counts as 0 in
    // the sum, which gives 300.
    Set(2, 9, "");
    ledger::AppendRow({});
    EXPECT_EQ(Get(3, 8), "");
    EXPECT_EQ(Get(3, 9), "300");

    Choose("小车维修记录");
    ledger::AppendRow({});
    Set(1, 4, "80");
    ledger::AppendRow({});
    // Tables of the other kinds have no distance columns to continue, so every field is copied
    // unchanged, the amount too.
    EXPECT_EQ(Row(2), (std::vector<std::string>{"2", TodayText(), "", "", "80"}));
}

TEST_F(TableTest, AppendRowCopiesTheRowAboveAfterTheChooser) {
    // Shown and hidden, the chooser leaves no database current; the copy
    // still takes every column of the grid.
    for (const char* table : {"小车加油记录", "小车违章记录"}) {
        Choose(table);
        ledger::AppendRow({});
        // A different text in each column shows up any column that is skipped or taken from the
        // wrong place.
        for (int c = 1; c < Grid().ColumnCount(); ++c) Set(1, c, "v" + std::to_string(c));
        ledger::ShowTableChooser({});
        ledger::HideTableChooser({});
        ledger::AppendRow({});
        std::vector<std::string> expected = Row(1);
        expected[0] = "2";
        if (std::string(table) == "小车加油记录") {
            // Column 8 takes the text v9 from column 9 as it stands. Read as a number the same
            // text gives 0, so the new column 9 is 0 + 300.
            expected[8] = "v9";
            expected[9] = "300";
        }
        EXPECT_EQ(Row(2), expected) << table;
    }
}

// Every change to the table on screen can be saved with the button.
TEST_F(TableTest, EveryUnsavedChangeEnablesSave) {
    AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "已消除"}});
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in order on the same stored table, and each is saved before the next one. The
    // offence case leaves the state at 待办理, so the state case writes the same text again and must
    // still enable saving. Row 1 is the target throughout, except for the added row.
    const Case cases[] = {
        {"添加", [] { ledger::AppendRow({}); }},
        {"offence", [this] {
             U("组合框违章").SetCurrentSelection(1);
             ledger::PickViolationBehaviour({});
         }},
        {"state", [this] {
             U("组合框1").SetCurrentSelection(1);
             ledger::PickViolationState({});
         }},
        {"points", [] { ledger::StepPenaltyPoints({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1}); }},
        {"paste", [] {
             QApplication::clipboard()->setText(QString::fromUtf8("解放路"));
             ledger::PasteCells({});
         }},
        {"edit", [this] {
             // This case edits column 2, so it moves the focus from the column the loop has
             // chosen.
             Grid().SetFocusCell(1, 2);
             ASSERT_TRUE(Grid().BeginEdit());
             Grid().Editor()->setText(QString::fromUtf8("城西"));
             Grid().EndEdit(true);
         }},
    };
    for (const Case& c : cases) {
        Choose("小车违章记录");
        // Choosing the table again clears the effect of the previous case; without this check a
        // button left enabled would hide a change that fails to enable it.
        ASSERT_TRUE(U("超级按钮保存").Disabled()) << c.what;
        const int column = std::string(c.what) == "points" ? 5 : std::string(c.what) == "state" ? 6 : 3;
        Grid().SetFocusCell(1, column);
        c.change();
        EXPECT_FALSE(U("超级按钮保存").Disabled()) << c.what;
        ledger::SaveTable();
        EXPECT_TRUE(U("超级按钮保存").Disabled()) << c.what;
    }
}

// In a long table the added row comes into view as the focus row and looks
// like the rows above it.
TEST_F(TableTest, AddedRowIsShownLikeTheOthers) {
    std::vector<std::vector<DbValue>> records;
    // The remainder keeps the day between 1 and 28, so each date is valid.
    for (int i = 1; i <= 60; ++i) records.push_back({"2026年1月" + std::to_string(i % 28 + 1) + "日", "城东", "换机油", "100"});
    AddRecords("小车维修记录", records);
    // Set before the table is chosen, so the 60 rows are shown in this size and the added row has
    // something to match.
    U("编辑框字号").SetContent("20");
    Choose("小车维修记录");
    rt::Window& w = Start();
    w.SetWidth(1280);
    w.SetHeight(800);
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    rttest::Pump(2);
    GridWidget& g = Grid();
    Grid().SetFocusCell(1, 3);
    // The check after adding means something only if the last row is really out of sight here. Row
    // 61 does not exist yet, but its rectangle lies where it will appear.
    ASSERT_FALSE(g.viewport()->rect().intersects(g.CellRect(61, 3))) << "the end of the table is out of sight";

    ledger::AppendRow({});
    rttest::Pump(1);
    // The header, 60 records and the new row make 62, so the new row has index 61.
    ASSERT_EQ(g.RowCount(), 62);
    EXPECT_EQ(g.FocusRow(), 61);
    EXPECT_EQ(g.FocusColumn(), 3) << "the focus keeps its column";
    EXPECT_TRUE(g.viewport()->rect().contains(g.CellRect(61, 3))) << "the new row is in view";
    for (int c = 0; c < g.ColumnCount(); ++c) {
        EXPECT_EQ(g.Alignment(61, c), 2) << c;
        EXPECT_EQ(g.FontHeight(61, c), 20) << c;
    }

    // The first row of an empty table takes the header row's look.
    Choose("小车加油记录");
    // Without a focus cell there is no column to keep, and the focus then goes to column 1.
    Grid().SetFocusCell(-1, -1);
    ledger::AppendRow({});
    EXPECT_EQ(g.FocusRow(), 1);
    EXPECT_EQ(g.FocusColumn(), 1);
    for (int c = 0; c < g.ColumnCount(); ++c) {
        EXPECT_EQ(g.Alignment(1, c), 2) << c;
        EXPECT_EQ(g.FontHeight(1, c), 20) << c;
    }
}

// A row added below a pending violation copies its state and so shows red
// like it; after font-size steps it is as tall as the rows above it.
TEST_F(TableTest, AddedRowKeepsThePendingColourAndTheRowHeight) {
    AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "已消除"},
                               {"2026年2月7日", "解放路", "超速", "100", "3", "待办理"}});
    Choose("小车违章记录");
    // Two steps change the row heights from their defaults, so a new row with the default height
    // would differ from the one above it.
    ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
    ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
    GridWidget& g = Grid();
    ledger::AppendRow({});
    ASSERT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.GetCell(3, 6), "待办理");
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(g.TextColour(3, c), ledger::kPendingColour) << c;
    EXPECT_EQ(g.RowHeight(3), g.RowHeight(2));

    // The mark of a row marked deleted is not copied.
    g.SetFocusCell(3, 2);
    ledger::DeleteButtonClicked({});
    // Makes sure that row 3 carries the mark before the next row is added below it.
    ASSERT_EQ(g.GetBackColour(3, 1), ledger::kDeletedRowColour);
    ledger::AppendRow({});
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(g.TextColour(4, c), ledger::kPendingColour) << c;
    EXPECT_EQ(g.GetBackColour(4, 1), g.GetBackColour(1, 1)) << "the mark of the row above is not copied";
}

TEST_F(TableTest, RefuellingArithmetic) {
    Choose("小车加油记录");
    ledger::AppendRow({});
    Set(1, 3, "200");
    Set(1, 4, "7.15");
    Set(1, 8, "12000");
    Set(1, 9, "12300");
    Click(1, 3);
    // Fuel is amount by price, 200 / 7.15 = 27.97. The distance is 12300 - 12000 = 300, so the
    // cost per kilometre is 200 / 300 = 0.67 and the fuel per kilometre 27.97 / 300 = 0.09. In row
    // 1 the running totals equal the row's own figures.
    EXPECT_EQ(Get(1, 5), "27.97");
    EXPECT_EQ(Get(1, 6), "200");
    EXPECT_EQ(Get(1, 7), "27.97");
    EXPECT_EQ(Get(1, 10), "0.67");
    EXPECT_EQ(Get(1, 11), "0.09");

    ledger::AppendRow({});  // copies row 1; 已驶里程 12300, 预计里程 12600
    Set(2, 3, "100");
    Set(2, 8, "");
    Set(2, 9, "12600");
    // The focus is on the price here and on the amount above; either column sets off the whole
    // computation.
    Click(2, 4);
    // The price 7.15 was copied with the row: 100 / 7.15 = 13.99. The totals add the row above,
    // 200 + 100 = 300 and 27.97 + 13.99 = 41.96. The emptied column 8 is filled with 12300 first,
    // so the distance is 300 again, giving 0.33 and 0.05.
    EXPECT_EQ(Get(2, 5), "13.99");
    EXPECT_EQ(Get(2, 6), "300");
    EXPECT_EQ(Get(2, 7), "41.96");
    EXPECT_EQ(Get(2, 8), "12300");
    EXPECT_EQ(Get(2, 10), "0.33");
    EXPECT_EQ(Get(2, 11), "0.05");
    EXPECT_EQ(ledger::Modified, 1) << "from the added rows only";
}

TEST_F(TableTest, FillDownAndAbsentValues) {
    Choose("小车加油记录");
    for (int i = 0; i < 2; ++i) ledger::AppendRow({});
    Set(1, 2, "92#");
    Set(1, 9, "5000");
    struct Case {
        int column;
        std::string expected;
    };
    const Case cases[] = {{2, "92#"}, {8, "5000"}};
    for (const auto& c : cases) {
        Set(2, c.column, "");
        Click(2, c.column);
        EXPECT_EQ(Get(2, c.column), c.expected) << c.column;
    }
    // Text already there is kept; row 1 has no row above.
    Set(2, 2, "95#");
    Click(2, 2);
    EXPECT_EQ(Get(2, 2), "95#");
    Set(1, 8, "");
    Click(1, 8);
    EXPECT_EQ(Get(1, 8), "");

    // 1e-7 counts as absent; with a zero price the litres cannot be
    // computed: the cell stays empty and adds nothing to the total.
    Set(1, 3, "0.0000001");
    Set(1, 5, "");
    Click(1, 3);
    EXPECT_EQ(Get(1, 5), "");
    Set(1, 3, "50");
    Set(1, 4, "0");
    Click(1, 3);
    EXPECT_EQ(Get(1, 5), "");
    EXPECT_EQ(Get(1, 7), "0");

    // Other kinds of table only lose the chooser.
    Choose("小车维修记录");
    ledger::AppendRow({});
    Set(1, 3, "200");
    ledger::ShowTableChooser({});
    Click(1, 3);
    EXPECT_FALSE(U("列表框1").Visible());
    EXPECT_EQ(Get(1, 4), "");
}

TEST_F(TableTest, ViolationEditorsPlacementAndChoices) {
    Choose("小车违章记录");
    // Wide enough for every column: the grid does not scroll.
    rt::Window& w = Start();
    w.SetWidth(1600);
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    rttest::Pump(2);
    for (int i = 0; i < 3; ++i) ledger::AppendRow({});
    const int widths[] = {40, 130, 300, 700, 90, 60, 60};
    for (int c = 0; c < 7; ++c) Grid().SetColumnWidth(c, widths[c]);
    Grid().SetFocusCell(2, 5);
    ledger::PlaceCellEditor({rt::EventKind::LeftButtonUp, nullptr, nullptr, 10, 50});
    EXPECT_TRUE(U("调节器1").Visible());
    // The grid's cells start inside its frame; the spin stands at the
    // cell's right-hand end, short of its grid line, over its height.
    const QPoint frame = Grid().viewport()->pos();
    EXPECT_EQ(U("调节器1").Left(), 187 + frame.x() + 1320 - 1 - 13);
    EXPECT_EQ(U("调节器1").Top(), 120 + frame.y() + Grid().CellRect(2, 5).top());
    EXPECT_EQ(U("调节器1").Height(), Grid().RowHeight(2) - 1);
    EXPECT_FALSE(U("组合框违章").Visible());
    EXPECT_FALSE(U("组合框1").Visible());
    Grid().SetFocusCell(2, 4);
    ledger::PlaceCellEditor({rt::EventKind::LeftButtonUp, nullptr, nullptr, 10, 50});
    for (const char* e : {"调节器1", "组合框违章", "组合框1"}) EXPECT_FALSE(U(e).Visible()) << e;

    // Offence: text from byte 4, points, pending, red.
    Grid().SetFocusCell(2, 3);
    ledger::PlaceCellEditor({rt::EventKind::LeftButtonUp, nullptr, nullptr, 10, 50});
    EXPECT_TRUE(U("组合框违章").Visible());
    ledger::Modified = 0;
    U("组合框违章").SetCurrentSelection(1);
    ledger::PickViolationBehaviour({});
    EXPECT_EQ(Get(2, 3), "饮酒后驾驶机动车的");
    EXPECT_EQ(Get(2, 5), "12 ");
    EXPECT_EQ(Get(2, 6), "待办理");
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(Grid().TextColour(2, c), 255u);
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("组合框违章").Visible());

    // State: cleared is black, pending red.
    const std::pair<int, uint32_t> states[] = {{0, 0u}, {1, 255u}};
    for (auto [item, colour] : states) {
        U("组合框1").SetCurrentSelection(item);
        ledger::PickViolationState({});
        EXPECT_EQ(Get(2, 6), item == 0 ? "已消除" : "待办理");
        EXPECT_EQ(Grid().TextColour(2, 1), colour);
    }

    // Widening and narrowing the lists.
    Grid().SetFocusCell(2, 3);
    ledger::PlaceCellEditor({rt::EventKind::LeftButtonUp, nullptr, nullptr, 10, 50});
    // An opened list spans its cell, short of the grid line; closed, it
    // stands at the cell's end again.
    const int left = U("组合框违章").Left();
    ledger::WidenBehaviourEditor({});
    EXPECT_EQ(U("组合框违章").Left(), 187 + frame.x() + 40 + 130 + 300);
    EXPECT_EQ(U("组合框违章").Width(), 700 - 1);
    ledger::NarrowBehaviourEditor({});
    EXPECT_EQ(U("组合框违章").Width(), 21);
    EXPECT_EQ(U("组合框违章").Left(), left);
    Grid().SetFocusCell(2, 6);
    ledger::PlaceCellEditor({rt::EventKind::LeftButtonUp, nullptr, nullptr, 10, 50});
    ledger::WidenStateEditor({});
    EXPECT_EQ(U("组合框1").Width(), 60 - 1);
    ledger::HideCellEditorsOnGridWheel({});
    for (const char* e : {"调节器1", "组合框违章", "组合框1"}) EXPECT_FALSE(U(e).Visible()) << e;
}

// The violation editors sit at the right-hand end of their cell as the cell
// is on screen, wherever the grid is scrolled to, and are within reach.
TEST_F(TableTest, ViolationEditorsSitAtTheirCellOnScreen) {
    std::vector<std::vector<DbValue>> records;
    for (int i = 1; i <= 40; ++i) records.push_back({"2026年1月5日", "人民路", "闯红灯", "200", "6", "待办理"});
    AddRecords("小车违章记录", records);
    struct Case {
        int windowWidth;
        int column;
        const char* editor;
        int offset;  // how far the editor's left lies left of the cell's right edge:
                     // its width and the cell's grid line
    };
    const Case cases[] = {
        {1280, 3, "组合框违章", 22}, {1280, 5, "调节器1", 14}, {1280, 6, "组合框1", 22},
        {1600, 3, "组合框违章", 22}, {1600, 5, "调节器1", 14}, {1600, 6, "组合框1", 22},
    };
    for (const Case& k : cases) {
        Choose("小车违章记录");
        rt::Window& w = Start();
        w.SetWidth(k.windowWidth);
        w.SetHeight(800);
        ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
        rttest::Pump(2);
        GridWidget& g = Grid();
        const bool scrolls = k.windowWidth < 1600;
        ASSERT_EQ(g.horizontalScrollBar()->maximum() > 0, scrolls) << k.windowWidth;

        // Columns 5 and 6 lie beyond the right edge until the grid is
        // scrolled; column 3 shows only its left part.
        g.SetFocusCell(3, 1);
        g.horizontalScrollBar()->setValue(0);
        const QRect seen = g.viewport()->rect();
        QRect cell = g.CellRect(3, k.column);
        if (scrolls) {
            ASSERT_FALSE(seen.contains(cell.topRight())) << k.column;
            if (k.column != 3) g.SetFocusCell(3, k.column);  // the user scrolls to it
        }
        cell = g.CellRect(3, k.column);
        const QPoint at(std::max(cell.left(), 0) + 20, cell.center().y());
        ASSERT_TRUE(seen.contains(at));
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        rttest::Pump(1);
        ASSERT_EQ(g.FocusColumn(), k.column);

        cell = g.CellRect(3, k.column);
        EXPECT_TRUE(seen.contains(cell.topRight())) << k.windowWidth << " " << k.column << ": the cell's end is in view";
        QWidget* client = U(k.editor).Widget()->parentWidget();
        const QPoint cellEnd = g.viewport()->mapTo(client, cell.topRight() + QPoint(1, 0));
        rt::Unit& editor = U(k.editor);
        EXPECT_TRUE(editor.Visible()) << k.editor;
        EXPECT_EQ(editor.Left(), cellEnd.x() - k.offset) << k.windowWidth << " " << k.editor;
        EXPECT_EQ(editor.Top(), cellEnd.y()) << k.windowWidth << " " << k.editor;
        const QRect gridOnScreen(g.viewport()->mapTo(client, QPoint(0, 0)), g.viewport()->size());
        EXPECT_TRUE(gridOnScreen.contains(QPoint(editor.Left(), editor.Top()))) << k.editor << " is within reach";
        if (!scrolls) {
            int sum = 0;
            for (int c = 0; c <= k.column; ++c) sum += g.ColumnWidth(c);
            EXPECT_EQ(editor.Left(), 187 + g.viewport()->x() + sum - k.offset) << "unscrolled: the widths from 187 on";
        }
        for (const char* other : {"组合框违章", "调节器1", "组合框1"}) {
            if (std::string(other) != k.editor) {
                EXPECT_FALSE(U(other).Visible()) << other;
            }
        }
    }
}

TEST_F(TableTest, PenaltyPointsCycle) {
    Choose("小车违章记录");
    ledger::AppendRow({});
    struct Case {
        std::string from;
        int step;
        std::string to;
    };
    const Case cases[] = {{"", 1, "1"}, {"", -1, "12"}, {"12", 1, ""}, {"1", -1, "12"},
                          {"7", -1, "6"}, {"3.5", 1, "4.5"}, {"11", 1, "12"}};
    ledger::Modified = 0;
    for (const auto& c : cases) {
        Set(1, 5, c.from);
        Grid().SetFocusCell(1, 5);
        ledger::StepPenaltyPoints({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, c.step});
        EXPECT_EQ(Get(1, 5), c.to) << c.from << " " << c.step;
    }
    EXPECT_EQ(ledger::Modified, 1) << "a step is a change to save";
}

TEST_F(TableTest, MarksAndRestores) {
    AddRecords("小车维修记录", {{"a", "", "", "1"}, {"b", "", "", "2"}, {"c", "", "", "3"}});
    Choose("小车维修记录");
    Grid().SetFocusCell(3, 2);
    ledger::MarkRowDeleted({});
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Grid().GetBackColour(3, c), 0xC0C0C0u) << c;
    EXPECT_EQ(Grid().GetBackColour(2, 0), 0xFFFFFFu);
    EXPECT_FALSE(U("超级按钮保存").Disabled());
    EXPECT_FALSE(U("超级按钮恢复").Disabled());
    EXPECT_EQ(ledger::Modified, 1) << "a mark is a change to save";
    ledger::RestoreRow({});
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Grid().GetBackColour(3, c), 0xFFFFFFu) << c;
    EXPECT_FALSE(U("超级按钮恢复").Disabled());

    // Ctrl+D and Ctrl+F through the window's shortcuts.
    Start().Widget()->activateWindow();
    Grid().SetFocusCell(1, 1);
    QTest::keyClick(Start().Widget(), Qt::Key_D, Qt::ControlModifier);
    rttest::Pump(2);
    EXPECT_EQ(Grid().GetBackColour(1, 1), 0xC0C0C0u);
    QTest::keyClick(Start().Widget(), Qt::Key_F, Qt::ControlModifier);
    rttest::Pump(2);
    EXPECT_EQ(Grid().GetBackColour(1, 1), 0xFFFFFFu);
}

TEST_F(TableTest, CopyAllAndPaste) {
    AddRecords("小车加油记录", {{"d1", "92#", 1.0}, {"d2", "95#", 2.0}});
    Choose("小车加油记录");
    ledger::SelectAllAndCopy({});
    const std::string copied = plat::Utf8ToGbk(QApplication::clipboard()->text().toStdString());
    // Lines are counted from 1 because no line break follows the last one. Counting bytes works in
    // GBK, since the second byte of a character is never a tab or a line feed.
    size_t lines = 1, tabs = 0;
    for (char ch : copied) {
        lines += ch == '\n';
        tabs += ch == '\t';
    }
    EXPECT_EQ(lines, 3u);
    // The header and two records, each with 13 cells and so 12 tabs.
    EXPECT_EQ(tabs, 3u * 12);
    EXPECT_EQ(copied.substr(0, copied.find("\r\n")),
              "\t日期\t油号\t本次金额\t单价\t加油量\t合计金额\t合计油量\t已驶里程\t预计里程\t每公里价\t公里油耗\t加油地点");
    // The last line starts after the last line break. Its first eight bytes are the row number,
    // the date text and the grade with two tabs between them.
    EXPECT_EQ(copied.substr(copied.rfind("\r\n") + 2, 8), "2\td2\t95#");
    // The header row and the number column are part of the copied text, and they must still be
    // fixed afterwards.
    EXPECT_EQ(Grid().FixedRowCount(), 1);
    EXPECT_EQ(Grid().FixedColumnCount(), 1);
    // Ctrl+A does the same without a visible menu bar.
    QApplication::clipboard()->clear();
    QTest::keyClick(Start().Widget(), Qt::Key_A, Qt::ControlModifier);
    rttest::Pump(2);
    EXPECT_EQ(plat::Utf8ToGbk(QApplication::clipboard()->text().toStdString()), copied);

    // Pasting from the focus cell on counts as an edit.
    Grid().SetFocusCell(1, 3);
    QApplication::clipboard()->setText(QString::fromUtf8("7\t8\n9,,10"));
    ledger::Modified = 0;
    ledger::PasteCells({});
    // The text fills two rows of two cells from the focus cell on. A tab separates cells and so
    // does a double comma: 9,,10 goes into columns 3 and 4.
    EXPECT_EQ(Get(1, 3), "7");
    EXPECT_EQ(Get(1, 4), "8");
    EXPECT_EQ(Get(2, 3), "9");
    EXPECT_EQ(Get(2, 4), "10");
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("超级按钮保存").Disabled());
}

TEST_F(TableTest, CopiedRowsPasteBackIntoTheSameCells) {
    struct Case {
        const char* table;
        std::vector<std::vector<DbValue>> records;
    };
    const Case cases[] = {
        {"小车违章记录",
         {{"2026年1月5日", "城东,二号路口", "违停", "", "", "待办理"},
          {"", "人民路", "闯红灯", "200", "6", ""},
          {"x", "x", "x", "x", "x", "x"},
          {"y", "y", "y", "y", "y", "y"}}},
        {"小车加油记录",
         {{"2026年1月2日", "92#", 200.0, 7.15, 27.97, 200.0, 27.97, 12000.0, 12300.0, 0.67, 0.09, ""},
          {"2026年2月2日", "", 100.0, 7.0, 14.29, 300.0, 42.26, 12300.0, 12600.0, 0.33, 0.05, "城西,三号站"},
          {"x", "x", 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, "x"},
          {"y", "y", 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, "y"}}},
    };
    for (const auto& c : cases) {
        AddRecords(c.table, c.records);
        Choose(c.table);
        const int last = Grid().ColumnCount() - 1;
        Grid().SetFocusCell(1, 1);
        Grid().SelectRange(1, 1, 2, last);
        ledger::CopyCells({});
        Grid().SetFocusCell(3, 1);
        ledger::PasteCells({});
        // The running totals of pasted refuelling rows go on from the row
        // above them; every other cell is as copied.
        const bool refuel = std::string(c.table) == "小车加油记录";
        for (int r = 0; r < 2; ++r) {
            for (int col = 1; col <= last; ++col) {
                if (refuel && (col == 6 || col == 7)) continue;
                EXPECT_EQ(Get(3 + r, col), Get(1 + r, col)) << c.table << " row " << 1 + r << " column " << col;
            }
        }
        if (refuel) {
            EXPECT_EQ(Row(3)[6], "500");
            EXPECT_EQ(Row(3)[7], "70.23");
            EXPECT_EQ(Row(4)[6], "600");
            EXPECT_EQ(Row(4)[7], "84.52");
        }
    }
}

TEST_F(TableTest, TextsTakeNoMoreBytesThanTheirFields) {
    Choose("小车维修记录");
    // Text fields limit their columns; the number columns of a refuelling
    // table take any length.
    const int repair[] = {0, 14, 50, 200, 12};
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(Grid().ColumnTextLimit(c), repair[c]) << c;
    ledger::AppendRow({});
    // 1 + 2 x 30 bytes into a field of 50: cut after 24 characters, never
    // inside one.
    std::string place = "a";
    for (int i = 0; i < 30; ++i) place += "路";
    Grid().SetFocusCell(1, 2);
    Grid().PasteText(place + "\t" + std::string(300, 'w'));
    // 1 + 24 x 2 = 49 bytes fit. One more character would end at byte 51, so byte 50 stays unused.
    EXPECT_EQ(Get(1, 2), place.substr(0, 49));
    EXPECT_EQ(Get(1, 3), std::string(200, 'w'));
    // The in-place editor keeps what the field holds.
    Grid().SetFocusCell(1, 4);
    ASSERT_TRUE(Grid().BeginEdit());
    // Each character arrives as its own key press, so the limit is tested while typing. Ten digits
    // and one Chinese character make 12 bytes, the size of the field, and the second 元 is refused.
    for (QChar ch : QString::fromUtf16(u"1234567890元元")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(Grid().Editor(), &key);
    }
    Grid().EndEdit(true);
    EXPECT_EQ(Get(1, 4), "1234567890元");
    ASSERT_TRUE(ledger::SaveTable());
    Choose("小车维修记录");
    EXPECT_EQ(Get(1, 2), place.substr(0, 49)) << "stored as shown";
    EXPECT_EQ(Get(1, 4), "1234567890元");

    Choose("小车加油记录");
    const int refuel[] = {0, 14, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
    for (int c = 1; c <= 12; ++c) EXPECT_EQ(Grid().ColumnTextLimit(c), refuel[c]) << c;
}

TEST_F(TableTest, SaveWritesKeptRowsAndRoundTrips) {
    Choose("小车加油记录");
    // Added while all are still empty, so column 9 grows by 300 from nothing: 300, 600 and 900
    // would be wrong for three rows, as row 1 has none. Rows 2 and 3 get 300 and 600, and row 3
    // takes 300 into column 8.
    for (int i = 0; i < 3; ++i) ledger::AppendRow({});
    Set(1, 3, "200");
    Set(1, 4, "7.15");
    Set(1, 8, "12000");
    Set(1, 9, "12300");
    Set(1, 12, "城东站");
    Click(1, 3);
    Set(3, 4, "not a number");
    Set(3, 1, "");
    // A row marked deleted is left out whatever its date; an unmarked row
    // with an empty date is written.
    Grid().SetFocusCell(2, 1);
    ledger::MarkRowDeleted({});
    EXPECT_TRUE(ledger::SaveTable());
    EXPECT_EQ(ledger::Modified, 0);
    EXPECT_TRUE(U("超级按钮保存").Disabled());
    const auto stored = ReadTable("小车加油记录");
    // Three rows less the marked one. Stored fields start at the date, so field n is column n + 1
    // of the grid.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], (std::vector<std::string>{TodayText(), "", "200", "7.15", "27.97", "200", "27.97", "12000",
                                                    "12300", "0.67", "0.09", "城东站"}));
    EXPECT_EQ(stored[1][0], "");
    EXPECT_EQ(stored[1][3], "0") << "a price that is no number is stored as 0";
    EXPECT_EQ(stored[1][7], "300");
    EXPECT_EQ(stored[1][8], "600");
    // Reopened, the grid shows what was stored.
    Choose("小车加油记录");
    EXPECT_EQ(Grid().RowCount(), 3);
    EXPECT_EQ(Get(1, 5), "27.97");
    // Row 3 has moved up to row 2, since the marked row was not written.
    EXPECT_EQ(Get(2, 9), "600");
}

// A number beyond the range of a double reads as an infinity; the figures
// it would give cannot be computed and stay empty, and nothing infinite is
// stored: such a value is stored as an empty cell is, as 0.
TEST_F(TableTest, AmountsBeyondTheDoubleRangeAreNeverStored) {
    Choose("小车加油记录");
    ledger::AppendRow({});
    Set(1, 3, "1e400");
    Set(1, 4, "7");
    Set(1, 9, "-" + std::string(400, '9'));
    Click(1, 3);
    EXPECT_EQ(Get(1, 5), "");
    EXPECT_EQ(Get(1, 6), "0") << "counts as the 0 it is stored as";
    ASSERT_TRUE(ledger::SaveTable());
    const auto stored = ReadTable("小车加油记录");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][2], "0");
    EXPECT_EQ(stored[0][8], "0");
    Choose("小车加油记录");
    EXPECT_EQ(Get(1, 3), "0");
    EXPECT_EQ(Get(1, 9), "0");
    // Nor does a row added below such a 预计里程 show an infinite one.
    Set(1, 9, "1e400");
    ledger::AppendRow({});
    EXPECT_EQ(Get(2, 8), "1e400") << "copied as it is";
    EXPECT_EQ(Get(2, 9), "");
}

TEST_F(TableTest, SaveFailureIsReportedAndKeepsTheEdits) {
    Choose("小车维修记录");
    ledger::AppendRow({});
    ledger::MarkModified({});
    // The table's file is gone from the list of open databases.
    DbClose("files1");
    EXPECT_FALSE(ledger::SaveTable());
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_NE(script.Messages[0].Text.find("小车维修记录"), std::string::npos);
    EXPECT_NE(script.Messages[0].Text.find("未打开指定数据库"), std::string::npos);
    // A failed save must leave both the flag and the button as they were, so that the user can try
    // again.
    EXPECT_EQ(ledger::Modified, 1);
    EXPECT_FALSE(U("超级按钮保存").Disabled());
    // Never another database: the vehicle list, open and current, is untouched.
    ASSERT_TRUE(DbOpen({DataPath(kVehicleListFile), "files"}));
    EXPECT_FALSE(ledger::SaveTable());
    DbClose("files");
    EXPECT_EQ(VehicleListRecords().size(), 2u);
}

TEST_F(TableTest, ChoosingAnotherTableAsksAboutUnsavedEdits) {
    Choose("小车维修记录");
    ledger::AppendRow({});
    Set(1, 4, "99");
    ledger::MarkModified({});
    script.MessageAnswers = {rt::kIdYes};
    Choose("货车维修记录");
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(script.Messages[0].Text, "    是否保存已作的修改？ . . .       ");
    EXPECT_EQ(script.Messages[0].Title, "数据已经被修改");
    EXPECT_EQ(script.Messages[0].Style, 4);
    EXPECT_EQ(ReadTable("小车维修记录").size(), 1u) << "saved into the table that was on screen";
    EXPECT_TRUE(ReadTable("货车维修记录").empty());
    EXPECT_EQ(ledger::Modified, 0);
    // Answering No drops the edits: the table now on screen is unchanged.
    ledger::AppendRow({});
    script.MessageAnswers = {rt::kIdNo};
    Choose("小车加油记录");
    EXPECT_TRUE(ReadTable("货车维修记录").empty());
    EXPECT_EQ(ledger::Modified, 0);
    EXPECT_TRUE(U("超级按钮保存").Disabled()) << "nothing to save in the table just opened";
    // A mark is asked about as well; No drops it.
    ledger::AppendRow({});
    ASSERT_TRUE(ledger::SaveTable());
    Grid().SetFocusCell(1, 2);
    ledger::MarkRowDeleted({});
    ASSERT_FALSE(U("超级按钮保存").Disabled());
    script.Messages.clear();
    script.MessageAnswers = {rt::kIdNo};
    Choose("小车维修记录");
    EXPECT_EQ(script.Messages.size(), 1u);
    EXPECT_TRUE(U("超级按钮保存").Disabled());
    EXPECT_EQ(ReadTable("小车加油记录").size(), 1u);
}

// The panel's total follows the fines or costs on screen: edits, pastes,
// picks, added rows and deletion marks (a row marked deleted is not saved,
// so it does not count).
TEST_F(TableTest, TotalsFollowTheTableOnScreen) {
    AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "待办理"},
                                {"2026年2月5日", "解放路", "违停", "150", "", "已消除"}});
    AddRecords("小车维修记录", {{"2026年1月2日", "城东", "换机油", "100"}});
    Resize(1280, 800);
    auto typeInto = [this](int r, int c, const char* text) {
        Grid().SetFocusCell(r, c);
        ASSERT_TRUE(Grid().BeginEdit());
        Grid().Editor()->setText(QString::fromUtf8(text));
        Grid().EndEdit(true);
    };
    Choose("小车违章记录");
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 350 元");
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* caption;
    };
    const Step steps[] = {
        {"edit", [&] { typeInto(1, 4, "300"); }, "罚款合计： 450 元"},
        {"paste", [&] {
             Grid().SetFocusCell(2, 4);
             QApplication::clipboard()->setText(QStringLiteral("50"));
             ledger::PasteCells({});
         }, "罚款合计： 350 元"},
        {"Delete key", [&] {
             Grid().SetFocusCell(2, 4);
             QTest::keyClick(&Grid(), Qt::Key_Delete);
         }, "罚款合计： 300 元"},
        {"添加", [&] {
             typeInto(2, 4, "80");
             ledger::AppendRow({});
         }, "罚款合计： 460 元"},
        {"mark", [&] {
             Grid().SetFocusCell(3, 2);
             ledger::DeleteButtonClicked({});
         }, "罚款合计： 380 元"},
        {"restore", [&] {
             SaveShot("vardelo_total_after_mark.png");
             ledger::RestoreButtonClicked({});
         }, "罚款合计： 460 元"},
        {"points step on the fine", [&] {
             Grid().SetFocusCell(3, 4);
             ledger::StepPenaltyPoints({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1});
         }, "罚款合计： 380 元"},
        {"offence", [&] {
             Grid().SetFocusCell(3, 3);
             U("组合框违章").SetCurrentSelection(0);
             ledger::PickViolationBehaviour({});
         }, "罚款合计： 380 元"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(U("标签1").Caption(), step.caption) << step.what;
    }
    ASSERT_TRUE(ledger::SaveTable());
    Choose("小车违章记录");
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 380 元") << "what was shown is what was saved";

    Choose("小车维修记录");
    EXPECT_EQ(U("标签1").Caption(), "维修支出合计： 100 元");
    typeInto(1, 4, "155.5");
    EXPECT_EQ(U("标签1").Caption(), "维修支出合计： 155.5 元");
    // A refuelling table keeps its name there.
    Choose("小车加油记录");
    ledger::AppendRow({});
    typeInto(1, 4, "7");
    EXPECT_EQ(U("标签1").Caption(), "小车加油记录");
}

// The figures of a refuelling row follow what is typed or pasted into its
// amount, price and odometer cells, as a click in the row computes them;
// pasted rows are computed from the top down.  Rows below an edited row
// keep their figures but for the running totals, and a figure typed by
// hand stays as typed.
TEST_F(TableTest, RefuellingFiguresFollowTypingAndPasting) {
    Resize(1280, 800);
    Choose("小车加油记录");
    for (int i = 0; i < 5; ++i) ledger::AppendRow({});
    Set(1, 3, "200");
    Set(1, 4, "7.15");
    Set(1, 8, "12000");
    Set(1, 9, "12300");
    Click(1, 3);
    ASSERT_EQ(Get(1, 5), "27.97");
    Set(2, 3, "100");
    Set(2, 4, "7.15");
    Set(2, 8, "12300");
    Set(2, 9, "12600");
    Click(2, 3);
    ASSERT_EQ(Get(2, 7), "41.96");
    const std::vector<std::string> second = Row(2);

    // Typing 300 over 200, through the grid's own editor.
    Grid().SetFocusCell(1, 3);
    QTest::keyClick(&Grid(), Qt::Key_3);
    ASSERT_TRUE(Grid().IsEditing());
    QTest::keyClicks(Grid().Editor(), "00");
    QTest::keyClick(Grid().Editor(), Qt::Key_Return);
    ASSERT_EQ(Get(1, 3), "300");
    EXPECT_EQ(Get(1, 5), "41.96");
    EXPECT_EQ(Get(1, 6), "300");
    EXPECT_EQ(Get(1, 7), "41.96");
    EXPECT_EQ(Get(1, 10), "1");
    EXPECT_EQ(Get(1, 11), "0.14");
    // The row below keeps its figures; its running totals follow.
    std::vector<std::string> below = second;
    below[6] = "400";
    below[7] = "55.95";
    EXPECT_EQ(Row(2), below) << "the row below";
    // The price and the odometer readings are inputs too.
    struct Edit {
        int column;
        const char* text;
        int figureColumn;
        const char* figure;
    };
    const Edit edits[] = {{4, "7.5", 5, "40"}, {9, "12400", 10, "0.75"}, {8, "12100", 11, "0.13"}};
    for (const Edit& e : edits) {
        Grid().SetFocusCell(1, e.column);
        ASSERT_TRUE(Grid().BeginEdit());
        Grid().Editor()->setText(QString::fromUtf8(e.text));
        Grid().EndEdit(true);
        EXPECT_EQ(Get(1, e.figureColumn), e.figure) << e.column;
    }
    // A figure or a text typed by hand is left as typed.
    for (int column : {6, 12}) {
        Grid().SetFocusCell(1, column);
        ASSERT_TRUE(Grid().BeginEdit());
        Grid().Editor()->setText(QStringLiteral("999"));
        Grid().EndEdit(true);
        EXPECT_EQ(Get(1, 6), "999") << column;
        EXPECT_EQ(Get(1, 5), "40") << column;
    }
    ASSERT_TRUE(ledger::SaveTable());
    EXPECT_EQ(ReadTable("小车加油记录")[0][4], "40") << "the figures shown are the ones stored";

    // Pasting two rows (their figures stale) from the amount column on.
    Grid().SetFocusCell(3, 3);
    QApplication::clipboard()->setText(QStringLiteral("150\t7.5\t1\t1\t1\t12600\t12900\t9\t9\r\n"
                                                      "70\t7\t\t\t\t\t13200\t\t"));
    QTest::keyClick(&Grid(), Qt::Key_V, Qt::ControlModifier);
    // Row 2's totals (400, 53.99) followed the edits of row 1 above it.
    EXPECT_EQ(Row(3), (std::vector<std::string>{"3", Get(3, 1), Get(3, 2), "150", "7.5", "20", "550", "73.99",
                                                 "12600", "12900", "0.5", "0.07", Get(3, 12)}));
    EXPECT_EQ(Row(4), (std::vector<std::string>{"4", Get(4, 1), Get(4, 2), "70", "7", "10", "620", "83.99",
                                                 "12900", "13200", "0.23", "0.03", Get(4, 12)}));
    EXPECT_EQ(Get(5, 5), "") << "the row below the paste keeps its figures";
    EXPECT_EQ(Get(5, 6), "620") << "but for its running totals";
    EXPECT_EQ(Get(5, 7), "83.99");
    SaveShot("vardelo_refuel_after_typing_and_paste.png");
}

// A table opens at its first row and column, wherever the table before it
// was scrolled to.
TEST_F(TableTest, TableOpensAtItsFirstRowAndColumn) {
    std::vector<std::vector<DbValue>> violations, refuels;
    for (int i = 1; i <= 60; ++i) {
        violations.push_back({"2026年12月31日", "人民路", "闯红灯", "200", "6", "待办理"});
        refuels.push_back({"2026年12月31日", "92#", 200.0, 7.15, 27.97, 200.0 * i, 27.97 * i, 12000.0, 12300.0, 0.67,
                           0.09, "城东站"});
    }
    AddRecords("小车违章记录", violations);
    AddRecords("小车加油记录", refuels);
    AddRecords("货车违章记录", violations);
    Resize(1280, 800);
    const std::pair<const char*, const char*> cases[] = {{"小车违章记录", "小车加油记录"},
                                                         {"小车加油记录", "货车违章记录"},
                                                         {"小车违章记录", "小车违章记录"},
                                                         {"小车加油记录", "货车维修记录"}};
    GridWidget& g = Grid();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto [from, to] = cases[i];
        SCOPED_TRACE(std::string(plat::GbkToUtf8Lossy(from)) + " -> " + plat::GbkToUtf8Lossy(to));
        Choose(from);
        rttest::Pump(2);
        g.SetFocusCell(g.RowCount() - 1, g.ColumnCount() - 1);
        rttest::Pump(2);
        ASSERT_GT(g.horizontalScrollBar()->value(), 0);
        ASSERT_GT(g.verticalScrollBar()->value(), 0);
        Choose(to);
        rttest::Pump(2);
        EXPECT_EQ(g.horizontalScrollBar()->value(), 0);
        EXPECT_EQ(g.verticalScrollBar()->value(), 0);
        EXPECT_EQ(g.CellRect(0, 1).left(), g.ColumnWidth(0)) << "日期 follows the row numbers";
        if (g.RowCount() > 1) {
            EXPECT_EQ(g.CellRect(1, 1).top(), g.RowHeight(0)) << "row 1 under the header";
        }
        SaveShot(("vardelo_opened_at_start_" + std::to_string(i) + ".png").c_str());
    }
}

// The violation editors stand at the cell whose click placed them: whatever
// else moves the focus cell (keys, 添加, a paste, a font step, opening a
// table) puts all three away, so that they never change a row they do not
// stand at.
TEST_F(TableTest, ViolationEditorsGoAwayWhenTheFocusMoves) {
    AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "待办理"},
                                {"2026年2月7日", "解放路", "超速", "100", "3", "已消除"},
                                {"2026年3月9日", "中山路", "违停", "50", "2", "已消除"}});
    struct Case {
        const char* what;
        std::function<void()> move;
    };
    const Case cases[] = {
        {"Down", [this] { QTest::keyClick(&Grid(), Qt::Key_Down); }},
        {"Left", [this] { QTest::keyClick(&Grid(), Qt::Key_Left); }},
        {"Page Down", [this] { QTest::keyClick(&Grid(), Qt::Key_PageDown); }},
        {"添加", [this] { QTest::mouseClick(U("超级按钮添加").Widget(), Qt::LeftButton); }},
        {"Ctrl+V", [this] {
             QApplication::clipboard()->setText(QStringLiteral("1"));
             QTest::keyClick(&Grid(), Qt::Key_V, Qt::ControlModifier);
         }},
        {"粘贴", [] {
             QApplication::clipboard()->setText(QStringLiteral("1"));
             ledger::PasteCells({});
         }},
        {"font step", [] { ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, 1}); }},
        {"typed font size", [this] { U("编辑框字号").SetContent("19"); }},
        {"opening a table", [this] { Choose("小车违章记录"); }},
    };
    const std::pair<int, const char*> editors[] = {{3, "组合框违章"}, {5, "调节器1"}, {6, "组合框1"}};
    for (const Case& k : cases) {
        for (auto [column, editor] : editors) {
            SCOPED_TRACE(std::string(k.what) + " " + editor);
            U("编辑框字号").SetContent("17");
            Choose("小车违章记录");
            Resize(1600, 800);
            GridWidget& g = Grid();
            g.setFocus();
            QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(1, column).center());
            rttest::Pump(1);
            ASSERT_TRUE(U(editor).Visible());
            // A second click on the same cell keeps it there.
            QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(1, column).center());
            rttest::Pump(1);
            ASSERT_TRUE(U(editor).Visible());
            k.move();
            rttest::Pump(1);
            if (&k == cases && column == 5) SaveShot("vardelo_editors_after_down.png");
            for (const char* e : {"组合框违章", "调节器1", "组合框1"}) EXPECT_FALSE(U(e).Visible()) << e;
        }
    }
    // A click elsewhere places the editor of the new cell.
    GridWidget& g = Grid();
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(2, 5).center());
    rttest::Pump(1);
    EXPECT_TRUE(U("调节器1").Visible());
    const int before = U("调节器1").Top();
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(3, 5).center());
    rttest::Pump(1);
    EXPECT_TRUE(U("调节器1").Visible());
    EXPECT_EQ(U("调节器1").Top(), before + g.RowHeight(2));
}

// Figures that cannot be computed (a division by zero, a number beyond the
// range of a double) stay empty on screen, whether typing or a click
// computed them, and are stored as an empty cell is, as 0.
TEST_F(TableTest, FiguresThatCannotBeComputedStayEmpty) {
    struct Case {
        const char* what;
        const char* amount;
        const char* price;
        const char* odometer;
        const char* expected;
        std::vector<std::pair<int, std::string>> figures;  // column, text shown
    };
    const Case cases[] = {
        {"预计里程 equal to 已驶里程", "200", "8", "12000", "12000",
         {{5, "25"}, {6, "200"}, {7, "25"}, {10, ""}, {11, ""}}},
        {"an amount of 0 there", "0", "8", "12000", "12000", {{10, ""}, {11, ""}}},
        {"a price of 0", "50", "0", "12000", "12300", {{5, ""}, {6, "50"}, {7, "0"}, {10, "0.17"}, {11, "0"}}},
        {"no price yet", "50", "", "12000", "12300", {{5, ""}, {6, "50"}, {7, "0"}, {10, "0.17"}, {11, "0"}}},
        {"an amount beyond a double", "1e400", "7", "12000", "12300",
         {{5, ""}, {6, "0"}, {7, "0"}, {10, ""}, {11, "0"}}},
    };
    for (const Case& k : cases) {
        for (const bool typed : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (typed ? ", typed" : ", clicked"));
            Choose("小车加油记录");
            Grid().SetRowCount(1);  // the row saved by the case before
            ledger::AppendRow({});
            Set(1, 4, k.price);
            Set(1, 8, k.odometer);
            Set(1, 9, k.expected);
            if (typed) {
                TypeInto(1, 3, QString::fromLatin1(k.amount));
            } else {
                Set(1, 3, k.amount);
                Click(1, 3);
            }
            for (const auto& [column, text] : k.figures) EXPECT_EQ(Get(1, column), text) << column;
            ASSERT_TRUE(ledger::SaveTable());
            const auto stored = ReadTable("小车加油记录");
            ASSERT_EQ(stored.size(), 1u);
            for (int j = 3; j <= 11; ++j) {
                const std::string& value = stored[0][size_t(j - 1)];
                EXPECT_TRUE(std::isfinite(TextToNumber(value))) << j << ": " << value;
                if (Get(1, j).empty()) {
                    EXPECT_EQ(value, "0") << j;
                }
            }
        }
    }
}

// A table saved before with infinite or undefined figures shows those cells
// empty.
TEST_F(TableTest, StoredInfinitiesShowEmpty) {
    AddRecords("小车加油记录", {{"2026年1月2日", "92#", 200.0, 0.0, INFINITY, 200.0, INFINITY, 12000.0, 12000.0,
                                 -INFINITY, std::nan(""), "城东站"}});
    Choose("小车加油记录");
    EXPECT_EQ(Row(1), (std::vector<std::string>{"1", "2026年1月2日", "92#", "200", "0", "", "200", "", "12000",
                                                 "12000", "", "", "城东站"}));
}

// 合计金额 and 合计油量 are the running sums of 本次金额 and 加油量: an edit
// or paste of an amount, a price or the litres, or an amount filled down by
// a click, brings the totals of every row below up to date at once, and
// leaves the other figures of those rows as they are.
TEST_F(TableTest, RunningTotalsBelowAChangeFollowIt) {
    const std::vector<std::vector<DbValue>> records = {
                {"2026年1月2日", "92#", 200.0, 5.0, 40.0, 200.0, 40.0, 12000.0, 12300.0, 0.67, 0.13, "城东站"},
                {"2026年2月2日", "92#", 100.0, 5.0, 20.0, 300.0, 60.0, 12300.0, 12600.0, 0.33, 0.07, "城东站"},
                {"2026年3月2日", "92#", 150.0, 5.0, 30.0, 450.0, 90.0, 12600.0, 12900.0, 0.5, 0.1, "城东站"},
                {"2026年4月2日", "92#", 50.0, 5.0, 10.0, 500.0, 100.0, 12900.0, 13200.0, 0.17, 0.03, "城东站"}};
    Resize(1280, 800);
    struct Case {
        const char* what;
        std::function<void()> change;
        int lastChanged;  // the last row whose own figures the change computes
        std::vector<std::string> money, litres;  // rows 1 to 4
    };
    const Case cases[] = {
        {"amount typed", [&] { TypeInto(1, 3, "12345.67"); }, 1,
         {"12345.67", "12445.67", "12595.67", "12645.67"}, {"2469.13", "2489.13", "2519.13", "2529.13"}},
        {"price typed", [&] { TypeInto(1, 4, "4"); }, 1, {"200", "300", "450", "500"}, {"50", "70", "100", "110"}},
        {"litres typed", [&] { TypeInto(2, 5, "25"); }, 2, {"200", "300", "450", "500"}, {"40", "65", "95", "105"}},
        {"amounts pasted", [&] { PasteAt(2, 3, "110\r\n160"); }, 3, {"200", "310", "470", "520"},
         {"40", "62", "94", "104"}},
        {"amount cleared with Delete", [&] {
             Grid().SetFocusCell(1, 3);
             QTest::keyClick(&Grid(), Qt::Key_Delete);
         }, 1, {"0", "100", "250", "300"}, {"40", "60", "90", "100"}},
        {"amount filled down by a click", [&] {
             Set(3, 3, "");
             Click(3, 3);
         }, 3, {"200", "300", "400", "450"}, {"40", "60", "80", "90"}},
        // A row marked deleted is not saved and counts in no total; it keeps
        // what it shows.
        {"row marked deleted", [&] {
             Grid().SetFocusCell(2, 1);
             ledger::MarkRowDeleted({});
         }, 1, {"200", "300", "350", "400"}, {"40", "60", "70", "80"}},
        {"row marked and restored", [&] {
             Grid().SetFocusCell(2, 1);
             ledger::MarkRowDeleted({});
             ledger::RestoreRow({});
         }, 1, {"200", "300", "450", "500"}, {"40", "60", "90", "100"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The table as it was before the case before saved it.
        DbClose("files1");
        const std::string table = ledger::TableFilePath("小车加油记录");
        ASSERT_TRUE(plat::DeleteFile(table));
        ASSERT_TRUE(DbCreate(table, *ledger::RefuelLayout));
        AddRecords("小车加油记录", records);
        Choose("小车加油记录");
        // Marks on the figures that must stay.
        for (int r = 2; r <= 4; ++r) Set(r, 10, "9");
        const std::vector<std::string> litresBefore = {Get(1, 5), Get(2, 5), Get(3, 5), Get(4, 5)};
        k.change();
        for (int r = 1; r <= 4; ++r) {
            EXPECT_EQ(Get(r, 6), k.money[size_t(r - 1)]) << "合计金额 of row " << r;
            EXPECT_EQ(Get(r, 7), k.litres[size_t(r - 1)]) << "合计油量 of row " << r;
        }
        for (int r = k.lastChanged + 1; r <= 4; ++r) {
            EXPECT_EQ(Get(r, 10), "9") << r;
            EXPECT_EQ(Get(r, 5), litresBefore[size_t(r - 1)]) << r;
        }
        if (std::string(k.what) == "litres typed") {
            EXPECT_EQ(Get(2, 5), "25") << "as typed";
        }
        // What is shown is what is saved.
        ASSERT_TRUE(ledger::SaveTable());
        const auto stored = ReadTable("小车加油记录");
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back()[5], k.money[3]);
        EXPECT_EQ(stored.back()[6], k.litres[3]);
    }
}

// A save stores as 合计金额 and 合计油量 the running sums of the rows it
// stores, whatever their cells show: a row marked deleted counts nowhere,
// and litres that are no finite number count as the 0 they are stored as.
TEST_F(TableTest, SaveStoresTheRunningTotalsOfTheRowsItKeeps) {
    AddRecords("小车加油记录",
               {{"2026年1月2日", "92#", 200.0, 5.0, 40.0, 999.0, 1.0, 12000.0, 12300.0, 0.67, 0.13, "城东站"},
                {"2026年2月2日", "92#", 100.0, 5.0, 20.0, 999.0, 1.0, 12300.0, 12600.0, 0.33, 0.07, "城东站"},
                {"2026年3月2日", "92#", 150.0, 5.0, 30.0, 999.0, 1.0, 12600.0, 12900.0, 0.5, 0.1, "城东站"},
                {"2026年4月2日", "92#", 50.0, 5.0, 10.0, 999.0, 1.0, 12900.0, 13200.0, 0.17, 0.03, "城东站"}});
    Choose("小车加油记录");
    Grid().SetFocusCell(2, 1);
    ledger::MarkRowDeleted({});
    Set(3, 5, "inf");
    ASSERT_TRUE(ledger::SaveTable());
    const auto stored = ReadTable("小车加油记录");
    ASSERT_EQ(stored.size(), 3u);
    const std::pair<const char*, const char*> totals[] = {{"200", "40"}, {"350", "40"}, {"400", "50"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i][5], totals[i].first) << i;
        EXPECT_EQ(stored[i][6], totals[i].second) << i;
    }
    EXPECT_EQ(stored[1][4], "0") << "infinite litres are stored as 0";
    EXPECT_EQ(stored[1][2], "150") << "the other figures as shown";
}

// A violation row is red while its state is 待办理, however the state came
// there: typed, pasted with its row, pasted alone or cleared with the
// Delete key.
TEST_F(TableTest, PendingRowsAreRedAtOnce) {
    AddRecords("小车违章记录", {{"2026年1月5日", "人民路", "闯红灯", "200", "6", "已消除"},
                                {"2026年2月7日", "解放路", "超速", "100", "3", "待办理"},
                                {"2026年3月9日", "中山路", "违停", "50", "2", ""}});
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<uint32_t> colours;  // rows 1 to 3
    };
    const uint32_t red = ledger::kPendingColour;
    const Case cases[] = {
        {"rows pasted", [&] {
             PasteAt(1, 1, "2026年5月1日\t城东\t违停\t50\t3\t待办理\r\n2026年5月2日\t城西\t违停\t50\t3\t已消除");
         }, {red, 0, 0}},
        {"state pasted", [&] { PasteAt(3, 6, "待办理"); }, {0, red, red}},
        {"state typed", [&] { TypeInto(1, 6, QString::fromUtf16(u"待办理")); }, {red, red, 0}},
        {"state typed over", [&] { TypeInto(2, 6, QString::fromUtf16(u"已消除")); }, {0, 0, 0}},
        {"state cleared with Delete", [&] {
             Grid().SetFocusCell(2, 6);
             QTest::keyClick(&Grid(), Qt::Key_Delete);
         }, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Choose("小车违章记录");
        ASSERT_EQ(Grid().TextColour(2, 1), red);
        k.change();
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 6; ++c) EXPECT_EQ(Grid().TextColour(r, c), k.colours[size_t(r - 1)]) << r << " " << c;
            EXPECT_EQ(Grid().TextColour(r, 0), 0u) << "the row number stays black";
        }
    }
}

// The button pressed at the question and the number of records then found in the file.
struct ExitCase {
    int answer;
    size_t records;
};

class ExitTest : public TableTest, public ::testing::WithParamInterface<ExitCase> {};

// The way out passes the exit button and then the window's close query, and the question may come
// up once in all. The file is read after the window has gone, when a save has been completed.
TEST_P(ExitTest, ExitAsksOnceThenCloses) {
    Choose("小车维修记录");
    ledger::AppendRow({});
    script.MessageAnswers = {GetParam().answer};
    ledger::ExitButtonClicked({});
    EXPECT_TRUE(rttest::WaitFor([] { return rt::FindWindow(kStartWindowName) == nullptr; }));
    EXPECT_EQ(script.Messages.size(), 1u);
    EXPECT_EQ(ReadTable("小车维修记录").size(), GetParam().records);
}

// Yes writes the added row, No leaves the table empty.
INSTANTIATE_TEST_SUITE_P(Answers, ExitTest, ::testing::Values(ExitCase{rt::kIdYes, 1}, ExitCase{rt::kIdNo, 0}));

TEST_F(TableTest, MissingVehicleListNeverReadsAnotherDatabase) {
    // Leaves a refuelling table open, which is what the chooser could read by mistake once the
    // vehicle list cannot be opened. The list must then be empty, with one message about the file.
    Choose("小车加油记录");
    ASSERT_TRUE(plat::DeleteFile(DataPath(kVehicleListFile)));
    ledger::ShowTableChooser({});
    EXPECT_EQ(U("列表框1").ItemCount(), 0);
    ASSERT_EQ(script.Messages.size(), 1u);
    EXPECT_NE(script.Messages[0].Text.find("指定文件未找到"), std::string::npos);
}

}  // namespace
