// Windows as data: a window's own settings, its units front to back and its
// menu.  The runtime builds a window from such a definition when it is
// loaded and delivers the events that the definition binds to handler names.
//
// Texts are code page 936 byte strings.  Colours are COLORREF values
// 0x00BBGGRR; kFaceColour stands for the system's face colour (as the fill of
// a shape: no fill).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rt {

inline constexpr uint32_t kFaceColour = 0xFF000000;
// As the fill of a shape box, the face colour value means "no fill".
inline constexpr uint32_t kNoFill = kFaceColour;

enum class UnitKind {
    EditBox,      // 编辑框: one-line text input
    PicBox,       // 图片框: shows a picture; may contain units
    ShapeBox,     // 外形框: rectangle or line; may contain units
    Label,        // 标签: text on its own background
    TransLabel,   // 透明标签: text over whatever lies beneath
    Button,       // 按钮: push button
    SuperBtn,     // 超级按钮: flat button with an icon above its caption
    ComboBox,     // 组合框: drop-down list
    ListBox,      // 列表框: list of text lines
    ProgressBar,  // 进度条
    Spin,         // 调节器: pair of arrow buttons, steps +1 / -1
    Timer,        // 时钟: invisible, raises its event at an interval
    Grid,         // 高级表格: table of text cells
};

enum class EventKind {
    Created,                 // window: after all its units exist
    Resized,                 // window: every change of its size
    CloseQuery,              // window: the user asked to close it
    LeftButtonDown,          // x, y, keys
    LeftButtonUp,            // x, y, keys
    RightButtonDown,         // x, y, keys
    RightButtonUp,           // x, y, keys
    Clicked,                 // buttons
    ContentChanged,          // edit box: every change of its text
    SelectionChanged,        // list box: a line chosen by the user
    ItemChosen,              // combo box: an item chosen by the user
    DropDown,                // combo box: its list is about to open
    CloseUp,                 // combo box: its list closed (before ItemChosen)
    SpinStep,                // spin control: step +1 / -1
    MouseWheel,              // notches, keys
    TimerElapsed,            // timer
    EditFinished,            // grid: row, column of a finished cell edit
    GridLeftButtonReleased,  // grid's own release event: x, y, keys
    MenuChosen,              // a menu item was chosen (by click, pop-up or shortcut)
    FocusCellChanged,        // grid: the focus cell is another one (Row, Column; -1 for none)
    Scrolled,                // grid: its cells moved on screen (a scroll bar's value changed)
    EscapePressed,           // window: Esc that no unit took; when bound, its handler
                             // runs in place of the close request
};

struct Binding {
    EventKind Event;
    std::string Handler;
};

struct FontDef {
    int Height = 0;  // character height in pixels; 0: the default font
    int Weight = 400;
    std::string Face;  // "" lets the system choose
};

enum class HAlign { Left, Centre, Right };

enum class ShapeKind { Rectangle, HorizontalLine, VerticalLine };

struct GridDef {
    int Rows = 1;
    int Columns = 1;
    int FixedRows = 1;
    int FixedColumns = 1;
    int RowHeight = 24;
    int ColumnWidth = 70;
    bool Editable = true;
    // Columns and rows widen to keep every text whole (GridWidget::SetKeepTextsWhole).
    bool KeepTextsWhole = false;
    uint32_t LineColour = 0xC0C0C0;
    uint32_t Background = 0xFFFFFF;
};

// Border styles of units: 0 none, 1 sunken 3-D edge, 2 raised frame, 3 thin
// sunken edge, 4 raised frame with a sunken edge, 5 single line.
struct UnitDef {
    UnitKind Kind = UnitKind::Label;
    std::string Name;
    std::string Parent;  // "" for the window, else the name of a shape or picture box
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = true;
    bool Disabled = false;
    bool TabStop = false;
    uint32_t TextColour = 0;
    uint32_t BackColour = kFaceColour;
    FontDef Font;
    int Border = 0;
    HAlign Align = HAlign::Left;
    bool VCentre = false;   // text vertically centred
    bool WordWrap = false;  // text wrapped at the unit's width
    bool Raised = false;    // a white copy 1 pixel right and down beneath the text
    bool ShrinkToFit = false;  // one line of text wider than the unit is drawn smaller, whole
    std::string Caption;    // caption of labels and buttons, content of edit boxes
    std::vector<std::string> Items;
    std::string Picture;  // picture name (icon of a picture button)
    bool Stretch = false; // picture stretched to the box, else natural size
    bool HandCursor = false;
    ShapeKind Shape = ShapeKind::Rectangle;
    uint32_t LineColour = 0;
    int LineWidth = 1;
    uint32_t FillColour = kNoFill;
    bool Vertical = true;  // spin control orientation
    int Interval = 0;      // timer interval in milliseconds; 0 stops it
    int RangeMin = 0;      // progress bar
    int RangeMax = 100;
    int Position = 0;
    bool Smooth = true;
    bool VScroll = false;  // list box: vertical scroll bar
    bool HideSelection = true;  // edit box: selection hidden when not focused
    GridDef Grid;
    std::vector<Binding> Events;
};

struct MenuItemDef {
    std::string Caption;
    std::string Shortcut;  // e.g. "Ctrl+A"; "" for none
    bool Visible = true;
    bool Separator = false;
    std::string Handler;
    std::vector<MenuItemDef> Items;
};

enum class BorderKind { Sizable, Fixed, None };
enum class ShowKind { Normal, Maximized, Centred };

struct WindowDef {
    std::string Name;
    int Left = 0;  // position and outer size (frame included)
    int Top = 0;
    int Width = 0;
    int Height = 0;
    std::string Title;
    BorderKind Border = BorderKind::Sizable;
    bool SystemMenu = true;
    bool MinimizeButton = true;
    bool MaximizeButton = true;
    ShowKind Shown = ShowKind::Normal;
    uint32_t Background = kFaceColour;
    std::string Icon;         // picture name of the window icon
    bool DragByBody = false;  // dragged by pressing the left button on its body
    std::vector<Binding> Events;
    std::vector<UnitDef> Units;  // front to back
    std::vector<MenuItemDef> Menu;  // top items
};

}  // namespace rt
