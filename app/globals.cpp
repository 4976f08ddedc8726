/*
 * Holds the state the event handlers share and builds the paths of the data files. The layouts
 * depend on the order of calls: AllocateLayouts creates them with blank fields, FillLayouts gives
 * those fields names, types and lengths, and FreeGlobals deletes them at exit. Each data path is
 * built on ProgramDirectory, so a folder set for tests moves them together, except CataloguePath,
 * which starts from the current directory.
 */
#include "app/globals.h"

#include "app/data_files.h"
#include "platform/system.h"
#include "runtime/startup.h"

namespace ledger {

int Modified = 0;
int FontStep = 0;
std::string TableKind;
std::string TableName;
std::string NewVehicleName;
std::string RepairTableName;
std::string ViolationTableName;

std::vector<字段信息>* RefuelLayout = nullptr;
std::vector<字段信息>* RepairLayout = nullptr;
std::vector<字段信息>* ViolationLayout = nullptr;

void AllocateLayouts() {
    RefuelLayout = new std::vector<字段信息>(12);
    RepairLayout = new std::vector<字段信息>(4);
    ViolationLayout = new std::vector<字段信息>(6);
}

namespace {

// Indexes the layout without a bounds check, so the list must not be longer than the vector
// AllocateLayouts made.
void Name(std::vector<字段信息>& layout, std::initializer_list<const char*> names) {
    size_t i = 0;
    for (const char* n : names) {
        layout[i].HasName = true;
        layout[i].Name = n;
        ++i;
    }
}

}  // namespace

void FillLayouts() {
    std::vector<字段信息>& refuel = *RefuelLayout;
    Name(refuel, {"日期", "油号", "本次金额", "单价", "加油量", "合计金额", "合计油量", "已驶里程", "预计里程",
                  "每公里价", "公里油耗", "加油地点"});
    // j counts fields from 1 as the database does: 1, 2 and 12 are text, 3 to 11 are doubles.
    // SaveTable writes refuelling rows by the same split, so change both together.
    for (int j = 1; j <= 12; ++j) refuel[size_t(j - 1)].Type = (j < 3 || j > 11) ? FieldText : FieldDouble;
    refuel[0].Length = 14;
    refuel[1].Length = 6;
    refuel[11].Length = 40;

    std::vector<字段信息>& repair = *RepairLayout;
    Name(repair, {"维修日期", "维修地点", "维修内容", "费用支出"});
    // The cost is stored as text too; OpenTable converts column 4 to a number when it adds up the
    // total.
    const int repairLengths[] = {14, 50, 200, 12};
    for (size_t i = 0; i < 4; ++i) {
        repair[i].Type = FieldText;
        repair[i].Length = repairLengths[i];
    }

    std::vector<字段信息>& violation = *ViolationLayout;
    Name(violation, {"违章日期", "违章地点", "违章行为", "罚款", "罚分", "状态"});
    const int violationLengths[] = {14, 50, 200, 10, 4, 6};
    for (size_t i = 0; i < 6; ++i) {
        violation[i].Type = FieldText;
        violation[i].Length = violationLengths[i];
    }
}

void FreeGlobals() {
    TableKind.clear();
    TableName.clear();
    NewVehicleName.clear();
    RepairTableName.clear();
    ViolationTableName.clear();
    delete RefuelLayout;
    delete RepairLayout;
    delete ViolationLayout;
    RefuelLayout = RepairLayout = ViolationLayout = nullptr;
}

namespace {

std::string& ProgramDirectoryOverride() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string ProgramDirectory() {
    const std::string& folder = ProgramDirectoryOverride();
    return folder.empty() ? rt::ProgramDirectory() : folder;
}

void SetProgramDirectoryForTesting(const std::string& folder) {
    ProgramDirectoryOverride() = folder;
}

std::string DataFolderPath() {
    return ProgramDirectory() + plat::kPathSeparator + kDataFolder;
}

std::string VehicleListPath() {
    return DataFolderPath() + plat::kPathSeparator + kVehicleListFile;
}

std::string TableFilePath(const std::string& tableName) {
    return DataFolderPath() + plat::kPathSeparator + tableName + ".dat";
}

std::string CataloguePath() {
    return plat::GetCurrentDirectory() + plat::kPathSeparator + kDataFolder + plat::kPathSeparator + kCatalogueFile;
}

}  // namespace ledger
