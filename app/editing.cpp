// Editing the grid: the refuelling figures, the violation cell editors,
// deletion marks, the clipboard and the grid's menu.
#include <algorithm>
#include <cmath>

#include <QRect>

#include "app/convert.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "runtime/grid/grid_widget.h"

namespace ledger {

namespace {

// Cell numbers within this distance of a limit count as equal to it, so rounding noise does not
// decide a comparison.
constexpr double kTolerance = 1e-7;

}  // namespace

// ---------------------------------------------------------------------------
// Refuelling arithmetic

void RecalcRefuelRow(const rt::Event&) {
    MainUnit("列表框1").SetVisible(false);
    if (TableKind != kRefuelKind) return;
    GridWidget& grid = MainGrid();
    const int r = grid.FocusRow();
    const int c = grid.FocusColumn();

    // Fill-down of the clicked empty cell from the row above.
    if (r > 1) {
        const std::pair<int, int> pairs[] = {{2, 2}, {3, 3}, {4, 4}, {8, 9}, {12, 12}};
        for (auto [clicked, source] : pairs) {
            if (c == clicked && grid.GetCell(r, c).empty()) {
                grid.SetCell(r, c, grid.GetCell(r - 1, source));
                break;
            }
        }
    }
    RecalcRefuelFigures(r);
    // An amount filled down changes the totals of the rows below.
    ShowRefuelTotals();
}

namespace {

// Writes a cell only when its text changes, so that an unchanged figure
// costs no repaint.
void SetCellText(GridWidget& grid, int r, int c, const std::string& text) {
    if (grid.GetCell(r, c) != text) grid.SetCell(r, c, text);
}

}  // namespace

void RecalcRefuelFigures(int r) {
    RecalcRefuelFigures(MainGrid(), r);
}

void RecalcRefuelFigures(GridWidget& grid, int r) {
    if (r < 1 || r >= grid.RowCount()) return;
    // Each cell is read when its number is needed; a cell written here is
    // read back through the text it shows.
    auto num = [&](int col) { return TextToNumber(grid.GetCell(r, col)); };
    auto set = [&](int col, double v) { SetCellText(grid, r, col, FigureText(v)); };
    const double amount = num(3);
    if (amount > kTolerance) {
        set(5, Dec2(amount / num(4)));
        if (r > 1 && std::fabs(num(8)) <= kTolerance) grid.SetCell(r, 8, grid.GetCell(r - 1, 9));
    }
    const double odometer = num(8);
    if (odometer > kTolerance) {
        const double d = num(9) - odometer;
        set(10, Dec2(amount / d));
        set(11, Dec2(num(5) / d));
    }
}

bool IsMarkedDeleted(const GridWidget& grid, int r) {
    return grid.GetBackColour(r, 1) == kDeletedRowColour;
}

RefuelTotals AddToRefuelTotals(RefuelTotals before, double amount, double litres) {
    return {Dec2(before.money + FiniteOrZero(amount)), Dec2(before.litres + FiniteOrZero(litres))};
}

std::vector<RefuelTotals> RunningRefuelTotals(const GridWidget& grid) {
    std::vector<RefuelTotals> totals(size_t(std::max(grid.RowCount(), 1)));
    for (int r = 1; r < grid.RowCount(); ++r) {
        const RefuelTotals& above = totals[size_t(r - 1)];
        totals[size_t(r)] = IsMarkedDeleted(grid, r)
                                ? above
                                : AddToRefuelTotals(above, TextToNumber(grid.GetCell(r, 3)),
                                                    TextToNumber(grid.GetCell(r, 5)));
    }
    return totals;
}

void ShowRefuelTotals() {
    GridWidget& grid = MainGrid();
    const std::vector<RefuelTotals> totals = RunningRefuelTotals(grid);
    for (int r = 1; r < grid.RowCount(); ++r) {
        if (IsMarkedDeleted(grid, r)) continue;
        SetCellText(grid, r, 6, FigureText(totals[size_t(r)].money));
        SetCellText(grid, r, 7, FigureText(totals[size_t(r)].litres));
    }
}

RefuelFiguresToStore::RefuelFiguresToStore(const GridWidget& grid) : m_grid(grid) {}

double RefuelFiguresToStore::Stored(int r, int c) const {
    if (r < 1 || r >= m_grid.RowCount()) return 0;
    if (m_totals.empty()) m_totals = RunningRefuelTotals(m_grid);
    if (c == 6) return FiniteOrZero(m_totals[size_t(r)].money);
    if (c == 7) return FiniteOrZero(m_totals[size_t(r)].litres);
    return FigureValue(m_grid.GetCell(r, c));
}

// ---------------------------------------------------------------------------
// Violation cell editors

void ShowViolationState(GridWidget& grid, int r) {
    const uint32_t colour = grid.GetCell(r, 6) == "待办理" ? kPendingColour : 0;
    for (int c = 1; c <= 6; ++c) {
        // A row already in its colour is not painted again.
        if (grid.TextColour(r, c) != colour) {
            grid.SetTextColour(r, 1, r, 6, colour);
            return;
        }
    }
}

namespace {

// The width of a closed offence or state list, as designed.
constexpr int kClosedListWidth = 21;

// Where the focus cell shows on screen, in the start window's coordinates,
// less the cell's own grid lines on its right and at its bottom: the room an
// editor of the cell has.  Empty when none of the cell shows.
QRect FocusCellRoom() {
    GridWidget& grid = MainGrid();
    const int r = grid.FocusRow();
    const int c = grid.FocusColumn();
    const QRect room = grid.VisibleCellRect(r, c) & grid.CellRect(r, c).adjusted(0, 0, -1, -1);
    if (room.isEmpty()) return QRect();
    const rt::Unit& gridUnit = MainUnit("高级表格1");
    const QPoint viewport = grid.viewport()->geometry().topLeft();
    return room.translated(gridUnit.Left() + viewport.x(), gridUnit.Top() + viewport.y());
}

// Stands the editor at the right-hand end of the room, over its whole
// height, keeping the editor's width.
void StandAtEnd(rt::Unit& editor, const QRect& room) {
    editor.SetLeft(room.right() + 1 - editor.Width());
    editor.SetTop(room.top());
    editor.SetHeight(room.height());
}

// An opened list spans the room of its cell; a closed one goes back to the
// cell's end at its narrow width.
void WidenOverFocusCell(rt::Unit& combo) {
    const QRect room = FocusCellRoom();
    if (room.isEmpty()) return;
    combo.SetLeft(room.left());
    combo.SetWidth(room.width());
}

// A list that closes goes back to the end of its cell, and the keys go back
// to the grid, so that the arrow keys move between rows again.
void NarrowAtFocusCellEnd(rt::Unit& combo) {
    combo.SetWidth(kClosedListWidth);
    const QRect room = FocusCellRoom();
    if (!room.isEmpty()) StandAtEnd(combo, room);
    MainGrid().setFocus();
}

}  // namespace

void PlaceCellEditor(const rt::Event&) {
    if (TableKind != kViolationKind) return;
    GridWidget& grid = MainGrid();
    const int c = grid.FocusColumn();
    // The editor stands within its cell as the cell is on screen, at the
    // font size and the scrolling of the moment: the cell is scrolled into
    // view first (which puts every editor away).
    const bool editing = c == 3 || c == 5 || c == 6;
    if (editing) grid.ScrollIntoView(grid.FocusRow(), c);
    const QRect room = editing ? FocusCellRoom() : QRect();
    auto place = [&](const char* name, int column) {
        rt::Unit& editor = MainUnit(name);
        const bool here = c == column && !room.isEmpty();
        if (here) StandAtEnd(editor, room);
        editor.SetVisible(here);
    };
    place("组合框违章", 3);
    place("调节器1", 5);
    place("组合框1", 6);
}

void PickViolationBehaviour(const rt::Event&) {
    GridWidget& grid = MainGrid();
    rt::Unit& combo = MainUnit("组合框违章");
    const int r = grid.FocusRow();
    // The first three bytes of the item are the points and the offence starts at byte 4, so one
    // choice fills columns 3 and 5.
    const std::string item = combo.ItemText(combo.CurrentSelection());
    grid.SetCell(r, 3, MiddlePart(item, 4, 200));
    grid.SetCell(r, 5, LeftPart(item, 3));
    // This text and the one compared in PickViolationState must match the items given to 组合框1 in
    // the start window.
    grid.SetCell(r, 6, "待办理");
    grid.SetTextColour(r, 1, r, 6, kPendingColour);
    Modified = 1;
    MainUnit("超级按钮保存").SetDisabled(false);
    combo.SetVisible(false);
}

void PickViolationState(const rt::Event&) {
    GridWidget& grid = MainGrid();
    rt::Unit& combo = MainUnit("组合框1");
    const int r = grid.FocusRow();
    grid.SetCell(r, 6, combo.ItemText(combo.CurrentSelection()));
    // The colour covers columns 1 to 6 and follows the text now in the cell: black for a settled
    // violation, the pending colour for any other state.
    grid.SetTextColour(r, 1, r, 6, grid.GetCell(r, 6) == "已消除" ? 0 : kPendingColour);
    combo.SetVisible(false);
    Modified = 1;
    MainUnit("超级按钮保存").SetDisabled(false);
}

void StepPenaltyPoints(const rt::Event& e) {
    GridWidget& grid = MainGrid();
    const int r = grid.FocusRow();
    const int c = grid.FocusColumn();
    grid.SetCell(r, c, NumberToText(TextToNumber(grid.GetCell(r, c)) + e.Step));
    if (TextToNumber(grid.GetCell(r, c)) - 1 < -kTolerance) grid.SetCell(r, c, "12");
    if (TextToNumber(grid.GetCell(r, c)) - 12 > kTolerance) grid.SetCell(r, c, "");
    if (grid.HasCell(r, c)) RecordTableChange();
    // The step acts on the focus cell, which may be a fine.
    if (c == 4) ShowTableTotal();
}

void WidenBehaviourEditor(const rt::Event&) {
    WidenOverFocusCell(MainUnit("组合框违章"));
}

void NarrowBehaviourEditor(const rt::Event&) {
    NarrowAtFocusCellEnd(MainUnit("组合框违章"));
}

void WidenStateEditor(const rt::Event&) {
    WidenOverFocusCell(MainUnit("组合框1"));
}

void NarrowStateEditor(const rt::Event&) {
    NarrowAtFocusCellEnd(MainUnit("组合框1"));
}

// The editors are units of the window, not of the grid, so they would stay behind when the wheel
// moves the cells.
void HideCellEditors(const rt::Event&) {
    MainUnit("组合框1").SetVisible(false);
    MainUnit("组合框违章").SetVisible(false);
    MainUnit("调节器1").SetVisible(false);
}

void HideCellEditorsOnGridWheel(const rt::Event& e) {
    HideCellEditors(e);
}

void HideCellEditorsOnFocusMove(const rt::Event& e) {
    HideCellEditors(e);
}

// ---------------------------------------------------------------------------
// Deletion marks, clipboard and the grid's menu

namespace {

// The shortcuts and 恢复 stay in reach while no table is shown; they act
// only on the grid on screen.
bool GridShown() {
    return MainUnit("高级表格1").Visible();
}

// A row of the table below the header row.
bool IsDataRow(int r) {
    const GridWidget& grid = MainGrid();
    return r >= grid.FixedRowCount() && r < grid.RowCount();
}

}  // namespace

void MarkRowDeleted(const rt::Event&) {
    if (!GridShown()) return;
    GridWidget& grid = MainGrid();
    const int r = grid.FocusRow();
    // Only a row whose mark turns changes what a save writes.
    const bool change = IsDataRow(r) && grid.GetBackColour(r, 0) != kDeletedRowColour;
    grid.SetBackColour(r, 0, r, grid.ColumnCount() - 1, kDeletedRowColour);
    if (change) RecordTableChange();
    MainUnit("超级按钮恢复").SetDisabled(false);
    ShowTableTotal();
    // A row marked deleted counts in no running total.
    if (TableKind == kRefuelKind) ShowRefuelTotals();
}

void DeleteButtonClicked(const rt::Event& e) {
    MarkRowDeleted(e);
}

void RestoreRow(const rt::Event&) {
    if (!GridShown()) return;
    GridWidget& grid = MainGrid();
    const int r = grid.FocusRow();
    const bool change = IsDataRow(r) && grid.GetBackColour(r, 0) == kDeletedRowColour;
    grid.SetBackColour(r, 0, r, grid.ColumnCount() - 1, kNormalRowColour);
    if (change) RecordTableChange();
    ShowTableTotal();
    if (TableKind == kRefuelKind) ShowRefuelTotals();
}

void RestoreButtonClicked(const rt::Event& e) {
    RestoreRow(e);
}

void CopyCells(const rt::Event&) {
    MainGrid().Copy();
}

void PasteCells(const rt::Event&) {
    MainGrid().Paste();
}

void SelectAllAndCopy(const rt::Event&) {
    if (!GridShown()) return;
    GridWidget& grid = MainGrid();
    grid.SetFixedRowCount(0);
    grid.SetFixedColumnCount(0);
    grid.SelectAll();
    grid.Copy();
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
}

void ShowGridMenu(const rt::Event&) {
    // The name must equal kFileMenuName, the caption of the start window's hidden menu.
    MainWindow().PopupMenu("文件");
}

// Pressing does nothing; the menu opens on release. The handler exists because the grid's event
// list names it.
void OnGridRightButtonDown(const rt::Event&) {}

}  // namespace ledger
