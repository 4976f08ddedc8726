// make_pictures: draws the pictures of the start window (the twelve link
// banners, the title banner, the paper background, the button icons and the
// window icon) and writes them as PNG files, together with links.txt, the
// table of the link pictures and the web addresses they stand for.
//
// The PNG files are kept with the sources in app/forms/pictures and embedded
// into the program by its build; the build never runs this tool.  After
// changing a drawing, rebuild and rerun it from the source root:
//
//   cmake --build build/<dir> --target make_pictures
//   build/<dir>/tools/make_pictures/make_pictures app/forms/pictures
//
// An optional second folder receives review sheets (the icons enlarged four
// times, all link pictures on one page):
//
//   build/<dir>/tools/make_pictures/make_pictures app/forms/pictures /tmp/review
//
// The program runs without a display (it selects Qt's offscreen platform
// itself).  Its output is deterministic: nothing depends on the clock, and the
// scattered details come from a fixed-seed generator.  The text is drawn with
// the fonts "WenQuanYi Zen Hei" (Chinese) and "DejaVu Sans" (Latin), which must
// be installed (Debian: fonts-wqy-zenhei, fonts-dejavu-core); other fonts give
// slightly different pictures.
//
// The sources are compiled with a code page 936 execution character set, so
// every Chinese text here is a UTF-16 literal (u"...").

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Paints each picture in a function of its own that creates an image, sets up a painter with
// Prepare, layers paths and gradients from back to front and returns the result for saving. The
// table kSites drives the link pictures and is read again for links.txt and for the review sheets,
// so its order and the order of the finished images must agree. Shape functions draw in the
// painter's current coordinates and leave its pen and brush changed, so the code after them sets
// its own. A failed write is remembered while the other pictures are still made, and the exit code
// then reports it.
const char* const kCjkFace = "WenQuanYi Zen Hei";
const char* const kLatinFace = "DejaVu Sans";

// Reads up to the terminating zero, so an empty literal gives an empty string. DrawLink depends on
// that to tell a site without a subtitle.
QString Text(const char16_t* s) { return QString::fromUtf16(s); }

// Small fixed-seed generator for scattered details (waves, paper fibres).
class Scatter {
public:
    // The same seed gives the same values in the same order. The order of the draws is therefore
    // part of a picture: one more call in a loop changes the details drawn after it.
    explicit Scatter(uint32_t seed) : m_state(seed) {}
    // A linear congruential step whose modulus is the natural wrap of 32-bit unsigned arithmetic.
    // The low bits of such a generator repeat after very short cycles, so the lowest eight are
    // dropped and the result lies below 16777216.
    uint32_t Next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    // Uniform in [lo, hi).
    double Range(double lo, double hi) { return lo + (hi - lo) * (Next() % 65536) / 65536.0; }

private:
    // Keeps the full 32 bits between calls, although Next hands out just the upper 24 of them.
    uint32_t m_state;
};


// The colour is passed by value, so the caller's colour keeps its own alpha. The alpha runs from
// 0, invisible, to 255, opaque.
QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// A new QImage has undefined pixels, so the fill is needed before anything is painted. The choice
// of format also decides how the file is written: Save looks for the alpha channel and stores an
// RGB32 image without transparency.
QImage NewImage(int w, int h, bool alpha) {
    QImage img(w, h, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    img.fill(alpha ? Qt::transparent : Qt::white);
    return img;
}

// Render hints belong to the painter and not to the image, so each newly opened painter needs this
// call. Without it the curves and slanted edges of the small pictures would have jagged steps.
void Prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The size is set in pixels rather than points, so that the resolution of the platform has no
// influence on the text. Fractions are rounded to the nearest whole pixel, as setPixelSize takes
// an int.
QFont MakeFont(const char* face, double pixelSize, bool bold) {
    QFont f(QString::fromLatin1(face));
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The largest font of at most maxPx (and at least minPx) whose text fits width.
QFont FitFont(const char* face, int maxPx, int minPx, bool bold, const QString& text, double width) {
    // Tries the sizes downwards, so the first one that fits is the largest. The smallest size is
    // returned without being measured: with 19 and 12 the sizes 19 to 13 are tested, and a text
    // too wide for all of them gets 12 and may run past the width. An empty text fits at once.
    for (int px = maxPx; px > minPx; --px) {
        QFont f = MakeFont(face, px, bold);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width) return f;
    }
    return MakeFont(face, minPx, bold);
}

// ---------------------------------------------------------------------------
// Shapes shared by the link pictures and the icons.  Each draws into a box of
// its own units; the caller translates and scales the painter.

// A car seen from the side, nose to the right, in a 40 x 40 box.
enum class CarShape { Sedan, Suv, Sports };

// The shape changes only the roof height and the four points where the front and rear slopes meet
// roof and body. Outline, windows and door gap are computed from these, so a new shape needs no
// more than five numbers. Lamps, wheels and ground shadow stay in the same place for every shape.
void DrawCarSide(QPainter& p, const QColor& body, CarShape shape) {
    const QColor outline = body.darker(190);
    // These are the sedan's values, which the other shapes replace. Coordinates grow downwards, so
    // a smaller roof value means a taller car: 8.5 for the SUV against 13.0 for the sports car.
    double roof = 10.5, rearTop = 15.0, frontTop = 29.0, rearFoot = 11.0, frontFoot = 33.0;
    if (shape == CarShape::Suv) {
        // The rear slope runs from x = 8.5 at the roof to 7.0 at the body, which is almost
        // upright. The sedan's goes from 15.0 to 11.0 and slants much more.
        roof = 8.5; rearTop = 8.5; frontTop = 28.0; rearFoot = 7.0; frontFoot = 33.5;
    } else if (shape == CarShape::Sports) {
        roof = 13.0; rearTop = 17.0; frontTop = 26.0; rearFoot = 10.0; frontFoot = 32.0;
    }
    const double belt = 18.5;

    // Shadow on the ground.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawEllipse(QRectF(3, 31, 35, 4));

    // The outline runs clockwise from the lower rear corner: up the tail, along the slope to the
    // roof, down the windscreen, over the bonnet to the nose and back along the bottom at y = 28.
    QPainterPath car;
    car.moveTo(2.5, 28.0);
    car.lineTo(2.5, belt + 2.5);
    car.quadTo(2.5, belt, 5.5, belt - 0.5);
    car.lineTo(rearFoot, belt - 1.0);
    car.quadTo(rearTop - 2.0, roof + 1.0, rearTop + 1.0, roof);
    car.lineTo(frontTop - 1.0, roof);
    car.quadTo(frontTop + 0.5, roof, frontTop + 1.5, roof + 1.0);
    car.lineTo(frontFoot, belt - 1.0);
    car.lineTo(35.5, belt - 0.3);
    car.quadTo(38.0, belt + 0.5, 38.0, belt + 3.5);
    car.lineTo(38.0, 27.0);
    car.quadTo(38.0, 28.0, 37.0, 28.0);
    car.closeSubpath();

    // The gradient uses the same units as the path and starts at the roof, so the light tone sits
    // on the roof of a tall car as well as on that of a low one.
    QLinearGradient paint(0, roof, 0, 28);
    paint.setColorAt(0.0, body.lighter(150));
    paint.setColorAt(0.45, body.lighter(115));
    paint.setColorAt(1.0, body.darker(125));
    p.setBrush(paint);
    p.setPen(QPen(outline, 0.9));
    p.drawPath(car);

    // Windows, split by the middle pillar.
    const double wTop = roof + 1.4, wBottom = belt - 1.3;
    // The middle pillar follows the roof's centre. For the sedan it is (15 + 29) / 2 + 0.5 = 22.5;
    // both windows stop 0.8 short of it, which leaves a pillar 1.6 wide, and the door gap below
    // uses the same x.
    const double mid = (rearTop + frontTop) / 2.0 + 0.5;
    QPainterPath rearWin;
    rearWin.moveTo(rearFoot + 2.2, wBottom);
    rearWin.quadTo(rearTop - 0.6, wTop + 0.6, rearTop + 1.6, wTop);
    rearWin.lineTo(mid - 0.8, wTop);
    rearWin.lineTo(mid - 0.8, wBottom);
    rearWin.closeSubpath();
    QPainterPath frontWin;
    frontWin.moveTo(mid + 0.8, wBottom);
    frontWin.lineTo(mid + 0.8, wTop);
    frontWin.lineTo(frontTop - 0.8, wTop);
    frontWin.quadTo(frontTop + 0.2, wTop, frontTop + 1.0, wTop + 0.8);
    frontWin.lineTo(frontFoot - 2.4, wBottom);
    frontWin.closeSubpath();
    QLinearGradient glass(0, wTop, 0, wBottom);
    glass.setColorAt(0.0, QColor(0xE6, 0xF4, 0xFF));
    glass.setColorAt(1.0, QColor(0x86, 0xB6, 0xDF));
    p.setBrush(glass);
    p.setPen(QPen(outline, 0.6));
    p.drawPath(rearWin);
    p.drawPath(frontWin);

    // Shoulder line, door gap, handle.
    p.setPen(QPen(QColor(255, 255, 255, 150), 0.8));
    p.drawLine(QPointF(4.5, belt + 2.2), QPointF(36.0, belt + 2.2));
    p.setPen(QPen(WithAlpha(outline, 150), 0.6));
    p.drawLine(QPointF(mid, belt), QPointF(mid, 27.0));
    p.drawLine(QPointF(mid + 2.0, belt + 3.6), QPointF(mid + 4.0, belt + 3.6));

    // Lamps.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xF0, 0x9A));
    p.drawRoundedRect(QRectF(35.8, belt + 1.2, 2.2, 2.2), 0.8, 0.8);
    p.setBrush(QColor(0xE5, 0x30, 0x2A));
    p.drawRoundedRect(QRectF(2.5, belt + 1.0, 1.8, 2.4), 0.6, 0.6);

    // Wheels.
    for (double x : {11.0, 30.0}) {
        // Wheels come last so that they cover the lower edge of the body. Their centre lies on
        // that edge at y = 28 and their radius is 5, so they touch the ground at 33, inside the
        // shadow that spans 31 to 35.
        p.setBrush(QColor(0x22, 0x22, 0x24));
        p.setPen(QPen(QColor(0x10, 0x10, 0x10), 0.6));
        p.drawEllipse(QPointF(x, 28.0), 5.0, 5.0);
        QRadialGradient hub(QPointF(x - 0.6, 27.4), 2.6);
        hub.setColorAt(0.0, QColor(0xF2, 0xF2, 0xF2));
        hub.setColorAt(1.0, QColor(0x8C, 0x92, 0x99));
        p.setBrush(hub);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(x, 28.0), 2.4, 2.4);
    }
}

// A car seen from the front, in a 32 x 32 box.
void DrawCarFront(QPainter& p, const QColor& body) {
    // The whole car is mirrored about x = 16, the middle of its box, so a point moved on one side
    // needs its partner at 32 minus that x. The outline colour is derived from the body colour and
    // suits whatever colour the caller passes.
    const QColor outline = body.darker(200);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawEllipse(QRectF(2.0, 27.0, 28.0, 4.0));

    // Tyres below the body.
    p.setBrush(QColor(0x1E, 0x1E, 0x20));
    // The tyres reach from y = 22 to 29.5 and are painted before the body, which ends at 25. The
    // body hides their upper part, and 4.5 units remain visible below it.
    p.drawRoundedRect(QRectF(3.5, 22.0, 6.0, 7.5), 1.6, 1.6);
    p.drawRoundedRect(QRectF(22.5, 22.0, 6.0, 7.5), 1.6, 1.6);

    // Roof and pillars.
    QPainterPath cabin;
    cabin.moveTo(6.0, 15.5);
    cabin.lineTo(8.6, 7.4);
    cabin.quadTo(9.2, 5.6, 11.2, 5.5);
    cabin.lineTo(20.8, 5.5);
    cabin.quadTo(22.8, 5.6, 23.4, 7.4);
    cabin.lineTo(26.0, 15.5);
    cabin.closeSubpath();
    QLinearGradient roofPaint(0, 5.5, 0, 15.5);
    roofPaint.setColorAt(0.0, body.lighter(140));
    roofPaint.setColorAt(1.0, body);
    p.setBrush(roofPaint);
    p.setPen(QPen(outline, 0.9));
    p.drawPath(cabin);

    // Windscreen.
    QPainterPath screen;
    screen.moveTo(8.3, 14.6);
    screen.lineTo(10.3, 8.2);
    screen.quadTo(10.6, 7.2, 11.8, 7.2);
    screen.lineTo(20.2, 7.2);
    screen.quadTo(21.4, 7.2, 21.7, 8.2);
    screen.lineTo(23.7, 14.6);
    screen.closeSubpath();
    QLinearGradient glass(0, 7.2, 0, 14.6);
    glass.setColorAt(0.0, QColor(0xEE, 0xF8, 0xFF));
    glass.setColorAt(1.0, QColor(0x74, 0xA9, 0xD8));
    p.setBrush(glass);
    p.setPen(QPen(outline, 0.6));
    p.drawPath(screen);
    p.setPen(QPen(QColor(255, 255, 255, 170), 0.9));
    p.drawLine(QPointF(12.0, 13.2), QPointF(14.6, 8.6));

    // Mirrors.
    p.setPen(QPen(outline, 0.6));
    p.setBrush(body);
    // The mirrors overlap the top of the body by half a unit, from 14.5 to 15. Painting them first
    // lets the body cover that strip, so they seem fixed behind its edge.
    p.drawEllipse(QRectF(2.0, 12.0, 4.2, 3.0));
    p.drawEllipse(QRectF(25.8, 12.0, 4.2, 3.0));

    // Body.
    QPainterPath front;
    front.addRoundedRect(QRectF(2.5, 14.5, 27.0, 10.5), 3.5, 3.5);
    QLinearGradient paint(0, 14.5, 0, 25.0);
    paint.setColorAt(0.0, body.lighter(135));
    paint.setColorAt(0.5, body);
    paint.setColorAt(1.0, body.darker(130));
    p.setBrush(paint);
    p.setPen(QPen(outline, 0.9));
    p.drawPath(front);

    // Headlamps.
    for (double x : {4.2, 21.6}) {
        // Here x is the left edge of a lamp 6.2 wide, so its glow is centred at x + 3.1. The right
        // lamp ends at 21.6 + 6.2 = 27.8, which mirrors the left one's start at 4.2.
        QRadialGradient lamp(QPointF(x + 3.1, 17.6), 3.4);
        lamp.setColorAt(0.0, QColor(0xFF, 0xFF, 0xF4));
        lamp.setColorAt(1.0, QColor(0xF6, 0xD8, 0x6A));
        p.setBrush(lamp);
        p.setPen(QPen(outline, 0.6));
        p.drawRoundedRect(QRectF(x, 16.2, 6.2, 3.2), 1.4, 1.4);
    }

    // Grille.
    p.setBrush(QColor(0x2A, 0x2C, 0x30));
    p.setPen(QPen(outline, 0.6));
    p.drawRoundedRect(QRectF(11.5, 16.6, 9.0, 3.8), 1.2, 1.2);
    p.setPen(QPen(QColor(0x9A, 0xA0, 0xA8), 0.5));
    p.drawLine(QPointF(12.5, 17.9), QPointF(19.5, 17.9));
    p.drawLine(QPointF(12.5, 19.1), QPointF(19.5, 19.1));

    // Bumper and number plate.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(QRectF(4.0, 21.6, 24.0, 2.2), 1.0, 1.0);
    p.setBrush(QColor(0xF4, 0xF6, 0xF8));
    p.setPen(QPen(QColor(0x55, 0x5A, 0x60), 0.5));
    // The plate is painted over the dark bumper strip, so it has to follow it. It is 6.4 wide from
    // 12.8, which centres it at 16.
    p.drawRect(QRectF(12.8, 21.2, 6.4, 2.6));
}

// A fuel pump with its hose and nozzle, in a 40 x 40 box.
void DrawFuelPump(QPainter& p, const QColor& body, const QColor& accent) {
    // The parts are painted from back to front: ground, hose and nozzle, then the housing over the
    // start of the hose, and last the cap, display and drop on the housing.
    const QColor outline = body.darker(190);
    // Base.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawEllipse(QRectF(5, 34, 26, 3.5));
    p.setBrush(QColor(0x4A, 0x4F, 0x57));
    p.drawRoundedRect(QRectF(6.5, 32.5, 22, 3.5), 1.0, 1.0);

    // Hose: out of the right side, down in a loop, up to the nozzle rest.
    QPainterPath hose;
    // The hose starts at x = 26, half a unit inside the housing that ends at 26.5. The housing is
    // painted later and hides the joint.
    hose.moveTo(26.0, 24.0);
    hose.cubicTo(32.5, 24.0, 34.0, 30.0, 33.5, 18.0);
    hose.lineTo(33.5, 12.0);
    // Without this the brush of the base would fill the area between the hose's curve and its
    // chord, since drawPath closes an open path for filling.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x2B, 0x2B, 0x2E), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(hose);
    // Nozzle.
    QPainterPath nozzle;
    nozzle.moveTo(32.0, 13.0);
    nozzle.lineTo(32.0, 8.5);
    nozzle.lineTo(35.5, 6.5);
    nozzle.lineTo(37.5, 8.0);
    nozzle.lineTo(35.0, 9.8);
    nozzle.lineTo(35.0, 13.0);
    nozzle.closeSubpath();
    p.setBrush(QColor(0x3A, 0x3D, 0x44));
    p.setPen(QPen(QColor(0x1A, 0x1A, 0x1C), 0.6));
    p.drawPath(nozzle);

    // Pump body.
    QLinearGradient paint(7, 0, 27, 0);
    // The shading runs across the pump and not down it, from light at the left to dark at the
    // right, which makes the flat rectangle look rounded.
    paint.setColorAt(0.0, body.lighter(135));
    paint.setColorAt(0.6, body);
    paint.setColorAt(1.0, body.darker(135));
    p.setBrush(paint);
    p.setPen(QPen(outline, 0.9));
    p.drawRoundedRect(QRectF(8.0, 5.0, 18.5, 28.0), 2.5, 2.5);
    // Top cap.
    p.setBrush(accent);
    // The cap covers y = 3.5 to 7.5 and the housing starts at 5, so the cap must come second to
    // hide the housing's rounded upper corners.
    p.drawRoundedRect(QRectF(7.0, 3.5, 20.5, 4.0), 1.5, 1.5);

    // Display.
    QLinearGradient screen(0, 9.5, 0, 17.5);
    screen.setColorAt(0.0, QColor(0xF4, 0xFB, 0xFF));
    screen.setColorAt(1.0, QColor(0xBF, 0xD9, 0xEA));
    p.setBrush(screen);
    p.setPen(QPen(outline, 0.6));
    p.drawRoundedRect(QRectF(11.0, 9.5, 12.5, 8.0), 1.2, 1.2);
    p.setPen(QPen(QColor(0x3A, 0x55, 0x70), 0.9));
    p.drawLine(QPointF(13.0, 12.2), QPointF(21.5, 12.2));
    p.drawLine(QPointF(13.0, 14.8), QPointF(18.5, 14.8));

    // Drop on the front panel.
    QPainterPath drop;
    // The drop is mirrored about x = 17.25, the middle of the housing (8 + 18.5 / 2). Four curves
    // run from the point down the right side, round the bottom and back up the left.
    drop.moveTo(17.25, 19.5);
    drop.cubicTo(19.0, 22.2, 20.6, 24.0, 20.6, 25.8);
    drop.cubicTo(20.6, 27.7, 19.1, 29.0, 17.25, 29.0);
    drop.cubicTo(15.4, 29.0, 13.9, 27.7, 13.9, 25.8);
    drop.cubicTo(13.9, 24.0, 15.5, 22.2, 17.25, 19.5);
    p.setBrush(QColor(255, 255, 255, 235));
    p.setPen(Qt::NoPen);
    p.drawPath(drop);
}

// A map pin standing on a folded map, in a 40 x 40 box.
void DrawMapPin(QPainter& p, const QColor& pin) {
    // Folded map: three panels.
    const QPointF a(3, 27), b(14, 24), c(26, 27), d(37, 24);
    const QPointF a2(5, 37), b2(15, 34), c2(25, 37), d2(35, 34);
    const QColor paper[3] = {QColor(0xE9, 0xF2, 0xDD), QColor(0xD5, 0xE6, 0xC6), QColor(0xE9, 0xF2, 0xDD)};
    // Four fold lines bound three panels, so panel i takes the lines i and i + 1. Their upper ends
    // alternate between y = 27 and 24, and that zigzag together with the darker middle panel makes
    // the sheet look folded.
    const QPointF tops[4] = {a, b, c, d};
    const QPointF bottoms[4] = {a2, b2, c2, d2};
    for (int i = 0; i < 3; ++i) {
        QPolygonF panel;
        // The corners go round the panel: upper left, upper right, lower right, lower left.
        // Listing both pairs from left to right would make the outline cross itself.
        panel << tops[i] << tops[i + 1] << bottoms[i + 1] << bottoms[i];
        p.setBrush(paper[i]);
        p.setPen(QPen(QColor(0x8C, 0x9C, 0x7E), 0.7));
        p.drawPolygon(panel);
    }
    // A road and a river on the map.
    p.setBrush(Qt::NoBrush);
    // Road and river are open strokes over the finished panels. The brush was cleared just before,
    // so that the river's curve is not filled with the last panel's colour.
    p.setPen(QPen(QColor(0xF2, 0xA2, 0x3A), 1.1));
    p.drawLine(QPointF(5.5, 32.5), QPointF(34.0, 28.5));
    p.setPen(QPen(QColor(0x6F, 0xB5, 0xE8), 1.1));
    QPainterPath river;
    river.moveTo(9.0, 25.8);
    river.quadTo(14.0, 31.0, 20.0, 29.0);
    river.quadTo(26.0, 27.0, 30.0, 35.0);
    p.drawPath(river);

    // Shadow of the tip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // The shadow is centred at about (20, 31), exactly where the pin's tip ends. It has to be
    // moved together with the tip, or the pin will seem to float.
    p.drawEllipse(QRectF(16.5, 29.8, 7.0, 2.6));

    // Pin.
    QPainterPath head;
    // The path starts at the tip and goes up the left side, over the top and down the right,
    // mirrored about x = 20.
    head.moveTo(20.0, 31.0);
    head.cubicTo(17.0, 25.5, 10.5, 20.0, 10.5, 13.0);
    head.cubicTo(10.5, 7.5, 14.8, 3.2, 20.0, 3.2);
    head.cubicTo(25.2, 3.2, 29.5, 7.5, 29.5, 13.0);
    head.cubicTo(29.5, 20.0, 23.0, 25.5, 20.0, 31.0);
    head.closeSubpath();
    // The light centre lies up and to the left of the head's middle, so the colour darkens towards
    // the lower right and the head looks round.
    QRadialGradient paint(QPointF(16.5, 9.0), 16.0);
    paint.setColorAt(0.0, pin.lighter(160));
    paint.setColorAt(0.5, pin);
    paint.setColorAt(1.0, pin.darker(150));
    p.setBrush(paint);
    p.setPen(QPen(pin.darker(190), 0.9));
    p.drawPath(head);
    p.setBrush(Qt::white);
    p.setPen(QPen(pin.darker(160), 0.6));
    p.drawEllipse(QPointF(20.0, 12.8), 4.0, 4.0);
}

// A sun behind a cloud, in a 40 x 40 box.
void DrawWeather(QPainter& p) {
    const QPointF sun(25.0, 14.0);
    p.setPen(QPen(QColor(0xF5, 0xA6, 0x23), 1.8, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        // Eight rays stand 45 degrees apart, the first pointing right. They run from 10 to 13
        // units from the centre while the disc has a radius of 7.5, so a gap stays between them.
        // The cloud is painted later and covers what it overlaps.
        const double ang = i * M_PI / 4.0;
        p.drawLine(QPointF(sun.x() + 10.0 * std::cos(ang), sun.y() + 10.0 * std::sin(ang)),
                   QPointF(sun.x() + 13.0 * std::cos(ang), sun.y() + 13.0 * std::sin(ang)));
    }
    QRadialGradient disc(QPointF(23.0, 11.5), 9.5);
    disc.setColorAt(0.0, QColor(0xFF, 0xF3, 0x9C));
    disc.setColorAt(1.0, QColor(0xFF, 0xB3, 0x1A));
    p.setBrush(disc);
    p.setPen(QPen(QColor(0xE0, 0x8A, 0x00), 0.8));
    p.drawEllipse(sun, 7.5, 7.5);

    QPainterPath cloud;
    const double puffs[][3] = {{12.0, 26.0, 6.8}, {19.5, 22.0, 8.0}, {27.5, 26.5, 6.2}};
    for (const auto& f : puffs) {
        QPainterPath one;
        one.addEllipse(QPointF(f[0], f[1]), f[2], f[2]);
        // The circles are merged into one path so that the outline pen follows the outside of the
        // cloud. Drawn one by one, they would show their arcs inside it as well.
        cloud = cloud.united(one);
    }
    QPainterPath base;
    // The lowest circles end at 32.8 and 32.7. This bar reaches 33 and fills the notches between
    // them, which gives the cloud a level underside.
    base.addRoundedRect(QRectF(6.0, 25.0, 27.5, 8.0), 4.0, 4.0);
    cloud = cloud.united(base);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x60, 0x90, 45));
    // The shadow is the same merged path moved by a small offset. It is a single shape, so its
    // transparent colour does not add up where the circles overlap.
    p.drawPath(cloud.translated(0.8, 1.2));
    QLinearGradient white(0, 14, 0, 34);
    white.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    white.setColorAt(1.0, QColor(0xC9, 0xDD, 0xEE));
    p.setBrush(white);
    p.setPen(QPen(QColor(0x7E, 0xA2, 0xC4), 0.9));
    p.drawPath(cloud);
}

// A warning sign with a spanner in front of its lower right corner, in a
// 40 x 40 box.
void DrawRecall(QPainter& p) {
    // Triangle.
    QPainterPath tri;
    tri.moveTo(17.0, 5.0);
    tri.lineTo(31.5, 30.0);
    tri.lineTo(2.5, 30.0);
    tri.closeSubpath();
    QPainterPathStroker round;
    round.setWidth(3.0);
    round.setJoinStyle(Qt::RoundJoin);
    // A stroke 3 wide along the triangle's edge adds 1.5 outside it, with rounded corners. Joined
    // with the triangle and simplified, it is one solid sign without inner lines, and its bottom
    // edge moves from y = 30 to 31.5.
    QPainterPath sign = tri.united(round.createStroke(tri)).simplified();
    QLinearGradient yellow(0, 4, 0, 31);
    yellow.setColorAt(0.0, QColor(0xFF, 0xE0, 0x66));
    yellow.setColorAt(1.0, QColor(0xF5, 0xB0, 0x0A));
    p.setBrush(yellow);
    p.setPen(QPen(QColor(0x33, 0x2A, 0x10), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(sign);
    // Exclamation mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x26, 0x22, 0x1A));
    QPainterPath bar;
    bar.moveTo(15.4, 12.5);
    bar.lineTo(18.6, 12.5);
    bar.lineTo(17.8, 22.5);
    bar.lineTo(16.2, 22.5);
    bar.closeSubpath();
    p.drawPath(bar);
    // The bar and the dot of the mark share x = 17 as their middle, which is also the x of the
    // triangle's top.
    p.drawEllipse(QPointF(17.0, 26.0), 1.7, 1.7);

    // Spanner, head up and to the right.
    p.save();
    // The spanner is built along the x axis around its own origin, then turned and moved into
    // place. Points pass through the later call first, so the rotation happens before the move. A
    // negative angle turns anticlockwise here and raises the head at the positive end.
    p.translate(29.0, 27.0);
    p.rotate(-55);
    QPainterPath spanner, head;
    spanner.addRoundedRect(QRectF(-10.0, -1.9, 17.0, 3.8), 1.9, 1.9);
    head.addEllipse(QPointF(8.0, 0.0), 4.6, 4.6);
    spanner = spanner.united(head);
    QPainterPath jaw;
    jaw.addRect(QRectF(8.6, -1.9, 5.0, 3.8));
    // The jaw is cut out of the merged shape as a rectangle that starts at 8.6, inside the head,
    // and reaches 13.6, beyond its edge at 12.6. It must pass that edge, or a thin closed rim
    // would remain in front of the opening.
    spanner = spanner.subtracted(jaw);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawPath(spanner.translated(0.6, 0.9));
    QLinearGradient steel(0, -4.6, 0, 4.6);
    steel.setColorAt(0.0, QColor(0xEE, 0xF1, 0xF4));
    steel.setColorAt(1.0, QColor(0x7D, 0x87, 0x92));
    p.setBrush(steel);
    p.setPen(QPen(QColor(0x3A, 0x42, 0x4C), 0.9));
    p.drawPath(spanner);
    // Takes back the move and the rotation, which would otherwise apply to whatever the caller
    // draws next.
    p.restore();
}

// A road running to the horizon through fields, in a 40 x 40 box (round).
void DrawRoad(QPainter& p) {
    QPainterPath disc;
    disc.addEllipse(QPointF(20, 20), 18.5, 18.5);
    // The saved state limits the clip to the landscape. The rim is drawn after the restore because
    // half of its pen lies outside the circle and would be cut away by the clip.
    p.save();
    p.setClipPath(disc);
    QLinearGradient sky(0, 1, 0, 17);
    sky.setColorAt(0.0, QColor(0x6C, 0xB4, 0xEE));
    sky.setColorAt(1.0, QColor(0xD9, 0xEE, 0xFB));
    // The rectangles of sky and field may cover the whole box width, as the clip trims them to the
    // circle. The field starts at 16.5 and the sky ends at 17, so no gap can show at the horizon.
    p.fillRect(QRectF(0, 0, 40, 17), sky);
    // Far hills.
    QPainterPath hills;
    hills.moveTo(0, 17.5);
    hills.quadTo(8, 11.5, 15, 16.0);
    hills.quadTo(24, 10.5, 40, 16.5);
    hills.lineTo(40, 18);
    hills.lineTo(0, 18);
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7F, 0xA8, 0x6A));
    p.drawPath(hills);
    QLinearGradient field(0, 16, 0, 40);
    field.setColorAt(0.0, QColor(0x8C, 0xC6, 0x4E));
    field.setColorAt(1.0, QColor(0x4E, 0x93, 0x2C));
    p.fillRect(QRectF(0, 16.5, 40, 24), field);
    // Road.
    QPolygonF road;
    // The road narrows from 30 units at the bottom to 2 at the horizon, which gives the depth. The
    // white edge lines below follow the same two slanted sides.
    road << QPointF(19.0, 16.5) << QPointF(21.0, 16.5) << QPointF(35.0, 40.0) << QPointF(5.0, 40.0);
    p.setBrush(QColor(0x4B, 0x4F, 0x55));
    p.drawPolygon(road);
    p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 0.8));
    p.drawLine(QPointF(19.0, 16.5), QPointF(5.8, 38.5));
    p.drawLine(QPointF(21.0, 16.5), QPointF(34.2, 38.5));
    // Centre dashes, larger towards the viewer.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xD5, 0x4F));
    const double dash[][2] = {{17.5, 19.0}, {20.5, 23.0}, {25.0, 29.0}, {31.5, 37.5}};
    for (const auto& d : dash) {
        // Half the width of a dash grows by 0.05 for each unit below the horizon at 16.5: at y =
        // 17.5 it is 0.3 and at 37.5 it is 1.3. Top and bottom are computed separately, so a dash
        // is a trapezoid that narrows with the road.
        const double w0 = 0.25 + (d[0] - 16.5) * 0.05, w1 = 0.25 + (d[1] - 16.5) * 0.05;
        QPolygonF seg;
        seg << QPointF(20 - w0, d[0]) << QPointF(20 + w0, d[0]) << QPointF(20 + w1, d[1]) << QPointF(20 - w1, d[1]);
        p.drawPolygon(seg);
    }
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x2E, 0x5E, 0x2A), 1.0));
    p.drawEllipse(QPointF(20, 20), 18.5, 18.5);
}

// A police shield with a traffic light on it, in a 40 x 40 box.
void DrawShieldLight(QPainter& p) {
    QPainterPath shield;
    // The shield is mirrored about x = 20 and runs clockwise from the middle of its top edge. Its
    // lower sides are curves that meet in the point at y = 38.
    shield.moveTo(20.0, 2.0);
    shield.cubicTo(25.0, 4.8, 30.5, 6.0, 35.5, 6.0);
    shield.lineTo(35.5, 18.0);
    shield.cubicTo(35.5, 28.0, 28.5, 34.5, 20.0, 38.0);
    shield.cubicTo(11.5, 34.5, 4.5, 28.0, 4.5, 18.0);
    shield.lineTo(4.5, 6.0);
    shield.cubicTo(9.5, 6.0, 15.0, 4.8, 20.0, 2.0);
    shield.closeSubpath();
    QLinearGradient blue(0, 2, 0, 38);
    blue.setColorAt(0.0, QColor(0x3C, 0x6F, 0xD1));
    blue.setColorAt(1.0, QColor(0x12, 0x2E, 0x72));
    p.setBrush(blue);
    p.setPen(QPen(QColor(0xE3, 0xB8, 0x3C), 1.8));
    p.drawPath(shield);

    // Traffic light.
    QLinearGradient housing(13.5, 0, 26.5, 0);
    housing.setColorAt(0.0, QColor(0x4A, 0x4E, 0x55));
    housing.setColorAt(1.0, QColor(0x17, 0x19, 0x1C));
    p.setBrush(housing);
    p.setPen(QPen(QColor(0x0A, 0x0A, 0x0C), 0.7));
    p.drawRoundedRect(QRectF(14.0, 8.0, 12.0, 25.0), 3.0, 3.0);
    const QColor lamps[3] = {QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0xC1, 0x07), QColor(0x34, 0xD0, 0x58)};
    for (int i = 0; i < 3; ++i) {
        // The lamps sit at y = 12.6, 20.5 and 28.4. The middle one is the centre of the housing,
        // which spans 8 to 33, and the spacing of 7.9 leaves 2.1 between lamps with a radius of
        // 2.9.
        const QPointF c(20.0, 12.6 + i * 7.9);
        QRadialGradient glow(QPointF(c.x() - 0.8, c.y() - 0.8), 3.4);
        glow.setColorAt(0.0, lamps[i].lighter(160));
        glow.setColorAt(1.0, lamps[i]);
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c, 2.9, 2.9);
    }
}

// ---------------------------------------------------------------------------
// Link pictures.

enum class Emblem { ShieldLight, CarSedan, CarSuv, CarFront, CarSports, PumpA, PumpB, PinA, PinB, Recall, Weather, Road };

// One row holds what a link picture needs, and the number ties its uses together: it names the PNG
// file, the row of links.txt and the place on the mock-up. Numbers must be unique, because two
// equal ones would write the same file.
struct LinkSite {
    int number;               // the picture box it belongs to: 图片框<number>
    const char16_t* name;     // the site's name, large
    const char16_t* subtitle; // the full name of the service, small; may be empty
    const char* address;      // the web address that the picture opens
    // Written as plain red, green and blue without an alpha byte. The QColor made from it is
    // opaque, because that constructor ignores the alpha part.
    QRgb colour;              // the picture's own colour
    Emblem emblem;
    bool darkText;            // dark text on a light colour
};

// The images are made in this order and WriteReview pairs image i with row i, so the rows must not
// be reordered between the two. The overview page there is sized for twelve pictures, and a
// further row would also need more space on it.
const LinkSite kSites[] = {
    {2, u"交管12123", u"交通安全综合服务管理平台", "https://gab.122.gov.cn/", 0x1B4596, Emblem::ShieldLight, false},
    {3, u"汽车之家", u"", "https://www.autohome.com.cn/", 0x1E88E5, Emblem::CarSedan, false},
    {4, u"易车网", u"", "https://www.yiche.com/", 0x6A3CA5, Emblem::CarSuv, false},
    {5, u"懂车帝", u"", "https://www.dongchedi.com/", 0xF2B90F, Emblem::CarFront, true},
    {6, u"太平洋汽车", u"", "https://www.pcauto.com.cn/", 0x00897B, Emblem::CarSports, false},
    {7, u"中国石化", u"", "https://www.sinopec.com/", 0xEE6C1A, Emblem::PumpA, false},
    {8, u"中国石油", u"", "https://www.petrochina.com.cn/", 0xC0262D, Emblem::PumpB, false},
    {9, u"高德地图", u"", "https://www.amap.com/", 0x6FAE3A, Emblem::PinA, false},
    {10, u"百度地图", u"", "https://map.baidu.com/", 0xC2185B, Emblem::PinB, false},
    {11, u"缺陷产品召回", u"国家市场监督管理总局缺陷产品管理中心", "https://www.dpac.org.cn/", 0x3D4B59, Emblem::Recall, false},
    {12, u"中国天气网", u"", "https://www.weather.com.cn/", 0x1AA6D8, Emblem::Weather, false},
    {13, u"交通运输部", u"", "https://www.mot.gov.cn/", 0x2E7D32, Emblem::Road, false},
};

// The address as printed under the name: without the scheme and the final slash.
QString ShownAddress(const char* address) {
    QString a = QString::fromLatin1(address);
    // Eight is the length of the https prefix with its colon and slashes. An address with another
    // scheme would be printed in full, and a path within the address is kept because just one
    // final slash is removed.
    if (a.startsWith(QLatin1String("https://"))) a = a.mid(8);
    if (a.endsWith(QLatin1Char('/'))) a.chop(1);
    return a;
}

// The painter must already stand at the upper left corner of a 40 x 40 box. Some emblems are
// painted in the site's own colour, while others have fixed colours and take no notice of it.
void DrawEmblem(QPainter& p, const LinkSite& site) {
    const QColor c(site.colour);
    switch (site.emblem) {
    case Emblem::ShieldLight: DrawShieldLight(p); break;
    case Emblem::CarSedan: DrawCarSide(p, c, CarShape::Sedan); break;
    case Emblem::CarSuv: DrawCarSide(p, c, CarShape::Suv); break;
    case Emblem::CarSports: DrawCarSide(p, c, CarShape::Sports); break;
    case Emblem::CarFront:
        p.save();
        p.translate(2.5, 3.0);
        // The front view is made for a box of 32 units. Scaled by 35/32 it becomes 35 wide, and
        // the offset of 2.5 centres it in the 40 units of the other emblems. The save and restore
        // keep this scale away from later drawing.
        p.scale(35.0 / 32.0, 35.0 / 32.0);
        // The car has a fixed, deeper yellow instead of the site's colour c, which the other car
        // emblems use for the body.
        DrawCarFront(p, QColor(0xE0, 0x9A, 0x00));
        p.restore();
        break;
    case Emblem::PumpA: DrawFuelPump(p, c, QColor(0x1F, 0x4E, 0x9C)); break;
    case Emblem::PumpB: DrawFuelPump(p, c, QColor(0xF6, 0xC3, 0x1C)); break;
    case Emblem::PinA: DrawMapPin(p, QColor(0x1F, 0x7A, 0xE0)); break;
    case Emblem::PinB: DrawMapPin(p, c); break;
    case Emblem::Recall: DrawRecall(p); break;
    case Emblem::Weather: DrawWeather(p); break;
    case Emblem::Road: DrawRoad(p); break;
    }
}

// Layers the card from back to front: ground, ornaments and gloss, frame, medallion with emblem,
// and the texts on top. The corners outside the rounded card stay transparent. Every size below
// assumes the card of 250 x 62 pixels.
QImage DrawLink(const LinkSite& site) {
    const int W = 250, H = 62;
    QImage img = NewImage(W, H, true);
    QPainter p(&img);
    Prepare(p);
    const QColor base(site.colour);
    // The half-pixel inset puts the middle of the one-pixel frame on pixel centres, so the line
    // fills one row of pixels instead of smearing over two. The frame then touches the edge of the
    // image without being cut.
    const QRectF card(0.5, 0.5, W - 1.0, H - 1.0);
    QPainterPath shape;
    shape.addRoundedRect(card, 9, 9);

    // Ground: the site's colour, lighter at the top.
    QLinearGradient ground(0, 0, 0, H);
    // The shades are computed from the site's colour, so a new row in the table needs no gradient
    // of its own. The pure colour sits at 55 percent of the height, a little below the middle.
    ground.setColorAt(0.0, base.lighter(132));
    ground.setColorAt(0.55, base);
    ground.setColorAt(1.0, base.darker(122));
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawPath(shape);

    // Banner ornaments: soft rings and slanted bands towards the right.
    p.save();
    // Rings, bands, gloss and bottom edge are drawn larger than the card and trimmed by this clip.
    // Without it they would fill the transparent corners.
    p.setClipPath(shape);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 26), 7));
    p.drawEllipse(QPointF(236, 6), 30, 30);
    p.setPen(QPen(QColor(255, 255, 255, 18), 4));
    p.drawEllipse(QPointF(236, 6), 46, 46);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        QPolygonF band;
        // The three bands start at x = 176, 193 and 210. Each is 8 wide and leans 22 pixels to the
        // right at its top, and their alpha rises from 14 to 22, so the pattern gets slightly
        // stronger towards the right.
        const double x = 176 + i * 17;
        band << QPointF(x + 22, 0) << QPointF(x + 30, 0) << QPointF(x + 8, H) << QPointF(x, H);
        p.setBrush(QColor(255, 255, 255, 14 + i * 4));
        p.drawPolygon(band);
    }
    // Gloss on the upper half.
    QLinearGradient gloss(0, 0, 0, H * 0.5);
    // The white fades from alpha 90 at the top to 0 at y = 31, where the rectangle ends too, so no
    // edge shows across the middle of the card.
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawRect(QRectF(0, 0, W, H * 0.5));
    // Ribbon edge at the bottom.
    p.setBrush(QColor(0, 0, 0, 34));
    p.drawRect(QRectF(0, H - 5, W, 5));
    p.restore();

    // Frame.
    p.setBrush(Qt::NoBrush);
    // The frame follows the restore on purpose: its pen is centred on the card's outline, and the
    // clip would have cut off the outer half.
    p.setPen(QPen(base.darker(150), 1.0));
    p.drawPath(shape);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    // A second, light line runs 1.2 pixels inside the frame, with a slightly smaller corner radius
    // so that it stays parallel to it.
    p.drawRoundedRect(card.adjusted(1.2, 1.2, -1.2, -1.2), 8, 8);

    // Medallion for the emblem.
    const QPointF centre(32.0, 30.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 55));
    p.drawEllipse(centre + QPointF(0.8, 1.6), 24.5, 24.5);
    QRadialGradient medal(centre + QPointF(-7, -8), 32);
    medal.setColorAt(0.0, QColor(255, 255, 255));
    medal.setColorAt(1.0, QColor(0xE4, 0xE9, 0xEF));
    p.setBrush(medal);
    p.setPen(QPen(base.darker(135), 1.2));
    // With a radius of 24 around x = 32 the medallion covers x = 8 to 56. The text column starts
    // at 64, which leaves a gap of 8 pixels.
    p.drawEllipse(centre, 24.0, 24.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(WithAlpha(base, 110), 1.0));
    p.drawEllipse(centre, 21.8, 21.8);

    p.save();
    // Puts the centre of the 40-unit emblem box on the medallion's centre, so the box starts at
    // (12, 10). Its corners lie about 28 units from the centre, outside the radius of 24, so a new
    // emblem should keep out of them.
    p.translate(centre.x() - 20.0, centre.y() - 20.0);
    DrawEmblem(p, site);
    p.restore();

    // Texts.
    const QColor ink = site.darkText ? QColor(0x3A, 0x28, 0x00) : QColor(255, 255, 255);
    const QColor shade = site.darkText ? QColor(255, 255, 255, 130) : QColor(0, 0, 0, 110);
    // The name and the address have 250 - 64 - 10 = 176 pixels. The subtitle is allowed 183, since
    // it is the longest text in the smallest Chinese font.
    const double left = 64.0, width = W - left - 10.0;
    const QString name = Text(site.name);
    const QString subtitle = Text(site.subtitle);
    const QString address = ShownAddress(site.address);
    const bool hasSub = !subtitle.isEmpty();

    // A subtitle takes room, so the name then starts at 19 pixels instead of 23. The baselines and
    // the rule further down depend on the same flag, which keeps two-line and three-line cards
    // balanced.
    const QFont nameFont = FitFont(kCjkFace, hasSub ? 19 : 23, 12, true, name, width);
    const QFont subFont = FitFont(kCjkFace, 11, 9, false, subtitle, W - left - 3.0);
    const QFont addrFont = FitFont(kLatinFace, 10, 7, false, address, width);
    const double nameBase = hasSub ? 22.0 : 28.5;

    // The y value is the baseline of the text, as drawText with a point expects. The shadow is
    // drawn first, one pixel to the right and below, so that the ink covers it where both overlap.
    auto shadowed = [&](const QFont& f, double y, const QString& s, const QColor& colour) {
        p.setFont(f);
        p.setPen(shade);
        p.drawText(QPointF(left + 1.0, y + 1.0), s);
        p.setPen(colour);
        p.drawText(QPointF(left, y), s);
    };
    shadowed(nameFont, nameBase, name, ink);
    if (hasSub) shadowed(subFont, 37.0, subtitle, ink);

    // Rule and address.
    const double ruleY = hasSub ? 41.5 : 36.5;
    // The pen is filled with a gradient that fades to transparent at x = 238, so the line ends
    // softly before the right edge of the card.
    QLinearGradient rule(left, 0, W - 12, 0);
    rule.setColorAt(0.0, WithAlpha(ink, 170));
    rule.setColorAt(1.0, WithAlpha(ink, 0));
    p.setPen(QPen(QBrush(rule), 1.0));
    p.drawLine(QPointF(left, ruleY), QPointF(W - 12, ruleY));
    shadowed(addrFont, hasSub ? 52.5 : 50.5, address, WithAlpha(ink, 235));
    // Finishes painting before the image is returned, as the painter would otherwise still be
    // attached to it at that moment.
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// Title banner: sky over the sea, pagoda and arched bridge on the left, a
// sailboat on the right; the middle stays open for the program's title.

void DrawCloud(QPainter& p, double x, double y, double s, int alpha) {
    // Each row is one ellipse: the offset of its centre from (x, y) and its two radii, all
    // multiplied by s. The size of the cloud therefore changes without changing its form.
    const double parts[][4] = {{0, 0, 26, 11}, {-20, 4, 18, 8}, {22, 3, 20, 8.5}, {-4, -7, 15, 9}, {12, -4, 12, 8}};
    QPainterPath c;
    for (const auto& e : parts) {
        QPainterPath one;
        one.addEllipse(QPointF(x + e[0] * s, y + e[1] * s), e[2] * s, e[3] * s);
        c = c.united(one);
    }
    // Flat underside.
    QPainterPath below;
    below.addRect(QRectF(x - 60 * s, y + 7 * s, 120 * s, 20 * s));
    // The lowest ellipses reach about 12 units below y, and cutting at 7 levels them. The
    // rectangle is 120 units wide while the cloud spans from -38 to 42, so the cut passes through
    // its full width.
    c = c.subtracted(below);
    QLinearGradient g(0, y - 16 * s, 0, y + 7 * s);
    g.setColorAt(0.0, QColor(255, 255, 255, alpha));
    // The underside gets three quarters of the given alpha in whole numbers, for example 157 for
    // 210, so the cloud thins out downwards.
    g.setColorAt(1.0, QColor(0xE4, 0xEF, 0xF9, alpha * 3 / 4));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(c);
}

// Builds the tower upwards from the ground line baseY. The variable y holds the top of what stands
// so far and shrinks with every part, so the order of the steps in the loop fixes where each part
// lands.
void DrawPagoda(QPainter& p, double cx, double baseY) {
    const int tiers = 7;
    const double wallH = 4.4, roofH = 3.4, overlap = 0.9;
    const QColor wall(0xF1, 0xE4, 0xC8), wallShade(0xCF, 0xBC, 0x98), roof(0x6E, 0x2B, 0x22), roofLight(0x9A, 0x44, 0x34);
    // Plinth.
    p.setPen(QPen(QColor(0x7A, 0x6E, 0x5C), 0.6));
    p.setBrush(QColor(0xC9, 0xBF, 0xAE));
    p.drawRect(QRectF(cx - 17, baseY - 3, 34, 3));
    double y = baseY - 3;
    for (int i = 0; i < tiers; ++i) {
        // The half width falls by 1.15 per storey, from 11.5 at the ground to 4.6 at the seventh.
        // Doors, windows and eaves are placed from it and narrow along with the walls.
        const double half = 11.5 - i * 1.15;
        // The ground storey is 1.6 taller than the rest: 6.0 against 4.4.
        const double h = (i == 0 ? wallH + 1.6 : wallH);
        // Wall of the storey.
        QLinearGradient g(cx - half, 0, cx + half, 0);
        g.setColorAt(0.0, wall);
        g.setColorAt(1.0, wallShade);
        p.setBrush(g);
        p.setPen(QPen(QColor(0x8A, 0x76, 0x58), 0.5));
        p.drawRect(QRectF(cx - half, y - h, half * 2, h));
        // Doorway and windows.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4A, 0x2E, 0x22));
        p.drawRoundedRect(QRectF(cx - 1.4, y - h + 1.0, 2.8, h - 1.0), 1.2, 1.2);
        // Side windows need a half width above 7. That holds for the four lowest storeys, down to
        // 8.05; the fifth has 6.9 and shows just its door.
        if (half > 7) {
            p.drawRect(QRectF(cx - half + 2.2, y - h + 1.3, 1.4, h - 2.2));
            p.drawRect(QRectF(cx + half - 3.6, y - h + 1.3, 1.4, h - 2.2));
        }
        // From here y is the upper edge of the wall. The roof is drawn relative to it, hanging
        // slightly over the wall and rising above it.
        y -= h;
        // Eaves with upturned tips.
        const double eave = half + 4.5;
        QPainterPath r;
        // The path starts at the left tip, which is raised 2.6 above the wall's top and lies
        // outside the eave. It runs along the lower edge to the right tip and returns over the
        // roof's upper edge, mirrored about cx.
        r.moveTo(cx - eave - 1.5, y - 2.6);
        r.quadTo(cx - eave + 1.0, y + 0.3, cx - eave + 4.0, y + 0.3);
        r.lineTo(cx + eave - 4.0, y + 0.3);
        r.quadTo(cx + eave - 1.0, y + 0.3, cx + eave + 1.5, y - 2.6);
        r.quadTo(cx + eave - 2.0, y - 1.8, cx + half - 1.0, y - roofH);
        r.lineTo(cx - half + 1.0, y - roofH);
        r.quadTo(cx - eave + 2.0, y - 1.8, cx - eave - 1.5, y - 2.6);
        r.closeSubpath();
        QLinearGradient rg(0, y - roofH, 0, y + 0.3);
        rg.setColorAt(0.0, roofLight);
        rg.setColorAt(1.0, roof);
        p.setBrush(rg);
        p.setPen(QPen(QColor(0x3E, 0x16, 0x10), 0.5));
        p.drawPath(r);
        // The next wall starts 0.9 below the top of this roof, so one storey moves y up by 2.5
        // beyond its wall height. That overlap keeps the sky from showing between roof and wall.
        y -= roofH - overlap;
    }
    // Spire with its rings.
    p.setPen(QPen(QColor(0x5A, 0x3A, 0x20), 1.1));
    p.drawLine(QPointF(cx, y), QPointF(cx, y - 9));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC8, 0x9B, 0x3C));
    // The three rings get smaller towards the top, with half widths of 1.8, 1.45 and 1.1, and
    // stand 2.3 apart.
    for (int k = 0; k < 3; ++k) p.drawEllipse(QPointF(cx, y - 2.2 - k * 2.3), 1.8 - k * 0.35, 0.8);
    p.drawEllipse(QPointF(cx, y - 9.3), 1.1, 1.1);
}

// The two x values are the ends of the bridge, waterY is the line it stands on, and rise steers
// the height of the arch. Widths are shares of the span, but the banks' height of 10 and the
// thickness over the arch are fixed.
void DrawBridge(QPainter& p, double x0, double x1, double waterY, double rise) {
    const double mid = (x0 + x1) / 2.0, span = x1 - x0;
    const double deckY = waterY - rise;          // height of the deck at the crown
    const double endY = waterY - 10.0;           // height of the deck at the banks
    const double archHalf = span * 0.30, archTop = deckY + 9.0;
    const QColor stone(0xDA, 0xD3, 0xC3), stoneDark(0x9C, 0x92, 0x80);

    QPainterPath body;
    body.moveTo(x0, waterY);
    body.lineTo(x0, endY);
    // The curve does not reach its control points: a cubic with level ends gets three quarters of
    // the way. With ends at y = 94 and control points at 53, as in the banner, the deck peaks at
    // 63.25.
    body.cubicTo(x0 + span * 0.28, deckY - 1.0, x1 - span * 0.28, deckY - 1.0, x1, endY);
    body.lineTo(x1, waterY);
    body.closeSubpath();
    QPainterPath arch;
    arch.moveTo(mid - archHalf, waterY + 0.5);
    // The arch follows the same rule. In the banner its ends lie at 104.5 and its control points
    // at 59, so it peaks at about 70.4 and leaves some 7 pixels of stone below the deck. It starts
    // half a pixel under the water line so that no stone edge remains there.
    arch.cubicTo(mid - archHalf, archTop - 4.0, mid + archHalf, archTop - 4.0, mid + archHalf, waterY + 0.5);
    arch.closeSubpath();
    // Small flood arches in the spandrels.
    QPainterPath small;
    for (int side : {-1, 1}) {
        // The openings stand outside the main arch by 7.5 percent of the span. For a span of 240
        // that is 72 + 18 = 90 pixels from the middle on either side.
        const double c = mid + side * (archHalf + span * 0.075);
        const double w = span * 0.035;
        small.addEllipse(QPointF(c, waterY - rise * 0.42), w, w * 1.2);
    }
    // The openings are cut out of the stone rather than painted over it, so whatever lies behind
    // the bridge shows through them, in the reflection too.
    QPainterPath stoneWork = body.subtracted(arch).subtracted(small);

    // Reflection first, below the water line.
    p.save();
    p.setClipRect(QRectF(x0 - 10, waterY, span + 20, 60));
    // Together with the negative scale this maps y to 2 * waterY - y, which mirrors the bridge at
    // the water line: a point 10 above it lands 10 below. The clip was set before the flip, so it
    // still means the area under the line.
    p.translate(0, 2 * waterY);
    p.scale(1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xF0, 0xF6, 70));
    p.drawPath(stoneWork);
    p.restore();

    QLinearGradient g(0, deckY, 0, waterY);
    g.setColorAt(0.0, stone.lighter(106));
    g.setColorAt(1.0, stone.darker(112));
    p.setBrush(g);
    p.setPen(QPen(stoneDark, 0.8));
    p.drawPath(stoneWork);
    // Voussoir ring around the main arch.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(stoneDark, 0.7));
    QPainterPath ring;
    ring.moveTo(mid - archHalf - 4, waterY);
    ring.cubicTo(mid - archHalf - 4, archTop - 10.0, mid + archHalf + 4, archTop - 10.0, mid + archHalf + 4, waterY);
    // The ring is the arch's curve moved outwards by 4 at the feet and raised above it.
    // Intersecting it with the body keeps just the part that lies within the stone outline.
    p.drawPath(ring.intersected(body));
    // Parapet: rail and posts following the deck.
    QPainterPath rail;
    rail.moveTo(x0, endY - 4.0);
    // The same curve as the deck, 4 pixels higher. Rail and deck must be changed together, because
    // the posts join points at equal shares of both lengths.
    rail.cubicTo(x0 + span * 0.28, deckY - 5.0, x1 - span * 0.28, deckY - 5.0, x1, endY - 4.0);
    p.setPen(QPen(QColor(0x8E, 0x84, 0x72), 1.4));
    p.drawPath(rail);
    QPainterPath deck;
    deck.moveTo(x0, endY);
    deck.cubicTo(x0 + span * 0.28, deckY - 1.0, x1 - span * 0.28, deckY - 1.0, x1, endY);
    p.setPen(QPen(QColor(0x8E, 0x84, 0x72), 0.9));
    for (int i = 0; i <= 16; ++i) {
        const double t = i / 16.0;
        // The two curves have the same form, so equal shares of their lengths lie exactly above
        // each other and the 17 posts stand upright.
        const QPointF a = deck.pointAtPercent(t), b = rail.pointAtPercent(t);
        p.drawLine(a, b);
    }
    p.drawPath(deck);
}

// The point (x, waterY) is where the mast's line meets the water. The boat spans from x - 36 to x
// + 40 and rises 86 above the water, before the scale the caller may have set.
void DrawSailboat(QPainter& p, double x, double waterY) {
    // Reflection.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(QColor(255, 255, 255, 60 - i * 10));
        // Each of the five bars is 6 narrower than the one above and starts 3 further right, so
        // they stay centred while they shrink and fade with the distance from the hull.
        p.drawRoundedRect(QRectF(x - 26 + i * 3, waterY + 3 + i * 3.2, 50 - i * 6, 1.6), 0.8, 0.8);
    }
    // Hull.
    QPainterPath hull;
    // The hull dips 1.5 below the water line, so it seems to lie in the water and not on top of
    // it.
    hull.moveTo(x - 36, waterY - 8);
    hull.lineTo(x + 40, waterY - 8);
    hull.quadTo(x + 32, waterY + 1, x + 22, waterY + 1.5);
    hull.lineTo(x - 26, waterY + 1.5);
    hull.quadTo(x - 32, waterY - 1, x - 36, waterY - 8);
    hull.closeSubpath();
    QLinearGradient hg(0, waterY - 8, 0, waterY + 2);
    hg.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    hg.setColorAt(1.0, QColor(0xC6, 0xD2, 0xDE));
    p.setBrush(hg);
    p.setPen(QPen(QColor(0x5C, 0x6C, 0x7E), 0.8));
    p.drawPath(hull);
    p.setPen(QPen(QColor(0x1F, 0x4E, 0x8C), 1.6));
    p.drawLine(QPointF(x - 34, waterY - 6.2), QPointF(x + 37.5, waterY - 6.2));
    // Mast and boom.
    p.setPen(QPen(QColor(0x6A, 0x5A, 0x48), 1.4));
    p.drawLine(QPointF(x, waterY - 8), QPointF(x, waterY - 86));
    p.drawLine(QPointF(x, waterY - 14), QPointF(x + 33, waterY - 14));
    // Mainsail.
    QPainterPath main;
    main.moveTo(x + 1.5, waterY - 84);
    main.quadTo(x + 22, waterY - 46, x + 33, waterY - 15.5);
    main.lineTo(x + 1.5, waterY - 15.5);
    main.closeSubpath();
    QLinearGradient mg(x, 0, x + 33, 0);
    mg.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    mg.setColorAt(1.0, QColor(0xDD, 0xE6, 0xEE));
    p.setBrush(mg);
    p.setPen(QPen(QColor(0x8D, 0x9C, 0xAB), 0.8));
    p.drawPath(main);
    // Jib.
    QPainterPath jib;
    jib.moveTo(x - 1.5, waterY - 80);
    jib.quadTo(x - 16, waterY - 42, x - 33, waterY - 10);
    jib.lineTo(x - 1.5, waterY - 10);
    jib.closeSubpath();
    QLinearGradient jg(x - 33, 0, x, 0);
    jg.setColorAt(0.0, QColor(0xE4, 0xEB, 0xF2));
    jg.setColorAt(1.0, QColor(0xFF, 0xFF, 0xFF));
    // Only the brush changes for this sail. The pen set for the mainsail is still active and gives
    // both sails the same outline.
    p.setBrush(jg);
    p.drawPath(jib);
    // Seams across the mainsail.
    p.save();
    // The seams run on to x + 40, past the curved edge of the sail. The clip trims them to the
    // sail, so their ends need no calculation.
    p.setClipPath(main);
    p.setPen(QPen(QColor(0xB8, 0xC4, 0xD0), 0.6));
    for (int i = 1; i <= 3; ++i) {
        // The seams lie 16 apart, at 31.5, 47.5 and 63.5 above the water, counted from the lower
        // edge of the sail.
        const double yy = waterY - 15.5 - i * 16.0;
        p.drawLine(QPointF(x, yy), QPointF(x + 40, yy + 2.0));
    }
    p.restore();
    // Pennant.
    QPolygonF flag;
    flag << QPointF(x, waterY - 86) << QPointF(x + 11, waterY - 83.5) << QPointF(x, waterY - 81);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD8, 0x2A, 0x2A));
    p.drawPolygon(flag);
}

// Two curves meet at (x, y), the bird's body, with both wings rising from it. The scale s also
// changes the pen's width, so a distant gull gets thinner lines; the wings span 12 * s.
void DrawGull(QPainter& p, double x, double y, double s) {
    QPainterPath g;
    g.moveTo(x - 6 * s, y - 1.5 * s);
    g.quadTo(x - 3 * s, y - 4 * s, x, y);
    g.quadTo(x + 3 * s, y - 4 * s, x + 6 * s, y - 1.5 * s);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x4A, 0x5A, 0x6A), 1.1 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(g);
}

// Paints from far to near: sky, clouds, the dark corner, sea and islands, waves, hill and
// buildings, bridge, boat and gulls. Later parts cover earlier ones, so moving a block changes
// what stands in front. The image has no alpha channel, as the scene fills it completely.
QImage DrawBanner() {
    const int W = 1279, H = 122;
    // The sea begins at horizon, and nearWater is the line on which shore, rocks and bridge stand.
    // Most of the scenery is placed relative to these two, but the hill, its path and the trees on
    // it use fixed numbers as well.
    const double horizon = 82.0, nearWater = 104.0;
    QImage img = NewImage(W, H, false);
    QPainter p(&img);
    Prepare(p);

    // Sky: deeper blue at the top, almost white at the horizon.
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0.0, QColor(0x5E, 0x9C, 0xDA));
    sky.setColorAt(0.6, QColor(0xAE, 0xD6, 0xF4));
    sky.setColorAt(1.0, QColor(0xEA, 0xF6, 0xFD));
    // The sky is filled one pixel beyond the horizon, and the sea is painted over that row later.
    // This leaves no white row between the two.
    p.fillRect(QRectF(0, 0, W, horizon + 1), sky);
    // A soft light behind the middle.
    QRadialGradient glow(QPointF(W / 2.0, horizon), 420);
    glow.setColorAt(0.0, QColor(255, 255, 240, 80));
    glow.setColorAt(1.0, QColor(255, 255, 240, 0));
    p.fillRect(QRectF(0, 0, W, horizon + 1), glow);

    DrawCloud(p, 345, 26, 1.0, 210);
    DrawCloud(p, 560, 14, 0.55, 120);
    DrawCloud(p, 790, 30, 0.75, 170);
    // The clouds come before the dark corner, which is laid over them. One that reaches into it is
    // dimmed with the sky instead of shining through.
    DrawCloud(p, 1205, 70, 0.55, 150);

    // The top right, behind the silver credit line of the window, is a calm
    // evening blue: dark enough for silver text at every window width (the
    // banner is stretched to the window, the line stands 260 pixels from its
    // right edge), with a soft rounded edge into the day sky.
    {
        const QColor top(0x12, 0x2C, 0x58), low(0x1C, 0x3E, 0x72);
        // The radii are the width and height of the dark patch measured from the corner, and inner
        // is the share of that distance within which it stays fully dark. The fade takes place in
        // the remaining 26 percent.
        const double rx = 470.0, ry = 64.0, inner = 0.74;
        // A wider, fainter veil leads the day sky into it.
        const double veilRx = 980.0, veilRy = 86.0, veilInner = 0.25, veilStrength = 0.5;
        auto fade = [](double d, double from) {
            // Gives 1 up to the distance from, 0 at a distance of 1 and beyond, and a smooth
            // S-shaped fall between them. With from = 0.74 the distance 0.87 is half way and gives
            // 0.5. The curve is level at both ends, so no ring shows where the fade starts or
            // stops.
            const double t = std::clamp((d - from) / (1.0 - from), 0.0, 1.0);
            return 1.0 - t * t * (3.0 - 2.0 * t);
        };
        // Fourth powers instead of squares give a contour between an ellipse and a rectangle. On
        // the diagonal it passes through 0.84 of both radii, where an ellipse would pass through
        // 0.71, so the patch fills its corner better.
        auto measure = [](double dx, double dy) { return std::pow(std::pow(dx, 4) + std::pow(dy, 4), 0.25); };
        // The new image is not cleared, which is fine as long as the loops below write every one
        // of its pixels. Its height of 83 rows matches the sky's fill.
        QImage dusk(W, int(horizon) + 1, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < dusk.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(dusk.scanLine(y));
            // Mixes the two blues by height: the upper one at the top, the lower one from row 40
            // downwards. It depends on y alone, so one colour serves the whole row.
            const double v = std::clamp(y / 40.0, 0.0, 1.0);
            const QColor c = QColor::fromRgbF(top.redF() + (low.redF() - top.redF()) * v,
                                              top.greenF() + (low.greenF() - top.greenF()) * v,
                                              top.blueF() + (low.blueF() - top.blueF()) * v);
            for (int x = 0; x < W; ++x) {
                // Distance from the top right corner on a rounded-rectangle
                // measure: 1 on the patch's outer edge.
                const double ex = W - 0.5 - x, ey = y + 0.5;
                // Takes the stronger of the patch and its veil rather than their sum. The alpha
                // thus stays within 1, and the veil, limited to 0.5, shows just where the patch
                // has faded below it.
                const double a = std::max(fade(measure(ex / rx, ey / ry), inner),
                                          veilStrength * fade(measure(ex / veilRx, ey / veilRy), veilInner));
                // The image stores premultiplied colours, so the plain colour must be converted.
                // Stored as it is, it would be blended far too brightly where the alpha is small.
                line[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), int(std::lround(a * 255))));
            }
        }
        p.drawImage(0, 0, dusk);
    }

    // Sea.
    QLinearGradient sea(0, horizon, 0, H);
    sea.setColorAt(0.0, QColor(0x86, 0xBB, 0xE0));
    sea.setColorAt(0.35, QColor(0x5C, 0x9C, 0xCF));
    sea.setColorAt(1.0, QColor(0x2E, 0x6E, 0xAA));
    p.fillRect(QRectF(0, horizon, W, H - horizon), sea);
    // Distant islands on the horizon, faint.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8C, 0xAF, 0xC8, 150));
    QPainterPath isles;
    isles.moveTo(150, horizon + 0.5);
    isles.cubicTo(220, horizon - 18, 300, horizon - 14, 360, horizon - 5);
    isles.cubicTo(400, horizon - 9, 440, horizon - 4, 480, horizon + 0.5);
    isles.closeSubpath();
    // Closing the first island and moving on starts a second outline in the same path, so a single
    // call paints both.
    isles.moveTo(1010, horizon + 0.5);
    isles.cubicTo(1040, horizon - 8, 1080, horizon - 7, 1110, horizon + 0.5);
    isles.closeSubpath();
    p.drawPath(isles);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.0));
    p.drawLine(QPointF(0, horizon + 0.5), QPointF(W, horizon + 0.5));

    // Waves: short light strokes, fewer and fainter in the middle.
    Scatter rnd(20240611u);
    for (int i = 0; i < 300; ++i) {
        // The exponent below 1 moves the values towards 1: 0.5 becomes about 0.57. More strokes
        // therefore lie near the viewer, and y stays between 85 and 121, inside the sea.
        const double y = horizon + 3 + std::pow(rnd.Range(0, 1), 0.8) * (H - horizon - 4);
        const double x = rnd.Range(0, W);
        // Runs from about 0 at the horizon to 1 at the lower edge. Length, alpha and pen width
        // grow with it, so near waves are longer, brighter and thicker.
        const double depth = (y - horizon) / (H - horizon);
        const double len = 5 + depth * 20 * rnd.Range(0.6, 1.2);
        const double middle = std::abs(x - W / 2.0) / (W / 2.0);
        // The second factor is 0.4 in the middle of the banner and 1 at its sides. At half depth
        // that gives an alpha of 23 in the centre and 57 at the edge, which keeps the water behind
        // the title quiet.
        const int alpha = int((30 + depth * 55) * (0.4 + 0.6 * middle));
        QPainterPath w;
        w.moveTo(x - len / 2, y);
        w.quadTo(x, y - 0.5 - depth * 0.8, x + len / 2, y);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, alpha), 0.6 + depth * 0.9, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(w);
    }

    // Left shore with the pagoda hill.
    QPainterPath hill;
    // The outline starts and ends on the lower edge of the image, so closing it runs along that
    // edge and the hill has no visible bottom. Its foot reaches the water at x = 194.
    hill.moveTo(0, H);
    hill.lineTo(0, 72);
    hill.cubicTo(22, 62, 50, 58, 82, 59);
    hill.cubicTo(118, 60, 150, 74, 172, 92);
    hill.cubicTo(180, 98, 186, nearWater - 1, 194, nearWater);
    hill.cubicTo(184, 110, 166, 117, 150, H);
    hill.closeSubpath();
    QLinearGradient hg(0, 58, 0, H);
    hg.setColorAt(0.0, QColor(0x78, 0xAC, 0x58));
    hg.setColorAt(1.0, QColor(0x35, 0x62, 0x2E));
    p.setPen(Qt::NoPen);
    p.setBrush(hg);
    p.drawPath(hill);
    // A path winding down the hill.
    QPainterPath walk;
    walk.moveTo(86, 60);
    walk.cubicTo(100, 70, 70, 84, 96, 96);
    walk.cubicTo(112, 104, 150, 104, 182, 100);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xD8, 0xC8, 0x9C, 170), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(walk);

    // Trees: crowns of a few overlapping leaf clusters.
    auto tree = [&](double x, double y, double r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x5A, 0x42, 0x2A));
        // The trunk is painted before the crown and reaches 0.9 r below y. The leaf clusters hide
        // it down to about 0.72 r, so a short piece stays visible.
        p.drawRect(QRectF(x - r * 0.12, y, r * 0.24, r * 0.9));
        // Each row gives a cluster's offset and radius as shares of r: two at the sides and a
        // larger one above. The upper one is last and therefore lies in front.
        const double blobs[][3] = {{-0.45, 0.15, 0.62}, {0.45, 0.15, 0.62}, {0.0, -0.3, 0.72}};
        for (const auto& b : blobs) {
            const QPointF c0(x + b[0] * r, y + b[1] * r);
            QRadialGradient tg(c0 - QPointF(r * 0.25, r * 0.3), r * b[2] * 1.6);
            tg.setColorAt(0.0, c.lighter(140));
            tg.setColorAt(1.0, c.darker(125));
            p.setBrush(tg);
            p.drawEllipse(c0, r * b[2], r * b[2] * 0.92);
        }
    };
    const QColor leaf(0x3F, 0x7A, 0x34);
    tree(22, 60, 9, leaf.darker(108));
    tree(44, 56, 8, leaf);
    tree(124, 62, 8, leaf.darker(106));
    // The order decides the depth: the trees drawn before this call stand behind the pagoda, those
    // after it in front. On a base of 62 the seven storeys bring the tip of the spire to about y =
    // 0.1, so there is no room for another one.
    DrawPagoda(p, 82, 62);
    tree(60, 62, 6.5, leaf.lighter(112));
    tree(106, 64, 7, leaf.lighter(106));
    tree(8, 70, 10, leaf.darker(115));
    tree(146, 76, 7, leaf);
    tree(40, 88, 9, leaf.darker(112));

    // Rocks at the waterline.
    auto rock = [&](double x, double y, double w, double h) {
        QPainterPath r;
        // The rock stands on the line y and extends w to the right and about h upwards. Its higher
        // side is on the left, where the gradient is light.
        r.moveTo(x, y);
        r.cubicTo(x + w * 0.05, y - h * 0.9, x + w * 0.55, y - h * 1.1, x + w * 0.75, y - h * 0.7);
        r.cubicTo(x + w * 0.9, y - h * 0.6, x + w, y - h * 0.2, x + w, y);
        r.closeSubpath();
        QLinearGradient rg(x, y - h, x + w * 0.6, y);
        rg.setColorAt(0.0, QColor(0xB4, 0xAE, 0xA2));
        rg.setColorAt(1.0, QColor(0x6C, 0x66, 0x5C));
        p.setPen(Qt::NoPen);
        p.setBrush(rg);
        p.drawPath(r);
    };
    rock(170, nearWater + 2, 18, 8);
    rock(184, nearWater + 3, 11, 5);
    rock(152, nearWater + 12, 16, 6);

    // Arched bridge from the shore to a low bank on its right.
    QPainterPath bank;
    bank.moveTo(395, nearWater + 1);
    // The bank runs from x = 395 to 515 and is painted before the bridge, whose right end at 420
    // comes to rest on it.
    bank.cubicTo(410, nearWater - 12, 440, nearWater - 13, 470, nearWater - 6);
    bank.cubicTo(490, nearWater - 2, 505, nearWater, 515, nearWater + 1);
    bank.closeSubpath();
    QLinearGradient bkg(0, nearWater - 12, 0, nearWater + 1);
    bkg.setColorAt(0.0, QColor(0x6C, 0xA0, 0x50));
    bkg.setColorAt(1.0, QColor(0x45, 0x76, 0x38));
    p.setPen(Qt::NoPen);
    p.setBrush(bkg);
    p.drawPath(bank);
    tree(444, nearWater - 17, 6, leaf);
    tree(460, nearWater - 13, 5, leaf.lighter(110));
    // The bridge spans from 180 to 420. Its left end overlaps the foot of the hill at 194, so both
    // ends meet land.
    DrawBridge(p, 180, 420, nearWater, 50);
    // Reeds on the bank.
    p.setPen(QPen(QColor(0x4E, 0x7A, 0x36), 1.0));
    for (int i = 0; i < 9; ++i) {
        const double rx = 478 + i * 3.4;
        // The remainders vary the reeds without random numbers: the tip leans 1.5 to the left,
        // stands upright or leans to the right in turn, and the extra height repeats after four
        // reeds.
        p.drawLine(QPointF(rx, nearWater - 1), QPointF(rx + (i % 3 - 1) * 1.5, nearWater - 8 - (i % 4) * 1.6));
    }
    // Water line along the bridge and the bank.
    p.setPen(QPen(QColor(255, 255, 255, 110), 1.0));
    p.drawLine(QPointF(190, nearWater + 0.5), QPointF(520, nearWater + 0.5));

    // Sailboat and gulls on the right, below the evening blue of the corner
    // (the mast ends well under the credit line).
    p.save();
    // The origin is moved to the boat's water line before scaling, so the boat shrinks towards
    // that point and stays on the water. At 0.62 the mast's 86 units end at about y = 51.
    p.translate(1150, 104);
    p.scale(0.62, 0.62);
    DrawSailboat(p, 0, 0);
    p.restore();
    DrawGull(p, 985, 60, 0.9);
    DrawGull(p, 1008, 55, 0.7);
    DrawGull(p, 1092, 66, 0.8);
    DrawGull(p, 238, 24, 0.8);
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// Paper background: a pale grey sheet with faint grain and fibres.

QImage DrawPaper() {
    // A small sheet is enough, since it is meant to be stretched. The grain comes first and the
    // fibres after it from the same generator, so another size also changes where the fibres fall.
    const int W = 91, H = 72;
    QImage img = NewImage(W, H, false);
    Scatter rnd(7919u);
    // Grain: each pixel a little lighter or darker than the sheet, softened
    // with its neighbours so that stretching shows no blocks.
    std::vector<double> grain(size_t(W) * H);
    for (double& g : grain) g = rnd.Range(-1.0, 1.0);
    // The softened values need a buffer of their own. Written back into the grain, they would be
    // averaged again when the next pixel reads its neighbours.
    std::vector<double> soft(grain.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            double sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Neighbours wrap round to the opposite edge, so border pixels are softened
                    // exactly like inner ones. The size is added first because the remainder of a
                    // negative number is negative in C++: for x = 0 and dx = -1 it gives (0 - 1 +
                    // 91) % 91 = 90.
                    const int xx = (x + dx + W) % W, yy = (y + dy + H) % H;
                    sum += grain[size_t(yy) * W + xx] * ((dx == 0 && dy == 0) ? 2.0 : 1.0);
                    // The pixel counts twice and its eight neighbours once, so n ends at 10 and
                    // the average stays within the range of the grain.
                    n += (dx == 0 && dy == 0) ? 2 : 1;
                }
            }
            soft[size_t(y) * W + x] = sum / n;
        }
    }
    for (int y = 0; y < H; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // A faint, slow mottling over the sheet.
            const double mottle = 1.2 * std::sin(x * 0.11 + 0.7) * std::cos(y * 0.09 + 1.3);
            // The grain adds at most 5 and the mottling at most 1.2 to either side of 236. The
            // grey therefore stays between about 229.8 and 242.2, and the clamp below matters just
            // when these numbers are raised.
            const double v = 236.0 + soft[size_t(y) * W + x] * 5.0 + mottle;
            const int g = std::clamp(int(std::lround(v)), 0, 255);
            // Blue is one step brighter than red and green, which gives the grey a slightly cool
            // tone.
            line[x] = qRgb(g, g, std::min(255, g + 1));
        }
    }
    // Fibres.
    QPainter p(&img);
    Prepare(p);
    for (int i = 0; i < 26; ++i) {
        const double x = rnd.Range(0, W), y = rnd.Range(0, H);
        // Half a turn covers every direction, because a fibre looks the same from either end.
        const double ang = rnd.Range(0, M_PI), len = rnd.Range(4, 11);
        const bool dark = (rnd.Next() & 1) != 0;
        QPainterPath f;
        f.moveTo(x, y);
        f.quadTo(x + std::cos(ang) * len * 0.5 + rnd.Range(-1.5, 1.5), y + std::sin(ang) * len * 0.5 + rnd.Range(-1.5, 1.5),
                 x + std::cos(ang) * len, y + std::sin(ang) * len);
        p.setBrush(Qt::NoBrush);
        // A fibre is either a faint grey or a stronger white. The sheet is already close to white,
        // so the light ones need the higher alpha to be seen at all.
        p.setPen(QPen(dark ? QColor(150, 150, 150, 22) : QColor(255, 255, 255, 55), 0.6));
        p.drawPath(f);
    }
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// Icons, 32 x 32 with transparency.

QPainterPath SheetPath(double l, double t, double r, double b, double fold) {
    // The letters are the left, top, right and bottom edges. The upper right corner is cut by a
    // diagonal of fold units in both directions, and the flap drawn by DrawSheet fits into that
    // notch.
    QPainterPath s;
    s.moveTo(l, t);
    s.lineTo(r - fold, t);
    s.lineTo(r, t + fold);
    s.lineTo(r, b);
    s.lineTo(l, b);
    s.closeSubpath();
    return s;
}

// A sheet of paper with its top right corner folded.
void DrawSheet(QPainter& p, double l, double t, double r, double b, double fold) {
    // The same path serves for the shadow and for the sheet, so both have the cut corner.
    const QPainterPath s = SheetPath(l, t, r, b, fold);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(s.translated(1.0, 1.0));
    QLinearGradient g(l, t, r, b);
    g.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1.0, QColor(0xDD, 0xE5, 0xEE));
    p.setBrush(g);
    // Mitred joins keep the corners of the paper sharp. The callers pass edges on half pixels,
    // which makes the straight one-pixel lines crisp.
    p.setPen(QPen(QColor(0x5E, 0x70, 0x84), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(s);
    QPolygonF corner;
    // The flap has its right angle at the inner corner and its long side on the cut. The gradient
    // runs from that inner corner to the middle of the cut.
    corner << QPointF(r - fold, t) << QPointF(r - fold, t + fold) << QPointF(r, t + fold);
    QLinearGradient cg(r - fold, t + fold, r - fold / 2, t + fold / 2);
    cg.setColorAt(0.0, QColor(0xC4, 0xCF, 0xDB));
    cg.setColorAt(1.0, QColor(0xF4, 0xF7, 0xFA));
    p.setBrush(cg);
    p.setPen(QPen(QColor(0x5E, 0x70, 0x84), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolygon(corner);
}

QImage DrawIconNew() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    DrawSheet(p, 6.5, 2.5, 25.5, 29.5, 7.0);
    // A spark in the corner: something new.
    p.setPen(Qt::NoPen);
    QPainterPath star;
    const QPointF c(24.5, 24.5);
    for (int i = 0; i < 8; ++i) {
        // Even points lie 6 units out and odd ones 1.8, which gives a star with four narrow
        // spikes. Subtracting a quarter turn makes the first spike point upwards.
        const double r = (i % 2 == 0) ? 6.0 : 1.8;
        const double ang = i * M_PI / 4.0 - M_PI / 2.0;
        const QPointF pt(c.x() + r * std::cos(ang), c.y() + r * std::sin(ang));
        if (i == 0) star.moveTo(pt); else star.lineTo(pt);
    }
    star.closeSubpath();
    QRadialGradient sg(c, 6.0);
    sg.setColorAt(0.0, QColor(0xFF, 0xFB, 0xD0));
    sg.setColorAt(1.0, QColor(0xF5, 0xB4, 0x00));
    p.setBrush(sg);
    p.setPen(QPen(QColor(0xB0, 0x78, 0x00), 0.7));
    p.drawPath(star);
    p.end();
    return img;
}

// A pencil along the x axis, tip at -len/2, on a painter already placed.
void DrawPencil(QPainter& p, double len, double w) {
    // The parts must add up to len. With len = 24 and w = 4.6 the cone takes 7.36 from the tip,
    // the body reaches to 8.0, and the last 4 units hold the ferrule of 1.8 and the eraser of 2.2.
    const double tip = -len / 2, end = len / 2;
    const double cone = w * 1.6;
    // Body.
    QLinearGradient body(0, -w / 2, 0, w / 2);
    body.setColorAt(0.0, QColor(0xFF, 0xDA, 0x4A));
    body.setColorAt(0.5, QColor(0xF6, 0xB3, 0x10));
    body.setColorAt(1.0, QColor(0xC8, 0x84, 0x00));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x7A, 0x4E, 0x00), 0.7));
    p.drawRect(QRectF(tip + cone, -w / 2, len - cone - 4.0, w));
    // Wooden cone and lead.
    QPolygonF wood;
    wood << QPointF(tip + cone, -w / 2) << QPointF(tip, 0) << QPointF(tip + cone, w / 2);
    p.setBrush(QColor(0xF1, 0xCF, 0x9E));
    p.drawPolygon(wood);
    QPolygonF lead;
    // The lead takes 38 percent of the cone's length and the same share of its half width (0.19 of
    // w), so its sides lie exactly on those of the wood.
    lead << QPointF(tip + cone * 0.38, -w * 0.19) << QPointF(tip, 0) << QPointF(tip + cone * 0.38, w * 0.19);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    p.setPen(Qt::NoPen);
    p.drawPolygon(lead);
    // Ferrule and eraser.
    p.setPen(QPen(QColor(0x6A, 0x6A, 0x6A), 0.6));
    p.setBrush(QColor(0xC9, 0xCE, 0xD4));
    p.drawRect(QRectF(end - 4.0, -w / 2, 1.8, w));
    p.setBrush(QColor(0xF0, 0x8C, 0x9A));
    p.setPen(QPen(QColor(0x9A, 0x40, 0x4C), 0.7));
    p.drawRoundedRect(QRectF(end - 2.2, -w / 2, 2.2, w), 0.8, 0.8);
}

QImage DrawIconAdd() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    DrawSheet(p, 4.5, 2.5, 22.5, 28.5, 6.0);
    p.setPen(QPen(QColor(0x8A, 0x9A, 0xAD), 1.0));
    for (int i = 0; i < 5; ++i) {
        const double y = 11.5 + i * 3.2;
        // The fifth line ends at 13 instead of 19, like the unfinished last line of a text that
        // the pencil is still writing.
        p.drawLine(QPointF(8.0, y), QPointF(i == 4 ? 13.0 : 19.0, y));
    }
    p.save();
    p.translate(21.0, 18.5);
    // The pencil's tip is at the negative end of its axis, so this angle turns it down to the
    // left. With a length of 24 it comes to about (13.3, 27.7), near the lower edge of the sheet.
    p.rotate(-50);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawRect(QRectF(-10, 1.0, 22, 4.5));
    DrawPencil(p, 24.0, 4.6);
    p.restore();
    p.end();
    return img;
}

QImage DrawIconOpen() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    const QColor edge(0x9A, 0x68, 0x10);
    // Back of the folder with its tab.
    QPainterPath back;
    // The folder is painted as back, sheet and front flap, in that order. The flap starts at y =
    // 14.5 and hides the lower part of the sheet, which makes it seem to stick out of the folder.
    back.moveTo(2.5, 27.5);
    back.lineTo(2.5, 6.5);
    back.quadTo(2.5, 5.5, 3.5, 5.5);
    back.lineTo(10.5, 5.5);
    back.lineTo(12.5, 8.0);
    back.lineTo(25.5, 8.0);
    back.quadTo(26.5, 8.0, 26.5, 9.0);
    back.lineTo(26.5, 27.5);
    back.closeSubpath();
    QLinearGradient bg(0, 5, 0, 28);
    bg.setColorAt(0.0, QColor(0xF0, 0xC0, 0x4A));
    bg.setColorAt(1.0, QColor(0xC8, 0x8E, 0x1C));
    p.setBrush(bg);
    p.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.drawPath(back);
    // A sheet inside.
    p.setBrush(QColor(0xFC, 0xFD, 0xFF));
    p.setPen(QPen(QColor(0x8C, 0x98, 0xA6), 0.8));
    p.drawRect(QRectF(6.5, 10.5, 17.0, 12.0));
    p.setPen(QPen(QColor(0xB4, 0xBE, 0xCA), 0.8));
    p.drawLine(QPointF(9, 13.5), QPointF(21, 13.5));
    p.drawLine(QPointF(9, 16.0), QPointF(19, 16.0));
    // Front flap, tilted open.
    QPainterPath front;
    front.moveTo(2.5, 27.5);
    // The upper edge of the flap is shifted to the right against its lower one, from 2.5 to 7.0
    // and from 26.5 to 30.5, so it looks tilted towards the viewer.
    front.lineTo(7.0, 14.5);
    front.lineTo(30.5, 14.5);
    front.lineTo(26.5, 27.5);
    front.closeSubpath();
    QLinearGradient fg(0, 14.5, 0, 27.5);
    fg.setColorAt(0.0, QColor(0xFF, 0xE0, 0x7A));
    fg.setColorAt(1.0, QColor(0xF2, 0xB4, 0x30));
    p.setBrush(fg);
    p.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.drawPath(front);
    p.setPen(QPen(QColor(255, 255, 255, 150), 0.8));
    p.drawLine(QPointF(8.0, 15.8), QPointF(29.0, 15.8));
    p.end();
    return img;
}

QImage DrawIconSave() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    // Database drum: three stacked discs.
    const double l = 2.5, r = 21.5, cx = (l + r) / 2, rx = (r - l) / 2, ry = 3.2;
    // The middles of the upper and lower rims. The ellipses extend ry = 3.2 beyond them, so the
    // drum reaches from y = 2.3 to 27.7.
    const double top = 5.5, bottom = 24.5;
    QLinearGradient metal(l, 0, r, 0);
    metal.setColorAt(0.0, QColor(0x5B, 0x7C, 0xA8));
    metal.setColorAt(0.35, QColor(0xCF, 0xDE, 0xEE));
    metal.setColorAt(1.0, QColor(0x3E, 0x5C, 0x88));
    const QColor edge(0x27, 0x3F, 0x63);
    QPainterPath drum;
    drum.moveTo(l, top);
    drum.lineTo(l, bottom);
    // Qt counts angles anticlockwise from the right, so 180 degrees from 180 leads from the left
    // side through the bottom to the right. The flat top of this path is covered by the lid, which
    // is painted later.
    drum.arcTo(QRectF(l, bottom - ry, 2 * rx, 2 * ry), 180, 180);
    drum.lineTo(r, top);
    drum.closeSubpath();
    p.setBrush(metal);
    p.setPen(QPen(edge, 1.0));
    p.drawPath(drum);
    p.setBrush(Qt::NoBrush);
    for (double y : {top + 6.3, top + 12.6}) {
        QPainterPath band;
        // Sets the start of the band on the arc itself. An arc added to an empty path would first
        // draw a line to it from the origin.
        band.arcMoveTo(QRectF(l, y - ry, 2 * rx, 2 * ry), 180);
        band.arcTo(QRectF(l, y - ry, 2 * rx, 2 * ry), 180, 180);
        p.setPen(QPen(edge, 0.9));
        p.drawPath(band);
    }
    QRadialGradient lid(QPointF(cx - 3, top - 1), rx);
    lid.setColorAt(0.0, QColor(0xEE, 0xF4, 0xFB));
    lid.setColorAt(1.0, QColor(0x9F, 0xB8, 0xD6));
    p.setBrush(lid);
    p.setPen(QPen(edge, 1.0));
    p.drawEllipse(QPointF(cx, top), rx, ry);

    // Diskette in front, lower right.
    const QRectF disk(14.5, 14.5, 16.0, 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawRoundedRect(disk.translated(1, 1), 1.5, 1.5);
    QPainterPath body;
    // The outline goes clockwise. Three corners are rounded by 1.5, while the upper right one is
    // cut straight by 2.5, the mark by which a diskette is recognised.
    body.moveTo(disk.left() + 1.5, disk.top());
    body.lineTo(disk.right() - 2.5, disk.top());
    body.lineTo(disk.right(), disk.top() + 2.5);
    body.lineTo(disk.right(), disk.bottom() - 1.5);
    body.quadTo(disk.right(), disk.bottom(), disk.right() - 1.5, disk.bottom());
    body.lineTo(disk.left() + 1.5, disk.bottom());
    body.quadTo(disk.left(), disk.bottom(), disk.left(), disk.bottom() - 1.5);
    body.lineTo(disk.left(), disk.top() + 1.5);
    body.quadTo(disk.left(), disk.top(), disk.left() + 1.5, disk.top());
    body.closeSubpath();
    QLinearGradient dg(disk.topLeft(), disk.bottomRight());
    dg.setColorAt(0.0, QColor(0x3E, 0x78, 0xD0));
    dg.setColorAt(1.0, QColor(0x1B, 0x3F, 0x86));
    p.setBrush(dg);
    p.setPen(QPen(QColor(0x10, 0x26, 0x52), 1.0));
    p.drawPath(body);
    // Metal shutter with its window.
    p.setBrush(QColor(0xDC, 0xE1, 0xE7));
    p.setPen(QPen(QColor(0x6C, 0x76, 0x82), 0.6));
    // Shutter, window and label are placed in picture coordinates and not relative to disk. Moving
    // the diskette means moving them as well.
    p.drawRect(QRectF(18.0, 14.9, 9.0, 5.6));
    p.setBrush(QColor(0x3A, 0x42, 0x4C));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(23.4, 15.8, 2.2, 3.8));
    // Label.
    p.setBrush(QColor(0xFA, 0xFB, 0xFD));
    p.setPen(QPen(QColor(0x8C, 0x98, 0xA6), 0.6));
    p.drawRoundedRect(QRectF(16.8, 22.5, 11.4, 7.0), 0.8, 0.8);
    p.setPen(QPen(QColor(0xD0, 0x3A, 0x3A), 0.8));
    p.drawLine(QPointF(18.0, 24.4), QPointF(27.0, 24.4));
    p.setPen(QPen(QColor(0xA8, 0xB2, 0xBE), 0.7));
    p.drawLine(QPointF(18.0, 26.6), QPointF(26.0, 26.6));
    p.end();
    return img;
}

QImage DrawIconDelete() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    QPainterPath cross;
    cross.moveTo(8.0, 8.0);
    cross.lineTo(24.0, 24.0);
    cross.moveTo(24.0, 8.0);
    cross.lineTo(8.0, 24.0);
    QPainterPathStroker s;
    s.setWidth(6.0);
    s.setCapStyle(Qt::RoundCap);
    // The stroker turns the two lines into an area that can take a gradient and an outline of its
    // own. Simplifying merges the crossing arms, which would otherwise show their edges in the
    // middle. With a width of 6 the cross spans from 5 to 27.
    QPainterPath shape = s.createStroke(cross).simplified();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawPath(shape.translated(1.0, 1.2));
    QLinearGradient g(6, 6, 26, 26);
    g.setColorAt(0.0, QColor(0x6A, 0x6E, 0x74));
    g.setColorAt(0.5, QColor(0x3A, 0x3D, 0x42));
    g.setColorAt(1.0, QColor(0x1C, 0x1D, 0x20));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x0E, 0x0E, 0x10), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
    // Sheen along the upper edges.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.0, Qt::SolidLine, Qt::RoundCap));
    // The highlights stop at 14 and 18 on either side of the centre at 16, so they stay on the two
    // upper arms.
    p.drawLine(QPointF(8.2, 6.6), QPointF(14.0, 12.4));
    p.drawLine(QPointF(23.8, 6.6), QPointF(18.0, 12.4));
    p.end();
    return img;
}

QImage DrawIconRestore() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    QPainterPath tick;
    tick.moveTo(5.5, 16.5);
    tick.lineTo(12.5, 23.5);
    tick.lineTo(26.5, 8.0);
    QPainterPathStroker s;
    s.setWidth(6.2);
    s.setCapStyle(Qt::RoundCap);
    s.setJoinStyle(Qt::RoundJoin);
    // The tick is made into an area like a thick pen stroke, with its bend and ends rounded. The
    // simplification removes the overlap inside the bend, so the outline runs just along the
    // outside.
    QPainterPath shape = s.createStroke(tick).simplified();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawPath(shape.translated(1.0, 1.2));
    QLinearGradient g(0, 5, 0, 27);
    g.setColorAt(0.0, QColor(0x9C, 0xE8, 0x6A));
    g.setColorAt(0.55, QColor(0x4C, 0xB8, 0x30));
    g.setColorAt(1.0, QColor(0x2A, 0x86, 0x1C));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x1B, 0x5E, 0x12), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.6, 14.6), QPointF(10.5, 19.4));
    p.drawLine(QPointF(15.0, 18.5), QPointF(25.0, 7.4));
    p.end();
    return img;
}

QImage DrawIconHelp() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    // Cover, a little larger than the pages.
    QPainterPath cover;
    // The cover is mirrored about the spine at x = 16. It reaches from 1 to 31, while the pages
    // drawn over it span 2.5 to 29.5, so a blue rim remains on both sides.
    cover.moveTo(16.0, 10.0);
    cover.quadTo(8.0, 6.5, 1.0, 8.5);
    cover.lineTo(1.0, 27.0);
    cover.quadTo(8.5, 25.5, 16.0, 28.5);
    cover.quadTo(23.5, 25.5, 31.0, 27.0);
    cover.lineTo(31.0, 8.5);
    cover.quadTo(24.0, 6.5, 16.0, 10.0);
    cover.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(cover.translated(0.6, 1.0));
    QLinearGradient cg(0, 7, 0, 29);
    cg.setColorAt(0.0, QColor(0x3D, 0x7B, 0xC8));
    cg.setColorAt(1.0, QColor(0x1C, 0x47, 0x8A));
    p.setBrush(cg);
    p.setPen(QPen(QColor(0x12, 0x30, 0x62), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(cover);
    // Pages.
    for (int side : {-1, 1}) {
        QPainterPath page;
        page.moveTo(16.0, 9.0);
        // Multiplying by side mirrors the page: -1 builds the left one and 1 the right one from
        // the same numbers.
        page.quadTo(16.0 + side * 7.0, 4.5, 16.0 + side * 13.5, 6.0);
        page.lineTo(16.0 + side * 13.5, 24.5);
        page.quadTo(16.0 + side * 7.0, 23.0, 16.0, 26.5);
        page.closeSubpath();
        // The gradient starts at the spine for both pages and goes outwards, so the grey of the
        // fold lies in the middle of the book on either side.
        QLinearGradient pg(16.0, 0, 16.0 + side * 13.5, 0);
        pg.setColorAt(0.0, QColor(0xDD, 0xE2, 0xE8));
        pg.setColorAt(0.25, QColor(0xFF, 0xFF, 0xFF));
        pg.setColorAt(1.0, QColor(0xF4, 0xF6, 0xF9));
        p.setBrush(pg);
        p.setPen(QPen(QColor(0x7A, 0x86, 0x94), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(page);
        // Lines of text.
        p.setPen(QPen(QColor(0x8E, 0x9C, 0xAE), 0.9, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 5; ++i) {
            const double y = 10.2 + i * 3.0;
            QPainterPath line;
            // The last of the five lines ends at 7.5 from the spine instead of 11.3, like the end
            // of a paragraph.
            const double x0 = 16.0 + side * 2.6, x1 = 16.0 + side * (i == 4 ? 7.5 : 11.3);
            line.moveTo(x0, y + 0.3);
            line.quadTo((x0 + x1) / 2, y - 1.0, x1, y - 0.4);
            p.setBrush(Qt::NoBrush);
            p.drawPath(line);
        }
    }
    p.setPen(QPen(QColor(0x5E, 0x6A, 0x78), 0.9));
    // The spine follows both pages, because it covers the edge where they meet.
    p.drawLine(QPointF(16.0, 9.0), QPointF(16.0, 26.5));
    p.end();
    return img;
}

QImage DrawIconExit() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    // Door frame and the dark opening.
    p.setPen(QPen(QColor(0x4E, 0x30, 0x18), 1.0));
    p.setBrush(QColor(0x8A, 0x5A, 0x30));
    p.drawRect(QRectF(4.5, 2.5, 17.0, 27.0));
    p.setBrush(QColor(0x2A, 0x1E, 0x16));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(6.5, 4.5, 13.0, 25.0));
    // Floor.
    p.setBrush(QColor(0x9A, 0x9A, 0x9A));
    p.drawRect(QRectF(3.0, 29.0, 21.0, 1.5));
    // Door leaf swung open towards the viewer, hinged on the left.
    QPolygonF leaf;
    // The free edge of the leaf spans 2.0 to 31.0 and the hinged one 4.5 to 29.5. This difference
    // in height makes the door seem to swing towards the viewer.
    leaf << QPointF(6.5, 4.5) << QPointF(14.5, 2.0) << QPointF(14.5, 31.0) << QPointF(6.5, 29.5);
    QLinearGradient wood(6.5, 0, 14.5, 0);
    wood.setColorAt(0.0, QColor(0xA8, 0x6C, 0x38));
    wood.setColorAt(1.0, QColor(0xD4, 0x98, 0x58));
    p.setBrush(wood);
    p.setPen(QPen(QColor(0x5A, 0x36, 0x18), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolygon(leaf);
    p.setPen(QPen(QColor(0x7A, 0x4A, 0x22), 0.7));
    p.setBrush(Qt::NoBrush);
    QPolygonF panel;
    // The panels follow the slant of the leaf, so their corners have different heights on the left
    // and right. If the leaf is changed, they have to be adapted by hand.
    panel << QPointF(8.3, 7.0) << QPointF(12.8, 5.7) << QPointF(12.8, 14.0) << QPointF(8.3, 14.8);
    p.drawPolygon(panel);
    QPolygonF panel2;
    panel2 << QPointF(8.3, 18.2) << QPointF(12.8, 17.8) << QPointF(12.8, 27.8) << QPointF(8.3, 27.0);
    p.drawPolygon(panel2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xC8, 0x3A));
    p.drawEllipse(QPointF(13.0, 16.4), 1.1, 1.1);

    // Green arrow pointing out to the right.
    QPainterPath arrow;
    arrow.moveTo(15.0, 13.0);
    arrow.lineTo(22.0, 13.0);
    arrow.lineTo(22.0, 8.5);
    arrow.lineTo(30.5, 16.5);
    arrow.lineTo(22.0, 24.5);
    arrow.lineTo(22.0, 20.0);
    arrow.lineTo(15.0, 20.0);
    arrow.closeSubpath();
    p.setBrush(QColor(0, 0, 0, 55));
    // The shadow needs no outline: the pen was switched off for the door knob and is switched on
    // again just before the arrow itself.
    p.drawPath(arrow.translated(0.8, 1.0));
    QLinearGradient ag(0, 8.5, 0, 24.5);
    ag.setColorAt(0.0, QColor(0x8E, 0xE6, 0x5E));
    ag.setColorAt(1.0, QColor(0x26, 0x94, 0x22));
    p.setBrush(ag);
    p.setPen(QPen(QColor(0x15, 0x5C, 0x12), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(arrow);
    p.end();
    return img;
}

QImage DrawIconVehicles() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    // The car is made for a box of 32 units, the size of the icon, so it needs neither a move nor
    // a scale.
    DrawCarFront(p, QColor(0xD2, 0x2E, 0x2E));
    p.end();
    return img;
}

QImage DrawIconCompare() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    const QRectF sheet(2.5, 3.5, 27.0, 25.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(sheet.translated(1, 1), 1.5, 1.5);
    QLinearGradient g(sheet.topLeft(), sheet.bottomRight());
    g.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1.0, QColor(0xE2, 0xE8, 0xF0));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x5E, 0x70, 0x84), 1.0));
    p.drawRoundedRect(sheet, 1.5, 1.5);
    const QColor boxes[3] = {QColor(0xE5, 0x39, 0x35), QColor(0x43, 0xA0, 0x47), QColor(0x1E, 0x88, 0xE5)};
    // The lengths are just for show. The longest bar ends at 13.5 + 13 = 26.5, inside the sheet,
    // whose right edge is at 29.5.
    const double bars[3] = {13.0, 8.0, 10.5};
    for (int i = 0; i < 3; ++i) {
        // The rows start at y = 7.0, 14.3 and 21.6. With boxes 5.5 high the last one ends at 27.1,
        // and the sheet ends at 28.5.
        const double y = 7.0 + i * 7.3;
        QLinearGradient bg(0, y, 0, y + 5.5);
        bg.setColorAt(0.0, boxes[i].lighter(140));
        bg.setColorAt(1.0, boxes[i]);
        p.setBrush(bg);
        p.setPen(QPen(boxes[i].darker(160), 0.8));
        p.drawRoundedRect(QRectF(5.5, y, 5.5, 5.5), 1.0, 1.0);
        // Bar of its value beside it.
        p.setPen(Qt::NoPen);
        p.setBrush(WithAlpha(boxes[i], 110));
        p.drawRect(QRectF(13.5, y + 1.2, bars[i], 3.1));
        p.setBrush(QColor(0x90, 0x9C, 0xAA));
        // The grey strokes are drawn over the start of the bars, so the three together look like
        // the axis of a chart.
        p.drawRect(QRectF(13.5, y + 1.2, 0.9, 3.1));
    }
    p.end();
    return img;
}

QImage DrawAppIcon() {
    QImage img = NewImage(32, 32, true);
    QPainter p(&img);
    Prepare(p);
    // Ledger book behind the car.
    QLinearGradient cover(3, 0, 25, 0);
    cover.setColorAt(0.0, QColor(0x2E, 0x7D, 0x32));
    cover.setColorAt(1.0, QColor(0x1B, 0x5E, 0x20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawRoundedRect(QRectF(4.5, 2.5, 21, 24), 2, 2);
    p.setBrush(QColor(0xF7, 0xF3, 0xE6));
    p.setPen(QPen(QColor(0x8C, 0x80, 0x66), 0.7));
    // The pages are painted before the cover and reach 2 units further to the right and half a
    // unit lower. The cover hides the rest, which leaves the edge of the paper visible.
    p.drawRect(QRectF(6.0, 2.5, 19.5, 22.0));
    p.setBrush(cover);
    p.setPen(QPen(QColor(0x0F, 0x3D, 0x12), 1.0));
    p.drawRoundedRect(QRectF(3.5, 1.5, 20.0, 22.5), 1.6, 1.6);
    p.setPen(QPen(QColor(0xE8, 0xC8, 0x5A), 0.9));
    p.drawLine(QPointF(6.3, 2.2), QPointF(6.3, 23.3));
    p.setBrush(QColor(0xF8, 0xF0, 0xD0));
    p.setPen(QPen(QColor(0xB8, 0x98, 0x3C), 0.6));
    p.drawRect(QRectF(9.5, 5.0, 11.0, 5.0));
    p.setPen(QPen(QColor(0xA0, 0x88, 0x50), 0.7));
    p.drawLine(QPointF(11.0, 6.7), QPointF(19.0, 6.7));
    p.drawLine(QPointF(11.0, 8.4), QPointF(17.0, 8.4));

    // Fuel drop at the top right.
    QPainterPath drop;
    // The drop is mirrored about x = 26.5 and drawn over the upper right corner of the book.
    drop.moveTo(26.5, 1.0);
    drop.cubicTo(28.6, 4.6, 31.0, 6.8, 31.0, 9.4);
    drop.cubicTo(31.0, 11.9, 29.0, 13.8, 26.5, 13.8);
    drop.cubicTo(24.0, 13.8, 22.0, 11.9, 22.0, 9.4);
    drop.cubicTo(22.0, 6.8, 24.4, 4.6, 26.5, 1.0);
    drop.closeSubpath();
    QRadialGradient dg(QPointF(25.0, 8.0), 6.5);
    dg.setColorAt(0.0, QColor(0xFF, 0xE2, 0x6E));
    dg.setColorAt(1.0, QColor(0xF0, 0x8A, 0x00));
    p.setBrush(dg);
    p.setPen(QPen(QColor(0x9A, 0x52, 0x00), 0.9));
    p.drawPath(drop);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24.6, 8.0), QPointF(24.2, 10.2));

    // Car in front, side view.
    p.save();
    p.translate(0.0, 4.2);
    // At 0.8 the car's 40 units fill the 32 pixels of the icon exactly. Moved down by 4.2, its
    // wheels end at 33 * 0.8 + 4.2 = 30.6, just above the lower edge.
    p.scale(0.8, 0.8);
    DrawCarSide(p, QColor(0x1E, 0x5F, 0xC8), CarShape::Sedan);
    p.restore();
    p.end();
    return img;
}

// ---------------------------------------------------------------------------

bool Save(const QImage& img, const QString& folder, const QString& name) {
    const bool alpha = img.hasAlphaChannel();
    // PNG stores colours that are not multiplied by their alpha, so the format used for painting
    // is converted first. Pictures without an alpha channel stay without one in the file.
    const QImage out = img.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QString path = folder + QLatin1Char('/') + name;
    // A failure is reported here with the path and returned to the caller, which goes on with the
    // other pictures.
    if (!out.save(path, "PNG")) {
        std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool WriteLinkTable(const QString& folder) {
    // The old table is emptied when the file opens. The file is closed when f goes out of scope at
    // the end of the function.
    QFile f(folder + QLatin1String("/links.txt"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "make_pictures: cannot write links.txt\n");
        return false;
    }
    QString text = QStringLiteral("# picture\tname\taddress\n");
    for (const LinkSite& s : kSites) {
        QString name = Text(s.name);
        // The first character tells whether there is a subtitle, as an empty literal consists of
        // just its terminating zero. Sites without one get their name alone, with no empty
        // brackets.
        if (s.subtitle[0] != 0) name += QStringLiteral(" (") + Text(s.subtitle) + QStringLiteral(")");
        // The number is put into the file name before the other parts are appended. A percent sign
        // in a name or an address can therefore not be taken for a placeholder. The row of site 13
        // starts with link13.png and a tab.
        text += QStringLiteral("link%1.png\t").arg(s.number) + name + QLatin1Char('\t') + QString::fromLatin1(s.address) +
                QLatin1Char('\n');
    }
    const QByteArray bytes = text.toUtf8();
    // The write returns the number of bytes or -1 on an error, so one comparison covers both a
    // failed and a short write.
    return f.write(bytes) == bytes.size();
}

// Review sheets: the icons at four times their size (pixels kept square) on
// white and on the button face colour, and all link pictures on one page.
bool WriteReview(const QString& folder, const std::vector<std::pair<QString, QImage>>& icons,
                 const std::vector<QImage>& links, const QImage& banner, const QImage& paper) {
    // An icon at four times its size takes 128 pixels, with a margin of 8 on either side. Two such
    // rows and a strip of 40 pixels for the originals and their names make up the sheet; its width
    // follows the number of icons.
    const int cell = 32 * 4 + 16;
    QImage sheet(cell * int(icons.size()), cell * 2 + 40, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
        // The painter lives in a block of its own so that it is finished before the sheet is
        // saved. The link page below does the same.
        QPainter p(&sheet);
        p.fillRect(QRect(0, cell, sheet.width(), cell), QColor(0xF0, 0xF0, 0xF0));
        for (size_t i = 0; i < icons.size(); ++i) {
            // The fast transformation repeats pixels without mixing them, which keeps each one
            // visible as a square of 4 x 4.
            const QImage big = icons[i].second.scaled(128, 128, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            p.drawImage(int(i) * cell + 8, 8, big);
            p.drawImage(int(i) * cell + 8, cell + 8, big);
            p.drawImage(int(i) * cell + 8, cell * 2 + 4, icons[i].second);
            p.setPen(Qt::black);
            p.setFont(MakeFont(kLatinFace, 10, false));
            p.drawText(QPointF(int(i) * cell + 48, cell * 2 + 30), icons[i].first);
        }
    }
    bool ok = sheet.save(folder + QLatin1String("/review_icons.png"), "PNG");
    // Two columns 260 apart and six rows 72 apart leave 10 pixels around pictures of 250 x 62. The
    // page holds exactly twelve of them.
    QImage page(2 * 250 + 30, 6 * 72 + 10, QImage::Format_RGB32);
    page.fill(QColor(0xEE, 0xEE, 0xEC));
    {
        QPainter p(&page);
        for (size_t i = 0; i < links.size(); ++i)
            p.drawImage(10 + int(i % 2) * 260, 10 + int(i / 2) * 72, links[i]);
    }
    // The save stands before the flag, because && skips its right side once the left one is false.
    // The other order would leave out the remaining files after the first failure.
    ok = page.save(folder + QLatin1String("/review_links.png"), "PNG") && ok;
    for (size_t i = 0; i < links.size(); ++i) {
        const QImage big = links[i].scaled(750, 186, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The file takes its number from row i of the table, which is right as long as the images
        // were made in the order of the rows.
        ok = big.save(folder + QStringLiteral("/review_link%1_x3.png").arg(kSites[i].number), "PNG") && ok;
    }
    // The banner as the window shows it (stretched into its box), and its two
    // ends enlarged; the paper stretched over a work area.
    ok = banner.scaled(936, 112, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(folder + QLatin1String("/review_banner_936.png"), "PNG") && ok;
    ok = banner.scaled(1600, 112, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(folder + QLatin1String("/review_banner_1600.png"), "PNG") && ok;
    ok = banner.copy(0, 0, 560, 122).scaled(1120, 244, Qt::IgnoreAspectRatio, Qt::FastTransformation)
             .save(folder + QLatin1String("/review_banner_left_x2.png"), "PNG") && ok;
    // The copied part starts at 900 and is 379 wide, so it ends exactly at the banner's right edge
    // at 1279.
    ok = banner.copy(900, 0, 379, 122).scaled(758, 244, Qt::IgnoreAspectRatio, Qt::FastTransformation)
             .save(folder + QLatin1String("/review_banner_right_x2.png"), "PNG") && ok;
    // The top of the start window at its design width: the banner with the
    // title and the font size box over it, the link pictures on the paper.
    {
        const int W = 1193;
        QImage mock(W, 520, QImage::Format_RGB32);
        mock.fill(Qt::white);
        QPainter p(&mock);
        Prepare(p);
        // The paper is drawn first and the banner second. Everything else is placed on these two
        // in the pixels of a window 1193 wide.
        p.drawImage(QRect(187, 120, W - 182, 400), paper);
        p.drawImage(QRect(0, 0, W, 112), banner);
        QFont title = MakeFont(kLatinFace, 29, true);
        p.setFont(title);
        const QRectF titleBox(int(W / 2.0 - 275), 24, 550, 56);
        p.setPen(Qt::white);
        // The title is drawn twice, first in white and one pixel lower to the right, then in red,
        // which gives the letters a light edge.
        p.drawText(titleBox.translated(1, 1), Qt::AlignCenter, QStringLiteral("Vardelo"));
        p.setPen(QColor(255, 0, 0));
        p.drawText(titleBox, Qt::AlignCenter, QStringLiteral("Vardelo"));
        p.setFont(MakeFont(kCjkFace, 12, false));
        p.setPen(Qt::black);
        p.drawText(QRectF(int(W / 2.0 - 72), 80, 64, 24), Qt::AlignCenter, Text(u"字体大小"));
        p.fillRect(QRectF(int(W / 2.0 - 8), 82, 35, 21), Qt::white);
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.drawText(QRectF(W - 260, 8, 256, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Vardelo V3.0.1"));
        // Each row holds a picture number and the upper left corner at which that picture is
        // placed. The order of the rows has no meaning, since the pictures do not overlap.
        const int pos[][3] = {{2, 288, 168}, {3, 820, 168}, {8, 552, 168}, {5, 820, 248}, {6, 552, 250}, {11, 288, 250},
                              {10, 288, 332}, {9, 552, 332}, {4, 820, 328}, {7, 820, 416}, {12, 552, 416}, {13, 288, 416}};
        for (const auto& e : pos) {
            // Looks for the picture by its number and not by its position in the table. A number
            // without a match draws nothing and leaves an empty place.
            for (size_t i = 0; i < links.size(); ++i)
                if (kSites[i].number == e[0]) p.drawImage(e[1], e[2], links[i]);
        }
        // Painting ends here so that the image is complete when it is saved in the next line,
        // while the painter is still in scope.
        p.end();
        ok = mock.save(folder + QLatin1String("/review_start_window.png"), "PNG") && ok;
    }
    ok = paper.scaled(1000, 620, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
             .save(folder + QLatin1String("/review_paper_stretched.png"), "PNG") && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which selects its platform while it is being
    // constructed. A value that the user has set is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts need this object, so it must exist before the first picture is drawn. It also removes
    // the arguments meant for Qt from argc and argv, which is why the arguments are counted
    // afterwards.
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_pictures <output folder> [<review folder>]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "make_pictures: cannot create %s\n", argv[1]);
        return 1;
    }
    // Collects the result of all steps. One failed file does not stop the run, but it turns the
    // exit code into 1 at the end.
    bool ok = true;
    std::vector<QImage> links;
    for (const LinkSite& s : kSites) {
        links.push_back(DrawLink(s));
        // Saving comes first in the expression, so it takes place even after an earlier failure.
        ok = Save(links.back(), folder, QStringLiteral("link%1.png").arg(s.number)) && ok;
    }
    const QImage banner = DrawBanner();
    const QImage paper = DrawPaper();
    ok = Save(banner, folder, QStringLiteral("banner.png")) && ok;
    ok = Save(paper, folder, QStringLiteral("paper.png")) && ok;

    // The names are those of the files in the output folder. Their order matters just for the
    // review sheet, where the icons stand side by side in this order with their names below.
    const std::vector<std::pair<QString, QImage>> icons = {
        {QStringLiteral("icon_restore.png"), DrawIconRestore()},
        {QStringLiteral("icon_help.png"), DrawIconHelp()},
        {QStringLiteral("icon_exit.png"), DrawIconExit()},
        {QStringLiteral("icon_vehicles.png"), DrawIconVehicles()},
        {QStringLiteral("icon_delete.png"), DrawIconDelete()},
        {QStringLiteral("icon_compare.png"), DrawIconCompare()},
        {QStringLiteral("icon_save.png"), DrawIconSave()},
        {QStringLiteral("icon_add.png"), DrawIconAdd()},
        {QStringLiteral("icon_open.png"), DrawIconOpen()},
        {QStringLiteral("icon_new.png"), DrawIconNew()},
        {QStringLiteral("app_icon.png"), DrawAppIcon()},
    };
    for (const auto& [name, img] : icons) ok = Save(img, folder, name) && ok;
    ok = WriteLinkTable(folder) && ok;

    if (argc == 3) {
        const QString review = QString::fromLocal8Bit(argv[2]);
        // The review sheets are made from the images in memory and not from the saved files, so
        // they appear even when saving a picture has failed. They are skipped if their folder
        // cannot be created, and that too counts as a failure.
        ok = QDir().mkpath(review) && WriteReview(review, icons, links, banner, paper) && ok;
    }
    return ok ? 0 : 1;
}
