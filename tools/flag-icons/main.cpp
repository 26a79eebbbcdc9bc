// Draws the flags of the language button (28 x 28, transparent around a 28 x 20 flag), and the same
// drawings at two and three times the pixels (NAME@2x.png, NAME@3x.png), so that the button stays
// crisp at 150 %, 200 % and 300 %. CH stands for the Chinese texts, EN for the English ones.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

const int kSize = 28;
const QRectF kFlag(0.5, 4.5, 27.0, 19.0);

const int kScales[] = {1, 2, 3};

QImage blankIcon(int scale)
{
    QImage image(kSize * scale, kSize * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QPainterPath flagShape()
{
    QPainterPath path;
    path.addRoundedRect(kFlag, 2.0, 2.0);
    return path;
}

// A thin dark edge keeps the flag apart from light and dark window backgrounds alike.
void drawEdge(QPainter &painter)
{
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1.0));
    painter.drawPath(flagShape());
}

// A five-pointed star with one point towards `angle` (radians, screen coordinates).
QPolygonF star(QPointF centre, double radius, double angle)
{
    const double pi = std::acos(-1.0);
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? radius : radius * 0.382;
        const double a = angle + i * pi / 5.0;
        points << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    }
    return points;
}

// Drawn in the 28-unit grid; `scale` only changes how many pixels a unit gets.
QImage chineseFlag(int scale)
{
    QImage image = blankIcon(scale);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(flagShape());
    painter.fillRect(kFlag, QColor(0xee, 0x1c, 0x25));

    // Laid out on the usual 30 x 20 grid, scaled onto the flag; the small stars are drawn a little
    // larger than on the grid so they stay visible at this size.
    const auto at = [](double gx, double gy) {
        return QPointF(kFlag.left() + gx * kFlag.width() / 30.0, kFlag.top() + gy * kFlag.height() / 20.0);
    };
    const double pi = std::acos(-1.0);
    const QPointF big = at(5.0, 5.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xde, 0x00));
    painter.drawPolygon(star(big, 3.4, -pi / 2.0));
    const QPointF small[] = {at(10.0, 2.0), at(12.0, 4.0), at(12.0, 7.0), at(10.0, 9.0)};
    for (const QPointF &centre : small)
        painter.drawPolygon(star(centre, 1.35, std::atan2(big.y() - centre.y(), big.x() - centre.x())));

    drawEdge(painter);
    return image;
}

QImage englishFlag(int scale)
{
    QImage image = blankIcon(scale);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(flagShape());
    painter.fillRect(kFlag, QColor(0x01, 0x21, 0x69));

    const QColor white(0xff, 0xff, 0xff);
    const QColor red(0xc8, 0x10, 0x2e);
    const QLineF diagonals[] = {QLineF(kFlag.topLeft(), kFlag.bottomRight()),
                                QLineF(kFlag.bottomLeft(), kFlag.topRight())};
    painter.setPen(QPen(white, 4.0, Qt::SolidLine, Qt::FlatCap));
    for (const QLineF &line : diagonals)
        painter.drawLine(line);
    painter.setPen(QPen(red, 1.4, Qt::SolidLine, Qt::FlatCap));
    for (const QLineF &line : diagonals)
        painter.drawLine(line);

    const QPointF c = kFlag.center();
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(kFlag.left(), c.y() - 3.5, kFlag.width(), 7.0), white);
    painter.fillRect(QRectF(c.x() - 3.5, kFlag.top(), 7.0, kFlag.height()), white);
    painter.fillRect(QRectF(kFlag.left(), c.y() - 2.0, kFlag.width(), 4.0), red);
    painter.fillRect(QRectF(c.x() - 2.0, kFlag.top(), 4.0, kFlag.height()), red);

    drawEdge(painter);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: vantrel-flag-icons <output folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (int scale : kScales) {
        const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@%1x.png").arg(scale);
        ok = ok && chineseFlag(scale).save(folder + QStringLiteral("/CH") + suffix)
            && englishFlag(scale).save(folder + QStringLiteral("/EN") + suffix);
    }
    if (!ok) {
        std::fprintf(stderr, "could not write the icons into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
