// Scrolls as a user does: drives a scroll bar with the mouse (where its
// slider is drawn, a drag of the slider, a click in its groove) and turns
// the wheel.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace scrollinput {

// The rectangle of one part of the bar (QStyle::SC_ScrollBarSlider, ...) as
// the bar's style draws it now, in the bar's coordinates.
inline QRect Part(QScrollBar* bar, QStyle::SubControl which) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, which, bar);
}

inline void Mouse(QScrollBar* bar, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent ev(type, QPointF(at), bar->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(bar, &ev);
}

// Presses the left button on the slider, moves it by `by` in four moves and
// lets go.
inline void DragSlider(QScrollBar* bar, QPoint by) {
    const QPoint from = Part(bar, QStyle::SC_ScrollBarSlider).center();
    Mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) Mouse(bar, QEvent::MouseMove, from + by * i / 4, Qt::LeftButton);
    Mouse(bar, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

// Clicks the groove a few pixels past the slider's far end (below it, or
// right of it): a page on.
inline void ClickGrooveAfterSlider(QScrollBar* bar) {
    const QRect slider = Part(bar, QStyle::SC_ScrollBarSlider);
    const QPoint at = bar->orientation() == Qt::Vertical ? QPoint(slider.center().x(), slider.bottom() + 4)
                                                         : QPoint(slider.right() + 4, slider.center().y());
    Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Turns the wheel over the middle of the widget by delta eighths of a
// degree (120 a notch; positive away from the user).
inline void Wheel(QWidget* target, int delta) {
    const QPointF at(target->rect().center());
    QWheelEvent ev(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
}

}  // namespace scrollinput
