// Pictures of what a person sees: the start window with a refuelling table,
// the comparison window and the instructions window, saved as PNG files in
// the temporary folder for a look.
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

std::string ShotPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

TEST_F(LedgerTest, ScreenshotsOfTheLedger) {
    MakeVehicleList({"京A12345", "沪C88888"});
    MakeTables("京A12345");
    MakeTables("沪C88888");
    AddRecords("京A12345加油记录",
               {{"2026年10月3日", "92#", 300.0, 7.5, 40.0, 300.0, 40.0, 15200.0, 15700.0, 0.6, 0.08, "中石化城东站"},
                {"2026年10月20日", "92#", 280.0, 7.4, 37.84, 580.0, 77.84, 15700.0, 16150.0, 0.62, 0.08, "中石油北站"},
                {"2026年11月8日", "95#", 310.0, 8.0, 38.75, 890.0, 116.59, 16150.0, 16600.0, 0.69, 0.09, "中石化城东站"}});
    AddRecords("沪C88888加油记录", {{"2026年11月1日", "95#", 400.0, 8.0, 50.0, 400.0, 50.0, 30000.0, 30500.0, 0.8, 0.1, "壳牌"}});
    rt::Window& w = Start();
    w.SetWidth(1280);
    w.SetHeight(800);
    rttest::Pump(3);
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    U("编辑框字号").SetContent("15");
    Choose("京A12345加油记录");
    rttest::Pump(3);
    EXPECT_TRUE(w.Widget()->grab().save(QString::fromStdString(ShotPath("vardelo_start_refuel.png"))));

    WithModal(kComparisonWindowName, [] { ledger::ShowComparison({}); }, [&](rt::Window& c) {
        rttest::Pump(3);
        EXPECT_TRUE(c.Widget()->grab().save(QString::fromStdString(ShotPath("vardelo_comparison.png"))));
    });
    WithModal(kInstructionsWindowName, [] { ledger::ShowInstructions({}); }, [&](rt::Window& i) {
        rttest::Pump(3);
        EXPECT_TRUE(i.Widget()->grab().save(QString::fromStdString(ShotPath("vardelo_instructions.png"))));
    });
}

}  // namespace
