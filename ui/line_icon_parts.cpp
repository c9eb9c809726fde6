// The drawings of the line-icon set, on a 24 x 24 grid. Circular arcs are runs of quadratic pieces of at
// most 45 degrees whose control point is where the two end tangents meet; small rounded corners are single
// quadratic pieces with the control point on the corner.
#include "line_icon_parts.h"

#include <algorithm>
#include <cmath>

namespace vel::ui {
namespace {

// Builds the drawings of the named line icons in memory and works out where one lands in an item's
// box. A chain of pen calls traces a path in grid units, stroke() or fill() wraps it in a part
// with its name and paint settings, and buildParts() collects the parts into one vector that
// lineIconParts() hands out read-only. An icon can consist of several parts with the same name,
// and their order in the vector is the order they are drawn in. placePart() reads nothing from
// that table: it turns a box size and a stroke width into a scale and an offset for grid
// coordinates.
constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

// Angles in degrees, measured as on the screen: 0 points right, 90 down.
class Pen {
public:
    // Coordinates are absolute grid units, and the drawing calls return the pen itself, so a whole
    // icon can be written as one expression. M starts a new subpath without closing the one
    // before, which is how separate strokes share a part.
    Pen& M(double x, double y) {
        path_.moveTo(x, y);
        return *this;
    }
    Pen& L(double x, double y) {
        path_.lineTo(x, y);
        return *this;
    }
    Pen& Q(double cx, double cy, double x, double y) {
        path_.quadTo(cx, cy, x, y);
        return *this;
    }
    Pen& C(double c1x, double c1y, double c2x, double c2y, double x, double y) {
        path_.cubicTo(c1x, c1y, c2x, c2y, x, y);
        return *this;
    }
    // Joins the end of the subpath to its start, so a stroke gets a proper join there instead of
    // two caps. The drawings that go on after it begin with a move or a circle, which keeps the
    // next line from hanging on to the closed shape.
    Pen& Z() {
        path_.closeSubpath();
        return *this;
    }
    // A dot: a line 0.01 units long, which a round cap turns into a disc of the stroke's width.
    Pen& dot(double x, double y) { return M(x, y).L(x + 0.01, y); }

    // An arc about cx, cy from one angle to the other (either way round), started with a move when
    // `startNew`, else joined to the current point with a line.
    Pen& arc(double cx, double cy, double r, double from, double to, bool startNew = true) {
        // The start point comes first because quadTo continues from the current point. With
        // startNew false, the line from the old point becomes part of the outline; it has almost
        // no length if the old point already lies on the arc's start.
        const double startX = cx + r * std::cos(radians(from));
        const double startY = cy + r * std::sin(radians(from));
        if (startNew)
            M(startX, startY);
        else
            L(startX, startY);
        // Rounding up keeps the pieces at 45 degrees or less: 10 to 315 is 305 degrees, 305 / 45 =
        // 6.78, so 7 pieces of about 43.6. The 1e-9 stops a rounding error just above a whole
        // number from adding a piece, and max() keeps the count at one when both angles are equal,
        // so the division below is defined.
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(to - from) / 45.0 - 1e-9)));
        // Keeps the sign of to - from, so a falling angle range runs the arc backwards,
        // anticlockwise on the screen.
        const double step = (to - from) / pieces;
        for (int i = 0; i < pieces; ++i) {
            const double a = from + step * i;
            const double b = a + step;
            const double mid = radians((a + b) / 2);
            // The tangents at both ends of a piece meet on its middle angle, at r / cos(step / 2)
            // from the centre. For r = 8 and a step of 45 that is 8 / 0.924 = 8.66. The cosine is
            // the same for a negative step, so backward arcs need no special case.
            const double reach = r / std::cos(radians(step / 2));
            Q(cx + reach * std::cos(mid), cy + reach * std::sin(mid), cx + r * std::cos(radians(b)),
              cy + r * std::sin(radians(b)));
        }
        return *this;
    }
    // A full circle in eight pieces, from its left point.
    Pen& circle(double cx, double cy, double r) { return arc(cx, cy, r, 180, 540).Z(); }
    // A rectangle whose corners are single quadratic pieces of size r.
    Pen& roundRect(double x, double y, double w, double h, double r) {
        // Runs clockwise on the screen from just after the top-left corner. Nothing clamps r, so
        // it must be at most half the shorter side or the straight edges turn back on themselves.
        // The corners are a little fuller than circular ones: the middle of the curve lies 0.25 r
        // from the corner in x and y, against 0.29 r for a circle.
        return M(x + r, y)
            .L(x + w - r, y)
            .Q(x + w, y, x + w, y + r)
            .L(x + w, y + h - r)
            .Q(x + w, y + h, x + w - r, y + h)
            .L(x + r, y + h)
            .Q(x, y + h, x, y + h - r)
            .L(x, y + r)
            .Q(x, y, x + r, y)
            .Z();
    }
    // The four rounded corner brackets of a viewfinder frame from 3 to 21.
    Pen& viewfinder() {
        // Four open subpaths that must stay unclosed, or lines would cut across the corners. The
        // pen is left at 3, 16, so whatever is chained after this has to begin with a move.
        return M(3, 8).L(3, 5).Q(3, 3, 5, 3).L(8, 3)
            .M(16, 3).L(19, 3).Q(21, 3, 21, 5).L(21, 8)
            .M(21, 16).L(21, 19).Q(21, 21, 19, 21).L(16, 21)
            .M(8, 21).L(5, 21).Q(3, 21, 3, 19).L(3, 16);
    }

    QPainterPath path() const { return path_; }

private:
    QPainterPath path_;
};

// Leaves filled and stroked at the struct's defaults, so only the line is painted. The factor
// multiplies the icon's base stroke width in placePart(), where it also changes the inset and so
// the scale; parts that have to line up within one icon therefore need equal factors.
LineIconPart stroke(const char* name, const Pen& pen, double factor = 1.0) {
    LineIconPart part;
    part.name = QString::fromLatin1(name);
    part.strokeFactor = factor;
    part.path = pen.path();
    return part;
}

// Has to clear stroked because a part is stroked by default. strokeFactor stays 1.0, so
// placePart() gives a filled part the same scale and offset as a stroke of factor 1.0, which makes
// the two halves of icons such as "refresh" or "lock" meet.
LineIconPart fill(const char* name, const Pen& pen, Qt::FillRule rule = Qt::WindingFill) {
    LineIconPart part;
    part.name = QString::fromLatin1(name);
    part.filled = true;
    part.stroked = false;
    part.fillRule = rule;
    part.path = pen.path();
    return part;
}

// Traces eight teeth as one closed polygon of 32 points, then adds the centre hole as a second
// subpath. Both run clockwise, so a winding fill would cover the hole; the part is registered with
// the odd-even rule for that reason.
Pen gear() {
    Pen pen;
    // Angles here count clockwise from straight up, unlike the pen's: 0 gives 12, 12 - radius and
    // 90 gives 12 + radius, 12. That puts the first tooth at the top.
    auto at = [](double radius, double degreesFromUp) {
        const double a = radians(degreesFromUp);
        return QPointF(12 + radius * std::sin(a), 12 - radius * std::cos(a));
    };
    for (int tooth = 0; tooth < 8; ++tooth) {
        const double axis = tooth * 45.0;
        const QPointF outerLeft = at(9.6, axis - 11.72);
        const QPointF outerRight = at(9.6, axis + 11.72);
        const QPointF rootRight = at(6.7, axis + 16.65);
        // The foot of the next tooth's left flank, 16.65 degrees before its axis. For tooth 0 the
        // valley runs from 16.65 to 28.35 degrees, and the flank then climbs to the next outer
        // corner at 45 - 11.72 = 33.28.
        const QPointF nextRoot = at(6.7, axis + 45.0 - 16.65);
        if (tooth == 0)
            pen.M(outerLeft.x(), outerLeft.y());
        else
            pen.L(outerLeft.x(), outerLeft.y());
        pen.L(outerRight.x(), outerRight.y()).L(rootRight.x(), rootRight.y()).L(nextRoot.x(), nextRoot.y());
    }
    // The eighth tooth ends at 343.35 degrees, so closing the path draws the last flank up to the
    // first corner at -11.72.
    return pen.Z().circle(12, 12, 3.1);
}

// Rays start 3 units outside the disc's outline and are 2.5 long; ray 0 runs from 19, 12 to 21.5,
// 12.
Pen sun() {
    Pen pen;
    pen.circle(12, 12, 4);
    for (int ray = 0; ray < 8; ++ray) {
        const double a = radians(ray * 45.0);
        pen.M(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)).L(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
    }
    return pen;
}

// The order of the calls is part of the result, since a later part of an icon is drawn after an
// earlier one. A name may appear more than once, and its parts together make up the icon.
std::vector<LineIconPart> buildParts() {
    std::vector<LineIconPart> parts;
    // Matches the number of parts added below. A wrong figure would not change the result, only
    // cost a reallocation or some spare room.
    parts.reserve(76);
    // 1-4: the player's own.
    parts.push_back(fill("record", Pen().circle(12, 12, 7)));
    // Kept in a variable because fill() turns the stroke off and this part needs both. The stroke
    // is centred on the edge, so the triangle also grows by half the stroke width on each side.
    LineIconPart play = fill("play", Pen().M(9.2, 5).L(19.4, 12).L(9.2, 19).Z());
    play.stroked = true;  // the round-joined stroke rounds its corners
    parts.push_back(play);
    parts.push_back(fill("pause", Pen().M(8.4, 5).L(9.2, 5).Q(10.6, 5, 10.6, 6.4).L(10.6, 17.6).Q(10.6, 19, 9.2, 19)
                                       .L(8.4, 19).Q(7, 19, 7, 17.6).L(7, 6.4).Q(7, 5, 8.4, 5).Z()
                                       .M(14.8, 5).L(15.6, 5).Q(17, 5, 17, 6.4).L(17, 17.6).Q(17, 19, 15.6, 19)
                                       .L(14.8, 19).Q(13.4, 19, 13.4, 17.6).L(13.4, 6.4).Q(13.4, 5, 14.8, 5).Z()));
    parts.push_back(fill("stop", Pen().M(8.6, 6.4).L(15.4, 6.4).Q(17.6, 6.4, 17.6, 8.6).L(17.6, 15.4)
                                      .Q(17.6, 17.6, 15.4, 17.6).L(8.6, 17.6).Q(6.4, 17.6, 6.4, 15.4).L(6.4, 8.6)
                                      .Q(6.4, 6.4, 8.6, 6.4).Z()));
    // 5-17
    parts.push_back(stroke("save", Pen().M(5, 3).L(16, 3).L(21, 8).L(21, 19).Q(21, 21, 19, 21).L(5, 21)
                                       .Q(3, 21, 3, 19).L(3, 5).Q(3, 3, 5, 3).Z()
                                       .M(7, 3).L(7, 8).L(15, 8).L(15, 3)
                                       .M(7, 21).L(7, 14).L(17, 14).L(17, 21)));
    parts.push_back(stroke("open", Pen().M(3, 7).Q(3, 5, 5, 5).L(9.5, 5).L(11.5, 7.5).L(19, 7.5).Q(21, 7.5, 21, 9.5)
                                       .L(21, 17.5).Q(21, 19.5, 19, 19.5).L(5, 19.5).Q(3, 19.5, 3, 17.5).Z()));
    parts.push_back(stroke("trash", Pen().M(3.5, 6.5).L(20.5, 6.5)
                                        .M(9, 6.5).L(9, 4.5).Q(9, 3.5, 10, 3.5).L(14, 3.5).Q(15, 3.5, 15, 4.5).L(15, 6.5)
                                        .M(5.5, 6.5).L(7, 19.5).Q(7.2, 21, 8.7, 21).L(15.3, 21).Q(16.8, 21, 17, 19.5)
                                        .L(18.5, 6.5)
                                        .M(10, 10.5).L(10, 17).M(14, 10.5).L(14, 17)));
    // The odd-even rule leaves the inner circle empty: a point in it lies inside two outlines, an
    // even number.
    parts.push_back(fill("gear", gear(), Qt::OddEvenFill));
    // The factor makes the two bars slightly heavier: a base width of 1.6 becomes 1.76.
    parts.push_back(stroke("plus", Pen().M(12, 5.5).L(12, 18.5).M(5.5, 12).L(18.5, 12), 1.1));
    parts.push_back(stroke("edit", Pen().M(4, 20).L(5, 15.5).L(15.5, 5).Q(17, 3.5, 18.5, 5).L(19, 5.5)
                                       .Q(20.5, 7, 19, 8.5).L(8.5, 19).Z()
                                       .M(13.5, 7).L(17, 10.5)));
    parts.push_back(stroke("crop", Pen().M(6, 2).L(6, 18).L(22, 18).M(2, 6).L(18, 6).L(18, 22)));
    // Leaves a gap of 55 degrees at the upper right. The arc ends at about 17.7, 6.3, just short
    // of the long edge of the arrowhead in the next part, and runs clockwise towards the corner at
    // 21, 10 that the head points to.
    parts.push_back(stroke("refresh", Pen().arc(12, 12, 8, 10, 315)));
    parts.push_back(fill("refresh", Pen().M(21, 4).L(21, 10).L(15, 10).Z()));
    parts.push_back(stroke("close", Pen().M(6, 6).L(18, 18).M(18, 6).L(6, 18)));
    parts.push_back(stroke("check", Pen().M(5, 12.4).L(9.8, 17.4).L(19, 6.8), 1.15));
    parts.push_back(stroke("section", Pen().roundRect(4, 4, 16, 16, 2.5)));
    parts.push_back(fill("section", Pen().roundRect(9, 9, 6, 6, 1)));
    // 18-19: the padlock.
    parts.push_back(stroke("lock", Pen().M(8.4, 10.4).L(8.4, 8).Q(8.4, 6.51, 9.45, 5.45).Q(10.51, 4.4, 12, 4.4)
                                       .Q(13.49, 4.4, 14.55, 5.45).Q(15.6, 6.51, 15.6, 8).L(15.6, 10.4)));
    // The top edge at y = 10.4 is where the legs of the stroked shackle end, so a change to either
    // height must be made in both parts.
    parts.push_back(fill("lock", Pen().M(6.6, 10.4).L(17.4, 10.4).Q(18.6, 10.4, 18.6, 11.6).L(18.6, 18.4)
                                     .Q(18.6, 19.6, 17.4, 19.6).L(6.6, 19.6).Q(5.4, 19.6, 5.4, 18.4).L(5.4, 11.6)
                                     .Q(5.4, 10.4, 6.6, 10.4).Z()));
    // 20-32
    parts.push_back(stroke("mouse", Pen().M(12, 3).Q(18, 3, 18, 9).L(18, 15).Q(18, 21, 12, 21).Q(6, 21, 6, 15)
                                        .L(6, 9).Q(6, 3, 12, 3).Z()
                                        .M(6, 10).L(18, 10).M(12, 3).L(12, 10)));
    {
        Pen keyboard;
        keyboard.roundRect(2, 5, 20, 14, 2);
        // Two rows of five keys, each a dash one unit long centred on x. The dashes are 2 units
        // apart, and the 0.9 stroke factor keeps more of those gaps open.
        for (double y : {9.5, 12.5})
            for (double x : {6.0, 9.0, 12.0, 15.0, 18.0}) keyboard.M(x - 0.5, y).L(x + 0.5, y);
        keyboard.M(8, 16).L(16, 16);
        parts.push_back(stroke("keyboard", keyboard, 0.9));
    }
    parts.push_back(stroke("sleep", Pen().circle(12, 12, 9).M(12, 12).L(12, 6.5).M(12, 12).L(15.5, 13.5)));
    parts.push_back(stroke("image", Pen().roundRect(3, 4, 18, 16, 2).M(3, 17).L(8.5, 11.5).L(12, 15).L(15, 12)
                                        .L(21, 18)));
    parts.push_back(fill("image", Pen().circle(8, 8.5, 1.6)));
    parts.push_back(stroke("goto", Pen().M(5, 20).L(5, 13).Q(5, 8, 10, 8).L(17, 8)));
    // The base of the arrowhead is at x = 16 while the stroked line runs on to 17, so the overlap
    // hides the joint.
    parts.push_back(fill("goto", Pen().M(16, 4).L(21, 8).L(16, 12).Z()));
    {
        // The inner ring is a circle of radius 3 in eight pieces with its numbers written out: 3 x
        // tan(22.5) = 1.24 gives the 13.24, and 3 x cos(45) = 2.12 gives the 14.12.
        LineIconPart eye = stroke("eye", Pen().M(2.5, 12).Q(12, 3.5, 21.5, 12).Q(12, 20.5, 2.5, 12).Z()
                                              .M(15, 12).Q(15, 13.24, 14.12, 14.12).Q(13.24, 15, 12, 15)
                                              .Q(10.76, 15, 9.88, 14.12).Q(9, 13.24, 9, 12).Q(9, 10.76, 9.88, 9.88)
                                              .Q(10.76, 9, 12, 9).Q(13.24, 9, 14.12, 9.88).Q(15, 10.76, 15, 12).Z());
        // Lets selectedBy() match this part for both names, so the outline exists once. The second
        // name must equal the name of the slash part that follows, or the slash would appear
        // without an eye.
        eye.alsoName = QStringLiteral("eye-off");
        parts.push_back(eye);
    }
    // Only the slash. The name "eye" does not select it, while "eye-off" selects the eye first and
    // then this line over it.
    parts.push_back(stroke("eye-off", Pen().M(4, 20).L(20, 4)));
    parts.push_back(stroke("monitor", Pen().roundRect(2, 3.5, 20, 13, 2).M(12, 16.5).L(12, 20.5).M(8, 20.5)
                                          .L(16, 20.5)));
    parts.push_back(stroke("bell", Pen().M(6, 11).Q(6, 5, 12, 5).Q(18, 5, 18, 11).L(18, 15.5).L(20, 18).L(4, 18)
                                       .L(6, 15.5).Z()));
    parts.push_back(stroke("bell", Pen().M(10, 20.5).Q(12, 22, 14, 20.5)));
    // Two separate four-pointed stars. Their control points sit close to the centres, 0.8 units
    // away on each axis from 9, 9 and 0.5 from 17, 17, which pulls the sides inwards between the
    // tips.
    parts.push_back(fill("sparkle", Pen().M(9, 3).Q(9.8, 8.2, 15, 9).Q(9.8, 9.8, 9, 15).Q(8.2, 9.8, 3, 9)
                                         .Q(8.2, 8.2, 9, 3).Z()
                                         .M(17, 13.5).Q(17.5, 16.5, 20.5, 17).Q(17.5, 17.5, 17, 20.5)
                                         .Q(16.5, 17.5, 13.5, 17).Q(16.5, 16.5, 17, 13.5).Z()));
    // 33-38
    parts.push_back(stroke("chevron-down", Pen().M(6.5, 9.5).L(12, 15).L(17.5, 9.5)));
    // The down chevron mirrored about y = 12: 9.5 becomes 14.5 and 15 becomes 9. The left and
    // right pair mirror each other in x the same way, so a change to one should go into its
    // partner.
    parts.push_back(stroke("chevron-up", Pen().M(6.5, 14.5).L(12, 9).L(17.5, 14.5)));
    parts.push_back(stroke("chevron-right", Pen().M(9.5, 6.5).L(15, 12).L(9.5, 17.5)));
    parts.push_back(stroke("chevron-left", Pen().M(14.5, 6.5).L(9, 12).L(14.5, 17.5)));
    parts.push_back(stroke("sun", sun(), 0.95));
    // The crescent: the big arc of a circle and, back, the inner arc of a second circle that bites into
    // it from the upper right; the two circles cross at angles 13.7 and 256.3 of the first.
    parts.push_back(fill("moon", Pen().arc(12, 12, 8, 13.7, 256.3).arc(16, 8, 7, 212.6, 57.4, false).Z()));
    // 39-52
    parts.push_back(stroke("mouse-pointer-click", Pen().M(9, 9).L(13.5, 21).L(15.3, 15.3).L(21, 13.5).Z()
                                                      .M(7.2, 2.8).L(7.8, 5.1).M(2.8, 7.2).L(5.1, 7.8)
                                                      .M(14, 4).L(12.5, 5.5).M(4, 14).L(5.5, 12.5)));
    parts.push_back(stroke("move", Pen().M(12, 2.5).L(12, 21.5).M(2.5, 12).L(21.5, 12)
                                       .M(9, 5.5).L(12, 2.5).L(15, 5.5).M(9, 18.5).L(12, 21.5).L(15, 18.5)
                                       .M(5.5, 9).L(2.5, 12).L(5.5, 15).M(18.5, 9).L(21.5, 12).L(18.5, 15)));
    parts.push_back(stroke("move-diagonal", Pen().M(4, 20).L(20, 4).M(14, 4).L(20, 4).L(20, 10)
                                                .M(4, 14).L(4, 20).L(10, 20)));
    parts.push_back(stroke("arrow-down-to-line", Pen().M(12, 3).L(12, 16).M(7, 11).L(12, 16).L(17, 11)
                                                     .M(5, 20.5).L(19, 20.5)));
    // The arrow-down drawing mirrored about y = 12, so 16 becomes 8 and 20.5 becomes 3.5.
    parts.push_back(stroke("arrow-up-from-line", Pen().M(12, 21).L(12, 8).M(7, 13).L(12, 8).L(17, 13)
                                                     .M(5, 3.5).L(19, 3.5)));
    parts.push_back(stroke("square-arrow-down", Pen().roundRect(3, 3, 18, 18, 2.5).M(12, 7.5).L(12, 16.5)
                                                    .M(8, 12.5).L(12, 16.5).L(16, 12.5)));
    parts.push_back(stroke("square-arrow-up", Pen().roundRect(3, 3, 18, 18, 2.5).M(12, 16.5).L(12, 7.5)
                                                  .M(8, 11.5).L(12, 7.5).L(16, 11.5)));
    parts.push_back(stroke("text-cursor-input", Pen().M(10, 7).L(5, 7).Q(3, 7, 3, 9).L(3, 15).Q(3, 17, 5, 17).L(10, 17)
                                                    .M(14, 7).L(19, 7).Q(21, 7, 21, 9).L(21, 15).Q(21, 17, 19, 17)
                                                    .L(14, 17)
                                                    .M(12, 5).L(12, 19)
                                                    .M(10, 3).Q(12, 3, 12, 5).Q(12, 3, 14, 3)
                                                    .M(10, 21).Q(12, 21, 12, 19).Q(12, 21, 14, 21)));
    // The sides are two strands that cross at 12, 12, each going from one top corner to the
    // opposite bottom corner. The control points 7, 8 and 17, 16 lie on one line through the
    // crossing, so a strand passes it without a kink.
    parts.push_back(stroke("hourglass", Pen().M(5, 2.5).L(19, 2.5).M(5, 21.5).L(19, 21.5)
                                            .M(7, 2.5).L(7, 6).Q(7, 8, 12, 12).Q(17, 16, 17, 18).L(17, 21.5)
                                            .M(17, 2.5).L(17, 6).Q(17, 8, 12, 12).Q(7, 16, 7, 18).L(7, 21.5)));
    // The pupil is a dot, so its size follows the stroke width and not the scale of the view box.
    parts.push_back(stroke("scan-eye", Pen().viewfinder().M(6.5, 12).Q(12, 6, 17.5, 12).Q(12, 18, 6.5, 12).Z()
                                           .dot(12, 12)));
    parts.push_back(stroke("crosshair", Pen().circle(12, 12, 9).M(12, 3).L(12, 7).M(12, 17).L(12, 21)
                                            .M(3, 12).L(7, 12).M(17, 12).L(21, 12)));
    parts.push_back(stroke("images", Pen().roundRect(7, 3, 14, 13, 2).circle(11.5, 7.5, 1.2)
                                         .M(7, 14).L(11, 10.5).L(15, 13.5).L(17, 12).L(21, 15)
                                         .M(4, 7).L(4, 19).Q(4, 21, 6, 21).L(17, 21)));
    parts.push_back(stroke("blend", Pen().circle(14.5, 9.5, 6.5).circle(9.5, 14.5, 6.5)));
    // The dashes leave out the lower right of the frame to make room for the pointer, which starts
    // at 12, 12.
    parts.push_back(stroke("square-dashed-mouse-pointer",
                           Pen().M(3, 5).Q(3, 3, 5, 3).M(9, 3).L(10.5, 3).M(13.5, 3).L(15, 3)
                               .M(19, 3).Q(21, 3, 21, 5).M(21, 9).L(21, 10.5)
                               .M(3, 9).L(3, 10.5).M(3, 13.5).L(3, 15)
                               .M(3, 19).Q(3, 21, 5, 21).M(9, 21).L(10.5, 21)
                               .M(12, 12).L(15.5, 21.5).L(17, 17).L(21.5, 15.5).Z()));
    // 53-60
    parts.push_back(stroke("droplet", Pen().M(12, 2.5).L(17.46, 10.98).arc(12, 14.5, 6.5, -32.8, 212.8, false).Z()));
    parts.push_back(stroke("pipette", Pen().M(4, 20).L(6, 18).L(13.5, 10.5)
                                          .M(11, 8.5).L(15.5, 13)
                                          .M(12.5, 9.5).L(16.5, 5.5).Q(18.5, 3.5, 20, 5).Q(21.5, 6.5, 19.5, 8.5)
                                          .L(15.5, 12.5)));
    parts.push_back(stroke("scan-text", Pen().viewfinder().M(7, 8).L(15, 8).M(7, 12).L(17, 12).M(7, 16).L(12, 16)));
    parts.push_back(stroke("sparkles", Pen().M(10, 3.5).Q(11, 9, 16.5, 10).Q(11, 11, 10, 16.5).Q(9, 11, 3.5, 10)
                                           .Q(9, 9, 10, 3.5).Z()
                                           .M(19, 3).L(19, 7).M(17, 5).L(21, 5)
                                           .circle(5, 19, 1.5)));
    parts.push_back(stroke("corner-down-right", Pen().M(4, 4).L(4, 11).Q(4, 15, 8, 15).L(20, 15)
                                                    .M(15, 10).L(20, 15).L(15, 20)));
    // The cloth's lower edge is the upper wave moved down by 10 units, so its height stays
    // constant. Control points 8, 2 and 16, 6 lie on a line through 12, 4, which keeps the wave
    // smooth where its two pieces meet.
    parts.push_back(stroke("flag", Pen().M(5, 22).L(5, 3).M(5, 4).Q(8, 2, 12, 4).Q(16, 6, 19, 4).L(19, 14)
                                       .Q(16, 16, 12, 14).Q(8, 12, 5, 14)));
    parts.push_back(stroke("variable", Pen().M(7, 4).Q(3, 12, 7, 20).M(17, 4).Q(21, 12, 17, 20)
                                           .M(9.5, 9).L(14.5, 15).M(14.5, 9).L(9.5, 15)));
    parts.push_back(stroke("sticky-note", Pen().M(5, 3).L(15, 3).L(21, 9).L(21, 19).Q(21, 21, 19, 21).L(5, 21)
                                              .Q(3, 21, 3, 19).L(3, 5).Q(3, 3, 5, 3).Z()
                                              .M(15, 3).L(15, 7).Q(15, 9, 17, 9).L(21, 9)));
    // 61-70
    parts.push_back(stroke("scroll-text", Pen().M(8, 21).L(18, 21).Q(20, 21, 20, 19).L(20, 17).L(10, 17).L(10, 19)
                                              .Q(10, 21, 8, 21).Q(6, 21, 6, 19).L(6, 5).Q(6, 3, 4, 3).Q(2, 3, 2, 5)
                                              .L(2, 7).L(6, 7)
                                              .M(4, 3).L(16, 3).Q(18, 3, 18, 5).L(18, 17)
                                              .M(10, 8).L(14, 8).M(10, 12).L(14, 12)));
    parts.push_back(stroke("repeat", Pen().M(3, 11).L(3, 9).Q(3, 6, 6, 6).L(20, 6).M(17, 3).L(20, 6).L(17, 9)
                                         .M(21, 13).L(21, 15).Q(21, 18, 18, 18).L(4, 18).M(7, 15).L(4, 18).L(7, 21)));
    // The second arc and arrowhead are the first pair turned by 180 degrees about the centre: 190
    // to 320 becomes 10 to 140, and 20.5, 3 becomes 3.5, 21.
    parts.push_back(stroke("refresh-cw", Pen().arc(12, 12, 8.5, 190, 320).M(20.5, 3).L(20.5, 8).L(15.5, 8)
                                             .arc(12, 12, 8.5, 10, 140).M(3.5, 21).L(3.5, 16).L(8.5, 16)));
    parts.push_back(stroke("split", Pen().M(12, 21).L(12, 14).L(5, 7).M(12, 14).L(19, 7)
                                        .M(5, 12).L(5, 7).L(10, 7).M(14, 7).L(19, 7).L(19, 12)));
    // The links end on the circles' outlines, not at their centres: a circle at y = 5 with radius
    // 2 is left at 7, and the one at 19 is reached at 17.
    parts.push_back(stroke("git-fork", Pen().circle(6, 5, 2).circle(18, 5, 2).circle(12, 19, 2)
                                           .M(6, 7).L(6, 9).Q(6, 12, 9, 12).L(15, 12).Q(18, 12, 18, 9).L(18, 7)
                                           .M(12, 12).L(12, 17)));
    // One closed curve of four cubics that passes 12, 12 twice. On each pass the control points
    // before and after it are in line with the centre, such as 9, 16.5 and 15, 7.5, so the
    // crossing has no corner.
    parts.push_back(stroke("infinity", Pen().M(12, 12).C(9, 7.5, 3, 7.5, 3, 12).C(3, 16.5, 9, 16.5, 12, 12)
                                           .C(15, 7.5, 21, 7.5, 21, 12).C(21, 16.5, 15, 16.5, 12, 12).Z()));
    parts.push_back(stroke("corner-left-up", Pen().M(20, 20).L(13, 20).Q(9, 20, 9, 16).L(9, 4)
                                                 .M(4, 9).L(9, 4).L(14, 9)));
    parts.push_back(stroke("door-open", Pen().M(5, 20.5).L(5, 5).Q(5, 3.5, 6.5, 3.5).L(12, 3.5)
                                            .M(12, 3.5).L(18, 2).L(18, 22).L(12, 20.5).Z()
                                            .dot(15.5, 12)
                                            .M(2, 20.5).L(12, 20.5).M(18, 20.5).L(22, 20.5)));
    parts.push_back(stroke("skip-forward", Pen().M(6, 5).L(16, 12).L(6, 19).Z().M(19, 5).L(19, 19)));
    parts.push_back(stroke("terminal", Pen().M(4, 6).L(10, 12).L(4, 18).M(12, 19).L(20, 19)));
    // 71-76
    parts.push_back(stroke("external-link", Pen().M(11, 5).L(6, 5).Q(4, 5, 4, 7).L(4, 18).Q(4, 20, 6, 20).L(17, 20)
                                                .Q(19, 20, 19, 18).L(19, 13)
                                                .M(10, 14).L(20, 4).M(14, 4).L(20, 4).L(20, 10)));
    // 500 stands for 140 degrees after a full turn. Writing 140 would draw the short 60-degree arc
    // the other way instead of the 300-degree one. The arrowhead sits at the arc's start, near 4,
    // 9, so it points against the direction the arc is traced in.
    parts.push_back(stroke("rotate-ccw", Pen().arc(12, 12, 8.5, 200, 500).M(3.5, 3.5).L(3.5, 9).L(9, 9)));
    // From 300 to 600, which is 240 plus a full turn, so the gap of 60 degrees is centred on
    // straight up and the vertical bar passes through it.
    parts.push_back(stroke("power", Pen().M(12, 2.5).L(12, 11).arc(12, 13, 8, 300, 600)));
    parts.push_back(stroke("message-square", Pen().M(3, 21).L(3, 5).Q(3, 3, 5, 3).L(19, 3).Q(21, 3, 21, 5).L(21, 15)
                                                 .Q(21, 17, 19, 17).L(7, 17).Z()));
    // Starting at 3, 21 and joining the arc with a line forms the tail: one side goes to the arc's
    // start near 4.6, 16.7, and closing the path brings the other back from its end near 8.2,
    // 19.7.
    parts.push_back(stroke("message-circle-question-mark",
                           Pen().M(3, 21).arc(12, 11.5, 9, 145, 475, false).Z()
                               .M(9.2, 9).Q(9.5, 6.5, 12, 6.5).Q(14.8, 6.5, 14.8, 9).Q(14.8, 11, 12, 12).L(12, 13)
                               .dot(12, 16)));
    parts.push_back(stroke("bell-ring", Pen().M(7, 11).Q(7, 6, 12, 6).Q(17, 6, 17, 11).L(17, 15.5).L(19, 18).L(5, 18)
                                            .L(7, 15.5).Z()
                                            .M(10.3, 20.5).Q(12, 22, 13.7, 20.5)
                                            .M(4, 4).Q(2, 6.5, 2.5, 10).M(20, 4).Q(22, 6.5, 21.5, 10)));
    return parts;
}

}  // namespace

// The local static is initialised on the first call, even when several threads make it at once,
// and never changes afterwards. References and indexes into the vector therefore stay valid, which
// matters to a painter that keeps part indexes.
const std::vector<LineIconPart>& lineIconParts() {
    static const std::vector<LineIconPart> parts = buildParts();
    return parts;
}

// Insets the box by half a stroke on each side, so a line on the view box's edge still fits, then
// centres the square view box in what is left. A 40 x 24 box with width 1.6 and factor 1 gives an
// area of 38.4 x 22.4, a scale of 22.4 / 24 = 0.933, and offsets 20 - 11.2 = 8.8 and 12 - 11.2 =
// 0.8.
PartPlacement placePart(double width, double height, double baseStrokeWidth, double strokeFactor) {
    PartPlacement place;
    place.strokeWidth = baseStrokeWidth * strokeFactor;
    const double w = place.strokeWidth;
    // A box narrower than the stroke would give a negative size and a mirrored drawing; clamped to
    // zero, the scale becomes 0 and the path shrinks to a point.
    const double areaWidth = std::max(0.0, width - w);
    const double areaHeight = std::max(0.0, height - w);
    place.area = QRectF(w / 2, w / 2, areaWidth, areaHeight);
    place.scale = std::min(areaWidth / 24.0, areaHeight / 24.0);
    // Puts grid point 12, 12 on the area's centre, so a grid x lands at offsetX + x * scale. The
    // area and the scale must be set before this.
    place.offsetX = place.area.center().x() - 12 * place.scale;
    place.offsetY = place.area.center().y() - 12 * place.scale;
    return place;
}

}  // namespace vel::ui
