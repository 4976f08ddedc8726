// The unit kinds on Qt widgets.
#include <algorithm>
#include <cmath>

#include <memory>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "runtime/look.h"
#include "runtime/pictures.h"
#include "runtime/window_p.h"

#if VARDELO_HAVE_GRID
#include "runtime/grid/grid_widget.h"
#endif

namespace rt {

namespace detail {

// Builds the key bits for an event. Qt's button state is the one after the event, so a left press
// with Shift held gives kKeyLeftButton | kKeyShift, while the matching release gives kKeyShift
// alone because the released button is no longer in the set.
int KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    int keys = 0;
    if (buttons & Qt::LeftButton) keys |= kKeyLeftButton;
    if (buttons & Qt::RightButton) keys |= kKeyRightButton;
    if (modifiers & Qt::ShiftModifier) keys |= kKeyShift;
    if (modifiers & Qt::ControlModifier) keys |= kKeyControl;
    if (buttons & Qt::MiddleButton) keys |= kKeyMiddleButton;
    return keys;
}

}  // namespace detail

namespace {

// Only the pair CR LF becomes one LF; a lone CR stays in the text. LabelWidget depends on this,
// because it picks its multi-line drawing by looking for LF and splits its paragraphs there:
// "a\r\nb" becomes two lines.
QString DisplayText(std::string_view gbk) {
    QString text = FromGbk(gbk);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// Gives the horizontal flag only. Callers add the vertical flag themselves, and every value other
// than Centre and Right falls back to left.
Qt::Alignment HorizontalAlignment(HAlign align) {
    switch (align) {
        case HAlign::Centre: return Qt::AlignHCenter;
        case HAlign::Right: return Qt::AlignRight;
        default: return Qt::AlignLeft;
    }
}

// Watches a unit's widgets for mouse and wheel events and raises the unit's
// bound events.  A passive unit (label, shape, picture) with mouse bindings
// keeps its mouse events; one without lets them go on to what contains it.
// The relay is also the context of the unit's connections.
class MouseRelay : public QObject {
public:
    using RaiseFn = std::function<void(EventKind, Event)>;
    using BoundFn = std::function<bool(EventKind)>;

    // The unit is reached only through the two callbacks. Both capture the unit, so the relay must
    // not outlive it; Unit::Detach and the destructor see to that.
    MouseRelay(QWidget* unitWidget, bool passive, BoundFn bound, RaiseFn raise)
        : m_unitWidget(unitWidget), m_passive(passive), m_bound(std::move(bound)), m_raise(std::move(raise)) {
        // Asked once, after m_bound is in place, and then kept. The wheel is left out on purpose
        // of the count: a label bound only to the wheel still lets clicks through to its
        // container.
        m_anyMouse = m_bound(EventKind::LeftButtonDown) || m_bound(EventKind::LeftButtonUp) ||
                     m_bound(EventKind::RightButtonDown) || m_bound(EventKind::RightButtonUp);
    }

    // The filter sees an event before the target handles it. Qt drops the filter by itself when
    // the relay is deleted, so no matching removal is needed.
    void Watch(QWidget* target) { target->installEventFilter(this); }

protected:
    // Returning true withholds the event from the widget, false lets the widget handle it as
    // usual. For a unit that is not passive the answer is always false, so a bound handler runs
    // first and the button, edit box or list then reacts normally.
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: return Mouse(watched, static_cast<QMouseEvent*>(e));
            case QEvent::Wheel: return Wheel(static_cast<QWheelEvent*>(e));
            default: return false;
        }
    }

private:
    bool Mouse(QObject* watched, QMouseEvent* e) {
        // True only for a passive unit with at least one mouse button binding. It then keeps all
        // button events, even of a kind that is not bound itself: a label bound to the left press
        // also swallows right clicks.
        const bool keep = m_passive && m_anyMouse;
        // The press of a double click has been delivered already.
        if (e->type() == QEvent::MouseButtonDblClick) {
            if (keep) e->accept();
            return keep;
        }
        const bool press = e->type() == QEvent::MouseButtonPress;
        EventKind kind;
        // Only the left and right buttons have event kinds. Other buttons raise nothing, but they
        // are still kept from the container when the unit keeps its mouse events.
        if (e->button() == Qt::LeftButton)
            kind = press ? EventKind::LeftButtonDown : EventKind::LeftButtonUp;
        else if (e->button() == Qt::RightButton)
            kind = press ? EventKind::RightButtonDown : EventKind::RightButtonUp;
        else {
            if (keep) e->accept();
            return keep;
        }
        if (m_bound(kind)) {
            QPoint p = e->position().toPoint();
            // Handlers expect coordinates relative to the unit. An event caught on an inner
            // widget, such as a list's viewport, comes in that widget's own coordinates: with the
            // viewport at (1, 1), a press at (10, 5) is reported as (11, 6).
            if (auto* w = qobject_cast<QWidget*>(watched); w && w != m_unitWidget &&
                                                          m_unitWidget->isAncestorOf(w))
                p = w->mapTo(m_unitWidget, p);
            Event ev;
            ev.X = p.x();
            ev.Y = p.y();
            ev.Keys = detail::KeyState(e->buttons(), e->modifiers());
            m_raise(kind, ev);
        }
        if (keep) e->accept();
        return keep;
    }

    bool Wheel(QWheelEvent* e) {
        if (!m_bound(EventKind::MouseWheel)) return false;
        // A full wheel notch is 120 units, but fine wheels and touchpads send smaller amounts, so
        // the remainder is carried over. Three deltas of 50 give 0, 0 and then 1 notch, with 30
        // left. Division truncates toward zero, so -150 gives -1 notch and leaves -30.
        m_wheelRest += e->angleDelta().y();
        int notches = m_wheelRest / 120;
        m_wheelRest -= notches * 120;
        if (notches != 0) {
            Event ev;
            ev.Notches = notches;
            ev.Keys = detail::KeyState(e->buttons(), e->modifiers());
            m_raise(EventKind::MouseWheel, ev);
        }
        // A passive unit has no use of its own for the wheel and stops it here. Any other unit
        // lets it go on, so a list still scrolls after its handler has run.
        if (m_passive) e->accept();
        return m_passive;
    }

    QWidget* m_unitWidget;
    bool m_passive;
    bool m_anyMouse = false;
    int m_wheelRest = 0;
    BoundFn m_bound;
    RaiseFn m_raise;
};

// Common ground of the unit kinds: position, state, font, cursor, and the
// relay of mouse events.
class BasicUnit : public Unit {
public:
    // The derived constructor creates the widget in its initialiser and fetches it back from
    // m_widget with a static_cast of the same type. The widget may be null, as for a timer; such a
    // unit must not call Setup, which uses the widget without a test.
    BasicUnit(Window& window, const UnitDef& def, QWidget* widget) : Unit(window, def, widget) {}

    using Unit::Raise;

protected:
    // Geometry, state, font and cursor from the definition.
    void Setup(bool passive, bool focusable) {
        // Derived constructors call this before connecting any signal, because it creates m_relay,
        // the context object of those connections.
        QWidget* w = m_widget;
        w->setGeometry(m_def.Left, m_def.Top, std::max(0, m_def.Width), std::max(0, m_def.Height));
        // A definition with height 0, no face and weight 400 asks for nothing special, so the
        // widget keeps the font it inherits. Any one difference, such as weight 700 alone, builds
        // a font of its own.
        if (m_def.Font.Height > 0 || !m_def.Font.Face.empty() || m_def.Font.Weight != 400)
            w->setFont(MakeFont(m_def.Font));
        if (m_def.HandCursor) w->setCursor(Qt::PointingHandCursor);
        // StrongFocus takes the focus by Tab and by click, ClickFocus by click only, so a unit
        // without a tab stop can still be used with the mouse.
        if (!focusable)
            w->setFocusPolicy(Qt::NoFocus);
        else
            w->setFocusPolicy(m_def.TabStop ? Qt::StrongFocus : Qt::ClickFocus);
        if (m_def.Disabled) w->setEnabled(false);
        // An explicit hide keeps the widget hidden when its window is shown later; a child that
        // was never hidden would appear together with the window.
        if (!m_def.Visible) w->hide();
        // The relay has no Qt parent. The unit owns it through m_relay and deletes it in Detach or
        // in the destructor, which also removes the event filter and the connections made with it
        // as context.
        auto* relay = new MouseRelay(
            w, passive, [this](EventKind k) { return IsBound(k); },
            [this](EventKind k, Event e) { Raise(k, e); });
        relay->Watch(w);
        m_relay = relay;
    }

    // For units whose mouse events arrive at an inner widget. It works only after Setup and only
    // while m_relay is a MouseRelay: the timer and the grid store a plain QObject there, for which
    // the cast would be wrong.
    void Watch(QWidget* target) {
        if (m_relay) static_cast<MouseRelay*>(m_relay)->Watch(target);
    }
};

// --- Labels -----------------------------------------------------------------

class LabelWidget : public QWidget {
public:
    LabelWidget(QWidget* parent, bool transparent) : QWidget(parent), Transparent(transparent) {}

    // The fields hold values ready for painting. Writing one does not repaint, so whoever changes
    // a field later must call update() as well.
    bool Transparent;
    QString Text;
    QColor TextColour;
    QColor Back;
    int Border = 0;
    Qt::Alignment Align = Qt::AlignLeft;
    bool VCentre = false;
    bool WordWrap = false;
    bool Raised = false;
    bool ShrinkToFit = false;

protected:
    // Paints from back to front: background, text clipped to the inside of the border, and then
    // the border over the whole box. Without the background fill of a transparent label, whatever
    // lies behind it shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!Transparent) p.fillRect(rect(), Back);
        const int bw = BorderWidth(Border);
        const QRect area = rect().adjusted(bw, bw, -bw, -bw);
        // A disabled label ignores its own colour and takes the palette's disabled text colour.
        const QColor colour = isEnabled() ? TextColour : palette().color(QPalette::Disabled, QPalette::WindowText);
        p.setFont(font());
        p.setClipRect(area);
        // A line break in the text is enough to take the multi-line path, even without word wrap.
        // ShrinkToFit has no effect on this path.
        if (WordWrap || Text.contains(QLatin1Char('\n'))) {
            if (Raised) DrawLines(p, area.translated(1, 1), Qt::white);
            DrawLines(p, area, colour);
        } else {
            // Shrinks to the width inside the border; the height is not considered.
            if (ShrinkToFit) p.setFont(FontToFit(area.width()));
            const int flags = int(Align) | (VCentre ? Qt::AlignVCenter : Qt::AlignTop) | Qt::TextSingleLine |
                              Qt::TextExpandTabs;
            // The raised look is a white copy one pixel right and down. It has to be drawn first
            // so that the coloured text lies on top of it.
            if (Raised) {
                p.setPen(Qt::white);
                p.drawText(area.translated(1, 1), flags, Text);
            }
            p.setPen(colour);
            p.drawText(area, flags, Text);
        }
        // The clip excludes the border's own pixels, so it must be lifted before the border is
        // drawn.
        p.setClipping(false);
        DrawBorder(p, rect(), Border);
    }

private:
    // The label's font, or where the text is wider than `width` in it, the
    // largest smaller size in which it fits.
    QFont FontToFit(int width) const {
        // Tries one pixel less at a time until the text fits: where 12-pixel text is too wide, it
        // tries 11, then 10 and so on. If nothing fits, the result is 1 pixel. The starting size
        // comes from QFontInfo because QFont::pixelSize() answers -1 for a font set in points.
        QFont f = font();
        const int flags = Qt::TextSingleLine | Qt::TextExpandTabs;
        auto wide = [&](const QFont& g) { return QFontMetrics(g).boundingRect(QRect(), flags, Text).width() > width; };
        // With no width at all nothing could fit, so the font is returned unchanged instead of
        // being searched down to 1 pixel.
        if (width <= 0 || !wide(f)) return f;
        for (int px = QFontInfo(f).pixelSize() - 1; px >= 1; --px) {
            f.setPixelSize(px);
            if (!wide(f)) break;
        }
        return f;
    }

    // Text of several lines, laid out as the platform's static text is: one
    // line for every character height, wrapped at the width.
    void DrawLines(QPainter& p, const QRect& area, const QColor& colour) const {
        // Works in two passes: first every paragraph is broken into lines and the total height is
        // summed in y, then everything is drawn. Vertical centring needs that total, so nothing
        // can be painted during the first pass.
        const QFont f = font();
        const QFontMetrics fm(f);
        const int em = std::max(1, QFontInfo(f).pixelSize());
        // The ink box of one CJK ideograph stands for the height of the text. Its top is negative,
        // measured upwards from the baseline.
        const QRect ink = fm.tightBoundingRect(QString(QChar(0x56FD)));
        // The line step is the character height, or the ink height plus one pixel where that is
        // larger, so that lines never touch. With size 12 and ink 11 high from -10, the step is 12
        // and the baseline lies 10 + (12 - 11) / 2 = 10 pixels below the top of the line.
        const int step = std::max(em, ink.height() + 1);
        const int baseline = -ink.top() + (step - ink.height()) / 2;
        QTextOption option;
        option.setAlignment(Align);
        // Breaks at word boundaries where possible and inside a word only if it is wider than the
        // area. Without wrapping, each paragraph stays on one line and is clipped.
        option.setWrapMode(WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        const QStringList paragraphs = Text.split(QLatin1Char('\n'));
        std::vector<std::unique_ptr<QTextLayout>> layouts;
        int y = 0;
        for (const QString& paragraph : paragraphs) {
            auto layout = std::make_unique<QTextLayout>(paragraph, f);
            layout->setTextOption(option);
            layout->beginLayout();
            bool any = false;
            // createLine answers an invalid line once the paragraph's text is used up. The width
            // must be set on each line before the next is created, because it decides where the
            // next one starts.
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(area.width());
                // Qt positions a line by its top edge. Taking off the line's own ascent puts its
                // baseline at y + baseline, so the spacing follows step and not the font's ascent
                // and leading.
                line.setPosition(QPointF(0, y + baseline - line.ascent()));
                y += step;
                any = true;
            }
            layout->endLayout();
            // A paragraph that produced no line still takes one step, so that an empty line in the
            // caption keeps its height.
            if (!any) y += step;
            layouts.push_back(std::move(layout));
        }
        // The offset is negative when the text is taller than the area, and the clip then cuts it
        // equally at both ends: three lines of 12 in an area of 20 give (20 - 36) / 2 = -8.
        const int top = VCentre ? (area.height() - y) / 2 : 0;
        p.setPen(colour);
        for (const auto& layout : layouts) layout->draw(&p, QPointF(area.left(), area.top() + top));
    }
};

class LabelUnit : public BasicUnit {
public:
    // Label and TransLabel share this class and differ only in whether the background is painted.
    // The label is passive and never takes the focus. m_label must be assigned before SetCaption,
    // which writes to it.
    LabelUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new LabelWidget(parent, def.Kind == UnitKind::TransLabel)) {
        m_label = static_cast<LabelWidget*>(m_widget);
        m_label->TextColour = ToQColor(def.TextColour);
        m_label->Back = ToQColor(def.BackColour);
        m_label->Border = def.Border;
        m_label->Align = HorizontalAlignment(def.Align);
        m_label->VCentre = def.VCentre;
        m_label->WordWrap = def.WordWrap;
        m_label->Raised = def.Raised;
        m_label->ShrinkToFit = def.ShrinkToFit;
        SetCaption(def.Caption);
        Setup(true, false);
    }

    // Answers the bytes that were set, not the widget's text, so the CR LF pairs that DisplayText
    // removed are still there.
    std::string Caption() const override { return m_caption; }
    void SetCaption(const std::string& text) override {
        m_caption = text;
        m_label->Text = DisplayText(text);
        m_label->update();
    }
    // Records the colour in the base class's field as well as in converted form in the widget,
    // then asks for a repaint.
    void SetTextColour(uint32_t colour) override {
        m_textColour = colour;
        m_label->TextColour = ToQColor(colour);
        m_label->update();
    }
    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        m_label->Back = ToQColor(colour);
        m_label->update();
    }

private:
    LabelWidget* m_label;
    std::string m_caption;
};

// --- Shape and picture boxes ----------------------------------------------

class ShapeWidget : public QWidget {
public:
    explicit ShapeWidget(QWidget* parent) : QWidget(parent) {}

    // The two line kinds use only Line and LineWidth. Back, Filled and Fill count for the
    // rectangle alone.
    ShapeKind Shape = ShapeKind::Rectangle;
    QColor Back;
    QColor Line;
    int LineWidth = 1;
    bool Filled = false;
    QColor Fill;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int lw = std::max(0, LineWidth);
        switch (Shape) {
            case ShapeKind::HorizontalLine:
                // A line is centred in its box and at least one pixel thick, even for a width of
                // 0. In a box 10 high, a line of width 1 starts at row (10 - 1) / 2 = 4.
                p.fillRect(QRect(0, (height() - std::max(1, lw)) / 2, width(), std::max(1, lw)), Line);
                break;
            case ShapeKind::VerticalLine:
                p.fillRect(QRect((width() - std::max(1, lw)) / 2, 0, std::max(1, lw), height()), Line);
                break;
            case ShapeKind::Rectangle:
                // Back covers the whole box first. A fill colour then covers only the part inside
                // the outline, so without one the inside shows Back.
                p.fillRect(rect(), Back);
                if (Filled) p.fillRect(rect().adjusted(lw, lw, -lw, -lw), Fill);
                if (lw > 0) {
                    // The outline lies inside the box: lw rows and columns on each side.
                    p.fillRect(QRect(0, 0, width(), lw), Line);
                    p.fillRect(QRect(0, height() - lw, width(), lw), Line);
                    p.fillRect(QRect(0, 0, lw, height()), Line);
                    p.fillRect(QRect(width() - lw, 0, lw, height()), Line);
                }
                break;
        }
    }
};

class ShapeUnit : public BasicUnit {
public:
    ShapeUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new ShapeWidget(parent)) {
        m_shape = static_cast<ShapeWidget*>(m_widget);
        m_shape->Shape = def.Shape;
        m_shape->Back = ToQColor(def.BackColour);
        m_shape->Line = ToQColor(def.LineColour);
        m_shape->LineWidth = def.LineWidth;
        // kNoFill marks the absence of a fill and is not a colour to paint. Fill is still
        // converted from it below, but the widget does not look at Fill while Filled is false.
        m_shape->Filled = def.FillColour != kNoFill;
        m_shape->Fill = ToQColor(def.FillColour);
        Setup(true, false);
    }

    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        m_shape->Back = ToQColor(colour);
        m_shape->update();
    }

private:
    ShapeWidget* m_shape;
};

class PictureWidget : public QWidget {
public:
    explicit PictureWidget(QWidget* parent) : QWidget(parent) {}

    QPixmap Picture;
    bool Stretch = false;
    QColor Back;
    int Border = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The background is painted whether or not there is a picture, so a unit without one shows
        // an empty box with its border.
        p.fillRect(rect(), Back);
        const int bw = BorderWidth(Border);
        const QRect area = rect().adjusted(bw, bw, -bw, -bw);
        if (!Picture.isNull()) {
            p.setClipRect(area);
            // Stretching fills the area inside the border without keeping the proportions.
            // Otherwise the picture is drawn from the top left corner at its own size and the clip
            // cuts off what does not fit.
            if (Stretch) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawPixmap(area, Picture);
            } else {
                p.drawPixmap(area.topLeft(), Picture);
            }
            p.setClipping(false);
        }
        DrawBorder(p, rect(), Border);
    }
};

class PictureUnit : public BasicUnit {
public:
    PictureUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new PictureWidget(parent)) {
        m_picture = static_cast<PictureWidget*>(m_widget);
        m_picture->Stretch = def.Stretch;
        m_picture->Back = ToQColor(def.BackColour);
        m_picture->Border = def.Border;
        SetPicture(def.Picture);
        Setup(true, false);
    }

    void SetPicture(const std::string& name) override {
        // A name without a usable picture clears the one shown before. The constructor uses this
        // method too, after m_picture has been assigned.
        QImage image = LoadPicture(name);
        m_picture->Picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        m_picture->update();
    }
    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        m_picture->Back = ToQColor(colour);
        m_picture->update();
    }

private:
    PictureWidget* m_picture;
};

// --- Buttons -----------------------------------------------------------------

class ButtonUnit : public BasicUnit {
public:
    ButtonUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new QPushButton(parent)) {
        m_button = static_cast<QPushButton*>(m_widget);
        // In a QDialog an auto-default button becomes the default when it gets the focus and is
        // then clicked by Enter. Turning this off leaves Enter to the window.
        m_button->setAutoDefault(false);
        SetCaption(def.Caption);
        Setup(false, true);
        // With the relay as context, the connection ends when Detach deletes it, so a click that
        // comes later cannot reach the unit. It must therefore follow Setup.
        QObject::connect(m_button, &QPushButton::clicked, m_relay, [this] { Raise(EventKind::Clicked); });
    }

    std::string Caption() const override { return m_caption; }
    void SetCaption(const std::string& text) override {
        m_caption = text;
        // Qt reads "&" in the button text as the mark of a mnemonic. Caption answers m_caption, so
        // it returns the bytes as they were set.
        m_button->setText(FromGbk(text));
    }

private:
    QPushButton* m_button;
    std::string m_caption;
};

// A flat button with a 32 x 32 icon above its caption: flat when idle, a
// light raised panel under the mouse, a sunken one while pressed.
class SuperButtonWidget : public QAbstractButton {
public:
    explicit SuperButtonWidget(QWidget* parent) : QAbstractButton(parent) {
        // Makes Qt repaint the button when the mouse enters or leaves. paintEvent reads
        // underMouse() and would otherwise show a stale state.
        setAttribute(Qt::WA_Hover);
    }

    QPixmap Icon;

    QSize sizeHint() const override { return {48, 56}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        const bool down = isDown() || isChecked();
        const bool hot = enabled && underMouse();
        // The half-pixel inset puts the one-pixel pen on pixel centres, which keeps the
        // antialiased edges sharp and inside the widget.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
        // Pressed wins over hover. In the idle state neither branch runs and no panel is painted,
        // so the parent shows behind the icon and caption.
        if (down) {
            QColor fill = highlight;
            fill.setAlpha(70);
            p.setPen(highlight.darker(120));
            p.setBrush(fill);
            p.drawRoundedRect(frame, 3, 3);
        } else if (hot) {
            QColor fill = highlight;
            fill.setAlpha(30);
            QColor edge = highlight;
            edge.setAlpha(160);
            p.setPen(edge);
            p.setBrush(fill);
            p.drawRoundedRect(frame, 3, 3);
        }
        p.setRenderHint(QPainter::Antialiasing, false);

        const QFontMetrics fm(font());
        const int iconSize = 32;
        const int gap = 2;
        // Icon, gap and one text line are centred as one block: with a font height of 16 the block
        // is 50, so a button 56 high starts at row 3, or 4 while pressed. In a button that is too
        // low the block starts at 0 and the caption is cut first.
        const int block = iconSize + gap + fm.height();
        const int top = std::max(0, (height() - block) / 2) + (down ? 1 : 0);
        const int shift = down ? 1 : 0;
        if (!Icon.isNull()) {
            QPixmap shown = Icon;
            // QIcon derives the greyed picture from the normal one, so no second picture is needed
            // for the disabled state.
            if (!enabled) shown = QIcon(Icon).pixmap(Icon.size(), QIcon::Disabled);
            // The target is always 32 x 32, so an icon of another size is scaled to it.
            QRect iconRect((width() - iconSize) / 2 + shift, top, iconSize, iconSize);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawPixmap(iconRect, shown);
        }
        QRect textRect(shift, top + iconSize + gap, width(), fm.height());
        p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic, text());
        if (hasFocus() && focusPolicy() != Qt::NoFocus) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = rect().adjusted(2, 2, -2, -2);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        }
    }
};

class SuperButtonUnit : public BasicUnit {
public:
    // The caption and picture setters write through m_button, so it is assigned first. As in
    // ButtonUnit, the click is connected after Setup because it needs the relay.
    SuperButtonUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new SuperButtonWidget(parent)) {
        m_button = static_cast<SuperButtonWidget*>(m_widget);
        SetCaption(def.Caption);
        SetPicture(def.Picture);
        Setup(false, true);
        QObject::connect(m_button, &QAbstractButton::clicked, m_relay, [this] { Raise(EventKind::Clicked); });
    }

    std::string Caption() const override { return m_caption; }
    void SetCaption(const std::string& text) override {
        m_caption = text;
        m_button->setText(FromGbk(text));
        m_button->update();
    }
    void SetPicture(const std::string& name) override {
        QImage image = LoadPicture(name);
        m_button->Icon = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        m_button->update();
    }

private:
    SuperButtonWidget* m_button;
    std::string m_caption;
};

// --- Edit box ----------------------------------------------------------------

void ApplyTextColours(QWidget* w, uint32_t text, uint32_t back) {
    // Starts from the widget's current palette and sets the text roles for the active and inactive
    // groups only, so a disabled widget keeps its grey text. Both Text and ButtonText are set
    // because edit boxes, lists and combo boxes do not all draw with the same role.
    QPalette pal = w->palette();
    const QColor fg = ToQColor(text);
    pal.setColor(QPalette::Active, QPalette::Text, fg);
    pal.setColor(QPalette::Inactive, QPalette::Text, fg);
    pal.setColor(QPalette::Active, QPalette::ButtonText, fg);
    pal.setColor(QPalette::Inactive, QPalette::ButtonText, fg);
    // kFaceColour leaves the palette's own Base and Button in place. Any other colour is set
    // without naming a group and so applies to the disabled state too.
    if (back != kFaceColour) {
        const QColor bg = ToQColor(back);
        pal.setColor(QPalette::Base, bg);
        pal.setColor(QPalette::Button, bg);
    }
    w->setPalette(pal);
}

class EditUnit : public BasicUnit {
public:
    EditUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new QLineEdit(parent)) {
        m_edit = static_cast<QLineEdit*>(m_widget);
        // Any border style other than 0 gives the frame of the Qt style; the styles are not told
        // apart here.
        m_edit->setFrame(def.Border != 0);
        m_edit->setAlignment(HorizontalAlignment(def.Align) | Qt::AlignVCenter);
        ApplyTextColours(m_edit, def.TextColour, def.BackColour);
        // Written directly and not through SetContent, so that building the window raises no
        // ContentChanged.
        m_edit->setText(FromGbk(def.Caption));
        Setup(false, true);
        // The user's changes; a program write raises its event in SetContent.
        QObject::connect(m_edit, &QLineEdit::textEdited, m_relay, [this] { Raise(EventKind::ContentChanged); });
    }

    // The line edit is the only store of the text; no copy of the bytes is kept. Each read
    // converts the current text back to GBK, including what the user has typed.
    std::string Caption() const override { return ToGbk(m_edit->text()); }
    void SetCaption(const std::string& text) override { SetContent(text); }
    std::string Content() const override { return Caption(); }
    // Raises the event itself because textEdited is silent for program writes. It does so even
    // when the new text equals the old. SetCaption goes the same way, so setting the caption
    // raises the event too.
    void SetContent(const std::string& text) override {
        m_edit->setText(FromGbk(text));
        Raise(EventKind::ContentChanged);
    }
    void SetTextColour(uint32_t colour) override {
        m_textColour = colour;
        ApplyTextColours(m_edit, m_textColour, m_backColour);
    }
    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        ApplyTextColours(m_edit, m_textColour, m_backColour);
    }

private:
    QLineEdit* m_edit;
};

// --- Combo box ---------------------------------------------------------------

class ComboWidget : public QComboBox {
public:
    explicit ComboWidget(QWidget* parent) : QComboBox(parent) {}

    std::function<void()> OnDropDown;
    std::function<void()> OnCloseUp;
    static constexpr int kMinListHeight = 160;

    // The drop-down callback runs before the list is built on screen, so a handler can fill or
    // change the items and the list opens with them.
    void showPopup() override {
        if (OnDropDown) OnDropDown();
        QComboBox::showPopup();
        // The list lives in a popup window of its own, which exists only once it has been shown.
        // The test against window() keeps the size change and the filter away from the window that
        // holds the combo box.
        if (QWidget* popup = view() ? view()->window() : nullptr; popup && popup != window()) {
            if (popup->height() < kMinListHeight) popup->resize(popup->width(), kMinListHeight);
            // The same popup is normally reused, so the filter is installed only when a different
            // one turns up.
            if (m_watched != popup) {
                popup->installEventFilter(this);
                m_watched = popup;
            }
        }
        m_open = true;
    }

    void hidePopup() override {
        // Reports the closing first. The Hide event that follows then finds m_open already false,
        // so one closing raises one event.
        CloseUp();
        QComboBox::hidePopup();
    }

protected:
    // A list closed by the system (another window activated) closes up too.
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The popup's Hide event covers the closings that do not pass through hidePopup. The event
        // is only observed and goes on to QComboBox.
        if (watched == m_watched && e->type() == QEvent::Hide) CloseUp();
        return QComboBox::eventFilter(watched, e);
    }

    // An item is chosen only in the open list (a click or Enter there).  On
    // the closed list the keys that would step or search the choice go on
    // to the window unused; F4, Alt+Down and Space still open the list.
    void keyPressEvent(QKeyEvent* e) override {
        if (!m_open && WouldStepTheChoice(*e)) {
            e->ignore();
            return;
        }
        QComboBox::keyPressEvent(e);
    }
    // The wheel over the closed list chooses nothing either (over the open
    // list it scrolls the list, which takes it itself).
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }

private:
    static bool WouldStepTheChoice(const QKeyEvent& e) {
        switch (e.key()) {
            // Plain Down would step to the next item, whereas Alt+Down opens the list and is let
            // through.
            case Qt::Key_Down: return !(e.modifiers() & Qt::AltModifier);
            case Qt::Key_Up:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End: return true;
            default: break;
        }
        // A typed character searches the items for one that starts with it.
        const QString text = e.text();
        // Typing "a" would search the items and is held back. A space, which opens the list, and
        // combinations with Ctrl, Alt or Meta are left to QComboBox.
        return !text.isEmpty() && text.at(0).isPrint() && text != QLatin1String(" ") &&
               !(e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    }

    void CloseUp() {
        if (!m_open) return;
        // Cleared before the callback, so that a handler that closes the list again does not raise
        // a second event.
        m_open = false;
        if (OnCloseUp) OnCloseUp();
    }

    bool m_open = false;
    QObject* m_watched = nullptr;
};

class ComboUnit : public BasicUnit {
public:
    // m_items holds the GBK texts and the widget the converted ones, index for index; items must
    // be added and cleared in both together. The callbacks are set only at the end, when the unit
    // is complete.
    ComboUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new ComboWidget(parent)) {
        m_combo = static_cast<ComboWidget*>(m_widget);
        m_combo->setMaxVisibleItems(30);
        ApplyTextColours(m_combo, def.TextColour, def.BackColour);
        for (const std::string& item : def.Items) AddItem(item);
        Setup(false, true);
        m_combo->OnDropDown = [this] { Raise(EventKind::DropDown); };
        m_combo->OnCloseUp = [this] { Raise(EventKind::CloseUp); };
        // activated is raised for the user's choices only, after the list closed.
        QObject::connect(m_combo, &QComboBox::activated, m_relay, [this](int) { Raise(EventKind::ItemChosen); });
    }

    // The two callbacks are plain functions that capture the unit, not connections, so deleting
    // the relay does not end them. They are cleared here before the base class drops the relay.
    void Detach() override {
        m_combo->OnDropDown = nullptr;
        m_combo->OnCloseUp = nullptr;
        BasicUnit::Detach();
    }

    void ClearItems() override {
        QSignalBlocker block(m_combo);
        m_items.clear();
        m_combo->clear();
        m_combo->setCurrentIndex(-1);
    }
    void AddItem(const std::string& text) override {
        QSignalBlocker block(m_combo);
        // Qt selects the first item added to an empty combo box. The selection from before is
        // remembered so that this can be undone: with -1 before and 0 after, it is set back to -1.
        // An existing selection stays as it is.
        const int before = m_combo->currentIndex();
        m_items.push_back(text);
        m_combo->addItem(FromGbk(text));
        // Adding to an empty list selects nothing.
        if (before < 0 && m_combo->currentIndex() >= 0) m_combo->setCurrentIndex(-1);
    }
    int ItemCount() const override { return int(m_items.size()); }
    std::string ItemText(int index) const override {
        if (index < 0 || index >= int(m_items.size())) return {};
        return m_items[size_t(index)];
    }
    int CurrentSelection() const override { return m_combo->currentIndex(); }
    // An index outside the items clears the selection. No ItemChosen follows, because that event
    // comes only from the user's choice.
    void SetCurrentSelection(int index) override {
        QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(index >= 0 && index < int(m_items.size()) ? index : -1);
    }
    // The caption is the text of the chosen item. Without a selection the index is -1 and ItemText
    // answers an empty string.
    std::string Caption() const override { return ItemText(CurrentSelection()); }
    void SetTextColour(uint32_t colour) override {
        m_textColour = colour;
        ApplyTextColours(m_combo, m_textColour, m_backColour);
    }
    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        ApplyTextColours(m_combo, m_textColour, m_backColour);
    }

private:
    ComboWidget* m_combo;
    std::vector<std::string> m_items;
};

// --- List box ----------------------------------------------------------------

class ListUnit : public BasicUnit {
public:
    ListUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new QListWidget(parent)) {
        m_list = static_cast<QListWidget*>(m_widget);
        m_list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_list->setSortingEnabled(false);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setVerticalScrollBarPolicy(def.VScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Lets the view assume that all rows are as high as the first, which spares measuring each
        // item in long lists.
        m_list->setUniformItemSizes(true);
        // Style 0 has no frame and style 5 a plain one-pixel line; all others share the Qt style's
        // panel.
        switch (def.Border) {
            case 0: m_list->setFrameShape(QFrame::NoFrame); break;
            case 5:
                m_list->setFrameShape(QFrame::Box);
                m_list->setFrameShadow(QFrame::Plain);
                m_list->setLineWidth(1);
                break;
            default: m_list->setFrameShape(QFrame::StyledPanel); break;
        }
        ApplyTextColours(m_list, def.TextColour, def.BackColour);
        for (const std::string& item : def.Items) AddItem(item);
        Setup(false, true);
        // In an item view the mouse events arrive at the viewport and not at the list itself, so
        // the relay has to watch it too. This needs the relay that Setup has just made.
        Watch(m_list->viewport());
        QObject::connect(m_list, &QListWidget::itemSelectionChanged, m_relay, [this] {
            // Raised for the user's selections only: changes made under a Quiet object are
            // skipped, and so is a change that leaves nothing selected.
            if (m_programChange == 0 && CurrentSelection() >= 0) Raise(EventKind::SelectionChanged);
        });
    }

    void ClearItems() override {
        // Covers the whole change, because clearing the widget drops the selection and signals
        // that while the call is still running.
        Quiet quiet(*this);
        m_items.clear();
        m_list->clear();
    }
    void AddItem(const std::string& text) override {
        Quiet quiet(*this);
        m_items.push_back(text);
        m_list->addItem(FromGbk(text));
    }
    int ItemCount() const override { return int(m_items.size()); }
    std::string ItemText(int index) const override {
        if (index < 0 || index >= int(m_items.size())) return {};
        return m_items[size_t(index)];
    }
    int CurrentSelection() const override {
        // Reads the selection and not the current row, since Qt keeps the two apart and a row can
        // be current without being selected.
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        return chosen.isEmpty() ? -1 : m_list->row(chosen.front());
    }
    void SetCurrentSelection(int index) override {
        Quiet quiet(*this);
        if (index >= 0 && index < int(m_items.size())) {
            m_list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        } else {
            // Both are reset: the selection, which CurrentSelection reports, and the current row,
            // from which the keyboard would go on.
            m_list->clearSelection();
            m_list->setCurrentRow(-1);
        }
    }
    void SetTextColour(uint32_t colour) override {
        m_textColour = colour;
        ApplyTextColours(m_list, m_textColour, m_backColour);
    }
    void SetBackColour(uint32_t colour) override {
        m_backColour = colour;
        ApplyTextColours(m_list, m_textColour, m_backColour);
    }

private:
    // Marks a change by the program for as long as the object lives, also when the scope is left
    // by an exception. It counts instead of setting a flag, so nested use ends only with the
    // outermost object.
    struct Quiet {
        explicit Quiet(ListUnit& u) : unit(u) { ++unit.m_programChange; }
        ~Quiet() { --unit.m_programChange; }
        ListUnit& unit;
    };

    QListWidget* m_list;
    std::vector<std::string> m_items;
    int m_programChange = 0;
};

// --- Progress bar ------------------------------------------------------------

class ProgressUnit : public BasicUnit {
public:
    ProgressUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new QProgressBar(parent)) {
        m_bar = static_cast<QProgressBar*>(m_widget);
        m_bar->setOrientation(Qt::Horizontal);
        m_bar->setTextVisible(false);
        // A maximum below the minimum is raised to the minimum, which also keeps the bounds valid
        // for the clamps here and in SetPosition.
        m_bar->setRange(def.RangeMin, std::max(def.RangeMin, def.RangeMax));
        m_bar->setValue(std::clamp(def.Position, m_bar->minimum(), m_bar->maximum()));
        Setup(true, false);
    }

    int Position() const override { return m_bar->value(); }
    void SetPosition(int position) override {
        // QProgressBar ignores a value outside its range. Clamping moves the bar to the nearer end
        // instead: in a range of 0 to 100, 150 shows as 100.
        m_bar->setValue(std::clamp(position, m_bar->minimum(), m_bar->maximum()));
    }

private:
    QProgressBar* m_bar;
};

// --- Spin control --------------------------------------------------------------

class SpinWidget : public QWidget {
public:
    // Both buttons are children of the widget, which deletes them. They repeat while held and
    // refuse the focus, so that pressing one does not take it from the field being edited.
    SpinWidget(QWidget* parent, bool vertical) : QWidget(parent), m_vertical(vertical) {
        Up = new QToolButton(this);
        Down = new QToolButton(this);
        Up->setArrowType(vertical ? Qt::UpArrow : Qt::RightArrow);
        Down->setArrowType(vertical ? Qt::DownArrow : Qt::LeftArrow);
        for (QToolButton* b : {Up, Down}) {
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
        }
    }

    QToolButton* Up;
    QToolButton* Down;

protected:
    void resizeEvent(QResizeEvent*) override {
        // The second part takes the rest, so no pixel is left over at odd sizes: a height of 25 is
        // split into 12 for Up and 13 for Down. In the horizontal form Down is on the left and Up
        // on the right.
        if (m_vertical) {
            const int half = height() / 2;
            Up->setGeometry(0, 0, width(), half);
            Down->setGeometry(0, half, width(), height() - half);
        } else {
            const int half = width() / 2;
            Down->setGeometry(0, 0, half, height());
            Up->setGeometry(half, 0, width() - half, height());
        }
    }

private:
    bool m_vertical;
};

class SpinUnit : public BasicUnit {
public:
    SpinUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new SpinWidget(parent, def.Vertical)) {
        m_spin = static_cast<SpinWidget*>(m_widget);
        // The relay watches only the outer widget. The arrow buttons are not watched and report
        // through their pressed signal.
        Setup(true, false);
        // Each press (and each repeat while held) is one step.
        QObject::connect(m_spin->Up, &QToolButton::pressed, m_relay, [this] { Step(+1); });
        QObject::connect(m_spin->Down, &QToolButton::pressed, m_relay, [this] { Step(-1); });
    }

private:
    // The unit keeps no value or range; it reports only the direction, +1 or -1, and the handler
    // decides what changes.
    void Step(int step) {
        Event e;
        e.Step = step;
        Raise(EventKind::SpinStep, e);
    }

    SpinWidget* m_spin;
};

// --- Timer ---------------------------------------------------------------------

class TimerUnit : public BasicUnit {
public:
    // A timer has no widget, so its position, size and disabled state live in the unit's own
    // fields, and Setup is not called. The QTimer belongs to owner, while the relay is a bare
    // QObject that serves only as the connection's context.
    TimerUnit(Window& window, const UnitDef& def, QObject* owner) : BasicUnit(window, def, nullptr) {
        m_timer = new QTimer(owner);
        m_relay = new QObject();
        m_disabledWithoutWidget = def.Disabled;
        QObject::connect(m_timer, &QTimer::timeout, m_relay, [this] {
            // Disabling does not stop the timer. It goes on ticking in silence, and after
            // enabling, the next regular tick raises the event again.
            if (!m_disabledWithoutWidget) Raise(EventKind::TimerElapsed);
        });
        // A definition with a positive interval starts the timer at once, during construction.
        SetInterval(def.Interval);
    }

    // The QTimer belongs to its owner and may outlive the unit, so it is stopped here as well as
    // disconnected.
    void Detach() override {
        m_timer->stop();
        BasicUnit::Detach();
    }

    int Interval() const override { return m_interval; }
    void SetInterval(int ms) override {
        // Zero and negative values stop the timer. A positive value starts it anew, so setting the
        // interval of a running timer also restarts the current wait.
        m_interval = std::max(0, ms);
        if (m_interval > 0)
            m_timer->start(m_interval);
        else
            m_timer->stop();
    }

private:
    QTimer* m_timer;
    int m_interval = 0;
};

// --- Grid ----------------------------------------------------------------------

#if VARDELO_HAVE_GRID
class GridUnit : public BasicUnit {
public:
    GridUnit(Window& window, const UnitDef& def, QWidget* parent)
        : BasicUnit(window, def, new GridWidget(parent)) {
        m_grid = static_cast<GridWidget*>(m_widget);
        const GridDef& g = def.Grid;
        m_grid->SetDefaultRowHeight(g.RowHeight);
        m_grid->SetDefaultColumnWidth(g.ColumnWidth);
        m_grid->SetColumnCount(g.Columns);
        m_grid->SetRowCount(g.Rows);
        m_grid->SetFixedRowCount(g.FixedRows);
        m_grid->SetFixedColumnCount(g.FixedColumns);
        m_grid->SetEditable(g.Editable);
        m_grid->SetKeepTextsWhole(g.KeepTextsWhole);
        m_grid->SetGridLineColour(g.LineColour);
        m_grid->SetBackgroundColour(g.Background);
        // The grid reports its mouse, wheel and edit events itself.
        Setup(false, true);
        // Setup has installed a MouseRelay, which would raise the mouse events a second time
        // beside the grid's callbacks. Deleting it removes its filter, and the plain QObject takes
        // its place as m_relay.
        delete m_relay;
        m_relay = new QObject();
        // Builds one callback for each event kind. The kind is captured by value, so the callbacks
        // stay valid after this constructor has ended.
        auto mouse = [this](EventKind kind) {
            return [this, kind](int x, int y, int keys) {
                Event e;
                e.X = x;
                e.Y = y;
                e.Keys = keys;
                Raise(kind, e);
            };
        };
        m_grid->OnLeftButtonDown = mouse(EventKind::LeftButtonDown);
        m_grid->OnLeftButtonReleased = mouse(EventKind::GridLeftButtonReleased);
        m_grid->OnLeftButtonUp = mouse(EventKind::LeftButtonUp);
        m_grid->OnRightButtonDown = mouse(EventKind::RightButtonDown);
        m_grid->OnRightButtonUp = mouse(EventKind::RightButtonUp);
        m_grid->OnWheel = [this](int notches, int keys) {
            Event e;
            e.Notches = notches;
            e.Keys = keys;
            Raise(EventKind::MouseWheel, e);
        };
        m_grid->OnEditFinished = [this](int row, int column) {
            Event e;
            e.Row = row;
            e.Column = column;
            Raise(EventKind::EditFinished, e);
        };
        m_grid->OnFocusCellChanged = [this](int row, int column) {
            Event e;
            e.Row = row;
            e.Column = column;
            Raise(EventKind::FocusCellChanged, e);
        };
        m_grid->OnScrolled = [this] { Raise(EventKind::Scrolled); };
    }

    // Every callback set in the constructor captures the unit and must be cleared here. A callback
    // added there needs its line here too, since deleting the relay does not reach it.
    void Detach() override {
        m_grid->OnLeftButtonDown = nullptr;
        m_grid->OnLeftButtonReleased = nullptr;
        m_grid->OnLeftButtonUp = nullptr;
        m_grid->OnRightButtonDown = nullptr;
        m_grid->OnRightButtonUp = nullptr;
        m_grid->OnWheel = nullptr;
        m_grid->OnEditFinished = nullptr;
        m_grid->OnFocusCellChanged = nullptr;
        m_grid->OnScrolled = nullptr;
        BasicUnit::Detach();
    }

    GridWidget* Grid() const override { return m_grid; }

private:
    GridWidget* m_grid;
};
#else
// Stand-in while the grid widget is not part of the build.
class GridUnit : public BasicUnit {
public:
    // Shows an empty framed box of the defined size. It has the usual position, state and mouse
    // events, but it keeps none of the grid settings.
    GridUnit(Window& window, const UnitDef& def, QWidget* parent) : BasicUnit(window, def, new QFrame(parent)) {
        static_cast<QFrame*>(m_widget)->setFrameShape(QFrame::StyledPanel);
        m_widget->setAutoFillBackground(true);
        Setup(false, true);
    }
};
#endif

}  // namespace

// --- Unit ------------------------------------------------------------------------

Unit::Unit(Window& window, const UnitDef& def, QWidget* widget)
    : m_window(window), m_def(def), m_widget(widget), m_textColour(def.TextColour), m_backColour(def.BackColour) {}

// Deletes only the relay; after Detach the pointer is null and this does nothing. The widget is
// left to its Qt parent.
Unit::~Unit() {
    delete m_relay;
}

// Cuts the ways from the widget back to the unit: deleting the relay removes its event filter and
// every connection that has it as context. Kinds with callbacks of their own clear them first and
// then call this. The null pointer makes a second call harmless and turns Watch into a no-op.
void Unit::Detach() {
    delete m_relay;
    m_relay = nullptr;
}

// For a unit with a widget the widget holds the true geometry, and m_def keeps the values of the
// definition. Only a unit without a widget reads and writes the numbers in m_def.
int Unit::Left() const { return m_widget ? m_widget->x() : m_def.Left; }
int Unit::Top() const { return m_widget ? m_widget->y() : m_def.Top; }
int Unit::Width() const { return m_widget ? m_widget->width() : m_def.Width; }
int Unit::Height() const { return m_widget ? m_widget->height() : m_def.Height; }

void Unit::SetLeft(int left) {
    if (m_widget)
        m_widget->move(left, m_widget->y());
    else
        m_def.Left = left;
}

void Unit::SetTop(int top) {
    if (m_widget)
        m_widget->move(m_widget->x(), top);
    else
        m_def.Top = top;
}

void Unit::SetWidth(int width) {
    // A negative size becomes 0, as in Setup. Without a widget the number is stored as given.
    if (m_widget)
        m_widget->resize(std::max(0, width), m_widget->height());
    else
        m_def.Width = width;
}

void Unit::SetHeight(int height) {
    if (m_widget)
        m_widget->resize(m_widget->width(), std::max(0, height));
    else
        m_def.Height = height;
}

bool Unit::Visible() const {
    // Asks whether the unit itself was hidden, not whether it can be seen, so a unit in a window
    // that is not yet shown counts as visible. A unit without a widget is never visible.
    return m_widget && !m_widget->isHidden();
}

void Unit::SetVisible(bool visible) {
    if (m_widget) m_widget->setVisible(visible);
}

bool Unit::Disabled() const {
    // Qt passes the disabled state down to child widgets, so a unit inside a disabled parent also
    // answers true here.
    return m_widget ? m_widget->testAttribute(Qt::WA_Disabled) : m_disabledWithoutWidget;
}

void Unit::SetDisabled(bool disabled) {
    if (m_widget)
        m_widget->setEnabled(!disabled);
    else
        m_disabledWithoutWidget = disabled;
}

// The base class only records the value. Kinds that show the colour override this to repaint and
// must store it themselves, because they do not call this version.
void Unit::SetTextColour(uint32_t colour) {
    m_textColour = colour;
}

void Unit::SetBackColour(uint32_t colour) {
    m_backColour = colour;
}

// A binding with an empty handler name counts as no binding, by the same rule as in Raise.
bool Unit::IsBound(EventKind kind) const {
    for (const Binding& b : m_def.Events)
        if (b.Event == kind && !b.Handler.empty()) return true;
    return false;
}

// The first binding of that kind with a handler gets the event, and later ones for the same kind
// are not reached. Callers fill in only the details, such as coordinates or a row; kind and sender
// are set here on the unit's own copy. Without a binding nothing happens.
void Unit::Raise(EventKind kind, Event event) {
    for (const Binding& b : m_def.Events) {
        if (b.Event != kind || b.Handler.empty()) continue;
        event.Kind = kind;
        event.Sender = this;
        m_window.Dispatch(b.Handler, event);
        // Returns right after the handler, so neither the unit nor its bindings are touched once
        // the handler has run.
        return;
    }
}

namespace detail {

// The caller owns the unit, while its widget is a child of parent. A timer takes timerOwner in
// place of a parent widget, because it has nothing to show.
std::unique_ptr<Unit> CreateUnit(Window& window, const UnitDef& def, QWidget* parent, QObject* timerOwner) {
    switch (def.Kind) {
        case UnitKind::EditBox: return std::make_unique<EditUnit>(window, def, parent);
        case UnitKind::PicBox: return std::make_unique<PictureUnit>(window, def, parent);
        case UnitKind::ShapeBox: return std::make_unique<ShapeUnit>(window, def, parent);
        case UnitKind::Label:
        case UnitKind::TransLabel: return std::make_unique<LabelUnit>(window, def, parent);
        case UnitKind::Button: return std::make_unique<ButtonUnit>(window, def, parent);
        case UnitKind::SuperBtn: return std::make_unique<SuperButtonUnit>(window, def, parent);
        case UnitKind::ComboBox: return std::make_unique<ComboUnit>(window, def, parent);
        case UnitKind::ListBox: return std::make_unique<ListUnit>(window, def, parent);
        case UnitKind::ProgressBar: return std::make_unique<ProgressUnit>(window, def, parent);
        case UnitKind::Spin: return std::make_unique<SpinUnit>(window, def, parent);
        case UnitKind::Timer: return std::make_unique<TimerUnit>(window, def, timerOwner);
        case UnitKind::Grid: return std::make_unique<GridUnit>(window, def, parent);
    }
    // Reached only for a kind value without a case above; the caller then gets a null pointer.
    return nullptr;
}

}  // namespace detail

}  // namespace rt
