// The program's four windows as definitions: the start window (the ledger),
// the vehicle management window, the comparison window and the instructions
// window, with the start window's menu and the help text.
#pragma once

#include <string>

#include "runtime/form_def.h"

// Window names, by which rt::FindWindow finds a loaded window.
extern const char* const kStartWindowName;
extern const char* const kVehicleManagementWindowName;
extern const char* const kComparisonWindowName;
extern const char* const kInstructionsWindowName;

// The start window's hidden top menu item, whose items serve as the grid's
// context menu.
extern const char* const kFileMenuName;  // "文件"

const rt::WindowDef& StartWindowDef();
const rt::WindowDef& VehicleManagementWindowDef();
const rt::WindowDef& ComparisonWindowDef();
const rt::WindowDef& InstructionsWindowDef();

// The text of the instructions window (lines separated by CR LF).
const std::string& HelpText();

// Makes the runtime take the window pictures from those embedded in the
// program (nothing when the program is built without them).
void InstallFormPictures();
