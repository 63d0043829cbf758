#pragma once

// The operator of the tests. Its defaults are quiet: the name "Tester", Ok
// to every box, the default text to every input, no stop at an error
// report, no next run. A test scripts the answers it cares about, and
// overrides a call only where it needs more; every question is recorded.
// For test programs that link the engine.

#include "engine/Job.h"
#include "engine/Operator.h"
#include "foundation/Msg.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

struct TBoxQuestion {
    QString fsCaption;
    QString fsText;
    EDialogButtons fButtons;
};

struct TInputQuestion {
    QString fsCaption;
    QString fsPrompt;
    QString fsDefault;
};

struct TFinalDialogCall {
    bool fbPassed;
    QStringList fFailures;
};

class TScriptOperator : public TOperator
{
public:
    QString AskOperatorName(const QString &) override
    {
        ++fiNameAsked;
        return fsName;
    }
    EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) override
    {
        fBoxes.push_back({ sCaption, sText, eButtons });
        if (fBoxAnswers.empty())
            return fDefaultBoxAnswer;
        const EDialogAnswer answer = fBoxAnswers.front();
        fBoxAnswers.pop_front();
        return answer;
    }
    QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) override
    {
        fInputs.push_back({ sCaption, sPrompt, sDefault });
        if (fOnInput)
            fOnInput();
        if (fInputAnswers.empty())
            return sDefault;
        const std::optional<QString> answer = fInputAnswers.front();
        fInputAnswers.pop_front();
        return answer ? *answer : sDefault;
    }
    void InformationBox(const QString &sText) override { fInfoBoxes << sText; }
    void QueueFailedJob(TJob *aJob) override { fQueuedJobs << (aJob ? aJob->GetName() : QString()); }
    bool ShowQueuedError(const QString &sOperatorName) override
    {
        fReportOperators << sOperatorName;
        if (!fsErrorReportFails.isEmpty())
            throw Exception(fsErrorReportFails);
        return fbStopAfterError;
    }
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override
    {
        fFinalDialogs.push_back({ bPassed, aFailures });
        if (fOnFinal)
            fOnFinal();
        if (fiNextRuns <= 0)
            return false;
        --fiNextRuns;
        return true;
    }
    bool SkipErrors() const override { return fbSkipErrors; }
    void ShowTestCaseHeader(const QString &sText) override { fHeaders << sText; }
    void LoadDefinitionFile(const QString &sFileName) override
    {
        fLoaded << sFileName;
        if (fOnLoad)
            fOnLoad(sFileName);
    }

    int FinalDialogCount() const { return int(fFinalDialogs.size()); }
    // The outcome and the entries of the last final dialog (none: failed,
    // no entries).
    bool LastPassed() const { return !fFinalDialogs.empty() && fFinalDialogs.back().fbPassed; }
    QStringList LastFailures() const { return fFinalDialogs.empty() ? QStringList() : fFinalDialogs.back().fFailures; }
    int ErrorReportsShown() const { return int(fReportOperators.size()); }

    // Answers. Boxes and inputs take theirs in order; an empty optional
    // answers Cancel (the default text comes back).
    QString fsName = QStringLiteral("Tester");
    std::deque<EDialogAnswer> fBoxAnswers;
    EDialogAnswer fDefaultBoxAnswer = daOk;
    std::deque<std::optional<QString>> fInputAnswers;
    int fiNextRuns = 0; // how many final dialogs answer "Next"
    bool fbStopAfterError = false;
    // Not empty: the error report raises with this text (a printer gone).
    QString fsErrorReportFails;
    bool fbSkipErrors = false;
    std::function<void(const QString &)> fOnLoad;
    // Called inside every input box, after the question was recorded.
    std::function<void()> fOnInput;
    // Called inside ShowFinalDialog, to look at the runner then.
    std::function<void()> fOnFinal;

    // What it was asked.
    int fiNameAsked = 0;
    std::vector<TBoxQuestion> fBoxes;
    std::vector<TInputQuestion> fInputs;
    QStringList fInfoBoxes;
    QStringList fQueuedJobs;
    // The operator name of every error report shown.
    QStringList fReportOperators;
    std::vector<TFinalDialogCall> fFinalDialogs;
    QStringList fHeaders;
    QStringList fLoaded;
};
