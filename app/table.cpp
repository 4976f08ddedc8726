// The table chooser, loading a table into the grid, adding rows, saving and
// leaving the program.
#include <algorithm>
#include <cmath>

#include "app/convert.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_error.h"
#include "runtime/dialogs.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/startup.h"

namespace ledger {

namespace {


// A field value as the grid shows it.
std::string ValueText(const DbValue& v) {
    switch (v.Type) {
    case DbKindText: return v.Bytes;
    case DbKindDouble: return NumberToText(v.Double);
    case DbKindFloat: return NumberToText(v.Float);
    case DbKindInt: return IntToText(v.Int);
    case DbKindShort: return IntToText(v.Short);
    case DbKindByte: return IntToText(v.Byte);
    case DbKindInt64: return NumberToText(double(v.Int64));
    default: rt::RuntimeError("数据或数组类型不匹配");
    }
}

}  // namespace

std::string ReadTextField(int32_t position) {
    const DbValue v = DbReadField(position);
    if (!v.IsText()) rt::RuntimeError("数据或数组类型不匹配");
    return v.Bytes;
}

void DisableEditingControls() {
    for (const char* unit : {"超级按钮删除", "超级按钮保存", "超级按钮添加", "编辑框字号", "调节器字号"}) {
        MainUnit(unit).SetDisabled(true);
    }
}

bool SelectVehicleList() {
    // The vehicle management window may have left the list open; then the
    // open is refused and the open one is used.
    const bool opened = DbOpen({VehicleListPath(), kVehicleListAlias});
    const int32_t openCode = DbLastError();
    if (DbSelect(kVehicleListAlias)) return true;
    rt::MessageBox(std::string("车辆列表 files.dat 无法打开：") + DbErrorText(opened ? DbLastError() : openCode));
    return false;
}

void ShowTableChooser(const rt::Event&) {
    rt::Unit& chooser = MainUnit("列表框1");
    chooser.ClearItems();
    if (SelectVehicleList()) {
        DbFirst();
        const int32_t n = DbRecordCount();
        for (int32_t i = 1; i <= n; ++i) {
            chooser.AddItem(ReadTextField(1));
            chooser.AddItem(ReadTextField(2));
            chooser.AddItem(ReadTextField(3));
            chooser.AddItem("-----------------------");
            DbSkip();
        }
        DbClose(kVehicleListAlias);
    }
    chooser.SetTop(196);
    chooser.SetLeft(144);
    chooser.SetVisible(true);
    HideCellEditors({});
}

void OpenTable(const rt::Event&) {
    GridWidget& grid = MainGrid();
    rt::Unit& chooser = MainUnit("列表框1");

    // Unsaved edits of the table still on screen are offered for saving
    // before that table is closed.
    if (Modified == 1 && MainUnit("高级表格1").Visible()) {
        OfferToSave();
        Modified = 0;
    }

    // The grid is painted once, and fitted to its texts, when it is full.
    GridUpdate batch(grid);
    DbClose(kTableAlias);
    grid.SetRowCount(1);
    const std::string line = chooser.ItemText(chooser.CurrentSelection());
    TableKind = TableKindOf(line);
    TableName = line;
    chooser.SetVisible(false);
    MainUnit("高级表格1").SetVisible(true);
    HideCellEditors({});

    DbOpen({TableFilePath(TableName), kTableAlias});
    // A table that cannot be opened shows as empty; nothing else is read.
    const bool open = DbSelect(kTableAlias);
    const int32_t fields = open ? DbFieldCount() : 0;
    grid.SetColumnCount(fields + 1);
    grid.SetRowCount((open ? DbRecordCount() : 0) + 1);
    grid.SetAlignment(0, 0, 0, fields, kCentred);
    grid.SetColumnWidth(0, 40);
    grid.SetColumnWidth(1, 130);
    for (int32_t j = 1; j <= fields; ++j) grid.SetCell(0, j, DbFieldName(j));
    // Edits and pastes take no more than a text field holds.
    for (int32_t j = 1; j <= fields; ++j) {
        const DbFieldDesc* field = DbResolveField(j).Field;
        if (field && field->Type == FieldText) grid.SetColumnTextLimit(j, field->TextLength);
    }
    if (open) DbFirst();

    const bool refuel = TableKind == kRefuelKind;
    const bool repair = TableKind == kRepairKind;
    const bool violation = TableKind == kViolationKind;
    if (refuel) {
        grid.SetColumnWidth(2, 60);
        for (int c : {6, 7, 8, 9}) grid.SetColumnWidth(c, 100);
        grid.SetColumnWidth(12, 340);
    } else if (repair) {
        grid.SetColumnWidth(2, 300);
        grid.SetColumnWidth(3, 700);
        grid.SetColumnWidth(4, 90);
    } else if (violation) {
        grid.SetColumnWidth(2, 300);
        grid.SetColumnWidth(3, 700);
        grid.SetColumnWidth(6, 60);
    }
    TakeGridBaseSizes();

    const int32_t records = open ? DbRecordCount() : 0;
    for (int32_t r = 1; r <= records; ++r) {
        grid.SetCell(r, 0, IntToText(r));
        for (int32_t j = 1; j <= fields; ++j) grid.SetCell(r, j, ValueText(DbReadField(j)));
        if (violation) grid.SetTextColour(r, 1, r, 6, grid.GetCell(r, 6) == "待办理" ? kPendingColour : 0);
        DbSkip();
    }

    ShowTableTotal();
    // The table just opened holds no change.
    MainUnit("超级按钮保存").SetDisabled(true);
    MainUnit("超级按钮删除").SetDisabled(false);
    MainUnit("超级按钮添加").SetDisabled(false);
    MainUnit("编辑框字号").SetDisabled(false);
    MainUnit("调节器字号").SetDisabled(false);
    grid.SetAlignment(0, 0, grid.RowCount() - 1, grid.ColumnCount() - 1, kCentred);
    const int height = int(std::trunc(TextToNumber(MainUnit("编辑框字号").Content())));
    grid.SetFontHeight(0, 0, grid.RowCount() - 1, grid.ColumnCount() - 1, height);
    // Wherever the table before was scrolled to.
    grid.ScrollToStart();
}

void ShowTableTotal() {
    rt::Unit& title = MainUnit("标签1");
    if (TableKind == kRefuelKind) {
        title.SetCaption(TableName);
        return;
    }
    const bool repair = TableKind == kRepairKind;
    const bool violation = TableKind == kViolationKind;
    double sum = 0;
    if (repair || violation) {
        const GridWidget& grid = MainGrid();
        for (int r = 1; r < grid.RowCount(); ++r) {
            if (grid.GetBackColour(r, 1) != kDeletedRowColour) sum += TextToNumber(grid.GetCell(r, 4));
        }
    }
    const char* prefix = repair ? "维修支出合计： " : violation ? "罚款合计： " : "";
    title.SetCaption(prefix + NumberToText(sum) + " 元");
}

void MarkModified(const rt::Event& e) {
    Modified = 1;
    MainUnit("超级按钮保存").SetDisabled(false);
    // An editor placed for the cell before the edit or paste is put away.
    HideCellEditors(e);
    // The figures of a refuelling row follow its amount, price and odometer
    // readings; pasted rows are reported from the top down, each once all
    // the pasted cells hold their text.  The rows below keep their figures.
    const bool input = e.Column == 3 || e.Column == 4 || e.Column == 8 || e.Column == 9;
    if (TableKind == kRefuelKind && input) RecalcRefuelFigures(e.Row);
    if (e.Column == 4) ShowTableTotal();
}

namespace {

// A row just added takes the look of the row above it (the header row for
// the first one): alignment and font height, and below a data row also its
// height and text colours (so a copied pending violation shows red), but not
// a deletion mark.  It comes into view as the focus row, in the focus column.
void ShowAddedRow(GridWidget& grid, int n) {
    for (int j = 0; j < grid.ColumnCount(); ++j) {
        grid.SetAlignment(n, j, n, j, grid.Alignment(n - 1, j));
        grid.SetFontHeight(n, j, n, j, grid.FontHeight(n - 1, j));
        if (n > 1) grid.SetTextColour(n, j, n, j, grid.TextColour(n - 1, j));
    }
    if (n > 1) grid.SetRowHeight(n, grid.RowHeight(n - 1));
    int column = grid.FocusColumn();
    if (column < grid.FixedColumnCount()) column = std::min(grid.FixedColumnCount(), grid.ColumnCount() - 1);
    grid.SetFocusCell(n, column);
}

}  // namespace

void AppendRow(const rt::Event&) {
    GridWidget& grid = MainGrid();
    MainUnit("列表框1").SetVisible(false);
    grid.InsertRow(std::string(), grid.RowCount());
    const int n = grid.RowCount() - 1;
    grid.SetCell(n, 1, TodayText());
    if (grid.RowCount() > 2) {
        const int p = n - 1;
        grid.SetCell(n, 0, NumberToText(TextToNumber(grid.GetCell(p, 0)) + 1));
        // Every column of the grid, whichever database is current now.
        const int fields = grid.ColumnCount() - 1;
        for (int j = 1; j <= fields; ++j) grid.SetCell(n, j, grid.GetCell(p, j));
        if (TableKind == kRefuelKind) {
            grid.SetCell(n, 8, grid.GetCell(p, 9));
            grid.SetCell(n, 9, NumberToText(TextToNumber(grid.GetCell(p, 9)) + 300));
        }
    } else {
        grid.SetCell(1, 0, "1");
    }
    ShowAddedRow(grid, n);
    Modified = 1;
    MainUnit("超级按钮保存").SetDisabled(false);
    ShowTableTotal();
}

bool SaveTable() {
    GridWidget& grid = MainGrid();
    MainUnit("列表框1").SetVisible(false);
    auto failed = [&](int32_t code) {
        rt::MessageBox("保存 " + TableName + " 失败：" + DbErrorText(code));
        return false;
    };
    // Only the table on screen is ever written.
    if (!DbSelect(kTableAlias)) return failed(DbLastError());
    if (!DbRemoveAll()) return failed(DbLastError());
    const bool refuel = TableKind == kRefuelKind;
    const bool textOnly = TableKind == kRepairKind || TableKind == kViolationKind;
    for (int i = 1; i < grid.RowCount(); ++i) {
        // A row marked deleted is never written.
        if (grid.GetBackColour(i, 1) == kDeletedRowColour) continue;
        if (!DbAppendBlank()) return failed(DbLastError());
        const int32_t fields = DbFieldCount();
        for (int32_t j = 1; j <= fields; ++j) {
            bool ok = true;
            if (refuel) {
                if (j < 3 || j == 12) ok = DbWriteField(j, grid.GetCell(i, j));
                else ok = DbWriteField(j, TextToNumber(grid.GetCell(i, j)));
            } else if (textOnly) {
                ok = DbWriteField(j, grid.GetCell(i, j));
            }
            if (!ok) return failed(DbLastError());
        }
    }
    MainUnit("超级按钮保存").SetDisabled(true);
    Modified = 0;
    return true;
}

void SaveButtonClicked(const rt::Event&) {
    SaveTable();
}

void OfferToSave() {
    if (Modified != 1 || !MainUnit("高级表格1").Visible()) return;
    const int answer = rt::MessageBox("    是否保存已作的修改？ . . .       ", rt::kMbYesNo, "数据已经被修改");
    if (answer == rt::kIdYes && SaveTable()) Modified = 0;
}

void ExitButtonClicked(const rt::Event& e) {
    ExitProgram(e);
}

void ExitProgram(const rt::Event&) {
    OfferToSave();
    MainWindow().Destroy();
}

}  // namespace ledger
