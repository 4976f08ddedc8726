// The grid on screen shows every text whole at any font size, however the
// size was set: typed into the size box, stepped with its spin, read at
// start-up, or when a table is opened; and the texts the ledger writes later
// (added rows, figures, offences) are whole too.
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ini.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

std::string ShotPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// The grid paints a cell's text inside the cell less 3 pixels on the left
// and 4 on the right (its grid line among them) and 1 at the bottom.  A
// whole text leaves a pixel of air on each side of it besides; its line
// (the font's ascent and descent) fits in the height.
constexpr int kTextMargins = 3 + 4;
constexpr int kBottomMargin = 1;
constexpr int kAir = 2;

// The font a cell of that font height is painted in.
QFont FontOf(const GridWidget& g, int height) {
    QFont f = g.font();
    if (height > 0) f.setPixelSize(height);
    return f;
}

QString Q(const std::string& gbk) {
    return QString::fromStdString(plat::GbkToUtf8Lossy(gbk));
}

// Every text of the grid, the header row and column included, fits its
// cell as painted: across, its advance in the cell's font; down, the
// font's line height.
void ExpectTextsWhole(const GridWidget& g, const std::string& when) {
    int cut = 0;
    for (int r = 0; r < g.RowCount(); ++r) {
        for (int c = 0; c < g.ColumnCount(); ++c) {
            const std::string text = g.GetCell(r, c);
            if (text.empty()) continue;
            const QFontMetricsF fm(FontOf(g, g.FontHeight(r, c)));
            const double across = fm.horizontalAdvance(Q(text)) + kTextMargins + kAir;
            const double down = fm.height() + kBottomMargin;
            if (across > g.ColumnWidth(c) || down > g.RowHeight(r)) {
                if (++cut <= 8) {
                    ADD_FAILURE() << when << ": cell (" << r << ", " << c << ") \"" << plat::GbkToUtf8Lossy(text)
                                  << "\" needs " << across << " x " << down << ", has " << g.ColumnWidth(c) << " x "
                                  << g.RowHeight(r);
                }
            }
        }
    }
    EXPECT_EQ(cut, 0) << when << ": cells whose text is cut";
}

struct Sizes {
    std::vector<int> widths, heights;
    bool operator==(const Sizes&) const = default;
};

Sizes SizesOf(const GridWidget& g) {
    Sizes s;
    for (int c = 0; c < g.ColumnCount(); ++c) s.widths.push_back(g.ColumnWidth(c));
    for (int r = 0; r < g.RowCount(); ++r) s.heights.push_back(g.RowHeight(r));
    return s;
}

const std::vector<int> kRefuelWidths = {40, 130, 60, 70, 70, 70, 100, 100, 100, 100, 70, 70, 340};
const std::vector<int> kRepairWidths = {40, 130, 300, 700, 90};
const std::vector<int> kViolationWidths = {40, 130, 300, 700, 70, 70, 60};

class GridSizesTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        MakeVehicleList({"小车"});
        MakeTables("小车");
        // Twelve rows, so that the row numbers have two digits; the widest
        // dates and figures the ledger writes.
        std::vector<std::vector<DbValue>> refuel;
        for (int i = 1; i <= 12; ++i) {
            refuel.push_back({i % 2 ? "2026年12月31日" : "2025年10月10日", "92#", 1234.5, 7.15, 172.66, 123456.78,
                              17266.5, 123456.0, 123756.0, 0.67, 0.09, "中国石化城东加油站"});
        }
        AddRecords("小车加油记录", refuel);
        AddRecords("小车维修记录", {{"2026年12月31日", "城东汽修厂", "更换机油和机油滤芯", "1280.5"}});
        AddRecords("小车违章记录", {{"2026年12月31日", "人民路与解放路交叉口", "闯红灯", "200", "6", "待办理"}});
    }

    QLineEdit& SizeBox() { return *static_cast<QLineEdit*>(U("编辑框字号").Widget()); }
    // Types a size over the box's text, a key at a time, as a user does.
    void Type(const char* size) {
        SizeBox().selectAll();
        QTest::keyClicks(&SizeBox(), size);
        ASSERT_EQ(U("编辑框字号").Content(), size);
    }
    void Step(int step) { ledger::StepFontSize({rt::EventKind::SpinStep, nullptr, nullptr, 0, 0, 0, step}); }
};

// Opened at a size, each table shows its texts whole and no column is
// narrower than designed; at 12 the designed widths hold every text.
TEST_F(GridSizesTest, OpenedTablesShowTheirTextsWholeAtEverySize) {
    Start();
    const std::pair<const char*, const std::vector<int>*> tables[] = {
        {"小车加油记录", &kRefuelWidths}, {"小车维修记录", &kRepairWidths}, {"小车违章记录", &kViolationWidths}};
    for (const char* size : {"12", "17", "20", "30"}) {
        U("编辑框字号").SetContent(size);
        for (auto [table, designed] : tables) {
            Choose(table);
            GridWidget& g = Grid();
            ExpectTextsWhole(g, std::string(size) + " " + plat::GbkToUtf8Lossy(table));
            ASSERT_EQ(g.ColumnCount(), int(designed->size()));
            for (int c = 0; c < g.ColumnCount(); ++c) {
                EXPECT_GE(g.ColumnWidth(c), (*designed)[c]) << size << " " << c;
                if (std::string(size) == "12") {
                    EXPECT_EQ(g.ColumnWidth(c), (*designed)[c]) << c;
                }
            }
            for (int r = 0; r < g.RowCount(); ++r) {
                EXPECT_GE(g.RowHeight(r), 24) << r;
                if (std::string(size) == "12") {
                    EXPECT_EQ(g.RowHeight(r), 24) << r;
                }
            }
        }
    }
}

// A size typed into the box sizes the grid; typing the first size again
// gives the first sizes back, also after a press of the spin (whose step
// a typed size does not repeat).
TEST_F(GridSizesTest, TypedSizesResizeTheGrid) {
    Start();
    U("编辑框字号").SetContent("12");
    Choose("小车加油记录");
    GridWidget& g = Grid();
    const Sizes at12 = SizesOf(g);
    EXPECT_EQ(at12.widths, kRefuelWidths);
    for (const char* size : {"20", "30", "17"}) {
        Type(size);
        EXPECT_EQ(g.FontHeight(1, 1), std::atoi(size));
        ExpectTextsWhole(g, std::string("typed ") + size);
        for (int c = 0; c < g.ColumnCount(); ++c) {
            EXPECT_EQ(g.ColumnWidth(c), std::max(kRefuelWidths[size_t(c)], g.TextFitWidth(c))) << size << " " << c;
        }
        for (int r = 0; r < g.RowCount(); ++r) EXPECT_EQ(g.RowHeight(r), std::max(24, g.TextFitHeight(r))) << size << " " << r;
    }
    Type("12");
    EXPECT_EQ(SizesOf(g), at12) << "back at 12";

    Step(1);
    Step(-1);
    ASSERT_EQ(U("编辑框字号").Content(), "12");
    EXPECT_EQ(SizesOf(g), at12) << "a step up and down";
    for (const char* size : {"30", "12"}) Type(size);
    EXPECT_EQ(SizesOf(g), at12) << "typed after a press of the spin";
}

// Each press of the spin widens every column but the row numbers and
// heightens every row but the header row by 5 pixels, or more where the
// texts need it; stepping back gives the sizes back.
TEST_F(GridSizesTest, SteppedSizesKeepTextsWholeAndStepBack) {
    Start();
    Choose("小车加油记录");
    GridWidget& g = Grid();
    ExpectTextsWhole(g, "opened at 17");
    const Sizes at17 = SizesOf(g);
    Sizes before = at17;
    for (int size = 18; size <= 30; ++size) {
        Step(1);
        ASSERT_EQ(U("编辑框字号").Content(), std::to_string(size));
        ExpectTextsWhole(g, "stepped to " + std::to_string(size));
        const Sizes now = SizesOf(g);
        EXPECT_EQ(now.widths[12], before.widths[12] + 5) << "a column whose texts need no more";
        // k presses since the table was opened: 5 k pixels on the designed
        // sizes, or what the texts need.
        const int k = size - 17;
        for (int c = 0; c < g.ColumnCount(); ++c) {
            const int base = kRefuelWidths[size_t(c)] + (c > 0 ? 5 * k : 0);
            EXPECT_EQ(now.widths[size_t(c)], std::max(base, g.TextFitWidth(c))) << size << " " << c;
            EXPECT_GE(now.widths[size_t(c)], before.widths[size_t(c)]) << size << " " << c;
        }
        for (int r = 0; r < g.RowCount(); ++r) {
            const int base = 24 + (r > 0 ? 5 * k : 0);
            EXPECT_EQ(now.heights[size_t(r)], std::max(base, g.TextFitHeight(r))) << size << " " << r;
        }
        before = now;
    }
    for (int i = 0; i < 13; ++i) Step(-1);
    ASSERT_EQ(U("编辑框字号").Content(), "17");
    EXPECT_EQ(SizesOf(g), at17);
}

// Stepping the size down below the one a table was opened with never makes
// a column narrower than designed (nor a row lower than the designed 24
// pixels).
TEST_F(GridSizesTest, SteppingDownKeepsTheDesignedWidths) {
    Start();
    Choose("小车加油记录");
    GridWidget& g = Grid();
    for (int size = 16; size >= 8; --size) {
        Step(-1);
        ASSERT_EQ(U("编辑框字号").Content(), std::to_string(size));
        ExpectTextsWhole(g, "stepped to " + std::to_string(size));
        for (int c = 0; c < g.ColumnCount(); ++c) {
            EXPECT_GE(g.ColumnWidth(c), kRefuelWidths[size_t(c)]) << size << " " << c;
        }
        for (int r = 0; r < g.RowCount(); ++r) EXPECT_GE(g.RowHeight(r), 24) << size << " " << r;
    }
}

// A size read at start-up opens tables readable.
TEST_F(GridSizesTest, StoredSizeOpensReadableTables) {
    plat::WriteSettingsString("字体", "大小", "30");
    Start();
    ASSERT_EQ(U("编辑框字号").Content(), "30");
    for (const char* table : {"小车加油记录", "小车维修记录", "小车违章记录"}) {
        Choose(table);
        ExpectTextsWhole(Grid(), std::string("stored 30, ") + plat::GbkToUtf8Lossy(table));
    }
}

// What the ledger writes into the grid after it was opened is whole too: an
// added row, a row's figures, an offence and its state.
TEST_F(GridSizesTest, TextsWrittenLaterAreWhole) {
    Start();
    U("编辑框字号").SetContent("30");
    Choose("小车加油记录");
    GridWidget& g = Grid();
    g.SetCell(12, 3, "1331753.21");
    g.SetFocusCell(12, 3);
    ledger::RecalcRefuelRow({});
    // The running total: eleven amounts of 1234.5 above it and this one.
    ASSERT_EQ(g.GetCell(12, 6), "1345332.71");
    ExpectTextsWhole(g, "figures");
    for (int i = 0; i < 3; ++i) ledger::AppendRow({});
    ExpectTextsWhole(g, "added rows");

    Choose("小车违章记录");
    ledger::AppendRow({});
    g.SetFocusCell(2, 3);
    U("组合框违章").SetCurrentSelection(0);
    ledger::PickViolationBehaviour({});
    ASSERT_EQ(g.GetCell(2, 3), "驾驶机动车有拨打、接听手持电话等妨碍安全驾驶的行为的");
    ExpectTextsWhole(g, "an offence");
}

// What a person sees at 1280 x 800, at the designed size and at 20 and 30,
// typed and stepped: no glyph of a text reaches the edge its cell clips it
// at.
TEST_F(GridSizesTest, ScreenshotsShowWholeTexts) {
    rt::Window& w = Start();
    w.SetWidth(1280);
    w.SetHeight(800);
    rttest::Pump(3);
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    rttest::Pump(2);
    Choose("小车加油记录");
    GridWidget& g = Grid();
    auto look = [&](const std::string& name) {
        rttest::Pump(3);
        const QImage shot = w.Client()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shot.save(QString::fromStdString(ShotPath("vardelo_sizes_" + name + ".png"))));
        const QImage view = g.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int touching = 0;
        for (int r = 0; r < g.RowCount(); ++r) {
            for (int c = 0; c < g.ColumnCount(); ++c) {
                const QRect cell = g.CellRect(r, c);
                if (g.GetCell(r, c).empty() || !view.rect().contains(cell)) continue;
                // The columns of pixels at which the cell clips its text.
                for (int x : {cell.left() + 3, cell.right() - 4}) {
                    for (int y = cell.top(); y < cell.bottom(); ++y) {
                        if (QColor(view.pixel(x, y)).lightness() < 160) {
                            ++touching;
                            break;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(touching, 0) << name << ": cell edges that texts run into";
    };
    look("17");
    Type("20");
    look("typed_20");
    Type("30");
    look("typed_30");
    Type("17");
    for (int i = 0; i < 3; ++i) Step(1);
    look("stepped_20");
    for (int i = 0; i < 10; ++i) Step(1);
    look("stepped_30");
}

}  // namespace
