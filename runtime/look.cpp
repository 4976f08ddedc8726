/*
 * Converts between the forms the program's data uses (code page 936 bytes, COLORREF numbers, face
 * names, border style numbers) and Qt's strings, colours, fonts and painting. Both font builders
 * pick their family through one search of the installed fonts, which works down ordered candidate
 * lists. The functions keep no state between calls beyond those constant lists, so palette and
 * font changes show at the next call.
 */
#include "runtime/look.h"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QStringList>

#include "platform/system.h"

namespace rt {

QString FromGbk(std::string_view gbk) {
    return QString::fromStdString(plat::GbkToUtf8Lossy(gbk));
}

std::string ToGbk(const QString& text) {
    return plat::Utf8ToGbk(text.toStdString());
}

QColor FaceColour() {
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

// The face colour value is a marker and must be tested before the bytes are split. Red is the
// lowest byte: 0x0000FF gives (255, 0, 0), pure red.
QColor ToQColor(uint32_t colour) {
    if (colour == kFaceColour) return FaceColour();
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

namespace {

// The outer loop runs over the candidates, so their order decides and not that of the installed
// list. The result has the installed spelling, or is empty when nothing matches.
QString FirstInstalled(const QStringList& candidates) {
    const QStringList families = QFontDatabase::families();
    for (const QString& want : candidates)
        for (const QString& have : families)
            if (have.compare(want, Qt::CaseInsensitive) == 0) return have;
    return {};
}

const QStringList& SansFaces() {
    static const QStringList faces{"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                   "WenQuanYi Micro Hei", "Droid Sans Fallback"};
    return faces;
}

const QStringList& SerifFaces() {
    static const QStringList faces{"Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN",
                                   "AR PL SungtiL GB", "WenQuanYi Zen Hei", "Noto Sans CJK SC"};
    return faces;
}

}  // namespace

QString MatchFamily(std::string_view gbkFace) {
    if (gbkFace.empty()) return {};
    const std::string face(gbkFace);
    QString found;
    if (face == "宋体" || face == "新宋体")
        found = FirstInstalled(SerifFaces());
    else if (face == "黑体" || face == "微软雅黑")
        found = FirstInstalled(SansFaces());
    if (!found.isEmpty()) return found;
    QString asked = FromGbk(face);
    QString installed = FirstInstalled({asked});
    if (!installed.isEmpty()) return installed;
    found = FirstInstalled(SansFaces());
    return found.isEmpty() ? asked : found;
}

QFont DefaultFont() {
    QFont font = QApplication::font();
    QString family = FirstInstalled(SansFaces());
    if (!family.isEmpty()) font.setFamilies({family});
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

QFont MakeFont(const FontDef& def) {
    // Face and height replace the application font's values only when they are set; the weight is
    // always applied, limited to 100 to 900, so 1000 becomes 900.
    QFont font = QApplication::font();
    if (!def.Face.empty()) font.setFamilies({MatchFamily(def.Face)});
    if (def.Height > 0) font.setPixelSize(def.Height);
    font.setWeight(QFont::Weight(std::clamp(def.Weight, 100, 900)));
    return font;
}

int BorderWidth(int style) {
    switch (style) {
        case 1: return 2;
        case 2: return 1;
        case 3: return 1;
        case 4: return 2;
        case 5: return 1;
        default: return 0;
    }
}

void DrawBorder(QPainter& p, const QRect& r, int style) {
    if (style <= 0 || style > 5 || r.width() < 2 || r.height() < 2) return;
    const QColor white(255, 255, 255), light(0xE3, 0xE3, 0xE3), shadow(0xA0, 0xA0, 0xA0),
        dark(0x69, 0x69, 0x69), black(0, 0, 0);
    p.save();
    p.setBrush(Qt::NoBrush);
    // The bottom and right lines come second and so own the two corners they share with the top
    // and left lines.
    auto edge = [&](const QRect& q, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        p.drawLine(q.left(), q.top(), q.right(), q.top());
        p.drawLine(q.left(), q.top(), q.left(), q.bottom());
        p.setPen(bottomRight);
        p.drawLine(q.left(), q.bottom(), q.right(), q.bottom());
        p.drawLine(q.right(), q.top(), q.right(), q.bottom());
    };
    const QRect inner = r.adjusted(1, 1, -1, -1);
    switch (style) {
        case 1:  // sunken 3-D edge
            edge(r, shadow, white);
            edge(inner, dark, light);
            break;
        case 2:  // raised frame
            edge(r, white, dark);
            break;
        case 3:  // thin sunken edge
            edge(r, shadow, white);
            break;
        case 4:  // raised frame with a sunken edge
            edge(r, white, dark);
            edge(inner, shadow, white);
            break;
        case 5:  // single line
            p.setPen(black);
            // drawRect outlines one pixel beyond the given width and height, so both are reduced
            // to stay inside r.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            break;
        default: break;
    }
    p.restore();
}

}  // namespace rt
