// The ledger's event handlers and the routines they share.  Every handler
// runs on the GUI thread, inside an event of a window of the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// The table on screen has a change that is not saved (an edit, a paste, an
// added row, a mark or a restore, a picked offence or state, a points step):
// every way out of it asks about saving, and 保存 is lit.
void RecordTableChange();
// The table on screen holds nothing unsaved (it was just opened or saved,
// or it has left the screen): 保存 goes out.
void ClearTableChange();
void MarkModified(const rt::Event& e);
void AppendRow(const rt::Event& e);
// Writes the kept rows of the grid into the table on screen as one step
// (a kill or a failure leaves the old rows or the new ones on disk).  True
// when they were written; otherwise a message has said why, and the changes
// are still on screen and unsaved.
bool SaveTable();
void SaveButtonClicked(const rt::Event& e);
// Asks whether to save the table on screen when it has an unsaved change,
// and saves it on Yes.  False only when that save failed: the way out that
// asked stops there, and the table stays on screen with its changes.
bool OfferToSave();
void ExitButtonClicked(const rt::Event& e);
void ExitProgram(const rt::Event& e);

// Refuelling arithmetic.
void RecalcRefuelRow(const rt::Event& e);
// Computes the figures of refuelling row r that follow from its own entered
// cells (litres, costs and litres per kilometre), as a click in the row does
// after its fill-down; a figure that cannot be computed (a division by
// zero, a number beyond the range of a double) is left empty.  The running
// totals are ShowRefuelTotals' work.  A row that does not exist is left.
void RecalcRefuelFigures(int r);
// The same in the given grid.
void RecalcRefuelFigures(GridWidget& grid, int r);
// True when grid row r is marked deleted, so that a save leaves it out.
bool IsMarkedDeleted(const GridWidget& grid, int r);
// Running totals of refuelling rows: 合计金额 and 合计油量.
struct RefuelTotals {
    double money = 0;
    double litres = 0;
};
// The totals of a row: those before it plus its own amount and litres, each
// sum rounded to two decimals; a value that is no finite number adds 0.
RefuelTotals AddToRefuelTotals(RefuelTotals before, double amount, double litres);
// The running totals of a refuelling grid, indexed by grid row: for each row
// not marked deleted, those of the unmarked rows above it plus its own
// 本次金额 and 加油量; row 0 and each marked row hold those of the rows above
// them, as they count in none.
std::vector<RefuelTotals> RunningRefuelTotals(const GridWidget& grid);
// Shows RunningRefuelTotals in 合计金额 and 合计油量 of every row of the
// refuelling grid on screen that is not marked deleted; other cells and
// marked rows are left, cells that already show their total are not
// written.
void ShowRefuelTotals();
// The numbers that a save stores for the figures of a refuelling grid's
// rows: 合计金额 and 合计油量 the running sums of the rows it stores (those
// not marked deleted), every other figure its cell's number; nothing that is
// no finite number, which is stored as 0, as an empty cell is.  The grid
// must not change between the first Stored call, which takes its totals,
// and the last.
class RefuelFiguresToStore {
public:
    explicit RefuelFiguresToStore(const GridWidget& grid);
    // The number to store in field c (3 to 11) of grid row r; 0 for a row
    // that does not exist.
    double Stored(int r, int c) const;

private:
    const GridWidget& m_grid;
    mutable std::vector<RefuelTotals> m_totals;
};

// Violation cell editors.
// Colours violation row r by its state: red while 状态 reads 待办理, else
// black (the row number stays as it is).
void ShowViolationState(GridWidget& grid, int r);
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
// Rewrites the database open under `alias` as one step: `fill` writes the
// records into the table's new, empty copy (made with its layout, and
// current while `fill` runs), answering false with the failure's code in
// DbLastError; the copy then replaces the file and is opened under `alias`
// again, as the table was opened.  Answers 0 or the failure's code, which
// leaves the old file as it was unless `renamed` is set (the new file is in
// place and only the folder's flush, or the open after it, failed).
// `inUse` is set, and nothing written, when another program has the file
// open.  -66 when no database is open under that alias.
int32_t RewriteOpenTable(const char* alias, const std::function<bool()>& fill, bool& inUse, bool& renamed);
// Takes away the new copies that a rewrite stopped short left beside the
// vehicle list and the tables it names.
void RemoveCopiesLeftBehind();
// A text field of the current record, by position; a field that holds no
// text is a run-time error.
std::string ReadTextField(int32_t position);
// Puts the editing controls of the start window out of use.
void DisableEditingControls();

// Registers every handler under the name the window definitions bind.
void RegisterLedgerHandlers();

}  // namespace ledger
