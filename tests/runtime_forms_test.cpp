// The four windows built from their definitions (offscreen).
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/forms/forms.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/pictures.h"
#include "tests/runtime_env.h"

using rt::Event;
using rt::EventKind;
using rt::UnitKind;
using rttest::Pump;
using rttest::WaitFor;

namespace {

// The initialiser runs during static initialisation, because an environment has to be registered
// before the tests start. Its SetUp then creates the application object ahead of the first
// fixture. GoogleTest takes ownership of the object, so nothing here deletes it, and the pointer
// exists to give the call a place to run.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new rttest::RuntimeEnvironment);

// One row of a design table. Left and Top are relative to the parent unit, and an empty Parent
// means the unit sits directly on the window's client area.
struct Expected {
    const char* Name;
    UnitKind Kind;
    const char* Parent;
    int Left, Top, Width, Height;
    // Comma-separated letters read through Has: V visible, D disabled, T tab stop. A missing
    // letter is an expectation too: "H,T" demands a hidden, enabled unit with a tab stop, where
    // hidden follows from the absent V and the H itself is not looked up.
    const char* State;
};

// The start window's units, front to back, as designed.
const Expected kStartUnits[] = {
    {"列表框1", UnitKind::ListBox, "", 167, 168, 161, 184, "H,T"},
    {"外形框1", UnitKind::ShapeBox, "", 8, 120, 176, 600, "V"},
    {"调节器1", UnitKind::Spin, "", 320, 160, 13, 44, "H"},
    {"组合框1", UnitKind::ComboBox, "", 296, 160, 21, 28, "H,T"},
    {"组合框违章", UnitKind::ComboBox, "", 272, 160, 21, 28, "H,T"},
    {"高级表格1", UnitKind::Grid, "", 187, 120, 26, 26, "H,T"},
    {"图片框2", UnitKind::PicBox, "", 288, 168, 250, 62, "V"},
    {"图片框3", UnitKind::PicBox, "", 820, 168, 250, 62, "V"},
    {"图片框8", UnitKind::PicBox, "", 552, 168, 250, 62, "V"},
    {"图片框5", UnitKind::PicBox, "", 820, 248, 250, 62, "V"},
    {"图片框6", UnitKind::PicBox, "", 552, 250, 250, 62, "V"},
    {"图片框11", UnitKind::PicBox, "", 288, 250, 250, 62, "V"},
    {"图片框10", UnitKind::PicBox, "", 288, 332, 250, 62, "V"},
    {"图片框9", UnitKind::PicBox, "", 552, 332, 250, 62, "V"},
    {"图片框4", UnitKind::PicBox, "", 820, 328, 250, 62, "V"},
    {"图片框7", UnitKind::PicBox, "", 820, 416, 250, 62, "V"},
    {"图片框12", UnitKind::PicBox, "", 552, 416, 250, 62, "V"},
    {"图片框13", UnitKind::PicBox, "", 288, 416, 250, 62, "V"},
    {"超级按钮恢复", UnitKind::SuperBtn, "外形框1", 97, 207, 48, 56, "V,D,T"},
    {"超级按钮1", UnitKind::SuperBtn, "外形框1", 25, 384, 48, 56, "V,T"},
    {"外形框6", UnitKind::ShapeBox, "外形框1", 0, 368, 174, 1, "V"},
    {"外形框5", UnitKind::ShapeBox, "外形框1", 0, 280, 174, 1, "V"},
    {"外形框4", UnitKind::ShapeBox, "外形框1", 1, 108, 174, 1, "V"},
    {"外形框3", UnitKind::ShapeBox, "外形框1", 1, 192, 174, 1, "V"},
    {"外形框2", UnitKind::ShapeBox, "外形框1", 1, 24, 173, 1, "V"},
    {"透明标签2", UnitKind::TransLabel, "", 736, 8, 256, 24, "V"},
    {"标签1", UnitKind::Label, "外形框1", 5, 2, 165, 21, "V"},
    {"超级按钮退出", UnitKind::SuperBtn, "外形框1", 97, 383, 48, 56, "V,T"},
    {"超级按钮车辆管理", UnitKind::SuperBtn, "外形框1", 25, 295, 48, 56, "V,T"},
    {"超级按钮删除", UnitKind::SuperBtn, "外形框1", 25, 207, 48, 56, "V,D,T"},
    {"超级按钮对比", UnitKind::SuperBtn, "外形框1", 97, 295, 48, 56, "V,D,T"},
    {"超级按钮保存", UnitKind::SuperBtn, "外形框1", 97, 124, 48, 56, "V,D,T"},
    {"超级按钮添加", UnitKind::SuperBtn, "外形框1", 25, 124, 48, 56, "V,D,T"},
    {"超级按钮打开", UnitKind::SuperBtn, "外形框1", 97, 38, 48, 56, "V,T"},
    {"超级按钮新建", UnitKind::SuperBtn, "外形框1", 25, 38, 48, 56, "V,T"},
    {"透明标签3", UnitKind::TransLabel, "图片框1", 648, 80, 64, 24, "V"},
    {"编辑框字号", UnitKind::EditBox, "图片框1", 720, 82, 35, 21, "V,D,T"},
    {"调节器字号", UnitKind::Spin, "图片框1", 756, 81, 20, 24, "V,D"},
    {"时钟1", UnitKind::Timer, "", 0, 0, 0, 0, ""},
    {"透明标签1", UnitKind::TransLabel, "图片框1", 376, 24, 550, 56, "V"},
    {"图片框1", UnitKind::PicBox, "", 0, 0, 936, 112, "V"},
    {"进度条1", UnitKind::ProgressBar, "", 7, 113, 300, 6, "V"},
    {"图片框底图", UnitKind::PicBox, "", 187, 120, 93, 40, "V"},
};

// A plain search for one character, case-sensitive and independent of the letters' order. An empty
// state, as 时钟1 has, gives false for any letter.
bool Has(const char* state, char letter) {
    return std::string(state).find(letter) != std::string::npos;
}

// Gives each test a fresh dialog script and an empty handler registry, and leaves no windows
// behind for the next one.
class RuntimeFormsTest : public ::testing::Test {
protected:
    // Handlers are cleared here, so a test registers its own inside its body. The pictures are
    // installed for all tests, and the picture test relies on this call because it has no set-up
    // of its own.
    void SetUp() override {
        rttest::ResetScript();
        InstallFormPictures();
    }
    // Destruction completes through the event loop, so the helper pumps until the window count is
    // zero or its time limit passes. Later tests look windows up by name and wait for a count of
    // zero, which a leftover window would upset.
    void TearDown() override {
        rttest::DestroyAllWindows();
        rt::ClearHandlers();
    }

    // The unit whose widget lies at a client point of the window, "-" for none.
    static std::string UnitAt(rt::Window& w, QPoint p) {
        // childAt skips hidden widgets and returns the innermost visible one at the point, or null
        // where there is none. The answer therefore follows the real stacking order and
        // visibility, not the order of the definitions.
        QWidget* hit = w.Client()->childAt(p);
        std::string best = "-";
        size_t depth = 0;
        for (const auto& u : w.Units()) {
            QWidget* uw = u->Widget();
            // The hit may be an inner widget of a unit, so a unit also matches when its widget is
            // an ancestor of the hit. That makes enclosing units match as well: a hit on 编辑框字号
            // matches 图片框1 too, and the depth below settles which one is meant.
            if (!uw || !hit || !(hit == uw || uw->isAncestorOf(hit))) continue;
            size_t d = 0;
            // Depth counts the widget itself and its parents up to the top level, so it is at
            // least 1 and the first match always beats the initial 0. A child unit is deeper than
            // the unit holding it, so the innermost unit wins whatever the order of Units().
            for (QWidget* p2 = uw; p2; p2 = p2->parentWidget()) ++d;
            if (d > depth) {
                depth = d;
                best = u->Name();
            }
        }
        return best;
    }
};

TEST_F(RuntimeFormsTest, StartWindowHasEveryUnitInItsDesignState) {
    const rt::WindowDef& def = StartWindowDef();
    // Fatal on purpose: the loop below indexes def.Units by the table's length, so a shorter
    // definition must stop the test here.
    ASSERT_EQ(def.Units.size(), std::size(kStartUnits));
    rt::Window* w = rt::LoadWindow(def);
    ASSERT_NE(w, nullptr);
    for (size_t i = 0; i < std::size(kStartUnits); ++i) {
        const Expected& e = kStartUnits[i];
        SCOPED_TRACE(e.Name);
        // Position is compared through the index, while the remaining checks find the unit by
        // name. The order matters because it decides which overlapping unit lies in front.
        EXPECT_EQ(def.Units[i].Name, e.Name) << "front-to-back order";
        rt::Unit* u = w->FindUnit(e.Name);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->Kind(), e.Kind);
        EXPECT_EQ(u->Definition().Parent, e.Parent);
        EXPECT_EQ(u->Left(), e.Left);
        EXPECT_EQ(u->Top(), e.Top);
        EXPECT_EQ(u->Width(), e.Width);
        EXPECT_EQ(u->Height(), e.Height);
        EXPECT_EQ(u->Visible(), Has(e.State, 'V'));
        EXPECT_EQ(u->Disabled(), Has(e.State, 'D'));
        // The tab stop is read from the definition, whereas visibility and the disabled state are
        // asked of the loaded unit.
        EXPECT_EQ(u->Definition().TabStop, Has(e.State, 'T'));
        if (u->Widget()) {
            // Units without a parent name must hang on the client widget, not on the window's
            // outer widget. The others must hang on the widget of the named unit, even when that
            // unit comes later in the list, as 图片框1 does after 编辑框字号.
            QWidget* parent = std::string(e.Parent).empty() ? w->Client() : (*w)[e.Parent].Widget();
            EXPECT_EQ(u->Widget()->parentWidget(), parent);
        }
    }
    EXPECT_EQ((*w)["编辑框字号"].Content(), "17");
    EXPECT_EQ((*w)["组合框1"].ItemCount(), 2);
    EXPECT_EQ((*w)["组合框1"].ItemText(0), "已消除");
    EXPECT_EQ((*w)["组合框1"].ItemText(1), "待办理");
    // Filling the list from the definition must not select anything; -1 stands for no selection.
    EXPECT_EQ((*w)["组合框1"].CurrentSelection(), -1);
    EXPECT_EQ((*w)["组合框违章"].ItemCount(), 0);
    EXPECT_EQ((*w)["列表框1"].ItemCount(), 0);
    EXPECT_EQ((*w)["标签1"].Caption(), "");
    EXPECT_EQ((*w)["标签1"].TextColour(), 0xFF0000u);
    EXPECT_EQ((*w)["透明标签1"].Caption(), "Vardelo");
    EXPECT_EQ((*w)["透明标签1"].TextColour(), 255u);
    EXPECT_EQ((*w)["时钟1"].Interval(), 300);
    EXPECT_EQ((*w)["进度条1"].Position(), 0);
    EXPECT_EQ((*w)["超级按钮对比"].Caption(), "油耗对比");

    GridWidget* grid = (*w)["高级表格1"].Grid();
    ASSERT_NE(grid, nullptr);
    // The counts include the fixed row and column, so a 1 by 1 grid with one of each fixed starts
    // with a header cell and no data cells.
    EXPECT_EQ(grid->RowCount(), 1);
    EXPECT_EQ(grid->ColumnCount(), 1);
    EXPECT_EQ(grid->FixedRowCount(), 1);
    EXPECT_EQ(grid->FixedColumnCount(), 1);
    EXPECT_EQ(grid->DefaultRowHeight(), 24);
    EXPECT_EQ(grid->DefaultColumnWidth(), 70);
    EXPECT_TRUE(grid->IsEditable());
    EXPECT_EQ(grid->GridLineColour(), 0xC0C0C0u);
    EXPECT_EQ(grid->BackgroundColour(), 0xFFFFFFu);
}

TEST_F(RuntimeFormsTest, StartWindowStacksChooserAboveGridAboveLinks) {
    rt::Window* w = rt::LoadWindow(StartWindowDef());
    ASSERT_NE(w, nullptr);
    rt::Unit& grid = (*w)["高级表格1"];
    // As the layout leaves it at the design size: 993 x 618.
    grid.SetWidth(993);
    // The enlarged grid spans x 187 to 1180 and y 120 to 738. At its design size of 26 by 26 it
    // would end at (213, 146) and miss the overlap point used below.
    grid.SetHeight(618);
    const QPoint overlap(300, 200);  // inside 列表框1, 高级表格1, 图片框2 and 图片框底图
    // The grid and the list box both cover the point but are still hidden, so the picture box
    // shows through. Making them visible one at a time then proves the order: the grid hides the
    // picture, and the list box hides the grid.
    EXPECT_EQ(UnitAt(*w, overlap), "图片框2");
    grid.SetVisible(true);
    EXPECT_EQ(UnitAt(*w, overlap), "高级表格1");
    EXPECT_EQ(UnitAt(*w, QPoint(200, 130)), "高级表格1") << "the grid covers the background picture";
    (*w)["列表框1"].SetVisible(true);
    EXPECT_EQ(UnitAt(*w, overlap), "列表框1");
    // The banner and the edit box both contain this point, since the edit box spans x 720 to 755
    // and y 82 to 103. The expected answer is the child, not the banner that holds it.
    EXPECT_EQ(UnitAt(*w, QPoint(730, 93)), "编辑框字号") << "units of the banner lie on it";
}

TEST_F(RuntimeFormsTest, StartWindowSettingsAndMenu) {
    const rt::WindowDef& def = StartWindowDef();
    EXPECT_EQ(def.Name, kStartWindowName);
    // Comparing the four numbers as one vector prints them all when a single one differs.
    EXPECT_EQ(std::vector<int>({def.Left, def.Top, def.Width, def.Height}), std::vector<int>({50, 50, 1193, 778}));
    EXPECT_EQ(def.Border, rt::BorderKind::Sizable);
    EXPECT_EQ(def.Shown, rt::ShowKind::Maximized);
    EXPECT_EQ(def.Background, 0xFFFFFFu);
    EXPECT_EQ(def.Icon, "app_icon.png");
    ASSERT_EQ(def.Menu.size(), 1u);
    const rt::MenuItemDef& file = def.Menu[0];
    EXPECT_EQ(file.Caption, "文件");
    // The top entry is hidden while entries below it carry their own visibility. Its shortcuts are
    // still expected to work, which the Esc and shortcut test checks on the loaded window.
    EXPECT_FALSE(file.Visible);
    struct Row {
        const char* caption;
        const char* shortcut;
        bool separator;
        bool visible;
        const char* handler;
    } rows[] = {
        {"复制", "", false, true, "CopyCells"},
        {"粘贴", "", false, true, "PasteCells"},
        {"", "", true, true, ""},
        {"全选", "Ctrl+A", false, true, "SelectAllAndCopy"},
        {"", "", true, false, ""},
        {"删除一条记录", "Ctrl+D", false, true, "MarkRowDeleted"},
        {"恢复被删除的记录", "Ctrl+F", false, true, "RestoreRow"},
    };
    // Guards the indexing below. Separators count as items and have their own rows, so an added or
    // dropped separator fails here as well.
    ASSERT_EQ(file.Items.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(file.Items[i].Caption, rows[i].caption);
        EXPECT_EQ(file.Items[i].Shortcut, rows[i].shortcut);
        EXPECT_EQ(file.Items[i].Separator, rows[i].separator);
        EXPECT_EQ(file.Items[i].Visible, rows[i].visible);
        EXPECT_EQ(file.Items[i].Handler, rows[i].handler);
    }
}

// Handler names of a unit's bindings, by event.
std::vector<std::pair<EventKind, std::string>> Bindings(const rt::WindowDef& def, const std::string& unit) {
    // Collects the pairs in definition order and then sorts them by event and handler, so the
    // order of bindings does not matter to a comparison. Duplicates are kept, so binding a handler
    // twice shows up as a difference. A unit name that is not in the definition yields an empty
    // list.
    std::vector<std::pair<EventKind, std::string>> out;
    for (const rt::UnitDef& u : def.Units)
        if (u.Name == unit)
            for (const rt::Binding& b : u.Events) out.emplace_back(b.Event, b.Handler);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(RuntimeFormsTest, EventsAreBoundToTheirHandlers) {
    const rt::WindowDef& start = StartWindowDef();
    using B = std::vector<std::pair<EventKind, std::string>>;
    // Takes its argument by value so that a braced list can be passed and sorted in place.
    // Expected lists of one entry skip it and use B directly.
    auto sorted = [](B b) {
        std::sort(b.begin(), b.end());
        return b;
    };
    // The window's own bindings live beside the units, not among them, so Bindings cannot return
    // them and they are gathered here.
    B window;
    for (const rt::Binding& b : start.Events) window.emplace_back(b.Event, b.Handler);
    EXPECT_EQ(sorted(window), sorted({{EventKind::Created, "InitMainWindow"},
                                      {EventKind::Resized, "LayoutMainWindow"},
                                      {EventKind::CloseQuery, "ExitProgram"},
                                      {EventKind::LeftButtonDown, "HideTableChooser"},
                                      {EventKind::EscapePressed, "EscapeOnMainWindow"}}));
    EXPECT_EQ(Bindings(start, "高级表格1"), sorted({{EventKind::RightButtonDown, "OnGridRightButtonDown"},
                                                  {EventKind::GridLeftButtonReleased, "RecalcRefuelRow"},
                                                  {EventKind::EditFinished, "MarkModified"},
                                                  {EventKind::LeftButtonUp, "PlaceCellEditor"},
                                                  {EventKind::MouseWheel, "HideCellEditorsOnGridWheel"},
                                                  {EventKind::RightButtonUp, "ShowGridMenu"},
                                                  {EventKind::FocusCellChanged, "HideCellEditorsOnFocusMove"},
                                                  {EventKind::Scrolled, "HideCellEditors"}}));
    EXPECT_EQ(Bindings(start, "组合框违章"), sorted({{EventKind::ItemChosen, "PickViolationBehaviour"},
                                                 {EventKind::DropDown, "WidenBehaviourEditor"},
                                                 {EventKind::CloseUp, "NarrowBehaviourEditor"}}));
    EXPECT_EQ(Bindings(start, "组合框1"), sorted({{EventKind::ItemChosen, "PickViolationState"},
                                               {EventKind::DropDown, "WidenStateEditor"},
                                               {EventKind::CloseUp, "NarrowStateEditor"}}));
    EXPECT_EQ(Bindings(start, "调节器1"),
              sorted({{EventKind::MouseWheel, "HideCellEditors"}, {EventKind::SpinStep, "StepPenaltyPoints"}}));
    EXPECT_EQ(Bindings(start, "列表框1"), B({{EventKind::SelectionChanged, "OpenTable"}}));
    EXPECT_EQ(Bindings(start, "外形框1"), B({{EventKind::LeftButtonDown, "HideTableChooserOnPanel"}}));
    EXPECT_EQ(Bindings(start, "编辑框字号"), B({{EventKind::ContentChanged, "ApplyFontSize"}}));
    EXPECT_EQ(Bindings(start, "调节器字号"), B({{EventKind::SpinStep, "StepFontSize"}}));
    EXPECT_EQ(Bindings(start, "时钟1"), B({{EventKind::TimerElapsed, "CycleTitleColour"}}));
    // The box number and the handler number must agree: 图片框5 opens through OpenLink5. The banner
    // 图片框1 is left out of the range.
    for (int n = 2; n <= 13; ++n)
        EXPECT_EQ(Bindings(start, "图片框" + std::to_string(n)),
                  B({{EventKind::LeftButtonUp, "OpenLink" + std::to_string(n)}}));
    const std::pair<const char*, const char*> clicks[] = {
        {"超级按钮恢复", "RestoreButtonClicked"}, {"超级按钮1", "ShowInstructions"},
        {"超级按钮退出", "ExitButtonClicked"},    {"超级按钮车辆管理", "ShowVehicleManagement"},
        {"超级按钮删除", "DeleteButtonClicked"},  {"超级按钮对比", "ShowComparison"},
        {"超级按钮保存", "SaveTable"},            {"超级按钮添加", "AppendRow"},
        {"超级按钮打开", "ShowTableChooser"},     {"超级按钮新建", "NewVehicle"},
    };
    for (auto [unit, handler] : clicks) EXPECT_EQ(Bindings(start, unit), B({{EventKind::Clicked, handler}})) << unit;

    // Everything the four windows bind, each name once.
    std::set<std::string> all;
    // The set merges a name bound in several places: HideCellEditors is bound to the grid's
    // scrolling and to the spin's wheel but counts once. Binding a new name changes the total
    // below; reusing an existing one does not. Menu handlers count too, as CopyCells and
    // RestoreRow show.
    for (const rt::WindowDef* def :
         {&StartWindowDef(), &VehicleManagementWindowDef(), &ComparisonWindowDef(), &InstructionsWindowDef()})
        for (const std::string& name : rt::BoundHandlerNames(*def)) all.insert(name);
    EXPECT_EQ(all.size(), 57u);
    for (const char* name : {"FillVehicleList", "DeleteVehicle", "EnableDeleteVehicle", "FillComparison",
                             "CloseInstructions", "CopyCells", "RestoreRow"})
        EXPECT_TRUE(all.count(name)) << name;
}

TEST_F(RuntimeFormsTest, OtherWindowsHaveTheirUnitsAndSettings) {
    struct Case {
        const rt::WindowDef* def;
        int width, height;
        rt::BorderKind border;
        std::vector<Expected> units;
    } cases[] = {
        {&VehicleManagementWindowDef(), 529, 542, rt::BorderKind::Fixed,
         {{"超级按钮删除车辆", UnitKind::SuperBtn, "", 432, 32, 72, 72, "V,D,T"},
          {"高级表格管理", UnitKind::Grid, "", 32, 24, 376, 464, "V,T"}}},
        {&ComparisonWindowDef(), 515, 534, rt::BorderKind::Fixed,
         {{"高级表格对比", UnitKind::Grid, "", 24, 8, 464, 488, "V,T"}}},
        {&InstructionsWindowDef(), 631, 420, rt::BorderKind::None,
         {{"按钮关闭说明", UnitKind::Button, "外形框1", 528, 368, 48, 24, "V,T"},
          {"标签1", UnitKind::Label, "外形框1", 24, 32, 576, 336, "V"},
          {"外形框1", UnitKind::ShapeBox, "", 0, 0, 631, 420, "V"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def->Name);
        EXPECT_EQ(c.def->Width, c.width);
        EXPECT_EQ(c.def->Height, c.height);
        EXPECT_EQ(c.def->Border, c.border);
        EXPECT_EQ(c.def->Shown, rt::ShowKind::Centred);
        EXPECT_EQ(c.def->Background, rt::kFaceColour);
        rt::Window* w = rt::LoadWindow(*c.def);
        ASSERT_NE(w, nullptr);
        // Stops the test before the index loop can run past a shorter unit list. Loaded units are
        // expected in the order of the definition, so they are matched by position.
        ASSERT_EQ(w->Units().size(), c.units.size());
        for (size_t i = 0; i < c.units.size(); ++i) {
            const Expected& e = c.units[i];
            rt::Unit& u = *w->Units()[i];
            EXPECT_EQ(u.Name(), e.Name);
            EXPECT_EQ(u.Kind(), e.Kind);
            EXPECT_EQ(u.Definition().Parent, e.Parent);
            EXPECT_EQ(std::vector<int>({u.Left(), u.Top(), u.Width(), u.Height()}),
                      std::vector<int>({e.Left, e.Top, e.Width, e.Height}));
            EXPECT_EQ(u.Disabled(), Has(e.State, 'D'));
        }
        // These windows are centred, not maximised, so the loaded size must equal the design size.
        EXPECT_EQ(w->Width(), c.width);
        EXPECT_EQ(w->Height(), c.height);
        w->Destroy();
        // Destroy does not take effect at once, so the test pumps events until the window is
        // really gone before loading the next one.
        ASSERT_TRUE(WaitFor([] { return rt::WindowCount() == 0; }));
    }

    rt::Window* management = rt::LoadWindow(VehicleManagementWindowDef());
    GridWidget* g = (*management)["高级表格管理"].Grid();
    ASSERT_NE(g, nullptr);
    // The order is rows, columns, default row height, default column width; the comparison window
    // below uses the same order.
    EXPECT_EQ(std::vector<int>({g->RowCount(), g->ColumnCount(), g->DefaultRowHeight(), g->DefaultColumnWidth()}),
              std::vector<int>({5, 2, 24, 45}));
    EXPECT_FALSE(g->IsEditable());
    EXPECT_EQ((*management)["超级按钮删除车辆"].Caption(), "删除");
    rt::Window* comparison = rt::LoadWindow(ComparisonWindowDef());
    g = (*comparison)["高级表格对比"].Grid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::vector<int>({g->RowCount(), g->ColumnCount(), g->DefaultRowHeight(), g->DefaultColumnWidth()}),
              std::vector<int>({5, 4, 24, 100}));
    EXPECT_TRUE(g->IsEditable());
}

TEST_F(RuntimeFormsTest, HelpTextIsTheInstructionsLineByLine) {
    const std::string& text = HelpText();
    ASSERT_GE(text.size(), 4u);
    // The text closes with an empty line. Ending in a line break is also what lets the splitting
    // loop below finish exactly at the end of the text.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find("\r\n", from);
        // A tail without a line break must stop the test, because adding 2 to npos would wrap
        // around and restart the search near the beginning. Traced on "a\r\n\r\n": breaks are
        // found at 1 and 3, giving the lines "a" and "", and from reaches 5, the size.
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    ASSERT_EQ(lines.size(), 21u);  // 20 lines and the closing empty one
    EXPECT_EQ(lines[0], std::string(19, ' ') + "VardeloV3.0.1");
    for (int empty : {1, 6, 8, 10, 12, 14, 16, 18, 20}) EXPECT_EQ(lines[size_t(empty)], "") << empty;
    EXPECT_EQ(lines[5], "4、可同时管理多辆汽车");
    EXPECT_EQ(lines[13],
              "    违章的情况有对应的扣罚分数，没有注销的违章用红色显示，已经注销的违章请在状态栏内注明“已消除”(用"
              "下拉菜单选择)。");
    EXPECT_EQ(lines[19].substr(0, 6), "    本");
    // Unit 1 of this window is 标签1, which has to carry the whole help text unchanged.
    EXPECT_EQ(InstructionsWindowDef().Units[1].Caption, text);
    // Index 25 is 透明标签2, 256 wide. size() counts bytes, so a multi-byte character uses up more
    // than one of the 40. Reordering the units would make both indexes here point elsewhere.
    EXPECT_LE(StartWindowDef().Units[25].Caption.size(), 40u) << "the credit line fits its label";
}

TEST_F(RuntimeFormsTest, InstructionsWindowIsDraggedByItsBodyButNotByTheButton) {
    rt::Window* w = rt::LoadWindow(InstructionsWindowDef());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->Widget()));
    // Sends press, move and release straight to one widget. sendEvent returns after delivery and
    // does not take ownership, so the events can live on the stack and the window's position can
    // be read right after. The move names no button of its own but reports the left one as held,
    // which is how a drag differs from hovering.
    auto drag = [&](QWidget* from, QPoint at, QPoint by) {
        // Computed once, before the press. The window moves during the drag, so mapping the point
        // again later would add that movement to the global position.
        const QPoint global = from->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(at + by), QPointF(global + by), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(from, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at + by), QPointF(global + by), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(from, &release);
    };
    const QPoint start = w->Widget()->pos();
    drag((*w)["标签1"].Widget(), QPoint(50, 50), QPoint(30, 20));
    EXPECT_EQ(w->Widget()->pos(), start + QPoint(30, 20)) << "the text is part of the body";
    drag((*w)["外形框1"].Widget(), QPoint(5, 400), QPoint(-10, -5));
    // Offsets add up from the first position: (30, 20) and then (-10, -5) make (20, 15).
    EXPECT_EQ(w->Widget()->pos(), start + QPoint(20, 15));
    // The move ends at (50, 50), outside the 48 by 24 button, and the window must still stay where
    // the second drag left it.
    drag((*w)["按钮关闭说明"].Widget(), QPoint(10, 10), QPoint(40, 40));
    EXPECT_EQ(w->Widget()->pos(), start + QPoint(20, 15)) << "pressing the button does not drag";
}

TEST_F(RuntimeFormsTest, StartWindowEscAsksItsCloseQueryAndShortcutsWork) {
    std::vector<std::string> ran;
    // The handlers just record their names, so the sequence of calls can be compared as a whole.
    // The name is captured by value because the loop variable changes; the list is captured by
    // reference.
    for (const char* name : {"ExitProgram", "SelectAllAndCopy", "MarkRowDeleted", "RestoreRow", "CopyCells"})
        rt::RegisterHandler(name, [&ran, name](const Event&) { ran.push_back(name); });
    rt::Window* w = rt::LoadWindow(StartWindowDef());
    ASSERT_NE(w, nullptr);
    w->Widget()->activateWindow();
    // Qt delivers window shortcuts to the active window, so the key clicks have to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->Widget()));
    QTest::keyClick(w->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->Widget(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(w->Widget(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(w->Widget(), Qt::Key_Escape);
    // Esc and this close request each lead to the close query, which is why ExitProgram is
    // expected twice at the end of the list.
    w->Widget()->close();
    EXPECT_EQ(ran, (std::vector<std::string>{"SelectAllAndCopy", "MarkRowDeleted", "RestoreRow", "ExitProgram",
                                             "ExitProgram"}));
    // Gives a pending destruction the chance to happen; without it the window would still be found
    // even if it had been marked for destruction.
    Pump();
    EXPECT_EQ(rt::FindWindow(kStartWindowName), w) << "the close query's handler decides; it did not destroy";

    // The scripted service picks entry 0 in place of a user. That is 复制, whose handler is
    // CopyCells; it is appended after the five calls already recorded, hence the look at the last
    // entry.
    rttest::Script().PopupAnswers = {0};
    w->PopupMenu(kFileMenuName);
    EXPECT_EQ(ran.back(), "CopyCells");
}

TEST_F(RuntimeFormsTest, InstructionsWindowLoadedModalClosesWithItsButton) {
    int closes = 0;
    rt::RegisterHandler("CloseInstructions", [&](const Event& e) {
        // Counting before destroying lets the test see that one click runs the handler exactly
        // once. Destroying the window is what ends the modal call below.
        ++closes;
        e.Win->Destroy();
    });
    // LoadWindowModal does not return until the window is closed, so the click must be queued
    // beforehand and runs inside the modal event loop. The timer may fire before the window can be
    // found by name, so the callback waits for it first.
    QTimer::singleShot(0, [] {
        rt::Window* help = nullptr;
        WaitFor([&] { return (help = rt::FindWindow(kInstructionsWindowName)) != nullptr; });
        if (help) QTest::mouseClick((*help)["按钮关闭说明"].Widget(), Qt::LeftButton);
    });
    EXPECT_TRUE(rt::LoadWindowModal(InstructionsWindowDef()));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(rt::FindWindow(kInstructionsWindowName), nullptr);
}

TEST_F(RuntimeFormsTest, PicturesAreTakenFromTheProgram) {
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{"banner.png", 1279, 122}, {"paper.png", 91, 72},    {"link2.png", 250, 62},
                 {"link13.png", 250, 62},   {"icon_save.png", 32, 32}, {"app_icon.png", 32, 32}};
    // Compares dimensions, not image content. The link pictures measure 250 by 62, the same as the
    // boxes that show them.
    for (const Case& c : cases) EXPECT_EQ(rt::LoadPicture(c.name).size(), QSize(c.width, c.height)) << c.name;
}

// What the start window's resize handler does, so that the picture below
// shows the window as it runs.
void LayoutForPicture(const Event& e) {
    rt::Window& w = *e.Win;
    // Kept as doubles so that halves survive until the final conversion, which cuts them off: at
    // width 1193 the title's left is 596.5 - 275 = 321.5, stored as 321.
    const double W = w.Width(), H = w.Height();
    w["透明标签2"].SetLeft(int(W - 260));
    w["进度条1"].SetWidth(int(W));
    w["高级表格1"].SetWidth(int(W - 200));
    w["高级表格1"].SetHeight(int(H - 160));
    // Reads back the height set on the line above, so the grid must be sized first; otherwise the
    // panel would take the grid's previous height.
    w["外形框1"].SetHeight(w["高级表格1"].Height());
    w["图片框1"].SetWidth(int(W));
    w["透明标签1"].SetLeft(int(W / 2 - 275));
    // The label, edit box and spin form one row around the middle. With widths 64 and 35 the
    // offsets 64 and 99 make them touch: at window width 1193 they start at 524, 588 and 623.
    w["透明标签3"].SetLeft(int(W / 2 - 72));
    w["编辑框字号"].SetLeft(int(W / 2 - 72 + 64));
    w["调节器字号"].SetLeft(int(W / 2 - 72 + 99));
    // The box starts at (187, 120), so these sizes carry it 5 past the right edge and 8 past the
    // bottom, leaving no uncovered strip.
    w["图片框底图"].SetWidth(int(W - 182));
    w["图片框底图"].SetHeight(int(H - 112));
}

TEST_F(RuntimeFormsTest, ScreenshotOfTheStartWindow) {
    // Registered before loading so that the resizes during and after loading already find the
    // handler.
    rt::RegisterHandler("LayoutMainWindow", LayoutForPicture);
    rt::Window* w = rt::LoadWindow(StartWindowDef());
    ASSERT_NE(w, nullptr);
    // The definition opens the window maximised. It has to return to the normal state before the
    // design size can be applied.
    w->Widget()->showNormal();
    w->SetWidth(1193);
    w->SetHeight(778);
    Pump();
    EXPECT_EQ(w->Width(), 1193);
    // 1193 - 200 and, below, 778 - 160: the two values show that the resize handler ran with the
    // final size.
    EXPECT_EQ((*w)["高级表格1"].Width(), 993);
    EXPECT_EQ((*w)["外形框1"].Height(), 618);
    // The picture is meant for looking at and is not compared with anything. The check covers the
    // saving, so the test needs a writable /tmp.
    EXPECT_TRUE(w->Widget()->grab().save("/tmp/start_window.png"));

    // The same with a table on screen and the chooser open, for a look at the grid.
    rt::Unit& grid = (*w)["高级表格1"];
    GridWidget* g = grid.Grid();
    // Seven columns for the header texts and four rows: the header and three records, the fixed
    // row included.
    g->SetColumnCount(7);
    g->SetRowCount(4);
    const char* header[] = {"", "违章日期", "违章地点", "违章行为", "罚款", "罚分", "状态"};
    for (int c = 0; c < 7; ++c) g->SetCell(0, c, header[c]);
    for (int r = 1; r < 4; ++r) {
        g->SetCell(r, 0, std::to_string(r));
        g->SetCell(r, 1, "2024年5月" + std::to_string(r) + "日");
        g->SetCell(r, 2, "人民路");
        g->SetCell(r, 6, r == 2 ? "待办理" : "已消除");
    }
    // The ranges read first row, first column, last row, last column, with both ends included.
    // This one colours the record marked 待办理 from column 1 on, leaving its row number alone; the
    // next two cover the whole 4 by 7 grid.
    g->SetTextColour(2, 1, 2, 6, 255);
    g->SetAlignment(0, 0, 3, 6, 2);
    g->SetFontHeight(0, 0, 3, 6, 17);
    grid.SetVisible(true);
    (*w)["标签1"].SetCaption("罚款合计： 200 元");
    rt::Unit& chooser = (*w)["列表框1"];
    for (const char* line : {"京A12345加油记录", "京A12345维修记录", "京A12345违章记录", "-----------------------"})
        chooser.AddItem(line);
    // Places the list at the corner of 超级按钮打开, the button bound to ShowTableChooser. As the
    // frontmost unit it is drawn over both the panel and the grid.
    chooser.SetLeft(144);
    chooser.SetTop(196);
    chooser.SetVisible(true);
    Pump();
    EXPECT_TRUE(w->Widget()->grab().save("/tmp/start_window_table.png"));

    // The start window stays open behind this one; TearDown destroys both.
    rt::Window* help = rt::LoadWindow(InstructionsWindowDef());
    ASSERT_NE(help, nullptr);
    Pump();
    EXPECT_TRUE(help->Widget()->grab().save("/tmp/instructions_window.png"));
}

}  // namespace
