// The grid control: a custom-painted table of text cells with an optional
// fixed header row and column, per-cell colours, alignment and font height,
// in-place editing, a rectangular selection and clipboard copy and paste.
//
// Every text that goes in or out is a code page 936 byte string; the grid
// converts only to paint, to edit in place and for the clipboard.  Colours
// are COLORREF values 0x00BBGGRR.  Rows and columns are 0-based.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLineEdit;
class QValidator;

class GridWidget : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit GridWidget(QWidget* parent = nullptr);
    ~GridWidget() override;

    // --- Shape ------------------------------------------------------------
    // Changing a count keeps the cells of the rows (columns) that remain;
    // new ones are empty.  Afterwards every row (column) has the default
    // height (width).
    int RowCount() const { return m_rowCount; }
    void SetRowCount(int n);
    int ColumnCount() const { return m_columnCount; }
    void SetColumnCount(int n);

    // Fixed rows and columns are ordinary cells with text that are painted
    // as headers, do not scroll and cannot be selected or edited.
    int FixedRowCount() const { return m_fixedRows; }
    void SetFixedRowCount(int n);
    int FixedColumnCount() const { return m_fixedColumns; }
    void SetFixedColumnCount(int n);

    void SetDefaultRowHeight(int h);
    int DefaultRowHeight() const { return m_defaultRowHeight; }
    void SetDefaultColumnWidth(int w);
    int DefaultColumnWidth() const { return m_defaultColumnWidth; }

    void SetEditable(bool editable);
    bool IsEditable() const { return m_editable; }
    void SetGridLineColour(uint32_t colour);
    uint32_t GridLineColour() const { return m_gridLineColour; }
    // The background of a cell that has none of its own.
    void SetBackgroundColour(uint32_t colour);
    uint32_t BackgroundColour() const { return m_backgroundColour; }

    // --- Cells --------------------------------------------------------------
    std::string GetCell(int r, int c) const;  // "" outside the grid
    bool HasCell(int r, int c) const;
    // Does nothing outside the grid; raises no event.
    void SetCell(int r, int c, const std::string& text);

    // Ranges: the ends r2, c2 are clamped to the last row and column; a range
    // with a negative row or column, or with r1 > r2 or c1 > c2 after
    // clamping, does nothing.
    void SetTextColour(int r1, int c1, int r2, int c2, uint32_t colour);
    void SetBackColour(int r1, int c1, int r2, int c2, uint32_t colour);
    // align: 0 left, 1 right, 2 centred (text is always vertically centred).
    void SetAlignment(int r1, int c1, int r2, int c2, int align);
    // pixels: 0 for the grid's own font, otherwise the cell font's height.
    void SetFontHeight(int r1, int c1, int r2, int c2, int pixels);

    // The cell's own background, or the grid's background colour when it has
    // none (or does not exist).
    uint32_t GetBackColour(int r, int c) const;
    // The cell's text colour (0, black, when it has none or does not exist).
    uint32_t TextColour(int r, int c) const;
    // The cell's alignment (0 when it does not exist).
    int Alignment(int r, int c) const;
    // The cell's font height (0 when it has the default font or does not exist).
    int FontHeight(int r, int c) const;
    // The font in which the text of a cell with that font height (0: the
    // grid's own font) is painted.
    const QFont& CellFont(int pixelHeight) const;

    // --- Sizes --------------------------------------------------------------
    int ColumnWidth(int c) const;          // -1 when the column does not exist
    bool SetColumnWidth(int c, int w);     // a negative width is refused
    int RowHeight(int r) const;            // -1 when the row does not exist
    bool SetRowHeight(int r, int h);       // a negative height is refused
    int CellWidth(int r, int c) const;     // -1 when row or column does not exist

    // --- Keeping texts whole -------------------------------------------------
    // The least width of column c, and the least height of row r, at which
    // every text of its cells is painted whole in the cell's font, with a
    // pixel to spare on either side of the text; 0 when none of its cells
    // holds text or the column (row) does not exist.
    int TextFitWidth(int c) const;
    int TextFitHeight(int r) const;
    // While on, a text written into a cell (SetCell, an in-place edit, a
    // paste, InsertRow's text) or a font height set on cells widens their
    // columns and heightens their rows as far as the texts need; nothing is
    // ever narrowed.  SetColumnWidth, SetRowHeight and the counts give
    // exactly the sizes asked for; EndUpdate fits them again.  Turning it on
    // fits every column and row at once.  Off by default.
    void SetKeepTextsWhole(bool keep);
    bool KeepsTextsWhole() const { return m_keepTextsWhole; }

    // --- Batches of changes -------------------------------------------------
    // From BeginUpdate to its EndUpdate (pairs may nest) the grid neither
    // repaints nor, when it keeps texts whole, fits its sizes to its texts;
    // the outermost EndUpdate widens every column and heightens every row
    // whose texts need it, then repaints once.
    void BeginUpdate();
    void EndUpdate();

    // --- Text limits --------------------------------------------------------
    // The most bytes of code page 936 text that the in-place editor and
    // pasting put into a cell of column c; 0 (the default, also for a column
    // that does not exist) is no limit.  Longer texts are cut after the last
    // whole character that fits.  SetCell is not limited.  Setting the column
    // count takes every limit away; a negative limit or a column that does
    // not exist is refused (false).
    int ColumnTextLimit(int c) const;
    bool SetColumnTextLimit(int c, int bytes);

    // The cell's rectangle in viewport coordinates as it is painted now
    // (scrolling applied); an empty rectangle when the cell does not exist.
    QRect CellRect(int r, int c) const;
    // The part of the cell that shows now, in viewport coordinates: the cell
    // as CellRect gives it, cut by the viewport's edges and, for a cell that
    // scrolls, by the fixed rows and columns painted over it.  An empty
    // rectangle when none of it shows or the cell does not exist.
    QRect VisibleCellRect(int r, int c) const;
    // Scrolls the grid so that the cell (r, c) comes into view, as far as it
    // fits; a fixed row or column does not scroll, a missing cell does nothing.
    void ScrollIntoView(int r, int c) { EnsureVisible(r, c); }
    // Scrolls back to the first row and column, so that the cells lie as
    // they do in a grid that was never scrolled.
    void ScrollToStart();
    // The cell under a viewport point; false when no cell lies there.
    bool CellAt(const QPoint& viewportPos, int* row, int* column) const;

    // --- Focus and selection ------------------------------------------------
    int FocusRow() const { return m_focusRow; }        // -1: no focus cell
    int FocusColumn() const { return m_focusColumn; }  // -1: no focus cell
    // Makes the cell the focus cell and the selection, and scrolls it into
    // view; a cell that does not exist leaves no focus cell.
    void SetFocusCell(int r, int c);

    // Selects the rectangle between two cells (limited to the non-fixed
    // cells); the focus cell is not moved.
    void SelectRange(int r1, int c1, int r2, int c2);
    void ClearSelection();
    bool IsSelected(int r, int c) const;
    // Selects every cell that is not fixed.
    void SelectAll();
    // The selected cells as text: a tab between the cells of a row, CR LF
    // between rows, no line break at the end.
    std::string SelectionText() const;

    // --- Rows ---------------------------------------------------------------
    // position == RowCount() appends (so does a position outside 0 ..
    // RowCount()); the new row has the default height and, when text is not
    // empty, text in column 0.
    void InsertRow(const std::string& text, int position);
    // When the focus was on the deleted last row it moves up one row.
    void DeleteRow(int row);

    // --- Clipboard ----------------------------------------------------------
    void Copy();   // SelectionText() onto the clipboard
    void Paste();  // clipboard text through PasteText()
    // Writes from the focus cell on: rows separated by LF or CR LF.  In a row
    // that holds a tab each tab separates two cells (so what Copy puts on
    // the clipboard pastes back into the same cells, empty ones included,
    // and commas are text); a row without a tab is split at commas, a run of
    // commas counting as one.  Cells beyond the last row or column are
    // dropped, texts are cut to the column's text limit.  Every cell written
    // is reported through OnEditFinished.  Without a focus cell nothing
    // happens.
    void PasteText(const std::string& text);

    // --- In-place editing ---------------------------------------------------
    // Starts editing the focus cell with its text (editable grids only); the
    // editor takes no more than the column's text limit.
    bool BeginEdit();
    bool IsEditing() const { return m_editRow >= 0; }
    // Ends a running edit: commit keeps the text (and reports it when it
    // changed), otherwise the edit is dropped.
    void EndEdit(bool commit);
    QLineEdit* Editor() const { return m_editor; }

    // --- Events (delivered on the GUI thread) -------------------------------
    // x, y are viewport coordinates; keys is the key state as MK_ bits
    // (1 left button, 2 right, 4 shift, 8 control, 16 middle).
    std::function<void(int x, int y, int keys)> OnLeftButtonDown;
    // Both are raised for one release of the left button, in this order.
    std::function<void(int x, int y, int keys)> OnLeftButtonReleased;
    std::function<void(int x, int y, int keys)> OnLeftButtonUp;
    std::function<void(int x, int y, int keys)> OnRightButtonDown;
    std::function<void(int x, int y, int keys)> OnRightButtonUp;
    std::function<void(int notches, int keys)> OnWheel;
    std::function<void(int row, int col)> OnEditFinished;
    // While OnEditFinished reports the cells of one change that fills or
    // clears several (a paste, the Delete key on a selection), how many
    // reports of that change follow the one being made: 0 in its last
    // report, in the report of an in-place edit and outside any report.
    int EditReportsToFollow() const { return m_editReportsToFollow; }
    // The focus cell is another one now (row and column -1: none), whether
    // the user or the program moved it; a row inserted or deleted above it
    // leaves it on its cell and reports nothing.
    std::function<void(int row, int col)> OnFocusCellChanged;
    // The scrolled cells moved on screen: a scroll bar's value changed,
    // whatever changed it (a drag or a click on the bar, keys that bring
    // the focus cell into view, the wheel, the program).  Raised once for
    // each change of either bar, after the cells have moved.
    std::function<void()> OnScrolled;

    // Key-state bits of the mouse events.
    static constexpr int kKeyLeftButton = 0x01;
    static constexpr int kKeyRightButton = 0x02;
    static constexpr int kKeyShift = 0x04;
    static constexpr int kKeyControl = 0x08;
    static constexpr int kKeyMiddleButton = 0x10;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct Cell {
        std::string text;
        uint32_t textColour = 0;
        uint32_t backColour = 0;
        int16_t fontHeight = 0;
        uint8_t align = 0;
        bool hasBackColour = false;
    };
    using Row = std::vector<Cell>;

    enum class EditStart { Typed, Existing };

    // Range clamping shared by the range setters; false when nothing is to be done.
    bool ClampRange(int& r1, int& c1, int& r2, int& c2) const;
    template <typename F>
    void ForRange(int r1, int c1, int r2, int c2, F&& f);

    int EffectiveFixedRows() const;
    int EffectiveFixedColumns() const;
    bool IsFixed(int r, int c) const;

    // Sizes are kept per row and column; the offsets are prefix sums that
    // are recomputed only when a size changed.
    void InvalidateLayout();
    void EnsureOffsets() const;
    void UpdateScrollBars();
    void ScheduleGeometrySync();
    int64_t RowTop(int r) const;     // content coordinates
    int64_t ColumnLeft(int c) const; // content coordinates
    int RowAtY(int y) const;         // viewport y, -1 when no row lies there
    int ColumnAtX(int x) const;      // viewport x, -1 when no column lies there
    void EnsureVisible(int r, int c);
    int VisibleDataRows() const;

    void NormaliseAfterShapeChange();
    // Raises OnFocusCellChanged when the focus cell is no longer (fromRow, fromColumn).
    void ReportFocusMove(int fromRow, int fromColumn);
    void MoveFocus(int r, int c, bool extend);
    void SetSelectionRect(int ar, int ac, int er, int ec);
    bool SelectionBounds(int& r1, int& c1, int& r2, int& c2) const;

    void PaintCell(QPainter& p, int r, int c, const QRect& rect) const;

    // A repaint now, or at the end of the running batch.
    void Repaint();
    // The pixels a text needs across and a line needs down in a cell font.
    int TextWidth(const std::string& text, int pixelHeight) const;
    int LineHeight(int pixelHeight) const;
    // What the cell's text needs (0 for an empty cell).
    int WidthNeeded(const Cell& cell) const;
    int HeightNeeded(const Cell& cell) const;
    // Widens and heightens (never narrows) for the texts of a range of
    // cells, when texts are kept whole and no batch is running.
    void GrowToTexts(int r1, int c1, int r2, int c2);
    void FitToAllTexts();

    bool BeginEditAt(int r, int c, EditStart how, const QString& initial);
    void PositionEditor();
    void ClearSelectedCells();
    // Reports the cells of one change through OnEditFinished, in order.
    void ReportEditedCells(const std::vector<std::pair<int, int>>& cells);
    int KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const;

    int m_rowCount = 0;
    int m_columnCount = 0;
    int m_fixedRows = 0;
    int m_fixedColumns = 0;
    int m_defaultRowHeight = 24;
    int m_defaultColumnWidth = 70;
    bool m_editable = true;
    uint32_t m_gridLineColour = 0xC0C0C0;
    uint32_t m_backgroundColour = 0xFFFFFF;

    std::vector<Row> m_rows;
    std::vector<int> m_rowHeights;
    std::vector<int> m_columnWidths;
    std::vector<int> m_columnTextLimits;  // bytes, 0: none
    mutable std::vector<int64_t> m_rowOffsets;     // m_rowCount + 1 entries
    mutable std::vector<int64_t> m_columnOffsets;  // m_columnCount + 1 entries
    mutable bool m_offsetsDirty = true;
    bool m_geometrySyncPending = false;

    int m_focusRow = -1;
    int m_focusColumn = -1;
    // The selection is the rectangle between the anchor and the moving end.
    bool m_hasSelection = false;
    int m_anchorRow = -1, m_anchorColumn = -1;
    int m_extentRow = -1, m_extentColumn = -1;
    bool m_dragging = false;

    int m_wheelRemainder = 0;

    QLineEdit* m_editor = nullptr;
    QValidator* m_editorLimit = nullptr;  // keeps the editor within the column's text limit
    int m_editRow = -1;
    int m_editColumn = -1;
    EditStart m_editStart = EditStart::Existing;
    bool m_endingEdit = false;
    int m_editReportsToFollow = 0;

    bool m_keepTextsWhole = false;
    int m_updateDepth = 0;
    bool m_repaintHeld = false;

    mutable std::map<int, QFont> m_fontCache;
    // Per cell font: the advances of the characters met so far, indexed by
    // their code page 936 bytes (see TextWidth), and the line height.
    struct TextMetrics {
        std::vector<float> advances;
        int lineHeight = 0;
    };
    mutable std::map<int, TextMetrics> m_metricsCache;
    TextMetrics& MetricsFor(int pixelHeight) const;
};

// Holds a grid's repaints (and fitting) for the length of a scope.
class GridUpdate {
public:
    explicit GridUpdate(GridWidget& grid) : m_grid(grid) { m_grid.BeginUpdate(); }
    ~GridUpdate() { m_grid.EndUpdate(); }
    GridUpdate(const GridUpdate&) = delete;
    GridUpdate& operator=(const GridUpdate&) = delete;

private:
    GridWidget& m_grid;
};
