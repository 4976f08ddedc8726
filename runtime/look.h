// Colours, fonts, borders and text conversion at the toolkit boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QString>

#include "runtime/form_def.h"

class QPainter;
class QRect;
class QWidget;

namespace rt {

// Code page 936 <-> Qt text.
QString FromGbk(std::string_view gbk);
std::string ToGbk(const QString& text);

// The system's face colour (the colour of button faces).
QColor FaceColour();
// A COLORREF value; kFaceColour gives the face colour.
QColor ToQColor(uint32_t colour);

// The system's default GUI font: 12-pixel text in an installed CJK face.
QFont DefaultFont();
// An installed family for a face name ("宋体", "黑体", or any other); "" when
// the name is empty.
QString MatchFamily(std::string_view gbkFace);
// The font of a definition: the default font, or a font of that pixel
// height, weight and face.
QFont MakeFont(const FontDef& def);

// Width of a border style in pixels on each side (0 to 2).
int BorderWidth(int style);
// Draws a border style inside the rectangle.
void DrawBorder(QPainter& p, const QRect& rect, int style);

}  // namespace rt
