// Windows and their units, built from definitions (runtime/form_def.h) on
// Qt Widgets.  Everything here is used on the GUI thread only.
//
// Positions and sizes are pixels; a unit's position is relative to the
// client area of its parent (the window, or the shape or picture box that
// contains it).  A top-level window's position, width and height are those
// of its outer frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/events.h"
#include "runtime/form_def.h"

class QObject;
class QWidget;
class QEventLoop;
class QTimer;
class GridWidget;

namespace rt {

namespace detail {
class TopLevelWidget;
class ClientWidget;
}  // namespace detail

class Unit {
public:
    virtual ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    UnitKind Kind() const { return m_def.Kind; }
    const std::string& Name() const { return m_def.Name; }
    const UnitDef& Definition() const { return m_def; }
    Window& Owner() const { return m_window; }
    // The unit's widget; nullptr for a timer.
    QWidget* Widget() const { return m_widget; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    // The unit's own state (a visible unit inside a hidden one stays visible).
    bool Visible() const;
    void SetVisible(bool visible);
    bool Disabled() const;
    void SetDisabled(bool disabled);

    // Labels, buttons, picture buttons; for an edit box its content.
    virtual std::string Caption() const { return {}; }
    virtual void SetCaption(const std::string&) {}
    // Edit box: its text.  A write raises ContentChanged once before it returns.
    virtual std::string Content() const { return Caption(); }
    virtual void SetContent(const std::string& text) { SetCaption(text); }

    virtual uint32_t TextColour() const { return m_textColour; }
    virtual void SetTextColour(uint32_t colour);
    virtual uint32_t BackColour() const { return m_backColour; }
    virtual void SetBackColour(uint32_t colour);

    // List and combo boxes.  Program changes raise no event.
    virtual void ClearItems() {}
    virtual void AddItem(const std::string&) {}
    virtual int ItemCount() const { return 0; }
    // "" when the index is out of range.
    virtual std::string ItemText(int) const { return {}; }
    // 0-based; -1 when nothing is selected.
    virtual int CurrentSelection() const { return -1; }
    virtual void SetCurrentSelection(int) {}

    // Picture and shape boxes, picture buttons.
    virtual void SetPicture(const std::string&) {}

    // Progress bar.
    virtual int Position() const { return 0; }
    virtual void SetPosition(int) {}

    // Timer: the interval in milliseconds; 0 stops it.
    virtual int Interval() const { return 0; }
    virtual void SetInterval(int) {}

    // The grid widget of a grid unit; nullptr for other kinds.
    virtual GridWidget* Grid() const { return nullptr; }

protected:
    Unit(Window& window, const UnitDef& def, QWidget* widget);
    // Delivers one of the unit's events to the handler its definition binds.
    void Raise(EventKind kind, Event event = {});
    bool IsBound(EventKind kind) const;
    // Cuts every tie from the unit's widgets back to the unit, so that the
    // unit may go before its widgets do.
    virtual void Detach();
    friend class Window;

    Window& m_window;
    UnitDef m_def;
    QWidget* m_widget;
    // Event filter of the unit's widgets and context of its connections;
    // deleting it cuts them all.
    QObject* m_relay = nullptr;
    uint32_t m_textColour;
    uint32_t m_backColour;
    bool m_disabledWithoutWidget = false;
};

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& Name() const { return m_def.Name; }
    const WindowDef& Definition() const { return m_def; }

    // nullptr when the window has no unit of that name.
    Unit* FindUnit(std::string_view name) const;
    // A unit that must exist: a missing one is a fatal run-time error.
    Unit& operator[](std::string_view name) const;
    const std::vector<std::unique_ptr<Unit>>& Units() const { return m_units; }

    // Outer frame position and size.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    int ClientWidth() const;
    int ClientHeight() const;

    std::string Title() const;
    void SetTitle(const std::string& title);

    bool IsModal() const { return m_modal; }
    // True once Destroy() was asked for (or the window is gone).
    bool IsDestroying() const { return m_destroyRequested; }

    // A close request as by the close box (or Esc): raises the close query when
    // one is bound (its handler decides, by destroying the window), else
    // destroys the window.
    void Close();
    // Esc pressed in the window and taken by none of its units: raises the
    // window's Esc event when one is bound (its handler decides), else
    // closes the window as Close() does.
    void Escape();
    // Destroys the window once the handler now running (if any) has returned;
    // no close query is raised.  The last window gone ends the message loop.
    void Destroy();

    // Shows the items of the top menu item as a pop-up menu 3 pixels right
    // of and below the mouse cursor and runs the chosen item's handler.
    void PopupMenu(std::string_view topItem);
    // Runs the handler of a menu item as if it had been chosen; false when
    // no item has that caption.
    bool RunMenuItem(std::string_view caption);

    QWidget* Widget() const;
    QWidget* Client() const;

private:
    explicit Window(const WindowDef& def);
    bool Build();
    void Show();
    void BuildMenu();
    void Dispatch(const std::string& handler, Event event);
    void RaiseWindowEvent(EventKind kind, Event event = {});
    void HandleCloseRequest();
    void ScheduleDestroy();
    void FinishDestroy();
    void ApplyOuterSize();

    friend class Unit;
    friend class detail::TopLevelWidget;
    friend class detail::ClientWidget;
    friend Window* LoadWindow(const WindowDef& def);
    friend bool LoadWindowModal(const WindowDef& def);

    WindowDef m_def;
    detail::TopLevelWidget* m_top = nullptr;
    detail::ClientWidget* m_client = nullptr;
    std::vector<std::unique_ptr<Unit>> m_units;
    std::map<std::string, Unit*, std::less<>> m_byName;
    bool m_modal = false;
    QEventLoop* m_modalLoop = nullptr;
    int m_depth = 0;  // handlers of this window now running
    bool m_destroyRequested = false;
    bool m_destroyScheduled = false;
    bool m_destroyed = false;
    bool* m_modalDone = nullptr;
    // The outer size asked for before the frame was known.
    int m_wantWidth = -1;
    int m_wantHeight = -1;
};

// Builds the window from its definition, raises its created event and shows
// it (maximized or centred as the definition says); nullptr when the
// definition cannot be built (a unit's parent missing).
Window* LoadWindow(const WindowDef& def);
// As LoadWindow, modal to the program; returns once the window has been
// destroyed.  False when it could not be built.
bool LoadWindowModal(const WindowDef& def);
// The most recently loaded window of that name that is not destroyed.
Window* FindWindow(std::string_view name);
// Windows not yet destroyed, in the order loaded.
int WindowCount();
std::vector<Window*> Windows();
// Delivers events until no window of the program is left.
void RunMessageLoop();

}  // namespace rt
