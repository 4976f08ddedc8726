// Internals shared by the window and unit implementations.
#pragma once

#include <memory>

#include <QPoint>
#include <QWidget>

#include "runtime/window.h"

namespace rt::detail {

// The key state of a mouse event as kKey... bits.
int KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// Builds the unit of a definition as a child of `parent` (nullptr for a
// timer, which has no widget; its QTimer is then a child of `timerOwner`).
std::unique_ptr<Unit> CreateUnit(Window& window, const UnitDef& def, QWidget* parent, QObject* timerOwner);

// Gives the window system the top-level widget's title, unchanged, as the
// caption of its native window (once that exists).  An empty title stays
// empty, where Qt itself would show the program's name.
void WriteCaption(QWidget* top);

// False where nobody would carry out a request to maximize a window: on X11
// when no window manager announces itself on the root window.  True
// elsewhere (the platform maximizes, or may).
bool WindowsCanBeMaximized();

class TopLevelWidget : public QWidget {
public:
    explicit TopLevelWidget(Window* window);
    Window* Win = nullptr;
    QWidget* MenuBar = nullptr;
    QWidget* ClientArea = nullptr;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
};

class ClientWidget : public QWidget {
public:
    ClientWidget(Window* window, QWidget* parent);
    Window* Win = nullptr;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool m_dragging = false;
    QPoint m_dragOffset;
};

}  // namespace rt::detail
