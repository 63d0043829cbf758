#pragma once

// The meter window: a black box with a white caption above a seven-segment
// digit field, and the indicator panel that stands them side by side. Both
// grow by a zoom factor (the window's text size and the main window's size):
// the sizes below are those of the factor 1.

#include "devices/other/MeterDisplay.h"

#include <QFrame>
#include <QWidget>

#include <cstdint>
#include <memory>

class QHBoxLayout;
class QLabel;
class QLCDNumber;

class TfrmDMM : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kDigitWidth = 24;
    static constexpr int kHeight = 56;

    explicit TfrmDMM(QWidget *aParent = nullptr);

    void SetText(const QString &sText);
    // The field n x 24 pixels wide showing n minus signs; the window 4
    // pixels wider.
    void SetDigits(int iDigits);
    // 00BBGGRR.
    void SetValueColor(std::uint32_t iColor);
    // Every size, the caption's and the digits' too, times rZoom.
    void SetZoom(double rZoom);
    void SetValue(const QString &sValue);
    // The text the digit field was last given.
    QString ValueText() const { return fsValue; }

    QLabel *lblText = nullptr;
    QLCDNumber *LCD991 = nullptr;

private:
    void Layout();

    QString fsValue;
    int fiDigits = -1; // -1: the design's field, before SetDigits
    double frZoom = 1.0;
};

// The panel above the protocol: as high as its meter windows, 0 without.
class TIndicatorPanel : public QWidget, public TMeterDisplay
{
    Q_OBJECT
public:
    explicit TIndicatorPanel(QWidget *aParent = nullptr);

    std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) override;
    QList<TfrmDMM *> MeterWindows() const;
    // The zoom of every window, the ones to come too.
    void SetZoom(double rZoom);
    double Zoom() const { return frZoom; }

private:
    QHBoxLayout *FLayout;
    double frZoom = 1.0;
};
