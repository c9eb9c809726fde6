// The line-icon set's table and the placement of a part in an icon box.
#include "line_icon_parts.h"

#include <gtest/gtest.h>

#include <set>

namespace vel::ui {
namespace {

// Walks the whole table once for counts and drawing bounds, then again for the values fixed by
// name. The totals are exact, so adding or removing a part or a name means updating them here too.
TEST(LineIconParts, TableHasEveryPartOnTheGrid) {
    const auto& parts = lineIconParts();
    ASSERT_EQ(parts.size(), 76u);
    std::set<QString> names;
    int filled = 0;
    for (const LineIconPart& part : parts) {
        names.insert(part.name);
        // Second names are optional; without this check the empty string would count as one more
        // name.
        if (!part.alsoName.isEmpty()) names.insert(part.alsoName);
        if (part.filled) ++filled;
        EXPECT_TRUE(part.stroked || part.filled) << part.name.toStdString();
        // Every drawing stays on the 24 x 24 grid (a misplaced coordinate would poke out of it).
        const QRectF bounds = part.path.boundingRect();
        EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(bounds)) << part.name.toStdString();
        // Width and height are summed so that a straight horizontal or vertical line, whose bounds
        // are flat in one direction, still passes.
        EXPECT_GT(bounds.width() + bounds.height(), 1.0) << part.name.toStdString();
    }
    EXPECT_EQ(names.size(), 70u);
    EXPECT_EQ(filled, 12);

    const std::pair<const char*, double> factors[] = {{"plus", 1.1}, {"check", 1.15}, {"keyboard", 0.9}, {"sun", 0.95},
                                                      {"close", 1.0}};
    // Every part with the name must carry the factor, so an icon drawn from several parts keeps
    // one stroke weight.
    for (const auto& [name, factor] : factors) {
        for (const LineIconPart& part : parts) {
            if (part.name == QLatin1String(name)) {
                EXPECT_DOUBLE_EQ(part.strokeFactor, factor) << name;
            }
        }
    }

    int playStroked = 0;
    for (const LineIconPart& part : parts) {
        if (part.name == QLatin1String("play")) playStroked += part.stroked && part.filled;
        if (part.name == QLatin1String("gear")) {
            // With odd-even filling, a contour inside another stays open whichever way it runs;
            // with winding fill that would depend on its direction.
            EXPECT_EQ(part.fillRule, Qt::OddEvenFill);
        }
    }
    EXPECT_EQ(playStroked, 1) << "play is filled and stroked, which rounds its corners";
}

// Adds up selectedBy's answers over the table: "eye" must pick one part and "eye-off" two.
// Matching is case-sensitive, and an empty name must pick nothing, even though parts may have an
// empty alsoName.
TEST(LineIconParts, EyeOffIsTheEyeCrossedOut) {
    int eye = 0;
    int eyeOff = 0;
    for (const LineIconPart& part : lineIconParts()) {
        eye += part.selectedBy(QStringLiteral("eye"));
        eyeOff += part.selectedBy(QStringLiteral("eye-off"));
        EXPECT_FALSE(part.selectedBy(QStringLiteral("Eye")));
        EXPECT_FALSE(part.selectedBy(QString()));
    }
    EXPECT_EQ(eye, 1);
    EXPECT_EQ(eyeOff, 2);
}

TEST(LineIconParts, PlacementKeepsTheStrokeUnscaledAndCentresTheViewBox) {
    struct Case {
        double w, h, base, factor;
        double stroke;
        QRectF area;
        double scale;
    };
    // The stroke is base times factor, and half of it is kept free on each side: 1.6 * 1.15 = 1.84
    // leaves 20 - 1.84 = 18.16, starting at 0.92. The shorter side sets the scale, so 20 x 32
    // still gives 18.4 / 24.
    const Case cases[] = {
        {20, 20, 1.6, 1.0, 1.6, QRectF(0.8, 0.8, 18.4, 18.4), 18.4 / 24},
        {20, 20, 1.6, 1.15, 1.84, QRectF(0.92, 0.92, 18.16, 18.16), 18.16 / 24},
        {14, 14, 1.12, 1.0, 1.12, QRectF(0.56, 0.56, 12.88, 12.88), 12.88 / 24},
        {20, 32, 1.6, 1.0, 1.6, QRectF(0.8, 0.8, 18.4, 30.4), 18.4 / 24},
        {1, 1, 4, 1.0, 4, QRectF(2, 2, 0, 0), 0},  // a box smaller than the stroke: nothing left to draw in
    };
    for (const Case& c : cases) {
        const PartPlacement place = placePart(c.w, c.h, c.base, c.factor);
        EXPECT_NEAR(place.strokeWidth, c.stroke, 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(place.area.x(), c.area.x(), 1e-9);
        EXPECT_NEAR(place.area.width(), c.area.width(), 1e-9);
        EXPECT_NEAR(place.area.height(), c.area.height(), 1e-9);
        EXPECT_NEAR(place.scale, c.scale, 1e-9);
    }
    // The view box's centre lands on the box's centre: 12,12 on 10,10 in a 20 x 20 box, on 10,16 in 20 x 32.
    const PartPlacement square = placePart(20, 20, 1.6, 1.0);
    EXPECT_NEAR(square.offsetX + 12 * square.scale, 10, 1e-9);
    const PartPlacement tall = placePart(20, 32, 1.6, 1.0);
    // The spare height is split evenly: 0.8 + (30.4 - 18.4) / 2 = 6.8, and 6.8 + 12 * 18.4 / 24 =
    // 16.
    EXPECT_NEAR(tall.offsetY + 12 * tall.scale, 16, 1e-9);
    EXPECT_NEAR(tall.offsetX + 12 * tall.scale, 10, 1e-9);
}

}  // namespace
}  // namespace vel::ui
