/*
 * Paints two kinds of Qt Quick item: an icon assembled from a shared list of parts, and a chevron
 * pointing up or down. Setters ignore an unchanged value; otherwise they store it, emit the change
 * signal and ask for a repaint. Geometry is worked out from the item's current size whenever it is
 * painted or queried, so no scaled path is kept that could go stale.
 */
#include "line_icon_item.h"

#include <QPainter>
#include <QPen>
#include <QTransform>

#include "line_icon_parts.h"

namespace vel::ui {

LineIconPainter::LineIconPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void LineIconPainter::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    // Holds positions in the shared list, in list order, which is also the painting order: later
    // parts cover earlier ones. A name that selects no part leaves this empty, and the icon paints
    // nothing.
    parts_.clear();
    const auto& all = lineIconParts();
    for (int i = 0; i < static_cast<int>(all.size()); ++i)
        if (all[static_cast<size_t>(i)].selectedBy(name_)) parts_.push_back(i);
    emit nameChanged();
    update();
}

void LineIconPainter::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void LineIconPainter::setStrokeWidth(qreal width) {
    if (width == strokeWidth_) return;
    strokeWidth_ = width;
    emit strokeWidthChanged();
    update();
}

// Here i counts within the selected parts, not the shared list: with parts_ = {4, 7}, i = 1 reads
// shared part 7. The same holds for partArea and partFilled.
qreal LineIconPainter::partStrokeWidth(int i) const {
    if (i < 0 || i >= partCount()) return 0;
    return placePart(width(), height(), strokeWidth_, lineIconParts()[static_cast<size_t>(parts_[static_cast<size_t>(i)])].strokeFactor)
        .strokeWidth;
}

QRectF LineIconPainter::partArea(int i) const {
    if (i < 0 || i >= partCount()) return {};
    return placePart(width(), height(), strokeWidth_, lineIconParts()[static_cast<size_t>(parts_[static_cast<size_t>(i)])].strokeFactor)
        .area;
}

bool LineIconPainter::partFilled(int i) const {
    if (i < 0 || i >= partCount()) return false;
    return lineIconParts()[static_cast<size_t>(parts_[static_cast<size_t>(i)])].filled;
}

void LineIconPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int index : parts_) {
        const LineIconPart& part = lineIconParts()[static_cast<size_t>(index)];
        const PartPlacement place = placePart(width(), height(), strokeWidth_, part.strokeFactor);
        // The view box is scaled, the stroke is not: map the path, then stroke it in box pixels.
        QTransform toBox;
        toBox.translate(place.offsetX, place.offsetY);
        toBox.scale(place.scale, place.scale);
        QPainterPath path = toBox.map(part.path);
        path.setFillRule(part.fillRule);
        // A part may be both filled and stroked; the fill goes first so that the outline stays
        // whole on top.
        if (part.filled) painter->fillPath(path, color_);
        if (part.stroked) {
            QPen pen(color_, place.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->strokePath(path, pen);
        }
    }
}

ChevronPainter::ChevronPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ChevronPainter::setUp(bool up) {
    if (up == up_) return;
    up_ = up;
    emit upChanged();
    update();
}

void ChevronPainter::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void ChevronPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The chevron is laid out on a 24 by 24 grid, each axis scaled by itself. As y grows
    // downwards, the up form has its tip at 9, above its ends at 14.5; the down form mirrors it
    // about y = 12.
    const double sx = width() / 24.0;
    const double sy = height() / 24.0;
    QPainterPath path;
    if (up_) {
        path.moveTo(6.5 * sx, 14.5 * sy);
        path.lineTo(12 * sx, 9 * sy);
        path.lineTo(17.5 * sx, 14.5 * sy);
    } else {
        path.moveTo(6.5 * sx, 9.5 * sy);
        path.lineTo(12 * sx, 15 * sy);
        path.lineTo(17.5 * sx, 9.5 * sy);
    }
    // The smaller scale sets the thickness: in a 48 by 24 item the chevron spans 22 pixels across,
    // but its line stays 2.4 wide.
    painter->strokePath(path, QPen(color_, 2.4 * std::min(sx, sy), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace vel::ui
