#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace vel::ui {

// Paints the parts of one named line icon. LineIcon.qml wraps it with the theme's default colour and the
// size-bound stroke width.
class LineIconPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(int partCount READ partCount NOTIFY nameChanged)

public:
    explicit LineIconPainter(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(qreal width);
    int partCount() const { return static_cast<int>(parts_.size()); }

    // For tests: the stroke width of the i-th shown part and the area its view box is fitted into.
    Q_INVOKABLE qreal partStrokeWidth(int i) const;
    Q_INVOKABLE QRectF partArea(int i) const;
    Q_INVOKABLE bool partFilled(int i) const;

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();
    void strokeWidthChanged();

private:
    QString name_;
    QColor color_{0xE6, 0xE8, 0xEC};
    qreal strokeWidth_ = 1.6;
    std::vector<int> parts_;  // indexes of the parts the name selects
};

// The stepper's chevron: an open polyline in a 24 x 24 view box whose stroke (2.4 units) scales with it.
class ChevronPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool up READ up WRITE setUp NOTIFY upChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ChevronPainter(QQuickItem* parent = nullptr);
    bool up() const { return up_; }
    void setUp(bool up);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void upChanged();
    void colorChanged();

private:
    bool up_ = true;
    QColor color_;
};

}  // namespace vel::ui
