/*
 * Steps the text size in percent through a fixed table and turns it into fonts and a pixel factor.
 */
#include "ui/TextScale.h"

#include "foundation/RegIO.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <array>

namespace {

// The menu's steps, as a browser's zoom: finer near the normal size.
constexpr std::array<int, 12> kSteps = { 50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 300, 400 };
// Larger and Smaller use binary searches, so the steps must stay ascending; this checks just the
// two ends.
static_assert(kSteps.front() == TRegIO::ciMinTextScale && kSteps.back() == TRegIO::ciMaxTextScale);

} // namespace

namespace TextScale {

int Larger(int iPercent)
{
    // 100 and 105 both give 110; 400 stays 400.
    const auto next = std::upper_bound(kSteps.begin(), kSteps.end(), iPercent);
    return next == kSteps.end() ? kSteps.back() : *next;
}

int Smaller(int iPercent)
{
    // 105 gives 100, and 100 gives 90.
    const auto next = std::lower_bound(kSteps.begin(), kSteps.end(), iPercent);
    return next == kSteps.begin() ? kSteps.front() : *(next - 1);
}

QFont Scaled(const QFont &aBase, double rFactor)
{
    QFont font = aBase;
    // A font set in pixels reports a point size of -1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * rFactor);
    else
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * rFactor)));
    return font;
}

QFont Sized(double rPoints, int iPercent, bool bBold)
{
    QFont font = QApplication::font();
    font.setPointSizeF(rPoints * iPercent / 100.0);
    font.setBold(bBold);
    return font;
}

double PixelFactor(int iPercent, const QWidget *aWidget)
{
    // At 120 dots per inch, 150 percent gives 1.5 * 1.25 = 1.875; below 96 the desktop counts as
    // 1.
    const double desktop = aWidget ? std::max(1.0, aWidget->logicalDpiY() / 96.0) : 1.0;
    return iPercent / 100.0 * desktop;
}

} // namespace TextScale
