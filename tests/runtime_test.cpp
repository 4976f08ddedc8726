// The window runtime on real widgets (offscreen), with scripted dialogs.
#include <QAbstractItemView>
#include <QBuffer>
#include <QComboBox>
#include <QInputDialog>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

#include <map>
#include <string>
#include <vector>

#include "db/fatal.h"
#include "db/password_dialog.h"
#include "platform/system.h"
#include "runtime/grid/grid_widget.h"
#include "runtime/password_ui.h"
#include "runtime/pictures.h"
#include "tests/runtime_env.h"
#include "tests/scroll_bar_input.h"

using rt::Binding;
using rt::Event;
using rt::EventKind;
using rt::UnitDef;
using rt::UnitKind;
using rt::WindowDef;
using rttest::Pump;
using rttest::Script;
using rttest::WaitFor;

namespace {

// Registering from a static initializer puts the environment in place before main runs the tests.
// GoogleTest owns the object and deletes it, so the pointer is kept only to have something to
// initialize and must not be freed here.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new rttest::RuntimeEnvironment);

// Takes each binding as an event kind plus the name of the handler it calls. An empty parent puts
// the unit straight on the window's client area; otherwise left and top count from the parent's
// corner. Fields not set here keep the defaults of UnitDef, and tests change them on the returned
// value before loading.
UnitDef MakeUnit(UnitKind kind, const char* name, int left, int top, int width, int height,
                 std::vector<Binding> events = {}, const char* parent = "") {
    UnitDef u;
    u.Kind = kind;
    u.Name = name;
    u.Parent = parent;
    u.Left = left;
    u.Top = top;
    u.Width = width;
    u.Height = height;
    u.Events = std::move(events);
    return u;
}

// The outer size of 400 by 300 is relied on by WidthAndHeightAreTheOuterSize, and mouse tests pick
// points inside it. Change it only together with them.
WindowDef MakeWindow(const char* name, std::vector<UnitDef> units, std::vector<Binding> events = {}) {
    WindowDef w;
    w.Name = name;
    w.Left = 40;
    w.Top = 40;
    w.Width = 400;
    w.Height = 300;
    w.Shown = rt::ShowKind::Normal;
    w.Units = std::move(units);
    w.Events = std::move(events);
    return w;
}

// Records every event delivered to the handlers it registers.
struct Recorder {
    // Runs in step with `names`: entry i of both describes the same delivery, so a test can look
    // up the order by name and the details by index. Clear both or neither.
    std::vector<Event> events;
    std::vector<std::string> names;

    // The handler keeps the address of this recorder, so the recorder must be alive whenever a
    // bound event is raised. The event is stored before `also` runs, which means Count called
    // inside `also` already includes the current event: it answers 1 during the first delivery.
    void Listen(const std::string& name, std::function<void(const Event&)> also = {}) {
        rt::RegisterHandler(name, [this, name, also](const Event& e) {
            events.push_back(e);
            names.push_back(name);
            if (also) also(e);
        });
    }
    // Returns int rather than the signed difference type of std::count so that it compares with
    // plain literals in the checks.
    int Count(const std::string& name) const { return int(std::count(names.begin(), names.end(), name)); }
};

class RuntimeTest : public ::testing::Test {
protected:
    // Tests queue answers and then read the records by index from 0, so each one has to start from
    // a reset script.
    void SetUp() override { rttest::ResetScript(); }
    void TearDown() override {
        rttest::DestroyAllWindows();
        rt::ClearHandlers();
    }

    // Finds the arrow by the direction it shows instead of by child order, which is no part of the
    // contract. Answers null if the control has no such arrow, so callers assert the result before
    // clicking.
    static QToolButton* SpinButton(rt::Unit& spin, Qt::ArrowType arrow) {
        for (QToolButton* b : spin.Widget()->findChildren<QToolButton*>())
            if (b->arrowType() == arrow) return b;
        return nullptr;
    }

    // Qt delivers window shortcuts only in the active window, so tests that press them call this
    // first. It waits for the activation and answers false when that times out.
    static bool Activate(rt::Window& w) {
        w.Widget()->activateWindow();
        return QTest::qWaitForWindowActive(w.Widget());
    }
};

// --- Edit box ------------------------------------------------------------------

TEST_F(RuntimeTest, EditBoxWriteRaisesContentChangedOnceBeforeReturning) {
    Recorder rec;
    std::vector<std::string> seen;
    // Reads the content through the sender during the event, which shows that the new text is
    // stored before the handler is called, not after.
    rec.Listen("Changed", [&](const Event& e) { seen.push_back(e.Sender->Content()); });
    UnitDef edit = MakeUnit(UnitKind::EditBox, "编辑框1", 10, 10, 80, 22, {{EventKind::ContentChanged, "Changed"}});
    edit.Caption = "17";
    edit.Border = 3;
    // The caption in the definition becomes the initial content. The binding already exists at
    // this point, so the zero count below shows that this first fill is not treated as a write.
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {edit}));
    ASSERT_NE(w, nullptr);
    rt::Unit& box = (*w)["编辑框1"];
    EXPECT_EQ(box.Content(), "17");
    EXPECT_EQ(rec.Count("Changed"), 0) << "building the window writes no content";

    box.SetContent("20");
    ASSERT_EQ(rec.Count("Changed"), 1);
    EXPECT_EQ(seen.back(), "20") << "the handler already sees the new text";
    box.SetContent("20");
    EXPECT_EQ(rec.Count("Changed"), 2) << "every write raises, even of the same text";

    // Typing raises once for every change.
    QTest::keyClicks(box.Widget(), "35");
    // Two typed characters add two events to the two from SetContent, making 4. Setting the text
    // left the cursor at its end, so the digits are appended to "20" and give "2035".
    EXPECT_EQ(rec.Count("Changed"), 4);
    EXPECT_EQ(box.Content(), "2035");
    // The event must point at the same object that the window's index operator returns, since
    // handlers compare senders by address.
    EXPECT_EQ(rec.events.back().Sender, &box);
    EXPECT_EQ(rec.events.back().Win, w);
}

// --- List box ------------------------------------------------------------------

TEST_F(RuntimeTest, ListBoxRaisesSelectionChangedOnlyForTheUser) {
    Recorder rec;
    // Starts at -2 because -1 is a real answer, meaning no selection; a handler that never ran
    // stays distinguishable from one that saw nothing selected.
    int chosen = -2;
    std::string text;
    rec.Listen("Chosen", [&](const Event& e) {
        chosen = e.Sender->CurrentSelection();
        text = e.Sender->ItemText(chosen);
    });
    UnitDef list = MakeUnit(UnitKind::ListBox, "列表框1", 10, 10, 160, 180, {{EventKind::SelectionChanged, "Chosen"}});
    list.Border = 5;
    list.VScroll = true;
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {list}));
    ASSERT_NE(w, nullptr);
    rt::Unit& box = (*w)["列表框1"];
    EXPECT_EQ(box.CurrentSelection(), -1);

    // Adding, selecting and clearing from code are all tried while the handler is bound, so the
    // zero count further down covers each of these paths.
    for (const char* line : {"甲加油记录", "甲维修记录", "甲违章记录", "-----------------------"}) box.AddItem(line);
    box.SetCurrentSelection(1);
    EXPECT_EQ(box.CurrentSelection(), 1);
    box.ClearItems();
    EXPECT_EQ(box.CurrentSelection(), -1);
    EXPECT_EQ(box.ItemCount(), 0);
    for (const char* line : {"甲加油记录", "甲维修记录", "甲违章记录"}) box.AddItem(line);
    EXPECT_EQ(rec.Count("Chosen"), 0) << "program changes raise nothing";

    // Indexes on both sides of the range answer an empty text: with three lines the valid ones are
    // 0 to 2, so -1 and 3 fall just outside. A handler can therefore pass on CurrentSelection
    // without checking for -1.
    EXPECT_EQ(box.ItemText(-1), "");
    EXPECT_EQ(box.ItemText(3), "");
    EXPECT_EQ(box.ItemText(2), "甲违章记录");

    auto* widget = static_cast<QListWidget*>(box.Widget());
    // The item rectangle is in viewport coordinates, so the click has to go to the viewport. Sent
    // to the list widget itself, the same point would be off by the border.
    const QRect row = widget->visualItemRect(widget->item(2));
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(rec.Count("Chosen"), 1);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(text, "甲违章记录");
}

// --- Combo box -----------------------------------------------------------------

TEST_F(RuntimeTest, ComboListDropsClosesThenRaisesItemChosen) {
    Recorder rec;
    // Starts as true, the failing value, so the later check also fails if the DropDown handler
    // never ran.
    bool popupOpenAtDropDown = true;
    int selectionAtChoice = -2;
    rt::Unit* combo = nullptr;
    rec.Listen("Drop", [&](const Event& e) {
        auto* c = static_cast<QComboBox*>(e.Sender->Widget());
        popupOpenAtDropDown = c->view()->isVisible();
        // Widening inside DropDown is what makes the event's timing matter: the popup takes its
        // width from the control, so the new 200 must be in force before the list is laid out.
        // CloseUp puts the width back to 21.
        e.Sender->SetWidth(200);  // the list opens at the widened size
    });
    rec.Listen("Close", [&](const Event& e) { e.Sender->SetWidth(21); });
    rec.Listen("Pick", [&](const Event& e) { selectionAtChoice = e.Sender->CurrentSelection(); });
    UnitDef def = MakeUnit(UnitKind::ComboBox, "组合框1", 10, 10, 21, 28,
                           {{EventKind::ItemChosen, "Pick"},
                            {EventKind::DropDown, "Drop"},
                            {EventKind::CloseUp, "Close"}});
    def.Items = {"已消除", "待办理"};
    def.Font = {14, 400, "宋体"};
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {def}));
    ASSERT_NE(w, nullptr);
    // Safe to hold across the whole test because the window keeps its units until it is destroyed.
    combo = &(*w)["组合框1"];
    EXPECT_EQ(combo->CurrentSelection(), -1) << "no selection at design";
    EXPECT_EQ(combo->ItemCount(), 2);
    EXPECT_EQ(combo->ItemText(1), "待办理");
    EXPECT_EQ(combo->ItemText(2), "");

    auto* box = static_cast<QComboBox*>(combo->Widget());
    box->showPopup();
    ASSERT_TRUE(WaitFor([&] { return box->view()->isVisible(); }));
    EXPECT_FALSE(popupOpenAtDropDown) << "DropDown comes before the list opens";
    // The view sits inside a separate top-level popup, and it is that window's size which the user
    // sees. The control is 28 high with two items, yet the open list must still be at least 160
    // high.
    QWidget* popup = box->view()->window();
    EXPECT_GE(popup->height(), 160);
    EXPECT_GE(popup->width(), 200);

    // Moving the highlight alone is no choice; Return in the list makes it. CloseUp has to come
    // before ItemChosen, so that a handler for the choice already finds the control at its narrow
    // width.
    box->view()->setCurrentIndex(box->model()->index(1, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return rec.Count("Pick") == 1; }));
    EXPECT_EQ(rec.names, (std::vector<std::string>{"Drop", "Close", "Pick"}));
    EXPECT_EQ(selectionAtChoice, 1);
    EXPECT_EQ(combo->Width(), 21);

    // A list closed without a choice (Esc, or by the system) closes up and chooses nothing.
    box->showPopup();
    // Two more showings follow, one ended by Esc and one by hiding the popup window directly. With
    // the first showing that makes three DropDown and three CloseUp events against the single
    // ItemChosen from Return.
    ASSERT_TRUE(WaitFor([&] { return box->view()->isVisible(); }));
    QTest::keyClick(box->view(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !box->view()->isVisible(); }));
    box->showPopup();
    ASSERT_TRUE(WaitFor([&] { return box->view()->isVisible(); }));
    box->view()->window()->hide();
    // Checked straight after hide without waiting, so CloseUp has to be raised within the call
    // that hides the popup.
    EXPECT_EQ(rec.Count("Close"), 3);
    EXPECT_EQ(rec.Count("Drop"), 3);
    EXPECT_EQ(rec.Count("Pick"), 1);

    // Items added by the program leave the selection alone.
    combo->ClearItems();
    combo->AddItem("  3闯红灯");
    EXPECT_EQ(combo->CurrentSelection(), -1);
    EXPECT_EQ(rec.Count("Pick"), 1);
}

// The closed list chooses nothing: the keys that would step or search the
// choice and the wheel leave the selection and raise no event; F4, Alt+Down
// and Space open the list.
TEST_F(RuntimeTest, ClosedComboChoosesNothingOnKeysOrWheel) {
    Recorder rec;
    rec.Listen("Pick");
    rec.Listen("Drop");
    UnitDef def = MakeUnit(UnitKind::ComboBox, "组合框1", 10, 10, 60, 28,
                           {{EventKind::ItemChosen, "Pick"}, {EventKind::DropDown, "Drop"}});
    // The items start with digits so that the typed "23" below would match two of them if the
    // closed box still searched by keyboard.
    def.Items = {"1 已消除", "2 待办理", "3 其他"};
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {def}));
    ASSERT_NE(w, nullptr);
    rt::Unit& combo = (*w)["组合框1"];
    auto* box = static_cast<QComboBox*>(combo.Widget());
    // With nothing selected, a step in either direction could pick something; from index 1, the
    // middle of three, both directions have a neighbour to move to. Together they leave no key
    // that is harmless merely because it is at an end.
    for (const int start : {-1, 1}) {
        combo.SetCurrentSelection(start);
        for (const int key : {int(Qt::Key_Down), int(Qt::Key_Up), int(Qt::Key_PageDown), int(Qt::Key_PageUp),
                              int(Qt::Key_Home), int(Qt::Key_End)}) {
            QTest::keyClick(box, Qt::Key(key));
        }
        QTest::keyClicks(box, "23");
        // One notch down, one up and two down. Their sum is not zero, so steps that were wrongly
        // taken could not cancel out.
        for (const int delta : {-120, 120, -240}) scrollinput::Wheel(box, delta);
        Pump(1);
        EXPECT_EQ(combo.CurrentSelection(), start);
        EXPECT_EQ(rec.Count("Pick"), 0);
    }
    struct Opener {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    for (const Opener& o : {Opener{Qt::Key_F4, Qt::NoModifier}, Opener{Qt::Key_Down, Qt::AltModifier},
                            Opener{Qt::Key_Space, Qt::NoModifier}}) {
        QTest::keyClick(box, o.key, o.mods);
        ASSERT_TRUE(WaitFor([&] { return box->view()->isVisible(); })) << o.key;
        // The list must be closed again before the next opener, as an open popup would receive the
        // key in place of the combo box. Esc closes it without choosing, so the selection of 1
        // left by the loop above survives all three openings.
        QTest::keyClick(box->view(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !box->view()->isVisible(); }));
    }
    EXPECT_EQ(rec.Count("Drop"), 3);
    EXPECT_EQ(rec.Count("Pick"), 0);
    EXPECT_EQ(combo.CurrentSelection(), 1);
}

// --- Spin control ----------------------------------------------------------------

TEST_F(RuntimeTest, SpinArrowsStepPlusAndMinusOne) {
    Recorder rec;
    rec.Listen("Step");
    UnitDef spin = MakeUnit(UnitKind::Spin, "调节器1", 10, 10, 13, 44, {{EventKind::SpinStep, "Step"}});
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {spin}));
    ASSERT_NE(w, nullptr);
    rt::Unit& unit = (*w)["调节器1"];
    // Both arrows are child tool buttons of the control's widget, found by their direction, so the
    // test does not depend on pixel positions.
    QToolButton* up = SpinButton(unit, Qt::UpArrow);
    QToolButton* down = SpinButton(unit, Qt::DownArrow);
    ASSERT_TRUE(up && down);
    EXPECT_LT(up->geometry().top(), down->geometry().top()) << "vertical: upper arrow above";
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(down, Qt::LeftButton);
    QTest::mouseClick(down, Qt::LeftButton);
    // One click gives one event: up, down, down must arrive as +1, -1, -1. Step carries a
    // direction and no running value, which is why the second down is -1 again and not -2.
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[0].Step, +1);
    EXPECT_EQ(rec.events[1].Step, -1);
    EXPECT_EQ(rec.events[2].Step, -1);
    EXPECT_EQ(rec.events[0].Kind, EventKind::SpinStep);
}

// --- Closing and destroying --------------------------------------------------------

TEST_F(RuntimeTest, EscRaisesTheCloseQueryWhichDecides) {
    Recorder rec;
    rec.Listen("Query");
    UnitDef edit = MakeUnit(UnitKind::EditBox, "编辑框1", 10, 10, 80, 22);
    edit.TabStop = true;
    // CloseQuery is bound on the window while the key goes to the edit box, so the event arrives
    // only if the unit passes Esc on.
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {edit}, {{EventKind::CloseQuery, "Query"}}));
    ASSERT_NE(w, nullptr);

    // Esc in a unit reaches the window.
    QTest::keyClick((*w)["编辑框1"].Widget(), Qt::Key_Escape);
    EXPECT_EQ(rec.Count("Query"), 1);
    // The close box asks the same question.
    w->Widget()->close();
    EXPECT_EQ(rec.Count("Query"), 2);
    // Destruction is deferred, so a count taken right away could still be 1 for a window on its
    // way out. Pumping first lets any pending destruction happen.
    Pump();
    ASSERT_EQ(rt::WindowCount(), 1) << "the handler did not destroy the window, so it stays";
    EXPECT_TRUE(w->Widget()->isVisible());
}

// A window that binds the Esc event decides itself what Esc does; its close
// query is not raised.
TEST_F(RuntimeTest, EscRaisesTheEscEventWhereOneIsBound) {
    Recorder rec;
    rec.Listen("Query");
    rec.Listen("Esc");
    UnitDef edit = MakeUnit(UnitKind::EditBox, "编辑框1", 10, 10, 80, 22);
    rt::Window* w = rt::LoadWindow(
        MakeWindow("w", {edit}, {{EventKind::CloseQuery, "Query"}, {EventKind::EscapePressed, "Esc"}}));
    ASSERT_NE(w, nullptr);
    // Pressed once in a unit and once on the window itself; both routes must end in the Esc
    // handler, giving 2.
    QTest::keyClick((*w)["编辑框1"].Widget(), Qt::Key_Escape);
    QTest::keyClick(w->Widget(), Qt::Key_Escape);
    EXPECT_EQ(rec.Count("Esc"), 2);
    EXPECT_EQ(rec.Count("Query"), 0);
    EXPECT_EQ(rec.events.back().Kind, EventKind::EscapePressed);
    w->Widget()->close();
    EXPECT_EQ(rec.Count("Query"), 1) << "the close box still asks";
    // Without a registered handler Esc closes as everywhere else.
    rt::UnregisterHandler("Esc");
    // The binding in the definition is still there; only its handler is gone. Handlers are looked
    // up by name when the event occurs, so Esc falls back to the close query, the second after the
    // one from the close box.
    QTest::keyClick(w->Widget(), Qt::Key_Escape);
    EXPECT_EQ(rec.Count("Query"), 2);
}

TEST_F(RuntimeTest, EscClosesAWindowWithoutCloseQuery) {
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {}));
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w->Widget(), Qt::Key_Escape);
    // With no query bound there is nobody to refuse, so the window goes. It does so from the event
    // loop, hence the wait instead of an immediate check.
    EXPECT_TRUE(WaitFor([] { return rt::WindowCount() == 0; }));
}

TEST_F(RuntimeTest, DestroyInHandlerHappensAfterItReturnsWithoutSecondQuery) {
    Recorder rec;
    // Both values start as ones the checks below reject, so they prove that the handler ran as
    // well as what it saw.
    int countInside = -1;
    bool visibleInside = false;
    rec.Listen("Query", [&](const Event& e) {
        // Destroy only marks the window. Until the handler returns, the window still counts, stays
        // visible and can be used through e.Win; handlers rely on this when they read units after
        // asking for destruction.
        e.Win->Destroy();
        countInside = rt::WindowCount();
        visibleInside = e.Win->Widget()->isVisible();
        e.Win->Close();  // a further close request asks nothing
    });
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {}, {{EventKind::CloseQuery, "Query"}}));
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w->Widget(), Qt::Key_Escape);
    EXPECT_EQ(countInside, 1);
    EXPECT_TRUE(visibleInside);
    ASSERT_TRUE(WaitFor([] { return rt::WindowCount() == 0; }));
    // Two things could have asked again, the Close call inside the handler and the destruction
    // itself. A count of 1 shows that neither did.
    EXPECT_EQ(rec.Count("Query"), 1);
}

TEST_F(RuntimeTest, ModalLoadReturnsOnceTheWindowIsDestroyed) {
    Recorder rec;
    QWidget* modalAtTick = nullptr;
    rt::Window* owner = rt::LoadWindow(MakeWindow("owner", {}));
    ASSERT_NE(owner, nullptr);
    rec.Listen("Created");
    // This handler is the only thing that ends the modal call below, so the test depends on the
    // timer running inside the nested event loop of LoadWindowModal.
    rec.Listen("Tick", [&](const Event& e) {
        modalAtTick = QApplication::activeModalWidget();
        EXPECT_EQ(modalAtTick, e.Win->Widget());
        e.Win->Destroy();
    });
    UnitDef timer = MakeUnit(UnitKind::Timer, "时钟1", 0, 0, 0, 0, {{EventKind::TimerElapsed, "Tick"}});
    timer.Interval = 20;
    // Blocks until the window is gone, so no window pointer comes back, only whether the load
    // worked. By the time it returns, the name "modal" is no longer found and the owner is the one
    // window left.
    const bool loaded = rt::LoadWindowModal(MakeWindow("modal", {timer}, {{EventKind::Created, "Created"}}));
    EXPECT_TRUE(loaded);
    // Created must come before the first timer event, since handlers set up state there that later
    // events use.
    EXPECT_EQ(rec.names, (std::vector<std::string>{"Created", "Tick"}));
    EXPECT_NE(modalAtTick, nullptr) << "modal to the program while open";
    EXPECT_EQ(rt::WindowCount(), 1);
    EXPECT_EQ(rt::FindWindow("modal"), nullptr);
    EXPECT_EQ(rt::FindWindow("owner"), owner);
}

TEST_F(RuntimeTest, MessageLoopRunsUntilNoWindowIsLeft) {
    Recorder rec;
    rt::Window* first = rt::LoadWindow(MakeWindow("first", {}));
    ASSERT_NE(first, nullptr);
    rec.Listen("Tick", [&](const Event& e) {
        // Destroys only at the first tick. The final count of 1 then shows that a window marked
        // for destruction gets no further timer events.
        if (rec.Count("Tick") == 1) {
            e.Win->Destroy();
        }
    });
    UnitDef timer = MakeUnit(UnitKind::Timer, "时钟1", 0, 0, 0, 0, {{EventKind::TimerElapsed, "Tick"}});
    timer.Interval = 10;
    ASSERT_NE(rt::LoadWindow(MakeWindow("second", {timer})), nullptr);
    // Queued before the loop starts, because RunMessageLoop blocks. The second window goes after
    // about 10 ms and the first after 30 ms, so the loop has to survive the loss of one window and
    // end with the last.
    QTimer::singleShot(30, [first] { first->Destroy(); });
    rt::RunMessageLoop();
    EXPECT_EQ(rt::WindowCount(), 0);
    EXPECT_EQ(rec.Count("Tick"), 1);
}

TEST_F(RuntimeTest, LoadFailsWhenAParentIsMissing) {
    UnitDef orphan = MakeUnit(UnitKind::Label, "标签1", 0, 0, 10, 10, {}, "外形框9");
    // One bad parent name fails the whole load. The window count of 0 shows that no half-built
    // window stays behind.
    EXPECT_EQ(rt::LoadWindow(MakeWindow("w", {orphan})), nullptr);
    EXPECT_EQ(rt::WindowCount(), 0);
}

// --- Window size --------------------------------------------------------------------

TEST_F(RuntimeTest, WidthAndHeightAreTheOuterSize) {
    Recorder rec;
    rec.Listen("Resized");
    for (rt::BorderKind border : {rt::BorderKind::Sizable, rt::BorderKind::Fixed}) {
        WindowDef def = MakeWindow("w", {}, {{EventKind::Resized, "Resized"}});
        def.Border = border;
        rt::Window* w = rt::LoadWindow(def);
        ASSERT_NE(w, nullptr);
        // The frame margins are known only once the platform window exists and is shown, so outer
        // sizes are not compared before then.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->Widget()));
        Pump();
        EXPECT_EQ(w->Width(), 400);
        EXPECT_EQ(w->Height(), 300);
        w->SetWidth(640);
        w->SetHeight(480);
        Pump();
        EXPECT_EQ(w->Width(), 640);
        EXPECT_EQ(w->Height(), 480);
        // Width and Height include the frame, and the client size is what remains. With margins of
        // 2 on the left and right, for example, a window 640 wide would have a client width of
        // 636.
        const QMargins frame = w->Widget()->windowHandle()->frameMargins();
        EXPECT_EQ(w->ClientWidth(), 640 - frame.left() - frame.right());
        EXPECT_EQ(w->ClientHeight(), 480 - frame.top() - frame.bottom());
        EXPECT_GT(rec.Count("Resized"), 0);
        w->Destroy();
        // The next pass loads a window of the same name, so this one has to be gone first.
        ASSERT_TRUE(WaitFor([] { return rt::WindowCount() == 0; }));
    }
}

// --- Menus ----------------------------------------------------------------------------

WindowDef MenuWindow() {
    WindowDef w = MakeWindow("menu", {MakeUnit(UnitKind::EditBox, "编辑框1", 10, 10, 80, 22)});
    rt::MenuItemDef file;
    file.Caption = "文件";
    // The heading is hidden but its items are not. That lets the same menu serve as a popup and as
    // a source of shortcuts without a menu bar.
    file.Visible = false;
    // An empty shortcut leaves the item reachable only through the menu or by its caption.
    auto item = [](const char* caption, const char* shortcut, const char* handler) {
        rt::MenuItemDef m;
        m.Caption = caption;
        m.Shortcut = shortcut;
        m.Handler = handler;
        return m;
    };
    rt::MenuItemDef shown;
    shown.Separator = true;
    rt::MenuItemDef hidden;
    hidden.Separator = true;
    hidden.Visible = false;
    // Seven entries, one of them a hidden separator. The order is fixed by the tests: with that
    // separator left out, the delete line is at index 4, and the handler names are expected in
    // this sequence.
    file.Items = {item("复制", "", "Copy"),         item("粘贴", "", "Paste"), shown,
                  item("全选", "Ctrl+A", "All"),     hidden,
                  item("删除一条记录", "Ctrl+D", "Mark"), item("恢复被删除的记录", "Ctrl+F", "Restore")};
    w.Menu = {file};
    return w;
}

TEST_F(RuntimeTest, ShortcutsWorkWithoutAVisibleMenuBar) {
    Recorder rec;
    for (const char* name : {"Copy", "Paste", "All", "Mark", "Restore"}) rec.Listen(name);
    rt::Window* w = rt::LoadWindow(MenuWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Widget()->findChild<QMenuBar*>(), nullptr) << "no menu bar is shown";
    // The keys are sent to the window, yet the shortcuts fire only if it is active. Without this
    // the three presses would do nothing.
    ASSERT_TRUE(Activate(*w));
    QTest::keyClick(w->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->Widget(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(w->Widget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(rec.names, (std::vector<std::string>{"All", "Mark", "Restore"}));
    EXPECT_EQ(rec.events[0].Kind, EventKind::MenuChosen);
    EXPECT_EQ(rec.events[0].Win, w);
}

TEST_F(RuntimeTest, PopupMenuOpensAtCursorPlusThreeAndRunsTheChoice) {
    Recorder rec;
    for (const char* name : {"Copy", "Paste", "All", "Mark", "Restore"}) rec.Listen(name);
    rt::Window* w = rt::LoadWindow(MenuWindow());
    ASSERT_NE(w, nullptr);
    QCursor::setPos(200, 150);
    // Read back instead of assuming 200, 150, so the check holds even if the platform places the
    // cursor elsewhere.
    const QPoint cursor = QCursor::pos();
    Script().PopupAnswers = {4};  // the fifth shown line: 删除一条记录
    w->PopupMenu("文件");
    ASSERT_EQ(Script().Popups.size(), 1u);
    const auto& popup = Script().Popups[0];
    EXPECT_EQ(popup.X, cursor.x() + 3);
    EXPECT_EQ(popup.Y, cursor.y() + 3);
    ASSERT_EQ(popup.Entries.size(), 6u) << "the hidden separator is left out";
    EXPECT_EQ(popup.Entries[0].Caption, "复制");
    EXPECT_TRUE(popup.Entries[2].Separator);
    EXPECT_EQ(popup.Entries[3].Shortcut, "Ctrl+A");
    EXPECT_EQ(rec.names, (std::vector<std::string>{"Mark"}));

    // Nothing chosen: nothing runs.
    w->PopupMenu("文件");
    EXPECT_EQ(rec.names.size(), 1u);
    // Runs an item by its caption with no popup involved, and answers true when it found one.
    EXPECT_TRUE(w->RunMenuItem("全选"));
    EXPECT_EQ(rec.names.back(), "All");
}

// --- Mouse events -----------------------------------------------------------------------

TEST_F(RuntimeTest, MouseEventsGoToTheUnitThatBindsThem) {
    Recorder rec;
    for (const char* name : {"WindowDown", "PanelDown", "PictureUp", "Clicked"}) rec.Listen(name);
    // The button and label come before the panel that holds them, so the loader has to resolve
    // parents regardless of their order in the list.
    std::vector<UnitDef> units = {
        MakeUnit(UnitKind::SuperBtn, "超级按钮1", 10, 10, 48, 56, {{EventKind::Clicked, "Clicked"}}, "外形框1"),
        MakeUnit(UnitKind::Label, "标签1", 60, 10, 80, 20, {}, "外形框1"),
        MakeUnit(UnitKind::ShapeBox, "外形框1", 8, 20, 176, 200, {{EventKind::LeftButtonDown, "PanelDown"}}),
        MakeUnit(UnitKind::PicBox, "图片框2", 200, 20, 100, 40, {{EventKind::LeftButtonUp, "PictureUp"}}),
    };
    rt::Window* w = rt::LoadWindow(MakeWindow("w", units, {{EventKind::LeftButtonDown, "WindowDown"}}));
    ASSERT_NE(w, nullptr);

    // This point lies outside every unit: the panel ends at x 184 and y 220, the picture at y 60.
    // The press therefore belongs to the window, and the event has no sender.
    QTest::mousePress(w->Client(), Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 250));
    QTest::mouseRelease(w->Client(), Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 250));
    ASSERT_EQ(rec.names, (std::vector<std::string>{"WindowDown"}));
    EXPECT_EQ(rec.events[0].X, 300);
    EXPECT_EQ(rec.events[0].Y, 250);
    // Keys describes the state during the press, so the pressed button is part of it along with
    // Shift.
    EXPECT_EQ(rec.events[0].Keys, rt::kKeyLeftButton | rt::kKeyShift);
    EXPECT_EQ(rec.events[0].Sender, nullptr);

    // A label without events lets the press through to the panel around it.
    rec = Recorder();
    // Assigning a new recorder empties the old one in place, so its address stays valid for the
    // handlers. Registering a name again replaces the former handler; if both stayed, every event
    // below would be recorded twice.
    for (const char* name : {"WindowDown", "PanelDown", "PictureUp", "Clicked"}) rec.Listen(name);
    QTest::mouseClick((*w)["标签1"].Widget(), Qt::LeftButton, {}, QPoint(2, 3));
    ASSERT_EQ(rec.names, (std::vector<std::string>{"PanelDown"}));
    // The coordinates are those of the panel that receives the event. The label sits at 60, 10
    // inside it and the click at 2, 3 inside the label, giving 62, 13.
    EXPECT_EQ(rec.events[0].X, 62);
    EXPECT_EQ(rec.events[0].Y, 13);
    EXPECT_EQ(rec.events[0].Sender, w->FindUnit("外形框1"));

    // A button in the panel keeps its click.
    rec.events.clear();
    rec.names.clear();
    QTest::mouseClick((*w)["超级按钮1"].Widget(), Qt::LeftButton);
    // The panel binds LeftButtonDown, but a press on the button does not reach it. Only a unit
    // without events of its own lets the mouse through.
    EXPECT_EQ(rec.names, (std::vector<std::string>{"Clicked"}));

    // The picture raises its release with its own coordinates.
    rec.events.clear();
    rec.names.clear();
    // The click includes a press, which the picture does not bind. It still does not go on to the
    // window's LeftButtonDown, as the list of names shows.
    QTest::mouseClick((*w)["图片框2"].Widget(), Qt::LeftButton, {}, QPoint(7, 9));
    ASSERT_EQ(rec.names, (std::vector<std::string>{"PictureUp"}));
    EXPECT_EQ(rec.events[0].X, 7);
    EXPECT_EQ(rec.events[0].Y, 9);
    EXPECT_EQ(rec.events[0].Keys, 0) << "the released button is no longer down";
}

TEST_F(RuntimeTest, WheelOverASpinRaisesNotches) {
    Recorder rec;
    rec.Listen("Wheel");
    rt::Window* w = rt::LoadWindow(
        MakeWindow("w", {MakeUnit(UnitKind::Spin, "调节器1", 10, 10, 13, 44, {{EventKind::MouseWheel, "Wheel"}})}));
    ASSERT_NE(w, nullptr);
    QWidget* spin = (*w)["调节器1"].Widget();
    // The vertical angle of -240 is two steps of 120, the unit Qt uses for one wheel notch, so
    // Notches must be -2. The pixel delta is left empty and Control is set to check that the key
    // state comes through.
    QWheelEvent wheel(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &wheel);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].Notches, -2);
    EXPECT_EQ(rec.events[0].Keys, rt::kKeyControl);
}

TEST_F(RuntimeTest, TimerRaisesItsEventAtItsInterval) {
    Recorder rec;
    rec.Listen("Tick");
    UnitDef timer = MakeUnit(UnitKind::Timer, "时钟1", 0, 0, 0, 0, {{EventKind::TimerElapsed, "Tick"}});
    timer.Interval = 15;
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {timer}));
    ASSERT_NE(w, nullptr);
    // A timer has no widget, so code that walks the units must allow for null. It also reports
    // itself as not visible.
    EXPECT_EQ((*w)["时钟1"].Widget(), nullptr);
    EXPECT_FALSE((*w)["时钟1"].Visible());
    // Waiting for a second tick shows that the timer repeats instead of firing once.
    EXPECT_TRUE(WaitFor([&] { return rec.Count("Tick") >= 2; }));
    (*w)["时钟1"].SetInterval(0);
    // The count is taken after the interval is set to 0, which stops the timer. The 60 ms wait
    // would have room for about four ticks of 15 ms if it were still running.
    const int ticks = rec.Count("Tick");
    QTest::qWait(60);
    EXPECT_EQ(rec.Count("Tick"), ticks);
}

// --- Building ------------------------------------------------------------------------------

TEST_F(RuntimeTest, UnitsStackFrontToBackAndMoveWithTheirParents) {
    std::vector<UnitDef> units = {
        MakeUnit(UnitKind::ListBox, "前", 20, 20, 100, 100),
        MakeUnit(UnitKind::Label, "子", 5, 5, 20, 20, {}, "中"),
        MakeUnit(UnitKind::PicBox, "中", 40, 40, 100, 100),
        MakeUnit(UnitKind::Label, "后", 60, 60, 100, 100),
    };
    rt::Window* w = rt::LoadWindow(MakeWindow("w", units));
    ASSERT_NE(w, nullptr);
    QWidget* client = w->Client();
    // Answers the name of the unit visible at a client point. childAt finds the deepest visible
    // widget, which may be an inner part of a unit, hence the ancestor test. The child is listed
    // before its parent, so it wins where both would match. Every unit in this window has a
    // widget; with a timer among them the null pointer would have to be skipped.
    auto at = [&](int x, int y) {
        QWidget* hit = client->childAt(x, y);
        for (const auto& u : w->Units())
            if (hit && (hit == u->Widget() || u->Widget()->isAncestorOf(hit))) return u->Name();
        return std::string("-");
    };
    // Three units overlap here: the first covers 20 to 120, the middle one 40 to 140 and the last
    // 60 to 160. The unit listed first is in front.
    EXPECT_EQ(at(70, 70), "前");
    (*w)["前"].SetVisible(false);
    EXPECT_EQ(at(70, 70), "中");
    // The first unit ends at 120, so at 130 only the other two overlap, and the middle one hides
    // the last.
    EXPECT_EQ(at(130, 130), "中");
    (*w)["中"].SetVisible(false);
    EXPECT_EQ(at(130, 130), "后");
    EXPECT_TRUE((*w)["子"].Visible()) << "a unit keeps its own state inside a hidden parent";

    rt::Unit& child = (*w)["子"];
    EXPECT_EQ(child.Widget()->parentWidget(), (*w)["中"].Widget());
    (*w)["中"].SetLeft(70);
    // The parent now starts at 70, 40 and the child keeps its 5, 5 inside it, so on the client
    // area the child appears at 75, 45.
    EXPECT_EQ(child.Left(), 5) << "positions are relative to the parent";
    EXPECT_EQ(child.Widget()->mapTo(client, QPoint(0, 0)), QPoint(75, 45));
}

TEST_F(RuntimeTest, UnitPropertiesReadBackWhatWasWritten) {
    UnitDef label = MakeUnit(UnitKind::Label, "标签1", 5, 2, 165, 21);
    label.TextColour = 0xFF0000;
    UnitDef button = MakeUnit(UnitKind::Button, "按钮1", 10, 40, 48, 24);
    button.Caption = "返回";
    UnitDef hot = MakeUnit(UnitKind::SuperBtn, "超级按钮1", 60, 40, 48, 56);
    hot.Disabled = true;
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {label, button, hot}));
    ASSERT_NE(w, nullptr);
    rt::Unit& l = (*w)["标签1"];
    EXPECT_EQ(l.TextColour(), 0xFF0000u);
    l.SetCaption("维修支出合计： 155.5 元");
    EXPECT_EQ(l.Caption(), "维修支出合计： 155.5 元");
    l.SetTextColour(0x0080FF);
    EXPECT_EQ(l.TextColour(), 0x0080FFu);
    // Four different values, so a setter or getter that touched the wrong side would show up.
    l.SetLeft(30);
    l.SetTop(31);
    l.SetWidth(32);
    l.SetHeight(33);
    EXPECT_EQ(std::vector<int>({l.Left(), l.Top(), l.Width(), l.Height()}), std::vector<int>({30, 31, 32, 33}));
    EXPECT_EQ((*w)["按钮1"].Caption(), "返回");
    // Compares the widget's own text with a UTF-16 literal, which checks that the unit's byte
    // string was converted correctly on its way to Qt. Reading Caption back alone would not reveal
    // a wrong conversion.
    EXPECT_EQ(static_cast<QPushButton*>((*w)["按钮1"].Widget())->text(), QString::fromUtf16(u"返回"));
    rt::Unit& b = (*w)["超级按钮1"];
    EXPECT_TRUE(b.Disabled());
    b.SetDisabled(false);
    EXPECT_FALSE(b.Disabled());
    EXPECT_TRUE(b.Widget()->isEnabled());
    // A name that does not exist answers null here, so FindUnit is the call for units that may be
    // missing.
    EXPECT_EQ(w->FindUnit("没有"), nullptr);
}

TEST_F(RuntimeTest, GridUnitTakesItsSettingsAndReportsItsEvents) {
    Recorder rec;
    rec.Listen("Edited");
    rec.Listen("Scrolled");
    UnitDef grid = MakeUnit(UnitKind::Grid, "高级表格1", 10, 10, 300, 200,
                            {{EventKind::EditFinished, "Edited"}, {EventKind::Scrolled, "Scrolled"}});
    grid.Grid.Rows = 5;
    grid.Grid.Columns = 2;
    grid.Grid.RowHeight = 24;
    grid.Grid.ColumnWidth = 45;
    grid.Grid.Editable = false;
    rt::Window* w = rt::LoadWindow(MakeWindow("w", {grid}));
    ASSERT_NE(w, nullptr);
    GridWidget* g = (*w)["高级表格1"].Grid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->RowCount(), 5);
    EXPECT_EQ(g->ColumnCount(), 2);
    // The definition sets no fixed rows or columns, so the 1 for each, like the white background
    // below, is a default of the grid unit.
    EXPECT_EQ(g->FixedRowCount(), 1);
    EXPECT_EQ(g->FixedColumnCount(), 1);
    EXPECT_EQ(g->ColumnWidth(1), 45);
    EXPECT_EQ(g->RowHeight(3), 24);
    EXPECT_FALSE(g->IsEditable());
    EXPECT_EQ(g->GetBackColour(1, 1), 0xFFFFFFu);
    g->SetFocusCell(2, 1);
    // Pasting from code reports EditFinished with the focus cell's row and column, even though the
    // grid was loaded as not editable. That setting does not stop this call.
    g->PasteText("x");
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].Row, 2);
    EXPECT_EQ(rec.events[0].Column, 1);
    EXPECT_EQ(rec.events[0].Kind, EventKind::EditFinished);

    // Each scroll of its cells, down or across.
    g->SetRowCount(50);
    g->SetColumnCount(20);
    // At the designed size, 5 rows of 24 take 120 of the 200 pixels and leave nothing to scroll.
    // The scroll ranges have to catch up with the new counts first, because setValue is clamped to
    // the current range and would otherwise raise nothing.
    Pump(2);
    g->verticalScrollBar()->setValue(30);
    g->horizontalScrollBar()->setValue(40);
    // One edit from before and one event for each scroll bar make 3.
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.Count("Scrolled"), 2);
    EXPECT_EQ(rec.events[2].Sender, &(*w)["高级表格1"]);
}

TEST_F(RuntimeTest, UnboundHandlersListsEveryMissingNameOnce) {
    WindowDef def = MenuWindow();
    def.Events = {{EventKind::Created, "Init"}, {EventKind::Resized, "Layout"}};
    def.Units[0].Events = {{EventKind::ContentChanged, "Layout"}};
    // The order is window events, then unit events, then menu items from top to bottom. "Layout"
    // is bound by the window and by the edit box but appears once, at its first place. Separators
    // and the menu heading name no handler and add nothing.
    EXPECT_EQ(rt::BoundHandlerNames(def),
              (std::vector<std::string>{"Init", "Layout", "Copy", "Paste", "All", "Mark", "Restore"}));
    rt::RegisterHandler("Layout", [](const Event&) {});
    rt::RegisterHandler("Mark", [](const Event&) {});
    // The same list in the same order, with the two registered names taken out.
    EXPECT_EQ(rt::UnboundHandlers(def), (std::vector<std::string>{"Init", "Copy", "Paste", "All", "Restore"}));
}

// --- Dialogs ---------------------------------------------------------------------------------

TEST_F(RuntimeTest, ScriptedDialogsRecordAndAnswer) {
    // Scripted answers are used up in order. After the single Yes, the second box falls back to
    // its last button, which is No for Yes/No and OK for a plain box.
    Script().MessageAnswers = {rt::kIdYes};
    EXPECT_EQ(rt::MessageBox("    是否保存已作的修改？ . . .       ", rt::kMbYesNo, "数据已经被修改"), rt::kIdYes);
    EXPECT_EQ(rt::MessageBox("a\r\nb", rt::kMbYesNo), rt::kIdNo) << "unscripted: the last button";
    EXPECT_EQ(rt::MessageBox("ok"), rt::kIdOk);
    ASSERT_EQ(Script().Messages.size(), 3u);
    EXPECT_EQ(Script().Messages[0].Title, "数据已经被修改");
    EXPECT_EQ(Script().Messages[1].Title, "信息：") << "the default title";
    EXPECT_EQ(Script().Messages[1].Text, "a\r\nb");
    EXPECT_EQ(Script().Messages[1].Style, 4);

    std::string name = "初始";
    // A text stands for the user confirming it, and nullopt for cancelling. Only the first may
    // change `name`, so after the second call the text from the first is still there.
    Script().InputAnswers = {std::string("京A12345"), std::nullopt};
    EXPECT_TRUE(rt::InputBox("请输入车辆的名称或车牌号", "建立一个新的汽车加油记录文件", name));
    EXPECT_EQ(name, "京A12345");
    EXPECT_FALSE(rt::InputBox("请输入车辆的名称或车牌号", "建立一个新的汽车加油记录文件", name));
    EXPECT_EQ(name, "京A12345") << "cancel keeps the text";
    EXPECT_EQ(Script().Inputs[0].Initial, "初始");

    EXPECT_TRUE(rt::OpenUrl("https://www.weather.com.cn/"));
    // A refused address is still recorded, as the list of both below shows, so a test can check
    // what was asked for even where opening fails.
    Script().UrlOpens = false;
    EXPECT_FALSE(rt::OpenUrl("https://www.amap.com/"));
    EXPECT_EQ(Script().Urls, (std::vector<std::string>{"https://www.weather.com.cn/", "https://www.amap.com/"}));
}

// Where nothing can open an address (the offscreen platform has no
// browser), the Qt service says so.
TEST_F(RuntimeTest, QtOpenUrlReportsAnAddressThatCannotBeOpened) {
    // Calls the Qt service directly and so goes round the scripted one, which would only record
    // the address.
    EXPECT_FALSE(rt::QtDialogs().OpenUrl("https://www.weather.com.cn/"));
}

// Presses a button of the message box that opens next, once it is up.
void PressWhenShown(const QString& caption, QString* title, QMessageBox::Icon* icon, QStringList* buttons) {
    QTimer::singleShot(0, [=] {
        WaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *title = box->windowTitle();
        *icon = box->icon();
        // A click ends the box's event loop only once this callback has returned. The box
        // therefore stays alive while the rest of its buttons are listed, and the count is
        // complete even if the first one is pressed.
        for (QAbstractButton* b : box->buttons()) {
            buttons->push_back(b->text());
            if (b->text() == caption) b->click();
        }
    });
}

TEST_F(RuntimeTest, QtMessageBoxShowsTheStyleButtonsAndAnswers) {
    // Puts the real Qt dialogs in place of the scripted ones for as long as this object lives.
    rt::ScopedDialogs qt(rt::QtDialogs());
    struct Case {
        int style;
        const char16_t* press;
        int answer;
        int buttons;
    } cases[] = {
        {rt::kMbYesNo, u"是(&Y)", rt::kIdYes, 2},
        {rt::kMbYesNo, u"否(&N)", rt::kIdNo, 2},
        {rt::kMbOk, u"确定", rt::kIdOk, 1},
    };
    for (const Case& c : cases) {
        QString title;
        // Starts as an icon the box must not have, so the NoIcon check cannot pass on an untouched
        // variable.
        QMessageBox::Icon icon = QMessageBox::Critical;
        QStringList buttons;
        PressWhenShown(QString::fromUtf16(c.press), &title, &icon, &buttons);
        EXPECT_EQ(rt::MessageBox("第一行\r\n第二行", c.style), c.answer);
        EXPECT_EQ(title, QString::fromUtf16(u"信息："));
        EXPECT_EQ(icon, QMessageBox::NoIcon);
        EXPECT_EQ(buttons.size(), c.buttons);
    }
}

// The input box is wide enough for its whole title in a caption bar: the
// title's text in a bold caption font beside the caption's icon and buttons.
TEST_F(RuntimeTest, QtInputBoxIsWideEnoughForItsTitle) {
    rt::ScopedDialogs qt(rt::QtDialogs());
    int width = 0;
    QString title;
    // Capturing by reference works because InputBox blocks until the dialog is rejected, so the
    // locals outlive the callback.
    QTimer::singleShot(0, [&] {
        WaitFor([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Takes the frame into account, since the caption bar spans the outer width.
        width = dialog->frameGeometry().width();
        title = dialog->windowTitle();
        dialog->reject();
    });
    std::string name;
    EXPECT_FALSE(rt::InputBox("请输入车辆的名称或车牌号", "建立一个新的汽车加油记录文件", name));
    // The title is passed as bytes in code page 936, while the dialog holds Unicode, so the
    // literal is converted before the two are compared.
    EXPECT_EQ(title, QString::fromUtf8(plat::GbkToUtf8Lossy("建立一个新的汽车加油记录文件").c_str()));
    QFont bold = QApplication::font();
    bold.setBold(true);
    // An icon at the left, three buttons at the right, margins: about 120 pixels.
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 120);
}

// A typed character that code page 936 cannot hold comes back as a byte
// that no code page 936 text holds, never as a "?" the user did not type.
TEST_F(RuntimeTest, QtInputBoxMarksCharactersOutsideCodePage936) {
    rt::ScopedDialogs qt(rt::QtDialogs());
    // The first text has a Thai letter outside the code page as well as a real question mark; the
    // second has only characters that fit. Together they tell a replacement from a typed "?".
    for (const char16_t* typed : {u"ก车?", u"车?"}) {
        QTimer::singleShot(0, [typed] {
            WaitFor([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) != nullptr; });
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->setTextValue(QString::fromUtf16(typed));
            dialog->accept();
        });
        std::string text;
        ASSERT_TRUE(rt::InputBox("名称", "标题", text));
        // The three-character text is the one with the Thai letter, which comes back as the byte
        // 0xFF while the rest is kept. The other text returns unchanged.
        const std::string expected = std::u16string_view(typed).size() == 3 ? "\xff车?" : "车?";
        EXPECT_EQ(text, expected);
        // Conversion back must fail exactly when the marker is present, which is how a caller can
        // notice input that did not fit.
        EXPECT_EQ(plat::GbkToUtf8(text).has_value(), text.find(rt::kNotGbkByte) == std::string::npos);
    }
}

// --- Fatal errors ------------------------------------------------------------------------------

TEST_F(RuntimeTest, FatalErrorShowsTheErrorBoxText) {
    EXPECT_EQ(rt::FatalErrorText("载入启动窗口失败"), "运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
    // The scripted service throws in place of ending the process, so the text can be examined.
    // Reaching FAIL would mean that RuntimeError had returned, which its callers do not expect.
    try {
        rt::RuntimeError("数据或数组类型不匹配");
        FAIL() << "the scripted service throws";
    } catch (const rt::ScriptedFatalError& e) {
        EXPECT_EQ(e.Text, "运行时出错!\r\n\r\n错误信息：数据或数组类型不匹配\r\n");
    }
    ASSERT_EQ(Script().Errors.size(), 1u);
    EXPECT_EQ(Script().Errors[0].Title, "错误");

    // The engine's fatal errors take the same road.
    EXPECT_THROW(DbFatalError("指定字段不存在"), rt::ScriptedFatalError);
    ASSERT_EQ(Script().Errors.size(), 2u);
    EXPECT_EQ(Script().Errors[1].Text, "运行时出错!\r\n\r\n错误信息：指定字段不存在\r\n");
}

// Uses no fixture, so the child process resets the script itself and then turns throwing off to
// get the real exit.
TEST(RuntimeDeathTest, RuntimeErrorEndsTheProcessWithMinusOne) {
    // Starts the child by running the test program afresh instead of only forking. A plain fork
    // copies just the calling thread, which is unreliable once Qt has started others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process ends with -1, but a POSIX exit status keeps only the low eight bits, so it is
    // seen as 255. The empty pattern accepts whatever is written to the error output.
    EXPECT_EXIT(
        {
            rttest::ResetScript();
            Script().ThrowOnError = false;
            rt::RuntimeError("载入启动窗口失败");
        },
        ::testing::ExitedWithCode(255), "");
}

// --- Password dialog --------------------------------------------------------------------------------

struct PasswordShowing {
    QString message;
    bool masked = false;
    bool entryEmpty = false;
    bool entryFocused = false;
    QString title;
    QSize size;
};

// Acts on the password dialog that opens next: types `typed`, then presses
// the key (Enter, Esc) or button given.
void AnswerPasswordDialog(PasswordShowing* seen, QString typed, int how) {
    QTimer::singleShot(0, [=] {
        WaitFor([] { return dynamic_cast<rt::PasswordDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* d = dynamic_cast<rt::PasswordDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        // All of this is read before the keys are sent, because typing would make the entry
        // non-empty and an answer would close the dialog.
        seen->message = d->MessageLine()->text();
        seen->masked = d->Entry()->echoMode() == QLineEdit::Password;
        seen->entryEmpty = d->Entry()->text().isEmpty();
        seen->entryFocused = d->focusWidget() == d->Entry();
        seen->title = d->windowTitle();
        seen->size = d->size();
        QTest::keyClicks(d->Entry(), typed);
        switch (how) {
            case 0: d->OkButton()->click(); break;
            case 1: d->CancelButton()->click(); break;
            case 2: QTest::keyClick(d->Entry(), Qt::Key_Return); break;
            case 3: QTest::keyClick(d->Entry(), Qt::Key_Escape); break;
        }
    });
}

TEST_F(RuntimeTest, PasswordDialogShowsTheTriesLeftAndAnswers) {
    CDbPasswordDlg dlg;
    // Indexed by the number of failed tries: none shows no message, one leaves 2 more chances and
    // two leave 1, so the number shown is 3 minus TryCount.
    const QString expected[] = {QString(), QString::fromUtf16(u"密码错误，您还有 2 次重新输入的机会。"),
                                QString::fromUtf16(u"密码错误，您还有 1 次重新输入的机会。")};
    for (int tries = 0; tries < 3; ++tries) {
        dlg.TryCount = tries;
        PasswordShowing seen;
        // The first two showings are confirmed with the OK button and the third with Enter, so
        // both ways are covered in one pass.
        AnswerPasswordDialog(&seen, QString("pw%1").arg(tries), tries == 2 ? 2 : 0);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(seen.message, expected[tries]);
        EXPECT_TRUE(seen.masked);
        EXPECT_TRUE(seen.entryEmpty) << "built afresh each showing";
        EXPECT_TRUE(seen.entryFocused);
        EXPECT_EQ(seen.title, QString::fromUtf16(u"密码输入"));
        EXPECT_EQ(seen.size, QSize(333, 120));
        EXPECT_EQ(dlg.Password, "pw" + std::to_string(tries));
    }
    // Covers the Cancel button and Esc. Text is typed in both cases, so "pw2" from the last
    // confirmed showing survives only if the typed text is dropped.
    for (int how : {1, 3}) {
        PasswordShowing seen;
        AnswerPasswordDialog(&seen, "ignored", how);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.Password, "pw2") << "cancel leaves the password as it was";
    }
}

// --- Pictures ------------------------------------------------------------------------------------------

TEST(RuntimePictures, DecodesPngFromMemoryAndAnswersNullForTheRest) {
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(QColor(10, 200, 30));
    // One half-transparent pixel at the far corner checks that alpha and position survive, which a
    // plain opaque fill would not show.
    source.setPixelColor(2, 1, QColor(255, 0, 0, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    // A view into `png`, not a copy. The array must stay alive and unchanged for as long as
    // `bytes` or the picture source below is in use.
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()));

    QImage decoded = rt::DecodePng(bytes);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(3, 2));
    EXPECT_EQ(decoded.pixelColor(0, 0), QColor(10, 200, 30));
    EXPECT_EQ(decoded.pixelColor(2, 1).alpha(), 128);
    EXPECT_EQ(decoded.pixelColor(2, 1).red(), 255);

    // Twenty bytes hold the 8-byte signature and the first 12 of the header chunk, ending after
    // the width. The data thus looks like a PNG at first and must still be refused, unlike the
    // junk below, which fails at the signature.
    EXPECT_TRUE(rt::DecodePng(bytes.first(20)).isNull()) << "a cut file";
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(rt::DecodePng(junk).isNull());
    EXPECT_TRUE(rt::DecodePng({}).isNull());

    // The source answers an empty span for a name it does not know, and LoadPicture turns that
    // into a null image.
    rt::SetPictureSource([&](std::string_view name) -> std::span<const uint8_t> {
        if (name == "dot.png") return bytes;
        return {};
    });
    EXPECT_EQ(rt::LoadPicture("dot.png").size(), QSize(3, 2));
    EXPECT_TRUE(rt::LoadPicture("none.png").isNull());
    // The source is shared by the whole program and refers to locals of this test, so it has to be
    // removed before they go. The picture loaded a moment ago is then null again, so no earlier
    // result is kept for that name.
    rt::SetPictureSource({});
    EXPECT_TRUE(rt::LoadPicture("dot.png").isNull());
}

}  // namespace
