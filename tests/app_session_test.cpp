// A user's session through the real widgets: from an empty data folder, two
// vehicles, each table kind edited and saved, the comparison, a deletion,
// leaving, and a restart that finds everything as it was saved.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/convert.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

// Helpers that drive the window with real mouse and key events, so a step takes the path a user's
// action takes. They pump the event loop before the caller reads the result.
class SessionTest : public LedgerTest {
protected:
    void Press(const char* button) {
        QTest::mouseClick(U(button).Widget(), Qt::LeftButton);
        rttest::Pump(1);
    }
    // Qt gives the chooser's texts as UTF-8 while the line is in code page 936, so an entry is
    // converted before it is compared. The last check holds that the click really opened the table
    // asked for.
    void OpenTableByClick(const std::string& line) {
        Press("超级按钮打开");
        auto* list = qobject_cast<QListWidget*>(U("列表框1").Widget());
        ASSERT_NE(list, nullptr);
        QListWidgetItem* item = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            if (plat::Utf8ToGbk(list->item(i)->text().toStdString()) == line) item = list->item(i);
        }
        ASSERT_NE(item, nullptr) << plat::GbkToUtf8Lossy(line);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        rttest::Pump(1);
        ASSERT_EQ(ledger::TableName, line);
    }
    // A click at a cell out of sight would miss it, hence the focus move first; the click itself
    // then sets off the grid's mouse handling.
    void ClickCell(int r, int c) {
        GridWidget& g = Grid();
        g.SetFocusCell(r, c);  // scrolls it into view
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(r, c).center());
        rttest::Pump(1);
    }
    // F2 opens the cell's editor, insert replaces the selected old text and Return commits. The
    // closing check compares the whole text, so one longer than the column's byte limit would fail
    // here.
    void Type(int r, int c, const std::string& text) {
        ClickCell(r, c);
        GridWidget& g = Grid();
        QTest::keyClick(&g, Qt::Key_F2);
        ASSERT_TRUE(g.IsEditing());
        // What the user types (Chinese through the input method).
        g.Editor()->selectAll();
        g.Editor()->insert(QString::fromUtf8(plat::GbkToUtf8Lossy(text).c_str()));
        QTest::keyClick(g.Editor(), Qt::Key_Return);
        rttest::Pump(1);
        ASSERT_EQ(g.GetCell(r, c), text);
    }
};

TEST_F(SessionTest, FromAnEmptyDataFolderToARestart) {
    Start();
    for (const char* name : {"小车", "货车"}) {
        // The answer is queued before the button is pressed, because the press consumes it as the
        // new vehicle's name.
        script.InputAnswers.push_back(std::string(name));
        Press("超级按钮新建");
    }
    ASSERT_EQ(VehicleListRecords().size(), 2u);

    // Refuelling: two rows, the figures computed by clicks, saved.
    OpenTableByClick("小车加油记录");
    Press("超级按钮添加");
    Type(1, 1, "2026年3月1日");
    Type(1, 2, "92#");
    Type(1, 3, "200");
    Type(1, 4, "7.15");
    Type(1, 8, "12000");
    Type(1, 9, "12300");
    Type(1, 12, "城东站");
    // 200 / 7.15 gives 27.97 litres, and 200 over the 300 between the readings 12000 and 12300
    // gives 0.67.
    ClickCell(1, 3);
    EXPECT_EQ(Grid().GetCell(1, 5), "27.97");
    EXPECT_EQ(Grid().GetCell(1, 10), "0.67");
    Press("超级按钮添加");
    // The added row brings the price 7.15 over from row 1, so 100 / 7.15 gives 13.99 litres and
    // the running total becomes 27.97 + 13.99 = 41.96.
    Type(2, 3, "100");
    // Emptied, the odometer reading is taken from the row above at once, as
    // a click in the row takes it.
    ClickCell(2, 8);
    QTest::keyClick(&Grid(), Qt::Key_Delete);
    rttest::Pump(1);
    EXPECT_EQ(Grid().GetCell(2, 8), "12300");
    Type(2, 9, "12600");
    ClickCell(2, 3);
    EXPECT_EQ(Grid().GetCell(2, 7), "41.96");
    EXPECT_EQ(Grid().GetCell(2, 8), "12300");
    EXPECT_FALSE(U("超级按钮保存").Disabled());
    Press("超级按钮保存");
    EXPECT_TRUE(U("超级按钮保存").Disabled());
    EXPECT_EQ(ledger::Modified, 0);

    // Repairs: one row.
    OpenTableByClick("小车维修记录");
    Press("超级按钮添加");
    Type(1, 2, "城东修理厂");
    Type(1, 3, "更换机油");
    Type(1, 4, "155.5");
    Press("超级按钮保存");
    // Opened again, so that the caption is summed from what was saved.
    OpenTableByClick("小车维修记录");
    EXPECT_EQ(U("标签1").Caption(), "维修支出合计： 155.5 元");

    // Violations: the offence from the catalogue, a deleted row left out.
    OpenTableByClick("小车违章记录");
    Press("超级按钮添加");
    Press("超级按钮添加");
    ClickCell(1, 3);
    auto* offences = qobject_cast<QComboBox*>(U("组合框违章").Widget());
    ASSERT_NE(offences, nullptr);
    ASSERT_TRUE(U("组合框违章").Visible());
    offences->setCurrentIndex(1);
    // setCurrentIndex alone does not send activated, the signal for a user's pick, so it is sent
    // by hand.
    emit offences->activated(1);
    rttest::Pump(1);
    EXPECT_EQ(Grid().GetCell(1, 3), "饮酒后驾驶机动车的");
    EXPECT_EQ(Grid().GetCell(1, 6), "待办理");
    Type(1, 4, "1000");
    ClickCell(2, 2);
    // The click before gave row 2 the focus, and Ctrl+D marks the focus row: it turns grey and the
    // save leaves it out, hence one record from two rows.
    QTest::keyClick(Start().Widget(), Qt::Key_D, Qt::ControlModifier);
    rttest::Pump(1);
    EXPECT_EQ(Grid().GetBackColour(2, 0), 0xC0C0C0u);
    Press("超级按钮保存");
    EXPECT_EQ(ReadTable("小车违章记录").size(), 1u);

    // The comparison shows the saved figures.
    WithModal(kComparisonWindowName, [&] { ledger::ShowComparison({}); }, [&](rt::Window& w) {
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(1, 2), "0.02");  // 300 / 12600
        EXPECT_EQ(w["高级表格对比"].Grid()->GetCell(1, 3), "0");     // 41.96 / 12600
    });

    // The second vehicle is deleted.
    WithModal(kVehicleManagementWindowName, [&] { ledger::ShowVehicleManagement({}); }, [&](rt::Window& w) {
        GridWidget& g = *w["高级表格管理"].Grid();
        g.SetFocusCell(2, 1);
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, g.CellRect(2, 1).center());
        rttest::Pump(1);
        EXPECT_FALSE(w["超级按钮删除车辆"].Disabled());
        script.MessageAnswers = {rt::kIdYes, rt::kIdYes};
        QTest::mouseClick(w["超级按钮删除车辆"].Widget(), Qt::LeftButton);
        rttest::Pump(1);
    });

    Press("超级按钮退出");
    ASSERT_TRUE(rttest::WaitFor([] { return rt::FindWindow(kStartWindowName) == nullptr; }));
    // With the databases closed, the restart has to read the files anew instead of finding tables
    // still open.
    DbManager().CloseAll();

    // Restart.
    Start();
    EXPECT_TRUE(U("超级按钮对比").Disabled()) << "one vehicle left";
    ledger::ShowTableChooser({});
    // The three tables of the vehicle that is left, and the separator line below them.
    EXPECT_EQ(U("列表框1").ItemCount(), 4);
    OpenTableByClick("小车加油记录");
    ASSERT_EQ(Grid().RowCount(), 3);
    EXPECT_EQ(Grid().GetCell(1, 1), "2026年3月1日");
    EXPECT_EQ(Grid().GetCell(1, 12), "城东站");
    EXPECT_EQ(Grid().GetCell(2, 6), "300");
    // 13.99 litres over 300 kilometres is 0.0466, shown as 0.05.
    EXPECT_EQ(Grid().GetCell(2, 11), "0.05");
    OpenTableByClick("小车违章记录");
    ASSERT_EQ(Grid().RowCount(), 2);
    EXPECT_EQ(Grid().GetCell(1, 5), "12 ");
    EXPECT_EQ(Grid().TextColour(1, 1), 255u);
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 1000 元");
    EXPECT_FALSE(plat::FileExists(ledger::TableFilePath("货车加油记录")));
}

}  // namespace
