/*
 * Shows a scrolling table of text cells, with fixed rows and columns along the top and left, and
 * lets the user select, edit, copy and paste them. Cell texts are kept as code page 936 bytes and
 * become QString for painting, measuring, the clipboard and the editor. Size changes mark the
 * offset tables dirty and queue a scroll bar update; hit testing and painting rebuild the offsets
 * when they need them. Keys, mouse and input methods move one focus cell and an anchor/extent
 * selection, or open the one shared line editor, whose text returns to its cell in EndEdit. Focus
 * moves and finished edits go out through callbacks.
 */
#include "runtime/grid/grid_widget.h"

#include "platform/system.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QValidator>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// A cell's text is painted this far in from the cell's left and right edges
// (its grid line among them) and from its bottom edge.  A whole text keeps
// a pixel of air on either side besides, and its line (the font's ascent
// and descent) a pixel below.
constexpr int kTextLeft = 3;
constexpr int kTextRight = 4;
constexpr int kTextBottom = 1;
constexpr int kTextAir = 1;

// Slots of the character advances of one cell font: the printable single
// bytes by their value, then the double-byte characters of code page 936
// (lead byte 0x81 .. 0xFE, trail byte 0x40 .. 0xFE).
constexpr int kSingleByteSlots = 0x80;
// 0xFE - 0x40 + 1 is 191 trail values for each lead byte. Trail 0x7F has a slot too, which
// TextWidth leaves unused, so that the index stays a plain multiplication.
constexpr int kTrailBytes = 0xFE - 0x40 + 1;
// 128 + 126 * 191 = 24194 floats, a little under 100 KB for each cell font kept.
constexpr int kAdvanceSlots = kSingleByteSlots + (0xFE - 0x81 + 1) * kTrailBytes;
// Both marks are negative because a measured advance is zero or more; TextWidth tells them apart
// by exact comparison first and by sign afterwards.
constexpr float kUnmeasured = -1;
constexpr float kNotOneCharacter = -2;
// Cell fonts whose metrics are kept; typing sizes one after another makes
// new ones.
constexpr size_t kMetricsKept = 16;

// The lowest byte is red, the next green, the third blue: 0x0000FF gives pure red. The top byte is
// ignored.
QColor FromColorref(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QString ToQString(const std::string& gbk) {
    if (gbk.empty()) return QString();
    return QString::fromStdString(plat::GbkToUtf8Lossy(gbk));
}

// The size of the result in bytes is what the column text limits count, so texts are converted
// with this before they are cut or measured against a limit.
std::string FromQString(const QString& s) {
    if (s.isEmpty()) return std::string();
    return plat::Utf8ToGbk(s.toStdString());
}

// Offsets are 64-bit sums while Qt's rectangles and scroll bars take int. A value out of range
// sticks at the nearest end instead of wrapping round to the opposite sign.
int ClampToInt(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Splits one pasted line into cells.  In a line that holds a tab every tab
// separates two cells, so empty cells are kept and a comma is text; this is
// how the grid copies.  A line without a tab is split at commas, a run of
// commas counting as one.  A leading or trailing separator still separates,
// so "\tb" and ",b" are an empty cell followed by "b".
std::vector<std::string> SplitCells(const std::string& line) {
    std::vector<std::string> cells;
    // One tab decides for the whole line: "a,b\tc" becomes "a,b" and "c", while "a,,b" without a
    // tab becomes "a" and "b".
    if (line.find('\t') != std::string::npos) {
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            cells.push_back(line.substr(start, tab - start));
        }
        // The rest after the last tab is added even when it is empty, so "a\t" gives two cells.
        cells.push_back(line.substr(start));
        return cells;
    }
    std::string current;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ',') {
            cells.push_back(std::move(current));
            // A string that was moved from holds an unspecified value, so it is emptied before it
            // collects the next cell.
            current.clear();
            while (i < line.size() && line[i] == ',') ++i;
            continue;
        }
        current.push_back(line[i]);
        ++i;
    }
    // Added even when empty, so the result has at least one cell. An empty pasted line therefore
    // blanks the cell it lands on instead of being passed over.
    cells.push_back(std::move(current));
    return cells;
}

// The longest start of a code page 936 text that takes at most `limit`
// bytes and does not end inside a double-byte character; limit 0: the
// whole text.
std::string CutToBytes(std::string text, int limit) {
    if (limit <= 0 || text.size() <= size_t(limit)) return text;
    size_t kept = 0;
    while (kept < text.size()) {
        // A byte of 0x81 or more takes the following byte with it; when it is the last byte of the
        // text it counts alone, which keeps the scan inside the string.
        const size_t n = static_cast<unsigned char>(text[kept]) >= 0x81 && kept + 1 < text.size() ? 2 : 1;
        // With limit 3 and two double-byte characters, kept reaches 2, and 2 + 2 exceeds 3, so two
        // bytes stay and no half character is left.
        if (kept + n > size_t(limit)) break;
        kept += n;
    }
    text.resize(kept);
    return text;
}

int GbkSize(QStringView text) {
    return int(FromQString(text.toString()).size());
}

// Keeps the in-place editor's text within a number of code page 936 bytes:
// what would go beyond is dropped from what was just put in before the
// cursor, then from the end, a whole character at a time.
class ByteLimitValidator : public QValidator {
public:
    explicit ByteLimitValidator(QObject* parent) : QValidator(parent) {}
    // BeginEditAt sets this from the column about to be edited, and SetColumnTextLimit changes it
    // during a running edit.
    int limit = 0;  // 0: no limit

    // The text is repaired in place and then declared acceptable, so the line editor keeps what
    // fits instead of refusing the whole input. With limit 4, "abcdef" and the cursor at 3, the
    // excess is 2: "c" and "b" go, leaving "adef" with the cursor at 1.
    State validate(QString& input, int& pos) const override {
        if (limit <= 0) return Acceptable;
        int excess = GbkSize(input) - limit;
        if (excess <= 0) return Acceptable;
        // Where dropping whole characters that end at `end` leaves no excess.
        auto dropBefore = [&](int end) {
            int start = end;
            while (excess > 0 && start > 0) {
                // A surrogate pair is taken as one character, since half of it could not be
                // converted or shown by itself.
                const int n = start >= 2 && input[start - 1].isLowSurrogate() && input[start - 2].isHighSurrogate() ? 2 : 1;
                // The excess is shared by both passes below. It can fall under zero when a
                // two-byte character goes to save a single byte, and the loop stops there as well.
                excess -= GbkSize(QStringView(input).mid(start - n, n));
                start -= n;
            }
            return start;
        };
        const int end = std::clamp(pos, 0, int(input.size()));
        const int start = dropBefore(end);
        input.remove(start, end - start);
        pos = start;
        // This pass removes something only if dropping everything before the cursor was not
        // enough; otherwise the excess is already gone and the end stays where it is.
        const int stop = dropBefore(int(input.size()));
        input.truncate(stop);
        pos = std::min(pos, stop);
        return Acceptable;
    }
};

// Splits pasted text into lines at LF, dropping the CR of a CR LF pair.  A
// line break at the very end does not start another line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool lastLine = end == std::string::npos;
        // The text ended with a line break, or was empty, so nothing is left to form a line.
        // "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and an empty text
        // gives no lines.
        if (lastLine && start == text.size()) break;
        std::string line = text.substr(start, lastLine ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lastLine) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

GridWidget::GridWidget(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The grid itself must receive input method events, because inputMethodEvent starts an edit
    // from composed text while the line editor is still hidden.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // paintEvent fills the whole viewport itself, so Qt need not erase it beforehand.
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // As a child of the viewport the editor shares the coordinates of CellRect, so PositionEditor
    // can use such a rectangle directly.
    m_editor = new QLineEdit(viewport());
    m_editorLimit = new ByteLimitValidator(m_editor);
    m_editor->setValidator(m_editorLimit);
    m_editor->setFrame(false);
    m_editor->hide();
    // The filter sees the editor's keys and focus loss before the editor does, which is how Enter,
    // Tab and the arrows can end an edit.
    m_editor->installEventFilter(this);
}

GridWidget::~GridWidget() {
    // The editor is a child and goes with the viewport; make sure its focus
    // loss during destruction does not try to commit into a dying grid.
    m_endingEdit = true;
    if (m_editor) m_editor->removeEventFilter(this);
}

QSize GridWidget::sizeHint() const { return QSize(256, 192); }

// ---------------------------------------------------------------------------
// Shape

void GridWidget::SetRowCount(int n) {
    n = std::max(0, n);
    // Rows that stay keep their cells, and added rows start with blank cells, one for each column.
    m_rows.resize(size_t(n), Row(size_t(m_columnCount)));
    // Every height goes back to the default, those of the surviving rows included, so single row
    // heights have to be set after the row count.
    m_rowHeights.assign(size_t(n), m_defaultRowHeight);
    m_rowCount = n;
    InvalidateLayout();
    // Comes after the counts, cells and sizes agree, because it may move the editor and call the
    // focus callback, and both read the new shape.
    NormaliseAfterShapeChange();
}

void GridWidget::SetColumnCount(int n) {
    n = std::max(0, n);
    for (Row& row : m_rows) row.resize(size_t(n));
    m_columnWidths.assign(size_t(n), m_defaultColumnWidth);
    // Text limits are reset together with the widths: after a change of the column count no column
    // has a limit until one is set again.
    m_columnTextLimits.assign(size_t(n), 0);
    m_columnCount = n;
    InvalidateLayout();
    NormaliseAfterShapeChange();
}

void GridWidget::SetFixedRowCount(int n) {
    // The number is stored as asked for and capped only on use, so it may be set before the rows
    // exist.
    m_fixedRows = std::max(0, n);
    // A fixed cell cannot be edited. If the edited cell has just become fixed, its text is
    // committed and the editor closed.
    if (IsEditing() && IsFixed(m_editRow, m_editColumn)) EndEdit(true);
    InvalidateLayout();
}

void GridWidget::SetFixedColumnCount(int n) {
    m_fixedColumns = std::max(0, n);
    if (IsEditing() && IsFixed(m_editRow, m_editColumn)) EndEdit(true);
    InvalidateLayout();
}

void GridWidget::SetDefaultRowHeight(int h) {
    // Serves rows created from now on and the vertical scroll step; rows that exist keep their
    // height. A negative value is ignored.
    if (h >= 0) m_defaultRowHeight = h;
}

void GridWidget::SetDefaultColumnWidth(int w) {
    // Columns made later start with this width, and half of it is the horizontal scroll step.
    if (w >= 0) m_defaultColumnWidth = w;
}

void GridWidget::SetEditable(bool editable) {
    m_editable = editable;
    if (!editable && IsEditing()) EndEdit(true);
}

void GridWidget::SetGridLineColour(uint32_t colour) {
    m_gridLineColour = colour;
    viewport()->update();
}

void GridWidget::SetBackgroundColour(uint32_t colour) {
    m_backgroundColour = colour;
    viewport()->update();
}

// With 3 fixed rows asked for and only 2 present this gives 2, so it can index the offset table,
// which has one entry more than there are rows.
int GridWidget::EffectiveFixedRows() const { return std::min(m_fixedRows, m_rowCount); }
int GridWidget::EffectiveFixedColumns() const { return std::min(m_fixedColumns, m_columnCount); }

bool GridWidget::IsFixed(int r, int c) const {
    return r < EffectiveFixedRows() || c < EffectiveFixedColumns();
}

// Drops focus, selection and edit when their cells no longer exist. The focus position is noted
// first so that one callback can go out at the very end, when everything else is consistent.
void GridWidget::NormaliseAfterShapeChange() {
    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    if (!HasCell(m_focusRow, m_focusColumn)) {
        // Row and column are reset together: -1, -1 is how the code says that no cell has the
        // focus.
        m_focusRow = -1;
        m_focusColumn = -1;
    }
    if (m_hasSelection && (!HasCell(m_anchorRow, m_anchorColumn) || !HasCell(m_extentRow, m_extentColumn)))
        ClearSelection();
    if (IsEditing()) {
        // Without its cell the text has nowhere to go, so the edit is discarded; otherwise the
        // editor follows its cell to the new place.
        if (!HasCell(m_editRow, m_editColumn))
            EndEdit(false);
        else
            PositionEditor();
    }
    ReportFocusMove(focusRow, focusColumn);
}

// Callers change the focus fields first and pass the old position, so a handler already sees the
// new state. Nothing is sent when the position ended up the same.
void GridWidget::ReportFocusMove(int fromRow, int fromColumn) {
    if ((m_focusRow != fromRow || m_focusColumn != fromColumn) && OnFocusCellChanged)
        OnFocusCellChanged(m_focusRow, m_focusColumn);
}

// ---------------------------------------------------------------------------
// Cells

bool GridWidget::HasCell(int r, int c) const {
    return r >= 0 && c >= 0 && r < m_rowCount && c < m_columnCount;
}

// A missing cell and a blank one both give an empty string; HasCell tells them apart.
std::string GridWidget::GetCell(int r, int c) const {
    if (!HasCell(r, c)) return std::string();
    return m_rows[size_t(r)][size_t(c)].text;
}

void GridWidget::SetCell(int r, int c, const std::string& text) {
    if (!HasCell(r, c)) return;
    // Text set by the program is stored as given. The column's text limit applies to edits and
    // pastes, and OnEditFinished is not called from here.
    m_rows[size_t(r)][size_t(c)].text = text;
    GrowToTexts(r, c, r, c);
    Repaint();
}

// Cuts only the far corner back to the grid and leaves the near one alone. In a grid of 5 rows,
// rows 3 to 10 become 3 to 4, while rows 7 to 10 leave nothing and give false. A negative or
// reversed range gives false too.
bool GridWidget::ClampRange(int& r1, int& c1, int& r2, int& c2) const {
    r2 = std::min(r2, m_rowCount - 1);
    c2 = std::min(c2, m_columnCount - 1);
    if (r1 < 0 || c1 < 0 || r2 < 0 || c2 < 0) return false;
    return r1 <= r2 && c1 <= c2;
}

// Applies f to each cell of the range and asks for one repaint at the end; a range that ClampRange
// rejects changes nothing. It does not adjust sizes, so SetFontHeight does that separately.
template <typename F>
void GridWidget::ForRange(int r1, int c1, int r2, int c2, F&& f) {
    if (!ClampRange(r1, c1, r2, c2)) return;
    for (int r = r1; r <= r2; ++r) {
        Row& row = m_rows[size_t(r)];
        for (int c = c1; c <= c2; ++c) f(row[size_t(c)]);
    }
    Repaint();
}

void GridWidget::SetTextColour(int r1, int c1, int r2, int c2, uint32_t colour) {
    ForRange(r1, c1, r2, c2, [colour](Cell& cell) { cell.textColour = colour; });
}

void GridWidget::SetBackColour(int r1, int c1, int r2, int c2, uint32_t colour) {
    ForRange(r1, c1, r2, c2, [colour](Cell& cell) {
        cell.backColour = colour;
        // The flag is needed because every colour value, 0 for black among them, may be set on
        // purpose and none can stand for "no colour".
        cell.hasBackColour = true;
    });
}

void GridWidget::SetAlignment(int r1, int c1, int r2, int c2, int align) {
    // 1 is right and 2 is centred, as BeginEditAt and PaintCell read them; any other value is
    // stored as 0, which is left.
    uint8_t a = (align == 1 || align == 2) ? uint8_t(align) : uint8_t(0);
    ForRange(r1, c1, r2, c2, [a](Cell& cell) { cell.align = a; });
    if (IsEditing()) PositionEditor();
}

void GridWidget::SetFontHeight(int r1, int c1, int r2, int c2, int pixels) {
    // Limited before it is narrowed to 16 bits, so a huge value cannot wrap. 0 means that the cell
    // uses the widget font at its own size.
    int16_t h = int16_t(std::clamp(pixels, 0, 4096));
    ForRange(r1, c1, r2, c2, [h](Cell& cell) { cell.fontHeight = h; });
    // Runs after the heights are stored, because the space needed is measured with the new font.
    GrowToTexts(r1, c1, r2, c2);
    if (IsEditing()) PositionEditor();
}

uint32_t GridWidget::GetBackColour(int r, int c) const {
    if (!HasCell(r, c)) return m_backgroundColour;
    const Cell& cell = m_rows[size_t(r)][size_t(c)];
    // A cell without a colour of its own follows the grid's background, including later changes to
    // it.
    return cell.hasBackColour ? cell.backColour : m_backgroundColour;
}

uint32_t GridWidget::TextColour(int r, int c) const {
    return HasCell(r, c) ? m_rows[size_t(r)][size_t(c)].textColour : 0;
}

int GridWidget::Alignment(int r, int c) const {
    return HasCell(r, c) ? m_rows[size_t(r)][size_t(c)].align : 0;
}

int GridWidget::FontHeight(int r, int c) const {
    return HasCell(r, c) ? m_rows[size_t(r)][size_t(c)].fontHeight : 0;
}

// ---------------------------------------------------------------------------
// Sizes and layout

int GridWidget::ColumnWidth(int c) const {
    // -1 marks a missing column, since 0 is a valid width.
    if (c < 0 || c >= m_columnCount) return -1;
    return m_columnWidths[size_t(c)];
}

bool GridWidget::SetColumnWidth(int c, int w) {
    if (c < 0 || c >= m_columnCount || w < 0) return false;
    m_columnWidths[size_t(c)] = w;
    InvalidateLayout();
    // PositionEditor must follow InvalidateLayout: only then are the offsets rebuilt with the new
    // width before the editor's rectangle is taken from them.
    if (IsEditing()) PositionEditor();
    return true;
}

int GridWidget::ColumnTextLimit(int c) const {
    // A missing column gives 0, the same as a column without a limit.
    if (c < 0 || c >= m_columnCount) return 0;
    return m_columnTextLimits[size_t(c)];
}

bool GridWidget::SetColumnTextLimit(int c, int bytes) {
    if (c < 0 || c >= m_columnCount || bytes < 0) return false;
    m_columnTextLimits[size_t(c)] = bytes;
    // A running edit in this column takes the new limit at once. The cast holds because the
    // constructor puts a ByteLimitValidator there.
    if (IsEditing() && m_editColumn == c) static_cast<ByteLimitValidator*>(m_editorLimit)->limit = bytes;
    return true;
}

int GridWidget::RowHeight(int r) const {
    if (r < 0 || r >= m_rowCount) return -1;
    return m_rowHeights[size_t(r)];
}

bool GridWidget::SetRowHeight(int r, int h) {
    if (r < 0 || r >= m_rowCount || h < 0) return false;
    m_rowHeights[size_t(r)] = h;
    InvalidateLayout();
    if (IsEditing()) PositionEditor();
    return true;
}

int GridWidget::CellWidth(int r, int c) const {
    // The width belongs to the column alone, yet a row that does not exist gives -1 as well.
    if (!HasCell(r, c)) return -1;
    return m_columnWidths[size_t(c)];
}

// Only marks and schedules. The offsets are summed at their next use and the scroll bars follow
// from the event loop, so a long run of size changes costs one recalculation instead of one for
// each change.
void GridWidget::InvalidateLayout() {
    m_offsetsDirty = true;
    ScheduleGeometrySync();
    Repaint();
}

// Within BeginUpdate and EndUpdate the request is only remembered; the outermost EndUpdate then
// turns any number of them into one.
void GridWidget::Repaint() {
    if (m_updateDepth > 0)
        m_repaintHeld = true;
    else
        viewport()->update();
}

void GridWidget::BeginUpdate() {
    // A depth rather than a flag, so that pairs may be nested.
    ++m_updateDepth;
}

void GridWidget::EndUpdate() {
    // An EndUpdate without a BeginUpdate does nothing, and an inner one only lowers the depth.
    if (m_updateDepth == 0 || --m_updateDepth > 0) return;
    // GrowToTexts returns early while updates are held, so texts set in the meantime are fitted
    // here, all in one pass. The depth is already 0 at this point, without which the call would do
    // nothing.
    if (m_keepTextsWhole) FitToAllTexts();
    if (m_repaintHeld) {
        m_repaintHeld = false;
        viewport()->update();
    }
}

// ---------------------------------------------------------------------------
// Keeping texts whole

GridWidget::TextMetrics& GridWidget::MetricsFor(int pixelHeight) const {
    auto it = m_metricsCache.find(pixelHeight);
    if (it != m_metricsCache.end()) return it->second;
    // The whole cache is emptied when it is full. A reference returned earlier is then dangling,
    // so callers must not keep one across a call for another font height.
    if (m_metricsCache.size() >= kMetricsKept) m_metricsCache.clear();
    TextMetrics& m = m_metricsCache[pixelHeight];
    // Characters are measured when they first turn up, not all in advance.
    m.advances.assign(size_t(kAdvanceSlots), kUnmeasured);
    // Rounded up, so that a row made this high does not cut a fraction of a pixel off the line.
    m.lineHeight = int(std::ceil(QFontMetricsF(CellFont(pixelHeight)).height()));
    return m;
}

int GridWidget::TextWidth(const std::string& text, int pixelHeight) const {
    if (text.empty()) return 0;
    TextMetrics& m = MetricsFor(pixelHeight);
    // The advances of the characters add up to the text's (the ledger's
    // faces have no kerning); each character is measured once per font.
    double width = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int slot = -1;
        size_t length = 1;
        if (lead >= 0x20 && lead < 0x80) {
            slot = lead;
        } else if (lead >= 0x81 && lead <= 0xFE && i + 1 < n) {
            const unsigned char trail = static_cast<unsigned char>(text[i + 1]);
            // These are the trail bytes of code page 936. A lead byte with any other follower
            // keeps slot -1 and sends the text to the whole-text measurement below.
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                // For the bytes 0xB0 0xA1 this is 128 + 47 * 191 + 97 = 9202.
                slot = kSingleByteSlots + (lead - 0x81) * kTrailBytes + (trail - 0x40);
                length = 2;
            }
        }
        float advance = slot >= 0 ? m.advances[size_t(slot)] : kNotOneCharacter;
        if (advance == kUnmeasured) {
            const QString ch = ToQString(text.substr(i, length));
            // Bytes that do not turn into exactly one UTF-16 unit are marked, so later texts with
            // the same bytes go straight to the whole-text measurement.
            advance = ch.size() == 1 ? float(QFontMetricsF(CellFont(pixelHeight)).horizontalAdvance(ch[0]))
                                     : kNotOneCharacter;
            m.advances[size_t(slot)] = advance;
        }
        if (advance < 0) {
            // Control characters and bytes that are no character of their
            // own: the text is measured whole, as it is painted.
            width = QFontMetricsF(CellFont(pixelHeight)).horizontalAdvance(ToQString(text));
            break;
        }
        width += advance;
        i += length;
    }
    // Rounded once, after adding up: three characters of 6.4 pixels need 20, where rounding each
    // one would give 21.
    return int(std::ceil(width));
}

int GridWidget::LineHeight(int pixelHeight) const {
    return MetricsFor(pixelHeight).lineHeight;
}

int GridWidget::WidthNeeded(const Cell& cell) const {
    if (cell.text.empty()) return 0;
    // A text 40 pixels wide needs 40 + 3 + 4 + 2 = 49. PaintCell takes away the same 3 and 4,
    // which leaves the text one spare pixel on each side.
    return TextWidth(cell.text, cell.fontHeight) + kTextLeft + kTextRight + 2 * kTextAir;
}

int GridWidget::HeightNeeded(const Cell& cell) const {
    if (cell.text.empty()) return 0;
    return LineHeight(cell.fontHeight) + kTextBottom + kTextAir;
}

// Gives the width the texts of this column need and changes nothing. 0 means that they are all
// empty or the column does not exist; the present width plays no part.
int GridWidget::TextFitWidth(int c) const {
    if (c < 0 || c >= m_columnCount) return 0;
    int need = 0;
    for (const Row& row : m_rows) need = std::max(need, WidthNeeded(row[size_t(c)]));
    return need;
}

int GridWidget::TextFitHeight(int r) const {
    if (r < 0 || r >= m_rowCount) return 0;
    int need = 0;
    for (const Cell& cell : m_rows[size_t(r)]) need = std::max(need, HeightNeeded(cell));
    return need;
}

void GridWidget::SetKeepTextsWhole(bool keep) {
    m_keepTextsWhole = keep;
    // Within a held update the fitting is left to EndUpdate. Switching the mode off leaves the
    // sizes as they have grown.
    if (keep && m_updateDepth == 0) FitToAllTexts();
}

// Widens columns and heightens rows until the texts of the range fit. It does not shrink them, so
// a shorter text leaves the larger size behind, and widths set by hand are kept when they are
// enough.
void GridWidget::GrowToTexts(int r1, int c1, int r2, int c2) {
    if (!m_keepTextsWhole || m_updateDepth > 0) return;
    if (!ClampRange(r1, c1, r2, c2)) return;
    bool grown = false;
    for (int r = r1; r <= r2; ++r) {
        const Row& row = m_rows[size_t(r)];
        int height = m_rowHeights[size_t(r)];
        for (int c = c1; c <= c2; ++c) {
            const Cell& cell = row[size_t(c)];
            if (cell.text.empty()) continue;
            const int width = WidthNeeded(cell);
            if (width > m_columnWidths[size_t(c)]) {
                // Stored at once, so the cells of the following rows are compared with the widened
                // column and the widest text decides.
                m_columnWidths[size_t(c)] = width;
                grown = true;
            }
            height = std::max(height, HeightNeeded(cell));
        }
        if (height > m_rowHeights[size_t(r)]) {
            m_rowHeights[size_t(r)] = height;
            grown = true;
        }
    }
    // When everything fits already, the offsets stay valid and no layout work is started.
    if (!grown) return;
    InvalidateLayout();
    if (IsEditing()) PositionEditor();
}

void GridWidget::FitToAllTexts() {
    // Without rows or columns an end becomes -1, which ClampRange rejects.
    GrowToTexts(0, 0, m_rowCount - 1, m_columnCount - 1);
}

void GridWidget::ScheduleGeometrySync() {
    // One pending call is enough, since it works from the sizes that hold when it runs.
    if (m_geometrySyncPending) return;
    m_geometrySyncPending = true;
    // The grid is the context object of the queued call, so Qt drops the call if the grid is
    // destroyed before it is delivered.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // UpdateScrollBars may have been called directly in the meantime, by EnsureVisible for
            // example; it cleared the flag and nothing is left to do.
            if (!m_geometrySyncPending) return;
            UpdateScrollBars();
        },
        Qt::QueuedConnection);
}

// Builds running totals with one entry more than there are rows or columns. Heights 20, 20 and 30
// give 0, 20, 40, 70, so row r reaches from entry r to entry r + 1 and the last entry is the full
// height. The tables are never empty after this.
void GridWidget::EnsureOffsets() const {
    if (!m_offsetsDirty) return;
    m_rowOffsets.resize(size_t(m_rowCount) + 1);
    m_rowOffsets[0] = 0;
    for (int r = 0; r < m_rowCount; ++r)
        m_rowOffsets[size_t(r) + 1] = m_rowOffsets[size_t(r)] + m_rowHeights[size_t(r)];
    m_columnOffsets.resize(size_t(m_columnCount) + 1);
    m_columnOffsets[0] = 0;
    for (int c = 0; c < m_columnCount; ++c)
        m_columnOffsets[size_t(c) + 1] = m_columnOffsets[size_t(c)] + m_columnWidths[size_t(c)];
    m_offsetsDirty = false;
}

// Brings ranges and steps in line with the sizes. Narrowing a range can move the scroll position,
// which comes back through scrollContentsBy and ends a running edit.
void GridWidget::UpdateScrollBars() {
    m_geometrySyncPending = false;
    EnsureOffsets();
    const QSize vs = viewport()->size();
    const int64_t fixedH = m_rowOffsets[size_t(EffectiveFixedRows())];
    const int64_t fixedW = m_columnOffsets[size_t(EffectiveFixedColumns())];
    const int64_t totalH = m_rowOffsets.back();
    const int64_t totalW = m_columnOffsets.back();

    QScrollBar* v = verticalScrollBar();
    // The fixed band is part of both the total and the viewport, so it cancels out: 1000 pixels of
    // rows in a viewport of 300 scroll from 0 to 700.
    v->setRange(0, ClampToInt(std::max<int64_t>(0, totalH - vs.height())));
    // A page is what shows below the fixed rows. It is at least 1 even when those rows fill the
    // viewport.
    v->setPageStep(std::max(1, ClampToInt(vs.height() - fixedH)));
    v->setSingleStep(std::max(1, m_defaultRowHeight));

    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, ClampToInt(std::max<int64_t>(0, totalW - vs.width())));
    h->setPageStep(std::max(1, ClampToInt(vs.width() - fixedW)));
    h->setSingleStep(std::max(1, m_defaultColumnWidth / 2));
}

// Gives a position in the unscrolled table. The row count itself is a valid argument and gives the
// bottom of the last row, which lets RowTop(r + 1) serve as the bottom of row r.
int64_t GridWidget::RowTop(int r) const {
    EnsureOffsets();
    return m_rowOffsets[size_t(std::clamp(r, 0, m_rowCount))];
}

int64_t GridWidget::ColumnLeft(int c) const {
    EnsureOffsets();
    return m_columnOffsets[size_t(std::clamp(c, 0, m_columnCount))];
}

int GridWidget::RowAtY(int y) const {
    if (y < 0 || m_rowCount == 0) return -1;
    EnsureOffsets();
    const int64_t fixedH = m_rowOffsets[size_t(EffectiveFixedRows())];
    // Points on the fixed rows are taken as they are; below them the scroll position is added to
    // get the place in the table.
    const int64_t cy = y < fixedH ? int64_t(y) : int64_t(y) + verticalScrollBar()->value();
    // Finds the last row that starts at or above the point. With offsets 0, 20, 40, 70 the point
    // 40 gives row 2. Rows of height 0 share an offset with the next row and are passed over.
    auto it = std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), cy);
    int idx = int(it - m_rowOffsets.begin()) - 1;
    // A point below the last row reaches the closing entry of the table, whose index equals the
    // row count.
    if (idx < 0 || idx >= m_rowCount) return -1;
    return idx;
}

int GridWidget::ColumnAtX(int x) const {
    if (x < 0 || m_columnCount == 0) return -1;
    EnsureOffsets();
    const int64_t fixedW = m_columnOffsets[size_t(EffectiveFixedColumns())];
    const int64_t cx = x < fixedW ? int64_t(x) : int64_t(x) + horizontalScrollBar()->value();
    auto it = std::upper_bound(m_columnOffsets.begin(), m_columnOffsets.end(), cx);
    int idx = int(it - m_columnOffsets.begin()) - 1;
    if (idx < 0 || idx >= m_columnCount) return -1;
    return idx;
}

// Both results are written even when false is returned, so one may hold a valid index while the
// other is -1.
bool GridWidget::CellAt(const QPoint& pos, int* row, int* column) const {
    int r = RowAtY(pos.y());
    int c = ColumnAtX(pos.x());
    if (row) *row = r;
    if (column) *column = c;
    return r >= 0 && c >= 0;
}

// Gives the cell's place in the viewport after scrolling. The rectangle is not cut: it may lie
// outside the viewport or under the fixed bands, and VisibleCellRect is for the part that shows.
QRect GridWidget::CellRect(int r, int c) const {
    if (!HasCell(r, c)) return QRect();
    EnsureOffsets();
    int64_t y = m_rowOffsets[size_t(r)];
    if (r >= EffectiveFixedRows()) y -= verticalScrollBar()->value();
    int64_t x = m_columnOffsets[size_t(c)];
    if (c >= EffectiveFixedColumns()) x -= horizontalScrollBar()->value();
    return QRect(ClampToInt(x), ClampToInt(y), m_columnWidths[size_t(c)], m_rowHeights[size_t(r)]);
}

QRect GridWidget::VisibleCellRect(int r, int c) const {
    const QRect cell = CellRect(r, c);
    // Covers missing cells as well as those whose width or height is 0.
    if (cell.isEmpty()) return QRect();
    QRect shown = viewport()->rect();
    // The fixed rows and columns never scroll: they start at the viewport's edge.
    if (r >= EffectiveFixedRows()) shown.setTop(ClampToInt(RowTop(EffectiveFixedRows())));
    if (c >= EffectiveFixedColumns()) shown.setLeft(ClampToInt(ColumnLeft(EffectiveFixedColumns())));
    shown &= cell;
    return shown.isEmpty() ? QRect() : shown;
}

// Counts the scrolled rows that fit, for paging. With rows of 20, one of them fixed, and a
// viewport of 120 at scroll position 0, first is 1 and last is 6, which gives 5. The minimum of 1
// lets PageUp and PageDown move even in a tiny window.
int GridWidget::VisibleDataRows() const {
    EnsureOffsets();
    const int fr = EffectiveFixedRows();
    const int64_t fixedH = m_rowOffsets[size_t(fr)];
    const int64_t top = fixedH + verticalScrollBar()->value();
    const int64_t bottom = int64_t(verticalScrollBar()->value()) + viewport()->height();
    int first = int(std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), top) - m_rowOffsets.begin()) - 1;
    int last = int(std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), bottom) - m_rowOffsets.begin()) - 1;
    return std::max(1, last - first);
}

void GridWidget::EnsureVisible(int r, int c) {
    if (!HasCell(r, c)) return;
    // setValue is bounded by the scroll bar's range. With the old range still in place, a row that
    // was just added could not be scrolled to.
    if (m_geometrySyncPending || m_offsetsDirty) UpdateScrollBars();
    const QSize vs = viewport()->size();
    if (r >= EffectiveFixedRows()) {
        const int64_t fixedH = RowTop(EffectiveFixedRows());
        const int64_t top = RowTop(r);
        const int64_t bottom = RowTop(r + 1);
        QScrollBar* v = verticalScrollBar();
        int64_t off = v->value();
        // With rows of 20, one fixed, and a viewport of 100, row 9 ends at 200, so the position
        // goes from 0 to 100 and the row sits at the lower edge.
        if (bottom - off > vs.height()) off = bottom - vs.height();
        // Checked after the lower edge so that it wins: a cell taller than the space shows its
        // beginning.
        if (top - off < fixedH) off = top - fixedH;
        v->setValue(ClampToInt(off));
    }
    if (c >= EffectiveFixedColumns()) {
        const int64_t fixedW = ColumnLeft(EffectiveFixedColumns());
        const int64_t left = ColumnLeft(c);
        const int64_t right = ColumnLeft(c + 1);
        QScrollBar* h = horizontalScrollBar();
        int64_t off = h->value();
        if (right - off > vs.width()) off = right - vs.width();
        if (left - off < fixedW) off = left - fixedW;
        h->setValue(ClampToInt(off));
    }
}

void GridWidget::ScrollToStart() {
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void GridWidget::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
    // Asked again after the scroll bars are updated, since a changed scroll position may have
    // ended the edit.
    if (IsEditing()) PositionEditor();
}

void GridWidget::scrollContentsBy(int, int) {
    // An edit in progress ends when its cell moves away under it.
    if (IsEditing()) EndEdit(true);
    // Everything is repainted instead of shifting pixels, as the fixed rows and columns stay in
    // place while the rest moves.
    viewport()->update();
    if (OnScrolled) OnScrolled();
}

// ---------------------------------------------------------------------------
// Focus and selection

void GridWidget::SetFocusCell(int r, int c) {
    // A running edit in another cell is committed before the focus moves; one in this very cell
    // goes on.
    if (IsEditing() && (r != m_editRow || c != m_editColumn)) EndEdit(true);
    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    // Any position outside the grid, such as -1, -1, removes both focus and selection.
    if (!HasCell(r, c)) {
        m_focusRow = -1;
        m_focusColumn = -1;
        ClearSelection();
        viewport()->update();
        ReportFocusMove(focusRow, focusColumn);
        return;
    }
    m_focusRow = r;
    m_focusColumn = c;
    // A fixed cell can be given the focus from code, but the selection covers only scrolled cells,
    // so none is set.
    if (IsFixed(r, c))
        ClearSelection();
    else
        SetSelectionRect(r, c, r, c);
    EnsureVisible(r, c);
    viewport()->update();
    ReportFocusMove(focusRow, focusColumn);
}

// The anchor is the corner where the selection began and the extent the one that moves. They are
// stored unsorted, because extending needs to know which is which; SelectionBounds puts them in
// order.
void GridWidget::SetSelectionRect(int ar, int ac, int er, int ec) {
    m_hasSelection = true;
    m_anchorRow = ar;
    m_anchorColumn = ac;
    m_extentRow = er;
    m_extentColumn = ec;
    viewport()->update();
}

// Both corners must exist, or the selection is cleared. The focus cell stays where it is.
void GridWidget::SelectRange(int r1, int c1, int r2, int c2) {
    if (!HasCell(r1, c1) || !HasCell(r2, c2)) {
        ClearSelection();
        return;
    }
    SetSelectionRect(r1, c1, r2, c2);
}

void GridWidget::ClearSelection() {
    m_hasSelection = false;
    m_anchorRow = m_anchorColumn = m_extentRow = m_extentColumn = -1;
    viewport()->update();
}

// Orders the corners and leaves out the fixed cells. Anchor (5, 1) and extent (2, 3) give rows 2
// to 5 and columns 1 to 3. The arguments are valid only when true is returned.
bool GridWidget::SelectionBounds(int& r1, int& c1, int& r2, int& c2) const {
    if (!m_hasSelection) return false;
    r1 = std::max(std::min(m_anchorRow, m_extentRow), EffectiveFixedRows());
    c1 = std::max(std::min(m_anchorColumn, m_extentColumn), EffectiveFixedColumns());
    r2 = std::min(std::max(m_anchorRow, m_extentRow), m_rowCount - 1);
    c2 = std::min(std::max(m_anchorColumn, m_extentColumn), m_columnCount - 1);
    return r1 <= r2 && c1 <= c2;
}

bool GridWidget::IsSelected(int r, int c) const {
    int r1, c1, r2, c2;
    if (!SelectionBounds(r1, c1, r2, c2)) return false;
    return r >= r1 && r <= r2 && c >= c1 && c <= c2;
}

void GridWidget::SelectAll() {
    const int fr = EffectiveFixedRows();
    const int fc = EffectiveFixedColumns();
    // When all rows or all columns are fixed there is no cell to select.
    if (fr >= m_rowCount || fc >= m_columnCount) {
        ClearSelection();
        return;
    }
    SetSelectionRect(fr, fc, m_rowCount - 1, m_columnCount - 1);
}

std::string GridWidget::SelectionText() const {
    int r1, c1, r2, c2;
    if (!SelectionBounds(r1, c1, r2, c2)) return std::string();
    std::string out;
    for (int r = r1; r <= r2; ++r) {
        // Tabs between cells and CR LF between rows are the separators PasteText splits at, and
        // none follows the last row.
        if (r > r1) out += "\r\n";
        const Row& row = m_rows[size_t(r)];
        for (int c = c1; c <= c2; ++c) {
            if (c > c1) out += '\t';
            out += row[size_t(c)].text;
        }
    }
    return out;
}

// Moves the focus within the scrolled cells and sets the selection to match. Targets are pulled
// back into the grid, so callers may pass r - 1 or c + 1 without checking, and a step past an edge
// stays on the edge cell.
void GridWidget::MoveFocus(int r, int c, bool extend) {
    const int fr = EffectiveFixedRows();
    const int fc = EffectiveFixedColumns();
    if (fr >= m_rowCount || fc >= m_columnCount) return;
    r = std::clamp(r, fr, m_rowCount - 1);
    c = std::clamp(c, fc, m_columnCount - 1);
    if (extend && HasCell(m_focusRow, m_focusColumn) && !IsFixed(m_focusRow, m_focusColumn)) {
        // An existing selection keeps its anchor while it is extended; without one the present
        // focus cell becomes the anchor.
        int ar = m_hasSelection ? m_anchorRow : m_focusRow;
        int ac = m_hasSelection ? m_anchorColumn : m_focusColumn;
        SetSelectionRect(ar, ac, r, c);
    } else {
        SetSelectionRect(r, c, r, c);
    }
    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    m_focusRow = r;
    m_focusColumn = c;
    EnsureVisible(r, c);
    viewport()->update();
    // Sent last, when focus, selection and scroll position have all reached their new values.
    ReportFocusMove(focusRow, focusColumn);
}

// ---------------------------------------------------------------------------
// Rows

void GridWidget::InsertRow(const std::string& text, int position) {
    // A position outside 0 to the row count appends the row.
    if (position < 0 || position > m_rowCount) position = m_rowCount;
    m_rows.insert(m_rows.begin() + position, Row(size_t(m_columnCount)));
    m_rowHeights.insert(m_rowHeights.begin() + position, m_defaultRowHeight);
    ++m_rowCount;
    // The text goes to the first column, and the other cells of the row start blank.
    if (!text.empty() && m_columnCount > 0) m_rows[size_t(position)][0].text = text;
    // Focus, selection and a running edit stay with the cells they were on.
    if (m_focusRow >= position) ++m_focusRow;
    if (m_hasSelection) {
        if (m_anchorRow >= position) ++m_anchorRow;
        if (m_extentRow >= position) ++m_extentRow;
    }
    if (IsEditing() && m_editRow >= position) ++m_editRow;
    InvalidateLayout();
    // Only the first cell can hold text so far, so it alone is checked.
    GrowToTexts(position, 0, position, 0);
    if (IsEditing()) PositionEditor();
}

void GridWidget::DeleteRow(int row) {
    if (row < 0 || row >= m_rowCount) return;
    if (IsEditing()) {
        // An edit in the deleted row is dropped without being stored. One further down keeps its
        // cell, whose index is now one lower.
        if (m_editRow == row)
            EndEdit(false);
        else if (m_editRow > row)
            --m_editRow;
    }
    // Worked out before the count goes down, as the test for the last row depends on the old
    // count.
    const bool wasLast = row == m_rowCount - 1;
    const bool focusMoves = m_focusRow == row && wasLast;
    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    m_rows.erase(m_rows.begin() + row);
    m_rowHeights.erase(m_rowHeights.begin() + row);
    --m_rowCount;

    // If the deleted row was not the last, the focus index stays as it is and now names the row
    // that moved up into its place.
    if (m_focusRow == row && wasLast) {
        // The focus moves up onto the row above, when that is a row the user
        // could have focused; otherwise no cell keeps the focus.
        int up = row - 1;
        if (up >= 0 && up >= EffectiveFixedRows() && HasCell(up, m_focusColumn))
            m_focusRow = up;
        else
            m_focusRow = m_focusColumn = -1;
    } else if (m_focusRow > row) {
        --m_focusRow;
    }
    // The selection shrinks to the focus cell, because the old corners may name rows that have
    // shifted or are gone.
    if (HasCell(m_focusRow, m_focusColumn) && !IsFixed(m_focusRow, m_focusColumn))
        SetSelectionRect(m_focusRow, m_focusColumn, m_focusRow, m_focusColumn);
    else
        ClearSelection();
    InvalidateLayout();
    if (IsEditing()) PositionEditor();
    // A focus cell below the deleted row stays on its cell.
    if (focusMoves) ReportFocusMove(focusRow, focusColumn);
}

// ---------------------------------------------------------------------------
// Clipboard

void GridWidget::Copy() {
    int r1, c1, r2, c2;
    if (!SelectionBounds(r1, c1, r2, c2)) return;
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return;
    cb->setText(ToQString(SelectionText()));
}

void GridWidget::Paste() {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return;
    const QString text = cb->text();
    if (text.isEmpty()) return;
    PasteText(FromQString(text));
}

void GridWidget::PasteText(const std::string& text) {
    // Pasting starts at the focus cell, whatever the selection covers.
    if (!HasCell(m_focusRow, m_focusColumn) || text.empty()) return;
    if (IsEditing()) EndEdit(true);
    const int startRow = m_focusRow;
    const int startColumn = m_focusColumn;
    std::vector<std::pair<int, int>> filled;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int r = startRow + int(i);
        // The grid does not grow: lines beyond the last row and cells beyond the last column are
        // dropped. Four cells pasted at column 3 of 5 fill columns 3 and 4.
        if (r >= m_rowCount) break;
        std::vector<std::string> cells = SplitCells(lines[i]);
        for (size_t j = 0; j < cells.size(); ++j) {
            const int c = startColumn + int(j);
            if (c >= m_columnCount) break;
            // The text is cut to the column's limit here because pasting goes past the editor and
            // its validator.
            m_rows[size_t(r)][size_t(c)].text = CutToBytes(std::move(cells[j]), ColumnTextLimit(c));
            filled.emplace_back(r, c);
        }
    }
    for (const auto& [r, c] : filled) GrowToTexts(r, c, r, c);
    Repaint();
    // Reported once every cell holds its new text.
    ReportEditedCells(filled);
}

void GridWidget::ReportEditedCells(const std::vector<std::pair<int, int>>& cells) {
    // A handler may delete the grid; the guarded pointer then becomes null and the loop stops
    // before it touches a member. The list belongs to the caller's stack and stays valid.
    QPointer<GridWidget> self(this);
    // Back to none when the reports end, however they end.
    struct Done {
        QPointer<GridWidget>& grid;
        ~Done() {
            if (grid) grid->m_editReportsToFollow = 0;
        }
    } done{self};
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!self) return;
        // Three changed cells set this to 2, 1 and 0 in turn, so 0 marks the last report of the
        // batch.
        m_editReportsToFollow = int(cells.size() - 1 - i);
        if (OnEditFinished) OnEditFinished(cells[i].first, cells[i].second);
    }
}

void GridWidget::ClearSelectedCells() {
    int r1, c1, r2, c2;
    if (!SelectionBounds(r1, c1, r2, c2)) return;
    std::vector<std::pair<int, int>> cleared;
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) {
            Cell& cell = m_rows[size_t(r)][size_t(c)];
            // Cells that were empty already are neither changed nor reported.
            if (cell.text.empty()) continue;
            cell.text.clear();
            cleared.emplace_back(r, c);
        }
    viewport()->update();
    // The reports start after the loop, so a handler cannot disturb the walk over the cells.
    ReportEditedCells(cleared);
}

// ---------------------------------------------------------------------------
// In-place editing

bool GridWidget::BeginEdit() {
    if (!HasCell(m_focusRow, m_focusColumn)) return false;
    return BeginEditAt(m_focusRow, m_focusColumn, EditStart::Existing,
                       ToQString(GetCell(m_focusRow, m_focusColumn)));
}

// Opens the editor on a cell with the given text and returns false when the grid is not editable
// or the cell is missing or fixed. The start mode is kept because eventFilter treats Left and
// Right differently for typed edits.
bool GridWidget::BeginEditAt(int r, int c, EditStart how, const QString& initial) {
    if (!m_editable || !HasCell(r, c) || IsFixed(r, c)) return false;
    if (IsEditing()) EndEdit(true);
    // Must come before the edit fields are set. Scrolling ends a running edit in scrollContentsBy,
    // so with the fields already set the new edit would be closed at once.
    EnsureVisible(r, c);
    m_editRow = r;
    m_editColumn = c;
    m_editStart = how;
    const Cell& cell = m_rows[size_t(r)][size_t(c)];
    m_editor->setFont(CellFont(cell.fontHeight));
    m_editor->setAlignment(Qt::AlignVCenter | (cell.align == 1   ? Qt::AlignRight
                                               : cell.align == 2 ? Qt::AlignHCenter
                                                                 : Qt::AlignLeft));
    const int limit = ColumnTextLimit(c);
    static_cast<ByteLimitValidator*>(m_editorLimit)->limit = limit;
    // A text that exceeds the limit is cut before it is shown, by the same rule EndEdit applies
    // when it stores the result.
    const QString kept = ToQString(CutToBytes(FromQString(initial), limit));
    m_editor->setText(kept);
    // With the cursor at the end, typing goes on after the character that started the edit.
    m_editor->setCursorPosition(int(kept.size()));
    PositionEditor();
    m_editor->show();
    m_editor->raise();
    m_editor->setFocus(Qt::OtherFocusReason);
    viewport()->update();
    return true;
}

void GridWidget::PositionEditor() {
    if (!IsEditing()) return;
    // One pixel less on the right and at the bottom leaves the cell's grid lines in view.
    QRect rect = CellRect(m_editRow, m_editColumn).adjusted(0, 0, -1, -1);
    EnsureOffsets();
    const int fixedW = ClampToInt(m_columnOffsets[size_t(EffectiveFixedColumns())]);
    const int fixedH = ClampToInt(m_rowOffsets[size_t(EffectiveFixedRows())]);
    // Cut to the scrolled area, so the editor of a partly hidden cell does not cover the fixed
    // rows and columns.
    rect = rect.intersected(QRect(fixedW, fixedH, std::max(0, viewport()->width() - fixedW),
                                  std::max(0, viewport()->height() - fixedH)));
    m_editor->setGeometry(rect);
}

// Closes the editor and, when commit is true, stores its text. The state is cleared first and the
// callback comes last, so a handler meets a grid that is no longer editing.
void GridWidget::EndEdit(bool commit) {
    // Moving the focus and hiding the editor below can send it a FocusOut, which would lead back
    // here; the flag stops that second call.
    if (!IsEditing() || m_endingEdit) return;
    m_endingEdit = true;
    const int r = m_editRow;
    const int c = m_editColumn;
    m_editRow = m_editColumn = -1;
    const QString text = m_editor->text();
    // The grid takes the keyboard before the editor is hidden. Otherwise Qt would hand the focus
    // of the hidden widget on to another one, possibly outside the grid.
    if (m_editor->hasFocus()) setFocus(Qt::OtherFocusReason);
    m_editor->hide();
    m_endingEdit = false;
    viewport()->update();
    if (!commit || !HasCell(r, c)) return;
    std::string newText = CutToBytes(FromQString(text), ColumnTextLimit(c));
    Cell& cell = m_rows[size_t(r)][size_t(c)];
    // Compared in stored form after cutting, so an edit that changed nothing is not reported.
    if (newText == cell.text) return;
    cell.text = std::move(newText);
    GrowToTexts(r, c, r, c);
    if (OnEditFinished) OnEditFinished(r, c);
}

bool GridWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched != m_editor || !IsEditing()) return QAbstractScrollArea::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        // Keys that end the edit belong to the editor, not to the window's
        // shortcuts (Esc must not close the window).
        auto* ke = static_cast<QKeyEvent*>(e);
        switch (ke->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, which
            // the next case handles.
            e->accept();
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(e);
        // Kept aside because EndEdit resets the edit position to -1, and the moves below start
        // from the edited cell.
        const int r = m_editRow;
        const int c = m_editColumn;
        switch (ke->key()) {
        case Qt::Key_Escape:
            EndEdit(false);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            EndEdit(true);
            return true;
        case Qt::Key_Tab:
            EndEdit(true);
            // MoveFocus limits the column, so Tab in the last column stays there and does not go
            // on to the next row.
            MoveFocus(r, c + 1, false);
            return true;
        case Qt::Key_Backtab:
            EndEdit(true);
            MoveFocus(r, c - 1, false);
            return true;
        case Qt::Key_Up:
            EndEdit(true);
            MoveFocus(r - 1, c, false);
            return true;
        case Qt::Key_Down:
            EndEdit(true);
            MoveFocus(r + 1, c, false);
            return true;
        case Qt::Key_PageUp:
            EndEdit(true);
            MoveFocus(r - VisibleDataRows(), c, false);
            return true;
        case Qt::Key_PageDown:
            EndEdit(true);
            MoveFocus(r + VisibleDataRows(), c, false);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
            // An edit begun by typing ends on the arrow; one begun on the
            // existing text (F2, Enter, double-click) moves the caret.
            if (m_editStart == EditStart::Typed) {
                EndEdit(true);
                MoveFocus(r, ke->key() == Qt::Key_Left ? c - 1 : c + 1, false);
                return true;
            }
            break;
        default:
            break;
        }
        break;
    }
    case QEvent::FocusOut: {
        auto* fe = static_cast<QFocusEvent*>(e);
        // The editor's own context menu takes the focus for a moment.
        if (fe->reason() != Qt::PopupFocusReason && !m_endingEdit) EndEdit(true);
        break;
    }
    default:
        break;
    }
    // Events that were not used up go on to the line editor, which types text and moves its caret
    // as usual.
    return QAbstractScrollArea::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Input

int GridWidget::KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) const {
    // Packs buttons and modifiers into one set of bits, the form in which the mouse and wheel
    // callbacks receive them.
    int keys = 0;
    if (buttons & Qt::LeftButton) keys |= kKeyLeftButton;
    if (buttons & Qt::RightButton) keys |= kKeyRightButton;
    if (buttons & Qt::MiddleButton) keys |= kKeyMiddleButton;
    if (mods & Qt::ShiftModifier) keys |= kKeyShift;
    if (mods & Qt::ControlModifier) keys |= kKeyControl;
    return keys;
}

void GridWidget::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const int keys = KeyState(e->buttons(), e->modifiers());
    // The edit is committed before the hit test, because storing its text can widen columns or
    // heighten rows and so change which cell lies under the pointer.
    if (IsEditing()) EndEdit(true);
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    int r = -1, c = -1;
    const bool onCell = CellAt(pos, &r, &c) && !IsFixed(r, c);
    QPointer<GridWidget> self(this);

    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    if (e->button() == Qt::LeftButton) {
        if (onCell) {
            const bool shift = e->modifiers() & Qt::ShiftModifier;
            if (shift && HasCell(m_focusRow, m_focusColumn) && !IsFixed(m_focusRow, m_focusColumn)) {
                // Shift extends from the existing anchor, so several such clicks all pivot on the
                // same cell.
                int ar = m_hasSelection ? m_anchorRow : m_focusRow;
                int ac = m_hasSelection ? m_anchorColumn : m_focusColumn;
                SetSelectionRect(ar, ac, r, c);
            } else {
                SetSelectionRect(r, c, r, c);
            }
            m_focusRow = r;
            m_focusColumn = c;
            // Set before the focus callback, after which the grid may no longer exist.
            m_dragging = true;
            viewport()->update();
            ReportFocusMove(focusRow, focusColumn);
        }
        // Called for every left press, on fixed cells and beside the table too, unless the focus
        // handler deleted the grid.
        if (self && OnLeftButtonDown) OnLeftButtonDown(pos.x(), pos.y(), keys);
    } else if (e->button() == Qt::RightButton) {
        // A right press inside the selection leaves it whole; elsewhere it selects the single cell
        // under the pointer.
        if (onCell && !IsSelected(r, c)) {
            SetSelectionRect(r, c, r, c);
            m_focusRow = r;
            m_focusColumn = c;
            viewport()->update();
            ReportFocusMove(focusRow, focusColumn);
        }
        if (self && OnRightButtonDown) OnRightButtonDown(pos.x(), pos.y(), keys);
    }
    if (self) e->accept();
}

void GridWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging || !m_hasSelection || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint pos = e->position().toPoint();
    // The pointer is held to the viewport, so a drag that leaves the window goes on selecting
    // along its edge.
    int r = RowAtY(std::clamp(pos.y(), 0, std::max(0, viewport()->height() - 1)));
    int c = ColumnAtX(std::clamp(pos.x(), 0, std::max(0, viewport()->width() - 1)));
    // Past the last row or column the selection keeps to the last one.
    if (r < 0 && pos.y() > 0) r = m_rowCount - 1;
    if (c < 0 && pos.x() > 0) c = m_columnCount - 1;
    if (!HasCell(r, c)) return;
    // Over the fixed rows or columns the selection stops at the first scrolled one.
    r = std::max(r, EffectiveFixedRows());
    c = std::max(c, EffectiveFixedColumns());
    if (!HasCell(r, c)) return;
    // Acts only when another cell is reached. The drag moves the extent; the focus stays on the
    // cell where the button went down.
    if (r != m_extentRow || c != m_extentColumn) {
        SetSelectionRect(m_anchorRow, m_anchorColumn, r, c);
        EnsureVisible(r, c);
    }
}

void GridWidget::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // In a release event Qt no longer counts the released button among those held, so its bit is
    // missing here.
    const int keys = KeyState(e->buttons(), e->modifiers());
    QPointer<GridWidget> self(this);
    if (e->button() == Qt::LeftButton) {
        m_dragging = false;
        if (OnLeftButtonReleased) OnLeftButtonReleased(pos.x(), pos.y(), keys);
        // Comes second, and only if the handler before it left the grid alive.
        if (self && OnLeftButtonUp) OnLeftButtonUp(pos.x(), pos.y(), keys);
    } else if (e->button() == Qt::RightButton) {
        if (OnRightButtonUp) OnRightButtonUp(pos.x(), pos.y(), keys);
    }
    if (self) e->accept();
}

void GridWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        // Qt sends a double-click in place of the second press, so it is treated as a press
        // wherever it does not start an edit.
        mousePressEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    int r = -1, c = -1;
    if (!CellAt(pos, &r, &c) || IsFixed(r, c)) {
        mousePressEvent(e);
        return;
    }
    if (IsEditing()) EndEdit(true);
    SetSelectionRect(r, c, r, c);
    const int focusRow = m_focusRow, focusColumn = m_focusColumn;
    m_focusRow = r;
    m_focusColumn = c;
    // Keeps mouse moves with the button still down from extending the selection while the editor
    // opens.
    m_dragging = false;
    QPointer<GridWidget> self(this);
    ReportFocusMove(focusRow, focusColumn);
    if (!self) return;
    BeginEditAt(r, c, EditStart::Existing, ToQString(GetCell(r, c)));
    e->accept();
}

void GridWidget::wheelEvent(QWheelEvent* e) {
    e->accept();
    // Qt counts 120 for one notch of an ordinary wheel, and finer devices send less at a time. The
    // rest is carried over: three steps of 40 make one notch, and -150 makes -1 with -30 left.
    m_wheelRemainder += e->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    m_wheelRemainder -= notches * 120;
    if (notches == 0) return;
    if (m_geometrySyncPending || m_offsetsDirty) UpdateScrollBars();
    if (m_rowCount > EffectiveFixedRows()) {
        const int fr = EffectiveFixedRows();
        const int64_t fixedH = RowTop(fr);
        QScrollBar* v = verticalScrollBar();
        const int64_t top = fixedH + v->value();
        // The row at the upper edge of the scrolled area, found as in RowAtY.
        int first = int(std::upper_bound(m_rowOffsets.begin(), m_rowOffsets.end(), top) - m_rowOffsets.begin()) - 1;
        first = std::clamp(first, fr, m_rowCount - 1);
        // Wheel turned away from the user (positive) scrolls up.
        const int target = std::clamp(first - 3 * notches, fr, m_rowCount - 1);
        // Scrolling goes to the start of a row, so the top row is not left half hidden unless the
        // end of the range stops it.
        v->setValue(ClampToInt(RowTop(target) - fixedH));
    }
    const int keys = KeyState(e->buttons(), e->modifiers());
    // Called for each event that completes a notch, even if nothing could scroll.
    if (OnWheel) OnWheel(notches, keys);
}

bool GridWidget::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the grid handles itself are kept from the window's shortcuts;
        // everything else (Esc, Ctrl+A, Ctrl+D ...) is left to the window.
        auto* ke = static_cast<QKeyEvent*>(e);
        // Shift and the keypad mark are left out of the comparison, so Shift with an arrow and the
        // arrows of the keypad count as the plain keys.
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        bool mine = false;
        if (ke->matches(QKeySequence::Copy)) mine = true;
        else if (ke->matches(QKeySequence::Paste)) mine = m_editable;
        else if (mods == Qt::NoModifier || mods == Qt::ControlModifier) {
            switch (ke->key()) {
            case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
            case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
                mine = true;
                break;
            case Qt::Key_Delete: case Qt::Key_F2:
                // In a grid that cannot be edited, or with Ctrl held, these keys stay free for the
                // window's shortcuts.
                mine = m_editable && mods == Qt::NoModifier;
                break;
            default:
                break;
            }
        }
        if (mine) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void GridWidget::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        Copy();
        e->accept();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        if (m_editable) {
            Paste();
            e->accept();
        } else {
            // An ignored key event goes on to the parent widget.
            e->ignore();
        }
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        e->ignore();  // the window's menu has it
        return;
    }

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool hasFocusCell = HasCell(m_focusRow, m_focusColumn) && !IsFixed(m_focusRow, m_focusColumn);
    const bool extend = shift && hasFocusCell;
    // Without a usable focus cell the starting point is the first scrolled cell.
    int r = hasFocusCell ? m_focusRow : EffectiveFixedRows();
    int c = hasFocusCell ? m_focusColumn : EffectiveFixedColumns();
    // Extending goes on from the moving corner. After a mouse drag that is not the focus cell,
    // which is still where the drag began.
    if (extend && m_hasSelection) {
        r = m_extentRow;
        c = m_extentColumn;
    }
    // Without a focus cell the first key of movement lands on the first cell.
    auto move = [&](int nr, int nc) {
        if (hasFocusCell)
            MoveFocus(nr, nc, extend);
        else
            MoveFocus(r, c, false);
        e->accept();
    };
    switch (e->key()) {
    case Qt::Key_Up: move(r - 1, c); return;
    case Qt::Key_Down: move(r + 1, c); return;
    case Qt::Key_Left: move(r, c - 1); return;
    case Qt::Key_Right: move(r, c + 1); return;
    case Qt::Key_PageUp: move(r - VisibleDataRows(), c); return;
    case Qt::Key_PageDown: move(r + VisibleDataRows(), c); return;
    // Home goes to the first scrolled column of the row, and with Ctrl to the first scrolled row
    // as well. End does the same towards the last cell.
    case Qt::Key_Home: move(ctrl ? EffectiveFixedRows() : r, EffectiveFixedColumns()); return;
    case Qt::Key_End: move(ctrl ? m_rowCount - 1 : r, m_columnCount - 1); return;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With Ctrl held, or without a focus cell, the key is ignored below and passes to the
        // parent.
        if (m_editable && hasFocusCell && !ctrl) {
            BeginEdit();
            e->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (m_editable && !ctrl) {
            ClearSelectedCells();
            e->accept();
            return;
        }
        break;
    default: {
        const QString text = e->text();
        // Shift is allowed, since it only makes capitals and signs; the other modifiers mean a
        // command, not text.
        const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // Keys such as Backspace may also carry text, but it is a control character and isPrint
        // turns it away.
        if (m_editable && hasFocusCell && plain && !text.isEmpty() && text.at(0).isPrint()) {
            // The typed character is the editor's whole starting text, so typing replaces what the
            // cell held, unlike F2.
            BeginEditAt(m_focusRow, m_focusColumn, EditStart::Typed, text);
            e->accept();
            return;
        }
        break;
    }
    }
    e->ignore();
}

void GridWidget::inputMethodEvent(QInputMethodEvent* e) {
    // Text composed by an input method starts an edit as a typed key does.
    const bool hasFocusCell = HasCell(m_focusRow, m_focusColumn) && !IsFixed(m_focusRow, m_focusColumn);
    // Only finished text counts; while a composition is still open the commit string is empty and
    // no edit starts.
    if (m_editable && hasFocusCell && !e->commitString().isEmpty()) {
        BeginEditAt(m_focusRow, m_focusColumn, EditStart::Typed, e->commitString());
        e->accept();
        return;
    }
    QAbstractScrollArea::inputMethodEvent(e);
}

void GridWidget::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) {
        // The cached cell fonts are built from the widget's font and the metrics are measured with
        // them, so both caches have to go together.
        m_fontCache.clear();
        m_metricsCache.clear();
        viewport()->update();
    } else if (e->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(e);
}

// ---------------------------------------------------------------------------
// Painting

const QFont& GridWidget::CellFont(int pixelHeight) const {
    auto it = m_fontCache.find(pixelHeight);
    if (it != m_fontCache.end()) return it->second;
    QFont f = font();
    QStringList families = f.families();
    if (families.isEmpty()) families << f.family();
    // Chinese text falls back to an installed CJK face.
    for (const char* cjk : {"WenQuanYi Zen Hei", "Noto Sans CJK SC"})
        if (!families.contains(QLatin1String(cjk))) families << QLatin1String(cjk);
    f.setFamilies(families);
    // A height of 0 leaves the widget font at its own size.
    if (pixelHeight > 0) f.setPixelSize(pixelHeight);
    return m_fontCache.emplace(pixelHeight, f).first->second;
}

// Paints one cell in layers: background, edges, text, then the focus frame, so that the frame lies
// over the others. The caller sets the clip region.
void GridWidget::PaintCell(QPainter& p, int r, int c, const QRect& rect) const {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const Cell& cell = m_rows[size_t(r)][size_t(c)];
    const bool fixed = IsFixed(r, c);
    // The focus cell keeps its own colours even inside a selection and is marked by the frame
    // instead.
    const bool isFocus = !fixed && r == m_focusRow && c == m_focusColumn;
    const bool highlighted = !fixed && !isFocus && IsSelected(r, c);
    const QPalette& pal = palette();

    QColor back;
    if (highlighted)
        back = pal.color(QPalette::Highlight);
    else if (cell.hasBackColour)
        back = FromColorref(cell.backColour);
    else if (fixed)
        back = pal.color(QPalette::Button);
    else
        back = FromColorref(m_backgroundColour);
    p.fillRect(rect, back);

    // right() and bottom() of a QRect are the last pixels inside it, so the lines drawn at x1 and
    // y1 still belong to this cell.
    const int x0 = rect.left(), y0 = rect.top(), x1 = rect.right(), y1 = rect.bottom();
    if (fixed) {
        // Raised header: light upper and left edge, dark lower and right edge.
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(x0, y0, x1 - 1, y0);
        p.drawLine(x0, y0, x0, y1 - 1);
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(x0 + 1, y1 - 1, x1 - 1, y1 - 1);
        p.drawLine(x1 - 1, y0 + 1, x1 - 1, y1 - 1);
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(x0, y1, x1, y1);
        p.drawLine(x1, y0, x1, y1);
    } else {
        // Only the right and bottom edges are drawn; the lines on the other two sides come from
        // the neighbouring cells.
        p.setPen(FromColorref(m_gridLineColour));
        p.drawLine(x0, y1, x1, y1);
        p.drawLine(x1, y0, x1, y1);
    }

    if (!cell.text.empty()) {
        Qt::Alignment flags = Qt::AlignVCenter;
        flags |= cell.align == 1 ? Qt::AlignRight : cell.align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
        p.setFont(CellFont(cell.fontHeight));
        p.setPen(highlighted ? pal.color(QPalette::HighlightedText) : FromColorref(cell.textColour));
        // These margins are the ones WidthNeeded and HeightNeeded add. If they differed, cells
        // sized to fit would cut their texts.
        p.drawText(rect.adjusted(kTextLeft, 0, -kTextRight, -kTextBottom), int(flags) | Qt::TextSingleLine,
                   ToQString(cell.text));
    }

    if (isFocus) {
        QPen pen(QColor(0, 0, 0));
        pen.setWidth(2);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is 2 pixels wide and centred on its path, so moving the path in by 1 keeps the
        // whole frame inside the cell.
        p.drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    }
}

void GridWidget::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QSize vs = viewport()->size();
    p.fillRect(QRect(QPoint(0, 0), vs), palette().color(QPalette::Window));
    if (m_rowCount == 0 || m_columnCount == 0) return;
    EnsureOffsets();

    const int fr = EffectiveFixedRows();
    const int fc = EffectiveFixedColumns();
    const int64_t fixedH = m_rowOffsets[size_t(fr)];
    const int64_t fixedW = m_columnOffsets[size_t(fc)];
    const int64_t vOff = verticalScrollBar()->value();
    const int64_t hOff = horizontalScrollBar()->value();

    // Index ranges of the scrolled rows and columns that show.
    auto firstAt = [](const std::vector<int64_t>& offsets, int64_t pos) {
        return int(std::upper_bound(offsets.begin(), offsets.end(), pos) - offsets.begin()) - 1;
    };
    // The row that starts at or above the upper edge of the scrolled area. With rows of 20, one
    // fixed, and a scroll position of 30, the place is 50 and painting starts at row 2, half
    // hidden.
    const int rowFirst = std::max(fr, firstAt(m_rowOffsets, fixedH + vOff));
    const int rowLast = std::min(m_rowCount - 1, firstAt(m_rowOffsets, vOff + vs.height()));
    const int colFirst = std::max(fc, firstAt(m_columnOffsets, fixedW + hOff));
    const int colLast = std::min(m_columnCount - 1, firstAt(m_columnOffsets, hOff + vs.width()));
    // Fixed rows do not scroll, so the last one showing depends on the viewport's height alone.
    const int fixedRowLast = std::min(fr - 1, firstAt(m_rowOffsets, vs.height()));
    const int fixedColLast = std::min(fc - 1, firstAt(m_columnOffsets, vs.width()));

    auto paintBlock = [&](int r0, int r1, int c0, int c1, const QRect& clip) {
        if (r0 > r1 || c0 > c1 || clip.isEmpty()) return;
        // The clip keeps partly scrolled cells from painting over the fixed bands, since CellRect
        // does not cut them.
        p.setClipRect(clip);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) PaintCell(p, r, c, CellRect(r, c));
    };
    const int fw = ClampToInt(fixedW), fh = ClampToInt(fixedH);
    // The table is painted as four blocks: the scrolled cells, the fixed rows, which move only
    // sideways, the fixed columns, which move only up and down, and the corner, which stays still.
    // CellRect applies the matching scroll position for each.
    paintBlock(rowFirst, rowLast, colFirst, colLast, QRect(fw, fh, vs.width() - fw, vs.height() - fh));
    paintBlock(0, fixedRowLast, colFirst, colLast, QRect(fw, 0, vs.width() - fw, fh));
    paintBlock(rowFirst, rowLast, 0, fixedColLast, QRect(0, fh, fw, vs.height() - fh));
    paintBlock(0, fixedRowLast, 0, fixedColLast, QRect(0, 0, fw, fh));
}
