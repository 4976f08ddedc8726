// The table chooser, loading a table into the grid, adding rows, saving and
// leaving the program.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "app/convert.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_error.h"
#include "db/table_replace.h"
#include "platform/file.h"
#include "runtime/dialogs.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/startup.h"

namespace ledger {

namespace {

// The line of the table chooser that stands between two vehicles.
constexpr const char* kChooserSeparator = "-----------------------";
// The alias of a table's new copy while a rewrite fills it.
constexpr const char* kNewCopyAlias = "newcopy";

// A field value as the grid shows it.
std::string ValueText(const DbValue& v) {
    switch (v.Type) {
    case DbKindText: return v.Bytes;
    // A figure saved as no finite number shows empty.
    case DbKindDouble: return FigureText(v.Double);
    case DbKindFloat: return FigureText(v.Float);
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

void RemoveCopiesLeftBehind() {
    plat::DeleteFile(DbReplacementPath(VehicleListPath()));
    if (!DbOpen({VehicleListPath(), kVehicleListAlias}) || !DbSelect(kVehicleListAlias)) return;
    DbFirst();
    const int32_t n = DbRecordCount();
    const int32_t fields = std::min<int32_t>(3, DbFieldCount());
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t f = 1; f <= fields; ++f) {
            const DbValue table = DbReadField(f);
            if (table.IsText()) plat::DeleteFile(DbReplacementPath(TableFilePath(table.Bytes)));
        }
        DbSkip();
    }
    DbClose(kVehicleListAlias);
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
            chooser.AddItem(kChooserSeparator);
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
    const std::string line = chooser.ItemText(chooser.CurrentSelection());
    // The line between two vehicles names no table: it opens nothing.
    if (line == kChooserSeparator || line.empty()) return;

    // Unsaved changes of the table still on screen are offered for saving
    // before that table is closed; when that save fails, it stays.
    if (!OfferToSave()) {
        chooser.SetVisible(false);
        return;
    }

    // The grid is painted once, and fitted to its texts, when it is full.
    GridUpdate batch(grid);
    DbClose(kTableAlias);
    grid.SetRowCount(1);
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
        if (violation) ShowViolationState(grid, r);
        DbSkip();
    }

    ShowTableTotal();
    // The table just opened holds no change.
    ClearTableChange();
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

void RecordTableChange() {
    Modified = 1;
    MainUnit("超级按钮保存").SetDisabled(false);
}

void ClearTableChange() {
    Modified = 0;
    MainUnit("超级按钮保存").SetDisabled(true);
}

namespace {

// The cells reported so far of the change being reported.
std::vector<std::pair<int, int>>& ReportedCells() {
    static std::vector<std::pair<int, int>> cells;
    return cells;
}

// Brings up to date what follows from the cells of one edit, paste or
// Delete: the figures of the refuelling rows whose amount, price or odometer
// readings changed and every row's running totals, the colours of violation
// rows whose state changed, the panel's sum of the costs or fines.
void FollowChangedCells(const std::vector<std::pair<int, int>>& cells) {
    GridWidget& grid = MainGrid();
    const bool refuel = TableKind == kRefuelKind;
    const bool violation = TableKind == kViolationKind;
    bool totals = false;
    bool sum = false;
    int computed = -1;
    for (const auto& [r, c] : cells) {
        if (r < 1 || !grid.HasCell(r, c)) continue;
        if (refuel) {
            const bool input = c == 3 || c == 4 || c == 8 || c == 9;
            // A pasted row's cells come together: its figures once.
            if (input && r != computed) {
                RecalcRefuelFigures(grid, r);
                computed = r;
            }
            totals = totals || input || c == 5;
        } else if (violation && c == 6) {
            ShowViolationState(grid, r);
        }
        sum = sum || c == 4;
    }
    if (totals) ShowRefuelTotals();
    if (sum) ShowTableTotal();
}

}  // namespace

void MarkModified(const rt::Event& e) {
    // A paste or a Delete on a selection reports each of its cells on its
    // own; what they change is brought up to date once, at the last.
    const GridWidget* grid = e.Sender ? e.Sender->Grid() : nullptr;
    const int toFollow = (grid ? *grid : MainGrid()).EditReportsToFollow();
    std::vector<std::pair<int, int>>& reported = ReportedCells();
    if (reported.empty()) reported.reserve(size_t(toFollow) + 1);
    reported.emplace_back(e.Row, e.Column);
    if (toFollow > 0) return;
    std::vector<std::pair<int, int>> cells;
    cells.swap(reported);
    RecordTableChange();
    // An editor placed for the cell before the edit or paste is put away.
    HideCellEditors(e);
    FollowChangedCells(cells);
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
            grid.SetCell(n, 9, FigureText(TextToNumber(grid.GetCell(p, 9)) + 300));
        }
    } else {
        grid.SetCell(1, 0, "1");
    }
    ShowAddedRow(grid, n);
    RecordTableChange();
    ShowTableTotal();
}

int32_t RewriteOpenTable(const char* alias, const std::function<bool()>& fill, bool& inUse, bool& renamed) {
    inUse = false;
    renamed = false;
    const int32_t at = DbManager().IndexOf(alias);
    CRecordDb* db = at >= 0 ? DbManager().Databases[size_t(at)].get() : nullptr;
    if (!db || db->Alias != alias) return DbErrNoSuchDatabase;
    // Another program reading the file would go on reading the old one.
    if (DbOpenElsewhere(*db)) {
        inUse = true;
        return DbErrSharingViolation;
    }
    const std::string path = db->FullPath;
    const std::string copy = DbReplacementPath(path);
    auto giveUp = [&](int32_t code) {
        DbClose(kNewCopyAlias);
        // What a failure leaves of the copy goes now, or at the next start.
        plat::DeleteFile(copy);
        return code;
    };
    if (int32_t rc = DbCreateReplacement(*db)) return giveUp(rc);
    // The copy is the rewrite's alone until it is renamed: exclusive, and
    // without record locks.
    if (!DbOpen({copy, kNewCopyAlias, DbValue(), 4}) || !DbSelect(kNewCopyAlias)) return giveUp(DbLastError());
    if (!fill()) return giveUp(DbLastError());
    DbClose(kNewCopyAlias);
    const int32_t rc = DbPutReplacementInPlace(path, &renamed);
    if (!renamed) return giveUp(rc);
    // The old open still reads the file that was replaced.
    DbClose(alias);
    if (!DbOpen({path, alias})) return rc != DbOk ? rc : DbLastError();
    return rc;
}

bool SaveTable() {
    GridWidget& grid = MainGrid();
    MainUnit("列表框1").SetVisible(false);
    const bool refuel = TableKind == kRefuelKind;
    const bool textOnly = TableKind == kRepairKind || TableKind == kViolationKind;
    const RefuelFiguresToStore figures(grid);
    // Every kept row into the table's new copy, which then replaces it.
    auto writeRows = [&] {
        for (int i = 1; i < grid.RowCount(); ++i) {
            // A row marked deleted is never written.
            if (grid.GetBackColour(i, 1) == kDeletedRowColour) continue;
            if (!DbAppendBlank()) return false;
            const int32_t fields = DbFieldCount();
            for (int32_t j = 1; j <= fields; ++j) {
                bool ok = true;
                if (refuel) {
                    if (j < 3 || j == 12) ok = DbWriteField(j, grid.GetCell(i, j));
                    else ok = DbWriteField(j, figures.Stored(i, j));
                } else if (textOnly) {
                    ok = DbWriteField(j, grid.GetCell(i, j));
                }
                if (!ok) return false;
            }
        }
        return true;
    };
    // Only the table on screen is ever written.
    bool inUse = false;
    bool renamed = false;
    const int32_t rc = RewriteOpenTable(kTableAlias, writeRows, inUse, renamed);
    if (inUse) {
        rt::MessageBox("无法保存 " + TableName + ".dat：文件正在被其他程序使用。修改仍在表格中，请关闭那个程序后再保存。");
        return false;
    }
    // A failure keeps the changes on screen, to be saved again.
    if (rc != DbOk) {
        rt::MessageBox("保存 " + TableName + " 失败：" + DbErrorText(rc));
        return false;
    }
    ClearTableChange();
    return true;
}

void SaveButtonClicked(const rt::Event&) {
    SaveTable();
}

bool OfferToSave() {
    if (Modified != 1 || !MainUnit("高级表格1").Visible()) return true;
    const int answer = rt::MessageBox("    是否保存已作的修改？ . . .       ", rt::kMbYesNo, "数据已经被修改");
    return answer != rt::kIdYes || SaveTable();
}

void ExitButtonClicked(const rt::Event& e) {
    ExitProgram(e);
}

void ExitProgram(const rt::Event&) {
    // A save that was asked for and failed keeps the program open.
    if (OfferToSave()) MainWindow().Destroy();
}

}  // namespace ledger
