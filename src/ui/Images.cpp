/*
 * Draws the state and tool icons in code instead of loading image files. StateImage and ToolImage
 * check the index and hand a drawing function to Paint, which runs it on a transparent pixmap; the
 * drawing helpers work in grid coordinates and need not know the final size. A state index carries
 * two facts: an odd number is a base state, and the even number after it is the same state with a
 * break point. The public functions separate the two, so PaintState and BaseColour handle base
 * states only.
 */
#include "ui/Images.h"

#include "engine/Job.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>
#include <functional>

namespace {

constexpr int kStateSize = 16;
constexpr int kToolSize = 24;

using TPainter = std::function<void(QPainter &)>;

QPixmap Paint(int iSize, const TPainter &aPaint)
{
    QPixmap pixmap(iSize, iSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every picture is drawn on a 24 x 24 grid.
    p.scale(iSize / 24.0, iSize / 24.0);
    aPaint(p);
    return pixmap;
}

// Round caps reach half the pen's width past each end point, so lines near the edge of the grid
// need that much room.
QPen Outline(const QColor &aColour, double rWidth = 2.0)
{
    QPen pen(aColour, rWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Leaves its pen and brush set on the painter; what is drawn next on the disc has to choose its
// own.
void Disc(QPainter &p, const QColor &aFill, const QColor &aLine)
{
    p.setPen(Outline(aLine, 1.5));
    p.setBrush(aFill);
    p.drawEllipse(QRectF(3, 3, 18, 18));
}

void Tick(QPainter &p)
{
    p.setPen(Outline(Qt::white, 3.0));
    // A polyline stays open and is not filled, so the brush left over from Disc does no harm.
    p.drawPolyline(QPolygonF({ QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5) }));
}

void Cross(QPainter &p, const QColor &aColour, double rWidth)
{
    p.setPen(Outline(aColour, rWidth));
    p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
}

// rLeft shifts the triangle without changing its width of 12: by default it spans 7 to 19, with 4
// it spans 4 to 16.
void Triangle(QPainter &p, const QColor &aColour, double rLeft = 7)
{
    p.setPen(Outline(aColour.darker(130), 1.2));
    p.setBrush(aColour);
    p.drawPolygon(QPolygonF({ QPointF(rLeft, 5), QPointF(rLeft + 12, 12), QPointF(rLeft, 19) }));
}

// Covers the upper left corner from 0.5 to 10.5 and overlaps the disc, which starts at 3. It
// therefore has to be painted after the state.
void BreakMark(QPainter &p)
{
    p.setPen(Outline(QColor(120, 0, 0), 1.0));
    p.setBrush(QColor(220, 0, 0));
    p.drawEllipse(QRectF(0.5, 0.5, 10, 10));
}

// PaintState and BaseColour share these, which keeps a state's icon and its colour alike. Tool
// pictures use them too, so a change shows in both sets.
const QColor kGreen(0, 150, 60);
const QColor kRed(210, 30, 30);
const QColor kGrey(150, 150, 150);
const QColor kBlue(30, 90, 200);
const QColor kAmber(235, 160, 0);

// Expects a base state; the even index of a break point would reach the default and paint nothing.
void PaintState(QPainter &p, int iBase)
{
    switch (iBase) {
    case siDummy:
        p.setPen(QPen(kGrey, 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3, 3, 18, 18));
        break;
    case siDisabled:
        Disc(p, QColor(225, 225, 225), kGrey);
        p.setPen(Outline(kGrey, 2.5));
        p.drawLine(QPointF(7, 17), QPointF(17, 7));
        break;
    case siFailed:
        Disc(p, kRed, kRed.darker(140));
        Cross(p, Qt::white, 3.0);
        break;
    case siNotRun:
        Disc(p, Qt::white, QColor(90, 90, 90));
        break;
    case siRunning:
        Disc(p, kAmber, kAmber.darker(140));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({ QPointF(10, 8), QPointF(16, 12), QPointF(10, 16) }));
        break;
    case siDone:
        Disc(p, kBlue, kBlue.darker(140));
        Tick(p);
        break;
    case siOk:
        Disc(p, kGreen, kGreen.darker(140));
        Tick(p);
        break;
    default:
        break;
    }
}

// Mirrors the cases of PaintState, so a new state needs an entry in both; without one its icon
// stays blank and its colour transparent. For siNotRun this is the white fill, not the grey
// outline.
QColor BaseColour(int iBase)
{
    switch (iBase) {
    case siDummy:
    case siDisabled:
        return kGrey;
    case siFailed:
        return kRed;
    case siNotRun:
        return Qt::white;
    case siRunning:
        return kAmber;
    case siDone:
        return kBlue;
    case siOk:
        return kGreen;
    default:
        return Qt::transparent;
    }
}

// Always drawn at the same place, with the upper right corner cut off; callers move the painter to
// put the page elsewhere.
void Page(QPainter &p)
{
    p.setPen(Outline(QColor(80, 80, 80), 1.2));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({ QPointF(6, 3), QPointF(14, 3), QPointF(18, 7), QPointF(18, 21), QPointF(6, 21) }));
}

// Spreads the lines evenly from 5 to 19 down the grid: two stand at 5 and 19, three at 5, 12 and
// 19. With bIndented every second line starts at 9 instead of 4, like the child rows of a tree.
void Lines(QPainter &p, int iCount, bool bIndented)
{
    p.setPen(Outline(QColor(60, 60, 60), 2.0));
    for (int i = 0; i < iCount; ++i) {
        // The lower bound of 1 avoids a division by zero for a single line, which then stands at
        // 5.
        const double y = 5 + i * (14.0 / std::max(1, iCount - 1));
        const double x = (bIndented && i % 2 == 1) ? 9 : 4;
        p.drawLine(QPointF(x, y), QPointF(20, y));
    }
}

// The painter serves a single picture, so a case may leave its pen, brush or translation changed.
// Within a case the order counts, as later shapes cover earlier ones.
void PaintTool(QPainter &p, EToolImage eImage)
{
    switch (eImage) {
    case tiOpen:
        p.setPen(Outline(QColor(150, 110, 20), 1.2));
        p.setBrush(QColor(245, 200, 80));
        p.drawPolygon(QPolygonF(
            { QPointF(2, 6), QPointF(9, 6), QPointF(11, 8), QPointF(20, 8), QPointF(20, 19), QPointF(2, 19) }));
        break;
    case tiReload: {
        p.setPen(Outline(kBlue, 2.5));
        p.setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree, anticlockwise from three o'clock. The arc runs
        // from 30 to 310 degrees and leaves a gap of 80 on the right, with the arrow head at its
        // upper end.
        p.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF({ QPointF(14, 2), QPointF(21, 6), QPointF(14, 10) }));
        break;
    }
    case tiExit:
        p.setPen(Outline(QColor(80, 80, 80), 1.5));
        p.setBrush(QColor(210, 210, 210));
        p.drawRect(QRectF(4, 3, 10, 18));
        p.setPen(Outline(kRed, 2.5));
        p.drawLine(QPointF(11, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({ QPointF(17, 8), QPointF(21, 12), QPointF(17, 16) }));
        break;
    case tiReset:
        p.setPen(Outline(QColor(60, 60, 60), 2.5));
        p.drawLine(QPointF(5, 5), QPointF(5, 19));
        Triangle(p, QColor(120, 120, 120), 8);
        break;
    case tiStart:
        Triangle(p, kGreen);
        break;
    case tiStep:
        // Starting at 4, the triangle ends at 16 and leaves room for the bar at 19.
        Triangle(p, kGreen, 4);
        p.setPen(Outline(QColor(60, 60, 60), 2.5));
        p.drawLine(QPointF(19, 5), QPointF(19, 19));
        break;
    case tiPause:
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawRect(QRectF(6, 5, 4, 14));
        p.drawRect(QRectF(14, 5, 4, 14));
        break;
    case tiContinue:
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawRect(QRectF(4, 5, 4, 14));
        // Starting at 10, the triangle clears the bar, which ends at 8.
        Triangle(p, kGreen, 10);
        break;
    case tiStop:
        p.setPen(Outline(kRed.darker(140), 1.2));
        p.setBrush(kRed);
        p.drawRect(QRectF(5, 5, 14, 14));
        break;
    case tiBreakPoint:
        p.setPen(Outline(QColor(120, 0, 0), 1.2));
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(5, 5, 14, 14));
        break;
    case tiToggle:
        Disc(p, QColor(225, 225, 225), kGrey);
        p.setPen(Outline(kGrey, 2.5));
        p.drawLine(QPointF(7, 17), QPointF(17, 7));
        break;
    case tiExpand:
        Lines(p, 4, true);
        break;
    case tiExpandDefault:
        Lines(p, 3, true);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(15, 15, 7, 7));
        break;
    case tiCollapse:
        Lines(p, 2, false);
        break;
    case tiCopy:
        p.translate(-2, -1);
        Page(p);
        // Translations add up: the first page is shifted by -2, -1 and the second by 2, 2, so it
        // partly covers the first.
        p.translate(4, 3);
        Page(p);
        break;
    case tiCut:
        p.setPen(Outline(QColor(60, 60, 60), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 14, 6, 6));
        p.drawEllipse(QRectF(14, 14, 6, 6));
        p.drawLine(QPointF(9, 15), QPointF(17, 3));
        p.drawLine(QPointF(15, 15), QPointF(7, 3));
        break;
    case tiPaste:
        p.setPen(Outline(QColor(120, 80, 30), 1.2));
        p.setBrush(QColor(200, 150, 80));
        p.drawRect(QRectF(4, 4, 14, 17));
        p.translate(3, 3);
        Page(p);
        break;
    case tiOperator:
        p.setPen(Outline(kBlue.darker(130), 1.2));
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(8, 3, 8, 8));
        // The rectangle reaches down to 28, beyond the grid, but the half circle from 0 to 180
        // degrees uses only its upper half and ends at 20.
        p.drawChord(QRectF(4, 12, 16, 16), 0, 180 * 16);
        break;
    case tiHelp:
        Disc(p, kBlue, kBlue.darker(140));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 11, QFont::Bold));
        p.drawText(QRectF(3, 3, 18, 18), Qt::AlignCenter, QStringLiteral("?"));
        break;
    case tiAbout:
        Disc(p, kBlue, kBlue.darker(140));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 11, QFont::Bold));
        p.drawText(QRectF(3, 3, 18, 18), Qt::AlignCenter, QStringLiteral("i"));
        break;
    // The upper bound that ToolImage tests, not a picture. Listing it instead of writing a default
    // lets the compiler warn about an image without a case.
    case tiCount:
        break;
    }
}

} // namespace

namespace Images {

// Gives an empty icon outside siDummy to siLast. Index 3 paints base state 3 alone; index 4 paints
// the same base state and then the break point mark. Nothing is cached, so each call paints a new
// pixmap, which needs a running GUI application.
QIcon StateImage(int iIndex)
{
    if (iIndex < siDummy || iIndex > siLast)
        return QIcon();
    const bool breakPoint = iIndex % 2 == 0;
    const int base = breakPoint ? iIndex - 1 : iIndex;
    return QIcon(Paint(kStateSize, [base, breakPoint](QPainter &p) {
        PaintState(p, base);
        if (breakPoint)
            BreakMark(p);
    }));
}

QIcon ToolImage(EToolImage eImage)
{
    if (eImage < 0 || eImage >= tiCount)
        return QIcon();
    return QIcon(Paint(kToolSize, [eImage](QPainter &p) { PaintTool(p, eImage); }));
}

QColor StateColour(int iIndex)
{
    // There is no range test here: an index that leads to no base state ends in the transparent
    // default of BaseColour.
    return BaseColour(iIndex % 2 == 0 ? iIndex - 1 : iIndex);
}

QColor RunningColour()
{
    // Lighter than kAmber, which StateColour gives for siRunning, so the two calls are not
    // interchangeable.
    return QColor(255, 193, 7);
}

} // namespace Images
