#include "runtime/window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "runtime/dialogs.h"
#include "runtime/look.h"
#include "runtime/pictures.h"
#include "runtime/startup.h"
#include "runtime/window_p.h"

namespace rt {

namespace {

// Windows of the program that are not destroyed, in the order loaded.
std::vector<Window*>& LiveWindows() {
    static std::vector<Window*> windows;
    return windows;
}

QEventLoop*& MainLoop() {
    // Null while no RunMessageLoop is active, so FinishDestroy tests it before quitting.
    static QEventLoop* loop = nullptr;
    return loop;
}

void Forget(Window* window) {
    auto& live = LiveWindows();
    // Runs twice for a window that was shown and destroyed, from FinishDestroy and from the
    // destructor; the second call finds nothing to erase.
    live.erase(std::remove(live.begin(), live.end(), window), live.end());
}

const MenuItemDef* FindTopItem(const std::vector<MenuItemDef>& menu, std::string_view caption) {
    for (const MenuItemDef& item : menu)
        if (item.Caption == caption) return &item;
    return nullptr;
}

// Depth-first search in listed order: an item is compared before its children, and the first match
// wins. Invisible items are found too.
const MenuItemDef* FindItem(const std::vector<MenuItemDef>& items, std::string_view caption) {
    for (const MenuItemDef& item : items) {
        if (!item.Separator && item.Caption == caption) return &item;
        if (const MenuItemDef* found = FindItem(item.Items, caption)) return found;
    }
    return nullptr;
}

}  // namespace

// --- The top-level widget and its client area -------------------------------

namespace detail {

TopLevelWidget::TopLevelWidget(Window* window) : QWidget(nullptr), Win(window) {}

void TopLevelWidget::closeEvent(QCloseEvent* e) {
    // Only the runtime itself closes a window, by destroying it.
    e->ignore();
    // Win is null after FinishDestroy, while the widget itself lives on until deleteLater takes
    // effect.
    if (Win) Win->HandleCloseRequest();
}

void TopLevelWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        e->accept();
        if (Win) Win->Escape();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TopLevelWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The menu bar takes its preferred height and the client area gets the rest: at height 300
    // with a bar of 22, the client starts at y 22 and is 278 high. Without a bar it fills the
    // widget.
    const int menuHeight = MenuBar ? MenuBar->sizeHint().height() : 0;
    if (MenuBar) MenuBar->setGeometry(0, 0, width(), menuHeight);
    if (ClientArea) ClientArea->setGeometry(0, menuHeight, width(), std::max(0, height() - menuHeight));
    if (Win) Win->RaiseWindowEvent(EventKind::Resized);
}

void TopLevelWidget::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Another chance to apply a pending size, as the frame may have become known by now; returns
    // at once when nothing is pending.
    if (Win) Win->ApplyOuterSize();
}

bool TopLevelWidget::event(QEvent* e) {
    // Qt handles the event first, so WriteCaption comes after whatever Qt does with the title or
    // the native window.
    const bool done = QWidget::event(e);
    switch (e->type()) {
        case QEvent::WinIdChange:
        case QEvent::WindowTitleChange:
        case QEvent::Show: WriteCaption(this); break;
        default: break;
    }
    return done;
}

void TopLevelWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (Win) {
        Win->ApplyOuterSize();
        // Tries again once control is back in the event loop, because the frame margins can still
        // be empty during the show event. Win is tested again since the window may be destroyed in
        // between.
        QTimer::singleShot(0, this, [this] {
            if (Win) Win->ApplyOuterSize();
        });
    }
}

ClientWidget::ClientWidget(Window* window, QWidget* parent) : QWidget(parent), Win(window) {}

void ClientWidget::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (!Win) return;
    Event ev;
    ev.X = int(e->position().x());
    ev.Y = int(e->position().y());
    ev.Keys = KeyState(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) {
        if (Win->Definition().DragByBody) {
            QWidget* top = window();
            QWindow* handle = top->windowHandle();
            // The window system is asked to do the move. If it declines, mouseMoveEvent moves the
            // window by hand, keeping the offset from the frame's corner: pressed at (530, 420)
            // with the frame at (500, 400) gives (30, 20), so a pointer at (600, 450) puts the
            // window at (570, 430).
            if (!(handle && handle->startSystemMove())) {
                m_dragging = true;
                m_dragOffset = e->globalPosition().toPoint() - top->frameGeometry().topLeft();
            }
        }
        Win->RaiseWindowEvent(EventKind::LeftButtonDown, ev);
    } else if (e->button() == Qt::RightButton) {
        Win->RaiseWindowEvent(EventKind::RightButtonDown, ev);
    }
}

void ClientWidget::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    // The button state is checked as well as the flag, so a release that never arrived here does
    // not leave the window following the pointer.
    if (m_dragging && (e->buttons() & Qt::LeftButton)) window()->move(e->globalPosition().toPoint() - m_dragOffset);
}

void ClientWidget::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton) m_dragging = false;
    if (!Win) return;
    Event ev;
    ev.X = int(e->position().x());
    ev.Y = int(e->position().y());
    ev.Keys = KeyState(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton)
        Win->RaiseWindowEvent(EventKind::LeftButtonUp, ev);
    else if (e->button() == Qt::RightButton)
        Win->RaiseWindowEvent(EventKind::RightButtonUp, ev);
}

}  // namespace detail

// --- Window ------------------------------------------------------------------

Window::Window(const WindowDef& def) : m_def(def) {}

// Reached in two ways. After FinishDestroy, m_top is already queued for deletion and is only cut
// loose; after a failed Build, it is deleted here together with its child widgets. A failed Build
// can also leave null entries in m_units.
Window::~Window() {
    Forget(this);
    for (auto& unit : m_units)
        if (unit) unit->Detach();
    if (m_top) {
        m_top->Win = nullptr;
        m_client->Win = nullptr;
        if (!m_destroyed) delete m_top;
    }
}

// Returns false if a unit cannot be created or its parent never turns up; the caller then deletes
// the half-built window.
bool Window::Build() {
    m_top = new detail::TopLevelWidget(this);
    m_top->setAttribute(Qt::WA_DeleteOnClose, false);
    m_client = new detail::ClientWidget(this, m_top);
    m_top->ClientArea = m_client;

    Qt::WindowFlags flags = Qt::Window;
    if (m_def.Border == BorderKind::None) {
        flags |= Qt::FramelessWindowHint;
        if (m_def.SystemMenu) flags |= Qt::WindowSystemMenuHint;
    } else {
        // CustomizeWindowHint drops Qt's default title bar buttons, so just those the definition
        // asks for appear.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (m_def.SystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_def.MinimizeButton) flags |= Qt::WindowMinimizeButtonHint;
        if (m_def.MaximizeButton && m_def.Border == BorderKind::Sizable) flags |= Qt::WindowMaximizeButtonHint;
    }
    m_top->setWindowFlags(flags);
    m_top->setWindowTitle(FromGbk(m_def.Title));
    if (!m_def.Icon.empty()) {
        QImage icon = LoadPicture(m_def.Icon);
        if (!icon.isNull()) m_top->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }

    QPalette pal = m_client->palette();
    pal.setColor(QPalette::Window, ToQColor(m_def.Background));
    m_client->setPalette(pal);
    m_client->setAutoFillBackground(true);

    // Units: each is built once its parent exists; parents may be listed after
    // the units they contain.
    const size_t n = m_def.Units.size();
    m_units.resize(n);
    size_t built = 0;
    // Repeats passes until all units exist or a pass adds none. With B inside A, then A, then C
    // inside B, the first pass builds only A and the second builds B and C. A missing parent or a
    // cycle ends the loop with built below n.
    for (bool progress = true; built < n && progress;) {
        progress = false;
        for (size_t i = 0; i < n; ++i) {
            if (m_units[i]) continue;
            const UnitDef& def = m_def.Units[i];
            QWidget* parent = m_client;
            if (!def.Parent.empty()) {
                auto it = m_byName.find(def.Parent);
                if (it == m_byName.end()) continue;
                parent = it->second->Widget();
                if (!parent) return false;  // a timer contains nothing
            }
            m_units[i] = detail::CreateUnit(*this, def, parent, m_top);
            if (!m_units[i]) return false;
            // With duplicate names the first unit built keeps the name; later ones exist but
            // cannot be found by it.
            m_byName.emplace(def.Name, m_units[i].get());
            progress = true;
            ++built;
        }
    }
    if (built < n) return false;

    // Stacking: the first listed lies on top of its siblings.
    for (size_t i = n; i-- > 0;)
        if (QWidget* w = m_units[i]->Widget()) w->raise();
    // Tab order follows the list.
    QWidget* previous = nullptr;
    // Units without a widget or a tab stop are skipped, and each remaining one is linked to the
    // one before it.
    for (auto& unit : m_units) {
        QWidget* w = unit->Widget();
        if (!w || !unit->Definition().TabStop) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }

    BuildMenu();

    // The client area has the definition's outer size until the frame is known.
    m_wantWidth = m_def.Width;
    m_wantHeight = m_def.Height;
    m_top->resize(std::max(1, m_def.Width), std::max(1, m_def.Height));
    // A fixed size makes minimum and maximum equal, so later size changes on such a window must go
    // through the setFixed calls; a plain resize would be held back.
    if (m_def.Border != BorderKind::Sizable) m_top->setFixedSize(m_top->size());
    return true;
}

void Window::BuildMenu() {
    if (m_def.Menu.empty()) return;
    bool anyVisible = false;
    for (const MenuItemDef& top : m_def.Menu) anyVisible = anyVisible || top.Visible;
    QMenuBar* bar = nullptr;
    if (anyVisible) {
        bar = new QMenuBar(m_top);
        m_top->MenuBar = bar;
    }
    // One action per item: its shortcut works in this window whether or not a
    // menu bar is shown.
    std::function<void(QMenu*, const std::vector<MenuItemDef>&)> add = [&](QMenu* menu,
                                                                           const std::vector<MenuItemDef>& items) {
        // A null menu marks a branch that is not displayed. Its actions are still created and the
        // null is passed down, so a shortcut on an item under a hidden top entry keeps working.
        for (const MenuItemDef& item : items) {
            if (item.Separator) {
                if (menu && item.Visible) menu->addSeparator();
                continue;
            }
            auto* action = new QAction(FromGbk(item.Caption), m_top);
            if (!item.Shortcut.empty()) {
                action->setShortcut(QKeySequence(QString::fromStdString(item.Shortcut)));
                action->setShortcutContext(Qt::WindowShortcut);
            }
            const std::string handler = item.Handler;
            // The lambda holds this, while the action belongs to m_top and can outlive the Window;
            // FinishDestroy therefore disconnects the actions before deleting it.
            QObject::connect(action, &QAction::triggered, m_client, [this, handler] {
                Event e;
                e.Kind = EventKind::MenuChosen;
                Dispatch(handler, e);
            });
            // Attaching the action to the top-level widget is what makes its shortcut active
            // without any menu.
            m_top->addAction(action);
            if (!item.Items.empty()) {
                QMenu* sub = menu ? menu->addMenu(FromGbk(item.Caption)) : nullptr;
                add(sub, item.Items);
            } else if (menu && item.Visible) {
                menu->addAction(action);
            }
        }
    };
    for (const MenuItemDef& top : m_def.Menu) {
        QMenu* menu = nullptr;
        if (bar && top.Visible) menu = bar->addMenu(FromGbk(top.Caption));
        add(menu, top.Items);
    }
}

void Window::Show() {
    if (m_modal) m_top->setWindowModality(Qt::ApplicationModal);
    switch (m_def.Shown) {
        case ShowKind::Maximized:
            // The normal place is the designed one, for when it is restored.
            m_top->move(m_def.Left, m_def.Top);
            if (detail::WindowsCanBeMaximized()) {
                m_top->showMaximized();
            } else {
                // Nobody would maximize it (an X server without a window
                // manager): it takes the screen's available area itself.
                QScreen* screen = QGuiApplication::primaryScreen();
                const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
                m_wantWidth = m_wantHeight = -1;
                m_top->setGeometry(area);
                m_top->show();
            }
            break;
        case ShowKind::Centred: {
            QScreen* screen = QGuiApplication::primaryScreen();
            QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
            m_top->move(area.x() + (area.width() - m_def.Width) / 2, area.y() + (area.height() - m_def.Height) / 2);
            m_top->show();
            break;
        }
        case ShowKind::Normal:
            m_top->move(m_def.Left, m_def.Top);
            m_top->show();
            break;
    }
    m_top->activateWindow();
}

// Turns the wanted outer size into a size for m_top by taking off the frame margins: 400 by 300
// with margins of 8 left, right and bottom and 31 on top gives 384 by 261. Minus one in both
// fields means nothing is pending.
void Window::ApplyOuterSize() {
    if (m_wantWidth < 0 && m_wantHeight < 0) return;
    // The wish stays pending while the window is hidden, maximized or full screen.
    if (!m_top->isVisible() || m_top->isMaximized() || m_top->isFullScreen()) return;
    const QWindow* handle = m_top->windowHandle();
    if (!handle) return;
    const QMargins frame = handle->frameMargins();
    if (frame.isNull() && m_def.Border != BorderKind::None) {
        // The frame may not be known yet; keep the wish until it is.
        return;
    }
    const int w = std::max(1, m_wantWidth - frame.left() - frame.right());
    const int h = std::max(1, m_wantHeight - frame.top() - frame.bottom());
    // Cleared before resizing and moving, because those can raise moveEvent, which calls this
    // method again.
    m_wantWidth = m_wantHeight = -1;
    if (m_top->width() == w && m_top->height() == h) return;
    if (m_def.Border != BorderKind::Sizable)
        m_top->setFixedSize(w, h);
    else
        m_top->resize(w, h);
    if (m_def.Shown == ShowKind::Centred) {
        QScreen* screen = m_top->screen();
        QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const QRect outer = m_top->frameGeometry();
        m_top->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    }
}

Unit* Window::FindUnit(std::string_view name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

Unit& Window::operator[](std::string_view name) const {
    Unit* unit = FindUnit(name);
    if (!unit) RuntimeError("窗口单元不存在：" + std::string(name));
    return *unit;
}

// Position and size include the frame. Until the frame is known, they equal those of m_top itself.
int Window::Left() const { return m_top->frameGeometry().x(); }
int Window::Top() const { return m_top->frameGeometry().y(); }
int Window::Width() const { return m_top->frameGeometry().width(); }
int Window::Height() const { return m_top->frameGeometry().height(); }
// The client area excludes the menu bar, so ClientHeight is less than m_top's height when there is
// one.
int Window::ClientWidth() const { return m_client->width(); }
int Window::ClientHeight() const { return m_client->height(); }

void Window::SetLeft(int left) { m_top->move(left, m_top->frameGeometry().y()); }
void Window::SetTop(int top) { m_top->move(m_top->frameGeometry().x(), top); }

void Window::SetWidth(int width) {
    // The frame's share is the difference between outer and inner width: 416 outside and 400
    // inside gives 16, so a request for 500 sets 484.
    const int frame = m_top->frameGeometry().width() - m_top->width();
    const int client = std::max(1, width - frame);
    if (m_def.Border != BorderKind::Sizable)
        m_top->setFixedWidth(client);
    else
        m_top->resize(client, m_top->height());
    // Before the frame is known the width is the client's; correct it then.
    if (frame == 0 && m_def.Border != BorderKind::None) {
        m_wantWidth = width;
        // ApplyOuterSize sets both dimensions together, so the other one is filled with its
        // present value.
        if (m_wantHeight < 0) m_wantHeight = Height();
    }
}

void Window::SetHeight(int height) {
    const int frame = m_top->frameGeometry().height() - m_top->height();
    const int client = std::max(1, height - frame);
    if (m_def.Border != BorderKind::Sizable)
        m_top->setFixedHeight(client);
    else
        m_top->resize(m_top->width(), client);
    // Same deferral as in SetWidth: a request for 300 first makes the inner height 300, and
    // ApplyOuterSize later takes off the title bar and borders.
    if (frame == 0 && m_def.Border != BorderKind::None) {
        m_wantHeight = height;
        if (m_wantWidth < 0) m_wantWidth = Width();
    }
}

std::string Window::Title() const { return ToGbk(m_top->windowTitle()); }
void Window::SetTitle(const std::string& title) { m_top->setWindowTitle(FromGbk(title)); }

QWidget* Window::Widget() const { return m_top; }
QWidget* Window::Client() const { return m_client; }

// Handlers of this window run through here. An unknown name is ignored, and nothing runs once
// teardown has begun.
void Window::Dispatch(const std::string& handler, Event event) {
    if (m_destroyed) return;
    const Handler* found = FindHandler(handler);
    if (!found) return;
    Handler call = *found;  // the registry may change while it runs
    event.Win = this;
    // Counts the handlers of this window now on the stack, including nested ones. A handler that
    // calls Destroy at depth 1 only sets the flag; when it returns, the count reaches 0 and the
    // destruction is scheduled. The destructor also does this if the handler throws.
    struct Depth {
        Window* w;
        explicit Depth(Window* window) : w(window) { ++w->m_depth; }
        ~Depth() {
            if (--w->m_depth == 0 && w->m_destroyRequested) w->ScheduleDestroy();
        }
    } depth(this);
    call(event);
}

void Window::RaiseWindowEvent(EventKind kind, Event event) {
    // The first binding of this kind with a handler name is used, and later ones are not tried.
    for (const Binding& b : m_def.Events) {
        if (b.Event != kind || b.Handler.empty()) continue;
        event.Kind = kind;
        event.Sender = nullptr;
        Dispatch(b.Handler, event);
        return;
    }
}

void Window::Close() {
    HandleCloseRequest();
}

void Window::Escape() {
    for (const Binding& b : m_def.Events) {
        if (b.Event == EventKind::EscapePressed && IsHandlerRegistered(b.Handler)) {
            RaiseWindowEvent(EventKind::EscapePressed);
            return;
        }
    }
    Close();
}

void Window::HandleCloseRequest() {
    if (m_destroyRequested) return;
    for (const Binding& b : m_def.Events) {
        // A binding to an unregistered handler does not count, as no handler would then run to
        // destroy the window and the close request would be lost.
        if (b.Event == EventKind::CloseQuery && IsHandlerRegistered(b.Handler)) {
            // The handler decides, by destroying the window itself.
            RaiseWindowEvent(EventKind::CloseQuery);
            return;
        }
    }
    Destroy();
}

void Window::Destroy() {
    if (m_destroyRequested) return;
    // Set at once, so further close requests and FindWindow disregard the window. With a handler
    // running, Depth schedules the rest when the outermost one returns.
    m_destroyRequested = true;
    if (m_depth == 0) ScheduleDestroy();
}

void Window::ScheduleDestroy() {
    if (m_destroyScheduled || m_destroyed) return;
    m_destroyScheduled = true;
    // The zero timer lets the current call stack unwind first, for example a closeEvent still
    // executing in m_top. The scheduled flag prevents a second timer from calling into a deleted
    // Window.
    QTimer::singleShot(0, m_top, [this] { FinishDestroy(); });
}

void Window::FinishDestroy() {
    // Reset before the test below, so that Depth can schedule again if a handler is running in a
    // nested event loop when the timer fires.
    m_destroyScheduled = false;
    if (m_destroyed || m_depth > 0) return;  // a handler is running: done when it returns
    // From here Dispatch refuses handlers, and the destructor leaves m_top to deleteLater.
    m_destroyed = true;
    Forget(this);
    for (auto& unit : m_units)
        if (unit) unit->Detach();
    for (QAction* action : m_top->actions()) action->disconnect();
    m_top->Win = nullptr;
    m_client->Win = nullptr;
    m_top->hide();
    m_top->deleteLater();
    // Both pointers refer to locals of LoadWindowModal; setting the flag covers the case where its
    // loop has not started yet.
    if (m_modalDone) *m_modalDone = true;
    if (m_modalLoop) m_modalLoop->quit();
    // Forget has already removed this window, so an empty list means it was the last. After the
    // delete, only this local and the static loop pointer are used.
    const bool last = LiveWindows().empty();
    delete this;
    if (last && MainLoop()) MainLoop()->quit();
}

void Window::PopupMenu(std::string_view topItem) {
    const MenuItemDef* top = FindTopItem(m_def.Menu, topItem);
    if (!top) return;
    std::vector<PopupEntry> entries;
    std::vector<const MenuItemDef*> items;
    // The two vectors stay in step, so the chosen index fits both even with hidden items left out:
    // Open, a hidden item, a separator and Exit give indexes 0, 1 and 2, where 2 runs Exit and 1
    // is ignored. Items nested deeper are not offered.
    for (const MenuItemDef& item : top->Items) {
        if (!item.Visible) continue;
        PopupEntry entry;
        entry.Caption = item.Caption;
        entry.Shortcut = item.Shortcut;
        entry.Separator = item.Separator;
        entries.push_back(entry);
        items.push_back(&item);
    }
    const QPoint at = QCursor::pos() + QPoint(3, 3);
    const int chosen = Dialogs().PopupMenu(entries, at.x(), at.y());
    if (chosen < 0 || chosen >= int(items.size()) || items[size_t(chosen)]->Separator) return;
    Event e;
    e.Kind = EventKind::MenuChosen;
    Dispatch(items[size_t(chosen)]->Handler, e);
}

// True means the caption was found, even if the item is hidden or its handler is not registered.
bool Window::RunMenuItem(std::string_view caption) {
    const MenuItemDef* item = FindItem(m_def.Menu, caption);
    if (!item) return false;
    Event e;
    e.Kind = EventKind::MenuChosen;
    Dispatch(item->Handler, e);
    return true;
}

// --- Loading and the message loop -------------------------------------------------

Window* LoadWindow(const WindowDef& def) {
    // The window deletes itself in FinishDestroy, so the caller must not delete the returned
    // pointer or use it after that.
    auto* window = new Window(def);
    if (!window->Build()) {
        delete window;
        return nullptr;
    }
    // Listed before Created is raised, so the handler can already find the window by name.
    LiveWindows().push_back(window);
    window->RaiseWindowEvent(EventKind::Created);
    // A Created handler may have requested destruction. The window is then never shown, but it
    // still exists here, because FinishDestroy waits for the event loop.
    if (!window->m_destroyRequested) window->Show();
    return window;
}

bool LoadWindowModal(const WindowDef& def) {
    auto* window = new Window(def);
    if (!window->Build()) {
        delete window;
        return false;
    }
    LiveWindows().push_back(window);
    window->m_modal = true;
    bool done = false;
    window->m_modalDone = &done;
    window->RaiseWindowEvent(EventKind::Created);
    if (!window->m_destroyRequested) window->Show();
    // If Created requested destruction, the loop still has to run, since the pending timer that
    // deletes the window fires inside it.
    if (!done) {
        QEventLoop loop;
        window->m_modalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
    }
    // The window is gone here.
    return true;
}

Window* FindWindow(std::string_view name) {
    auto& live = LiveWindows();
    // Searched from the newest, so of two windows with the same name the later one is returned.
    // Windows awaiting destruction are still listed and must be skipped.
    for (auto it = live.rbegin(); it != live.rend(); ++it)
        if ((*it)->Name() == name && !(*it)->IsDestroying()) return *it;
    return nullptr;
}

int WindowCount() {
    return int(LiveWindows().size());
}

std::vector<Window*> Windows() {
    // Returns a copy, so the caller can iterate while windows are loaded or removed; a pointer in
    // it can still outlive its window.
    return LiveWindows();
}

void RunMessageLoop() {
    // With no window left, nothing would trigger the quit in FinishDestroy and the loop would not
    // end.
    if (LiveWindows().empty()) return;
    QEventLoop loop;
    // The outer loop is put back afterwards, so in nested calls the last window's destruction
    // quits the innermost loop.
    QEventLoop* outer = MainLoop();
    MainLoop() = &loop;
    loop.exec();
    MainLoop() = outer;
}

}  // namespace rt
