#pragma once

// What the System device tests run on: an operator that answers from a
// script and records what it was asked, a message catcher, and a station
// that loads a definition text through the real loader into a real runner
// and runs it headless.

#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/Msg.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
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

class TScriptOperator : public TOperator
{
public:
    QString AskOperatorName(const QString &sCurrent) override;
    EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) override;
    // An empty optional answers Cancel (the default comes back).
    QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) override;
    void InformationBox(const QString &sText) override { fInfoBoxes << sText; }
    void QueueFailedJob(TJob *aJob) override;
    bool ShowQueuedError(const QString &sOperatorName) override;
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override;
    bool SkipErrors() const override { return fbSkipErrors; }
    void LoadDefinitionFile(const QString &sFileName) override;

    // Answers, taken in order.
    std::deque<EDialogAnswer> fBoxAnswers;
    std::deque<std::optional<QString>> fInputAnswers;
    bool fbEndOnReport = false;
    bool fbSkipErrors = false;
    std::function<void(const QString &)> fOnLoad;
    // Called inside every input box, after the question was recorded.
    std::function<void()> fOnInput;

    // What it was asked.
    std::vector<TBoxQuestion> fBoxes;
    std::vector<TInputQuestion> fInputs;
    QStringList fInfoBoxes;
    int fiQueuedJobs = 0;
    QStringList fReportOperators;
    int fiFinalDialogs = 0;
    bool fbLastPassed = false;
    QStringList fLastFailures;
    QStringList fLoaded;
};

class TMsgCatcher
{
public:
    TMsgCatcher();
    ~TMsgCatcher();
    bool Has(TMsgTypeId aType, const QString &aText) const;
    QStringList Texts(TMsgTypeId aType) const;
    // Every caught line of the level that contains aPart.
    QStringList Containing(TMsgTypeId aType, const QString &aPart) const;
    // The last iLast caught lines with their levels, for a failing test.
    void Print(std::ostream &aStream, std::size_t iLast) const;

    struct TCaught {
        TMsgTypeId fType;
        QString fsText;
    };
    std::vector<TCaught> fCaught;
};

// One station: a runner with the scripted operator, a folder for the
// definition files and their outputs, and the System device registered.
class TStation
{
public:
    TStation();
    ~TStation();

    TProcessRunner &Runner() { return *FRunner; }
    TScriptOperator &Operator() { return FOperator; }
    QString Path(const QString &aName) const { return FDir.filePath(aName); }

    // Writes the definition (lines joined by CR LF) and loads it; true when
    // the process is ready to run.
    bool Load(const QStringList &aLines, const QString &aName = QStringLiteral("test.tvd"));
    bool LoadFile(const QString &aFileName);

    // Starts and waits until the final dialog was shown or the process
    // paused; false when neither came.
    bool Run();
    bool RunToPause();
    // Continues with the node the runner selected, as the operator would.
    bool Continue();
    bool WaitForFinal(int iDialogs);

    // The state image (without break-point offset) of the node labelled aLabel.
    int Image(const QString &aLabel) const;
    bool Enabled(const QString &aLabel) const;
    QString ErrorText(const QString &aLabel) const;

private:
    QTemporaryDir FDir;
    TScriptOperator FOperator;
    std::unique_ptr<TProcessRunner> FRunner;
};
