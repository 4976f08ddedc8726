// The ledger's process-wide state, shared by the event handlers.
#pragma once

#include <string>
#include <vector>

#include "db/db_manager.h"

namespace ledger {

inline constexpr const char* kRefuelKind = "加油记录";
inline constexpr const char* kRepairKind = "维修记录";
inline constexpr const char* kViolationKind = "违章记录";

inline constexpr const char* kVehicleListAlias = "files";
inline constexpr const char* kTableAlias = "files1";
inline constexpr const char* kCatalogueAlias = "weizhangfl";

// 1 while the grid holds a change that has not been saved.
extern int Modified;
// Step (+1 or -1) of the latest press of the font-size spin.
extern int FontStep;
extern std::string TableKind;
extern std::string TableName;
extern std::string NewVehicleName;
extern std::string RepairTableName;
extern std::string ViolationTableName;

// The three table layouts; allocated at start-up, filled when the start
// window has been created, used when a vehicle is created.
extern std::vector<字段信息>* RefuelLayout;
extern std::vector<字段信息>* RepairLayout;
extern std::vector<字段信息>* ViolationLayout;

void AllocateLayouts();
void FillLayouts();
void FreeGlobals();

// Paths of the data files, from the program's directory.
std::string ProgramDirectory();
// Tests put the data elsewhere; empty: the program's own directory.
void SetProgramDirectoryForTesting(const std::string& folder);
std::string DataFolderPath();
std::string VehicleListPath();
std::string TableFilePath(const std::string& tableName);
// The catalogue is taken from the current directory.
std::string CataloguePath();

}  // namespace ledger
