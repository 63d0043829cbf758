#pragma once

// The window's text size: a percentage of the desktop's own (the View menu's
// Larger Text, Smaller Text and Normal Text Size, kept in the settings).
// Fonts are scaled in points, so they follow the desktop's font size and
// dots per inch; sizes in pixels are scaled by the same factor, times the
// desktop's text scale (its logical dots per inch against 96). The screen's
// scale factor (device pixels per pixel) Qt applies to both by itself.

#include <QFont>

class QWidget;

namespace TextScale {

constexpr int ciNormal = 100;
// The next size up and down of the menu's steps, within the settings' range.
int Larger(int iPercent);
int Smaller(int iPercent);
// aBase with its size times rFactor.
QFont Scaled(const QFont &aBase, double rFactor);
// The desktop's font at rPoints times iPercent / 100 (the banner's and the
// step strip's large letters).
QFont Sized(double rPoints, int iPercent, bool bBold);
// The factor for a size in pixels at iPercent on aWidget's screen.
double PixelFactor(int iPercent, const QWidget *aWidget);

} // namespace TextScale
