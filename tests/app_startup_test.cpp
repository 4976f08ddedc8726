// Start-up and the start window: the comparison button, the catalogue, the
// stored font size, the layout, closing.
#include <algorithm>

#include <QKeyEvent>
#include <QTest>

#include "platform/ini.h"
#include "tests/app_fixture.h"

namespace {

using apptest::LedgerTest;

TEST_F(LedgerTest, ComparisonButtonNeedsTwoVehicles) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false}, {{"甲"}, false}, {{"甲", "乙"}, true}, {{"甲", "乙", "丙"}, true}};
    for (const auto& [vehicles, enabled] : cases) {
        // The list is written before the first U(), which brings the window up; destroying the
        // windows at the end makes the next case start afresh with its own list.
        MakeVehicleList(vehicles);
        EXPECT_EQ(!U("超级按钮对比").Disabled(), enabled) << vehicles.size();
        EXPECT_TRUE(DbManager().Databases.empty()) << "nothing stays open after start-up";
        rttest::DestroyAllWindows();
    }
}

TEST_F(LedgerTest, CatalogueFillsTheOffenceEditorInOrder) {
    // One entry stands twice and the one with 0 comes last: sorting or dropping duplicates while
    // filling the box would change the count or the order checked here.
    MakeCatalogue({"3  甲", "12 乙", "3  甲", "0  丙"});
    rt::Unit& offences = U("组合框违章");
    ASSERT_EQ(offences.ItemCount(), 4);
    EXPECT_EQ(offences.ItemText(0), "3  甲");
    EXPECT_EQ(offences.ItemText(1), "12 乙");
    EXPECT_EQ(offences.ItemText(2), "3  甲");
    EXPECT_EQ(offences.ItemText(3), "0  丙");
}

TEST_F(LedgerTest, MissingCatalogueAndVehicleListLeaveEmptyControls) {
    // Deleting under ASSERT proves that the files were there, so start-up really meets their
    // absence.
    ASSERT_TRUE(plat::DeleteFile(DataPath(kCatalogueFile)));
    ASSERT_TRUE(plat::DeleteFile(DataPath(kVehicleListFile)));
    EXPECT_EQ(U("组合框违章").ItemCount(), 0);
    EXPECT_TRUE(U("超级按钮对比").Disabled());
}

TEST_F(LedgerTest, StoredFontSizeReachesTheBoxAtStartUp) {
    const std::string ini = plat::SettingsFilePath();
    ASSERT_TRUE(plat::WriteIniString(ini, "字体", "大小", "20"));
    int applied = 0;
    std::string seen;
    // The wrapper is registered before U() starts the window, and passes the event on so that the
    // grid still gets its size. It reads the box first: the stored 20 must already be in it when
    // the handler runs.
    rt::RegisterHandler("ApplyFontSize", [&](const rt::Event& e) {
        ++applied;
        seen = ledger::MainUnit("编辑框字号").Content();
        ledger::ApplyFontSize(e);
    });
    EXPECT_EQ(U("编辑框字号").Content(), "20");
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(seen, "20");
    EXPECT_EQ(Grid().FontHeight(0, 0), 20);
}

// Without a usable stored size the box starts with the size the window was
// designed with, so the first press of the spin gives a readable grid.
TEST_F(LedgerTest, WithoutAStoredSizeTheBoxStartsWithTheDesignSize) {
    const std::string ini = plat::SettingsFilePath();
    struct Case {
        const char* stored;  // nullptr: no settings file
        const char* shown;
        int height;
    };
    // Empty, non-numeric, zero and negative sizes fall back to 17, while 1 is accepted however
    // small. 17.5 stays in the box as written, but the grid takes the whole number 17 as its
    // height.
    const Case cases[] = {
        {nullptr, "17", 17}, {"", "17", 17},     {"abc", "17", 17},    {"0", "17", 17},
        {"-2", "17", 17},    {"20", "20", 20},   {"1", "1", 1},        {"17.5", "17.5", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no file)");
        // The case before left its size in the file, so it is removed first; the result goes
        // unchecked, as there may be no file yet.
        plat::DeleteFile(ini);
        if (c.stored) {
            ASSERT_TRUE(plat::WriteIniString(ini, "字体", "大小", c.stored));
        }
        EXPECT_EQ(U("编辑框字号").Content(), c.shown);
        EXPECT_EQ(Grid().FontHeight(0, 0), c.height);
        EXPECT_EQ(plat::ReadIniString(ini, "字体", "大小"), c.shown) << "the size shown is stored";
        rttest::DestroyAllWindows();
    }
    // The design size is that of the window definitions.
    const rt::WindowDef& def = StartWindowDef();
    const auto box = std::find_if(def.Units.begin(), def.Units.end(),
                                  [](const rt::UnitDef& u) { return u.Name == "编辑框字号"; });
    ASSERT_NE(box, def.Units.end());
    // Ties the 17 in the cases to the definition: a new design size fails here, and the table of
    // cases has to follow it.
    EXPECT_EQ(box->Caption, "17");
}

// On a fresh machine the settings folder does not exist yet; the first size
// written makes it, so the size is remembered from then on.
TEST_F(LedgerTest, FirstSizeWrittenMakesTheSettingsFolder) {
    const std::string ini = dir.file("home/.config/tavo/config.ini");
    plat::SetSettingsFilePathForTesting(plat::Utf8ToGbk(ini));
    Start();
    // The whole file is compared, so the section, the CRLF line ends and the absence of other keys
    // count too.
    EXPECT_EQ(testutil::ReadAll(ini), "[字体]\r\n大小=17\r\n");
    rttest::DestroyAllWindows();
    ASSERT_TRUE(plat::WriteIniString(plat::Utf8ToGbk(ini), "字体", "大小", "22"));
    EXPECT_EQ(U("编辑框字号").Content(), "22");
}

TEST_F(LedgerTest, LayoutFollowsTheWindowSize) {
    rt::Window& w = Start();
    w.SetWidth(1000);
    w.SetHeight(700);
    rttest::Pump(3);
    // Called directly, so that the positions do not hang on whether the resize events have reached
    // the handler.
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    EXPECT_EQ(w.Width(), 1000);
    EXPECT_EQ(w.Height(), 700);
    EXPECT_EQ(U("透明标签2").Left(), 740);
    EXPECT_EQ(U("高级表格1").Width(), 800);
    EXPECT_EQ(U("高级表格1").Height(), 540);
    EXPECT_EQ(U("外形框1").Height(), 540);
    EXPECT_EQ(U("图片框1").Width(), 1000);
    EXPECT_EQ(U("进度条1").Width(), 1000);
    EXPECT_EQ(U("透明标签1").Left(), 225);
    EXPECT_EQ(U("透明标签3").Left(), 428);
    EXPECT_EQ(U("编辑框字号").Left(), 492);
    EXPECT_EQ(U("调节器字号").Left(), 527);
    EXPECT_EQ(U("图片框底图").Width(), 818);
    EXPECT_EQ(U("图片框底图").Height(), 588);
    // Truncation toward zero of a half.
    w.SetWidth(1193);
    rttest::Pump(3);
    ledger::LayoutMainWindow({rt::EventKind::Resized, &w});
    // The window is 193 wider and these two controls move by half of that, 96.5: 225 + 96.5 =
    // 321.5 is cut to 321, and 492 + 96.5 = 588.5 to 588.
    EXPECT_EQ(U("透明标签1").Left(), 321);
    EXPECT_EQ(U("编辑框字号").Left(), 588);
}

TEST_F(LedgerTest, ClickingBesideTheChooserHidesIt) {
    Start();
    ledger::ShowTableChooser({});
    EXPECT_TRUE(U("列表框1").Visible());
    EXPECT_EQ(U("列表框1").Left(), 144);
    EXPECT_EQ(U("列表框1").Top(), 196);
    ledger::HideTableChooserOnPanel({});
    EXPECT_FALSE(U("列表框1").Visible());
    ledger::ShowTableChooser({});
    // A press on the window's own background, through the real event path.
    QWidget* client = Start().Client();
    // The point must lie on bare background: a press on a control would go to that control
    // instead.
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, QPoint(1100, 700));
    rttest::Pump(2);
    EXPECT_FALSE(U("列表框1").Visible());
}

TEST_F(LedgerTest, EscClosesTheStartWindowThroughItsCloseQuery) {
    rt::Window& w = Start();
    int queries = 0;
    // Counts the close queries and still runs the real handler, so that the closing itself is
    // tested as well.
    rt::RegisterHandler("ExitProgram", [&](const rt::Event& e) {
        ++queries;
        ledger::ExitProgram(e);
    });
    QTest::keyClick(w.Widget(), Qt::Key_Escape);
    EXPECT_TRUE(rttest::WaitFor([] { return rt::FindWindow(kStartWindowName) == nullptr; }));
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(script.Messages.empty()) << "nothing to save, nothing asked";
}

// Esc while the table chooser shows puts the chooser away, wherever the
// keyboard focus is; the next Esc closes the program as before.
TEST_F(LedgerTest, EscWhileTheChooserShowsClosesTheChooser) {
    MakeVehicleList({"小车"});
    rt::Window& w = Start();
    w.Widget()->activateWindow();
    int queries = 0;
    rt::RegisterHandler("ExitProgram", [&](const rt::Event& e) {
        ++queries;
        ledger::ExitProgram(e);
    });
    // Esc goes to the list, to the button and to the window in turn. The widget pointers are taken
    // once, before the first round, so the window must outlive the rounds; the ASSERTs on the
    // count and the window end the test if it does not.
    for (QWidget* focus : {U("列表框1").Widget(), U("超级按钮打开").Widget(), w.Widget()}) {
        QTest::mouseClick(U("超级按钮打开").Widget(), Qt::LeftButton);
        rttest::Pump(1);
        ASSERT_TRUE(U("列表框1").Visible());
        QTest::keyClick(focus, Qt::Key_Escape);
        rttest::Pump(2);
        ASSERT_EQ(queries, 0) << "the program was asked to close";
        ASSERT_EQ(rt::FindWindow(kStartWindowName), &w);
        EXPECT_FALSE(U("列表框1").Visible());
    }
    QTest::keyClick(w.Widget(), Qt::Key_Escape);
    EXPECT_TRUE(rttest::WaitFor([] { return rt::FindWindow(kStartWindowName) == nullptr; }));
    EXPECT_EQ(queries, 1);
}

}  // namespace

namespace {

TEST_F(LedgerTest, EveryBoundHandlerIsRegistered) {
    // Handlers are bound by name in the window definitions, so a misspelt or unregistered one does
    // not stop the build. A window definition that is not in this list is not checked here.
    for (const rt::WindowDef* def : {&StartWindowDef(), &VehicleManagementWindowDef(), &ComparisonWindowDef(),
                                     &InstructionsWindowDef()}) {
        EXPECT_TRUE(rt::UnboundHandlers(*def).empty()) << plat::GbkToUtf8Lossy(def->Name) << ": "
                                                       << plat::GbkToUtf8Lossy(rt::UnboundHandlers(*def).empty()
                                                                                   ? std::string()
                                                                                   : rt::UnboundHandlers(*def)[0]);
    }
}

}  // namespace
