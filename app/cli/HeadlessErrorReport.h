#pragma once

// The error report of a headless run. Which failure is reported, and when,
// is decided by TErrorReport exactly as for the window's dialog; here the
// report is an answer line: the remark, with "<End>" for "Stop Test Process"
// and "<Print>" for the Print button.

#include "AnswerScript.h"

#include "devices/system/ErrorReportData.h"

class THeadlessErrorReport : public TErrorReport
{
public:
    explicit THeadlessErrorReport(TAnswerScript &aAnswers)
        : FAnswers(aAnswers)
    {
    }

    // The question the answer line answers.
    QString Question() const { return QStringLiteral("Error report: ") + FsTestFunction; }

protected:
    void ShowReport() override;

private:
    void Print(const QString &sRemark);

    TAnswerScript &FAnswers;
};
