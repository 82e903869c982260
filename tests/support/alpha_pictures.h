#pragma once

// Pictures with an alpha channel, as the alpha tests draw them and the kept
// test pictures (tests/data/) were made from: shapes drawn only in the
// alpha channel, a sticker, and a BMP with an alpha mask.

#include <QBrush>
#include <QByteArray>
#include <QImage>

namespace sorvane::test {

enum class Shape { Circle, Square, Stripes, Ring };
inline constexpr Shape SHAPES[] = {Shape::Circle, Shape::Square, Shape::Stripes, Shape::Ring};
const char* name_of(Shape shape);

// Draws `shape` opaque in `brush` on a picture that is transparent elsewhere:
// drawn only in the alpha channel when `brush` has the colour of `image`.
void draw(QImage& image, Shape shape, const QBrush& brush, bool smooth);

// A width x height picture of `shape` drawn opaque in `colour` on pixels
// whose colour is `hidden` and whose alpha is 0 (hard edges, so that a tRNS
// chunk or a palette can hold it too).
QImage shape_in_alpha(Shape shape, int width, int height, QRgb colour, QRgb hidden);

// A sticker: a photograph inside a shape (a circle, or with `soft` a disc
// whose edge fades over a tenth of the picture's height), transparent around
// it, where the transparent pixels hold colours of their own (noise, as
// editors leave them); in grey with `grey`.
QImage sticker(int width, int height, bool soft, bool grey);

// A 32-bit BMP with bit fields and an alpha mask (a V4 header), as editors
// write pictures with transparency; Qt's own writer drops the alpha.
QByteArray bmp_with_alpha(const QImage& source);

}  // namespace sorvane::test
