#pragma once

// Where indicators show their values: meter windows (a caption above a
// seven-segment digit field) standing side by side in the main window's
// indicator panel. The window implements it; the headless runner logs the
// values instead. A device finds it on the operator of the current runner.

#include <QString>

#include <cstdint>
#include <memory>

class TMeterWindow
{
public:
    // Takes the window out of the panel.
    virtual ~TMeterWindow() = default;
    // The caption above the digits.
    virtual void SetText(const QString &sText) = 0;
    // n digits: the field is n x 24 pixels wide and shows n minus signs until
    // the first value; the window is 4 pixels wider.
    virtual void SetDigits(int iDigits) = 0;
    // The colour of the lit segments as a platform colour value 00BBGGRR.
    virtual void SetValueColor(std::uint32_t iColor) = 0;
    // The text in the digit field, as far as seven segments can show it.
    virtual void SetValue(const QString &sValue) = 0;
};

class TMeterDisplay
{
public:
    virtual ~TMeterDisplay() = default;
    // A new window beside the ones shown; sDevice names the device it shows.
    virtual std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) = 0;
};

// The display of the current runner's operator; raises when there is none.
TMeterDisplay *CurrentMeterDisplay();
