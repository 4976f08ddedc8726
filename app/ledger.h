// The ledger's event handlers and the routines they share.  Every handler
// runs on the GUI thread, inside an event of a window of the runtime.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/events.h"
#include "runtime/window.h"

class GridWidget;

namespace ledger {

// Colours of grid rows: a row marked deleted, a normal row, the text of a
// pending violation.
inline constexpr uint32_t kDeletedRowColour = 0xC0C0C0;
inline constexpr uint32_t kNormalRowColour = 0xFFFFFF;
inline constexpr uint32_t kPendingColour = 255;
// The grid's alignment code for centred text.
inline constexpr int kCentred = 2;

// The start window and its units.
rt::Window& MainWindow();
bool HasMainWindow();
rt::Unit& MainUnit(const char* name);
GridWidget& MainGrid();

// Entry and start window.
int StartProgram();
void InitMainWindow(const rt::Event& e);
void LayoutMainWindow(const rt::Event& e);
void HideTableChooser(const rt::Event& e);
void HideTableChooserOnPanel(const rt::Event& e);
// Esc in the start window: puts the table chooser away when it shows,
// otherwise closes the window as Esc does everywhere else.
void EscapeOnMainWindow(const rt::Event& e);

// Table chooser and display.
void ShowTableChooser(const rt::Event& e);
void OpenTable(const rt::Event& e);
// Shows at the top of the panel what belongs to the table on screen: its
// name for a refuelling table, otherwise the sum of the costs or fines of
// its rows that are not marked deleted (the rows a save writes).
void ShowTableTotal();

// Adding, saving and exit.
void MarkModified(const rt::Event& e);
void AppendRow(const rt::Event& e);
// True when the table was written completely.
bool SaveTable();
void SaveButtonClicked(const rt::Event& e);
void OfferToSave();
void ExitButtonClicked(const rt::Event& e);
void ExitProgram(const rt::Event& e);

// Refuelling arithmetic.
void RecalcRefuelRow(const rt::Event& e);
// Computes the derived figures of refuelling row r (litres, running totals,
// costs per kilometre) from its entered cells and the row above, as a click
// in the row does after its fill-down; a row that does not exist is left.
void RecalcRefuelFigures(int r);

// Violation cell editors.
void PlaceCellEditor(const rt::Event& e);
void PickViolationBehaviour(const rt::Event& e);
void PickViolationState(const rt::Event& e);
void StepPenaltyPoints(const rt::Event& e);
void WidenBehaviourEditor(const rt::Event& e);
void NarrowBehaviourEditor(const rt::Event& e);
void WidenStateEditor(const rt::Event& e);
void NarrowStateEditor(const rt::Event& e);
void HideCellEditors(const rt::Event& e);
void HideCellEditorsOnGridWheel(const rt::Event& e);
// The grid's focus cell moved: the editors no longer stand at it.
void HideCellEditorsOnFocusMove(const rt::Event& e);

// Deletion marks, clipboard and grid menu.
void MarkRowDeleted(const rt::Event& e);
void DeleteButtonClicked(const rt::Event& e);
void RestoreRow(const rt::Event& e);
void RestoreButtonClicked(const rt::Event& e);
void CopyCells(const rt::Event& e);
void PasteCells(const rt::Event& e);
void SelectAllAndCopy(const rt::Event& e);
void ShowGridMenu(const rt::Event& e);
void OnGridRightButtonDown(const rt::Event& e);

// Vehicles.
void NewVehicle(const rt::Event& e);
void ShowVehicleManagement(const rt::Event& e);
void FillVehicleList(const rt::Event& e);
void EnableDeleteVehicle(const rt::Event& e);
void DeleteVehicle(const rt::Event& e);
// Why a vehicle name cannot be used; empty when it can.
std::string VehicleNameProblem(const std::string& name);

// Comparison.
void ShowComparison(const rt::Event& e);
void FillComparison(const rt::Event& e);

// Font size, title colour, links, instructions.
void ApplyFontSize(const rt::Event& e);
void StepFontSize(const rt::Event& e);
// Takes the grid's present column widths and row heights as the sizes that
// the spin's steps move from: OpenTable calls it once it has given the
// columns their designed widths.
void TakeGridBaseSizes();
void CycleTitleColour(const rt::Event& e);
void ShowInstructions(const rt::Event& e);
void CloseInstructions(const rt::Event& e);
// The web address of link picture n (2 .. 13).
const char* LinkAddress(int n);
// Opens the address of link picture n in the browser; where it cannot be
// opened, a message says so and shows the address.
void OpenLink(int n);
// The title colours the timer draws from.
extern const uint32_t kTitleColours[10];

// Makes the vehicle list the current database, opening it unless it is open
// already; shows the engine's message and answers false when it cannot.
bool SelectVehicleList();
// A text field of the current record, by position; a field that holds no
// text is a run-time error.
std::string ReadTextField(int32_t position);
// Puts the editing controls of the start window out of use.
void DisableEditingControls();

// Registers every handler under the name the window definitions bind.
void RegisterLedgerHandlers();

}  // namespace ledger
