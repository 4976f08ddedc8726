// Top-level windows as the window system sees them: their captions, and
// whether a window manager is there to maximize them.
#include "runtime/window_p.h"

#if VARDELO_HAVE_XCB
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace rt::detail {

#if VARDELO_HAVE_XCB
namespace {

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace
#endif

void WriteCaption(QWidget* top) {
#if VARDELO_HAVE_XCB
    // Qt hands a non-empty title to X11 as it is; only an empty one is
    // replaced by the program's name, so only that is written here.
    if (!top || !top->windowTitle().isEmpty() || !top->internalWinId()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto window = xcb_window_t(top->internalWinId());
    const xcb_atom_t netWmName = InternAtom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternAtom(c, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmName, utf8, 8, 0, "");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
#else
    (void)top;
#endif
}

bool WindowsCanBeMaximized() {
#if VARDELO_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t check = InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
    if (!screen || check == XCB_ATOM_NONE) return true;
    // A window manager that follows the desktop conventions names its check
    // window on the root window.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool announced = reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return announced;
#else
    return true;
#endif
}

}  // namespace rt::detail
