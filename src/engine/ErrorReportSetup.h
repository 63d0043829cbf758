#pragma once

// Where "Set(ErrorReport;...)" lines send their configuration. The error
// report (a dialog in the main window, answer lines in the headless runner)
// implements it; tests record the text. It lives here, below both the
// definition keywords and the devices that implement it.

#include <QString>

class TErrorReportSetup
{
public:
    virtual ~TErrorReportSetup() = default;
    // sParameters: the whole text inside the brackets of the "Set(" line,
    // key included (value 0), the configuration from value 1 on. Raising
    // fails the definition line.
    virtual void InitErrorReport(const QString &sParameters) = 0;
};
