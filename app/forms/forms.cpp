/*
 * Describes the program's four windows as plain data: each builder fills a WindowDef with its
 * units, and the accessors at the end build a definition on first use and hand out the same object
 * from then on. Nothing here calls a handler or opens a picture. Events carry handler names that
 * must match those RegisterLedgerHandlers registers, units refer to their parent by name, and
 * pictures are named and looked up through the source that InstallFormPictures sets. The rest of
 * the ledger also finds units by these names, so a renamed unit has to be renamed there too.
 */
#include "app/forms/forms.h"

#include <span>
#include <string_view>
#include <vector>

#include "runtime/pictures.h"

#if VARDELO_HAVE_PICTURES
#include "app/forms/pictures/pictures.h"
#endif

using rt::Binding;
using rt::BorderKind;
using rt::EventKind;
using rt::HAlign;
using rt::MenuItemDef;
using rt::ShapeKind;
using rt::ShowKind;
using rt::UnitDef;
using rt::UnitKind;
using rt::WindowDef;

const char* const kStartWindowName = "启动窗口";
const char* const kVehicleManagementWindowName = "车辆管理窗口";
const char* const kComparisonWindowName = "对比窗口";
const char* const kInstructionsWindowName = "说明窗口";
// ShowGridMenu spells this text out itself when it opens the menu, so the two have to change
// together.
const char* const kFileMenuName = "文件";

namespace {

// Colours hold red in the lowest byte and blue in the highest, the reverse of web notation:
// 0x0000FF is red and 0xFF0000 is blue.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kSilver = 0xC0C0C0;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kNavy = 0x800000;

// A unit at its place; `state` holds the letters V (visible), H (hidden),
// D (disabled) and T (tab stop).
UnitDef Make(UnitKind kind, const char* name, const char* parent, int left, int top, int width, int height,
             std::string_view state) {
    UnitDef u;
    u.Kind = kind;
    u.Name = name;
    u.Parent = parent;
    u.Left = left;
    u.Top = top;
    u.Width = width;
    u.Height = height;
    // Visible is the default and only H turns it off; V is there for the reader and is not tested.
    // Letters are searched for anywhere in the text, so "H,T" gives a hidden unit with a tab stop
    // and the commas mean nothing.
    u.Visible = state.find('H') == std::string_view::npos;
    u.Disabled = state.find('D') != std::string_view::npos;
    u.TabStop = state.find('T') != std::string_view::npos;
    return u;
}

// A picture button of the left-hand panel (or any window): default font,
// icon above its caption.
UnitDef PictureButton(const char* name, const char* parent, int left, int top, int width, int height,
                      std::string_view state, const char* caption, const char* icon, const char* handler) {
    UnitDef u = Make(UnitKind::SuperBtn, name, parent, left, top, width, height, state);
    u.Caption = caption;
    u.Picture = icon;
    u.Events = {{EventKind::Clicked, handler}};
    return u;
}

// A grey horizontal line of the panel.
UnitDef PanelLine(const char* name, int left, int top, int width) {
    UnitDef u = Make(UnitKind::ShapeBox, name, "外形框1", left, top, width, 1, "V");
    u.Shape = ShapeKind::HorizontalLine;
    u.LineColour = kGrey;
    u.LineWidth = 1;
    u.FillColour = rt::kNoFill;
    return u;
}

// A link picture of the start window: 250 x 62 at natural size, hand cursor.
UnitDef LinkPicture(int number, int left, int top) {
    // One number ties together the unit's name, its picture and its handler: 8 gives 图片框8,
    // link8.png and OpenLink8. Handlers are registered for 2 to 13, so a number outside that range
    // would name a handler that RegisterLedgerHandlers does not supply.
    const std::string n = std::to_string(number);
    UnitDef u = Make(UnitKind::PicBox, "", "", left, top, 250, 62, "V");
    u.Name = "图片框" + n;
    u.Picture = "link" + n + ".png";
    u.Stretch = false;
    u.HandCursor = true;
    u.Events = {{EventKind::LeftButtonUp, "OpenLink" + n}};
    return u;
}

// Every grid gets one header row and one header column. The editing code counts on this: its loops
// over the records start at row 1, and SelectAllAndCopy sets both counts back to 1 after copying
// the headers along.
rt::GridDef GridSettings(int rows, int columns, int rowHeight, int columnWidth, bool editable) {
    rt::GridDef g;
    g.Rows = rows;
    g.Columns = columns;
    g.FixedRows = 1;
    g.FixedColumns = 1;
    g.RowHeight = rowHeight;
    g.ColumnWidth = columnWidth;
    g.Editable = editable;
    g.LineColour = kSilver;
    g.Background = kWhite;
    return g;
}

MenuItemDef Item(const char* caption, const char* shortcut, const char* handler) {
    MenuItemDef item;
    item.Caption = caption;
    item.Shortcut = shortcut;
    item.Handler = handler;
    return item;
}

MenuItemDef Separator(bool visible) {
    MenuItemDef item;
    item.Separator = true;
    item.Visible = visible;
    return item;
}

// The order of the units is not the order of parents and children: the controls on 图片框1 are added
// before 图片框1 itself. Whatever reads the list therefore has to resolve parent names against the
// whole list, not just against the units it has already passed.
WindowDef BuildStartWindow() {
    WindowDef w;
    w.Name = kStartWindowName;
    w.Left = 50;
    w.Top = 50;
    w.Width = 1193;
    w.Height = 778;
    w.Title = "";
    w.Border = BorderKind::Sizable;
    w.SystemMenu = true;
    w.MinimizeButton = true;
    w.MaximizeButton = true;
    w.Shown = ShowKind::Maximized;
    w.Background = kWhite;
    w.Icon = "app_icon.png";
    w.DragByBody = false;
    w.Events = {
        {EventKind::Created, "InitMainWindow"},
        {EventKind::Resized, "LayoutMainWindow"},
        {EventKind::CloseQuery, "ExitProgram"},
        {EventKind::LeftButtonDown, "HideTableChooser"},
        {EventKind::EscapePressed, "EscapeOnMainWindow"},
    };

    std::vector<UnitDef>& units = w.Units;

    // 1: the table chooser.
    {
        UnitDef u = Make(UnitKind::ListBox, "列表框1", "", 167, 168, 161, 184, "H,T");
        u.Border = 5;
        u.VScroll = true;
        u.TextColour = kBlack;
        u.BackColour = kWhite;
        // Choosing an entry is all it takes to open a table; there is no separate confirming
        // button in this window. The list starts hidden, and a click on the window or on the panel
        // is bound to a handler of its own.
        u.Events = {{EventKind::SelectionChanged, "OpenTable"}};
        units.push_back(u);
    }
    // 2: the left-hand button panel.
    {
        UnitDef u = Make(UnitKind::ShapeBox, "外形框1", "", 8, 120, 176, 600, "V");
        u.Shape = ShapeKind::Rectangle;
        u.LineColour = kBlack;
        u.LineWidth = 1;
        u.FillColour = rt::kNoFill;
        u.BackColour = rt::kFaceColour;
        u.Events = {{EventKind::LeftButtonDown, "HideTableChooserOnPanel"}};
        units.push_back(u);
    }
    // 3: the penalty-point editor.
    {
        // Only the width of 13 lasts. PlaceCellEditor moves the spin to the right-hand end of the
        // focus cell and gives it the height of that cell, so the other numbers matter only until
        // it is first shown.
        UnitDef u = Make(UnitKind::Spin, "调节器1", "", 320, 160, 13, 44, "H");
        u.Vertical = true;
        // No range is set on the spin because StepPenaltyPoints keeps it on the cell's text: a
        // step up from 12 empties the cell, and a step down from 1 or from an empty cell gives 12.
        u.Events = {{EventKind::MouseWheel, "HideCellEditors"}, {EventKind::SpinStep, "StepPenaltyPoints"}};
        units.push_back(u);
    }
    // 4: the state editor.
    {
        // The width of 21 has to equal kClosedListWidth in the editing code, which sets the list
        // back to that width each time it closes. With another value here the list would change
        // its size after its first use.
        UnitDef u = Make(UnitKind::ComboBox, "组合框1", "", 296, 160, 21, 28, "H,T");
        u.TextColour = kBlack;
        u.BackColour = kWhite;
        u.Font = {14, 400, "宋体"};
        // These texts are data as well as captions. The editing code compares the state cell with
        // them to choose the row's colour, so changing a text here alone would leave rows in the
        // wrong colour.
        u.Items = {"已消除", "待办理"};
        u.Events = {
            {EventKind::ItemChosen, "PickViolationState"},
            {EventKind::DropDown, "WidenStateEditor"},
            {EventKind::CloseUp, "NarrowStateEditor"},
        };
        units.push_back(u);
    }
    // 5: the offence editor.
    {
        // No items are set here. PickViolationBehaviour cuts the chosen item by bytes, the first
        // three into the points column and the text from byte 4 on into the offence column, so
        // each item has to begin with exactly three bytes of points.
        UnitDef u = Make(UnitKind::ComboBox, "组合框违章", "", 272, 160, 21, 28, "H,T");
        u.TextColour = kBlack;
        u.BackColour = kGrey;
        u.Font = {14, 400, "黑体"};
        u.Events = {
            {EventKind::ItemChosen, "PickViolationBehaviour"},
            {EventKind::DropDown, "WidenBehaviourEditor"},
            {EventKind::CloseUp, "NarrowBehaviourEditor"},
        };
        units.push_back(u);
    }
    // 6: the ledger grid.
    {
        UnitDef u = Make(UnitKind::Grid, "高级表格1", "", 187, 120, 26, 26, "H,T");
        // One row and one column are just a starting shape; the refuelling code works with columns
        // up to 12. The grid is hidden until then, and TakeGridBaseSizes reads the real sizes from
        // the grid itself.
        u.Grid = GridSettings(1, 1, 24, 70, true);
        // The ledger's dates, figures and headers are never cut, at any
        // font size.
        u.Grid.KeepTextsWhole = true;
        // A left click is bound twice, and the table kind sorts out which handler acts:
        // RecalcRefuelRow fills and calculates only in a refuelling table, PlaceCellEditor works
        // only in a violation table. Wheel, scrolling and a moved focus all hide the editors,
        // because these are separate units that stand over a cell and would otherwise stay behind
        // when it moves.
        u.Events = {
            {EventKind::RightButtonDown, "OnGridRightButtonDown"},
            {EventKind::GridLeftButtonReleased, "RecalcRefuelRow"},
            {EventKind::EditFinished, "MarkModified"},
            {EventKind::LeftButtonUp, "PlaceCellEditor"},
            {EventKind::MouseWheel, "HideCellEditorsOnGridWheel"},
            {EventKind::RightButtonUp, "ShowGridMenu"},
            {EventKind::FocusCellChanged, "HideCellEditorsOnFocusMove"},
            {EventKind::Scrolled, "HideCellEditors"},
        };
        units.push_back(u);
    }
    // 7 to 18: the link pictures.
    struct Link {
        int Number, Left, Top;
    };
    // The entries are in no numeric order, and the number, not the position, decides which site
    // opens: OpenLink looks up entry number - 2 of its address table, so 8 opens the seventh
    // address. To rearrange the pictures, swap coordinates and leave the numbers alone.
    for (const Link& link : {Link{2, 288, 168}, Link{3, 820, 168}, Link{8, 552, 168}, Link{5, 820, 248},
                             Link{6, 552, 250}, Link{11, 288, 250}, Link{10, 288, 332}, Link{9, 552, 332},
                             Link{4, 820, 328}, Link{7, 820, 416}, Link{12, 552, 416}, Link{13, 288, 416}})
        units.push_back(LinkPicture(link.Number, link.Left, link.Top));
    // 19 to 25.
    units.push_back(PictureButton("超级按钮恢复", "外形框1", 97, 207, 48, 56, "V,D,T", "恢复", "icon_restore.png",
                                  "RestoreButtonClicked"));
    units.push_back(PictureButton("超级按钮1", "外形框1", 25, 384, 48, 56, "V,T", "使用说明", "icon_help.png",
                                  "ShowInstructions"));
    units.push_back(PanelLine("外形框6", 0, 368, 174));
    units.push_back(PanelLine("外形框5", 0, 280, 174));
    units.push_back(PanelLine("外形框4", 1, 108, 174));
    units.push_back(PanelLine("外形框3", 1, 192, 174));
    units.push_back(PanelLine("外形框2", 1, 24, 173));
    // 26: the credit line.
    {
        UnitDef u = Make(UnitKind::TransLabel, "透明标签2", "", 736, 8, 256, 24, "V");
        u.Caption = "Vardelo 汽车费用记录 - 自由软件";
        u.TextColour = kSilver;
        u.Align = HAlign::Left;
        u.VCentre = true;
        units.push_back(u);
    }
    // 27: the panel title line (caption set when a table is loaded).
    {
        UnitDef u = Make(UnitKind::Label, "标签1", "外形框1", 5, 2, 165, 21, "V");
        u.TextColour = kBlue;
        u.BackColour = rt::kFaceColour;
        u.Border = 0;
        u.Align = HAlign::Right;
        u.VCentre = true;
        // A long table name or a large total shows whole, in a smaller size.
        u.ShrinkToFit = true;
        u.Caption = "";
        units.push_back(u);
    }
    // 28 to 35.
    units.push_back(PictureButton("超级按钮退出", "外形框1", 97, 383, 48, 56, "V,T", "退出", "icon_exit.png",
                                  "ExitButtonClicked"));
    units.push_back(PictureButton("超级按钮车辆管理", "外形框1", 25, 295, 48, 56, "V,T", "车辆管理",
                                  "icon_vehicles.png", "ShowVehicleManagement"));
    // Buttons that act on an open table start disabled. 恢复 is one of them: MarkRowDeleted enables
    // it, so it comes within reach once a row has been marked.
    units.push_back(PictureButton("超级按钮删除", "外形框1", 25, 207, 48, 56, "V,D,T", "删除", "icon_delete.png",
                                  "DeleteButtonClicked"));
    units.push_back(PictureButton("超级按钮对比", "外形框1", 97, 295, 48, 56, "V,D,T", "油耗对比",
                                  "icon_compare.png", "ShowComparison"));
    // The handler name differs from the function behind it: "SaveTable" is registered for
    // SaveButtonClicked. Search the registration table, not the function names, when following a
    // button to its code.
    units.push_back(PictureButton("超级按钮保存", "外形框1", 97, 124, 48, 56, "V,D,T", "保存", "icon_save.png",
                                  "SaveTable"));
    units.push_back(PictureButton("超级按钮添加", "外形框1", 25, 124, 48, 56, "V,D,T", "添加", "icon_add.png",
                                  "AppendRow"));
    units.push_back(PictureButton("超级按钮打开", "外形框1", 97, 38, 48, 56, "V,T", "打开", "icon_open.png",
                                  "ShowTableChooser"));
    units.push_back(PictureButton("超级按钮新建", "外形框1", 25, 38, 48, 56, "V,T", "新建", "icon_new.png",
                                  "NewVehicle"));
    // 36 to 38: the font-size controls on the banner.
    {
        UnitDef u = Make(UnitKind::TransLabel, "透明标签3", "图片框1", 648, 80, 64, 24, "V");
        u.Caption = "字体大小";
        u.TextColour = kBlack;
        u.Align = HAlign::Centre;
        u.VCentre = true;
        units.push_back(u);
    }
    {
        UnitDef u = Make(UnitKind::EditBox, "编辑框字号", "图片框1", 720, 82, 35, 21, "V,D,T");
        u.Caption = "17";
        u.Border = 3;
        u.TextColour = kBlack;
        u.BackColour = kWhite;
        u.Align = HAlign::Centre;
        u.HideSelection = true;
        // Typed sizes and spin steps both arrive through this event. StepFontSize only writes the
        // new number into the box, and ApplyFontSize runs during that write, so without this
        // binding the spin would change the number but not the grid.
        u.Events = {{EventKind::ContentChanged, "ApplyFontSize"}};
        units.push_back(u);
    }
    {
        UnitDef u = Make(UnitKind::Spin, "调节器字号", "图片框1", 756, 81, 20, 24, "V,D");
        u.Vertical = true;
        u.Events = {{EventKind::SpinStep, "StepFontSize"}};
        units.push_back(u);
    }
    // 39: the title colour timer.
    {
        UnitDef u = Make(UnitKind::Timer, "时钟1", "", 0, 0, 0, 0, "H");
        u.Interval = 300;
        // Each elapse gives 透明标签1 one of ten colours, so the red set on that title below lasts
        // only until the first one.
        u.Events = {{EventKind::TimerElapsed, "CycleTitleColour"}};
        units.push_back(u);
    }
    // 40: the title over the banner.
    {
        UnitDef u = Make(UnitKind::TransLabel, "透明标签1", "图片框1", 376, 24, 550, 56, "V");
        u.Caption = "Vardelo";
        u.TextColour = kRed;
        u.Font = {29, 700, ""};
        u.Raised = true;
        u.Align = HAlign::Centre;
        u.VCentre = true;
        units.push_back(u);
    }
    // 41: the banner.
    {
        UnitDef u = Make(UnitKind::PicBox, "图片框1", "", 0, 0, 936, 112, "V");
        u.Picture = "banner.png";
        u.Stretch = true;
        units.push_back(u);
    }
    // 42: the empty progress bar under the banner.
    {
        UnitDef u = Make(UnitKind::ProgressBar, "进度条1", "", 7, 113, 300, 6, "V");
        u.Border = 3;
        u.Smooth = true;
        u.RangeMin = 0;
        u.RangeMax = 100;
        u.Position = 0;
        units.push_back(u);
    }
    // 43: the background of the work area.
    {
        // Starts at the same corner as the grid, 187, 120, but is visible from the beginning,
        // while the grid starts hidden.
        UnitDef u = Make(UnitKind::PicBox, "图片框底图", "", 187, 120, 93, 40, "V");
        u.Picture = "paper.png";
        u.Stretch = true;
        units.push_back(u);
    }

    // The menu bar's single top item is hidden: no menu bar is shown, but the
    // items serve as the grid's context menu and their shortcuts work.
    MenuItemDef file;
    file.Caption = kFileMenuName;
    file.Visible = false;
    // The shortcuts work without the menu being open, even while no table is shown, so the
    // handlers behind them check for themselves that the grid is visible. CopyCells and PasteCells
    // make no such check and have no shortcut. 全选 also copies what it selects.
    file.Items = {
        Item("复制", "", "CopyCells"),
        Item("粘贴", "", "PasteCells"),
        Separator(true),
        Item("全选", "Ctrl+A", "SelectAllAndCopy"),
        Separator(false),
        Item("删除一条记录", "Ctrl+D", "MarkRowDeleted"),
        Item("恢复被删除的记录", "Ctrl+F", "RestoreRow"),
    };
    w.Menu = {file};
    return w;
}

// The settings the three windows other than the start window share: at 50,
// 50, no title, a system menu, no maximize button, centred on the screen, the
// face colour as background.
WindowDef SecondaryWindow(const char* name, int width, int height, BorderKind border, bool minimizeButton) {
    WindowDef w;
    w.Name = name;
    w.Left = 50;
    w.Top = 50;
    w.Width = width;
    w.Height = height;
    w.Title = "";
    w.Border = border;
    w.SystemMenu = true;
    w.MinimizeButton = minimizeButton;
    w.MaximizeButton = false;
    w.Shown = ShowKind::Centred;
    w.Background = rt::kFaceColour;
    return w;
}

// The list is filled by the Created handler, so the five rows set here are only a start. The grid
// cannot be edited, and the delete button starts disabled: a click in the grid runs
// EnableDeleteVehicle first.
WindowDef BuildVehicleManagementWindow() {
    WindowDef w = SecondaryWindow(kVehicleManagementWindowName, 529, 542, BorderKind::Fixed, true);
    w.Events = {{EventKind::Created, "FillVehicleList"}};

    w.Units.push_back(PictureButton("超级按钮删除车辆", "", 432, 32, 72, 72, "V,D,T", "删除", "icon_delete.png",
                                    "DeleteVehicle"));
    UnitDef grid = Make(UnitKind::Grid, "高级表格管理", "", 32, 24, 376, 464, "V,T");
    grid.Grid = GridSettings(5, 2, 24, 45, false);
    grid.Events = {{EventKind::GridLeftButtonReleased, "EnableDeleteVehicle"}};
    w.Units.push_back(grid);
    return w;
}

WindowDef BuildComparisonWindow() {
    WindowDef w = SecondaryWindow(kComparisonWindowName, 515, 534, BorderKind::Fixed, true);
    w.Events = {{EventKind::Created, "FillComparison"}};

    UnitDef grid = Make(UnitKind::Grid, "高级表格对比", "", 24, 8, 464, 488, "V,T");
    grid.Grid = GridSettings(5, 4, 24, 100, true);
    w.Units.push_back(grid);
    return w;
}

// The window has no border and no title, so dragging by the body is what lets the user move it,
// and 返回 closes it through CloseInstructions. The panel's 631 by 420 repeats the window's size and
// has to change with it.
WindowDef BuildInstructionsWindow() {
    WindowDef w = SecondaryWindow(kInstructionsWindowName, 631, 420, BorderKind::None, false);
    w.DragByBody = true;

    {
        UnitDef u = Make(UnitKind::Button, "按钮关闭说明", "外形框1", 528, 368, 48, 24, "V,T");
        u.Caption = "返回";
        u.Events = {{EventKind::Clicked, "CloseInstructions"}};
        w.Units.push_back(u);
    }
    {
        // The label ends at 32 + 336 = 368, exactly where the button begins, so a longer help text
        // needs a taller window and a lower button. The names 标签1 and 外形框1 also occur in the start
        // window; a name has to be unique only within its own window.
        UnitDef u = Make(UnitKind::Label, "标签1", "外形框1", 24, 32, 576, 336, "V");
        u.Caption = HelpText();
        u.TextColour = kNavy;
        u.BackColour = rt::kFaceColour;
        u.Font = {14, 400, ""};
        u.Align = HAlign::Left;
        u.WordWrap = true;
        u.Border = 0;
        w.Units.push_back(u);
    }
    {
        UnitDef u = Make(UnitKind::ShapeBox, "外形框1", "", 0, 0, 631, 420, "V");
        u.Shape = ShapeKind::Rectangle;
        u.LineColour = kBlack;
        u.LineWidth = 1;
        u.FillColour = rt::kNoFill;
        u.BackColour = rt::kFaceColour;
        w.Units.push_back(u);
    }
    return w;
}

}  // namespace

const std::string& HelpText() {
    static const std::string text = [] {
        // The comma after each literal matters: adjacent string literals join, so a lost comma
        // would silently merge two lines into one.
        static const char* const lines[] = {
            "                   VardeloV3.0.1",
            "",
            "1、记录汽车加油的日期、金额、油量，自动计算每公里油耗、每公里费用。",
            "2、记录汽车违章日期、地点，违章经历，是否已经交款消分。",
            "3、记录汽车的维修、保养情况，以及费用支出。",
            "4、可同时管理多辆汽车",
            "",
            "    按 [新建] 按钮，输入车辆的名称或车牌号，再按 [打开] 按钮。如果你有多辆车需要记录，可重复本步骤，新建几个不同的车辆名称。",
            "",
            "    记录时，按“添加”按钮增加一空行，单击空行，会自动填入日期、金额等数字，可用下拉菜单进行选择，对有变化的数字进行修改就行了。",
            "",
            "    加油量、合计金额、合计油量、每公里价、每公里油耗不用填，会自动计算。",
            "",
            "    违章的情况有对应的扣罚分数，没有注销的违章用红色显示，已经注销的违章请在状态栏内注明“已消除”(用下拉菜单选择)。",
            "",
            "    可将以前版本的记录复制－粘贴到新版本中。粘贴时，要先添加同等数量的行数。",
            "",
            "    本软件为绿色软件，不对注册表进行任何操作，解压后即可使用。",
            "",
            "    本软件的最新版本和源代码可从其项目仓库获取。",
        };
        // Each line, the last one included, ends in a line break, and one more follows, so the
        // text closes with an empty line. It is joined once, on the first call, and the returned
        // reference stays valid from then on.
        std::string all;
        for (const char* line : lines) {
            all += line;
            all += "\r\n";
        }
        all += "\r\n";
        return all;
    }();
    return text;
}

// The local static delays the build until the first call and runs it once, even with several
// threads. Callers get a const reference to one shared definition, so a change made to an open
// window never finds its way back into it.
const WindowDef& StartWindowDef() {
    static const WindowDef def = BuildStartWindow();
    return def;
}

const WindowDef& VehicleManagementWindowDef() {
    static const WindowDef def = BuildVehicleManagementWindow();
    return def;
}

const WindowDef& ComparisonWindowDef() {
    static const WindowDef def = BuildComparisonWindow();
    return def;
}

// Building this definition calls HelpText, which sets up its own static on the way. HelpText must
// not in turn ask for this definition, as that would re-enter an initialisation still in progress.
const WindowDef& InstructionsWindowDef() {
    static const WindowDef def = BuildInstructionsWindow();
    return def;
}

// When VARDELO_HAVE_PICTURES is 0 the body is empty and no source is set; the definitions still
// carry their picture names.
void InstallFormPictures() {
#if VARDELO_HAVE_PICTURES
    rt::SetPictureSource([](std::string_view name) -> std::span<const uint8_t> {
        const EmbeddedPicture* picture = FindEmbeddedPicture(name);
        // An unknown name gives an empty span rather than an error. For a known one the span only
        // views the embedded bytes, so that data has to outlive each use of the span.
        if (!picture) return {};
        return {picture->Data, picture->Size};
    });
#endif
}
