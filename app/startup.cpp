// Start-up and the start window's own behaviour.
#include <cmath>

#include "app/convert.h"
#include "app/forms/forms.h"
#include "app/globals.h"
#include "app/ledger.h"
#include "platform/ini.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/startup.h"

namespace ledger {

namespace {

// Positions and sizes are worked out in doubles and truncated toward zero.
int T(double v) {
    return int(std::trunc(v));
}

// A size the grid can show: a number of at least one pixel (below the limit
// beyond which ApplyFontSize falls back to the default height).
bool IsFontSize(const std::string& text) {
    const double s = std::trunc(TextToNumber(text));
    return std::isfinite(s) && s >= 1 && s < 1e6;
}

// The font size the start window is designed with: the design content of
// 编辑框字号.
std::string DesignFontSize() {
    for (const rt::UnitDef& u : StartWindowDef().Units) {
        if (u.Name == "编辑框字号") return u.Caption;
    }
    return {};
}

}  // namespace

bool HasMainWindow() {
    return rt::FindWindow(kStartWindowName) != nullptr;
}

rt::Window& MainWindow() {
    rt::Window* main = rt::FindWindow(kStartWindowName);
    if (!main) rt::RuntimeError("载入启动窗口失败");
    return *main;
}

rt::Unit& MainUnit(const char* name) {
    return MainWindow()[name];
}

GridWidget& MainGrid() {
    return *MainUnit("高级表格1").Grid();
}

int StartProgram() {
    AllocateLayouts();
    rt::RegisterExitCleanUp(FreeGlobals);
    if (!rt::LoadWindow(StartWindowDef())) rt::RuntimeError("载入启动窗口失败");
    rt::RunMessageLoop();
    return 0;
}

void InitMainWindow(const rt::Event&) {
    // What a save stopped short (by a kill or a power loss) left beside the
    // files.
    RemoveCopiesLeftBehind();

    // The comparison button, when two or more vehicles exist.
    DbOpen({VehicleListPath(), kVehicleListAlias});
    DbSelect(kVehicleListAlias);
    if (DbRecordCount() > 1) MainUnit("超级按钮对比").SetDisabled(false);
    DbClose(kVehicleListAlias);

    // The violation catalogue into the offence editor.
    rt::Unit& offences = MainUnit("组合框违章");
    DbOpen({CataloguePath(), kCatalogueAlias});
    DbSelect(kCatalogueAlias);
    DbFirst();
    const int32_t n = DbRecordCount();
    for (int32_t i = 1; i <= n; ++i) {
        const DbValue item = DbReadField(1);
        if (!item.IsText()) rt::RuntimeError("数据或数组类型不匹配");
        offences.AddItem(item.Bytes);
        DbSkip();
    }
    DbClose(kCatalogueAlias);

    // The stored font size, or the designed one when none is stored or the
    // stored text is no size of at least one pixel; the write runs
    // ApplyFontSize at once.
    std::string size = plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小");
    if (!IsFontSize(size)) size = DesignFontSize();
    MainUnit("编辑框字号").SetContent(size);

    FillLayouts();
}

void LayoutMainWindow(const rt::Event& e) {
    rt::Window& w = e.Win ? *e.Win : MainWindow();
    auto W = [&] { return double(w.Width()); };
    auto H = [&] { return double(w.Height()); };
    w["透明标签2"].SetLeft(T(W() - 260));
    w["进度条1"].SetWidth(T(W()));
    w["高级表格1"].SetWidth(T(W() - 200));
    w["高级表格1"].SetHeight(T(H() - 160));
    w["外形框1"].SetHeight(w["高级表格1"].Height());
    w["图片框1"].SetWidth(T(W()));
    w["透明标签1"].SetLeft(T(W() / 2 - 275));
    w["透明标签3"].SetLeft(T(W() / 2 - 72));
    w["编辑框字号"].SetLeft(T(W() / 2 - 72 + 64));
    w["调节器字号"].SetLeft(T(W() / 2 - 72 + 99));
    w["图片框底图"].SetWidth(T(W() - 182));
    w["图片框底图"].SetHeight(T(H() - 112));
}

void HideTableChooser(const rt::Event&) {
    MainUnit("列表框1").SetVisible(false);
}

void HideTableChooserOnPanel(const rt::Event&) {
    MainUnit("列表框1").SetVisible(false);
}

void EscapeOnMainWindow(const rt::Event&) {
    rt::Unit& chooser = MainUnit("列表框1");
    if (chooser.Visible()) {
        chooser.SetVisible(false);
        return;
    }
    MainWindow().Close();
}

}  // namespace ledger
