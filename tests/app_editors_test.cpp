// The violation editors (the offence list, the points spin, the state list)
// edit only the row the user sees them at: every scroll of the grid puts
// them away, a closed list picks nothing, and at every font size each
// editor stands within its cell as the cell is on screen.
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "tests/app_fixture.h"
#include "tests/scroll_bar_input.h"

namespace {

using apptest::LedgerTest;

struct Editor {
    int column;
    const char* name;
};
const Editor kEditors[] = {{3, "组合框违章"}, {5, "调节器1"}, {6, "组合框1"}};

class EditorsTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        MakeVehicleList({"小车"});
        MakeTables("小车");
        std::vector<std::vector<DbValue>> records;
        for (int i = 1; i <= 40; ++i) {
            records.push_back({"2026年1月5日", "人民路", "超速", "100", "6", i % 2 ? "已消除" : "待办理"});
        }
        AddRecords(kTable, records);
        Start();
    }

    void Open(int width = 1280, int height = 800) {
        Choose(kTable);
        Resize(width, height);
    }

    // Clicks the middle of the part of cell (r, c) that shows, once the
    // user has scrolled it into view.
    void ClickCell(int r, int c) {
        GridWidget& g = Grid();
        g.ScrollIntoView(r, c);
        rttest::Pump(1);
        const QRect shown = g.CellRect(r, c).intersected(g.viewport()->rect());
        ASSERT_FALSE(shown.isEmpty()) << r << ", " << c << " is not on screen";
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, shown.center());
        rttest::Pump(1);
        ASSERT_EQ(g.FocusRow(), r);
        ASSERT_EQ(g.FocusColumn(), c);
    }

    // The editor's rectangle in the start window's client area.
    QRect Place(const char* editor) {
        rt::Unit& u = U(editor);
        return QRect(u.Left(), u.Top(), u.Width(), u.Height());
    }

    // Where the part of cell (r, c) that shows lies in the start window's
    // client area, less the cell's own grid lines (right and bottom).
    QRect CellOnScreen(int r, int c) {
        GridWidget& g = Grid();
        const QRect cell = g.CellRect(r, c);
        QRect shown = cell.adjusted(0, 0, -1, -1);
        const QRect corner = g.CellRect(0, 0);
        shown &= QRect(QPoint(corner.right() + 1, corner.bottom() + 1), g.viewport()->rect().bottomRight());
        return QRect(g.viewport()->mapTo(Start().Client(), shown.topLeft()), shown.size());
    }

    // Some of row r shows (its row number in the header column does).
    bool RowOnScreen(int r) { return !Grid().VisibleCellRect(r, 0).isEmpty(); }

    void ExpectAllHidden(const std::string& when) {
        for (const Editor& e : kEditors) EXPECT_FALSE(U(e.name).Visible()) << when << ": " << e.name;
    }

    QComboBox& Combo(const char* name) { return *static_cast<QComboBox*>(U(name).Widget()); }

    // Opens the list of a combo editor with a click on it, as the user does.
    void DropList(const char* name) {
        QComboBox& box = Combo(name);
        QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, box.rect().center());
        ASSERT_TRUE(rttest::WaitFor([&] { return box.view()->isVisible(); })) << name;
    }

    static constexpr const char* kTable = "小车违章记录";
};

// A scroll of the grid, however made, puts every editor away; the points
// spin's arrows can then no longer change a row that scrolled out of view.
TEST_F(EditorsTest, EveryScrollOfTheGridPutsTheEditorsAway) {
    struct Case {
        const char* what;
        std::function<void(GridWidget&)> scroll;
    };
    const Case cases[] = {
        {"vertical bar dragged", [](GridWidget& g) { scrollinput::DragSlider(g.verticalScrollBar(), {0, 200}); }},
        {"click in the vertical bar's groove",
         [](GridWidget& g) { scrollinput::ClickGrooveAfterSlider(g.verticalScrollBar()); }},
        {"vertical bar's arrow", [](GridWidget& g) {
             g.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
         }},
        {"horizontal bar dragged",
         [](GridWidget& g) { scrollinput::DragSlider(g.horizontalScrollBar(), {-40, 0}); }},
        {"Page Down", [](GridWidget& g) { QTest::keyClick(&g, Qt::Key_PageDown); }},
        {"Down at the last row in view", [](GridWidget& g) {
             for (int i = 0; i < 40; ++i) QTest::keyClick(&g, Qt::Key_Down);
         }},
        {"wheel", [](GridWidget& g) { scrollinput::Wheel(g.viewport(), -120); }},
    };
    for (const Case& k : cases) {
        for (const Editor& e : kEditors) {
            SCOPED_TRACE(std::string(k.what) + " " + plat::GbkToUtf8Lossy(e.name));
            Open();
            GridWidget& g = Grid();
            ASSERT_GT(g.verticalScrollBar()->maximum(), 0);
            ASSERT_GT(g.horizontalScrollBar()->maximum(), 0);
            g.setFocus();
            ClickCell(2, e.column);
            ASSERT_TRUE(U(e.name).Visible());
            const QRect stood = Place(e.name);
            const std::vector<std::string> row2 = Row(2);
            k.scroll(g);
            rttest::Pump(1);
            ExpectAllHidden(k.what);
            const bool row2Gone = !RowOnScreen(2);
            if (&k == cases) {
                ASSERT_TRUE(row2Gone) << "the drag takes row 2 out of view";
            }
            if (e.column == 5 && &k == cases) SaveShot("vardelo_editors_after_bar_drag.png");
            // What lies where the editor stood is not the editor.
            QWidget* client = Start().Client();
            const QPoint spot(stood.center().x(), stood.top() + 3);
            QWidget* under = client->childAt(spot);
            EXPECT_FALSE(under && (under == U(e.name).Widget() || U(e.name).Widget()->isAncestorOf(under)))
                << "the editor still stands there";
            if (e.column == 5 && row2Gone) {
                // Three clicks where the spin's upper arrow stood go to the
                // row that is on screen there now.
                for (int i = 0; i < 3; ++i) {
                    under = client->childAt(spot);
                    ASSERT_NE(under, nullptr);
                    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(client, spot));
                    rttest::Pump(1);
                }
            }
            if (row2Gone) {
                EXPECT_EQ(Row(2), row2) << "row 2 changed out of view";
            }
        }
    }
}

// After a list is opened and put away with Esc, the keys and the wheel over
// the closed list pick nothing: the row, its colours, the save button and
// the saved table stay as they were.  A click or Enter in the open list
// still picks.
TEST_F(EditorsTest, AClosedListPicksNothing) {
    struct Case {
        const char* what;
        std::function<void(QComboBox&)> act;
    };
    const Case cases[] = {
        {"Down", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_Down); }},
        {"Up", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_Up); }},
        {"Page Down", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_PageDown); }},
        {"Page Up", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_PageUp); }},
        {"Home", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_Home); }},
        {"End", [](QComboBox& b) { QTest::keyClick(&b, Qt::Key_End); }},
        {"a typed digit", [](QComboBox& b) { QTest::keyClicks(&b, "1"); }},
        {"wheel towards the user", [](QComboBox& b) { scrollinput::Wheel(&b, -120); }},
        {"wheel away", [](QComboBox& b) { scrollinput::Wheel(&b, 120); }},
    };
    const Editor lists[] = {kEditors[0], kEditors[2]};
    for (const Editor& e : lists) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + " " + plat::GbkToUtf8Lossy(e.name));
            Open(1600, 800);
            ClickCell(2, e.column);
            ASSERT_TRUE(U(e.name).Visible());
            QComboBox& box = Combo(e.name);
            const std::vector<std::string> row2 = Row(2);
            const uint32_t colour = Grid().TextColour(2, 1);
            DropList(e.name);
            QTest::keyClick(box.view(), Qt::Key_Escape);
            ASSERT_TRUE(rttest::WaitFor([&] { return !box.view()->isVisible(); }));
            ASSERT_EQ(Row(2), row2) << "Esc picks nothing";
            box.setFocus();
            k.act(box);
            rttest::Pump(1);
            EXPECT_EQ(Row(2), row2);
            EXPECT_EQ(Grid().TextColour(2, 1), colour);
            EXPECT_EQ(ledger::Modified, 0);
            EXPECT_TRUE(U("超级按钮保存").Disabled());
            EXPECT_FALSE(box.view()->isVisible());
            ASSERT_TRUE(ledger::SaveTable());
            const auto saved = ReadTable(kTable);
            ASSERT_EQ(saved.size(), 40u);
            EXPECT_EQ(saved[1], std::vector<std::string>(row2.begin() + 1, row2.end()));
        }

        // A pick in the open list, by Enter and by a click, still writes the row.
        for (const bool byClick : {false, true}) {
            SCOPED_TRACE(std::string(byClick ? "click " : "Enter ") + plat::GbkToUtf8Lossy(e.name));
            Open(1600, 800);
            ClickCell(2, e.column);
            QComboBox& box = Combo(e.name);
            DropList(e.name);
            const QModelIndex item = box.model()->index(1, 0);
            box.view()->setCurrentIndex(item);
            if (byClick) {
                // The list takes no release of the button that opened it.
                QTest::qWait(QApplication::doubleClickInterval() + 50);
                const QPoint at = box.view()->visualRect(item).center();
                QTest::mouseClick(box.view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            } else {
                QTest::keyClick(box.view(), Qt::Key_Return);
            }
            ASSERT_TRUE(rttest::WaitFor([&] { return !U(e.name).Visible(); }));
            EXPECT_EQ(ledger::Modified, 1);
            if (e.column == 3) {
                EXPECT_EQ(Grid().GetCell(2, 3), "饮酒后驾驶机动车的");
                EXPECT_EQ(Grid().GetCell(2, 5), "12 ");
                EXPECT_EQ(Grid().TextColour(2, 1), ledger::kPendingColour);
            }
            EXPECT_EQ(Grid().GetCell(2, 6), "待办理");
        }
    }
}

// At every font size the box takes, each editor stands within its cell as
// the cell is on screen, at the cell's right-hand end and over its whole
// height; an opened list spans the cell and stays within it, and a closed
// one goes back to the cell's end.
TEST_F(EditorsTest, EditorsStandWithinTheirCellAtEveryFontSize) {
    const int sizes[] = {0, 1, 6, 9, 12, 14, 17, 20, 24, 30, 36, 48, 60};
    for (const int width : {1280, 1600}) {
        for (const int size : sizes) {
            U("编辑框字号").SetContent(std::to_string(size));
            Open(width, 800);
            for (const Editor& e : kEditors) {
                SCOPED_TRACE(std::to_string(width) + " size " + std::to_string(size) + " " + plat::GbkToUtf8Lossy(e.name));
                for (const int r : {1, 2, 7}) {
                    ClickCell(r, e.column);
                    ASSERT_TRUE(U(e.name).Visible());
                    const QRect cell = CellOnScreen(r, e.column);
                    const QRect at = Place(e.name);
                    EXPECT_TRUE(cell.contains(at)) << "editor " << at.x() << "," << at.y() << " " << at.width()
                                                   << "x" << at.height() << " cell " << cell.x() << "," << cell.y()
                                                   << " " << cell.width() << "x" << cell.height();
                    EXPECT_EQ(at.right(), cell.right()) << "at the cell's right-hand end";
                    EXPECT_EQ(at.top(), cell.top());
                    EXPECT_EQ(at.bottom(), cell.bottom());
                    if ((size == 17 || size == 30) && r == 2 && width == 1280) {
                        SaveShot(("vardelo_editor_" + std::to_string(e.column) + "_size" + std::to_string(size) +
                                  ".png").c_str());
                    }
                }
                if (e.column == 5) continue;
                // The list opens over the cell and closes back to its end.
                const QRect end = Place(e.name);
                DropList(e.name);
                const QRect cell = CellOnScreen(7, e.column);
                EXPECT_EQ(Place(e.name), cell) << "the opened list spans the cell";
                if (size == 30 && width == 1280) SaveShot(("vardelo_list_" + std::to_string(e.column) + ".png").c_str());
                QTest::keyClick(Combo(e.name).view(), Qt::Key_Escape);
                ASSERT_TRUE(rttest::WaitFor([&] { return !Combo(e.name).view()->isVisible(); }));
                EXPECT_EQ(Place(e.name), end) << "closed, it stands at the cell's end again";
                DropList(e.name);
                EXPECT_EQ(Place(e.name), cell) << "opened again, at the same place";
                QTest::keyClick(Combo(e.name).view(), Qt::Key_Escape);
                ASSERT_TRUE(rttest::WaitFor([&] { return !Combo(e.name).view()->isVisible(); }));
            }
        }
    }
}

}  // namespace

namespace {

// After a list is put away with Esc, or an item is picked, the keys go back
// to the grid: Down moves to the next row, which puts the editor away, and
// the row the list stood at keeps its cells.
TEST_F(EditorsTest, AfterAListClosesTheKeysGoToTheGrid) {
    for (const Editor& e : {kEditors[0], kEditors[2]}) {
        for (const bool pick : {false, true}) {
            SCOPED_TRACE(std::string(pick ? "pick " : "Esc ") + plat::GbkToUtf8Lossy(e.name));
            Open(1600, 800);
            Start().Widget()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(Start().Widget()));
            Grid().setFocus();
            ClickCell(2, e.column);
            QComboBox& box = Combo(e.name);
            DropList(e.name);
            QTest::keyClick(box.view(), pick ? Qt::Key_Return : Qt::Key_Escape);
            ASSERT_TRUE(rttest::WaitFor([&] { return !box.view()->isVisible(); }));
            rttest::Pump(1);
            const std::vector<std::string> row2 = Row(2);
            // The widget that has the keys while the window is active.
            QWidget* focus = Start().Widget()->focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(focus == &Grid() || Grid().isAncestorOf(focus)) << "the keys go to the grid";
            QTest::keyClick(focus, Qt::Key_Down);
            rttest::Pump(1);
            EXPECT_EQ(Grid().FocusRow(), 3);
            EXPECT_EQ(Grid().FocusColumn(), e.column);
            EXPECT_EQ(Row(2), row2);
            ExpectAllHidden("after Down");
        }
    }
}

}  // namespace
