// The windows as the X window system sees them, on a virtual display: the
// caption that a window manager shows is the window's own title property.
#include <QGuiApplication>
#include <QScreen>
#include <QInputDialog>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/forms/forms.h"
#include "platform/system.h"
#include "tests/runtime_env.h"

namespace {

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new rttest::RuntimeEnvironment);

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(const char* name) {
    xcb_connection_t* c = Connection();
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A text property of the native window (UTF-8 or Latin-1 bytes as stored);
// "<none>" when the window does not have it.
std::string Property(QWidget* top, xcb_atom_t property) {
    xcb_connection_t* c = Connection();
    xcb_flush(c);
    const auto window = xcb_window_t(top->winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    std::string value = "<none>";
    if (reply && reply->type != XCB_ATOM_NONE) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     size_t(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
}

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !Connection())
            GTEST_SKIP() << "needs the xcb platform on an X display";
        rttest::ResetScript();
        InstallFormPictures();
    }
    void TearDown() override {
        rttest::DestroyAllWindows();
        rt::ClearHandlers();
    }
};

TEST_F(X11Test, EveryWindowShowsTheCaptionOfItsDefinition) {
    const xcb_atom_t netWmName = Atom("_NET_WM_NAME");
    for (const rt::WindowDef* def :
         {&StartWindowDef(), &VehicleManagementWindowDef(), &ComparisonWindowDef(), &InstructionsWindowDef()}) {
        SCOPED_TRACE(plat::GbkToUtf8Lossy(def->Name));
        rt::Window* w = rt::LoadWindow(*def);
        ASSERT_NE(w, nullptr);
        rttest::Pump(3);
        const std::string title = plat::GbkToUtf8Lossy(def->Title);
        EXPECT_EQ(Property(w->Widget(), netWmName), title);
        EXPECT_EQ(Property(w->Widget(), XCB_ATOM_WM_NAME), title);
        // A title set later reaches the caption the same way.
        w->SetTitle("车辆管理");
        EXPECT_EQ(Property(w->Widget(), netWmName), plat::GbkToUtf8Lossy("车辆管理"));
        w->SetTitle(def->Title);
        EXPECT_EQ(Property(w->Widget(), netWmName), title);
        w->Destroy();
        ASSERT_TRUE(rttest::WaitFor([] { return rt::WindowCount() == 0; }));
    }
}

// True when a window manager that follows the desktop conventions runs: the
// root window names its check window.
bool WindowManagerRuns() {
    xcb_connection_t* c = Connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return runs;
}

// With nobody to maximize it, the start window takes the screen's available
// area itself, so that the grid's scroll bar and the foot of the panel are
// within reach; the windows shown at their own size keep it.
TEST_F(X11Test, WithoutAWindowManagerTheStartWindowTakesTheAvailableArea) {
    if (WindowManagerRuns()) GTEST_SKIP() << "a window manager maximizes the window itself";
    rt::Window* w = rt::LoadWindow(StartWindowDef());
    ASSERT_NE(w, nullptr);
    rttest::Pump(5);
    const QRect area = w->Widget()->screen()->availableGeometry();
    EXPECT_EQ(w->Widget()->frameGeometry(), area);
    EXPECT_EQ(w->Width(), area.width());
    EXPECT_EQ(w->Height(), area.height());
    const char* tmp = std::getenv("TMPDIR");
    const QString shot = QString::fromStdString(std::string(tmp && *tmp ? tmp : "/tmp") + "/vardelo_x11_start.png");
    EXPECT_TRUE(w->Widget()->screen()->grabWindow(0).save(shot));
    w->Destroy();
    ASSERT_TRUE(rttest::WaitFor([] { return rt::WindowCount() == 0; }));

    rt::Window* help = rt::LoadWindow(InstructionsWindowDef());
    ASSERT_NE(help, nullptr);
    rttest::Pump(5);
    EXPECT_EQ(help->Width(), InstructionsWindowDef().Width);
    EXPECT_EQ(help->Height(), InstructionsWindowDef().Height);
}

}  // namespace
