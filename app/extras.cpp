// The font size of the grid, the title colour, the web links and the
// instructions window.
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/convert.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/grid/grid_widget.h"

namespace ledger {

namespace {

// The link pictures 图片框2 .. 图片框13 and their sites.
const char* const kLinkAddresses[12] = {
    "https://gab.122.gov.cn/",       // 交管12123, traffic violations and licences
    "https://www.autohome.com.cn/",  // 汽车之家
    "https://www.yiche.com/",        // 易车网
    "https://www.dongchedi.com/",    // 懂车帝
    "https://www.pcauto.com.cn/",    // 太平洋汽车
    "https://www.sinopec.com/",      // 中国石化
    "https://www.petrochina.com.cn/",  // 中国石油
    "https://www.amap.com/",         // 高德地图
    "https://map.baidu.com/",        // 百度地图
    "https://www.dpac.org.cn/",      // 缺陷产品召回
    "https://www.weather.com.cn/",   // 中国天气网
    "https://www.mot.gov.cn/",       // 交通运输部
};

// The sizes of the grid on screen before its texts widen it: the widths the
// table was opened with and the rows' height, moved 5 pixels a press of
// the spin since (the header column and row are not moved), and the sizes
// it was opened with, below which no column or row goes.
struct GridBaseSizes {
    QPointer<GridWidget> Grid;
    std::vector<int> Widths;
    int HeaderHeight = 0;
    int RowHeight = 0;
    std::vector<int> DesignedWidths;
    int DesignedRowHeight = 0;
};
GridBaseSizes g_base;

// Set while the spin writes the size box, so that its step applies to the
// write it makes and not to sizes typed later.
bool g_stepping = false;

}  // namespace

void TakeGridBaseSizes() {
    GridWidget& grid = MainGrid();
    g_base.Grid = &grid;
    g_base.Widths.clear();
    for (int i = 0; i < grid.ColumnCount(); ++i) g_base.Widths.push_back(grid.ColumnWidth(i));
    g_base.HeaderHeight = grid.RowCount() > 0 ? grid.RowHeight(0) : grid.DefaultRowHeight();
    g_base.RowHeight = grid.RowCount() > 1 ? grid.RowHeight(1) : grid.DefaultRowHeight();
    g_base.DesignedWidths = g_base.Widths;
    g_base.DesignedRowHeight = g_base.RowHeight;
}

// The colours hold blue, green and red from the high byte down, so 0x0000FF is red.
// CycleTitleColour relies on there being ten.
const uint32_t kTitleColours[10] = {0x0000FF, 0x800000, 0x008000, 0x800080, 0x0080FF,
                                    0x00FF00, 0xFF00FF, 0xC080FF, 0x00E080, 0xFFFF00};

// The numbers follow the picture names: 2 gives the first address and 13 the twelfth. Any other
// number gives an empty text instead of reading outside the table.
const char* LinkAddress(int n) {
    return n >= 2 && n <= 13 ? kLinkAddresses[n - 2] : "";
}

void OpenLink(int n) {
    const std::string address = LinkAddress(n);
    if (rt::OpenUrl(address)) return;
    // No browser took it: show the address so that it can be copied.
    rt::MessageBox("无法打开网页（没有找到可用的浏览器）。网址：\r\n\r\n" + address);
}

void ApplyFontSize(const rt::Event& e) {
    // The cells change their size under the violation editors.
    HideCellEditors(e);
    GridWidget& grid = MainGrid();
    const std::string size = MainUnit("编辑框字号").Content();
    const int r = grid.RowCount() - 1;
    const int c = grid.ColumnCount() - 1;
    const double s = std::trunc(TextToNumber(size));
    const int height = std::isfinite(s) && std::fabs(s) < 1e6 ? int(s) : 0;
    {
        // The sizes are set from their base and widen where the texts need
        // more at the new size (when the batch ends): the grid follows the
        // size whether it was typed or stepped.
        GridUpdate batch(grid);
        grid.SetFontHeight(0, 0, r, c, height);
        if (g_base.Grid != &grid || int(g_base.Widths.size()) != c + 1) TakeGridBaseSizes();
        // A press of the spin moves every column but the header column and
        // every row but the header row by 5 pixels (a typed size moves
        // none); a size that would become negative stays as it is.
        const int d = g_stepping ? FontStep * 5 : 0;
        for (int i = 1; i <= c; ++i) {
            if (g_base.Widths[size_t(i)] + d >= 0) g_base.Widths[size_t(i)] += d;
        }
        if (g_base.RowHeight + d >= 0) g_base.RowHeight += d;
        for (int i = 0; i <= c; ++i) {
            grid.SetColumnWidth(i, std::max(g_base.Widths[size_t(i)], g_base.DesignedWidths[size_t(i)]));
        }
        grid.SetRowHeight(0, g_base.HeaderHeight);
        const int rowHeight = std::max(g_base.RowHeight, g_base.DesignedRowHeight);
        for (int i = 1; i <= r; ++i) grid.SetRowHeight(i, rowHeight);
    }
    plat::WriteSettingsString("字体", "大小", size);
}

void StepFontSize(const rt::Event& e) {
    FontStep = e.Step;
    rt::Unit& box = MainUnit("编辑框字号");
    // The write runs ApplyFontSize at once.
    g_stepping = true;
    box.SetContent(NumberToText(TextToNumber(box.Content()) + e.Step));
    g_stepping = false;
}

// Called by the start window's timer. The remainder gives k from 1 to 10, so a random 27 picks k =
// 8 and the table entry at index 7. The same colour may come twice in a row.
void CycleTitleColour(const rt::Event&) {
    // The C library's generator, never seeded: the same colours at every run.
    const int k = 1 + std::abs(std::rand()) % 10;
    MainUnit("透明标签1").SetTextColour(kTitleColours[k - 1]);
}

void ShowInstructions(const rt::Event&) {
    rt::LoadWindowModal(InstructionsWindowDef());
}

void CloseInstructions(const rt::Event& e) {
    // The window is taken from the event, so the handler needs no name or stored pointer to find
    // it.
    e.Win->Destroy();
}

void RegisterLedgerHandlers() {
    struct Entry {
        const char* name;
        void (*handler)(const rt::Event&);
    };
    const Entry entries[] = {
        {"InitMainWindow", InitMainWindow},
        {"LayoutMainWindow", LayoutMainWindow},
        {"HideTableChooser", HideTableChooser},
        {"HideTableChooserOnPanel", HideTableChooserOnPanel},
        {"EscapeOnMainWindow", EscapeOnMainWindow},
        {"ShowTableChooser", ShowTableChooser},
        {"OpenTable", OpenTable},
        {"MarkModified", MarkModified},
        {"AppendRow", AppendRow},
        {"SaveTable", SaveButtonClicked},
        {"ExitButtonClicked", ExitButtonClicked},
        {"ExitProgram", ExitProgram},
        {"RecalcRefuelRow", RecalcRefuelRow},
        {"PlaceCellEditor", PlaceCellEditor},
        {"PickViolationBehaviour", PickViolationBehaviour},
        {"PickViolationState", PickViolationState},
        {"StepPenaltyPoints", StepPenaltyPoints},
        {"WidenBehaviourEditor", WidenBehaviourEditor},
        {"NarrowBehaviourEditor", NarrowBehaviourEditor},
        {"WidenStateEditor", WidenStateEditor},
        {"NarrowStateEditor", NarrowStateEditor},
        {"HideCellEditors", HideCellEditors},
        {"HideCellEditorsOnGridWheel", HideCellEditorsOnGridWheel},
        {"MarkRowDeleted", MarkRowDeleted},
        {"DeleteButtonClicked", DeleteButtonClicked},
        {"RestoreRow", RestoreRow},
        {"RestoreButtonClicked", RestoreButtonClicked},
        {"CopyCells", CopyCells},
        {"PasteCells", PasteCells},
        {"SelectAllAndCopy", SelectAllAndCopy},
        {"ShowGridMenu", ShowGridMenu},
        {"OnGridRightButtonDown", OnGridRightButtonDown},
        {"NewVehicle", NewVehicle},
        {"ShowVehicleManagement", ShowVehicleManagement},
        {"FillVehicleList", FillVehicleList},
        {"EnableDeleteVehicle", EnableDeleteVehicle},
        {"DeleteVehicle", DeleteVehicle},
        {"ShowComparison", ShowComparison},
        {"FillComparison", FillComparison},
        {"ApplyFontSize", ApplyFontSize},
        {"StepFontSize", StepFontSize},
        {"CycleTitleColour", CycleTitleColour},
        {"ShowInstructions", ShowInstructions},
        {"CloseInstructions", CloseInstructions},
    };
    for (const Entry& entry : entries) rt::RegisterHandler(entry.name, entry.handler);
    for (int n = 2; n <= 13; ++n) {
        rt::RegisterHandler("OpenLink" + std::to_string(n), [n](const rt::Event&) { OpenLink(n); });
    }
}

}  // namespace ledger
