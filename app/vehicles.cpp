// Creating vehicles, the vehicle management window, deleting vehicles, and
// the cost comparison window.
#include <array>
#include <cmath>
#include <vector>

#include "app/convert.h"
#include "app/data_files.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "db/db_error.h"
#include "db/record_db.h"
#include "db/table_replace.h"
#include "platform/file.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/startup.h"
#include "runtime/grid/grid_widget.h"

namespace ledger {

namespace {


// Text is converted, so a numeric column stored as text still counts; a value of another kind
// gives 0.
double NumberOf(const DbValue& v) {
    switch (v.Type) {
    case DbKindDouble: return v.Double;
    case DbKindText: return TextToNumber(v.Bytes);
    default: return 0.0;
    }
}

// The file name of a table as the user knows it.
std::string TableFileName(const std::string& table) {
    return table + ".dat";
}

// The database open as the table on screen ("files1"), or nullptr.
const CRecordDb* TableOnScreen() {
    const int32_t at = DbManager().IndexOf(kTableAlias);
    if (at < 0) return nullptr;
    const CRecordDb* db = DbManager().Databases[size_t(at)].get();
    return db->Alias == kTableAlias ? db : nullptr;
}

// The grid is taken away: the table on screen goes with it, so that nothing
// acts on a table that is not shown.  Its file is closed, the editing
// controls and the font size are out of use until a table is opened, and
// the panel names no table.  The save question has been asked before.
void CloseTableOnScreen() {
    if (TableOnScreen()) DbClose(kTableAlias);
    MainUnit("高级表格1").SetVisible(false);
    PutCellEditorsAway();
    ClearTableChange();
    DisableEditingControls();
    MainUnit("标签1").SetCaption("");
}

// The vehicle's data is about to go: when the table on screen is one of its
// three, close it without a save question, so that its file can be deleted
// or replaced.
void CloseTableOfVehicle() {
    const CRecordDb* db = TableOnScreen();
    if (!db) return;
    const std::string open = plat::GetFullPathName(db->FullPath);
    bool ours = false;
    for (const std::string* table : {&TableName, &RepairTableName, &ViolationTableName}) {
        ours = ours || open == plat::GetFullPathName(TableFilePath(*table));
    }
    if (!ours) return;
    CloseTableOnScreen();
}

// Each table is made as a new file beside its place and put there in one
// step, so that an existing table (新建 over a vehicle of that name) keeps
// its rows until its empty successor is whole on disk.
// Answers whether all three tables are in place.
bool CreateTables() {
    CloseTableOfVehicle();
    bool made = true;
    const std::pair<const std::string*, const std::vector<字段信息>*> tables[] = {
        {&TableName, RefuelLayout}, {&RepairTableName, RepairLayout}, {&ViolationTableName, ViolationLayout}};
    for (const auto& [table, layout] : tables) {
        const std::string path = TableFilePath(*table);
        // Another program reading the table would go on reading the old file.
        if (plat::FileInUse(path)) {
            rt::MessageBox("无法建立 " + TableFileName(*table) + "：文件正在被其他程序使用。");
            made = false;
            continue;
        }
        const std::string copy = DbReplacementPath(path);
        int32_t rc = DbCreate(copy, *layout) ? DbOk : DbLastError();
        bool renamed = false;
        if (rc == DbOk) rc = DbPutReplacementInPlace(path, &renamed);
        if (!renamed) plat::DeleteFile(copy);
        if (rc != DbOk) {
            rt::MessageBox("无法建立 " + TableFileName(*table) + "：" + DbErrorText(rc));
            // A table in place whose folder only could not be flushed counts.
            if (!renamed) made = false;
        }
    }
    return made;
}

// The three table names of one vehicle, as the vehicle list holds them.
using TableNames = std::array<std::string, 3>;

TableNames TableNamesOf(const std::string& vehicle) {
    return {vehicle + kRefuelKind, vehicle + kRepairKind, vehicle + kViolationKind};
}

// The message of a vehicle that cannot be added or deleted ("建立", "删除")
// while another program has the vehicle list open.
void SayVehicleListInUse(const std::string& action, const std::string& name) {
    rt::MessageBox("无法" + action + " " + name + "：车辆列表 files.dat 正在被其他程序使用。");
}

// Whether another program has the vehicle list, open here as "files", open
// too: it would go on reading the old list after a rewrite.
bool VehicleListOpenElsewhere() {
    const int32_t at = DbManager().IndexOf(kVehicleListAlias);
    return at >= 0 && DbOpenElsewhere(*DbManager().Databases[size_t(at)]);
}

// Rewrites the vehicle list, open as "files", as one step to hold `vehicles`
// in that order.  A failure is told in a message that begins "无法" +
// `action` + " " + `name`; answers whether the new list is in place.
bool RewriteVehicleList(const std::vector<TableNames>& vehicles, const std::string& action,
                        const std::string& name) {
    auto writeList = [&] {
        for (const TableNames& names : vehicles) {
            if (!DbAppendBlank() || !DbWriteField(1, names[0]) || !DbWriteField(2, names[1]) ||
                !DbWriteField(3, names[2])) {
                return false;
            }
        }
        return true;
    };
    bool inUse = false;
    bool renamed = false;
    const int32_t rc = RewriteOpenTable(kVehicleListAlias, writeList, inUse, renamed);
    if (inUse) {
        SayVehicleListInUse(action, name);
        return false;
    }
    if (!renamed) {
        rt::MessageBox("无法" + action + " " + name + "：改写车辆列表 files.dat 失败：" + DbErrorText(rc));
        return false;
    }
    // The list is in place; only making sure of it on disk failed.
    if (rc != DbOk) rt::MessageBox(std::string("车辆列表 files.dat 已改写，但未能确认已写入磁盘：") + DbErrorText(rc));
    return true;
}

// The vehicle list, open as "files" and current, is rewritten with the
// vehicle NewVehicleName added at its end, as one step.  Answers whether
// the new list is in place.
bool AddToVehicleList() {
    std::vector<TableNames> listed;
    DbFirst();
    const int32_t n = DbRecordCount();
    for (int32_t i = 1; i <= n; ++i) {
        listed.push_back({ReadTextField(1), ReadTextField(2), ReadTextField(3)});
        DbSkip();
    }
    listed.push_back({TableName, RepairTableName, ViolationTableName});
    return RewriteVehicleList(listed, "建立", NewVehicleName);
}

// Writes into the current record of the current database, so the caller must have selected the
// vehicle list and stand on the right record.
void WriteTableNames() {
    DbWriteField(1, TableName);
    DbWriteField(2, RepairTableName);
    DbWriteField(3, ViolationTableName);
}

// Vehicle "A" gives "A加油记录", "A维修记录" and "A违章记录". TableName is also the name SaveTable shows and
// OpenTable sets, so this replaces the name of the table last opened.
void NameTables(const std::string& vehicle) {
    TableName = vehicle + kRefuelKind;
    RepairTableName = vehicle + kRepairKind;
    ViolationTableName = vehicle + kViolationKind;
}

}  // namespace

std::string VehicleNameProblem(const std::string& name) {
    if (name == "." || name == "..") return "车辆名称不能是“.”或“..”。";
    // Bytes that are no code page 936 text cannot be turned into a file name.
    if (!plat::GbkToUtf8(name)) return "车辆名称含有不成字的字节（不是有效的 GBK 文字），不能用在文件名中。";
    // The walk goes by character, not by byte: the second byte of a GBK character can equal an
    // ASCII sign such as the backslash (0x5C) and must not be refused for it.
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            ++i;  // the second byte belongs to the character
            continue;
        }
        if (c < 0x20 || c == 0x7f || std::string_view("\\/<>:\"|?*").find(char(c)) != std::string_view::npos) {
            return "车辆名称不能含有控制字符或 \\ / : * ? \" < > | 这些字符，它们不能用在文件名中。";
        }
    }
    // The list field holds the name plus a kind suffix of four characters, eight bytes in GBK. A
    // field of 50 bytes would leave 42 for the name, which the message also gives as 21 two-byte
    // characters.
    const size_t longest = size_t(kVehicleListFieldLength) - 8;
    if (name.size() > longest) {
        return "车辆名称太长：最多 " + std::to_string(longest) + " 个字节（" + std::to_string(longest / 2) +
               " 个汉字）。";
    }
    return {};
}

void NewVehicle(const rt::Event&) {
    MainUnit("列表框1").SetVisible(false);
    // The table on screen stays there, and its changes with it, until the
    // name is taken.
    if (!OfferToSave()) return;

    std::string name;
    if (!rt::InputBox("请输入车辆的名称或车牌号", "建立一个新的汽车加油记录文件", name)) return;
    NewVehicleName = name;
    // The name becomes part of file names: refuse what cannot be one.
    const std::string problem = VehicleNameProblem(NewVehicleName);
    if (!problem.empty()) {
        rt::MessageBox(problem);
        return;
    }

    CloseTableOnScreen();
    if (!SelectVehicleList()) return;
    DbFirst();
    const std::string refuelName = NewVehicleName + kRefuelKind;
    bool found = false;
    const int32_t n = DbRecordCount();
    for (int32_t i = 1; i <= n; ++i) {
        if (ReadTextField(1) == refuelName) {
            found = true;
            break;
        }
        DbSkip();
    }
    NameTables(NewVehicleName);
    if (found) {
        const std::string question = NewVehicleName +
                                     " 已经存在，是否要覆盖 . . .       \r\n\r\n  警告：如果选择覆盖，以前的数据将全部消失！";
        if (rt::MessageBox(question, rt::kMbYesNo, "信息：") == rt::kIdYes) {
            WriteTableNames();
            CreateTables();
        }
    } else if (VehicleListOpenElsewhere()) {
        // Refused before any of the vehicle's tables is made.
        SayVehicleListInUse("建立", NewVehicleName);
    } else if (CreateTables()) {
        AddToVehicleList();
    }
    DbClose(kVehicleListAlias);
}

void ShowVehicleManagement(const rt::Event&) {
    if (!OfferToSave()) return;
    CloseTableOnScreen();
    MainUnit("列表框1").SetVisible(false);
    rt::LoadWindowModal(VehicleManagementWindowDef());
}

void FillVehicleList(const rt::Event& e) {
    GridWidget& grid = *(*e.Win)["高级表格管理"].Grid();
    grid.SetColumnWidth(1, 300);
    grid.SetAlignment(0, 0, grid.RowCount(), 0, kCentred);
    grid.SetCell(0, 1, "汽车名称");
    if (!SelectVehicleList()) {
        grid.SetRowCount(1);  // no vehicle rows
        return;
    }
    const int32_t n = DbRecordCount();
    // One row more than there are vehicles, for the header: three vehicles make four rows, with
    // record i in row i.
    grid.SetRowCount(n + 1);
    DbFirst();
    for (int32_t i = 1; i <= n; ++i) {
        grid.SetCell(i, 0, IntToText(i));
        // DeleteVehicle reads this cell and appends the kind suffixes to it, so it must hold the
        // bare vehicle name.
        grid.SetCell(i, 1, VehicleNameOf(ReadTextField(1)));
        DbSkip();
    }
    // The list stays open for the deletions of this window.
}

void EnableDeleteVehicle(const rt::Event& e) {
    (*e.Win)["超级按钮删除车辆"].SetDisabled(false);
}

void DeleteVehicle(const rt::Event& e) {
    GridWidget& grid = *(*e.Win)["高级表格管理"].Grid();
    const int row = grid.FocusRow();
    if (row < 1 || row >= grid.RowCount()) return;  // not on a vehicle row
    const std::string name = grid.GetCell(row, 1);
    if (rt::MessageBox("   要删除 " + name + " 的记录吗？ . . .     \r\n\r\n    删除后的记录将无法恢复！", rt::kMbYesNo,
                       "信息：") != rt::kIdYes) {
        return;
    }
    if (rt::MessageBox("   确实要删除 " + name + " 的记录吗？ . . .     ", rt::kMbYesNo, "信息：") != rt::kIdYes) return;
    if (!SelectVehicleList()) return;

    // The vehicle list is rewritten first, as one step and in the grid's
    // order, and the tables are deleted only when it no longer names them:
    // a vehicle in the list always has its tables.
    std::vector<TableNames> kept;
    for (int i = 1; i < grid.RowCount(); ++i) {
        if (i != row) kept.push_back(TableNamesOf(grid.GetCell(i, 1)));
    }
    if (!RewriteVehicleList(kept, "删除", name)) return;

    NameTables(name);
    CloseTableOfVehicle();
    for (const std::string* table : {&TableName, &RepairTableName, &ViolationTableName}) {
        const std::string path = TableFilePath(*table);
        if (!plat::DeleteFile(path) && plat::FileExists(path)) {
            rt::MessageBox("无法删除 " + TableFileName(*table) + "：文件正在使用中，或者没有删除它的权限。");
        }
    }
    grid.DeleteRow(row);
    DbSelect(kVehicleListAlias);
}

void ShowComparison(const rt::Event&) {
    if (!OfferToSave()) return;
    CloseTableOnScreen();
    rt::LoadWindowModal(ComparisonWindowDef());
}

void FillComparison(const rt::Event& e) {
    MainUnit("高级表格1").SetVisible(false);
    GridWidget& grid = *(*e.Win)["高级表格对比"].Grid();
    grid.SetColumnWidth(0, 45);
    grid.SetColumnWidth(1, 200);
    grid.SetCell(0, 1, "汽车名称");
    grid.SetCell(0, 2, "公里/单价(元)");
    grid.SetCell(0, 3, "公里/油耗(升)");
    if (!SelectVehicleList()) return;
    const int32_t count = DbRecordCount();
    grid.SetRowCount(count + 1);
    grid.SetAlignment(0, 0, count, 3, kCentred);
    DbFirst();
    const int32_t n = DbRecordCount();
    for (int32_t i = 1; i <= n; ++i) {
        TableName = ReadTextField(1);
        // A table that is open already (under "files1" or another alias)
        // refuses the open; the open one is read.
        const bool opened = DbOpen({TableFilePath(TableName), kTableAlias}) || DbLastError() == DbErrAlreadyOpen;
        const bool readable = opened && DbSelect(kTableAlias) && DbFieldCount() >= 9;
        grid.SetCell(i, 0, IntToText(i));
        grid.SetCell(i, 1, TableName);
        if (readable) {
            DbLast();
            const double money = NumberOf(DbReadField(6));
            const double litres = NumberOf(DbReadField(7));
            const double expected = NumberOf(DbReadField(9));
            // A figure that cannot be computed (no rows, no odometer
            // reading) stays empty, as for a table that cannot be read.
            auto figure = [](double q) { return std::isfinite(q) ? NumberToText(Dec2(q)) : std::string(); };
            grid.SetCell(i, 2, figure(money / expected));
            grid.SetCell(i, 3, figure(litres / expected));
        }
        if (opened) DbClose(kTableAlias);
        DbSelect(kVehicleListAlias);
        DbSkip();
    }
    DbClose(kVehicleListAlias);
}

}  // namespace ledger
