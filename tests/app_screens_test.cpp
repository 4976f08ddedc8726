// Pictures of what a person sees: the start window with a refuelling table and
// with a violation table, the comparison window and the instructions window.
// They are saved as PNG files in the temporary folder for a look, and the
// colours at known places are checked on them: the header row, the rows, the
// grid lines, the blue panel title, a pending violation in red, a row marked
// deleted, and the silver credit line on its dark patch of sky.
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/look.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

std::string ShotPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// The colours as the window definitions give them (0x00BBGGRR).
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kSilver = 0xC0C0C0;      // grid lines, deleted rows, credit line
constexpr uint32_t kPanelTitle = 0xFF0000;  // blue
constexpr uint32_t kPending = 0x0000FF;     // red

QColor FromColorref(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// What a window shows, and its pixels by the coordinates of its units.
class Shot {
public:
    Shot(rt::Window& w, const char* file) : m_client(w.Client()) {
        m_image = m_client->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(m_image.save(QString::fromStdString(ShotPath(file))));
    }
    // The colour at (x, y) of a widget of the window.
    QColor At(QWidget* widget, int x, int y) const {
        const QPoint p = widget->mapTo(m_client, QPoint(x, y));
        EXPECT_TRUE(m_image.rect().contains(p)) << p.x() << ", " << p.y();
        return m_image.pixelColor(p);
    }
    // Luminance of the lightest and of the darkest pixel of the rectangle.
    std::pair<double, double> LuminanceRange(QWidget* widget, const QRect& r) const;
    // How many pixels of the rectangle (the part of it that shows in the
    // widget) pass the test.
    int Count(QWidget* widget, const QRect& whole, const std::function<bool(const QColor&)>& test) const {
        const QRect r = whole.intersected(widget->rect());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += test(At(widget, x, y)) ? 1 : 0;
        return n;
    }

private:
    QWidget* m_client;
    QImage m_image;
};

// Relative luminance of an sRGB colour (0 black .. 1 white).
double Luminance(const QColor& c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

double Contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::pair<double, double> Shot::LuminanceRange(QWidget* widget, const QRect& r) const {
    double lo = 1, hi = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const double l = Luminance(At(widget, x, y));
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
    }
    return {hi, lo};
}

bool Near(const QColor& a, const QColor& b, int tolerance = 0) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of text drawn in the pending colour or in the panel title's colour
// (the strokes' cores; their smoothed edges are lighter).
bool Reddish(const QColor& c) {
    return Near(c, FromColorref(kPending), 70);
}
bool Bluish(const QColor& c) {
    return Near(c, FromColorref(kPanelTitle), 70);
}

#define EXPECT_COLOUR(actual, expected)                                                          \
    do {                                                                                         \
        const QColor a_ = (actual), e_ = (expected);                                             \
        EXPECT_TRUE(Near(a_, e_)) << #actual << " is " << a_.name().toStdString() << ", not "    \
                                  << e_.name().toStdString();                                    \
    } while (0)

// Text in silver on a dark ground: the brightest pixels are silver, and
// there are enough of them for a line of text.
void ExpectSilverText(const Shot& shot, QWidget* label) {
    QColor brightest(0, 0, 0);
    const int bright = shot.Count(label, label->rect(), [&](const QColor& c) {
        if (Luminance(c) > Luminance(brightest)) brightest = c;
        return Luminance(c) >= 0.3;
    });
    EXPECT_GT(bright, 60);
    EXPECT_TRUE(Near(brightest, FromColorref(kSilver), 10)) << brightest.name().toStdString();
}

class ScreensTest : public LedgerTest {
protected:
    QWidget* View() { return Grid().viewport(); }
    // A point inside a cell, 4 pixels in from its top left corner, and the
    // last pixel of its right edge (where its grid line runs).
    QPoint Inside(int r, int c) { return Grid().CellRect(r, c).topLeft() + QPoint(4, 4); }
    QPoint RightEdge(int r, int c) {
        const QRect cell = Grid().CellRect(r, c);
        return QPoint(cell.right(), cell.top() + cell.height() / 2);
    }
};

TEST_F(ScreensTest, StartWindowWithARefuellingTable) {
    MakeVehicleList({"京A12345", "沪C88888"});
    MakeTables("京A12345");
    MakeTables("沪C88888");
    AddRecords("京A12345加油记录",
               {{"2026年10月3日", "92#", 300.0, 7.5, 40.0, 300.0, 40.0, 15200.0, 15700.0, 0.6, 0.08, "中石化城东站"},
                {"2026年10月20日", "92#", 280.0, 7.4, 37.84, 580.0, 77.84, 15700.0, 16150.0, 0.62, 0.08, "中石油北站"},
                {"2026年11月8日", "95#", 310.0, 8.0, 38.75, 890.0, 116.59, 16150.0, 16600.0, 0.69, 0.09, "中石化城东站"}});
    AddRecords("沪C88888加油记录", {{"2026年11月1日", "95#", 400.0, 8.0, 50.0, 400.0, 50.0, 30000.0, 30500.0, 0.8, 0.1, "壳牌"}});
    rt::Window& w = Resize(1280, 800);
    U("编辑框字号").SetContent("15");
    Choose("京A12345加油记录");
    Grid().SetFocusCell(1, 1);
    rttest::Pump(3);
    const Shot shot(w, "vardelo_start_refuel.png");

    // The header row on the face colour, with its captions in black.
    EXPECT_COLOUR(shot.At(View(), Inside(0, 3).x(), Inside(0, 3).y()), rt::FaceColour());
    EXPECT_NE(rt::FaceColour(), FromColorref(kWhite)) << "the header row stands out from the rows";
    const QRect header = Grid().CellRect(0, 1);
    EXPECT_GT(shot.Count(View(), header, [](const QColor& c) { return c.lightness() < 60; }), 20) << "日期";
    // The rows on white with silver grid lines and black figures.
    for (int r = 2; r <= 3; ++r) {
        EXPECT_COLOUR(shot.At(View(), Inside(r, 3).x(), Inside(r, 3).y()), FromColorref(kWhite));
        EXPECT_COLOUR(shot.At(View(), RightEdge(r, 3).x(), RightEdge(r, 3).y()), FromColorref(kSilver));
        EXPECT_GT(shot.Count(View(), Grid().CellRect(r, 3), [](const QColor& c) { return c.lightness() < 60; }), 10);
        EXPECT_EQ(shot.Count(View(), Grid().CellRect(r, 3), Reddish), 0);
    }

    // The panel title: the table's name in blue, right-aligned, on the face
    // colour.
    rt::Unit& title = U("标签1");
    EXPECT_EQ(title.Caption(), "京A12345加油记录");
    QWidget* t = title.Widget();
    EXPECT_COLOUR(shot.At(t, 2, 2), rt::FaceColour());
    const int width = t->width(), height = t->height();
    EXPECT_GT(shot.Count(t, QRect(width / 2, 0, width - width / 2, height), Bluish), 30);
    EXPECT_EQ(shot.Count(t, QRect(0, 0, width / 4, height), Bluish), 0) << "the text is right-aligned";

    // The credit line in silver.
    ExpectSilverText(shot, U("透明标签2").Widget());

    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& c) {
        rttest::Pump(3);
        const Shot comparison(c, "vardelo_comparison.png");
        GridWidget& g = *c["高级表格对比"].Grid();
        EXPECT_EQ(g.GetCell(0, 1), "汽车名称");
        const QPoint head = g.CellRect(0, 1).topLeft() + QPoint(4, 4);
        EXPECT_COLOUR(comparison.At(g.viewport(), head.x(), head.y()), rt::FaceColour());
        const QPoint cell = g.CellRect(1, 1).topLeft() + QPoint(4, 4);
        EXPECT_COLOUR(comparison.At(g.viewport(), cell.x(), cell.y()), FromColorref(kWhite));
    });
    WithModal(kInstructionsWindowName, [] { ledger::ShowInstructions({}); }, [&](rt::Window& i) {
        rttest::Pump(3);
        const Shot instructions(i, "vardelo_instructions.png");
        // Navy help text on the face colour.
        QWidget* text = i["标签1"].Widget();
        EXPECT_COLOUR(instructions.At(text, text->width() - 2, text->height() - 2), rt::FaceColour());
        EXPECT_GT(instructions.Count(text, text->rect(), [](const QColor& c) {
            return c.blue() >= 90 && c.red() <= 60 && c.green() <= 60;
        }), 200);
    });
}

TEST_F(ScreensTest, StartWindowWithAViolationTable) {
    MakeVehicleList({"京A12345"});
    MakeTables("京A12345");
    AddRecords("京A12345违章记录", {{"2026年9月1日", "人民路", "闯红灯", "200", "6", "待办理"},
                                     {"2026年9月9日", "中山路", "违章停车", "100", "0", "已消除"},
                                     {"2026年10月2日", "解放路", "超速", "200", "3", "已消除"}});
    rt::Window& w = Resize(1280, 800);
    U("编辑框字号").SetContent("15");
    Choose("京A12345违章记录");
    Grid().SetFocusCell(3, 2);
    ledger::MarkRowDeleted({});
    Grid().SetFocusCell(2, 1);
    rttest::Pump(3);
    const Shot shot(w, "vardelo_start_violation.png");

    // The pending violation in red, the cleared one in black (the columns
    // that show without scrolling).
    for (int c = 1; c <= 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GT(shot.Count(View(), Grid().CellRect(1, c), Reddish), 10);
        EXPECT_EQ(shot.Count(View(), Grid().CellRect(1, c), [](const QColor& x) { return x.lightness() < 40; }), 0);
        if (c != 1) {
            EXPECT_EQ(shot.Count(View(), Grid().CellRect(2, c), Reddish), 0);
            EXPECT_GT(shot.Count(View(), Grid().CellRect(2, c), [](const QColor& x) { return x.lightness() < 60; }),
                      10);
        }
    }
    EXPECT_COLOUR(shot.At(View(), Inside(1, 3).x(), Inside(1, 3).y()), FromColorref(kWhite));
    // The row marked deleted on silver.
    EXPECT_COLOUR(shot.At(View(), Inside(3, 3).x(), Inside(3, 3).y()), FromColorref(kSilver));
    // The panel title: the sum of the fines of the rows kept, in blue.
    EXPECT_EQ(U("标签1").Caption(), "罚款合计： 300 元");
    QWidget* t = U("标签1").Widget();
    EXPECT_GT(shot.Count(t, t->rect(), Bluish), 30);
    EXPECT_COLOUR(shot.At(t, 2, 2), rt::FaceColour());
}

// The silver credit line at the top right stands on a calm, dark patch of
// the banner at every window width: with the line hidden, the lightest pixel
// behind it is dark enough for silver text to stand out 4.5 : 1, and the
// patch is even (no mast, gull or cloud edge runs through it).
// The panel's total shows whole, in a smaller size where it needs more room
// than the label has: at the total that lost its first glyph, and at one as
// long as the sum of a table's costs can be written.
TEST_F(ScreensTest, PanelTotalIsWholeAtAnyTotal) {
    MakeVehicleList({"小车", "货车"});
    MakeTables("小车");
    MakeTables("货车");
    AddRecords("小车维修记录", {{"d", "p", "w", "98765487.6"}, {"d", "p", "w", "100"}});
    AddRecords("货车维修记录", {{"d", "p", "w", "-1.2345e307"}, {"d", "p", "w", "-6.789e299"}});
    char longest[64];
    std::snprintf(longest, sizeof longest, "%.13g", -1.2345e307 + -6.789e299);
    ASSERT_GE(std::strlen(longest), 19u);
    Start();
    Resize(1280, 800);
    struct Case {
        const char* table;
        std::string caption;
        const char* shot;
    };
    const Case cases[] = {
        {"小车维修记录", "维修支出合计： 98765587.6 元", "vardelo_panel_total_large.png"},
        {"货车维修记录", std::string("维修支出合计： ") + longest + " 元", "vardelo_panel_total_longest.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        Choose(c.table);
        rt::Unit& label = U("标签1");
        ASSERT_EQ(label.Caption(), c.caption);
        const Shot shot(Start(), c.shot);
        // Right-aligned: its ink ends at the right and begins clear of the
        // left edge, where a clipped text would begin.
        QWidget* w = label.Widget();
        int first = w->width();
        int last = -1;
        for (int y = 0; y < w->height(); ++y) {
            for (int x = 0; x < w->width(); ++x) {
                if (!Bluish(shot.At(w, x, y))) continue;
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        EXPECT_GT(first, 1);
        EXPECT_GT(last, w->width() * 3 / 4);
    }
}

TEST_F(ScreensTest, CreditLineStandsOnACalmDarkSky) {
    const double silver = Luminance(FromColorref(kSilver));
    for (int width : {1000, 1193, 1280, 1366, 1600, 1920}) {
        SCOPED_TRACE(width);
        rt::Window& w = Resize(width, 800);
        rt::Unit& credit = U("透明标签2");
        ASSERT_EQ(credit.Left(), width - 260);
        credit.SetVisible(false);
        rttest::Pump(2);
        const Shot behind(w, ("vardelo_credit_behind_" + std::to_string(width) + ".png").c_str());
        const auto [hi, lo] = behind.LuminanceRange(credit.Widget(), credit.Widget()->rect());
        EXPECT_GE(Contrast(silver, hi), 4.5) << "lightest luminance " << hi;
        EXPECT_LE(hi - lo, 0.02) << "luminance from " << lo << " to " << hi;
        credit.SetVisible(true);
        rttest::Pump(2);
        const Shot shown(w, ("vardelo_credit_" + std::to_string(width) + ".png").c_str());
        ExpectSilverText(shown, credit.Widget());
        rttest::DestroyAllWindows();
    }
}

}  // namespace
