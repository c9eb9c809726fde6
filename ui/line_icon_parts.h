#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <vector>

namespace vel::ui {

// One drawing of the line-icon set: a path in the 24 x 24 view box and how it is painted.
struct LineIconPart {
    QString name;
    QString alsoName;  // a second name that selects the part ("eye-off" shares the eye); empty for most
    bool filled = false;
    bool stroked = true;
    double strokeFactor = 1.0;
    Qt::FillRule fillRule = Qt::WindingFill;
    QPainterPath path;

    bool selectedBy(const QString& iconName) const {
        return iconName == name || (!alsoName.isEmpty() && iconName == alsoName);
    }
};

// Every part, in drawing order. Built once, on first use.
const std::vector<LineIconPart>& lineIconParts();

// Where a part lands in an icon box of width x height: the stroke width in box pixels (not scaled with
// the view box), the area the view box is fitted into, the scale and the view box's offset in the box.
struct PartPlacement {
    double strokeWidth = 0;
    QRectF area;
    double scale = 0;
    double offsetX = 0;
    double offsetY = 0;
};
PartPlacement placePart(double width, double height, double baseStrokeWidth, double strokeFactor);

}  // namespace vel::ui
