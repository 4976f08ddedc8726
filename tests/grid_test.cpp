// Tests of the grid control: shape, ranges, selection text, pasting, mouse
// and keyboard handling, in-place editing and painting.
#include "runtime/grid/grid_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "tests/scroll_bar_input.h"

namespace {

// Drives a GridWidget through its own calls and through synthetic Qt events, then checks texts,
// sizes, focus, selection, reports and pixels. The fixture puts the grid in a window that records
// stray keys; Fill gives the cells predictable texts, Show lays the window out, and the mouse and
// key helpers send events through QApplication, so ignored ones travel on as usual. Edit reports
// collect in the fixture until a test sets its own handler. The application object is made on
// first use, before the first widget, and its arguments are static because Qt keeps references to
// them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "grid_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A window that records the keys that reach it, to see what the grid and its
// editor let through.
class KeyRecorder : public QWidget {
public:
    // Key codes in order of arrival. Qt hands a key press on to the parent only while it stays
    // ignored, so an entry here means that neither the grid nor its editor accepted the key.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
};

using Cells = std::vector<std::pair<int, int>>;

// googletest builds a new fixture for each test, so window, grid and the list of edits start fresh
// and no state passes from one test to the next.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the window: Qt aborts when a widget is built while no QApplication
        // exists.
        App();
        window = std::make_unique<KeyRecorder>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the grid fills the 640 by 400 window, so the room for rows and columns
        // does not depend on the margins of the running style.
        layout->setContentsMargins(0, 0, 0, 0);
        grid = new GridWidget(window.get());
        layout->addWidget(grid);
        window->resize(640, 400);
        // The defaults are set before Fill, because a change of the row or column count hands them
        // out. With 24 and 70 an unscrolled cell (1, 1) starts at x 70, y 24, numbers that later
        // tests use directly.
        grid->SetDefaultRowHeight(24);
        grid->SetDefaultColumnWidth(70);
        // The default listener. A test that assigns its own handler replaces this one, and edits
        // then stays empty unless the new handler fills it.
        grid->OnEditFinished = [this](int r, int c) { edits.emplace_back(r, c); };
    }

    // A grid of rows x cols with one fixed row and column; cell (r, c) holds
    // "r.c" for the data cells.
    void Fill(int rows, int cols, int fixedRows = 1, int fixedCols = 1) {
        // The counts come first so that the cells exist when SetCell writes them. Fill may run
        // again on a used grid: it rewrites the text of each cell, headers included, which is how
        // the table-driven tests start each case from known contents.
        grid->SetRowCount(rows);
        grid->SetColumnCount(cols);
        grid->SetFixedRowCount(fixedRows);
        grid->SetFixedColumnCount(fixedCols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) grid->SetCell(r, c, std::to_string(r) + "." + std::to_string(c));
    }

    // Running the pending events lets the layout and resize take effect. Cell positions on screen
    // and the ranges of the scroll bars depend on the viewport's size, so tests that send mouse
    // events or scroll call this after Fill.
    void Show() {
        window->show();
        QApplication::processEvents();
    }

    // Takes viewport coordinates and sends to the viewport, since that is the child of a scroll
    // area that receives the mouse. `button` is the one that caused the event and `buttons` those
    // held afterwards: a press has both, a release has no button held, and a drag has NoButton
    // with the left one held.
    void Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* vp = grid->viewport();
        QMouseEvent ev(type, QPointF(pos), vp->mapToGlobal(QPointF(pos)), button, buttons, mods);
        QApplication::sendEvent(vp, &ev);
    }
    void Press(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pos, mods);
    }
    void Release(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, pos, mods);
    }
    void Click(int r, int c, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The point is worked out once, so the release lands where the press did even if the press
        // moves the cells.
        QPoint p = Centre(r, c);
        Press(p, mods);
        Release(p, mods);
    }
    // The centre in viewport coordinates at the present scroll position. It has to be asked again
    // after scrolling, and for a cell out of view the point may lie outside the viewport.
    QPoint Centre(int r, int c) const { return grid->CellRect(r, c).center(); }

    // Sends a key press (and release) the way the application delivers it,
    // so an ignored key travels on to the parents.
    static bool Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(w, &press);
        // The release goes to the same widget even when the press has closed an edit, so an editor
        // passed in must outlive the end of its edit.
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(w, &release);
        // sendEvent delivers at once and leaves the event with the caller, so the flag can be read
        // here. It tells whether the last widget that got the press accepted it, which may be a
        // parent of w.
        return press.isAccepted();
    }

    // Types the text into the editor, one key a character.
    void Type(const QString& text) {
        // The key code is 0 because a line edit inserts the event's text, not its code. An edit
        // must be open, as Editor() is used for each character.
        for (QChar ch : text) Key(grid->Editor(), 0, Qt::NoModifier, QString(ch));
    }

    // Owns the whole widget tree: the grid and the layout are its Qt children and go with it.
    std::unique_ptr<KeyRecorder> window;
    // Not owned here; the window deletes it as its child.
    GridWidget* grid = nullptr;
    // The reported cells as (row, column), in the order of the reports, repeats included.
    Cells edits;
};

// ---------------------------------------------------------------------------

TEST_F(GridTest, CountsKeepCellsAndGiveEveryRowAndColumnTheDefaultSize) {
    Fill(4, 4);
    grid->SetBackColour(1, 1, 1, 1, 0xC0C0C0);
    // One row and one column get a size of their own, so that the later checks can tell a reset to
    // the default from a size that was left alone.
    ASSERT_TRUE(grid->SetRowHeight(1, 50));
    ASSERT_TRUE(grid->SetColumnWidth(2, 99));

    grid->SetDefaultRowHeight(30);
    // Changing the count gives the old rows the default height too: row 1 goes from 50 to 30 along
    // with the new rows 4 and 5. Texts and colours of the rows that remain are kept.
    grid->SetRowCount(6);
    EXPECT_EQ(grid->RowCount(), 6);
    EXPECT_EQ(grid->GetCell(3, 3), "3.3");
    EXPECT_EQ(grid->GetBackColour(1, 1), 0xC0C0C0u);
    EXPECT_EQ(grid->GetCell(5, 2), "");
    EXPECT_TRUE(grid->HasCell(5, 3));
    for (int r = 0; r < 6; ++r) EXPECT_EQ(grid->RowHeight(r), 30) << r;
    EXPECT_EQ(grid->ColumnWidth(2), 99);  // rows only

    // Rows 2 to 5 are dropped together with their texts. Reading a cell that does not exist
    // answers an empty string, so HasCell is what tells a missing cell from an empty one.
    grid->SetRowCount(2);
    EXPECT_FALSE(grid->HasCell(3, 3));
    EXPECT_EQ(grid->GetCell(3, 3), "");
    EXPECT_EQ(grid->GetCell(1, 3), "1.3");
    grid->SetRowCount(4);  // rows that come back are new and empty
    EXPECT_EQ(grid->GetCell(3, 3), "");

    // The same rule across: the own width 99 of column 2 gives way to the default 80, the texts of
    // dropped columns do not come back, and the row heights of 30 are not touched.
    grid->SetDefaultColumnWidth(80);
    grid->SetColumnCount(2);
    EXPECT_EQ(grid->GetCell(1, 1), "1.1");
    EXPECT_FALSE(grid->HasCell(1, 2));
    grid->SetColumnCount(5);
    EXPECT_EQ(grid->GetCell(1, 3), "");
    for (int c = 0; c < 5; ++c) EXPECT_EQ(grid->ColumnWidth(c), 80) << c;
    EXPECT_EQ(grid->RowHeight(1), 30);  // columns only
}

TEST_F(GridTest, RangesAreClampedAndInvalidRangesDoNothing) {
    struct Case {
        int r1, c1, r2, c2;
        Cells expected;
    };
    // The grid is 3 by 3. Only the end of a range is clamped: (1,2)-(1,7) sets just (1,2). A start
    // that is negative, beyond the last cell or behind the end makes the whole call do nothing, so
    // (-1,0)-(2,2) is not read as starting at row 0.
    const std::vector<Case> cases = {
        {0, 0, 100, 100, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
        {1, 1, 1, 1, {{1, 1}}},
        {2, 0, 9, 0, {{2, 0}}},
        {1, 2, 1, 7, {{1, 2}}},
        {-1, 0, 2, 2, {}},
        {0, -1, 2, 2, {}},
        {0, 0, -1, 2, {}},
        {2, 0, 1, 0, {}},   // r1 > r2
        {0, 2, 2, 1, {}},   // c1 > c2
        {5, 0, 9, 2, {}},   // starts below the last row
        {0, 3, 2, 9, {}},   // starts right of the last column
    };
    // Pairs a range setter with a question that recognises its value, so the same eleven cases run
    // against colours, alignment and font height, 44 runs in all.
    struct Setter {
        const char* name;
        std::function<void(GridWidget&, int, int, int, int)> set;
        std::function<bool(const GridWidget&, int, int)> isSet;
    };
    // Each value must differ from what an untouched cell answers; otherwise isSet would also count
    // cells that the range left out.
    const std::vector<Setter> setters = {
        {"back", [](GridWidget& g, int a, int b, int c, int d) { g.SetBackColour(a, b, c, d, 0xC0C0C0); },
         [](const GridWidget& g, int r, int c) { return g.GetBackColour(r, c) == 0xC0C0C0u; }},
        {"text", [](GridWidget& g, int a, int b, int c, int d) { g.SetTextColour(a, b, c, d, 255); },
         [](const GridWidget& g, int r, int c) { return g.TextColour(r, c) == 255u; }},
        {"align", [](GridWidget& g, int a, int b, int c, int d) { g.SetAlignment(a, b, c, d, 2); },
         [](const GridWidget& g, int r, int c) { return g.Alignment(r, c) == 2; }},
        {"font", [](GridWidget& g, int a, int b, int c, int d) { g.SetFontHeight(a, b, c, d, 17); },
         [](const GridWidget& g, int r, int c) { return g.FontHeight(r, c) == 17; }},
    };
    for (const Setter& s : setters) {
        for (const Case& k : cases) {
            // A new grid for each run, because what one range sets would still be there for the
            // next. It has no window and is never shown: these properties need no layout.
            GridWidget g;
            g.SetRowCount(3);
            g.SetColumnCount(3);
            s.set(g, k.r1, k.c1, k.r2, k.c2);
            Cells got;
            // Scans row by row, the order in which the expected lists are written, since the
            // vectors are compared element by element.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    if (s.isSet(g, r, c)) got.emplace_back(r, c);
            EXPECT_EQ(got, k.expected) << s.name << " (" << k.r1 << "," << k.c1 << ")-(" << k.r2 << "," << k.c2 << ")";
        }
    }
    GridWidget empty;
    empty.SetBackColour(0, 0, 5, 5, 0xC0C0C0);  // no cells: nothing, no crash
    // A cell that does not exist answers the grid's background, white in a grid just made.
    EXPECT_EQ(empty.GetBackColour(0, 0), 0xFFFFFFu);
}

TEST_F(GridTest, BackColourFallsBackToTheGridBackground) {
    Fill(3, 3);
    grid->SetBackgroundColour(0xFFFFFF);
    EXPECT_EQ(grid->GetBackColour(1, 1), 0xFFFFFFu);
    grid->SetBackColour(1, 0, 1, 2, 0xC0C0C0);
    EXPECT_EQ(grid->GetBackColour(1, 0), 0xC0C0C0u);
    EXPECT_EQ(grid->GetBackColour(1, 2), 0xC0C0C0u);
    EXPECT_EQ(grid->GetBackColour(2, 2), 0xFFFFFFu);
    // Setting white gives these cells a colour of their own and does not hand them back to the
    // background. The difference shows only when the background changes: (2, 2) then follows to
    // 0x123456, while (1, 1) stays white.
    grid->SetBackColour(1, 0, 1, 2, 0xFFFFFF);
    EXPECT_EQ(grid->GetBackColour(1, 1), 0xFFFFFFu);
    grid->SetBackgroundColour(0x123456);
    EXPECT_EQ(grid->GetBackColour(2, 2), 0x123456u);
    EXPECT_EQ(grid->GetBackColour(9, 9), 0x123456u);  // outside
    EXPECT_EQ(grid->GetBackColour(1, 1), 0xFFFFFFu);  // its own stays
}

TEST_F(GridTest, DraggedTwoByTwoSelectionCopiesAsTabsAndCrLf) {
    Fill(5, 5);
    Show();
    Press(Centre(1, 1));
    // A move with the left button held extends the selection from the pressed cell (1, 1). The
    // focus stays on that cell, unlike the Shift-click further down, which takes the focus along.
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, Centre(2, 2));
    Release(Centre(2, 2));
    EXPECT_EQ(grid->FocusRow(), 1);
    EXPECT_EQ(grid->FocusColumn(), 1);
    // Tabs stand between cells and CR LF between rows, with no separator after the last cell.
    EXPECT_EQ(grid->SelectionText(), "1.1\t1.2\r\n2.1\t2.2");

    // Shift-click extends from the focus; the clicked cell becomes the focus.
    Click(1, 3);
    Click(2, 4, Qt::ShiftModifier);
    EXPECT_EQ(grid->SelectionText(), "1.3\t1.4\r\n2.3\t2.4");
    EXPECT_EQ(grid->FocusRow(), 2);
    EXPECT_EQ(grid->FocusColumn(), 4);

    // The clipboard gets the text as UTF-16.
    grid->SetCell(1, 3, "加油");
    grid->Copy();
    // Narrow texts in the cells are code page 936 bytes and the expected text is UTF-16, so
    // equality shows that Copy converts the text and does not pass the bytes through.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf16(u"加油\t1.4\r\n2.3\t2.4"));
}

TEST_F(GridTest, SelectAllWithoutFixedCellsTakesEveryCell) {
    Fill(3, 13);
    grid->SelectAll();  // with the headers fixed: 2 rows of 12
    std::string fixedText = grid->SelectionText();
    // The selection starts at (1, 1): with one fixed row and column, SelectAll leaves the header
    // cells out.
    EXPECT_EQ(fixedText.substr(0, 4), "1.1\t");

    // With no fixed cells the headers are ordinary cells and are selected too. The text is taken
    // before the counts are put back, so it belongs to the grid of 3 rows by 13 columns.
    grid->SetFixedRowCount(0);
    grid->SetFixedColumnCount(0);
    grid->SelectAll();
    const std::string text = grid->SelectionText();
    grid->SetFixedRowCount(1);
    grid->SetFixedColumnCount(1);
    EXPECT_EQ(grid->FixedRowCount(), 1);
    EXPECT_EQ(grid->FixedColumnCount(), 1);

    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    // Splits at CR LF, then each line at tabs. Empty fields are kept, so "a\t\tb" gives three
    // fields, and a line break at the end of the text would show up as a fourth line.
    while (true) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> fields;
        size_t f = 0;
        while (true) {
            size_t t = line.find('\t', f);
            fields.push_back(line.substr(f, t == std::string::npos ? std::string::npos : t - f));
            if (t == std::string::npos) break;
            f = t + 1;
        }
        lines.push_back(fields);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_EQ(l.size(), 13u);
    EXPECT_EQ(lines[0][0], "0.0");
    EXPECT_EQ(lines[2][12], "2.12");
    EXPECT_EQ(text.substr(text.size() - 4), "2.12");  // no line break at the end

    // One more than the number of line breaks: the two data rows under the header are joined by a
    // single CR LF, which gives 2.
    int lineCount = 1;
    for (size_t i = 0; i + 1 < fixedText.size(); ++i)
        if (fixedText.compare(i, 2, "\r\n") == 0) ++lineCount;
    EXPECT_EQ(lineCount, 2);
}

TEST_F(GridTest, PasteSplitsRowsAndCellsAndReportsEveryCellFilled) {
    // `cells` does double duty: it lists the text expected in each filled cell and, by its order,
    // the order of the reports.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::pair<int, int>, std::string>> cells;
    };
    // Each line chooses its separators by itself. If it has a tab, each tab separates and commas
    // are text: "a\t\t,b" gives "a", "" and ",b". Without a tab a run of commas is one separator:
    // "a,,b" gives "a" and "b". Pasting at (1, 1) of a 4 by 4 grid leaves room for three rows and
    // three columns; the rest is dropped.
    const std::vector<Case> cases = {
        {"tab and LF", "a\tb\nc\td", {{{1, 1}, "a"}, {{1, 2}, "b"}, {{2, 1}, "c"}, {{2, 2}, "d"}}},
        {"comma and CR LF", "a,b\r\nc,d", {{{1, 1}, "a"}, {{1, 2}, "b"}, {{2, 1}, "c"}, {{2, 2}, "d"}}},
        {"run of commas without a tab", "a,,b", {{{1, 1}, "a"}, {{1, 2}, "b"}}},
        {"every tab separates", "a\t\t,b", {{{1, 1}, "a"}, {{1, 2}, ""}, {{1, 3}, ",b"}}},
        {"comma is text beside a tab", "城东,二号\t\tc", {{{1, 1}, "城东,二号"}, {{1, 2}, ""}, {{1, 3}, "c"}}},
        {"trailing tab empties the next cell", "a\t", {{{1, 1}, "a"}, {{1, 2}, ""}}},
        {"each line by its own separators", "a\t,\nb,,c", {{{1, 1}, "a"}, {{1, 2}, ","}, {{2, 1}, "b"}, {{2, 2}, "c"}}},
        {"leading separator", "\tb", {{{1, 1}, ""}, {{1, 2}, "b"}}},
        {"leading comma", ",b", {{{1, 1}, ""}, {{1, 2}, "b"}}},
        {"columns beyond the grid", "a\tb\tc\td\te", {{{1, 1}, "a"}, {{1, 2}, "b"}, {{1, 3}, "c"}}},
        {"rows beyond the grid", "1\n2\n3\n4\n5", {{{1, 1}, "1"}, {{2, 1}, "2"}, {{3, 1}, "3"}}},
        {"line break at the end", "x\r\n", {{{1, 1}, "x"}}},
        {"empty line keeps its row", "a\n\nc", {{{1, 1}, "a"}, {{2, 1}, ""}, {{3, 1}, "c"}}},
        {"empty text", "", {}},
    };
    for (const Case& k : cases) {
        Fill(4, 4);
        grid->SetFocusCell(1, 1);
        edits.clear();
        // Goes false if a report comes while a cell of the paste still lacks its new text. A
        // listener may read other cells than the one reported, so the writing has to be finished
        // before the first report.
        bool allWrittenFirst = true;
        grid->OnEditFinished = [&](int r, int c) {
            edits.emplace_back(r, c);
            for (const auto& [cell, text] : k.cells)
                if (grid->GetCell(cell.first, cell.second) != text) allWrittenFirst = false;
        };
        grid->PasteText(k.text);
        Cells expectedEvents;
        for (const auto& [cell, text] : k.cells) {
            EXPECT_EQ(grid->GetCell(cell.first, cell.second), text) << k.name;
            expectedEvents.push_back(cell);
        }
        EXPECT_EQ(edits, expectedEvents) << k.name;
        EXPECT_TRUE(allWrittenFirst) << k.name;
        EXPECT_EQ(grid->RowCount(), 4) << k.name;  // the grid does not grow
        EXPECT_EQ(grid->ColumnCount(), 4) << k.name;
        // An empty paste must also leave the focus cell's text as it was, not clear it.
        if (k.cells.empty()) {
            EXPECT_EQ(grid->GetCell(1, 1), "1.1") << k.name;
        }
    }
}

// A change that fills or clears several cells says, in each of its reports,
// how many of its reports follow, so that a listener can act once, at the
// last; an in-place edit is a change of one cell.
TEST_F(GridTest, EachReportOfAChangeSaysHowManyFollow) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<int> follow;
    };
    // The numbers count reports, not selected cells. Here all four cells hold text, so Delete
    // reports four times, with 3, 2, 1 and 0 to follow; an empty cell would give no report.
    const Case cases[] = {
        {"paste", [this] { grid->PasteText("a\tb\nc\td"); }, {3, 2, 1, 0}},
        {"paste of one cell", [this] { grid->PasteText("a"); }, {0}},
        {"Delete on a selection", [this] {
             grid->SelectRange(1, 1, 2, 2);
             Key(grid, Qt::Key_Delete);
         }, {3, 2, 1, 0}},
        {"in-place edit", [this] {
             Key(grid, Qt::Key_F2);
             grid->Editor()->setText("new");
             Key(grid->Editor(), Qt::Key_Return);
         }, {0}},
    };
    for (const Case& k : cases) {
        Fill(4, 4);
        Show();
        grid->SetFocusCell(1, 1);
        std::vector<int> follow;
        // The count is read inside the handler because it describes the report now being made;
        // outside a change it is 0, as checked below.
        grid->OnEditFinished = [&](int, int) { follow.push_back(grid->EditReportsToFollow()); };
        k.change();
        EXPECT_EQ(follow, k.follow) << k.name;
        EXPECT_EQ(grid->EditReportsToFollow(), 0) << k.name << ": none after the change";
    }
    // A listener that stops the reports (a fatal error) leaves none behind.
    grid->OnEditFinished = [](int, int) { throw std::runtime_error("stop"); };
    // The handler throws at the first of two reports, when one is still to follow. The exception
    // must reach the caller of PasteText, and the count must still return to 0, or later listeners
    // would wait for a last report that never comes.
    EXPECT_THROW(grid->PasteText("a\tb"), std::runtime_error);
    EXPECT_EQ(grid->EditReportsToFollow(), 0);
}

TEST_F(GridTest, CopiedCellsPasteBackUnchanged) {
    Fill(4, 5);
    // The texts cover what could be lost on the way: empty cells at either end of a row, commas
    // inside a text, and a cell that holds nothing but a comma.
    const std::vector<std::string> top = {"", "城东,二号路口", "", ","};
    const std::vector<std::string> bottom = {"a,b", "", "加油", ""};
    for (int c = 1; c <= 4; ++c) {
        grid->SetCell(1, c, top[size_t(c - 1)]);
        grid->SetCell(2, c, bottom[size_t(c - 1)]);
    }
    grid->SetFocusCell(1, 1);
    grid->SelectRange(1, 1, 2, 4);
    const std::string copied = grid->SelectionText();
    grid->SetFocusCell(3, 1);
    grid->SelectRange(3, 1, 3, 4);
    // Only the first copied row, cut before its CR LF. It keeps the three tabs between its four
    // cells, and those tabs are what makes the commas read as text.
    grid->PasteText(copied.substr(0, copied.find("\r\n")));
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(grid->GetCell(3, c), top[size_t(c - 1)]) << c;
    // Restores the original texts, so that the second paste has to bring back the empty cells as
    // well.
    Fill(4, 5);
    grid->SetFocusCell(1, 1);
    grid->PasteText(copied);
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(grid->GetCell(1, c), top[size_t(c - 1)]) << c;
        EXPECT_EQ(grid->GetCell(2, c), bottom[size_t(c - 1)]) << c;
    }
}

TEST_F(GridTest, ColumnTextLimitsCutPastesAndEditsAtACharacterBoundary) {
    Fill(3, 4);
    EXPECT_EQ(grid->ColumnTextLimit(1), 0) << "no limit unless set";
    // The limit counts bytes of the cell text, and 0 means none. A negative limit or an unknown
    // column is refused, and the limit of 5 set here stays in force.
    EXPECT_TRUE(grid->SetColumnTextLimit(1, 5));
    EXPECT_TRUE(grid->SetColumnTextLimit(2, 3));
    EXPECT_FALSE(grid->SetColumnTextLimit(4, 3)) << "no such column";
    EXPECT_FALSE(grid->SetColumnTextLimit(1, -1));
    EXPECT_EQ(grid->ColumnTextLimit(1), 5);

    // Pasting: 5 bytes of "abcdefg", 3 bytes of "加油记录" is one character.
    grid->SetFocusCell(1, 1);
    grid->PasteText("abcdefg\t加油记录\t加油记录");
    EXPECT_EQ(grid->GetCell(1, 1), "abcde");
    EXPECT_EQ(grid->GetCell(1, 2), "加");
    EXPECT_EQ(grid->GetCell(1, 3), "加油记录");
    // A text that is cut is still reported like any other, and column 3, which has no limit, takes
    // its text whole.
    EXPECT_EQ(edits, (Cells{{1, 1}, {1, 2}, {1, 3}}));

    // Editing: typing stops at the limit, also when typing in the middle.
    Show();
    grid->SetFocusCell(2, 1);
    grid->SetCell(2, 1, "");
    ASSERT_TRUE(grid->BeginEdit());
    // In code page 936 each of these characters takes two bytes: 1 + 2 + 2 makes 5, and the next
    // one would make 7, so it is refused.
    Type(QString::fromUtf16(u"a加油记录"));
    EXPECT_EQ(grid->Editor()->text(), QString::fromUtf16(u"a加油"));
    grid->Editor()->setCursorPosition(1);
    // The "b" would be a sixth byte. It is refused even in the middle, where taking it could only
    // work by pushing out a character at the end.
    Type(QString::fromUtf16(u"b"));
    EXPECT_EQ(grid->Editor()->text(), QString::fromUtf16(u"a加油")) << "nothing typed beyond the limit, nothing lost";
    grid->EndEdit(true);
    EXPECT_EQ(grid->GetCell(2, 1), "a加油");

    // A longer text the program put there is cut when it is edited.
    grid->SetCell(2, 2, "加油记录");
    grid->SetFocusCell(2, 2);
    ASSERT_TRUE(grid->BeginEdit());
    EXPECT_EQ(grid->Editor()->text(), QString::fromUtf16(u"加"));
    // Committing stores the text as the editor cut it, so an edit without any typing can shorten a
    // cell that the program had filled beyond the limit.
    grid->EndEdit(true);
    EXPECT_EQ(grid->GetCell(2, 2), "加");

    // A new column count takes every limit away.
    grid->SetColumnCount(4);
    // The count was 4 before as well: setting the same number again is enough to drop the limits,
    // so limits have to be set after the column count.
    EXPECT_EQ(grid->ColumnTextLimit(1), 0);
}

TEST_F(GridTest, PasteNeedsAFocusCellAndReadsTheClipboard) {
    Fill(4, 4);
    // No cell has the focus yet, so there is nowhere to start: the paste changes nothing and
    // reports nothing.
    grid->PasteText("a\tb");
    EXPECT_TRUE(edits.empty());
    EXPECT_EQ(grid->GetCell(1, 1), "1.1");

    grid->SetFocusCell(2, 2);
    QApplication::clipboard()->setText(QString::fromUtf16(u"加油\t记录\r\n"));
    // The clipboard text ends with CR LF. That closes the only line and starts no second one, so
    // nothing is written or reported in row 3.
    grid->Paste();
    EXPECT_EQ(grid->GetCell(2, 2), "加油");
    EXPECT_EQ(grid->GetCell(2, 3), "记录");
    EXPECT_EQ(edits, (Cells{{2, 2}, {2, 3}}));
}

TEST_F(GridTest, LeftPressSetsTheFocusAndReleaseRaisesBothEventsInOrder) {
    Fill(6, 5);
    Show();
    std::vector<std::string> log;
    // Makes a handler that logs its name, the position, the key flags and the focus cell at the
    // moment of the call. The focus is part of the entry to show that a press has moved it before
    // "down" is reported.
    auto record = [&](const char* what) {
        return [&, what](int x, int y, int keys) {
            log.push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + " k" +
                          std::to_string(keys) + " f" + std::to_string(grid->FocusRow()) + "," +
                          std::to_string(grid->FocusColumn()));
        };
    };
    grid->OnLeftButtonDown = record("down");
    grid->OnLeftButtonReleased = record("released");
    grid->OnLeftButtonUp = record("up");

    const QPoint p = Centre(3, 2);
    const std::string at = std::to_string(p.x()) + "," + std::to_string(p.y());
    Press(p);
    EXPECT_EQ(grid->FocusRow(), 3);
    EXPECT_EQ(grid->FocusColumn(), 2);
    Release(p, Qt::ShiftModifier | Qt::ControlModifier);
    // The flags add up: 1 for the left button held, 4 for Shift, 8 for Control. The release says
    // 12 because the button is already up by then and only the two keys count.
    EXPECT_EQ(log, (std::vector<std::string>{"down " + at + " k1 f3,2", "released " + at + " k12 f3,2",
                                             "up " + at + " k12 f3,2"}));

    // A press on a header cell moves no focus; the release is still reported.
    log.clear();
    Click(0, 4);
    Click(4, 0);
    EXPECT_EQ(grid->FocusRow(), 3);
    EXPECT_EQ(grid->FocusColumn(), 2);
    // Two clicks on header cells, each with down, released and up.
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(GridTest, RightPressMovesTheFocusOnlyOutsideTheSelection) {
    Fill(6, 5);
    Show();
    std::vector<std::string> log;
    grid->OnRightButtonDown = [&](int, int, int keys) { log.push_back("down k" + std::to_string(keys)); };
    grid->OnRightButtonUp = [&](int, int, int keys) { log.push_back("up k" + std::to_string(keys)); };
    // Presses and releases the right button on a cell; both positions are worked out afresh, so
    // they agree as long as the press scrolls nothing.
    auto right = [&](int r, int c) {
        Mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Centre(r, c));
        Mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, Centre(r, c));
    };
    grid->SetFocusCell(1, 1);
    grid->SelectRange(1, 1, 2, 2);
    right(2, 2);  // inside: focus and selection stay
    EXPECT_EQ(grid->FocusRow(), 1);
    EXPECT_EQ(grid->SelectionText(), "1.1\t1.2\r\n2.1\t2.2");
    right(4, 3);  // outside: the focus moves there
    EXPECT_EQ(grid->FocusRow(), 4);
    EXPECT_EQ(grid->FocusColumn(), 3);
    EXPECT_EQ(grid->SelectionText(), "4.3");
    // Both events are reported wherever the press fell. The flag 2 is the right button while held;
    // at the release nothing is held any more.
    EXPECT_EQ(log, (std::vector<std::string>{"down k2", "up k0", "down k2", "up k0"}));
}

TEST_F(GridTest, WheelScrollsThreeRowsANotchAndIsReported) {
    Fill(100, 4);
    Show();
    std::vector<std::pair<int, int>> wheels;
    grid->OnWheel = [&](int notches, int keys) { wheels.emplace_back(notches, keys); };
    // Qt counts 120 units to a notch, negative towards the user. Control is held throughout, to
    // show that it is reported and does not stop the scrolling.
    auto wheel = [&](int delta) {
        QPoint p = Centre(2, 1);
        QWheelEvent ev(QPointF(p), grid->viewport()->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, delta),
                       Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &ev);
    };
    // Scrolled rows begin right below the fixed row, so the row whose top equals this value is the
    // first one in view. It goes from 1 to 4 with one notch down, to 10 with two more, and back to
    // 7 with one up.
    const int headerBottom = grid->RowHeight(0);
    EXPECT_EQ(grid->CellRect(1, 1).top(), headerBottom);
    wheel(-120);  // towards the user: down
    EXPECT_EQ(grid->CellRect(4, 1).top(), headerBottom);
    EXPECT_EQ(grid->CellRect(0, 1).top(), 0);  // the header row stays
    wheel(-240);
    EXPECT_EQ(grid->CellRect(10, 1).top(), headerBottom);
    wheel(120);
    EXPECT_EQ(grid->CellRect(7, 1).top(), headerBottom);
    EXPECT_EQ(wheels, (std::vector<std::pair<int, int>>{{-1, 8}, {-2, 8}, {1, 8}}));
    // Hit testing follows the scrolling.
    int r = -1, c = -1;
    ASSERT_TRUE(grid->CellAt(QPoint(Centre(8, 1)), &r, &c));
    EXPECT_EQ(r, 8);
}

TEST_F(GridTest, InPlaceEditCommitsOnEnterAndReportsOnlyAChange) {
    Fill(5, 4);
    Show();
    grid->SetFocusCell(1, 1);
    // Set inside the handler, which shows that the cell already holds the new text when the edit
    // is reported.
    bool cellHeldNewText = false;
    grid->OnEditFinished = [&](int r, int c) {
        edits.emplace_back(r, c);
        cellHeldNewText = grid->GetCell(r, c) == "new";
    };
    Key(grid, Qt::Key_F2);
    ASSERT_TRUE(grid->IsEditing());
    EXPECT_EQ(grid->Editor()->text(), "1.1");
    grid->Editor()->setText("new");
    Key(grid->Editor(), Qt::Key_Return);
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(grid->GetCell(1, 1), "new");
    EXPECT_EQ(edits, (Cells{{1, 1}}));
    EXPECT_TRUE(cellHeldNewText);

    // The same text again: committed, but nothing to report.
    Key(grid, Qt::Key_Return);
    ASSERT_TRUE(grid->IsEditing());
    Key(grid->Editor(), Qt::Key_Return);
    // Return on the grid opened the editor and Return in the editor closed it with the text
    // unchanged, so the count stays at the one edit from before.
    EXPECT_EQ(edits.size(), 1u);

    // Chinese text goes back into the cell as code page 936.
    Key(grid, Qt::Key_F2);
    grid->Editor()->setText(QString::fromUtf16(u"加油"));
    Key(grid->Editor(), Qt::Key_Tab);
    EXPECT_EQ(grid->GetCell(1, 1), "加油");
    EXPECT_EQ(grid->FocusColumn(), 2);  // Tab moves on
    EXPECT_EQ(edits.size(), 2u);
    // F2, Return and Tab were used up by the grid and its editor; none went on to the window.
    EXPECT_TRUE(window->keys.empty());
}

TEST_F(GridTest, EscCancelsTheEditAndDoesNotReachTheWindow) {
    Fill(5, 4);
    Show();
    grid->SetFocusCell(2, 2);
    Key(grid, Qt::Key_X, Qt::NoModifier, "x");  // a typed key replaces the text
    ASSERT_TRUE(grid->IsEditing());
    EXPECT_EQ(grid->Editor()->text(), "x");

    // Qt asks the focus widget with a ShortcutOverride before it looks for a matching shortcut.
    // Accepting it makes Esc arrive as an ordinary key press; otherwise a window shortcut on Esc
    // could take it and the edit would stay open.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(grid->Editor(), &override);
    EXPECT_TRUE(override.isAccepted());  // no window shortcut takes it

    Key(grid->Editor(), Qt::Key_Escape);
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(grid->GetCell(2, 2), "2.2");
    EXPECT_TRUE(edits.empty());
    EXPECT_TRUE(window->keys.empty());

    // Without an edit, Esc and Ctrl+A belong to the window.
    Key(grid, Qt::Key_Escape);
    // Ctrl+A carries the control character 1 as its text. It must not count as typed text, or it
    // would open the editor and replace the cell's contents.
    Key(grid, Qt::Key_A, Qt::ControlModifier, "\x01");
    EXPECT_EQ(window->keys, (std::vector<int>{Qt::Key_Escape, Qt::Key_A}));
    EXPECT_FALSE(grid->IsEditing());
}

TEST_F(GridTest, ArrowsAndClicksElsewhereCommit) {
    Fill(5, 4);
    Show();
    grid->SetFocusCell(1, 1);
    Key(grid, Qt::Key_7, Qt::NoModifier, "7");
    Key(grid->Editor(), Qt::Key_Down);
    EXPECT_EQ(grid->GetCell(1, 1), "7");
    EXPECT_EQ(grid->FocusRow(), 2);

    Key(grid, Qt::Key_8, Qt::NoModifier, "8");
    ASSERT_TRUE(grid->IsEditing());
    // The press first commits "8" to (2, 1), the cell being edited, and then moves the focus to
    // (3, 3).
    Click(3, 3);
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(grid->GetCell(2, 1), "8");
    EXPECT_EQ(grid->FocusRow(), 3);
    EXPECT_EQ(edits, (Cells{{1, 1}, {2, 1}}));

    // A double-click edits the existing text.
    QPoint p = Centre(4, 2);
    Press(p);
    Release(p);
    // Qt delivers a double-click as press, release, double-click and release: the double-click
    // event stands in for the second press.
    Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, p);
    Release(p);
    ASSERT_TRUE(grid->IsEditing());
    EXPECT_EQ(grid->Editor()->text(), "4.2");
    // Closes without committing, so the check at the end of the test sees the cell's original
    // text.
    grid->EndEdit(false);

    // A grid that is not editable opens no editor.
    grid->SetEditable(false);
    Key(grid, Qt::Key_F2);
    Key(grid, Qt::Key_X, Qt::NoModifier, "x");
    // Delete is an edit too: in a grid that is not editable it has to leave the text alone.
    Key(grid, Qt::Key_Delete);
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(grid->GetCell(4, 2), "4.2");
}

TEST_F(GridTest, FocusLeavingTheEditorCommits) {
    Fill(5, 4);
    auto* other = new QLineEdit(window.get());
    window->layout()->addWidget(other);
    Show();
    window->activateWindow();
    // Keyboard focus is only given within the active window, and activateWindow is no more than a
    // request to the window system, so the window is also made active inside the application.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    grid->SetFocusCell(1, 1);
    grid->setFocus();
    Key(grid, Qt::Key_Q, Qt::NoModifier, "q");
    ASSERT_TRUE(grid->IsEditing());
    ASSERT_TRUE(grid->Editor()->hasFocus());
    // Moves the focus without a key or a click on the grid, so the commit can only come from the
    // editor losing it.
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(grid->IsEditing());
    EXPECT_EQ(grid->GetCell(1, 1), "q");
    EXPECT_EQ(edits, (Cells{{1, 1}}));
}

TEST_F(GridTest, KeyboardMovesTheFocusAndDeleteClearsTheSelection) {
    Fill(6, 5);
    Show();
    grid->SetFocusCell(1, 1);
    Key(grid, Qt::Key_Right);
    // Shift extends the selection from (1, 2) down to (2, 2), and the focus goes along to the new
    // end.
    Key(grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(grid->FocusRow(), 2);
    EXPECT_EQ(grid->FocusColumn(), 2);
    EXPECT_EQ(grid->SelectionText(), "1.2\r\n2.2");
    Key(grid, Qt::Key_Up);
    Key(grid, Qt::Key_Up);  // stops at the first data row
    EXPECT_EQ(grid->FocusRow(), 1);
    Key(grid, Qt::Key_End);
    EXPECT_EQ(grid->FocusColumn(), 4);
    // Home goes to column 1, the first data column, and not to the fixed column 0.
    Key(grid, Qt::Key_Home);
    EXPECT_EQ(grid->FocusColumn(), 1);

    // Emptied beforehand, so that deleting four selected cells changes three of them.
    grid->SetCell(2, 2, "");
    grid->SelectRange(1, 1, 2, 2);
    Key(grid, Qt::Key_Delete);
    EXPECT_EQ(edits, (Cells{{1, 1}, {1, 2}, {2, 1}}));  // the empty cell is not reported
    // Two rows of two empty cells: only the separators are left, and the selection itself is kept.
    EXPECT_EQ(grid->SelectionText(), "\t\r\n\t");
    EXPECT_EQ(grid->GetCell(3, 3), "3.3");

    // Ctrl+C copies the selection.
    grid->SetFocusCell(3, 3);
    Key(grid, Qt::Key_C, Qt::ControlModifier, "\x03");
    EXPECT_EQ(QApplication::clipboard()->text(), QString("3.3"));
}

TEST_F(GridTest, DeletingTheLastRowMovesTheFocusUp) {
    Fill(5, 3);
    grid->SetFocusCell(4, 1);
    grid->DeleteRow(4);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(grid->FocusRow(), 3);
    EXPECT_EQ(grid->FocusColumn(), 1);

    grid->SetFocusCell(1, 2);  // not the last row: the next row takes its place
    // Row 2 moves up into the place of row 1. The focus keeps its position (1, 2), which now shows
    // "2.2".
    grid->DeleteRow(1);
    EXPECT_EQ(grid->FocusRow(), 1);
    EXPECT_EQ(grid->GetCell(1, 2), "2.2");

    grid->SetFocusCell(2, 1);  // a row above the focus goes: the focus stays on its cell
    // The rows are now the header and the old rows 2, 3 and 4, so the focus at row 2 is on the old
    // row 3. It goes up to row 1 together with that row.
    grid->DeleteRow(1);
    EXPECT_EQ(grid->FocusRow(), 1);
    EXPECT_EQ(grid->GetCell(1, 1), "3.1");

    grid->DeleteRow(7);  // no such row
    EXPECT_EQ(grid->RowCount(), 2);
    // Only the header row remains. The focus cannot go to a fixed row, so it becomes (-1, -1),
    // which stands for no focus cell.
    grid->DeleteRow(1);  // the only data row: no row left to move to
    EXPECT_EQ(grid->FocusRow(), -1);
    EXPECT_EQ(grid->FocusColumn(), -1);

    // An unusual height for the header row, to show below that an inserted row takes the default
    // of 24 and not its neighbour's height.
    grid->SetRowHeight(0, 40);
    // The row count is a valid place and appends the row. The text goes into column 0, and the
    // other cells start empty.
    grid->InsertRow("9", grid->RowCount());
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_EQ(grid->GetCell(1, 0), "9");
    EXPECT_EQ(grid->GetCell(1, 1), "");
    EXPECT_EQ(grid->RowHeight(1), 24);
    grid->InsertRow("", grid->RowCount());
    EXPECT_EQ(grid->GetCell(2, 0), "");
    grid->InsertRow("top", 1);
    EXPECT_EQ(grid->GetCell(1, 0), "top");
    EXPECT_EQ(grid->GetCell(2, 0), "9");
}

// Every move of the focus cell to another cell is reported once, whoever
// moved it; rows inserted or deleted above it leave it on its cell.
TEST_F(GridTest, FocusMovesAreReported) {
    Fill(8, 5);
    Show();
    Cells moves;
    grid->OnFocusCellChanged = [&](int r, int c) { moves.emplace_back(r, c); };
    struct Step {
        const char* what;
        std::function<void()> act;
        Cells reported;
    };
    // Each step starts from the focus the one before it left, so their order matters. For example
    // Home goes from (3, 2) to (3, 1), and Left then reports nothing because column 1 is the first
    // data column.
    const Step steps[] = {
        {"program", [&] { grid->SetFocusCell(2, 2); }, {{2, 2}}},
        {"same cell", [&] { grid->SetFocusCell(2, 2); }, {}},
        {"key", [&] { Key(grid, Qt::Key_Down); }, {{3, 2}}},
        {"key at the edge", [&] { Key(grid, Qt::Key_Home); Key(grid, Qt::Key_Left); }, {{3, 1}}},
        {"press", [&] { Click(5, 3); }, {{5, 3}}},
        {"press on the focus cell", [&] { Click(5, 3); }, {}},
        {"right press", [&] { Mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Centre(6, 4)); }, {{6, 4}}},
        {"row inserted above", [&] { grid->InsertRow("", 1); }, {}},
        {"row deleted above", [&] { grid->DeleteRow(1); }, {}},
        {"editor's Shift+Tab", [&] {
             ASSERT_TRUE(grid->BeginEdit());
             Key(grid->Editor(), Qt::Key_Backtab, Qt::ShiftModifier);
         }, {{6, 3}}},
        {"last row deleted", [&] {
             grid->SetFocusCell(7, 1);
             // Forgets the move to (7, 1) that only prepares this step, so that the list holds
             // just what the deletion reports.
             moves.clear();
             grid->DeleteRow(7);
         }, {{6, 1}}},
        {"rows taken away", [&] { grid->SetRowCount(1); }, {{-1, -1}}},
    };
    for (const Step& step : steps) {
        // Cleared for each step; otherwise the moves of earlier steps would be compared again.
        moves.clear();
        step.act();
        EXPECT_EQ(moves, step.reported) << step.what;
    }
}

// Every move of the cells on screen is reported, however it was made: the
// bars' values, a drag of a bar's slider or a click in its groove, keys that
// take the focus out of view, the wheel, the program.  What leaves the cells
// where they are reports nothing.
TEST_F(GridTest, ScrollsAreReported) {
    Fill(100, 30);
    Show();
    QScrollBar* v = grid->verticalScrollBar();
    QScrollBar* h = grid->horizontalScrollBar();
    // Both bars need room to move, or the steps below would scroll nothing.
    ASSERT_GT(v->maximum(), 0);
    ASSERT_GT(h->maximum(), 0);
    int reports = 0;
    int moves = 0;  // changes of either bar's value
    grid->OnScrolled = [&] { ++reports; };
    // Qt emits valueChanged only when the value really changes, so this counts the moves
    // independently of the grid's own reports.
    QObject::connect(v, &QScrollBar::valueChanged, window.get(), [&] { ++moves; });
    QObject::connect(h, &QScrollBar::valueChanged, window.get(), [&] { ++moves; });

    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
    };
    // The steps build on each other's scroll position and focus. `moves` says only whether a step
    // scrolls at all, because a slider drag may change the value several times.
    const Step steps[] = {
        {"vertical bar's value", [&] { v->setValue(48); }, true},
        {"the same value again", [&] { v->setValue(48); }, false},
        {"horizontal bar's value", [&] { h->setValue(35); }, true},
        {"vertical slider dragged", [&] { scrollinput::DragSlider(v, QPoint(0, 60)); }, true},
        {"horizontal slider dragged", [&] { scrollinput::DragSlider(h, QPoint(80, 0)); }, true},
        {"click in the vertical groove", [&] { scrollinput::ClickGrooveAfterSlider(v); }, true},
        {"click in the horizontal groove", [&] { scrollinput::ClickGrooveAfterSlider(h); }, true},
        {"focus set in view", [&] {
             // Takes the cell under the middle of the viewport: setting the focus there scrolls
             // nothing, and the following Down still has room below it.
             int r = -1, c = -1;
             ASSERT_TRUE(grid->CellAt(grid->viewport()->rect().center(), &r, &c));
             grid->SetFocusCell(r, c);
         }, false},
        {"Down within view", [&] { Key(grid, Qt::Key_Down); }, false},
        {"Page Down", [&] { Key(grid, Qt::Key_PageDown); }, true},
        {"Page Up", [&] { Key(grid, Qt::Key_PageUp); }, true},
        {"Down out of view", [&] {
             // 30 rows of 24 pixels are 720, more than the window's 400, so the focus is sure to
             // leave the view on the way.
             for (int i = 0; i < 30; ++i) Key(grid, Qt::Key_Down);
         }, true},
        {"End", [&] { Key(grid, Qt::Key_End); }, true},
        {"wheel towards the user", [&] { scrollinput::Wheel(grid->viewport(), -120); }, true},
        {"wheel away", [&] { scrollinput::Wheel(grid->viewport(), 240); }, true},
        {"back to the start", [&] { grid->ScrollToStart(); }, true},
        {"wheel away at the start", [&] { scrollinput::Wheel(grid->viewport(), 120); }, false},
    };
    for (const Step& step : steps) {
        reports = 0;
        moves = 0;
        step.act();
        QApplication::processEvents();
        EXPECT_EQ(moves > 0, step.moves) << step.what;
        // Equality with the independent count rules out both missed and doubled reports; where
        // nothing moves it demands none.
        EXPECT_EQ(reports, moves) << step.what << ": one report a move";
    }
}

// The part of a cell that shows: cut by the viewport's edges and, for a
// scrolled cell, by the fixed row and column painted over it.
TEST_F(GridTest, VisibleCellRectIsThePartOfTheCellThatShows) {
    Fill(100, 30);
    Show();
    const QRect view = grid->viewport()->rect();
    grid->horizontalScrollBar()->setValue(35);  // half of column 1 under the header column
    grid->verticalScrollBar()->setValue(12);    // half of row 1 under the header row
    struct Case {
        int r, c;
        QRect shown;
    };
    const QRect cell11 = grid->CellRect(1, 1);
    // The bars count pixels, not rows or columns: 35 puts column 1 at x 35 and 12 puts row 1 at y
    // 12. The cell's rectangle ignores that the headers cover part of it.
    ASSERT_EQ(cell11, QRect(70 - 35, 24 - 12, 70, 24));
    int lastColumn = -1;
    // The point lies on the right edge, and y 30 is below the 24 pixels of the header row. CellAt
    // accepts a null pointer for the part that is not wanted.
    ASSERT_TRUE(grid->CellAt(QPoint(view.right(), 30), nullptr, &lastColumn));
    const QRect cut = grid->CellRect(2, lastColumn);
    // Cell (1, 1) begins at (35, 12), while the headers reach to x 70 and y 24. They cover 35 of
    // its 70 pixels across and 12 of its 24 down, which leaves 35 by 12 at (70, 24).
    const Case cases[] = {
        {1, 1, QRect(70, 24, 35, 12)},
        {2, 2, grid->CellRect(2, 2)},
        {0, 2, grid->CellRect(0, 2)},             // a header cell: only the viewport cuts it
        {0, 0, QRect(0, 0, 70, 24)},
        {2, lastColumn, cut & view},
        {50, 2, QRect()},                          // below the viewport
        {2, 100, QRect()},                         // no such cell
    };
    for (const Case& k : cases) {
        EXPECT_EQ(grid->VisibleCellRect(k.r, k.c), k.shown) << k.r << ", " << k.c;
    }
    // Makes sure that the case of the last column tests something: had the column ended exactly at
    // the edge, cutting would change nothing.
    ASSERT_LT((cut & view).width(), cut.width()) << "the last column in view is cut by the viewport";
}

TEST_F(GridTest, ScrollToStartShowsTheFirstRowAndColumn) {
    Fill(100, 30);
    Show();
    // Setting the focus scrolls its cell into view; the two assertions confirm that there is a way
    // back to the start.
    grid->SetFocusCell(99, 29);
    ASSERT_GT(grid->horizontalScrollBar()->value(), 0);
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    grid->ScrollToStart();
    EXPECT_EQ(grid->CellRect(1, 1).topLeft(), QPoint(70, 24));
    EXPECT_EQ(grid->FocusRow(), 99) << "the focus stays";
}

TEST_F(GridTest, SizesRefuseNegativesAndUnknownRowsOrColumns) {
    Fill(3, 3);
    ASSERT_TRUE(grid->SetColumnWidth(1, 130));
    EXPECT_FALSE(grid->SetColumnWidth(1, -5));
    EXPECT_EQ(grid->ColumnWidth(1), 130);
    // Zero is an accepted width; only a negative one is refused, and a refused call leaves the old
    // width in place.
    EXPECT_TRUE(grid->SetColumnWidth(1, 0));
    EXPECT_EQ(grid->ColumnWidth(1), 0);
    EXPECT_FALSE(grid->SetColumnWidth(3, 10));
    // -1 answers for a row or column that does not exist, and cannot be mixed up with a width of
    // 0.
    EXPECT_EQ(grid->ColumnWidth(3), -1);
    EXPECT_EQ(grid->ColumnWidth(-1), -1);
    EXPECT_FALSE(grid->SetRowHeight(2, -1));
    EXPECT_EQ(grid->RowHeight(2), 24);
    EXPECT_EQ(grid->RowHeight(3), -1);
    EXPECT_EQ(grid->CellWidth(2, 2), 70);
    // Row and column must both exist: a row out of range gives -1 although column 2 has a width.
    EXPECT_EQ(grid->CellWidth(3, 2), -1);
    EXPECT_EQ(grid->CellWidth(2, 3), -1);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Set back to 0 by the test once the paints from showing the window are over.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }
};

// What a text needs across in a cell font: its advance as Qt lays it out,
// the 3 and 4 pixels the cell keeps free left and right of its text, and a
// pixel of air on either side.
int NeededWidth(const GridWidget& g, const std::string& gbk, int height) {
    // Cell texts are code page 936 bytes. The lossy conversion is used because some of the tested
    // texts contain bytes that form no character.
    const QString text = QString::fromStdString(plat::GbkToUtf8Lossy(gbk));
    // Rounded up before the fixed pixels are added: an advance of 41.2 becomes 42, and with 3 + 4
    // + 2 the column needs 51.
    return int(std::ceil(QFontMetricsF(g.CellFont(height)).horizontalAdvance(text))) + 3 + 4 + 2;
}

TEST_F(GridTest, TextFitSizesAreWhatThePaintedTextsNeed) {
    Fill(4, 3);
    // Pairs of a text and a font height, where 0 stands for the grid's own font. "AVAWA fi" has
    // pairs of letters that many fonts set closer together, so adding up single letter widths
    // could miss the laid-out width.
    const std::pair<std::string, int> texts[] = {
        {"2026年12月31日", 17}, {"本次金额", 20}, {"123456.78", 30}, {"AVAWA fi", 0},
        {"tab\there", 17},      // a control character: measured whole
        {"x\x80y\xFF", 17},     // bytes that are no character of their own
        {"\xB0", 17},            // a lead byte at the end
    };
    for (const auto& [text, height] : texts) {
        grid->SetCell(1, 1, text);
        grid->SetFontHeight(1, 1, 1, 1, height);
        // The other cells of the column are emptied, so that its fit width comes from the one text
        // under test.
        grid->SetCell(0, 1, "");
        grid->SetCell(2, 1, "");
        grid->SetCell(3, 1, "");
        EXPECT_EQ(grid->TextFitWidth(1), NeededWidth(*grid, text, height)) << plat::GbkToUtf8Lossy(text) << " " << height;
        // The row's other cells have the grid's own font; a line and the
        // pixel below the text and one of air.
        auto line = [&](int h) { return int(std::ceil(QFontMetricsF(grid->CellFont(h)).height())); };
        // Cells 0 and 2 of the row still hold text in the grid's own font, so the taller of the
        // two lines decides, even when the tested font is the smaller one.
        EXPECT_EQ(grid->TextFitHeight(1), std::max(line(height), line(0)) + 2) << height;
    }
    // Empty cells need nothing; the widest text of a column counts.
    for (int r = 0; r < 4; ++r) grid->SetCell(r, 2, "");
    // Empty cells and unknown rows or columns all answer 0, so a caller cannot tell them apart by
    // this value.
    EXPECT_EQ(grid->TextFitWidth(2), 0);
    EXPECT_EQ(grid->TextFitWidth(5), 0);
    EXPECT_EQ(grid->TextFitHeight(9), 0);
    grid->SetCell(2, 2, "1");
    grid->SetCell(3, 2, "12345");
    EXPECT_EQ(grid->TextFitWidth(2), NeededWidth(*grid, "12345", 0));
}

TEST_F(GridTest, KeepingTextsWholeWidensAndHeightensButNeverNarrows) {
    const std::string wide = "一段比七十个像素宽得多的文字";
    Fill(3, 3);
    grid->SetCell(1, 1, wide);
    EXPECT_EQ(grid->ColumnWidth(1), 70) << "off by default";

    grid->SetKeepTextsWhole(true);
    EXPECT_EQ(grid->ColumnWidth(1), NeededWidth(*grid, wide, 0)) << "turning it on fits at once";
    grid->SetFontHeight(0, 0, 2, 2, 30);
    EXPECT_EQ(grid->ColumnWidth(1), NeededWidth(*grid, wide, 30));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(grid->RowHeight(r), grid->TextFitHeight(r)) << r;
    EXPECT_GT(grid->RowHeight(1), 24);

    // Asked sizes are given exactly; a later text widens again, a shorter
    // one narrows nothing.
    ASSERT_TRUE(grid->SetColumnWidth(1, 20));
    // The text needs far more than 20, but an explicit width is not corrected at once.
    EXPECT_EQ(grid->ColumnWidth(1), 20);
    ASSERT_TRUE(grid->SetColumnWidth(2, 500));
    grid->SetCell(2, 2, "x");
    EXPECT_EQ(grid->ColumnWidth(2), 500);
    grid->SetCell(2, 1, "2026年12月31日");
    // The column grows to the text just set, not to the longer one still in row 1: a change to a
    // cell measures that cell and does not fit the whole column again.
    EXPECT_EQ(grid->ColumnWidth(1), NeededWidth(*grid, "2026年12月31日", 30));

    // Pastes, edits and a row's number text widen too.
    grid->SetFocusCell(1, 2);
    grid->PasteText(wide + wide);
    EXPECT_EQ(grid->ColumnWidth(2), NeededWidth(*grid, wide + wide, 30));
    grid->SetFontHeight(0, 0, 2, 2, 12);
    // The smaller font has narrowed nothing, so the column is made narrow by hand; otherwise the
    // edit would have no widening to show.
    grid->SetColumnWidth(1, 20);
    grid->SetFocusCell(2, 1);
    ASSERT_TRUE(grid->BeginEdit());
    // The editor works in Unicode while the literal is code page 936, hence the conversion;
    // committing turns the text back.
    grid->Editor()->setText(QString::fromStdString(plat::GbkToUtf8Lossy("编辑后的文字")));
    grid->EndEdit(true);
    EXPECT_EQ(grid->ColumnWidth(1), NeededWidth(*grid, "编辑后的文字", 12));
    grid->SetColumnWidth(0, 10);
    grid->InsertRow("1234567", 1);
    // The inserted row has no font height of its own, so its number text is measured in the grid's
    // font, height 0, and not at 12 like its neighbours.
    EXPECT_EQ(grid->ColumnWidth(0), NeededWidth(*grid, "1234567", 0));
    EXPECT_EQ(grid->RowHeight(1), std::max(24, grid->TextFitHeight(1)));

    // Within a batch nothing is fitted until its end.
    grid->BeginUpdate();
    grid->SetColumnWidth(1, 10);
    // The row inserted above makes four rows, so the range now ends at row 3 and the text set next
    // also gets height 20.
    grid->SetFontHeight(0, 0, 3, 2, 20);
    grid->SetCell(3, 1, wide);
    EXPECT_EQ(grid->ColumnWidth(1), 10);
    grid->EndUpdate();
    // The end of the batch fits the whole column, which lifts the width of 10 that was set inside
    // the batch to what the widest text needs.
    EXPECT_EQ(grid->ColumnWidth(1), grid->TextFitWidth(1));
    EXPECT_EQ(grid->ColumnWidth(1), NeededWidth(*grid, wide, 20));
    for (int r = 0; r < grid->RowCount(); ++r) EXPECT_GE(grid->RowHeight(r), grid->TextFitHeight(r)) << r;
}

TEST_F(GridTest, BatchedChangesPaintOnceAtTheEnd) {
    Fill(40, 8);
    Show();
    PaintCounter counter;
    grid->viewport()->installEventFilter(&counter);
    // Lets the paints caused by showing the window happen now, so that they are not counted.
    QApplication::processEvents();
    counter.paints = 0;

    grid->BeginUpdate();
    grid->BeginUpdate();  // batches nest
    for (int r = 1; r < 40; ++r)
        for (int c = 1; c < 8; ++c) grid->SetCell(r, c, "changed");
    grid->SetFontHeight(0, 0, 39, 7, 15);
    grid->SetColumnWidth(1, 90);
    grid->SetRowHeight(2, 30);
    // Gives a waiting paint the chance to run in the middle of the batch. Without this the count
    // of 0 would prove nothing.
    QApplication::processEvents();
    grid->EndUpdate();
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "held until the outer batch ends";
    grid->EndUpdate();
    QApplication::processEvents();
    // The 273 new texts, the font and the two sizes end in a single paint.
    EXPECT_EQ(counter.paints, 1);
    // The surplus call must not upset the nesting count; the change that follows has to be painted
    // at once, which makes the count 2.
    grid->EndUpdate();  // one too many does nothing
    grid->SetCell(1, 1, "again");
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 2) << "painting again after the batch";
    grid->viewport()->removeEventFilter(&counter);
}

TEST_F(GridTest, PaintsHeadersColoursAndGridLines) {
    const char* headers[] = {"", "日期", "本次金额", "单价", "加油地点"};
    grid->SetRowCount(6);
    grid->SetColumnCount(5);
    grid->SetFixedRowCount(1);
    grid->SetFixedColumnCount(1);
    grid->SetGridLineColour(0xC0C0C0);
    grid->SetBackgroundColour(0xFFFFFF);
    for (int c = 1; c < 5; ++c) grid->SetCell(0, c, headers[c]);
    for (int r = 1; r < 6; ++r) {
        grid->SetCell(r, 0, std::to_string(r));
        grid->SetCell(r, 1, "2024年3月" + std::to_string(r) + "日");
        grid->SetCell(r, 2, std::to_string(100 * r));
        grid->SetCell(r, 3, "7.15");
        grid->SetCell(r, 4, "中石化");
    }
    grid->SetColumnWidth(0, 40);
    grid->SetColumnWidth(1, 130);
    grid->SetColumnWidth(4, 120);
    grid->SetAlignment(0, 0, 5, 4, 2);
    grid->SetFontHeight(0, 0, 5, 4, 17);
    // 255 sets only the lowest byte and has to come out red, so these colours keep red in the low
    // byte. The greys have three equal bytes and would not show a swapped order.
    grid->SetTextColour(2, 1, 2, 4, 255);     // a red row
    grid->SetBackColour(3, 0, 3, 4, 0xC0C0C0);  // a grey row
    Show();
    QImage image = grid->grab().toImage();
    ASSERT_FALSE(image.isNull());
    image.save("/tmp/grid.png");

    // The image shows the whole grid widget with its frame, while CellRect answers in viewport
    // coordinates; this is the distance between the two.
    const QPoint offset = grid->viewport()->mapTo(grid, QPoint(0, 0));
    auto pixel = [&](int r, int c, int dx, int dy) {
        QRect rect = grid->CellRect(r, c).translated(offset);
        return image.pixelColor(rect.left() + dx, rect.top() + dy);
    };
    // Two pixels in from the corner lie clear of the grid lines and of the centred text, so they
    // show the plain background.
    EXPECT_EQ(pixel(3, 2, 2, 2), QColor(192, 192, 192));
    EXPECT_EQ(pixel(4, 2, 2, 2), QColor(255, 255, 255));
    const QRect cell = grid->CellRect(4, 2);
    // The line is drawn on the cell's last column of pixels. Row 4 has a white background, so grey
    // at this place can only be the line.
    EXPECT_EQ(pixel(4, 2, cell.width() - 1, 5), QColor(192, 192, 192));  // grid line
    // The red row's text is red somewhere in its cell.
    bool red = false;
    QRect redCell = grid->CellRect(2, 2).translated(offset);
    // Where the strokes fall depends on the font, so the whole cell is searched up to the first
    // red pixel. The limits leave room for smoothed edges, which mix the red with white.
    for (int y = redCell.top(); y <= redCell.bottom() && !red; ++y)
        for (int x = redCell.left(); x <= redCell.right() && !red; ++x) {
            QColor px = image.pixelColor(x, y);
            red = px.red() > 200 && px.green() < 80 && px.blue() < 80;
        }
    EXPECT_TRUE(red);
}

}  // namespace
