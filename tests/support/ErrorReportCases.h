#pragma once

// When the error report is asked for: one table, run by the window's tests
// (its dialog) and by tevrin-cli's (its answer lines), so that the two front
// ends cannot drift apart. No row answers a question: every report is closed
// as "Close" would close it and every dialog takes its Escape answer.

#include <QString>
#include <QStringList>

#include <vector>

namespace ErrorReportCases {

enum EReportSetup {
    rsNone, // no "Set(ErrorReport" line
    rsOptionOn, // configured, "Show Error Report dialog" on
    rsOptionOff, // configured, the option off
    rsOverrideOff, // configured, the option on, "--error-report off" (the window: the option off)
};

struct TCase {
    const char *Name;
    EReportSetup Setup;
    int Failures; // 1 or 3
    // The questions in the order asked: "Error report: <test function>" or
    // "<caption>: <text>" of a dialog; the final dialog is left out.
    QStringList Questions;
};

inline const char *kDialogQuestion = "T: Go on?";

inline std::vector<TCase> Cases()
{
    const QString ask = QString::fromLatin1(kDialogQuestion);
    const QString fail1 = QStringLiteral("Error report: 1.1. Fail 1");
    const QString fail2 = QStringLiteral("Error report: 1.3. Fail 2");
    const QString fail3 = QStringLiteral("Error report: 1.4. Fail 3");
    return {
        { "no_report_one_failure", rsNone, 1, { ask } },
        { "no_report_three_failures", rsNone, 3, { ask } },
        { "option_on_one_failure", rsOptionOn, 1, { fail1, ask } },
        { "option_on_three_failures", rsOptionOn, 3, { fail1, ask, fail2, fail3 } },
        { "option_off_one_failure", rsOptionOff, 1, { ask } },
        { "option_off_three_failures", rsOptionOff, 3, { ask } },
        { "override_off_one_failure", rsOverrideOff, 1, { ask } },
        { "override_off_three_failures", rsOverrideOff, 3, { ask } },
    };
}

// The definition of a row: its failures with a dialog after the first, then
// a passing step and a final case. sLabel is the label template file,
// sPrinter the printer of the report.
inline QStringList Definition(const TCase &aCase, const QString &sLabel, const QString &sPrinter)
{
    QStringList lines = { QStringLiteral("Set(FileInfo;\"Report rules\";\"1.0\")") };
    if (aCase.Setup != rsNone)
        lines << QStringLiteral("Set(ErrorReport;%1;%2;Portrait;5;5;5;5)").arg(sLabel, sPrinter);
    lines << QStringLiteral("Device.Create(SystemControl;Sys)") << QStringLiteral("Test.Case(\"Checks\";Expanded)")
          << QStringLiteral("{") << QStringLiteral("Sys.Evaluate(\"Fail 1\";1 = 2)")
          << QStringLiteral("Sys.Dialog(\"Ask\";T;Go on?;ButtonOk)");
    if (aCase.Failures == 3)
        lines << QStringLiteral("Sys.Evaluate(\"Fail 2\";1 = 2)") << QStringLiteral("Sys.Evaluate(\"Fail 3\";1 = 2)");
    lines << QStringLiteral("Sys.Evaluate(\"Passes\";1 = 1)") << QStringLiteral("}")
          << QStringLiteral("Test.Final(\"Finish\")") << QStringLiteral("{")
          << QStringLiteral("Sys.Evaluate(\"Final\";1 = 1)") << QStringLiteral("}");
    return lines;
}

// Every step of a row ran: the tree as tevrin-cli prints it.
inline QStringList RanTree(const TCase &aCase)
{
    QStringList tree
        = { QStringLiteral("failed 1. Checks"), QStringLiteral("failed 1.1. Fail 1"), QStringLiteral("ok 1.2. Ask") };
    int next = 3;
    if (aCase.Failures == 3) {
        tree << QStringLiteral("failed 1.3. Fail 2") << QStringLiteral("failed 1.4. Fail 3");
        next = 5;
    }
    tree << QStringLiteral("ok 1.%1. Passes").arg(next) << QStringLiteral("ok 2. Finish")
         << QStringLiteral("ok 2.1. Final");
    return tree;
}

} // namespace ErrorReportCases
