#pragma once

// Where the HTML viewer device shows the test manual. The main window's
// manual pane implements it; the headless runner logs the addresses. The
// device finds it on the operator of the current process runner.

#include <QString>

class TManualDisplay
{
public:
    virtual ~TManualDisplay() = default;
    // Shows a page: a full file name, optionally followed by "#" and an
    // anchor; "#anchor" alone scrolls the page shown now. Raising makes the
    // step fail with the exception's message.
    virtual void NavigateManual(const QString &sAddress) = 0;
};

// The display of the current runner's operator; raises when there is none.
TManualDisplay *CurrentManualDisplay();
