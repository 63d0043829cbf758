#include "HeadlessErrorReport.h"

#include "devices/system/SysCommon.h"
#include "foundation/Msg.h"

void THeadlessErrorReport::ShowReport()
{
    fbStopTestProcess = false;
    const std::optional<QString> answer = FAnswers.Take(Question());
    if (!answer) {
        // Closing a report changes nothing in the run, so a missing answer
        // here never counts towards stopping the process.
        TMsg::Info("No operator answer left for \"%s\": the report is closed", { Question() });
        return;
    }
    QString remark = *answer;
    fbStopTestProcess = remark.contains(QLatin1String("<End>"));
    const bool print = remark.contains(QLatin1String("<Print>"));
    remark.remove(QLatin1String("<End>"));
    remark.remove(QLatin1String("<Print>"));
    remark = remark.trimmed();
    if (print)
        Print(remark);
    // "Show Last Error Report" in the window keeps the remark the same way.
    FsRemark = remark;
}

void THeadlessErrorReport::Print(const QString &sRemark)
{
    // The dialog's Print button is disabled without an operator name.
    if (FsOperatorName.isEmpty()) {
        TMsg::Error("Error report not printed: no operator name");
        return;
    }
    try {
        PrintLabel(FsOperatorName, sRemark);
    } catch (const std::exception &e) {
        // The window keeps its dialog open to try again; a headless run
        // cannot, and closes the report.
        TMsg::Error(SysCmd::ErrorMessage(e));
    }
}
