// The data files delivered with the program: their names and the layouts of
// the vehicle list and the violation catalogue.
#pragma once

#include <cstdint>

// Folder beside the program that holds every data file.
inline constexpr const char* kDataFolder = "Dbfshuju";
inline constexpr const char* kVehicleListFile = "files.dat";
inline constexpr const char* kCatalogueFile = "违章分类.dbf";

// The vehicle list: three text fields naming each vehicle's three tables.
// A table name is the vehicle name and an 8-byte kind, so a vehicle name may
// hold up to kVehicleListFieldLength - 8 bytes.
inline constexpr int32_t kVehicleListFieldLength = 72;
inline constexpr const char* kVehicleListFieldNames[3] = {"加油表", "维修表", "违章表"};

// The catalogue: one text field, three bytes of penalty points followed by
// the offence.
inline constexpr int32_t kCatalogueFieldLength = 256;
inline constexpr const char* kCatalogueFieldName = "违章行为";
